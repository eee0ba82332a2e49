// The level meters belong to the meter and endpoint link; until it is here a tick changes
// nothing and a clear sets every meter to 0.
#include "mixer_panel.h"

void CMixerPanel::UpdateMeters() {}

void CMixerPanel::ClearMeters() {
    for (int s = 0; s < STRIP_COUNT; ++s)
        if (views[s]) views[s]->SetMeterLevels(0, 0);
}
