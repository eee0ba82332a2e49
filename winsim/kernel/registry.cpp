// The registry: a tree of keys holding values as raw bytes with their type. Key and value names
// are case-insensitive. A hive outlives the machine that used it, so a later boot can take it
// over with what the drivers stored.
#include "kernel/internal.h"

namespace winsim::registry {

// The map key holds the lower-case name, so this field keeps the spelling the last writer used.
// Enumeration and queries return this one.
struct ValueEntry {
    std::wstring name;
    Value value;
};

// One node of the tree, owning its subkeys, so erasing a key from its parent's map frees the whole
// branch below it. Each name in valueOrder must have an entry in values and the reverse; code that
// adds or removes a value has to update both.
struct Key {
    std::wstring name;
    std::map<std::wstring, std::unique_ptr<Key>> subkeys; // by lower-case name
    std::map<std::wstring, ValueEntry> values;            // by lower-case name
    // The map sorts by name, so the order in which values were first set has to be kept apart from
    // it. ValueNames and ZwEnumerateValueKey index through this list.
    std::vector<std::wstring> valueOrder;                  // lower-case names in creation order
};

// The mutex guards the whole tree, not one key, and a Key pointer is good only while it is held.
// The root has no name and stands above the first path component, so "\Registry\Machine" is two
// levels below it.
struct Hive::Impl {
    std::mutex mutex;
    Key root;
};

Hive::Hive() : impl_(std::make_unique<Impl>()) {}
// Defaulted here rather than in the class, because destroying the unique_ptr needs the complete
// Impl, which only this file defines.
Hive::~Hive() = default;

} // namespace winsim::registry

