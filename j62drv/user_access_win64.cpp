// Windows build: the raising calls run inside J62GuardedCall (seh_guard_win64.S), whose
// exception handler catches what they raise.
#include "user_access.h"

// Packs the arguments of a raising call into a context block on the stack, runs it through
// J62GuardedCall and turns the outcome into the NULL or status that callers get. Mapping and
// copying each have their own block and routine; probes share the copy path and stop before data
// moves. Nothing is kept between calls.
extern "C" LONG J62GuardedCall(VOID (*routine)(PVOID), PVOID context);

namespace {
struct MapRequest {
    PMDL Mdl;
    PVOID Address;
};

VOID MapRoutine(PVOID context)
{
    MapRequest* request = (MapRequest*)context;
    request->Address = MmMapLockedPagesSpecifyCache(request->Mdl, UserMode, MmCached, NULL, FALSE,
                                                    NormalPagePriority);
}

struct CopyRequest {
    PVOID User;
    // Stays NULL for a probe, which never reaches the copy.
    PVOID Kernel;
    SIZE_T Length;
    BOOLEAN Write; // kernel to user
    BOOLEAN ProbeOnly;
};

VOID CopyRoutine(PVOID context)
{
    CopyRequest* request = (CopyRequest*)context;
    if (request->Write) {
        // An alignment of 1 accepts any address. The copy stays in the guarded routine because the
        // user mapping can still change after a successful probe.
        ProbeForWrite(request->User, request->Length, 1);
        if (!request->ProbeOnly) {
            RtlCopyMemory(request->User, request->Kernel, request->Length);
        }
    } else {
        ProbeForRead(request->User, request->Length, 1);
        if (!request->ProbeOnly) {
            RtlCopyMemory(request->Kernel, request->User, request->Length);
        }
    }
}

NTSTATUS GuardedCopy(CopyRequest* request)
{
    LONG code = J62GuardedCall(CopyRoutine, request);
    // Any code other than zero is passed on as the status.
    return code == 0 ? STATUS_SUCCESS : (NTSTATUS)code;
}
} // namespace

PVOID MapLockedPagesToUser(PMDL mdl)
{
    MapRequest request = {mdl, NULL};
    if (J62GuardedCall(MapRoutine, &request) != 0) {
        return NULL;
    }
    return request.Address;
}

NTSTATUS ProbeUserBuffer(ULONG64 userAddress, SIZE_T length, BOOLEAN forWrite)
{
    CopyRequest request = {(PVOID)(ULONG_PTR)userAddress, NULL, length, forWrite, TRUE};
    return GuardedCopy(&request);
}

NTSTATUS CopyFromUser(PVOID destination, ULONG64 userSource, SIZE_T length)
{
    CopyRequest request = {(PVOID)(ULONG_PTR)userSource, destination, length, FALSE, FALSE};
    return GuardedCopy(&request);
}

NTSTATUS CopyToUser(ULONG64 userDestination, const VOID* source, SIZE_T length)
{
    // The cast drops const, but with Write set the kernel side is only read.
    CopyRequest request = {(PVOID)(ULONG_PTR)userDestination, (PVOID)source, length, TRUE, FALSE};
    return GuardedCopy(&request);
}
