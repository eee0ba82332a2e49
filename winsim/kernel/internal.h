// Internal state of winsim's kernel, shared by its sources (never by drivers or the machine).
#pragma once

#include <wdm.h>

#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel/ring_queue.h"
#include "kernel/winsim_kernel.h"

namespace winsim::detail {

// ---------------------------------------------------------------------------------------------
// Threads as the kernel sees them

struct WaitContext;
struct Process;

struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    bool machine = false;     // counted for quiescence
    bool clockThread = false; // runs frames and DPCs
    std::condition_variable cv; // the thread sleeps on it (with the dispatcher lock) while waiting
    WaitContext* wait = nullptr;
    std::vector<PKSPIN_LOCK> heldSpinLocks;
    int heldFastMutexes = 0;
    PKTHREAD thread = nullptr;  // its thread object
    Process* process = nullptr; // current (attached) process
    Process* homeProcess = nullptr;
    int64_t stallDebtNs = 0;
    std::jmp_buf* exitJump = nullptr; // system threads: where PsTerminateSystemThread returns to
    uint64_t id = 0;
    int ownedMutexes = 0;
    KPROCESSOR_MODE previousMode = KernelMode; // the mode of the request being served
    std::string name;
};

ThreadState& Current();
// Thread object of a thread state (created on first use for threads the machine did not start).
PKTHREAD ThreadObjectOf(ThreadState& ts);
// Registers the calling thread as a machine thread (already counted as runnable by its creator).
void EnterMachineThread(Process* process);
// Leaves the machine: the thread is no longer counted.
void LeaveMachineThread();

// ---------------------------------------------------------------------------------------------
// Dispatcher (one lock for every wait, signal, timer, DPC and the quiescence counters)

std::mutex& DispatcherLock();

// Counts a machine thread that is about to start as runnable.
void AddRunnableLocked(int delta);
// Wakes waiters of an object that became signalled (dispatcher lock held).
void WakeWaitersLocked(DISPATCHER_HEADER* header);
// Waits on objects as KeWaitForMultipleObjects does, without the caller-facing verifier checks.
NTSTATUS WaitObjects(ULONG count, PVOID* objects, WAIT_TYPE type, const LARGE_INTEGER* timeout, bool checkIrql,
                     const char* routine);
// Absolute machine time (ns since boot) of a Windows due time (negative: relative 100 ns
// units; positive: absolute system time).
int64_t DueTimeToNs(LONGLONG dueTime);
int64_t BootSystemTime100ns();

// Object types a waitable header may have.
enum : UCHAR {
    kEventNotification = 0,
    kEventSynchronization = 1,
    kMutant = 2,
    kProcessObject = 3,
    kSemaphore = 5,
    kThreadObject = 6,
    kTimerNotification = 8,
    kTimerSynchronization = 9,
};
void InitializeDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type, size_t size, LONG signalState);

// Clock
void StartClock(TimeMode mode);
void StopClock();
void NotifyClockLocked();
bool ClockIsStopping();

// The kernel's own worker threads (PnP manager, executive work queue): a queue of work items
// run one after another on one machine thread.
class WorkerThread {
public:
    explicit WorkerThread(const char* name);
    ~WorkerThread();
    void Post(std::function<void()> work);
    bool Idle();
    void Stop(); // runs what is queued, then ends the thread
    bool OnThisThread() const;

private:
    void Run();
    const char* name_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    KEVENT wake_;
    std::thread thread_;
    std::thread::id threadId_;
};

// ---------------------------------------------------------------------------------------------
// Objects

struct ObjectHeader {
    uint64_t magic;
    std::atomic<LONG_PTR> references;
    POBJECT_TYPE type;
    void (*destroy)(PVOID);
    size_t size;
    uint64_t pad[3];
};
static_assert(sizeof(ObjectHeader) % 16 == 0, "object bodies are 16-byte aligned");
constexpr uint64_t kObjectMagic = 0x4A4E424F4D49534EULL;
ObjectHeader* HeaderOf(PVOID object); // null when not an object made by winsim

struct _OBJECT_TYPE_IMPL;
POBJECT_TYPE EventType();
POBJECT_TYPE ThreadType();
POBJECT_TYPE ProcessType();
POBJECT_TYPE FileType();
POBJECT_TYPE DeviceType();
POBJECT_TYPE DriverType();
POBJECT_TYPE KeyType();
POBJECT_TYPE SemaphoreType();
const char* TypeName(POBJECT_TYPE type);

struct HandleEntry {
    PVOID object = nullptr;
    ACCESS_MASK access = 0;
};
struct HandleTable {
    std::map<uintptr_t, HandleEntry> entries;
    uintptr_t next = 4;
};

struct Process {
    DISPATCHER_HEADER header; // signalled when the process ends
    ULONG id = 0;
    std::string name;
    HandleTable handles;
    bool loadDriverPrivilege = false;
};
Process* SystemProcess();
void ResetObjects();
void CheckObjectsAtShutdown();

// ---------------------------------------------------------------------------------------------
// Pool

struct ImageInfo {
    std::string name;
    uintptr_t base = 0;
};
// The image (loaded driver, winsim itself = "ntoskrnl", the test program) an address lies in.
uintptr_t ImageBaseOf(const void* address);
std::string ImageNameOf(uintptr_t base);
void RegisterImage(uintptr_t base, const std::string& name);
void UnregisterImage(uintptr_t base);

