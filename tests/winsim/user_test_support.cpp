/*
 * Builds a small kernel driver, reached by user processes through the link UserEcho, that lets
 * tests see what a driver sees and make it map memory, reference events or copy user data. SetUp
 * boots the machine, creates the device and its memory, and registers the cleanup that removes
 * them at shutdown. Requests arrive at the dispatch routines, which log the caller and then
 * complete the request. All of them share g_state, which holds at most one user mapping and one
 * referenced event at a time and must outlive the device.
 */
#include "user_test_support.h"

#include <winsim_usercopy.h>

namespace usertest {
namespace {

EchoState* g_state;
PDRIVER_OBJECT g_driver;
PDEVICE_OBJECT g_device;

// Takes the status as a parameter and returns that copy, because the IRP may no longer be touched
// once IoCompleteRequest has been called.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Must run before the request is completed, while the IRP is valid, and on the caller's thread, so
// that the current process id is that of the requester.
void Record(PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    g_state->Records.push_back({sp->MajorFunction, (ULONG)(ULONG_PTR)PsGetCurrentProcessId(), sp->FileObject});
}

// Call only in the process that owns the mapping, since the user address is unmapped from the
// current address space; elsewhere use ReleaseMappingAttached. The MDL describes the mapping and
// is freed after it. A null Mdl marks the slot as free for MapPages.
void Unmap() {
    MmUnmapLockedPages(g_state->UserAddress, g_state->Mdl);
    IoFreeMdl(g_state->Mdl);
    ObDereferenceObject(g_state->Owner);
    g_state->Mdl = nullptr;
    g_state->UserAddress = nullptr;
    g_state->Owner = nullptr;
    g_state->OwnerFile = nullptr;
}

NTSTATUS NTAPI EchoCreate(PDEVICE_OBJECT, PIRP irp) {
    Record(irp);
    return Complete(irp, g_state->CreateStatus, 0);
}

NTSTATUS NTAPI EchoCleanup(PDEVICE_OBJECT, PIRP irp) {
    Record(irp);
    // Only the file object that made the mapping releases it, so closing another handle to the
    // device leaves it in place. Cleanup comes when the last handle to the file object is closed,
    // before the close request.
    if (g_state->UnmapAtCleanup && g_state->Mdl && g_state->OwnerFile == IoGetCurrentIrpStackLocation(irp)->FileObject)
        Unmap();
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS NTAPI EchoClose(PDEVICE_OBJECT, PIRP irp) {
    Record(irp);
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Maps nonpaged memory into the calling process and records what is needed to undo it. A second
// request gets STATUS_DEVICE_BUSY until the first mapping is released. The memory has to be
// nonpaged: its pages are not locked here, and so are not unlocked on release.
NTSTATUS MapPages(PIRP irp, PVOID memory, ULONG bytes, PULONG64 out) {
    if (g_state->Mdl) return STATUS_DEVICE_BUSY;
    PMDL mdl = IoAllocateMdl(memory, bytes, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    if (!user) {
        IoFreeMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    g_state->Mdl = mdl;
    g_state->UserAddress = user;
    g_state->Owner = PsGetCurrentProcess();
    // The reference keeps the process object valid until the mapping is released, even if the
    // process has ended by then.
    ObReferenceObject(g_state->Owner);
    g_state->OwnerFile = IoGetCurrentIrpStackLocation(irp)->FileObject;
    *out = (ULONG64)(ULONG_PTR)user;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI EchoControl(PDEVICE_OBJECT, PIRP irp) {
    Record(irp);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG inLength = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = sp->Parameters.DeviceIoControl.OutputBufferLength;
    PUCHAR buffer = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_ECHO_BUFFERED:
    case IOCTL_ECHO_READ_ACCESS:
        // Input and output share one buffer and the whole input is echoed, so the output must have
        // room for inLength bytes.
        if (outLength < inLength) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        // Adding 1 shows that the driver really handled the data. The cast wraps, so 0xFF becomes
        // 0.
        for (ULONG i = 0; i < inLength; ++i) buffer[i] = (UCHAR)(buffer[i] + 1);
        return Complete(irp, STATUS_SUCCESS, inLength);
    case IOCTL_ECHO_FAIL: {
        // The status is read first, because the fill below overwrites the same buffer.
        NTSTATUS status = *(NTSTATUS*)buffer;
        memset(buffer, 0xEE, outLength);
        // Only statuses of error severity return no bytes. A warning such as
        // STATUS_BUFFER_OVERFLOW still reports outLength, so the filled data reaches the caller.
        return Complete(irp, status, NT_ERROR(status) ? 0 : outLength);
    }
    case IOCTL_ECHO_CONTEXT: {
        EchoContext context{};
        context.ProcessId = (ULONG)(ULONG_PTR)PsGetCurrentProcessId();
        context.RequestorMode = irp->RequestorMode;
        context.PreviousMode = ExGetPreviousMode();
        // Passing the requester's mode matters: for KernelMode the check succeeds without looking
        // at the privileges.
        context.Privileged = SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE), irp->RequestorMode);
        context.ThreadId = (ULONG64)(ULONG_PTR)PsGetCurrentThreadId();
        context.FileObject = (ULONG64)(ULONG_PTR)sp->FileObject;
        memcpy(buffer, &context, sizeof(context));
        return Complete(irp, STATUS_SUCCESS, sizeof(context));
    }
    case IOCTL_ECHO_MAP: {
        NTSTATUS status = MapPages(irp, g_state->Pages, 2 * PAGE_SIZE, (PULONG64)buffer);
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof(ULONG64) : 0);
    }
    case IOCTL_ECHO_MAP_SMALL: {
        NTSTATUS status = MapPages(irp, g_state->SmallBlock, 64, (PULONG64)buffer);
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof(ULONG64) : 0);
    }
    case IOCTL_ECHO_UNMAP:
        if (g_state->Mdl) Unmap();
        return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_ECHO_REF_EVENT: {
        PVOID object = nullptr;
        // UserMode makes the object manager check the handle's granted rights. With KernelMode a
        // handle lacking EVENT_MODIFY_STATE would be accepted.
        NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)*(PULONG64)buffer, EVENT_MODIFY_STATE,
                                                    *ExEventObjectType, UserMode, &object, nullptr);
        if (NT_SUCCESS(status)) {
            // The new reference is already held when the old one is dropped, so passing the same
            // event twice cannot free it in between.
            if (g_state->Event) ObDereferenceObject(g_state->Event);
            g_state->Event = (PKEVENT)object;
        }
        return Complete(irp, status, 0);
    }
    case IOCTL_ECHO_SIGNAL:
        if (!g_state->Event) return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
        KeSetEvent(g_state->Event, IO_NO_INCREMENT, FALSE);
        return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_ECHO_COPY_IN: {
        EchoCopy* copy = (EchoCopy*)buffer;
        // A Length beyond the Data array is cut to its size, not refused, so the copy cannot run
        // past the request's buffer.
        SIZE_T length = copy->Length > sizeof(copy->Data) ? sizeof(copy->Data) : (SIZE_T)copy->Length;
        NTSTATUS status = WinsimCopyFromUser(copy->Data, (PVOID)(ULONG_PTR)copy->Address, length);
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof(EchoCopy) : 0);
    }
    case IOCTL_ECHO_COPY_OUT: {
        EchoCopy* copy = (EchoCopy*)buffer;
        SIZE_T length = copy->Length > sizeof(copy->Data) ? sizeof(copy->Data) : (SIZE_T)copy->Length;
        NTSTATUS status = WinsimCopyToUser((PVOID)(ULONG_PTR)copy->Address, copy->Data, length);
        // Information stays 0 because the data went straight to the user's address and not through
        // the output buffer.
        return Complete(irp, status, 0);
    }
    case IOCTL_ECHO_PROBE_UNGUARDED: {
        EchoCopy* copy = (EchoCopy*)buffer;
        // ProbeForRead returns no status and raises an exception for a range it refuses, so the
        // completion below is reached only when the range is accepted.
        ProbeForRead((PVOID)(ULONG_PTR)copy->Address, (SIZE_T)copy->Length, 1);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS NTAPI EchoEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = EchoCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = EchoCleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = EchoClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = EchoControl;
    return STATUS_SUCCESS;
}

// Runs as a shutdown hook and not in the owner's process, so a mapping still in place is released
// by attaching. That has to come before Pages and SmallBlock are freed, because the mapping refers
// to their memory.
void RemoveEchoDevice() {
    if (g_state->Mdl) ReleaseMappingAttached();
    if (g_state->Event) ObDereferenceObject(g_state->Event);
    g_state->Event = nullptr;
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\??\\UserEcho");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_device);
    ExFreePoolWithTag(g_state->Pages, 'ohcE');
    ExFreePoolWithTag(g_state->SmallBlock, 'ohcE');
}

} // namespace

