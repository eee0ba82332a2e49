// The machine side of the shell's notification area: the icons programs put there, and a
// restart of the shell (its icons are gone and every top-level window gets the registered
// message "TaskbarCreated", so that programs add their icons again).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winsim::shell {

struct TrayIcon {
    HWND Window = nullptr;
    UINT Id = 0;
    UINT CallbackMessage = 0;
    HICON Icon = nullptr;
    std::u16string Tip;
};
std::vector<TrayIcon> TrayIcons();

// Restarts the shell: forgets every icon and broadcasts "TaskbarCreated" (from a process of its
// own, as the new shell does).
void RestartShell();

} // namespace winsim::shell
