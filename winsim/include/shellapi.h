// The shell's API that the panel uses: the notification area (tray) icons and the splitting of
// a command line into arguments.
#pragma once
#include "windows.h"

EXTERN_C_START

#define SHSTDAPI_(type) EXTERN_C __attribute__((visibility("default"))) type WINAPI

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
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW is 976 bytes on Windows x64");

SHSTDAPI_(BOOL) Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);
SHSTDAPI_(LPWSTR*) CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

EXTERN_C_END

#ifdef UNICODE
#define Shell_NotifyIcon Shell_NotifyIconW
#define NOTIFYICONDATA NOTIFYICONDATAW
#endif
