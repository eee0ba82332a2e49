// Windows streams through the wave filters, end to end: a client of the machine plays and
// records through kernel streaming and port-class mappings of every shape; the hardware model
// checks what reached the device and loops it back.
#include <algorithm>

#include "wdm_fixture.h"
#include "wave_client.h"

namespace j62test {
namespace {

using winsim::portcls::MappingShape;

// A non-zero pattern that tells frames and channels apart.
int16_t Pattern(size_t frame, uint32_t channel) { return (int16_t)(((frame * 7 + channel * 3001) % 32000) + 1); }

std::vector<int16_t> PatternSamples(size_t frames, uint32_t channels)
{
    std::vector<int16_t> s(frames * channels);
    for (size_t f = 0; f < frames; f++)
        for (uint32_t c = 0; c < channels; c++) s[f * channels + c] = Pattern(f, c);
    return s;
}

// Where the pattern starts in a recorded channel (the samples before it are silence), -1 if nowhere.
long StartOf(const std::vector<int16_t>& channel)
{
    auto it = std::find_if(channel.begin(), channel.end(), [](int16_t v) { return v != 0; });
    return it == channel.end() ? -1 : (long)(it - channel.begin());
}

class WaveStreamingTest : public WdmTest {
protected:
    // Plays frames of the pattern through the pin and runs the clock until all came back.
    void Play(j62sim::WaveClient& wave, size_t frames, j62sim::WaveClient* capture = nullptr)
    {
        AsClient([&] { wave.SetSource(PatternSamples(frames, wave.Format().Channels)); });
        AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, wave.Run()); });
        uint64_t until = j62().PlaybackFrames() + 2 * frames + 8000;
        for (int ms = 0; ms < 3000 && j62().PlaybackFrames() < until; ms += 10) {
            machine().Advance(10);
            AsClient([&] {
                wave.Pump();
                if (capture) capture->Pump();
            });
        }
    }
};

struct RenderCase {
    const wchar_t* filter;
    uint32_t channels;
    uint32_t firstDeviceChannel;
    uint32_t deviceChannels; // channels of the pair that reach the device
    MappingShape shape;
};

class RenderTest : public WaveStreamingTest, public testing::WithParamInterface<RenderCase> {};

// Each pair plays bit-exactly on its own device channels, whatever the mapping shapes; a pair
// never writes channels that are not its own.
TEST_P(RenderTest, PlaysBitExactOnItsChannels)
{
    const RenderCase& c = GetParam();
    winsim::portcls::SetMappingShape(c.shape);
    j62sim::WaveClient wave;
    AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, wave.Open(c.filter, false, {c.channels, 0, 16})); });
    const size_t frames = 4800;
    Play(wave, frames);
    AsClient([&] { wave.Close(); });

    for (uint32_t d = 0; d < j62().PlaybackChannels(); d++) {
        std::vector<int16_t> played = j62().PlaybackSamples(d);
        bool own = d >= c.firstDeviceChannel && d < c.firstDeviceChannel + c.deviceChannels;
        if (!own) {
            EXPECT_EQ(-1, StartOf(played)) << "device channel " << d << " is not the stream's";
            continue;
        }
        uint32_t streamChannel = d - c.firstDeviceChannel;
        long start = StartOf(played);
        ASSERT_GE(start, 0) << "device channel " << d;
        ASSERT_GE(played.size(), (size_t)start + frames) << "device channel " << d;
        size_t mismatches = 0;
        for (size_t f = 0; f < frames; f++)
            if (played[start + f] != Pattern(f, streamChannel)) mismatches++;
        EXPECT_EQ(0u, mismatches) << "device channel " << d << " from frame " << start;
    }
}

std::string RenderCaseName(const testing::TestParamInfo<RenderCase>& info)
{
    const char* shapes[] = {"Whole", "Pages", "Odd"};
    std::string name = winsim::Utf8FromWide(info.param.filter).substr(4);
    return name + "_" + std::to_string(info.param.channels) + "ch_" + shapes[(int)info.param.shape];
}

