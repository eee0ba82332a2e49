// Fuzz target: the direct-call interface from a kernel caller. The J62's child device is bound
// by the adapter test driver (J62ADAPTERTEST), which holds the interface as the port-class
// adapter driver does; each input is a sequence of its commands, called on a machine thread at
// PASSIVE_LEVEL as the adapter calls them, with every field the interface contract lets the
// caller choose taken from the input: command numbers (the reserved ones too), directions,
// pairs, pins, channel counts, rates, bits, formats, mixer nodes and levels, entry values,
// port values, and the period rings and callbacks (NULL or real, of the size the chosen half
// offset, stride and channels need), with time passing between the calls. Each block is
// allocated at its command's exact size, so a read past it is a sanitizer report. After a stop
// of the whole engine (WDMIF_STOP_ALL, the adapter's change to D3) and before the next start,
// no isochronous transfer may be in flight, whatever else the input sent. At the end the
// caller does what the contract asks before it lets go of its rings, and leaves the driver
// as the next input expects it: the deferred mixer edit has been applied, every pair is stopped
// and detached and every callback withdrawn. Then the driver still answers a version request
// and the pool ledger is back at its baseline (fuzz_machine.cpp).
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_machine.h"

#include "adapter_test_service.h"
#include "usb/usb_host.h"

namespace {

WDMIF_INTERFACE& Interface()
{
    static WDMIF_INTERFACE* wdmif = [] {
        j62sim::Machine& machine = fuzzing::TheMachine(drvtest::InstallAdapterTestDriver);
        PDEVICE_OBJECT child = machine.ChildPdo();
        auto* adapter = child ? (PADAPTER_TEST_EXTENSION)winsim::pnp::TopOfStack(child)->DeviceExtension : nullptr;
        if (!adapter || adapter->Magic != ADAPTER_TEST_MAGIC || !NT_SUCCESS(adapter->QueryStatus)) {
            fprintf(stderr, "fuzz_direct_call: the adapter test driver holds no interface\n");
            abort();
        }
        return &adapter->Interface;
    }();
    return *wdmif;
}

// Size of each command's parameter block.
size_t BlockSize(ULONG command)
{
    switch (command) {
    case WDMIF_CMD_SET_CALLBACK: return sizeof(WDMIF_CALLBACK_BLOCK);
    case WDMIF_CMD_SET_ENTRY: return sizeof(WDMIF_ENTRY_BLOCK);
    case WDMIF_CMD_SET_BUFFER: return sizeof(WDMIF_BUFFER_BLOCK);
    case WDMIF_CMD_START:
    case WDMIF_CMD_STOP: return sizeof(WDMIF_CHANNEL_BLOCK);
    case WDMIF_CMD_SET_FORMAT: return sizeof(WDMIF_FORMAT_BLOCK);
    case WDMIF_CMD_QUERY_RATE: return sizeof(WDMIF_RATE_BLOCK);
    case WDMIF_CMD_MIXER_EDIT: return sizeof(WDMIF_MIXER_BLOCK);
    case WDMIF_CMD_GET_POSITION: return sizeof(WDMIF_POSITION_BLOCK);
    default: return sizeof(WDMIF_VALUE_BLOCK);
    }
}

std::atomic<uint64_t> g_periods{0};

VOID PeriodCallback(ULONG, ULONG, PVOID context)
{
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        fprintf(stderr, "fuzz_direct_call: period callback at IRQL %u\n", KeGetCurrentIrql());
        abort();
    }
    static_cast<std::atomic<uint64_t>*>(context)->fetch_add(1);
}

// A direction value: mostly the two streams, sometimes anything.
ULONG PickDirection(FuzzedDataProvider& in)
{
    int pick = in.ConsumeIntegralInRange<int>(0, 5);
    return pick < 4 ? (ULONG)(pick & 1) : pick == 4 ? WDMIF_STOP_ALL : in.ConsumeIntegral<ULONG>();
}

ULONG PickSmall(FuzzedDataProvider& in, ULONG limit)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<ULONG>(0, limit) : in.ConsumeIntegral<ULONG>();
}

