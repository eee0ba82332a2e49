// ReadFile and WriteFile of kernel32 on device handles, synchronous and overlapped, with
// GetOverlappedResult, CancelIo and SleepEx. The I/O manager's part: IRP_MJ_READ / IRP_MJ_WRITE
// to the top of the file's device stack with the caller's buffer described as the device asks
// (DO_DIRECT_IO: an MDL of the locked user pages; DO_BUFFERED_IO: a system buffer), and
// completion into the OVERLAPPED record and its event, on whatever thread completes the IRP.
//
// An overlapped request that the driver leaves pending answers FALSE with ERROR_IO_PENDING; one
// that completes at once answers as a synchronous one does (and signals the event). CancelIo
// cancels the calling thread's pending requests on the handle; they complete with
// ERROR_OPERATION_ABORTED (the caller waits for that with GetOverlappedResult or the event).
#include "user/win32_internal.h"
#include "user/hid_class.h"

namespace winsim::user {
namespace {

constexpr ULONG kSystemBufferTag = 'bRoI';
constexpr ULONG FO_SYNCHRONOUS_IO_FLAG = 0x00000002;

struct Request {
    PIRP irp = nullptr;
    PFILE_OBJECT file = nullptr;  // referenced
    PKTHREAD thread = nullptr;    // the issuing thread, for CancelIo
    LPOVERLAPPED overlapped = nullptr;
    PKEVENT event = nullptr;      // the OVERLAPPED's event, referenced
    bool synchronous = false;
    bool read = false;
    bool loseEvent = false;       // hid::LoseNextImmediateReadEvents
    PVOID systemBuffer = nullptr; // buffered I/O
    PVOID userBuffer = nullptr;
    KEVENT done;                  // synchronous requests: the caller waits for it
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
};

std::recursive_mutex g_requestsMutex;
std::vector<Request*>& Requests() {
    static auto* v = new std::vector<Request*>;
    return *v;
}

// Frees what the request holds besides its record (the IRP's MDL, the IRP, the buffer).
void Release(Request* r) {
    if (r->irp->MdlAddress) {
        PMDL mdl = r->irp->MdlAddress;
        r->irp->MdlAddress = nullptr;
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    IoFreeIrp(r->irp);
    r->irp = nullptr;
    if (r->systemBuffer) ExFreePoolWithTag(r->systemBuffer, kSystemBufferTag);
    r->systemBuffer = nullptr;
}

NTSTATUS NTAPI RequestCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* r = static_cast<Request*>(context);
    r->status = irp->IoStatus.Status;
    r->information = NT_ERROR(r->status) ? 0 : irp->IoStatus.Information;
    if (r->read && r->systemBuffer && r->information && r->userBuffer)
        memcpy(r->userBuffer, r->systemBuffer, r->information);
    if (r->synchronous) {
        KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(g_requestsMutex);
        auto& all = Requests();
        all.erase(std::remove(all.begin(), all.end(), r), all.end());
    }
    Release(r);
    LPOVERLAPPED ov = r->overlapped;
    __atomic_store_n(&ov->InternalHigh, r->information, __ATOMIC_RELAXED);
    __atomic_store_n(&ov->Internal, (ULONG_PTR)(LONG_PTR)r->status, __ATOMIC_RELEASE);
    // The request's reference to the file goes before the caller is woken: a caller that then
    // closes its handle must not leave the last reference to this completion (at DISPATCH_LEVEL).
    ObfDereferenceObject(r->file);
    if (r->event) {
        if (!r->loseEvent) KeSetEvent(r->event, IO_NO_INCREMENT, FALSE);
        ObfDereferenceObject(r->event);
    }
    delete r;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

BOOL Transfer(HANDLE handle, PVOID buffer, DWORD length, LPDWORD transferred, LPOVERLAPPED overlapped, bool read) {
    if (transferred) *transferred = 0;
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, read ? FILE_READ_DATA : FILE_WRITE_DATA, *IoFileObjectType,
                                                UserMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    auto* file = static_cast<PFILE_OBJECT>(object);
    const bool synchronous = (file->Flags & FO_SYNCHRONOUS_IO_FLAG) != 0;
    if (!synchronous && !overlapped) {
        ObfDereferenceObject(file);
        return FailWithStatus(STATUS_INVALID_PARAMETER);
    }
    if (length && !NT_SUCCESS(WinsimProbeUser(buffer, length, read))) {
        ObfDereferenceObject(file);
        return FailWithStatus(STATUS_ACCESS_VIOLATION);
    }
    PKEVENT event = nullptr;
    if (overlapped && overlapped->hEvent) {
        PVOID e = nullptr;
        status = ObReferenceObjectByHandle(overlapped->hEvent, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &e, nullptr);
        if (!NT_SUCCESS(status)) {
            ObfDereferenceObject(file);
            return FailWithStatus(status);
        }
        event = static_cast<PKEVENT>(e);
        KeClearEvent(event); // the request owns the event from now on
    }
    PDEVICE_OBJECT target = IoGetAttachedDeviceReference(file->DeviceObject);
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    if (!irp) {
        ObfDereferenceObject(target);
        if (event) ObfDereferenceObject(event);
        ObfDereferenceObject(file);
        return FailWithStatus(STATUS_INSUFFICIENT_RESOURCES);
    }
    auto* r = new Request;
    r->irp = irp;
    r->file = file;
    r->thread = KeGetCurrentThread();
    r->overlapped = overlapped;
    r->event = event;
    r->synchronous = synchronous;
    r->read = read;
    r->userBuffer = buffer;
    KeInitializeEvent(&r->done, NotificationEvent, FALSE);

    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->UserBuffer = buffer;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (length && (target->Flags & DO_DIRECT_IO)) {
        PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
        if (mdl) MmProbeAndLockPages(mdl, UserMode, read ? IoWriteAccess : IoReadAccess);
    } else if (length && (target->Flags & DO_BUFFERED_IO)) {
        r->systemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, length, kSystemBufferTag);
        if (!r->systemBuffer) {
            Release(r);
            delete r;
            ObfDereferenceObject(target);
            if (event) ObfDereferenceObject(event);
            ObfDereferenceObject(file);
            return FailWithStatus(STATUS_INSUFFICIENT_RESOURCES);
        }
        if (!read) memcpy(r->systemBuffer, buffer, length);
        irp->AssociatedIrp.SystemBuffer = r->systemBuffer;
    }
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = read ? IRP_MJ_READ : IRP_MJ_WRITE;
    sp->FileObject = file;
    LARGE_INTEGER offset;
    offset.QuadPart = overlapped ? ((LONGLONG)overlapped->OffsetHigh << 32 | overlapped->Offset) : 0;
    if (read) {
        sp->Parameters.Read.Length = length;
        sp->Parameters.Read.ByteOffset = offset;
    } else {
        sp->Parameters.Write.Length = length;
        sp->Parameters.Write.ByteOffset = offset;
    }
    if (overlapped) overlapped->Internal = (ULONG_PTR)(LONG_PTR)STATUS_PENDING;
    r->loseEvent = read && !synchronous && hid::TakeLostReadEvent(target);
    if (!synchronous) {
        std::lock_guard<std::recursive_mutex> lock(g_requestsMutex);
        Requests().push_back(r);
    }
    IoSetCompletionRoutine(irp, RequestCompleted, r, TRUE, TRUE, TRUE);
    status = IoCallDriver(target, irp);
    ObfDereferenceObject(target);

    if (synchronous) {
        KeWaitForSingleObject(&r->done, Executive, UserMode, FALSE, nullptr);
        status = r->status;
        ULONG_PTR information = r->information;
        Release(r);
        if (overlapped) {
            overlapped->InternalHigh = information;
            overlapped->Internal = (ULONG_PTR)(LONG_PTR)status;
        }
        if (event) {
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
            ObfDereferenceObject(event);
        }
        ObfDereferenceObject(file);
        delete r;
        if (transferred) *transferred = (DWORD)information;
        if (!NT_SUCCESS(status)) return FailWithStatus(status);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // Overlapped: r may be gone already (completed inside IoCallDriver).
    if (status == STATUS_PENDING) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    if (transferred) *transferred = (DWORD)__atomic_load_n(&overlapped->InternalHigh, __ATOMIC_ACQUIRE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace
} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped) {
    UserCall call("ReadFile");
    return Transfer(file, buffer, length, read, overlapped, true);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped) {
    UserCall call("WriteFile");
    return Transfer(file, const_cast<LPVOID>(buffer), length, written, overlapped, false);
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    UserCall call("GetOverlappedResult");
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NTSTATUS status = (NTSTATUS)__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
    if (status == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        HANDLE waitOn = overlapped->hEvent ? overlapped->hEvent : file;
        if (!overlapped->hEvent) {
            // Without an event the request is waited for by polling its status on the clock.
            while ((NTSTATUS)__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING) Sleep(1);
        } else if (WaitForSingleObject(waitOn, INFINITE) != WAIT_OBJECT_0) {
            return FALSE;
        }
        status = (NTSTATUS)__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
    }
    if (transferred) *transferred = (DWORD)__atomic_load_n(&overlapped->InternalHigh, __ATOMIC_ACQUIRE);
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CancelIo(HANDLE handle) {
    UserCall call("CancelIo");
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    PKTHREAD me = KeGetCurrentThread();
    {
        // Held across IoCancelIrp so that no request record goes while it is cancelled; the
        // completion routine takes the same (recursive) lock on this or another thread.
        std::lock_guard<std::recursive_mutex> lock(g_requestsMutex);
        std::vector<Request*> mine;
        for (Request* r : Requests())
            if (r->file == object && r->thread == me) mine.push_back(r);
        for (Request* r : mine) {
            auto& all = Requests();
            if (std::find(all.begin(), all.end(), r) != all.end()) IoCancelIrp(r->irp);
        }
    }
    ObfDereferenceObject(object);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WINAPI SleepEx(DWORD milliseconds, BOOL) {
    Sleep(milliseconds); // no user APCs on the machine: an alertable sleep ends only by time
    return 0;
}

} // extern "C"
