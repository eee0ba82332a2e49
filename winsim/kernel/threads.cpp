// System threads (PsCreateSystemThread), the kernel's worker threads and the machine threads
// that tests start. Every machine thread counts for quiescence from its creation to its end.
#include "kernel/internal.h"

namespace winsim::detail {
namespace {

// Guards both the Running() set and g_alive. Notifying g_runningCv while holding it means
// StopSystemThreadsAtShutdown can't miss the last decrement.
std::mutex g_runningMutex;
std::condition_variable g_runningCv;
// Allocated once and never freed, so no destructor runs at process exit while a detached host
// thread might still use the set.
std::set<PKTHREAD>& Running() {
    static auto* s = new std::set<PKTHREAD>;
    return *s;
}

// Outlasts membership in Running(): a thread leaves the set early in FinishThread but is counted
// here until it has also left the machine. With one such thread the set is empty while g_alive is
// still 1.
int g_alive = 0; // system threads whose host thread has not finished yet

// Counterpart of the placement new in PsCreateSystemThread. It runs the destructor only and
// releases no storage itself.
void DestroyThreadObject(PVOID body) { static_cast<_KTHREAD*>(body)->~_KTHREAD(); }

struct StartBlock {
    PKTHREAD thread;
    PKSTART_ROUTINE routine;
    PVOID context;
    Process* process;
};

// Common end of a system thread, reached when its routine returns or through
// PsTerminateSystemThread. It runs on the ending thread itself, because the checks read that
// thread's own ThreadState.
void FinishThread(PKTHREAD thread, NTSTATUS status) {
    ThreadState& ts = Current();
    if (ts.irql != PASSIVE_LEVEL || !ts.heldSpinLocks.empty())
        VerifierFail("thread exits at raised IRQL", "PsTerminateSystemThread",
                     "system thread ends at IRQL %u holding %zu spin lock(s)", ts.irql, ts.heldSpinLocks.size());
    if (ts.ownedMutexes || ts.heldFastMutexes)
        VerifierFail("thread exits holding a mutex", "PsTerminateSystemThread", "system thread ends owning %d mutex(es)",
                     ts.ownedMutexes + ts.heldFastMutexes);
    if (ts.process != ts.homeProcess)
        VerifierFail("thread exits attached to a process", "PsTerminateSystemThread",
                     "KeStackAttachProcess without KeUnstackDetachProcess");
    {
        std::lock_guard<std::mutex> lock(g_runningMutex);
        // Must come before the thread object is signalled: a driver that waits for its thread and
        // then unloads would otherwise still find it in CheckThreadsOfImage.
        Running().erase(thread);
    }
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        thread->exitStatus = status;
        // Cleared under the dispatcher lock before waiters wake, so a woken waiter doesn't find a
        // pointer to the state of a thread that is going away.
        thread->state = nullptr;
        thread->Header.SignalState = 1;
        WakeWaitersLocked(&thread->Header);
    }
    ts.thread = nullptr;
    // May drop the last reference if the creator has already closed its handle, so nothing below
    // touches the thread object.
    ObfDereferenceObject(thread);
    LeaveMachineThread();
    std::lock_guard<std::mutex> lock(g_runningMutex);
    g_alive--;
    g_runningCv.notify_all();
}

// Takes the start block by value because PsCreateSystemThread can return, ending its own copy,
// before this thread first runs.
void SystemThreadMain(StartBlock start) {
    EnterMachineThread(start.process);
    ThreadState& ts = Current();
    ts.thread = start.thread;
    ts.name = "system thread";
    start.thread->state = &ts;
    start.thread->id = ts.id;
    std::jmp_buf exitJump;
    ts.exitJump = &exitJump;
    // setjmp gives 0 on the first pass, which runs the routine. The longjmp in
    // PsTerminateSystemThread makes it return 1, and the exit status is then taken from the thread
    // object, where it was stored before the jump. The buffer lives in this frame, which stays
    // active for as long as the routine runs.
    if (setjmp(exitJump) == 0) {
        start.routine(start.context);
        FinishThread(start.thread, STATUS_SUCCESS);
    } else {
        FinishThread(start.thread, start.thread->exitStatus);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

WorkerThread::WorkerThread(const char* name) : name_(name) {
    KeInitializeEvent(&wake_, SynchronizationEvent, FALSE);
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        // Counted as runnable before the host thread exists. Otherwise the machine could look
        // quiescent in the gap before Run starts.
        AddRunnableLocked(1);
    }
    thread_ = std::thread([this] { Run(); });
    threadId_ = thread_.get_id();
}

WorkerThread::~WorkerThread() { Stop(); }

void WorkerThread::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // The work is queued before the event is set, so the woken worker finds it. The event stays
    // signalled if the worker is not waiting yet, so a post between its queue check and its wait
    // is not lost.
    KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
}

bool WorkerThread::Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty queue is not enough, since the item being run has already been removed from it.
    return queue_.empty() && !busy_;
}

