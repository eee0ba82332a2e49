// IUnknown as kernel-mode code sees it, and the COM declaration macros of port class's headers.
// Interfaces are plain classes of pure virtual methods without a virtual destructor, so their
// tables have the Windows slot order.
#pragma once

#include "wdm.h"

#ifndef PURE
#define PURE = 0
#endif
#define THIS void
#define THIS_
#define STDMETHOD(method) virtual NTSTATUS STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP NTSTATUS STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base
#ifndef DECLSPEC_NOVTABLE
#define DECLSPEC_NOVTABLE
#endif

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

DECLARE_INTERFACE(IUnknown) {
    STDMETHOD_(NTSTATUS, QueryInterface)(THIS_ REFIID InterfaceId, PVOID* Interface) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
};
typedef IUnknown* PUNKNOWN;

// Creates an object of a class that port class knows: the port or miniport named by ClassId.
typedef NTSTATUS (*PFNCREATEINSTANCE)(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);
