// The class-factory glue of the in-process server: CUnknown, the non-delegating IUnknown with a
// reference count and the controlling outer object, counting live objects for DllCanUnloadNow;
// the class factory; the DLL's class table; the module handle the DLL was loaded as.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <atomic>

class CUnknown {
public:
    // outer: the controlling object, or NULL for an object that controls itself.
    explicit CUnknown(IUnknown* outer);
    virtual ~CUnknown();

    // The non-delegating IUnknown.
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv);
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef();
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease();

    // The object's own IUnknown that does not delegate (what an aggregating outer holds).
    IUnknown* InnerUnknown() { return &Inner; }
    // The controlling object: the outer one, or the inner IUnknown.
    IUnknown* GetOwner() const { return Owner; }

    // Live objects of the DLL and factory locks.
    static LONG ObjectCount();
    static LONG LockCount();
    static void Lock(BOOL lock);

private:
    struct Unknown : public IUnknown {
        CUnknown* Object;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return Object->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return Object->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return Object->NonDelegatingRelease(); }
    };
    Unknown Inner;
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