namespace winsim::detail {
namespace {

using registry::Key;

// Guards the g_hive pointer only. The contents of a hive are guarded by the mutex in its Impl.
std::mutex g_hiveMutex;
std::shared_ptr<registry::Hive> g_hive;

// Cuts a path at backslashes and drops empty components, so leading, doubled and trailing
// separators do not matter: "\Registry\\Machine\" gives {"Registry", "Machine"}, and "" or "\"
// gives an empty list.
std::vector<std::wstring> Split(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::wstring cur;
    for (wchar_t c : path) {
        if (c == L'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Walks from root one component at a time, matching by lower-case name. With create set, each
// missing key on the way is added, parents included, and the result is never null; without it the
// first missing component gives null. An empty path returns root itself. The caller must hold the
// hive's mutex for the call and for as long as it uses the result.
Key* Find(Key* root, const std::wstring& path, bool create, bool* created) {
    Key* k = root;
    for (const auto& part : Split(path)) {
        auto it = k->subkeys.find(Lower(part));
        if (it == k->subkeys.end()) {
            if (!create) return nullptr;
            auto nk = std::make_unique<Key>();
            // The new key shows the spelling of the path that created it; a later open with other
            // casing does not change it.
            nk->name = part;
            Key* raw = nk.get();
            k->subkeys[Lower(part)] = std::move(nk);
            k = raw;
            // Set to true but never to false, so the caller has to initialise the flag.
            if (created) *created = true;
        } else {
            k = it->second.get();
        }
    }
    return k;
}

// What a key handle refers to. It stores the path and not a Key pointer, so deleting the key
// cannot leave a handle dangling: each use looks the path up again. The shared pointer keeps the
// hive alive for open handles after ResetRegistry has replaced the active one.
struct KeyObject {
    std::shared_ptr<registry::Hive> hive;
    std::wstring path;
    ACCESS_MASK access = 0;
};

// Counterpart of the placement new in CreateKeyHandle: it runs the destructor, which releases the
// hive reference and the path, and does not free the body itself.
void DestroyKeyObject(PVOID body) { static_cast<KeyObject*>(body)->~KeyObject(); }

// Resolves a handle to its KeyObject and checks the rights in `need`. On success the caller owns a
// reference and must drop it through *ref; on failure nothing is left referenced and the outputs
// are not set.
NTSTATUS KeyFromHandle(HANDLE handle, ACCESS_MASK need, KeyObject** key, PVOID* ref, const char* routine) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", routine, "registry access at IRQL %u", KeGetCurrentIrql());
    PVOID object = nullptr;
    OBJECT_HANDLE_INFORMATION info{};
    // Asks for no access here, since the handles are all made with KEY_ALL_ACCESS. The rights the
    // opener requested are in KeyObject::access and are compared below.
    NTSTATUS s = ObReferenceObjectByHandle(handle, 0, KeyType(), KernelMode, &object, &info);
    // A handle to another type of object keeps its own status; every other failure is reported as
    // an invalid handle.
    if (!NT_SUCCESS(s)) return s == STATUS_OBJECT_TYPE_MISMATCH ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
    KeyObject* k = static_cast<KeyObject*>(object);
    // All bits of `need` must be present, not just one of them. A `need` of 0 passes for any key
    // handle, which ZwFlushKey and the root directory lookup use.
    if ((k->access & need) != need) {
        ObfDereferenceObject(object);
        return STATUS_ACCESS_DENIED;
    }
    *key = k;
    *ref = object;
    return STATUS_SUCCESS;
}

// Runs body(key) holding the object a key handle names, opened with at least `need`.
template <typename Body>
NTSTATUS WithKeyObject(HANDLE handle, ACCESS_MASK need, const char* routine, Body body) {
    KeyObject* key;
    PVOID ref;
    NTSTATUS s = KeyFromHandle(handle, need, &key, &ref, routine);
    if (!NT_SUCCESS(s)) return s;
    // The reference is held while body runs, so the KeyObject stays valid even if its handle is
    // closed meanwhile.
    s = body(key);
    ObfDereferenceObject(ref);
    return s;
}

// Runs body(k) on the key an object names, under its hive's lock; STATUS_KEY_DELETED where the
// key has been deleted since the handle was opened.
template <typename Body>
NTSTATUS InLockedKey(KeyObject* key, Body body) {
    // The mutex is not recursive, so body must not call GetValue, KeyExists or another function
    // that locks the same hive; it would deadlock. It may call Find directly, as ZwDeleteKey does.
    std::lock_guard<std::mutex> lock(key->hive->impl()->mutex);
    // The lookup is by path, so a key created again under the same path is found through an older
    // handle.
    Key* k = Find(&key->hive->impl()->root, key->path, false, nullptr);
    return k ? body(k) : STATUS_KEY_DELETED;
}

// Adds the specific rights that generic ones stand for, because KeyFromHandle tests specific bits
// such as KEY_QUERY_VALUE. The generic bits stay set next to them. MAXIMUM_ALLOWED counts as full
// access.
ACCESS_MASK MapKeyAccess(ACCESS_MASK a) {
    if (a & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= KEY_ALL_ACCESS;
    if (a & GENERIC_READ) a |= KEY_READ;
    if (a & GENERIC_WRITE) a |= KEY_WRITE;
    if (a & GENERIC_EXECUTE) a |= KEY_EXECUTE;
    return a;
}

// Makes the object and a handle to it. It does not look the path up, so callers check or create
// the key first, and they release the hive's mutex before calling.
NTSTATUS CreateKeyHandle(const std::wstring& path, ACCESS_MASK access, bool kernelHandle, PHANDLE handle) {
    void* body = winsim::ob::CreateObject(KeyType(), sizeof(KeyObject), DestroyKeyObject);
    if (!body) return STATUS_INSUFFICIENT_RESOURCES;
    // CreateObject gives raw storage, so the members need constructing before the assignments
    // below.
    KeyObject* k = new (body) KeyObject;
    k->hive = ActiveHive();
    k->path = path;
    k->access = MapKeyAccess(access);
    *handle = winsim::ob::CreateHandle(body, KEY_ALL_ACCESS, kernelHandle);
    // Drops the creation reference, leaving the handle to keep the object alive.
    ObfDereferenceObject(body);
    return STATUS_SUCCESS;
}

// Builds the full path that an OBJECT_ATTRIBUTES names. With a RootDirectory the name is joined to
// that key's path: "\Registry\Machine" and "Software" give "\Registry\Machine\Software", while an
// empty name gives the root key's own path. Without one the name has to be absolute.
NTSTATUS PathFromAttributes(POBJECT_ATTRIBUTES oa, std::wstring* path, const char* routine) {
    if (!oa || !oa->ObjectName) return STATUS_INVALID_PARAMETER;
    std::wstring name = WideFromUnicodeString(oa->ObjectName);
    if (oa->RootDirectory) {
        KeyObject* root;
        PVOID ref;
        NTSTATUS s = KeyFromHandle(oa->RootDirectory, 0, &root, &ref, routine);
        if (!NT_SUCCESS(s)) return s;
        *path = root->path + (name.empty() ? L"" : L"\\" + name);
        ObfDereferenceObject(ref);
        return STATUS_SUCCESS;
    }
    // rfind with position 0 can only match at the start, which makes it a prefix test. Both sides
    // are lower case, so "\REGISTRY\Machine" passes.
    if (Lower(name).rfind(L"\\registry", 0) != 0) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    *path = name;
    return STATUS_SUCCESS;
}

// A handle is a kernel handle if the caller asked for one, or if the code runs in the System
// process or in no process at all. Only a user process without OBJ_KERNEL_HANDLE gets a handle of
// its own.
bool KernelHandleFor(POBJECT_ATTRIBUTES oa) {
    if (oa && (oa->Attributes & OBJ_KERNEL_HANDLE)) return true;
    Process* p = Current().process;
    return p == nullptr || p == SystemProcess();
}

} // namespace

// Returns a shared pointer by value, so the hive outlives a concurrent ResetRegistry for as long
// as the caller holds it. It is null when none has been set.
std::shared_ptr<registry::Hive> ActiveHive() {
    std::lock_guard<std::mutex> lock(g_hiveMutex);
    return g_hive;
}

// Replaces the active hive; a null pointer leaves none, which HiveOrDie then reports. Handles
// opened earlier keep working on the hive they were opened on.
void ResetRegistry(std::shared_ptr<registry::Hive> hive) {
    std::lock_guard<std::mutex> lock(g_hiveMutex);
    g_hive = std::move(hive);
}

// Opens or creates a key by absolute path for callers inside the kernel; the path is not checked
// for a "\Registry" prefix and the handle is always a kernel handle. If the key is missing and
// create is false, neither handle nor disposition is written.
NTSTATUS OpenKeyByPath(const std::wstring& path, ACCESS_MASK access, bool create, PHANDLE handle, PULONG disposition) {
    auto hive = ActiveHive();
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(hive->impl()->mutex);
        Key* k = Find(&hive->impl()->root, path, create, &created);
        if (!k) return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return CreateKeyHandle(path, access, true, handle);
}

} // namespace winsim::detail

namespace winsim::registry {

using namespace winsim::detail;

std::shared_ptr<Hive> CurrentHive() { return ActiveHive(); }

// Holding the returned pointer for the whole operation also keeps the mutex inside the hive alive
// until the lock guard, declared after it, is released.
static std::shared_ptr<Hive> HiveOrDie(const char* routine) {
    auto h = ActiveHive();
    if (!h) VerifierFail("no machine", routine, "the registry is used while no machine is booted");
    return h;
}

// Copies the value out while the lock is held. A null `value` turns the call into an existence
// test.
bool GetValue(const std::wstring& keyPath, const std::wstring& name, Value* value) {
    auto hive = HiveOrDie("registry::GetValue");
    std::lock_guard<std::mutex> lock(hive->impl()->mutex);
    Key* k = Find(&hive->impl()->root, keyPath, false, nullptr);
    if (!k) return false;
    auto it = k->values.find(Lower(name));
    if (it == k->values.end()) return false;
    if (value) *value = it->second.value;
    return true;
}

// Creates the key and its missing parents if needed, unlike ZwSetValueKey, which answers
// STATUS_KEY_DELETED for a missing key.
void SetValue(const std::wstring& keyPath, const std::wstring& name, ULONG type, const void* data, size_t size) {
    auto hive = HiveOrDie("registry::SetValue");
    std::lock_guard<std::mutex> lock(hive->impl()->mutex);
    Key* k = Find(&hive->impl()->root, keyPath, true, nullptr);
    std::wstring lower = Lower(name);
    // Only a new name joins the order. Overwriting "Start" as "START" keeps its place in the
    // enumeration and changes just the spelling, type and data.
    if (!k->values.count(lower)) k->valueOrder.push_back(lower);
    auto& e = k->values[lower];
    e.name = name;
    e.value.Type = type;
    e.value.Data.assign((const uint8_t*)data, (const uint8_t*)data + size);
}

bool DeleteValue(const std::wstring& keyPath, const std::wstring& name) {
    auto hive = HiveOrDie("registry::DeleteValue");
    std::lock_guard<std::mutex> lock(hive->impl()->mutex);
    Key* k = Find(&hive->impl()->root, keyPath, false, nullptr);
    if (!k) return false;
    std::wstring lower = Lower(name);
    if (!k->values.erase(lower)) return false;
    // The name has to leave the order list as well: ValueNames looks names up with operator[],
    // which would insert an empty entry for a stale one.
    for (auto it = k->valueOrder.begin(); it != k->valueOrder.end(); ++it)
        if (*it == lower) {
            k->valueOrder.erase(it);
            break;
        }
    return true;
}

bool KeyExists(const std::wstring& keyPath) {
    auto hive = HiveOrDie("registry::KeyExists");
    std::lock_guard<std::mutex> lock(hive->impl()->mutex);
    return Find(&hive->impl()->root, keyPath, false, nullptr) != nullptr;
}

void CreateKey(const std::wstring& keyPath) {
    auto hive = HiveOrDie("registry::CreateKey");
    std::lock_guard<std::mutex> lock(hive->impl()->mutex);
    Find(&hive->impl()->root, keyPath, true, nullptr);
}

// Names come back in their stored spelling but sorted by lower-case name. A missing key gives an
// empty list, the same as a key without subkeys.
std::vector<std::wstring> SubKeys(const std::wstring& keyPath) {
    auto hive = HiveOrDie("registry::SubKeys");
    std::lock_guard<std::mutex> lock(hive->impl()->mutex);
    std::vector<std::wstring> out;
    Key* k = Find(&hive->impl()->root, keyPath, false, nullptr);
    if (k)
        for (auto& [lower, sub] : k->subkeys) out.push_back(sub->name);
    return out;
}

std::vector<std::wstring> ValueNames(const std::wstring& keyPath) {
    auto hive = HiveOrDie("registry::ValueNames");
    std::lock_guard<std::mutex> lock(hive->impl()->mutex);
    std::vector<std::wstring> out;
    Key* k = Find(&hive->impl()->root, keyPath, false, nullptr);
    if (k)
        for (auto& lower : k->valueOrder) out.push_back(k->values[lower].name);
    return out;
}

} // namespace winsim::registry

using namespace winsim;
using namespace winsim::detail;
using winsim::registry::Key;

namespace {

// Writes one value in the requested information class; returns the status and the full size.
NTSTATUS FillValueInformation(const winsim::registry::ValueEntry& e, KEY_VALUE_INFORMATION_CLASS cls, PVOID out, ULONG length,
                              PULONG resultLength) {
    // Sizes are counted in 16-bit units of the converted name, not in wchar_t: a character above
    // 0xFFFF takes 4 bytes.
    std::u16string name = WcharFromWide(e.name);
    ULONG nameBytes = (ULONG)(name.size() * sizeof(WCHAR));
    ULONG dataBytes = (ULONG)e.value.Data.size();
    // `fixed` is the size of the header before the variable part and `total` that of the complete
    // answer. The first switch only measures, the second writes.
    ULONG fixed, total, dataOffset = 0;
    switch (cls) {
    case KeyValueBasicInformation:
        fixed = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
        total = fixed + nameBytes;
        break;
    case KeyValueFullInformation:
    case KeyValueFullInformationAlign64:
        fixed = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
        // The data starts at the next aligned offset after the name. For "Path" (8 bytes) the
        // header of 20 gives 28, which stays 28 with 4-byte alignment and becomes 32 with 8; a
        // 4-byte value then needs 32 or 36 bytes in total.
        dataOffset = (ULONG)ALIGN_UP_BY(fixed + nameBytes, cls == KeyValueFullInformationAlign64 ? 8 : 4);
        total = dataOffset + dataBytes;
        break;
    case KeyValuePartialInformation:
        fixed = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        total = fixed + dataBytes;
        break;
    case KeyValuePartialInformationAlign64:
        fixed = 8; // Type, DataLength, then the data
        total = fixed + dataBytes;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    *resultLength = total;
    // Short of the header nothing is written, but the size is already in *resultLength. This comes
    // before the null test so that a size query with a null buffer and length 0 gets its answer.
    if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
    if (!out) return STATUS_INVALID_PARAMETER;
    // Between `fixed` and `total` the header is filled in and name and data are left out entirely,
    // with STATUS_BUFFER_OVERFLOW; no partial data is copied.
    bool complete = length >= total;
    switch (cls) {
    case KeyValueBasicInformation: {
        auto* b = (PKEY_VALUE_BASIC_INFORMATION)out;
        b->TitleIndex = 0;
        b->Type = e.value.Type;
        b->NameLength = nameBytes;
        if (complete) memcpy(b->Name, name.data(), nameBytes);
        break;
    }
    case KeyValueFullInformation:
    case KeyValueFullInformationAlign64: {
        auto* f = (PKEY_VALUE_FULL_INFORMATION)out;
        f->TitleIndex = 0;
        f->Type = e.value.Type;
        f->DataOffset = dataOffset;
        f->DataLength = dataBytes;
        f->NameLength = nameBytes;
        if (complete) {
            memcpy(f->Name, name.data(), nameBytes);
            if (dataBytes) memcpy((PUCHAR)out + dataOffset, e.value.Data.data(), dataBytes);
        }
        break;
    }
    case KeyValuePartialInformation: {
        auto* p = (PKEY_VALUE_PARTIAL_INFORMATION)out;
        p->TitleIndex = 0;
        p->Type = e.value.Type;
        p->DataLength = dataBytes;
        if (complete && dataBytes) memcpy(p->Data, e.value.Data.data(), dataBytes);
        break;
    }
    // Only KeyValuePartialInformationAlign64 gets here, since the first switch has returned for
    // unknown classes. The layout is two ULONGs followed by the data at offset 8.
    default: {
        PULONG p = (PULONG)out;
        p[0] = e.value.Type;
        p[1] = dataBytes;
        if (complete && dataBytes) memcpy(p + 2, e.value.Data.data(), dataBytes);
        break;
    }
    }
    return complete ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

} // namespace

extern "C" {

// Never creates: a missing key is STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS NTAPI ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ZwOpenKey", "called at IRQL %u", KeGetCurrentIrql());
    std::wstring path;
    NTSTATUS s = PathFromAttributes(oa, &path, "ZwOpenKey");
    if (!NT_SUCCESS(s)) return s;
    auto hive = ActiveHive();
    {
        // The lock is dropped before the handle is made, so the key may be deleted in between. The
        // handle is then still returned, and its first use answers STATUS_KEY_DELETED.
        std::lock_guard<std::mutex> lock(hive->impl()->mutex);
        if (!Find(&hive->impl()->root, path, false, nullptr)) return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return CreateKeyHandle(path, access, KernelHandleFor(oa), keyHandle);
}

// Creates the key with all missing parents, or opens the one that exists. The disposition says
// REG_CREATED_NEW_KEY if Find had to add at least one key.
NTSTATUS NTAPI ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa, ULONG titleIndex, PUNICODE_STRING cls,
                           ULONG options, PULONG disposition) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ZwCreateKey", "called at IRQL %u", KeGetCurrentIrql());
    std::wstring path;
    NTSTATUS s = PathFromAttributes(oa, &path, "ZwCreateKey");
    if (!NT_SUCCESS(s)) return s;
    auto hive = ActiveHive();
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(hive->impl()->mutex);
        Find(&hive->impl()->root, path, true, &created);
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return CreateKeyHandle(path, access, KernelHandleFor(oa), keyHandle);
}

// A null valueName converts to the empty name, which is looked up like any other and so reaches
// the unnamed value.
NTSTATUS NTAPI ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                               ULONG length, PULONG resultLength) {
    if (!resultLength) VerifierFail("invalid parameter", "ZwQueryValueKey", "ResultLength is NULL");
    return WithKeyObject(keyHandle, KEY_QUERY_VALUE, "ZwQueryValueKey", [&](KeyObject* key) {
        std::wstring name = WideFromUnicodeString(valueName);
        return InLockedKey(key, [&](Key* k) -> NTSTATUS {
            auto it = k->values.find(Lower(name));
            if (it == k->values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
            return FillValueInformation(it->second, cls, info, length, resultLength);
        });
    });
}

// Indexes follow creation order. Deleting a value moves the later ones down by one, so a caller
// that deletes while counting upwards skips entries: after removing index 0, the old index 1 is
// the new 0.
NTSTATUS NTAPI ZwEnumerateValueKey(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS cls, PVOID info, ULONG length,
                                   PULONG resultLength) {
    if (!resultLength) VerifierFail("invalid parameter", "ZwEnumerateValueKey", "ResultLength is NULL");
    return WithKeyObject(keyHandle, KEY_QUERY_VALUE, "ZwEnumerateValueKey", [&](KeyObject* key) {
        return InLockedKey(key, [&](Key* k) -> NTSTATUS {
            if (index >= k->valueOrder.size()) return STATUS_NO_MORE_ENTRIES;
            return FillValueInformation(k->values[k->valueOrder[index]], cls, info, length, resultLength);
        });
    });
}

// Subkeys are numbered by sorted lower-case name, so creating or deleting one can shift the
// others' indexes.
NTSTATUS NTAPI ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS cls, PVOID info, ULONG length,
                              PULONG resultLength) {
    if (!resultLength) VerifierFail("invalid parameter", "ZwEnumerateKey", "ResultLength is NULL");
    if (cls != KeyBasicInformation) return STATUS_INVALID_PARAMETER;
    return WithKeyObject(keyHandle, KEY_ENUMERATE_SUB_KEYS, "ZwEnumerateKey", [&](KeyObject* key) {
        return InLockedKey(key, [&](Key* k) -> NTSTATUS {
            if (index >= k->subkeys.size()) return STATUS_NO_MORE_ENTRIES;
            auto it = k->subkeys.begin();
            // Map iterators move one step at a time, so each call costs time in proportion to the
            // index.
            std::advance(it, index);
            std::u16string name = WcharFromWide(it->second->name);
            ULONG fixed = FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
            // The header is 16 bytes, so a subkey "Enum" needs 16 + 8 = 24. Lengths 16 to 23 get
            // the header with NameLength and STATUS_BUFFER_OVERFLOW.
            ULONG total = fixed + (ULONG)(name.size() * sizeof(WCHAR));
            *resultLength = total;
            if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
            auto* b = (PKEY_BASIC_INFORMATION)info;
            // Keys carry no write time, so it is reported as 0.
            b->LastWriteTime.QuadPart = 0;
            b->TitleIndex = 0;
            b->NameLength = (ULONG)(name.size() * sizeof(WCHAR));
            if (length < total) return STATUS_BUFFER_OVERFLOW;
            memcpy(b->Name, name.data(), b->NameLength);
            return STATUS_SUCCESS;
        });
    });
}

NTSTATUS NTAPI ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data, ULONG size) {
    return WithKeyObject(keyHandle, KEY_SET_VALUE, "ZwSetValueKey", [&](KeyObject* key) -> NTSTATUS {
        // A null pointer is accepted only with size 0, which stores an empty value.
        if (size && !data) return STATUS_INVALID_PARAMETER;
        std::wstring name = WideFromUnicodeString(valueName);
        return InLockedKey(key, [&](Key* k) -> NTSTATUS {
            std::wstring lower = Lower(name);
            if (!k->values.count(lower)) k->valueOrder.push_back(lower);
            auto& e = k->values[lower];
            e.name = name;
            e.value.Type = type;
            e.value.Data.assign((const uint8_t*)data, (const uint8_t*)data + size);
            return STATUS_SUCCESS;
        });
    });
}

NTSTATUS NTAPI ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName) {
    KeyObject* key;
    PVOID ref;
    NTSTATUS s = KeyFromHandle(keyHandle, KEY_SET_VALUE, &key, &ref, "ZwDeleteValueKey");
    if (!NT_SUCCESS(s)) return s;
    // The path is copied because dropping the reference may destroy the KeyObject. DeleteValue
    // takes the hive's lock itself, so this must not run inside InLockedKey.
    std::wstring path = key->path;
    ObfDereferenceObject(ref);
    return winsim::registry::DeleteValue(path, WideFromUnicodeString(valueName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Removes the key at once, values included, while handles to it may still be open; their next use
// answers STATUS_KEY_DELETED. A key that has subkeys is refused.
NTSTATUS NTAPI ZwDeleteKey(HANDLE keyHandle) {
    return WithKeyObject(keyHandle, DELETE, "ZwDeleteKey", [&](KeyObject* key) {
        auto parts = Split(key->path);
        return InLockedKey(key, [&](Key* k) -> NTSTATUS {
            if (!k->subkeys.empty()) return STATUS_CANNOT_DELETE;
            std::wstring parentPath;
            // Rejoins all components but the last: {"Registry", "Machine", "Foo"} gives
            // "\Registry\Machine". For a one-component path the parent path is empty and Find
            // returns the root.
            for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath += L"\\" + parts[i];
            Key* parent = Find(&key->hive->impl()->root, parentPath, false, nullptr);
            // This destroys the Key that k points to, so k must not be touched afterwards.
            parent->subkeys.erase(Lower(parts.back()));
            return STATUS_SUCCESS;
        });
    });
}

// The tree lives in memory, so there is nothing to write out; only the handle and the IRQL are
// checked.
NTSTATUS NTAPI ZwFlushKey(HANDLE keyHandle) {
    KeyObject* key;
    PVOID ref;
    NTSTATUS s = KeyFromHandle(keyHandle, 0, &key, &ref, "ZwFlushKey");
    if (NT_SUCCESS(s)) ObfDereferenceObject(ref);
    return s;
}

} // extern "C"
