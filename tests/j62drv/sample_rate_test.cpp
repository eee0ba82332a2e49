// The sample rate: a change while idle only records the rate and the geometry and reaches the
// device at the next stream start; invalid rates and the rate lock are refused; the rate a
// new stream would get.
#include "device_requests.h"
#include "driver_probe.h"

namespace drvtest {
namespace {

using j62test::RateRequest;

// Each helper captures its result by reference and reads it as soon as RunOnMachineThread returns,
// so these helpers depend on the call having finished by then.
class SampleRate : public DriverTest {
protected:
    // STATUS_PENDING is only a starting value: it would come back if the call never ran. The tag
    // is the number that ends the refusal's log line.
    NTSTATUS SetRate(ULONG rate, ULONG tag = 0)
    {
        NTSTATUS status = STATUS_PENDING;
        winsim::RunOnMachineThread([&] { status = Usb()->SetSamplerate(rate, tag); });
        return status;
    }
    // One call does both: start 1 starts output channel 0 for the MME client and 0 stops it. A
    // test that starts the channel also stops it before it ends.
    ULONG StartChannel(ULONG start)
    {
        ULONG half = 0;
        winsim::RunOnMachineThread([&] { half = Usb()->StartStream(CLIENT_MME, DIR_OUT, 0, start); });
        return half;
    }
    // Sums the playback endpoint 0x01 and the capture endpoint 0x81, so a result of 0 proves that
    // neither was sent a rate.
    size_t RateRequests() { return j62().RequestsMatching(RateRequest(0x01)).size() + j62().RequestsMatching(RateRequest(0x81)).size(); }
};

TEST_F(SampleRate, TheCurrentRateAgainChangesNothing)
{
    j62().ClearRequests();
    EXPECT_EQ(STATUS_SUCCESS, SetRate(44100));
    EXPECT_TRUE(j62().Requests().empty());
}

TEST_F(SampleRate, AnIdleChangeIsRecordedAndReachesTheDeviceAtTheNextStart)
{
    j62().ClearRequests();
    EXPECT_EQ(STATUS_SUCCESS, SetRate(48000));
    EXPECT_EQ(0u, RateRequests()) << "nothing is sent while idle";
    EXPECT_EQ(48000u, Core()->StatusBlock->SampleRate);
    // The geometry follows the rate at once, before any stream: 48000 has 4 channels and packets
    // of 2 * 48 * 4 = 384 bytes, against 6 channels and 2 * 44 * 6 = 528 bytes at 44100.
    EXPECT_EQ(4u, Usb()->OutChannels);
    EXPECT_EQ(384u, Usb()->OutPacketBytes);
    EXPECT_EQ(5u, Usb()->OutPacketsPerUrb);
    EXPECT_EQ(44100u, Usb()->GetMixer()->SampleRate) << "the settings' rate is not changed while idle";

    StartChannel(1);
    EXPECT_EQ(1, j62().AlternateSetting(1));
    EXPECT_EQ(1, j62().AlternateSetting(2));
    auto playback = j62().RequestsMatching(RateRequest(0x01));
    auto capture = j62().RequestsMatching(RateRequest(0x81));
    // These two must be ASSERT: the lines below index element 0, which an empty list does not
    // have.
    ASSERT_EQ(1u, playback.size());
    ASSERT_EQ(1u, capture.size());
    EXPECT_EQ((std::vector<uint8_t>{0x80, 0xBB, 0xFF}), playback[0].data);
    EXPECT_EQ((std::vector<uint8_t>{0x80, 0xBB, 0xFF}), capture[0].data);
    EXPECT_LE(playback[0].frame, capture[0].frame) << "playback endpoint first";
    EXPECT_EQ(48000u, Usb()->GetMixer()->SampleRate);

    StartChannel(0);
    EXPECT_EQ(0, j62().AlternateSetting(1)) << "the last stopped channel returns to zero bandwidth";
    EXPECT_EQ(0, j62().AlternateSetting(2));
    EXPECT_EQ(0u, Usb()->StreamingAltsSelected);
}

TEST_F(SampleRate, A44100RequestCarriesTheRatesThreeBytes)
{
    // The device has to stream at 48000 first. Without this round 44100 would still be the current
    // rate, and setting it again sends nothing.
    ASSERT_EQ(STATUS_SUCCESS, SetRate(48000));
    StartChannel(1);
    StartChannel(0);
    j62().ClearRequests();
    ASSERT_EQ(STATUS_SUCCESS, SetRate(44100));
    StartChannel(1);
    auto playback = j62().RequestsMatching(RateRequest(0x01));
    ASSERT_EQ(1u, playback.size());
    // 44100 is 0x00AC44, sent low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0x44, 0xAC, 0x00}), playback[0].data);
    StartChannel(0);
}

TEST_F(SampleRate, AnInvalidRateIsRefusedWithItsText)
{
    winsim::ClearDebugLog();
    j62().ClearRequests();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SetRate(32000, 7));
    EXPECT_EQ(1u, LogLinesWith("[ CUsbCommon::SetSamplerate Samplerate is invalid 32000 -- 7!!").size());
    EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate);
    // Still the 6 channels of 44100: a refused rate must not touch the geometry either.
    EXPECT_EQ(6u, Usb()->OutChannels);
    EXPECT_TRUE(j62().Requests().empty());
}

