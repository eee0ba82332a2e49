// Basic NT definitions shared by the kernel headers.
#pragma once
#include "winsim_base.h"

// Holds the small types and initialisers that kernel interfaces share: object attributes, constant
// strings, event, timer and wait kinds, client identifiers and processor modes. The initialisers
// come in a run-time form, which fills an existing record, and constant forms for static tables;
// both store the pointers they are given, so names must outlive the records.
typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef const OBJECT_ATTRIBUTES* PCOBJECT_ATTRIBUTES;

#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_OPENLINK 0x00000100L
#define OBJ_KERNEL_HANDLE 0x00000200L
#define OBJ_FORCE_ACCESS_CHECK 0x00000400L
// The union of the attribute bits above: 0x2 + 0x10 + 0x20 + 0x40 + 0x80 + 0x100 + 0x200 + 0x400 =
// 0x7F2.
#define OBJ_VALID_ATTRIBUTES 0x000007F2L

// Evaluates p once for each of the six fields, so it must have no side effects; the loop makes the
// macro a single statement.
#define InitializeObjectAttributes(p, n, a, r, s)   \
    do {                                            \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);    \
        (p)->RootDirectory = (r);                   \
        (p)->Attributes = (a);                      \
        (p)->ObjectName = (n);                      \
        (p)->SecurityDescriptor = (s);              \
        (p)->SecurityQualityOfService = NULL;       \
    } while (0)

// The literal's characters as the non-const buffer pointer that UNICODE_STRING and STRING hold.
template <class T, size_t N>
constexpr T* WinsimConstantStringBuffer(const T (&s)[N]) { return const_cast<T*>(s); }
// Length leaves out the terminator and the maximum includes it: L"abc" with two-byte characters
// gives 6 and 8. A pointer instead of an array fails to compile in the helper.
#define RTL_CONSTANT_STRING(s) {sizeof(s) - sizeof((s)[0]), sizeof(s), WinsimConstantStringBuffer(s)}
#define RTL_CONSTANT_OBJECT_ATTRIBUTES(n, a) {sizeof(OBJECT_ATTRIBUTES), NULL, (PUNICODE_STRING)(n), (a), NULL, NULL}

typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
// WaitAll is 0, so a boolean TRUE passed here would mean WaitAny.
typedef enum _WAIT_TYPE { WaitAll, WaitAny, WaitNotification, WaitDequeue } WAIT_TYPE;

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;

typedef ULONG EXECUTION_STATE;
typedef PVOID PSECURITY_DESCRIPTOR;
typedef PVOID PSID;

#define MAXIMUM_WAIT_OBJECTS 64
