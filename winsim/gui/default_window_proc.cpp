// DefWindowProcW/A: what Windows does with a message the window procedure passes on: the window
// text, closing, painting and erasing, the cursor and activation questions a child passes to its
// parent, hit testing, the wheel passed up to the parent, system commands.
#include "gui/menu_internal.h"

namespace winsim::gui::detail {
namespace {

// Set and cleared by WM_SYSKEYDOWN and read by WM_SYSKEYUP in DefProc; it is one flag for the
// process, not one per window.
bool g_altAlone = false; // Alt went down and no other key since

// Takes a point in screen coordinates and narrows it down: outside the window, client area,
// caption or menu band, sizing edge, plain border. The client test comes early, so the later steps
// deal with frame points alone.
LRESULT HitTest(HWND hwnd, LPARAM lParam) {
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return HTNOWHERE;
    RECT r = ScreenRect(w);
    if (!PtInRect(&r, p)) return HTNOWHERE;
    POINT o = ClientOrigin(w);
    RECT client{o.x, o.y, o.x + (w->client.right - w->client.left), o.y + (w->client.bottom - w->client.top)};
    if (PtInRect(&client, p)) return HTCLIENT;
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        // client.top is the height of everything above the client area, menu bar included, so the
        // menu is taken off to find where the caption ends. With client.top 50 and a menu height
        // of 20, frameY is 30 and rows 30 to 49 answer HTMENU.
        int frameY = w->client.top - (w->menu && !w->parent ? GetSystemMetrics(SM_CYMENU) : 0);
        if (p.y >= r.top && p.y < r.top + frameY && p.x >= r.left + w->client.left && p.x < r.left + w->client.right)
            return p.y >= r.top + frameY - GetSystemMetrics(SM_CYCAPTION) ? HTCAPTION : HTBORDER;
        if (w->menu && !w->parent && p.y >= r.top + frameY && p.y < r.top + w->client.top) return HTMENU;
    }
    if (w->style & WS_THICKFRAME) {
        // The point is inside the window but outside the client area, so at least one of the four
        // flags is true. Corners must be tested before edges, since a corner point also satisfies
        // the single-edge tests; what remains at the end is the bottom edge.
        bool left = p.x < client.left, right = p.x >= client.right, top = p.y < client.top, bottom = p.y >= client.bottom;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        return HTBOTTOM;
    }
    return HTBORDER;
}

// Stores the text as UTF-16 whichever form it came in; a null lParam empties it. Nothing is
// redrawn here, so WM_SETTEXT does that after the lock is released.
LRESULT SetText(HWND hwnd, LPARAM lParam, bool unicode) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return FALSE;
    if (!lParam) w->text.clear();
    else if (unicode) w->text = (const WCHAR*)lParam;
    else w->text = FromAnsi((const char*)lParam);
    return TRUE;
}

// max counts the terminating null, so at most max - 1 units are copied: with max 5, "Calculator"
// gives "Calc" and returns 4. A max of 0 must be turned away first, because max - 1 would wrap to
// a huge count.
LRESULT GetText(HWND hwnd, WPARAM max, LPARAM lParam, bool unicode) {
    if (!lParam || max == 0) return 0;
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return 0;
    if (unicode) {
        WCHAR* out = (WCHAR*)lParam;
        size_t n = std::min<size_t>(w->text.size(), max - 1);
        memcpy(out, w->text.data(), n * sizeof(WCHAR));
        out[n] = 0;
        return (LRESULT)n;
    }
    std::string a = ToAnsi(w->text);
    char* out = (char*)lParam;
    size_t n = std::min<size_t>(a.size(), max - 1);
    memcpy(out, a.data(), n);
    out[n] = 0;
    return (LRESULT)n;
}

// The ANSI length is measured on the converted text, as a character may take a different number of
// bytes than UTF-16 units.
LRESULT TextLength(HWND hwnd, bool unicode) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return 0;
    return unicode ? (LRESULT)w->text.size() : (LRESULT)ToAnsi(w->text).size();
}

// Gives a parent for WS_CHILD windows and null otherwise, which tells DefProc to answer the
// message itself. The lock ends with this function, so callers send to the parent without holding
// it.
HWND ParentOf(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    return w && (w->style & WS_CHILD) ? w->parent : nullptr;
}

} // namespace