TEST_F(SampleRate, TheRateLockRefusesAChangeButNotTheAnswerForANewStream)
{
    // The lock is written straight into the settings, without an apply, and counts from the next
    // call.
    Usb()->Settings.RateLock = 2;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SetRate(48000));
    EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(48000u, Usb()->QuerySampleRate(48000)) << "only a lock of 1 pins the answer";
    Usb()->Settings.RateLock = 1;
    EXPECT_EQ(44100u, Usb()->QuerySampleRate(48000));
    Usb()->Settings.RateLock = 0;
}

TEST_F(SampleRate, TheAnswerForANewStreamIsTheCurrentRateWhileAnythingStreams)
{
    // While idle, 0 and the unsupported 96000 both get the current rate; a supported 48000 is
    // granted.
    EXPECT_EQ(44100u, Usb()->QuerySampleRate(0));
    EXPECT_EQ(48000u, Usb()->QuerySampleRate(48000));
    EXPECT_EQ(44100u, Usb()->QuerySampleRate(96000));
    StartChannel(1);
    EXPECT_EQ(44100u, Usb()->QuerySampleRate(48000));
    StartChannel(0);
}

// The device refuses the rate of an idle change when the stream starts: the engine goes back to
// the rate the device had, sends it to both endpoints again and streams with its geometry.
TEST_F(SampleRate, ACaptureEndpointThatRefusesTheRateAtTheStartLeavesEverythingAtTheOldRate)
{
    ASSERT_EQ(STATUS_SUCCESS, SetRate(48000));
    // Only one request is refused, so the second round, which restores 44100, gets through to the
    // capture endpoint.
    j62().StallRequest(RateRequest(0x81), 1);
    winsim::ClearDebugLog();
    j62().ClearRequests();
    StartChannel(1);
    EXPECT_EQ(1u, LogLinesWith("[StartStream ERROR KHz ]48000!!").size());
    EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(44100u, Usb()->GetMixer()->SampleRate);
    EXPECT_EQ(44100u, j62().SampleRate(0x01));
    EXPECT_EQ(44100u, j62().SampleRate(0x81));
    // Playback takes 48000 before capture refuses it, then gets 44100 again: two requests.
    EXPECT_EQ(2u, j62().RequestsMatching(RateRequest(0x01)).size());
    EXPECT_EQ(6u, Usb()->OutChannels);
    EXPECT_EQ(2u * 44 * 6, Usb()->OutPacketBytes);
    StartChannel(0);
    j62().ClearRequestFaults();
}

TEST_F(SampleRate, StreamingAlternateSettingsAreRefusedWhileAStreamExists)
{
    StartChannel(1);
    ASSERT_NE(nullptr, Usb()->m_pOutStreamObject);
    // Both start as success, so the refusals below can only come from the calls themselves.
    NTSTATUS select = STATUS_SUCCESS, zero = STATUS_SUCCESS;
    winsim::RunOnMachineThread([&] {
        select = Usb()->SelectStreamingAlts();
        zero = Usb()->SelectZeroBandwidth();
    });
    EXPECT_EQ(STATUS_INVALID_PARAMETER, select);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, zero);
    EXPECT_EQ(1, j62().AlternateSetting(1));
    StartChannel(0);
}

} // namespace
} // namespace drvtest
