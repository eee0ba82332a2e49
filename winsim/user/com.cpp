// COM of ole32 for in-process servers. CoInitialize(Ex) enters the calling thread into an
// apartment (counted per thread); CoCreateInstance finds the class's server under
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, loads it with LoadLibrary once per process,
// asks its DllGetClassObject for the class factory and the factory for the object.
// CoFreeUnusedLibraries unloads the servers whose DllCanUnloadNow answers S_OK; the last
// CoUninitialize of a process unloads every server it loaded.
#include "user/win32_internal.h"

#include <objbase.h>

#include <algorithm>

namespace winsim::coreaudio::detail {
// Creating an object leads from a class id to an image path in the registry, from there to a
// loaded module, and on to the factory that the module exports. Two pieces of state steer this: a
// count for the calling thread, which must be above zero before CoGetClassObject or
// CoCreateInstance does any work, and a list for the process of the modules loaded so far.
// CoInitializeEx and CoUninitialize must be paired on the same thread, because the modules are
// released in bulk when the last counted thread leaves. CoFreeUnusedLibraries walks the same list
// earlier and asks the modules themselves.
HRESULT SystemClassInstance(REFCLSID clsid, REFIID iid, void** out);
}

namespace winsim::user {
namespace {

// A count of 0 means the thread is in no apartment; model has a meaning while count is above 0.
struct Apartment {
    int count = 0;
    DWORD model = 0;
};
thread_local Apartment t_apartment;

struct ComServers {
    int initializedThreads = 0;
    // The path is compared exactly as registered, so two classes with the same path share one
    // entry and one LoadLibrary reference.
    std::vector<std::pair<std::string, HMODULE>> servers; // image path -> module
};
// Its address, not its value, is what ServersOf passes to FacilityOf.
const char kTag = 0;

ComServers& ServersOf(Process* process) { return FacilityOf<ComServers>(process, &kTag); }

std::u16string GuidText(REFGUID g) {
    // The text has 38 characters, braces and hyphens included, so 39 with the terminator fit.
    char buf[40];
    snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    std::u16string s;
    for (const char* c = buf; *c; ++c) s.push_back((char16_t)*c);
    return s;
}

// The server image registered for the class; empty when none.
std::string ServerPath(REFCLSID clsid) {
    std::u16string key = u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32";
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (LPCWSTR)key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
    WCHAR value[MAX_PATH + 1] = {};
    // The last element stays outside the size offered to the query, so a value stored without a
    // terminator still ends at the zero set above.
    DWORD size = sizeof(value) - sizeof(WCHAR);
    DWORD type = 0;
    LONG status = RegQueryValueExW(handle, nullptr, nullptr, &type, (LPBYTE)value, &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    std::string path;
    for (const WCHAR* c = value; *c; ++c) path.push_back((char)*c);
    return path;
}

HRESULT ClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    Process* process = CurrentProcess();
    std::string path = ServerPath(clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    ComServers& servers = ServersOf(process);
    HMODULE module = nullptr;
    for (auto& [p, m] : servers.servers)
        if (p == path) module = m;
    if (!module) {
        module = LoadLibraryA(path.c_str());
        if (!module) return CO_E_DLLNOTFOUND;
        // The module is recorded before its export is looked up, so one without DllGetClassObject
        // is not loaded a second time and is still freed by FreeServers.
        servers.servers.push_back({path, module});
    }
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>((void*)GetProcAddress(module, "DllGetClassObject"));
    if (!get) return CO_E_ERRORINDLL;
    return get(clsid, riid, ppv);
}

// With all set, DllCanUnloadNow is not asked. Otherwise a server that lacks this export stays
// loaded.
void FreeServers(Process* process, bool all) {
    ComServers& servers = ServersOf(process);
    for (auto it = servers.servers.begin(); it != servers.servers.end();) {
        auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>((void*)GetProcAddress(it->second, "DllCanUnloadNow"));
        if (all || (canUnload && canUnload() == S_OK)) {
            FreeLibrary(it->second);
            it = servers.servers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

size_t LoadedComServers(Process* process) { return ServersOf(process).servers.size(); }

} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID, DWORD model) {
    UserCall call("CoInitializeEx");
    // Flags besides the threading model are masked off: COINIT_APARTMENTTHREADED with
    // COINIT_DISABLE_OLE1DDE gives the same kind as COINIT_APARTMENTTHREADED alone, so a later
    // call with either is no change of mode.
    DWORD kind = model & COINIT_APARTMENTTHREADED;
    if (t_apartment.count > 0) {
        if (t_apartment.model != kind) return RPC_E_CHANGED_MODE;
        t_apartment.count++;
        // S_FALSE counts as a success and needs its own CoUninitialize.
        return S_FALSE;
    }
    t_apartment.count = 1;
    t_apartment.model = kind;
    // This counts threads, not calls: nested calls on one thread returned above.
    ServersOf(call.process()).initializedThreads++;
    return S_OK;
}

HRESULT STDAPICALLTYPE CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void STDAPICALLTYPE CoUninitialize(void) {
    UserCall call("CoUninitialize");
    if (t_apartment.count == 0) return;
    if (--t_apartment.count > 0) return;
    ComServers& servers = ServersOf(call.process());
    if (--servers.initializedThreads == 0) FreeServers(call.process(), true);
}

HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* ppv) {
    UserCall call("CoGetClassObject");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
    // A combined mask such as CLSCTX_ALL passes because it contains the in-process bit.
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    return ClassObject(clsid, riid, ppv);
}

HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv) {
    UserCall call("CoCreateInstance");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    // The machine's own system classes (the audio endpoint enumerator) come first.
    if (!outer) {
        HRESULT system = winsim::coreaudio::detail::SystemClassInstance(clsid, riid, ppv);
        // An answer other than "not registered", even a failure, is final; the registry is not
        // tried after it.
        if (system != REGDB_E_CLASSNOTREG) return system;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = ClassObject(clsid, IID_IClassFactory, (LPVOID*)&factory);
    if (FAILED(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, riid, ppv);
    // The factory is needed for one object, so its reference is dropped whether or not
    // CreateInstance succeeded.
    factory->Release();
    return hr;
}

void STDAPICALLTYPE CoFreeUnusedLibraries(void) {
    UserCall call("CoFreeUnusedLibraries");
    FreeServers(call.process(), false);
}

HRESULT STDAPICALLTYPE CLSIDFromString(LPCWSTR text, LPCLSID clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    char buf[64] = {};
    // At most 63 characters are copied, which leaves the last zero of buf as the terminator for
    // sscanf.
    for (int i = 0; i < 63 && text[i]; i++) buf[i] = (char)text[i];
    unsigned d1, d2, d3, b[8];
    if (sscanf(buf, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
               &b[6], &b[7]) != 11)
        return CO_E_CLASSSTRING;
    clsid->Data1 = d1;
    clsid->Data2 = (unsigned short)d2;
    clsid->Data3 = (unsigned short)d3;
    for (int i = 0; i < 8; i++) clsid->Data4[i] = (unsigned char)b[i];
    return S_OK;
}

int STDAPICALLTYPE StringFromGUID2(REFGUID guid, LPWSTR text, int size) {
    std::u16string s = GuidText(guid);
    // The size counts characters with the terminator: 39 is enough, while 38 returns 0 and leaves
    // the text untouched.
    if (!text || size < (int)s.size() + 1) return 0;
    std::copy(s.begin(), s.end(), (char16_t*)text);
    text[s.size()] = 0;
    return (int)s.size() + 1;
}

} // extern "C"
