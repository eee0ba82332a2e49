// The predefined window classes a dialog template uses: Button (push buttons, check boxes,
// radio buttons, group boxes), Edit (a single-line field, ES_NUMBER takes digits only) and
// Static, plus the dialog class "#32770". Each process gets them at its first window-system
// call.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {

LRESULT CALLBACK DialogWindowProc(HWND, UINT, WPARAM, LPARAM);

namespace {

// The button types are numbers within the mask, not separate flags, so callers compare the result
// with == and never test bits.
UINT ButtonType(HWND hwnd) { return (UINT)GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK; }

void NotifyParent(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    // The low word carries the control's id, the high word the code. The send is synchronous: the
    // parent's handler has finished when this returns and may even have destroyed the control.
    if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), (LPARAM)hwnd);
}

void DrawControlText(HWND hwnd, HDC hdc, UINT format) {
    RECT r;
    GetClientRect(hwnd, &r);
    WCHAR text[512];
    int n = GetWindowTextW(hwnd, text, 512);
    HFONT font = (HFONT)SendMessageW(hwnd, WM_GETFONT, 0, 0);
    // Without a font set by WM_SETFONT the DC keeps its own, and old stays null so that nothing is
    // restored below.
    HGDIOBJ old = font ? SelectObject(hdc, font) : nullptr;
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DrawTextW(hdc, text, n, &r, format);
    if (old) SelectObject(hdc, old);
}

