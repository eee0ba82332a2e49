// The engine's life through the machine: the first started channel starts the streams, the last
// stopped one stops them; single channels stop without disturbing the others; geometry changes
// while streaming; nothing is allocated while streams run; the round trip through the device's
// loop-back; the peak meters; NexaROUTE routes with their delays.
#include "streaming_fixture.h"

#include <tuple>
#include "param_names.h"

namespace streamtest {
namespace {

TEST_F(StreamingTest, FirstStartedChannelStartsTheEngineAndTheLastStoppedOneStopsIt)
{
    ASSERT_TRUE(Plug());
    EXPECT_EQ(0, j62().AlternateSetting(1));
    j62().ClearRequests();
    ULONG half = 7;
    j62sim::OnMachine([&] { half = engine()->StartStream(CLIENT_MME, DIR_OUT, 0, 1); });
    EXPECT_EQ(0u, half);
    machine().Advance(20);
    EXPECT_EQ(1, j62().AlternateSetting(1));
    EXPECT_EQ(1, j62().AlternateSetting(2));
    EXPECT_EQ(5u, InFlight(0x01));
    EXPECT_EQ(10u, InFlight(0x81));
    auto rate = j62().RateBytes(0x81);
    EXPECT_EQ(0x44, rate[0]);
    EXPECT_EQ(0xAC, rate[1]);

    // A second channel does not restart anything; stopping the first leaves the engine running.
    j62sim::OnMachine([&] { engine()->StartStream(CLIENT_ASIO, DIR_IN, 3, 1); });
    j62sim::OnMachine([&] { engine()->StartStream(CLIENT_MME, DIR_OUT, 0, 0); });
    machine().Advance(20);
    EXPECT_EQ(5u, InFlight(0x01));
    EXPECT_EQ(1u, winsim::usb::GetPipeStatistics(pdo(), 0x01).IdleStarts);

    j62sim::OnMachine([&] { engine()->StartStream(CLIENT_ASIO, DIR_IN, 3, 0); });
    machine().Advance(5);
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_EQ(0u, InFlight(0x81));
    EXPECT_EQ(0, j62().AlternateSetting(1));
    EXPECT_EQ(0, j62().AlternateSetting(2));
    EXPECT_EQ(nullptr, engine()->m_pOutStreamObject);
}

TEST_F(StreamingTest, StoppingOneOfTwoChannelsSilencesThatChannelOnly)
{
    ASSERT_TRUE(Plug());
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 0);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(100);
    uint64_t before = j62().PlaybackFrames();
    j62sim::OnMachine([&] { engine()->StartStream(CLIENT_MME, DIR_OUT, 1, 0); });
    machine().Advance(200);

