// The machine side of winsim's kernel: what the simulated machine, the USB host controller and
// the tests use to boot the kernel, drive its clock, plug devices into the PnP manager and look
// inside (debug log, pool ledger, registry, device tree). Drivers never include this.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace winsim {

// ---------------------------------------------------------------------------------------------
// Boot and shutdown

enum class TimeMode {
    Virtual, // the clock moves only when a caller advances it (tests, benchmarks)
    Real,    // the clock follows the wall clock at 1 ms frames (interactive use)
};

namespace registry {
class Hive;
}

struct BootOptions {
    TimeMode Time = TimeMode::Virtual;
    // The registry to boot with; a fresh one when empty. The same hive can be handed to a later
    // boot, so that what the drivers stored survives a restart of the machine.
    std::shared_ptr<registry::Hive> Hive;
};

// Boots the kernel: clock thread, PnP manager thread, registry, object manager. One machine at
// a time per process; it can be booted and shut down any number of times.
void Boot(const BootOptions& options = {});

// Removes every device (children first), unloads every driver (DriverUnload, then its pool
// ledger is checked), stops the machine threads and checks that no pool block, IRP, MDL or
// system thread is left. A leak is a verifier failure.
void Shutdown();

bool Booted();

// Called by Shutdown after the PnP manager has removed every device and before the leak
// checks (the USB host controller forgets its devices here). Hooks are dropped at shutdown.
void AddShutdownHook(void (*hook)());

// ---------------------------------------------------------------------------------------------
// Clock: one clock drives frames, kernel timers, delays and waits.

uint64_t CurrentFrame(); // 1 ms bus frames since boot
uint64_t NowNs();        // machine time since boot
TimeMode CurrentTimeMode();

// Frame handlers run at the start of each frame on the clock's thread at DISPATCH_LEVEL; DPCs
// they queue run on that thread, at DISPATCH_LEVEL, after the handlers; then due kernel timers
// fire, and threads whose wait timed out wake. RemoveFrameHandler returns once the handler is
// no longer running (unless called from the handler itself).
using FrameHandler = void (*)(void* ctx, uint64_t frame);
void AddFrameHandler(FrameHandler handler, void* ctx);
void RemoveFrameHandler(FrameHandler handler, void* ctx);

// Virtual time: runs `frames` frames, one by one; before each frame and after the last, waits
// until every machine thread waits again and no DPC is queued (quiescence). Real time: sleeps
// for that long. Must not be called from a machine thread (a driver's or the PnP manager's).
void Advance(uint64_t frames);

// Waits for quiescence without moving the clock (virtual time); returns at once in real time.
void RunUntilQuiet();

// Advances frame by frame until done() holds (checked at quiescence, before each frame) or
// maxFrames have run; returns done().
bool AdvanceUntil(const std::function<bool()>& done, uint64_t maxFrames);

// True on a thread that belongs to the machine (PnP manager, clock, system threads, user-mode
// threads of simulated processes).
bool IsMachineThread();

// Runs fn on a new machine thread at PASSIVE_LEVEL and waits for its end, driving the clock
// meanwhile (virtual time); for tests that wait on kernel objects with time-outs.
void RunOnMachineThread(const std::function<void()>& fn, uint64_t maxFrames = 1000000);

// ---------------------------------------------------------------------------------------------
// Drivers

// A driver that lives inside winsim (the USB host controller and hub), not loaded from an image.
PDRIVER_OBJECT CreateBuiltinDriver(const wchar_t* name, PDRIVER_INITIALIZE init);

// What IoIsWdmVersionAvailable compares with (6.0x30 by default).
void SetWdmVersion(UCHAR major, UCHAR minor);

// ---------------------------------------------------------------------------------------------
// Verifier

