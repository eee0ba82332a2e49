// User processes and their threads: creation, running code on them, the rundown at exit, and
// the kernel32 functions of threads, processes and the process heap.
#include "user/win32_internal.h"

#include <pthread.h>
#include <sys/mman.h>

namespace winsim::user {
namespace {

// Runs user code on detached host threads bound to a simulated process, and ends a process by
// closing what it still holds. StartUserThread hands a StartBlock to ThreadMain, which binds the
// process, runs the callable and signals the thread object that Join polls. Exit joins the
// recorded threads, runs the exit hooks and Rundown on one more thread of the process, then frees
// its memory. g_mutex covers the process lists and the host thread count, a process's own mutex
// its threads and blocks, and the dispatcher lock the signal states. The heap and virtual memory
// calls find their process through UserCall.
std::mutex g_mutex;
std::condition_variable g_hostCv;
// Raised before the host thread is created and lowered as the last step of ThreadMain, so zero
// means that no detached thread still uses a process or thread record.
int g_hostThreads = 0; // user threads whose host thread has not finished yet
// Allocated once and never deleted, so the list stays usable while static objects are being
// destroyed.
std::vector<Process*>& AllProcesses() {
    static auto* v = new std::vector<Process*>;
    return *v;
}
// Leads from the kernel's process object back to the user-side record; ProcessOf reads it.
std::map<detail::Process*, Process*>& ByKernel() {
    static auto* m = new std::map<detail::Process*, Process*>;
    return *m;
}

// Set by ThreadMain while user code runs. It stays null on host threads that StartUserThread did
// not create, which is how UserCall recognises a call from outside a process.
thread_local Process* t_process = nullptr;

// Built on first use because hooks can be registered from static initializers in other source
// files, whose order relative to this one is not fixed.
std::vector<void (*)(Process*)>& ExitHooks() {
    static auto* v = new std::vector<void (*)(Process*)>;
    return *v;
}

// Counterpart of the placement new in StartUserThread: it runs the destructor only and leaves the
// storage to the object manager.
void DestroyThreadObject(PVOID body) { static_cast<_KTHREAD*>(body)->~_KTHREAD(); }

// Lives on the heap because StartUserThread can return before the new thread has read it.
// ThreadMain owns it and deletes it.
struct StartBlock {
    PKTHREAD thread;
    Process* process;
    std::function<void()> fn;
    std::string name;
};

// Registers the calling thread's stack as user memory, so that addresses of its locals count as
// user addresses. When pthreads cannot report the bounds, low is left untouched and ThreadMain has
// nothing to remove.
void RegisterStack(detail::Process* process, void** low) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* stack = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &stack, &size) == 0 && stack) {
        detail::AddUserRange(process, stack, size, detail::UserRangeKind::Stack);
        *low = stack;
    }
    pthread_attr_destroy(&attr);
}

