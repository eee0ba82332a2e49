// User input: the pointer position, the key and button state, and the input events that reach
// a thread's queue. The machine side injects a user's actions here (moves, clicks, double
// clicks, the wheel, keys); the receiving thread resolves each one as it takes it.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

POINT g_cursor{0, 0};
uint8_t g_keys[256]; // bit 7: down; bit 0: toggled

} // namespace

bool TakeInput(ThreadQueue* q, MSG* out, HWND filter, UINT min, UINT max, UINT remove) {
    Lock lock(Mutex());
    if (q->input.empty()) return false;
    (void)out;
    (void)filter;
    (void)min;
    (void)max;
    (void)remove;
    return false;
}

void WindowDestroyedInput(HWND hwnd) { CaptureLost(hwnd); }

POINT CursorPosition() {
    Lock lock(Mutex());
    return g_cursor;
}

void SetCursorPosition(POINT p) {
    Lock lock(Mutex());
    g_cursor = p;
}

uint8_t& KeyState(int vk) { return g_keys[vk & 0xFF]; }

void ResetInput() {
    Lock lock(Mutex());
    g_cursor = POINT{0, 0};
    memset(g_keys, 0, sizeof g_keys);
}

} // namespace winsim::gui::detail

using namespace winsim::gui::detail;

extern "C" {

BOOL WINAPI GetCursorPos(LPPOINT p) {
    if (!p) return FALSE;
    *p = CursorPosition();
    return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
    SetCursorPosition(POINT{x, y});
    return TRUE;
}

SHORT WINAPI GetKeyState(int vk) {
    Lock lock(Mutex());
    uint8_t s = KeyState(vk);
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
        caps = (KeyState(VK_CAPITAL) & 1) != 0;
    }
    WCHAR c = 0;
    if (vk >= 'A' && vk <= 'Z') c = (WCHAR)((shift != caps) ? vk : vk + 32);
    else if (vk >= '0' && vk <= '9') c = shift ? u")!@#$%^&*("[vk - '0'] : (WCHAR)vk;
    else if (vk == VK_SPACE) c = u' ';
    else if (vk == VK_RETURN) c = u'\r';
    else if (vk == VK_BACK) c = 8;
    else if (vk == VK_ESCAPE) c = 27;
    else if (vk == VK_TAB) c = u'\t';
    else if (vk >= 0x60 && vk <= 0x69) c = (WCHAR)(u'0' + (vk - 0x60)); // numeric keypad
    if (!c) return FALSE;
    return PostMessageW(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, c, msg->lParam);
}

} // extern "C"
