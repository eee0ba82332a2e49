// The menu loop of a window's menu bar, as a user works it: opened by a click on the bar or by
// Alt with an item's mnemonic (F10 or Alt alone selects the bar), its drop-down menus and their
// cascades drawn as the screen shows them (the pictures of windows include them), the mouse
// and the arrow, Enter, Escape and mnemonic keys moving through them. A chosen command is posted
// to the window as WM_COMMAND; every other message of the thread keeps running meanwhile.
#include "gui/menu_internal.h"

#include <cwctype>

namespace winsim::gui::detail {
namespace {

// Runs a modal menu over a window's menu bar, one at a time. RunMenuLoop fills the shared g_track,
// then takes the thread's messages one by one, handing mouse messages to Mouse, key presses to Key
// and the rest to the normal dispatch. Mouse and Key move the selection through SelectBarItem,
// Highlight and CloseLayersFrom, and end the loop by setting `done` through Choose or Dismiss. An
// open drop-down is a Layer that is laid out, painted into its own pixel array and later copied
// into window pictures by OverlayOpenMenus. The mutex is held for short stretches and released
// before the window gets a message.
constexpr int kEdge = 3;      // raised edge and margin around a drop-down's items
constexpr int kSeparator = 9; // height of a separator row

// One open drop-down. `items` is a snapshot taken when it opens, `rows` runs parallel to it, and
// `pixels` holds the picture row by row with the width of `rect`.
struct Layer {
    HMENU menu = nullptr;
    std::vector<MenuItemInfo> items;
    std::vector<RECT> rows; // on the screen
    RECT rect{};            // on the screen
    // Index into items and rows, or -1 while no row is highlighted.
    int hot = -1;
    std::vector<uint32_t> pixels;
};

// A non-null hwnd marks a running loop. layers[0] is the drop-down of barItem, and each further
// layer is the cascade of the highlighted row in the layer before it. barItems and barList are
// used with the same index.
struct Track {
    HWND hwnd = nullptr;
    HMENU bar = nullptr;
    std::vector<RECT> barItems;
    std::vector<MenuItemInfo> barList;
    int barItem = -1;
    // Stays true on a bar item that has no drop-down to show, so moving on to its neighbour opens
    // that one.
    bool dropped = false;
    std::vector<Layer> layers;
    // 0 means dismissed, so an item whose id is 0 closes the menu without sending a command.
    UINT chosen = 0;
    bool done = false;
};

Track g_track; // the one menu loop of the desktop; its pictures are read under the lock

bool Selectable(const MenuItemInfo& it) {
    return !(it.Flags & MF_SEPARATOR);
}
// Stricter than Selectable: a grayed row can be highlighted but not chosen.
bool Choosable(const MenuItemInfo& it) {
    return !(it.Flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
}

// Returns the upper-cased character after the first single '&', or 0. A doubled '&&' is a literal
// ampersand and is skipped as a pair, so "Save && E&xit" gives X. An '&' at the very end is
// ignored.
WCHAR Mnemonic(const std::u16string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u'&') {
            if (text[i + 1] == u'&')
                ++i;
            else
                return (WCHAR)std::towupper((wint_t)text[i + 1]);
        }
    return 0;
}

// Measures the font currently selected into dc, so the menu font must be selected first. A text
// height of 16 and a check mark height of 13 give max(22, 16) = 22.
int RowHeight(HDC dc) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    return std::max<int>(tm.tmHeight + 6, GetSystemMetrics(SM_CYMENUCHECK) + 3);
}

// Lays the layer's rows out from its top left corner on the screen.
void Layout(Layer& layer, POINT at) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, MenuFont());
    const int row = RowHeight(dc), check = GetSystemMetrics(SM_CXMENUCHECK) + 6;
    int left = 0, right = 0;
    for (const MenuItemInfo& it : layer.items) {
        // A tab separates the label from the accelerator text. Without one, find returns npos and
        // substr(0, npos) is the whole text.
        const size_t tab = it.Text.find(u'\t');
        auto width = [&](const std::u16string& s) {
            RECT m{0, 0, 0, 0};
            DrawTextW(dc, (LPCWSTR)s.c_str(), (int)s.size(), &m, DT_SINGLELINE | DT_CALCRECT);
            return (int)(m.right - m.left);
        };
        // Labels and accelerators are maximised separately so that they form two columns across
        // all rows.
        left = std::max(left, width(it.Text.substr(0, tab)));
        if (tab != std::u16string::npos)
            right = std::max(right, width(it.Text.substr(tab + 1)));
    }
    // The accelerator column and its gap of 24 exist only if some item has one. With check 19,
    // left 80 and right 40 the rows are 19 + 80 + 24 + 40 + 19 = 182 wide; without accelerators
    // they are 118.
    const int inner = check + left + (right ? 24 + right : 0) + check;
    int y = at.y + kEdge;
    layer.rows.clear();
    for (const MenuItemInfo& it : layer.items) {
        const int h = (it.Flags & MF_SEPARATOR) ? kSeparator : row;
        layer.rows.push_back(RECT{at.x + kEdge, y, at.x + kEdge + inner, y + h});
        y += h;
    }
    // With at.y 100 and the items command, separator, command at a row height of 22, the rows span
    // 103-125, 125-134 and 134-156, and the bottom edge ends at 159.
    layer.rect = RECT{at.x, at.y, at.x + inner + 2 * kEdge, y + kEdge};
    SelectObject(dc, old);
    DeleteDC(dc);
}

