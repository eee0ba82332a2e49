// WSTEST: a small WDM function driver for the kernel's own tests. It attaches above a PDO,
// starts after the lower driver, and can be the bus driver of children. What it does beyond
// that is read from its service key's "Parameters" values, and every PnP request it sees is
// printed to the debug log as "WSTEST <minor> <device number>".
#include <ntddk.h>
#include <ntstrsafe.h>

namespace {

// A PnP driver whose failures and extras are switched on by registry values. DriverEntry loads
// them into g_settings, which all devices share, and AddDevice attaches an FDO above each PDO.
// DispatchPnp logs a request and routes it by IsChild: ChildPnp completes it on the spot, while
// FdoPnp mostly passes it to the device below. A successful start creates the children and the
// worker thread; the worker ends at stop or removal, but the child objects stay until their parent
// FDO is removed.
constexpr ULONG kTag = 'tsTW';

struct Settings {
    ULONG Children;        // child PDOs reported in the bus relations of a started FDO
    ULONG FailQueryRemove; // refuse IRP_MN_QUERY_REMOVE_DEVICE
    ULONG FailQueryStop;   // refuse IRP_MN_QUERY_STOP_DEVICE
    ULONG FailStart;       // NTSTATUS to fail IRP_MN_START_DEVICE with (0: start)
    ULONG FailRestart;     // NTSTATUS to fail a START after a STOP with (0: start)
    ULONG LeakTag;         // a block with this tag is left allocated at unload (0: none)
    ULONG StartThread;     // a system thread runs while the FDO is started
};

// Filled only from DriverEntry, so a changed registry value takes effect at the next load of the
// driver.
Settings g_settings;
// Numbers the FDOs across one load of the driver. Children are numbered separately, from 1 under
// each parent.
ULONG g_nextNumber = 1;

// One layout serves FDOs and child PDOs, and IsChild decides how the rest is read. IoCreateDevice
// returns the extension zeroed, so fields that are not set explicitly start as 0 or null.
struct DEVICE_EXT {
    ULONG IsChild;
    ULONG Number;
    PDEVICE_OBJECT Self;
    PDEVICE_OBJECT Lower;   // FDO: the device below; child: the parent FDO
    PDEVICE_OBJECT Child[4];
    ULONG ChildCount;
    HANDLE Thread;
    // A referenced pointer, held from the thread's creation until StopWorker; null means there is
    // no worker to stop.
    PVOID ThreadObject;
    KEVENT StopThread;
    ULONG Started;
    ULONG Stopped; // a STOP came since AddDevice
    ULONG AboveOwnChild; // FDO on one of this driver's own child PDOs: it has no children
};

void Log(const char* what, DEVICE_EXT* ext) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, 0, "WSTEST %s %s%u\n", what, ext->IsChild ? "child" : "fdo", ext->Number);
}

// A minor code outside this list gives null, and DispatchPnp then logs nothing for it.
const char* MinorName(UCHAR minor) {
    switch (minor) {
    case IRP_MN_START_DEVICE: return "START";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "QUERY_REMOVE";
    case IRP_MN_REMOVE_DEVICE: return "REMOVE";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "CANCEL_REMOVE";
    case IRP_MN_STOP_DEVICE: return "STOP";
    case IRP_MN_QUERY_STOP_DEVICE: return "QUERY_STOP";
    case IRP_MN_CANCEL_STOP_DEVICE: return "CANCEL_STOP";
    case IRP_MN_QUERY_DEVICE_RELATIONS: return "QUERY_RELATIONS";
    case IRP_MN_QUERY_CAPABILITIES: return "QUERY_CAPABILITIES";
    case IRP_MN_QUERY_ID: return "QUERY_ID";
    case IRP_MN_SURPRISE_REMOVAL: return "SURPRISE_REMOVAL";
    default: return nullptr;
    }
}

// A value that is missing, of another type or of another size reads as 0, which means "off" for
// every setting. A key therefore needs only the values that differ from that.
ULONG ReadDword(HANDLE key, const WCHAR* name) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    // Room for the header and exactly one ULONG. A longer value makes the query return an overflow
    // status, which fails NT_SUCCESS and so reads as 0.
    UCHAR buffer[FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(ULONG)];
    ULONG length = 0;
    NTSTATUS s = ZwQueryValueKey(key, &n, KeyValuePartialInformation, buffer, sizeof(buffer), &length);
    auto* info = (PKEY_VALUE_PARTIAL_INFORMATION)buffer;
    if (!NT_SUCCESS(s) || info->Type != REG_DWORD || info->DataLength != sizeof(ULONG)) return 0;
    ULONG v;
    memcpy(&v, info->Data, sizeof(v));
    return v;
}

