// The shell as the panel meets it: the notification area (tray icons kept in a record a test
// reads, clicks on them as a user makes them, a restart of the shell that announces
// "TaskbarCreated"), ShellExecute and WinExec (recorded, nothing is started), the command line
// of each process, CommandLineToArgvW with Windows' quoting rules, and drawing icons.
#include "gui/gdi_internal.h"

#include <shellapi.h>

namespace winsim::gui::detail {
namespace {

// Keeps the shell's state in four containers guarded by the one lock of Mutex(): tray icons,
// recorded program starts, and the command line of each process in UTF-16 and in ANSI.
// Shell_NotifyIconW, ShellExecuteW and WinExec fill them for the calling process, which they take
// from UserCall, while TrayIcons and ShellStarts hand out copies. A click goes the other way:
// ClickTrayIcon finds the icon by owner and id and posts its callback message to the owner's
// queue. The command lines are made on first request unless SetCommandLine came first.
std::vector<winsim::gui::TrayIcon> g_tray;
std::vector<winsim::gui::ShellStart> g_starts;
std::map<user::Process*, std::u16string> g_commandLines;
std::map<user::Process*, std::string> g_commandLinesA;

// Stops at max as well as at the zero, because a fixed array such as szTip may be filled to its
// last element without a terminator. A null pointer gives an empty string.
std::u16string Text(const WCHAR* s, size_t max) {
    std::u16string out;
    for (size_t i = 0; s && i < max && s[i]; ++i) out.push_back(s[i]);
    return out;
}

std::u16string Wide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

} // namespace

// Also frees the strings whose addresses GetCommandLineW and GetCommandLineA returned, so those
// pointers must not be used after a reset.
void ResetShell() {
    Lock lock(Mutex());
    g_tray.clear();
    g_starts.clear();
    g_commandLines.clear();
    g_commandLinesA.clear();
}

} // namespace winsim::gui::detail

