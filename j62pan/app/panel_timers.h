// The panel's life driven by its main window's timers and device notifications: the connection
// poll every second, the initial synchronisation retried every 3 s after an appearance, the
// firmware read 2 s later, the resend a second after a resynchronise request, and what an
// arrival or removal of the control interface changes. The window side is the mixer panel's
// CPanelHost.
#pragma once

#include "mixer_panel.h"

// WM_TIMER of the main window.
void PanelOnTimer(CMixerPanel* panel, UINT id);
// WM_DEVICECHANGE for the control interface: DBT_DEVICEARRIVAL (arrival true) or
// DBT_DEVICEREMOVECOMPLETE.
void PanelOnInterfaceChange(CMixerPanel* panel, bool arrival);
