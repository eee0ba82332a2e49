// IRQL, spin locks, dispatcher objects and the machine clock in virtual time: timers, delays
// and waits wake in the frame they are due, and Advance returns only once every machine thread
// waits again.
#include <wdm.h>

#include <atomic>

#include "kernel_test_support.h"

namespace {

using SyncTest = kerneltest::MachineTest;
using SyncDeathTest = kerneltest::MachineTest;

// The tests drive the machine's clock themselves: Advance moves it by frames of 1 ms, and
// RunOnMachineThread runs a lambda on a machine thread and returns when it has finished, letting
// time pass while it waits. Outside the death tests, waits that may block are therefore made on
// machine threads, and results come back through captured variables, statics and atomics. Ms gives
// the relative times for these calls: negative, in units of 100 ns, so Ms(25) is -250000. A death
// test passes only if the process stops with the expected message.
LARGE_INTEGER Ms(LONGLONG ms) {
    LARGE_INTEGER v;
    v.QuadPart = -ms * 10000;
    return v;
}

TEST_F(SyncTest, SpinLockRaisesToDispatchAndRestoresTheCallersIrql) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(PASSIVE_LEVEL, old);
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    EXPECT_FALSE(KeTestSpinLock(&lock));
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    EXPECT_TRUE(KeTestSpinLock(&lock));
}

TEST_F(SyncTest, IrqlIsTrackedPerThread) {
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    // HIGH_LEVEL is an answer the thread must not give, so a lambda that never ran would show; a
    // level shared by all threads would give APC_LEVEL.
    KIRQL other = HIGH_LEVEL;
    winsim::RunOnMachineThread([&] { other = KeGetCurrentIrql(); });
    EXPECT_EQ(PASSIVE_LEVEL, other);
    EXPECT_EQ(APC_LEVEL, KeGetCurrentIrql());
    KeLowerIrql(old);
}

TEST_F(SyncTest, NotificationEventReleasesEveryWaiterAndSynchronizationEventOne) {
    // Static because the thread routines capture nothing and go on using the objects after the
    // creating lambda has returned.
    static KEVENT notification, synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
    static std::atomic<int> woken;
    woken = 0;
    winsim::RunOnMachineThread([&] {
        HANDLE h[4];
        for (int i = 0; i < 4; ++i)
            PsCreateSystemThread(&h[i], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 [](PVOID which) {
                                     // The context serves as a flag: threads 0 and 1 get a null
                                     // pointer and wait on the notification event, 2 and 3 get 1
                                     // and wait on the other.
                                     KeWaitForSingleObject(which ? (PVOID)&synchronization : (PVOID)&notification,
                                                           Executive, KernelMode, FALSE, nullptr);
                                     ++woken;
                                     PsTerminateSystemThread(STATUS_SUCCESS);
                                 },
                                 (PVOID)(ULONG_PTR)(i >= 2));
        for (HANDLE x : h) ZwClose(x);
    });
    // Lets the four threads reach their waits before the first count; without it a zero would
    // prove nothing.
    winsim::RunUntilQuiet();
    EXPECT_EQ(0, woken.load());
    // One set releases both threads waiting on this event: 0 becomes 2. Each later set of the
    // synchronization event adds one, to 3 and then 4, and the event resets itself as it releases
    // the waiter.
    KeSetEvent(&notification, IO_NO_INCREMENT, FALSE);
    winsim::RunUntilQuiet();
    EXPECT_EQ(2, woken.load());
    EXPECT_EQ(1, KeReadStateEvent(&notification)) << "a notification event stays signalled";
    KeSetEvent(&synchronization, IO_NO_INCREMENT, FALSE);
    winsim::RunUntilQuiet();
    EXPECT_EQ(3, woken.load()) << "a synchronization event releases one waiter";
    EXPECT_EQ(0, KeReadStateEvent(&synchronization));
    KeSetEvent(&synchronization, IO_NO_INCREMENT, FALSE);
    winsim::RunUntilQuiet();
    EXPECT_EQ(4, woken.load());
    winsim::Advance(1);
}