// Updates the check state, clears the other radio buttons, repaints, then tells the parent. The
// types that are not automatic keep their state; changing it is left to the parent's handler.
void Click(HWND hwnd) {
    UINT type = ButtonType(hwnd);
    UINT state;
    {
        // The lock covers only the state change. The messages sent further down run window
        // procedures and must not be sent while it is held.
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (!w) return;
        state = w->buttonState;
        // The three-state type cycles from unchecked to checked to indeterminate and back. Each
        // assignment replaces the whole state, so a pushed bit is dropped as well.
        if (type == BS_AUTOCHECKBOX) w->buttonState = (state & BST_CHECKED) ? 0 : BST_CHECKED;
        else if (type == BS_AUTO3STATE) w->buttonState = (state & 3) == BST_UNCHECKED ? BST_CHECKED
                                                         : (state & 3) == BST_CHECKED ? BST_INDETERMINATE
                                                                                      : BST_UNCHECKED;
        else if (type == BS_AUTORADIOBUTTON) w->buttonState = BST_CHECKED;
    }
    if (type == BS_AUTORADIOBUTTON) {
        // The other automatic radio buttons of the group lose their check.
        HWND parent = GetParent(hwnd);
        for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (c != hwnd && ButtonType(c) == BS_AUTORADIOBUTTON) SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    // The notification comes last, so that the parent reads the new state with BM_GETCHECK and
    // nothing here touches the button afterwards.
    NotifyParent(hwnd, BN_CLICKED);
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case BM_GETCHECK: {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        return w ? (w->buttonState & 3) : 0;
    }
    case BM_SETCHECK: {
        UINT type = ButtonType(hwnd);
        // Push buttons and group boxes have no check state, so the message is ignored for them.
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX) return 0;
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (!w) return 0;
        UINT check = (UINT)wParam & 3;
        // A type with two states cannot show the indeterminate one and becomes checked instead.
        if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) check = BST_CHECKED;
        // The check lives in the two low bits, and the others are kept: a pushed, unchecked button
        // with state 4 becomes 5 when checked.
        w->buttonState = (w->buttonState & ~3u) | check;
        // Released early because InvalidateRect takes the same mutex itself.
        lock.unlock();
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case BM_GETSTATE: {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        return w ? w->buttonState : 0;
    }
    case BM_SETSTATE: {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (w) w->buttonState = wParam ? (w->buttonState | BST_PUSHED) : (w->buttonState & ~BST_PUSHED);
        return 0;
    }
    case BM_CLICK:
        if (IsWindowEnabled(hwnd)) Click(hwnd);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        // With the capture, the button also receives a release that happens outside it, and so can
        // clear its pushed state.
        SetCapture(hwnd);
        SendMessageW(hwnd, BM_SETSTATE, TRUE, 0);
        return 0;
    case WM_LBUTTONUP: {
        // The pushed bit must be read before it is cleared. It shows that the press began on this
        // button; a release without it is no click.
        bool pressed = (SendMessageW(hwnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
        SendMessageW(hwnd, BM_SETSTATE, FALSE, 0);
        ReleaseCapture();
        RECT r;
        GetClientRect(hwnd, &r);
        // The coordinates are read as signed values, because a captured mouse can be left of or
        // above the button. Releasing there fails the PtInRect test and cancels the click.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (pressed && PtInRect(&r, p)) Click(hwnd);
        return 0;
    }
    case WM_KEYUP:
        if (wParam == VK_SPACE) Click(hwnd);
        return 0;
    case WM_GETDLGCODE: {
        UINT type = ButtonType(hwnd);
        if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (type == BS_GROUPBOX) return DLGC_STATIC;
        return DLGC_BUTTON;
    }
    case WM_SETTEXT: {
        // The default procedure stores the text first, so the repaint finds the new one.
        LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    // Reports the background as erased without drawing; WM_PAINT fills the whole client area
    // itself, which avoids flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        if (hdc) {
            RECT r;
            GetClientRect(hwnd, &r);
            UINT type = ButtonType(hwnd);
            FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
            if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
                FrameRect(hdc, &r, GetSysColorBrush(type == BS_DEFPUSHBUTTON ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW));
                DrawControlText(hwnd, hdc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            } else if (type == BS_GROUPBOX) {
                // The frame starts six pixels down, leaving room at the top for the label.
                RECT f{r.left, r.top + 6, r.right, r.bottom};
                FrameRect(hdc, &f, GetSysColorBrush(COLOR_BTNSHADOW));
                DrawControlText(hwnd, hdc, DT_LEFT | DT_TOP | DT_SINGLELINE);
            } else {
                int box = 13;
                // Centred vertically: in a control 20 high the box runs from row 3 to 16. The
                // check mark is inset by 3 on each side, a square of 7.
                RECT b{r.left, (r.top + r.bottom - box) / 2, r.left + box, (r.top + r.bottom + box) / 2};
                FillRect(hdc, &b, GetSysColorBrush(COLOR_WINDOW));
                FrameRect(hdc, &b, GetSysColorBrush(COLOR_BTNSHADOW));
                if (SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                    RECT m = b;
                    InflateRect(&m, -3, -3);
                    FillRect(hdc, &m, GetSysColorBrush(COLOR_WINDOWTEXT));
                }
                RECT t{r.left + box + 4, r.top, r.right, r.bottom};
                (void)t;
                DrawControlText(hwnd, hdc, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            }
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The edit field keeps its text as the window text; its limit in the first extra bytes.
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    // Offset 0 lies in the extra bytes RegisterSystemClasses reserves for this class; without them
    // the limit could not be stored.
    case WM_CREATE: SetWindowLongW(hwnd, 0, 30000); return 0;
    // Zero asks for the largest limit, not for an empty field.
    case EM_LIMITTEXT: SetWindowLongW(hwnd, 0, wParam ? (LONG)wParam : 0x7FFFFFFE); return 0;
    case EM_GETLIMITTEXT: return GetWindowLongW(hwnd, 0);
    case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, EN_UPDATE);
        NotifyParent(hwnd, EN_CHANGE);
        return r;
    }
    // Each character reads the whole text, changes its end and stores it back, so typing and
    // backspace work only at the end.
    case WM_CHAR: {
        WCHAR text[1024];
        int n = GetWindowTextW(hwnd, text, 1024);
        LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        if (wParam == VK_BACK) {
            // Backspace in an empty field changes nothing, so the parent is not notified.
            if (n == 0) return 0;
            text[n - 1] = 0;
        } else {
            // Drops control characters such as Tab and Enter. Backspace is below 0x20 too, which
            // is why it is handled first.
            if (wParam < 0x20) return 0;
            if ((style & ES_NUMBER) && (wParam < u'0' || wParam > u'9')) {
                MessageBeep(0);
                return 0;
            }
            // The second test protects the buffer: at n = 1022 the character and its terminator
            // fill the last two places, while at 1023 the terminator would land outside.
            if (n >= GetWindowLongW(hwnd, 0) || n >= 1023) return 0;
            text[n] = (WCHAR)wParam;
            text[n + 1] = 0;
        }
        // Goes straight to the default procedure; sending WM_SETTEXT to the control would pass
        // through the case above and notify the parent twice.
        DefWindowProcW(hwnd, WM_SETTEXT, 0, (LPARAM)text);
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, EN_UPDATE);
        NotifyParent(hwnd, EN_CHANGE);
        return 0;
    }
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    case WM_SETFOCUS: NotifyParent(hwnd, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(hwnd, EN_KILLFOCUS); return 0;
    // Tells the dialog manager to leave characters and arrow keys to the field instead of using
    // them for navigation.
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        if (hdc) {
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(hdc, &r, GetSysColorBrush(COLOR_WINDOW));
            FrameRect(hdc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
            InflateRect(&r, -2, 0);
            DrawControlText(hwnd, hdc, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    // Without SS_NOTIFY the label is transparent to the mouse, and clicks go to the window
    // underneath.
    case WM_NCHITTEST: return (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
        if (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY) NotifyParent(hwnd, STN_CLICKED);
        return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        if (hdc) {
            LONG style = GetWindowLongW(hwnd, GWL_STYLE);
            RECT r;
            GetClientRect(hwnd, &r);
            UINT type = style & SS_TYPEMASK;
            FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
            // Only the text types draw anything beyond the background; the rest end with the plain
            // fill.
            if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_SIMPLE ||
                type == SS_LEFTNOWORDWRAP) {
                UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
                // These three wrap at the control's width, while SS_SIMPLE and SS_LEFTNOWORDWRAP
                // do not.
                if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) format |= DT_WORDBREAK;
                if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
                DrawControlText(hwnd, hdc, format);
            }
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace

WindowClass* AddSystemClass(user::Process* process, const char16_t* name, WNDPROC proc, int wndExtra, UINT style,
                            HBRUSH background);
bool HasSystemClasses(user::Process* process);

void RegisterSystemClasses(user::Process* process) {
    EnsureSession();
    // Makes repeated calls harmless: a process that already has the classes is left alone, as is a
    // null one.
    if (!process || HasSystemClasses(process)) return;
    // The three controls have no background brush because they paint their own. Only the dialog
    // class has one, in the index-plus-one form that EraseBackground resolves.
    AddSystemClass(process, u"Button", ButtonProc, 0, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, nullptr);
    AddSystemClass(process, u"Edit", EditProc, 8, CS_DBLCLKS, nullptr);
    AddSystemClass(process, u"Static", StaticProc, 0, CS_DBLCLKS, nullptr);
    AddSystemClass(process, u"#32770", DialogWindowProc, DLGWINDOWEXTRA + 2, CS_DBLCLKS | CS_SAVEBITS,
                   (HBRUSH)(COLOR_BTNFACE + 1));
}

} // namespace winsim::gui::detail