// Prints rule, routine, details and a backtrace to stderr and aborts (a bugcheck).
[[noreturn]] void VerifierFail(const char* rule, const char* routine, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// ---------------------------------------------------------------------------------------------
// Debug log: DbgPrint/DbgPrintEx output, one entry per line. Echoed to stderr when
// WINSIM_ECHO_DBG=1.

std::vector<std::string> DebugLog();
void ClearDebugLog();

// ---------------------------------------------------------------------------------------------
// Wide strings of the machine side (std::wstring, 32-bit on Linux) and of the Windows side
// (WCHAR, 16-bit).

std::wstring WideFromWchar(const WCHAR* s);
std::wstring WideFromWchar(const WCHAR* s, size_t count);
std::wstring WideFromUnicodeString(PCUNICODE_STRING s);
std::u16string WcharFromWide(const std::wstring& s);
std::string Utf8FromWide(const std::wstring& s);
std::wstring WideFromUtf8(const std::string& s);
std::wstring MultiSzFromList(const std::vector<std::wstring>& list); // "a\0b\0" (the last \0 is the string's end)
std::vector<std::wstring> ListFromMultiSz(const WCHAR* multiSz);
std::wstring GuidString(const GUID& guid); // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}

// ---------------------------------------------------------------------------------------------
// The PnP manager

namespace pnp {

// A bus driver reports a new PDO: the PnP manager asks IRP_MN_QUERY_ID and the capabilities,
// matches the hardware and compatible IDs against the installed services, loads the image,
// calls DriverEntry (once per image), AddDevice, sends IRP_MN_START_DEVICE, queries the
// capabilities and the bus relations and enumerates the children the same way. Runs on the PnP
// manager's thread; callable from any thread.
void DeviceArrived(PDEVICE_OBJECT pdo);

// A bus driver reports that the device behind the PDO is gone: IRP_MN_SURPRISE_REMOVAL to its
// subtree (children first), then IRP_MN_REMOVE_DEVICE (children first) once the last handle to
// any device of the subtree is closed.
void DeviceDeparted(PDEVICE_OBJECT pdo);

struct Service {
    std::wstring Name;                    // service key name, e.g. L"J62DRV"
    std::string ImagePath;                // the shared object, loaded with dlopen
    std::vector<std::wstring> HardwareIds; // IDs the service is installed for (hardware or compatible)
    GUID ClassGuid{};                     // setup class of its devices (driver keys live under it)
    // When set, the driver's code is already in the process (a test linked it): this is its
    // DriverEntry, used instead of loading ImagePath.
    PDRIVER_INITIALIZE Entry = nullptr;
};
// Installs a driver service (as an INF install would): its service key and the hardware IDs it
// serves. Devices already present without a driver are not re-enumerated.
void InstallService(const Service& service);

// True while no PnP operation is queued or running.
bool Idle();

// Drives the clock (virtual time) or waits (real time) until the PnP manager is idle; false if
// it was still busy after maxFrames.
bool WaitIdle(uint64_t maxFrames = 100000);

// User-initiated operations on a started device, run on the PnP thread; each returns when done
// (driving the clock in virtual time) with the status of the query (or of the operation).
NTSTATUS StopDevice(PDEVICE_OBJECT pdo);   // QUERY_STOP (CANCEL_STOP if refused), STOP
NTSTATUS StartDevice(PDEVICE_OBJECT pdo);  // START of a stopped device, then bus relations
NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo); // QUERY_REMOVE of the subtree (children first; CANCEL_REMOVE
                                           // to all queried if one refuses), then REMOVE (children first)
NTSTATUS ReenumerateDevice(PDEVICE_OBJECT pdo); // bus relations again (IoInvalidateDeviceRelations)

enum class DeviceState {
    Initialized,     // reported, no function driver (none installed, or it failed)
    Started,
    StartFailed,
    Stopped,
    SurpriseRemoved, // waiting for the last handle before REMOVE
    Removed,
};

struct DeviceInfo {
    PDEVICE_OBJECT Pdo = nullptr;
    PDEVICE_OBJECT Parent = nullptr; // the parent's PDO; null for the root hub's devices
    std::wstring InstancePath;       // DeviceID\InstanceID
    std::vector<std::wstring> HardwareIds;
    std::vector<std::wstring> CompatibleIds;
    std::wstring Service;            // empty: no function driver
    DeviceState State = DeviceState::Initialized;
    NTSTATUS Problem = STATUS_SUCCESS; // why it is not started (failed start, AddDevice, DriverEntry, ...)
    DEVICE_CAPABILITIES Capabilities{};
};
std::vector<DeviceInfo> Devices();
bool FindDevice(PDEVICE_OBJECT pdo, DeviceInfo* info);
// The first device whose hardware IDs contain id (case-insensitive); null when none.
PDEVICE_OBJECT FindDeviceByHardwareId(const std::wstring& id);
std::vector<PDEVICE_OBJECT> Children(PDEVICE_OBJECT pdo);
// The top of the device's stack (its function driver's device, or a filter above it).
PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT pdo);