bool WorkerThread::OnThisThread() const { return std::this_thread::get_id() == threadId_; }

void WorkerThread::Stop() {
    // Makes a second call harmless, for example the destructor's after an explicit Stop.
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
    thread_.join();
}

void WorkerThread::Run() {
    EnterMachineThread(SystemProcess());
    Current().name = name_;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!queue_.empty()) {
                work = std::move(queue_.front());
                queue_.pop_front();
                // Set under the same lock as the removal, so Idle never sees an empty queue with
                // busy_ still false while an item is about to run.
                busy_ = true;
            } else if (stopping_) {
                // Reached only with an empty queue, so work posted before Stop still runs.
                break;
            }
        }
        if (work) {
            // Runs without mutex_ held, so a work item can itself call Post or Idle.
            work();
            ThreadState& ts = Current();
            if (ts.irql != PASSIVE_LEVEL || !ts.heldSpinLocks.empty())
                VerifierFail("work item returned at raised IRQL", name_, "IRQL %u, %zu spin lock(s) held", ts.irql,
                             ts.heldSpinLocks.size());
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
            // Looks at the queue again before waiting, because several posts can merge into one
            // signal: three quick posts may wake the worker once, and this loop then runs all
            // three.
            continue;
        }
        KeWaitForSingleObject(&wake_, Executive, KernelMode, FALSE, nullptr);
    }
    LeaveMachineThread();
}

void CheckThreadsOfImage(uintptr_t base, const std::string& image) {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    for (PKTHREAD t : Running())
        if (t->creatorImage == base)
            VerifierFail("driver unloaded with a running system thread", "DriverUnload",
                         "%s unloads while its system thread %p still runs", image.c_str(), (void*)t);
}

void StopSystemThreadsAtShutdown() {
    std::unique_lock<std::mutex> lock(g_runningMutex);
    if (!Running().empty())
        VerifierFail("system thread still running at shutdown", "Shutdown", "%zu system thread(s) never ended",
                     Running().size());
    // Threads that have ended may still be leaving their host thread.
    g_runningCv.wait(lock, [] { return g_alive == 0; });
}

void ResetThreads() {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    // Leaves g_alive alone, since host threads still on their way out will decrement it
    // themselves.
    Running().clear();
}

} // namespace winsim::detail

namespace winsim {

using namespace detail;

void RunOnMachineThread(const std::function<void()>& fn, uint64_t maxFrames) {
    // Already on a machine thread, fn runs inline and maxFrames plays no part.
    if (IsMachineThread()) {
        fn();
        return;
    }
    std::atomic<bool> done{false};
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        AddRunnableLocked(1);
    }
    std::thread t([&] {
        EnterMachineThread(SystemProcess());
        Current().name = "test machine thread";
        fn();
        ThreadState& ts = Current();
        if (ts.irql != PASSIVE_LEVEL || !ts.heldSpinLocks.empty())
            VerifierFail("machine thread ends at raised IRQL", "RunOnMachineThread", "IRQL %u", ts.irql);
        done = true;
        LeaveMachineThread();
    });
    // The calling thread drives the machine forward until fn is done or maxFrames runs out.
    bool finished = AdvanceUntil([&] { return done.load(); }, maxFrames);
    if (!finished) VerifierFail("machine thread did not finish", "RunOnMachineThread", "after %llu frames",
                                (unsigned long long)maxFrames);
    // The lambda captures fn and done by reference, so this frame must outlive the thread.
    t.join();
}

