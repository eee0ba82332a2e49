// Handles, errors and device I/O of kernel32: CreateFile on a device path (IRP_MJ_CREATE with a
// file object), CloseHandle (IRP_MJ_CLEANUP at the last handle, in the closing process, then
// IRP_MJ_CLOSE at the last reference), DuplicateHandle and DeviceIoControl through the I/O
// manager's IRPs, in the calling thread, with RequestorMode UserMode.
#include "user/win32_internal.h"

namespace winsim::user {
namespace {

thread_local DWORD t_lastError = 0;

// What the I/O manager keeps per file object beside it.
struct FileInfo {
    PDEVICE_OBJECT device = nullptr; // the named device the path led to (referenced)
    // Open handles, counted apart from object references: 1 after a successful create, raised by
    // FileHandleDuplicated and lowered by CloseUserHandle.
    LONG handles = 0;
    bool opened = false; // IRP_MJ_CREATE succeeded: IRP_MJ_CLOSE is owed
};

// Guards the map and its entries. It is released before any IRP is sent, since a driver's handler
// may lead back into code that takes it.
std::mutex g_filesMutex;
std::map<PFILE_OBJECT, FileInfo>& Files() {
    static auto* m = new std::map<PFILE_OBJECT, FileInfo>;
    return *m;
}

// The returned status stops the I/O manager from completing the IRP any further, which leaves it
// intact for CallAndWait to read.
NTSTATUS NTAPI SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends an IRP prepared by the caller to the top of the file's stack and waits for its
// completion; the IRP is then still the caller's to read and free.
NTSTATUS CallAndWait(PDEVICE_OBJECT target, PIRP irp) {
    // The event lives in this stack frame, so the wait has no timeout and is not alertable:
    // returning early would leave the completion routine with a dangling pointer.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
    // The return value is not needed: whether the driver finishes at once or later, the completion
    // routine sets the event and the final status is in the IRP.
    IoCallDriver(target, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Fills the stack location that the target driver will see as its current one. Callers add
// parameters and further flags afterwards, and CallAndWait then puts the completion routine in the
// same location.
void PrepareIrp(PIRP irp, PFILE_OBJECT file, UCHAR major) {
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->Flags |= IRP_SYNCHRONOUS_API;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = major;
    sp->FileObject = file;
}

// IRP_MJ_CLEANUP and IRP_MJ_CLOSE cannot fail for lack of an IRP.
void SendFileIrp(PFILE_OBJECT file, PDEVICE_OBJECT device, UCHAR major) {
    // The top of the stack is looked up for each request, so a filter attached since the open is
    // included. The IRP is sized from this same target, which stays referenced until the IRP is
    // freed.
    PDEVICE_OBJECT target = IoGetAttachedDeviceReference(device);
    PIRP irp = detail::AllocateKernelIrp(target->StackSize);
    PrepareIrp(irp, file, major);
    if (major == IRP_MJ_CLOSE) irp->Flags |= IRP_CLOSE_OPERATION;
    CallAndWait(target, irp);
    IoFreeIrp(irp);
    ObfDereferenceObject(target);
}

// Runs when the last reference to the file object goes. A create that failed arrives here with
// opened false and only gives back the device reference.
void DestroyFileObject(PVOID body) {
    PFILE_OBJECT file = static_cast<PFILE_OBJECT>(body);
    FileInfo info;
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);
        auto it = Files().find(file);
        if (it == Files().end()) return;
        info = it->second;
        // The entry goes before the IRP is sent, so a later object at the same address meets no
        // stale state. The copy in info serves the rest of the function.
        Files().erase(it);
    }
    if (!info.device) return;
    if (info.opened) {
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            VerifierFail("last file object reference dropped at raised IRQL", "ObDereferenceObject",
                         "file object %p: IRP_MJ_CLOSE must be sent at PASSIVE_LEVEL", (void*)file);
        SendFileIrp(file, info.device, IRP_MJ_CLOSE);
        winsim::pnp::HandleClosed(info.device);
    }
    ObfDereferenceObject(info.device);
}

// Hands out a copy, so the caller can go on without the lock. The device in it is kept alive by
// the file object, which the caller must hold.
bool FileInfoOf(PFILE_OBJECT file, FileInfo* info) {
    std::lock_guard<std::mutex> lock(g_filesMutex);
    auto it = Files().find(file);
    if (it == Files().end()) return false;
    *info = it->second;
    return true;
}

// "\\?\X" and "\\.\X" name "\??\X" in the object manager's namespace.
bool NtNameOf(const std::u16string& path, std::wstring* name) {
    if (path.size() < 5 || path[0] != u'\\' || path[1] != u'\\' || (path[2] != u'?' && path[2] != u'.') || path[3] != u'\\')
        return false;
    *name = L"\\??\\" + WideFromWchar(path.c_str() + 4);
    return true;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" at s.
bool ParseGuid(const std::wstring& s, GUID* guid) {
    // Digits per group. They are read in pairs, so the 32 digits fill the 16 bytes in the order in
    // which they are written.
    static const int groups[] = {8, 4, 4, 4, 12};
    if (s.size() < 38 || s[0] != L'{' || s[37] != L'}') return false;
    uint8_t bytes[16];
    size_t at = 1, n = 0;
    for (int g = 0; g < 5; ++g) {
        for (int i = 0; i < groups[g]; i += 2) {
            int hi = HexDigit(s[at]), lo = HexDigit(s[at + 1]);
            if (hi < 0 || lo < 0) return false;
            bytes[n++] = (uint8_t)(hi * 16 + lo);
            at += 2;
        }
        if (g < 4 && s[at++] != L'-') return false;
    }
    // The first three fields are numbers written with the high byte first, so shifts join the
    // bytes: the text 01020304 gives Data1 0x01020304. Data4 is a byte array and is copied as it
    // stands.
    guid->Data1 = (unsigned)bytes[0] << 24 | (unsigned)bytes[1] << 16 | (unsigned)bytes[2] << 8 | bytes[3];
    guid->Data2 = (unsigned short)(bytes[4] << 8 | bytes[5]);
    guid->Data3 = (unsigned short)(bytes[6] << 8 | bytes[7]);
    memcpy(guid->Data4, bytes + 8, 8);
    return true;
}

// The device an enabled device interface link "\??\<instance>#{class}[\reference]" leads to:
// its physical device object, referenced.
PDEVICE_OBJECT ReferenceInterfaceDevice(const std::wstring& name) {
    // The last "#{" marks the class. Adding 1 skips the # and 38 characters cover the GUID with
    // its braces, leaving out a reference string.
    size_t brace = name.rfind(L"#{");
    GUID classGuid;
    if (brace == std::wstring::npos || !ParseGuid(name.substr(brace + 1, 38), &classGuid)) return nullptr;
    for (const winsim::pnp::InterfaceInfo& info : winsim::pnp::Interfaces(classGuid, true))
        if (detail::EqualNoCase(info.SymbolicLink, name) && info.Pdo) {
            ObfReferenceObject(info.Pdo);
            return info.Pdo;
        }
    return nullptr;
}

// Resolves the path, builds a file object, sends IRP_MJ_CREATE and makes a handle only if the
// driver accepts. The device reference taken at the start belongs to this function until the
// Files() entry is made, and to the file object from then on.
HANDLE OpenDevice(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    std::wstring name;
    if (!NtNameOf(path, &name)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    PDEVICE_OBJECT device = ReferenceInterfaceDevice(name);
    if (!device) device = winsim::pnp::ReferenceDeviceByName(name);
    if (!device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    winsim::pnp::DeviceInfo state;
    // A device that FindDevice does not know is let through; only one recorded as gone is refused.
    if (winsim::pnp::FindDevice(device, &state) && (state.State == winsim::pnp::DeviceState::SurpriseRemoved ||
                                                    state.State == winsim::pnp::DeviceState::Removed)) {
        ObfDereferenceObject(device);
        SetLastError(Win32ErrorFromStatus(STATUS_NO_SUCH_DEVICE));
        return INVALID_HANDLE_VALUE;
    }
    PFILE_OBJECT file =
        static_cast<PFILE_OBJECT>(winsim::ob::CreateObject(*IoFileObjectType, sizeof(FILE_OBJECT), DestroyFileObject));
    if (!file) {
        ObfDereferenceObject(device);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->ReadAccess = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    file->WriteAccess = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
    file->SharedRead = (share & FILE_SHARE_READ) != 0;
    file->SharedWrite = (share & FILE_SHARE_WRITE) != 0;
    file->SharedDelete = (share & FILE_SHARE_DELETE) != 0;
    file->Flags = (flags & FILE_FLAG_OVERLAPPED) ? 0 : 0x00000002; // FO_SYNCHRONOUS_IO
    KeInitializeEvent(&file->Lock, SynchronizationEvent, FALSE);
    KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
    InitializeListHead(&file->IrpList);
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);
        // From here on DestroyFileObject releases the device, so the failure paths below drop only
        // the file and must not release the device themselves.
        Files()[file] = FileInfo{device, 0, false};
    }

    PDEVICE_OBJECT target = IoGetAttachedDeviceReference(device);
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    if (!irp) {
        ObfDereferenceObject(target);
        ObfDereferenceObject(file);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return INVALID_HANDLE_VALUE;
    }
    // Can live on the stack because CallAndWait returns only after the IRP has completed.
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = access;
    PrepareIrp(irp, file, IRP_MJ_CREATE);
    irp->Flags |= IRP_CREATE_OPERATION;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->Parameters.Create.SecurityContext = &security;
    sp->Parameters.Create.Options = (disposition << 24) | 0x00000040; // FILE_NON_DIRECTORY_FILE
    sp->Parameters.Create.FileAttributes = (USHORT)FILE_ATTRIBUTE_NORMAL;
    sp->Parameters.Create.ShareAccess = (USHORT)share;
    NTSTATUS status = CallAndWait(target, irp);
    IoFreeIrp(irp);
    ObfDereferenceObject(target);
    if (!NT_SUCCESS(status)) {
        ObfDereferenceObject(file); // no IRP_MJ_CLOSE for a failed create
        FailWithStatus(status);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);
        FileInfo& info = Files()[file];
        // Set only now, because this flag makes DestroyFileObject send IRP_MJ_CLOSE. The count is
        // set before CreateHandle, so it is right as soon as the handle can be used.
        info.opened = true;
        info.handles = 1;
    }
    winsim::pnp::HandleOpened(device);
    HANDLE handle = winsim::ob::CreateHandle(file, access, false);
    // Drops the reference from creation; the handle now keeps the file object alive, so closing it
    // can lead to IRP_MJ_CLOSE.
    ObfDereferenceObject(file);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// Fault-safe access to the caller's buffers by the I/O manager.
bool CopyIn(void* kernel, const void* user, size_t length) {
    return NT_SUCCESS(WinsimCopyFromUser(kernel, user, length));
}

bool CopyOut(void* user, const void* kernel, size_t length) { return NT_SUCCESS(WinsimCopyToUser(user, kernel, length)); }

} // namespace

bool IsFileObject(PVOID object) { return winsim::ob::TypeOf(object) == *IoFileObjectType; }

// Needed after each new handle to a file object. Without it two handles would count as one, and
// closing the first would send IRP_MJ_CLEANUP while the second is still in use.
void FileHandleDuplicated(PVOID object) {
    std::lock_guard<std::mutex> lock(g_filesMutex);
    auto it = Files().find(static_cast<PFILE_OBJECT>(object));
    if (it != Files().end()) it->second.handles++;
}

// Takes its own reference before closing the handle, so the file object outlives ZwClose and
// IRP_MJ_CLEANUP can still be sent for it.
NTSTATUS CloseUserHandle(HANDLE handle) {
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, 0, nullptr, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return STATUS_INVALID_HANDLE;
    status = ZwClose(handle);
    if (!NT_SUCCESS(status)) {
        ObfDereferenceObject(object);
        return status;
    }
    if (IsFileObject(object)) {
        PFILE_OBJECT file = static_cast<PFILE_OBJECT>(object);
        bool last = false;
        PDEVICE_OBJECT device = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_filesMutex);
            auto it = Files().find(file);
            // The decrement runs only for an opened file. After one duplication the count goes
            // from 2 to 1 to 0, and only the second close sets last.
            if (it != Files().end() && it->second.opened && --it->second.handles == 0) {
                last = true;
                // Needs no reference of its own: the file object is still referenced here, and its
                // entry holds the device.
                device = it->second.device;
            }
        }
        // The last handle: the driver cleans up what was made through it, in this process.
        if (last) SendFileIrp(file, device, IRP_MJ_CLEANUP);
    }
    // If this is the last reference, DestroyFileObject runs now and sends IRP_MJ_CLOSE, after the
    // cleanup. A request still running in another thread holds the file and delays that.
    ObfDereferenceObject(object);
    return STATUS_SUCCESS;
}

// Several statuses share one error code, so the mapping cannot be reversed. A status without a
// case becomes ERROR_MR_MID_NOT_FOUND.
DWORD Win32ErrorFromStatus(NTSTATUS status) {
    switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_PENDING: return ERROR_IO_PENDING;
    case STATUS_TIMEOUT: return WAIT_TIMEOUT;
    // A warning, not an error: DeviceIoControl returns FALSE with this code and still delivers the
    // data.
    case STATUS_BUFFER_OVERFLOW: return ERROR_MORE_DATA;
    case STATUS_NO_MORE_ENTRIES: return ERROR_NO_MORE_ITEMS;
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_NOT_IMPLEMENTED: return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_ACCESS_VIOLATION: return ERROR_NOACCESS;
    case STATUS_DATATYPE_MISALIGNMENT: return ERROR_NOACCESS;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_OBJECT_TYPE_MISMATCH: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER:
    case STATUS_INVALID_PARAMETER_1:
    case STATUS_INVALID_PARAMETER_2:
    case STATUS_INVALID_PARAMETER_3:
    case STATUS_INVALID_PARAMETER_4:
    case STATUS_INVALID_PARAMETER_5:
    case STATUS_INVALID_PARAMETER_MIX: return ERROR_INVALID_PARAMETER;
    case STATUS_NO_SUCH_DEVICE: return ERROR_FILE_NOT_FOUND;
    case STATUS_NO_SUCH_FILE: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID: return ERROR_INVALID_NAME;
    case STATUS_OBJECT_PATH_NOT_FOUND: return ERROR_PATH_NOT_FOUND;
    case STATUS_OBJECT_NAME_COLLISION: return ERROR_ALREADY_EXISTS;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_DELETE_PENDING: return ERROR_ACCESS_DENIED;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_SHARING_VIOLATION: return ERROR_SHARING_VIOLATION;
    case STATUS_PRIVILEGE_NOT_HELD: return ERROR_PRIVILEGE_NOT_HELD;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_DEVICE_NOT_CONNECTED: return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_DEVICE_NOT_READY: return ERROR_NOT_READY;
    case STATUS_DEVICE_BUSY: return ERROR_BUSY;
    case STATUS_IO_TIMEOUT: return ERROR_SEM_TIMEOUT;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case STATUS_DEVICE_DOES_NOT_EXIST: return ERROR_DEV_NOT_EXIST;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_INVALID_USER_BUFFER: return ERROR_INVALID_USER_BUFFER;
    case STATUS_INVALID_BUFFER_SIZE: return ERROR_INVALID_USER_BUFFER;
    case STATUS_INVALID_DEVICE_STATE: return ERROR_BAD_COMMAND;
    case STATUS_IO_DEVICE_ERROR: return ERROR_IO_DEVICE;
    case STATUS_DEVICE_REMOVED: return ERROR_DEVICE_REMOVED;
    case STATUS_NOT_FOUND: return ERROR_NOT_FOUND;
    case STATUS_INTEGER_OVERFLOW: return ERROR_ARITHMETIC_OVERFLOW;
    default: return ERROR_MR_MID_NOT_FOUND;
    }
}

