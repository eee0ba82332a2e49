// IRP_MJ_POWER: the function device passes its power requests down; the child completes its
// own.
#include "driver.h"

static NTSTATUS PdoDispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    PoStartNextPowerIrp(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
        status = STATUS_NOT_SUPPORTED;
        irp->IoStatus.Information = 0;
        break;
    case IRP_MN_SET_POWER:
        if (stack->Parameters.Power.Type == DevicePowerState) {
            PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
        }
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_POWER:
        status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS FdoDispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    PFDO_EXTENSION ext = (PFDO_EXTENSION)device->DeviceExtension;
    NTSTATUS status = AcquireRemoveLock(&ext->RemoveLock);
    if (!NT_SUCCESS(status)) {
        PoStartNextPowerIrp(irp);
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    status = PoCallDriver(ext->LowerDevice, irp);
    ReleaseRemoveLock(&ext->RemoveLock);
    return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    if (IsChildDevice(device)) {
        return PdoDispatchPower(device, irp);
    }
    return FdoDispatchPower(device, irp);
}
