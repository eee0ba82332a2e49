// The non-client area as DefWindowProc paints it on WM_NCPAINT, in the classic look: the frame
// of the window's styles, the caption (small icon, text, the system buttons) and the menu bar
// with the window's menu, the open item of a running menu loop highlighted. The sizes are the
// system metrics the frame computation uses, so the picture fits the client rectangle exactly.
#include "gui/menu_internal.h"

namespace winsim::gui::detail {
namespace {

COLORREF Sys(int index) {
    // The colour is looked up on each call and not cached, so a changed system colour shows at the
    // next paint.
    return GetSysColor(index);
}

// One caption button: raised, face colour, its glyph centred.
void CaptionButton(HDC dc, RECT r, int glyph, bool enabled) {
    // The face goes down first because the edge and the glyph are drawn over it. RaisedEdge takes
    // its rectangle by value, so r still holds the full button when the centre is worked out
    // below.
    FillSolid(dc, r.left, r.top, r.right, r.bottom, Sys(COLOR_BTNFACE));
    RaisedEdge(dc, r, 2);
    const COLORREF ink = enabled ? Sys(COLOR_BTNTEXT) : Sys(COLOR_GRAYTEXT);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    switch (glyph) {
    case SC_CLOSE: // a cross, two pixels wide
        for (int i = -3; i <= 3; ++i) {
            // Each step fills two pixels of one row on both diagonals. With cx = cy = 10, i = -3
            // fills x 6-7 and 12-13 in row 7, and at i = 0 both strokes fall on x 9-10, where they
            // cross.
            FillSolid(dc, cx + i - 1, cy + i, cx + i + 1, cy + i + 1, ink);
            FillSolid(dc, cx - i - 1, cy + i, cx - i + 1, cy + i + 1, ink);
        }
        break;
    case SC_MINIMIZE:
        FillSolid(dc, cx - 4, cy + 2, cx + 2, cy + 4, ink);
        break;
    case SC_MAXIMIZE:
        // The glyph is a box 9 pixels wide and 8 high. Its top line is two rows thick to suggest a
        // title bar, the other three sides are one pixel.
        FillSolid(dc, cx - 4, cy - 4, cx + 5, cy - 2, ink);
        FillSolid(dc, cx - 4, cy - 4, cx - 3, cy + 4, ink);
        FillSolid(dc, cx + 4, cy - 4, cx + 5, cy + 4, ink);
        FillSolid(dc, cx - 4, cy + 3, cx + 5, cy + 4, ink);
        break;
    }
}

HICON SmallIconOf(HWND hwnd) {
    // The window itself is asked before its class, and a small icon is preferred to a big one.
    // Each further source is tried only while the handle is still null, and null is returned if
    // none has one. WM_GETICON runs the window's own procedure. The handle stays with the window
    // or class, so the caller must not destroy it.
    HICON icon = (HICON)SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0);
    if (!icon)
        icon = (HICON)GetClassLongPtrW(hwnd, GCLP_HICONSM);
    if (!icon)
        icon = (HICON)SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0);
    if (!icon)
        icon = (HICON)GetClassLongPtrW(hwnd, GCLP_HICON);
    return icon;
}

