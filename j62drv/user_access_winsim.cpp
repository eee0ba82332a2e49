// Linux build over winsim: a failing user mapping returns NULL instead of raising, and user
// buffers are probed and copied by winsim's fault-safe routines, which answer the status that
// ProbeForRead/ProbeForWrite or the access would raise on Windows.
#include "user_access.h"

#include <winsim_usercopy.h>

PVOID MapLockedPagesToUser(PMDL mdl)
{
    return MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, NULL, FALSE, NormalPagePriority);
}

NTSTATUS ProbeUserBuffer(ULONG64 userAddress, SIZE_T length, BOOLEAN forWrite)
{
    return WinsimProbeUser((const VOID*)(ULONG_PTR)userAddress, length, forWrite);
}

NTSTATUS CopyFromUser(PVOID destination, ULONG64 userSource, SIZE_T length)
{
    return WinsimCopyFromUser(destination, (const VOID*)(ULONG_PTR)userSource, length);
}

NTSTATUS CopyToUser(ULONG64 userDestination, const VOID* source, SIZE_T length)
{
    return WinsimCopyToUser((PVOID)(ULONG_PTR)userDestination, source, length);
}
