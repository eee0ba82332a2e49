// A look into the USB audio driver's engine as the adapter driver's commands left it: the
// started-channel masks, which client buffers are attached, which period callbacks are active,
// the buffer size. Read on the test's thread between clock steps.
#pragma once

#include <cstdint>

#include "machine.h"

namespace j62test {

struct EngineView {
    bool present = false;
    uint32_t masks[4][2] = {};          // [slot][direction]
    bool attached[4][2][6] = {};        // [slot][direction][channel]: half 0 has a buffer
    bool callback[2][4][5] = {};        // [direction][Sno][pin]: active
    uint32_t bufferSize = 0;            // frames per half
    struct Strip {
        int32_t mute, left, right;
    } strips[8] = {};                   // the driver's current settings
};

EngineView ViewEngine(const j62sim::Machine& machine);

// The bits of the masks of one slot and direction.
inline uint32_t Mask(const EngineView& v, int slot, int direction) { return v.masks[slot][direction]; }

} // namespace j62test
