// Reconfiguring a streaming engine: rate changes the device refuses (while streaming and at a
// stream start), a rate change under streams that run without any channel, the IRP number of a
// loaded record, IRP number 0 and the FIFOs after a stop, and the loop-back round trip, which
// is exactly the design minimum.
#include "device_requests.h"
#include "streaming_fixture.h"

#include <tuple>

namespace streamtest {
namespace {

using j62test::RateRequest;

// Frames the device received in bus frames [from, from + count).
uint64_t FramesBetween(const std::vector<hwmodel::PlaybackPacket>& packets, uint64_t from, uint64_t count)
{
    uint64_t frames = 0;
    for (const auto& p : packets) {
        if (p.frame >= from && p.frame < from + count) {
            frames += p.frames;
        }
    }
    return frames;
}

class StreamingReconfigure : public StreamingTest {
protected:
    // The engine, the status block, the settings and both endpoints all at one rate, and the
    // playback stream running with its full count of transfers on that rate's packets.
    void ExpectStreamingAt(ULONG rate)
    {
        EXPECT_EQ(rate, engine()->CurrentSampleRate);
        EXPECT_EQ(rate, engine()->StatusBlock->SampleRate);
        EXPECT_EQ(rate, engine()->Settings.SampleRate);
        EXPECT_EQ(rate, j62().SampleRate(0x01));
        EXPECT_EQ(rate, j62().SampleRate(0x81));
        EXPECT_EQ(rate == 48000 ? 4u : 6u, engine()->OutChannels);
        j62().ClearPlayback();
        j62().ClearViolations();
        machine().Advance(1100);
        EXPECT_EQ(engine()->CurrentIrpNumber, InFlight(0x01));
        std::vector<hwmodel::PlaybackPacket> packets = j62().PlaybackPackets();
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ((uint64_t)rate, FramesBetween(packets, packets.front().frame + 50, 1000));
        EXPECT_TRUE(j62().Violations().empty()) << j62().Violations().size() << " format violations";
    }
};

// Either endpoint refusing 48000 Hz while streaming: the request fails, the old rate is sent to
// both endpoints again and the streams run on at it; an apply or a load of a record with the
// refused rate answers the failure and hands the old rate back.
TEST_F(StreamingReconfigure, ARateTheDeviceRefusesWhileStreamingLeavesEverythingAtTheOldRate)
{
    for (uint8_t refusing : {(uint8_t)0x01, (uint8_t)0x81}) {
        SCOPED_TRACE(refusing);
        ASSERT_TRUE(Plug());
        j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
        client.SetSource(Counter);
        client.Start();
        machine().Advance(100);

        j62().StallRequest(RateRequest(refusing), 1);
        j62().ClearRequests();
        NTSTATUS status = STATUS_SUCCESS;
        j62sim::OnMachine([&] { status = engine()->SetSamplerate(48000, 0); });
        EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, status);
        for (uint8_t ep : {(uint8_t)0x01, (uint8_t)0x81}) {
            EXPECT_EQ(2u, j62().RequestsMatching(RateRequest(ep)).size()) << "48000, then 44100 again";
            auto bytes = j62().RateBytes(ep);
            EXPECT_EQ(0x44, bytes[0]);
            EXPECT_EQ(0xAC, bytes[1]);
            EXPECT_EQ(0x00, bytes[2]);
        }
        ExpectStreamingAt(44100);

        for (bool load : {false, true}) {
            CTL_MIXER_SETTINGS record = engine()->Settings;
            record.SampleRate = 48000;
            j62().StallRequest(RateRequest(refusing), 1);
            j62sim::OnMachine([&] {
                status = load ? CoreLoadSettings(engine()->Core, &record) : CoreApplySettings(engine()->Core, &record);
            });
            EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, status) << (load ? "load" : "apply");
            EXPECT_EQ(44100u, record.SampleRate) << "the caller's record gets the rate that stands";
            EXPECT_EQ(44100u, engine()->Settings.SampleRate);
        }
        ExpectStreamingAt(44100);
        client.Stop();
        j62().ClearRequestFaults();
        machine().UnplugJ62();
    }
}

// A rate changed while idle that the capture endpoint refuses at the next stream start: the
// engine goes back to the rate the device had and streams at it.
TEST_F(StreamingReconfigure, ARateRefusedAtTheStreamStartFallsBackToTheRateTheDeviceHad)
{
    ASSERT_TRUE(Plug());
    j62sim::OnMachine([&] { ASSERT_EQ(STATUS_SUCCESS, engine()->SetSamplerate(48000, 0)); });
    EXPECT_EQ(48000u, engine()->StatusBlock->SampleRate) << "an idle change is recorded at once";
    j62().StallRequest(RateRequest(0x81), 1);
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
    client.SetSource(Counter);
    client.Start();
    EXPECT_EQ(1u, LogLinesWith("[StartStream ERROR KHz ]48000!!").size());
    ExpectStreamingAt(44100);
    EXPECT_GT(client.CapturePeriods(), 100u);
    client.Stop();
    j62().ClearRequestFaults();
}