// The unicode flag says how strings behind lParam are read or written, and it goes along with each
// message sent on from here, so the whole chain keeps the caller's form. Messages without a case
// return 0.
LRESULT DefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool unicode) {
    switch (msg) {
    case WM_NCCREATE: {
        const CREATESTRUCTW* cs = (const CREATESTRUCTW*)lParam;
        // CREATESTRUCTA and CREATESTRUCTW differ just in the type of their string pointers, so the
        // null test on lpszName holds for both forms.
        if (cs && cs->lpszName) {
            if (unicode) SetText(hwnd, (LPARAM)cs->lpszName, true);
            else SetText(hwnd, (LPARAM)((const CREATESTRUCTA*)lParam)->lpszName, false);
        }
        // TRUE lets the creation go on; FALSE from WM_NCCREATE would make CreateWindowEx fail.
        return TRUE;
    }
    case WM_NCCALCSIZE: return 0;
    case WM_NCHITTEST: return HitTest(hwnd, lParam);
    case WM_SETTEXT: {
        LRESULT r = SetText(hwnd, lParam, unicode);
        RedrawFrame(hwnd); // the caption shows the new text
        return r;
    }
    case WM_NCPAINT:
        DrawNonClient(hwnd);
        return 0;
    case WM_NCLBUTTONDOWN:
        // lParam still holds the screen position of the click, which SC_MOUSEMENU below uses to
        // find the item that was hit.
        if (wParam == HTMENU)
            Send(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU, lParam, unicode);
        return 0;
    case WM_SYSCHAR:
        // Alt and a letter: the menu bar item of that mnemonic.
        if ((lParam & (1 << 29)) && wParam != VK_SPACE)
            Send(hwnd, WM_SYSCOMMAND, SC_KEYMENU, (LPARAM)wParam, unicode);
        return 0;
    case WM_GETTEXT: return GetText(hwnd, wParam, lParam, unicode);
    case WM_GETTEXTLENGTH: return TextLength(hwnd, unicode);
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint validates the update region; without this pair an unhandled WM_PAINT would be
        // generated again and again.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return EraseBackground(hwnd, (HDC)wParam);
    case WM_SETCURSOR: {
        // A child asks its parent first; in the client area the class cursor is set.
        HWND parent = ParentOf(hwnd);
        // A nonzero answer means the parent has set the cursor, so the child must leave it alone.
        if (parent && Send(parent, WM_SETCURSOR, wParam, lParam, unicode)) return TRUE;
        if (LOWORD(lParam) == HTCLIENT) {
            HCURSOR cursor = nullptr;
            {
                // The handle is copied under the lock and SetCursor is called after the lock is
                // released.
                Lock lock(Mutex());
                Window* w = FindWindowRecord(hwnd);
                if (w) cursor = w->cls->cursor;
            }
            if (cursor) SetCursor(cursor);
            return FALSE;
        }
        // HTERROR is negative, so the low word needs the SHORT cast: unsigned, -2 would read as
        // 65534 and not match.
        if ((SHORT)LOWORD(lParam) == HTERROR && (HIWORD(lParam) == WM_LBUTTONDOWN || HIWORD(lParam) == WM_RBUTTONDOWN))
            MessageBeep(0);
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
        return FALSE;
    }
    case WM_MOUSEACTIVATE: {
        HWND parent = ParentOf(hwnd);
        if (parent) {
            LRESULT r = Send(parent, WM_MOUSEACTIVATE, wParam, lParam, unicode);
            if (r) return r;
        }
        return (SHORT)LOWORD(lParam) == HTCAPTION ? MA_NOACTIVATE : MA_ACTIVATE;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
        HWND parent = ParentOf(hwnd);
        // A parent that also passes the message to DefProc sends it further up, until a window
        // handles it or one without WS_CHILD ends the chain with 0.
        if (parent) return Send(parent, msg, wParam, lParam, unicode);
        return 0;
    }
    case WM_CONTEXTMENU: {
        HWND parent = ParentOf(hwnd);
        // Unlike the wheel, wParam is replaced by this window's handle, which tells the parent
        // which child the menu is for.
        if (parent) return Send(parent, msg, (WPARAM)hwnd, lParam, unicode);
        return 0;
    }
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command itself, so they are masked off before
        // comparing: 0xF063 counts as SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_MOUSEMENU) {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            std::vector<RECT> items = MenuBarItemRects(hwnd, nullptr);
            for (size_t i = 0; i < items.size(); ++i)
                if (PtInRect(&items[i], p))
                    RunMenuLoop(hwnd, (int)i, true, false);
        } else if ((wParam & 0xFFF0) == SC_KEYMENU) {
            // Zero comes from F10 or from Alt pressed alone; a letter from WM_SYSCHAR arrives here
            // as the mnemonic to look up.
            if (lParam == 0)
                RunMenuLoop(hwnd, 0, false, true);
            else if (int i = MenuBarMnemonic(hwnd, (WCHAR)lParam); i >= 0)
                RunMenuLoop(hwnd, i, true, true);
            else
                MessageBeep(0);
        } else if ((wParam & 0xFFF0) == SC_CLOSE)
            Send(hwnd, WM_CLOSE, 0, 0, unicode);
        else if ((wParam & 0xFFF0) == SC_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
        else if ((wParam & 0xFFF0) == SC_RESTORE) ShowWindow(hwnd, SW_RESTORE);
        else if ((wParam & 0xFFF0) == SC_MAXIMIZE) ShowWindow(hwnd, SW_MAXIMIZE);
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 runs through SC_CLOSE and WM_CLOSE, so a window procedure can step in at either
        // stage before DestroyWindow.
        if (wParam == VK_F4 && (lParam & (1 << 29))) Send(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0, unicode);
        // Bit 30 is set when the key was already down. The first Alt press sets the flag, its
        // repeats keep it, and another key clears it, so releasing Alt after Alt+F does not select
        // the menu bar.
        g_altAlone = wParam == VK_MENU && !(lParam & (1 << 30)) ? true : wParam == VK_MENU && g_altAlone;
        if (wParam == VK_F10)
            Send(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0, unicode);
        return 0;
    case WM_SYSKEYUP:
        // Alt pressed and released alone selects the menu bar.
        if (wParam == VK_MENU && g_altAlone) {
            g_altAlone = false;
            if (GetMenu(hwnd))
                Send(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0, unicode);
        }
        return 0;
    case WM_WINDOWPOSCHANGED: {
        const WINDOWPOS* wp = (const WINDOWPOS*)lParam;
        // WM_SIZE and WM_MOVE are produced here, so a window procedure that keeps
        // WM_WINDOWPOSCHANGED to itself does not get them from this code.
        if (wp && !(wp->flags & SWP_NOSIZE)) {
            RECT r;
            GetClientRect(hwnd, &r);
            Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom), unicode);
        }
        if (wp && !(wp->flags & SWP_NOMOVE)) {
            // The client origin is given in screen coordinates for a top-level window and in the
            // parent's client coordinates for a child.
            POINT o{0, 0};
            ClientToScreen(hwnd, &o);
            HWND parent = ParentOf(hwnd);
            if (parent) ScreenToClient(parent, &o);
            Send(hwnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y), unicode);
        }
        return 0;
    }
    case WM_QUERYENDSESSION: return TRUE;
    case WM_DEVICECHANGE: return TRUE;
    case WM_SETFONT: {
        Lock lock(Mutex());
        if (Window* w = FindWindowRecord(hwnd)) w->font = (HFONT)wParam;
        return 0;
    }
    case WM_GETFONT: {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        return w ? (LRESULT)w->font : 0;
    }
    case WM_SETICON: {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (!w) return 0;
        // The reference lets one path serve both icons; the previous handle is returned to the
        // caller, and nothing is destroyed here.
        HICON& slot = wParam == ICON_SMALL ? w->iconSmall : w->iconBig;
        HICON old = slot;
        slot = (HICON)lParam;
        return (LRESULT)old;
    }
    case WM_GETICON: {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (!w) return 0;
        return (LRESULT)(wParam == ICON_SMALL ? w->iconSmall : w->iconBig);
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORMSGBOX: return ControlColour(msg, (HDC)wParam);
    case WM_NCACTIVATE: {
        {
            // This inner scope frees the lock before RedrawFrame, which must see the new ncActive.
            Lock lock(Mutex());
            if (Window* w = FindWindowRecord(hwnd))
                w->ncActive = wParam != FALSE;
        }
        RedrawFrame(hwnd);
        return TRUE;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_MINIMIZE)) SetFocus(hwnd);
        return 0;
    }
    return 0;
}

} // namespace winsim::gui::detail

extern "C" {

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return winsim::gui::detail::DefProc(hwnd, msg, wParam, lParam, true);
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return winsim::gui::detail::DefProc(hwnd, msg, wParam, lParam, false);
}

} // extern "C"
