// Formats and revocation of the wave pins: pin creation validates the format (a rate of 0 is
// refused), a stream at another rate is refused while another stream of the device runs, and
// cancelled buffers of a running pin are revoked at DISPATCH_LEVEL without stopping the stream.
#include <algorithm>

#include "wdm_fixture.h"
#include "wave_client.h"

namespace j62test {
namespace {

using WaveFormatTest = WdmTest;

struct FormatCase {
    ULONG channels, rate, bits;
    bool extensible;
    NTSTATUS expected;
};

TEST_F(WaveFormatTest, PinCreationValidatesTheFormat)
{
    const FormatCase cases[] = {
        {2, 44100, 16, true, STATUS_SUCCESS},          {6, 44100, 16, true, STATUS_SUCCESS},
        {2, 44100, 16, false, STATUS_SUCCESS},         {1, 44100, 16, true, STATUS_INVALID_PARAMETER},
        {7, 44100, 16, true, STATUS_INVALID_PARAMETER}, {2, 44100, 24, true, STATUS_INVALID_PARAMETER},
        {2, 32000, 16, true, STATUS_INVALID_PARAMETER}, {2, 0, 16, true, STATUS_INVALID_PARAMETER},
    };
    AsClient([&] {
        winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(L"QVD_Wave1");
        ASSERT_NE(nullptr, filter);
        for (const FormatCase& c : cases) {
            PcmFormat f = MakePcmFormat(c.channels, c.rate, c.bits, c.extensible);
            NTSTATUS status = STATUS_SUCCESS;
            winsim::portcls::Pin* pin = winsim::portcls::CreatePin(filter, 0, &f.DataFormat, &status);
            EXPECT_EQ(c.expected, status) << c.channels << " ch " << c.rate << " Hz " << c.bits << " bits";
            if (pin) winsim::portcls::ClosePin(pin);
        }
        winsim::portcls::CloseFilter(filter);
    });
}

// While QVD_Wave2 renders at the device's rate, a capture stream of QVD_Wave1 at the other rate
// is refused and the device keeps its rate.
TEST_F(WaveFormatTest, CaptureAtAnotherRateIsRefusedWhileAnotherStreamRuns)
{
    j62sim::WaveClient render;
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, render.Open(L"QVD_Wave2", false, {2, 0, 16}));
        ASSERT_EQ(STATUS_SUCCESS, render.Run());
    });
    machine().Advance(20);
    uint32_t rate = render.Format().Rate;
    uint32_t other = rate == 44100 ? 48000 : 44100;
    AsClient([&] {
        winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(L"QVD_Wave1");
        PcmFormat f = MakePcmFormat(2, other);
        NTSTATUS status = STATUS_SUCCESS;
        winsim::portcls::Pin* pin = winsim::portcls::CreatePin(filter, 2, &f.DataFormat, &status);
        EXPECT_EQ(nullptr, pin);
        EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, status);
        if (pin) winsim::portcls::ClosePin(pin);
        winsim::portcls::CloseFilter(filter);
    });
    machine().Advance(20);
    EXPECT_EQ(rate, j62().SampleRate(0x01));
    EXPECT_EQ(rate, j62().SampleRate(0x81));
    AsClient([&] { render.Close(); });
}

// Buffers cancelled on a running pin: port class revokes the mappings at DISPATCH_LEVEL (where
// the stream must not wait for the USB driver's engine), and buffers queued afterwards play.
TEST_F(WaveFormatTest, CancelledBuffersAreRevokedAndTheStreamGoesOn)
{
    winsim::portcls::SetMappingShape(winsim::portcls::MappingShape::Odd);
    j62sim::WaveClient render;
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, render.Open(L"QVD_Wave1", false, {2, 0, 16}));
        render.SetSource(std::vector<int16_t>(48000 * 2, 1000));
        ASSERT_EQ(STATUS_SUCCESS, render.Run());
    });
    machine().Advance(30);
    AsClient([&] {
        render.Pump();
        winsim::portcls::CancelBuffers(render.PinHandle());
        EXPECT_EQ(0u, winsim::portcls::QueuedBuffers(render.PinHandle()));
    });
    j62().ClearPlayback();
    std::vector<int16_t> tone(4800 * 2, 2000);
    std::vector<uint8_t> buffer((uint8_t*)tone.data(), (uint8_t*)(tone.data() + tone.size()));
    AsClient([&] { winsim::portcls::SubmitBuffer(render.PinHandle(), buffer.data(), (ULONG)buffer.size()); });
    machine().Advance(200);
    std::vector<int16_t> played = j62().PlaybackSamples(0);
    // The period begun when the buffers were cancelled starts again; at most one period (512
    // frames at the largest buffer size) of the new buffer is lost to it.
    long count = std::count(played.begin(), played.end(), (int16_t)2000);
    EXPECT_GE(count, 4800 - 512);
    EXPECT_LE(count, 4800);
    AsClient([&] { render.Close(); });
}

} // namespace
} // namespace j62test