// Paints from back to front: gradient, icon, buttons, text. The text comes last because the icon
// moves its left limit and the buttons move its right one. The coordinates are those of the DC
// passed in, which DrawNonClient makes relative to the window's corner.
void DrawCaption(HWND hwnd, HDC dc, const RECT& bar, DWORD style, bool active) {
    // The caption's last row is a line of the face colour below the title bar.
    const int width = bar.right - bar.left, rows = bar.bottom - bar.top - 1;
    const COLORREF from = Sys(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    const COLORREF to = Sys(active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
    for (int x = 0; x < width; ++x) {
        // Linear blend by column, multiplying before dividing to keep precision: from 0 to 100
        // over 101 columns, x = 50 gives 50 and the last column gives exactly 100. The max keeps a
        // bar one pixel wide from dividing by zero.
        auto mix = [&](int a, int b) { return a + (b - a) * x / std::max(width - 1, 1); };
        FillSolid(dc, bar.left + x, bar.top, bar.left + x + 1, bar.top + rows,
                  RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
                      mix(GetBValue(from), GetBValue(to))));
    }
    FillSolid(dc, bar.left, bar.top + rows, bar.right, bar.bottom, Sys(COLOR_BTNFACE));
    int textLeft = bar.left + 2;
    if (style & WS_SYSMENU) {
        const int icon = GetSystemMetrics(SM_CXSMICON);
        // A window without any icon still has the icon's width added to textLeft, so its text
        // starts at the same place.
        if (HICON h = SmallIconOf(hwnd))
            DrawIconEx(dc, bar.left + 2, bar.top + (rows - icon) / 2, h, icon, icon, 0, nullptr, DI_NORMAL);
        textLeft += icon + 2;
    }
    // The system buttons from the right: close, then maximize and minimize as a pair.
    const int bh = rows - 4, bw = bh + 2;
    int right = bar.right - 2;
    if (style & WS_SYSMENU) {
        RECT b{right - bw, bar.top + 2, right, bar.top + 2 + bh};
        CaptionButton(dc, b, SC_CLOSE, true);
        right = b.left - 2;
        // One of the two styles is enough to draw both buttons; the one whose style is absent is
        // grayed. With neither style, the space is left to the text.
        if (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
            RECT mx{right - bw, b.top, right, b.bottom};
            CaptionButton(dc, mx, SC_MAXIMIZE, (style & WS_MAXIMIZEBOX) != 0);
            RECT mn{mx.left - bw, b.top, mx.left, b.bottom};
            CaptionButton(dc, mn, SC_MINIMIZE, (style & WS_MINIMIZEBOX) != 0);
            right = mn.left;
        }
    }
    WCHAR text[256];
    // At most 255 characters fit beside the terminator; a longer title is cut here, before the
    // ellipsis is considered.
    const int n = GetWindowTextW(hwnd, text, 256);
    HFONT font = CaptionFont();
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, Sys(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT tr{textLeft, bar.top, right - 2, bar.top + rows};
    // DT_NOPREFIX keeps an ampersand in a title visible instead of turning it into an underline.
    DrawTextW(dc, text, n, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The font was created for this call and must leave the DC before it is deleted, since GDI
    // objects may not be deleted while selected.
    SelectObject(dc, old);
    DeleteObject(font);
}

} // namespace

void FillSolid(HDC dc, int l, int t, int r, int b, COLORREF c) {
    // Right and bottom are exclusive, so an empty or inverted rectangle has no pixels. Callers
    // rely on this and pass computed edges without testing them.
    if (r <= l || b <= t)
        return;
    HBRUSH brush = CreateSolidBrush(c);
    RECT rc{l, t, r, b};
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

// A raised edge of `width` rings: light outside top-left, dark outside bottom-right.
void RaisedEdge(HDC dc, RECT r, int width) {
    const COLORREF tl[] = {Sys(COLOR_3DLIGHT), Sys(COLOR_BTNHIGHLIGHT), Sys(COLOR_BTNFACE)};
    const COLORREF br[] = {Sys(COLOR_3DDKSHADOW), Sys(COLOR_BTNSHADOW), Sys(COLOR_BTNFACE)};
    for (int i = 0; i < width; ++i) {
        // Rings past the third repeat the face colour: a width of 4 uses entries 0, 1, 2, 2.
        const int k = std::min(i, 2);
        FillSolid(dc, r.left, r.top, r.right, r.top + 1, tl[k]);
        FillSolid(dc, r.left, r.top, r.left + 1, r.bottom, tl[k]);
        // The dark sides are drawn after the light ones and so own the two shared corners, top
        // right and bottom left.
        FillSolid(dc, r.left, r.bottom - 1, r.right, r.bottom, br[k]);
        FillSolid(dc, r.right - 1, r.top, r.right, r.bottom, br[k]);
        InflateRect(&r, -1, -1);
    }
}

HFONT CaptionFont() {
    // The negative height asks for a character height of 11, not a cell height. Every call creates
    // a new font that the caller must delete, unlike MenuFont, which hands out a stock object.
    return CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
}
HFONT MenuFont() {
    return (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

// Lays the items out from left to right in the order of MenuItems, one rectangle each, in screen
// coordinates. Without a menu or a window the result is empty and barOut is not written.
std::vector<RECT> MenuBarItemRects(HWND hwnd, RECT* barOut) {
    std::vector<RECT> out;
    HMENU menu = GetMenu(hwnd);
    RECT window, client;
    if (!menu || !GetWindowRect(hwnd, &window))
        return out;
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // The bar sits right above the client area, as wide as it.
    RECT bar{origin.x, origin.y - GetSystemMetrics(SM_CYMENU), origin.x + client.right, origin.y};
    if (barOut)
        *barOut = bar;
    // This DC only measures and never draws. It must hold the same font DrawNonClient draws with,
    // or the texts would not fit their rectangles.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, MenuFont());
    int x = bar.left;
    for (const MenuItemInfo& it : MenuItems(menu)) {
        SIZE size{0, 0};
        RECT measure{0, 0, 0, 0};
        DrawTextW(dc, (LPCWSTR)it.Text.c_str(), (int)it.Text.size(), &measure, DT_SINGLELINE | DT_CALCRECT);
        size.cx = measure.right - measure.left;
        // Padding is added on both sides of the text, and the next item starts where this one
        // ends. The bar's last row is left out, so the highlight of an open item does not reach
        // it.
        RECT r{x, bar.top, x + size.cx + 2 * kMenuBarPadding, bar.bottom - 1};
        out.push_back(r);
        x = r.right;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return out;
}

// Copies what it needs from the window record under the lock, then paints without it. Child
// windows are skipped.
void DrawNonClient(HWND hwnd) {
    DWORD style = 0;
    bool active = false;
    RECT frame{}, window{};
    bool menu = false;
    {
        // The lock ends with this block because DrawCaption later sends messages to the window,
        // whose procedure may run arbitrary code.
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (!w || w->parent)
            return;
        // Cleared before drawing, so a RedrawFrame that arrives during the painting sets it again
        // and is not lost.
        w->ncPending = false;
        style = w->style;
        active = w->ncActive;
        menu = w->menu != nullptr;
        FrameOf(w->style, w->exStyle, menu, &frame);
        window = ScreenRect(w);
    }
    const int width = window.right - window.left, height = window.bottom - window.top;
    if (frame.left == 0 && frame.top == 0)
        return;
    // The origin of a window DC is the window's top left corner, so everything below counts from
    // 0, 0 there.
    HDC screen = GetWindowDC(hwnd);
    if (!screen)
        return;
    // Drawn off the screen first and copied in one piece per side, so that nobody looking at
    // the window sees it half drawn.
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen DC, because a new memory DC holds a monochrome bitmap and
    // would yield another one.
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ oldPicture = SelectObject(dc, picture);
    const int border = frame.left;
    // The frame: a thick frame draws like a dialog frame one ring wider.
    if (border > 0)
        RaisedEdge(dc, RECT{0, 0, width, height}, border);
    int y = border;
    // WS_CAPTION consists of two bits, one of which is WS_BORDER, so the whole mask is compared; a
    // plain bordered window would pass a simple test.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        const int caption = GetSystemMetrics(SM_CYCAPTION);
        DrawCaption(hwnd, dc, RECT{border, y, width - border, y + caption}, style, active);
        y += caption;
    }
    if (menu) {
        RECT bar;
        std::vector<RECT> items = MenuBarItemRects(hwnd, &bar);
        const int mh = GetSystemMetrics(SM_CYMENU);
        FillSolid(dc, border, y, width - border, y + mh, Sys(COLOR_MENU));
        HGDIOBJ old = SelectObject(dc, MenuFont());
        SetBkMode(dc, TRANSPARENT);
        const std::vector<MenuItemInfo> list = MenuItems(GetMenu(hwnd));
        const int open = OpenMenuBarItem(hwnd);
        // The rectangles and the items come from two separate reads of the menu, so the loop stops
        // at the shorter list.
        for (size_t i = 0; i < items.size() && i < list.size(); ++i) {
            RECT r = items[i];
            // From screen to window coordinates: with the window at x = 100, an item at 104 is
            // drawn at 4.
            OffsetRect(&r, -window.left, -window.top);
            if ((int)i == open)
                FillSolid(dc, r.left, r.top, r.right, r.bottom, Sys(COLOR_HIGHLIGHT));
            const bool grayed = (list[i].Flags & (MF_GRAYED | MF_DISABLED)) != 0;
            SetTextColor(dc, (int)i == open ? Sys(COLOR_HIGHLIGHTTEXT)
                             : grayed       ? Sys(COLOR_GRAYTEXT)
                                            : Sys(COLOR_MENUTEXT));
            DrawTextW(dc, (LPCWSTR)list[i].Text.c_str(), (int)list[i].Text.size(), &r,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        SelectObject(dc, old);
    }
    // Top and bottom span the full width, left and right only the rows between, so no corner is
    // copied twice and the client area is never touched. For 200 by 100 with a frame of 4, 24, 4,
    // 4, the left side is {0, 24, 4, 96}.
    const RECT sides[] = {{0, 0, width, frame.top},
                          {0, frame.top, frame.left, height - frame.bottom},
                          {width - frame.right, frame.top, width, height - frame.bottom},
                          {0, height - frame.bottom, width, height}};
    for (const RECT& s : sides)
        if (s.right > s.left && s.bottom > s.top)
            BitBlt(screen, s.left, s.top, s.right - s.left, s.bottom - s.top, dc, s.left, s.top, SRCCOPY);
    SelectObject(dc, oldPicture);
    DeleteObject(picture);
    DeleteDC(dc);
    ReleaseDC(hwnd, screen);
}

void RedrawFrame(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    if (!w || w->parent)
        return;
    // Nothing is painted here. The flag is set and the queue woken, and several calls before the
    // next paint collapse into one; DrawNonClient clears the flag.
    w->ncPending = true;
    Wake(w->queue);
}

} // namespace winsim::gui::detail
