// The ASIO host streams through the driver: what it writes reaches the device bit-exact, the
// loopback reaches its inputs, and buffer switches come once per capture half.
#include <gtest/gtest.h>

#include "asio_host.h"
#include "counter_pattern.h"
#include "machine_fixture.h"

#define NOMINMAX
#include "device_list.h"

namespace {

class AsioStreamingTest : public j62test::J62Test {};

TEST_F(AsioStreamingTest, HostOutputsReachTheDeviceBitExact)
{
    j62sim::AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    EXPECT_EQ("QVD J62 ASIO DRIVER", host.driverName);
    EXPECT_EQ(4, host.inputChannels);
    EXPECT_EQ(6, host.outputChannels);
    j62().ClearPlayback();
    machine().Advance(1000);
    host.Close();
    j62sim::AsioHostStats stats = host.Stats();
    EXPECT_GT(stats.switches, 160u);
    EXPECT_EQ(0u, stats.indexErrors);
    for (uint32_t c = 0; c < 6; c++) {
        hwmodel::CounterRun run = hwmodel::FindCounterRun(j62().PlaybackSamples(c));
        EXPECT_TRUE(run.Clean()) << "output " << c << " gaps " << run.gaps << " repeats " << run.repeats << " invalid "
                                 << run.invalid;
        EXPECT_EQ(c, run.channel);
        EXPECT_EQ(0u, run.firstStep);
    }
}

} // namespace

namespace {

class AsioLoopbackTest : public j62test::J62Test {
protected:
    // The panel's latency setting.
    void SetBufferSize(ULONG samples)
    {
        j62sim::UserProcess panel = j62sim::StartProcess("panel");
        panel.Run([&] {
            DeviceList list;
            ASSERT_EQ(1, list.EnsureOpen());
            list.Select(0);
            ASSERT_TRUE(list.SetBufferSize(samples, 1));
            list.CloseDevices();
        });
        panel.Exit();
    }

    hwmodel::J62Config Config() const override
    {
        hwmodel::J62Config config;
        config.inputs = {hwmodel::InputSource::Loopback(0, 0), hwmodel::InputSource::Loopback(1, 0)};
        return config;
    }
};

// The loopback at the device (no delay of its own) returns every output frame to the inputs
// exactly the reported input plus output latency later, at both rates and several sizes.
TEST_F(AsioLoopbackTest, TheLoopbackReturnsAfterTheReportedLatencies)
{
    struct Case {
        double rate;
        ULONG size;
        AsioLong input, output;
    };
    const Case cases[] = {
        {44100.0, 256, 256 + 45, 256 + 1102}, // a period, then 5 transfers of 5 packets of 44.1 frames
        {44100.0, 128, 128 + 45, 128 + 441},
        {48000.0, 256, 256 + 48, 256 + 1200},
        {48000.0, 512, 512 + 48, 512 + 2400},
    };
    for (const Case& c : cases) {
        SetBufferSize(c.size);
        j62sim::AsioHostOptions options;
        options.sampleRate = c.rate;
        j62sim::AsioHost host(options);
        ASSERT_TRUE(host.Open()) << host.Error();
        machine().Advance(600);
        host.Close();
        EXPECT_EQ(c.input, host.inputLatency) << c.rate << " Hz, " << c.size;
        EXPECT_EQ(c.output, host.outputLatency) << c.rate << " Hz, " << c.size;
        for (int in = 0; in < 2; in++) {
            hwmodel::CounterRun run = hwmodel::FindCounterRun32(host.Captured(in));
            EXPECT_TRUE(run.Clean()) << "input " << in;
            EXPECT_EQ((uint32_t)in, run.channel);
            EXPECT_EQ(0u, run.firstStep) << "the host's first frame comes back first";
            EXPECT_EQ((size_t)(host.inputLatency + host.outputLatency), run.start) << c.rate << " Hz, " << c.size;
        }
    }
}

} // namespace

namespace {

class AsioLongRunTest : public j62test::J62Test {
protected:
    // The whole minute is checked at the device, so the model keeps every sample.
    hwmodel::J62Config Config() const override
    {
        hwmodel::J62Config config;
        config.recordLimitFrames = 0;
        return config;
    }
};

// A minute of machine time: every capture half gives one switch, none lost or doubled, and the
// outputs reach the device without a break.
TEST_F(AsioLongRunTest, NoSwitchIsLostOrDoubledOverAMinute)
{
    j62sim::AsioHostOptions options;
    options.inputs = 1;
    options.outputs = 2;
    options.recordFrames = 20000;
    j62sim::AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    j62().ClearPlayback();
    uint64_t captureStart = j62().CaptureFrames();
    machine().Advance(60000);
    uint64_t halves = (j62().CaptureFrames() - captureStart) / 256;
    host.Close();
    j62sim::AsioHostStats stats = host.Stats();
    EXPECT_NEAR((double)halves, (double)stats.switches, 1.0);
    EXPECT_NEAR(60.0 * 44100 / 256, (double)stats.switches, 2.0);
    EXPECT_EQ(0u, stats.indexErrors);
    EXPECT_EQ(0u, stats.positionErrors);
    for (size_t i = 1; i < stats.switchNs.size(); i++) {
        uint64_t gap = stats.switchNs[i] - stats.switchNs[i - 1];
        ASSERT_TRUE(gap == 5000000 || gap == 6000000) << "switch " << i << " after " << gap << " ns";
    }
    for (uint32_t c = 0; c < 2; c++) {
        hwmodel::CounterRun run = hwmodel::FindCounterRun(j62().PlaybackSamples(c));
        EXPECT_TRUE(run.Clean()) << "output " << c;
        EXPECT_GT(run.length, 59u * 44100) << "output " << c;
    }
}

} // namespace
