// The ASIO driver's requests as the device driver receives them: it opens only devices that
// speak exactly version 1.0 of the control protocol, and each outputReady names the half the
// host filled.
#include "asio_fixture.h"

#include "../e2e/control_spy.h"

namespace {

using j62sim::AsioHost;
using j62sim::AsioOpenPhase;
using j62test::AsioTest;

TEST_F(AsioTest, OnlyProtocolVersion10IsOpened)
{
    struct Case {
        ULONG major, minor;
        bool opens;
    } cases[] = {{1, 0, true}, {1, 1, false}, {1, 9, false}, {2, 0, false}, {0, 0, false}};
    for (const Case& c : cases) {
        controltest::ControlSpy spy(machine().J62Pdo()->AttachedDevice);
        spy.AnswerWith(CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION, [&](PDEVICE_OBJECT, CTL_REQUEST* r) {
            r->Major = c.major;
            r->Minor = c.minor;
            return STATUS_SUCCESS;
        });
        AsioHost host(j62test::Until(AsioOpenPhase::Initialized));
        EXPECT_EQ(c.opens, host.Open()) << c.major << "." << c.minor << ": " << host.Error();
        if (!c.opens) {
            EXPECT_EQ("init failed: QVD J62 ASIO DRIVERASIO Open Fails", host.Error());
        }
        host.Close();
    }
}

// A host that spends 90% of its period on each half, on its own thread, sometimes answers just
// after the worker has handed it the next half (the switches come 5 or 6 ms apart, the host
// takes 5 ms): every output-ready request still names the half of the switch it answers, so
// the halves alternate from the first on.
TEST_F(AsioTest, OutputReadyNamesTheHalfOfTheSwitchItAnswers)
{
    controltest::ControlSpy spy(machine().J62Pdo()->AttachedDevice);
    j62sim::AsioHostOptions options;
    options.processOnOwnThread = true;
    options.processingShare = 0.9;
    AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    machine().Advance(400);
    host.Close();
    std::vector<CTL_REQUEST> ready = spy.Requests(CTL_GROUP_ASIO, CTL_ASIO_OUTPUT_READY);
    ASSERT_GT(ready.size(), 50u);
    for (size_t i = 0; i < ready.size(); i++) {
        ASSERT_EQ(i & 1, controltest::ControlSpy::At(ready[i], 0x70)) << "request " << i;
        ASSERT_EQ(1u, controltest::ControlSpy::At(ready[i], 0x74)) << "request " << i;
    }
}

} // namespace
