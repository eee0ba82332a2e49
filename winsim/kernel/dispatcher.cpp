// The kernel dispatcher: per-thread IRQL, spin locks, events, mutexes, semaphores, timers, DPCs,
// waits, and the machine clock that drives them.
//
// Virtual time: the clock moves only when a caller advances it; each frame runs when every
// machine thread waits (quiescence). An Advance call hands all its frames to the clock thread at
// once, which runs them back to back, checking quiescence itself before each one, and wakes the
// caller only when the last has run and the machine is quiet again. A machine thread counts as runnable from its creation until
// it blocks in a kernel wait; whoever satisfies the wait (a signal, the clock's time-out) counts
// it runnable again at that moment, so there is no gap in which the machine looks quiet while a
// woken thread has not yet run.
#include "kernel/internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace winsim::detail {
namespace {

// One frame is 1 ms. Timer periods are multiplied by this value too, so a Period of 5 means five
// frames.
constexpr int64_t kFrameNs = 1000000;
// 2021-06-11 00:00:00 UTC in 100 ns units since 1601-01-01: the machine's boot time.
constexpr int64_t kBootSystemTime = 132678144000000000LL;
// Written by KeInitializeDpc and compared when a DPC is queued or attached to a timer, which
// catches most memory that was not initialised.
constexpr UCHAR kDpcType = 0x13;
// Measured on the wall clock even when the machine runs in virtual time.
constexpr auto kQuietWatchdog = std::chrono::seconds(120);

// Ties one wait to one of its objects. The blocks sit on the waiting thread's stack in WaitCore,
// so each must be out of its object's list before WaitCore returns; CompleteWaitLocked sees to
// that.
struct WaitBlockImpl {
    LIST_ENTRY entry;
    WaitContext* ctx;
    DISPATCHER_HEADER* object;
    ULONG index;
    // True while entry is in the object's WaitListHead. It keeps CompleteWaitLocked from unlinking
    // a block that was not inserted or is already out.
    bool linked;
};

} // namespace

// One blocked call of WaitCore, living on that thread's stack. Once it is linked, other threads
// reach it through its blocks or through timedWaits, and they may touch it only with the
// dispatcher lock held and before done is seen by the waiter.
struct WaitContext {
    ThreadState* ts = nullptr;
    WAIT_TYPE type = WaitAny;
    ULONG count = 0;
    WaitBlockImpl* blocks = nullptr;
    bool done = false;
    NTSTATUS result = STATUS_SUCCESS;
    // timedIt is valid only while this is true.
    bool timed = false;
    std::multimap<int64_t, WaitContext*>::iterator timedIt;
};

namespace {

// Orders timers by due time, then by the order in which they were set. seq also keeps the keys
// distinct: two timers due at the same nanosecond would otherwise overwrite each other in the map.
struct TimerKey {
    int64_t due;
    uint64_t seq;
    bool operator<(const TimerKey& o) const { return due != o.due ? due < o.due : seq < o.seq; }
};

struct HandlerEntry {
    FrameHandler fn;
    void* ctx;
    bool removed;
};

// The one state shared by the clock thread, the machine threads and the callers that advance time.
// The field lock guards the scheduling part; handlerMutex guards the frame handlers separately.
// Functions whose names end in Locked expect the caller to hold lock, which is not recursive.
struct Dispatcher {
    std::mutex lock;
    // Machine threads that are not in a kernel wait. WaitCore lowers it as a thread blocks and
    // CompleteWaitLocked raises it again; a missed pair would stall the clock or let frames run
    // too early.
    int runnable = 0;
    // Set while the clock thread works with lock released. A DPC being run has already left the
    // queue, so without this flag the machine would look quiet in the middle of it.
    bool clockBusy = false;
    uint64_t framesPending = 0; // frames an Advance call asked for that have not run yet
    bool stopping = false;
    bool running = false;
    RingQueue<PKDPC> dpcs;
    // Wakes the clock thread: for new DPCs, requested frames, a stop, or the last runnable thread
    // going to wait.
    std::condition_variable clockCv;
    std::condition_variable quietCv;
    std::atomic<uint64_t> frame{0};
    std::atomic<int64_t> virtualNow{0};
    TimeMode mode = TimeMode::Virtual;
    std::chrono::steady_clock::time_point bootWall;
    std::thread clockThread;
    // timers is sorted for expiry and timerKeys finds a timer's key from its address. A timer is
    // set exactly when it is in both, so the two must change together.
    std::map<TimerKey, PKTIMER> timers;
    std::unordered_map<PKTIMER, TimerKey> timerKeys;
    uint64_t timerSeq = 0;
    // A multimap because several waits can end at the same nanosecond. It holds pointers to
    // contexts on waiting threads' stacks.
    std::multimap<int64_t, WaitContext*> timedWaits;
    // Lets one Advance run at a time, since each call overwrites framesPending instead of adding
    // to it.
    std::mutex advanceMutex;

    std::mutex handlerMutex;
    std::condition_variable handlerCv;
    std::vector<HandlerEntry> handlers;
    // True from before the first frame handler of a frame until after the last. Removal only marks
    // entries meanwhile, and RemoveFrameHandler waits on handlerCv for it to fall.
    bool inHandlers = false;
    std::thread::id clockId;
};

Dispatcher& D() {
    // Allocated once and never deleted, so threads that end during static destruction still find
    // valid locks and maps.
    static Dispatcher* d = new Dispatcher;
    return *d;
}

// Live thread states, for spin-lock ownership checks and diagnostics.
std::mutex g_threadsMutex;
std::set<ThreadState*>& LiveThreads() {
    static std::set<ThreadState*>* s = new std::set<ThreadState*>;
    return *s;
}
// Ids go up in steps of four: 8, 12, 16 and so on.
std::atomic<uint64_t> g_nextThreadId{8};

// The thread's state for the fast path of Current(), which runs on every IRQL and lock check: a
// plain pointer (initial-exec: libwinsim is loaded with the program) needs neither the TLS
// resolver nor the holder's initialisation guard.
thread_local ThreadState* t_current __attribute__((tls_model("initial-exec"))) = nullptr;

// Owns the calling thread's state and, for a thread the machine did not start, its thread object.
// The destructor body runs before the members are freed, so the state leaves LiveThreads while its
// address is still valid; AcquireSpin relies on that set to recognise lock owners.
struct ThreadStateHolder {
    std::unique_ptr<ThreadState> ts;
    std::unique_ptr<_KTHREAD> externalThread;
    ~ThreadStateHolder() {
        t_current = nullptr;
        if (ts) {
            std::lock_guard<std::mutex> lock(g_threadsMutex);
            LiveThreads().erase(ts.get());
        }
        if (externalThread) externalThread->state = nullptr;
    }
};
thread_local ThreadStateHolder t_holder;

// Nanoseconds since boot. In virtual mode the value stands still within a frame and jumps by
// kFrameNs at the next; in real mode it moves continuously, also between frames.
int64_t NowLocked() {
    Dispatcher& d = D();
    if (d.mode == TimeMode::Virtual) return d.virtualNow.load();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - d.bootWall).count();
}

// Checks Type together with the Size that InitializeDispatcherHeader stores, counted in LONGs, or
// 0xFF for threads and processes. Zero-filled memory fails, because no valid object has Size 0.
bool ValidHeader(const DISPATCHER_HEADER* h) {
    switch (h->Type) {
    case kEventNotification:
    case kEventSynchronization:
        return h->Size == sizeof(KEVENT) / sizeof(LONG);
    case kMutant:
        return h->Size == sizeof(KMUTANT) / sizeof(LONG);
    case kSemaphore:
        return h->Size == sizeof(KSEMAPHORE) / sizeof(LONG);
    case kTimerNotification:
    case kTimerSynchronization:
        return h->Size == sizeof(KTIMER) / sizeof(LONG);
    case kThreadObject:
    case kProcessObject:
        return h->Size == 0xFF;
    default:
        return false;
    }
}

void CheckHeader(const DISPATCHER_HEADER* h, const char* routine) {
    if (!h) VerifierFail("null dispatcher object", routine, "object pointer is NULL");
    if (!ValidHeader(h))
        VerifierFail("uninitialized dispatcher object", routine,
                     "object %p has type 0x%02X size 0x%02X: not an initialized event, mutex, semaphore, timer or thread",
                     (const void*)h, h->Type, h->Size);
}

