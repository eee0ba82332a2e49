// COM of ole32: apartments per thread, in-process servers created by class identifier from
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, and the unloading of servers no longer in use.
#pragma once
#include "unknwn.h"

// Declares how a thread enters COM, creates objects and leaves again. A thread initialises first,
// then creates an instance directly or fetches its class object, and balances the initialisation
// at the end. Servers are reached through the two function types at the bottom.
EXTERN_C_START

typedef enum tagCOINIT {
    COINIT_APARTMENTTHREADED = 0x2,
    // Zero, so it is the absence of the apartment bit and cannot be tested with a mask; check
    // COINIT_APARTMENTTHREADED instead.
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
// 0x1 | 0x2 | 0x4 | 0x10 = 0x17; the bit 0x8 is not among them.
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#ifndef CLASS_E_NOAGGREGATION
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#endif

#define WINOLEAPI EXTERN_C __attribute__((visibility("default"))) HRESULT STDAPICALLTYPE
#define WINOLEAPI_(type) EXTERN_C __attribute__((visibility("default"))) type STDAPICALLTYPE

WINOLEAPI CoInitialize(LPVOID pvReserved);
// A repeated call with the same model returns S_FALSE, which still counts and needs its own
// CoUninitialize. RPC_E_CHANGED_MODE does not count.
WINOLEAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
WINOLEAPI_(void) CoUninitialize(void);
WINOLEAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
WINOLEAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
WINOLEAPI_(void) CoFreeUnusedLibraries(void);
WINOLEAPI CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid);
// The braced form has 38 characters, so cchMax must be at least 39 with the terminator; too little
// room returns 0.
WINOLEAPI_(int) StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);

// The two exports every in-process server has.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
// S_OK lets the library be unloaded, S_FALSE keeps it loaded while objects or locks remain.
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)(void);

EXTERN_C_END
