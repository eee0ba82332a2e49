// The arithmetic of the rotary controls and the popup's row rule, apart from any window: the
// knob's angle and position, the circular slider's marker and its angle from a point, and which
// rows one button of the output-routing popup moves.
#pragma once
#include "rotary_controls.h"

// Knob: angle = position / range x 4.6 - 2.3 and position = trunc((angle + 2.3) / 4.6 x range),
// in single precision.
float Knob_AngleFromPos(int position, int range);
int Knob_PosFromAngle(float angle, int range);
// One key press (direction 1 for the up arrow, -1 for the down arrow, 0 for other keys), wheel
// notch or drag step; the angle is clamped to the record's angles and the position follows.
void Knob_KeyStep(KnobData* knob, int direction, int wheelStep);
void Knob_WheelStep(KnobData* knob, int delta, int wheelStep);
void Knob_DragStep(KnobData* knob, int y);
// Top left of the pointer picture (pw x ph) on a background of width x height.
POINT Knob_PointerAt(const KnobData* knob, int width, int height, int pw, int ph);

// Circular slider: the marker's angle in degrees for the current position and its point.
int RoundVS_MarkerAngle(const RoundVSData* slider);
POINT RoundVS_MarkerPoint(const RoundVSData* slider);
// Sets the angle value and the position from a point of the control; TRUE when the value
// changed. Points in the 90 degrees past the end of the sweep keep the value.
BOOL RoundVS_AngleFromPoint(RoundVSData* slider, int x, int y);
// A key or wheel step of delta: the position clamped to [minimum, maximum]; a step from
// outside the range lands at its nearer end.
void RoundVS_Step(RoundVSData* slider, int delta);

// The rows a button of row b moves: b alone unlinked; linked, the even and the odd row of its
// pair, where the last row of an odd count pairs with itself. FALSE for a row outside 0..n-1.
BOOL OutputRouting_Rows(int rows, int linked, int button, int* even, int* odd);
// Moves the rows of button b up (+1) or down (-1) when both stay within 0..n-1; TRUE when the
// map changed.
BOOL OutputRouting_Step(int* map, int rows, int linked, int button, int delta);
