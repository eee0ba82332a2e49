// Keyboard focus, active and foreground window, mouse capture. Focus and the active window are
// kept per thread queue, as Windows keeps them per input queue; the foreground window and the
// capture are the desktop's, one each.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

// Tracks which window has the keyboard, the activation and the mouse, and sends the messages that
// announce each change. SetFocus, SetActiveWindow and MouseActivate lead to Activate, which
// updates the queue's active window and g_foreground before it notifies the old and new windows.
// State is read and changed under Mutex(), while messages go out after the locking block has
// closed. A handler can therefore change this state or destroy a window, so handles are checked
// again after a send. Getters clear a stored handle whose window record is gone.
HWND g_foreground = nullptr;
HWND g_capture = nullptr;

// Climbs the parent links to the top-level window, or gives null for an unknown handle. It takes
// no lock itself; callers hold Mutex() while the records are walked.
HWND RootOf(HWND hwnd) {
    Window* w = FindWindowRecord(hwnd);
    while (w && w->parent) w = FindWindowRecord(w->parent);
    return w ? w->handle : nullptr;
}

// Activation on the window's own thread: the old window is told first, then the new one.
HWND Activate(ThreadQueue* q, HWND hwnd) {
    HWND old;
    {
        Lock lock(Mutex());
        old = q->active;
        if (old == hwnd) return old;
        q->active = hwnd;
        // Deactivating with null leaves g_foreground alone, so a caller that wants it cleared must
        // do so itself.
        if (hwnd) g_foreground = hwnd;
    }
    if (old && IsWindow(old)) {
        Send(old, WM_NCACTIVATE, FALSE, 0, true);
        Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), (LPARAM)hwnd, true);
    }
    // Checked only now because the handlers of the old window may have destroyed the new one.
    if (hwnd && IsWindow(hwnd)) {
        Send(hwnd, WM_NCACTIVATE, TRUE, 0, true);
        Send(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), (LPARAM)old, true);
    }
    return old;
}

} // namespace

HWND CaptureWindow() {
    Lock lock(Mutex());
    if (g_capture && !FindWindowRecord(g_capture)) g_capture = nullptr;
    return g_capture;
}

HWND ForegroundWindow() {
    Lock lock(Mutex());
    if (g_foreground && !FindWindowRecord(g_foreground)) g_foreground = nullptr;
    return g_foreground;
}

// ForegroundWindow locks again inside this lock, so Mutex() has to allow nested locking by one
// thread.
HWND FocusOfForeground() {
    Lock lock(Mutex());
    Window* f = FindWindowRecord(ForegroundWindow());
    return f ? f->queue->focus : nullptr;
}

// Asks the clicked window whether the click should activate its top-level window. Null means that
// there was nothing to ask; otherwise the result is the WM_MOUSEACTIVATE reply carried in an HWND,
// not a window handle.
HWND MouseActivate(HWND hwnd, LPARAM hitAndMsg) {
    HWND top;
    {
        Lock lock(Mutex());
        top = RootOf(hwnd);
        if (!top || top == ForegroundWindow()) return nullptr;
    }
    LRESULT r = Send(hwnd, WM_MOUSEACTIVATE, (WPARAM)top, hitAndMsg, true);
    if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) SetActiveWindow(top);
    return (HWND)(LONG_PTR)r;
}

void HiddenWindowLosesFocus(HWND hwnd) {
    ThreadQueue* q = CurrentQueue();
    HWND focus, active;
    {
        Lock lock(Mutex());
        focus = q->focus;
        active = q->active;
    }
    // Focus on a descendant goes too, since hiding the parent hides it.
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(nullptr);
    if (active == hwnd) {
        Activate(q, nullptr);
        Lock lock(Mutex());
        // Activate with null did not touch the foreground window, which would otherwise still name
        // the hidden one.
        if (g_foreground == hwnd) g_foreground = nullptr;
    }
}

// Clears only the two desktop-wide handles; the focus and active window of each queue stay as they
// are.
void ResetFocus() {
    Lock lock(Mutex());
    g_foreground = nullptr;
    g_capture = nullptr;
}

