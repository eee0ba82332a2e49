// Fast mutexes: raise to APC_LEVEL, not recursive, owned by one thread.
#include "kernel/internal.h"

using namespace winsim;
using namespace winsim::detail;

extern "C" {

// Count is 1 when free and 0 when owned, and drops by one per waiter: -1 means an owner and one
// queued thread. The synchronization event starts unsignalled, so each KeSetEvent lets a single
// waiter through.
VOID FASTCALL ExInitializeFastMutex(PFAST_MUTEX fm) {
    fm->Count = 1;
    fm->Owner = nullptr;
    fm->Contention = 0;
    fm->OldIrql = 0;
    KeInitializeEvent(&fm->Event, SynchronizationEvent, FALSE);
}

static void Acquire(PFAST_MUTEX fm, const char* routine) {
    PKTHREAD self = KeGetCurrentThread();
    if (fm->Owner == self)
        VerifierFail("fast mutex acquired twice", routine, "thread already owns fast mutex %p (deadlock)", (void*)fm);
    // Type 1 marks a synchronization event and Count starts at 1, its highest value, so anything
    // else means the mutex was never initialized.
    if (fm->Event.Header.Type != 1 || fm->Count > 1)
        VerifierFail("fast mutex not initialized", routine, "fast mutex %p was not initialized with ExInitializeFastMutex",
                     (void*)fm);
    if (InterlockedDecrement(&fm->Count) != 0) {
        fm->Contention++;
        KeWaitForSingleObject(&fm->Event, WrExecutive, KernelMode, FALSE, nullptr);
    }
    fm->Owner = self;
    Current().heldFastMutexes++;
}

static void Release(PFAST_MUTEX fm, const char* routine) {
    if (fm->Owner != KeGetCurrentThread())
        VerifierFail("fast mutex not owned", routine, "fast mutex %p released by a thread that does not own it", (void*)fm);
    // Cleared before the increment, because after it another thread may already be storing itself
    // as owner.
    fm->Owner = nullptr;
    Current().heldFastMutexes--;
    // Going from -1 to 0 leaves one waiter: the event wakes it, and the 0 already stands for its
    // ownership.
    if (InterlockedIncrement(&fm->Count) != 1) KeSetEvent(&fm->Event, IO_NO_INCREMENT, FALSE);
}

VOID FASTCALL ExAcquireFastMutex(PFAST_MUTEX fm) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL) VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ExAcquireFastMutex", "called at IRQL %u", irql);
    KIRQL old = KfRaiseIrql(APC_LEVEL);
    Acquire(fm, "ExAcquireFastMutex");
    fm->OldIrql = old;
}

VOID FASTCALL ExReleaseFastMutex(PFAST_MUTEX fm) {
    // Read before Release, since the next owner may overwrite OldIrql as soon as the mutex is
    // free.
    KIRQL old = (KIRQL)fm->OldIrql;
    if (KeGetCurrentIrql() != APC_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ExReleaseFastMutex", "called at IRQL %u", KeGetCurrentIrql());
    Release(fm, "ExReleaseFastMutex");
    KeLowerIrql(old);
}

BOOLEAN FASTCALL ExTryToAcquireFastMutex(PFAST_MUTEX fm) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL) VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ExTryToAcquireFastMutex", "called at IRQL %u", irql);
    KIRQL old = KfRaiseIrql(APC_LEVEL);
    // A failed try must leave Count alone: a decrement would make Release signal the event for a
    // waiter that does not exist.
    if (InterlockedCompareExchange(&fm->Count, 0, 1) != 1) {
        KeLowerIrql(old);
        return FALSE;
    }
    fm->Owner = KeGetCurrentThread();
    fm->OldIrql = old;
    Current().heldFastMutexes++;
    return TRUE;
}

// Leaves the IRQL and OldIrql untouched, so it pairs with ExReleaseFastMutexUnsafe;
// ExReleaseFastMutex would lower to a value this call never stored.
VOID FASTCALL ExAcquireFastMutexUnsafe(PFAST_MUTEX fm) {
    if (KeGetCurrentIrql() > APC_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ExAcquireFastMutexUnsafe", "called at IRQL %u", KeGetCurrentIrql());
    Acquire(fm, "ExAcquireFastMutexUnsafe");
}

VOID FASTCALL ExReleaseFastMutexUnsafe(PFAST_MUTEX fm) { Release(fm, "ExReleaseFastMutexUnsafe"); }

} // extern "C"