INSTANTIATE_TEST_SUITE_P(
    PairsAndShapes, RenderTest,
    testing::Values(RenderCase{L"QVD_Wave1", 2, 0, 2, MappingShape::Whole},
                    RenderCase{L"QVD_Wave1", 2, 0, 2, MappingShape::Pages},
                    RenderCase{L"QVD_Wave1", 2, 0, 2, MappingShape::Odd},
                    RenderCase{L"QVD_Wave2", 2, 2, 2, MappingShape::Odd},
                    RenderCase{L"QVD_Wave3", 2, 4, 2, MappingShape::Pages},
                    // A six-channel stream on a stereo pair plays its first two channels there only.
                    RenderCase{L"QVD_Wave1", 6, 0, 2, MappingShape::Whole},
                    RenderCase{L"QVD_Wave3", 6, 4, 2, MappingShape::Odd},
                    RenderCase{L"QVD_Wave4", 4, 0, 4, MappingShape::Odd},
                    RenderCase{L"QVD_Wave4", 6, 0, 6, MappingShape::Pages}),
    RenderCaseName);

hwmodel::J62Config LoopbackConfig()
{
    hwmodel::J62Config config;
    config.inputs = {hwmodel::InputSource::Loopback(0, 64), hwmodel::InputSource::Loopback(1, 64),
                     hwmodel::InputSource::Loopback(2, 64), hwmodel::InputSource::Loopback(3, 64)};
    return config;
}

class LoopbackStreamingTest : public WaveStreamingTest {
protected:
    hwmodel::J62Config Config() const override { return LoopbackConfig(); }
    // Plays 4800 frames of the pattern on the render pin of `device` and checks that its capture
    // pin records them back through the device's loopback, bit-exact on both channels.
    void ExpectCaptureRecordsTheRenderStream(const wchar_t* device)
    {
        j62sim::WaveClient render, capture;
        AsClient([&] {
            ASSERT_EQ(STATUS_SUCCESS, render.Open(device, false, {2, 0, 16}));
            ASSERT_EQ(STATUS_SUCCESS, capture.Open(device, true, {2, render.Format().Rate, 16}));
            ASSERT_EQ(STATUS_SUCCESS, capture.Run());
        });
        Play(render, 4800, &capture);
        AsClient([&] {
            capture.Pump();
            render.Close();
            capture.Close();
        });
        std::vector<int16_t> left;
        for (size_t i = 0; i < capture.Recorded().size(); i += 2) left.push_back(capture.Recorded()[i]);
        long start = StartOf(left);
        ASSERT_GE(start, 0);
        ASSERT_GE(left.size(), (size_t)start + 4800);
        size_t mismatches = 0;
        for (size_t f = 0; f < 4800; f++) {
            if (capture.Recorded()[2 * (start + f)] != Pattern(f, 0)) mismatches++;
            if (capture.Recorded()[2 * (start + f) + 1] != Pattern(f, 1)) mismatches++;
        }
        EXPECT_EQ(0u, mismatches) << "from frame " << start;
    }
};

using LoopbackStreamingTestWave1 = LoopbackStreamingTest;

// A capture stream of QVD_Wave1 records what the device's loopback gives back of a render stream
// of the same pair.
TEST_F(LoopbackStreamingTestWave1, CaptureRecordsTheLoopedBackRenderStream)
{
    winsim::portcls::SetMappingShape(MappingShape::Odd);
    ExpectCaptureRecordsTheRenderStream(L"QVD_Wave1");
}

TEST_F(LoopbackStreamingTest, CaptureOfWave2RecordsTheLoopedBackRenderStream)
{
    ExpectCaptureRecordsTheRenderStream(L"QVD_Wave2");
}

} // namespace
} // namespace j62test
