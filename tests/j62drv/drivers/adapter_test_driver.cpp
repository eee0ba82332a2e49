// J62ADAPTERTEST: binds to J62DRV's child device as the port-class adapter driver does (see the
// header). Everything it does not handle goes down to the child.
#include "adapter_test_driver.h"

#include "j62_control.h"

namespace {

void Log(const char* what)
{
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "ADAPTERTEST %s\n", what);
}

// Finishes a request this driver still owns. The status is returned from the parameter because the
// IRP may be freed as soon as IoCompleteRequest is called. Information is left as the caller set
// it.
NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion here and hands the IRP back to
// ForwardAndWait, which can then read it and leave the final completion to its caller.
NTSTATUS NTAPI SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request down and returns with it still uncompleted, so the caller must complete it.
// The stack location is copied, not skipped, because the completion routine needs the next one.
// The event lives on this stack, so the function must not return before SignalDone has run;
// without STATUS_PENDING it already has.
NTSTATUS ForwardAndWait(PADAPTER_TEST_EXTENSION ext, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(ext->Lower, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
    }
    return irp->IoStatus.Status;
}

NTSTATUS PassDown(PADAPTER_TEST_EXTENSION ext, PIRP irp)
{
    // No completion routine is set, so the lower driver can reuse this stack location. The IRP
    // must not be touched after the call.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->Lower, irp);
}

// The direct-call interface, asked of the own device so that the request travels the stack.
NTSTATUS QueryControlInterface(PADAPTER_TEST_EXTENSION ext)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    // The I/O manager fills iosb, signals the event and frees this IRP when it completes. There is
    // no IoFreeIrp here, and the result is read from iosb.
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, ext->Self, NULL, 0, NULL, &done, &iosb);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A PnP request starts as not supported, so if no driver in the stack answers it, the query
    // fails instead of appearing to succeed.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    stack->Parameters.QueryInterface.InterfaceType = &GUID_CONTROL_INTERFACE;
    stack->Parameters.QueryInterface.Size = sizeof(WDMIF_INTERFACE);
    stack->Parameters.QueryInterface.Version = WDMIF_VERSION;
    stack->Parameters.QueryInterface.Interface = (PINTERFACE)&ext->Interface;
    stack->Parameters.QueryInterface.InterfaceSpecificData = NULL;
    // The request enters at this driver's own DispatchPnp, whose default case passes it down to
    // the child.
    NTSTATUS status = IoCallDriver(ext->Self, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
    }
    status = iosb.Status;
    // Success without a Command pointer counts as failure, since StopAll calls through it. The
    // test works because StartDevice clears the interface before asking.
    if (NT_SUCCESS(status) && ext->Interface.Command == NULL) {
        status = STATUS_UNSUCCESSFUL;
    }
    return status;
}

// The master DMA channel of a wave miniport: a scatter/gather bus master of 64 KB transfers.
VOID GetAdapter(PADAPTER_TEST_EXTENSION ext)
{
    // A second start without a removal in between would overwrite the pointer, so the adapter of
    // the earlier start is given back first.
    if (ext->Dma != NULL) {
        ext->Dma->DmaOperations->PutDmaAdapter(ext->Dma);
        ext->Dma = NULL;
    }
    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof(description));
    description.Version = DEVICE_DESCRIPTION_VERSION;
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    description.Dma32BitAddresses = TRUE;
    description.IgnoreCount = TRUE;
    description.DmaWidth = (DMA_WIDTH)-1;
    description.DmaSpeed = (DMA_SPEED)-1;
    description.MaximumLength = 0x10000;
    ext->MapRegisters = 0;
    ext->Dma = IoGetDmaAdapter(ext->Pdo, &description, &ext->MapRegisters);
}

NTSTATUS StartDevice(PADAPTER_TEST_EXTENSION ext, PIRP irp)
{
    // The child has to be started before it is asked for its interface, so the request goes down
    // first. It comes back uncompleted, and each path below completes it once.
    NTSTATUS status = ForwardAndWait(ext, irp);
    if (!NT_SUCCESS(status)) {
        return Complete(irp, status);
    }
    RtlZeroMemory(&ext->Interface, sizeof(ext->Interface));
    ext->QueryStatus = QueryControlInterface(ext);
    if (!NT_SUCCESS(ext->QueryStatus)) {
        Log("START without interface");
        return Complete(irp, ext->QueryStatus);
    }
    GetAdapter(ext);
    // Counts starts that got the interface; a failed query leaves the count alone and its status
    // in QueryStatus.
    ext->Starts++;
    Log("START");
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PADAPTER_TEST_EXTENSION ext = (PADAPTER_TEST_EXTENSION)device->DeviceExtension;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return StartDevice(ext, irp);
    case IRP_MN_REMOVE_DEVICE: {
        Log("REMOVE");
        // The removal goes down while this device is still attached. The status is kept because
        // the IRP is gone afterwards. The extension is freed with the device, so the adapter and
        // Lower are used before IoDeleteDevice.
        NTSTATUS status = PassDown(ext, irp);
        if (ext->Dma != NULL) {
            ext->Dma->DmaOperations->PutDmaAdapter(ext->Dma);
            ext->Dma = NULL;
        }
        IoDetachDevice(ext->Lower);
        IoDeleteDevice(device);
        return status;
    }
    default:
        return PassDown(ext, irp);
    }
}