// Forgets the window as capture and as foreground, without sending WM_CAPTURECHANGED.
void CaptureLost(HWND hwnd) {
    Lock lock(Mutex());
    if (g_capture == hwnd) g_capture = nullptr;
    if (g_foreground == hwnd) g_foreground = nullptr;
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

// Returns the previous focus window. Null can mean either a refusal or that nothing had the focus
// before.
HWND WINAPI SetFocus(HWND hwnd) {
    user::UserCall call("SetFocus");
    ThreadQueue* q = CurrentQueue();
    HWND old;
    {
        Lock lock(Mutex());
        old = q->focus;
        if (hwnd) {
            Window* w = CheckWindow(hwnd);
            if (!w) return nullptr;
            if (w->queue != q) return nullptr; // another thread's window
            if (w->style & (WS_DISABLED | WS_MINIMIZE)) return nullptr;
        }
        if (old == hwnd) return old;
    }
    if (hwnd) {
        HWND top;
        {
            Lock lock(Mutex());
            top = RootOf(hwnd);
        }
        if (top != GetActiveWindow()) {
            Activate(q, top);
            Lock lock(Mutex());
            // The activation handlers may have moved the focus, so the old value is read again. If
            // they already gave it to hwnd, sending the focus messages again would repeat them.
            old = q->focus;
            if (old == hwnd) return old;
        }
    }
    if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, (WPARAM)hwnd, 0, true);
    {
        Lock lock(Mutex());
        // The WM_KILLFOCUS handler may have destroyed hwnd; storing it then would leave a dead
        // handle as focus.
        if (hwnd && !FindWindowRecord(hwnd)) return old;
        q->focus = hwnd;
    }
    if (hwnd) Send(hwnd, WM_SETFOCUS, (WPARAM)old, 0, true);
    return old;
}

HWND WINAPI GetFocus(VOID) {
    ThreadQueue* q = CurrentQueue();
    Lock lock(Mutex());
    if (q->focus && !FindWindowRecord(q->focus)) q->focus = nullptr;
    return q->focus;
}

HWND WINAPI SetActiveWindow(HWND hwnd) {
    user::UserCall call("SetActiveWindow");
    ThreadQueue* q = CurrentQueue();
    {
        Lock lock(Mutex());
        if (hwnd) {
            Window* w = CheckWindow(hwnd);
            if (!w || w->queue != q) return nullptr;
            hwnd = RootOf(hwnd);
        }
    }
    return Activate(q, hwnd);
}

HWND WINAPI GetActiveWindow(VOID) {
    ThreadQueue* q = CurrentQueue();
    Lock lock(Mutex());
    if (q->active && !FindWindowRecord(q->active)) q->active = nullptr;
    return q->active;
}

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
    user::UserCall call("SetForegroundWindow");
    ThreadQueue* target;
    HWND top;
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        top = RootOf(hwnd);
        target = FindWindowRecord(top)->queue;
        // Both must match: the desktop can name this window while its queue has another one
        // active.
        if (g_foreground == top && target->active == top) return TRUE;
    }
    if (target == CurrentQueue()) Activate(target, top);
    else {
        // Activation messages reach the window on its own thread.
        {
            Lock lock(Mutex());
            g_foreground = top;
        }
        // WM_NULL asks for no action, but posting it lets a message loop waiting in GetMessage
        // run.
        PostMessageW(top, WM_NULL, 0, 0);
        HWND old;
        {
            Lock lock(Mutex());
            old = target->active;
            target->active = top;
        }
        if (old && old != top && IsWindow(old)) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)top);
        if (old != top) SendMessageW(top, WM_ACTIVATE, WA_ACTIVE, (LPARAM)old);
    }
    return TRUE;
}

HWND WINAPI GetForegroundWindow(VOID) { return ForegroundWindow(); }

// Returns the previous capture window, or null with the capture unchanged if hwnd is rejected.
// Setting the same window again sends no message.
HWND WINAPI SetCapture(HWND hwnd) {
    user::UserCall call("SetCapture");
    HWND old;
    {
        Lock lock(Mutex());
        if (!CheckWindow(hwnd)) return nullptr;
        old = g_capture;
        g_capture = hwnd;
    }
    if (old && old != hwnd && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, (LPARAM)hwnd, true);
    return old;
}

BOOL WINAPI ReleaseCapture(VOID) {
    user::UserCall call("ReleaseCapture");
    HWND old;
    {
        Lock lock(Mutex());
        old = g_capture;
        // Cleared before the message, so a handler that calls GetCapture no longer sees the old
        // window.
        g_capture = nullptr;
    }
    if (old && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, 0, true);
    return TRUE;
}

HWND WINAPI GetCapture(VOID) { return CaptureWindow(); }

} // extern "C"