// The answer depends on the thread: a mutex that is taken still counts as signaled for its owner,
// which is what makes recursive acquisition work.
bool IsSignaledFor(DISPATCHER_HEADER* h, ThreadState* ts) {
    if (h->Type == kMutant) {
        KMUTANT* m = CONTAINING_RECORD(h, KMUTANT, Header);
        return h->SignalState > 0 || m->OwnerThread == ThreadObjectOf(*ts);
    }
    return h->SignalState > 0;
}

// Takes what a satisfied wait takes from an object. Call it only after IsSignaledFor returned true
// under the same hold of the lock. Notification events, notification timers and threads fall to
// the default case and stay signaled, so they release every waiter.
void Consume(DISPATCHER_HEADER* h, ThreadState* ts) {
    switch (h->Type) {
    case kEventSynchronization:
    case kTimerSynchronization:
        h->SignalState = 0;
        break;
    case kSemaphore:
        h->SignalState = h->SignalState - 1;
        break;
    case kMutant: {
        KMUTANT* m = CONTAINING_RECORD(h, KMUTANT, Header);
        // A free mutex has state 1. The first acquire makes it 0 and records the owner; a second
        // by the same thread makes it -1 and leaves the owner and ownedMutexes alone.
        if (h->SignalState == 1) {
            m->OwnerThread = ThreadObjectOf(*ts);
            ts->ownedMutexes++;
        }
        h->SignalState = h->SignalState - 1;
        break;
    }
    default:
        break;
    }
}

// Tries to end a wait now, storing its status in ctx->result. For WaitAny the lowest signaled
// index wins and only that object is consumed: if objects 1 and 2 are signaled, the result is
// STATUS_WAIT_0 + 1 and object 2 keeps its signal.
bool TrySatisfy(WaitContext* ctx) {
    if (ctx->type == WaitAny) {
        for (ULONG i = 0; i < ctx->count; ++i) {
            if (IsSignaledFor(ctx->blocks[i].object, ctx->ts)) {
                Consume(ctx->blocks[i].object, ctx->ts);
                ctx->result = STATUS_WAIT_0 + (NTSTATUS)i;
                return true;
            }
        }
        return false;
    }
    // WaitAll looks at every object before consuming one. Consuming on the way would take signals
    // from other waiters for a wait that may not complete.
    for (ULONG i = 0; i < ctx->count; ++i)
        if (!IsSignaledFor(ctx->blocks[i].object, ctx->ts)) return false;
    for (ULONG i = 0; i < ctx->count; ++i) Consume(ctx->blocks[i].object, ctx->ts);
    ctx->result = STATUS_WAIT_0;
    // With no objects the loops above pass trivially. Returning false leaves a pure delay to its
    // time-out.
    return ctx->count > 0;
}

// Ends a blocked wait, from a signal or a time-out. It removes the wait from every object's list
// and from timedWaits before done lets WaitCore return and give up the stack memory they point to.
void CompleteWaitLocked(WaitContext* ctx, NTSTATUS result) {
    Dispatcher& d = D();
    for (ULONG i = 0; i < ctx->count; ++i) {
        if (ctx->blocks[i].linked) {
            RemoveEntryList(&ctx->blocks[i].entry);
            ctx->blocks[i].linked = false;
        }
    }
    if (ctx->timed) {
        // This erase is also what makes the loop in ExpireWaitsLocked move on.
        d.timedWaits.erase(ctx->timedIt);
        ctx->timed = false;
    }
    ctx->done = true;
    ctx->result = result;
    if (ctx->ts->machine) d.runnable++;
    // The thread wakes only after the caller releases the lock, and WaitCore tests done again, so
    // an early or spurious wake-up does no harm.
    ctx->ts->cv.notify_one();
}

// Whether the next frame may run: every machine thread waits and no DPC is queued.
bool FrameMayRunLocked() {
    Dispatcher& d = D();
    return d.runnable == 0 && d.dpcs.empty();
}

// Stricter than FrameMayRunLocked: the clock must also be idle with no requested frame left. This
// is the condition under which Advance and RunUntilQuiet return.
bool QuietLocked() {
    Dispatcher& d = D();
    return FrameMayRunLocked() && !d.clockBusy && d.framesPending == 0;
}

// To be called after each change that can make the machine idle: a thread blocking or leaving, a
// DPC removed, the clock finishing its work. It wakes the clock if frames are still owed,
// otherwise the callers waiting for quiet.
void CheckQuietLocked() {
    Dispatcher& d = D();
    if (!FrameMayRunLocked() || d.clockBusy) return;
    if (d.framesPending) d.clockCv.notify_all();
    else d.quietCv.notify_all();
}

bool InsertDpcLocked(PKDPC dpc, PVOID a1, PVOID a2) {
    // A non-null DpcData means queued. Inserting a queued DPC again returns false and keeps the
    // arguments of the first insertion, so the routine runs once for both.
    if (dpc->DpcData != nullptr) return false;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    dpc->DpcData = (PVOID)&D();
    // High importance goes ahead of everything queued, so two such DPCs run in the reverse of
    // their insertion order if neither has started.
    if (dpc->Importance == HighImportance) D().dpcs.push_front(dpc);
    else D().dpcs.push_back(dpc);
    D().clockCv.notify_all();
    return true;
}

void RemoveTimerLocked(PKTIMER timer) {
    Dispatcher& d = D();
    auto it = d.timerKeys.find(timer);
    if (it == d.timerKeys.end()) return;
    d.timers.erase(it->second);
    d.timerKeys.erase(it);
}

// The timer must not be set already: its old key would be lost from timerKeys while the old entry
// stayed in timers and fired as well. Callers remove it first.
void InsertTimerLocked(PKTIMER timer, int64_t due) {
    Dispatcher& d = D();
    TimerKey key{due, d.timerSeq++};
    d.timers[key] = timer;
    d.timerKeys[timer] = key;
    // Stored as nanoseconds since boot, not in the 100 ns units the driver passed.
    timer->DueTime.QuadPart = (ULONGLONG)due;
}

// Drains the queue in order, including DPCs that are queued while it runs. It must be called on
// the clock thread at DISPATCH_LEVEL without the dispatcher lock, because the routines call
// exports that take that lock.
void RunDpcs() {
    Dispatcher& d = D();
    ThreadState& ts = Current();
    for (;;) {
        PKDPC dpc;
        {
            std::lock_guard<std::mutex> lock(d.lock);
            if (d.dpcs.empty()) return;
            dpc = d.dpcs.front();
            d.dpcs.pop_front();
            // Cleared before the routine runs, so that the routine can queue its own DPC again.
            dpc->DpcData = nullptr;
        }
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID ctx = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
        routine(dpc, ctx, a1, a2);
        // The checks below use the local copy of the routine, not dpc: the routine may have freed
        // or reused the DPC's memory.
        if (ts.irql != DISPATCH_LEVEL)
            VerifierFail("IRQL changed by a DPC", "KeInsertQueueDpc", "DPC routine %p returned at IRQL %u",
                         (void*)routine, ts.irql);
        if (!ts.heldSpinLocks.empty())
            VerifierFail("spin lock held at the end of a DPC", "KeInsertQueueDpc",
                         "DPC routine %p returned holding spin lock %p", (void*)routine, (void*)ts.heldSpinLocks.back());
    }
}

