#include "panel_settings.h"

#include <string.h>

PanelMixerState CurrentMixerState;
PanelMixerState SentMixerState;

PanelMixerState MixerDefaults() {
    PanelMixerState d;
    memset(&d, 0, sizeof(d));
    for (int s = 0; s < STRIP_COUNT; ++s) {
        StripState& strip = d.strips[s];
        if (s == STRIP_INPUT12 || s == STRIP_INPUT34) {
            strip = StripState{0, 1, 0, 0};
        } else if (s == STRIP_MONITOR12 || s == STRIP_MONITOR34) {
            strip = StripState{1, 0, 46, 46};
        } else {
            strip = StripState{0, 0, 63, 63};
        }
    }
    d.wheelStep = 1;
    return d;
}

void SetMixerDefaults() { CurrentMixerState = MixerDefaults(); }

int ValidateMixerState(PanelMixerState* state) {
    const PanelMixerState d = MixerDefaults();
    int replaced = 0;
    auto check = [&](int32_t* field, int32_t def, bool ok) {
        if (!ok) {
            *field = def;
            ++replaced;
        }
    };
    for (int s = 0; s < STRIP_COUNT; ++s) {
        StripState& strip = state->strips[s];
        const StripState& def = d.strips[s];
        const int max = StripMaxLevel(s);
        const int maxSource = s == STRIP_INPUT12 ? 3 : s == STRIP_INPUT34 ? 2 : 0;
        check(&strip.mute, def.mute, strip.mute == 0 || strip.mute == 1);
        check(&strip.source, def.source, strip.source >= 0 && strip.source <= maxSource);
        check(&strip.levelLeft, def.levelLeft, strip.levelLeft >= 0 && strip.levelLeft <= max);
        check(&strip.levelRight, def.levelRight, strip.levelRight >= 0 && strip.levelRight <= max);
    }
    const int32_t w = state->wheelStep;
    check(&state->wheelStep, d.wheelStep, w == 1 || w == 2 || w == 4 || w == 8);
    return replaced;
}

void MarkAllUnsent(bool wholeRecord) {
    memset(SentMixerState.strips, 0xFF, sizeof(SentMixerState.strips));
    if (wholeRecord)
        memset(&SentMixerState.wheelStep, 0xFF, sizeof(SentMixerState.wheelStep));
    else
        SentMixerState.wheelStep = CurrentMixerState.wheelStep;
}