// Body of each user host thread. The order at the end matters: the stack range goes first, then
// the object is signalled, then the references and the machine entry are dropped, and the host
// count falls last.
void ThreadMain(StartBlock* start) {
    using namespace detail;
    EnterMachineThread(start->process->kernel);
    ThreadState& ts = Current();
    ts.thread = start->thread;
    ts.name = start->name.empty() ? start->process->name + " thread" : start->name;
    start->thread->state = &ts;
    // CreateThread spins until this id is nonzero when its caller asked for the thread id.
    start->thread->id = ts.id;
    t_process = start->process;
    void* stack = nullptr;
    RegisterStack(start->process->kernel, &stack);
    NTSTATUS exitCode = 0;
    try {
        // A normal return leaves exit code 0. ThreadExit carries another code here from
        // ExitThread, the CreateThread wrapper or ExitIfTerminating, and the unwinding runs
        // destructors on the way, such as the one of UserCall.
        start->fn();
    } catch (const ThreadExit& e) {
        exitCode = (NTSTATUS)e.code;
    }
    // Checked before the object is signalled, so a thread that leaves its IRQL raised or a spin
    // lock held is reported before a joiner can see it as finished.
    if (ts.irql != PASSIVE_LEVEL || !ts.heldSpinLocks.empty())
        VerifierFail("user thread ends at raised IRQL", "thread exit", "IRQL %u, %zu spin lock(s) held", ts.irql,
                     ts.heldSpinLocks.size());
    if (ts.process != ts.homeProcess)
        VerifierFail("thread exits attached to a process", "thread exit",
                     "KeStackAttachProcess without KeUnstackDetachProcess");
    // Done while the stack still exists; afterwards the host may reuse these addresses for
    // something else.
    if (stack) RemoveUserRange(stack);
    // Kept in a local because start is deleted before the reference is dropped.
    PKTHREAD thread = start->thread;
    {
        // The exit status is stored before the signal, under the same lock that ThreadEnded takes,
        // so whoever sees the thread as ended also sees its final status.
        std::lock_guard<std::mutex> lock(DispatcherLock());
        thread->exitStatus = exitCode;
        thread->state = nullptr;
        thread->Header.SignalState = 1;
        WakeWaitersLocked(&thread->Header);
    }
    ts.thread = nullptr;
    t_process = nullptr;
    delete start;
    // Drops the thread's own reference. The one returned by StartUserThread is still held by the
    // Thread record, so the object survives for later status queries.
    ObfDereferenceObject(thread);
    LeaveMachineThread();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hostThreads--;
    g_hostCv.notify_all();
}

// The signal state doubles as the finished flag: it starts at 0 and ThreadMain sets it to 1 once.
bool ThreadEnded(PKTHREAD thread) {
    std::lock_guard<std::mutex> lock(detail::DispatcherLock());
    return thread->Header.SignalState != 0;
}

// Both maps are swapped out under the lock and worked off outside it, which leaves the process
// with empty maps. Each range is unregistered before its memory is given back, so no registered
// range covers memory that the host has already reused.
void FreeProcessMemory(Process* process) {
    std::map<void*, size_t> heap, blocks;
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        heap.swap(process->heap);
        blocks.swap(process->virtualBlocks);
    }
    for (auto& [p, size] : heap) {
        detail::RemoveUserRange(p);
        free(p);
    }
    for (auto& [p, size] : blocks) {
        detail::RemoveUserRange(p);
        // The addresses really go back to the host here, unlike in VirtualFree. Blocks already
        // released there are no longer in the map.
        munmap(p, size);
    }
}

// The rundown of a process, on a thread of its own: every handle closed in its context.
void Rundown(Process* process) {
    detail::Process* kernel = process->kernel;
    // Closing a handle can make more (a driver's clean-up may open one): repeat until none is left.
    for (;;) {
        // The handle values are copied first, because closing handles changes the table being
        // walked.
        std::vector<uintptr_t> handles;
        for (auto& [value, entry] : kernel->handles.entries) handles.push_back(value);
        if (handles.empty()) break;
        for (uintptr_t value : handles) CloseUserHandle((HANDLE)value);
        // No progress means that the table did not shrink and still begins with the same handle.
        // With handles 4 and 8, closing both while a clean-up opens one new handle leaves 1 entry,
        // fewer than 2, so another pass follows. If both remain, 2 >= 2 and the first is still 4,
        // so it is reported.
        if (kernel->handles.entries.size() >= handles.size() && kernel->handles.entries.begin()->first == handles[0])
            VerifierFail("process rundown stuck", "process exit", "handle 0x%llX of %s cannot be closed",
                         (unsigned long long)handles[0], process->name.c_str());
    }
}

} // namespace

Process* CurrentProcess() { return t_process; }

// Registering the same hook twice has no effect, so it runs once per process exit.
void AddProcessExitHook(void (*hook)(Process* process)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto h : ExitHooks())
        if (h == hook) return;
    ExitHooks().push_back(hook);
}

