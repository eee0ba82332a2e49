// Fuzz target: the control IOCTL from hostile user processes. Each input is a short program of
// operations (fixed records, struct Op) by two processes on the J62's control device: requests whose group, command,
// words and lengths come from the input and whose pointer and handle fields are chosen among
// the caller's own memory, NULL, unmapped pages, kernel memory, misaligned addresses, the other
// process's memory, event handles, wrong handles and raw values; handle closes and re-opens,
// process exits, and time passing. After every input the processes are gone, the driver still
// answers a version request, the pool ledger is back at its baseline (fuzz_machine.cpp) and the
// kernel memory the requests pointed at is unchanged; sanitizer and verifier reports stop the
// run with the input.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_machine.h"

namespace {

constexpr int kProcesses = 2;
constexpr size_t kUserBlock = 1024; // the caller's own buffer: more than a settings blob
constexpr size_t kPoolBytes = 2048;

// A process of the input with what it can point at.
struct Actor {
    j62sim::UserProcess process;
    HANDLE device = INVALID_HANDLE_VALUE;
    PUCHAR heap = nullptr;     // kUserBlock bytes of its heap
    PUCHAR unmapped = nullptr; // a page it allocated and freed
    HANDLE event = nullptr;
};

struct KernelTargets {
    PVOID pool = nullptr;         // a nonpaged pool block
    PVOID deviceObject = nullptr; // the function device object
    PVOID extension = nullptr;    // its device extension
};

KernelTargets& Kernel()
{
    static KernelTargets targets = [] {
        KernelTargets t;
        j62sim::Machine& machine = fuzzing::TheMachine();
        t.pool = ExAllocatePoolWithTag(NonPagedPoolNx, kPoolBytes, 'zzuF');
        PDEVICE_OBJECT fdo = winsim::pnp::TopOfStack(machine.J62Pdo());
        t.deviceObject = fdo;
        t.extension = fdo->DeviceExtension;
        return t;
    }();
    return targets;
}

void StartActor(Actor& a, int index)
{
    a.process = j62sim::StartProcess(index == 0 ? "fuzz A" : "fuzz B");
    a.process.Run([&] {
        a.device = fuzzing::OpenControl();
        a.heap = (PUCHAR)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kUserBlock);
        a.unmapped = (PUCHAR)VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        VirtualFree(a.unmapped, 0, MEM_RELEASE);
        a.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    });
}

void EndActor(Actor& a)
{
    if (a.process && !a.process.Exited()) {
        a.process.Exit(); // its handles close in its context, its heap goes with it
    }
    a = Actor{};
}

// The input is a series of fixed records, one operation each, so that a seed can name a request
// exactly and a mutation changes one field at a time.
struct Op {
    uint8_t kind;        // mod 10: 0-6 a request, 7 re-open the handle, 8 a new process, 9 time
    uint8_t actor;       // mod 2
    uint8_t group;       // mod 8: 0-2 groups 1-3, 3-5 group 3, 6 group 0, 7 rawGroup
    uint8_t command;     // the command; 0xF0 and up: rawCommand
    uint8_t inLength;    // mod 8, an index of kLengths
    uint8_t outLength;   // mod 8, an index of kLengths; 0xFF: as inLength
    uint8_t frames;      // op 9: frames to advance (1 + frames mod 64)
    uint8_t offset;      // misaligned and end-of-buffer picks: 1 + offset mod 7, 1 + offset mod 64
    uint32_t rawGroup;
    uint32_t rawCommand;
    uint8_t pointers[4]; // the fields at 0x10, 0x18, 0x20, 0x30: mod 14, an index of PointerKind
    uint8_t words[sizeof(CTL_REQUEST)];
};
static_assert(sizeof(Op) == 148);

enum PointerKind {
    kAsGiven, kOwnHeap, kNull, kUnmapped, kPool, kDeviceObject, kExtension, kHighKernel, kMisaligned,
    kOtherProcess, kEventHandle, kWrongHandle, kRunsOffTheEnd, kRawSmall, kPointerKinds
};

constexpr DWORD kLengths[8] = {sizeof(CTL_REQUEST), sizeof(CTL_REQUEST), sizeof(CTL_REQUEST), 0, 64, 127, 129, 256};

