// The shell functions of shell32: notification-area (tray) icons, ShellExecute,
// CommandLineToArgvW.
#pragma once

#ifndef RC_INVOKED

#include "windef.h"
#include "guiddef.h"

// Declares the entry points through which a program shows a tray icon, launches a file or splits a
// command line. For an icon, the caller fills one NOTIFYICONDATAW and passes it with an NIM_
// message; hWnd and uID identify the icon across later calls, and the NIF_ bits in uFlags say
// which fields count.
EXTERN_C_START

#define SHSTDAPI EXTERN_C __attribute__((visibility("default")))

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NIF_GUID 0x00000020
#define NIF_SHOWTIP 0x00000080
#define NIS_HIDDEN 0x00000001
#define NOTIFYICON_VERSION 3
#define NOTIFYICON_VERSION_4 4

typedef struct _NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    // Shares storage: uVersion is read for NIM_SETVERSION, uTimeout for a balloon.
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

SHSTDAPI BOOL WINAPI Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);
// The result is not a real module handle: a value above 32 means success.
SHSTDAPI HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                                        LPCWSTR lpDirectory, INT nShowCmd);
SHSTDAPI HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                        LPCSTR lpDirectory, INT nShowCmd);
// The array and its strings are one block, released by a single LocalFree.
SHSTDAPI LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

EXTERN_C_END

#ifdef UNICODE
#define NOTIFYICONDATA NOTIFYICONDATAW
#define Shell_NotifyIcon Shell_NotifyIconW
#define ShellExecute ShellExecuteW
#endif

#endif // RC_INVOKED
