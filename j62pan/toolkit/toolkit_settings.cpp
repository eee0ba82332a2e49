// The toolkit's globals and the two settings the application hands in: the panel picture that
// backgrounds are cut from and the mouse-wheel step. Also the trace hook, which is silent.
#include "toolkit_internal.h"

HINSTANCE ToolkitInstance = nullptr;
HFONT ToolkitFont = nullptr;
HBITMAP PanelBackground = nullptr;
int WheelStep = 8;

void SetPanelBackground(HBITMAP picture) { PanelBackground = picture; }

void SetWheelStep(int step) { WheelStep = step; }

void DebugTrace(const WCHAR *format, ...) { (void)format; }
