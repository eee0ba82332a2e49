// Painting of user32: the update rectangle of each window (InvalidateRect, ValidateRect,
// RedrawWindow), the WM_PAINT it makes the queue synthesise, BeginPaint/EndPaint with the
// background erase, GetDC/ReleaseDC on the window's surface.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

// The client rectangle is stored with its offset inside the window; this moves it to 0, 0, the
// coordinates update rectangles use.
RECT ClientBox(const Window* w) { return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top}; }

} // namespace

// The caller holds the lock. A null rect means the whole client area, any other is clipped to it.
// Descendants are handled by recursion, each in its own client coordinates.
void InvalidateRecord(Window* w, const RECT* rect, bool erase, bool children) {
    RECT box = ClientBox(w);
    RECT r = box;
    if (rect && !IntersectRect(&r, rect, &box)) r = RECT{0, 0, 0, 0};
    if (!IsRectEmpty(&r)) {
        // Only one rectangle is kept, so the union may cover more than was asked for: {0,0,10,10}
        // and {50,50,60,60} become {0,0,60,60}.
        if (w->updatePending) UnionRect(&w->update, &w->update, &r);
        else w->update = r;
        w->updatePending = true;
        // The flag is only ever raised here; a later call without erase does not cancel an erase
        // already due. ValidateRecord resets it.
        if (erase) w->updateErase = true;
        Wake(w->queue);
    }
    if (!children) return;
    for (HWND c : w->children) {
        Window* cw = FindWindowRecord(c);
        // A hidden child is passed over together with everything below it.
        if (!cw || !(cw->style & WS_VISIBLE)) continue;
        RECT cr = cw->rect; // in this window's client coordinates
        RECT part;
        if (!IntersectRect(&part, &r, &cr)) continue;
        // For a child at 20, 30 whose client area starts 2, 2 inside it, a part beginning at 25,
        // 40 becomes 3, 8. What falls on the child's frame turns negative or too large and is
        // clipped in the recursive call.
        OffsetRect(&part, -cr.left - cw->client.left, -cr.top - cw->client.top);
        InvalidateRecord(cw, &part, erase, true);
    }
}

void ValidateRecord(Window* w, const RECT* rect) {
    if (!w->updatePending) return;
    if (!rect) {
        w->updatePending = false;
        w->updateErase = false;
        w->update = RECT{0, 0, 0, 0};
        return;
    }
    // A rectangle that covers the update rectangle validates it; a partial one leaves the
    // bounding rectangle of what remains (the update region is kept as one rectangle).
    RECT u = w->update;
    if (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom) {
        ValidateRecord(w, nullptr);
        return;
    }
    // Only a strip across the full width or height shrinks the rectangle: validating {0,0,100,30}
    // of {0,0,100,100} leaves {0,30,100,100}. A corner or a hole in the middle changes nothing, as
    // the bounds of the rest stay the same.
    if (rect->left <= u.left && rect->right >= u.right) {
        if (rect->top <= u.top && rect->bottom > u.top) u.top = rect->bottom;
        else if (rect->bottom >= u.bottom && rect->top < u.bottom) u.bottom = rect->top;
    } else if (rect->top <= u.top && rect->bottom >= u.bottom) {
        if (rect->left <= u.left && rect->right > u.left) u.left = rect->right;
        else if (rect->right >= u.right && rect->left < u.right) u.right = rect->left;
    }
    w->update = u;
    if (IsRectEmpty(&u)) ValidateRecord(w, nullptr);
}

LRESULT EraseBackground(HWND hwnd, HDC hdc) {
    HBRUSH brush;
    {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (!w || !hdc) return 0;
        brush = w->cls->background;
    }
    if (!brush) return 0;
    // A class may give a system colour index plus one in place of a brush handle, as the dialog
    // class does with COLOR_BTNFACE + 1. Such small values are turned into the real brush here.
    if ((UINT_PTR)brush <= COLOR_MENUBAR + 1) brush = GetSysColorBrush((int)(UINT_PTR)brush - 1);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(hdc, &r, brush);
    return 1;
}

LRESULT ControlColour(UINT msg, HDC hdc) {
    int index = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE;
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(hdc, GetSysColor(index));
    // The system owns this brush, so whoever receives it must not delete it.
    return (LRESULT)GetSysColorBrush(index);
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    Lock lock(Mutex());
    if (!hwnd) {
        // A null window means every top-level window with all its children; the rectangle is
        // ignored in this case.
        for (HWND h : TopLevelWindows())
            if (Window* w = FindWindowRecord(h)) InvalidateRecord(w, nullptr, erase != FALSE, true);
        return TRUE;
    }
    Window* w = CheckWindow(hwnd);
    if (!w) return FALSE;
    InvalidateRecord(w, rect, erase != FALSE, !(w->style & WS_CLIPCHILDREN));
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w) return FALSE;
    ValidateRecord(w, rect);
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w) return FALSE;
    // Reading does not validate: the update stays pending until BeginPaint or a validation removes
    // it.
    if (rect) *rect = w->updatePending ? w->update : RECT{0, 0, 0, 0};
    return w->updatePending;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
    user::UserCall call("RedrawWindow");
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        // RDW_ALLCHILDREN wins over RDW_NOCHILDREN; with neither, the window's own WS_CLIPCHILDREN
        // decides, as in InvalidateRect.
        bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
        if (flags & RDW_INVALIDATE) InvalidateRecord(w, rect, (flags & RDW_ERASE) != 0, children);
        if (flags & RDW_INTERNALPAINT) w->internalPaint = true;
        if (flags & RDW_VALIDATE) ValidateRecord(w, rect);
        if (flags & RDW_NOINTERNALPAINT) w->internalPaint = false;
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
        // The handles are collected under the lock, parents before their children, and updated
        // after it is released, because painting runs window procedures that may change the tree.
        std::vector<HWND> order;
        {
            Lock lock(Mutex());
            std::function<void(HWND)> add = [&](HWND h) {
                order.push_back(h);
                if (Window* w = FindWindowRecord(h))
                    for (HWND c : w->children) add(c);
            };
            add(hwnd);
        }
        for (HWND h : order) UpdateWindow(h);
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    user::UserCall call("BeginPaint");
    if (!ps) return nullptr;
    memset(ps, 0, sizeof *ps);
    RECT update;
    bool erase;
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return nullptr;
        update = w->updatePending ? w->update : RECT{0, 0, 0, 0};
        erase = w->updateErase;
        // The update is copied first, since this clears it. Validating before any drawing means
        // that whatever is invalidated during the paint counts as a new update.
        ValidateRecord(w, nullptr);
        w->internalPaint = false;
    }
    HDC hdc = PaintDC(hwnd, update);
    ps->hdc = hdc;
    ps->rcPaint = update;
    ps->fErase = TRUE;
    // A zero answer means that the background was not erased, and fErase then tells the painter to
    // do it.
    if (erase && hdc) ps->fErase = Send(hwnd, WM_ERASEBKGND, (WPARAM)hdc, 0, true) == 0;
    return hdc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    // BeginPaint has already validated the window, so only the DC is left to give back.
    if (ps && ps->hdc) ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}

} // extern "C"
