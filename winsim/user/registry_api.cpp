// The registry API of advapi32 (A and W forms) over the machine's registry. A key handle records
// the process, the key's kernel path and the access it was granted; a standard user's process
// gets read access only under HKEY_LOCAL_MACHINE (HKEY_CLASSES_ROOT lies there too), so a
// request for write access fails with ERROR_ACCESS_DENIED as on Windows.
#include "user/win32_internal.h"

#include <algorithm>
#include <set>

namespace winsim::user {
namespace {

// Turns the A and W registry calls into shared operations on full kernel paths held in wide
// strings. Opening or creating a key resolves the parent handle, checks rights with Grant and
// hands out a UserKey whose address serves as the HKEY. Later value calls pass through Resolve and
// test the access recorded at that time. The set of live records, guarded by g_keysMutex, decides
// whether a handle is valid, and an exit hook frees the records that a process leaves open.
constexpr uint64_t kKeyMagic = 0x59454B4745525357ULL;

// One record per open handle, so opening the same key twice gives two independent handles that may
// carry different access.
struct UserKey {
    uint64_t magic = kKeyMagic;
    Process* process = nullptr;
    std::wstring path; // \Registry\...
    ACCESS_MASK access = 0;
};

std::mutex g_keysMutex;
// Never deleted, so it can still be used while static objects are being destroyed.
std::set<UserKey*>& Keys() {
    static auto* s = new std::set<UserKey*>;
    return *s;
}


std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = (wchar_t)towlower(c);
    return s;
}

// Only the low 32 bits are compared, because the predefined HKEY constants are sign-extended on
// 64-bit Windows: HKEY_LOCAL_MACHINE arrives as 0xFFFFFFFF80000002.
bool PredefinedPath(HKEY key, std::wstring* path) {
    switch ((ULONG)(ULONG_PTR)key) {
    case 0x80000000: *path = L"\\Registry\\Machine\\SOFTWARE\\Classes"; return true;
    case 0x80000001: *path = L"\\Registry\\User\\CurrentUser"; return true;
    case 0x80000002: *path = L"\\Registry\\Machine"; return true;
    case 0x80000003: *path = L"\\Registry\\User"; return true;
    default: return false;
    }
}

// The key a handle names: its path and granted access; false for a bad handle.
bool Resolve(HKEY key, std::wstring* path, ACCESS_MASK* access) {
    if (PredefinedPath(key, path)) {
        *access = KEY_ALL_ACCESS; // checked against the caller's rights when a subkey is opened
        return true;
    }
    std::lock_guard<std::mutex> lock(g_keysMutex);
    auto* k = reinterpret_cast<UserKey*>(key);
    // Membership in the set is tested first, so the pointer is not dereferenced unless it names a
    // live record. Handles of other processes are refused as well.
    if (!Keys().count(k) || k->magic != kKeyMagic || k->process != CurrentProcess()) return false;
    *path = k->path;
    *access = k->access;
    // Path and access are copied out under the lock, so the caller can go on even if another
    // thread closes the handle meanwhile.
    return true;
}

// Asking rfind to search at position 0 makes it a prefix test. Case is folded because registry
// paths are case-insensitive.
bool UnderMachine(const std::wstring& path) { return Lower(path).rfind(L"\\registry\\machine", 0) == 0; }

// Generic bits are replaced by the key rights they stand for. They have to be cleared afterwards,
// or Grant would see them as rights outside the allowed mask.
ACCESS_MASK MapGeneric(ACCESS_MASK a) {
    if (a & GENERIC_ALL) a |= KEY_ALL_ACCESS;
    if (a & GENERIC_READ) a |= KEY_READ;
    if (a & GENERIC_WRITE) a |= KEY_WRITE;
    if (a & GENERIC_EXECUTE) a |= KEY_EXECUTE;
    return a & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

// The access the process may have on the key at path, for the desired rights; 0 when refused.
LONG Grant(Process* process, const std::wstring& path, ACCESS_MASK desired, ACCESS_MASK* granted) {
    bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    // The WOW64 flags pick a registry view and are not access rights, so they are dropped before
    // the comparison.
    ACCESS_MASK want = MapGeneric(desired & ~MAXIMUM_ALLOWED & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY));
    ACCESS_MASK allowed = KEY_ALL_ACCESS;
    if (UnderMachine(path) && !process->administrator) allowed = KEY_READ;
    // MAXIMUM_ALLOWED adds whatever the process may have: KEY_READ for a standard user under the
    // machine root, otherwise KEY_ALL_ACCESS.
    if (maximum) want |= allowed;
    // The request is granted whole or not at all. A standard user asking for KEY_READ and
    // KEY_SET_VALUE under the machine root is denied, not cut down to KEY_READ.
    if (want & ~allowed) return ERROR_ACCESS_DENIED;
    *granted = want;
    return ERROR_SUCCESS;
}

std::wstring Join(const std::wstring& base, const std::wstring& sub) {
    std::wstring s = sub;
    while (!s.empty() && s.front() == L'\\') s.erase(s.begin());
    while (!s.empty() && s.back() == L'\\') s.pop_back();
    return s.empty() ? base : base + L"\\" + s;
}

// Each byte becomes the character with the same number, without any code page. Null gives an empty
// string, the same as an empty name.
std::wstring FromAnsi(LPCSTR s) {
    std::wstring w;
    if (s)
        for (; *s; ++s) w.push_back((wchar_t)(unsigned char)*s);
    return w;
}

// The record belongs to the set until RegCloseKey or CloseKeysOf deletes it.
HKEY NewKey(Process* process, const std::wstring& path, ACCESS_MASK access) {
    auto* k = new UserKey;
    k->process = process;
    k->path = path;
    k->access = access;
    std::lock_guard<std::mutex> lock(g_keysMutex);
    Keys().insert(k);
    return reinterpret_cast<HKEY>(k);
}

// Shared by the open and create calls. The result is cleared first, so after a later failure the
// caller holds a null handle and not an old value.
LONG OpenKey(HKEY parent, const std::wstring& sub, REGSAM desired, PHKEY result, bool create, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::wstring base;
    ACCESS_MASK parentAccess;
    if (!Resolve(parent, &base, &parentAccess)) return ERROR_INVALID_HANDLE;
    std::wstring path = Join(base, sub);
    bool exists = registry::KeyExists(path);
    if (!exists && !create) return ERROR_FILE_NOT_FOUND;
    Process* process = CurrentProcess();
    ACCESS_MASK granted = 0;
    if (!exists) {
        // Creating a key needs the right to create subkeys of its parent.
        ACCESS_MASK unused;
        // Judged by the process's rights on the parent path, not by the access recorded in the
        // parent handle.
        if (Grant(process, base, KEY_CREATE_SUB_KEY, &unused) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
    }
    // Checked before the key is created, so a refused request leaves no new key behind.
    LONG status = Grant(process, path, desired, &granted);
    if (status != ERROR_SUCCESS) return status;
    if (!exists) registry::CreateKey(path);
    if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = NewKey(process, path, granted);
    return ERROR_SUCCESS;
}

LONG QueryValue(HKEY key, const std::wstring& name, LPDWORD type, LPBYTE data, LPDWORD size, bool ansi) {
    std::wstring path;
    ACCESS_MASK access;
    if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    registry::Value value;
    if (!registry::GetValue(path, name, &value)) return ERROR_FILE_NOT_FOUND;
    // Works on a copy, so narrowing for the A form does not change the stored value.
    std::vector<uint8_t> bytes = value.Data;
    if (ansi && (value.Type == REG_SZ || value.Type == REG_EXPAND_SZ || value.Type == REG_MULTI_SZ)) {
        std::vector<uint8_t> narrow;
        // Keeps the low byte of each 16-bit unit: 41 00 42 00 becomes 41 42. An odd last byte is
        // dropped.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) narrow.push_back((uint8_t)(bytes[i] | (bytes[i + 1] << 8)));
        bytes = narrow;
    }
    if (type) *type = value.Type;
    if (!size) return ERROR_SUCCESS;
    // The caller's room is saved before size is overwritten with the needed length. With 10 bytes
    // stored and room for 4, size becomes 10, nothing is copied and ERROR_MORE_DATA is returned.
    DWORD room = *size;
    *size = (DWORD)bytes.size();
    // Without a buffer this is a size query and succeeds.
    if (!data) return ERROR_SUCCESS;
    if (room < bytes.size()) return ERROR_MORE_DATA;
    std::copy(bytes.begin(), bytes.end(), data);
    return ERROR_SUCCESS;
}

LONG SetValue(HKEY key, const std::wstring& name, DWORD type, const BYTE* data, DWORD size, bool ansi) {
    std::wstring path;
    ACCESS_MASK access;
    if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // A null pointer is accepted only with size 0, which stores an empty value.
    if (!data && size) return ERROR_NOACCESS;
    std::vector<uint8_t> bytes(data, data + size);
    // Strings are stored wide whichever form wrote them. Each byte gets a zero high byte, so the 3
    // bytes of "Hi" with its terminator become 6. Other types are stored as given.
    if (ansi && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        std::vector<uint8_t> wide;
        for (uint8_t c : bytes) {
            wide.push_back(c);
            wide.push_back(0);
        }
        bytes = wide;
    }
    registry::SetValue(path, name, type, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LONG DeleteValue(HKEY key, const std::wstring& name) {
    std::wstring path;
    ACCESS_MASK access;
    if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return registry::DeleteValue(path, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Keys a process left open are closed when it ends.
void CloseKeysOf(Process* process) {
    std::lock_guard<std::mutex> lock(g_keysMutex);
    for (auto it = Keys().begin(); it != Keys().end();) {
        if ((*it)->process == process) {
            delete *it;
            // erase returns the next entry, which keeps the walk valid after a removal.
            it = Keys().erase(it);
        } else {
            ++it;
        }
    }
}

// Its constructor runs during static initialization and registers CloseKeysOf with the process
// exit code.
struct ExitHookInstaller {
    ExitHookInstaller() { AddProcessExitHook(CloseKeysOf); }
} g_installer;

} // namespace

// Predefined keys are not counted, since they have no record.
size_t OpenRegistryKeys(const Process* process) {
    std::lock_guard<std::mutex> lock(g_keysMutex);
    return (size_t)std::count_if(Keys().begin(), Keys().end(), [process](UserKey* k) { return k->process == process; });
}

} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub, DWORD, REGSAM desired, PHKEY result) {
    UserCall call("RegOpenKeyExA");
    return OpenKey(key, FromAnsi(sub), desired, result, false, nullptr);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub, DWORD, REGSAM desired, PHKEY result) {
    UserCall call("RegOpenKeyExW");
    // A null subkey counts as empty, so the call opens another handle to the key itself.
    return OpenKey(key, sub ? WideFromWchar(sub) : std::wstring(), desired, result, false, nullptr);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub, DWORD, LPSTR, DWORD, REGSAM desired, const LPSECURITY_ATTRIBUTES,
                               PHKEY result, LPDWORD disposition) {
    // The class, options and security arguments are ignored.
    UserCall call("RegCreateKeyExA");
    return OpenKey(key, FromAnsi(sub), desired, result, true, disposition);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub, DWORD, LPWSTR, DWORD, REGSAM desired, const LPSECURITY_ATTRIBUTES,
                               PHKEY result, LPDWORD disposition) {
    UserCall call("RegCreateKeyExW");
    return OpenKey(key, sub ? WideFromWchar(sub) : std::wstring(), desired, result, true, disposition);
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    UserCall call("RegQueryValueExA");
    return QueryValue(key, FromAnsi(name), type, data, size, true);
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    UserCall call("RegQueryValueExW");
    return QueryValue(key, name ? WideFromWchar(name) : std::wstring(), type, data, size, false);
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    UserCall call("RegSetValueExA");
    return SetValue(key, FromAnsi(name), type, data, size, true);
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    UserCall call("RegSetValueExW");
    return SetValue(key, name ? WideFromWchar(name) : std::wstring(), type, data, size, false);
}

LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR name) {
    UserCall call("RegDeleteValueA");
    return DeleteValue(key, FromAnsi(name));
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR name) {
    UserCall call("RegDeleteValueW");
    return DeleteValue(key, name ? WideFromWchar(name) : std::wstring());
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
    UserCall call("RegCloseKey");
    std::wstring path;
    // Predefined keys own no record, so closing one succeeds and it stays usable.
    if (PredefinedPath(key, &path)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_keysMutex);
    auto* k = reinterpret_cast<UserKey*>(key);
    // Lookup and removal happen under one lock, so of two threads closing the same handle one
    // succeeds and the other gets ERROR_INVALID_HANDLE.
    if (!Keys().count(k) || k->process != call.process()) return ERROR_INVALID_HANDLE;
    Keys().erase(k);
    delete k;
    return ERROR_SUCCESS;
}

} // extern "C"
