// SetupAPI device-interface enumeration over the PnP manager's interface registry: a device
// information set is a snapshot of the interfaces of one class (the present ones with
// DIGCF_PRESENT), in registration order; the detail of an interface is its user-mode path
// "\\?\..." that CreateFile opens.
#include "user/win32_internal.h"

#include <setupapi.h>

namespace winsim::user {
namespace {

// Serves device-interface, device and compatible-driver queries from sets allocated on the heap,
// whose address is the HDEVINFO. CreateSet fills a set once and registers it, and every later call
// passes its handle through SetOf before touching the contents. The caller's structures carry the
// position between calls: Reserved holds an index plus one, written by the enumerators and read
// back by EntryOf and DeviceOfData. Driver lists need an extra step, since
// SetupDiBuildDriverInfoList must match installed packages against a device's recorded IDs before
// SetupDiEnumDriverInfoW finds anything. Live sets and packages are process-wide state, each under
// its own mutex.
constexpr uint64_t kSetMagic = 0x5445534F464E4944ULL;

struct InterfaceEntry {
    GUID classGuid;
    bool enabled;
    std::u16string path; // "\\?\..."
};

// A device of a set: its instance path and, once built, its compatible driver list.
struct DeviceEntry {
    std::wstring instancePath;
    // Tells a list that was built and matched nothing from one not built yet; enumeration reports
    // no items in both cases.
    bool driversBuilt = false;
    std::vector<DriverPackage> drivers;
};

// Interfaces and devices are indexed separately: several interfaces of one device share a single
// DeviceEntry, so a position in one vector is not a position in the other. Neither vector changes
// size after CreateSet, which keeps the stored Reserved values meaningful for the life of the set.
struct DeviceInfoSet {
    uint64_t magic = kSetMagic;
    std::vector<InterfaceEntry> interfaces;
    std::vector<DeviceEntry> devices;
};

// Guards Packages(): installation, the shutdown hook and the matching in
// SetupDiBuildDriverInfoList all take it.
std::mutex g_packagesMutex;
// Allocated on first use and never deleted, so the vector stays usable while other static objects
// are being destroyed.
std::vector<DriverPackage>& Packages() {
    static auto* v = new std::vector<DriverPackage>;
    return *v;
}

// "\??\<instance path with '#'>#{class}[\reference]" -> the instance path.
std::wstring InstancePathOfLink(const std::wstring& link) {
    std::wstring rest = link.size() > 4 ? link.substr(4) : std::wstring();
    size_t brace = rest.find(L"#{");
    if (brace != std::wstring::npos) rest.resize(brace);
    for (auto& c : rest)
        if (c == L'#') c = L'\\';
    return rest;
}

// The IDs the PnP manager recorded for a device instance (they stay after it is unplugged).
std::vector<std::wstring> RecordedIds(const std::wstring& instancePath, const wchar_t* name) {
    std::vector<std::wstring> ids;
    winsim::registry::Value value;
    // A missing value is not an error: the device then simply has no IDs under that name.
    if (!winsim::registry::GetValue(L"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + instancePath, name,
                                    &value))
        return ids;
    const auto* w = reinterpret_cast<const WCHAR*>(value.Data.data());
    // Counts whole characters, so an odd trailing byte is never read.
    const size_t n = value.Data.size() / sizeof(WCHAR);
    std::wstring current;
    for (size_t i = 0; i < n; ++i) {
        if (w[i] == 0) {
            // The value is a run of null-terminated strings closed by an empty one: "X\0Y\0\0"
            // gives X and Y, and the second null in a row stops the loop. Text after the last null
            // is dropped, because a string is stored only when its terminator is reached.
            if (current.empty()) break;
            ids.push_back(current);
            current.clear();
        } else {
            current.push_back((wchar_t)w[i]);
        }
    }
    return ids;
}

// Guards the registry of live sets, which SetOf searches and creation and destruction change.
std::mutex g_setsMutex;
std::set<DeviceInfoSet*>& Sets() {
    static auto* s = new std::set<DeviceInfoSet*>;
    return *s;
}

// Turns a caller's handle into a set, or null if it is not a live one. The pointer is looked up by
// value first and magic is read only when it is found, so INVALID_HANDLE_VALUE or a stale handle
// is never dereferenced.
DeviceInfoSet* SetOf(HDEVINFO handle) {
    std::lock_guard<std::mutex> lock(g_setsMutex);
    auto* set = static_cast<DeviceInfoSet*>(handle);
    return Sets().count(set) && set->magic == kSetMagic ? set : nullptr;
}

// Shared by the W and A entry points. It accepts only interface requests, and a null class only
// together with DIGCF_ALLCLASSES; otherwise it returns INVALID_HANDLE_VALUE, not null, with
// ERROR_INVALID_PARAMETER set.
HDEVINFO CreateSet(const GUID* classGuid, DWORD flags) {
    if (!(flags & DIGCF_DEVICEINTERFACE) || (!classGuid && !(flags & DIGCF_ALLCLASSES))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceInfoSet;
    if (classGuid) {
        for (const winsim::pnp::InterfaceInfo& info : winsim::pnp::Interfaces(*classGuid, (flags & DIGCF_PRESENT) != 0)) {
            std::wstring link = info.SymbolicLink; // \??\...
            // substr(4) throws on a string shorter than four characters, so such a link is
            // skipped.
            if (link.size() < 4) continue;
            std::u16string path = u"\\\\?\\" + WcharFromWide(link.substr(4));
            set->interfaces.push_back({info.ClassGuid, info.Enabled, path});
            const std::wstring instance = InstancePathOfLink(link);
            bool known = false;
            // A device exposing several interfaces of the class is listed once. Instance paths are
            // compared without regard to case, and the first spelling met is kept.
            for (const DeviceEntry& d : set->devices)
                if (detail::EqualNoCase(d.instancePath, instance)) known = true;
            if (!known) set->devices.push_back({instance, false, {}});
        }
    }
    // The set is registered only once it is filled, so no lookup can find it half built.
    std::lock_guard<std::mutex> lock(g_setsMutex);
    Sets().insert(set);
    SetLastError(ERROR_SUCCESS);
    return set;
}

// The interface an SP_DEVICE_INTERFACE_DATA of the set names (Reserved holds its index + 1).
const InterfaceEntry* EntryOf(DeviceInfoSet* set, PSP_DEVICE_INTERFACE_DATA data) {
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return nullptr;
    // Zero is what a cleared structure holds, and it must be refused before the subtraction below,
    // which would wrap. With 3 interfaces the valid values are 1 to 3.
    if (data->Reserved == 0 || data->Reserved > set->interfaces.size()) return nullptr;
    return &set->interfaces[data->Reserved - 1];
}

// Common body of the W and A detail calls; Detail picks the structure and Char the width of the
// characters written. Callers normally come twice: first with a null detail to learn the size,
// then with a buffer of that size.
template <class Detail, class Char>
BOOL GetDetail(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data, Detail* detail, DWORD size, PDWORD required,
               PSP_DEVINFO_DATA devinfo) {
    DeviceInfoSet* set = SetOf(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // EntryOf also refuses a wrong size, but checking here first gives it an error of its own; a
    // null pointer or a bad index falls through to ERROR_INVALID_PARAMETER.
    if (data && data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const InterfaceEntry* entry = EntryOf(set, data);
    if (!entry) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (devinfo && devinfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Counts from the start of DevicePath, not from sizeof(Detail), which may include padding.
    // With DevicePath at offset 4, a path of 10 characters needs 4 + 11 * 2 = 26 bytes for WCHAR
    // and 4 + 11 = 15 for CHAR, terminator included.
    DWORD needed = (DWORD)(offsetof(Detail, DevicePath) + (entry->path.size() + 1) * sizeof(Char));
    // Written before the buffer checks, so the sizing call gets its answer although it returns
    // FALSE.
    if (required) *required = needed;
    if (!detail) {
        // A null buffer with size 0 is the sizing call; a null buffer with a nonzero size is a
        // contradiction and gets a different error.
        SetLastError(size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize is the size of the fixed structure, not of the whole buffer, which comes in the size
    // argument.
    if (detail->cbSize != sizeof(Detail)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Writes past the declared length of DevicePath, a variable-length tail; the check of size
    // against needed guarantees the room, including the terminator.
    for (size_t i = 0; i < entry->path.size(); ++i) detail->DevicePath[i] = (Char)entry->path[i];
    detail->DevicePath[entry->path.size()] = 0;
    if (devinfo) {
        memset(&devinfo->ClassGuid, 0, sizeof(devinfo->ClassGuid));
        devinfo->DevInst = DevInstOfInstancePath(InstancePathOfLink(std::wstring(entry->path.begin(), entry->path.end())));
        devinfo->Reserved = data->Reserved;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

// Appends a copy of the package, so installation order is the order in driver lists. The first
// call registers a shutdown hook that empties the list and resets the flag, so an installation
// after a shutdown registers the hook again.
void InstallDriverPackage(const DriverPackage& package) {
    std::lock_guard<std::mutex> lock(g_packagesMutex);
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        winsim::AddShutdownHook([] {
            std::lock_guard<std::mutex> l(g_packagesMutex);
            Packages().clear();
            hooked = false;
        });
    }
    Packages().push_back(package);
}

size_t OpenDeviceInfoSets() {
    std::lock_guard<std::mutex> lock(g_setsMutex);
    return Sets().size();
}

} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

// The enumerator string and the window are ignored, which is why the A variant needs no text
// conversion and both share CreateSet.
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR, HWND, DWORD flags) {
    UserCall call("SetupDiGetClassDevsW");
    return CreateSet(classGuid, flags);
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR, HWND, DWORD flags) {
    UserCall call("SetupDiGetClassDevsA");
    return CreateSet(classGuid, flags);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* classGuid, DWORD index,
                                        PSP_DEVICE_INTERFACE_DATA data) {
    UserCall call("SetupDiEnumDeviceInterfaces");
    DeviceInfoSet* set = SetOf(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!classGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Index counts only the interfaces of the requested class, while Reserved records the position
    // in the whole set. With classes A, B, A and index 1 for A, the first entry raises member to
    // 1, B is skipped, and the third matches and stores Reserved = 3.
    DWORD member = 0;
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        const InterfaceEntry& entry = set->interfaces[i];
        if (!IsEqualGUID(entry.classGuid, *classGuid)) continue;
        if (member++ != index) continue;
        data->InterfaceClassGuid = entry.classGuid;
        // The state comes from the snapshot, so an interface enabled or disabled since then still
        // shows its earlier state.
        data->Flags = entry.enabled ? SPINT_ACTIVE : 0;
        data->Reserved = i + 1;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                             PSP_DEVINFO_DATA devinfo) {
    UserCall call("SetupDiGetDeviceInterfaceDetailW");
    return GetDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_W, WCHAR>(handle, data, detail, size, required, devinfo);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                                             PSP_DEVINFO_DATA devinfo) {
    UserCall call("SetupDiGetDeviceInterfaceDetailA");
    return GetDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_A, CHAR>(handle, data, detail, size, required, devinfo);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    UserCall call("SetupDiDestroyDeviceInfoList");
    DeviceInfoSet* set = SetOf(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g_setsMutex);
        // Unregisters the set before it is freed, so SetOf cannot find a pointer to released
        // memory.
        Sets().erase(set);
    }
    set->magic = 0;
    delete set;
    return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
    UserCall call("SetupDiEnumDeviceInfo");
    DeviceInfoSet* set = SetOf(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (index >= set->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    memset(&data->ClassGuid, 0, sizeof(data->ClassGuid));
    data->DevInst = DevInstOfInstancePath(set->devices[index].instancePath);
    // Index plus one, the form DeviceOfData expects when this structure is passed to the driver
    // list calls.
    data->Reserved = index + 1;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// Resolves the Reserved value stored by SetupDiEnumDeviceInfo. It sets no last error; that is left
// to the caller.
DeviceEntry* DeviceOfData(DeviceInfoSet* set, PSP_DEVINFO_DATA data) {
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved == 0 || data->Reserved > set->devices.size())
        return nullptr;
    return &set->devices[data->Reserved - 1];
}

// The device a compatible-driver list call names; null (with the last error set) otherwise.
DeviceEntry* DriverListDevice(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD type) {
    DeviceInfoSet* set = SetOf(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DeviceEntry* device = DeviceOfData(set, data);
    // Only compatible-driver lists exist here, so any other list type fails with the same error as
    // an unknown device.
    if (!device || type != SPDIT_COMPATDRIVER) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return device;
}

} // namespace

BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD type) {
    UserCall call("SetupDiBuildDriverInfoList");
    DeviceEntry* device = DriverListDevice(handle, data, type);
    if (!device) return FALSE;
    // The packages naming one of the device's hardware or compatible IDs, in installation order.
    std::vector<std::wstring> ids = RecordedIds(device->instancePath, L"HardwareID");
    for (auto& id : RecordedIds(device->instancePath, L"CompatibleIDs")) ids.push_back(id);
    // Building again replaces the earlier list instead of adding to it. The packages are copied,
    // so one installed later appears only after another build.
    device->drivers.clear();
    std::lock_guard<std::mutex> lock(g_packagesMutex);
    for (const DriverPackage& package : Packages()) {
        // A flag rather than a direct push, so a package matching through several IDs is listed
        // once.
        bool match = false;
        for (const auto& id : ids)
            for (const auto& h : package.HardwareIds)
                if (detail::EqualNoCase(id, h)) match = true;
        if (match) device->drivers.push_back(package);
    }
    device->driversBuilt = true;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD type, DWORD index,
                                   PSP_DRVINFO_DATA_W info) {
    UserCall call("SetupDiEnumDriverInfoW");
    DeviceEntry* device = DriverListDevice(handle, data, type);
    if (!device) return FALSE;
    if (!info || info->cbSize != sizeof(SP_DRVINFO_DATA_V2_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // A list that was never built looks like an empty one to the caller: both end with
    // ERROR_NO_MORE_ITEMS.
    if (!device->driversBuilt || index >= device->drivers.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const DriverPackage& p = device->drivers[index];
    auto copy = [](WCHAR* to, const std::u16string& from) {
        // Leaves room for the terminator: with LINE_LEN at 256, a text of 300 characters is cut to
        // 255 and the null goes to index 255.
        const size_t n = std::min<size_t>(from.size(), LINE_LEN - 1);
        memcpy(to, from.data(), n * sizeof(WCHAR));
        to[n] = 0;
    };
    info->DriverType = SPDIT_COMPATDRIVER;
    info->Reserved = index + 1;
    copy(info->Description, p.Description);
    copy(info->MfgName, p.MfgName);
    copy(info->ProviderName, p.ProviderName);
    info->DriverDate = FILETIME{0, 0};
    info->DriverVersion = p.DriverVersion;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD type) {
    UserCall call("SetupDiDestroyDriverInfoList");
    DeviceInfoSet* set = SetOf(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Returns the list to its unbuilt state, so enumeration finds nothing until the next build. An
    // argument that names no device changes nothing and still yields TRUE.
    if (DeviceEntry* device = DeviceOfData(set, data)) {
        device->drivers.clear();
        device->driversBuilt = false;
    }
    return TRUE;
}

} // extern "C"
