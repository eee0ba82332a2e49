/*
 * Keeps two copies of the mixer record, one for what the panel shows and stores and one for what
 * the hardware was last given. Defaults are built in one place and used both to fill the current
 * record and to repair single fields of a stored one. Marking the sent copy with impossible values
 * makes it differ from the current one.
 */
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
            // The values are mute, source, left level and right level, in that order.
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
    auto set = [&](int32_t* field, int32_t value) {
        // Counts real changes only, so an intact record returns 0.
        if (*field != value) {
            *field = value;
            ++replaced;
        }
    };
    for (int s = 0; s < STRIP_COUNT; ++s) {
        StripState& strip = state->strips[s];
        const int max = StripMaxLevel(s);
        // Strips without a source choice accept 0 alone.
        const int maxSource = s == STRIP_INPUT12 ? 3 : s == STRIP_INPUT34 ? 2 : 0;
        // A level outside the fader's range goes to the nearer end, and a mute of any other
        // nonzero value stays muted: a damaged record never turns the device louder.
        set(&strip.mute, strip.mute != 0 ? 1 : 0);
        if (strip.source < 0 || strip.source > maxSource) set(&strip.source, d.strips[s].source);
        set(&strip.levelLeft, strip.levelLeft < 0 ? 0 : strip.levelLeft > max ? max : strip.levelLeft);
        set(&strip.levelRight, strip.levelRight < 0 ? 0 : strip.levelRight > max ? max : strip.levelRight);
    }
    const int32_t w = state->wheelStep;
    if (w != 1 && w != 2 && w != 4 && w != 8) set(&state->wheelStep, d.wheelStep);
    return replaced;
}

void MarkAllUnsent(bool wholeRecord) {
    // Bytes of 0xFF make each 32-bit field -1, which no validated strip field can hold.
    memset(SentMixerState.strips, 0xFF, sizeof(SentMixerState.strips));
    if (wholeRecord)
        memset(&SentMixerState.wheelStep, 0xFF, sizeof(SentMixerState.wheelStep));
    else
        SentMixerState.wheelStep = CurrentMixerState.wheelStep;
}
