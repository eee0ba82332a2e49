// Position, size, z-order and visibility of windows: ShowWindow, SetWindowPos and MoveWindow
// with WM_SHOWWINDOW and WM_WINDOWPOSCHANGING/CHANGED (DefWindowProc turns the latter into
// WM_SIZE and WM_MOVE), client and window rectangles, coordinate mapping, the window under a
// point, and the rectangle helpers.
#include "gui/menu_internal.h"

namespace winsim::gui::detail {
namespace {

// Changes window rectangles, visibility and z-order in the window records, and answers questions
// about them. ShowWindow, MoveWindow and SetWindowPos all end in ChangePosition, which works out
// the new state, lets the window's handler adjust it, stores it, repaints and then reports it. The
// records are shared and guarded by Mutex(); the lock is dropped before messages are sent, so a
// window must be looked up again afterwards. Hit tests walk the z-order lists from the front,
// where the topmost window stands, and compare screen coordinates. The rectangle helpers at the
// end touch no shared state.
void BringToTop(Window* w) {
    std::vector<HWND>* list = nullptr;
    std::vector<HWND> top;
    if (w->parent) list = &FindWindowRecord(w->parent)->children;
    if (list) {
        // Taking the handle out before putting it in front keeps it in the list once; the front of
        // the list is the top of the z-order.
        list->erase(std::remove(list->begin(), list->end(), w->handle), list->end());
        list->insert(list->begin(), w->handle);
    } else {
        MoveTopLevelToTop(w->handle);
    }
}

// Invalidates what a change of a window uncovers or covers: the window itself and, for a
// child, the part of its parent it occupied.
void InvalidateAround(HWND hwnd, const RECT& oldRect, bool wasVisible) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return;
    // The window may have gone or been hidden by now, so its current visibility decides whether it
    // is painted, while wasVisible decides whether the parent has an uncovered area.
    if (IsVisibleRecord(w)) InvalidateRecord(w, nullptr, true, true);
    if (w->parent && wasVisible) {
        if (Window* p = FindWindowRecord(w->parent)) InvalidateRecord(p, &oldRect, true, true);
    }
}

} // namespace

// Finds the topmost direct child whose whole window rectangle holds the screen point. It takes no
// lock itself: callers hold Mutex() while it walks the records.
HWND ChildAt(HWND parent, POINT screen, bool skipHidden, bool skipDisabled) {
    Window* p = FindWindowRecord(parent);
    if (!p) return nullptr;
    for (HWND c : p->children) {
        Window* w = FindWindowRecord(c);
        if (!w) continue;
        if (skipHidden && !(w->style & WS_VISIBLE)) continue;
        RECT r = ScreenRect(w);
        if (!PtInRect(&r, screen)) continue;
        if (skipDisabled && (w->style & WS_DISABLED)) return c;
        return c;
    }
    return nullptr;
}

HWND WindowAtPoint(POINT screen) {
    Lock lock(Mutex());
    for (HWND h : TopLevelWindows()) {
        Window* w = FindWindowRecord(h);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        RECT r = ScreenRect(w);
        if (!PtInRect(&r, screen)) continue;
        HWND found = h;
        // Goes down one level per turn until no visible child holds the point. A disabled window
        // ends the descent and is itself the result, so its children are not reached.
        for (;;) {
            Window* f = FindWindowRecord(found);
            if (f->style & WS_DISABLED) break;
            HWND c = ChildAt(found, screen, true, false);
            if (!c) break;
            found = c;
        }
        return found;
    }
    return nullptr;
}

