// The hardware mixer behind the HID interface: every strip command decoded into gains,
// attenuations and mutes, out-of-range codes refused, the switch positions in the status byte,
// and the stall and silent faults on the interrupt endpoints.
#include <gtest/gtest.h>

#include "model_helpers.h"

namespace hwmodel {
namespace {

using namespace hwmodel::test;
using Report = std::array<uint8_t, 8>;

// Checks how 8-byte reports become mixer state, first through ApplyHidCommand and HidSwitchFlags
// alone, then through a configured model's interrupt endpoints. In a strip command the leading
// bytes choose the target, and bytes 4 and 5 carry left and right, with the mute in bit 7 and the
// code below it. The fault tests switch one model from stalling to silent to normal and send the
// same command each time, so the mixer state shows which of them took effect.
TEST(HidMixerDecoder, EveryStripCommandSetsItsTarget) {
    struct Case {
        Report report;
        HidTarget target;
        uint8_t left, right;
        bool muted;
    };
    // 0x8F is mute plus code 15, and 0x9F is mute plus code 31. With 0x66 bytes 2 and 3 select the
    // strip; with 0x77 and 0x88 the first byte already does. Rows with unequal sides would expose
    // a swap of left and right.
    const Case cases[] = {
        {{0x66, 0x01, 0x01, 0x1C, 0x8F, 0x8F, 0, 0}, HidTarget::In12Gain, 15, 15, true},
        {{0x66, 0x01, 0x05, 0x1C, 0x03, 0x04, 0, 0}, HidTarget::In34Gain, 3, 4, false},
        {{0x77, 0x01, 0x00, 0x00, 0x88, 0x88, 0, 0}, HidTarget::Mon12Level, 8, 8, true},
        {{0x88, 0x01, 0x00, 0x00, 0x1F, 0x00, 0, 0}, HidTarget::Mon34Level, 31, 0, false},
        {{0x66, 0x01, 0x01, 0x02, 0x00, 0x01, 0, 0}, HidTarget::Out12Level, 0, 1, false},
        {{0x66, 0x01, 0x05, 0x02, 0x9F, 0x9F, 0, 0}, HidTarget::Out34Level, 31, 31, true},
        {{0x66, 0x01, 0x05, 0x38, 0x10, 0x11, 0, 0}, HidTarget::Out56Level, 16, 17, false},
    };
    for (const Case& c : cases) {
        // A new mixer for each case, so the loop over the other targets can show that nothing else
        // was touched.
        HidMixerState mixer;
        ASSERT_TRUE(ApplyHidCommand(&mixer, c.report));
        const HidMixerStrip& s = mixer[c.target];
        EXPECT_TRUE(s.received);
        EXPECT_EQ(s.left.code, c.left);
        EXPECT_EQ(s.right.code, c.right);
        EXPECT_EQ(s.left.muted, c.muted);
        EXPECT_EQ(s.right.muted, c.muted);
        for (size_t t = 0; t < size_t(HidTarget::Count); ++t) {
            if (HidTarget(t) != c.target) {
                EXPECT_FALSE(mixer.strips[t].received);
            }
        }
    }
    HidMixerState mixer;
    EXPECT_FALSE(ApplyHidCommand(&mixer, {0x66, 0x01, 0x02, 0x1C, 0, 0, 0, 0})) << "no such target";
    EXPECT_FALSE(ApplyHidCommand(&mixer, {0x91, 0, 0, 0, 0, 0, 0, 0xDD}));
    EXPECT_FALSE(ApplyHidCommand(&mixer, {0x77, 0x02, 0, 0, 0, 0, 0, 0}));
}

TEST(HidMixerDecoder, CodesBeyondTheRangeAreCountedAndIgnored) {
    HidMixerState mixer;
    ApplyHidCommand(&mixer, {0x66, 0x01, 0x01, 0x1C, 0x05, 0x06, 0, 0});
    // The sides are judged separately: left 0x10 is refused and keeps its 5, while right 0x8F is
    // accepted as 15.
    ApplyHidCommand(&mixer, {0x66, 0x01, 0x01, 0x1C, 0x10, 0x8F, 0, 0}); // gain 16: no such gain
    EXPECT_EQ(mixer[HidTarget::In12Gain].left.code, 5);
    EXPECT_EQ(mixer[HidTarget::In12Gain].right.code, 15);
    EXPECT_EQ(mixer[HidTarget::In12Gain].outOfRange, 1u);
    ApplyHidCommand(&mixer, {0x88, 0x01, 0, 0, 0x20, 0x7F, 0, 0}); // attenuation 32 and 127
    // Both sides are out of range, so one report adds 2. The count belongs to the strip, so the
    // refusal on In12Gain is not in it.
    EXPECT_EQ(mixer[HidTarget::Mon34Level].outOfRange, 2u);
}

// A cleared bit marks the chosen position. 0x9D is 1001 1101: bit 5 is clear for the microphone,
// bit 1 for line on inputs 3-4, and bit 6 because the flag is false; passing true sets bit 6 and
// gives 0xDD.
TEST(HidMixerSwitches, PositionsComposeTheActiveLowStatusByte) {
    EXPECT_EQ(HidSwitchFlags(Input12Source::Microphone, true, Input34Source::Line), 0xDD);
    EXPECT_EQ(HidSwitchFlags(Input12Source::Microphone, false, Input34Source::Line), 0x9D);
    EXPECT_EQ(HidSwitchFlags(Input12Source::HighImpedance, false, Input34Source::Phono), 0xB6);
    EXPECT_EQ(HidSwitchFlags(Input12Source::Line, true, Input34Source::HighImpedance), 0xEB);
}

class HidMixerFaults : public ::testing::Test {
protected:
    void SetUp() override { SetConfiguration(m); }
    J62Model m;
};

TEST_F(HidMixerFaults, StallAndSilenceOnTheInterruptEndpoints) {
    Report r{};
    uint32_t len = 0;
    m.SetHidFault(HidFault::Stall);
    EXPECT_EQ(m.IsoIn(kHidInEndpoint, r.data(), 8, &len, 1), UsbResult::Stall);
    // Asks for code 2 on both sides, and is reused in all three phases.
    const Report cmd = {0x77, 0x01, 0, 0, 2, 2, 0, 0};
    EXPECT_EQ(m.IsoOut(kHidOutEndpoint, cmd.data(), 8, 2), UsbResult::Stall);
    EXPECT_FALSE(m.HidMixer()[HidTarget::Mon12Level].received);

    m.SetHidFault(HidFault::Silent);
    EXPECT_EQ(m.IsoIn(kHidInEndpoint, r.data(), 8, &len, 3), UsbResult::Ok);
    EXPECT_EQ(len, 0u) << "NAK";
    // A silent device still accepts the report on the bus, so Ok does not prove that the command
    // was applied; only the mixer state tells.
    EXPECT_EQ(m.IsoOut(kHidOutEndpoint, cmd.data(), 8, 4), UsbResult::Ok);
    EXPECT_FALSE(m.HidMixer()[HidTarget::Mon12Level].received);
    EXPECT_EQ(m.HidReports().back().frame, 4u) << "recorded with its frame all the same";

    m.SetHidFault(HidFault::None);
    // The switch change is what makes a status report available to the poll below.
    m.SetHidSwitches(HidSwitchFlags(Input12Source::Line, false, Input34Source::Phono));
    EXPECT_EQ(m.IsoIn(kHidInEndpoint, r.data(), 8, &len, 5), UsbResult::Ok);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(r[7], 0xAE);
    EXPECT_EQ(m.IsoOut(kHidOutEndpoint, cmd.data(), 8, 6), UsbResult::Ok);
    EXPECT_EQ(m.HidMixer()[HidTarget::Mon12Level].left.code, 2);
}

} // namespace
} // namespace hwmodel
