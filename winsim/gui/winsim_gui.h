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
// first button (OK, Abort, Yes, Retry, Cancel for MB_CANCELTRYCONTINUE).
void QueueMessageBoxAnswer(int answer);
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

std::vector<WindowInfo> Windows(); // every window, top-level ones in z-order with their children after each
size_t WindowCount(const std::string& process);

} // namespace winsim::gui