namespace ps {
size_t RunningSystemThreads() {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    return Running().size();
}
} // namespace ps

} // namespace winsim

using namespace winsim;
using namespace winsim::detail;

extern "C" {

NTSTATUS NTAPI PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                                    HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                                    PVOID startContext) {
    ThreadState& ts = Current();
    if (ts.irql != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "PsCreateSystemThread", "called at IRQL %u", ts.irql);
    if (!threadHandle || !startRoutine)
        VerifierFail("invalid parameter", "PsCreateSystemThread", "ThreadHandle or StartRoutine is NULL");
    Process* process = SystemProcess();
    // A null handle leaves the system process as the owner.
    if (processHandle) {
        PVOID p = nullptr;
        NTSTATUS s = ObReferenceObjectByHandle(processHandle, PROCESS_ALL_ACCESS, *PsProcessType, KernelMode, &p, nullptr);
        if (!NT_SUCCESS(s)) return s;
        process = reinterpret_cast<Process*>(p);
        ObfDereferenceObject(p);
    }
    void* body = winsim::ob::CreateObject(ThreadType(), sizeof(_KTHREAD), DestroyThreadObject);
    if (!body) return STATUS_INSUFFICIENT_RESOURCES;
    PKTHREAD thread = new (body) _KTHREAD;
    InitializeDispatcherHeader(&thread->Header, kThreadObject, 0, 0);
    thread->system = true;
    thread->process = process;
    // The image that called this function is recorded as the creator, which CheckThreadsOfImage
    // later compares with the unloading image.
    thread->creatorImage = ImageBaseOf(__builtin_return_address(0));
    // A non-kernel handle results only when attributes are given without OBJ_KERNEL_HANDLE and the
    // caller runs in a process other than the system one.
    bool kernelHandle = !objectAttributes || (objectAttributes->Attributes & OBJ_KERNEL_HANDLE) ||
                        ts.process == nullptr || ts.process == SystemProcess();
    *threadHandle = winsim::ob::CreateHandle(thread, desiredAccess ? desiredAccess : THREAD_ALL_ACCESS, kernelHandle);
    {
        std::lock_guard<std::mutex> lock(g_runningMutex);
        // Registered before the host thread starts, otherwise a very short thread could erase
        // itself first and leave a stale entry behind.
        Running().insert(thread);
        g_alive++;
    }
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        AddRunnableLocked(1);
    }
    StartBlock start{thread, startRoutine, startContext, process};
    std::thread([start] { SystemThreadMain(start); }).detach();
    if (clientId) {
        clientId->UniqueProcess = (HANDLE)(ULONG_PTR)process->id;
        clientId->UniqueThread = nullptr;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS exitStatus) {
    ThreadState& ts = Current();
    // SystemThreadMain sets exitJump, so a worker or test machine thread, which doesn't pass
    // through it, is reported here.
    if (!ts.exitJump || !ts.thread || !ts.thread->system)
        VerifierFail("PsTerminateSystemThread outside a system thread", "PsTerminateSystemThread",
                     "only a thread made by PsCreateSystemThread can end itself this way");
    ts.thread->exitStatus = exitStatus;
    std::longjmp(*ts.exitJump, 1);
}

PETHREAD NTAPI PsGetCurrentThread(VOID) { return reinterpret_cast<PETHREAD>(ThreadObjectOf(Current())); }

PKTHREAD NTAPI KeGetCurrentThread(VOID) { return ThreadObjectOf(Current()); }

BOOLEAN NTAPI PsIsSystemThread(PETHREAD thread) { return reinterpret_cast<PKTHREAD>(thread)->system; }

KPRIORITY NTAPI KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    KPRIORITY old = thread->priority;
    thread->priority = priority;
    return old;
}

KPRIORITY NTAPI KeQueryPriorityThread(PKTHREAD thread) { return thread->priority; }

} // extern "C"
