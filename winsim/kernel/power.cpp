// Power manager: recorded power states, power IRPs sent by drivers (PoCallDriver,
// PoRequestPowerIrp), and IoGetDmaAdapter, which asks the bus driver for its DMA adapter.
#include <initguid.h>
#include <wdmguid.h>

#include "kernel/internal.h"

using namespace winsim;
using namespace winsim::detail;

namespace {

struct PowerRequest {
    PDEVICE_OBJECT device;
    UCHAR minor;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE callback;
    PVOID context;
    PDEVICE_OBJECT top;
};

NTSTATUS NTAPI PowerRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    PowerRequest* r = static_cast<PowerRequest*>(context);
    IO_STATUS_BLOCK iosb = irp->IoStatus;
    if (r->callback) r->callback(r->device, r->minor, r->state, r->context, &iosb);
    ObfDereferenceObject(r->top);
    IoFreeIrp(irp);
    delete r;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS NTAPI SyncDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

extern "C" {

POWER_STATE NTAPI PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state) {
    DevObjExt* ext = ExtOf(device, "PoSetPowerState");
    int i = type == DevicePowerState ? 1 : 0;
    POWER_STATE old = ext->power[i];
    if (!ext->powerRecorded[i]) old.DeviceState = PowerDeviceD0;
    ext->power[i] = state;
    ext->powerRecorded[i] = true;
    return old;
}

NTSTATUS NTAPI PoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    if (next->MajorFunction != IRP_MJ_POWER)
        VerifierFail("PoCallDriver with a non-power IRP", "PoCallDriver", "IRP %p has major function 0x%02X", (void*)irp,
                     next->MajorFunction);
    return IofCallDriver(device, irp);
}

VOID NTAPI PoStartNextPowerIrp(PIRP irp) {
    if (irp->CurrentLocation > irp->StackCount || IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
        VerifierFail("PoStartNextPowerIrp with a non-power IRP", "PoStartNextPowerIrp", "IRP %p", (void*)irp);
}

NTSTATUS NTAPI PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PREQUEST_POWER_COMPLETE callback,
                                 PVOID context, PIRP* irpOut) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "PoRequestPowerIrp", "called at IRQL %u", KeGetCurrentIrql());
    if (minor != IRP_MN_SET_POWER && minor != IRP_MN_QUERY_POWER && minor != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER_2;
    ExtOf(device, "PoRequestPowerIrp");
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    PIRP irp = AllocateKernelIrp(top->StackSize);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_POWER;
    sp->MinorFunction = minor;
    if (minor == IRP_MN_WAIT_WAKE) {
        sp->Parameters.WaitWake.PowerState = state.SystemState;
    } else {
        sp->Parameters.Power.Type = DevicePowerState;
        sp->Parameters.Power.State = state;
        sp->Parameters.Power.ShutdownType = PowerActionNone;
    }
    auto* r = new PowerRequest{device, minor, state, callback, context, top};
    IoSetCompletionRoutine(irp, PowerRequestDone, r, TRUE, TRUE, TRUE);
    if (irpOut) *irpOut = irp;
    // The request travels on a system worker at PASSIVE_LEVEL, as power requests for pageable
    // stacks do.
    PostWorkItem([top, irp] { PoCallDriver(top, irp); });
    return STATUS_PENDING;
}

PDMA_ADAPTER NTAPI IoGetDmaAdapter(PDEVICE_OBJECT pdo, PDEVICE_DESCRIPTION description, PULONG numberOfMapRegisters) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoGetDmaAdapter", "called at IRQL %u", KeGetCurrentIrql());
    if (!pdo) return nullptr;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    BUS_INTERFACE_STANDARD bus;
    memset(&bus, 0, sizeof(bus));
    PIRP irp = AllocateKernelIrp(top->StackSize);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_PNP;
    sp->MinorFunction = IRP_MN_QUERY_INTERFACE;
    sp->Parameters.QueryInterface.InterfaceType = &GUID_BUS_INTERFACE_STANDARD;
    sp->Parameters.QueryInterface.Size = sizeof(bus);
    sp->Parameters.QueryInterface.Version = 1;
    sp->Parameters.QueryInterface.Interface = (PINTERFACE)&bus;
    sp->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SyncDone, &done, TRUE, TRUE, TRUE);
    if (IofCallDriver(top, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    ObfDereferenceObject(top);
    if (!NT_SUCCESS(status) || !bus.GetDmaAdapter) return nullptr;
    PDMA_ADAPTER adapter = bus.GetDmaAdapter(bus.Context, description, numberOfMapRegisters);
    if (bus.InterfaceDereference) bus.InterfaceDereference(bus.Context);
    return adapter;
}

} // extern "C"