// Streams that CTL_ASIO_RUN_ENGINE started without any channel are restarted around a rate
// change as for started channels.
TEST_F(StreamingReconfigure, ARateChangeRestartsStreamsThatRunWithoutChannels)
{
    ASSERT_TRUE(Plug());
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // The streaming settings are selected by a first stream start.
    j62sim::OnMachine([&] {
        engine()->StartStream(CLIENT_MME, DIR_OUT, 0, 1);
        engine()->StartStream(CLIENT_MME, DIR_OUT, 0, 0);
        status = engine()->RunEngine(1);
    });
    ASSERT_EQ(STATUS_SUCCESS, status);
    machine().Advance(50);
    ASSERT_EQ(5u, InFlight(0x01));
    j62sim::OnMachine([&] { status = engine()->SetSamplerate(48000, 0); });
    EXPECT_EQ(STATUS_SUCCESS, status);
    ExpectStreamingAt(48000);
    j62sim::OnMachine([&] { engine()->RunEngine(0); });
}

// A loaded record's IRP number is the engine's at once, while streaming and while idle, so a
// later apply of the same record changes nothing and the saved settings and the engine agree.
TEST_F(StreamingReconfigure, ALoadedIrpNumberIsTheEnginesAtOnce)
{
    ASSERT_TRUE(Plug());
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 0);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(50);
    for (ULONG irps : {3u, 7u}) {
        SCOPED_TRACE(irps);
        CTL_MIXER_SETTINGS record = engine()->Settings;
        record.IrpNumber = irps;
        j62sim::OnMachine([&] { ASSERT_EQ(STATUS_SUCCESS, CoreLoadSettings(engine()->Core, &record)); });
        machine().Advance(20);
        EXPECT_EQ(irps, InFlight(0x01));
        EXPECT_EQ(irps, engine()->StatusBlock->IrpNumber);
        EXPECT_EQ(irps, engine()->Settings.IrpNumber);
        j62sim::OnMachine([&] { ASSERT_EQ(STATUS_SUCCESS, CoreApplySettings(engine()->Core, &record)); });
        machine().Advance(20);
        EXPECT_EQ(irps, InFlight(0x01));
    }
    client.Stop();

    CTL_MIXER_SETTINGS record = engine()->Settings;
    record.IrpNumber = 4;
    j62sim::OnMachine([&] { ASSERT_EQ(STATUS_SUCCESS, CoreLoadSettings(engine()->Core, &record)); });
    EXPECT_EQ(4u, engine()->StatusBlock->IrpNumber);
    client.Start();
    machine().Advance(20);
    EXPECT_EQ(4u, InFlight(0x01));
    client.Stop();
}

// With IRP number 0 nothing plays, but the playback stream stays, and a stop leaves the routing
// and ASIO FIFOs as clean as with any other count.
TEST_F(StreamingReconfigure, IrpNumberZeroKeepsAnEmptyPlaybackStreamAndAStopCleansTheFifos)
{
    hwmodel::J62Config config;
    config.inputs = {hwmodel::InputSource::Sine(12000, 1000.0), hwmodel::InputSource::Sine(12000, 1000.0),
                     hwmodel::InputSource::Sine(12000, 1000.0)};
    ASSERT_TRUE(Plug(config));
    Configure(44100, 256, 0);
    RouteHardwareInput(2, CLIENT_MME, 0);
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 3);
    client.Start();
    machine().Advance(100);
    ASSERT_NE(nullptr, engine()->m_pOutStreamObject);
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_GT(client.CapturePeriods(), 10u);
    const uint8_t* pool = (const uint8_t*)engine()->RoutingFifoPool;
    ASSERT_NE(nullptr, pool);
    auto dirty = [&] { return std::count_if(pool, pool + engine()->RoutingFifoBytes, [](uint8_t b) { return b != 0; }); };
    ASSERT_GT(dirty(), 0) << "the routed input filled its FIFO";
    client.Stop();
    EXPECT_EQ(nullptr, engine()->m_pOutStreamObject);
    EXPECT_EQ(0, dirty());
}

