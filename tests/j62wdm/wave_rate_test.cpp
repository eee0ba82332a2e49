// A Windows stream only ever runs at the rate its format says: a stream at the other rate is
// refused while any stream of the device is open, in any state; a rate the device refuses (a
// locked rate) fails the format; the panel's and ASIO's rate changes are refused while Windows
// streams hold their rings, and a stream stopped across such a change is refused at RUN.
#include <algorithm>
#include <limits>
#include <string>

#include "engine_probe.h"
#include "wave_client.h"
#include "wdm_fixture.h"
#include "device_list.h"

namespace j62test {
namespace {

class WaveRateTest : public WdmTest {
protected:
    // The rate the wave filter's intersection answers: the device's current one.
    uint32_t QueriedRate() const
    {
        uint32_t rate = 0;
        AsClient([&] {
            winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(L"QVD_Wave1");
            rate = j62sim::DeviceRate(filter);
            winsim::portcls::CloseFilter(filter);
        });
        return rate;
    }

    // A panel process's control requests through DeviceList.
    void AsPanel(const std::function<void(DeviceList&)>& fn)
    {
        j62sim::UserProcess panel = j62sim::StartProcess("panel");
        panel.Run([&] {
            DeviceList list;
            ASSERT_GT(list.EnsureOpen(), 0);
            list.Select(0);
            fn(list);
            list.CloseDevices();
        });
        panel.Exit();
    }
    // Loads the settings with the rate (and lock) given; returns the rate the record came back with.
    uint32_t LoadRate(uint32_t rate, uint32_t lock = 0)
    {
        uint32_t back = 0;
        AsPanel([&](DeviceList& list) {
            CTL_MIXER_SETTINGS settings;
            ASSERT_TRUE(list.GetSettings(&settings));
            settings.SampleRate = rate;
            settings.RateLock = lock;
            ASSERT_TRUE(list.LoadSettings(&settings));
            back = settings.SampleRate;
        });
        return back;
    }
    NTSTATUS OpenCapture(uint32_t rate)
    {
        NTSTATUS status = STATUS_SUCCESS;
        AsClient([&] {
            j62sim::WaveClient capture;
            status = capture.Open(L"QVD_Wave2", true, {2, rate, 16});
            capture.Close();
        });
        return status;
    }
    void ExpectDeviceAt(uint32_t rate, const std::string& what)
    {
        machine().Advance(20);
        EXPECT_EQ(rate, j62().SampleRate(0x01)) << what;
        EXPECT_EQ(rate, j62().SampleRate(0x81)) << what;
    }
};

enum class Held { Stop, Pause, Run };

// The first stream holds the rate whatever its state: a capture at the other rate is refused
// and the render stream then plays at its own rate.
TEST_F(WaveRateTest, AStreamAtTheOtherRateIsRefusedWhileAnyStreamIsOpen)
{
    const struct {
        Held state;
        const char* name;
    } cases[] = {{Held::Stop, "render open, stopped"}, {Held::Pause, "render paused"}, {Held::Run, "render running"}};
    for (const auto& c : cases) {
        j62sim::WaveClient render;
        AsClient([&] {
            ASSERT_EQ(STATUS_SUCCESS, render.Open(L"QVD_Wave1", false, {2, 44100, 16}));
            if (c.state != Held::Stop) {
                ASSERT_EQ(STATUS_SUCCESS, render.Run());
            }
            if (c.state == Held::Pause) {
                ASSERT_EQ(STATUS_SUCCESS, render.Pause());
            }
        });
        machine().Advance(10);
        EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, OpenCapture(48000)) << c.name;
        EXPECT_EQ(STATUS_SUCCESS, OpenCapture(44100)) << c.name << ": the same rate is taken";
        AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, render.Run()); });
        ExpectDeviceAt(44100, c.name);
        AsClient([&] { render.Close(); });
    }
    // With every stream closed the other rate is free again.
    EXPECT_EQ(STATUS_SUCCESS, OpenCapture(48000));
}

// A locked rate: the device answers the query with the rate asked for but refuses to switch,
// and the format fails instead of running on a device at the old rate.
TEST_F(WaveRateTest, ALockedRateFailsTheFormat)
{
    ASSERT_EQ(44100u, LoadRate(44100, 2));
    EXPECT_FALSE(NT_SUCCESS(OpenCapture(48000)));
    j62sim::WaveClient render;
    AsClient([&] {
        EXPECT_FALSE(NT_SUCCESS(render.Open(L"QVD_Wave1", false, {2, 48000, 16})));
        render.Close();
    });
    EXPECT_EQ(44100u, QueriedRate());
    EXPECT_EQ(STATUS_SUCCESS, OpenCapture(44100));
}

// The panel's rate change while Windows streams hold their rings is refused (the record comes
// back with the rate that stands); ASIO's is refused too, and the status block keeps the rate.
TEST_F(WaveRateTest, ThePanelsAndAsiosRateChangesAreRefusedWhileAStreamHoldsItsRing)
{
    for (bool paused : {false, true}) {
        j62sim::WaveClient render;
        AsClient([&] {
            ASSERT_EQ(STATUS_SUCCESS, render.Open(L"QVD_Wave1", false, {2, 44100, 16}));
            ASSERT_EQ(STATUS_SUCCESS, render.Run());
            if (paused) {
                ASSERT_EQ(STATUS_SUCCESS, render.Pause());
            }
        });
        machine().Advance(20);
        const char* what = paused ? "paused" : "running";
        EXPECT_EQ(44100u, LoadRate(48000)) << what;
        AsPanel([&](DeviceList& list) {
            EXPECT_TRUE(list.SetSampleRate(48000)) << what << ": the request itself succeeds";
        });
        EXPECT_EQ(44100u, QueriedRate()) << what;
        AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, render.Run()); });
        ExpectDeviceAt(44100, what);
        AsClient([&] { render.Close(); });
    }
    EXPECT_EQ(48000u, LoadRate(48000)) << "no stream: the change is taken";
}

// A stopped stream holds no ring: the panel may change the rate, and the stream is then refused
// at RUN rather than playing at a rate its format does not say.
TEST_F(WaveRateTest, AStreamStoppedAcrossAPanelRateChangeIsRefusedAtRun)
{
    j62sim::WaveClient render;
    AsClient([&] { ASSERT_EQ(STATUS_SUCCESS, render.Open(L"QVD_Wave1", false, {2, 44100, 16})); });
    ASSERT_EQ(48000u, LoadRate(48000));
    AsClient([&] {
        EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, render.Run());
        render.Close();
    });
    machine().Advance(20);
    EXPECT_EQ(0u, ViewEngine(machine()).masks[0][0]) << "nothing started";
}

} // namespace
} // namespace j62test
