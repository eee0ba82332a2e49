// IRP_MJ_POWER. The function device owns the device's power policy: every SET_POWER and
// QUERY_POWER runs through one table-driven state machine with a context of its own, which
// sends system requests down, asks for the matching device request and records the states that
// were set. The child completes its own power requests.
#include "audio_core.h"
#include "wdm_interface.h"

// States of a POWER_CONTEXT.
#define PWR_NEW                  0
#define PWR_SYS_UP_BELOW         1
#define PWR_SYS_UP_DEVICE        2
#define PWR_SYS_DOWN_DEVICE      3
#define PWR_SYS_DOWN_BELOW       4
#define PWR_DEV_UP_BELOW         5
#define PWR_DEV_DOWN_BELOW       6
#define PWR_DEV_QUERY_UP_BELOW   9
#define PWR_DEV_QUERY_DOWN_BELOW 10
#define PWR_DEVICE               11
#define PWR_DONE                 12

// Events fed to the machine.
#define PWR_EVENT_NEW         0
#define PWR_EVENT_BELOW_DONE  1
#define PWR_EVENT_DEVICE_DONE 2

typedef struct _POWER_CONTEXT {
    PFDO_EXTENSION Extension;
    PIRP Irp;
    ULONG State;
    NTSTATUS Status;
    DEVICE_POWER_STATE TargetDeviceState;
    UCHAR MinorFunction;
    // Whether the machine holds its own remove-lock reference (not while a removal drains it).
    BOOLEAN HoldsRemoveLock;
} POWER_CONTEXT, *PPOWER_CONTEXT;

// What the machine does next; an action may name the one that follows it.
enum POWER_ACTION_STEP {
    STEP_NONE,
    STEP_BEGIN,
    STEP_CLASSIFY_DEVICE,
    STEP_PASS_DOWN,
    STEP_SYSTEM_UP_RETURNED,
    STEP_MAP_STATE,
    STEP_REQUEST_DEVICE,
    STEP_SYSTEM_DOWN_DEVICE_DONE,
    STEP_SYSTEM_DOWN_RETURNED,
    STEP_DEVICE_UP_RETURNED,
    STEP_FINISH,
};

static NTSTATUS HandlePowerEvent(PPOWER_CONTEXT context, ULONG event);

// The request came back from the lower driver.
static NTSTATUS PowerBelowComplete(PDEVICE_OBJECT device, PIRP irp, PVOID contextPointer)
{
    PPOWER_CONTEXT context = (PPOWER_CONTEXT)contextPointer;
    context->Status = irp->IoStatus.Status;
    return HandlePowerEvent(context, PWR_EVENT_BELOW_DONE);
}

// The device power request asked for with PoRequestPowerIrp completed.
static VOID PowerDeviceRequestComplete(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE state, PVOID contextPointer,
                                       PIO_STATUS_BLOCK ioStatus)
{
    PPOWER_CONTEXT context = (PPOWER_CONTEXT)contextPointer;
    context->Status = ioStatus->Status;
    HandlePowerEvent(context, PWR_EVENT_DEVICE_DONE);
}

// The transition table: state x event -> first action; STEP_NONE where the combination cannot
// occur.
static ULONG FirstStep(ULONG state, ULONG event)
{
    switch (event) {
    case PWR_EVENT_NEW:
        return state == PWR_NEW ? STEP_BEGIN : STEP_NONE;
    case PWR_EVENT_BELOW_DONE:
        switch (state) {
        case PWR_SYS_UP_BELOW: return STEP_SYSTEM_UP_RETURNED;
        case PWR_SYS_DOWN_BELOW: return STEP_SYSTEM_DOWN_RETURNED;
        case PWR_DEV_UP_BELOW: return STEP_DEVICE_UP_RETURNED;
        case PWR_DEV_DOWN_BELOW:
        case PWR_DEV_QUERY_UP_BELOW:
        case PWR_DEV_QUERY_DOWN_BELOW: return STEP_FINISH;
        default: return STEP_NONE;
        }
    case PWR_EVENT_DEVICE_DONE:
        switch (state) {
        case PWR_SYS_UP_DEVICE: return STEP_FINISH;
        case PWR_SYS_DOWN_DEVICE: return STEP_SYSTEM_DOWN_DEVICE_DONE;
        default: return STEP_NONE;
        }
    default:
        return STEP_NONE;
    }
}

