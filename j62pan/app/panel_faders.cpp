// A fader moved by the user (WM_VSCROLL) and an endpoint volume changed by Windows
// (PNM_ENDPOINTVOLUME): CurrentMixerState follows, then the hardware and the endpoints.
#include "channel_strip.h"
#include "panel_settings.h"
#include "panel_window.h"

void OnVScroll(HWND, HWND control) {
    const int id = GetWindowLongW(control, GWL_ID);
    const LONG position = (LONG)SendMessageW(control, SBM_GETPOS, 0, 0);
    CMixerPanel* panel = MixerPanelInstance;
    if (!HidConnected || (id & 0xFF00) != IDC_FADER || !panel) return;
    const int s = id & 0xFF;
    if (s >= STRIP_COUNT) return;
    StripState& strip = CurrentMixerState.strips[s];
    strip.levelLeft = (SHORT)LOWORD(position);
    strip.levelRight = (SHORT)HIWORD(position);
    if (s <= STRIP_INPUT34 || s == STRIP_MASTER) {
        const int done = s == STRIP_MASTER
                             ? panel->endpoints->SetVolume(0, 3, (63 - strip.levelLeft) * -0.75f,
                                                           (63 - strip.levelRight) * -0.75f)
                             : panel->endpoints->SetVolume(1, s, strip.levelLeft * 0.75f, strip.levelRight * 0.75f);
        if (done) return; // the endpoint's notification brings the strip's command later
        if (panel->endpoints->Discover()) panel->endpoints->RegisterCallbacks();
    }
    panel->SyncAll();
}

void OnEndpointVolume(HWND, int pair, int flow) {
    CMixerPanel* panel = MixerPanelInstance;
    if (!HidConnected || !panel || (flow != 0 && flow != 1) || pair < 0) return;
    const int s = flow == 1 ? pair : pair + 4;
    if (s >= STRIP_COUNT) return;
    CChannelStrip* strip = static_cast<CChannelStrip*>(panel->views[s]);
    if (!strip) return;
    const LONG position = strip->fader ? (LONG)SendMessageW(strip->fader, SBM_GETPOS, 0, 0) : 0;
    if (panel->IsDragging()) {
        if (s == STRIP_MASTER)
            strip->UpdatePosition(7, (SHORT)LOWORD(position), (SHORT)HIWORD(position), strip->GetMute());
        return;
    }
    StripState& state = CurrentMixerState.strips[s];
    float left = 0, right = 0;
    int mute = 0;
    if (panel->endpoints->GetVolume(flow, pair, &left, &right) && panel->endpoints->GetMute(flow, pair, &mute)) {
        state.mute = mute;
        if (flow == 0) {
            state.levelLeft = 63 - (int)(left / -0.75f + (left <= 0 ? 0.5f : -0.5f));
            state.levelRight = 63 - (int)(right / -0.75f + (right <= 0 ? 0.5f : -0.5f));
        }
    } else {
        if (panel->endpoints->Discover()) panel->endpoints->RegisterCallbacks();
        state.levelLeft = (SHORT)LOWORD(position);
        state.levelRight = (SHORT)HIWORD(position);
        if (panel->devices && panel->devices->GetSettings(&panel->asSent))
            state.mute = panel->asSent.Strips[flow == 0 ? pair + 4 : pair].Mute ? 1 : 0;
    }
    strip->UpdatePosition(s, state.levelLeft, state.levelRight, state.mute);
}
