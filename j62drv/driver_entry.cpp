// Driver entry, AddDevice, and the dispatch routines shared by the function device and the
// child device.
#include "audio_core.h"

// Loading the driver checks the WDM version, initializes one lock and fills in the entry points;
// devices come later, through AddDevice. That routine builds a function device, attaches it above
// the physical device and leaves it in the stopped PnP state. The dispatch routines serve function
// and child devices alike, so those that need an extension or a device-specific handler test
// IsChildDevice first. Create and close finish on the spot, while passed-down requests on the
// function device hold its remove lock across the lower call, and cleanup first hands the file
// object to CoreReleaseHandle.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    DPRINT("[ Built version - %s %s ]----------------------------------\n", __DATE__, __TIME__);
    // Nothing has been set up yet, so a refusal here needs no undo.
    if (!IoIsWdmVersionAvailable(6, 0)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Comes before the entry points are published, so no request can arrive ahead of the lock.
    AsioBufferLockInitialize();
    driverObject->DriverUnload = DriverUnload;
    driverObject->DriverExtension->AddDevice = AddDevice;
    driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchPassDown;
    driverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchPassDown;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    return STATUS_SUCCESS;
}

VOID DriverUnload(PDRIVER_OBJECT driverObject)
{
    DPRINT("Cntr %s\n", "DriverUnload");
}

NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject)
{
    PDEVICE_OBJECT fdo = NULL;
    // IoCreateDevice zeroes the extension, and the failure path below relies on it: a NULL link
    // name buffer or lower device means that step never took effect.
    NTSTATUS status = IoCreateDevice(driverObject, sizeof(FDO_EXTENSION), NULL, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PFDO_EXTENSION ext = (PFDO_EXTENSION)fdo->DeviceExtension;
    ext->Self = fdo;
    ext->Pdo = physicalDeviceObject;
    ext->Driver = driverObject;
    InitializeRemoveLock(&ext->RemoveLock);
    CoreGateInitialize(ext);
    ext->PnpState = PNP_STOPPED;

    status = IoRegisterDeviceInterface(physicalDeviceObject, &GUID_CONTROL_INTERFACE, NULL,
                                       &ext->InterfaceLinkName);
    if (NT_SUCCESS(status)) {
        // A NULL return means the attach failed; it carries no status of its own, so one is
        // supplied to reach the shared cleanup.
        ext->LowerDevice = IoAttachDeviceToDeviceStack(fdo, physicalDeviceObject);
        if (ext->LowerDevice == NULL) {
            status = STATUS_DEVICE_REMOVED;
        }
    }
    if (!NT_SUCCESS(status)) {
        if (ext->InterfaceLinkName.Buffer != NULL) {
            RtlFreeUnicodeString(&ext->InterfaceLinkName);
        }
        if (ext->LowerDevice != NULL) {
            IoDetachDevice(ext->LowerDevice);
        }
        IoDeleteDevice(fdo);
        return status;
    }

    fdo->Flags |= DO_POWER_PAGABLE;
    ext->DevicePowerState = PowerDeviceD0;
    ext->SystemPowerState = PowerSystemWorking;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    PoSetPowerState(fdo, DevicePowerState, state);
    // The I/O manager clears this flag only for devices created in DriverEntry; left set here, it
    // would keep the device from being opened. It goes last, once the extension and power state
    // are ready.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return status;
}

// Status is passed in and returned from the parameter because the IRP must not be read after
// IoCompleteRequest.
static NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

// Per-handle release has already run by now, at IRP_MJ_CLEANUP in DispatchPassDown.
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp)
{
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

// IRP_MJ_CLEANUP, IRP_MJ_SYSTEM_CONTROL and the PnP requests the function device does not
// handle go down the stack: the function device's lower device, or for the child its parent.
NTSTATUS DispatchPassDown(PDEVICE_OBJECT device, PIRP irp)
{
    if (IsChildDevice(device)) {
        PPDO_EXTENSION child = (PPDO_EXTENSION)device->DeviceExtension;
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(child->ParentFdo, irp);
    }
    PFDO_EXTENSION ext = (PFDO_EXTENSION)device->DeviceExtension;
    NTSTATUS status = AcquireRemoveLock(&ext->RemoveLock);
    if (!NT_SUCCESS(status)) {
        return CompleteRequest(irp, status, 0);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_CLEANUP) {
        PAUDIO_CORE core = CoreGateEnter(ext);
        CoreReleaseHandle(core, stack->FileObject);
        if (core != NULL) {
            CoreGateLeave(ext);
        }
    }
    IoSkipCurrentIrpStackLocation(irp);
    status = IoCallDriver(ext->LowerDevice, irp);
    ReleaseRemoveLock(&ext->RemoveLock);
    return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    if (IsChildDevice(device)) {
        return PdoDispatchPnp(device, irp);
    }
    return FdoDispatchPnp(device, irp);
}
