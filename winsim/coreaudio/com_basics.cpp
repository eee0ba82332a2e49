// The COM basics Core Audio clients need until winsim's user mode has COM of its own: apartments
// per thread (CoInitialize(Ex), CoUninitialize) and CoCreateInstance of the machine's system
// classes (MMDeviceEnumerator). In-process servers from the registry are not served here. Weak:
// where user mode's own COM is built in, its functions are taken, and its CoCreateInstance
// serves the system classes through SystemClassInstance.
#include "coreaudio/coreaudio_com.h"

#include <objbase.h>

// Weak: kernel-mode units of the library define the same identifier from punknown.h.
EXTERN_C const IID __attribute__((weak)) IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID __attribute__((weak)) IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace winsim::coreaudio::detail {
HRESULT SystemClassInstance(REFCLSID clsid, REFIID iid, void** out);
namespace {
struct Apartment {
    int count = 0;
    DWORD model = 0;
};
thread_local Apartment t_apartment;
} // namespace
} // namespace winsim::coreaudio::detail

using namespace winsim::coreaudio::detail;

extern "C" {

__attribute__((weak)) HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID, DWORD model)
{
    winsim::user::UserCall call("CoInitializeEx");
    DWORD kind = model & COINIT_APARTMENTTHREADED;
    if (t_apartment.count > 0) {
        if (t_apartment.model != kind) return RPC_E_CHANGED_MODE;
        t_apartment.count++;
        return S_FALSE;
    }
    t_apartment.count = 1;
    t_apartment.model = kind;
    return S_OK;
}

__attribute__((weak)) HRESULT STDAPICALLTYPE CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

__attribute__((weak)) void STDAPICALLTYPE CoUninitialize(void)
{
    winsim::user::UserCall call("CoUninitialize");
    if (t_apartment.count > 0) t_apartment.count--;
}

__attribute__((weak)) HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv)
{
    winsim::user::UserCall call("CoCreateInstance");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    if (outer) return CLASS_E_NOAGGREGATION;
    return SystemClassInstance(clsid, riid, ppv);
}

} // extern "C"