    std::vector<int16_t> kept = j62().PlaybackSamples(0);
    std::vector<int16_t> stopped = j62().PlaybackSamples(1);
    ASSERT_GT(kept.size(), before + 4000);
    // Channel 1 ends: within a few halves it is silent to the end.
    std::vector<int16_t> channel1 = Sounding(stopped);
    EXPECT_LT(channel1.size(), before + 2000);
    EXPECT_TRUE(hwmodel::FindCounterRun(Sounding(channel1, 1358)).Clean());
    // Channel 0 goes on without a break.
    std::vector<int16_t> channel0 = Sounding(kept, 1358);
    EXPECT_GT(channel0.size(), channel1.size());
    hwmodel::CounterRun run = hwmodel::FindCounterRun(channel0);
    EXPECT_TRUE(run.Clean()) << "gaps " << run.gaps << " repeats " << run.repeats << " invalid " << run.invalid;
    EXPECT_EQ(5u, InFlight(0x01));
    client.Stop();
}

TEST_F(StreamingTest, NothingIsTakenFromThePoolWhileTheStreamsRun)
{
    ASSERT_TRUE(Plug());
    j62sim::EngineClient& client = AddClient(CLIENT_WDM, 6, 4);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(50);
    uint64_t allocations = winsim::pool::TotalAllocations();
    machine().Advance(1000);
    EXPECT_EQ(allocations, winsim::pool::TotalAllocations());
    EXPECT_GT(client.CapturePeriods(), 100u);
    client.Stop();
}

TEST_F(StreamingTest, BufferSizeCannotChangeWhileStreaming)
{
    ASSERT_TRUE(Plug());
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
    client.Start();
    NTSTATUS status = STATUS_SUCCESS;
    j62sim::OnMachine([&] { status = engine()->SetBufferSize(128); });
    EXPECT_EQ(STATUS_INVALID_PARAMETER, status);
    EXPECT_EQ(256u, engine()->GetBufferSize());
    EXPECT_EQ(256u, engine()->StatusBlock->BufferSize);
    client.Stop();
    j62sim::OnMachine([&] { status = engine()->SetBufferSize(128); });
    EXPECT_EQ(STATUS_SUCCESS, status);
    EXPECT_EQ(128u, engine()->StatusBlock->BufferSize);
    EXPECT_EQ(2u, engine()->OutPacketsPerUrb);
}

// A new IRP number while streaming restarts the streams with that many playback transfers; above
// 10 it is refused with the text and 9 is taken.
TEST_F(StreamingTest, IrpNumberChangeWhileStreamingRestartsWithTheNewCount)
{
    ASSERT_TRUE(Plug());
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(50);
    ASSERT_EQ(5u, InFlight(0x01));
    j62sim::OnMachine([&] { EXPECT_EQ(STATUS_SUCCESS, engine()->SetIrpNumber(3)); });
    machine().Advance(50);
    EXPECT_EQ(3u, InFlight(0x01));
    EXPECT_EQ(10u, InFlight(0x81));
    EXPECT_EQ(3u, engine()->StatusBlock->IrpNumber);
    j62sim::OnMachine([&] { EXPECT_EQ(STATUS_SUCCESS, engine()->SetIrpNumber(11)); });
    machine().Advance(50);
    EXPECT_EQ(9u, InFlight(0x01));
    EXPECT_EQ(9u, engine()->Settings.IrpNumber);
    EXPECT_EQ(1u, LogLinesWith("[SetIrpNumber is invalid 11!!").size());
    client.Stop();
}

// IRP number 0 gives no playback transfer: nothing plays, no playback half is ever used up, and
// capture goes on; 10 uses every playback transfer buffer.
TEST_F(StreamingTest, IrpNumberZeroPlaysNothingAndTenUsesEveryTransfer)
{
    ASSERT_TRUE(Plug());
    Configure(44100, 256, 0);
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(100);
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_EQ(10u, InFlight(0x81));
    EXPECT_EQ(0u, j62().PlaybackFrames());
    EXPECT_EQ(0u, client.PlaybackPeriods());
    EXPECT_GT(client.CapturePeriods(), 10u);
    client.Stop();

    Configure(44100, 256, 10);
    client.Start();
    machine().Advance(200);
    EXPECT_EQ(10u, InFlight(0x01));
    uint64_t silence = FramesOfUrbs(44100, 5, 10) + 256;
    std::vector<int16_t> samples = j62().PlaybackSamples(1);
    ASSERT_GT(samples.size(), silence + 2000);
    hwmodel::CounterRun run = hwmodel::FindCounterRun(Sounding(samples, silence));
    EXPECT_TRUE(run.Clean());
    EXPECT_EQ(0u, run.start);
    client.Stop();
}

// RunEngine runs the streams without started channels (with the alternate settings of the last
// stream start) and leaves the channel masks alone.
TEST_F(StreamingTest, RunEngineStreamsWithoutChannelsAndKeepsTheChannelMasks)
{
    ASSERT_TRUE(Plug());
    j62sim::OnMachine([&] { EXPECT_EQ(STATUS_INVALID_PARAMETER, engine()->RunEngine(1)); });
    EXPECT_EQ(0u, InFlight(0x01)) << "no streaming settings before the first stream start";
    j62sim::OnMachine([&] {
        engine()->StartStream(CLIENT_MME, DIR_OUT, 0, 1);
        engine()->StartStream(CLIENT_MME, DIR_OUT, 0, 0);
    });
    j62sim::OnMachine([&] { EXPECT_EQ(STATUS_SUCCESS, engine()->RunEngine(1)); });
    machine().Advance(20);
    EXPECT_EQ(5u, InFlight(0x01));
    EXPECT_EQ(10u, InFlight(0x81));

    // A client joining the running engine is played.
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 0);
    client.SetSource(Counter);
    j62().ClearPlayback();
    client.Start();
    machine().Advance(100);
    EXPECT_EQ(2u, winsim::usb::GetPipeStatistics(pdo(), 0x01).IdleStarts) << "the client restarted the streams";
    EXPECT_TRUE(hwmodel::FindCounterRun(Sounding(j62().PlaybackSamples(0))).Clean());

