// Bit-exact streaming through the whole machine: a client plays a counter pattern on every
// playback channel and records every capture channel, over rates, buffer sizes and IRP
// numbers. The device must receive the silence of the transfers and the unmixed half that go out
// first, then the client's stream with no frame lost or repeated across half switches and
// carries; the client must get the device's capture without a gap.
#include "streaming_fixture.h"

#include <tuple>
#include "param_names.h"

namespace streamtest {
namespace {

using Case = std::tuple<ULONG, ULONG, ULONG>; // rate, buffer size, IRP number

class StreamingBitExact : public StreamingTest, public testing::WithParamInterface<Case> {};

TEST_P(StreamingBitExact, DeviceGetsSilenceThenTheClientStreamAndTheClientGetsContiguousCapture)
{
    auto [rate, bufferSize, irpNumber] = GetParam();
    ASSERT_TRUE(Plug());
    Configure(rate, bufferSize, irpNumber);
    ULONG outChannels = engine()->OutChannels;
    ULONG packets = engine()->OutPacketsPerUrb;
    ASSERT_EQ(rate == 48000 ? 4u : 6u, outChannels);

    j62sim::EngineClient& client = AddClient(CLIENT_WDM, outChannels, 4);
    client.SetSource(Counter);
    j62().ClearPlayback();
    client.Start();
    machine().Advance(400);
    client.Stop();
    machine().Advance(20);

    // First the silent submissions of the transfers, then device half 0, which plays unmixed.
    uint64_t silence = FramesOfUrbs(rate, packets, irpNumber) + bufferSize;
    uint64_t minimum = (uint64_t)rate / 1000 * 150;
    for (ULONG c = 0; c < outChannels; c++) {
        std::vector<int16_t> samples = j62().PlaybackSamples(c);
        ASSERT_GT(samples.size(), silence + minimum) << "channel " << c;
        for (uint64_t j = 0; j < silence; j++) {
            ASSERT_EQ(0, samples[j]) << "channel " << c << " frame " << j;
        }
        std::vector<int16_t> stream = Sounding(samples, silence);
        ASSERT_GE(stream.size(), minimum) << "channel " << c;
        hwmodel::CounterRun run = hwmodel::FindCounterRun(stream);
        EXPECT_TRUE(run.Clean()) << "channel " << c << ": gaps " << run.gaps << ", repeats " << run.repeats
                                 << ", invalid " << run.invalid << ", first break at " << run.firstBreak;
        EXPECT_EQ(0u, run.start) << "channel " << c;
        EXPECT_EQ(0u, run.firstStep) << "channel " << c;
        EXPECT_EQ(c, run.channel);
    }
    for (ULONG c = 0; c < 4; c++) {
        const std::vector<int32_t>& captured = client.Captured(c);
        ASSERT_GE(captured.size(), minimum) << "input " << c;
        hwmodel::CounterRun run = hwmodel::FindCounterRun32(captured);
        EXPECT_TRUE(run.Clean()) << "input " << c << ": gaps " << run.gaps << ", repeats " << run.repeats
                                 << ", invalid " << run.invalid << ", first break at " << run.firstBreak;
        EXPECT_EQ(c, run.channel);
    }
    EXPECT_TRUE(j62().Violations().empty()) << j62().Violations().size() << " stream format violations";
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingBitExact,
                         testing::Combine(testing::Values(44100u, 48000u),
                                          testing::Values(48u, 95u, 256u, 449u, 450u, 494u, 495u, 512u),
                                          testing::Values(2u, 5u, 9u)),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::to_string(std::get<0>(info.param)) + "Hz_" +
                                    std::to_string(std::get<1>(info.param)) + "samples_" +
                                    std::to_string(std::get<2>(info.param)) + "irps";
                         });

// Ten seconds at each rate: the device receives exactly rate x 10 frames in 10000 bus frames,
// from its first packet on, whatever the packet count per URB.
class StreamingFrameCount : public StreamingTest, public testing::WithParamInterface<std::tuple<ULONG, ULONG>> {};

TEST_P(StreamingFrameCount, TenSecondsCarryExactlyTenSecondsOfFrames)
{
    auto [rate, bufferSize] = GetParam();
    ASSERT_TRUE(Plug());
    Configure(rate, bufferSize, 5);
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 0);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(10100);
    client.Stop();