namespace winsim::gui {

// Returns a copy made under the lock, so the caller can walk it while programs go on changing the
// tray.
std::vector<TrayIcon> TrayIcons() {
    detail::Lock lock(detail::Mutex());
    return detail::g_tray;
}

std::vector<ShellStart> ShellStarts() {
    detail::Lock lock(detail::Mutex());
    return detail::g_starts;
}

// Returns false if the owner has no icon with this id, if the icon was never given a callback
// message (NIF_MESSAGE), or if the owner window no longer exists.
bool ClickTrayIcon(HWND owner, UINT id, UINT mouseMessage) {
    UINT callback = 0;
    {
        detail::Lock lock(detail::Mutex());
        bool found = false;
        for (const TrayIcon& t : detail::g_tray)
            if (t.Owner == owner && t.Id == id) {
                callback = t.CallbackMessage;
                found = (t.Flags & NIF_MESSAGE) != 0;
            }
        if (!found) return false;
        detail::Window* w = detail::FindWindowRecord(owner);
        if (!w) return false;
        // The callback carries the icon's id in wParam and the mouse message in lParam, the layout
        // used before NOTIFYICON_VERSION_4. The time is in milliseconds, from nanoseconds divided
        // by 1000000.
        w->queue->posted.push_back(MSG{owner, callback, id, (LPARAM)mouseMessage, (DWORD)(NowNs() / 1000000), {}});
        detail::Wake(w->queue);
    }
    // Runs after the block above has released the lock. On a machine thread the message is only
    // queued, and the call returns before it is handled.
    if (!IsMachineThread()) RunUntilQuiet();
    return true;
}

// Empties the tray first, so an icon is there afterwards only if its program adds it again,
// usually in answer to the broadcast message.
void RestartShell() {
    std::vector<HWND> tops;
    UINT msg;
    {
        detail::Lock lock(detail::Mutex());
        detail::g_tray.clear();
        // Takes the number from the same table as RegisterWindowMessageW, so a program that
        // registered "TaskbarCreated" itself compares against the same value.
        msg = detail::RegisterMessageName(u"TaskbarCreated");
        for (HWND h : detail::TopLevelWindows()) {
            detail::Window* w = detail::FindWindowRecord(h);
            if (!w) continue;
            w->queue->posted.push_back(MSG{h, msg, 0, 0, (DWORD)(NowNs() / 1000000), {}});
            detail::Wake(w->queue);
        }
    }
    if (!IsMachineThread()) RunUntilQuiet();
}

// Sets both forms together, since GetCommandLineA relies on the ANSI entry existing whenever the
// UTF-16 one does. Replacing a line can invalidate pointers handed out earlier for that process.
void SetCommandLine(user::Process* process, const std::u16string& commandLine) {
    detail::Lock lock(detail::Mutex());
    detail::g_commandLines[process] = commandLine;
    detail::g_commandLinesA[process] = detail::ToAnsi(commandLine);
}

} // namespace winsim::gui

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    user::UserCall call("Shell_NotifyIconW");
    // The smallest size accepted ends after a tip of 64 characters, the oldest layout of the
    // structure; the fields behind it are not read here.
    if (!data || data->cbSize < offsetof(NOTIFYICONDATAW, szTip) + 64 * sizeof(WCHAR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lock(Mutex());
    // An icon is identified by its window and id together, so two windows may both use id 1.
    auto it = std::find_if(g_tray.begin(), g_tray.end(), [&](const winsim::gui::TrayIcon& t) {
        return t.Owner == data->hWnd && t.Id == data->uID;
    });
    // A structure that reaches dwState has the longer szTip of 128 characters. With a shorter one,
    // reading past 64 would run beyond what the caller supplied.
    size_t tipMax = data->cbSize >= offsetof(NOTIFYICONDATAW, dwState) ? 128 : 64;
    // Copies just the fields that uFlags marks as valid, so NIM_MODIFY with NIF_TIP alone leaves
    // icon and callback as they were. The flags add up over calls, which is how ClickTrayIcon can
    // still see a NIF_MESSAGE given at NIM_ADD.
    auto apply = [&](winsim::gui::TrayIcon& t) {
        if (data->uFlags & NIF_MESSAGE) t.CallbackMessage = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON) t.Icon = data->hIcon;
        if (data->uFlags & NIF_TIP) t.Tip = Text(data->szTip, tipMax);
        t.Flags |= data->uFlags;
    };
    switch (message) {
    case NIM_ADD: {
        // Adding the same window and id twice fails and leaves the first icon unchanged.
        if (it != g_tray.end() || !CheckWindow(data->hWnd)) return FALSE;
        winsim::gui::TrayIcon t;
        t.Owner = data->hWnd;
        t.Id = data->uID;
        t.Process = user::ProcessName(call.process());
        apply(t);
        g_tray.push_back(t);
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == g_tray.end()) return FALSE;
        apply(*it);
        return TRUE;
    case NIM_DELETE:
        if (it == g_tray.end()) return FALSE;
        g_tray.erase(it);
        return TRUE;
    case NIM_SETVERSION:
    case NIM_SETFOCUS: return it != g_tray.end();
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT show) {
    user::UserCall call("ShellExecuteW");
    // The result is a number in the guise of a handle: values up to 32 are errors, and this one is
    // 2.
    if (!file) return (HINSTANCE)(INT_PTR)ERROR_FILE_NOT_FOUND;
    Lock lock(Mutex());
    g_starts.push_back(winsim::gui::ShellStart{hwnd, Wide(verb), Wide(file), Wide(params), Wide(dir), show, false,
                                               user::ProcessName(call.process())});
    return (HINSTANCE)(INT_PTR)42; // above 32: started
}

// The converted strings are locals that live until ShellExecuteW returns. Null arguments are
// passed on as null, so a missing file still gives ERROR_FILE_NOT_FOUND instead of a start with an
// empty name.
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR params, LPCSTR dir, INT show) {
    std::u16string v = FromAnsi(verb ? verb : ""), f = FromAnsi(file ? file : ""), p = FromAnsi(params ? params : ""),
                   d = FromAnsi(dir ? dir : "");
    return ShellExecuteW(hwnd, verb ? v.c_str() : nullptr, file ? f.c_str() : nullptr, params ? p.c_str() : nullptr,
                         dir ? d.c_str() : nullptr, show);
}

UINT WINAPI WinExec(LPCSTR command, UINT show) {
    user::UserCall call("WinExec");
    if (!command) return ERROR_FILE_NOT_FOUND;
    Lock lock(Mutex());
    // The command stays whole, arguments included, in the place where ShellExecuteW puts the file;
    // the true tells such a record from one of ShellExecuteW.
    g_starts.push_back(winsim::gui::ShellStart{nullptr, u"", FromAnsi(command), u"", u"", (int)show, true,
                                               user::ProcessName(call.process())});
    // WinExec reports success with a value above 31.
    return 33;
}

LPWSTR WINAPI GetCommandLineW(VOID) {
    user::UserCall call("GetCommandLineW");
    Lock lock(Mutex());
    auto it = g_commandLines.find(call.process());
    if (it == g_commandLines.end()) {
        std::u16string name = FromAnsi(user::ProcessName(call.process()).c_str());
        // SetCommandLine takes the lock this thread already holds, so Mutex() has to allow nested
        // locking.
        winsim::gui::SetCommandLine(call.process(), name + u".exe");
        it = g_commandLines.find(call.process());
    }
    // Points into the map's own string. Entries of other processes can come and go without moving
    // it, but a new SetCommandLine for this process may.
    return (LPWSTR)it->second.c_str();
}