// Applies a move, resize, show, hide or z-order change in two locked steps with
// WM_WINDOWPOSCHANGING between them. Returns FALSE if the window is unknown or was destroyed by
// that message's handler.
BOOL ChangePosition(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    WINDOWPOS wp{};
    RECT oldRect;
    bool wasVisible;
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        oldRect = w->rect;
        wasVisible = IsVisibleRecord(w);
        wp.hwnd = hwnd;
        wp.hwndInsertAfter = after;
        // Values the flags exclude are filled from the current rectangle, because the whole
        // rectangle is written back later. Negative sizes become 0.
        wp.x = (flags & SWP_NOMOVE) ? w->rect.left : x;
        wp.y = (flags & SWP_NOMOVE) ? w->rect.top : y;
        wp.cx = (flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : std::max(cx, 0);
        wp.cy = (flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : std::max(cy, 0);
        wp.flags = flags;
        // A move or resize to the present values counts as none. For a window at (10,20) sized
        // 100x50, asking for (10,20) and 200x50 sets SWP_NOMOVE but leaves SWP_NOSIZE clear, and
        // the rectangle becomes {10,20,210,70}.
        if (!(flags & SWP_NOMOVE) && wp.x == w->rect.left && wp.y == w->rect.top) wp.flags |= SWP_NOMOVE;
        if (!(flags & SWP_NOSIZE) && wp.cx == w->rect.right - w->rect.left && wp.cy == w->rect.bottom - w->rect.top)
            wp.flags |= SWP_NOSIZE;
        // Showing a visible window or hiding a hidden one is dropped too, so it does not count as
        // a change below.
        if ((flags & SWP_SHOWWINDOW) && (w->style & WS_VISIBLE)) wp.flags &= ~SWP_SHOWWINDOW;
        if ((flags & SWP_HIDEWINDOW) && !(w->style & WS_VISIBLE)) wp.flags &= ~SWP_HIDEWINDOW;
    }
    if (!(wp.flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, (LPARAM)&wp, true);
    {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (!w) return FALSE;
        // Uses wp rather than the arguments, since the handler may have edited it. The client
        // rectangle derives from the window rectangle and must be recomputed with it.
        w->rect = RECT{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
        ComputeClientRect(w);
        if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (wp.flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
        if (!(wp.flags & SWP_NOZORDER)) {
            if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
            else if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
            if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) BringToTop(w);
        }
    }
    // A pure z-order change leaves this false, so it does not invalidate the window by itself.
    bool changed = !(wp.flags & SWP_NOSIZE) || !(wp.flags & SWP_NOMOVE) || (wp.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW));
    if (changed && !(flags & SWP_NOREDRAW)) InvalidateAround(hwnd, oldRect, wasVisible);
    // Showing and SWP_FRAMECHANGED redraw the frame even under SWP_NOREDRAW.
    if ((changed && !(flags & SWP_NOREDRAW)) || (wp.flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED)))
        RedrawFrame(hwnd);
    // Sent even when nothing changed; wp.flags tells the handler which parts did.
    Send(hwnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&wp, true);
    return TRUE;
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

// Returns whether the window was visible before, not whether the call succeeded. Every command but
// SW_HIDE counts as showing, so minimizing a hidden window also makes it visible.
BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
    user::UserCall call("ShowWindow");
    bool wasVisible;
    bool child;
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        wasVisible = (w->style & WS_VISIBLE) != 0;
        child = (w->style & WS_CHILD) != 0;
        if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE || cmd == SW_FORCEMINIMIZE)
            w->style |= WS_MINIMIZE;
        else if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    }
    bool show = cmd != SW_HIDE;
    // Goes out before the visibility changes, and only if it will change.
    if (show != wasVisible) Send(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0, true);
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
    // Child windows are never activated here, nor are windows shown with commands such as
    // SW_SHOWNA.
    bool activate = !child && (cmd == SW_SHOWNORMAL || cmd == SW_SHOW || cmd == SW_RESTORE ||
                               cmd == SW_SHOWMAXIMIZED || cmd == SW_SHOWDEFAULT);
    if (!activate) flags |= SWP_NOACTIVATE;
    if (show != wasVisible) {
        flags |= show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
        ChangePosition(hwnd, nullptr, 0, 0, 0, 0, flags);
    }
    // The handlers run by the messages above may have destroyed the window, hence the IsWindow
    // tests.
    if (activate && IsWindow(hwnd)) SetActiveWindow(hwnd);
    if (!show && IsWindow(hwnd)) HiddenWindowLosesFocus(hwnd);
    return wasVisible;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
    user::UserCall call("UpdateWindow");
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        // Nothing to paint is still success; otherwise WM_PAINT is sent directly instead of
        // waiting for the message loop.
        if (!w->updatePending || !IsVisibleRecord(w)) return TRUE;
    }
    Send(hwnd, WM_PAINT, 0, 0, true);
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    user::UserCall call("MoveWindow");
    // SWP_NOZORDER makes the null insert-after handle irrelevant, which would otherwise equal
    // HWND_TOP.
    return ChangePosition(hwnd, nullptr, x, y, width, height,
                          SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    user::UserCall call("SetWindowPos");
    if (flags & SWP_SHOWWINDOW) {
        bool visible = IsWindowVisible(hwnd);
        // ChangePosition does not send WM_SHOWWINDOW, so each caller that shows or hides does it
        // first.
        if (!visible) Send(hwnd, WM_SHOWWINDOW, TRUE, 0, true);
    } else if (flags & SWP_HIDEWINDOW) {
        if (IsWindowVisible(hwnd)) Send(hwnd, WM_SHOWWINDOW, FALSE, 0, true);
    }
    BOOL ok = ChangePosition(hwnd, after, x, y, cx, cy, flags);
    if (ok && (flags & SWP_HIDEWINDOW)) HiddenWindowLosesFocus(hwnd);
    return ok;
}