// Null when the kernel process has no user-side record.
Process* ProcessOf(detail::Process* kernel) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = ByKernel().find(kernel);
    return it == ByKernel().end() ? nullptr : it->second;
}

// Returns the thread object with a reference that belongs to the caller, or null when the object
// cannot be created. The callable may already be running, or have finished, when this returns.
PKTHREAD StartUserThread(Process* process, std::function<void()> fn, const std::string& name) {
    using namespace detail;
    void* body = winsim::ob::CreateObject(ThreadType(), sizeof(_KTHREAD), DestroyThreadObject);
    if (!body) return nullptr;
    PKTHREAD thread = new (body) _KTHREAD;
    InitializeDispatcherHeader(&thread->Header, kThreadObject, 0, 0);
    thread->system = false;
    thread->process = process->kernel;
    ObfReferenceObject(thread); // the thread's own reference, dropped when it ends
    {
        // Counted before the host thread is created, so EndUserProcesses cannot see zero while a
        // thread is about to start.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hostThreads++;
    }
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        // The new thread is counted as runnable here, not from its own code, so it is accounted
        // for before the host first schedules it.
        AddRunnableLocked(1);
    }
    StartBlock* start = new StartBlock{thread, process, std::move(fn), name};
    // Detached because its end is followed through the thread object's signal and g_hostThreads,
    // not through a std::thread handle.
    std::thread([start] { ThreadMain(start); }).detach();
    return thread;
}

// Marks the calling thread as coming from user mode for the length of one API call. The old mode
// is saved per call, so nested calls restore it in the right order, and the destructor does so
// even when ThreadExit unwinds through the call.
UserCall::UserCall(const char* routine, bool needsProcess)
    : ts_(detail::Current()), saved_(ts_.previousMode), process_(t_process) {
    if (needsProcess && !process_)
        VerifierFail("Win32 call outside a user process", routine,
                     "the calling thread belongs to no user process: run user code with winsim::user::Run/Start");
    ts_.previousMode = UserMode;
}

UserCall::~UserCall() { ts_.previousMode = saved_; }

// ---------------------------------------------------------------------------------------------
// The machine side

Process* CreateProcess(const std::string& name, const ProcessOptions& options) {
    detail::Process* kernel = detail::CreateUserProcessObject(name, options.LoadDriverPrivilege);
    if (!kernel) VerifierFail("process creation failed", "CreateProcess", "no memory for process %s", name.c_str());
    Process* process = new Process;
    process->kernel = kernel;
    process->name = name;
    process->administrator = options.Administrator;
    // A notification event stays set until it is reset, so every thread of the process that polls
    // it sees the termination.
    KeInitializeEvent(&process->terminating, NotificationEvent, FALSE);
    // The record is published only after its fields are filled, so ProcessOf and Processes do not
    // hand out a half-built one.
    std::lock_guard<std::mutex> lock(g_mutex);
    AllProcesses().push_back(process);
    ByKernel()[kernel] = process;
    return process;
}

// The returned record stays in the process's list until EndUserProcesses deletes it, so the
// pointer remains valid after the thread has finished.
Thread* Start(Process* process, std::function<void()> fn, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        // Exit sets this flag only after the rundown, which is why it can still start the rundown
        // thread through this function.
        if (process->exiting)
            VerifierFail("thread started in an ended process", "winsim::user::Start", "process %s has exited",
                         process->name.c_str());
    }
    Thread* thread = new Thread;
    thread->process = process;
    thread->name = name;
    thread->object = StartUserThread(process, std::move(fn), name);
    if (!thread->object) VerifierFail("thread creation failed", "winsim::user::Start", "no memory");
    std::lock_guard<std::mutex> lock(process->mutex);
    process->threads.push_back(thread);
    return thread;
}

bool Finished(const Thread* thread) { return ThreadEnded(thread->object); }

