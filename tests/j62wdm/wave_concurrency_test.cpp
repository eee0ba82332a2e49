// A service routine on another CPU beside the client's state calls: the period callback's
// service is pending when the client walks a running pin to STOP, runs while the steps run and
// is slow to get its mappings, so that without one lock for ring, mapping and state it would
// copy into a ring that STOP has freed. The stream keeps playing aligned afterwards.
#include <algorithm>

#include "kernel/winsim_kernel.h"
#include "wave_client.h"
#include "wdm_fixture.h"

namespace j62test {
namespace {

int16_t Pattern(size_t frame, uint32_t channel) { return (int16_t)(((frame * 5 + channel * 7001) % 30000) + 1); }

class WaveConcurrencyTest : public WdmTest {
protected:
    winsim::portcls::ServiceMode ServiceMode() const override { return winsim::portcls::ServiceMode::Concurrent; }
};

TEST_F(WaveConcurrencyTest, AServicePendingAtPauseNeverTouchesAFreedRing)
{
    const size_t frames = 44100;
    std::vector<int16_t> source(frames * 2);
    for (size_t f = 0; f < frames; f++) {
        source[2 * f] = Pattern(f, 0);
        source[2 * f + 1] = Pattern(f, 1);
    }
    // Mappings of uneven sizes: every period asks port class for mappings.
    winsim::portcls::SetMappingShape(winsim::portcls::MappingShape::Odd);
    winsim::portcls::Filter* filter = nullptr;
    winsim::portcls::Pin* pin = nullptr;
    AsClient([&] {
        filter = winsim::portcls::OpenFilter(L"QVD_Wave1");
        PcmFormat f = MakePcmFormat(2, j62sim::DeviceRate(filter));
        NTSTATUS status = STATUS_SUCCESS;
        pin = winsim::portcls::CreatePin(filter, 0, &f.DataFormat, &status);
        ASSERT_EQ(STATUS_SUCCESS, status);
    });
    ASSERT_NE(nullptr, pin);
    // Another stream keeps the engine running, so that stopping this one waits for nothing.
    j62sim::WaveClient other;
    AsClient([&] {
        ASSERT_EQ(STATUS_SUCCESS, other.Open(L"QVD_Wave2", false, {2, 0, 16}));
        ASSERT_EQ(STATUS_SUCCESS, other.Run());
    });
    int raced = 0;
    for (int i = 0; i < 12; i++) {
        AsClient([&] {
            winsim::portcls::SubmitBuffer(pin, source.data(), (ULONG)(source.size() * 2));
            ASSERT_EQ(STATUS_SUCCESS, winsim::portcls::SetPinState(pin, KSSTATE_RUN));
        });
        // Until a period callback has asked for service that has not run yet.
        if (winsim::AdvanceUntil([&] { return winsim::portcls::ServicePending(pin); }, 100)) raced++;
        AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, winsim::portcls::SetPinState(pin, KSSTATE_STOP)); });
        machine().Advance(3);
    }
    EXPECT_EQ(12, raced) << "every walk to STOP began with a service pending";
    // Playing on after the walks: every frame the device got is a whole frame of the source.
    j62().ClearPlayback();
    AsClient([&] {
        winsim::portcls::SubmitBuffer(pin, source.data(), (ULONG)(source.size() * 2));
        ASSERT_EQ(STATUS_SUCCESS, winsim::portcls::SetPinState(pin, KSSTATE_RUN));
    });
    machine().Advance(300);
    AsClient([&] {
        winsim::portcls::ClosePin(pin);
        winsim::portcls::CloseFilter(filter);
        other.Close();
    });
    std::vector<int16_t> left = j62().PlaybackSamples(0), right = j62().PlaybackSamples(1);
    size_t whole = 0, broken = 0;
    for (size_t i = 0; i < std::min(left.size(), right.size()); i++) {
        if (left[i] == 0 && right[i] == 0) continue;
        int v = left[i] - 1;
        if (v >= 0 && v % 5 == 0 && right[i] == Pattern((size_t)v / 5, 1)) whole++;
        else broken++;
    }
    EXPECT_EQ(0u, broken);
    EXPECT_GT(whole, 10000u);
}

} // namespace
} // namespace j62test
