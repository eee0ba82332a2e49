// Power manager: recorded power states, power IRPs sent by drivers (PoCallDriver,
// PoRequestPowerIrp), system sleep and resume, and IoGetDmaAdapter, which asks the bus driver
// for its DMA adapter.
#include <initguid.h>
#include <wdmguid.h>

#include "kernel/internal.h"

using namespace winsim;
using namespace winsim::detail;

namespace {

// Moves the simulated system between power states by sending power IRPs down device stacks and
// recording each outcome in the PnP history. SleepSystem and ResumeSystem run inside
// RunPnpOperation and use SendSystemPower, which waits for one IRP at a time. Requests made by
// drivers through PoRequestPowerIrp are asynchronous instead: a worker sends the IRP and
// PowerRequestDone reports and cleans up. IoGetDmaAdapter shares the waiting scheme, with SyncDone
// setting an event on the sender's stack. The system state and the PDO completion mode are
// atomics, so they are read and set without a lock.
struct PowerManagerState {
    std::atomic<SYSTEM_POWER_STATE> system{PowerSystemWorking};
    std::atomic<power::PdoCompletion> pdoCompletion{power::PdoCompletion::Synchronous};
};

PowerManagerState& PM() {
    static auto* pm = new PowerManagerState;
    return *pm;
}

const char* PowerMinorName(UCHAR minor) {
    // Indexed by minor code, so the order must follow IRP_MN_WAIT_WAKE = 0 to IRP_MN_QUERY_POWER =
    // 3.
    static const char* names[] = {"WAIT_WAKE", "POWER_SEQUENCE", "SET_POWER", "QUERY_POWER"};
    return minor < 4 ? names[minor] : "POWER_?";
}

// The type selects the union member to read. Both enums start their working state at 1, so
// PowerSystemSleeping3 (4) prints "S3" and PowerDeviceD3 (4) prints "D3".
std::string StateName(POWER_STATE_TYPE type, POWER_STATE state) {
    char buf[16];
    if (type == SystemPowerState) {
        // PowerSystemWorking is S0, PowerSystemShutdown S5.
        snprintf(buf, sizeof(buf), "S%d", (int)state.SystemState - 1);
    } else {
        snprintf(buf, sizeof(buf), "D%d", (int)state.DeviceState - 1);
    }
    return buf;
}

// Falls back to the pointer value for a device without an instance path.
std::string DeviceName(PDEVICE_OBJECT device) {
    std::wstring path = InstancePathOf(device);
    if (!path.empty()) return Utf8FromWide(path);
    char buf[40];
    snprintf(buf, sizeof(buf), "device %p", (void*)device);
    return buf;
}

void RecordPower(UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state, PDEVICE_OBJECT device, NTSTATUS status) {
    char line[512];
    // Gives lines such as "SET_POWER D3 <device> -> 0x00000000"; longer ones are cut at the buffer
    // size.
    snprintf(line, sizeof(line), "%s %s %s -> 0x%08X", PowerMinorName(minor), StateName(type, state).c_str(),
             DeviceName(device).c_str(), (unsigned)status);
    AppendPnpHistory(line);
}

// Carries one driver request from PoRequestPowerIrp to PowerRequestDone, which deletes it. It also
// holds the reference on the top device until then.
struct PowerRequest {
    PDEVICE_OBJECT device;
    UCHAR minor;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE callback;
    PVOID context;
    PDEVICE_OBJECT top;
};

// Runs when the stack has completed the IRP and ends the request: record, callback, then release
// of the device reference, the IRP and the request.
NTSTATUS NTAPI PowerRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    PowerRequest* r = static_cast<PowerRequest*>(context);
    IO_STATUS_BLOCK iosb = irp->IoStatus;
    // A wait-wake request carries a system state, which would be misprinted as a device state
    // here.
    if (r->minor != IRP_MN_WAIT_WAKE) RecordPower(r->minor, DevicePowerState, r->state, r->device, iosb.Status);
    // The callback gets a copy of the status block and must run before the request it reads from
    // is deleted.
    if (r->callback) r->callback(r->device, r->minor, r->state, r->context, &iosb);
    ObfDereferenceObject(r->top);
    IoFreeIrp(irp);
    delete r;
    // The IRP is already freed, so this status is needed to stop the I/O manager from touching it
    // again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Halts completion so that the waiting sender can still read the IRP's status and then free it
// itself.
NTSTATUS NTAPI SyncDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// One system power IRP from the power manager to the top of the device's stack, waited for.
NTSTATUS SendSystemPower(PDEVICE_OBJECT pdo, UCHAR minor, SYSTEM_POWER_STATE system) {
    // The reference keeps the top device alive until the IRP has come back.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    PIRP irp = AllocateKernelIrp(top->StackSize);
    // The customary starting status for power IRPs: it is what the sender sees if no driver in the
    // stack sets another.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_POWER;
    sp->MinorFunction = minor;
    sp->Parameters.Power.SystemContext = 0;
    sp->Parameters.Power.Type = SystemPowerState;
    sp->Parameters.Power.State.SystemState = system;
    sp->Parameters.Power.ShutdownType = system == PowerSystemWorking  ? PowerActionNone
                                        : system == PowerSystemHibernate ? PowerActionHibernate
                                        : system == PowerSystemShutdown  ? PowerActionShutdown
                                                                         : PowerActionSleep;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The event lives on this stack frame, so the function must not return before SyncDone has
    // run.
    IoSetCompletionRoutine(irp, SyncDone, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = PoCallDriver(top, irp);
    // Without STATUS_PENDING the IRP must already be complete, so the event is tested rather than
    // waited for.
    if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    else if (KeReadStateEvent(&done) == 0)
        VerifierFail("power request neither completed nor pending", "PoCallDriver",
                     "%s %s to %s returned 0x%08X without completing the IRP", PowerMinorName(minor),
                     StateName(SystemPowerState, sp->Parameters.Power.State).c_str(), DeviceName(pdo).c_str(),
                     (unsigned)status);
    // The final result is in the IRP; the value returned by the call may be just STATUS_PENDING.
    status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    ObfDereferenceObject(top);
    // Built anew because the stack location that held the state went away with the IRP.
    POWER_STATE state;
    state.SystemState = system;
    RecordPower(minor, SystemPowerState, state, pdo, status);
    return status;
}

} // namespace

namespace winsim::detail {
void ResetPower() {
    PM().system = PowerSystemWorking;
    PM().pdoCompletion = power::PdoCompletion::Synchronous;
}
} // namespace winsim::detail

namespace winsim::power {

// Works in two passes: every device is queried first, and only if all agree is any told to sleep.
// The states accepted are those strictly between PowerSystemWorking and PowerSystemMaximum, which
// includes hibernate and shutdown.
NTSTATUS SleepSystem(SYSTEM_POWER_STATE state) {
    if (state <= PowerSystemWorking || state >= PowerSystemMaximum)
        VerifierFail("invalid parameter", "power::SleepSystem", "%d is not a sleeping state", (int)state);
    return RunPnpOperation(
        [state] {
            // A system already asleep must be resumed before it can enter another sleep state.
            if (PM().system != PowerSystemWorking) return STATUS_INVALID_DEVICE_STATE;
            std::vector<PDEVICE_OBJECT> devices = StartedDevices(true);
            for (size_t i = 0; i < devices.size(); ++i) {
                NTSTATUS s = SendSystemPower(devices[i], IRP_MN_QUERY_POWER, state);
                if (!NT_SUCCESS(s)) {
                    // The sleep is off: the devices queried so far hear that the system stays on.
                    for (size_t j = 0; j <= i; ++j) SendSystemPower(devices[j], IRP_MN_SET_POWER, PowerSystemWorking);
                    return s;
                }
            }
            NTSTATUS result = STATUS_SUCCESS;
            for (PDEVICE_OBJECT d : devices) {
                NTSTATUS s = SendSystemPower(d, IRP_MN_SET_POWER, state);
                // Keeps the first failure but goes on, so the remaining devices still get their
                // IRP.
                if (!NT_SUCCESS(s) && NT_SUCCESS(result)) result = s;
            }
            // Set even if a device failed the request, so that ResumeSystem is accepted
            // afterwards.
            PM().system = state;
            return result;
        },
        "power::SleepSystem");
}

// There is no query pass, as devices are not asked whether the system may wake. The first failure
// is returned, yet the system counts as working either way.
NTSTATUS ResumeSystem() {
    return RunPnpOperation(
        [] {
            if (PM().system == PowerSystemWorking) return STATUS_INVALID_DEVICE_STATE;
            NTSTATUS result = STATUS_SUCCESS;
            for (PDEVICE_OBJECT d : StartedDevices(false)) {
                NTSTATUS s = SendSystemPower(d, IRP_MN_SET_POWER, PowerSystemWorking);
                if (!NT_SUCCESS(s) && NT_SUCCESS(result)) result = s;
            }
            PM().system = PowerSystemWorking;
            return result;
        },
        "power::ResumeSystem");
}

SYSTEM_POWER_STATE CurrentSystemState() { return PM().system; }

void SetPdoPowerCompletion(PdoCompletion completion) { PM().pdoCompletion = completion; }

PdoCompletion PdoPowerCompletion() { return PM().pdoCompletion; }

} // namespace winsim::power

extern "C" {

// Records the new state and returns the previous one. Slot 1 holds the device state and slot 0 the
// system state.
POWER_STATE NTAPI PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state) {
    DevObjExt* ext = ExtOf(device, "PoSetPowerState");
    int i = type == DevicePowerState ? 1 : 0;
    POWER_STATE old = ext->power[i];
    // On the first call there is no earlier state, so full power is reported. PowerDeviceD0 and
    // PowerSystemWorking are both 1, so the one assignment to the union suits either type.
    if (!ext->powerRecorded[i]) old.DeviceState = PowerDeviceD0;
    ext->power[i] = state;
    ext->powerRecorded[i] = true;
    return old;
}

NTSTATUS NTAPI PoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    // The next location is the one the callee will see as its current one, so it must be filled in
    // before this call.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    if (next->MajorFunction != IRP_MJ_POWER)
        VerifierFail("PoCallDriver with a non-power IRP", "PoCallDriver", "IRP %p has major function 0x%02X", (void*)irp,
                     next->MajorFunction);
    return IofCallDriver(device, irp);
}

