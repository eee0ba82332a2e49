// Internal state of winsim's window system (user32), shared by its sources: window classes,
// windows, the per-thread message queues, timers, menus and the image resources. One lock
// guards it; it is never held while a window procedure runs or a thread waits.
#pragma once

#include "gui/winsim_gui.h"
#include "user/win32_internal.h"

#include <windows.h>
#include <dbt.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winsim::gui::detail {

using Lock = std::unique_lock<std::recursive_mutex>;
std::recursive_mutex& Mutex();

struct ThreadQueue;

struct WindowClass {
    std::u16string name; // as registered
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    bool unicode = true; // registered through the W form
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr, iconSm = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::u16string menuName; // or, when menuId is set, an integer resource
    WORD menuId = 0;
    std::vector<uint8_t> extra;
    bool global = false; // CS_GLOBALCLASS
    bool system = false; // predefined (BUTTON, EDIT, STATIC, the dialog class)
    user::Process* process = nullptr;
    int windows = 0;
};

struct Window {
    HWND handle = nullptr;
    WindowClass* cls = nullptr;
    DWORD style = 0, exStyle = 0;
    std::u16string text;
    HWND parent = nullptr; // WS_CHILD windows
    HWND owner = nullptr;  // top-level windows
    std::vector<HWND> children; // in z-order, top first
    HMENU menu = nullptr;  // top-level windows
    UINT_PTR id = 0;       // child windows
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    bool unicode = true;
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra;
    RECT rect{};   // window rectangle: in the parent's client coordinates for a child, else on the screen
    RECT client{}; // client rectangle relative to the window rectangle's top left corner
    ThreadQueue* queue = nullptr;
    user::Process* process = nullptr;
    bool destroying = false;
    bool enabled = true;
    // Pending paint: the update rectangle in client coordinates.
    bool updatePending = false;
    RECT update{};
    bool updateErase = false;
    bool internalPaint = false;
    // Non-client area (top-level windows): to be painted (WM_NCPAINT), drawn as active.
    bool ncPending = false;
    bool ncActive = false;
    HFONT font = nullptr;
    HICON iconBig = nullptr, iconSmall = nullptr;
    // Predefined controls
    UINT buttonState = 0; // BST_ flags
    // Modal dialogs
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    HWND dialogFocus = nullptr;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapseMs = 0;
    TIMERPROC proc = nullptr;
    uint64_t dueNs = 0;
};

struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool unicode = true;
    LRESULT result = 0;
    bool done = false;
    ThreadQueue* sender = nullptr;
};

// A user action waiting in the queue of the window it reaches.
struct InputEvent {
    HWND hwnd = nullptr; // target (pointer window, capture or focus)
    UINT msg = 0;        // WM_MOUSEMOVE, WM_LBUTTONDOWN ..., WM_KEYDOWN ..., WM_MOUSEWHEEL
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    POINT screen{};
    DWORD time = 0;
    bool captured = false; // sent to the capture window: no hit test
};

struct ThreadQueue {
    DWORD tid = 0;
    KEVENT wake;
    user::Process* process = nullptr;
    std::deque<MSG> posted;
    std::deque<InputEvent> input;
    std::deque<SentMessage*> sent;
    std::vector<SentMessage*> receiving; // sent messages being handled (innermost last)
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    HWND focus = nullptr;
    HWND active = nullptr;
    DWORD messageTime = 0;
    POINT messagePos{};
    UINT_PTR nextThreadTimerId = 1;
    int modalDepth = 0;
};

// The queue of the calling thread, made on its first use.
ThreadQueue* CurrentQueue();
ThreadQueue* QueueOfThread(DWORD tid);
void Wake(ThreadQueue* q);

// Windows (lock held)
Window* FindWindowRecord(HWND hwnd);
Window* CheckWindow(HWND hwnd); // sets ERROR_INVALID_WINDOW_HANDLE when not found
std::vector<Window*> AllWindows();
std::vector<HWND> TopLevelWindows(); // z-order, top first
bool IsVisibleRecord(const Window* w); // itself and every ancestor visible
POINT ClientOrigin(const Window* w);   // screen position of the client area's top left
RECT ScreenRect(const Window* w);      // window rectangle on the screen
HWND DesktopHandle();

// Calls a window procedure, converting text between the A and W forms where the procedure and
// the message differ.
LRESULT CallProc(WNDPROC proc, bool procUnicode, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool msgUnicode);
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool unicode);
BOOL Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Handles the messages other threads sent to this one.
void ReceiveSentMessages(ThreadQueue* q);
// One message from the queue as GetMessage/PeekMessage retrieve it.
bool Fetch(ThreadQueue* q, MSG* msg, HWND filter, UINT min, UINT max, UINT remove, bool wait);
LRESULT Dispatch(const MSG* msg, bool unicode);
// A modal loop (dialogs): runs the thread's messages until done() holds or WM_QUIT arrives
// (which is posted again for the outer loop).
void ModalLoop(const std::function<bool()>& done, HWND dialog);