EchoState& Echo() { return *g_state; }

// Does the work of Unmap from any process: it attaches to the owner so that the address is
// unmapped in the right address space, then detaches before dropping the reference. A mapping must
// exist.
void ReleaseMappingAttached() {
    KAPC_STATE apc;
    KeStackAttachProcess((PRKPROCESS)g_state->Owner, &apc);
    MmUnmapLockedPages(g_state->UserAddress, g_state->Mdl);
    KeUnstackDetachProcess(&apc);
    IoFreeMdl(g_state->Mdl);
    ObDereferenceObject(g_state->Owner);
    g_state->Mdl = nullptr;
    g_state->UserAddress = nullptr;
    g_state->Owner = nullptr;
    g_state->OwnerFile = nullptr;
}

void UserModeTest::SetUp() {
    // In this style a death test runs the test binary again in a child process, which suits a
    // program that already has several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    winsim::Boot();
    g_state = new EchoState;
    g_driver = winsim::CreateBuiltinDriver(L"UserEcho", EchoEntry);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\UserEcho");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(g_driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device));
    // The I/O manager clears this flag only for devices made during driver entry. This one is
    // created afterwards, and opens would be refused while the flag is set.
    g_device->Flags &= ~DO_DEVICE_INITIALIZING;
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\??\\UserEcho");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateSymbolicLink(&link, &name));
    g_state->Pages = ExAllocatePoolWithTag(NonPagedPoolNx, 2 * PAGE_SIZE, 'ohcE');
    memset(g_state->Pages, 0, 2 * PAGE_SIZE);
    g_state->SmallBlock = ExAllocatePoolWithTag(NonPagedPoolNx, 64, 'ohcE');
    winsim::AddShutdownHook(RemoveEchoDevice);
}

void UserModeTest::TearDown() {
    // The shutdown hook still uses g_state, so the state is deleted only after Shutdown.
    winsim::Shutdown();
    delete g_state;
    g_state = nullptr;
}

// Sends a synchronous request, so DeviceIoControl needs a place for the byte count even when the
// caller passes no returned. The count starts at 0 and is handed back on failure too.
BOOL Control(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned) {
    DWORD bytes = 0;
    BOOL ok = DeviceIoControl(device, code, const_cast<void*>(in), inLength, out, outLength, &bytes, nullptr);
    if (returned) *returned = bytes;
    return ok;
}

} // namespace usertest
