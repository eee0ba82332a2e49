// The class-factory glue of the in-process server: CUnknown, the non-delegating IUnknown with a
// reference count and the controlling outer object, counting live objects for DllCanUnloadNow;
// the class factory; the DLL's class table; the module handle the DLL was loaded as.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <atomic>

// The non-delegating IUnknown of an aggregatable object (the IUnknown slot order).
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // outer: the controlling object, or NULL for an object that controls itself.
    explicit CUnknown(IUnknown* outer);
    virtual ~CUnknown();

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    IUnknown* GetOwner() const { return Owner; }

    // Live objects of the DLL and factory locks.
    static LONG ObjectCount();
    static LONG LockCount();
    static void Lock(BOOL lock);

private:
    IUnknown* Owner;
    std::atomic<LONG> References;
};

typedef CUnknown* (*CreatorFunction)(IUnknown* outer, HRESULT* result);

struct ClassTemplate {
    const CLSID* Clsid;
    const char* Name;
    CreatorFunction Creator;
};

class CClassFactory : public IClassFactory {
public:
    explicit CClassFactory(const ClassTemplate* entry);
    virtual ~CClassFactory() {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    const ClassTemplate* Entry;
    std::atomic<LONG> References;
};

// The module the DLL was loaded as (DllMain's instance).
HINSTANCE AsioModule();
