// Standard and audio class requests: what the device answers and what it then does.
#include <gtest/gtest.h>

#include "model_helpers.h"
#include "param_names.h"

namespace hwmodel {
namespace {

using namespace hwmodel::test;

// Gives each test a fresh model with its configuration selected and both streaming interfaces
// still at setting 0. A failed ASSERT in SetUp keeps GoogleTest from running the test body.
class ConfiguredModel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SetConfiguration(m), UsbResult::Ok); }
    J62Model m;
};

// Walks one model through the host's usual order, so each step depends on the state left by the
// one before it.
TEST(StandardRequests, ConfigurationAndInterfacesFollowTheHost) {
    J62Model m;
    // Standard GET_CONFIGURATION, which answers 0 as long as no configuration is selected.
    EXPECT_EQ(ControlIn(m, 0x80, 0x08, 0, 0, 1).data, std::vector<uint8_t>{0});
    EXPECT_EQ(SetInterface(m, kPlaybackInterface, 1), UsbResult::Stall) << "unconfigured";
    EXPECT_EQ(SetConfiguration(m, 2), UsbResult::Stall);

    ASSERT_EQ(SetConfiguration(m), UsbResult::Ok);
    EXPECT_EQ(ControlIn(m, 0x80, 0x08, 0, 0, 1).data, std::vector<uint8_t>{1});
    EXPECT_EQ(SetInterface(m, kPlaybackInterface, 1), UsbResult::Ok);
    EXPECT_EQ(SetInterface(m, kCaptureInterface, 1), UsbResult::Ok);
    EXPECT_EQ(m.AlternateSetting(kPlaybackInterface), 1);
    // Standard GET_INTERFACE, checking that the host can read back over the bus what
    // AlternateSetting reports directly.
    EXPECT_EQ(ControlIn(m, 0x81, 0x0A, 0, kCaptureInterface, 1).data, std::vector<uint8_t>{1});

    // Interfaces 0, 1 and 2 are asked for a setting they lack, while interface 4 is refused even
    // at setting 0. The first pair spells out its type so that the loop can deduce the type of the
    // others.
    for (auto [iface, alt] : {std::pair{0, 1}, {1, 2}, {2, 2}, {3, 1}, {4, 0}})
        EXPECT_EQ(SetInterface(m, uint8_t(iface), uint8_t(alt)), UsbResult::Stall) << iface << "/" << alt;

    // Selecting the configuration again puts every interface back to zero bandwidth.
    ASSERT_EQ(SetConfiguration(m), UsbResult::Ok);
    EXPECT_EQ(m.AlternateSetting(kPlaybackInterface), 0);
    EXPECT_EQ(m.AlternateSetting(kCaptureInterface), 0);
}

// Sends CLEAR_FEATURE with ENDPOINT_HALT, first while the capture interface is at setting 0 and
// then at setting 1. The final count of 1 shows that the stalled first attempt was not counted as
// a reset.
TEST_F(ConfiguredModel, ClearEndpointHaltResetsOnlyActiveEndpoints) {
    EXPECT_EQ(ControlOut(m, 0x02, 0x01, 0, kCaptureEndpoint), UsbResult::Stall) << "not at setting 1";
    SetInterface(m, kCaptureInterface, 1);
    EXPECT_EQ(ControlOut(m, 0x02, 0x01, 0, kCaptureEndpoint), UsbResult::Ok);
    EXPECT_EQ(ControlOut(m, 0x02, 0x01, 0, 0x85), UsbResult::Stall);
    EXPECT_EQ(m.EndpointResets(kCaptureEndpoint), 1u);
}

// Pairs the bytes put on the wire with the expected outcome. For a refused case the rate is not
// used, since the endpoint must then still run at 44100.
struct RateCase {
    uint32_t rate;
    std::vector<uint8_t> bytes;
    UsbResult result;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << "bytes";
    // The cast to int matters: a uint8_t would be printed as a character.
    for (uint8_t b : c.bytes) *os << " " << std::hex << std::uppercase << (int)b;
    *os << (c.result == UsbResult::Ok ? " accepted" : " refused");
}

// Combines the configured model with a test parameter; WithParamInterface adds the parameter
// without bringing in a second Test base.
class SamplingFrequency : public ConfiguredModel, public ::testing::WithParamInterface<RateCase> {};

