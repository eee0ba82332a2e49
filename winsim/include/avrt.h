// avrt: the multimedia class scheduler's thread characteristics (tasks such as "Pro Audio").
// Programs that run without it load avrt.dll with LoadLibrary and look the functions up.
#pragma once
#include "windef.h"

EXTERN_C_START

typedef enum _AVRT_PRIORITY {
    AVRT_PRIORITY_VERYLOW = -2,
    AVRT_PRIORITY_LOW,
    AVRT_PRIORITY_NORMAL,
    AVRT_PRIORITY_HIGH,
    AVRT_PRIORITY_CRITICAL
} AVRT_PRIORITY, *PAVRT_PRIORITY;

#define AVRTAPI EXTERN_C __attribute__((visibility("default")))
AVRTAPI HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR TaskName, LPDWORD TaskIndex);
AVRTAPI HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex);
AVRTAPI BOOL WINAPI AvSetMmThreadPriority(HANDLE AvrtHandle, AVRT_PRIORITY Priority);
AVRTAPI BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle);

EXTERN_C_END
