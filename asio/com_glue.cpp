// CUnknown, the class factory and the DLL's two COM exports with its class table (one entry,
// the driver object).
#include "com_glue.h"

#include "asio_driver.h"

#include <initguid.h>

#include "asio_ids.h"

namespace {

// Counts the CUnknown objects between constructor and destructor; g_locks holds LockServer calls
// not yet undone. Both are atomic, so threads can change them without a lock.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

// Factories keep a pointer to their entry, so the table must outlive them; static storage ensures
// that.
const ClassTemplate g_templates[] = {
    {&CLSID_J62Asio, J62ASIO_CLASS_NAME, AsioDirectSound::CreateInstance},
};

} // namespace

// The count starts at 0, so whoever creates the object must take a reference before anything can
// release one.
CUnknown::CUnknown(IUnknown* outer) : References(0)
{
    Inner.Object = this;
    // The outer object is stored without AddRef: it holds the inner one, and a reference back
    // would keep both alive forever.
    Owner = outer ? outer : &Inner;
    ++g_objects;
}

CUnknown::~CUnknown()
{
    --g_objects;
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = &Inner;
        // The reference goes on the object's own count, because Release through Inner drops that
        // count and not the outer object's.
        NonDelegatingAddRef();
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef()
{
    return (ULONG)++References;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease()
{
    LONG left = --References;
    if (left == 0) {
        // Guards against a release from inside the destructor.
        References = 1;
        delete this;
        return 0;
    }
    return (ULONG)left;
}

LONG CUnknown::ObjectCount() { return g_objects; }
LONG CUnknown::LockCount() { return g_locks; }

void CUnknown::Lock(BOOL lock)
{
    if (lock) {
        ++g_locks;
    } else {
        --g_locks;
    }
}

// Unlike CUnknown, a factory is born with one reference, which belongs to whoever asked for it.
CClassFactory::CClassFactory(const ClassTemplate* entry) : Entry(entry), References(1) {}

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef()
{
    return (ULONG)++References;
}

ULONG STDMETHODCALLTYPE CClassFactory::Release()
{
    LONG left = --References;
    if (left == 0) {
        delete this;
    }
    // The local copy is returned because the member may be gone by now.
    return (ULONG)left;
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = NULL;
    // An aggregating outer object has to receive the non-delegating IUnknown, so any other
    // interface is refused before an object is made.
    if (outer && !IsEqualGUID(riid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT result = S_OK;
    CUnknown* object = Entry->Creator(outer, &result);
    if (!object) {
        return E_OUTOFMEMORY;
    }
    // The object lives from its first reference on; the query's reference is the caller's.
    object->NonDelegatingAddRef();
    HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    // After a successful query that counted on this object, the count goes from 2 to 1; after a
    // failed one it goes from 1 to 0, which deletes the object.
    object->NonDelegatingRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock)
{
    CUnknown::Lock(lock);
    return S_OK;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = NULL;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (const ClassTemplate& entry : g_templates) {
        if (IsEqualGUID(rclsid, *entry.Clsid)) {
            CClassFactory* factory = new CClassFactory(&entry);
            if (!factory) {
                return E_OUTOFMEMORY;
            }
            *ppv = static_cast<IClassFactory*>(factory);
            // The factory's initial reference passes to the caller, so no AddRef is needed.
            return S_OK;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow(void)
{
    // A remaining listener window is enough to keep the DLL loaded, even with no objects or locks
    // left.
    return CUnknown::LockCount() == 0 && CUnknown::ObjectCount() == 0 && AsioListenerWindows() == 0 ? S_OK : S_FALSE;
}
