// The driver's remove lock, and the core gate built on the same counter.
#include "driver.h"

VOID InitializeRemoveLock(PDRV_REMOVE_LOCK lock)
{
    KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
    lock->Count = 1;
    lock->Removing = FALSE;
}

static VOID DropReference(PDRV_REMOVE_LOCK lock)
{
    if (InterlockedDecrement(&lock->Count) == 0) {
        KeSetEvent(&lock->RemoveEvent, IO_NO_INCREMENT, FALSE);
    }
}

NTSTATUS AcquireRemoveLock(PDRV_REMOVE_LOCK lock)
{
    InterlockedIncrement(&lock->Count);
    if (lock->Removing) {
        DropReference(lock);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

VOID ReleaseRemoveLock(PDRV_REMOVE_LOCK lock)
{
    DropReference(lock);
}

VOID ReleaseRemoveLockAndWait(PDRV_REMOVE_LOCK lock)
{
    lock->Removing = TRUE;
    KeMemoryBarrier();
    DropReference(lock); // the caller's reference
    DropReference(lock); // the lock's own reference
    KeWaitForSingleObject(&lock->RemoveEvent, Executive, KernelMode, FALSE, NULL);
}

// The gate starts closed: no core, no own reference.
VOID CoreGateInitialize(PFDO_EXTENSION ext)
{
    KeInitializeEvent(&ext->CoreGate.RemoveEvent, NotificationEvent, TRUE);
    ext->CoreGate.Count = 0;
    ext->CoreGate.Removing = TRUE;
}

// A new core is in place: give the gate its own reference back and let users in. A user that
// is backing off from the closed gate at this moment still balances its own increment.
VOID CoreGateOpen(PFDO_EXTENSION ext)
{
    KeClearEvent(&ext->CoreGate.RemoveEvent);
    InterlockedIncrement(&ext->CoreGate.Count);
    KeMemoryBarrier();
    ext->CoreGate.Removing = FALSE;
}

// Returns the core with a reference that keeps it alive until CoreGateLeave, or NULL when the
// device has no core (a NULL result needs no CoreGateLeave).
struct _AUDIO_CORE* CoreGateEnter(PFDO_EXTENSION ext)
{
    if (!NT_SUCCESS(AcquireRemoveLock(&ext->CoreGate))) {
        return NULL;
    }
    struct _AUDIO_CORE* core = ext->Core;
    if (core == NULL) {
        ReleaseRemoveLock(&ext->CoreGate);
    }
    return core;
}

VOID CoreGateLeave(PFDO_EXTENSION ext)
{
    ReleaseRemoveLock(&ext->CoreGate);
}

// Shuts the gate and waits until every user that got in has left.
VOID CoreGateClose(PFDO_EXTENSION ext)
{
    if (ext->CoreGate.Removing) {
        return;
    }
    ext->CoreGate.Removing = TRUE;
    KeMemoryBarrier();
    DropReference(&ext->CoreGate);
    // A user backing off from an earlier closed gate may have left the event signalled: the
    // count, re-read after every wake-up, is what decides.
    while (InterlockedCompareExchange(&ext->CoreGate.Count, 0, 0) != 0) {
        KeWaitForSingleObject(&ext->CoreGate.RemoveEvent, Executive, KernelMode, FALSE, NULL);
        KeClearEvent(&ext->CoreGate.RemoveEvent);
    }
}
