// A Windows stream and an ASIO client of the engine at once, each on its own device channels:
// both reach the device bit-exactly. (The ASIO client is the bench's engine client in the ASIO
// slot; the ASIO driver itself is another deliverable.)
#include <algorithm>

#include "demo_streaming.h"
#include "wave_client.h"
#include "wdm_fixture.h"

namespace j62test {
namespace {

int16_t Windows(size_t f, uint32_t c) { return (int16_t)((f * 3 + c * 1000) % 20000 + 1); }
int16_t Asio(uint64_t f, uint32_t c) { return (int16_t)(-(int16_t)((f * 11 + c * 5000) % 20000) - 1); }

// Where a channel's first non-zero sample is, and whether the stream from there is exact.
size_t ExactFrom(const std::vector<int16_t>& played, const std::function<int16_t(size_t)>& expected, size_t frames)
{
    auto it = std::find_if(played.begin(), played.end(), [](int16_t v) { return v != 0; });
    if (it == played.end()) return 0;
    size_t start = it - played.begin(), n = 0;
    while (n < frames && start + n < played.size() && played[start + n] == expected(n)) n++;
    return n;
}

using WaveWithAsioTest = WdmTest;

TEST_F(WaveWithAsioTest, AWindowsStreamAndAnAsioClientPlayOnTheirOwnChannels)
{
    j62sim::EngineClient asio(j62sim::J62Engine(machine()), 2 /* CLIENT_ASIO */, 2, 0);
    asio.SetSource(Asio);
    asio.Start();
    const size_t frames = 8820;
    std::vector<int16_t> source(frames * 2);
    for (size_t f = 0; f < frames; f++)
        for (uint32_t c = 0; c < 2; c++) source[2 * f + c] = Windows(f, c);
    j62sim::WaveClient wave;
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, wave.Open(L"QVD_Wave2", false, {2, 0, 16}));
        wave.SetSource(source);
        ASSERT_EQ(STATUS_SUCCESS, wave.Run());
    });
    for (int ms = 0; ms < 400; ms += 10) {
        machine().Advance(10);
        AsClient([&] { wave.Pump(); });
    }
    AsClient([&] { wave.Close(); });
    asio.Stop();

    for (uint32_t c = 0; c < 2; c++) {
        // The ASIO client's first frames may be silence of its own; its stream is exact from the
        // first sample it played.
        std::vector<int16_t> played = j62().PlaybackSamples(c);
        auto first = std::find_if(played.begin(), played.end(), [](int16_t v) { return v != 0; });
        ASSERT_NE(played.end(), first) << "ASIO channel " << c;
        int16_t v = *first;
        uint64_t f0 = 0;
        while (Asio(f0, c) != v && f0 < 20000) f0++;
        EXPECT_GE(ExactFrom(played, [&](size_t n) { return Asio(f0 + n, c); }, frames), frames) << "ASIO channel " << c;
        EXPECT_GE(ExactFrom(j62().PlaybackSamples(2 + c), [&](size_t n) { return Windows(n, c); }, frames), frames)
            << "Windows channel " << c;
    }
}

} // namespace
} // namespace j62test
