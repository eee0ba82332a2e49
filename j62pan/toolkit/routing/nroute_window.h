// The NexaROUTE routing windows: the live popup of class Tyx_NrouteAdvanceClass and the older
// variant of class Tyx_NrouteClass, their factories, records and window procedures.
#pragma once
#include <windows.h>

#include "j62_settings.h"

class CRouteMatrix;

#ifndef IDC_NROUTE_WND
#define IDC_NROUTE_WND 0xD00
#endif
#ifndef IDC_NROUTE_WND_RESET
#define IDC_NROUTE_WND_RESET 0xD01
#endif
#define IDC_NROUTE_ROW 0x1880      // + group 0 to 2: the row toggles
#define IDC_NROUTE_RESERVED 0x1884 // reserved; nothing sends it
#define IDM_NROUTE_RESET 6528
#define IDM_NROUTE_EDIT_OFF 6529
#define IDM_NROUTE_EDIT_ON 6530

// The routing window's record (GWLP_USERDATA).
struct NrouteAdvanceData {
    UINT_PTR Id; // its low 16 bits are the command id the window posts
    int WideCount;
    int NarrowCount;
    HBITMAP JackHighlighted;
    HBITMAP JackNormal;
    HBITMAP Background;
    CRouteMatrix* Matrix; // NULL until creation has finished
    HWND Toggles[3];
    int Editing; // while 0 the window ignores the mouse, the row toggles and Reset
};

// The live window, created hidden at screen position (x, y), owned by owner. tables is
// CTL_MIXER_SETTINGS.Routes of the caller's settings copy, edited in place.
HWND CreateNrouteAdvance(HINSTANCE instance, HWND owner, UINT_PTR id, int x, int y, int narrowCount,
                         int wideCount, const WCHAR* background, const WCHAR* highlighted,
                         const WCHAR* normal, CTL_ROUTE_ENTRY (*tables)[ROUTE_CHANNELS]);
// The older variant: n jacks on both sides of every group (at most six), placed at a third of
// the owner's window rectangle, no menu.
HWND CreateNroute(HINSTANCE instance, HWND owner, UINT_PTR id, int n, const WCHAR* background,
                  const WCHAR* highlighted, const WCHAR* normal, CTL_ROUTE_ENTRY (*tables)[ROUTE_CHANNELS]);

LRESULT CALLBACK NrouteAdvanceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK NrouteProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