// Sends SET_CUR for the sampling frequency control to both endpoints. Their interfaces are still
// at setting 0, so unlike clearing a halt, setting the rate must not require an active stream.
TEST_P(SamplingFrequency, SetCurDecodesTheLowTwoBytes) {
    const RateCase& c = GetParam();
    for (uint8_t ep : {kPlaybackEndpoint, kCaptureEndpoint}) {
        EXPECT_EQ(ControlOut(m, 0x22, 0x01, 0x0100, ep, c.bytes), c.result);
        const uint32_t expected = c.result == UsbResult::Ok ? c.rate : 44100;
        EXPECT_EQ(m.SampleRate(ep), expected);
        if (c.result == UsbResult::Ok) {
            // The raw bytes are kept as sent, including a third byte of 0xFF, whereas GET_CUR
            // answers with the decoded rate and 0 in that place.
            EXPECT_EQ(m.RateBytes(ep), (std::array<uint8_t, 3>{c.bytes[0], c.bytes[1], c.bytes[2]}));
            InResult cur = ControlIn(m, 0xA2, 0x81, 0x0100, ep, 3);
            EXPECT_EQ(cur.data, (std::vector<uint8_t>{uint8_t(c.rate), uint8_t(c.rate >> 8), 0}));
        }
    }
}

// The rate is little-endian: 0x80, 0xBB gives 0xBB80, which is 48000, whatever the third byte
// holds. 32000 decodes just as well but is refused for its value.
INSTANTIATE_TEST_SUITE_P(
    Rates, SamplingFrequency,
    ::testing::Values(RateCase{44100, {0x44, 0xAC, 0x00}, UsbResult::Ok},
                      RateCase{48000, {0x80, 0xBB, 0xFF}, UsbResult::Ok}, // as the driver sends it
                      RateCase{48000, {0x80, 0xBB, 0x00}, UsbResult::Ok},
                      RateCase{32000, {0x00, 0x7D, 0x00}, UsbResult::Stall}), j62test::ReadableName());

// Each request departs from a valid one in a single respect: endpoint, control selector, data
// length or request code. The last check shows that none of them touched the rate.
TEST_F(ConfiguredModel, SamplingFrequencyRequestsOfWrongShapeStall) {
    const std::vector<uint8_t> rate = DriverRateBytes(48000);
    EXPECT_EQ(ControlOut(m, 0x22, 0x01, 0x0100, 0x02, rate), UsbResult::Stall) << "no such endpoint";
    EXPECT_EQ(ControlOut(m, 0x22, 0x01, 0x0200, kPlaybackEndpoint, rate), UsbResult::Stall) << "pitch";
    EXPECT_EQ(ControlOut(m, 0x22, 0x01, 0x0100, kPlaybackEndpoint, {0x80, 0xBB}), UsbResult::Stall);
    EXPECT_EQ(ControlOut(m, 0x22, 0x81, 0x0100, kPlaybackEndpoint, rate), UsbResult::Stall) << "GET sent as OUT";
    EXPECT_EQ(m.SampleRate(kPlaybackEndpoint), 44100u);
}

// The channel count follows the playback endpoint's rate at once, with no change of interface
// setting needed.
TEST_F(ConfiguredModel, PlaybackTakesFourChannelsAt48k) {
    EXPECT_EQ(m.PlaybackChannels(), 6u);
    SetRate(m, kPlaybackEndpoint, 48000);
    EXPECT_EQ(m.PlaybackChannels(), 4u);
}

// Feature Unit requests: wValue = control << 8 | channel, wIndex = unit << 8 | interface 0.
struct FeatureCase {
    const char* name;
    uint8_t unit, control, channel;
    // Sent as is, low byte first for volumes: {0x80, 0xFE} is 0xFE80, or -384 as a signed 16-bit
    // value.
    std::vector<uint8_t> data;
    int16_t expected; // value read back (volumes clamp to the unit's range)
};

class FeatureUnitRoundTrip : public ConfiguredModel, public ::testing::WithParamInterface<FeatureCase> {};

