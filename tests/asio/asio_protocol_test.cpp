// The ASIO driver opens only devices that speak exactly version 1.0 of the control protocol:
// a driver answering any other version (1.1 as well as 2.0) is no J62 it can drive.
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

} // namespace
