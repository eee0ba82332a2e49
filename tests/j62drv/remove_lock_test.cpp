// The remove lock and the removal: a request below the driver delays IRP_MN_REMOVE_DEVICE,
// requests that arrive once the drain began are turned away, and a surprise removal keeps the
// core until the removal releases it, once.
#include "driver_probe.h"

namespace drvtest {
namespace {

using RemoveLock = DriverTest;

TEST_F(RemoveLock, ARequestInFlightDelaysTheRemovalAndLaterRequestsGetDeletePending)
{
    PDEVICE_OBJECT fdo = Fdo();
    PFDO_EXTENSION ext = Ext();
    HubSpy spy(Pdo());
    spy.HoldSystemControl();

    NTSTATUS inFlightStatus = STATUS_PENDING;
    SystemThread inFlight([&] { inFlightStatus = CallDevice(fdo, IRP_MJ_SYSTEM_CONTROL, IRP_MN_QUERY_ALL_DATA).Status; });
    ASSERT_TRUE(winsim::AdvanceUntil([&] { return spy.Holding(); }, 1000));

    // While the request waits below the driver, the removal runs up to the drain; a second
    // machine thread looks at the driver then and lets the request finish.
    ULONG stateDuringDrain = 0;
    uint64_t coresDuringDrain = 0;
    bool inFlightDoneDuringDrain = true;
    NTSTATUS lateStatus = STATUS_SUCCESS;
    SystemThread observer([&] {
        LARGE_INTEGER delay;
        delay.QuadPart = -100 * 10000; // 100 ms
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        stateDuringDrain = ext->PnpState;
        coresDuringDrain = winsim::pool::OutstandingBlocks(TAG_CORE);
        inFlightDoneDuringDrain = inFlight.Done();
        lateStatus = CallDevice(fdo, IRP_MJ_SYSTEM_CONTROL, IRP_MN_QUERY_ALL_DATA).Status;
        spy.ReleaseHeld();
    });

    machine().UnplugJ62();

    EXPECT_EQ(PNP_REMOVED, stateDuringDrain) << "the removal had begun";
    EXPECT_EQ(1u, coresDuringDrain) << "the core outlives the request in flight";
    EXPECT_FALSE(inFlightDoneDuringDrain);
    EXPECT_EQ(STATUS_DELETE_PENDING, lateStatus);
    EXPECT_TRUE(inFlight.Done());
    EXPECT_NE(STATUS_DELETE_PENDING, inFlightStatus) << "the request that got in went through";
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(TAG_CORE));
    EXPECT_EQ(0u, DriverBlocks());
}

TEST_F(RemoveLock, PnpAndPowerRequestsDuringTheDrainAreTurnedAway)
{
    PDEVICE_OBJECT fdo = Fdo();
    HubSpy spy(Pdo());
    spy.HoldSystemControl();
    SystemThread inFlight([&] { CallDevice(fdo, IRP_MJ_SYSTEM_CONTROL, IRP_MN_QUERY_ALL_DATA); });
    ASSERT_TRUE(winsim::AdvanceUntil([&] { return spy.Holding(); }, 1000));

    IrpResult pnp, power, control;
    SystemThread observer([&] {
        LARGE_INTEGER delay;
        delay.QuadPart = -100 * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        pnp = CallDevice(fdo, IRP_MJ_PNP, IRP_MN_QUERY_PNP_DEVICE_STATE);
        power = CallDevice(fdo, IRP_MJ_POWER, IRP_MN_QUERY_POWER, [](PIRP, PIO_STACK_LOCATION stack) {
            stack->Parameters.Power.Type = DevicePowerState;
            stack->Parameters.Power.State.DeviceState = PowerDeviceD0;
        });
        control = CallDevice(fdo, IRP_MJ_DEVICE_CONTROL, 0, [](PIRP, PIO_STACK_LOCATION stack) {
            stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_CONTROL_REQUEST;
        });
        spy.ReleaseHeld();
    });
    machine().UnplugJ62();

    for (const IrpResult& r : {pnp, power, control}) {
        EXPECT_EQ(STATUS_DELETE_PENDING, r.Status);
        EXPECT_EQ(0u, r.Information);
    }
}

TEST_F(RemoveLock, SurpriseRemovalKeepsTheCoreUntilTheRemovalReleasesItOnce)
{
    // An open handle keeps the removal waiting after the surprise removal.
    winsim::pnp::HandleOpened(Fdo());
    PFDO_EXTENSION ext = Ext();
    std::wstring driverKey = machine().J62DriverKey();
    machine().UnplugJ62();

    EXPECT_EQ(PNP_SURPRISE_REMOVED, ext->PnpState);
    EXPECT_NE(nullptr, ext->Core);
    EXPECT_EQ(1u, winsim::pool::OutstandingBlocks(TAG_CORE));
    EXPECT_EQ(1u, winsim::pool::OutstandingBlocks(TAG_ENGINE));

    // The settings are saved at the removal: a value written meanwhile is replaced.
    winsim::registry::Value saved;
    ASSERT_TRUE(winsim::registry::GetValue(driverKey, L"Mixer", &saved));
    ASSERT_EQ(sizeof(CTL_MIXER_SETTINGS), saved.Data.size());
    std::vector<uint8_t> marker(sizeof(CTL_MIXER_SETTINGS), 0x5A);
    winsim::registry::SetValue(driverKey, L"Mixer", REG_DWORD, marker.data(), marker.size());

    winsim::pnp::HandleClosed(ext->Self);
    ASSERT_TRUE(winsim::pnp::WaitIdle());

    winsim::registry::Value after;
    ASSERT_TRUE(winsim::registry::GetValue(driverKey, L"Mixer", &after));
    EXPECT_EQ(saved.Data, after.Data);
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(TAG_CORE));
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(TAG_ENGINE));
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(TAG_AUDIO));
    EXPECT_EQ(0u, DriverBlocks());
    EXPECT_EQ(0u, EnabledControlInterfaces());
}