// Advances the machine until the thread has ended, and returns false when maxFrames pass first.
bool Join(Thread* thread, uint64_t maxFrames) {
    // A thread waiting for its own end would never see it, so this is reported at once.
    if (detail::Current().process == thread->process->kernel && detail::Current().thread == thread->object)
        VerifierFail("thread joins itself", "winsim::user::Join", "thread of %s", thread->process->name.c_str());
    return winsim::AdvanceUntil([thread] { return ThreadEnded(thread->object); }, maxFrames);
}

// Start and Join in one step. A thread that outlasts maxFrames is a reported failure here, not a
// return value.
void Run(Process* process, const std::function<void()>& fn, uint64_t maxFrames) {
    Thread* thread = Start(process, fn);
    if (!Join(thread, maxFrames))
        VerifierFail("user thread did not finish", "winsim::user::Run", "thread of %s still runs after %llu frames",
                     process->name.c_str(), (unsigned long long)maxFrames);
}

// Ends a process in a fixed order: join its threads, run hooks and rundown, refuse new threads,
// check mappings, free memory, signal the process object. Once exiting is set, a further call
// returns without doing anything.
void Exit(Process* process, uint64_t maxFrames) {
    std::vector<Thread*> threads;
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        if (process->exiting) return;
        // Copied so that the lock is not held while joining: the threads being joined need the
        // same mutex for their heap calls and could otherwise never finish.
        threads = process->threads;
    }
    for (Thread* thread : threads)
        if (!Join(thread, maxFrames))
            VerifierFail("process exit with a running thread", "winsim::user::Exit",
                         "a thread of %s still runs after %llu frames", process->name.c_str(),
                         (unsigned long long)maxFrames);
    // The rundown's own waits are not cut short by a termination.
    KeResetEvent(&process->terminating);
    // Hooks and handle closing depend on the current process, so they run on a thread that belongs
    // to it instead of on the caller's.
    Thread* rundown = Start(
        process,
        [process] {
            for (auto hook : ExitHooks()) hook(process);
            Rundown(process);
        },
        process->name + " rundown");
    if (!Join(rundown, maxFrames))
        VerifierFail("process rundown did not finish", "winsim::user::Exit", "process %s", process->name.c_str());
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        process->exiting = true;
    }
    // Comes after the rundown, because a driver may remove its mappings only when the last handles
    // are closed.
    detail::CheckUserMappingsAtExit(process->kernel);
    FreeProcessMemory(process);
    {
        std::lock_guard<std::mutex> lock(detail::DispatcherLock());
        // Waiters on the process object wake only now, when its handles are closed and its memory
        // is freed.
        process->kernel->header.SignalState = 1;
        detail::WakeWaitersLocked(&process->kernel->header);
    }
    std::lock_guard<std::mutex> lock(process->mutex);
    // Set last: exiting only bars new threads, while exited means that the whole sequence above is
    // complete.
    process->exited = true;
}

bool Exited(const Process* process) { return process->exited; }

// The event is set before Exit joins, so threads that reach ExitIfTerminating leave by themselves.
// A thread that never gets there and does not finish within maxFrames fails in Exit.
void Terminate(Process* process, uint64_t maxFrames) {
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        if (process->exiting) return;
    }
    KeSetEvent(&process->terminating, IO_NO_INCREMENT, FALSE);
    Exit(process, maxFrames);
}

// Termination is cooperative: a thread ends only where this is called, with exit code 1 carried to
// ThreadMain by the exception.
void ExitIfTerminating() {
    Process* process = CurrentProcess();
    if (process && KeReadStateEvent(&process->terminating)) throw ThreadExit{1};
}

ULONG ProcessId(const Process* process) { return process->kernel->id; }

const std::string& ProcessName(const Process* process) { return process->name; }

PEPROCESS ProcessObject(const Process* process) { return reinterpret_cast<PEPROCESS>(process->kernel); }

