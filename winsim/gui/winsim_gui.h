// The machine side of winsim's window system: the scripted user who answers message boxes and
// works modal dialogs, what tests look at (windows, message boxes shown), and the registration
// of an image's compiled resources. Programs never include this; they call user32.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Called at load by every image that carries compiled resources (the code the resource CMake
// function generates): `inImage` is any address inside the image, data/size the .res bytes.
extern "C" __attribute__((visibility("default"))) void WinsimRegisterImageResources(const void* inImage,
                                                                                     const void* data, size_t size);

namespace winsim::user {
struct Process;
}

namespace winsim::gui {

// The instance handle (image base) of the image that holds `inImage`.
HINSTANCE InstanceOf(const void* inImage);

// ---------------------------------------------------------------------------------------------
// The scripted user

struct MessageBoxRecord {
    HWND Owner = nullptr;
    std::u16string Text;
    std::u16string Caption;
    UINT Type = 0;
    int Answer = 0;
    std::string Process; // name of the process that showed it
};

// Answers of the next message boxes, in order; when none is queued the user presses the box's
// first button (OK, Abort, Yes, Retry, Cancel for MB_CANCELTRYCONTINUE) at once. With a reading
// time the box stays open that long (machine time) before the answer, and its modal loop runs
// the thread's messages meanwhile: the owner's timers and posted messages.
void QueueMessageBoxAnswer(int answer, DWORD readingMs = 0);
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();

// What the user does in the next modal dialog, in order: the script runs on the dialog's
// thread once the dialog is shown (after WM_INITDIALOG), with the dialog window; it works the
// controls as a user does (the helpers below) and normally ends with a button press that closes
// the dialog. With no script queued the user presses Cancel (IDCANCEL).
using DialogScript = std::function<void(HWND dialog)>;
void QueueDialogScript(DialogScript script);

struct DialogRecord {
    std::u16string Template; // the template's name or "#<id>"
    std::u16string Caption;
    INT_PTR Result = 0;
};
std::vector<DialogRecord> Dialogs();
void ClearDialogs();

// A user's actions inside a dialog script (on the dialog's thread).
void PressButton(HWND dialog, int id);                    // a click on a push button or check box
void TypeText(HWND dialog, int id, const std::u16string& text); // replaces an edit field's text
std::u16string ControlText(HWND dialog, int id);
bool IsChecked(HWND dialog, int id);

// The command the user picks in the next popup menu (TrackPopupMenu), in order; 0 or none
// queued: the user dismisses the menu. A command that is not an enabled item of the menu
// dismisses it too.
void QueuePopupMenuChoice(UINT command);
struct PopupMenuRecord {
    HMENU Menu = nullptr;
    POINT At{};
    HWND Owner = nullptr;
    UINT Chosen = 0;
};
std::vector<PopupMenuRecord> PopupMenus();

struct MenuItemInfo {
    UINT Flags = 0; // MF_ bits
    UINT Id = 0;
    HMENU Submenu = nullptr;
    std::u16string Text;
};
std::vector<MenuItemInfo> MenuItems(HMENU menu);

// ---------------------------------------------------------------------------------------------
// A user's hands: each action reaches the window under the pointer (or the capture window; keys
// and the wheel the focus window of the foreground window) and, called from outside the
// machine, returns once the machine has handled it (virtual time). Double clicks follow the
// machine clock: a second press within GetDoubleClickTime and SM_CXDOUBLECLK on a CS_DBLCLKS
// window.

enum class MouseButton { Left, Right, Middle };
POINT ScreenPoint(HWND hwnd, int x, int y); // client coordinates of the window on the screen
void MoveMouse(POINT screen);
void MoveMouse(HWND hwnd, int x, int y);
void ButtonDown(MouseButton button = MouseButton::Left);
void ButtonUp(MouseButton button = MouseButton::Left);
void Click(HWND hwnd, int x, int y, MouseButton button = MouseButton::Left);
void DoubleClick(HWND hwnd, int x, int y);
void Drag(HWND hwnd, int x0, int y0, int x1, int y1, int steps = 4); // left button, client coordinates
void Wheel(int delta); // WHEEL_DELTA per notch
void KeyDown(UINT vk);
void KeyUp(UINT vk);
void PressKey(UINT vk);

// ---------------------------------------------------------------------------------------------
// The shell

struct TrayIcon {
    HWND Owner = nullptr;
    UINT Id = 0;
    UINT Flags = 0; // NIF_ bits ever given
    UINT CallbackMessage = 0;
    HICON Icon = nullptr;
    std::u16string Tip;
    std::string Process;
};
std::vector<TrayIcon> TrayIcons(); // the notification area, in the order the icons were added
// The user's mouse on a tray icon: the owner gets its callback message (id, mouse message).
bool ClickTrayIcon(HWND owner, UINT id, UINT mouseMessage);
// The shell restarts: the notification area is empty and every top-level window receives the
// registered message "TaskbarCreated".
void RestartShell();

struct ShellStart {
    HWND Owner = nullptr;
    std::u16string Verb, File, Parameters, Directory;
    int Show = 0;
    bool WinExec = false; // WinExec: File holds the whole command line
    std::string Process;
};
std::vector<ShellStart> ShellStarts(); // ShellExecute and WinExec calls, nothing is started

// The command line a process's GetCommandLineW answers ("<name>.exe" unless set).
void SetCommandLine(user::Process* process, const std::u16string& commandLine);

// ---------------------------------------------------------------------------------------------
// What a test looks at

struct WindowInfo {
    HWND Handle = nullptr;
    std::u16string ClassName;
    std::u16string Text;
    DWORD Style = 0;
    HWND Parent = nullptr;
    HWND Owner = nullptr;
    RECT Rect{}; // on the screen
    DWORD Thread = 0;
    std::string Process;
};
// The cursor last set with SetCursor, and the predefined id (IDC_*) of a predefined cursor.
HCURSOR CurrentCursor();
WORD PredefinedCursorId(HCURSOR cursor);

// Pixels (0x00RRGGBB, top row first) of a window's client area or whole window, as its
// top-level window's surface holds them; one pixel of the client area as a COLORREF.
std::vector<uint32_t> WindowPixels(HWND hwnd, int* width, int* height, bool clientOnly = true);
COLORREF PixelAt(HWND hwnd, int x, int y);
bool SaveWindowPng(HWND hwnd, const std::string& path, bool clientOnly = false);
bool SavePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path);
std::vector<uint32_t> BitmapPixels(HBITMAP bitmap, int* width, int* height);

// Live GDI objects (bitmaps, brushes, pens, fonts, regions, DCs; no stock objects) of the
// processes of that name: a leak shows as a count that does not come back.
size_t GdiObjectCount(const std::string& process);

std::vector<WindowInfo> Windows(); // every window, top-level ones in z-order with their children after each
size_t WindowCount(const std::string& process);

} // namespace winsim::gui
