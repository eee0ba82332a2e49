// Shell_NotifyIconW over the machine's notification area, CommandLineToArgvW, and the shell's
// restart with its "TaskbarCreated" broadcast.
#include "user/shell_tray.h"

#include "user/win32_internal.h"

#include <shellapi.h>

namespace winsim::shell {
namespace {

// Keeps the notification icons in one list shared by all processes and splits command lines into
// arguments. Shell_NotifyIconW changes the list under g_trayMutex, identifying an icon by its
// window and ID together, and TrayIcons hands out a copy taken under the same lock. RestartShell
// empties the list first and then broadcasts from a short-lived process, so programs that answer
// the message add their icons to an empty area. CommandLineToArgvW is independent of this state.
std::mutex g_trayMutex;
std::vector<TrayIcon>& Icons() {
    static auto* v = new std::vector<TrayIcon>;
    return *v;
}

// The bound is the capacity of szTip, so a tip that fills all 128 characters without a terminator
// is still read correctly.
std::u16string TipOf(const NOTIFYICONDATAW* data) {
    std::u16string tip;
    for (size_t i = 0; i < 128 && data->szTip[i]; ++i) tip.push_back(data->szTip[i]);
    return tip;
}

} // namespace

std::vector<TrayIcon> TrayIcons() {
    std::lock_guard<std::mutex> lock(g_trayMutex);
    return Icons();
}

void RestartShell() {
    {
        // The lock ends with this block, before the new process runs: Shell_NotifyIconW takes the
        // same non-recursive mutex. Clearing must also come before the broadcast, or a program's
        // NIM_ADD could meet its old icon and fail, or have its new one wiped.
        std::lock_guard<std::mutex> lock(g_trayMutex);
        Icons().clear();
    }
    winsim::user::Process* shell = winsim::user::CreateProcess("explorer");
    winsim::user::Run(shell, [] {
        const UINT message = RegisterWindowMessageW(u"TaskbarCreated");
        PostMessageW(HWND_BROADCAST, message, 0, 0);
    });
    winsim::user::Exit(shell);
}

} // namespace winsim::shell

using namespace winsim;
using namespace winsim::user;

extern "C" {

BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    UserCall call("Shell_NotifyIconW");
    // The structure must reach at least to the end of szTip. No field after it is read, so shorter
    // layouts that stop there are accepted.
    if (!data || data->cbSize < offsetof(NOTIFYICONDATAW, szTip) + sizeof(data->szTip) || !IsWindow(data->hWnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(shell::g_trayMutex);
    auto& icons = shell::Icons();
    auto it = std::find_if(icons.begin(), icons.end(),
                           [&](const shell::TrayIcon& i) { return i.Window == data->hWnd && i.Id == data->uID; });
    switch (message) {
    case NIM_ADD: {
        // An icon with the same window and ID is not replaced; the caller has to use NIM_MODIFY.
        if (it != icons.end()) return FALSE;
        shell::TrayIcon icon;
        icon.Window = data->hWnd;
        icon.Id = data->uID;
        if (data->uFlags & NIF_MESSAGE) icon.CallbackMessage = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON) icon.Icon = data->hIcon;
        if (data->uFlags & NIF_TIP) icon.Tip = shell::TipOf(data);
        icons.push_back(icon);
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == icons.end()) return FALSE;
        // Only the fields named in uFlags change; the rest keep their earlier values.
        if (data->uFlags & NIF_MESSAGE) it->CallbackMessage = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON) it->Icon = data->hIcon;
        if (data->uFlags & NIF_TIP) it->Tip = shell::TipOf(data);
        return TRUE;
    case NIM_DELETE:
        if (it == icons.end()) return FALSE;
        icons.erase(it);
        return TRUE;
    default:
        return FALSE;
    }
}

// Splits as the shell does: blanks separate arguments, a double quote starts or ends a quoted
// part, two quotes inside a quoted part give one; the program name (the first argument) ends at
// the first blank or its closing quote without further rules.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR line, int* count) {
    UserCall call("CommandLineToArgvW");
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> args;
    if (line && *line) {
        const char16_t* p = line;
        std::u16string first;
        // Backslashes are ordinary characters in the program name, so "C:\dir\" in quotes ends at
        // its second quote. A line that starts with a blank gives an empty first argument.
        if (*p == u'"') {
            for (++p; *p && *p != u'"'; ++p) first.push_back(*p);
            if (*p == u'"') ++p;
        } else {
            for (; *p && *p != u' ' && *p != u'\t'; ++p) first.push_back(*p);
        }
        args.push_back(first);
        for (;;) {
            while (*p == u' ' || *p == u'\t') ++p;
            if (!*p) break;
            std::u16string arg;
            bool quoted = false;
            // A blank ends the argument only outside quotes, so an unclosed quote takes in the
            // rest of the line.
            while (*p && (quoted || (*p != u' ' && *p != u'\t'))) {
                if (*p == u'\\') {
                    // 2n backslashes before a quote give n and the quote acts; 2n + 1 give n and
                    // a literal quote; backslashes before anything else stay as they are.
                    size_t n = 0;
                    while (*p == u'\\') {
                        ++n;
                        ++p;
                    }
                    if (*p == u'"') {
                        arg.append(n / 2, u'\\');
                        // Three backslashes and a quote give one backslash and a literal quote,
                        // which is consumed here. Two give one backslash and leave the quote in
                        // place, for the next turn of the loop to treat as a delimiter.
                        if (n % 2) {
                            arg.push_back(u'"');
                            ++p;
                        }
                    } else {
                        arg.append(n, u'\\');
                    }
                    continue;
                }
                if (*p == u'"') {
                    // Inside quotes, "a""b" yields a"b and stays quoted through the pair. Outside,
                    // a pair opens and closes at once, which is how "" produces an empty argument.
                    if (quoted && p[1] == u'"') {
                        arg.push_back(u'"');
                        p += 2;
                    } else {
                        quoted = !quoted;
                        ++p;
                    }
                    continue;
                }
                arg.push_back(*p++);
            }
            args.push_back(arg);
        }
    } else {
        args.push_back(u"");
    }
    // One block: the pointer array, then the strings.
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    // With 8-byte pointers, the arguments "a" and "bc" take 3 * 8 = 24 bytes of pointers, one of
    // them the closing null, plus (2 + 3) * 2 = 10 bytes of text, 34 in all.
    for (const auto& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
    // Pointers and text share this allocation, so the caller releases everything with one
    // LocalFree. On failure count is left unwritten.
    auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!block) return nullptr;
    auto* text = reinterpret_cast<WCHAR*>(block + args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        block[i] = text;
        memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
        text += args[i].size() + 1;
    }
    // Ends the array as argv does; this slot is not included in count.
    block[args.size()] = nullptr;
    *count = (int)args.size();
    return block;
}

} // extern "C"
