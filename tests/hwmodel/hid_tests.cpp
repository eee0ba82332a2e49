// The hardware mixer's HID reports: status and acknowledgement, strip commands, firmware version.
#include <gtest/gtest.h>

#include "model_helpers.h"

namespace hwmodel {
namespace {

using namespace hwmodel::test;
using Report = std::array<uint8_t, 8>;

// Talks to the model's HID interface as a host would and checks which reports come back and in
// what order. Send and Poll each use up one frame number on the interrupt endpoints, and an empty
// Poll means that the device has nothing to say. Replies to requests come out first, then a status
// if INIT or a switch change called for one. Strip commands produce no reply here and are checked
// through the model's levels. The last tests cover the control-request path and a report of the
// wrong length.
class HidChannel : public ::testing::Test {
protected:
    void SetUp() override { SetConfiguration(m); }

    // A failed ASSERT leaves only this helper, not the test that called it.
    void Send(const Report& r) { ASSERT_EQ(m.IsoOut(kHidOutEndpoint, r.data(), 8, ++frame), UsbResult::Ok); }
    // Uses EXPECT because ASSERT needs a function returning void. A zero length becomes nullopt,
    // so tests can tell no report from a report full of zeros.
    std::optional<Report> Poll() {
        Report r{};
        uint32_t len = 0;
        EXPECT_EQ(m.IsoIn(kHidInEndpoint, r.data(), 8, &len, ++frame), UsbResult::Ok);
        if (len == 0)
            return std::nullopt;
        EXPECT_EQ(len, 8u);
        return r;
    }

    J62Model m;
    uint64_t frame = 0;
};

TEST_F(HidChannel, StatusReportFollowsInitAndSwitchChanges) {
    EXPECT_FALSE(Poll()) << "no status of its own accord";
    Send({0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00});
    ASSERT_TRUE(Poll()) << "the reply to INIT";
    const std::optional<Report> status = Poll();
    ASSERT_TRUE(status) << "then the status";
    EXPECT_EQ((*status)[7], 0xDD);
    EXPECT_FALSE(Poll()) << "one status only";

    // The acknowledgement is the status itself with only the first byte changed; the rest has to
    // match what was sent, or it would count as a mismatch.
    Report ack = *status;
    ack[0] = 0x91;
    Send(ack);
    EXPECT_EQ(m.HidStats().acks, 1u);
    EXPECT_EQ(m.HidStats().ackMismatches, 0u);
    EXPECT_FALSE(Poll()) << "the acknowledgement asks for nothing";

    // A changed switch brings a new status without another INIT.
    m.SetHidSwitches(0x5F); // microphone with 48 V on inputs 1-2
    const std::optional<Report> next = Poll();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[7], 0x5F);
}

TEST_F(HidChannel, StripCommandsSetTheHardwareMixer) {
    Send({0x66, 0x01, 0x01, 0x1C, 0x8F, 0x8F, 0x00, 0x00});
    Send({0x88, 0x01, 0x00, 0x00, 0x88, 0x88, 0x00, 0x00});
    Send({0x66, 0x01, 0x05, 0x38, 0x1F, 0x00, 0x00, 0x00});
    const HidLevels in12 = m.HidLevel(HidTarget::In12Gain);
    EXPECT_TRUE(in12.received);
    // HidLevel gives the raw byte with the mute bit still in it, where the decoded strip would
    // hold code 15 and muted.
    EXPECT_EQ(in12.left, 0x8F);
    EXPECT_EQ(m.HidLevel(HidTarget::Mon34Level).right, 0x88);
    EXPECT_EQ(m.HidLevel(HidTarget::Out56Level).left, 0x1F);
    EXPECT_FALSE(m.HidLevel(HidTarget::Out12Level).received);
    EXPECT_EQ(m.HidReports().size(), 3u);
}

TEST_F(HidChannel, InitAndFirmwareRequestsAreAnsweredAheadOfTheStatus) {
    Send({0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00});
    // Both requests go out before the first Poll, so the replies have to queue: INIT, firmware,
    // then the status.
    Send({0x9F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const std::optional<Report> init = Poll();
    ASSERT_TRUE(init);
    EXPECT_EQ((*init)[7], 0x00) << "reply to INIT carries no usable status";
    const std::optional<Report> fw = Poll();
    ASSERT_TRUE(fw);
    // Bytes 5, 4 and 3 hold the version, highest part first: 1, 2, 0.
    EXPECT_EQ(*fw, (Report{0x00, 0x00, 0xF1, 0, 2, 1, 0xF1, 0x00})); // version 1.2.0
    ASSERT_TRUE(Poll()) << "then the status that follows INIT";
    EXPECT_EQ(m.HidStats().inits, 1u);
    EXPECT_EQ(m.HidStats().firmwareRequests, 1u);
}

// SET_REPORT (0x09) reaches the same mixer as the interrupt endpoint. GET_REPORT (0x01) returns a
// status at once, though no INIT or switch change came before it.
TEST_F(HidChannel, ReportsAlsoTravelAsControlRequests) {
    std::vector<uint8_t> out = {0x77, 0x01, 0x00, 0x00, 0x05, 0x06, 0x00, 0x00};
    EXPECT_EQ(ControlOut(m, 0x21, 0x09, 0x0200, kHidInterface, out), UsbResult::Ok);
    EXPECT_EQ(m.HidLevel(HidTarget::Mon12Level).right, 0x06);
    InResult in = ControlIn(m, 0xA1, 0x01, 0x0100, kHidInterface, 8);
    ASSERT_EQ(in.result, UsbResult::Ok);
    EXPECT_EQ(in.data[0], 0x90);
    EXPECT_EQ(ControlOut(m, 0x21, 0x0A, 0, kHidInterface), UsbResult::Ok) << "SET_IDLE";
    // A report that is not 8 bytes long stalls here, unlike on the interrupt endpoint.
    EXPECT_EQ(ControlOut(m, 0x21, 0x09, 0x0200, kHidInterface, {1, 2, 3}), UsbResult::Stall);
}

// The transfer itself succeeds, but the report is noted as a violation and kept out of HidReports.
// Send cannot be used, as it sends 8 bytes.
TEST_F(HidChannel, ShortInterruptReportIsAViolation) {
    const uint8_t b[3] = {0x66, 1, 1};
    EXPECT_EQ(m.IsoOut(kHidOutEndpoint, b, 3, 1), UsbResult::Ok);
    ASSERT_EQ(m.Violations().size(), 1u);
    EXPECT_EQ(m.Violations()[0].kind, StreamViolationKind::HidReportLength);
    EXPECT_TRUE(m.HidReports().empty());
}

} // namespace
} // namespace hwmodel
