// The panel's main window handle, set by the shell as soon as the window exists; the endpoint
// callbacks post PNM_ENDPOINTVOLUME to it only while it is set.
#include "endpoint_table.h"

HWND MainWindow = nullptr;