// Fires each timer due by now, earliest first. DPCs are only queued here, since the lock is held;
// RunFrame runs them afterwards.
void ExpireTimersLocked(int64_t now) {
    Dispatcher& d = D();
    while (!d.timers.empty() && d.timers.begin()->first.due <= now) {
        PKTIMER timer = d.timers.begin()->second;
        int64_t due = d.timers.begin()->first.due;
        // Taken out of both maps before the period inserts it again under a new key.
        d.timerKeys.erase(timer);
        d.timers.erase(d.timers.begin());
        timer->Header.SignalState = 1;
        WakeWaitersLocked(&timer->Header);
        // The next due time counts from the old one, not from now, so periods do not drift. A
        // timer due at 5 ms with Period 2, seen at 10 ms, fires for 5, 7 and 9 and is set for 11.
        // Its DPC is queued once, as the later insertions find it queued.
        if (timer->Period) InsertTimerLocked(timer, due + (int64_t)timer->Period * kFrameNs);
        if (timer->Dpc) {
            LARGE_INTEGER st;
            // The DPC gets the system time in 100 ns units as its two arguments, low 32 bits
            // first, then the high 32 bits.
            st.QuadPart = kBootSystemTime + now / 100;
            InsertDpcLocked(timer->Dpc, (PVOID)(ULONG_PTR)st.LowPart, (PVOID)(ULONG_PTR)(ULONG)st.HighPart);
        }
    }
}

void ExpireWaitsLocked(int64_t now) {
    Dispatcher& d = D();
    while (!d.timedWaits.empty() && d.timedWaits.begin()->first <= now) {
        WaitContext* ctx = d.timedWaits.begin()->second;
        CompleteWaitLocked(ctx, STATUS_TIMEOUT);
    }
}

// Runs one frame on the clock thread: time moves, then handlers, their DPCs, timers, the timers'
// DPCs, and last the wait time-outs. Because time-outs come last, a signal sent by a handler or
// DPC in the same frame wins over a time-out due in it.
void RunFrame() {
    Dispatcher& d = D();
    ThreadState& ts = Current();
    uint64_t frame;
    {
        std::lock_guard<std::mutex> lock(d.lock);
        // The counter and the time move before the handlers run, so they already see the new
        // frame. In virtual mode frame 3 means 3,000,000 ns.
        frame = d.frame.load() + 1;
        d.frame.store(frame);
        if (d.mode == TimeMode::Virtual) d.virtualNow.store((int64_t)frame * kFrameNs);
    }
    ts.irql = DISPATCH_LEVEL;
    {
        std::lock_guard<std::mutex> lock(d.handlerMutex);
        d.inHandlers = true;
    }
    // While the handlers run, a removed handler is only marked (and skipped), so that indices
    // stay valid; one added meanwhile runs in this frame already.
    for (size_t i = 0;; ++i) {
        HandlerEntry h;
        {
            std::lock_guard<std::mutex> lock(d.handlerMutex);
            if (i >= d.handlers.size()) break;
            // Copied, and called with handlerMutex released, so that a handler may add or remove
            // handlers even if the vector reallocates.
            h = d.handlers[i];
        }
        if (h.removed) continue;
        h.fn(h.ctx, frame);
        if (ts.irql != DISPATCH_LEVEL || !ts.heldSpinLocks.empty())
            VerifierFail("frame handler left IRQL or a spin lock", "AddFrameHandler",
                         "handler %p returned at IRQL %u with %zu spin lock(s) held", (void*)h.fn, ts.irql,
                         ts.heldSpinLocks.size());
    }
    {
        std::lock_guard<std::mutex> lock(d.handlerMutex);
        d.inHandlers = false;
        d.handlers.erase(std::remove_if(d.handlers.begin(), d.handlers.end(), [](const HandlerEntry& e) { return e.removed; }),
                         d.handlers.end());
        // Releases threads in RemoveFrameHandler. The marked entries are gone by now, and none of
        // the old handlers is running.
        d.handlerCv.notify_all();
    }
    // Runs what the handlers queued before any timer is looked at, so a DPC can still cancel or
    // reset a timer due in this frame.
    RunDpcs();
    {
        std::lock_guard<std::mutex> lock(d.lock);
        ExpireTimersLocked(NowLocked());
    }
    // Timer DPCs get their chance to signal waiting threads before those waits are timed out.
    RunDpcs();
    {
        std::lock_guard<std::mutex> lock(d.lock);
        ExpireWaitsLocked(NowLocked());
    }
    ts.irql = PASSIVE_LEVEL;
}

void WaitFrameMayRunLocked(std::unique_lock<std::mutex>& lock);

// The clock thread's loop. The lock is held for every decision and released only to run work or to
// sleep. Queued DPCs go before the next requested frame, because FrameMayRunLocked is false while
// there are any.
void ClockMain() {
    Dispatcher& d = D();
    ThreadState& ts = Current();
    ts.clockThread = true;
    ts.name = "clock";
    std::unique_lock<std::mutex> lock(d.lock);
    auto runFrame = [&] {
        // Set before the lock is released and cleared after it is taken again, so no other thread
        // can see an idle clock during the frame.
        d.clockBusy = true;
        lock.unlock();
        RunFrame();
        lock.lock();
        d.clockBusy = false;
        CheckQuietLocked();
    };
    for (;;) {
        // A stop takes effect only when the queued DPCs and requested frames are done.
        if (d.stopping && d.dpcs.empty() && d.framesPending == 0) break;
        if (d.framesPending && FrameMayRunLocked()) {
            d.framesPending--;
            runFrame();
            continue;
        }
        // DPCs queued between frames run at once and without moving time, even while machine
        // threads are running.
        if (!d.dpcs.empty()) {
            d.clockBusy = true;
            lock.unlock();
            ts.irql = DISPATCH_LEVEL;
            RunDpcs();
            ts.irql = PASSIVE_LEVEL;
            lock.lock();
            d.clockBusy = false;
            CheckQuietLocked();
            continue;
        }
        if (d.framesPending) {
            // Frames are due but a machine thread still runs: wait for it to wait again.
            WaitFrameMayRunLocked(lock);
            continue;
        }
        if (d.mode == TimeMode::Real && !d.stopping) {
            // Each frame has a fixed place on the wall clock: frame 1 at boot + 1 ms, frame 2 at
            // boot + 2 ms. A late clock runs the missed frames back to back until it has caught
            // up. Unlike virtual mode, this does not wait for the machine threads.
            auto next = d.bootWall + std::chrono::nanoseconds((int64_t)(d.frame.load() + 1) * kFrameNs);
            if (std::chrono::steady_clock::now() >= next) {
                runFrame();
                continue;
            }
            // A DPC or a stop ends the sleep early; the loop then decides afresh what to do.
            d.clockCv.wait_until(lock, next);
        } else {
            d.clockCv.wait(lock);
        }
    }
}

// Waits on cv until ready() holds; a machine that stays busy past the watchdog is a verifier
// failure naming the threads still running.
template <typename Ready>
void WaitWithWatchdogLocked(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready,
                            const char* routine) {
    Dispatcher& d = D();
    auto deadline = std::chrono::steady_clock::now() + kQuietWatchdog;
    while (!ready()) {
        // The condition is tested again after a time-out, since it may have become true just as
        // the deadline passed.
        if (cv.wait_until(lock, deadline) == std::cv_status::timeout && !ready()) {
            std::string names;
            {
                // Taken while the dispatcher lock is held. Code holding g_threadsMutex must
                // therefore not ask for the dispatcher lock, or the two could deadlock.
                std::lock_guard<std::mutex> tl(g_threadsMutex);
                for (ThreadState* t : LiveThreads())
                    if (t->machine && !t->wait) {
                        names.push_back(' ');
                        names.append(t->name.empty() ? "?" : t->name.c_str());
                    }
            }
            VerifierFail("machine never became quiet", routine,
                         "%d machine thread(s) still runnable after %lld s (%s ), clock %s, %zu DPC(s) queued",
                         d.runnable, (long long)kQuietWatchdog.count(), names.c_str(), d.clockBusy ? "busy" : "idle",
                         d.dpcs.size());
        }
    }
}

void WaitQuietLocked(std::unique_lock<std::mutex>& lock, const char* routine) {
    WaitWithWatchdogLocked(lock, D().quietCv, QuietLocked, routine);
}

void WaitFrameMayRunLocked(std::unique_lock<std::mutex>& lock) {
    Dispatcher& d = D();
    // A queued DPC also ends the wait. ClockMain must run it first, and it may be the very thing a
    // busy thread is spinning for.
    WaitWithWatchdogLocked(lock, d.clockCv, [&] { return d.runnable == 0 || !d.dpcs.empty(); }, "Advance");
}

} // namespace

// ---------------------------------------------------------------------------------------------