// Checks a control from two sides: the model's own state after SET_CUR, then the bytes GET_CUR
// returns to the host. Both must show the same, possibly clamped, value.
TEST_P(FeatureUnitRoundTrip, SetCurChangesTheMixerAndGetCurReadsItBack) {
    const FeatureCase& c = GetParam();
    // Volume on channel 1 of unit 2 becomes wValue 0x0201 and wIndex 0x0200.
    const uint16_t value = uint16_t(c.control << 8 | c.channel), index = uint16_t(c.unit << 8);
    ASSERT_EQ(ControlOut(m, 0x21, 0x01, value, index, c.data), UsbResult::Ok);
    auto st = m.FeatureControl(c.unit, c.control, c.channel);
    // Fatal because the optional is dereferenced next; it is empty when the unit lacks that
    // control on that channel.
    ASSERT_TRUE(st);
    EXPECT_EQ(st->value, c.expected);
    // A clamped write counts as a set like any other. For a mute written as 0, this count is what
    // proves the request arrived, since the value alone may not have changed.
    EXPECT_EQ(st->setCount, 1u);
    // The length asked for equals the length written, one byte for mute and two for volume,
    // because a wrong length stalls.
    InResult cur = ControlIn(m, 0xA1, 0x81, value, index, uint16_t(c.data.size()));
    ASSERT_EQ(cur.result, UsbResult::Ok);
    EXPECT_EQ(cur.data.size(), c.data.size());
    const int16_t read = cur.data.size() == 1 ? cur.data[0] : int16_t(cur.data[0] | (cur.data[1] << 8));
    EXPECT_EQ(read, c.expected);
}

