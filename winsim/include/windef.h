// Basic Win32 definitions: handle types of the windowing and module world, the generic
// character type, BOOL helpers. Built on the shared base types of winsim_base.h.
#pragma once
#include "winsim_base.h"

// Each handle type is a pointer to a one-member struct of its own, so the compiler refuses an
// HBRUSH where an HPEN is expected, although both are plain 8-byte pointers. DECLARE_HANDLE(HWND)
// yields struct HWND__ and HWND as a pointer to it. The generic text types and TEXT follow
// UNICODE, which must be set before the header is first included.
#define DECLARE_HANDLE(name) \
    struct name##__ {        \
        int unused;          \
    };                       \
    typedef struct name##__* name

DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HKEY);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HICON);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HBITMAP);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HFONT);
DECLARE_HANDLE(HPEN);
DECLARE_HANDLE(HRGN);
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
typedef HKEY* PHKEY;
// As void*, it takes a pen, brush, font or bitmap without a cast; the way back needs one in C++.
typedef void* HGDIOBJ;
typedef void* HLOCAL;
typedef void* HGLOBAL;
typedef HANDLE HDEVNOTIFY;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef int WINBOOL;
typedef float* PFLOAT;

typedef INT_PTR(WINAPI* FARPROC)();
typedef INT_PTR(WINAPI* NEARPROC)();
typedef INT_PTR(WINAPI* PROC)();

#define WINBASEAPI EXTERN_C __attribute__((visibility("default")))
#define WINUSERAPI EXTERN_C __attribute__((visibility("default")))
#define WINADVAPI EXTERN_C __attribute__((visibility("default")))
#define WINAPI_INLINE
#define FAR
#define NEAR
#ifndef far
#define far
#endif
#ifndef near
#define near
#endif
#define MAX_PATH 260

#ifndef NOMINMAX
#ifndef max
// The chosen argument is evaluated twice: max(i++, 0) with i at 5 yields 6 and leaves i at 7.
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#endif

// Generic text: the W forms with UNICODE, the A forms without.
#ifdef UNICODE
typedef WCHAR TCHAR;
typedef WCHAR TBYTE;
#define __TEXT(quote) _CRT_WIDE(quote)
#else
typedef char TCHAR;
typedef unsigned char TBYTE;
#define __TEXT(quote) quote
#endif
// The extra step expands a macro argument before the prefix is pasted on.
#define TEXT(quote) __TEXT(quote)
typedef TCHAR* LPTSTR;
typedef TCHAR* PTSTR;
typedef const TCHAR* LPCTSTR;
typedef const TCHAR* PCTSTR;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

// By Win32 convention right and bottom lie just outside: left 10, right 30 is 20 wide.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;