ThreadState& Current() {
    // The slow path below runs once per thread; it creates the state, registers it in LiveThreads
    // and fills t_current.
    if (ThreadState* ts = t_current) return *ts;
    if (!t_holder.ts) {
        t_holder.ts = std::make_unique<ThreadState>();
        t_holder.ts->id = g_nextThreadId.fetch_add(4);
        // A new state belongs to no process until EnterMachineThread gives it one.
        t_holder.ts->process = t_holder.ts->homeProcess = nullptr;
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        LiveThreads().insert(t_holder.ts.get());
    }
    t_current = t_holder.ts.get();
    return *t_holder.ts;
}

// Returns the thread object that stands for ts as mutex owner. A missing one can only be created
// by the thread itself, because t_holder is thread-local; asking for another thread's missing
// object is an internal failure.
PKTHREAD ThreadObjectOf(ThreadState& ts) {
    if (ts.thread) return ts.thread;
    // A thread the machine did not start (a test's thread, the clock): a thread object of its
    // own, living as long as the thread.
    if (&ts == t_holder.ts.get()) {
        t_holder.externalThread = std::make_unique<_KTHREAD>();
        PKTHREAD t = t_holder.externalThread.get();
        InitializeDispatcherHeader(&t->Header, kThreadObject, 0, 0);
        t->state = &ts;
        t->id = ts.id;
        ts.thread = t;
        return t;
    }
    VerifierFail("internal", "ThreadObjectOf", "thread state without a thread object");
}

// Marks the calling thread as a machine thread but does not count it in runnable.
// LeaveMachineThread does lower the count, so it must have been raised separately for this thread.
void EnterMachineThread(Process* process) {
    ThreadState& ts = Current();
    ts.machine = true;
    ts.process = ts.homeProcess = process;
    ts.irql = PASSIVE_LEVEL;
}

void LeaveMachineThread() {
    Dispatcher& d = D();
    ThreadState& ts = Current();
    std::lock_guard<std::mutex> lock(d.lock);
    ts.machine = false;
    d.runnable--;
    // If this was the last runnable thread, the clock or a caller waiting for quiet has to be
    // woken here.
    CheckQuietLocked();
}

std::mutex& DispatcherLock() { return D().lock; }

void AddRunnableLocked(int delta) {
    D().runnable += delta;
    // A negative delta can make the machine idle, so the waiters are checked here as well.
    CheckQuietLocked();
}

void InitializeDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type, size_t size, LONG signalState) {
    header->Type = type;
    header->Signalling = 0;
    // Size is kept in LONGs: a 24-byte object gets 6. Passing 0 stores 0xFF, the mark ValidHeader
    // expects for threads and processes.
    header->Size = size ? (UCHAR)(size / sizeof(LONG)) : 0xFF;
    header->Reserved1 = 0;
    header->SignalState = signalState;
    InitializeListHead(&header->WaitListHead);
}

// Offers the object's signal to its waiters, in the order they began to wait, and completes those
// it satisfies. A semaphore raised by 2 can release two waits, a synchronization event one, and a
// notification event all that need nothing else.
void WakeWaitersLocked(DISPATCHER_HEADER* header) {
    PLIST_ENTRY e = header->WaitListHead.Flink;
    while (e != &header->WaitListHead) {
        PLIST_ENTRY next = e->Flink;
        WaitBlockImpl* b = CONTAINING_RECORD(e, WaitBlockImpl, entry);
        WaitContext* ctx = b->ctx;
        if (!ctx->done && TrySatisfy(ctx)) {
            // CompleteWait unlinks every block of this wait, possibly including `next`'s
            // predecessor but never `next` itself unless it belongs to the same wait.
            NTSTATUS r = ctx->result;
            // One wait may list the same object twice, which puts neighbouring blocks in this
            // list. Completing it unlinks both, so the saved next would lead out of the list and
            // the walk starts again at the head.
            bool nextIsOurs = false;
            for (ULONG i = 0; i < ctx->count; ++i)
                if (&ctx->blocks[i].entry == next) nextIsOurs = true;
            CompleteWaitLocked(ctx, r);
            if (nextIsOurs) next = header->WaitListHead.Flink;
        }
        // The signal is used up, so the others keep waiting. A mutex is exempt because
        // IsSignaledFor can hold for its owner whatever the count.
        if (header->SignalState <= 0 && header->Type != kMutant) break;
        e = next;
    }
}

int64_t BootSystemTime100ns() { return kBootSystemTime; }

// Converts an NT due time to nanoseconds since boot. Negative values are relative in 100 ns units:
// -10000 is 1 ms from now. Positive ones are absolute system times, so boot time + 10000 gives
// 1,000,000. It takes the dispatcher lock itself; callers must not hold it.
int64_t DueTimeToNs(LONGLONG dueTime) {
    if (dueTime < 0) {
        std::lock_guard<std::mutex> lock(D().lock);
        return NowLocked() + (int64_t)(-dueTime) * 100;
    }
    return (dueTime - kBootSystemTime) * 100;
}

static NTSTATUS WaitCore(ULONG count, PVOID* objects, WAIT_TYPE type, bool hasTimeout, int64_t dueNs, bool zeroTimeout,
                         const char* routine) {
    Dispatcher& d = D();
    ThreadState& ts = Current();
    // The size is fixed, so count must not exceed MAXIMUM_WAIT_OBJECTS. WaitObjects checks this
    // before calling.
    WaitBlockImpl blocksOnStack[MAXIMUM_WAIT_OBJECTS];
    WaitContext ctx;
    ctx.ts = &ts;
    ctx.type = type;
    ctx.count = count;
    ctx.blocks = blocksOnStack;
    for (ULONG i = 0; i < count; ++i) {
        DISPATCHER_HEADER* h = (DISPATCHER_HEADER*)objects[i];
        CheckHeader(h, routine);
        blocksOnStack[i].ctx = &ctx;
        blocksOnStack[i].object = h;
        blocksOnStack[i].index = i;
        blocksOnStack[i].linked = false;
    }
    std::unique_lock<std::mutex> lock(d.lock);
    // Objects are tried before any time-out is considered, so a poll with a zero time-out, or a
    // wait already past its due time, can still acquire a signaled object.
    if (count && TrySatisfy(&ctx)) return ctx.result;
    if (zeroTimeout) return STATUS_TIMEOUT;
    if (hasTimeout && dueNs <= NowLocked()) return STATUS_TIMEOUT;
    // Nothing could ever complete such a wait.
    if (!hasTimeout && count == 0) VerifierFail("wait that never ends", routine, "no object and no time-out");
    for (ULONG i = 0; i < count; ++i) {
        // Linked under the same hold of the lock as the failed TrySatisfy, so no signal can slip
        // in between the test and the queueing.
        InsertTailList(&blocksOnStack[i].object->WaitListHead, &blocksOnStack[i].entry);
        blocksOnStack[i].linked = true;
    }
    if (hasTimeout) {
        ctx.timedIt = d.timedWaits.emplace(dueNs, &ctx);
        ctx.timed = true;
    }
    // Marks the thread as blocked; the watchdog's list of running threads leaves it out.
    ts.wait = &ctx;
    // Threads from outside the machine can wait too, but they do not hold up the clock.
    if (ts.machine) {
        d.runnable--;
        CheckQuietLocked();
    }
    while (!ctx.done) ts.cv.wait(lock);
    ts.wait = nullptr;
    return ctx.result;
}

// Checks the rules for waiting, converts the time-out and hands over to WaitCore. A null timeout
// waits without limit; a zero one is a poll and is exempt from the IRQL, spin lock and
// clock-thread rules, as it cannot block.
NTSTATUS WaitObjects(ULONG count, PVOID* objects, WAIT_TYPE type, const LARGE_INTEGER* timeout, bool checkIrql,
                     const char* routine) {
    ThreadState& ts = Current();
    bool zeroTimeout = timeout && timeout->QuadPart == 0;
    if (checkIrql && !zeroTimeout) {
        if (!ts.heldSpinLocks.empty())
            VerifierFail("spin lock held across a wait", routine, "thread holds spin lock %p and waits",
                         (void*)ts.heldSpinLocks.back());
        if (ts.irql > APC_LEVEL)
            VerifierFail("wait at raised IRQL", routine, "wait with a non-zero time-out at IRQL %u (DISPATCH_LEVEL or above)",
                         ts.irql);
        // Timers and time-outs are expired by this same thread, so a wait here could block the
        // very thing that would end it.
        if (ts.clockThread) VerifierFail("wait on the clock's thread", routine, "frame handlers and DPCs cannot wait");
    }
    if (count > MAXIMUM_WAIT_OBJECTS) VerifierFail("too many wait objects", routine, "%u objects", count);
    int64_t due = 0;
    if (timeout && !zeroTimeout) due = DueTimeToNs(timeout->QuadPart);
    return WaitCore(count, objects, type, timeout != nullptr, due, zeroTimeout, routine);
}