void ReadSettings(PUNICODE_STRING registryPath) {
    // Cleared first, so that each early return below leaves all the switches off.
    RtlZeroMemory(&g_settings, sizeof(g_settings));
    WCHAR path[256];
    // %wZ prints a counted string, so the registry path needs no terminator. A path too long for
    // the buffer fails here.
    if (!NT_SUCCESS(RtlStringCbPrintfW(path, sizeof(path), _CRT_WIDE("%wZ\\Parameters"), registryPath))) return;
    UNICODE_STRING p;
    RtlInitUnicodeString(&p, path);
    OBJECT_ATTRIBUTES oa;
    // OBJ_KERNEL_HANDLE keeps the handle out of reach of user-mode code in the current process.
    InitializeObjectAttributes(&oa, &p, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, NULL, NULL);
    HANDLE key;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa))) return;
    g_settings.Children = ReadDword(key, _CRT_WIDE("Children"));
    g_settings.FailQueryRemove = ReadDword(key, _CRT_WIDE("FailQueryRemove"));
    g_settings.FailQueryStop = ReadDword(key, _CRT_WIDE("FailQueryStop"));
    g_settings.FailRestart = ReadDword(key, _CRT_WIDE("FailRestart"));
    g_settings.FailStart = ReadDword(key, _CRT_WIDE("FailStart"));
    g_settings.LeakTag = ReadDword(key, _CRT_WIDE("LeakTag"));
    g_settings.StartThread = ReadDword(key, _CRT_WIDE("StartThread"));
    ZwClose(key);
}