PVOID PoolAllocate(POOL_TYPE type, SIZE_T size, ULONG tag, const void* caller, bool zero, const char* routine);
void PoolFree(PVOID p, ULONG tag, bool checkTag, const char* routine);
// Verifier check at unload: every block of the image freed.
void CheckImageLeaks(uintptr_t base, const std::string& image);
void CheckPoolAtShutdown();
void ResetPool();
bool IsPagedPoolAddress(const void* p, size_t length);

// ---------------------------------------------------------------------------------------------
// I/O manager

struct DevObjExt {
    uint64_t magic;
    PDEVICE_OBJECT device;
    PDEVICE_OBJECT attachedTo; // the device below (IoAttachDeviceToDeviceStack)
    bool deleted;              // IoDeleteDevice ran
    ULONG openHandles;
    std::wstring name;
    bool powerRecorded[2];
    POWER_STATE power[2];
    uintptr_t creatorImage;
};
constexpr uint64_t kDevObjMagic = 0x4A424F5645444E57ULL;
DevObjExt* ExtOf(PDEVICE_OBJECT device, const char* routine); // verifier-checked
bool IsDeviceObject(PVOID p);

struct DriverInfo {
    std::wstring service;
    std::string imagePath;
    void* dlHandle = nullptr;
    uintptr_t imageBase = 0;
    bool builtin = false;
    bool pnpLoaded = false;
};
DriverInfo* DriverInfoOf(PDRIVER_OBJECT driver);
PDRIVER_OBJECT CreateDriverObject(const std::wstring& service, PDRIVER_INITIALIZE init, DriverInfo info);
void DeleteDriverObject(PDRIVER_OBJECT driver);
// Invalid-request handler every MajorFunction slot starts with.
NTSTATUS NTAPI InvalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp);

PIRP AllocateKernelIrp(CCHAR stackSize); // no failure injection
void CheckIoAtShutdown();
void ResetIo();
size_t LiveDriverObjects();

// ---------------------------------------------------------------------------------------------
// PnP manager

void StartPnp();
void StopPnp(); // removes every device, unloads every driver
void ResetPnp();
// The device tree's knowledge of PDOs (for IoOpenDeviceRegistryKey, IoRegisterDeviceInterface).
bool IsKnownPdo(PDEVICE_OBJECT pdo);
std::wstring InstancePathOf(PDEVICE_OBJECT pdo);
void DeviceObjectDestroyed(PDEVICE_OBJECT device);
// The PDO of an enabled device interface with this symbolic link; null when none.
PDEVICE_OBJECT PdoOfEnabledInterface(const std::wstring& link);
void PostWorkItem(std::function<void()> work); // executive worker thread
// For the power manager: runs an operation on the PnP manager's thread (waiting for it, as the
// machine-side PnP operations do); the started devices' PDOs, children before their parents or
// parents first (PnP thread only); a line of pnp::History().
NTSTATUS RunPnpOperation(std::function<NTSTATUS()> job, const char* routine);
std::vector<PDEVICE_OBJECT> StartedDevices(bool childrenFirst);
void AppendPnpHistory(const std::string& line);
// Power manager state reset at boot (power.cpp).
void ResetPower();

// Image checks at driver unload: no timer, DPC or system thread of the image left.
void CheckTimersAndDpcsOfImage(uintptr_t base, const std::string& image);
void CheckThreadsOfImage(uintptr_t base, const std::string& image);
void CheckTimersInRange(const void* start, size_t length, const char* routine);

// Threads
void StopSystemThreadsAtShutdown();
void ResetThreads();

// Registry
void ResetRegistry(std::shared_ptr<registry::Hive> hive);
std::shared_ptr<registry::Hive> ActiveHive();
// Kernel handle to a registry key (created when create is true).
NTSTATUS OpenKeyByPath(const std::wstring& path, ACCESS_MASK access, bool create, PHANDLE handle, PULONG disposition);

// Debug log
void AppendDebugLog(const std::string& text);
void ResetDebugLog();

// Formatting with Windows printf rules (kernel formats: %ws, %wZ, %I64d, l = 32-bit).
std::string FormatNarrow(const char* format, va_list args);
std::u16string FormatWide(const WCHAR* format, va_list args);

// Case-insensitive comparison of wide strings (ASCII folding, as the registry and PnP do).
std::wstring Lower(const std::wstring& s);
bool EqualNoCase(const std::wstring& a, const std::wstring& b);

// Boot-wide settings
struct KernelSettings {
    UCHAR wdmMajor = 6;
    UCHAR wdmMinor = 0x30;
};
KernelSettings& Settings();

} // namespace winsim::detail

// Thread objects (PKTHREAD / PETHREAD point here).
struct _KTHREAD {
    DISPATCHER_HEADER Header; // signalled when the thread has ended
    winsim::detail::ThreadState* state = nullptr; // null once the thread has ended
    uintptr_t creatorImage = 0;
    NTSTATUS exitStatus = STATUS_PENDING;
    uint64_t id = 0;
    bool system = false;      // made by PsCreateSystemThread (an object with a header)
    KPRIORITY priority = 8;
    winsim::detail::Process* process = nullptr;
};