    j62sim::OnMachine([&] { EXPECT_EQ(STATUS_SUCCESS, engine()->RunEngine(0)); });
    machine().Advance(5);
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_TRUE(engine()->IsChannelActive(CLIENT_MME, DIR_OUT, 1));
    // With channels still marked, another channel does not start the engine again.
    j62sim::OnMachine([&] { engine()->StartStream(CLIENT_WDM, DIR_OUT, 5, 1); });
    machine().Advance(5);
    EXPECT_EQ(0u, InFlight(0x01));
    j62sim::OnMachine([&] { engine()->StartStream(CLIENT_WDM, DIR_OUT, 5, 0); });
    client.Stop();
}

// The device stopped by the PnP manager while it streams: the release of the hardware frees the
// streams on the PnP thread; started again, it streams anew.
TEST_F(StreamingTest, StoppingTheDeviceWhileStreamingReleasesTheStreams)
{
    ASSERT_TRUE(Plug());
    j62sim::EngineClient& client = AddClient(CLIENT_WDM, 6, 4);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(100);
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    client.EngineGone();
    machine().Advance(10);
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_EQ(0u, InFlight(0x81));
    EXPECT_EQ(0, j62().Configuration());

    ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
    CUsbCommon* restarted = j62sim::J62Engine(machine());
    ASSERT_NE(nullptr, restarted);
    j62sim::EngineClient again(restarted, CLIENT_MME, 2, 2);
    again.SetSource(Counter);
    j62().ClearPlayback();
    again.Start();
    machine().Advance(100);
    EXPECT_EQ(5u, InFlight(0x01));
    EXPECT_TRUE(hwmodel::FindCounterRun(Sounding(j62().PlaybackSamples(0))).Clean());
    again.Stop();
}

// Outputs 1-2 looped back to inputs 1-2 by the device: the client hears its own stream, whole,
// after a round trip that grows by exactly the device's delay.
TEST_F(StreamingTest, LoopbackRoundTripIsTheEngineLatencyPlusTheDeviceDelay)
{
    std::vector<size_t> roundTrip;
    for (uint32_t delay : {32u, 100u}) {
        hwmodel::J62Config config;
        config.inputs = {hwmodel::InputSource::Loopback(0, delay), hwmodel::InputSource::Loopback(1, delay)};
        ASSERT_TRUE(Plug(config));
        j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
        client.SetSource(Counter);
        client.Start();
        machine().Advance(300);
        client.Stop();
        hwmodel::CounterRun run = hwmodel::FindCounterRun32(Sounding(client.Captured(1)));
        EXPECT_TRUE(run.Clean()) << "delay " << delay;
        EXPECT_EQ(1u, run.channel);
        EXPECT_EQ(0u, run.firstStep) << "the client's first frame comes back first";
        roundTrip.push_back(run.start);
        machine().UnplugJ62();
    }
    // Transfers in flight (5 x 5 packets, 1102 frames), the unmixed half (256) and the bus frame
    // by which capture leads playback (44) before the client's first frame comes back, then the
    // device's own delay.
    EXPECT_EQ(1434u, roundTrip[0]);
    EXPECT_EQ(1502u, roundTrip[1]);
}

