// Arithmetic of the knob, the circular slider and the output-routing popup's row rule.
#include "rotary_math.h"

#include <math.h>

#include "value_range.h"

namespace {

// The span is twice the half, about 264 degrees in all. Both must agree with the angle limits that
// CreateKnob stores.
const float kKnobSpan = 4.6f;
const float kKnobHalf = 2.3f;
const double kPi = 3.14159265358979323846;

// Clamping comes first, so with those limits the position derived from the angle stays within
// 0..range.
void KnobClampAndPosition(KnobData* knob) {
    if (knob->Angle < knob->MinAngle) {
        knob->Angle = knob->MinAngle;
    }
    if (knob->Angle > knob->MaxAngle) {
        knob->Angle = knob->MaxAngle;
    }
    knob->Position = Knob_PosFromAngle(knob->Angle, knob->Range);
}

} // namespace

// The range must not be 0. Position 50 of 100 gives 0.5 * 4.6 - 2.3 = 0, which is straight up.
float Knob_AngleFromPos(int position, int range) {
    return static_cast<float>(position) / static_cast<float>(range) * kKnobSpan - kKnobHalf;
}

int Knob_PosFromAngle(float angle, int range) {
    // The cast drops the fraction: angle 1.0 with range 100 gives 71.7 and so 71. A position
    // turned into an angle and back is therefore not guaranteed to return unchanged.
    return static_cast<int>((angle + kKnobHalf) / kKnobSpan * static_cast<float>(range));
}

// Each unit of wheelStep turns the knob 0.1 radian, about 2.2 positions on a range of 100.
// Direction 0 still clamps the angle and refreshes the position.
void Knob_KeyStep(KnobData* knob, int direction, int wheelStep) {
    if (direction > 0) {
        knob->Angle = knob->Angle + static_cast<float>(wheelStep) * 0.1f;
    } else if (direction < 0) {
        knob->Angle = knob->Angle - static_cast<float>(wheelStep) * 0.1f;
    }
    KnobClampAndPosition(knob);
}

void Knob_WheelStep(KnobData* knob, int delta, int wheelStep) {
    // Only the sign of delta counts, not its size, and 0 falls into the downward branch.
    if (delta > 0) {
        knob->Angle = knob->Angle + static_cast<float>(wheelStep) * 0.1f;
    } else {
        knob->Angle = knob->Angle - static_cast<float>(wheelStep) * 0.1f;
    }
    KnobClampAndPosition(knob);
}

void Knob_DragStep(KnobData* knob, int y) {
    // Moving up (y smaller) turns the knob clockwise.
    knob->Angle = knob->Angle - static_cast<float>(y - knob->LastY) * 0.05f;
    KnobClampAndPosition(knob);
    // Each move is measured from the previous one, so 10 pixels up add 0.5 radian. Once the knob
    // is stopped at a limit, reversing the drag turns it back at once.
    knob->LastY = y;
}

// Sine drives x and cosine drives y because angle 0 points up. The result is the pointer's top
// left corner: in a 60 by 60 knob with radius 20 and a 10 by 10 pointer, angle 0 gives (25, 5).
POINT Knob_PointerAt(const KnobData* knob, int width, int height, int pw, int ph) {
    const int cx = width / 2;
    const int cy = height / 2;
    const double angle = knob->Angle;
    const int dx = static_cast<int>(knob->Radius * sin(angle));
    const int dy = static_cast<int>(knob->Radius * cos(angle));
    return POINT{abs(cx + dx) - pw / 2, abs(cy - dy) - ph / 2};
}

int RoundVS_MarkerAngle(const RoundVSData* slider) {
    // 64-bit intermediates: a position stored unclamped by SBM_SETPOS cannot overflow.
    const long long span = static_cast<long long>(slider->Sweep) - slider->MinAngleValue + 1;
    const long long offset = static_cast<long long>(slider->Position) - slider->MinPosition;
    const long long positions = static_cast<long long>(slider->MaxPosition) - slider->MinPosition + 1;
    // The modulo carries the angle past the top. With sweep 270, start 225 and positions 0..100,
    // position 50 gives 271 * 50 / 101 = 134, then 359; position 100 gives 268, then 133.
    const long long a = (span * offset / positions + slider->StartAngle + slider->MinAngleValue) % 360;
    return static_cast<int>(a);
}

