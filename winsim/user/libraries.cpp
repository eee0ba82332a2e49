// Modules of kernel32: LoadLibrary, GetProcAddress, FreeLibrary and the module handles of the
// program and its DLLs. System DLLs (kernel32, user32, advapi32, ole32, winmm, avrt, ...) are
// parts of winsim: their exports are winsim's functions of those names. Any other DLL is an
// image loaded with dlopen and attached with its DllMain. Each process gets its own copy of an
// image that another process already holds, so that a DLL's globals belong to one process as on
// Windows. What a process leaves loaded is detached and unloaded when it ends.
#include "user/win32_internal.h"

#include "gui/winsim_gui.h"

namespace winsim::gui::detail {
HINSTANCE MainImage();
}

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace winsim::user {
namespace {

// Valid accepts only records that carry this value; Unload clears it before the record is deleted.
constexpr uint64_t kModuleMagic = 0x454C55444F4D5357ULL;

// One record per process and module name. The references count the loads of that process alone, so
// two processes using the same DLL have two records.
struct Module {
    uint64_t magic = kModuleMagic;
    Process* process = nullptr;
    std::string name;   // as Windows names it: "j62asio.dll"
    std::string path;   // the image loaded (a copy for a second process)
    std::string source; // the image asked for
    void* dl = nullptr; // null for a system DLL and for the program
    HMODULE handle = nullptr; // an image's base; the record itself for a system DLL
    int references = 0;
    bool program = false;
    bool copy = false;
};

// Guards the module list and the absent DLLs. It is recursive because DllMain runs with the lock
// held and may itself call LoadLibrary or GetProcAddress on the same thread.
std::recursive_mutex g_modulesMutex;
std::vector<Module*>& AllModules() {
    static auto* v = new std::vector<Module*>;
    return *v;
}
// Only the presence of a key counts; SetSystemDllPresent adds and erases the names in lower case,
// as Load looks them up.
std::map<std::string, bool>& AbsentSystemDlls() {
    static auto* m = new std::map<std::string, bool>;
    return *m;
}

// System DLLs with the exports a program may look up by name; an empty list: every winsim
// function of the name.
const std::map<std::string, std::vector<std::string>>& SystemDlls() {
    static const std::map<std::string, std::vector<std::string>> m = {
        {"kernel32.dll", {}},
        {"user32.dll", {}},
        {"gdi32.dll", {}},
        {"advapi32.dll", {}},
        {"ole32.dll", {}},
        {"setupapi.dll", {}},
        {"hid.dll", {}},
        {"shell32.dll", {}},
        {"winmm.dll", {"timeGetTime", "timeGetDevCaps", "timeBeginPeriod", "timeEndPeriod"}},
        {"avrt.dll",
         {"AvSetMmThreadCharacteristicsA", "AvSetMmThreadCharacteristicsW", "AvSetMmThreadPriority",
          "AvRevertMmThreadCharacteristics"}},
    };
    return m;
}

std::string Lower(std::string s) {
    for (auto& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "J62Asio.so", "j62asio.dll", "j62asio" -> "j62asio.dll"
std::string WindowsName(const std::string& path) {
    std::string base = Lower(BaseName(path));
    size_t dot = base.rfind('.');
    // Only the last extension goes: "my.driver.so" becomes "my.driver.dll".
    if (dot != std::string::npos) base = base.substr(0, dot);
    return base + ".dll";
}

// Finds the image that contains this very function and opens it again with RTLD_NOLOAD, which
// gives a handle to the copy already in memory. The lookup runs once, and a null result is kept as
// well.
void* WinsimHandle() {
    static void* handle = [] {
        Dl_info info;
        if (!dladdr((void*)&WinsimHandle, &info) || !info.dli_fname) return (void*)nullptr;
        return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }();
    return handle;
}

// The name must already have the form WindowsName gives, and the caller holds g_modulesMutex. The
// program's own record is passed over, so it can't be found by name.
Module* Find(Process* process, const std::string& name) {
    for (Module* m : AllModules())
        if (m->process == process && !m->program && m->name == name) return m;
    return nullptr;
}

// The program's record is made at the first question for it. Its one reference is never dropped,
// as FreeLibrary refuses the program; the record goes with the process in UnloadModulesOf.
Module* ProgramOf(Process* process) {
    for (Module* m : AllModules())
        if (m->process == process && m->program) return m;
    auto* m = new Module;
    m->process = process;
    m->program = true;
    m->name = Lower(process->name) + ".exe";
    m->handle = winsim::gui::detail::MainImage();
    m->references = 1;
    AllModules().push_back(m);
    return m;
}

// The module a handle names in the calling process.
Module* Valid(HMODULE handle) {
    Process* process = CurrentProcess();
    // The handle is only compared and not dereferenced, so a stale or arbitrary value is simply
    // not found. A process sees its own modules; a thread without a process sees those of every
    // process. Callers hold g_modulesMutex.
    for (Module* m : AllModules())
        if (m->handle == handle && m->magic == kModuleMagic && (!process || m->process == process)) return m;
    return nullptr;
}

using DllMainFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// System DLLs and the program have no dl and get no call; an image without a DllMain is accepted
// as it is.
void CallDllMain(Module* m, DWORD reason) {
    if (!m->dl) return;
    auto entry = reinterpret_cast<DllMainFn>(dlsym(m->dl, "DllMain"));
    if (entry) entry(m->handle, reason, nullptr);
}

bool HeldByAnotherProcess(Process* process, const std::string& source) {
    for (Module* m : AllModules())
        if (m->process != process && m->source == source && m->dl) return true;
    return false;
}

HMODULE Load(Process* process, const std::string& file) {
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    std::string name = WindowsName(file);
    // A path with a slash always means an image: "hid.dll" is the system DLL, while "./hid.dll" is
    // loaded from the file.
    bool system = file.find_first_of("/\\") == std::string::npos && SystemDlls().count(name);
    // The match is by module name alone, so a second load of "x.dll" from another directory
    // returns the module already loaded and adds a reference.
    if (Module* m = Find(process, name)) {
        m->references++;
        return m->handle;
    }
    if (system) {
        // Tested after the search above, so a DLL marked absent later can still be loaded again by
        // a process that already has it.
        if (AbsentSystemDlls().count(name)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        auto* m = new Module;
        m->process = process;
        m->name = name;
        m->source = name;
        // There is no image behind a system DLL, so the address of the record serves as its unique
        // handle.
        m->handle = reinterpret_cast<HMODULE>(m);
        m->references = 1;
        AllModules().push_back(m);
        return m->handle;
    }
    if (access(file.c_str(), R_OK) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path = file;
    bool copy = false;
    // dlopen answers a repeated path with the image already mapped, globals included. Only a file
    // under another path gives this process globals of its own.
    if (HeldByAnotherProcess(process, file)) {
        // The host's process id and the simulated one are both in the name, so that copies made
        // for different processes don't overwrite each other.
        path = "/tmp/winsim-" + std::to_string(getpid()) + "-" + std::to_string(process->kernel->id) + "-" + BaseName(file);
        std::ifstream in(file, std::ios::binary);
        // The stream closes at the end of this block, which writes out the last buffered bytes
        // before dlopen reads the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        copy = true;
    }
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        if (copy) unlink(path.c_str());
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    auto* m = new Module;
    m->process = process;
    m->name = name;
    m->path = path;
    m->source = file;
    m->dl = dl;
    struct link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map) m->handle = winsim::gui::InstanceOf(map->l_ld);
    // The handle must not be null, as null stands for failure in LoadLibrary and for the program
    // in GetModuleFileName; the record's address fills in.
    if (!m->handle) m->handle = reinterpret_cast<HMODULE>(m);
    m->references = 1;
    m->copy = copy;
    // Listed before DllMain runs, so that the DLL can already use its own handle there, for
    // example with GetModuleFileName.
    AllModules().push_back(m);
    CallDllMain(m, DLL_PROCESS_ATTACH);
    return m->handle;
}

// The order matters: DllMain needs the code still mapped and its handle still valid, the copy is
// removed once it is closed, and the record goes last. The caller holds g_modulesMutex.
void Unload(Module* m) {
    CallDllMain(m, DLL_PROCESS_DETACH);
    if (m->dl) dlclose(m->dl);
    if (m->copy) unlink(m->path.c_str());
    AllModules().erase(std::find(AllModules().begin(), AllModules().end(), m));
    m->magic = 0;
    delete m;
}

void UnloadModulesOf(Process* process) {
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    // Gathered first because Unload erases from AllModules, which would break a loop over that
    // list. The reference counts are ignored: whatever the process still holds goes.
    std::vector<Module*> mine;
    for (Module* m : AllModules())
        if (m->process == process) mine.push_back(m);
    // The last loaded goes first.
    for (auto it = mine.rbegin(); it != mine.rend(); ++it) Unload(*it);
}

// Its constructor registers the hook at static initialization, before any process can end.
struct ExitHookInstaller {
    ExitHookInstaller() { AddProcessExitHook(UnloadModulesOf); }
} g_installer;

} // namespace

// Affects later loads only; modules already loaded stay in place and usable.
void SetSystemDllPresent(const std::string& name, bool present) {
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    if (present) AbsentSystemDlls().erase(Lower(name));
    else AbsentSystemDlls()[Lower(name)] = true;
}

std::vector<std::string> LoadedModules(const Process* process) {
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    std::vector<std::string> names;
    for (Module* m : AllModules())
        if (m->process == process && !m->program) names.push_back(m->name);
    return names;
}

// Gives the file really mapped, so a second process gets the path of its copy. The result is empty
// for system DLLs, the program and unknown handles.
std::string ModuleImagePath(HMODULE module) {
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    Module* m = Valid(module);
    return m ? m->path : std::string();
}

// Looks only into loaded images: a system DLL or the program gives null, and unlike GetProcAddress
// the last error is not set.
void* ModuleSymbol(HMODULE module, const char* name) {
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    Module* m = Valid(module);
    return m && m->dl ? dlsym(m->dl, name) : nullptr;
}

} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR file) {
    UserCall call("LoadLibraryA");
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(call.process(), file);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR file) {
    UserCall call("LoadLibraryW");
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string narrow;
    for (const WCHAR* c = file; *c; ++c) narrow.push_back((char)*c);
    return Load(call.process(), narrow);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    UserCall call("FreeLibrary");
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    Module* m = Valid(module);
    // The program's record is refused, so its count never reaches zero through here.
    if (!m || m->process != call.process() || m->program) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--m->references == 0) Unload(m);
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    UserCall call("GetProcAddress");
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    Module* m = Valid(module);
    // A value below 0x10000 is an ordinal in place of a string pointer. It is refused before
    // anything reads it as text.
    if (!m || m->process != call.process() || !name || (ULONG_PTR)name < 0x10000) {
        SetLastError(m ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = nullptr;
    if (m->dl) {
        symbol = dlsym(m->dl, name);
    } else if (!m->program) {
        // A record with neither dl nor program comes only from the system branch of Load, so its
        // name is in the table and at() finds it.
        const auto& exports = SystemDlls().at(m->name);
        // An empty list lets any function of winsim through, so CreateEventW is found through
        // user32.dll too; winmm.dll gives only its four listed names.
        if (exports.empty() || std::find(exports.begin(), exports.end(), name) != exports.end())
            symbol = WinsimHandle() ? dlsym(WinsimHandle(), name) : nullptr;
    }
    if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    UserCall call("GetModuleHandleA", false);
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    // A thread that belongs to no process can still ask for the main image, but has no module list
    // to search by name.
    if (!call.process()) {
        if (!name) return winsim::gui::detail::MainImage();
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!name) return ProgramOf(call.process())->handle;
    // The name is normalized as in Load, so "HID" finds "hid.dll". No reference is added, so the
    // caller must not free the handle.
    Module* m = Find(call.process(), WindowsName(name));
    if (!m) SetLastError(ERROR_MOD_NOT_FOUND);
    return m ? m->handle : nullptr;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
    if (!name) return GetModuleHandleA(nullptr);

    std::string narrow;
    for (const WCHAR* c = name; *c; ++c) narrow.push_back((char)*c);
    return GetModuleHandleA(narrow.c_str());
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR file, DWORD size) {
    UserCall call("GetModuleFileNameA");
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    Module* m = module ? Valid(module) : ProgramOf(call.process());
    if (!m || !file || size == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The path is made up from the module name and is not where the image lies; ModuleImagePath
    // gives that.
    std::string path = "C:\\Windows\\System32\\" + m->name;
    if (m->program) path = "C:\\Program Files\\" + m->name;
    // One place is kept for the terminator: with size 11, "C:\Windows\System32\hid.dll" is cut to
    // the 10 characters "C:\Windows" and 10 is returned.
    DWORD n = (DWORD)std::min<size_t>(path.size(), size - 1);
    memcpy(file, path.data(), n);
    file[n] = 0;
    return n;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
    UserCall call("DisableThreadLibraryCalls");
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    // Checking the handle is enough: DllMain is called only for process attach and detach, so
    // there are no thread calls to turn off.
    return Valid(module) ? TRUE : FALSE;
}

} // extern "C"