TEST_F(SyncTest, WaitTimesOutInTheFrameItIsDue) {
    uint64_t wokeAt = 0;
    NTSTATUS status = STATUS_PENDING;
    // No Advance is needed: the clock runs on while the thread waits. It starts at 0 for each
    // machine, so a 25 ms timeout ends in frame 25.
    winsim::RunOnMachineThread([&] {
        KEVENT never;
        KeInitializeEvent(&never, NotificationEvent, FALSE);
        LARGE_INTEGER timeout = Ms(25);
        status = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
        wokeAt = winsim::CurrentFrame();
    });
    EXPECT_EQ(STATUS_TIMEOUT, status);
    EXPECT_EQ(25u, wokeAt);
}

TEST_F(SyncTest, ZeroTimeoutPollsWithoutWaitingEvenAtDispatchLevel) {
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    // A zero timeout only looks at the state; it differs from a null pointer, which waits without
    // limit. That is why the calls are allowed at DISPATCH_LEVEL.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero));
    KeSetEvent(&e, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero));
    KeLowerIrql(old);
}

TEST_F(SyncTest, WaitForMultipleObjectsAnyAndAll) {
    winsim::RunOnMachineThread([] {
        KEVENT a, b;
        KeInitializeEvent(&a, NotificationEvent, FALSE);
        // b starts signalled and, being a notification event, stays so through the waits. WaitAny
        // thus returns STATUS_WAIT_0 plus b's index 1, while WaitAll runs out of time until a is
        // set too.
        KeInitializeEvent(&b, NotificationEvent, TRUE);
        PVOID objects[2] = {&a, &b};
        EXPECT_EQ(STATUS_WAIT_1, KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr));
        LARGE_INTEGER t = Ms(3);
        EXPECT_EQ(STATUS_TIMEOUT, KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &t, nullptr));
        KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
        EXPECT_EQ(STATUS_WAIT_0, KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr));
    });
}

TEST_F(SyncTest, DelayAndStallTakeMachineTime) {
    uint64_t afterDelay = 0, afterStall = 0;
    winsim::RunOnMachineThread([&] {
        LARGE_INTEGER d = Ms(10);
        KeDelayExecutionThread(KernelMode, FALSE, &d);
        afterDelay = winsim::CurrentFrame();
        // Each call lasts a tenth of a frame, so the parts must add up: 500 x 100 us = 50 frames,
        // from 10 to 60.
        for (int i = 0; i < 500; ++i) KeStallExecutionProcessor(100); // a busy wait of 50 ms
        afterStall = winsim::CurrentFrame();
    });
    EXPECT_EQ(10u, afterDelay);
    EXPECT_EQ(60u, afterStall);
}

std::atomic<int> g_ticks;
std::atomic<int> g_ticksAtDispatch;
VOID NTAPI Tick(PKDPC, PVOID, PVOID, PVOID) {
    ++g_ticks;
    if (KeGetCurrentIrql() == DISPATCH_LEVEL) ++g_ticksAtDispatch;
}

TEST_F(SyncTest, PeriodicTimerRunsItsDpcAtDispatchLevelEachPeriodUntilCancelled) {
    g_ticks = 0;
    g_ticksAtDispatch = 0;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimerEx(&timer, NotificationTimer);
    KeInitializeDpc(&dpc, Tick, nullptr);
    // Due after 5 ms and then each 10 ms: frames 5, 15 and 25. The return value tells whether the
    // timer was already queued.
    EXPECT_FALSE(KeSetTimerEx(&timer, Ms(5), 10, &dpc));
    winsim::Advance(4);
    EXPECT_EQ(0, g_ticks.load());
    winsim::Advance(1);
    EXPECT_EQ(1, g_ticks.load());
    EXPECT_TRUE(KeReadStateTimer(&timer));
    winsim::Advance(20); // frames 15 and 25
    EXPECT_EQ(3, g_ticks.load());
    EXPECT_EQ(3, g_ticksAtDispatch.load());
    // TRUE because a periodic timer stays queued after it fires. Without the cancel, the 30 frames
    // that follow would bring runs at 35, 45 and 55.
    EXPECT_TRUE(KeCancelTimer(&timer));
    winsim::Advance(30);
    EXPECT_EQ(3, g_ticks.load());
    EXPECT_FALSE(KeCancelTimer(&timer));
}