// ---------------------------------------------------------------------------------------------
// Power

// The wave miniport's PowerChangeNotify(D3): the whole engine stops.
VOID StopAll(PADAPTER_TEST_EXTENSION ext)
{
    // The pointer is null until a start has obtained the interface, since the extension begins
    // zeroed; a power-down before that sends nothing.
    if (ext->Interface.Command == NULL) {
        return;
    }
    WDMIF_CHANNEL_BLOCK block;
    RtlZeroMemory(&block, sizeof(block));
    block.Direction = WDMIF_STOP_ALL;
    ext->Interface.Command(ext->Interface.CommandContext, WDMIF_CMD_STOP, &block);
    InterlockedIncrement(&ext->StopAllSent);
    Log("STOP_ALL");
}

VOID NTAPI DevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus)
{
    // The context is the system request held back by SystemPowerReturned. It takes over the result
    // of the device request and is completed here.
    PIRP systemIrp = (PIRP)context;
    systemIrp->IoStatus.Status = ioStatus->Status;
    PoStartNextPowerIrp(systemIrp);
    IoCompleteRequest(systemIrp, IO_NO_INCREMENT);
}

// The system request came back from below: the device request follows, and the system request
// completes when that one has.
NTSTATUS NTAPI SystemPowerReturned(PDEVICE_OBJECT device, PIRP irp, PVOID)
{
    PADAPTER_TEST_EXTENSION ext = (PADAPTER_TEST_EXTENSION)device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // When the lower drivers refused, no device request is made and the completion simply
    // continues with their status.
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        PoStartNextPowerIrp(irp);
        return STATUS_CONTINUE_COMPLETION;
    }
    SYSTEM_POWER_STATE system = stack->Parameters.Power.State.SystemState;
    if (stack->MinorFunction == IRP_MN_SET_POWER) {
        ext->SystemPower = system;
    }
    POWER_STATE state;
    // PowerSystemWorking maps to D0 and any other system state to D3, for queries as well as for
    // sets.
    state.DeviceState = system == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    NTSTATUS status = PoRequestPowerIrp(ext->Pdo, stack->MinorFunction, state, DevicePowerDone, irp, NULL);
    // If the device request could not be made, DevicePowerDone will not run, so the system request
    // has to be finished here with the error.
    if (!NT_SUCCESS(status)) {
        irp->IoStatus.Status = status;
        PoStartNextPowerIrp(irp);
        return STATUS_CONTINUE_COMPLETION;
    }
    // Keeps the system request open until DevicePowerDone completes it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    PADAPTER_TEST_EXTENSION ext = (PADAPTER_TEST_EXTENSION)device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if ((stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) &&
        stack->Parameters.Power.Type == SystemPowerState) {
        // The request is completed later from DevicePowerDone, so it is marked pending before it
        // goes down and STATUS_PENDING is returned whatever PoCallDriver reports.
        IoMarkIrpPending(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, SystemPowerReturned, NULL, TRUE, TRUE, TRUE);
        PoCallDriver(ext->Lower, irp);
        return STATUS_PENDING;
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
        // Acts on a change of state alone, so a repeated D3 sends no second stop. StopAll runs
        // before the request goes down, while the child has not yet seen the power-down.
        if (state != ext->DevicePower && state >= PowerDeviceD0 && state <= PowerDeviceD3) {
            ext->DevicePower = state;
            if (state == PowerDeviceD3) {
                StopAll(ext);
            }
        }
        PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
    }
    // Must come before the skip, while the current stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->Lower, irp);
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Information = 0;
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp)
{
    return PassDown((PADAPTER_TEST_EXTENSION)device->DeviceExtension, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = NULL;
    NTSTATUS status = IoCreateDevice(driver, sizeof(ADAPTER_TEST_EXTENSION), NULL, FILE_DEVICE_KS, FILE_DEVICE_SECURE_OPEN,
                                     FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PADAPTER_TEST_EXTENSION ext = (PADAPTER_TEST_EXTENSION)fdo->DeviceExtension;
    ext->Magic = ADAPTER_TEST_MAGIC;
    ext->Self = fdo;
    ext->Pdo = pdo;
    ext->DevicePower = PowerDeviceD0;
    ext->SystemPower = PowerSystemWorking;
    ext->Lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Without a lower device there is nothing to forward to, so the new device is deleted again
    // and the add fails.
    if (ext->Lower == NULL) {
        IoDeleteDevice(fdo);
        return STATUS_DEVICE_REMOVED;
    }
    fdo->Flags |= DO_POWER_PAGABLE;
    // Cleared last, once the extension and the attachment are complete, because the I/O manager
    // doesn't clear it for devices created in AddDevice.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Empty because the removal of a device already frees what belongs to it, but it has to be
// registered for the driver to be unloadable.
VOID DriverUnload(PDRIVER_OBJECT)
{
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // The table is filled with the forwarding routine first and the special cases are set after
    // it; in the reverse order the loop would overwrite them.
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) {
        driver->MajorFunction[i] = DispatchOther;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}