// Window life cycle, shared by CreateWindowEx and dialogs.
HWND CreateWindowCommon(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param,
                        bool unicode, const void* originalName, const void* originalClass);
WindowClass* FindClass(const WCHAR* name, HINSTANCE instance, user::Process* process);
void RegisterSystemClasses(user::Process* process);
void ComputeClientRect(Window* w);
// Removes timers, sent messages and queue entries of a window being destroyed (lock held).
void ForgetWindow(Window* w);

// Paint state (lock held)
void InvalidateRecord(Window* w, const RECT* rect, bool erase, bool children);
void ValidateRecord(Window* w, const RECT* rect);

// Menus
void DestroyMenusOf(user::Process* process);
HMENU LoadMenuFromTemplate(const void* data, size_t size);

// Strings
std::u16string FromAnsi(const char* s);
std::u16string FromAnsi(const char* s, size_t n);
std::string ToAnsi(const std::u16string& s);
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
size_t WLen(const WCHAR* s);
// A class, menu or resource name: an integer resource (MAKEINTRESOURCE) or a string.
struct ResName {
    bool isId = false;
    WORD id = 0;
    std::u16string name;
};
ResName NameFromW(const WCHAR* name);
ResName NameFromA(const char* name);

// Image resources: every image that carries compiled resources registers them at load.
struct Resource {
    const uint8_t* data = nullptr;
    size_t size = 0;
};
bool FindResourceData(HINSTANCE instance, const ResName& type, const ResName& name, Resource* out);
HINSTANCE MainImage();

// Dialogs and the scripted user
INT_PTR RunDialog(HINSTANCE instance, const uint8_t* tmpl, size_t size, HWND parent, DLGPROC proc, LPARAM param,
                  bool unicode, const std::u16string& templateName);
void RunDialogScript(HWND dialog, const std::u16string& templateName);
int AnswerMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type);

// Device notifications: WM_DEVICECHANGE for an interface that arrived or went.
void InstallDeviceNotifications();

// Icons and cursors
struct IconObject {
    int width = 32, height = 32;
    bool cursor = false;
    bool shared = false;
    WORD systemId = 0; // a predefined icon or cursor
    std::vector<uint32_t> pixels; // 0xAARRGGBB, top row first; empty: drawn as nothing
    POINT hotspot{};
};
IconObject* FindIcon(HICON icon);
HICON CreateIconObject(const IconObject& icon);

// Shared pieces of the sources (each defined in the file named after it)
ATOM AddAtom(const std::u16string& name);
UINT RegisterMessageName(const std::u16string& name);
std::u16string ClassNameOf(const WindowClass* c);
void ForgetClasses();
void ForgetAllWindows();
void ForgetQueues();
void ForgetMenus();
void ForgetDeviceNotifications();
size_t DeviceNotificationCount();
void MoveTopLevelToTop(HWND hwnd);
HWND ChildAt(HWND parent, POINT screen, bool skipHidden, bool skipDisabled);
HWND WindowAtPoint(POINT screen);
BOOL ChangePosition(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
LRESULT DefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool unicode);
LRESULT EraseBackground(HWND hwnd, HDC hdc);
LRESULT ControlColour(UINT msg, HDC hdc);
HDC PaintDC(HWND hwnd, const RECT& update);
bool TakeInput(ThreadQueue* q, MSG* out, HWND filter, UINT min, UINT max, UINT remove);
void WindowDestroyedInput(HWND hwnd);
POINT CursorPosition();
void SetCursorPosition(POINT p);
uint8_t& KeyState(int vk);
HWND CaptureWindow();
HWND ForegroundWindow();
HWND FocusOfForeground();
HWND MouseActivate(HWND hwnd, LPARAM hitAndMsg);
void HiddenWindowLosesFocus(HWND hwnd);
void CaptureLost(HWND hwnd);
void EnsureSession();
void ResetFocus();
void ResetInput();
void ResetDialogs();
void ResetShell();
void ResetIcons();
void ResetGdi();
void ForgetWindowSurface(HWND hwnd);
HANDLE LoadIconOrCursor(HINSTANCE instance, const ResName& name, bool cursor, int cx, int cy, UINT flags);
std::vector<std::pair<ResName, Resource>> ResourcesOfType(HINSTANCE instance, const ResName& type);

// Resets everything at machine shutdown.
void ResetWindowSystem();
void ResetResources();
void ResetScriptedUser();

} // namespace winsim::gui::detail