// Shared between the frame handler, its DPC and the test. It holds the KDPC itself, so it must
// stay at one address while the DPC is queued.
struct FrameLog {
    std::vector<uint64_t> frames;
    KIRQL irql = PASSIVE_LEVEL;
    KDPC dpc;
    std::vector<std::string> order;
};

TEST_F(SyncTest, FrameHandlersRunEachFrameAndTheirDpcsRunAfterThem) {
    static FrameLog log;
    // Clears what an earlier run left; this has to come before KeInitializeDpc, since the
    // assignment overwrites dpc.
    log = FrameLog{};
    KeInitializeDpc(&log.dpc, [](PKDPC, PVOID, PVOID, PVOID) { log.order.push_back("dpc"); }, nullptr);
    auto handler = [](void* ctx, uint64_t frame) {
        auto* l = static_cast<FrameLog*>(ctx);
        l->frames.push_back(frame);
        l->irql = KeGetCurrentIrql();
        // Queued before "handler" is logged, yet "dpc" comes after it: at DISPATCH_LEVEL the DPC
        // has to wait until the handler returns.
        KeInsertQueueDpc(&l->dpc, nullptr, nullptr);
        l->order.push_back("handler");
    };
    winsim::AddFrameHandler(handler, &log);
    winsim::Advance(3);
    winsim::RemoveFrameHandler(handler, &log);
    winsim::Advance(2);
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), log.frames);
    EXPECT_EQ(DISPATCH_LEVEL, log.irql);
    EXPECT_EQ((std::vector<std::string>{"handler", "dpc", "handler", "dpc", "handler", "dpc"}), log.order);
}

TEST_F(SyncTest, AdvanceReturnsOnlyWhenEveryMachineThreadWaitsAgain) {
    // A thread that wakes every 2 ms and then does a long piece of work before it waits again:
    // after each Advance its count is exact, however slow the host is.
    static std::atomic<int> rounds;
    static KEVENT stop;
    rounds = 0;
    KeInitializeEvent(&stop, NotificationEvent, FALSE);
    static HANDLE thread;
    winsim::RunOnMachineThread([] {
        PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                             [](PVOID) {
                                 LARGE_INTEGER period = Ms(2);
                                 // A timeout is the loop's normal turn; once stop is set the wait
                                 // returns STATUS_SUCCESS and the thread leaves.
                                 while (KeWaitForSingleObject(&stop, Executive, KernelMode, FALSE, &period) == STATUS_TIMEOUT) {
                                     std::atomic<unsigned long> x{0};
                                     // Takes host time but no machine time, which is what gives
                                     // Advance something to wait for.
                                     for (int i = 0; i < 200000; ++i) x.fetch_add(i, std::memory_order_relaxed);
                                     ++rounds;
                                 }
                                 PsTerminateSystemThread(STATUS_SUCCESS);
                             },
                             nullptr);
    });
    for (int k = 1; k <= 5; ++k) {
        winsim::Advance(2);
        EXPECT_EQ(k, rounds.load());
    }
    PVOID object;
    // The reference is taken before the thread is told to stop, and the wait uses the object,
    // which is signalled when the thread ends.
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr));
    KeSetEvent(&stop, IO_NO_INCREMENT, FALSE);
    winsim::RunOnMachineThread([&] {
        EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr));
    });
    ObDereferenceObject(object);
    ZwClose(thread);
    EXPECT_EQ(0u, winsim::ps::RunningSystemThreads());
}

TEST_F(SyncTest, MutexIsRecursiveForItsOwner) {
    winsim::RunOnMachineThread([] {
        KMUTEX m;
        KeInitializeMutex(&m, 0);
        EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr));
        EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr));
        // KeReleaseMutex returns the state before the release: free is 1, taken once 0, taken
        // twice -1. The two releases give -1 and 0 and leave 1.
        EXPECT_EQ(-1, KeReleaseMutex(&m, FALSE));
        EXPECT_EQ(0, KeReleaseMutex(&m, FALSE));
        EXPECT_EQ(1, KeReadStateMutex(&m));
    });
}

