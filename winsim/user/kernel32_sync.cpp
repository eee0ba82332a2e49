// Events, waits, sleeping and time of kernel32: user handles to the kernel's dispatcher objects,
// waited on with the machine clock.
#include "user/win32_internal.h"

namespace winsim::user {
namespace {

// Named events of the machine (one namespace for every process).
std::mutex g_namesMutex;
// Guarded by g_namesMutex. The map holds no reference to its events: a name lasts as long as its
// event, and DestroyEvent takes the entry out. The map itself is never freed.
std::map<std::u16string, PVOID>& Names() {
    static auto* m = new std::map<std::u16string, PVOID>;
    return *m;
}

// Given to CreateObject as the callback of named events only. It receives just the body, so the
// entry is searched by value and not by its key.
void DestroyEvent(PVOID body) {
    std::lock_guard<std::mutex> lock(g_namesMutex);
    for (auto it = Names().begin(); it != Names().end(); ++it)
        if (it->second == body) {
            Names().erase(it);
            break;
        }
}

// When the name is already taken, the caller gets a new handle to the existing event, and
// manualReset and initialState are ignored: the event keeps its type and its present state.
HANDLE CreateEventObject(BOOL manualReset, BOOL initialState, const std::u16string* name) {
    if (name) {
        std::lock_guard<std::mutex> lock(g_namesMutex);
        auto it = Names().find(*name);
        if (it != Names().end()) {
            if (winsim::ob::TypeOf(it->second) != *ExEventObjectType) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            HANDLE handle = winsim::ob::CreateHandle(it->second, EVENT_ALL_ACCESS, false);
            // The call still succeeds with a valid handle; only the last error tells the caller
            // that the event was there before.
            SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
    }
    PVOID object = winsim::ob::CreateObject(*ExEventObjectType, sizeof(KEVENT), name ? DestroyEvent : nullptr);
    if (!object) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    KeInitializeEvent(static_cast<PKEVENT>(object), manualReset ? NotificationEvent : SynchronizationEvent,
                      initialState ? TRUE : FALSE);
    if (name) {
        std::lock_guard<std::mutex> lock(g_namesMutex);
        Names()[*name] = object;
    }
    HANDLE handle = winsim::ob::CreateHandle(object, EVENT_ALL_ACCESS, false);
    // Drops the creator's reference, so that the handle alone keeps the event alive. This must
    // stay outside g_namesMutex: if the reference is the last one, DestroyEvent runs and takes
    // that mutex, which is not recursive.
    ObfDereferenceObject(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// ReferenceWaitable looks handles up without naming a type, so any object can come back; this
// check turns away those that cannot be waited on here, such as files.
bool Waitable(PVOID object) {
    POBJECT_TYPE type = winsim::ob::TypeOf(object);
    return type == *ExEventObjectType || type == *PsThreadType || type == *PsProcessType || type == *ExSemaphoreObjectType;
}

// The dispatcher object a handle names, referenced, for a wait.
NTSTATUS ReferenceWaitable(HANDLE handle, PVOID* object) {
    // -2 is the pseudo-handle of the current thread and stands in no handle table. The thread is
    // referenced all the same, so that callers can dereference whatever they get.
    if (handle == (HANDLE)(LONG_PTR)-2) {
        PKTHREAD self = winsim::detail::ThreadObjectOf(winsim::detail::Current());
        ObfReferenceObject(self);
        *object = self;
        return STATUS_SUCCESS;
    }
    NTSTATUS status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, UserMode, object, nullptr);
    if (!NT_SUCCESS(status)) return status;
    if (!Waitable(*object)) {
        ObfDereferenceObject(*object);
        return STATUS_INVALID_HANDLE;
    }
    return STATUS_SUCCESS;
}

// Kernel timeouts count in units of 100 ns, and a negative value is relative to now: 5 ms becomes
// -50000. Null means no limit. The cast comes before the minus because negating a DWORD would
// wrap. The result points into storage, which must outlive the wait.
PLARGE_INTEGER Timeout(DWORD milliseconds, LARGE_INTEGER* storage) {
    if (milliseconds == INFINITE) return nullptr;
    storage->QuadPart = -(LONGLONG)milliseconds * 10000;
    return storage;
}

// Carries the index of the object over: STATUS_WAIT_0 + 3 becomes WAIT_OBJECT_0 + 3.
// STATUS_TIMEOUT is no error and leaves the last error alone; only a status outside these cases
// sets it and gives WAIT_FAILED.
DWORD WaitResult(NTSTATUS status) {
    if (status >= STATUS_WAIT_0 && status <= STATUS_WAIT_63) return WAIT_OBJECT_0 + (DWORD)(status - STATUS_WAIT_0);
    if (status >= STATUS_ABANDONED_WAIT_0 && status <= STATUS_ABANDONED_WAIT_63)
        return WAIT_ABANDONED_0 + (DWORD)(status - STATUS_ABANDONED_WAIT_0);
    if (status == STATUS_TIMEOUT) return WAIT_TIMEOUT;
    FailWithStatus(status);
    return WAIT_FAILED;
}

void CheckMachineThread(const char* routine) {
    if (!winsim::detail::Current().machine)
        VerifierFail("wait outside the machine", routine,
                     "the calling thread is no machine thread: the machine clock would never wake it");
}

} // namespace
} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    UserCall call("CreateEventW");
    // An empty name, as a missing one, makes an unnamed event.
    if (!name || !*name) return CreateEventObject(manualReset, initialState, nullptr);
    std::u16string n(name);
    return CreateEventObject(manualReset, initialState, &n);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    UserCall call("CreateEventA");
    if (!name || !*name) return CreateEventObject(manualReset, initialState, nullptr);
    std::u16string n;
    // Each byte becomes one code unit without a code page, so an ASCII name opens the same event
    // through CreateEventA and CreateEventW. The unsigned cast keeps bytes from 0x80 up from being
    // sign-extended.
    for (const char* c = name; *c; ++c) n.push_back((char16_t)(unsigned char)*c);
    return CreateEventObject(manualReset, initialState, &n);
}

// The handle must name an event and grant EVENT_MODIFY_STATE; otherwise the call fails with the
// last error set and no event is touched.
static BOOL ChangeEvent(HANDLE handle, bool set) {
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return FailWithStatus(status);
    if (set) KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    else KeResetEvent(static_cast<PKEVENT>(object));
    ObfDereferenceObject(object);
    return TRUE;
}

BOOL WINAPI SetEvent(HANDLE event) {
    UserCall call("SetEvent");
    return ChangeEvent(event, true);
}

BOOL WINAPI ResetEvent(HANDLE event) {
    UserCall call("ResetEvent");
    return ChangeEvent(event, false);
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    UserCall call("WaitForSingleObject");
    CheckMachineThread("WaitForSingleObject");
    PVOID object = nullptr;
    NTSTATUS status = ReferenceWaitable(handle, &object);
    if (!NT_SUCCESS(status)) {
        FailWithStatus(status);
        return WAIT_FAILED;
    }
    LARGE_INTEGER storage;
    // Once the process is exiting, the wait is for the object alone and the terminating event no
    // longer takes part.
    if (call.process() && !call.process()->exiting) {
        // The wait also ends when the process is terminated.
        PVOID objects[2] = {object, &call.process()->terminating};
        KWAIT_BLOCK blocks[2];
        status = KeWaitForMultipleObjects(2, objects, WaitAny, UserRequest, UserMode, FALSE,
                                          Timeout(milliseconds, &storage), blocks);
        // Released before ExitIfTerminating, which may not return and would then leave the
        // reference behind.
        ObfDereferenceObject(object);
        // WaitAny reports the lowest signaled index, so index 1 means that terminating fired and
        // the caller's object did not.
        if (status == STATUS_WAIT_1) ExitIfTerminating();
        return WaitResult(status);
    }
    status = KeWaitForSingleObject(object, UserRequest, UserMode, FALSE, Timeout(milliseconds, &storage));
    ObfDereferenceObject(object);
    return WaitResult(status);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    UserCall call("WaitForMultipleObjects");
    CheckMachineThread("WaitForMultipleObjects");
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<PVOID> objects;
    for (DWORD i = 0; i < count; ++i) {
        PVOID object = nullptr;
        NTSTATUS status = ReferenceWaitable(handles[i], &object);
        if (!NT_SUCCESS(status)) {
            // A bad handle in the middle of the list gives back the references already taken;
            // handle 2 failing releases objects 0 and 1.
            for (PVOID o : objects) ObfDereferenceObject(o);
            FailWithStatus(status);
            return WAIT_FAILED;
        }
        objects.push_back(object);
    }
    // A wait for any of them also ends when the process is terminated.
    bool terminable = !waitAll && count < MAXIMUM_WAIT_OBJECTS && call.process() && !call.process()->exiting;
    // Kept apart from objects because the terminating event is not referenced here and must not be
    // dereferenced with the others. It is added only to a WaitAny, since a WaitAll would need it
    // signaled too, and only while the limit of MAXIMUM_WAIT_OBJECTS leaves a slot.
    std::vector<PVOID> waited = objects;
    if (terminable) waited.push_back(&call.process()->terminating);
    // The kernel needs one wait block per object from the caller once there are more than its few
    // built-in ones, and they must stay in place until the wait ends.
    std::vector<KWAIT_BLOCK> blocks(waited.size());
    LARGE_INTEGER storage;
    NTSTATUS status = KeWaitForMultipleObjects((ULONG)waited.size(), waited.data(), waitAll ? WaitAll : WaitAny, UserRequest,
                                               UserMode, FALSE, Timeout(milliseconds, &storage), blocks.data());
    for (PVOID o : objects) ObfDereferenceObject(o);
    // The terminating event sits behind the caller's handles: with 3 handles they have indexes 0
    // to 2 and it has index 3.
    if (terminable && status == (NTSTATUS)(STATUS_WAIT_0 + count)) ExitIfTerminating();
    return WaitResult(status);
}

VOID WINAPI Sleep(DWORD milliseconds) {
    UserCall call("Sleep", false);
    // A zero sleep only yields and never touches the machine clock, so threads outside the machine
    // may do it too.
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    CheckMachineThread("Sleep");
    LARGE_INTEGER interval;
    interval.QuadPart = milliseconds == INFINITE ? -31536000000000000LL : -(LONGLONG)milliseconds * 10000; // INFINITE: a century
    if (call.process() && !call.process()->exiting) {
        // A sleep ends when the process is terminated.
        ExitIfTerminating();
        // The time limit is the sleep itself: running into the timeout is the normal end, and a
        // signal means the process is being terminated.
        KeWaitForSingleObject(&call.process()->terminating, UserRequest, UserMode, FALSE, &interval);
        ExitIfTerminating();
        return;
    }
    KeDelayExecutionThread(UserMode, FALSE, &interval);
}

// Time: the machine clock.
DWORD WINAPI GetTickCount(VOID) { return (DWORD)(winsim::NowNs() / 1000000); }

// The same clock as GetTickCount, but without the cut to 32 bits that makes that one wrap after
// about 49.7 days.
ULONGLONG WINAPI GetTickCount64(VOID) { return winsim::NowNs() / 1000000; }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* counter) {
    if (!counter) return FALSE;
    // One count is 100 ns, which must agree with the 10000000 counts per second that
    // QueryPerformanceFrequency reports.
    counter->QuadPart = (LONGLONG)(winsim::NowNs() / 100);
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = 10000000;
    return TRUE;
}

} // extern "C"
