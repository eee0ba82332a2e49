// The ASIO start commands answer, at +0x40, the engine's playback half index after their last
// channel call: the half the device plays at that moment, which alternates while streaming.
#include "driver_probe.h"

namespace drvtest {
namespace {

class AsioStartAnswer : public DriverTest {
protected:
    // One control request from kernel mode, as the I/O manager delivers a buffered one.
    NTSTATUS Control(CTL_REQUEST* request)
    {
        return CallDevice(Fdo(), IRP_MJ_DEVICE_CONTROL, 0, [&](PIRP irp, PIO_STACK_LOCATION stack) {
                   irp->AssociatedIrp.SystemBuffer = request;
                   stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_CONTROL_REQUEST;
                   stack->Parameters.DeviceIoControl.InputBufferLength = sizeof(*request);
                   stack->Parameters.DeviceIoControl.OutputBufferLength = sizeof(*request);
               }).Status;
    }
};

TEST_F(AsioStartAnswer, BothStartCommandsAnswerTheHalfBeingPlayed)
{
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "2/4" : "2/7");
        bool seen[2] = {false, false};
        for (ULONG step = 0; step < 40; step++) {
            ULONG channel = step % 2 == 0 ? 0 : 1; // the second call finds the engine running
            CTL_REQUEST request{};
            request.Group = CTL_GROUP_ASIO;
            request.Command = packed ? CTL_ASIO_START_STOP_PACKED : CTL_ASIO_START_STOP;
            if (packed) {
                request.PackedMask = 1u << channel;
            } else {
                request.OutputMask = 1u << channel;
            }
            request.StartFlag = 1;
            ULONG expected = 0xFFFFFFFF;
            winsim::RunOnMachineThread([&] {
                ASSERT_EQ(STATUS_SUCCESS, Control(&request));
                expected = Usb()->PlaybackHalf;
            });
            EXPECT_EQ(expected, request.StartFlag) << "step " << step;
            seen[request.StartFlag & 1] = true;
            machine().Advance(3);
        }
        EXPECT_TRUE(seen[0] && seen[1]) << "the half alternated while the engine ran";
        CTL_REQUEST stop{};
        stop.Group = CTL_GROUP_ASIO;
        stop.Command = CTL_ASIO_START_STOP;
        stop.OutputMask = 3;
        stop.StartFlag = 0;
        winsim::RunOnMachineThread([&] { EXPECT_EQ(STATUS_SUCCESS, Control(&stop)); });
    }
}

} // namespace
} // namespace drvtest