// Returns a copy, so callers can walk it without the lock while other processes are created.
std::vector<Process*> Processes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return AllProcesses();
}

size_t HandleCount(const Process* process) { return process->kernel->handles.entries.size(); }

// Counts blocks from HeapAlloc, LocalAlloc and GlobalAlloc together, as they share one map.
size_t HeapBlocks(Process* process) {
    std::lock_guard<std::mutex> lock(process->mutex);
    return process->heap.size();
}

std::vector<MappingInfo> Mappings(const Process* process) {
    std::vector<MappingInfo> out;
    for (auto& record : detail::UserMappingsOf(process->kernel)) out.push_back({record.userAddress, record.bytes});
    return out;
}

// The range check judges addresses for the thread's current process, so that field is switched to
// the process in question for one call and then put back.
static bool Accessible(const Process* process, const void* address, size_t length, bool write) {
    detail::ThreadState& ts = detail::Current();
    detail::Process* saved = ts.process;
    ts.process = process->kernel;
    bool ok = detail::UserRangeAccessible(address, length, write);
    ts.process = saved;
    return ok;
}

bool CanRead(const Process* process, const void* address, size_t length) {
    return Accessible(process, address, length, false);
}

bool CanWrite(const Process* process, const void* address, size_t length) {
    return Accessible(process, address, length, true);
}

void FailNextUserMappings(ULONG count) { detail::FailNextUserMappings(count); }

} // namespace winsim::user

namespace winsim::detail {

// Shutdown: processes a test left are ended (their handles closed), then every record goes.
void EndUserProcesses() {
    std::vector<user::Process*> processes = user::Processes();
    for (user::Process* process : processes) user::Exit(process);
    {
        std::unique_lock<std::mutex> lock(user::g_mutex);
        // A signalled thread object does not mean that its host thread is gone: ThreadMain still
        // drops references and leaves the machine afterwards. The records below may be deleted
        // only once that tail has run.
        user::g_hostCv.wait(lock, [] { return user::g_hostThreads == 0; });
    }
    for (user::Process* process : processes) {
        for (user::Thread* thread : process->threads) {
            // Releases the reference that StartUserThread returned for this record.
            ObfDereferenceObject(thread->object);
            delete thread;
        }
        ObfDereferenceObject(process->kernel);
        delete process;
    }
    std::lock_guard<std::mutex> lock(user::g_mutex);
    user::AllProcesses().clear();
    user::ByKernel().clear();
}

} // namespace winsim::detail

using namespace winsim;
using namespace winsim::user;

extern "C" {

// Threads and processes ------------------------------------------------------------------------

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                           LPDWORD threadId) {
    // Security attributes, stack size and creation flags are ignored.
    UserCall call("CreateThread");
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Process* process = call.process();
    Thread* record = new Thread;
    record->process = process;
    record->name = process->name + " thread";
    record->object = StartUserThread(
        process,
        [start, parameter] {
            // The callable returns nothing, so the start routine's result travels to ThreadMain as
            // a ThreadExit and becomes the exit status.
            DWORD code = start(parameter);
            throw ThreadExit{code};
        },
        record->name);
    if (!record->object) {
        delete record;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        // Recording the thread makes Exit join it and keeps its object alive even after the caller
        // closes the handle.
        std::lock_guard<std::mutex> lock(process->mutex);
        process->threads.push_back(record);
    }
    HANDLE handle = winsim::ob::CreateHandle(record->object, THREAD_ALL_ACCESS, false);
    if (threadId) {
        // The id is known once the thread runs; wait for it without blocking the machine.
        while (!ThreadEnded(record->object) && record->object->id == 0) std::this_thread::yield();
        *threadId = (DWORD)record->object->id;
    }
    return handle;
}

VOID WINAPI ExitThread(DWORD exitCode) {
    // Ends the thread by unwinding to ThreadMain. User code in between must let the exception
    // pass, since a catch-all handler would keep the thread running.
    UserCall call("ExitThread");
    throw ThreadExit{exitCode};
}