// The device state that a system state maps to: D0 for the working state, else the
// capabilities' entry, but never above D3 (every sleeping state asks for D3).
static DEVICE_POWER_STATE MapSystemState(PFDO_EXTENSION ext, SYSTEM_POWER_STATE system)
{
    if (system == PowerSystemWorking) {
        return PowerDeviceD0;
    }
    DEVICE_POWER_STATE device = PowerDeviceUnspecified;
    if ((ULONG)system < POWER_SYSTEM_MAXIMUM) {
        device = ext->Capabilities.DeviceState[system];
    }
    if (device < PowerDeviceD3) {
        device = PowerDeviceD3;
    }
    return device;
}

// Returns what the caller must return: the dispatch routine's result (STATUS_PENDING), the
// completion routine's answer, or 0 to the device request's callback. Once the request has been
// handed on (PoCallDriver, PoRequestPowerIrp) the context is not touched again: the completion
// may already have run and freed it.
static NTSTATUS HandlePowerEvent(PPOWER_CONTEXT context, ULONG event)
{
    ULONG step = FirstStep(context->State, event);
    if (step == STEP_NONE) {
        return STATUS_UNSUCCESSFUL;
    }
    PFDO_EXTENSION ext = context->Extension;
    PIRP irp = context->Irp;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS result = STATUS_SUCCESS;

    while (step != STEP_NONE) {
        switch (step) {
        case STEP_BEGIN:
            IoMarkIrpPending(irp);
            context->HoldsRemoveLock = NT_SUCCESS(AcquireRemoveLock(&ext->RemoveLock));
            result = STATUS_PENDING;
            if (stack->Parameters.Power.Type == DevicePowerState) {
                context->State = PWR_DEVICE;
                step = STEP_CLASSIFY_DEVICE;
            } else if ((ULONG)stack->Parameters.Power.State.SystemState < ext->SystemPowerState) {
                context->State = PWR_SYS_UP_BELOW;
                step = STEP_PASS_DOWN;
            } else {
                context->State = PWR_SYS_DOWN_DEVICE;
                step = STEP_MAP_STATE;
            }
            break;

        case STEP_CLASSIFY_DEVICE: {
            ULONG state = (ULONG)stack->Parameters.Power.State.DeviceState;
            if (stack->MinorFunction == IRP_MN_SET_POWER) {
                if (state < ext->DevicePowerState) {
                    context->State = PWR_DEV_UP_BELOW;
                } else {
                    context->State = PWR_DEV_DOWN_BELOW;
                    if (state > ext->DevicePowerState) {
                        ext->DevicePowerState = state;
                    }
                }
            } else {
                context->State = state < ext->DevicePowerState ? PWR_DEV_QUERY_UP_BELOW : PWR_DEV_QUERY_DOWN_BELOW;
            }
            step = STEP_PASS_DOWN;
            break;
        }

        case STEP_PASS_DOWN:
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, PowerBelowComplete, context, TRUE, TRUE, TRUE);
            PoCallDriver(ext->LowerDevice, irp);
            return result;

        case STEP_SYSTEM_UP_RETURNED:
            if (!NT_SUCCESS(context->Status)) {
                step = STEP_FINISH;
                break;
            }
            if (stack->MinorFunction == IRP_MN_SET_POWER) {
                ext->SystemPowerState = stack->Parameters.Power.State.SystemState;
            }
            context->State = PWR_SYS_UP_DEVICE;
            result = STATUS_MORE_PROCESSING_REQUIRED; // the system request is held
            step = STEP_MAP_STATE;
            break;

        case STEP_MAP_STATE:
            context->TargetDeviceState = MapSystemState(ext, stack->Parameters.Power.State.SystemState);
            context->MinorFunction = stack->MinorFunction;
            step = STEP_REQUEST_DEVICE;
            break;

        case STEP_REQUEST_DEVICE: {
            POWER_STATE state;
            state.DeviceState = context->TargetDeviceState;
            NTSTATUS status = PoRequestPowerIrp(ext->Pdo, context->MinorFunction, state, PowerDeviceRequestComplete,
                                                context, NULL);
            if (NT_SUCCESS(status)) {
                return result;
            }
            context->Status = status;
            step = STEP_FINISH;
            break;
        }

        case STEP_SYSTEM_DOWN_DEVICE_DONE:
            if (!NT_SUCCESS(context->Status)) {
                step = STEP_FINISH; // fails with the device request's status, without going down
                break;
            }
            context->State = PWR_SYS_DOWN_BELOW;
            step = STEP_PASS_DOWN;
            break;

        case STEP_SYSTEM_DOWN_RETURNED:
            if (stack->MinorFunction == IRP_MN_SET_POWER) {
                ext->SystemPowerState = stack->Parameters.Power.State.SystemState;
            }
            step = STEP_FINISH;
            break;

        case STEP_DEVICE_UP_RETURNED:
            if (NT_SUCCESS(context->Status) && stack->MinorFunction == IRP_MN_SET_POWER) {
                ext->DevicePowerState = stack->Parameters.Power.State.DeviceState;
            }
            step = STEP_FINISH;
            break;

        case STEP_FINISH:
            PoStartNextPowerIrp(irp);
            if (event == PWR_EVENT_BELOW_DONE) {
                // Inside the request's own completion: it goes on with the lower driver's status.
                result = context->Status;
            } else {
                irp->IoStatus.Status = context->Status;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                if (event == PWR_EVENT_DEVICE_DONE) {
                    result = STATUS_SUCCESS;
                }
            }
            if (context->HoldsRemoveLock) {
                ReleaseRemoveLock(&ext->RemoveLock);
            }
            context->State = PWR_DONE;
            ExFreePoolWithTag(context, TAG_PNP);
            return result;

        default:
            return STATUS_UNSUCCESSFUL;
        }
    }
    return result;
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
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_SET_POWER || minor == IRP_MN_QUERY_POWER) {
        PPOWER_CONTEXT context = (PPOWER_CONTEXT)ExAllocatePoolWithTag(NonPagedPool, sizeof(POWER_CONTEXT), TAG_PNP);
        if (context == NULL) {
            PoStartNextPowerIrp(irp);
            status = STATUS_INSUFFICIENT_RESOURCES;
            irp->IoStatus.Status = status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        } else {
            RtlZeroMemory(context, sizeof(POWER_CONTEXT));
            context->Extension = ext;
            context->Irp = irp;
            status = HandlePowerEvent(context, PWR_EVENT_NEW);
        }
    } else {
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        status = PoCallDriver(ext->LowerDevice, irp);
    }
    ReleaseRemoveLock(&ext->RemoveLock);
    return status;
}

