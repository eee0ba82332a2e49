// Injected request faults and the device leaving the bus.
#include <gtest/gtest.h>

#include "model_helpers.h"

namespace hwmodel {
namespace {

using namespace hwmodel::test;

// Makes control requests fail on demand and takes the device off the bus, then checks what the
// host sees and what the model keeps. Faults pair a request matcher with a result and a count, and
// are added to a running model or handed over in its configuration. SendVolumeRequests repeats one
// volume request so that the sequence of results shows when a fault runs out. The disappearance
// tests start both streams first, since control and isochronous calls must then all answer
// NoDevice.
std::vector<UsbResult> SendVolumeRequests(J62Model& m, int times) {
    std::vector<UsbResult> out;
    for (int i = 0; i < times; ++i)
        out.push_back(ControlOut(m, 0x21, 0x01, 0x0201, 0x0200, {0x80, 0xFE}));
    return out;
}

// expected holds one result for each of the four requests sent; the vectors are compared whole, so
// its length must match too.
struct StallCountCase {
    const char* name;
    UsbResult result;
    int count;
    std::vector<UsbResult> expected;
};

class RequestFaults : public ::testing::TestWithParam<StallCountCase> {};

TEST_P(RequestFaults, MatchingRequestsFailTheChosenNumberOfTimes) {
    const StallCountCase& c = GetParam();
    J62Model m;
    SetConfiguration(m);
    // wValue is left unset, so the fault covers any control and channel of unit 2. The unit is the
    // high byte of wIndex, which is why the request to 0x0800 below gets through.
    RequestMatcher fu2Volume;
    fu2Volume.bmRequestType = 0x21;
    fu2Volume.bRequest = 0x01;
    fu2Volume.wIndex = 0x0200;
    m.AddRequestFault({fu2Volume, c.result, c.count});

    EXPECT_EQ(SendVolumeRequests(m, 4), c.expected);
    // Only requests that succeeded may count as sets: StallNextTwo expects 2, ErrorOnce 3 and
    // StallAlways 0.
    const size_t ok = size_t(std::count(c.expected.begin(), c.expected.end(), UsbResult::Ok));
    EXPECT_EQ(m.FeatureControl(2, kVolumeControl, 1)->setCount, ok) << "a failed request changes nothing";
    EXPECT_EQ(ControlOut(m, 0x21, 0x01, 0x0201, 0x0800, {0, 0}), UsbResult::Ok) << "other units unaffected";
    const std::vector<ControlRecord> log = m.Requests();
    // log[0] is the SetConfiguration above, so the first volume request is log[1].
    EXPECT_EQ(log[1].result, c.expected[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RequestFaults,
    ::testing::Values(
        StallCountCase{"StallNextTwo", UsbResult::Stall, 2, {UsbResult::Stall, UsbResult::Stall, UsbResult::Ok, UsbResult::Ok}},
        StallCountCase{"StallAlways", UsbResult::Stall, kAlways, {UsbResult::Stall, UsbResult::Stall, UsbResult::Stall, UsbResult::Stall}},
        StallCountCase{"ErrorOnce", UsbResult::Error, 1, {UsbResult::Error, UsbResult::Ok, UsbResult::Ok, UsbResult::Ok}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fault matches one string index only, so 0x0301 still answers while 0x0302 stalls.
TEST(RequestFaultsFromConfig, StringStallIsActiveFromTheFirstRequest) {
    J62Config cfg;
    RequestMatcher product;
    product.bRequest = 0x06;
    product.wValue = 0x0302;
    cfg.requestFaults = {{product, UsbResult::Stall, kAlways}};
    J62Model m(cfg);
    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0302, 0x0409, 4).result, UsbResult::Stall);
    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0301, 0x0409, 4).result, UsbResult::Ok);
    m.ClearRequestFaults();
    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0302, 0x0409, 4).result, UsbResult::Ok);
}

TEST(Disappear, EveryCallAnswersNoDeviceAndIsStillLogged) {
    J62Model m;
    StartStreaming(m, 44100);
    m.Disappear();
    EXPECT_FALSE(m.Present());
    uint8_t buf[600] = {};
    // Starts at 99 so that the check for 0 proves IsoIn wrote the length even though it failed.
    uint32_t len = 99;
    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0100, 0, 18).result, UsbResult::NoDevice);
    // 44 frames of 6 channels at 2 bytes, 528 bytes: an ordinary packet, so only the missing
    // device can refuse it.
    EXPECT_EQ(m.IsoOut(kPlaybackEndpoint, buf, 44 * 12, 5), UsbResult::NoDevice);
    EXPECT_EQ(m.IsoIn(kCaptureEndpoint, buf, sizeof buf, &len, 5), UsbResult::NoDevice);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(m.PlaybackFrames(), 0u);
    EXPECT_EQ(m.Requests().back().result, UsbResult::NoDevice);

    m.Reappear();
    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0100, 0, 18).result, UsbResult::Ok);
}

TEST(Disappear, AtAChosenFrameTheStreamsStop) {
    J62Model m;
    StartStreaming(m, 48000);
    m.DisappearAtFrame(30);
    uint8_t buf[400];
    uint32_t len = 0;
    // Two frames on each side of the limit: 28 and 29 still deliver, while 30, the chosen frame
    // itself, is already gone.
    for (uint64_t f = 28; f < 32; ++f) {
        m.StartOfFrame(f);
        const UsbResult r = m.IsoIn(kCaptureEndpoint, buf, sizeof buf, &len, f);
        EXPECT_EQ(r, f < 30 ? UsbResult::Ok : UsbResult::NoDevice) << f;
    }
    EXPECT_FALSE(m.Present());
}

} // namespace
} // namespace hwmodel