// Resets the shared state and starts the clock thread. Any earlier clock thread must have been
// joined by StopClock, since assigning to a joinable std::thread terminates the program. Handlers
// are cleared, so they have to be added after this call.
void StartClock(TimeMode mode) {
    Dispatcher& d = D();
    {
        std::lock_guard<std::mutex> lock(d.lock);
        d.runnable = 0;
        d.clockBusy = false;
        d.framesPending = 0;
        d.stopping = false;
        d.dpcs.clear();
        d.frame.store(0);
        d.virtualNow.store(0);
        d.mode = mode;
        d.bootWall = std::chrono::steady_clock::now();
        d.timers.clear();
        d.timerKeys.clear();
        d.timedWaits.clear();
        d.running = true;
    }
    {
        std::lock_guard<std::mutex> lock(d.handlerMutex);
        d.handlers.clear();
        d.inHandlers = false;
    }
    d.clockThread = std::thread(ClockMain);
    d.clockId = d.clockThread.get_id();
}

void StopClock() {
    Dispatcher& d = D();
    {
        std::lock_guard<std::mutex> lock(d.lock);
        d.stopping = true;
        d.clockCv.notify_all();
    }
    // Joined without the lock, which the clock thread needs to finish its queued work. The test
    // allows a call when no clock was started.
    if (d.clockThread.joinable()) d.clockThread.join();
    std::lock_guard<std::mutex> lock(d.lock);
    d.running = false;
    d.timers.clear();
    d.timerKeys.clear();
    // Each remaining entry points to the stack of a thread that is still blocked.
    if (!d.timedWaits.empty())
        VerifierFail("thread still waiting at shutdown", "Shutdown", "%zu timed wait(s) outstanding", d.timedWaits.size());
}

bool ClockIsStopping() { return D().stopping; }

void NotifyClockLocked() { D().clockCv.notify_all(); }

// Fails an unload that would leave the clock a pointer into the image. A timer counts if its own
// storage lies in the image or if its DPC routine does, so a timer allocated from pool is caught
// through its routine.
void CheckTimersAndDpcsOfImage(uintptr_t base, const std::string& image) {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.lock);
    for (auto& [key, timer] : d.timers) {
        if (ImageBaseOf(timer) == base || (timer->Dpc && ImageBaseOf((void*)timer->Dpc->DeferredRoutine) == base))
            VerifierFail("driver unloaded without cancelling pending operations", "DriverUnload",
                         "%s leaves timer %p set", image.c_str(), (void*)timer);
    }
    for (PKDPC dpc : d.dpcs)
        if (ImageBaseOf((void*)dpc->DeferredRoutine) == base)
            VerifierFail("driver unloaded without cancelling pending operations", "DriverUnload",
                         "%s leaves DPC %p queued", image.c_str(), (void*)dpc);
}

// Looks for set timers and queued DPCs whose address lies in [start, start + length). An object
// that begins exactly at start + length belongs to the next block.
void CheckTimersInRange(const void* start, size_t length, const char* routine) {
    Dispatcher& d = D();
    const char* s = (const char*)start;
    std::lock_guard<std::mutex> lock(d.lock);
    for (auto& [key, timer] : d.timers)
        if ((const char*)timer >= s && (const char*)timer < s + length)
            VerifierFail("pool freed with an active timer", routine, "timer %p inside block %p is still set", (void*)timer,
                         start);
    for (PKDPC dpc : d.dpcs)
        if ((const char*)dpc >= s && (const char*)dpc < s + length)
            VerifierFail("pool freed with a queued DPC", routine, "DPC %p inside block %p is still queued", (void*)dpc, start);
}

} // namespace winsim::detail

// ---------------------------------------------------------------------------------------------
// Machine-side clock API

namespace winsim {

using namespace detail;

namespace {
std::atomic<bool> g_dequeQueues{false};
}
void SetDequeQueues(bool on) { g_dequeQueues.store(on); }
bool DequeQueues() { return g_dequeQueues.load(std::memory_order_relaxed); }

uint64_t CurrentFrame() { return D().frame.load(); }

uint64_t NowNs() {
    std::lock_guard<std::mutex> lock(D().lock);
    // The lock is taken by the caller of NowLocked, so NowNs must not be used by code that already
    // holds it.
    return (uint64_t)NowLocked();
}

TimeMode CurrentTimeMode() { return D().mode; }

// The same handler and ctx can be added more than once and then runs once per entry;
// RemoveFrameHandler takes out one entry per call.
void AddFrameHandler(FrameHandler handler, void* ctx) {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.handlerMutex);
    d.handlers.push_back({handler, ctx, false});
}

void RemoveFrameHandler(FrameHandler handler, void* ctx) {
    Dispatcher& d = D();
    std::unique_lock<std::mutex> lock(d.handlerMutex);
    for (auto it = d.handlers.begin(); it != d.handlers.end(); ++it) {
        if (it->fn == handler && it->ctx == ctx && !it->removed) {
            // RunFrame is walking the vector by index, and an erase would shift the next handler
            // into a place it has passed.
            if (d.inHandlers) it->removed = true;
            else d.handlers.erase(it);
            break;
        }
    }
    // After this returns on another thread the handler is no longer running, so the caller can
    // free ctx. The clock thread must not wait: inHandlers falls only when the handler it is
    // running returns.
    if (std::this_thread::get_id() != d.clockId) d.handlerCv.wait(lock, [&] { return !d.inHandlers; });
}

// The clock thread counts too: if it waited for the machine to become quiet, it would wait for
// itself.
bool IsMachineThread() { return Current().machine || Current().clockThread; }

void RunUntilQuiet() {
    if (IsMachineThread()) VerifierFail("clock driven from inside the machine", "RunUntilQuiet", "called on a machine thread");
    Dispatcher& d = D();
    // In real mode frames keep coming by the wall clock, so there is no quiet point to wait for.
    if (d.mode == TimeMode::Real) return;
    std::unique_lock<std::mutex> lock(d.lock);
    WaitQuietLocked(lock, "RunUntilQuiet");
}

void Advance(uint64_t frames) {
    if (IsMachineThread()) VerifierFail("clock driven from inside the machine", "Advance", "called on a machine thread");
    Dispatcher& d = D();
    if (d.mode == TimeMode::Real) {
        // One frame is 1 ms, so the frame count serves as milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(frames));
        return;
    }
    std::lock_guard<std::mutex> advance(d.advanceMutex);
    std::unique_lock<std::mutex> lock(d.lock);
    // Assigned, not added: advanceMutex is held until the wait below ends, so the frames of an
    // earlier call have all run. With 0 frames the call just waits for quiet.
    d.framesPending = frames;
    d.clockCv.notify_all();
    WaitQuietLocked(lock, "Advance");
}

