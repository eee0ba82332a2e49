// The panel's mixer record: the eight channel strips in their one order (the panel's strips,
// its stored "Mixer" value, the driver's settings blob and the low byte of the strip control
// ids) and each strip's mute, input source and two fader positions.
#pragma once

#include <stdint.h>

#include "j62_settings.h" // the strip indexes STRIP_INPUT12 .. STRIP_MASTER, shared with the driver

// Fader ranges: 0..31 for the input strips, 0..63 for the others.
#define STRIP_INPUT_MAX_LEVEL 31
#define STRIP_LEVEL_MAX_LEVEL 63

struct StripState {
    int32_t mute;       // 0 or 1
    int32_t source;     // input-source indicator state 0..3 (strips 0 and 1), else 0
    int32_t levelLeft;  // fader position
    int32_t levelRight;
};

struct PanelMixerState {
    StripState strips[STRIP_COUNT];
    int32_t wheelStep; // 1, 2, 4 or 8
};

static_assert(sizeof(StripState) == 16, "StripState is 16 bytes");
static_assert(sizeof(PanelMixerState) == 132, "PanelMixerState is 132 bytes");

// The largest fader position of a strip.
inline int StripMaxLevel(int strip) {
    return strip == STRIP_INPUT12 || strip == STRIP_INPUT34 ? STRIP_INPUT_MAX_LEVEL : STRIP_LEVEL_MAX_LEVEL;
}