TEST_F(SyncTest, FastMutexRaisesToApcLevel) {
    FAST_MUTEX m;
    ExInitializeFastMutex(&m);
    ExAcquireFastMutex(&m);
    EXPECT_EQ(APC_LEVEL, KeGetCurrentIrql());
    EXPECT_FALSE(ExTryToAcquireFastMutex(&m)) << "a fast mutex is not recursive";
    ExReleaseFastMutex(&m);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
}

TEST_F(SyncTest, SystemTimeAndCountersFollowTheMachineClock) {
    LARGE_INTEGER t0, freq;
    KeQuerySystemTime(&t0);
    LARGE_INTEGER c0 = KeQueryPerformanceCounter(&freq);
    ULONGLONG i0 = KeQueryInterruptTime();
    winsim::Advance(7);
    LARGE_INTEGER t1;
    KeQuerySystemTime(&t1);
    // 7 ms is 70000 units of 100 ns; the performance counter is checked by its own frequency,
    // multiplied before dividing to keep the precision.
    EXPECT_EQ(70000, t1.QuadPart - t0.QuadPart);
    EXPECT_EQ(70000u, KeQueryInterruptTime() - i0);
    EXPECT_EQ(freq.QuadPart * 7 / 1000, KeQueryPerformanceCounter(nullptr).QuadPart - c0.QuadPart);
}

TEST_F(SyncDeathTest, WaitingAtDispatchLevelIsCaught) {
    EXPECT_DEATH(
        {
            KEVENT e;
            KeInitializeEvent(&e, NotificationEvent, FALSE);
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
        },
        "wait at raised IRQL");
}

// The IRQL is also raised here, but the lock is what gets reported. The 1 ms timeout makes it a
// real wait rather than a poll.
TEST_F(SyncDeathTest, HoldingASpinLockAcrossAWaitIsCaught) {
    EXPECT_DEATH(
        {
            KEVENT e;
            KeInitializeEvent(&e, NotificationEvent, FALSE);
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            LARGE_INTEGER t = Ms(1);
            KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
        },
        "spin lock held across a wait");
}

TEST_F(SyncDeathTest, ReleasingASpinLockNotHeldIsCaught) {
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
        },
        "release of a spin lock not held");
}

TEST_F(SyncDeathTest, AcquiringASpinLockTwiceIsCaught) {
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KIRQL a;
            KeAcquireSpinLock(&lock, &a);
            KeAcquireSpinLockAtDpcLevel(&lock);
        },
        "spin lock acquired twice");
}

TEST_F(SyncDeathTest, LoweringIrqlBelowAHeldSpinLockIsCaught) {
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KIRQL a;
            KeAcquireSpinLock(&lock, &a);
            KeLowerIrql(PASSIVE_LEVEL);
        },
        "IRQL lowered while holding a spin lock");
}

TEST_F(SyncDeathTest, RaisingToALowerIrqlIsCaught) {
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeRaiseIrql(APC_LEVEL, &old);
        },
        "IRQL_NOT_GREATER_OR_EQUAL");
}

// Fresh pool memory is filled with a pattern, so the block holds no initialized event; the call
// that is caught is KeSetEvent.
TEST_F(SyncDeathTest, WaitingOnAnUninitializedEventIsCaught) {
    EXPECT_DEATH(
        {
            auto* e = (PKEVENT)ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KEVENT), 'tvEK');
            KeSetEvent(e, IO_NO_INCREMENT, FALSE);
        },
        "uninitialized dispatcher object");
}

// The lambda ends while its thread still owns the mutex, and the release then comes from the
// test's own thread.
TEST_F(SyncDeathTest, ReleasingAMutexOwnedByAnotherThreadIsCaught) {
    EXPECT_DEATH(
        {
            static KMUTEX m;
            KeInitializeMutex(&m, 0);
            winsim::RunOnMachineThread([] { KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr); });
            KeReleaseMutex(&m, FALSE);
        },
        "mutex not owned");
}

} // namespace