POINT RoundVS_MarkerPoint(const RoundVSData* slider) {
    const double a = RoundVS_MarkerAngle(slider) * kPi / 180.0;
    const int x = static_cast<int>(sin(a) * slider->Radius) + slider->CentreX;
    // The cosine part is subtracted because y grows downwards on the screen.
    const int y = slider->CentreY - static_cast<int>(cos(a) * slider->Radius);
    return POINT{x, y};
}

BOOL RoundVS_AngleFromPoint(RoundVSData* slider, int x, int y) {
    const int dx = x - slider->CentreX;
    const int dy = y - slider->CentreY;
    double theta = 0;
    // A point straight above or below the centre would divide by zero, so it is handled apart. The
    // centre itself counts as below.
    if (dx == 0) {
        theta = dy < 0 ? 0 : 180;
    } else {
        // 0 is straight up and the angle grows clockwise.
        theta = 90 - atan(static_cast<double>(-dy) / dx) * 180 / kPi;
        // The arctangent covers only half a turn, so points left of the centre need the other half
        // added.
        if (dx < 0) {
            theta += 180;
        }
    }
    // The angle is now counted from the start of the sweep: a point directly to the right is 90,
    // then -135, then 225 after wrapping.
    theta -= slider->StartAngle;
    while (theta < 0) {
        theta += 360;
    }
    while (theta >= 360) {
        theta -= 360;
    }
    // The two minus signs cancel. With limits 0 and 359 the factor is one, so g is theta in whole
    // degrees.
    int g = slider->MinAngleValue -
            static_cast<int>((slider->MaxAngleValue + 1 - slider->MinAngleValue) * theta / -360);
    // Straight down gives 315 with a start of 225, which lies beyond a sweep of 270, so the
    // pointer can cross the gap without a jump from one end to the other.
    if (g > slider->Sweep) {
        g = slider->AngleValue; // the gap past the end of the sweep keeps the value
    }
    // The comparison must precede the store. It reports a change of angle, and with few positions
    // the angle can change while the position does not.
    const BOOL changed = g != slider->AngleValue;
    slider->AngleValue = g;
    // 64 bits: the positions may span the whole int range.
    const long long positions = static_cast<long long>(slider->MaxPosition) - slider->MinPosition;
    // Multiplying before dividing keeps the precision: angle 225 of 270 on positions 0..100 gives
    // 83, and the end of the sweep gives exactly MaxPosition. Sweep must differ from
    // MinAngleValue.
    slider->Position = static_cast<int>(positions * (g - slider->MinAngleValue) /
                                            (slider->Sweep - slider->MinAngleValue) +
                                        slider->MinPosition);
    return changed;
}

void RoundVS_Step(RoundVSData* slider, int delta) {
    // Only the position changes here, and the marker follows because RoundVS_MarkerAngle works
    // from the position, not from AngleValue.
    slider->Position = tyx::StepWithin(slider->Position, delta, slider->MinPosition, slider->MaxPosition);
}

BOOL OutputRouting_Rows(int rows, int linked, int button, int* even, int* odd) {
    // A button outside the rows fails before the two outputs are written.
    if (button < 0 || button >= rows) {
        return FALSE;
    }
    if (!linked) {
        *even = button;
        *odd = button;
        return TRUE;
    }
    *even = button & ~1;
    // The last row of an odd count has no partner: it moves alone.
    *odd = *even + 1 < rows ? *even + 1 : *even;
    return TRUE;
}

BOOL OutputRouting_Step(int* map, int rows, int linked, int button, int delta) {
    int e = 0;
    int o = 0;
    if (map == nullptr || !OutputRouting_Rows(rows, linked, button, &e, &o)) {
        return FALSE;
    }
    // Both rows of a pair need room or neither moves, which keeps the distance between them. With
    // 8 rows, a pair on channels 6 and 7 cannot go up. The test allows for one step, so delta is
    // expected to be 1 or -1.
    if (delta > 0) {
        if (!(map[e] + 1 < rows && map[o] + 1 < rows)) {
            return FALSE;
        }
    } else if (!(map[e] > 0 && map[o] > 0)) {
        return FALSE;
    }
    map[e] += delta;
    // A row without a partner has equal indexes, and this test keeps it from moving twice.
    if (o != e) {
        map[o] += delta;
    }
    return TRUE;
}
