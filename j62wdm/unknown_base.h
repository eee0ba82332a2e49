// The reference-counted base of the driver's port-class objects: the non-delegating unknown
// with its count and the outer unknown (the object itself when none is given), and allocation
// from the pool type port class asks for, zero-filled, with the driver's tag.
#pragma once
#include "kernel_headers.h"

// The object's own unknown, whose table matches IUnknown's so that it can stand for it.
struct INonDelegatingUnknown {
    virtual NTSTATUS STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

class CUnknown : public INonDelegatingUnknown {
public:
    explicit CUnknown(PUNKNOWN OuterUnknown);
    virtual ~CUnknown() {}

    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    PUNKNOWN OuterUnknown() const { return m_OuterUnknown; }

    static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
    static void operator delete(void* object);
    static void operator delete(void* object, size_t) { operator delete(object); }
    static void operator delete(void* object, POOL_TYPE, ULONG) { operator delete(object); }

private:
    volatile LONG m_RefCount;
    PUNKNOWN m_OuterUnknown;
};

// The three IUnknown methods of an interface the object implements: forwarded to the outer
// unknown.
#define IMPLEMENT_FORWARDING_UNKNOWN                                                            \
    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID InterfaceId, PVOID* Interface) override   \
    {                                                                                           \
        return OuterUnknown()->QueryInterface(InterfaceId, Interface);                         \
    }                                                                                           \
    ULONG STDMETHODCALLTYPE AddRef() override { return OuterUnknown()->AddRef(); }               \
    ULONG STDMETHODCALLTYPE Release() override { return OuterUnknown()->Release(); }
