// Reports through the panel's HID channel on the bus: every command of the catalogue as the
// device receives and decodes it, the 3 ms pacing in machine time, the four answers of a read
// (a report, none at once with nothing left pending, a device that stopped answering, a lost
// completion that times out), a failed write that closes the channel until the next send, and a
// write the device does not take, which ends at the write time-out.
#include "hid_fixture.h"

#include "hid_commands.h"

namespace hidtest {
namespace {

using hwmodel::HidTarget;

// Sends and reads 8-byte reports through the panel's channel and compares what the panel reports
// with what the device model received. SetUp plugs the device and then opens the channel; Send and
// Read run the channel functions inside the panel, while Mixer() shows the open files and pending
// transfers on the system's side. Faults are set on the model between calls, and frames of the
// simulated clock, one per millisecond, measure pacing and time-outs. An open channel counts as 3
// open files and a closed one as 0.
class HidChannelIo : public HidTest {
protected:
    // The device must be plugged in before HidOpenDevice looks for it. The assertion stops a test
    // whose channel did not open, as its later results would mean nothing.
    void SetUp() override {
        HidTest::SetUp();
        j62_ = &PlugJ62();
        ASSERT_EQ(InPanel([] { return HidOpenDevice(); }), 1);
    }
    hwmodel::J62Model& j62() { return *j62_; }
    // Gives 0 when the write failed, in which case the channel has been closed as well; any other
    // value is success.
    int Send(const Bytes& b) {
        return InPanel([&] { return HidSendCommand(b.data()); });
    }
    // Returns one of the HID_READ_ codes. The bytes in out are a report just when it is
    // HID_READ_REPORT; the tests below check that the other results leave them as they were.
    int Read(Bytes* out) {
        return InPanel([&] { return HidReadReport(out->data()); });
    }
    winsim::hid::CollectionInfo Mixer() { return Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1); }

    // Points to the model that PlugJ62 returned; null until SetUp has run, and not deleted here.
    hwmodel::J62Model* j62_ = nullptr;
};

StripState Strip(int mute, int left, int right) { return StripState{mute, 0, left, right}; }

// One row of the catalogue: the strip and master states that go in, the bytes expected on the bus,
// and what the mixer should decode from them.
struct CommandCase {
    const char* name;
    int strip;
    StripState state, master;
    HidTarget target;
    Bytes bytes;                 // what goes on the bus
    uint8_t left, right;         // codes the mixer decodes
    bool muted;
};
// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class HidCommandsOnTheBus : public HidChannelIo, public testing::WithParamInterface<CommandCase> {};

// Checks three stages in turn: the builder's bytes, the bytes that arrive on the bus, and the
// values the mixer decodes, so that a failure shows which stage changed.
TEST_P(HidCommandsOnTheBus, ReachTheMixerAsBuilt) {
    const CommandCase& tc = GetParam();
    Bytes command{};
    ASSERT_EQ(BuildStripCommand(tc.strip, tc.state, tc.master, command.data()), 1);
    EXPECT_EQ(command, tc.bytes);
    ASSERT_NE(Send(command), 0);
    const auto outputs = Outputs(j62());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].bytes, tc.bytes) << "the 8 data bytes after report ID 0";
    const hwmodel::HidMixerStrip s = j62().HidMixer()[tc.target];
    EXPECT_TRUE(s.received);
    EXPECT_EQ(s.left.code, tc.left);
    EXPECT_EQ(s.right.code, tc.right);
    EXPECT_EQ(s.left.muted, tc.muted);
    EXPECT_EQ(s.right.muted, tc.muted);
    EXPECT_EQ(s.outOfRange, 0u);
}

// Full master faders take nothing away: with a strip at 63 the Out12Full row gives code 0.
const StripState kMasterFull = Strip(0, 63, 63);