// A control request in the core while STOP arrives: the stop waits at the core's gate until
// the request has left, before it saves, signals or frees anything.
TEST_F(RemoveLock, AStopWaitsForAControlRequestStillUsingTheCore)
{
    PDEVICE_OBJECT fdo = Fdo();
    CUsbCommon* usb = Usb();
    RegisteredEvent closing(Core(), CTL_EVENT_DEVICE_CLOSING);
    KEVENT release;
    KeInitializeEvent(&release, NotificationEvent, FALSE);
    std::atomic<bool> held{false};
    // Holds the engine as a settings operation would, so that the request below waits inside.
    SystemThread holder([&] {
        usb->EngineLock();
        held = true;
        KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, nullptr);
        usb->EngineUnlock();
    });
    ASSERT_TRUE(winsim::AdvanceUntil([&] { return held.load(); }, 10));
    CTL_REQUEST request{};
    request.Group = CTL_GROUP_PANEL;
    request.Command = CTL_PANEL_SET_BUFFER_SIZE;
    request.BufferSize = 128;
    IrpResult result{STATUS_PENDING, 0};
    SystemThread inFlight([&] {
        result = CallDevice(fdo, IRP_MJ_DEVICE_CONTROL, 0, [&](PIRP irp, PIO_STACK_LOCATION stack) {
            irp->AssociatedIrp.SystemBuffer = &request;
            stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_CONTROL_REQUEST;
            stack->Parameters.DeviceIoControl.InputBufferLength = sizeof(request);
            stack->Parameters.DeviceIoControl.OutputBufferLength = sizeof(request);
        });
    });
    machine().Advance(10);
    ASSERT_FALSE(inFlight.Done());

    bool closingDuringStop = true, requestDoneDuringStop = true;
    uint64_t coresDuringStop = 0;
    SystemThread observer([&] {
        LARGE_INTEGER delay;
        delay.QuadPart = -100 * 10000; // 100 ms
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        closingDuringStop = closing.Signalled();
        requestDoneDuringStop = inFlight.Done();
        coresDuringStop = winsim::pool::OutstandingBlocks(TAG_CORE);
        KeSetEvent(&release, IO_NO_INCREMENT, FALSE);
    });
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    EXPECT_FALSE(closingDuringStop) << "the stop released the hardware under the request";
    EXPECT_FALSE(requestDoneDuringStop);
    EXPECT_EQ(1u, coresDuringStop);
    EXPECT_TRUE(closing.Signalled()) << "then the hardware was released";
    EXPECT_TRUE(inFlight.Done());
    EXPECT_EQ(STATUS_SUCCESS, result.Status);
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(TAG_CORE));
    ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
}

// A start that finds a core of an earlier start (one that failed after making it) releases it
// first: one core, the interface enabled once, nothing left at the end.
TEST_F(RemoveLock, AStartReleasesTheCoreAnEarlierStartLeft)
{
    PAUDIO_CORE first = Core();
    ASSERT_NE(nullptr, first);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    winsim::RunOnMachineThread([&] {
        status = CallDevice(Fdo(), IRP_MJ_PNP, IRP_MN_START_DEVICE).Status;
    });
    EXPECT_EQ(STATUS_SUCCESS, status);
    EXPECT_EQ(1u, winsim::pool::OutstandingBlocks(TAG_CORE));
    EXPECT_EQ(1u, EnabledControlInterfaces());
    ASSERT_NE(nullptr, Core());
    EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate) << "the new core runs";
    machine().UnplugJ62();
    EXPECT_EQ(0u, DriverBlocks());
}

} // namespace
} // namespace drvtest
