// Until winsim has its window manager and GDI, the editor's model is tested here on its own:
// this header adds to winsim's the brush record the model keeps and the two window calls its
// drag steps make (recorded by the test). The drawing is tested through real windows.
#pragma once
#include_next <windows.h>

typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH;

EXTERN_C BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
EXTERN_C BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