// Input rows halve the fader, so 20 and 21 both give 10. Monitor and output rows count down from
// the top in steps of two: 63 gives 0, 61 gives 1, 46 gives 8 and 0 gives 31. The master counts
// too: Out34 at 63 with the master at 0 gives 31. A mute adds 0x80, so 0x81 is code 1 muted,
// except in the In34 row, where 0x0F carries none.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, HidCommandsOnTheBus,
    testing::Values(
        CommandCase{"In12MutedAt31And30", STRIP_INPUT12, Strip(1, 31, 30), kMasterFull, HidTarget::In12Gain,
                    {0x66, 0x01, 0x01, 0x1C, 0x8F, 0x8F, 0, 0}, 15, 15, true},
        CommandCase{"In12At10", STRIP_INPUT12, Strip(0, 20, 21), kMasterFull, HidTarget::In12Gain,
                    {0x66, 0x01, 0x01, 0x1C, 0x0A, 0x0A, 0, 0}, 10, 10, false},
        CommandCase{"In34MutedCarriesNoMuteBit", STRIP_INPUT34, Strip(1, 31, 31), kMasterFull, HidTarget::In34Gain,
                    {0x66, 0x01, 0x05, 0x1C, 0x0F, 0x0F, 0, 0}, 15, 15, false},
        CommandCase{"Mon12AtUnity", STRIP_MONITOR12, Strip(0, 46, 46), kMasterFull, HidTarget::Mon12Level,
                    {0x77, 0x01, 0, 0, 0x08, 0x08, 0, 0}, 8, 8, false},
        CommandCase{"Mon34WithMasterMuted", STRIP_MONITOR34, Strip(0, 46, 46), Strip(1, 63, 63), HidTarget::Mon34Level,
                    {0x88, 0x01, 0, 0, 0x88, 0x88, 0, 0}, 8, 8, true},
        CommandCase{"Out12Full", STRIP_OUTPUT12, Strip(0, 63, 63), kMasterFull, HidTarget::Out12Level,
                    {0x66, 0x01, 0x01, 0x02, 0x00, 0x00, 0, 0}, 0, 0, false},
        CommandCase{"Out34WithMasterDown", STRIP_OUTPUT34, Strip(0, 63, 63), Strip(0, 0, 0), HidTarget::Out34Level,
                    {0x66, 0x01, 0x05, 0x02, 0x1F, 0x1F, 0, 0}, 31, 31, false},
        CommandCase{"Out56Muted", STRIP_OUTPUT56, Strip(1, 61, 0), Strip(0, 63, 61), HidTarget::Out56Level,
                    {0x66, 0x01, 0x05, 0x38, 0x81, 0x9F, 0, 0}, 1, 31, true}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(HidChannelIo, InitStatusAckAndFirmwareRequestAreAnswered) {
    machine().Advance(20);
    Bytes status{};
    EXPECT_EQ(Read(&status), HID_READ_NONE) << "the device sends nothing of its own accord";
    Bytes command{};
    BuildInitCommand(command.data());
    ASSERT_NE(Send(command), 0);
    Bytes reply{};
    // INIT produces two reports that are read in order of arrival, so this read has to come before
    // the one for the status.
    ASSERT_EQ(Read(&reply), HID_READ_REPORT) << "there within the pause after the write";
    EXPECT_EQ(reply, (Bytes{0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00})) << "the reply to INIT";
    ASSERT_EQ(Read(&status), HID_READ_REPORT);
    EXPECT_EQ(status, (Bytes{0x90, 0, 0, 0, 0, 0, 0, 0xDD})) << "the status follows";
    BuildStatusAck(status.data());
    ASSERT_NE(Send(status), 0);
    EXPECT_EQ(j62().HidStats().acks, 1u);
    EXPECT_EQ(j62().HidStats().ackMismatches, 0u);

    BuildFirmwareRequest(command.data());
    ASSERT_NE(Send(command), 0);
    // A read does not wait for a report that is not there yet, so the answer gets time to arrive
    // first.
    machine().Advance(2000);
    Bytes firmware{};
    ASSERT_EQ(Read(&firmware), HID_READ_REPORT);
    EXPECT_EQ(FirmwareVersionOf(firmware.data()), 1 << 16 | 2 << 8 | 0) << "the model's 1.2.0";
    EXPECT_EQ(j62().HidStats().inits, 1u);
    EXPECT_EQ(j62().HidStats().firmwareRequests, 1u);
}

TEST_F(HidChannelIo, AStatusReportWaitingIsReadWhole) {
    j62().QueueHidInputReport({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // Lets the queued report travel from the device to the read handle; read earlier, it could
    // still count as none.
    machine().Advance(20);
    Bytes out{};
    ASSERT_EQ(Read(&out), HID_READ_REPORT);
    EXPECT_EQ(out, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

TEST_F(HidChannelIo, NoReportWaitingAnswersNoneAtOnceAndLeavesNoReadPending) {
    machine().Advance(20);
    // A pattern that no report here contains, so that a single byte written to the caller's buffer
    // would show.
    const Bytes before = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    Bytes out = before;
    const uint64_t start = winsim::CurrentFrame();
    EXPECT_EQ(Read(&out), HID_READ_NONE);
    EXPECT_EQ(winsim::CurrentFrame(), start) << "no machine time passed";
    EXPECT_EQ(out, before);
    EXPECT_EQ(Mixer().PendingReads, 0u);
    EXPECT_EQ(Mixer().OpenFiles, 3u) << "the channel stays open";
}

TEST_F(HidChannelIo, ADeviceThatStopsAnsweringGivesNoReport) {
    j62().SetHidFault(hwmodel::HidFault::Silent);
    machine().Advance(50);
    Bytes out{};
    EXPECT_EQ(Read(&out), HID_READ_NONE);
    EXPECT_EQ(Mixer().PendingReads, 0u);
    const Bytes command = {0x77, 0x01, 0, 0, 1, 1, 0, 0};
    // A successful send means that the device took the report, not that it acted on it.
    EXPECT_NE(Send(command), 0) << "the silent device still takes reports";
    EXPECT_FALSE(j62().HidMixer()[HidTarget::Mon12Level].received) << "without acting on them";

    // Gone altogether: the channel's reads and writes fail and it closes.
    j62().Disappear();
    machine().Advance(50);
    // To the caller a vanished device reads just like one with nothing to say; it is the failed
    // send that reveals it and closes the channel.
    EXPECT_EQ(Read(&out), HID_READ_NONE);
    EXPECT_EQ(Send(command), 0);
    EXPECT_EQ(Mixer().OpenFiles, 0u) << "the failed write closed the channel";
}

TEST_F(HidChannelIo, AReadWhoseCompletionIsLostTimesOutWithoutTouchingTheCallersBytes) {
    j62().SetHidSwitches(0xDD); // a status report due
    machine().Advance(20);      // and now in the read handle's buffer
    // Set once the report is already waiting: the read then completes at once but its event never
    // comes. With no report waiting the read would answer HID_READ_NONE and never reach the
    // time-out.
    winsim::hid::LoseNextImmediateReadEvents(1);
    const Bytes before = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    Bytes out = before;
    const uint64_t start = winsim::CurrentFrame();
    EXPECT_EQ(Read(&out), HID_READ_TIMEOUT);
    EXPECT_GE(winsim::CurrentFrame() - start, 6000u) << "it waited its 6000 ms";
    EXPECT_EQ(out, before) << "a timed-out read is no report: the caller's bytes stay";
}

TEST_F(HidChannelIo, ConsecutiveWritesReachTheDeviceAtLeast3msApart) {
    Bytes command{};
    StripState master = kMasterFull;
    for (int i = 0; i < 12; ++i) {
        // Walks through five consecutive strips while the faders stay in range: i * 5 runs from 0
        // to 55 and 63 - i * 5 from 63 down to 8.
        BuildStripCommand(STRIP_MONITOR12 + i % 5, Strip(0, i * 5, 63 - i * 5), master, command.data());
        ASSERT_NE(Send(command), 0);
    }
    // The same from one thread without returning to the test in between.
    InPanelDo([&] {
        for (int i = 0; i < 8; ++i) HidSendCommand(command.data());
    });
    const auto outputs = Outputs(j62());
    // 12 sends from the loop and 8 from the single call make 20, so none was dropped to keep the
    // pace.
    ASSERT_EQ(outputs.size(), 20u);
    for (size_t i = 1; i < outputs.size(); ++i)
        EXPECT_GE(outputs[i].frame - outputs[i - 1].frame, 3u) << "reports " << i - 1 << " and " << i;
}

TEST_F(HidChannelIo, AFailedWriteClosesTheChannelAndTheNextSendReopensIt) {
    const Bytes command = {0x66, 0x01, 0x01, 0x02, 0x04, 0x05, 0, 0};
    j62().SetHidFault(hwmodel::HidFault::Stall);
    EXPECT_EQ(Send(command), 0);
    EXPECT_EQ(Mixer().OpenFiles, 0u) << "closed after the failed write";
    // The product ID stays known after the channel has closed.
    EXPECT_EQ(InPanel([] { return (int)HidGetProductId(); }), (int)J62_PRODUCT_ID_E1);

    j62().SetHidFault(hwmodel::HidFault::None);
    EXPECT_NE(Send(command), 0) << "the next send reopens the channel";
    EXPECT_EQ(Mixer().OpenFiles, 3u);
    const hwmodel::HidMixerStrip out12 = j62().HidMixer()[HidTarget::Out12Level];
    EXPECT_EQ(out12.left.code, 4);
    EXPECT_EQ(out12.right.code, 5);
    EXPECT_EQ(out12.commands, 1u) << "the stalled report was not taken";
}

// A device that does not take an output report (never, or only after seconds) holds the UI
// thread no longer than the write time-out: the write is cancelled, counts as failed and closes
// the channel, and nothing stays pending; the report never reaches the device.
TEST_F(HidChannelIo, AWriteTheDeviceDoesNotTakeEndsAtTheTimeOutAsAFailedWrite) {
    const Bytes command = {0x66, 0x01, 0x01, 0x02, 0x04, 0x05, 0, 0};
    for (hwmodel::HidFault fault : {hwmodel::HidFault::WritesNeverComplete, hwmodel::HidFault::WritesSlow}) {
        SCOPED_TRACE(fault == hwmodel::HidFault::WritesSlow ? "slow" : "never");
        // Clears the reports of the previous round, so that the empty check and the count of 1
        // below speak of this round alone.
        j62().ClearHidReports();
        j62().SetHidFault(fault);
        const uint64_t start = winsim::CurrentFrame();
        EXPECT_EQ(Send(command), 0);
        const uint64_t waited = winsim::CurrentFrame() - start;
        EXPECT_GE(waited, (uint64_t)HID_WRITE_TIMEOUT_MS);
        EXPECT_LE(waited, (uint64_t)HID_WRITE_TIMEOUT_MS + 5) << "bounded by the time-out";
        EXPECT_EQ(Mixer().PendingWrites, 0u) << "the write was cancelled";
        EXPECT_EQ(Mixer().OpenFiles, 0u) << "and closed the channel";
        // Waits beyond the moment when a slow write would have completed, so that a late delivery
        // could not go unnoticed.
        machine().Advance(hwmodel::kHidSlowWriteMs + 100);
        EXPECT_TRUE(Outputs(j62()).empty()) << "the cancelled report never reached the device";

        // Also prepares the next round, which needs a working device and an open channel before
        // its own fault is set.
        j62().SetHidFault(hwmodel::HidFault::None);
        EXPECT_NE(Send(command), 0) << "the next send reopens the channel";
        EXPECT_EQ(Outputs(j62()).size(), 1u);
    }
}

} // namespace
} // namespace hidtest