ULONG64 PointerValue(const Op& op, uint8_t pick, Actor* actors, int self, ULONG64 given)
{
    Actor& me = actors[self];
    Actor& other = actors[1 - self];
    switch (pick % kPointerKinds) {
    case kOwnHeap: return (ULONG64)(ULONG_PTR)me.heap;
    case kNull: return 0;
    case kUnmapped: return (ULONG64)(ULONG_PTR)me.unmapped;
    case kPool: return (ULONG64)(ULONG_PTR)Kernel().pool;
    case kDeviceObject: return (ULONG64)(ULONG_PTR)Kernel().deviceObject;
    case kExtension: return (ULONG64)(ULONG_PTR)Kernel().extension;
    case kHighKernel: return 0xFFFF800000001000ull;
    case kMisaligned: return (ULONG64)(ULONG_PTR)(me.heap + 1 + op.offset % 7);
    case kOtherProcess: return (ULONG64)(ULONG_PTR)(other.heap ? other.heap : me.heap);
    case kEventHandle: return (ULONG64)(ULONG_PTR)me.event;
    case kWrongHandle: return (ULONG64)(ULONG_PTR)me.device; // a handle of another type
    case kRunsOffTheEnd: return (ULONG64)(ULONG_PTR)(me.heap + kUserBlock - 1 - op.offset % 64);
    case kRawSmall: return given & 0xFFFF;
    default: return given;
    }
}

void SendRequest(const Op& op, Actor* actors, int self)
{
    Actor& me = actors[self];
    if (!me.process || me.device == INVALID_HANDLE_VALUE) {
        return;
    }
    // Room for lengths past the record, so that the I/O manager's copies stay inside.
    UCHAR buffer[256] = {};
    memcpy(buffer, op.words, sizeof(op.words));
    CTL_REQUEST* request = (CTL_REQUEST*)buffer;
    uint8_t g = op.group % 8;
    request->Group = g < 3 ? g + 1u : g < 6 ? (ULONG)CTL_GROUP_PANEL : g == 6 ? 0u : op.rawGroup;
    request->Command = op.command < 0xF0 ? op.command : op.rawCommand;
    const size_t offsets[4] = {0x10, 0x18, 0x20, 0x30};
    for (int i = 0; i < 4; i++) {
        ULONG64 given;
        memcpy(&given, buffer + offsets[i], sizeof(given));
        ULONG64 value = PointerValue(op, op.pointers[i], actors, self, given);
        memcpy(buffer + offsets[i], &value, sizeof(value));
    }
    DWORD inLength = kLengths[op.inLength % 8];
    DWORD outLength = op.outLength == 0xFF ? inLength : kLengths[op.outLength % 8];
    me.process.Run([&] {
        DWORD bytes = 0;
        DeviceIoControl(me.device, IOCTL_CONTROL_REQUEST, buffer, inLength, buffer, outLength, &bytes, nullptr);
    });
}

// Kernel memory the inputs point at must come out of every input as it went in.
void CheckKernelTargets()
{
    static const std::vector<uint8_t> pool((uint8_t*)Kernel().pool, (uint8_t*)Kernel().pool + kPoolBytes);
    static const DEVICE_OBJECT device = *(PDEVICE_OBJECT)Kernel().deviceObject;
    const DEVICE_OBJECT& now = *(PDEVICE_OBJECT)Kernel().deviceObject;
    if (memcmp(pool.data(), Kernel().pool, kPoolBytes) != 0 || now.Type != device.Type || now.Size != device.Size ||
        now.DriverObject != device.DriverObject || now.DeviceExtension != device.DeviceExtension ||
        now.NextDevice != device.NextDevice || now.StackSize != device.StackSize) {
        fprintf(stderr, "fuzz_control_ioctl: a request wrote into kernel memory it pointed at\n");
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::TheMachine();
    Kernel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzing::PoolCounts baseline = fuzzing::PoolBlocks();
    CheckKernelTargets(); // takes its snapshot before the first input
    j62sim::Machine& machine = fuzzing::TheMachine();
    Actor actors[kProcesses];
    for (int i = 0; i < kProcesses; i++) {
        StartActor(actors[i], i);
    }
    for (size_t at = 0; at + sizeof(Op) <= size && at < 48 * sizeof(Op); at += sizeof(Op)) {
        Op op;
        memcpy(&op, data + at, sizeof(op));
        int self = op.actor % kProcesses;
        Actor& me = actors[self];
        switch (op.kind % 10) {
        case 7: // close the handle and open it again
            if (me.process) {
                me.process.Run([&] {
                    CloseHandle(me.device);
                    me.device = fuzzing::OpenControl();
                });
            }
            break;
        case 8: // the process ends (with whatever it left) and another takes its place
            EndActor(me);
            StartActor(me, self);
            break;
        case 9:
            machine.Advance(1 + op.frames % 64);
            break;
        default:
            SendRequest(op, actors, self);
            break;
        }
    }
    machine.Advance(2);
    for (Actor& a : actors) {
        EndActor(a);
    }
    CheckKernelTargets();
    fuzzing::CheckMachine(baseline, "fuzz_control_ioctl");
    return 0;
}
