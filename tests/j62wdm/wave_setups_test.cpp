// Windows streams at the device's other settings: both rates, several buffer sizes and IRP
// numbers (set as the panel sets them), render bit-exact on the pair's channels and capture
// bit-exact through the loopback.
#include <algorithm>
#include <limits>
#include <string>

#include "engine_probe.h"
#include "wave_client.h"
#include "wdm_fixture.h"
#include "device_list.h"

namespace j62test {
namespace {

// Values run from 1 to 31000, so a pattern sample is never 0 and can't be taken for silence.
// Channel 0 starts 1, 14, 27 and channel 1 starts at 4002, which exposes swapped channels. A
// channel repeats only after 31000 frames, more than the test plays, so a lost or doubled frame
// shows as a mismatch.
int16_t Pattern(size_t frame, uint32_t channel) { return (int16_t)(((frame * 13 + channel * 4001) % 31000) + 1); }

// One row of settings and the stream to run on them. firstDeviceChannel has to be the device
// channel on which the filter's first stream channel plays, since the test looks for the pattern
// there.
struct DeviceSetup {
    ULONG rate, bufferSize, irps;
    const wchar_t* filter;
    uint32_t channels;
    uint32_t firstDeviceChannel;
    winsim::portcls::MappingShape shape;
};

class WaveSetupTest : public WdmTest, public testing::WithParamInterface<DeviceSetup> {
protected:
    hwmodel::J62Config Config() const override
    {
        hwmodel::J62Config config;
        // Loopbacks exist for the first four device channels only, which limits the setups whose
        // capture can be checked.
        config.inputs = {hwmodel::InputSource::Loopback(0, 16), hwmodel::InputSource::Loopback(1, 16),
                         hwmodel::InputSource::Loopback(2, 16), hwmodel::InputSource::Loopback(3, 16)};
        return config;
    }
    // The panel's way: the settings with the rate and IRP number loaded, then the buffer size.
    void Configure(const DeviceSetup& s)
    {
        j62sim::UserProcess panel = j62sim::StartProcess("panel");
        panel.Run([&] {
            DeviceList list;
            ASSERT_GT(list.EnsureOpen(), 0);
            list.Select(0);
            // The current record is read first and two fields changed, so loading it leaves the
            // other settings as they were.
            CTL_MIXER_SETTINGS settings;
            ASSERT_TRUE(list.GetSettings(&settings));
            settings.SampleRate = s.rate;
            settings.IrpNumber = s.irps;
            ASSERT_TRUE(list.LoadSettings(&settings));
            ASSERT_TRUE(list.SetBufferSize(s.bufferSize, 1));
            list.CloseDevices();
        });
        panel.Exit();
        // Checks that the engine really took the size; otherwise a row could pass while running at
        // another one.
        ASSERT_EQ(s.bufferSize, ViewEngine(machine()).bufferSize);
    }
};

// Counts the frames that match the pattern from the first non-zero sample on, stopping at the
// first mismatch or after the given number of frames. That sample must be frame 0: if the stream
// lost its first frame, channel 0 would begin with 14 instead of 1 and the result would be 0. An
// all-silent channel also gives 0.
size_t ExactFrames(const std::vector<int16_t>& channel, uint32_t streamChannel, size_t frames)
{
    auto it = std::find_if(channel.begin(), channel.end(), [](int16_t v) { return v != 0; });
    if (it == channel.end()) return 0;
    size_t start = it - channel.begin(), n = 0;
    while (n < frames && start + n < channel.size() && channel[start + n] == Pattern(n, streamChannel)) n++;
    return n;
}

TEST_P(WaveSetupTest, RenderAndCaptureAreBitExact)
{
    const DeviceSetup& s = GetParam();
    winsim::portcls::SetMappingShape(s.shape);
    Configure(s);
    // A fifth of a second: 9600 frames at 48000 Hz, 8820 at 44100 Hz.
    const size_t frames = s.rate / 5;
    std::vector<int16_t> source(frames * s.channels);
    for (size_t f = 0; f < frames; f++)
        for (uint32_t c = 0; c < s.channels; c++) source[f * s.channels + c] = Pattern(f, c);
    j62sim::WaveClient render, capture;
    // Capture is compared only for stereo streams on the looped-back channels; the QVD_Wave4 rows,
    // with 4 and 6 channels, check rendering alone.
    bool withCapture = s.firstDeviceChannel < 4 && s.channels == 2;
    AsClient([&] {
        // A rate of 0 leaves the choice to the client, and the next check requires it to be the
        // rate the panel has set.
        ASSERT_EQ(STATUS_SUCCESS, render.Open(s.filter, false, {s.channels, 0, 16}));
        ASSERT_EQ(s.rate, render.Format().Rate);
        if (withCapture) {
            ASSERT_EQ(STATUS_SUCCESS, capture.Open(s.filter, true, {2, s.rate, 16}));
            // Capture runs before render starts, so the recording opens with silence and holds the
            // pattern from its first frame.
            ASSERT_EQ(STATUS_SUCCESS, capture.Run());
        }
        render.SetSource(source);
        ASSERT_EQ(STATUS_SUCCESS, render.Run());
    });
    // 500 ms for 200 ms of sound leaves time for buffering at both ends. The clients have to be
    // pumped regularly, or they stop refilling and collecting buffers.
    for (int ms = 0; ms < 500; ms += 10) {
        machine().Advance(10);
        AsClient([&] {
            render.Pump();
            if (withCapture) capture.Pump();
        });
    }
    AsClient([&] {
        render.Close();
        capture.Close();
    });
    // A stereo pair plays its first two channels; the multichannel pair all of them.
    const uint32_t played = std::wstring(s.filter) == L"QVD_Wave4" ? s.channels : 2;
    for (uint32_t c = 0; c < played; c++)
        EXPECT_EQ(frames, ExactFrames(j62().PlaybackSamples(s.firstDeviceChannel + c), c, frames))
            << "device channel " << s.firstDeviceChannel + c;
    if (withCapture) {
        for (uint32_t c = 0; c < 2; c++) {
            std::vector<int16_t> ch;
            // The recording is interleaved stereo, so every second sample from c on belongs to
            // channel c.
            for (size_t i = c; i < capture.Recorded().size(); i += 2) ch.push_back(capture.Recorded()[i]);
            EXPECT_EQ(frames, ExactFrames(ch, c, frames)) << "captured channel " << c;
        }
    }
}

// Builds names such as 48000Hz_256_4irps_Wave1_2ch_Odd. substr(4) drops the "QVD_" prefix. The
// names must differ between rows, and the shapes array is indexed by the enum value, so its order
// has to follow MappingShape.
std::string SetupName(const testing::TestParamInfo<DeviceSetup>& info)
{
    const char* shapes[] = {"Whole", "Pages", "Odd"};
    const DeviceSetup& s = info.param;
    return std::to_string(s.rate) + "Hz_" + std::to_string(s.bufferSize) + "_" + std::to_string(s.irps) + "irps_" +
           winsim::Utf8FromWide(s.filter).substr(4) + "_" + std::to_string(s.channels) + "ch_" + shapes[(int)s.shape];
}

using winsim::portcls::MappingShape;
// The rows mix rates, buffer sizes, IRP numbers and mapping shapes rather than crossing them all.
// 441 frames, 10 ms at 44100 Hz, is the one size that is not a power of two.
INSTANTIATE_TEST_SUITE_P(Settings, WaveSetupTest,
                         testing::Values(DeviceSetup{48000, 256, 4, L"QVD_Wave1", 2, 0, MappingShape::Odd},
                                         DeviceSetup{48000, 512, 8, L"QVD_Wave2", 2, 2, MappingShape::Pages},
                                         DeviceSetup{48000, 128, 2, L"QVD_Wave4", 4, 0, MappingShape::Odd},
                                         DeviceSetup{44100, 64, 2, L"QVD_Wave1", 2, 0, MappingShape::Odd},
                                         DeviceSetup{44100, 512, 10, L"QVD_Wave2", 2, 2, MappingShape::Whole},
                                         DeviceSetup{44100, 441, 3, L"QVD_Wave4", 6, 0, MappingShape::Pages}),
                         SetupName);

} // namespace
} // namespace j62test