// Tests done before each frame and once after the last, so maxFrames of 2 gives up to three tests.
// In virtual mode the tests inside the loop run at quiet points, when the machine threads are
// blocked. Returns false if the condition still fails at the end.
bool AdvanceUntil(const std::function<bool()>& done, uint64_t maxFrames) {
    Dispatcher& d = D();
    if (d.mode == TimeMode::Real) {
        for (uint64_t i = 0; i < maxFrames; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    for (uint64_t i = 0; i < maxFrames; ++i) {
        RunUntilQuiet();
        if (done()) return true;
        Advance(1);
    }
    return done();
}

} // namespace winsim

// ---------------------------------------------------------------------------------------------
// Kernel exports

using namespace winsim;
using namespace winsim::detail;

extern "C" {

KIRQL NTAPI KeGetCurrentIrql(VOID) { return Current().irql; }

// IRQL is a number in the thread's state. Raising it does not stop other threads from running; it
// only feeds the checks. Raising to the current level is allowed.
KIRQL NTAPI KfRaiseIrql(KIRQL newIrql) {
    ThreadState& ts = Current();
    if (newIrql < ts.irql)
        VerifierFail("IRQL_NOT_GREATER_OR_EQUAL", "KeRaiseIrql", "raise from IRQL %u to the lower IRQL %u", ts.irql, newIrql);
    KIRQL old = ts.irql;
    ts.irql = newIrql;
    return old;
}

VOID NTAPI KeLowerIrql(KIRQL newIrql) {
    ThreadState& ts = Current();
    if (newIrql > ts.irql)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "KeLowerIrql", "lower from IRQL %u to the higher IRQL %u", ts.irql, newIrql);
    // Any held spin lock requires DISPATCH_LEVEL or above, so the lock must be released before the
    // IRQL is lowered.
    if (newIrql < DISPATCH_LEVEL && !ts.heldSpinLocks.empty())
        VerifierFail("IRQL lowered while holding a spin lock", "KeLowerIrql", "spin lock %p still held at IRQL %u",
                     (void*)ts.heldSpinLocks.back(), newIrql);
    // RunFrame and ClockMain set irql directly when they return to PASSIVE_LEVEL, so this stops
    // only handlers and DPC routines.
    if (ts.clockThread && newIrql < DISPATCH_LEVEL && D().running)
        VerifierFail("IRQL lowered in a DPC", "KeLowerIrql", "DPCs and frame handlers run at DISPATCH_LEVEL");
    ts.irql = newIrql;
}

KIRQL NTAPI KeRaiseIrqlToDpcLevel(VOID) { return KfRaiseIrql(DISPATCH_LEVEL); }

VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK spinLock) { *spinLock = 0; }

static void AcquireSpin(PKSPIN_LOCK lock, const char* routine) {
    ThreadState& ts = Current();
    // A held lock contains its owner's ThreadState address with bit 0 set; a free one contains 0.
    // The set bit tells an owner from a plain aligned pointer.
    ULONG_PTR tag = (ULONG_PTR)&ts | 1;
    unsigned spins = 0;
    for (;;) {
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, tag, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) break;
        // The owner would spin here for ever, waiting for itself to release.
        if (expected == tag)
            VerifierFail("spin lock acquired twice", routine, "thread already holds spin lock %p (deadlock)", (void*)lock);
        // Done once per acquire, at the first failed attempt. A value that does not name a live
        // thread is no lock state, so the spin would have no end.
        if (spins == 0) {
            bool owned = false;
            if (expected & 1) {
                std::lock_guard<std::mutex> l(g_threadsMutex);
                owned = LiveThreads().count((ThreadState*)(expected & ~(ULONG_PTR)1)) != 0;
            }
            if (!owned)
                VerifierFail("spin lock not initialized", routine, "spin lock %p holds 0x%llX, not a lock state", (void*)lock,
                             (unsigned long long)expected);
        }
        // Every 64th attempt gives up the processor, so that an owner that was scheduled out can
        // run and release.
        if (++spins % 64 == 0) std::this_thread::yield();
        else __builtin_ia32_pause();
    }
    ts.heldSpinLocks.push_back(lock);
}

static void ReleaseSpin(PKSPIN_LOCK lock, const char* routine) {
    ThreadState& ts = Current();
    ULONG_PTR tag = (ULONG_PTR)&ts | 1;
    if (*lock != tag)
        VerifierFail("release of a spin lock not held", routine, "spin lock %p is not held by this thread", (void*)lock);
    // Searched from the newest lock backwards, as nested locks are usually released in reverse,
    // but any order is accepted.
    for (auto it = ts.heldSpinLocks.rbegin(); it != ts.heldSpinLocks.rend(); ++it) {
        if (*it == lock) {
            // A reverse iterator's base() points one past its element, so next(it).base() is the
            // forward iterator to the lock that was found.
            ts.heldSpinLocks.erase(std::next(it).base());
            break;
        }
    }
    // The release store pairs with the acquire in AcquireSpin: the next owner sees everything
    // written under the lock. After it, another thread may own the lock at once.
    __atomic_store_n(lock, (ULONG_PTR)0, __ATOMIC_RELEASE);
}

KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock) {
    ThreadState& ts = Current();
    if (ts.irql > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "KeAcquireSpinLock", "acquire at IRQL %u", ts.irql);
    KIRQL old = ts.irql;
    // Raised before spinning, so the lock is never held below DISPATCH_LEVEL on this path.
    ts.irql = DISPATCH_LEVEL;
    AcquireSpin(spinLock, "KeAcquireSpinLock");
    return old;
}

VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
    // The order matters: KeLowerIrql fails while the lock is still in heldSpinLocks and newIrql is
    // below DISPATCH_LEVEL.
    ReleaseSpin(spinLock, "KeReleaseSpinLock");
    KeLowerIrql(newIrql);
}

VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
    if (Current().irql < DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_GREATER_OR_EQUAL", "KeAcquireSpinLockAtDpcLevel", "called at IRQL %u", Current().irql);
    AcquireSpin(spinLock, "KeAcquireSpinLockAtDpcLevel");
}

VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) {
    if (Current().irql < DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_GREATER_OR_EQUAL", "KeReleaseSpinLockFromDpcLevel", "called at IRQL %u", Current().irql);
    ReleaseSpin(spinLock, "KeReleaseSpinLockFromDpcLevel");
}

// One attempt without spinning. It returns FALSE for any non-zero lock word, even when the calling
// thread is the owner.
BOOLEAN NTAPI KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
    ThreadState& ts = Current();
    if (ts.irql < DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_GREATER_OR_EQUAL", "KeTryToAcquireSpinLockAtDpcLevel", "called at IRQL %u", ts.irql);
    ULONG_PTR expected = 0;
    if (!__atomic_compare_exchange_n(spinLock, &expected, (ULONG_PTR)&ts | 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return FALSE;
    ts.heldSpinLocks.push_back(spinLock);
    return TRUE;
}

BOOLEAN NTAPI KeTestSpinLock(PKSPIN_LOCK spinLock) { return *spinLock == 0; }

// No queue is formed: the handle only carries the lock and the old IRQL to the release call, so it
// has to stay unchanged until then.
VOID FASTCALL KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE handle) {
    handle->LockQueue.Lock = spinLock;
    handle->LockQueue.Next = nullptr;
    handle->OldIrql = KeAcquireSpinLockRaiseToDpc(spinLock);
}

VOID FASTCALL KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE handle) {
    KeReleaseSpinLock(handle->LockQueue.Lock, handle->OldIrql);
}

// OldIrql is not written here, so the handle must go to the FromDpcLevel release; the other one
// would lower to an unset IRQL.
VOID FASTCALL KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE handle) {
    handle->LockQueue.Lock = spinLock;
    handle->LockQueue.Next = nullptr;
    KeAcquireSpinLockAtDpcLevel(spinLock);
}

VOID FASTCALL KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE handle) {
    KeReleaseSpinLockFromDpcLevel(handle->LockQueue.Lock);
}

// The machine presents two processors: the clock thread, with its DPCs and handlers, is on 0 and
// every other thread on 1.
ULONG NTAPI KeGetCurrentProcessorNumber(VOID) { return Current().clockThread ? 0 : 1; }

ULONG NTAPI KeQueryActiveProcessorCount(PKAFFINITY active) {
    // Binary 11: one bit each for processors 0 and 1.
    if (active) *active = 3;
    return 2;
}

BOOLEAN NTAPI KeAreApcsDisabled(VOID) { return Current().irql >= APC_LEVEL; }
VOID NTAPI KeEnterCriticalRegion(VOID) {}
VOID NTAPI KeLeaveCriticalRegion(VOID) {}

PLIST_ENTRY NTAPI ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(lock);
    // The old first entry must be read before the insertion. Null tells the caller that the list
    // was empty.
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
    InsertHeadList(head, entry);
    KeReleaseSpinLock(lock, old);
    return first;
}