LPSTR WINAPI GetCommandLineA(VOID) {
    // Called for its effect: it creates both entries if there are none. Without it, the lookup
    // below would insert an empty ANSI line.
    GetCommandLineW();
    user::UserCall call("GetCommandLineA");
    Lock lock(Mutex());
    return (LPSTR)g_commandLinesA[call.process()].c_str();
}

// Windows' rules: the program name ends at the first blank or its closing quote, without escapes;
// in the arguments 2n backslashes before a quote give n and the quote opens or closes, 2n + 1
// give n and a literal quote, and "" inside quotes is one literal quote.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR line, int* count) {
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> args;
    std::u16string s = line ? std::u16string(line) : u"";
    // An empty or null line still yields one empty argument, so the count is at least 1.
    if (s.empty()) args.push_back(u"");
    size_t i = 0;
    if (!s.empty()) {
        std::u16string program;
        if (s[0] == u'"') {
            for (i = 1; i < s.size() && s[i] != u'"'; ++i) program.push_back(s[i]);
            if (i < s.size()) ++i;
        } else
            for (; i < s.size() && s[i] != u' ' && s[i] != u'\t'; ++i) program.push_back(s[i]);
        args.push_back(program);
    }
    for (;;) {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
        if (i >= s.size()) break;
        std::u16string arg;
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
            if (s[i] == u'\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == u'\\') {
                    ++n;
                    ++i;
                }
                // Backslashes are special only before a quote. Three and a quote give 3 / 2 = 1
                // backslash and a literal quote; two and a quote give one backslash and leave the
                // quote for the next pass, which opens or closes. In C:\dir\file they are all
                // kept.
                if (i < s.size() && s[i] == u'"') {
                    arg.append(n / 2, u'\\');
                    if (n % 2) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else arg.append(n, u'\\');
            } else if (s[i] == u'"') {
                // The doubled quote does not end the quoted part: "a""b" becomes a"b. Outside
                // quotes the first of two quotes opens and the second closes, so "" on its own
                // gives an empty argument.
                if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else arg.push_back(s[i++]);
        }
        args.push_back(arg);
    }
    // One block: the pointer array, then the strings; LocalFree releases it.
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (auto& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
    // For the arguments a and bc with 8-byte pointers this is 3 * 8 for the array and its null
    // end, plus (2 + 3) * 2 for the strings, 34 bytes in all.
    LPWSTR* out = (LPWSTR*)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes);
    if (!out) return nullptr;
    WCHAR* p = (WCHAR*)(out + args.size() + 1);
    for (size_t k = 0; k < args.size(); ++k) {
        out[k] = p;
        memcpy(p, args[k].c_str(), (args[k].size() + 1) * sizeof(WCHAR));
        p += args[k].size() + 1;
    }
    out[args.size()] = nullptr;
    *count = (int)args.size();
    return out;
}

// Scales by picking the nearest source pixel and blends with the icon's alpha. Of the flags,
// DI_DEFAULTSIZE alone is looked at, and it matters only where a size is zero or negative.
BOOL WINAPI DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT flags) {
    Lock lock(Mutex());
    IconObject* o = FindIcon(icon);
    Target t;
    if (!o || !TargetOf(hdc, &t)) return FALSE;
    if (o->pixels.empty()) return TRUE; // predefined icons have no picture here
    if (cx <= 0) cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : o->width;
    if (cy <= 0) cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : o->height;
    POINT origin = ToSurface(t, x, y);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i) {
            // For a 16-pixel icon drawn 32 wide, columns 0 and 1 both read source column 0 and
            // column 31 reads 15, so the index stays inside the picture.
            uint32_t p = o->pixels[(size_t)(j * o->height / cy) * o->width + (size_t)(i * o->width / cx)];
            uint32_t a = p >> 24;
            int sx = origin.x + i, sy = origin.y + j;
            if (!a || !t.Allows(sx, sy) || sx >= t.surface->width || sy >= t.surface->height) continue;
            uint32_t d = t.surface->Rgb(sx, sy), out = 0;
            for (int shift = 0; shift <= 16; shift += 8)
                out |= ((((p >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (255 - a) + 127) / 255) << shift;
            // Surfaces of 8 bits or fewer store what Nearest finds for the colour, not the colour
            // itself.
            t.surface->SetRaw(sx, sy, t.surface->bits > 8 ? out : t.surface->Nearest(out));
        }
    return TRUE;
}

// Zero sizes without DI_DEFAULTSIZE make DrawIconEx use the icon's own width and height.
BOOL WINAPI DrawIcon(HDC hdc, int x, int y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

} // extern "C"