// Registry path of the device's driver key (PLUGPLAY_REGKEY_DRIVER), e.g.
// L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{...}\\0000"; empty when the
// device has none (no driver installed for it).
std::wstring DriverKeyPath(PDEVICE_OBJECT pdo);
std::wstring DeviceKeyPath(PDEVICE_OBJECT pdo); // PLUGPLAY_REGKEY_DEVICE (Enum\...\Device Parameters)

// Every PnP and power IRP the PnP manager sent, in order: "<minor name> <instance path> -> 0x%08X".
std::vector<std::string> History();
void ClearHistory();

// Open handles per device object (IRP_MJ_CREATE that succeeded and no IRP_MJ_CLOSE yet), kept by
// the user-mode I/O layer; the last close of a surprise-removed subtree lets its REMOVE go.
void HandleOpened(PDEVICE_OBJECT device);
void HandleClosed(PDEVICE_OBJECT device);
ULONG OpenHandleCount(PDEVICE_OBJECT device);

// Device interfaces registered with IoRegisterDeviceInterface.
struct InterfaceInfo {
    std::wstring SymbolicLink; // \??\<instance path with '#'>#{class}[\reference]
    GUID ClassGuid{};
    PDEVICE_OBJECT Pdo = nullptr;
    bool Enabled = false;
};
std::vector<InterfaceInfo> Interfaces(const GUID& classGuid, bool enabledOnly);
std::vector<InterfaceInfo> InterfacesOf(PDEVICE_OBJECT pdo);
// Called (on the thread that changed it) when an interface is enabled or disabled.
using InterfaceListener = void (*)(void* ctx, const InterfaceInfo& info);
void AddInterfaceListener(InterfaceListener listener, void* ctx);
void RemoveInterfaceListener(InterfaceListener listener, void* ctx);

// The device object a name leads to, referenced; null if none: a device name (\Device\...), a
// symbolic link made with IoCreateSymbolicLink, or the link of an enabled device interface
// (\??\... or \\?\...), which leads to the interface's PDO (requests go to the top of its stack).
PDEVICE_OBJECT ReferenceDeviceByName(const std::wstring& name);

// Last power state each device object recorded with PoSetPowerState.
bool LastPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE* state);

} // namespace pnp

// ---------------------------------------------------------------------------------------------
// The power manager: system sleep and resume. Each runs on the PnP manager's thread and returns
// when done (driving the clock in virtual time). Every started device gets its system power IRP
// at the top of its stack, one device at a time, each waited for: for sleep children before their
// parents, for resume parents first. Function drivers answer it by requesting their device power
// IRP (PoRequestPowerIrp). pnp::History() gets a line per request as it completes:
// "<minor> <S0..S5 or D0..D3> <instance path> -> 0x%08X", the system ones sent by the power
// manager and the device ones drivers requested.

