// The window system's lock and its life with the machine: it starts with the first window-system
// call after a boot and is emptied when the machine shuts down.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

bool g_session = false;

void OnShutdown() {
    ResetWindowSystem();
    Lock lock(Mutex());
    g_session = false;
}

} // namespace

std::recursive_mutex& Mutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

void EnsureSession() {
    Lock lock(Mutex());
    if (g_session) return;
    g_session = true;
    winsim::AddShutdownHook(&OnShutdown);
    InstallDeviceNotifications();
}

void ResetWindowSystem() {
    Lock lock(Mutex());
    ForgetAllWindows();
    ForgetQueues();
    ForgetClasses();
    ForgetMenus();
    ForgetDeviceNotifications();
    ResetFocus();
    ResetInput();
    ResetScriptedUser();
    ResetShell();
    ResetIcons();
    ResetGdi();
}

} // namespace winsim::gui::detail
