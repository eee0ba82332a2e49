// Basic Windows x64 types, shared by the kernel-mode headers (ntdef.h, wdm.h) and the
// user-mode headers (windows.h and the rest). Widths are those of Windows x64: LONG/ULONG are
// 32-bit, pointers and ULONG_PTR 64-bit, WCHAR 16-bit.
//
// Wide characters: on Linux wchar_t is 32-bit, so WCHAR is char16_t here (on Windows it is a
// 16-bit wchar_t). Code that has to build for both writes its wide literals as
// _CRT_WIDE("text"), which is L"text" with the Windows headers and u"text" with these, and
// uses WCHAR (never wchar_t) for its wide characters.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <stdarg.h>

#include "sal.h"

#if !defined(__x86_64__) && !defined(__aarch64__)
#error "winsim models Windows x64: a 64-bit host is required"
#endif

#ifndef _WIN64
// Lays the Windows x64 data model over a Linux compiler, so that code written for Windows headers
// builds with the same type widths and struct layouts. Fixed-width typedefs replace the C types
// whose size differs, annotations and calling conventions become compiler attributes or vanish,
// and helper macros cover alignment, field offsets, word packing and status tests. The order
// matters: pointer types, unions and strings build on the scalar typedefs above them.
#define _WIN64 1
#endif
#ifndef _AMD64_
// Also defined on an ARM64 host, so conditional code takes its x64 branch there too.
#define _AMD64_ 1
#endif

#ifdef __cplusplus
// In C++ this turns off name mangling for a single declaration, so that C and C++ sources link to
// the same symbol. Repeating it inside an EXTERN_C_START block is harmless.
#define EXTERN_C extern "C"
#define EXTERN_C_START extern "C" {
#define EXTERN_C_END }
#else
#define EXTERN_C extern
#define EXTERN_C_START
#define EXTERN_C_END
#endif

// Calling conventions: x64 has one, so every Windows convention is the platform's.
#define NTAPI
#define NTAPI_INLINE
#define WINAPI
#define WINAPIV
#define APIENTRY
#define CALLBACK
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define FASTCALL
#define __stdcall
#define __cdecl
#define __fastcall
#define CDECL

// Keeps the symbol exported from a shared object even when the build hides symbols by default.
#define NTSYSAPI EXTERN_C __attribute__((visibility("default")))
#define NTKERNELAPI EXTERN_C __attribute__((visibility("default")))
#define NTHALAPI EXTERN_C __attribute__((visibility("default")))
#define NTSYSCALLAPI EXTERN_C __attribute__((visibility("default")))
#define DECLSPEC_IMPORT
#define DECLSPEC_EXPORT __attribute__((visibility("default")))
#define DECLSPEC_NORETURN __attribute__((noreturn))
#define DECLSPEC_NOINLINE __attribute__((noinline))
#define DECLSPEC_ALIGN(x) __attribute__((aligned(x)))
// A weak symbol lets several source files define the same variable while the linker keeps one,
// which is what selectany is for.
#define DECLSPEC_SELECTANY __attribute__((weak))
#define DECLSPEC_NOVTABLE
#define DECLSPEC_NOTHROW
#define DECLSPEC_CACHEALIGN DECLSPEC_ALIGN(64)
#define DECLSPEC_DEPRECATED
#define DECLSPEC_GUARDNOCF
// Being static, each source file gets its own copy and no symbol is exported. __forceinline below
// leaves the linkage to the declaration.
#define FORCEINLINE static inline __attribute__((always_inline))
#define __forceinline inline __attribute__((always_inline))
#define POINTER_ALIGNMENT DECLSPEC_ALIGN(8)

// __declspec(x) for the few x that Windows code uses; unknown ones fail to compile.
#define __declspec(x) __winsim_declspec_##x
#define __winsim_declspec_dllexport __attribute__((visibility("default")))
#define __winsim_declspec_dllimport
#define __winsim_declspec_noinline __attribute__((noinline))
#define __winsim_declspec_noreturn __attribute__((noreturn))
#define __winsim_declspec_selectany __attribute__((weak))
#define __winsim_declspec_novtable
#define __winsim_declspec_nothrow
// The argument passes through the pasting: __declspec(align(16)) becomes
// __winsim_declspec_align(16) and then aligned(16).
#define __winsim_declspec_align(n) __attribute__((aligned(n)))
#define __winsim_declspec_uuid(s)

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define UNALIGNED
#define RESTRICTED_POINTER
#define VOID void

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* PCVOID;
typedef const void* LPCVOID;
typedef void* PVOID64;

typedef char CHAR;
typedef signed char SCHAR;
typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef short SHORT;
typedef unsigned short USHORT;
typedef unsigned short WORD;
typedef int INT;
typedef unsigned int UINT;
// Built on int32_t because long is 64-bit on 64-bit Linux; using long would change the layout of
// every struct with a LONG in it.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int32_t LONG32;
typedef uint32_t ULONG32;
typedef uint32_t DWORD32;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef uint64_t DWORD64;
typedef uint64_t DWORDLONG;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef ULONG_PTR KAFFINITY, *PKAFFINITY;
typedef float FLOAT;
typedef double DOUBLE;