namespace power {

// QUERY_POWER for the state to every started device, children first; when one refuses,
// SET_POWER of the working state to those already queried and its status is returned. Then
// SET_POWER for the state, children first; the first failure (if any) is returned.
NTSTATUS SleepSystem(SYSTEM_POWER_STATE state = PowerSystemSleeping3);
// SET_POWER PowerSystemWorking to every started device, parents first; the first failure.
NTSTATUS ResumeSystem();
SYSTEM_POWER_STATE CurrentSystemState();

// How bus drivers' PDOs (the USB hub's) complete SET_POWER and QUERY_POWER: inside the dispatch
// routine (Synchronous, the default) or pending, in the next frame's DPC at DISPATCH_LEVEL.
enum class PdoCompletion { Synchronous, Deferred };
void SetPdoPowerCompletion(PdoCompletion completion);
PdoCompletion PdoPowerCompletion();

} // namespace power

// ---------------------------------------------------------------------------------------------
// Pool: per-image, per-tag ledger; new blocks are filled with kPoolFillPattern.

namespace pool {

constexpr UCHAR kPoolFillPattern = 0xA5;
constexpr ULONG kUntaggedTag = 'None'; // what ExAllocatePool records

struct TagUsage {
    ULONG Tag = 0;
    std::string Image; // owning image ("ntoskrnl" for the kernel's own)
    uint64_t Blocks = 0;
    uint64_t Bytes = 0;
};
// Live blocks grouped by image and tag; an empty image name means every image.
std::vector<TagUsage> Outstanding(const std::string& image = {});
uint64_t OutstandingBlocks(ULONG tag);
uint64_t TotalAllocations(); // ExAllocatePool* calls since boot

// Failure injection: the nth allocation from now fails (1 = the next one); allocations with the
// tag fail (count of them, all by default). Both count driver and kernel allocations of the pool.
void FailNthAllocation(uint64_t n);
void FailAllocationsWithTag(ULONG tag, uint64_t count = UINT64_MAX);
void ClearFailures();

// Name of a tag as written in the code ('Qvd9' -> "Qvd9").
std::string TagName(ULONG tag);

} // namespace pool

// ---------------------------------------------------------------------------------------------
// Registry: keys with values (type + raw bytes). Paths are kernel paths
// (\Registry\Machine\...), case-insensitive.

namespace registry {

struct Value {
    ULONG Type = REG_NONE;
    std::vector<uint8_t> Data;
};

class Hive {
public:
    Hive();
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;
    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// The hive of the booted machine.
std::shared_ptr<Hive> CurrentHive();

bool GetValue(const std::wstring& keyPath, const std::wstring& name, Value* value);
void SetValue(const std::wstring& keyPath, const std::wstring& name, ULONG type, const void* data, size_t size);
bool DeleteValue(const std::wstring& keyPath, const std::wstring& name);
bool KeyExists(const std::wstring& keyPath);
void CreateKey(const std::wstring& keyPath);
std::vector<std::wstring> SubKeys(const std::wstring& keyPath);
std::vector<std::wstring> ValueNames(const std::wstring& keyPath);

} // namespace registry

// ---------------------------------------------------------------------------------------------
// Objects and handles (for the user-mode layer that comes on top)

namespace ob {

// Allocates an object of the given type with a header (reference count 1) and size bytes of
// body, zero-filled; destroy is called when the last reference goes.
PVOID CreateObject(POBJECT_TYPE type, size_t size, void (*destroy)(PVOID object) = nullptr);
// Type of an object that winsim made; null for memory that is not an object.
POBJECT_TYPE TypeOf(PVOID object);
LONG_PTR ReferenceCount(PVOID object);
// A handle in the kernel handle table (OBJ_KERNEL_HANDLE) or in the current process's table.
HANDLE CreateHandle(PVOID object, ACCESS_MASK access, bool kernelHandle);
size_t OpenKernelHandles();

} // namespace ob

// ---------------------------------------------------------------------------------------------
// Statistics the tests and the teardown look at

namespace io {
size_t LiveIrps();          // allocated and not yet freed
size_t LiveMdls();
size_t LiveDeviceObjects(); // created and not yet freed
void FailNextIrpAllocations(ULONG count);
// The service keys ZwUnloadDriver was asked for, in order, whatever it answered.
std::vector<std::wstring> UnloadDriverRequests();
} // namespace io

namespace ps {
size_t RunningSystemThreads();
}

} // namespace winsim
