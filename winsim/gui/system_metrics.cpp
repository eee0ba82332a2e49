// System metrics and colours of the simulated desktop: a 1920 x 1080 screen at 96 DPI with the
// frame, caption and menu sizes and the colours of a default Windows desktop.
#include "gui/gui_internal.h"

extern "C" {

// Answers questions about the desktop's sizes and colours from constants, with no state and no
// lock, so the result is the same for every process and at any time. GetSystemMetrics maps an
// index through a switch and GetSysColor through a table; both give 0 for an index they don't know
// and set no last error. DrawIconEx takes its default icon size from here.
int WINAPI GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: case SM_CXVIRTUALSCREEN: case SM_CXMAXIMIZED: return 1920;
    case SM_CYSCREEN: case SM_CYVIRTUALSCREEN: case SM_CYMAXIMIZED: return 1080;
    // The height left below a caption, 1057. The 23 is the value of SM_CYCAPTION, so the two must
    // change together.
    case SM_CYFULLSCREEN: return 1080 - 23;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 17;
    case SM_CYVTHUMB: case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXICONSPACING: case SM_CYICONSPACING: return 75;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYSMCAPTION: return 19;
    case SM_CYMENU: return 20;
    case SM_MOUSEPRESENT: case SM_MOUSEWHEELPRESENT: case SM_CMONITORS: return 1;
    case SM_CMOUSEBUTTONS: return 3;
    case SM_CXMIN: return 136;
    case SM_CYMIN: return 39;
    case SM_CXSIZE: case SM_CYSIZE: return 36;
    case SM_CXMINTRACK: return 136;
    case SM_CYMINTRACK: return 39;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXMENUCHECK: case SM_CYMENUCHECK: return 15;
    }
    return 0;
}

DWORD WINAPI GetSysColor(int index) {
    // The position in the table is the COLOR_ index, so an entry can't be inserted or dropped
    // without shifting those behind it: 5 is COLOR_WINDOW, 13 COLOR_HIGHLIGHT, 15 COLOR_BTNFACE.
    static const COLORREF colours[] = {
        RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
        RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
        RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
        RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(0, 120, 215),
        RGB(240, 240, 240)};
    // The result 0 is also black, so a caller can't tell a bad index from a black entry such as
    // COLOR_WINDOWTEXT.
    if (index < 0 || index >= (int)(sizeof colours / sizeof colours[0])) return 0;
    return colours[index];
}

} // extern "C"