VOID NTAPI PoStartNextPowerIrp(PIRP irp) {
    // A CurrentLocation above StackCount means no driver has the IRP yet and there is no current
    // location to read, so that test must come first.
    if (irp->CurrentLocation > irp->StackCount || IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
        VerifierFail("PoStartNextPowerIrp with a non-power IRP", "PoStartNextPowerIrp", "IRP %p", (void*)irp);
}

// Once the arguments pass, it returns STATUS_PENDING, and the outcome reaches the caller through
// the callback alone.
NTSTATUS NTAPI PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PREQUEST_POWER_COMPLETE callback,
                                 PVOID context, PIRP* irpOut) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "PoRequestPowerIrp", "called at IRQL %u", KeGetCurrentIrql());
    if (minor != IRP_MN_SET_POWER && minor != IRP_MN_QUERY_POWER && minor != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER_2;
    ExtOf(device, "PoRequestPowerIrp");
    // This reference outlives the function; PowerRequestDone drops it.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    PIRP irp = AllocateKernelIrp(top->StackSize);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_POWER;
    sp->MinorFunction = minor;
    if (minor == IRP_MN_WAIT_WAKE) {
        // A wait-wake IRP has its own parameter layout and takes the system state, not a device
        // state.
        sp->Parameters.WaitWake.PowerState = state.SystemState;
    } else {
        sp->Parameters.Power.Type = DevicePowerState;
        sp->Parameters.Power.State = state;
        sp->Parameters.Power.ShutdownType = PowerActionNone;
    }
    auto* r = new PowerRequest{device, minor, state, callback, context, top};
    IoSetCompletionRoutine(irp, PowerRequestDone, r, TRUE, TRUE, TRUE);
    // Must be stored before the work item is posted, because from then on the worker may complete
    // and free the IRP at any moment.
    if (irpOut) *irpOut = irp;
    // The request travels on a system worker at PASSIVE_LEVEL, as power requests for pageable
    // stacks do.
    PostWorkItem([top, irp] { PoCallDriver(top, irp); });
    return STATUS_PENDING;
}

