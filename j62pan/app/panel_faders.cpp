// A fader moved by the user (WM_VSCROLL) and an endpoint volume changed by Windows
// (PNM_ENDPOINTVOLUME), handed to the mixer panel.
#include "channel_strip.h"
#include "panel_window.h"

void OnVScroll(HWND, HWND control) {
    const int id = GetWindowLongW(control, GWL_ID);
    const LONG position = (LONG)SendMessageW(control, SBM_GETPOS, 0, 0);
    if (!MixerPanelInstance || (id & 0xFF00) != IDC_FADER) return;
    MixerPanelInstance->OnFaderMoved(id & 0xFF, position);
}

void OnEndpointVolume(HWND, int pair, int flow) {
    if (MixerPanelInstance) MixerPanelInstance->OnEndpointVolume((UINT)pair, (UINT)flow);
}