// The pseudo handle -2 has no table entry and is resolved directly. Both paths take a reference,
// so callers must always drop one after success; on failure the last error is already set.
static PKTHREAD ReferenceThread(HANDLE handle, ACCESS_MASK access) {
    if (handle == (HANDLE)(LONG_PTR)-2) {
        PKTHREAD self = winsim::detail::ThreadObjectOf(winsim::detail::Current());
        ObfReferenceObject(self);
        return self;
    }
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, access, *PsThreadType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        FailWithStatus(status);
        return nullptr;
    }
    return static_cast<PKTHREAD>(object);
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    UserCall call("GetExitCodeThread");
    PKTHREAD object = ReferenceThread(thread, SYNCHRONIZE);
    if (!object) return FALSE;
    // The stored status is read only once the thread has ended. A thread that exits with 259, the
    // value of STILL_ACTIVE, looks the same as a running one.
    if (exitCode) *exitCode = ThreadEnded(object) ? (DWORD)object->exitStatus : (DWORD)STILL_ACTIVE;
    ObfDereferenceObject(object);
    return TRUE;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
    UserCall call("SetThreadPriority");
    PKTHREAD object = ReferenceThread(thread, SYNCHRONIZE);
    if (!object) return FALSE;
    // User priorities are offsets from a base of 8: THREAD_PRIORITY_ABOVE_NORMAL is 1 and is
    // stored as 9, and GetThreadPriority takes the 8 off again.
    object->priority = 8 + priority;
    ObfDereferenceObject(object);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
    UserCall call("GetThreadPriority");
    PKTHREAD object = ReferenceThread(thread, SYNCHRONIZE);
    if (!object) return THREAD_PRIORITY_ERROR_RETURN;
    int priority = object->priority - 8;
    ObfDereferenceObject(object);
    return priority;
}

HANDLE WINAPI GetCurrentThread(VOID) { return (HANDLE)(LONG_PTR)-2; }

DWORD WINAPI GetCurrentThreadId(VOID) { return (DWORD)winsim::detail::Current().id; }

HANDLE WINAPI GetCurrentProcess(VOID) { return (HANDLE)(LONG_PTR)-1; }

DWORD WINAPI GetCurrentProcessId(VOID) {
    // Code outside a user process gets the id of the system process.
    Process* process = CurrentProcess();
    return process ? (DWORD)process->kernel->id : (DWORD)winsim::detail::SystemProcess()->id;
}

// Heap and virtual memory: the process's own, freed at its end -------------------------------

HANDLE WINAPI GetProcessHeap(VOID) {
    UserCall call("GetProcessHeap");
    // The heap handle is the Process pointer itself, so HeapAlloc and HeapFree can refuse another
    // process's heap with a plain comparison.
    return (HANDLE)call.process();
}

// A request for 0 bytes still allocates and registers 1 byte, which gives a distinct pointer that
// can be freed. The map keeps the requested size of 0.
static LPVOID AllocateHeap(Process* process, SIZE_T bytes, bool zero) {
    void* p = zero ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    detail::AddUserRange(process->kernel, p, bytes ? bytes : 1, detail::UserRangeKind::Heap);
    std::lock_guard<std::mutex> lock(process->mutex);
    process->heap[p] = bytes;
    return p;
}

