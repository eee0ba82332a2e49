// What the window system does when a process ends: its windows and menus go with it (without
// messages: its threads are gone), as Windows destroys the windows of a thread that ended.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {

void DestroyAllWindowsOfProcess(user::Process* process);

namespace {

void OnProcessEnd(user::Process* process) {
    DestroyAllWindowsOfProcess(process);
    DestroyMenusOf(process);
}

struct ExitHookInstaller {
    ExitHookInstaller() { user::AddProcessExitHook(OnProcessEnd); }
} g_installer;

} // namespace
} // namespace winsim::gui::detail
