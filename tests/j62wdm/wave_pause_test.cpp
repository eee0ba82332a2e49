// Pausing a capture stream in the middle of a period: the stream's ring, client and period
// positions restart together with the engine's channels, so the copy never runs past the ring's
// end and what the client records after RUN are frames that were played.
#include <algorithm>

#include "wave_client.h"
#include "wdm_fixture.h"

namespace j62test {
namespace {

int16_t Pattern(size_t frame, uint32_t channel) { return (int16_t)(((frame * 5 + channel * 7001) % 30000) + 1); }

class WavePauseTest : public WdmTest {
protected:
    hwmodel::J62Config Config() const override
    {
        hwmodel::J62Config config;
        config.inputs = {hwmodel::InputSource::Loopback(0, 32), hwmodel::InputSource::Loopback(1, 32)};
        return config;
    }
};

// Finds the longest run of the recording that follows the pattern frame by frame.
size_t LongestExactRun(const std::vector<int16_t>& rec)
{
    size_t best = 0;
    for (size_t start = 0; start + 1 < rec.size(); start += 2) {
        if (rec[start] == 0) continue;
        // Which pattern frame is this? The left sample is (5f % 30000) + 1.
        int v = rec[start] - 1;
        if (v % 5 != 0) continue;
        size_t frame = (size_t)v / 5;
        size_t n = 0;
        while (start + 2 * n + 1 < rec.size() && rec[start + 2 * n] == Pattern(frame + n, 0) &&
               rec[start + 2 * n + 1] == Pattern(frame + n, 1))
            n++;
        best = std::max(best, n);
        start += 2 * (n ? n - 1 : 0);
    }
    return best;
}

TEST_F(WavePauseTest, CapturePausedMidPeriodRecordsBitExactAfterRun)
{
    winsim::portcls::SetMappingShape(winsim::portcls::MappingShape::Odd);
    const size_t frames = 48000 * 2;
    std::vector<int16_t> source(frames * 2);
    for (size_t f = 0; f < frames; f++) {
        source[2 * f] = Pattern(f, 0);
        source[2 * f + 1] = Pattern(f, 1);
    }
    j62sim::WaveClient render, capture;
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, render.Open(L"QVD_Wave1", false, {2, 0, 16}));
        // Three capture buffers of 151 frames, refilled every 7 ms: the stream often runs out of
        // mappings in the middle of a period and finishes it when the next buffer comes.
        ASSERT_EQ(STATUS_SUCCESS, capture.Open(L"QVD_Wave1", true, {2, render.Format().Rate, 16}, 151, 3));
        render.SetSource(source);
        ASSERT_EQ(STATUS_SUCCESS, render.Run());
        ASSERT_EQ(STATUS_SUCCESS, capture.Run());
    });
    auto run = [&](int ms) {
        for (int t = 0; t < ms; t += 7) {
            machine().Advance(7);
            AsClient([&] {
                render.Pump();
                capture.Pump();
            });
        }
    };
    run(150);
    for (int i = 0; i < 6; i++) {
        // Pause at uneven moments, with the capture buffers partly filled.
        machine().Advance(3 + i);
        AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, capture.Pause()); });
        machine().Advance(11);
        AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, capture.Run()); });
        run(70);
    }
    size_t before = capture.Recorded().size();
    run(300);
    AsClient([&] {
        render.Close();
        capture.Close();
    });
    std::vector<int16_t> after(capture.Recorded().begin() + (long)before, capture.Recorded().end());
    // The client is slow (frames it has no room for are lost), but every frame it recorded is a
    // frame that was played, in order within each piece.
    size_t invalid = 0;
    for (size_t i = 0; i + 1 < capture.Recorded().size(); i += 2) {
        int16_t l = capture.Recorded()[i], r = capture.Recorded()[i + 1];
        if (l == 0 && r == 0) continue;
        if ((l - 1) % 5 != 0 || r != Pattern((size_t)(l - 1) / 5, 1)) invalid++;
    }
    EXPECT_EQ(0u, invalid);
    EXPECT_GE(LongestExactRun(after), (size_t)(0.05 * render.Format().Rate));
}

} // namespace
} // namespace j62test
