// The kernel-streaming states of a wave stream and what they leave in the USB audio driver's
// engine (channels started, period ring attached, period callback registered), positions in
// bytes and 100-ns units, and power: D3 stops the engine, D0 lets streams run again.
#include <algorithm>

#include "engine_probe.h"
#include "wave_client.h"
#include "wdm_fixture.h"

namespace j62test {
namespace {

struct StateCase {
    const wchar_t* filter;
    bool capture;
    uint32_t channels;
    int slot;          // client slot in the engine
    uint32_t expected; // engine channels of the stream
    int sno;
};

class WaveStateTest : public WdmTest, public testing::WithParamInterface<StateCase> {};

TEST_P(WaveStateTest, EachStateLeavesTheEngineAsTheCommandsSay)
{
    const StateCase& c = GetParam();
    const int dir = c.capture ? 1 : 0;
    const int pin = c.capture ? 2 : 0;
    auto attachedMask = [&](const EngineView& v) {
        uint32_t m = 0;
        for (int ch = 0; ch < 6; ch++)
            if (v.attached[c.slot][dir][ch]) m |= 1u << ch;
        return m;
    };
    j62sim::WaveClient wave;
    AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, wave.Open(c.filter, c.capture, {c.channels, 0, 16})); });
    EngineView v = ViewEngine(machine());
    ASSERT_TRUE(v.present);
    EXPECT_EQ(0u, Mask(v, c.slot, dir)) << "PAUSE before RUN";
    EXPECT_EQ(0u, attachedMask(v));
    EXPECT_FALSE(v.callback[dir][c.sno][pin]);

    AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, wave.Run()); });
    v = ViewEngine(machine());
    EXPECT_EQ(c.expected, Mask(v, c.slot, dir)) << "RUN";
    EXPECT_EQ(c.expected, attachedMask(v));
    EXPECT_TRUE(v.callback[dir][c.sno][pin]);

    AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, wave.Pause()); });
    v = ViewEngine(machine());
    EXPECT_EQ(0u, Mask(v, c.slot, dir)) << "PAUSE";
    EXPECT_EQ(c.expected, attachedMask(v)) << "the ring stays attached from RUN to STOP";
    EXPECT_FALSE(v.callback[dir][c.sno][pin]);

    AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, wave.Run()); });
    v = ViewEngine(machine());
    EXPECT_EQ(c.expected, Mask(v, c.slot, dir)) << "RUN again";
    EXPECT_TRUE(v.callback[dir][c.sno][pin]);

    AsClient([&] { wave.Close(); });
    v = ViewEngine(machine());
    EXPECT_EQ(0u, Mask(v, c.slot, dir)) << "STOP";
    EXPECT_EQ(0u, attachedMask(v));
    EXPECT_FALSE(v.callback[dir][c.sno][pin]);
}

std::string StateCaseName(const testing::TestParamInfo<StateCase>& info)
{
    return winsim::Utf8FromWide(info.param.filter).substr(4) + (info.param.capture ? "_capture_" : "_render_") +
           std::to_string(info.param.channels) + "ch";
}

INSTANTIATE_TEST_SUITE_P(Pins, WaveStateTest,
                         testing::Values(StateCase{L"QVD_Wave1", false, 2, 0, 0x03, 0},
                                         StateCase{L"QVD_Wave2", false, 2, 0, 0x0C, 1},
                                         StateCase{L"QVD_Wave3", false, 6, 0, 0x30, 2},
                                         StateCase{L"QVD_Wave4", false, 6, 1, 0x3F, 3},
                                         StateCase{L"QVD_Wave1", true, 2, 0, 0x03, 0},
                                         StateCase{L"QVD_Wave2", true, 2, 0, 0x0C, 1}),
                         StateCaseName);

using WavePositionTest = WdmTest;

