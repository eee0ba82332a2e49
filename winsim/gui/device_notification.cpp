// RegisterDeviceNotification for device interface classes: when the PnP manager enables or
// disables an interface of a registered class, the listening window gets WM_DEVICECHANGE with
// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a DEV_BROADCAST_DEVICEINTERFACE (in the
// form, A or W, it registered with), sent to it on its own thread.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

struct Registration {
    HWND window = nullptr;
    GUID classGuid{};
    bool allClasses = false;
    bool unicode = true;
    user::Process* process = nullptr;
};

std::map<uintptr_t, Registration>& Registrations() {
    static auto* m = new std::map<uintptr_t, Registration>;
    return *m;
}
uintptr_t g_next = 0x30010;

// A process that ends (or was terminated) gets no notification: its threads are gone.
bool ProcessEnding(user::Process* process) {
    if (!process) return false;
    std::lock_guard<std::mutex> lock(process->mutex);
    return process->exiting || process->exited || KeReadStateEvent(&process->terminating) != 0;
}

// Sent from the thread that changed the interface; that thread may be the PnP manager's, so
// the message is delivered by a user thread of the window's process that waits for the answer.
void Deliver(const Registration& r, WPARAM event, const pnp::InterfaceInfo& info) {
    std::vector<uint8_t> record;
    std::u16string link = winsim::WcharFromWide(info.SymbolicLink);
    if (r.unicode) {
        record.resize(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (link.size() + 1) * 2);
        auto* d = (DEV_BROADCAST_DEVICEINTERFACE_W*)record.data();
        d->dbcc_size = (DWORD)record.size();
        d->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        d->dbcc_classguid = info.ClassGuid;
        memcpy(d->dbcc_name, link.c_str(), (link.size() + 1) * 2);
    } else {
        std::string a = ToAnsi(link);
        record.resize(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + a.size() + 1);
        auto* d = (DEV_BROADCAST_DEVICEINTERFACE_A*)record.data();
        d->dbcc_size = (DWORD)record.size();
        d->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        d->dbcc_classguid = info.ClassGuid;
        memcpy(d->dbcc_name, a.c_str(), a.size() + 1);
    }
    HWND window = r.window;
    bool unicode = r.unicode;
    auto send = [window, event, record, unicode]() mutable {
        Send(window, WM_DEVICECHANGE, event, (LPARAM)record.data(), unicode);
    };
    if (user::CurrentProcess() == r.process) {
        send();
        return;
    }
    user::Thread* t = user::Start(r.process, send, "device notification");
    (void)t;
}

void OnInterface(void*, const pnp::InterfaceInfo& info) {
    std::vector<Registration> targets;
    {
        Lock lock(Mutex());
        for (auto& [h, r] : Registrations())
            if ((r.allClasses || memcmp(&r.classGuid, &info.ClassGuid, sizeof(GUID)) == 0) && FindWindowRecord(r.window) &&
                !ProcessEnding(r.process))
                targets.push_back(r);
    }
    for (const Registration& r : targets) Deliver(r, info.Enabled ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, info);
}

HDEVNOTIFY Register(HANDLE recipient, LPVOID filter, DWORD flags, bool unicode) {
    user::UserCall call(unicode ? "RegisterDeviceNotificationW" : "RegisterDeviceNotificationA");
    EnsureSession();
    if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) || !filter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DEV_BROADCAST_HDR* h = (const DEV_BROADCAST_HDR*)filter;
    if (h->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        h->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    Lock lock(Mutex());
    if (!CheckWindow((HWND)recipient)) return nullptr;
    Registration r;
    r.window = (HWND)recipient;
    r.classGuid = ((const DEV_BROADCAST_DEVICEINTERFACE_W*)filter)->dbcc_classguid;
    r.allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    r.unicode = unicode;
    r.process = call.process();
    uintptr_t handle = g_next;
    g_next += 4;
    Registrations()[handle] = r;
    return (HDEVNOTIFY)handle;
}

} // namespace

void InstallDeviceNotifications() { pnp::AddInterfaceListener(&OnInterface, nullptr); }

void ForgetDeviceNotifications() {
    Lock lock(Mutex());
    Registrations().clear();
}

size_t DeviceNotificationCount() {
    Lock lock(Mutex());
    return Registrations().size();
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
    return Register(recipient, filter, flags, true);
}

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
    return Register(recipient, filter, flags, false);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY handle) {
    Lock lock(Mutex());
    if (!Registrations().erase((uintptr_t)handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