// Commands queued up to the next passing of time, then called one after another on one
// machine thread.
struct Calls {
    std::vector<std::pair<ULONG, std::unique_ptr<uint8_t[]>>> queued;

    void Add(ULONG command, const void* block, size_t bytes)
    {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes]);
        memcpy(copy.get(), block, bytes);
        queued.emplace_back(command, std::move(copy));
    }
    void Run()
    {
        if (queued.empty()) {
            return;
        }
        WDMIF_INTERFACE& wdmif = Interface();
        winsim::RunOnMachineThread([&] {
            for (auto& [command, block] : queued) {
                wdmif.Command(wdmif.CommandContext, command, block.get());
            }
        });
        queued.clear();
    }
};

// Machine frames (1 ms) after which a deferred mixer edit has been applied.
constexpr int kMixerEditFrames = 55;

// The engine stopped as a whole and not started since streams nothing: no transfer is in flight
// on either isochronous pipe.
void CheckStoppedEngine(j62sim::Machine& machine, bool stoppedAll)
{
    if (!stoppedAll) {
        return;
    }
    for (UCHAR endpoint : {(UCHAR)0x01, (UCHAR)0x81}) {
        uint32_t inFlight = winsim::usb::GetPipeStatistics(machine.J62Pdo(), endpoint).UrbsInFlight;
        if (inFlight != 0) {
            fprintf(stderr, "fuzz_direct_call: %u transfer(s) in flight on endpoint 0x%02X after WDMIF_STOP_ALL\n",
                    inFlight, endpoint);
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Interface();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzing::PoolCounts baseline = fuzzing::PoolBlocks();
    j62sim::Machine& machine = fuzzing::TheMachine();
    FuzzedDataProvider in(data, size);
    std::vector<std::unique_ptr<uint32_t[]>> rings; // freed only after everything is detached
    Calls calls;
    bool stoppedAll = false; // a stop of the whole engine with no start after it
    bool edited = false;     // a deferred mixer edit was queued
    for (int step = 0; step < 40 && in.remaining_bytes() > 0; step++) {
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            calls.Run();
            machine.Advance(in.ConsumeIntegralInRange<int>(1, 60));
            continue;
        }
        ULONG command = in.ConsumeBool() ? in.ConsumeIntegralInRange<ULONG>(0, WDMIF_CMD_COUNT - 1)
                                         : in.ConsumeIntegralInRange<ULONG>(0, 40);
        size_t bytes = BlockSize(command);
        std::unique_ptr<uint8_t[]> storage(new uint8_t[bytes]); // exactly the block's size
        std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(bytes);
        memset(storage.get(), 0, bytes);
        if (!raw.empty()) {
            memcpy(storage.get(), raw.data(), raw.size());
        }
        PVOID block = storage.get();
        switch (command) {
        case WDMIF_CMD_SET_CALLBACK: {
            auto* b = (PWDMIF_CALLBACK_BLOCK)block;
            b->Direction = PickDirection(in);
            b->Sno = PickSmall(in, WDMIF_PAIRS + 1);
            b->Pin = PickSmall(in, WDMIF_PINS + 1);
            bool real = in.ConsumeBool();
            b->Callback = real ? PeriodCallback : nullptr;
            b->Context = real || in.ConsumeBool() ? &g_periods : nullptr;
            if (!b->Callback) {
                b->Context = nullptr; // the contract: a callback with its context, or none
            }
            break;
        }
        case WDMIF_CMD_SET_BUFFER: {
            auto* b = (PWDMIF_BUFFER_BLOCK)block;
            b->Direction = PickDirection(in);
            b->Sno = PickSmall(in, WDMIF_PAIRS + 1);
            b->Channels = in.ConsumeIntegralInRange<ULONG>(0, 24);
            b->Stride = in.ConsumeIntegralInRange<ULONG>(0, 24);
            b->HalfOffset = in.ConsumeIntegralInRange<ULONG>(0, 65536) & ~3u;
            if (in.ConsumeBool()) {
                // Two halves of up to 512 frames of `Stride` words, the channels from word 0 on.
                size_t words = b->HalfOffset / 4 + 512 * (size_t)(b->Stride ? b->Stride : 1) + b->Channels + 16;
                rings.emplace_back(new uint32_t[words]());
                b->Buffer = rings.back().get();
            } else {
                b->Buffer = nullptr;
            }
            break;
        }
        case WDMIF_CMD_START:
        case WDMIF_CMD_STOP: {
            auto* b = (PWDMIF_CHANNEL_BLOCK)block;
            b->Direction = PickDirection(in);
            b->Sno = PickSmall(in, WDMIF_PAIRS + 1);
            b->Channels = in.ConsumeIntegralInRange<ULONG>(0, 24);
            break;
        }
        case WDMIF_CMD_SET_FORMAT: {
            auto* b = (PWDMIF_FORMAT_BLOCK)block;
            const ULONG rates[] = {44100, 48000, 96000, 0, 8000};
            b->SampleRate = in.ConsumeBool() ? rates[in.ConsumeIntegralInRange<int>(0, 4)] : in.ConsumeIntegral<ULONG>();
            const ULONG bits[] = {16, 24, 32, 8, 0};
            b->BitsPerSample = in.ConsumeBool() ? bits[in.ConsumeIntegralInRange<int>(0, 4)] : in.ConsumeIntegral<ULONG>();
            b->Encoded = PickSmall(in, 2);
            b->Direction = PickDirection(in);
            break;
        }
        default:
            break; // the block's words as the input gave them
        }
        if (command == WDMIF_CMD_STOP && ((PWDMIF_CHANNEL_BLOCK)block)->Direction == WDMIF_STOP_ALL) {
            stoppedAll = true;
        } else if (command == WDMIF_CMD_START && ((PWDMIF_CHANNEL_BLOCK)block)->Direction <= DIR_IN) {
            stoppedAll = false;
        }
        edited = edited || command == WDMIF_CMD_MIXER_EDIT;
        calls.Add(command, block, bytes);
    }
    calls.Run();
    machine.Advance(3);
    if (edited) {
        // The deferred edit applies 50 ms after it was queued (and once more for an edit that
        // came while it applied).
        machine.Advance(2 * kMixerEditFrames);
    }
    CheckStoppedEngine(machine, stoppedAll);
    // What the contract asks of the caller before its rings go: every pair stopped, the whole
    // engine stopped, every buffer detached, every callback withdrawn.
    for (ULONG direction = 0; direction < WDMIF_DIRECTIONS; direction++) {
        for (ULONG sno = 0; sno < WDMIF_PAIRS; sno++) {
            WDMIF_CHANNEL_BLOCK stop{direction, sno, 0, 24};
            calls.Add(WDMIF_CMD_STOP, &stop, sizeof(stop));
        }
    }
    WDMIF_CHANNEL_BLOCK stopAll{WDMIF_STOP_ALL, 0, 0, 0};
    calls.Add(WDMIF_CMD_STOP, &stopAll, sizeof(stopAll));
    for (ULONG direction = 0; direction < WDMIF_DIRECTIONS; direction++) {
        for (ULONG sno = 0; sno < WDMIF_PAIRS; sno++) {
            WDMIF_BUFFER_BLOCK detach{direction, sno, 0, 24, nullptr, 0, 0};
            calls.Add(WDMIF_CMD_SET_BUFFER, &detach, sizeof(detach));
            for (ULONG pin = 0; pin < WDMIF_PINS; pin++) {
                WDMIF_CALLBACK_BLOCK none{direction, sno, pin, 0, nullptr, nullptr};
                calls.Add(WDMIF_CMD_SET_CALLBACK, &none, sizeof(none));
            }
        }
    }
    calls.Run();
    machine.Advance(3);
    CheckStoppedEngine(machine, true);
    rings.clear();
    fuzzing::CheckMachine(baseline, "fuzz_direct_call");
    return 0;
}