BOOL WINAPI BringWindowToTop(HWND hwnd) {
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w || !rect) return FALSE;
    *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    Lock lock(Mutex());
    // The desktop is answered from the screen metrics, before the window lookup.
    if (hwnd == DesktopHandle()) {
        *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return TRUE;
    }
    Window* w = CheckWindow(hwnd);
    if (!w) return FALSE;
    *rect = ScreenRect(w);
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w || !p) return FALSE;
    POINT o = ClientOrigin(w);
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w || !p) return FALSE;
    POINT o = ClientOrigin(w);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

// Shifts points from one client area to another; null or the desktop stands for the screen, with
// origin (0,0). With origins (100,50) and (30,20) the shift is (70,30), so (5,5) becomes (75,35).
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    Lock lock(Mutex());
    POINT a{0, 0}, b{0, 0};
    if (from && from != DesktopHandle()) {
        Window* w = CheckWindow(from);
        if (!w) return 0;
        a = ClientOrigin(w);
    }
    if (to && to != DesktopHandle()) {
        Window* w = CheckWindow(to);
        if (!w) return 0;
        b = ClientOrigin(w);
    }
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // The low word holds the x shift and the high word the y shift. 0 means an unknown window or
    // two equal origins.
    return MAKELONG((SHORT)dx, (SHORT)dy);
}

HWND WINAPI WindowFromPoint(POINT p) { return WindowAtPoint(p); }

// Takes client coordinates and looks at direct children only, hidden and disabled ones included. A
// point outside the parent gives null, a point on no child gives the parent.
HWND WINAPI ChildWindowFromPoint(HWND parent, POINT p) {
    Lock lock(Mutex());
    Window* w = CheckWindow(parent);
    if (!w) return nullptr;
    POINT o = ClientOrigin(w);
    POINT s{p.x + o.x, p.y + o.y};
    RECT r = ScreenRect(w);
    if (!PtInRect(&r, s)) return nullptr;
    HWND c = ChildAt(parent, s, false, false);
    return c ? c : parent;
}

BOOL WINAPI SetRect(LPRECT r, int l, int t, int rt, int b) {
    if (!r) return FALSE;
    *r = RECT{l, t, rt, b};
    return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }

BOOL WINAPI CopyRect(LPRECT d, const RECT* s) {
    if (!d || !s) return FALSE;
    *d = *s;
    return TRUE;
}

// A null, zero-sized or inverted rectangle counts as empty.
BOOL WINAPI IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

// Left and top edges are inside, right and bottom outside: {0,0,10,10} holds (9,9) but not
// (10,10), so adjoining rectangles never share a point.
BOOL WINAPI PtInRect(const RECT* r, POINT p) {
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
    if (!r) return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}

// Grows each side, so the width changes by 2*dx; negative values shrink and can invert the
// rectangle.
BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
    if (!r) return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}

BOOL WINAPI IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b) return FALSE;
    // Built in a local so that d may be a or b. {0,0,10,10} and {5,5,20,20} give {5,5,10,10};
    // rectangles that only touch give an empty result, stored as zeros.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *d = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *d = r;
    return TRUE;
}

BOOL WINAPI UnionRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b) return FALSE;
    // An empty rectangle adds nothing, so its coordinates must not stretch the union.
    if (IsRectEmpty(a)) *d = *b;
    else if (IsRectEmpty(b)) *d = *a;
    else
        *d = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                  std::max(a->bottom, b->bottom)};
    return !IsRectEmpty(d);
}

// Two null pointers do not compare equal.
BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

} // extern "C"
