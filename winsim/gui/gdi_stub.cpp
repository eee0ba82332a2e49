// Placeholder drawing entry points until gdi32 lands: no surfaces yet, nothing is drawn.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
// Answers drawing calls with constants: a null device context, 1 from the release and the fills, 0
// as text height, and no state is kept between calls.
HDC PaintDC(HWND, const RECT&) { return nullptr; }
void ResetGdi() {}
} // namespace winsim::gui::detail

extern "C" {
HDC WINAPI GetDC(HWND) { return nullptr; }
int WINAPI ReleaseDC(HWND, HDC) { return 1; }
int WINAPI FillRect(HDC, const RECT*, HBRUSH) { return 1; }
int WINAPI FrameRect(HDC, const RECT*, HBRUSH) { return 1; }
int WINAPI DrawTextW(HDC, LPCWSTR, int, LPRECT, UINT) { return 0; }
int WINAPI SetBkMode(HDC, int) { return 0; }
COLORREF WINAPI SetTextColor(HDC, COLORREF) { return 0; }
COLORREF WINAPI SetBkColor(HDC, COLORREF) { return 0; }
// The handle is just a number: index 5 gives 0x50005, which points at no object and must not be
// dereferenced.
HBRUSH WINAPI GetSysColorBrush(int index) { return (HBRUSH)(UINT_PTR)(0x50000 + index); }
HGDIOBJ WINAPI GetStockObject(int index) { return (HGDIOBJ)(UINT_PTR)(0x60000 + index); }
HGDIOBJ WINAPI SelectObject(HDC, HGDIOBJ) { return nullptr; }
}