// Volumes are in 1/256 dB, so a step of 1.5 dB is 384. Step 31 of the output is -31 * 384 =
// -11904, and step 9 of the monitor, counted down from 3072, is 3072 - 3456 = -384. The value 768
// is clamped to 0 on unit 2 but accepted on unit 5.
INSTANTIATE_TEST_SUITE_P(
    Controls, FeatureUnitRoundTrip,
    ::testing::Values(
        FeatureCase{"OutputMasterMute", 2, kMuteControl, 0, {1}, 1},
        FeatureCase{"OutputMute6", 2, kMuteControl, 6, {1}, 1},
        FeatureCase{"OutputVolumeStep1", 2, kVolumeControl, 1, {0x80, 0xFE}, -384},
        FeatureCase{"OutputVolumeStep31", 2, kVolumeControl, 5, {0x80, 0xD1}, -11904},
        FeatureCase{"OutputVolumeAboveMaxClamps", 2, kVolumeControl, 2, {0x00, 0x03}, 0},
        FeatureCase{"InputGainStep2", 5, kVolumeControl, 3, {0x00, 0x03}, 768},
        FeatureCase{"MonitorVolumeStep0", 8, kVolumeControl, 1, {0x00, 0x0C}, 3072},
        FeatureCase{"MonitorVolumeStep9", 8, kVolumeControl, 4, {0x80, 0xFE}, -384},
        FeatureCase{"MonitorMute5", 8, kMuteControl, 5, {1}, 1},
        FeatureCase{"MonitorMute2", 8, kMuteControl, 2, {0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct StallCase {
    const char* name;
    uint8_t type, request;
    uint16_t value, index;
    // For IN requests just the size is used, as the length asked for; the contents are ignored.
    std::vector<uint8_t> data;
};

class FeatureUnitStalls : public ConfiguredModel, public ::testing::WithParamInterface<StallCase> {};

TEST_P(FeatureUnitStalls, MalformedRequestStallsAndChangesNothing) {
    const StallCase& c = GetParam();
    // Bit 7 of the request type is the direction: set means device to host.
    if (c.type & 0x80) {
        EXPECT_EQ(ControlIn(m, c.type, c.request, c.value, c.index, uint16_t(c.data.size())).result,
                  UsbResult::Stall);
    } else {
        EXPECT_EQ(ControlOut(m, c.type, c.request, c.value, c.index, c.data), UsbResult::Stall);
    }
    // Sweeps all three units over both controls instead of looking at the addressed one, so a
    // request that lands on the wrong control is caught too. Combinations the unit lacks give an
    // empty optional and are skipped.
    for (uint8_t unit : {2, 5, 8})
        for (uint8_t ch = 0; ch <= 8; ++ch)
            for (uint8_t control : {kMuteControl, kVolumeControl})
                if (auto st = m.FeatureControl(unit, control, ch)) {
                    EXPECT_EQ(st->setCount, 0u);
                }
}

// Most rows vary the valid request 0x21, 0x01, 0x0201, 0x0200 with two data bytes. The monitor
// rows show that unit 8 has volume and mute on different channels: channel 1 has no mute and
// channel 5 no volume.
INSTANTIATE_TEST_SUITE_P(
    Requests, FeatureUnitStalls,
    ::testing::Values(
        StallCase{"UnknownUnit", 0x21, 0x01, 0x0201, 0x0300, {0, 0}},
        StallCase{"TerminalIsNoFeatureUnit", 0x21, 0x01, 0x0201, 0x0100, {0, 0}},
        StallCase{"ChannelBeyondUnit", 0x21, 0x01, 0x0207, 0x0200, {0, 0}},
        StallCase{"AllChannels", 0x21, 0x01, 0x02FF, 0x0200, {0, 0}},
        StallCase{"NoVolumeOnMaster", 0x21, 0x01, 0x0200, 0x0200, {0, 0}},
        StallCase{"NoMuteOnInputGain", 0x21, 0x01, 0x0101, 0x0500, {1}},
        StallCase{"NoMuteOnMonitorChannel1", 0x21, 0x01, 0x0101, 0x0800, {1}},
        StallCase{"NoVolumeOnMonitorChannel5", 0x21, 0x01, 0x0205, 0x0800, {0, 0}},
        StallCase{"VolumeOneByte", 0x21, 0x01, 0x0201, 0x0200, {0}},
        StallCase{"VolumeThreeBytes", 0x21, 0x01, 0x0201, 0x0200, {0, 0, 0}},
        StallCase{"MuteTwoBytes", 0x21, 0x01, 0x0101, 0x0200, {1, 0}},
        StallCase{"UnknownControl", 0x21, 0x01, 0x0301, 0x0200, {0}},
        StallCase{"WrongInterface", 0x21, 0x01, 0x0201, 0x0201, {0, 0}},
        StallCase{"SetMinNotSupported", 0x21, 0x02, 0x0201, 0x0200, {0, 0}},
        StallCase{"GetMinOfMute", 0xA1, 0x82, 0x0101, 0x0200, {0}},
        StallCase{"GetCurWrongLength", 0xA1, 0x81, 0x0201, 0x0200, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfiguredModel, VolumeRangesAreStepsOfOneAndAHalfDecibels) {
    // Reads a volume attribute of channel 1: 0x82 is the minimum, 0x83 the maximum and 0x84 the
    // resolution.
    auto get = [&](uint8_t request, uint8_t unit) {
        InResult r = ControlIn(m, 0xA1, request, 0x0201, uint16_t(unit << 8), 2);
        EXPECT_EQ(r.result, UsbResult::Ok);
        return int16_t(r.data[0] | (r.data[1] << 8));
    };
    for (uint8_t unit : {2, 5, 8})
        EXPECT_EQ(get(0x84, unit), 384);
    EXPECT_EQ(get(0x83, 2), 0);
    // 12 dB, or 3072, the same value the monitor's step 0 uses in the round-trip cases.
    EXPECT_EQ(get(0x83, 8), 12 * 256);
    EXPECT_EQ(get(0x82, 5), 0);
}

// Both requests are well formed and succeed on a configured model, so the missing configuration is
// the one reason left for the stall.
TEST(ClassRequests, StallWhileUnconfigured) {
    J62Model m;
    EXPECT_EQ(ControlOut(m, 0x21, 0x01, 0x0201, 0x0200, {0, 0}), UsbResult::Stall);
    EXPECT_EQ(SetRate(m, kPlaybackEndpoint, 48000), UsbResult::Stall);
}

TEST_F(ConfiguredModel, RequestLogKeepsSetupDataFrameAndResult) {
    // The fixture's SET_CONFIGURATION is already in the log and would shift the indices below.
    m.ClearRequests();
    ControlOut(m, 0x21, 0x01, 0x0202, 0x0200, {0x80, 0xFE}, 17);
    // Unit 2 has no channel 9, so this stalls; it must be logged all the same.
    ControlOut(m, 0x21, 0x01, 0x0209, 0x0200, {0, 0}, 18);
    ControlIn(m, 0x80, 0x06, 0x0100, 0, 18, 19);

    const std::vector<ControlRecord> all = m.Requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].setup.wValue, 0x0202);
    EXPECT_EQ(all[0].data, (std::vector<uint8_t>{0x80, 0xFE}));
    EXPECT_EQ(all[0].frame, 17u);
    EXPECT_EQ(all[0].result, UsbResult::Ok);
    EXPECT_EQ(all[1].result, UsbResult::Stall);
    EXPECT_EQ(all[2].data, m.DeviceDescriptor()) << "IN requests keep the answer";

    // The two Feature Unit requests count, the stalled one included; the GET_DESCRIPTOR is a
    // standard request and does not.
    EXPECT_EQ(m.ClassRequests().size(), 2u);
    // Fields left unset in the matcher match anything, so both requests are found although their
    // values and results differ.
    RequestMatcher fu2;
    fu2.wIndex = 0x0200;
    EXPECT_EQ(m.RequestsMatching(fu2).size(), 2u);
    m.ClearRequests();
    EXPECT_TRUE(m.Requests().empty());
}

} // namespace
} // namespace hwmodel