// Returns the caller's own copy of the status, because the IRP may already be freed once
// IoCompleteRequest has run.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// STATUS_MORE_PROCESSING_REQUIRED halts the completion here, so the IRP belongs to this driver
// again and the caller of ForwardAndWait must complete it a second time.
NTSTATUS NTAPI SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(DEVICE_EXT* ext, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copied, not skipped: the completion routine is stored in the next stack location, which must
    // therefore be separate from this driver's own.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    // Any result but STATUS_PENDING means SignalDone has already run. The event lives on this
    // stack, and a KernelMode wait keeps that stack from being paged out.
    if (IoCallDriver(ext->Lower, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
    return irp->IoStatus.Status;
}

// The lower driver reuses this stack location and no completion routine is set, so the IRP must
// not be touched after this call.
NTSTATUS PassDown(DEVICE_EXT* ext, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->Lower, irp);
}

VOID NTAPI WorkerThread(PVOID context) {
    DEVICE_EXT* ext = (DEVICE_EXT*)context;
    LARGE_INTEGER period;
    // Negative means relative to now, counted in units of 100 ns: 100,000 of them.
    period.QuadPart = -10 * 1000 * 10; // 10 ms
    // Each time-out starts another round; the loop ends when StopWorker sets the event.
    while (KeWaitForSingleObject(&ext->StopThread, Executive, KernelMode, FALSE, &period) == STATUS_TIMEOUT) {
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Waiting on the thread object, not just setting the event, guarantees that the thread no longer
// uses the extension when this returns, so the device may then be deleted. The pointer is cleared
// at the end, so a REMOVE after a STOP finds nothing to do.
void StopWorker(DEVICE_EXT* ext) {
    if (!ext->ThreadObject) return;
    KeSetEvent(&ext->StopThread, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(ext->ThreadObject, Executive, KernelMode, FALSE, NULL);
    ObDereferenceObject(ext->ThreadObject);
    ext->ThreadObject = nullptr;
}

// Adds one child PDO to the parent's array. The index is not checked here: the caller must make
// sure that ChildCount is below 4.
NTSTATUS CreateChild(PDEVICE_OBJECT fdo, DEVICE_EXT* ext) {
    PDEVICE_OBJECT child;
    NTSTATUS s = IoCreateDevice(fdo->DriverObject, sizeof(DEVICE_EXT), NULL, FILE_DEVICE_BUS_EXTENDER,
                                FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &child);
    if (!NT_SUCCESS(s)) return s;
    DEVICE_EXT* c = (DEVICE_EXT*)child->DeviceExtension;
    c->IsChild = 1;
    // Taken before the count goes up, so the first child is number 1 and sits at index 0.
    c->Number = ext->ChildCount + 1;
    c->Self = child;
    c->Lower = fdo;
    child->Flags &= ~DO_DEVICE_INITIALIZING;
    ext->Child[ext->ChildCount++] = child;
    return STATUS_SUCCESS;
}

// A child is the bottom of its stack, so every request ends here. Requests it does not handle are
// completed with the status they arrived with, which tells the sender that no one answered.
NTSTATUS ChildPnp(DEVICE_EXT* ext, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MinorFunction) {
    case IRP_MN_QUERY_ID: {
        WCHAR text[64];
        RtlZeroMemory(text, sizeof(text));
        switch (sp->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            RtlStringCbPrintfW(text, sizeof(text), _CRT_WIDE("WSTEST\\Child"));
            break;
        case BusQueryHardwareIDs:
            // Child 2 gets the device ID WSTEST\Child, the hardware ID WSTEST\Child02 and the
            // instance ID 0002.
            RtlStringCbPrintfW(text, sizeof(text), _CRT_WIDE("WSTEST\\Child%02d"), (int)ext->Number);
            break;
        case BusQueryInstanceID:
            RtlStringCbPrintfW(text, sizeof(text), _CRT_WIDE("%04d"), (int)ext->Number);
            break;
        default:
            return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
        }
        size_t length = 0;
        RtlStringCchLengthW(text, 64, &length);
        // Hardware IDs are a list closed by an empty string, so there is room for two terminators.
        // "0002" takes 6 characters: 5 are copied with the first terminator, and index 5 gets the
        // second. The buffer passes to the sender of the query, which frees it.
        PWCHAR result = (PWCHAR)ExAllocatePoolWithTag(PagedPool, (length + 2) * sizeof(WCHAR), kTag);
        if (!result) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        memcpy(result, text, (length + 1) * sizeof(WCHAR));
        result[length + 1] = 0;
        return Complete(irp, STATUS_SUCCESS, (ULONG_PTR)result);
    }
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        // The child object lives until its parent's removal deletes it.
        return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = sp->Parameters.DeviceCapabilities.Capabilities;
        caps->UniqueID = TRUE; // instance paths WSTEST\Child\000n, without a parent prefix
        caps->SurpriseRemovalOK = TRUE;
        caps->Address = ext->Number;
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    default:
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

// Requests take three routes: START and the two cancels wait for the lower driver before
// completing, a refused query is completed here without going down, and the rest are passed down.
NTSTATUS FdoPnp(DEVICE_EXT* ext, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The lower device must be running before this one starts. The failures set in the
        // registry are applied only after it has succeeded.
        NTSTATUS s = ForwardAndWait(ext, irp);
        if (NT_SUCCESS(s) && g_settings.FailStart) s = (NTSTATUS)g_settings.FailStart;
        // Stopped is never cleared, so this hits every START after the first STOP. If FailStart is
        // set as well, its status has already won.
        if (NT_SUCCESS(s) && g_settings.FailRestart && ext->Stopped) s = (NTSTATUS)g_settings.FailRestart;
        if (NT_SUCCESS(s)) {
            // Children survive a STOP, so a restart adds only those still lacking: with Children
            // at 2, the second START creates none. A setting of 6 ends at 4, the size of the
            // array.
            while (!ext->AboveOwnChild && ext->ChildCount < g_settings.Children && ext->ChildCount < 4 && NT_SUCCESS(s))
                s = CreateChild(ext->Self, ext);
        }
        if (NT_SUCCESS(s) && g_settings.StartThread && !ext->ThreadObject) {
            // Set up afresh for each thread: after an earlier stop the event is still signalled
            // and would end the new worker at once.
            KeInitializeEvent(&ext->StopThread, NotificationEvent, FALSE);
            s = PsCreateSystemThread(&ext->Thread, THREAD_ALL_ACCESS, NULL, NULL, NULL, WorkerThread, ext);
            if (NT_SUCCESS(s)) {
                // StopWorker waits on the object, so a pointer is kept and the handle can be
                // closed right away.
                ObReferenceObjectByHandle(ext->Thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &ext->ThreadObject, NULL);
                ZwClose(ext->Thread);
            }
        }
        if (NT_SUCCESS(s)) ext->Started = 1;
        return Complete(irp, s, 0);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (g_settings.FailQueryRemove) return Complete(irp, STATUS_UNSUCCESSFUL, irp->IoStatus.Information);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        if (g_settings.FailQueryStop) return Complete(irp, STATUS_UNSUCCESSFUL, irp->IoStatus.Information);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, irp);
    case IRP_MN_STOP_DEVICE:
        // The worker ends before the lower device is told to stop.
        StopWorker(ext);
        ext->Started = 0;
        ext->Stopped = 1;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE: {
        NTSTATUS s = ForwardAndWait(ext, irp);
        // A lower driver that does not support the cancel has nothing to undo, so its answer
        // counts as success.
        return Complete(irp, NT_SUCCESS(s) || s == STATUS_NOT_SUPPORTED ? STATUS_SUCCESS : s, irp->IoStatus.Information);
    }
    case IRP_MN_SURPRISE_REMOVAL:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // The order matters: the worker uses the extension, so it ends first; the request goes
        // down while the device is still attached; then the children are deleted, and the FDO is
        // detached before it is deleted. The status is kept in a local because the IRP is gone by
        // then.
        StopWorker(ext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS s = PassDown(ext, irp);
        for (ULONG i = 0; i < ext->ChildCount; ++i) IoDeleteDevice(ext->Child[i]);
        ext->ChildCount = 0;
        IoDetachDevice(ext->Lower);
        IoDeleteDevice(ext->Self);
        return s;
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS: {
        // Other relation types, and an FDO without children, are left to the device below.
        if (sp->Parameters.QueryDeviceRelations.Type != BusRelations || !ext->ChildCount) return PassDown(ext, irp);
        // On 64-bit, two children take 8 + 2 * 8 = 24 bytes.
        ULONG size = FIELD_OFFSET(DEVICE_RELATIONS, Objects) + sizeof(PDEVICE_OBJECT) * ext->ChildCount;
        PDEVICE_RELATIONS rel = (PDEVICE_RELATIONS)ExAllocatePoolWithTag(PagedPool, size, kTag);
        if (!rel) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        rel->Count = ext->ChildCount;
        for (ULONG i = 0; i < ext->ChildCount; ++i) {
            rel->Objects[i] = ext->Child[i];
            // The PnP manager drops one reference on each reported object, so one has to be taken
            // for every query.
            ObReferenceObject(ext->Child[i]);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = (ULONG_PTR)rel;
        return PassDown(ext, irp);
    }
    default:
        return PassDown(ext, irp);
    }
}

NTSTATUS NTAPI DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    DEVICE_EXT* ext = (DEVICE_EXT*)device->DeviceExtension;
    const char* name = MinorName(IoGetCurrentIrpStackLocation(irp)->MinorFunction);
    // Logged before the dispatch, since a REMOVE deletes the FDO together with its extension.
    if (name) Log(name, ext);
    return ext->IsChild ? ChildPnp(ext, irp) : FdoPnp(ext, irp);
}

NTSTATUS NTAPI DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    DEVICE_EXT* ext = (DEVICE_EXT*)device->DeviceExtension;
    // Must come before the IRP is completed or its stack location is skipped.
    PoStartNextPowerIrp(irp);
    if (ext->IsChild) return Complete(irp, STATUS_SUCCESS, 0);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->Lower, irp);
}

NTSTATUS NTAPI DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    NTSTATUS s = IoCreateDevice(driver, sizeof(DEVICE_EXT), NULL, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(s)) return s;
    DEVICE_EXT* ext = (DEVICE_EXT*)fdo->DeviceExtension;
    ext->Number = g_nextNumber++;
    ext->Self = fdo;
    // True when the PDO came from CreateChild. Without this, each child's FDO would create
    // children of its own at its start, and so on without end.
    ext->AboveOwnChild = pdo->DriverObject == driver;
    ext->Lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Null means the attach failed, so the unattached device is deleted here.
    if (!ext->Lower) {
        IoDeleteDevice(fdo);
        return STATUS_DEVICE_REMOVED;
    }
    Log("ADD_DEVICE", ext);
    fdo->Flags |= DO_POWER_PAGABLE;
    // Cleared last, because the I/O manager refuses opens and attachments while this flag is set.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

VOID NTAPI DriverUnload(PDRIVER_OBJECT) {
    if (g_settings.LeakTag) {
        // 32 bytes that are never freed, under the configured tag; their address goes to the log.
        PVOID leak = ExAllocatePoolWithTag(NonPagedPoolNx, 32, g_settings.LeakTag);
        DbgPrintEx(DPFLTR_IHVDRIVER_ID, 0, "WSTEST LEAK %p\n", leak);
    }
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, 0, "WSTEST UNLOAD\n");
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    // Settings that cannot be read do not fail the load; the driver then runs with everything off.
    ReadSettings(registryPath);
    g_nextNumber = 1;
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, 0, "WSTEST DRIVER_ENTRY\n");
    driver->DriverUnload = DriverUnload;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    return STATUS_SUCCESS;
}
