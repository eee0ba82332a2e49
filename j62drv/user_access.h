// Access to user address space from kernel mode. The system raises an exception where a user
// mapping or a user pointer fails; these helpers turn that into a NULL result or an error
// status (one implementation per toolchain).
#pragma once
#include "kernel_headers.h"

// Maps the pages of a built MDL into the current process (UserMode, cached). NULL when the
// system refuses.
PVOID MapLockedPagesToUser(PMDL mdl);

// User buffers named inside a control request: addresses in the requesting process, reached
// only through these helpers, in the requesting thread. Each probes the whole range for the
// access it needs and touches it inside exception handling; a bad address answers the status
// the probe or the access raised (STATUS_ACCESS_VIOLATION, STATUS_DATATYPE_MISALIGNMENT) and
// nothing is copied.
NTSTATUS ProbeUserBuffer(ULONG64 userAddress, SIZE_T length, BOOLEAN forWrite);
NTSTATUS CopyFromUser(PVOID destination, ULONG64 userSource, SIZE_T length);
NTSTATUS CopyToUser(ULONG64 userDestination, const VOID* source, SIZE_T length);