    std::vector<hwmodel::PlaybackPacket> packets = j62().PlaybackPackets();
    ASSERT_GE(packets.size(), 10000u);
    uint64_t first = packets.front().frame;
    uint64_t frames = 0;
    size_t maxFrames = 0;
    for (const auto& p : packets) {
        if (p.frame < first + 10000) {
            frames += p.frames;
            maxFrames = std::max<size_t>(maxFrames, p.frames);
        }
    }
    EXPECT_EQ((uint64_t)rate * 10, frames);
    EXPECT_LE(maxFrames, rate / 1000 + 1u);
    EXPECT_EQ(1u, winsim::usb::GetPipeStatistics(pdo(), 0x01).IdleStarts) << "the stream had a gap";
    EXPECT_TRUE(j62().Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamingFrameCount,
                         testing::Values(std::make_tuple(44100u, 256u), std::make_tuple(44100u, 512u),
                                         std::make_tuple(44100u, 449u), std::make_tuple(48000u, 512u)), j62test::ReadableName());

} // namespace
} // namespace streamtest

namespace streamtest {
namespace {

// The smallest buffer sizes the engine takes (one packet of the rate), and sizes kept across a
// change to 48000 Hz, which lifts them to its packet of 48 frames: two seconds carry exactly
// the rate in frames, and the client's stream reaches the device with no frame inserted or lost.
struct SmallBufferCase {
    const char* name;
    ULONG rate;
    ULONG bufferSize;
    ULONG changeTo; // 0: no rate change after the buffer size was set
    ULONG streamedSize;
};

class StreamingSmallBuffer : public StreamingTest, public testing::WithParamInterface<SmallBufferCase> {};

TEST_P(StreamingSmallBuffer, TheDeviceGetsExactlyTheRateWithNoFrameInsertedOrLost)
{
    const SmallBufferCase& c = GetParam();
    ASSERT_TRUE(Plug());
    Configure(c.rate, c.bufferSize, 5);
    ULONG rate = c.rate;
    if (c.changeTo != 0) {
        rate = c.changeTo;
        j62sim::OnMachine([&] { ASSERT_EQ(STATUS_SUCCESS, engine()->SetSamplerate(rate, 0)); });
    }
    ASSERT_EQ(c.streamedSize, engine()->StatusBlock->BufferSize);
    ASSERT_EQ(c.streamedSize, engine()->GetBufferSize());
    ULONG outChannels = engine()->OutChannels;
    ULONG packets = engine()->OutPacketsPerUrb;

    j62sim::EngineClient& client = AddClient(CLIENT_WDM, outChannels, 0);
    client.SetSource(Counter);
    j62().ClearPlayback();
    client.Start();
    machine().Advance(2100);
    client.Stop();

    std::vector<hwmodel::PlaybackPacket> sent = j62().PlaybackPackets();
    ASSERT_GE(sent.size(), 2000u);
    uint64_t first = sent.front().frame;
    uint64_t frames = 0;
    for (const auto& p : sent) {
        frames += p.frame < first + 2000 ? p.frames : 0;
    }
    EXPECT_EQ((uint64_t)rate * 2, frames);

    uint64_t silence = FramesOfUrbs(rate, packets, 5) + c.streamedSize;
    for (ULONG ch = 0; ch < outChannels; ch++) {
        std::vector<int16_t> stream = Sounding(j62().PlaybackSamples(ch), silence);
        ASSERT_GE(stream.size(), (size_t)rate) << "channel " << ch;
        hwmodel::CounterRun run = hwmodel::FindCounterRun(stream);
        EXPECT_TRUE(run.Clean()) << "channel " << ch << ": gaps " << run.gaps << ", repeats " << run.repeats
                                 << ", invalid " << run.invalid << ", first break at " << run.firstBreak;
        EXPECT_EQ(0u, run.start) << "channel " << ch;
    }
    EXPECT_TRUE(j62().Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingSmallBuffer,
                         testing::Values(SmallBufferCase{"Packet44100", 44100, 45, 0, 45},
                                         SmallBufferCase{"Size47At44100", 44100, 47, 0, 47},
                                         SmallBufferCase{"Packet48000", 48000, 48, 0, 48},
                                         SmallBufferCase{"Size45LiftedAt48000", 44100, 45, 48000, 48},
                                         SmallBufferCase{"Size47LiftedAt48000", 44100, 47, 48000, 48},
                                         SmallBufferCase{"Size50KeptAt48000", 44100, 50, 48000, 50}),
                         [](const testing::TestParamInfo<SmallBufferCase>& info) { return info.param.name; });

} // namespace
} // namespace streamtest
