// What the routing and rotary windows take from the rest of the toolkit: the bitmap cache, the
// panel-picture cut, the toggle and label factories and the wheel step.
#pragma once
#include <windows.h>

HBITMAP LoadCachedBitmap(HINSTANCE instance, const WCHAR* name);
HBITMAP CutPanelBitmap(HWND window, int x, int y, int width, int height);
HWND CreateTogle(HINSTANCE instance, HWND parent, int id, int x, int y, const WCHAR* checked,
                 const WCHAR* unchecked);
HWND CreateSmallText(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                     COLORREF text, COLORREF background, const WCHAR* label);
extern int WheelStep;
