// A sample split across stream buffers survives PAUSE and RUN: a client whose buffers are not
// whole samples (1001 bytes) runs the stream dry in the middle of a sample, pauses, runs again
// and goes on; what reached the device (render) or the client (capture, through the loopback)
// stays sample- and channel-aligned for the rest of the stream.
#include <algorithm>

#include "wave_client.h"
#include "wdm_fixture.h"

namespace j62test {
namespace {

int16_t Pattern(size_t frame, uint32_t channel) { return (int16_t)(((frame * 5 + channel * 7001) % 30000) + 1); }

// Frames (left, right) that both are pattern samples of the same frame; and frames that are
// not silence and are not.
struct Alignment {
    size_t aligned = 0, broken = 0;
};
Alignment Check(const std::vector<int16_t>& left, const std::vector<int16_t>& right)
{
    Alignment a;
    for (size_t i = 0; i < std::min(left.size(), right.size()); i++) {
        if (left[i] == 0 && right[i] == 0) continue;
        int v = left[i] - 1;
        if (v >= 0 && v % 5 == 0 && right[i] == Pattern((size_t)v / 5, 1)) a.aligned++;
        else a.broken++;
    }
    return a;
}

const ULONG kOddBuffer = 1001;

class WaveSplitTest : public WdmTest {
protected:
    hwmodel::J62Config Config() const override
    {
        hwmodel::J62Config config;
        config.inputs = {hwmodel::InputSource::Loopback(0, 32), hwmodel::InputSource::Loopback(1, 32)};
        return config;
    }
    void SetUp() override
    {
        WdmTest::SetUp();
        const size_t frames = 48000;
        bytes_.resize(frames * 4);
        for (size_t f = 0; f < frames; f++) {
            int16_t s[2] = {Pattern(f, 0), Pattern(f, 1)};
            memcpy(&bytes_[4 * f], s, 4);
        }
    }
    winsim::portcls::Pin* Open(ULONG pinId, ULONG rate = 0)
    {
        winsim::portcls::Pin* pin = nullptr;
        AsClient([&] {
            filter_ = winsim::portcls::OpenFilter(L"QVD_Wave1");
            ULONG r = rate ? rate : j62sim::DeviceRate(filter_);
            PcmFormat f = MakePcmFormat(2, r);
            NTSTATUS status = STATUS_SUCCESS;
            pin = winsim::portcls::CreatePin(filter_, pinId, &f.DataFormat, &status);
            ASSERT_EQ(STATUS_SUCCESS, status);
        });
        return pin;
    }
    void Close(winsim::portcls::Pin* pin)
    {
        AsClient([&] {
            winsim::portcls::ClosePin(pin);
            winsim::portcls::CloseFilter(filter_);
        });
    }
    // Queues n odd-sized buffers of the byte stream (render: the pattern; capture: room).
    void Queue(winsim::portcls::Pin* pin, size_t n, std::vector<std::vector<uint8_t>>* room = nullptr)
    {
        AsClient([&] {
            for (size_t i = 0; i < n; i++) {
                if (room) {
                    room->emplace_back(kOddBuffer, 0);
                    winsim::portcls::SubmitBuffer(pin, room->back().data(), kOddBuffer);
                } else {
                    winsim::portcls::SubmitBuffer(pin, &bytes_[at_], kOddBuffer);
                    at_ += kOddBuffer;
                }
            }
        });
    }
    void Step(winsim::portcls::Pin* pin, KSSTATE state)
    {
        AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, winsim::portcls::SetPinState(pin, state)); });
    }

    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    winsim::portcls::Filter* filter_ = nullptr;
};

TEST_F(WaveSplitTest, RenderPausedInTheMiddleOfASampleStaysAligned)
{
    winsim::portcls::Pin* pin = Open(0);
    Queue(pin, 3); // 3003 bytes: the stream runs dry with one byte of a sample taken
    Step(pin, KSSTATE_RUN);
    machine().Advance(60);
    for (int i = 0; i < 3; i++) {
        Step(pin, KSSTATE_PAUSE);
        machine().Advance(5);
        Queue(pin, 5);
        Step(pin, KSSTATE_RUN);
        machine().Advance(60);
    }
    Close(pin);
    Alignment a = Check(j62().PlaybackSamples(0), j62().PlaybackSamples(1));
    // Only a frame that straddles a pause may mix two moments (what was in the ring at PAUSE
    // is not played).
    EXPECT_LE(a.broken, 3u);
    EXPECT_GE(a.aligned, at_ / 4 / 2);
}

TEST_F(WaveSplitTest, CapturePausedInTheMiddleOfASampleStaysAligned)
{
    winsim::portcls::Pin* render = Open(0);
    winsim::portcls::Pin* capture = nullptr;
    AsClient([&] {
        PcmFormat f = MakePcmFormat(2, j62sim::DeviceRate(filter_));
        NTSTATUS status = STATUS_SUCCESS;
        capture = winsim::portcls::CreatePin(filter_, 2, &f.DataFormat, &status);
        ASSERT_EQ(STATUS_SUCCESS, status);
        winsim::portcls::SubmitBuffer(render, bytes_.data(), (ULONG)bytes_.size());
    });
    Step(render, KSSTATE_RUN);
    std::vector<std::vector<uint8_t>> room;
    Queue(capture, 3, &room);
    Step(capture, KSSTATE_RUN);
    machine().Advance(60);
    for (int i = 0; i < 3; i++) {
        Step(capture, KSSTATE_PAUSE);
        machine().Advance(5);
        Queue(capture, 5, &room);
        Step(capture, KSSTATE_RUN);
        machine().Advance(60);
    }
    std::vector<uint8_t> recorded;
    AsClient([&] {
        for (auto& b : winsim::portcls::TakeCompleted(capture))
            if (!b.Cancelled) recorded.insert(recorded.end(), (uint8_t*)b.Data, (uint8_t*)b.Data + b.Size);
    });
    AsClient([&] { winsim::portcls::ClosePin(render); });
    Close(capture);
    ASSERT_GE(recorded.size(), 10 * kOddBuffer);
    // The buffers hold one byte stream of frames from its first byte on.
    std::vector<int16_t> left, right;
    for (size_t i = 0; i + 4 <= recorded.size(); i += 4) {
        int16_t s[2];
        memcpy(s, &recorded[i], 4);
        left.push_back(s[0]);
        right.push_back(s[1]);
    }
    Alignment a = Check(left, right);
    EXPECT_LE(a.broken, 3u) << "only a frame that straddles a pause";
    EXPECT_GT(a.aligned, 2000u);
}

} // namespace
} // namespace j62test