// Positions count the completed periods (less one, while the device answers no position of its
// own) in bytes, and NormalizePhysicalPosition turns them into 100-ns units.
TEST_F(WavePositionTest, PositionsCountCompletedPeriodsInBytesAndTime)
{
    j62sim::WaveClient wave;
    ULONGLONG before = 1;
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, wave.Open(L"QVD_Wave1", false, {2, 0, 16}));
        EXPECT_EQ(STATUS_SUCCESS, winsim::portcls::PinPosition(wave.PinHandle(), &before));
        ASSERT_EQ(STATUS_SUCCESS, wave.Run());
    });
    EXPECT_EQ(0u, before);
    const uint32_t periodBytes = ViewEngine(machine()).bufferSize * 2 * 2;
    ASSERT_NE(0u, periodBytes);
    KSALLOCATOR_FRAMING framing{};
    AsClient([&] { EXPECT_EQ(STATUS_SUCCESS, winsim::portcls::PinAllocatorFraming(wave.PinHandle(), &framing)); });
    EXPECT_EQ(periodBytes, framing.FrameSize);
    EXPECT_EQ(0x80000002u, framing.RequirementsFlags);
    EXPECT_EQ(1u, framing.Frames);

    ULONGLONG last = 0;
    for (int step = 0; step < 5; step++) {
        for (int i = 0; i < 10; i++) {
            machine().Advance(10);
            AsClient([&] { wave.Pump(); });
        }
        ULONGLONG position = 0;
        LONGLONG time = 0;
        AsClient([&] {
            ASSERT_EQ(STATUS_SUCCESS, winsim::portcls::PinPosition(wave.PinHandle(), &position));
            ASSERT_EQ(STATUS_SUCCESS, winsim::portcls::PinPhysicalTime(wave.PinHandle(), &time));
        });
        EXPECT_EQ(0u, position % periodBytes) << step;
        EXPECT_GT(position, last) << step;
        EXPECT_EQ((LONGLONG)(10000000 / 4) * (LONGLONG)position / (LONGLONG)wave.Format().Rate, time) << step;
        last = position;
    }
    // Half a second of 16-bit stereo, give or take two periods and the ring's start.
    const double expected = 0.5 * wave.Format().Rate * 4;
    EXPECT_NEAR(expected, (double)last, 3.0 * periodBytes);
    AsClient([&] { wave.Close(); });
}

using WavePowerTest = WdmTest;

// Sleep sends D3 to the miniports: the engine stops and nothing reaches the device; after the
// resume, a stream the client pauses and runs again plays.
TEST_F(WavePowerTest, D3StopsTheEngineAndD0LetsAStreamRunAgain)
{
    j62sim::WaveClient wave;
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, wave.Open(L"QVD_Wave1", false, {2, 0, 16}));
        wave.SetSource(std::vector<int16_t>(2 * 48000 * 3, 500));
        ASSERT_EQ(STATUS_SUCCESS, wave.Run());
    });
    machine().Advance(50);
    ASSERT_GT(j62().PlaybackFrames(), 0u);
    ASSERT_EQ(STATUS_SUCCESS, machine().Sleep());
    uint64_t asleep = j62().PlaybackFrames();
    machine().Advance(100);
    EXPECT_EQ(asleep, j62().PlaybackFrames()) << "the engine plays nothing in D3";
    ASSERT_EQ(STATUS_SUCCESS, machine().Resume());
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, wave.Pause());
        ASSERT_EQ(STATUS_SUCCESS, wave.Run());
    });
    j62().ClearPlayback();
    for (int i = 0; i < 10; i++) {
        machine().Advance(10);
        AsClient([&] { wave.Pump(); });
    }
    std::vector<int16_t> played = j62().PlaybackSamples(0);
    EXPECT_GT(std::count(played.begin(), played.end(), (int16_t)500), 2000);
    AsClient([&] { wave.Close(); });
}

} // namespace
} // namespace j62test

namespace j62test {
namespace {

using WaveUnplugTest = WdmTest;

// Unplugging the J62 while a Windows stream plays: port class stops the stream and releases the
// subdevices; the client's pin answers STATUS_DEVICE_REMOVED until it closes it, and both
// drivers leave a clean pool.
TEST_F(WaveUnplugTest, UnpluggingWhileStreamingStopsTheStreamAndLeavesNothing)
{
    j62sim::WaveClient wave;
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, wave.Open(L"QVD_Wave1", false, {2, 0, 16}));
        wave.SetSource(std::vector<int16_t>(2 * 44100, 300));
        ASSERT_EQ(STATUS_SUCCESS, wave.Run());
    });
    machine().Advance(50);
    machine().UnplugJ62();
    EXPECT_TRUE(winsim::portcls::Subdevices().empty());
    AsClient([&] {
        EXPECT_EQ(STATUS_DEVICE_REMOVED, winsim::portcls::SetPinState(wave.PinHandle(), KSSTATE_PAUSE));
        wave.Pump();
        wave.Close();
    });
    EXPECT_EQ(0u, winsim::pool::Outstanding("J62WDM").size());
    EXPECT_EQ(0u, winsim::pool::Outstanding("J62DRV").size());
}

} // namespace
} // namespace j62test
