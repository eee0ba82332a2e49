// The registry API of advapi32 in its A and W forms: predefined keys, access rights and value
// types as Windows defines them. Keys map onto the machine's registry (HKEY_LOCAL_MACHINE is
// \Registry\Machine, HKEY_CLASSES_ROOT its SOFTWARE\Classes, HKEY_CURRENT_USER the user's hive).
#pragma once
#include "windef.h"
#include "winnt.h"

// Lets user-mode code open or create a key, read, write and delete its values, and close it. Work
// starts from a predefined root key, and each key obtained from an open or create call is passed
// to the value calls and finally to RegCloseKey. Results come back as an LSTATUS, 0 meaning
// success, rather than through a last-error value. The generic names at the end choose the W or A
// form by UNICODE.
EXTERN_C_START

typedef ACCESS_MASK REGSAM;
typedef LONG LSTATUS;

// The cast through LONG sign-extends, giving 0xFFFFFFFF80000000 as on 64-bit Windows. Without it
// the value would be 0x80000000 and would not match the constant that other code compares against.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// The same spelling as the kernel headers, which define them too.
#ifndef REG_NONE
#define REG_NONE (0ul)
// The whole group hangs on the guard of REG_NONE, so a header that defines that one must define
// the rest as well.
#define REG_SZ (1ul)
#define REG_EXPAND_SZ (2ul)
#define REG_BINARY (3ul)
#define REG_DWORD (4ul)
#define REG_DWORD_LITTLE_ENDIAN (4ul)
#define REG_DWORD_BIG_ENDIAN (5ul)
#define REG_LINK (6ul)
#define REG_MULTI_SZ (7ul)
#define REG_QWORD (11ul)
#define REG_QWORD_LITTLE_ENDIAN (11ul)
#endif
#ifndef KEY_QUERY_VALUE
#define KEY_QUERY_VALUE (0x0001)
#define KEY_SET_VALUE (0x0002)
#define KEY_CREATE_SUB_KEY (0x0004)
#define KEY_ENUMERATE_SUB_KEYS (0x0008)
#define KEY_NOTIFY (0x0010)
#define KEY_CREATE_LINK (0x0020)
#define KEY_WOW64_64KEY (0x0100)
#define KEY_WOW64_32KEY (0x0200)
// Works out to 0x20019: READ_CONTROL, then 0x01, 0x08 and 0x10. Masking out SYNCHRONIZE keeps the
// value right even if a standard right were to contain it.
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_EXECUTE ((KEY_READ) & (~SYNCHRONIZE))
// Here the mask matters: STANDARD_RIGHTS_ALL contains SYNCHRONIZE, which must go. 0x1F0000 | 0x3F
// becomes 0xF003F.
#define KEY_ALL_ACCESS                                                                                                   \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | \
      KEY_CREATE_LINK) &                                                                                                 \
     (~SYNCHRONIZE))
#endif
#ifndef REG_OPTION_NON_VOLATILE
#define REG_OPTION_RESERVED (0x00000000L)
#define REG_OPTION_NON_VOLATILE (0x00000000L)
#define REG_OPTION_VOLATILE (0x00000001L)
// The disposition reported by the create calls, not an option, though it shares the value 1 with
// REG_OPTION_VOLATILE.
#define REG_CREATED_NEW_KEY (0x00000001L)
#define REG_OPENED_EXISTING_KEY (0x00000002L)
#endif

WINADVAPI LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
WINADVAPI LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Opens the key if it exists and creates it otherwise; lpdwDisposition tells which of the two
// happened.
WINADVAPI LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                         REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                         PHKEY phkResult, LPDWORD lpdwDisposition);
WINADVAPI LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                         REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                         PHKEY phkResult, LPDWORD lpdwDisposition);
// lpcbData is in and out: the size of the buffer in bytes going in, the size of the data coming
// out. With a null lpData only the size is reported. Stored strings may lack their terminating
// zero, so don't rely on it.
WINADVAPI LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                          LPBYTE lpData, LPDWORD lpcbData);
WINADVAPI LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                          LPBYTE lpData, LPDWORD lpcbData);
WINADVAPI LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                        DWORD cbData);
// cbData is in bytes and, for strings, includes the terminating zero: "abc" takes 4 * 2 = 8 bytes
// here but 4 in the A form.
WINADVAPI LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                        DWORD cbData);
WINADVAPI LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
WINADVAPI LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Needed once for each key opened or created, or the handle leaks.
WINADVAPI LSTATUS WINAPI RegCloseKey(HKEY hKey);

EXTERN_C_END

#ifdef UNICODE
#define RegOpenKeyEx RegOpenKeyExW
#define RegCreateKeyEx RegCreateKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#else
#define RegOpenKeyEx RegOpenKeyExA
#define RegCreateKeyEx RegCreateKeyExA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#endif