// The device halves follow the rate's channel count: a device started at 48000 Hz (four
// outputs) and changed to 44100 Hz plays all six outputs bit-exact.
TEST_F(StreamingReconfigure, AChangeFromFourToSixOutputsPlaysEveryOutput)
{
    ASSERT_TRUE(Plug());
    winsim::registry::Value stored;
    ASSERT_TRUE(machine().ReadDriverValue(L"Mixer", &stored));
    ASSERT_EQ(sizeof(CTL_MIXER_SETTINGS), stored.Data.size());
    CTL_MIXER_SETTINGS settings;
    memcpy(&settings, stored.Data.data(), sizeof(settings));
    settings.SampleRate = 48000;
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    winsim::registry::SetValue(machine().J62DriverKey(), L"Mixer", REG_DWORD, &settings, sizeof(settings));
    ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
    ASSERT_TRUE(Reattach());
    ASSERT_EQ(48000u, engine()->CurrentSampleRate);
    ASSERT_EQ(4u, engine()->PlaybackHalves[0][0].Stride) << "started at four outputs";

    Configure(44100, 256, 5);
    ASSERT_EQ(6u, engine()->OutChannels);
    j62sim::EngineClient& client = AddClient(CLIENT_WDM, 6, 0);
    client.SetSource(Counter);
    j62().ClearPlayback();
    client.Start();
    machine().Advance(300);
    client.Stop();
    machine().Advance(20);
    for (ULONG c = 0; c < 6; c++) {
        std::vector<int16_t> samples = j62().PlaybackSamples(c);
        size_t first = 0;
        while (first < samples.size() && samples[first] == 0) first++;
        std::vector<int16_t> stream = Sounding(samples, first);
        ASSERT_GE(stream.size(), 44100u / 1000 * 200) << "output " << c + 1 << " plays";
        hwmodel::CounterRun run = hwmodel::FindCounterRun(stream);
        EXPECT_TRUE(run.Clean()) << "output " << c + 1 << ": gaps " << run.gaps << ", repeats " << run.repeats;
        EXPECT_EQ(c, run.channel);
    }
}

// A half is cleared over the frames the mix writes, not over the whole area it could hold.
TEST_F(StreamingReconfigure, AHalfIsClearedOverTheFramesItUses)
{
    ASSERT_TRUE(Plug());
    Configure(44100, 64, 3);
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 0);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(20);
    constexpr uint32_t kMark = 0x5A5A5A5A;
    std::vector<uint32_t*> tails;
    j62sim::OnMachine([&] {
        for (ULONG h = 0; h < 2; h++) {
            CLIENT_BUFFER& half = engine()->PlaybackHalves[h][0];
            uint32_t* words = (uint32_t*)half.Buffer;
            for (size_t w = (size_t)64 * half.Stride; w < (size_t)512 * half.Stride; w++) words[w] = kMark;
            tails.push_back(words + (size_t)64 * half.Stride);
        }
    });
    machine().Advance(100);
    size_t words = (512 - 64) * (size_t)engine()->PlaybackHalves[0][0].Stride;
    j62sim::OnMachine([&] {
        for (uint32_t* tail : tails) {
            EXPECT_EQ(words, (size_t)std::count(tail, tail + words, kMark)) << "past the used frames";
        }
    });
    client.Stop();
}

// The loop-back round trip: the frames of the playback transfers in flight, the unmixed half,
// the one bus frame by which capture leads playback (the ASIO host's time to answer a switch),
// and the device's loop-back delay, for rates, buffer sizes and IRP numbers.
using RoundTripCase = std::tuple<ULONG, ULONG, ULONG>; // rate, buffer size, IRP number

class StreamingRoundTrip : public StreamingTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(StreamingRoundTrip, TheRoundTripIsTheTransfersInFlightPlusOneHalfPlusOneFramePlusTheDeviceDelay)
{
    auto [rate, bufferSize, irpNumber] = GetParam();
    const uint32_t delay = 32;
    hwmodel::J62Config config;
    config.inputs = {hwmodel::InputSource::Loopback(0, delay), hwmodel::InputSource::Loopback(1, delay)};
    ASSERT_TRUE(Plug(config));
    Configure(rate, bufferSize, irpNumber);
    ULONG packets = engine()->OutPacketsPerUrb;
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(300);
    client.Stop();
    hwmodel::CounterRun run = hwmodel::FindCounterRun32(Sounding(client.Captured(1)));
    EXPECT_TRUE(run.Clean());
    EXPECT_EQ(0u, run.firstStep) << "the client's first frame comes back first";
    EXPECT_EQ(FramesOfUrbs(rate, packets, irpNumber) + bufferSize + rate / 1000 + delay, run.start);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingRoundTrip,
                         testing::Values(RoundTripCase{44100, 256, 5}, RoundTripCase{44100, 64, 2},
                                         RoundTripCase{44100, 512, 9}, RoundTripCase{44100, 45, 3},
                                         RoundTripCase{48000, 256, 5}, RoundTripCase{48000, 128, 3},
                                         RoundTripCase{48000, 512, 9}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                             return std::to_string(std::get<0>(info.param)) + "Hz_" +
                                    std::to_string(std::get<1>(info.param)) + "samples_" +
                                    std::to_string(std::get<2>(info.param)) + "irps";
                         });

} // namespace
} // namespace streamtest