PLIST_ENTRY NTAPI ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(lock);
    // Returns the previous last entry, or null for an empty list, read under the lock like the
    // insertion itself.
    PLIST_ENTRY last = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    KeReleaseSpinLock(lock, old);
    return last;
}

PLIST_ENTRY NTAPI ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(lock);
    PLIST_ENTRY e = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    KeReleaseSpinLock(lock, old);
    return e;
}

// Events ------------------------------------------------------------------------------------

VOID NTAPI KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    if (type != NotificationEvent && type != SynchronizationEvent)
        VerifierFail("invalid parameter", "KeInitializeEvent", "event type %d", (int)type);
    InitializeDispatcherHeader(&event->Header, type == NotificationEvent ? kEventNotification : kEventSynchronization,
                               sizeof(KEVENT), state ? 1 : 0);
}

static void CheckEvent(PRKEVENT event, const char* routine) {
    CheckHeader(&event->Header, routine);
    if (event->Header.Type != kEventNotification && event->Header.Type != kEventSynchronization)
        VerifierFail("object is not an event", routine, "object %p has type %u", (void*)event, event->Header.Type);
}

// Signals the event and returns its previous state. A synchronization event that releases a waiter
// is back at 0 when this returns, because Consume resets it. increment and wait have no effect.
LONG NTAPI KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait) {
    if (Current().irql > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "KeSetEvent", "called at IRQL %u", Current().irql);
    CheckEvent(event, "KeSetEvent");
    std::lock_guard<std::mutex> lock(D().lock);
    LONG old = event->Header.SignalState;
    // An event that is already signaled has nothing new to offer, so its waiters were dealt with
    // when it was set.
    if (old == 0) {
        event->Header.SignalState = 1;
        WakeWaitersLocked(&event->Header);
    }
    return old;
}

LONG NTAPI KePulseEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait) {
    CheckEvent(event, "KePulseEvent");
    std::lock_guard<std::mutex> lock(D().lock);
    LONG old = event->Header.SignalState;
    if (old == 0) {
        event->Header.SignalState = 1;
        WakeWaitersLocked(&event->Header);
    }
    // Cleared under the same hold of the lock, so only threads already waiting benefit; one that
    // comes a moment later finds the event unsignaled.
    event->Header.SignalState = 0;
    return old;
}

LONG NTAPI KeResetEvent(PRKEVENT event) {
    CheckEvent(event, "KeResetEvent");
    std::lock_guard<std::mutex> lock(D().lock);
    LONG old = event->Header.SignalState;
    event->Header.SignalState = 0;
    return old;
}

VOID NTAPI KeClearEvent(PRKEVENT event) {
    CheckEvent(event, "KeClearEvent");
    std::lock_guard<std::mutex> lock(D().lock);
    event->Header.SignalState = 0;
}

LONG NTAPI KeReadStateEvent(PRKEVENT event) {
    CheckEvent(event, "KeReadStateEvent");
    std::lock_guard<std::mutex> lock(D().lock);
    return event->Header.SignalState;
}

// Mutexes and semaphores ----------------------------------------------------------------------

VOID NTAPI KeInitializeMutex(PRKMUTEX mutex, ULONG level) {
    // State 1 means free. It falls by one with each acquire, so 0 is held once and -1 held twice.
    InitializeDispatcherHeader(&mutex->Header, kMutant, sizeof(KMUTANT), 1);
    InitializeListHead(&mutex->MutantListEntry);
    mutex->OwnerThread = nullptr;
    mutex->Abandoned = FALSE;
    mutex->ApcDisable = 1;
}

LONG NTAPI KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait) {
    CheckHeader(&mutex->Header, "KeReleaseMutex");
    ThreadState& ts = Current();
    std::lock_guard<std::mutex> lock(D().lock);
    if (mutex->Header.Type != kMutant) VerifierFail("object is not a mutex", "KeReleaseMutex", "object %p", (void*)mutex);
    if (mutex->OwnerThread != ThreadObjectOf(ts))
        VerifierFail("mutex not owned (STATUS_MUTANT_NOT_OWNED)", "KeReleaseMutex",
                     "mutex %p released by a thread that does not own it", (void*)mutex);
    LONG old = mutex->Header.SignalState;
    mutex->Header.SignalState = mutex->Header.SignalState + 1;
    // Only the last release frees the mutex. Held twice, it goes from -1 to 0 and returns -1, then
    // from 0 to 1 and returns 0, and only then are waiters tried.
    if (mutex->Header.SignalState == 1) {
        mutex->OwnerThread = nullptr;
        ts.ownedMutexes--;
        WakeWaitersLocked(&mutex->Header);
    }
    return old;
}

LONG NTAPI KeReadStateMutex(PRKMUTEX mutex) {
    CheckHeader(&mutex->Header, "KeReadStateMutex");
    std::lock_guard<std::mutex> lock(D().lock);
    return mutex->Header.SignalState;
}

VOID NTAPI KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit) {
    if (count < 0 || limit <= 0 || count > limit)
        VerifierFail("invalid parameter", "KeInitializeSemaphore", "count %d limit %d", count, limit);
    InitializeDispatcherHeader(&semaphore->Header, kSemaphore, sizeof(KSEMAPHORE), count);
    semaphore->Limit = limit;
}

LONG NTAPI KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait) {
    CheckHeader(&semaphore->Header, "KeReleaseSemaphore");
    std::lock_guard<std::mutex> lock(D().lock);
    LONG old = semaphore->Header.SignalState;
    // Added in 64 bits so that a large adjustment cannot overflow and pass the limit test. Count 3
    // with adjustment 2 fails at limit 4 and leaves the count unchanged.
    if (adjustment <= 0 || (int64_t)old + adjustment > semaphore->Limit)
        VerifierFail("semaphore limit exceeded (STATUS_SEMAPHORE_LIMIT_EXCEEDED)", "KeReleaseSemaphore",
                     "count %d + %d above the limit %d", old, adjustment, semaphore->Limit);
    semaphore->Header.SignalState = old + adjustment;
    // Waiters take their units one by one, so up to adjustment waits can complete; what is left
    // stays in the count.
    WakeWaitersLocked(&semaphore->Header);
    return old;
}

LONG NTAPI KeReadStateSemaphore(PRKSEMAPHORE semaphore) {
    CheckHeader(&semaphore->Header, "KeReadStateSemaphore");
    std::lock_guard<std::mutex> lock(D().lock);
    return semaphore->Header.SignalState;
}

// Waits --------------------------------------------------------------------------------------

NTSTATUS NTAPI KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                                     PLARGE_INTEGER timeout) {
    PVOID objects[1] = {object};
    return WaitObjects(1, objects, WaitAny, timeout, true, "KeWaitForSingleObject");
}

NTSTATUS NTAPI KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON waitReason,
                                        KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                        PKWAIT_BLOCK waitBlockArray) {
    // The wait block array is only required to be present for larger counts. The blocks actually
    // used are those on WaitCore's stack.
    if (count == 0 || (count > THREAD_WAIT_OBJECTS && !waitBlockArray))
        VerifierFail("invalid parameter", "KeWaitForMultipleObjects",
                     "%u objects need a wait block array (more than THREAD_WAIT_OBJECTS)", count);
    if (waitType != WaitAll && waitType != WaitAny)
        VerifierFail("invalid parameter", "KeWaitForMultipleObjects", "wait type %d", (int)waitType);
    return WaitObjects(count, object, waitType, timeout, true, "KeWaitForMultipleObjects");
}

NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval) {
    ThreadState& ts = Current();
    if (ts.irql > APC_LEVEL)
        VerifierFail("wait at raised IRQL", "KeDelayExecutionThread", "called at IRQL %u", ts.irql);
    if (!interval) VerifierFail("invalid parameter", "KeDelayExecutionThread", "Interval is NULL");
    // Gives up the processor without entering a wait, so virtual time does not move and the thread
    // stays runnable.
    if (interval->QuadPart == 0) {
        std::this_thread::yield();
        return STATUS_SUCCESS;
    }
    // A wait with no objects can end only by its time-out. That is the normal outcome of a delay,
    // so the STATUS_TIMEOUT is dropped and success returned.
    WaitObjects(0, nullptr, WaitAny, interval, true, "KeDelayExecutionThread");
    return STATUS_SUCCESS;
}