// Returns FALSE so that a BOOL function can set the error and leave in one statement.
BOOL FailWithStatus(NTSTATUS status) {
    t_lastError = Win32ErrorFromStatus(status);
    return FALSE;
}

} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

DWORD WINAPI GetLastError(VOID) { return t_lastError; }

VOID WINAPI SetLastError(DWORD error) { t_lastError = error; }

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE) {
    UserCall call("CreateFileW");
    // Caught here because the call below builds a string from the pointer.
    if (!fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return OpenDevice(fileName, access, share, disposition, flags);
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
    UserCall call("CreateFileA");
    if (!fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string wide;
    // Each byte becomes one character of the same value. The cast through unsigned char keeps 0xE9
    // at U+00E9; sign extension would make it U+FFE9.
    for (const char* c = fileName; *c; ++c) wide.push_back((char16_t)(unsigned char)*c);
    return OpenDevice(wide, access, share, disposition, flags);
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    UserCall call("CloseHandle");
    // These are the pseudo-handles of the current process and thread, which have no table entry to
    // close. INVALID_HANDLE_VALUE is also -1 and so succeeds too.
    if (handle == (HANDLE)(LONG_PTR)-1 || handle == (HANDLE)(LONG_PTR)-2) return TRUE;
    NTSTATUS status = CloseUserHandle(handle);
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                            DWORD desiredAccess, BOOL, DWORD options) {
    UserCall call("DuplicateHandle");
    if (sourceProcess != (HANDLE)(LONG_PTR)-1 || targetProcess != (HANDLE)(LONG_PTR)-1) {
        SetLastError(ERROR_NOT_SUPPORTED); // handles move only within the calling process here
        return FALSE;
    }
    PVOID object = nullptr;
    OBJECT_HANDLE_INFORMATION info{};
    NTSTATUS status = ObReferenceObjectByHandle(source, 0, nullptr, UserMode, &object, &info);
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    ACCESS_MASK access = (options & DUPLICATE_SAME_ACCESS) ? info.GrantedAccess : desiredAccess;
    HANDLE handle = winsim::ob::CreateHandle(object, access, false);
    // Counted before the source may be closed: with DUPLICATE_CLOSE_SOURCE the count goes from 1
    // to 2 and back to 1. In the other order it would reach 0 and the driver would get
    // IRP_MJ_CLEANUP for a file still in use.
    if (IsFileObject(object)) FileHandleDuplicated(object);
    ObfDereferenceObject(object);
    if (options & DUPLICATE_CLOSE_SOURCE) CloseUserHandle(source);
    if (target) *target = handle;
    return TRUE;
}

// Checks the handle, prepares the buffers the transfer method asks for, sends the IRP and carries
// the result back, all before returning. Each early exit releases what was acquired so far, so a
// new resource has to be released on every exit after it.
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputLength, LPVOID output,
                            DWORD outputLength, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    UserCall call("DeviceIoControl");
    ACCESS_MASK needed = 0;
    // Bits 14 and 15 of a control code hold the access it requires. Code 0x22C004 shifted right by
    // 14 is 0x8B, whose low bits are 3, so the handle needs both read and write access; 0 asks for
    // neither.
    ULONG required = (code >> 14) & 3;
    if (required & FILE_READ_ACCESS) needed |= FILE_READ_DATA;
    if (required & FILE_WRITE_ACCESS) needed |= FILE_WRITE_DATA;
    PVOID object = nullptr;
    // Asking for the file object type makes handles to other objects fail, which the cast below
    // relies on. The reference keeps the file alive if another thread closes the handle meanwhile.
    NTSTATUS status = ObReferenceObjectByHandle(device, needed, *IoFileObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    PFILE_OBJECT file = static_cast<PFILE_OBJECT>(object);
    FileInfo info;
    if (!FileInfoOf(file, &info) || !info.opened) {
        ObfDereferenceObject(file);
        return FailWithStatus(STATUS_INVALID_HANDLE);
    }

    ULONG method = METHOD_FROM_CTL_CODE(code);
    PVOID systemBuffer = nullptr;
    ULONG systemLength = 0;
    if (method != METHOD_NEITHER) {
        // METHOD_BUFFERED uses one buffer for both directions, so the larger length counts: 16
        // bytes in and 64 out give 64, with the input in the first 16. The direct methods buffer
        // only the input. Length 0 leaves systemBuffer null.
        systemLength = method == METHOD_BUFFERED ? (inputLength > outputLength ? inputLength : outputLength) : inputLength;
        if (systemLength) {
            systemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, systemLength, 'bSoI');
            if (!systemBuffer) {
                ObfDereferenceObject(file);
                return FailWithStatus(STATUS_INSUFFICIENT_RESOURCES);
            }
            // Clears the part beyond the input, so bytes the driver reports but never writes reach
            // the caller as 0 and not as old pool contents.
            memset(systemBuffer, 0, systemLength);
            if (inputLength && !CopyIn(systemBuffer, input, inputLength)) {
                ExFreePoolWithTag(systemBuffer, 'bSoI');
                ObfDereferenceObject(file);
                return FailWithStatus(STATUS_ACCESS_VIOLATION);
            }
        }
    }
    // Probed before the driver runs, so a bad output buffer fails the call before the device acts.
    // METHOD_IN_DIRECT only reads the buffer, and METHOD_NEITHER leaves checking to the driver.
    bool outputWritable = method == METHOD_NEITHER || outputLength == 0 ||
                          NT_SUCCESS(WinsimProbeUser(output, outputLength, method != METHOD_IN_DIRECT));
    if (!outputWritable) {
        if (systemBuffer) ExFreePoolWithTag(systemBuffer, 'bSoI');
        ObfDereferenceObject(file);
        return FailWithStatus(STATUS_ACCESS_VIOLATION);
    }

    PDEVICE_OBJECT target = IoGetAttachedDeviceReference(info.device);
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    if (!irp) {
        ObfDereferenceObject(target);
        if (systemBuffer) ExFreePoolWithTag(systemBuffer, 'bSoI');
        ObfDereferenceObject(file);
        return FailWithStatus(STATUS_INSUFFICIENT_RESOURCES);
    }
    PrepareIrp(irp, file, IRP_MJ_DEVICE_CONTROL);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->Parameters.DeviceIoControl.IoControlCode = code;
    sp->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    sp->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    switch (method) {
    case METHOD_BUFFERED:
        irp->AssociatedIrp.SystemBuffer = systemBuffer;
        irp->UserBuffer = output;
        irp->Flags |= IRP_BUFFERED_IO | (output ? IRP_INPUT_OPERATION : 0);
        break;
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        irp->AssociatedIrp.SystemBuffer = systemBuffer;
        if (outputLength) {
            // Passing the IRP links the MDL to irp->MdlAddress, where the driver finds the buffer
            // and the code after the call finds what to unlock and free.
            PMDL mdl = IoAllocateMdl(output, outputLength, FALSE, FALSE, irp);
            if (mdl) MmProbeAndLockPages(mdl, UserMode, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
        }
        break;
    default:
        sp->Parameters.DeviceIoControl.Type3InputBuffer = input;
        irp->UserBuffer = output;
        break;
    }
    status = CallAndWait(target, irp);
    ULONG_PTR information = irp->IoStatus.Information;
    if (method == METHOD_BUFFERED && information > outputLength && !NT_ERROR(status))
        VerifierFail("IRP completed with more data than the output buffer holds", "IoCompleteRequest",
                     "control code 0x%X: Information %llu, output buffer %lu bytes", (unsigned)code,
                     (unsigned long long)information, (unsigned long)outputLength);
    bool copied = true;
    // Copied here because SignalCompletion stops the I/O manager before it would do so. The test
    // is NT_ERROR, not NT_SUCCESS, so a warning such as STATUS_BUFFER_OVERFLOW still delivers its
    // data.
    if (method == METHOD_BUFFERED && !NT_ERROR(status) && output && information)
        copied = CopyOut(output, systemBuffer, information);
    if (irp->MdlAddress) {
        PMDL m = irp->MdlAddress;
        irp->MdlAddress = nullptr;
        MmUnlockPages(m);
        IoFreeMdl(m);
    }
    IoFreeIrp(irp);
    ObfDereferenceObject(target);
    if (systemBuffer) ExFreePoolWithTag(systemBuffer, 'bSoI');
    ObfDereferenceObject(file);
    // A failed copy overrides the driver's status, so the counts below become 0 and the call fails
    // with ERROR_NOACCESS.
    if (!copied) status = STATUS_ACCESS_VIOLATION;

    if (bytesReturned) *bytesReturned = NT_ERROR(status) ? 0 : (DWORD)information;
    if (overlapped) {
        // The request has finished even for an overlapped caller. The result is stored before the
        // event is set, so a thread waiting on hEvent finds it complete.
        overlapped->Internal = (ULONG_PTR)status;
        overlapped->InternalHigh = NT_ERROR(status) ? 0 : information;
        if (overlapped->hEvent) SetEvent(overlapped->hEvent);
    }
    // The last error is set at the very end, after calls such as SetEvent that could change it.
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"