// Asks the device's stack for the standard bus interface and has that interface create the
// adapter. Null means no device, a failed query or an interface without GetDmaAdapter.
PDMA_ADAPTER NTAPI IoGetDmaAdapter(PDEVICE_OBJECT pdo, PDEVICE_DESCRIPTION description, PULONG numberOfMapRegisters) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoGetDmaAdapter", "called at IRQL %u", KeGetCurrentIrql());
    if (!pdo) return nullptr;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    BUS_INTERFACE_STANDARD bus;
    // Zeroed so that a callback the responding driver leaves unset can be recognised as null
    // below.
    memset(&bus, 0, sizeof(bus));
    PIRP irp = AllocateKernelIrp(top->StackSize);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_PNP;
    sp->MinorFunction = IRP_MN_QUERY_INTERFACE;
    sp->Parameters.QueryInterface.InterfaceType = &GUID_BUS_INTERFACE_STANDARD;
    sp->Parameters.QueryInterface.Size = sizeof(bus);
    sp->Parameters.QueryInterface.Version = 1;
    // The driver writes straight into this local, so the wait below also keeps the buffer alive
    // until the query is done.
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
    // Gives back the reference that comes with a queried interface. It follows GetDmaAdapter
    // because that call still needs the context.
    if (bus.InterfaceDereference) bus.InterfaceDereference(bus.Context);
    return adapter;
}

} // extern "C"