// ---------------------------------------------------------------------------------------------
// The child

// Back at D0 the engine streams again for the channels still started: the adapter driver
// stopped the whole engine at D3 and sends nothing on its return to D0. Runs at PASSIVE_LEVEL
// (the child's power requests may come at DISPATCH_LEVEL).
static VOID ChildPowerUpWork(PDEVICE_OBJECT device, PVOID contextPointer)
{
    PIO_WORKITEM item = (PIO_WORKITEM)contextPointer;
    PPDO_EXTENSION child = (PPDO_EXTENSION)device->DeviceExtension;
    PDEVICE_OBJECT parentFdo = child->ParentFdo;
    PFDO_EXTENSION parent = (PFDO_EXTENSION)parentFdo->DeviceExtension;
    PAUDIO_CORE core = CoreGateEnter(parent); // NULL once the parent released its hardware
    if (core != NULL) {
        WdmIfResumeEngine(core);
        CoreGateLeave(parent);
    }
    ObDereferenceObject(parentFdo);
    IoFreeWorkItem(item);
}

static VOID ChildPoweredUp(PDEVICE_OBJECT device)
{
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    if (item != NULL) {
        // The parent's extension stays readable until the work has run, even past its removal.
        ObReferenceObject(((PPDO_EXTENSION)device->DeviceExtension)->ParentFdo);
        IoQueueWorkItem(item, ChildPowerUpWork, DelayedWorkQueue, item);
    }
}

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
            POWER_STATE old = PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
            if (stack->Parameters.Power.State.DeviceState == PowerDeviceD0 && old.DeviceState != PowerDeviceD0) {
                ChildPoweredUp(device);
            }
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

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    if (IsChildDevice(device)) {
        return PdoDispatchPower(device, irp);
    }
    return FdoDispatchPower(device, irp);
}
