// The non-client area and the menu loop, shared by DefWindowProc, the capture of window
// pictures and the menu bar's hit test.
#pragma once

#include "gui/gui_internal.h"

namespace winsim::gui::detail {

constexpr int kMenuBarPadding = 6; // left and right of a menu bar item's text

// The non-client frame of a window: border, caption and menu bar, as AdjustWindowRectEx adds.
void FrameOf(DWORD style, DWORD exStyle, bool menu, RECT* frame);

void FillSolid(HDC dc, int left, int top, int right, int bottom, COLORREF colour);
// A raised edge of `width` rings: light outside top-left, dark outside bottom-right.
void RaisedEdge(HDC dc, RECT r, int width);

HFONT CaptionFont(); // created: the caller deletes it
HFONT MenuFont();    // a stock object

// Paints the frame, caption and menu bar of a top-level window (its thread, lock not held).
void DrawNonClient(HWND hwnd);
// Marks the non-client area for repainting: the window's queue delivers WM_NCPAINT.
void RedrawFrame(HWND hwnd);

// The menu bar's items on the screen, and the bar itself.
std::vector<RECT> MenuBarItemRects(HWND hwnd, RECT* bar);

// The menu loop on the window's thread, as SC_MOUSEMENU and SC_KEYMENU run it: the bar item
// `item` selected, its drop-down open when `drop`, keyboard navigation highlighting the first
// item. Returns once a command was chosen (posted as WM_COMMAND) or the menu was dismissed.
void RunMenuLoop(HWND hwnd, int item, bool drop, bool byKeyboard);
// The bar item of hwnd that a running menu loop has selected, or -1.
int OpenMenuBarItem(HWND hwnd);
// The bar item whose mnemonic is `c`, or -1.
int MenuBarMnemonic(HWND hwnd, WCHAR c);
// Draws the open drop-down menus over a picture of the screen rectangle `area` (lock held).
void OverlayOpenMenus(const RECT& area, std::vector<uint32_t>* pixels);

} // namespace winsim::gui::detail