// The entry is erased under the lock first, so a second free of the same pointer fails with
// ERROR_INVALID_PARAMETER and never reaches free().
static BOOL FreeHeap(Process* process, LPVOID p) {
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        auto it = process->heap.find(p);
        if (it == process->heap.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        process->heap.erase(it);
    }
    // Must come before free(): another thread could get the same address from malloc and register
    // it, and a late removal would then drop the new block's range.
    detail::RemoveUserRange(p);
    free(p);
    return TRUE;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    UserCall call("HeapAlloc");
    if (heap != (HANDLE)call.process()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return AllocateHeap(call.process(), bytes, (flags & HEAP_ZERO_MEMORY) != 0);
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID p) {
    UserCall call("HeapFree");
    // Null succeeds before the heap handle is looked at, so it succeeds with a wrong handle too.
    if (!p) return TRUE;
    if (heap != (HANDLE)call.process()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return FreeHeap(call.process(), p);
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
    UserCall call("LocalAlloc");
    return AllocateHeap(call.process(), bytes, (flags & LMEM_ZEROINIT) != 0);
}

HLOCAL WINAPI LocalFree(HLOCAL p) {
    UserCall call("LocalFree");
    if (!p) return nullptr;
    // Null means success; on failure the caller gets its own pointer back.
    return FreeHeap(call.process(), p) ? nullptr : p;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    UserCall call("GlobalAlloc");
    return AllocateHeap(call.process(), bytes, (flags & GMEM_ZEROINIT) != 0);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL p) {
    UserCall call("GlobalFree");
    if (!p) return nullptr;
    return FreeHeap(call.process(), p) ? nullptr : p;
}

// Host pages are never made executable: PAGE_EXECUTE_READ becomes read only, and values not listed
// become readable and writable.
static int ProtectionOf(DWORD protect) {
    switch (protect) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY:
    case PAGE_EXECUTE_READ: return PROT_READ;
    default: return PROT_READ | PROT_WRITE;
    }
}

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
    UserCall call("VirtualAlloc");
    // The caller cannot choose the address. Reserving and committing are not told apart, so either
    // flag gives usable pages.
    if (address || size == 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int prot = ProtectionOf(protect);
    // Whole pages are mapped and recorded: with 4096-byte pages, 5000 bytes become 8192.
    size_t bytes = ROUND_TO_PAGES(size);
    void* p = mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    detail::AddUserRange(call.process()->kernel, p, bytes, detail::UserRangeKind::Virtual);
    std::lock_guard<std::mutex> lock(call.process()->mutex);
    call.process()->virtualBlocks[p] = bytes;
    return p;
}

// Pages of a VirtualAlloc block of the process get another protection.
BOOL WINAPI VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, PDWORD oldProtect) {
    UserCall call("VirtualProtect");
    Process* process = call.process();
    // Widens the range to whole pages. With 4096-byte pages, address 0x1FF0 and size 0x20 give
    // start 0x1000 and end 0x3000, so two pages change.
    uintptr_t start = (uintptr_t)address & ~(uintptr_t)(PAGE_SIZE - 1);
    uintptr_t end = ((uintptr_t)address + size + PAGE_SIZE - 1) & ~(uintptr_t)(PAGE_SIZE - 1);
    bool inside = false;
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        // The range must lie within a single block; one that runs across two neighbouring blocks
        // is refused.
        for (auto& [block, bytes] : process->virtualBlocks)
            if (start >= (uintptr_t)block && end <= (uintptr_t)block + bytes) inside = true;
    }
    if (!inside || size == 0 || mprotect((void*)start, end - start, ProtectionOf(newProtect)) != 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    if (oldProtect) *oldProtect = PAGE_READWRITE;
    return TRUE;
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T, DWORD freeType) {
    UserCall call("VirtualFree");
    Process* process = call.process();
    size_t bytes;
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        auto it = process->virtualBlocks.find(address);
        // Only MEM_RELEASE is served, and the address must be the start of a block. The size
        // argument is ignored, so the whole block goes.
        if (it == process->virtualBlocks.end() || !(freeType & MEM_RELEASE)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        bytes = it->second;
        process->virtualBlocks.erase(it);
    }
    detail::RemoveUserRange(address);
    // The range stays reserved without access instead of going back to Linux, so that nothing
    // else the process maps (another thread, the sanitizer's allocator) lands at the freed
    // address and makes a stale pointer look valid again.
    mmap(address, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    return TRUE;
}

} // extern "C"
