// The level meters belong to the meter and endpoint link; until it is here a tick changes
// nothing and a clear sets every meter to 0.
#include "mixer_panel.h"

void CMixerPanel::UpdateMeters() {}

void CMixerPanel::ClearMeters() {
    for (int s = 0; s < STRIP_COUNT; ++s)
        if (views[s]) views[s]->SetMeterLevels(0, 0);
}

void CMixerPanel::SetMetersEnabled(int mode) {
    if (!devices) return;
    const ULONG on = mode == 2 ? (asSent.MetersEnabled ? 0u : 1u) : (mode ? 1u : 0u);
    RefreshFromDriver();
    asSent.MetersEnabled = on;
    devices->SetSettings(&asSent);
}
