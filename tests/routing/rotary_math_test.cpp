// The knob's angle and position, the circular slider's marker and pointer angle, and the row
// rule of the output-routing popup, with the cases a user meets at the ends of their ranges.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <memory>

#include "rotary_math.h"

namespace {

KnobData NewKnob(int range, int radius = 20) {
    KnobData knob = {};
    knob.MaxAngle = 2.3f;
    knob.MinAngle = -2.3f;
    knob.Angle = -2.3f;
    knob.Range = range;
    knob.Radius = radius;
    return knob;
}

TEST(KnobMathTest, PositionsMapOntoTheSweepFromLowerLeftToLowerRight) {
    KnobData knob = NewKnob(100);
    EXPECT_EQ(0, Knob_PosFromAngle(knob.Angle, knob.Range)) << "a new knob reports 0";
    EXPECT_FLOAT_EQ(2.3f, Knob_AngleFromPos(100, 100));
    EXPECT_EQ(0.0f, Knob_AngleFromPos(50, 100)) << "half an even range points straight up";
    EXPECT_FLOAT_EQ(-2.3f, Knob_AngleFromPos(0, 100));
    // Straight up on a 40 x 40 background, pointer 6 x 6, radius 15: centred above the middle.
    knob.Angle = 0;
    knob.Radius = 15;
    const POINT up = Knob_PointerAt(&knob, 40, 40, 6, 6);
    EXPECT_EQ(20 - 3, up.x);
    EXPECT_EQ(20 - 15 - 3, up.y);
    // Clockwise a quarter turn: to the right of the middle; 15 sin(pi/2 in float) is just
    // below 15 and truncates to 14.
    knob.Angle = 3.14159265f / 2;
    const POINT right = Knob_PointerAt(&knob, 40, 40, 6, 6);
    EXPECT_EQ(20 + 14 - 3, right.x);
    EXPECT_EQ(20 - 3, right.y);
    // SBM_SETPOS stores a position outside the range unclamped: the angle leaves the sweep.
    EXPECT_GT(Knob_AngleFromPos(150, 100), 2.3f);
}

TEST(KnobMathTest, DraggingUpwardsTurnsClockwiseInStepsAndStopsAtTheEnd) {
    KnobData knob = NewKnob(1000);
    knob.LastY = 200;
    // 100 pixels upwards in steps of 10: 0.5 radians a step, 5 radians asked, 4.6 possible.
    float expected = -2.3f;
    for (int step = 1; step <= 10; ++step) {
        Knob_DragStep(&knob, 200 - 10 * step);
        expected = expected - (-10) * 0.05f;
        if (expected > 2.3f) {
            expected = 2.3f;
        }
        EXPECT_FLOAT_EQ(expected, knob.Angle) << step;
        EXPECT_EQ(static_cast<int>((expected + 2.3f) / 4.6f * 1000.0f), knob.Position) << step;
        EXPECT_EQ(200 - 10 * step, knob.LastY);
    }
    EXPECT_FLOAT_EQ(2.3f, knob.Angle);
    EXPECT_EQ(1000, knob.Position);
    // Moving down turns it back.
    Knob_DragStep(&knob, knob.LastY + 20);
    EXPECT_FLOAT_EQ(1.3f, knob.Angle);
}

TEST(KnobMathTest, AWheelNotchOrArrowKeyTurnsByATenthOfTheWheelStep) {
    KnobData knob = NewKnob(100);
    knob.Angle = 0;
    Knob_WheelStep(&knob, 120, 8);
    EXPECT_FLOAT_EQ(0.8f, knob.Angle);
    Knob_WheelStep(&knob, -120, 8);
    Knob_WheelStep(&knob, -120, 8);
    EXPECT_FLOAT_EQ(-0.8f, knob.Angle);
    Knob_KeyStep(&knob, 1, 2);
    EXPECT_FLOAT_EQ(-0.6f, knob.Angle);
    // Another key leaves the angle but clamps it and takes the position from it again.
    knob.Angle = 4.0f;
    knob.Position = 7;
    Knob_KeyStep(&knob, 0, 8);
    EXPECT_FLOAT_EQ(2.3f, knob.Angle);
    EXPECT_EQ(100, knob.Position);
    for (int i = 0; i < 10; ++i) {
        Knob_KeyStep(&knob, -1, 8);
    }
    EXPECT_FLOAT_EQ(-2.3f, knob.Angle);
    EXPECT_EQ(0, knob.Position);
}

RoundVSData NewSlider(int minimum, int maximum, int size = 60) {
    RoundVSData slider = {};
    slider.MaxAngleValue = 359;
    slider.MinAngleValue = 0;
    slider.Position = minimum;
    slider.MinPosition = minimum;
    slider.MaxPosition = maximum;
    slider.Radius = size / 2 - 3;
    slider.Arm = 2;
    slider.StartAngle = 225;
    slider.Sweep = 270;
    slider.CentreX = size / 2;
    slider.CentreY = size / 2;
    return slider;
}

TEST(RoundVSMathTest, TheMarkerRunsFromLowerLeftClockwiseToLowerRight) {
    RoundVSData slider = NewSlider(0, 99);
    EXPECT_EQ(225, RoundVS_MarkerAngle(&slider));
    POINT at = RoundVS_MarkerPoint(&slider);
    EXPECT_LT(at.x, slider.CentreX);
    EXPECT_GT(at.y, slider.CentreY);
    slider.Position = 99;
    EXPECT_EQ(133, RoundVS_MarkerAngle(&slider)) << "271 x 99 / 100 = 268, + 225 = 493 mod 360";
    at = RoundVS_MarkerPoint(&slider);
    EXPECT_GT(at.x, slider.CentreX);
    EXPECT_GT(at.y, slider.CentreY);
    // A huge position stored by SBM_SETPOS still gives an angle.
    slider.Position = 0x7FFFFFFF;
    const int huge = RoundVS_MarkerAngle(&slider);
    EXPECT_TRUE(huge > -360 && huge < 360);
}

TEST(RoundVSMathTest, ThePointersAngleSetsTheValueAndTheGapKeepsIt) {
    RoundVSData slider = NewSlider(0, 99);
    struct Case {
        const char* where;
        int dx, dy;
        BOOL changed;
        int angle, position;
    } cases[] = {
        {"straight up", 0, -20, TRUE, 135, 49},
        {"right", 20, 0, TRUE, 225, 82},
        {"lower left, the start", -20, 20, TRUE, 0, 0},
        {"same again", -20, 20, FALSE, 0, 0},
        {"lower right, the end", 20, 20, TRUE, 270, 99},
        {"straight down, in the gap", 0, 20, FALSE, 270, 99},
        {"left", -20, 0, TRUE, 45, 16},
        {"just past the end", 20, 22, FALSE, 45, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.changed, RoundVS_AngleFromPoint(&slider, slider.CentreX + c.dx, slider.CentreY + c.dy))
            << c.where;
        EXPECT_EQ(c.angle, slider.AngleValue) << c.where;
        EXPECT_EQ(c.position, slider.Position) << c.where;
    }
}

TEST(RoundVSMathTest, KeysAndWheelClampToTheRange) {
    RoundVSData slider = NewSlider(10, 20);
    RoundVS_Step(&slider, -1);
    EXPECT_EQ(10, slider.Position);
    RoundVS_Step(&slider, 8);
    EXPECT_EQ(18, slider.Position);
    RoundVS_Step(&slider, 8);
    EXPECT_EQ(20, slider.Position);
    // A position stored above the maximum comes back at the next step.
    slider.Position = 40;
    RoundVS_Step(&slider, -1);
    EXPECT_EQ(20, slider.Position);
}

// Ranges and positions at the ends of int: nothing overflows (the suite runs under UBSan), and
// a step from a position that SBM_SETPOS stored outside the range lands at the nearer end.
TEST(RoundVSMathTest, StepsAndAnglesNeverOverflowAndLandInTheRange) {
    struct StepCase {
        int minimum, maximum, position, delta, expected;
    } steps[] = {
        {0, 99, INT_MAX, 1, 99},         {0, 99, INT_MAX, -1, 99},   {0, 99, INT_MIN, -1, 0},
        {0, 99, INT_MIN, 8, 0},          {0, 99, 500, -8, 99},       {0, 99, -500, 1, 0},
        {INT_MIN, INT_MAX, INT_MAX, 8, INT_MAX}, {INT_MIN, INT_MAX, INT_MIN, -8, INT_MIN},
        {INT_MIN, INT_MAX, INT_MAX, -1, INT_MAX - 1},
    };
    for (const StepCase& c : steps) {
        RoundVSData slider = NewSlider(c.minimum, c.maximum);
        slider.Position = c.position;
        RoundVS_Step(&slider, c.delta);
        EXPECT_EQ(c.expected, slider.Position)
            << "range " << c.minimum << ".." << c.maximum << ", from " << c.position << " by " << c.delta;
    }
    // The widest range: the start of the sweep is the minimum, its end the maximum, straight up
    // the middle, and the marker follows.
    struct PointCase {
        const char* where;
        int dx, dy;
        int position;
        int marker;
    } points[] = {
        {"lower left, the start", -20, 20, INT_MIN, 225},
        {"lower right, the end", 20, 20, INT_MAX, 135},
        {"straight up", 0, -20, -1, 0},
    };
    for (const PointCase& c : points) {
        RoundVSData slider = NewSlider(INT_MIN, INT_MAX);
        RoundVS_AngleFromPoint(&slider, slider.CentreX + c.dx, slider.CentreY + c.dy);
        EXPECT_EQ(c.position, slider.Position) << c.where;
        EXPECT_EQ(c.marker, RoundVS_MarkerAngle(&slider)) << c.where;
    }
}

// The map is a heap array of exactly n entries, so a step that addressed row n would be caught.
std::unique_ptr<int[]> Map(std::initializer_list<int> values) {
    std::unique_ptr<int[]> map(new int[values.size()]);
    int i = 0;
    for (int v : values) {
        map[i++] = v;
    }
    return map;
}

TEST(OutputRoutingRuleTest, LinkedPairsMoveTogetherAndOnlyWithinTheRows) {
    auto map = Map({0, 1, 2, 3, 4, 5});
    EXPECT_TRUE(OutputRouting_Step(map.get(), 6, 1, 2, 1)) << "row 2's up button";
    EXPECT_EQ(3, map[2]);
    EXPECT_EQ(4, map[3]);
    EXPECT_TRUE(OutputRouting_Step(map.get(), 6, 1, 3, 1)) << "row 3's button moves the same pair";
    EXPECT_EQ(4, map[2]);
    EXPECT_EQ(5, map[3]);
    EXPECT_FALSE(OutputRouting_Step(map.get(), 6, 1, 2, 1)) << "row 3 would reach 6";
    EXPECT_EQ(4, map[2]);
    EXPECT_EQ(5, map[3]);
    EXPECT_FALSE(OutputRouting_Step(map.get(), 6, 1, 0, -1)) << "row 0 would go below 0";
    // Unlinked, one row alone.
    EXPECT_TRUE(OutputRouting_Step(map.get(), 6, 0, 5, -1));
    EXPECT_EQ(4, map[5]);
    EXPECT_EQ(4, map[4]);
    // A negative entry is kept and stops a linked step down.
    map[0] = -1;
    EXPECT_FALSE(OutputRouting_Step(map.get(), 6, 1, 1, -1));
    EXPECT_TRUE(OutputRouting_Step(map.get(), 6, 0, 0, 1));
    EXPECT_EQ(0, map[0]);
    // No row past n - 1.
    EXPECT_FALSE(OutputRouting_Step(map.get(), 6, 0, 6, 1));
    EXPECT_FALSE(OutputRouting_Step(map.get(), 6, 0, -1, 1));
}

TEST(OutputRoutingRuleTest, TheLastRowOfAnOddCountMovesAloneWhenLinked) {
    for (int rows : {1, 3, 5, 7}) {
        SCOPED_TRACE(rows);
        auto map = std::unique_ptr<int[]>(new int[rows]);
        for (int i = 0; i < rows; ++i) {
            map[i] = 0;
        }
        int even = -1, odd = -1;
        ASSERT_TRUE(OutputRouting_Rows(rows, 1, rows - 1, &even, &odd));
        EXPECT_EQ(rows - 1, even);
        EXPECT_EQ(rows - 1, odd);
        const BOOL moves = rows > 1;
        EXPECT_EQ(moves, OutputRouting_Step(map.get(), rows, 1, rows - 1, 1));
        EXPECT_EQ(moves ? 1 : 0, map[rows - 1]);
        if (rows > 1) {
            EXPECT_EQ(0, map[rows - 2]) << "its neighbour belongs to the pair before";
            EXPECT_TRUE(OutputRouting_Step(map.get(), rows, 1, rows - 1, -1));
            EXPECT_EQ(0, map[rows - 1]);
        }
    }
}

} // namespace