typedef char CCHAR;
typedef short CSHORT;
typedef ULONG CLONG;
// One byte, whereas BOOL takes four. Storing a BOOL of 0x100 here leaves 0, so compare with != 0
// before narrowing.
typedef UCHAR BOOLEAN;
typedef int BOOL;
// Signed on purpose: failure codes have the top bit set, and NT_SUCCESS is a test for a value that
// is not negative.
typedef LONG NTSTATUS;
typedef LONG HRESULT;
typedef ULONG LCID;
typedef USHORT LANGID;
typedef ULONG ACCESS_MASK;
typedef LONG KPRIORITY;
typedef ULONG LOGICAL;
typedef UCHAR FCHAR;
typedef USHORT FSHORT;
typedef ULONG FLONG;

// In C++ this is a type of its own, so L"" literals and the wcs functions of the C library, which
// use the 32-bit wchar_t, don't accept it.
typedef char16_t WCHAR;
static_assert(sizeof(WCHAR) == 2, "WCHAR is 16-bit on Windows");

typedef CHAR* PCHAR;
typedef CHAR* PCH;
typedef CHAR* LPCH;
typedef CHAR* PSTR;
typedef CHAR* LPSTR;
typedef CHAR* PSZ;
// By convention a ZZ string is a list: each string ends in a zero and an empty string ends the
// list.
typedef CHAR* PZZSTR;
typedef const CHAR* PCCH;
typedef const CHAR* LPCCH;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSZ;
typedef const CHAR* PCZZSTR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWCH;
typedef WCHAR* LPWCH;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* NWPSTR;
typedef WCHAR* PZZWSTR;
typedef WCHAR* PZPWSTR;
typedef const WCHAR* PCWCH;
typedef const WCHAR* LPCWCH;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCZZWSTR;
typedef UCHAR* PUCHAR;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef SHORT* PSHORT;
typedef USHORT* PUSHORT;
typedef WORD* PWORD;
typedef WORD* LPWORD;
typedef INT* PINT;
typedef UINT* PUINT;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef ULONG* PULONG;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef LONG64* PLONG64;
typedef ULONG64* PULONG64;
typedef DWORD64* PDWORD64;
typedef LONG_PTR* PLONG_PTR;
typedef ULONG_PTR* PULONG_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef SIZE_T* PSIZE_T;
typedef SSIZE_T* PSSIZE_T;
typedef BOOLEAN* PBOOLEAN;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef NTSTATUS* PNTSTATUS;
typedef ACCESS_MASK* PACCESS_MASK;
typedef CCHAR* PCCHAR;
typedef CSHORT* PCSHORT;
typedef CLONG* PCLONG;
typedef PVOID* PPVOID;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void*)0)
#endif
#endif

// The MIN values are bit patterns, not negative numbers: MINCHAR is 128 as an int and MINLONG an
// unsigned 0x80000000. Cast them to CHAR, SHORT or LONG before comparing.
#define MINCHAR 0x80
#define MAXCHAR 0x7f
#define MINSHORT 0x8000
#define MAXSHORT 0x7fff
#define MINLONG 0x80000000
#define MAXLONG 0x7fffffff
#define MAXUCHAR 0xff
#define MAXUSHORT 0xffff
#define MAXULONG 0xffffffffu
#define MAXLONGLONG (0x7fffffffffffffffLL)
#define MAXULONGLONG (0xffffffffffffffffULL)
#define MAXULONG_PTR (~((ULONG_PTR)0))
#define MAXLONG_PTR ((LONG_PTR)(MAXULONG_PTR >> 1))
#define MAXSIZE_T ((SIZE_T)~((SIZE_T)0))
#define MAXDWORD 0xffffffffu
#define MAXUINT ((UINT)~((UINT)0))
#define MAXINT ((INT)(MAXUINT >> 1))

// Two 32-bit halves over one 64-bit value, low half first as on a little-endian machine: a
// QuadPart of 0x100000002 has HighPart 1 and LowPart 2. HighPart is signed so that it carries the
// sign. The unnamed struct and u are the same bytes under two spellings.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

typedef struct _LUID {
    ULONG LowPart;
    LONG HighPart;
} LUID, *PLUID;

// Meant to be embedded in a larger struct, which CONTAINING_RECORD finds again from the link. By
// Windows convention the list is a ring through its head, and an empty head points to itself both
// ways, so a zeroed head is not an empty list.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY, *PRLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

