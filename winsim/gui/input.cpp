// User input: the pointer position, the key and button state, and a user's actions that the
// machine side injects (moves, presses and releases, clicks, double clicks by the system's time
// and distance, the wheel, keys). An action goes to the window under the pointer, the capture
// window, or for keys and the wheel the focus window of the foreground window; the thread of
// that window resolves it when it takes it: hit test (WM_NCHITTEST), activation by a click
// (WM_MOUSEACTIVATE), the cursor (WM_SETCURSOR), then the client or non-client message.
#include "gui/gui_internal.h"

#include "kernel/internal.h"

namespace winsim::gui::detail {
namespace {

// Turns simulated user actions into queued input events and, later, into window messages.
// InjectMouse, InjectKey and Wheel read or update the pointer and key state under the lock, choose
// a target window and pass an InputEvent to Inject, which queues it for that window's thread.
// TakeInput resolves the event when it is retrieved, sending the hit test, activation and cursor
// messages. Pointer and key state change at injection, not at retrieval, so GetKeyState reports
// the latest injected action even while its message still waits. TranslateMessage derives
// character messages from key messages.
POINT g_cursor{0, 0};
uint8_t g_keys[256]; // bit 7: down; bit 0: toggled
// The last button press, kept as the possible first half of a double click. It stops being valid
// once paired or when its window is destroyed.
struct LastDown {
    HWND hwnd = nullptr;
    UINT msg = 0;
    DWORD time = 0;
    POINT at{};
    bool valid = false;
} g_lastDown;

// The 32-bit value wraps after about 49.7 days; unsigned subtraction of two times still gives the
// right interval.
DWORD NowMs() { return (DWORD)(winsim::NowNs() / 1000000); }

// Reads the key table without locking, so the caller must hold the lock.
WPARAM MouseKeys() {
    WPARAM k = 0;
    if (g_keys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
    if (g_keys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
    if (g_keys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
    if (g_keys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
    if (g_keys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
    return k;
}

bool HasDoubleClicks(HWND hwnd) {
    Window* w = FindWindowRecord(hwnd);
    return w && (w->cls->style & CS_DBLCLKS);
}

// Queues an action in the thread of the window it reaches and lets the machine run it.
void Inject(const InputEvent& e) {
    {
        // The lock is confined to this block because the threads that handle the event need it
        // while the machine runs below.
        Lock lock(Mutex());
        Window* w = FindWindowRecord(e.hwnd);
        // The target may have been destroyed since it was chosen; the action is then dropped.
        if (!w) return;
        w->queue->input.push_back(e);
        Wake(w->queue);
    }
    // A caller outside the machine returns only after the machine has gone quiet, so it can check
    // the effects at once. A machine thread merely leaves the event queued.
    if (!winsim::IsMachineThread()) winsim::RunUntilQuiet();
}

// A capture window receives the mouse wherever the pointer is. Without one, the result is null if
// no window lies at the point.
HWND PointerTarget(POINT screen, bool* captured) {
    HWND capture = CaptureWindow();
    *captured = capture != nullptr;
    return capture ? capture : WindowAtPoint(screen);
}

void InjectMouse(UINT msg, POINT screen) {
    bool captured = false;
    HWND target;
    InputEvent e;
    {
        Lock lock(Mutex());
        // Recorded before the target is looked up, so the pointer moves even where there is no
        // window.
        g_cursor = screen;
        target = PointerTarget(screen, &captured);
        if (!target) return;
        DWORD now = NowMs();
        bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
        if (down) {
            // A second press of the same button, soon and near enough, on a window that asks for
            // double clicks is a double click; a third one starts again.
            int cx = GetSystemMetrics(SM_CXDOUBLECLK) / 2, cy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
            // With the 500 ms limit, presses at 1000 and 1400 can pair, but presses at 1000 and
            // 1600 cannot. The limits themselves still count as near enough.
            bool dbl = g_lastDown.valid && g_lastDown.hwnd == target && g_lastDown.msg == msg &&
                       now - g_lastDown.time <= GetDoubleClickTime() && std::abs(screen.x - g_lastDown.at.x) <= cx &&
                       std::abs(screen.y - g_lastDown.at.y) <= cy && HasDoubleClicks(target);
            if (dbl) {
                // The down and double-click messages of all three buttons are the same distance
                // apart, so the left button's offset serves each: 0x0204 becomes 0x0206 for the
                // right one.
                msg += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
                g_lastDown.valid = false;
            } else g_lastDown = LastDown{target, msg, now, screen, true};
        }
        e.hwnd = target;
        e.msg = msg;
        e.screen = screen;
        e.time = now;
        e.captured = captured;
        e.wParam = MouseKeys();
    }
    Inject(e);
}

// Must run before InjectMouse, which copies the button state into wParam: a press then includes
// its own MK_ flag and a release does not.
void SetButton(UINT msg, bool down) {
    int vk = msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP ? VK_LBUTTON : msg == WM_RBUTTONDOWN || msg == WM_RBUTTONUP ? VK_RBUTTON : VK_MBUTTON;
    Lock lock(Mutex());
    if (down) g_keys[vk] |= 0x80;
    else g_keys[vk] &= 0x7F;
}

// Coordinates may be negative, as when a captured pointer is left of or above the client area;
// receivers must read them as signed 16-bit values. A window that is gone gives 0.
LPARAM ClientPoint(HWND hwnd, POINT screen) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return 0;
    POINT o = ClientOrigin(w);
    return MAKELPARAM((SHORT)(screen.x - o.x), (SHORT)(screen.y - o.y));
}

} // namespace

// Retrieves the first queued event that passes the filters. A false result does not prove the
// queue empty: the event may have been eaten by activation, or its window may be gone. The lock is
// released before anything is sent, since window procedures run then.
bool TakeInput(ThreadQueue* q, MSG* out, HWND filter, UINT min, UINT max, UINT remove) {
    InputEvent e;
    {
        Lock lock(Mutex());
        auto it = q->input.begin();
        for (; it != q->input.end(); ++it) {
            bool forWindow = !filter || it->hwnd == filter || IsChild(filter, it->hwnd);
            // Tests the message as queued, before the hit test can turn it into its non-client
            // form; min and max both 0 admit everything.
            bool inRange = (min == 0 && max == 0) || (it->msg >= min && it->msg <= max);
            if (forWindow && inRange) break;
        }
        if (it == q->input.end()) return false;
        e = *it;
        // A peek that leaves the event queued returns it unresolved, so the hit test, activation
        // and cursor messages are sent only when it is removed.
        if (!(remove & PM_REMOVE)) {
            *out = MSG{e.hwnd, e.msg, e.wParam, e.lParam, e.time, e.screen};
            return true;
        }
        q->input.erase(it);
    }
    if (!IsWindow(e.hwnd)) return false;
    bool mouse = e.msg >= WM_MOUSEFIRST && e.msg <= WM_MOUSELAST && e.msg != WM_MOUSEWHEEL && e.msg != WM_MOUSEHWHEEL;
    // Keys and the wheel got their final parameters at injection and need no hit test.
    if (!mouse) {
        *out = MSG{e.hwnd, e.msg, e.wParam, e.lParam, e.time, e.screen};
        return true;
    }
    // Captured events count as client hits, even outside the window.
    LRESULT hit = HTCLIENT;
    if (!e.captured) hit = Send(e.hwnd, WM_NCHITTEST, 0, MAKELPARAM((SHORT)e.screen.x, (SHORT)e.screen.y), true);
    bool press = e.msg == WM_LBUTTONDOWN || e.msg == WM_RBUTTONDOWN || e.msg == WM_MBUTTONDOWN ||
                 e.msg == WM_LBUTTONDBLCLK || e.msg == WM_RBUTTONDBLCLK || e.msg == WM_MBUTTONDBLCLK;
    if (press) {
        // Activation comes before the press is delivered, so the window can become active, or
        // refuse the click, first. The returned HWND really carries an MA_ code.
        HWND result = MouseActivate(e.hwnd, MAKELPARAM((WORD)hit, (WORD)e.msg));
        LRESULT r = (LRESULT)result;
        if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return false; // the click is eaten
    }
    // The procedures called so far may have destroyed the window, so it is checked again before
    // each further step.
    if (!e.captured && IsWindow(e.hwnd))
        Send(e.hwnd, WM_SETCURSOR, (WPARAM)e.hwnd, MAKELPARAM((WORD)hit, (WORD)e.msg), true);
    if (!IsWindow(e.hwnd)) return false;
    // Client coordinates are worked out now, from the window's present position and not the one at
    // injection. Non-client messages carry the hit code and screen coordinates instead.
    if (hit == HTCLIENT || e.captured) {
        *out = MSG{e.hwnd, e.msg, e.wParam, ClientPoint(e.hwnd, e.screen), e.time, e.screen};
    } else {
        // Both message families run in the same order, so the offset carries over: 0x0201 - 0x0200
        // + 0x00A0 = 0x00A1, WM_NCLBUTTONDOWN.
        UINT nc = e.msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        *out = MSG{e.hwnd, nc, (WPARAM)hit, MAKELPARAM((SHORT)e.screen.x, (SHORT)e.screen.y), e.time, e.screen};
    }
    return true;
}

// Forgetting the press keeps it from pairing with one on a later window that has the same handle
// value.
void WindowDestroyedInput(HWND hwnd) {
    CaptureLost(hwnd);
    if (g_lastDown.hwnd == hwnd) g_lastDown.valid = false;
}

POINT CursorPosition() {
    Lock lock(Mutex());
    return g_cursor;
}

void SetCursorPosition(POINT p) {
    Lock lock(Mutex());
    g_cursor = p;
}

// Returns a reference into the table, so the lock must be held for as long as it is used. The mask
// keeps any index within the 256 entries.
uint8_t& KeyState(int vk) { return g_keys[vk & 0xFF]; }

void ResetInput() {
    Lock lock(Mutex());
    g_cursor = POINT{0, 0};
    memset(g_keys, 0, sizeof g_keys);
    g_lastDown = LastDown{};
}

} // namespace winsim::gui::detail

namespace winsim::gui {

using namespace detail;

// For an unknown window the point is returned unchanged, that is, taken as screen coordinates.
POINT ScreenPoint(HWND hwnd, int x, int y) {
    POINT p{x, y};
    Lock lock(Mutex());
    if (Window* w = FindWindowRecord(hwnd)) {
        POINT o = ClientOrigin(w);
        p.x += o.x;
        p.y += o.y;
    }
    return p;
}

void MoveMouse(POINT screen) { InjectMouse(WM_MOUSEMOVE, screen); }
void MoveMouse(HWND hwnd, int x, int y) { MoveMouse(ScreenPoint(hwnd, x, y)); }

void ButtonDown(MouseButton button) {
    UINT msg = button == MouseButton::Left ? WM_LBUTTONDOWN : button == MouseButton::Right ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
    SetButton(msg, true);
    InjectMouse(msg, CursorPosition());
}

void ButtonUp(MouseButton button) {
    UINT msg = button == MouseButton::Left ? WM_LBUTTONUP : button == MouseButton::Right ? WM_RBUTTONUP : WM_MBUTTONUP;
    SetButton(msg, false);
    InjectMouse(msg, CursorPosition());
}

// The move comes first because ButtonDown and ButtonUp act at the current pointer position.
void Click(HWND hwnd, int x, int y, MouseButton button) {
    MoveMouse(hwnd, x, y);
    ButtonDown(button);
    ButtonUp(button);
}

// The second press becomes a double click only if the window class has CS_DBLCLKS and the time
// limit is met; otherwise the window sees two single clicks.
void DoubleClick(HWND hwnd, int x, int y) {
    Click(hwnd, x, y, MouseButton::Left);
    Click(hwnd, x, y, MouseButton::Left);
}

void Drag(HWND hwnd, int x0, int y0, int x1, int y1, int steps) {
    MoveMouse(hwnd, x0, y0);
    ButtonDown(MouseButton::Left);
    // Integer steps that end exactly on the target: 0 to 10 in 4 steps visits 2, 5, 7 and 10. Each
    // point is converted afresh, so it follows a window that the drag itself moves. With no steps,
    // press and release happen at the start.
    for (int i = 1; i <= steps; ++i) MoveMouse(hwnd, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    ButtonUp(MouseButton::Left);
}

void Wheel(int delta) {
    InputEvent e;
    {
        Lock lock(Mutex());
        HWND target = FocusOfForeground();
        if (!target) target = ForegroundWindow();
        if (!target) return;
        e.hwnd = target;
        e.msg = WM_MOUSEWHEEL;
        e.screen = g_cursor;
        e.time = NowMs();
        // The signed distance goes in the high word, so -120 is stored as 0xFF88.
        e.wParam = MAKEWPARAM((WORD)MouseKeys(), (WORD)(SHORT)delta);
        e.lParam = MAKELPARAM((SHORT)g_cursor.x, (SHORT)g_cursor.y);
    }
    Inject(e);
}

static void InjectKey(UINT vk, bool down) {
    InputEvent e;
    {
        Lock lock(Mutex());
        // Read before the table changes, because both the toggle and the previous-state bit depend
        // on it.
        bool wasDown = (g_keys[vk & 0xFF] & 0x80) != 0;
        if (down) {
            g_keys[vk & 0xFF] |= 0x80;
            // Flips only on the first press, so repeated downs of a held Caps Lock toggle it once.
            if (!wasDown) g_keys[vk & 0xFF] ^= 1;
        } else g_keys[vk & 0xFF] &= 0x7F;
        // The left and right keys copy their whole state to the general key. This must precede the
        // Alt test below, which reads only VK_MENU.
        if (vk == VK_LSHIFT || vk == VK_RSHIFT) g_keys[VK_SHIFT] = g_keys[vk & 0xFF];
        if (vk == VK_LCONTROL || vk == VK_RCONTROL) g_keys[VK_CONTROL] = g_keys[vk & 0xFF];
        if (vk == VK_LMENU || vk == VK_RMENU) g_keys[VK_MENU] = g_keys[vk & 0xFF];
        HWND target = FocusOfForeground();
        if (!target) target = ForegroundWindow();
        if (!target) return;
        bool alt = (g_keys[VK_MENU] & 0x80) != 0;
        // When VK_MENU itself is released, its down bit is already clear; testing the key keeps
        // that release a WM_SYSKEYUP.
        bool sys = alt || vk == VK_F10 || vk == VK_MENU;
        e.hwnd = target;
        e.msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        e.wParam = vk;
        // Repeat count 1, context (Alt) bit 29, previous state bit 30, transition bit 31.
        e.lParam = 1 | (alt ? (1 << 29) : 0) | ((wasDown || !down) ? (1 << 30) : 0) | (down ? 0 : (LPARAM)1 << 31);
        e.time = NowMs();
        e.screen = g_cursor;
    }
    Inject(e);
}

void KeyDown(UINT vk) { InjectKey(vk, true); }
void KeyUp(UINT vk) { InjectKey(vk, false); }
void PressKey(UINT vk) {
    KeyDown(vk);
    KeyUp(vk);
}

} // namespace winsim::gui

using namespace winsim::gui::detail;

extern "C" {

BOOL WINAPI GetCursorPos(LPPOINT p) {
    if (!p) return FALSE;
    *p = CursorPosition();
    return TRUE;
}

// Moves the pointer without queuing a WM_MOUSEMOVE.
BOOL WINAPI SetCursorPos(int x, int y) {
    SetCursorPosition(POINT{x, y});
    return TRUE;
}

SHORT WINAPI GetKeyState(int vk) {
    Lock lock(Mutex());
    uint8_t s = KeyState(vk);
    // A held key makes the result negative: a state of 0x81 gives 0x8001, down and toggled.
    return (SHORT)(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

SHORT WINAPI GetAsyncKeyState(int vk) {
    Lock lock(Mutex());
    return (KeyState(vk) & 0x80) ? (SHORT)0x8000 : 0;
}

UINT WINAPI GetDoubleClickTime(VOID) { return 500; }

// WM_KEYDOWN of a key that types a character posts WM_CHAR with it (US keyboard layout).
BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    UINT vk = (UINT)msg->wParam;
    bool shift, caps;
    {
        Lock lock(Mutex());
        shift = (KeyState(VK_SHIFT) & 0x80) != 0;
        // Caps Lock counts by its toggle bit, not by being held.
        caps = (KeyState(VK_CAPITAL) & 1) != 0;
    }
    WCHAR c = 0;
    // Shift and Caps Lock cancel each other: either alone gives 'A', both or neither give 'a'.
    if (vk >= 'A' && vk <= 'Z') c = (WCHAR)((shift != caps) ? vk : vk + 32);
    else if (vk >= '0' && vk <= '9') c = shift ? u")!@#$%^&*("[vk - '0'] : (WCHAR)vk;
    else if (vk == VK_SPACE) c = u' ';
    else if (vk == VK_RETURN) c = u'\r';
    else if (vk == VK_BACK) c = 8;
    else if (vk == VK_ESCAPE) c = 27;
    else if (vk == VK_TAB) c = u'\t';
    else if (vk >= 0x60 && vk <= 0x69) c = (WCHAR)(u'0' + (vk - 0x60)); // numeric keypad
    if (!c) return FALSE;
    // Posted instead of sent, so the character arrives through the queue as a message of its own,
    // with the key's lParam.
    return PostMessageW(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, c, msg->lParam);
}

} // extern "C"