// Draws the layer into its picture: edge, rows, check marks, accelerators, cascade arrows.
void Paint(Layer& layer) {
    const int w = layer.rect.right - layer.rect.left, h = layer.rect.bottom - layer.rect.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen DC, because a fresh memory DC holds a monochrome bitmap and a bitmap
    // compatible with it would have no colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, MenuFont());
    FillSolid(dc, 0, 0, w, h, GetSysColor(COLOR_MENU));
    RaisedEdge(dc, RECT{0, 0, w, h}, 2);
    SetBkMode(dc, TRANSPARENT);
    const int check = GetSystemMetrics(SM_CXMENUCHECK) + 6;
    for (size_t i = 0; i < layer.items.size(); ++i) {
        const MenuItemInfo& it = layer.items[i];
        RECT r = layer.rows[i];
        // Rows are kept in screen coordinates, while the picture starts at 0,0.
        OffsetRect(&r, -layer.rect.left, -layer.rect.top);
        if (it.Flags & MF_SEPARATOR) {
            const int mid = (r.top + r.bottom) / 2 - 1;
            FillSolid(dc, r.left + 1, mid, r.right - 1, mid + 1, GetSysColor(COLOR_BTNSHADOW));
            FillSolid(dc, r.left + 1, mid + 1, r.right - 1, mid + 2, GetSysColor(COLOR_BTNHIGHLIGHT));
            continue;
        }
        const bool hot = (int)i == layer.hot;
        if (hot)
            FillSolid(dc, r.left, r.top, r.right, r.bottom, GetSysColor(COLOR_HIGHLIGHT));
        // The highlight wins over graying, so a disabled row under the cursor is drawn in the
        // highlight text colour.
        const COLORREF ink = hot                                      ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                             : (it.Flags & (MF_GRAYED | MF_DISABLED)) ? GetSysColor(COLOR_GRAYTEXT)
                                                                      : GetSysColor(COLOR_MENUTEXT);
        SetTextColor(dc, ink);
        const int cy = (r.top + r.bottom) / 2, cx = r.left + check / 2;
        if (it.Flags & MF_CHECKED) {
            if (it.Flags & MFT_RADIOCHECK)
                FillSolid(dc, cx - 2, cy - 2, cx + 3, cy + 3, ink);
            else // a tick: down from the left, then up to the right, two pixels thick
                for (int k = 0; k < 7; ++k) {
                    // With cy 10 the seven columns start at 9, 10, 11, 10, 9, 8, 7: the stroke
                    // turns at its lowest point, k = 2.
                    const int y = k < 3 ? cy - 1 + k : cy + 1 - (k - 2);
                    FillSolid(dc, cx - 3 + k, y, cx - 2 + k, y + 2, ink);
                }
        }
        const size_t tab = it.Text.find(u'\t');
        const std::u16string label = it.Text.substr(0, tab);
        // Label and accelerator share this rectangle, one aligned left and the other right; Layout
        // made it wide enough for both columns.
        RECT text{r.left + check, r.top, r.right - check, r.bottom};
        DrawTextW(dc, (LPCWSTR)label.c_str(), (int)label.size(), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (tab != std::u16string::npos) {
            const std::u16string accel = it.Text.substr(tab + 1);
            DrawTextW(dc, (LPCWSTR)accel.c_str(), (int)accel.size(), &text,
                      DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        }
        // Columns k = 0 to 3 are 7, 5, 3 and 1 pixels tall, narrowing to the tip on the right.
        if (it.Submenu) // the cascade's arrow: a small triangle pointing right
            for (int k = 0; k < 4; ++k)
                FillSolid(dc, r.right - check / 2 - 2 + k, cy - 3 + k, r.right - check / 2 - 1 + k,
                          cy + 4 - k, ink);
    }
    // The old objects go back first, since a bitmap cannot be deleted while it is selected into a
    // DC.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    int pw = 0, ph = 0;
    std::vector<uint32_t> pixels = BitmapPixels(bitmap, &pw, &ph);
    DeleteObject(bitmap);
    DeleteDC(dc);
    Lock lock(Mutex());
    layer.pixels = std::move(pixels);
}

// Paints a copy so that the lock is not held while drawing. The layer may have closed in the
// meantime, so the level is checked again, and only the pixels are written back.
void Repaint(size_t level) {
    Layer copy;
    {
        Lock lock(Mutex());
        if (level >= g_track.layers.size())
            return;
        copy = g_track.layers[level];
    }
    Paint(copy);
    Lock lock(Mutex());
    if (level < g_track.layers.size())
        g_track.layers[level].pixels = std::move(copy.pixels);
}

// Opens the submenu `menu` as layer `level` (closing deeper ones) at `at` on the screen.
void OpenLayer(size_t level, HMENU menu, UINT index, POINT at, bool highlightFirst) {
    {
        Lock lock(Mutex());
        g_track.layers.resize(level);
    }
    // Sent before the items are read, so that changes the window makes here, such as checking or
    // graying items, show in the snapshot. The lock is already released because the handler runs
    // program code.
    SendMessageW(g_track.hwnd, WM_INITMENUPOPUP, (WPARAM)menu, MAKELPARAM(index, FALSE));
    Layer layer;
    layer.menu = menu;
    layer.items = MenuItems(menu);
    Layout(layer, at);
    // A drop-down that would leave the screen at the bottom opens above its item instead.
    const int screenBottom = GetSystemMetrics(SM_CYSCREEN);
    if (layer.rect.bottom > screenBottom) {
        // Moves up by just the overhang: a bottom of 780 on a screen 768 high shifts the layer by
        // 12. The rows must move along, as painting and hit testing use them.
        const int up = layer.rect.bottom - screenBottom;
        OffsetRect(&layer.rect, 0, -up);
        for (RECT& r : layer.rows)
            OffsetRect(&r, 0, -up);
    }
    if (highlightFirst)
        for (size_t i = 0; i < layer.items.size(); ++i)
            if (Selectable(layer.items[i])) {
                // The first row that is not a separator, even when it is grayed.
                layer.hot = (int)i;
                break;
            }
    Paint(layer);
    Lock lock(Mutex());
    // Added only after painting, so a reader under the lock finds the layer together with its
    // picture.
    g_track.layers.push_back(std::move(layer));
}

// The size check matters: resize on a shorter list would add empty layers instead of closing any.
void CloseLayersFrom(size_t level) {
    Lock lock(Mutex());
    if (g_track.layers.size() > level)
        g_track.layers.resize(level);
}

// Selects bar item `item`; with `drop` its drop-down opens below it.
void SelectBarItem(int item, bool drop, bool highlightFirst) {
    // Old drop-downs close before the selection changes, so none is left open under the wrong bar
    // item.
    CloseLayersFrom(0);
    {
        Lock lock(Mutex());
        g_track.barItem = item;
        g_track.dropped = drop;
    }
    RedrawFrame(g_track.hwnd);
    // An index outside the bar, such as -1, leaves the loop running with nothing opened.
    if (item < 0 || (size_t)item >= g_track.barList.size())
        return;
    const MenuItemInfo& it = g_track.barList[item];
    if (drop && it.Submenu && !(it.Flags & (MF_GRAYED | MF_DISABLED)))
        OpenLayer(0, it.Submenu, (UINT)item,
                  POINT{g_track.barItems[item].left, g_track.barItems[item].bottom + 1}, highlightFirst);
}

// Only records the choice. RunMenuLoop posts the command after it has cleared the menu state.
void Choose(UINT id) {
    Lock lock(Mutex());
    g_track.chosen = id;
    g_track.done = true;
}

// Leaves `chosen` at 0, which RunMenuLoop takes as no command.
void Dismiss() {
    Lock lock(Mutex());
    g_track.done = true;
}

// Highlights row `row` of layer `level`; a cascade opens beside it.
void Highlight(size_t level, int row, bool openCascade, bool highlightFirst) {
    // Set under the lock, used after it: OpenLayer sends a message to the window and must not run
    // with the lock held.
    HMENU sub = nullptr;
    POINT at{};
    {
        Lock lock(Mutex());
        if (level >= g_track.layers.size())
            return;
        Layer& l = g_track.layers[level];
        const bool same = l.hot == row;
        l.hot = row;
        // Deeper layers belong to the row highlighted before. If the row is unchanged they stay,
        // so moving the mouse within a row does not close its cascade.
        if (!same)
            g_track.layers.resize(level + 1);
        // The size test means no cascade is open yet, which keeps repeated mouse moves from
        // reopening it. A row of -1 only clears the highlight.
        if (row >= 0 && l.items[row].Submenu && openCascade && g_track.layers.size() == level + 1 &&
            !(l.items[row].Flags & (MF_GRAYED | MF_DISABLED))) {
            sub = l.items[row].Submenu;
            // Overlaps the parent's edge by kEdge. Layout adds kEdge above the first row, so for a
            // parent row at 125 the cascade starts at 122 and its first row lines up at 125.
            at = POINT{l.rect.right - kEdge, l.rows[row].top - kEdge};
        }
        if (same && !sub)
            return;
    }
    Repaint(level);
    if (sub)
        OpenLayer(level + 1, sub, (UINT)row, at, highlightFirst);
}

// Gives -1 on a separator or on the edge. It takes no lock, so the caller must hold it.
int RowAt(const Layer& l, POINT p) {
    for (size_t i = 0; i < l.rows.size(); ++i)
        if (PtInRect(&l.rows[i], p))
            return Selectable(l.items[i]) ? (int)i : -1;
    return -1;
}

int BarItemAt(POINT p) {
    for (size_t i = 0; i < g_track.barItems.size(); ++i)
        if (PtInRect(&g_track.barItems[i], p))
            return (int)i;
    return -1;
}

// The layer under the point, deepest first, or -1.
int LayerAt(POINT p) {
    // A cascade overlaps its parent's edge, and there the deeper layer, which lies on top, has to
    // win.
    Lock lock(Mutex());
    for (int i = (int)g_track.layers.size() - 1; i >= 0; --i)
        if (PtInRect(&g_track.layers[i].rect, p))
            return i;
    return -1;
}

// Takes a point in screen coordinates. Presses and releases of either button act alike; other
// mouse messages count as movement.
void Mouse(UINT msg, POINT p) {
    const bool down =
        msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_NCLBUTTONDOWN || msg == WM_NCRBUTTONDOWN;
    const bool up =
        msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_NCLBUTTONUP || msg == WM_NCRBUTTONUP;
    const int level = LayerAt(p);
    if (level >= 0) {
        int row;
        // Copied out, because Highlight may open or close layers and so move or destroy the
        // original.
        MenuItemInfo item;
        {
            Lock lock(Mutex());
            row = RowAt(g_track.layers[level], p);
            if (row >= 0)
                item = g_track.layers[level].items[row];
        }
        Highlight((size_t)level, row, true, false);
        // Commands fire on release, so pressing on the bar, dragging to a row and letting go works
        // as one gesture.
        if (up && row >= 0 && !item.Submenu && Choosable(item))
            Choose(item.Id);
        return;
    }
    const int bar = BarItemAt(p);
    if (bar >= 0) {
        // A press on the open item closes the menu and a press on another opens that one. Mere
        // movement switches items only while a drop-down is showing. A bar item without a submenu
        // is chosen on release.
        if (down && bar == g_track.barItem && g_track.dropped)
            Dismiss();
        else if (down || (bar != g_track.barItem && g_track.dropped))
            SelectBarItem(bar, true, false);
        else if (up && bar == g_track.barItem && !g_track.barList[bar].Submenu &&
                 Choosable(g_track.barList[bar]))
            Choose(g_track.barList[bar].Id);
        return;
    }
    // Releases and moves outside the menu are ignored, so letting go of the button away from it
    // leaves it open.
    if (down)
        Dismiss(); // a click anywhere else closes the menu
}

// Keys act on the deepest open layer, from a copy taken under the lock.
void Key(UINT vk) {
    size_t deepest;
    int hot = -1;
    std::vector<MenuItemInfo> items;
    {
        Lock lock(Mutex());
        deepest = g_track.layers.size();
        if (deepest) {
            hot = g_track.layers.back().hot;
            items = g_track.layers.back().items;
        }
    }
    const int count = (int)g_track.barList.size();
    // Moves with wrap-around past separators, trying each item at most once so that a menu of
    // nothing but separators ends too. For command, separator, command, Down from 0 goes over 1 to
    // 2, and again to (2 + 1 + 3) % 3 = 0. Cascades are not opened by stepping.
    auto step = [&](int dir) {
        if (items.empty())
            return;
        // With no row highlighted, Down takes the first row and Up the last.
        int i = hot >= 0 ? hot : dir > 0 ? -1 : (int)items.size();
        for (size_t n = 0; n < items.size(); ++n) {
            i = (i + dir + (int)items.size()) % (int)items.size();
            if (Selectable(items[i]))
                break;
        }
        Highlight(deepest - 1, i, false, false);
    };
    switch (vk) {
    // Steps back one stage per press: the deepest cascade, then the drop-down with the bar item
    // still selected, then the whole menu.
    case VK_ESCAPE:
        if (deepest > 1)
            CloseLayersFrom(deepest - 1);
        else if (g_track.dropped)
            SelectBarItem(g_track.barItem, false, false);
        else
            Dismiss();
        return;
    case VK_MENU:
    case VK_F10:
        Dismiss();
        return;
    // Adding count - 1 steps back without going negative: from item 0 of 4 it gives 3. Passing
    // `dropped` on keeps an open menu open at the neighbour.
    case VK_LEFT:
        if (deepest > 1)
            CloseLayersFrom(deepest - 1);
        else if (count)
            SelectBarItem((g_track.barItem + count - 1) % count, g_track.dropped, true);
        return;
    // Enters the cascade of the highlighted row if it has one, otherwise moves to the next bar
    // item.
    case VK_RIGHT:
        if (deepest && hot >= 0 && items[hot].Submenu)
            Highlight(deepest - 1, hot, true, true);
        else if (count)
            SelectBarItem((g_track.barItem + 1) % count, g_track.dropped, true);
        return;
    case VK_DOWN:
        if (!g_track.dropped)
            SelectBarItem(g_track.barItem, true, true);
        else
            step(1);
        return;
    case VK_UP:
        if (!g_track.dropped)
            SelectBarItem(g_track.barItem, true, true);
        else
            step(-1);
        return;
    // With no row highlighted, Enter works on the bar item instead and opens its drop-down with
    // the first row highlighted.
    case VK_RETURN:
        if (deepest && hot >= 0) {
            if (items[hot].Submenu)
                Highlight(deepest - 1, hot, true, true);
            else if (Choosable(items[hot]))
                Choose(items[hot].Id);
        } else if (g_track.barItem >= 0) {
            const MenuItemInfo& b = g_track.barList[g_track.barItem];
            if (b.Submenu)
                SelectBarItem(g_track.barItem, true, true);
            else if (Choosable(b))
                Choose(b.Id);
        }
        return;
    }
    // For letters and digits the virtual key code equals the upper-case character, which is the
    // form Mnemonic returns.
    const WCHAR c = (WCHAR)std::towupper((wint_t)vk);
    // While a drop-down is open only its own mnemonics count; the first match wins and a key
    // without a match is dropped.
    if (deepest) {
        for (size_t i = 0; i < items.size(); ++i)
            if (Selectable(items[i]) && Mnemonic(items[i].Text) == c) {
                if (items[i].Submenu)
                    Highlight(deepest - 1, (int)i, true, true);
                else if (Choosable(items[i]))
                    Choose(items[i].Id);
                return;
            }
        return;
    }
    const int bar = MenuBarMnemonic(g_track.hwnd, c);
    if (bar >= 0) {
        if (g_track.barList[bar].Submenu)
            SelectBarItem(bar, true, true);
        else if (Choosable(g_track.barList[bar]))
            Choose(g_track.barList[bar].Id);
    }
}

// Covers client and non-client messages. The loop keeps both kinds from the window while the menu
// is up.
bool IsMouse(UINT m) {
    return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
           (m >= WM_NCMOUSEMOVE && m <= 0x00A9 /* WM_NCMBUTTONDBLCLK */);
}

} // namespace

// A window without a menu gives an empty list and so -1.
int MenuBarMnemonic(HWND hwnd, WCHAR c) {
    const std::vector<MenuItemInfo> items = MenuItems(GetMenu(hwnd));
    for (size_t i = 0; i < items.size(); ++i)
        if (Mnemonic(items[i].Text) == (WCHAR)std::towupper((wint_t)c))
            return (int)i;
    return -1;
}

int OpenMenuBarItem(HWND hwnd) {
    Lock lock(Mutex());
    return g_track.hwnd == hwnd ? g_track.barItem : -1;
}

void RunMenuLoop(HWND hwnd, int item, bool drop, bool byKeyboard) {
    HMENU bar = GetMenu(hwnd);
    if (!bar)
        return;
    {
        Lock lock(Mutex());
        // Handlers run by the loop can get here again. Setting hwnd under the same lock claims the
        // single g_track before the first message is sent.
        if (g_track.hwnd)
            return; // one menu loop at a time
        g_track = Track{};
        g_track.hwnd = hwnd;
        g_track.bar = bar;
    }
    g_track.barItems = MenuBarItemRects(hwnd, nullptr);
    g_track.barList = MenuItems(bar);
    SendMessageW(hwnd, WM_ENTERMENULOOP, FALSE, 0);
    SendMessageW(hwnd, WM_INITMENU, (WPARAM)bar, 0);
    SelectBarItem(item, drop, byKeyboard);
    ThreadQueue* q = CurrentQueue();
    MSG msg;
    for (;;) {
        {
            Lock lock(Mutex());
            // A dispatched handler may have destroyed the window, so that is checked on each round
            // as well.
            if (g_track.done || !IsWindow(hwnd))
                break;
        }
        if (!Fetch(q, &msg, nullptr, 0, 0, PM_REMOVE, true))
            break;
        if (msg.message == WM_QUIT) {
            // Posted again so that the message loop outside also sees it; swallowed here, the
            // thread would not learn that it should quit.
            PostQuitMessage((int)msg.wParam);
            break;
        }
        // Key releases and characters are dropped, so that letting go of Alt or typing a mnemonic
        // does not reach the window. Paints, timers and the like are dispatched as usual.
        if (IsMouse(msg.message))
            Mouse(msg.message, msg.pt);
        else if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)
            Key((UINT)msg.wParam);
        else if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_CHAR ||
                 msg.message == WM_SYSCHAR) {
        } else
            Dispatch(&msg, true);
    }
    UINT chosen;
    {
        Lock lock(Mutex());
        // Read before the reset. Clearing g_track first lets the window's handlers for the
        // messages below start a new menu loop.
        chosen = g_track.chosen;
        g_track = Track{};
    }
    if (IsWindow(hwnd)) {
        RedrawFrame(hwnd);
        SendMessageW(hwnd, WM_EXITMENULOOP, FALSE, 0);
        // Posted rather than sent, so the command runs after this function has returned to its
        // caller's message loop. The high word 0 marks a menu as the source.
        if (chosen)
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    }
}

void OverlayOpenMenus(const RECT& area, std::vector<uint32_t>* pixels) {
    const int width = area.right - area.left;
    // Shallow layers come first, so cascades end up over their parents. `pixels` must hold the
    // full width times height of `area`.
    for (const Layer& l : g_track.layers) {
        const int lw = l.rect.right - l.rect.left;
        // Passes over a layer whose picture is smaller than its rectangle, which would be read
        // past its end.
        if (l.pixels.size() < (size_t)lw * (l.rect.bottom - l.rect.top))
            continue;
        // Only the overlap is copied. With area.left 100 and a layer starting at 90, x = 100 reads
        // column 10 of the layer and writes column 0 of the picture.
        for (int y = std::max(l.rect.top, area.top); y < std::min(l.rect.bottom, area.bottom); ++y)
            for (int x = std::max(l.rect.left, area.left); x < std::min(l.rect.right, area.right); ++x)
                (*pixels)[(size_t)(y - area.top) * width + (x - area.left)] =
                    l.pixels[(size_t)(y - l.rect.top) * lw + (x - l.rect.left)];
    }
}

} // namespace winsim::gui::detail
