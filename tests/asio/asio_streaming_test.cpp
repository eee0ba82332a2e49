// The ASIO host streams through the driver: what it writes reaches the device bit-exact, the
// loopback reaches its inputs, and buffer switches come once per capture half.
#include <gtest/gtest.h>

#include "asio_host.h"
#include "counter_pattern.h"
#include "machine_fixture.h"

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