TEST_F(StreamingTest, PeakMetersFollowTheMixedOutputsAndTheInputsWhileEnabled)
{
    hwmodel::J62Config config;
    config.inputs = {hwmodel::InputSource::Sine(12000, 1000.0)};
    ASSERT_TRUE(Plug(config));
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 1);
    client.SetSource([](uint64_t, uint32_t c) { return (int16_t)(c == 0 ? -7000 : 3000); });
    client.Start();
    machine().Advance(100);
    PCTL_STATUS_BLOCK status = engine()->StatusBlock;
    EXPECT_EQ(0, status->OutputPeak[0]);
    EXPECT_EQ(0, status->InputPeak[0]);

    status->MetersEnabled = 1;
    machine().Advance(100);
    EXPECT_EQ(~(int32_t)((uint32_t)(uint16_t)-7000 << 16), status->OutputPeak[0]);
    EXPECT_EQ(3000 << 16, status->OutputPeak[1]);
    EXPECT_LE(status->InputPeak[0], 12000 << 16);
    EXPECT_GE(status->InputPeak[0], 11900 << 16);
    EXPECT_EQ(0, status->InputPeak[1]);
    client.Stop();
    EXPECT_EQ(0, status->OutputPeak[0]);
    EXPECT_EQ(0, status->InputPeak[0]);
}

// Hardware input 3 patched to the client's input 1: the same samples as input 3 read directly,
// one capture half later.
TEST_F(StreamingTest, RoutedHardwareInputArrivesOneHalfAfterTheDirectOne)
{
    ASSERT_TRUE(Plug());
    RouteHardwareInput(2, CLIENT_MME, 0);
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 0, 3);
    client.Start();
    machine().Advance(200);
    client.Stop();
    const std::vector<int32_t>& routed = client.Captured(0);
    const std::vector<int32_t>& direct = client.Captured(2);
    ASSERT_GT(direct.size(), 4000u);
    ULONG half = engine()->GetBufferSize();
    for (ULONG j = 0; j < half; j++) {
        ASSERT_EQ(0, routed[j]) << j;
    }
    for (size_t j = 0; j + half < routed.size(); j++) {
        ASSERT_EQ(direct[j], routed[j + half]) << j;
    }
    EXPECT_TRUE(hwmodel::FindCounterRun32(direct).Clean());
}

// A client's output patched to another client's input: the destination hears the stream whole,
// while the device still plays it, whatever the phase of playback and capture halves.
class StreamingRoute : public StreamingTest, public testing::WithParamInterface<std::tuple<ULONG, ULONG>> {};

TEST_P(StreamingRoute, RoutedClientOutputReachesAnotherClientsInputWhole)
{
    auto [rate, bufferSize] = GetParam();
    ASSERT_TRUE(Plug());
    Configure(rate, bufferSize, 5);
    j62sim::OnMachine([&] {
        CTL_ROUTE_ENTRY& source = engine()->Settings.Routes[CLIENT_MME][1];
        source.Connected = 1;
        source.PeerGroup = CLIENT_WDM;
        source.PeerIndex = 3;
        engine()->Settings.Routes[CLIENT_WDM][3].FanIn = 1;
    });
    j62sim::EngineClient& player = AddClient(CLIENT_MME, 2, 0);
    j62sim::EngineClient& recorder = AddClient(CLIENT_WDM, 0, 4);
    player.SetSource(Counter);
    recorder.Start();
    player.Start();
    machine().Advance(300);
    player.Stop();
    recorder.Stop();
    hwmodel::CounterRun heard = hwmodel::FindCounterRun32(Sounding(recorder.Captured(3)));
    EXPECT_TRUE(heard.Clean()) << "gaps " << heard.gaps << " repeats " << heard.repeats;
    EXPECT_EQ(1u, heard.channel);
    EXPECT_EQ(0u, heard.firstStep);
    EXPECT_GT(heard.length, 5000u);
    EXPECT_TRUE(hwmodel::FindCounterRun(Sounding(j62().PlaybackSamples(1))).Clean());
}

INSTANTIATE_TEST_SUITE_P(Geometries, StreamingRoute,
                         testing::Combine(testing::Values(44100u, 48000u), testing::Values(48u, 95u, 256u, 449u, 512u)), j62test::ReadableName());

} // namespace
} // namespace streamtest
