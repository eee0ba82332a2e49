// The J62 unplugged under an ASIO host: the listener on the host's createBuffers thread takes
// the driver object down, callbacks stop, every method answers ASE_NotPresent, and releasing
// the object touches no device and leaves nothing behind.
#include "asio_fixture.h"

#include "user/user_mode.h"
#include "gui/winsim_gui.h"

namespace {

using j62sim::AsioHost;
using j62sim::AsioHostOptions;
using j62test::AsioTest;

size_t ListenerWindows()
{
    size_t n = 0;
    for (const winsim::gui::WindowInfo& w : winsim::gui::Windows())
        if (w.ClassName == u"QVDASIODeviceListener") n++;
    return n;
}

TEST_F(AsioTest, RemovalWhileStreamingTakesTheDriverDown)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    EXPECT_EQ(1u, ListenerWindows());
    machine().Advance(200);
    ASSERT_GT(host.Stats().switches, 20u);
    machine().UnplugJ62();
    machine().Advance(20); // the host's thread takes the notification at its next look
    uint64_t switches = host.Stats().switches;
    EXPECT_EQ(0u, ListenerWindows());
    host.Call([&](IASIO* d) {
        AsioLong a = 0, b = 0, c = 0, g = 0;
        ASIOSampleRate rate = 0;
        ASIOSamples pos;
        ASIOTimeStamp stamp;
        ASIOChannelInfo info{};
        EXPECT_EQ(ASE_NotPresent, d->getChannels(&a, &b));
        EXPECT_EQ(ASE_NotPresent, d->getLatencies(&a, &b));
        EXPECT_EQ(ASE_NotPresent, d->getBufferSize(&a, &b, &c, &g));
        EXPECT_EQ(ASE_NotPresent, d->getSampleRate(&rate));
        EXPECT_EQ(ASE_NotPresent, d->setSampleRate(48000.0));
        EXPECT_EQ(ASE_NotPresent, d->getSamplePosition(&pos, &stamp));
        EXPECT_EQ(ASE_NotPresent, d->getChannelInfo(&info));
        EXPECT_EQ(ASE_NotPresent, d->start());
        EXPECT_EQ(ASE_NotPresent, d->stop());
        EXPECT_EQ(ASE_NotPresent, d->disposeBuffers());
        EXPECT_EQ(ASE_NotPresent, d->outputReady());
    });
    machine().Advance(200);
    EXPECT_EQ(switches, host.Stats().switches) << "no callback after the removal";
    EXPECT_EQ(0u, host.Process().HandleCount()) << "the driver closed its devices";
    EXPECT_TRUE(host.Process().Mappings().empty()) << "shared buffer and status block are gone";
    host.Close();
    EXPECT_EQ(0u, host.Stats().callbacksAfterClose);
}

// A host that never looks at its messages keeps streaming into a device that is gone: the
// driver learns nothing, its requests fail, and releasing it still leaves the machine clean.
TEST_F(AsioTest, RemovalUnderAHostThatNeverPumpsLeavesTheMachineClean)
{
    AsioHostOptions options;
    options.misbehaviour = j62sim::AsioMisbehaviour::NeverPump;
    AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    machine().Advance(100);
    machine().UnplugJ62();
    machine().Advance(100);
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_OK, d->stop());
        EXPECT_EQ(ASE_OK, d->disposeBuffers());
    });
    host.Close();
    EXPECT_TRUE(machine().WaitIdle());
}

} // namespace