VOID NTAPI KeStallExecutionProcessor(ULONG microSeconds) {
    ThreadState& ts = Current();
    if (D().mode == TimeMode::Real) {
        auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microSeconds);
        while (std::chrono::steady_clock::now() < end) __builtin_ia32_pause();
        return;
    }
    // Virtual time: a busy wait takes machine time. The stalls of a passive-level machine thread
    // add up, and each whole frame of them lets the clock move on while the thread "spins".
    if (!ts.machine || ts.irql >= DISPATCH_LEVEL) return;
    // Three stalls of 400 microseconds reach 1,200,000 ns: the third waits one frame and 200,000
    // ns stay as debt for later calls.
    ts.stallDebtNs += (int64_t)microSeconds * 1000;
    if (ts.stallDebtNs < kFrameNs) return;
    int64_t frames = ts.stallDebtNs / kFrameNs;
    ts.stallDebtNs %= kFrameNs;
    int64_t due;
    {
        // The lock is released again before WaitCore, which takes it itself.
        std::lock_guard<std::mutex> lock(D().lock);
        due = NowLocked() + frames * kFrameNs;
    }
    // Called directly because the due time is already in nanoseconds. Blocking makes the thread
    // non-runnable, which is what lets the clock advance.
    WaitCore(0, nullptr, WaitAny, true, due, false, "KeStallExecutionProcessor");
}

// DPCs -----------------------------------------------------------------------------------------

VOID NTAPI KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    dpc->Type = kDpcType;
    dpc->Importance = MediumImportance;
    dpc->Number = 0;
    dpc->DpcListEntry.Flink = dpc->DpcListEntry.Blink = nullptr;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
    // Null means not queued. Initialising a DPC that is still queued would defeat the check in
    // InsertDpcLocked and let it enter the queue twice.
    dpc->DpcData = nullptr;
}

VOID NTAPI KeInitializeThreadedDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    KeInitializeDpc(dpc, routine, context);
}

BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC dpc, PVOID a1, PVOID a2) {
    if (Current().irql > HIGH_LEVEL || dpc->Type != kDpcType || !dpc->DeferredRoutine)
        VerifierFail("uninitialized DPC", "KeInsertQueueDpc", "DPC %p was not initialized with KeInitializeDpc", (void*)dpc);
    std::lock_guard<std::mutex> lock(D().lock);
    return InsertDpcLocked(dpc, a1, a2);
}

// Removes a DPC that has not started. FALSE also covers one that RunDpcs has already taken out,
// whose routine may still be running; KeFlushQueuedDpcs waits for that case.
BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC dpc) {
    std::lock_guard<std::mutex> lock(D().lock);
    auto& q = D().dpcs;
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (*it == dpc) {
            q.erase(it);
            dpc->DpcData = nullptr;
            // Removing the last DPC may have been all that kept the machine from being quiet.
            CheckQuietLocked();
            return TRUE;
        }
    }
    return FALSE;
}

// Read when the DPC is inserted; a DPC already queued keeps its place.
VOID NTAPI KeSetImportanceDpc(PRKDPC dpc, KDPC_IMPORTANCE importance) { dpc->Importance = (UCHAR)importance; }

static VOID NTAPI FlushMarkerDpc(PKDPC dpc, PVOID context, PVOID, PVOID) {
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
}

// Queues a marker DPC and waits until it signals. The marker has medium importance and goes to the
// back, and one thread runs DPCs in order, so everything queued before it has finished by then.
// The clock thread cannot call this, as it would wait for itself.
VOID NTAPI KeFlushQueuedDpcs(VOID) {
    ThreadState& ts = Current();
    if (ts.irql != PASSIVE_LEVEL || ts.clockThread)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "KeFlushQueuedDpcs", "called at IRQL %u", ts.irql);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    KDPC marker;
    KeInitializeDpc(&marker, FlushMarkerDpc, &done);
    KeInsertQueueDpc(&marker, nullptr, nullptr);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

// Timers ----------------------------------------------------------------------------------------

VOID NTAPI KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    InitializeDispatcherHeader(&timer->Header, type == NotificationTimer ? kTimerNotification : kTimerSynchronization,
                               sizeof(KTIMER), 0);
    timer->DueTime.QuadPart = 0;
    timer->TimerListEntry.Flink = timer->TimerListEntry.Blink = nullptr;
    timer->Dpc = nullptr;
    timer->Processor = 0;
    timer->Period = 0;
}

VOID NTAPI KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

// Sets or re-sets a timer; period is in milliseconds and 0 means it fires once. Returns whether
// the timer was still pending, in which case the old due time is dropped.
BOOLEAN NTAPI KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc) {
    CheckHeader(&timer->Header, "KeSetTimer");
    if (timer->Header.Type != kTimerNotification && timer->Header.Type != kTimerSynchronization)
        VerifierFail("object is not a timer", "KeSetTimer", "object %p", (void*)timer);
    if (Current().irql > DISPATCH_LEVEL) VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "KeSetTimer", "IRQL %u", Current().irql);
    if (period < 0) VerifierFail("invalid parameter", "KeSetTimerEx", "negative period %d", period);
    if (dpc && dpc->Type != kDpcType) VerifierFail("uninitialized DPC", "KeSetTimer", "DPC %p", (void*)dpc);
    // Computed before the lock is taken, because DueTimeToNs takes the same lock.
    int64_t due = DueTimeToNs(dueTime.QuadPart);
    std::lock_guard<std::mutex> lock(D().lock);
    bool wasSet = D().timerKeys.count(timer) != 0;
    RemoveTimerLocked(timer);
    // A signal left from an earlier expiry is withdrawn, so new waits block until the timer fires
    // again.
    timer->Header.SignalState = 0;
    timer->Dpc = dpc;
    timer->Period = (ULONG)period;
    InsertTimerLocked(timer, due);
    return wasSet;
}

BOOLEAN NTAPI KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

// Stops future expiries only. The signal state stays as it is, and a DPC the timer has already
// queued still runs. Returns FALSE if the timer was not set, for instance after a single expiry.
BOOLEAN NTAPI KeCancelTimer(PKTIMER timer) {
    std::lock_guard<std::mutex> lock(D().lock);
    bool wasSet = D().timerKeys.count(timer) != 0;
    RemoveTimerLocked(timer);
    return wasSet;
}

BOOLEAN NTAPI KeReadStateTimer(PKTIMER timer) {
    std::lock_guard<std::mutex> lock(D().lock);
    return timer->Header.SignalState > 0;
}

// Time -------------------------------------------------------------------------------------------

VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    // System time is boot time plus elapsed time, both in 100 ns units; in virtual mode it
    // therefore moves 10,000 units per frame.
    currentTime->QuadPart = kBootSystemTime + (LONGLONG)(winsim::NowNs() / 100);
}

VOID NTAPI KeQuerySystemTimePrecise(PLARGE_INTEGER currentTime) { KeQuerySystemTime(currentTime); }

ULONGLONG NTAPI KeQueryInterruptTime(VOID) { return winsim::NowNs() / 100; }

ULONGLONG NTAPI KeQueryInterruptTimePrecise(PULONG64 qpc) {
    ULONGLONG t = winsim::NowNs() / 100;
    // The counter value equals the time itself, in the same unit KeQueryPerformanceCounter uses.
    if (qpc) *qpc = t;
    return t;
}

// 15.625 ms in 100 ns units, the length of one tick in KeQueryTickCount. Timers do not depend on
// it; they expire on frames.
ULONG NTAPI KeQueryTimeIncrement(VOID) { return 156250; }

// Rounds down to whole ticks: one second is 10,000,000 units, or 64 ticks.
VOID NTAPI KeQueryTickCount(PLARGE_INTEGER count) { count->QuadPart = (LONGLONG)(KeQueryInterruptTime() / 156250); }

LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    // Ten million counts per second, which matches the 100 ns unit of the value below.
    if (frequency) frequency->QuadPart = 10000000;
    LARGE_INTEGER v;
    v.QuadPart = (LONGLONG)(winsim::NowNs() / 100);
    return v;
}

} // extern "C"
