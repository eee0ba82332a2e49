// winsim's fault-safe access to user memory, for drivers built without structured exception
// handling. Each routine checks the range as ProbeForRead/ProbeForWrite would (it must lie in
// the user address space of the current process) and touches it without ever faulting: a bad
// range answers the status Windows would raise (STATUS_ACCESS_VIOLATION) and nothing is copied.
#pragma once
#include "wdm.h"

EXTERN_C_START
NTKERNELAPI NTSTATUS NTAPI WinsimProbeUser(const VOID* userAddress, SIZE_T length, BOOLEAN forWrite);
NTKERNELAPI NTSTATUS NTAPI WinsimCopyFromUser(PVOID destination, const VOID* userSource, SIZE_T length);
NTKERNELAPI NTSTATUS NTAPI WinsimCopyToUser(PVOID userDestination, const VOID* source, SIZE_T length);
EXTERN_C_END