// A counted string: "abc" has Length 6, and MaximumLength 8 if the terminating zero is part of
// Buffer. Divide by sizeof(WCHAR) for characters, and don't scan for a zero, as there need not be
// one.
typedef struct _UNICODE_STRING {
    USHORT Length;        // bytes, without a terminating zero
    USHORT MaximumLength; // bytes of Buffer
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, *PSTRING, ANSI_STRING, *PANSI_STRING, OEM_STRING, *POEM_STRING;
typedef const STRING* PCSTRING;
typedef const ANSI_STRING* PCANSI_STRING;

#define UNICODE_NULL ((WCHAR)0)
#define ANSI_NULL ((CHAR)0)
// The largest even value a USHORT holds, as lengths count whole 2-byte characters; it equals 32767
// characters.
#define UNICODE_STRING_MAX_BYTES ((USHORT)65534)
#define UNICODE_STRING_MAX_CHARS (32767)

// Wide literal that is L"..." with the Windows headers and u"..." here (see the top of the file).
#ifndef _CRT_WIDE
#define __CRT_WIDE(_String) u##_String
// Goes through a second macro so that an argument which is itself a macro is expanded first;
// pasting directly would glue u to the macro's name.
#define _CRT_WIDE(_String) __CRT_WIDE(_String)
#endif

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
#define UFIELD_OFFSET(type, field) ((ULONG)offsetof(type, field))
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)0)->field))
// The size of a struct up to and including the field, without later padding: for MaximumLength in
// UNICODE_STRING, 2 + 2 = 4.
#define RTL_SIZEOF_THROUGH_FIELD(type, field) (FIELD_OFFSET(type, field) + RTL_FIELD_SIZE(type, field))
// Tells whether a struct of Size bytes, as reported by its sender, reaches the end of Field. A
// UNICODE_STRING with Size 4 contains MaximumLength, which ends at 4, but not Buffer, which ends
// at 16.
#define RTL_CONTAINS_FIELD(Struct, Size, Field) \
    ((((PCHAR)(&(Struct)->Field)) + sizeof((Struct)->Field)) <= (((PCHAR)(Struct)) + (Size)))
// Works on real arrays only. On a PWSTR it would quietly give 8 / 2 = 4, whatever the length of
// the buffer.
#define RTL_NUMBER_OF(A) (sizeof(A) / sizeof((A)[0]))
#define RTL_NUMBER_OF_V1(A) RTL_NUMBER_OF(A)
#define RTL_NUMBER_OF_V2(A) RTL_NUMBER_OF(A)
#define ARRAYSIZE(A) RTL_NUMBER_OF(A)
#define _ARRAYSIZE(A) RTL_NUMBER_OF(A)
// Steps back from a member to the struct around it: with the field at offset 0x10, address 0x1010
// gives 0x1000. The type and field must be the ones address really points into, as nothing checks
// them.
#define CONTAINING_RECORD(address, type, field) ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))
#define C_ASSERT(e) static_assert(e, #e)
#define UNREFERENCED_PARAMETER(P) ((void)(P))
#define DBG_UNREFERENCED_PARAMETER(P) ((void)(P))
#define DBG_UNREFERENCED_LOCAL_VARIABLE(L) ((void)(L))
#define UNREFERENCED_LOCAL_VARIABLE(L) ((void)(L))
// Clearing the low bits works only for powers of two: 13 by 8 is 13 & ~7 = 8.
#define ALIGN_DOWN_BY(length, alignment) ((ULONG_PTR)(length) & ~((ULONG_PTR)(alignment) - 1))
// Adds alignment - 1 and rounds down: 13 by 8 is 20 rounded down to 16, and 16 stays 16. A length
// close to the top of the range wraps round to a small value.
#define ALIGN_UP_BY(length, alignment) (ALIGN_DOWN_BY(((ULONG_PTR)(length) + (alignment) - 1), alignment))
#define ALIGN_DOWN_POINTER_BY(address, alignment) ((PVOID)((ULONG_PTR)(address) & ~((ULONG_PTR)(alignment) - 1)))
#define ALIGN_UP_POINTER_BY(address, alignment) (ALIGN_DOWN_POINTER_BY(((ULONG_PTR)(address) + (alignment) - 1), alignment))
// Aligns to the size of the type, which therefore has to be a power of two as well.
#define ALIGN_DOWN(length, type) ALIGN_DOWN_BY(length, sizeof(type))
#define ALIGN_UP(length, type) ALIGN_UP_BY(length, sizeof(type))

// The first argument is the low word: MAKELONG(0x5678, 0x1234) is 0x12345678. Each half is cut to
// 16 bits, so a negative low word can't spill into the high one.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// The result is unsigned. Where a packed value may be negative, such as a coordinate, cast it to
// SHORT: 0xFFFF is then -1, not 65535.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))

// Status codes and success tests (shared by kernel and user mode).
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
// The top two bits hold the severity: 0 success, 1 information, 2 warning, 3 error. NT_SUCCESS
// accepts the first two.
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
// Warnings fail NT_SUCCESS as well: 0x80000005 is negative as an NTSTATUS, and shifted right by 30
// it gives 2.
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

#include "guiddef.h"
