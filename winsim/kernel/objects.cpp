// Object manager: objects with a reference-counted header, object types, handle tables of the
// kernel and of processes, and the process context of threads.
#include "kernel/internal.h"
#include "kernel/user_memory.h"

namespace winsim::detail {
namespace {

// Gives out reference-counted blocks in which an ObjectHeader sits directly in front of the body
// that callers see. Live headers are kept in a global set, so a pointer is looked up there before
// anything behind it is read. Handle tables map numbers to an object and its granted access; an
// entry owns one reference, taken by CreateHandle and dropped by ZwClose. g_obMutex guards the set
// and the tables, and it is released before a destroy routine runs. Code that finds no process on
// the current thread falls back to the system process.
struct ObjectTypeImpl {
    const char* name;
};

ObjectTypeImpl g_eventType{"Event"}, g_threadType{"Thread"}, g_processType{"Process"}, g_fileType{"File"},
    g_deviceType{"Device"}, g_driverType{"Driver"}, g_keyType{"Key"}, g_semaphoreType{"Semaphore"};

std::mutex g_obMutex;
// Allocated once and not deleted, so the set stays usable while static destructors run at program
// exit.
std::set<ObjectHeader*>& LiveObjects() {
    static auto* s = new std::set<ObjectHeader*>;
    return *s;
}
HandleTable& KernelHandles() {
    static auto* t = new HandleTable;
    return *t;
}
Process* g_system = nullptr;
ULONG g_nextProcessId = 8;

// A mask of bits 31 to 63 rather than one bit. CreateHandle ORs it into the table key, so kernel
// table entry 4 goes out as 0xFFFFFFFF80000004.
constexpr uintptr_t kKernelHandleBit = 0xFFFFFFFF80000000ULL;

// The values -1 and -2 have all mask bits set as well, but they mean the current process and
// thread; the signed comparison keeps them out.
bool IsKernelHandle(HANDLE h) { return ((uintptr_t)h & kKernelHandleBit) == kKernelHandleBit && (intptr_t)h < -2; }

// Runs the destructor without freeing memory, because the body is part of the block that
// ObfDereferenceObject or ResetObjects frees.
void DestroyProcess(PVOID body) { static_cast<Process*>(body)->~Process(); }

Process* CreateProcessObject(const char* name) {
    void* body = winsim::ob::CreateObject(ProcessType(), sizeof(Process), DestroyProcess);
    // CreateObject returns raw zeroed memory, so the Process has to be constructed in place before
    // any member is used.
    Process* p = new (body) Process;
    InitializeDispatcherHeader(&p->header, kProcessObject, 0, 0);
    p->name = name;
    return p;
}

// One mapping serves all object types. It is applied both to the access stored with a handle and
// to the access asked for later, so the two compare in the same terms: GENERIC_READ becomes
// 0x00020001 on both sides. The generic bits themselves are cleared from the result.
ACCESS_MASK MapGeneric(ACCESS_MASK a) {
    if (a & GENERIC_ALL) a |= 0x001FFFFF;
    if (a & GENERIC_READ) a |= STANDARD_RIGHTS_READ | 0x0001;
    if (a & GENERIC_WRITE) a |= STANDARD_RIGHTS_WRITE | 0x0002;
    if (a & GENERIC_EXECUTE) a |= SYNCHRONIZE;
    return a & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

} // namespace

// Tells whether a pointer is the body of a live object. Null and addresses not aligned to 16 are
// turned away first, then the address one header lower is looked up without being read. The mutex
// is released on return, so the caller needs a reference of its own to keep using the header.
ObjectHeader* HeaderOf(PVOID object) {
    if (!object || ((uintptr_t)object & 15)) return nullptr;
    ObjectHeader* h = reinterpret_cast<ObjectHeader*>(object) - 1;
    std::lock_guard<std::mutex> lock(g_obMutex);
    if (!LiveObjects().count(h)) return nullptr;
    return h;
}

// A type is identified by the address of its static record; type checks compare these pointers and
// not the names.
POBJECT_TYPE EventType() { return reinterpret_cast<POBJECT_TYPE>(&g_eventType); }
POBJECT_TYPE ThreadType() { return reinterpret_cast<POBJECT_TYPE>(&g_threadType); }
POBJECT_TYPE ProcessType() { return reinterpret_cast<POBJECT_TYPE>(&g_processType); }
POBJECT_TYPE FileType() { return reinterpret_cast<POBJECT_TYPE>(&g_fileType); }
POBJECT_TYPE DeviceType() { return reinterpret_cast<POBJECT_TYPE>(&g_deviceType); }
POBJECT_TYPE DriverType() { return reinterpret_cast<POBJECT_TYPE>(&g_driverType); }
POBJECT_TYPE KeyType() { return reinterpret_cast<POBJECT_TYPE>(&g_keyType); }
POBJECT_TYPE SemaphoreType() { return reinterpret_cast<POBJECT_TYPE>(&g_semaphoreType); }
const char* TypeName(POBJECT_TYPE type) {
    return type ? reinterpret_cast<ObjectTypeImpl*>(type)->name : "(none)";
}

// Created on first use with id 4. Creation takes g_obMutex inside CreateObject, so code that
// already holds the mutex relies on the process existing; Boot calls this while it sets up its
// thread's context.
Process* SystemProcess() {
    if (!g_system) {
        g_system = CreateProcessObject("System");
        g_system->id = 4;
    }
    return g_system;
}

// Frees the objects that are left whatever their reference counts say. The set is copied and
// emptied under the mutex, then the destroy routines run without it; by then HeaderOf no longer
// knows any of these objects.
void ResetObjects() {
    std::vector<ObjectHeader*> leftovers;
    {
        std::lock_guard<std::mutex> lock(g_obMutex);
        // The entries' references are not dropped one by one, because the loop below frees the
        // objects anyway.
        KernelHandles().entries.clear();
        KernelHandles().next = 4;
        leftovers.assign(LiveObjects().begin(), LiveObjects().end());
        LiveObjects().clear();
    }
    for (ObjectHeader* h : leftovers) {
        if (h->destroy) h->destroy(h + 1);
        RemoveKernelRange(h);
        free(h);
    }
    // The system process was among the leftovers just freed, so the pointer must go; the next
    // SystemProcess call makes a new one.
    g_system = nullptr;
    g_nextProcessId = 8;
}

void CheckObjectsAtShutdown() {
    std::lock_guard<std::mutex> lock(g_obMutex);
    if (!KernelHandles().entries.empty()) {
        auto& e = *KernelHandles().entries.begin();
        VerifierFail("kernel handle leaked", "Shutdown", "%zu kernel handle(s) never closed (first: 0x%llX to a %s object)",
                     KernelHandles().entries.size(), (unsigned long long)e.first,
                     TypeName(HeaderOf(e.second.object) ? (reinterpret_cast<ObjectHeader*>(e.second.object) - 1)->type
                                                        : nullptr));
    }
    std::string list;
    size_t count = 0;
    for (ObjectHeader* h : LiveObjects()) {
        // The system process still holds the reference it was created with, which is no leak.
        if (g_system && h == reinterpret_cast<ObjectHeader*>(g_system) - 1) continue;
        ++count;
        // The list stops at eight objects while the count goes on: with 12 left, the message says
        // 12 and describes 8.
        if (count <= 8) {
            char buf[96];
            snprintf(buf, sizeof(buf), " %s@%p(refs %ld)", TypeName(h->type), (void*)(h + 1), (long)h->references.load());
            list += buf;
        }
    }
    if (count)
        VerifierFail("object reference leaked", "Shutdown",
                     "%zu object(s) still referenced:%s (a reference taken with ObReferenceObject* and never dropped)",
                     count, list.c_str());
}

} // namespace winsim::detail

namespace winsim::ob {

using namespace winsim::detail;

// Returns the body, zeroed, with one reference that belongs to the caller, or null when memory
// runs out. A size of 0 is allocated as 1 byte, and destroy may be null.
PVOID CreateObject(POBJECT_TYPE type, size_t size, void (*destroy)(PVOID object)) {
    void* mem = calloc(1, sizeof(ObjectHeader) + (size ? size : 1));
    if (!mem) return nullptr;
    AddKernelRange(mem, sizeof(ObjectHeader) + (size ? size : 1));
    ObjectHeader* h = new (mem) ObjectHeader;
    h->magic = kObjectMagic;
    h->references.store(1);
    h->type = type;
    h->destroy = destroy;
    h->size = size;
    std::lock_guard<std::mutex> lock(g_obMutex);
    // Inserted last, so another thread cannot find the object through HeaderOf before its header
    // is filled in.
    LiveObjects().insert(h);
    return h + 1;
}

POBJECT_TYPE TypeOf(PVOID object) {
    ObjectHeader* h = HeaderOf(object);
    return h ? h->type : nullptr;
}

// Gives 0 for a pointer that is no live object. The count is a snapshot that other threads can
// change at once.
LONG_PTR ReferenceCount(PVOID object) {
    ObjectHeader* h = HeaderOf(object);
    return h ? h->references.load() : 0;
}

// The reference is taken before the lock because ObfReferenceObject takes the same mutex through
// HeaderOf. Keys rise by 4 and are not reused when a handle is closed. The kernel table restarts
// at 4, so its third handle is key 12, returned as 0xFFFFFFFF8000000C.
HANDLE CreateHandle(PVOID object, ACCESS_MASK access, bool kernelHandle) {
    ObfReferenceObject(object);
    std::lock_guard<std::mutex> lock(g_obMutex);
    HandleTable& table = kernelHandle ? KernelHandles() : (Current().process ? Current().process : SystemProcess())->handles;
    uintptr_t value = table.next;
    table.next += 4;
    // The key is stored without the kernel mask, so lookups must strip the mask first.
    table.entries[value] = {object, MapGeneric(access)};
    return kernelHandle ? (HANDLE)(value | kKernelHandleBit) : (HANDLE)value;
}

size_t OpenKernelHandles() {
    std::lock_guard<std::mutex> lock(g_obMutex);
    return KernelHandles().entries.size();
}

} // namespace winsim::ob

using namespace winsim::detail;

static POBJECT_TYPE g_exEventObjectType = EventType();
static POBJECT_TYPE g_exSemaphoreObjectType = SemaphoreType();
static POBJECT_TYPE g_psThreadType = ThreadType();
static POBJECT_TYPE g_psProcessType = ProcessType();
static POBJECT_TYPE g_ioFileObjectType = FileType();
static POBJECT_TYPE g_ioDeviceObjectType = DeviceType();
static POBJECT_TYPE g_ioDriverObjectType = DriverType();

extern "C" {

// Drivers write *ExEventObjectType to get a type, hence the extra variable that each of these
// exports points to.
POBJECT_TYPE* ExEventObjectType = &g_exEventObjectType;
POBJECT_TYPE* ExSemaphoreObjectType = &g_exSemaphoreObjectType;
POBJECT_TYPE* PsThreadType = &g_psThreadType;
POBJECT_TYPE* PsProcessType = &g_psProcessType;
POBJECT_TYPE* IoFileObjectType = &g_ioFileObjectType;
POBJECT_TYPE* IoDeviceObjectType = &g_ioDeviceObjectType;
POBJECT_TYPE* IoDriverObjectType = &g_ioDriverObjectType;

LONG_PTR FASTCALL ObfReferenceObject(PVOID object) {
    ObjectHeader* h = HeaderOf(object);
    if (!h) winsim::VerifierFail("not an object", "ObReferenceObject", "%p is not an object of the object manager", object);
    LONG_PTR n = ++h->references;
    // A result of 1 or less means the count had already reached zero: another thread is about to
    // destroy the object but has not yet taken it out of the live set.
    if (n <= 1)
        winsim::VerifierFail("reference on a deleted object", "ObReferenceObject", "object %p had no reference left", object);
    return n;
}

LONG_PTR FASTCALL ObfDereferenceObject(PVOID object) {
    ObjectHeader* h = HeaderOf(object);
    if (!h) winsim::VerifierFail("not an object", "ObDereferenceObject", "%p is not an object of the object manager", object);
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        winsim::VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ObDereferenceObject", "called at IRQL %u", KeGetCurrentIrql());
    LONG_PTR n = --h->references;
    if (n < 0)
        winsim::VerifierFail("object reference count below zero", "ObDereferenceObject", "object %p (%s)", object,
                             TypeName(h->type));
    // The last reference is gone. The object leaves the live set first, so HeaderOf rejects it
    // from here on, and the destroy routine then runs on the calling thread without the mutex.
    if (n == 0) {
        {
            std::lock_guard<std::mutex> lock(g_obMutex);
            LiveObjects().erase(h);
        }
        if (h->destroy) h->destroy(object);
        h->magic = 0;
        // The range must be withdrawn before free, since the allocator may hand the same address
        // to someone else right after.
        RemoveKernelRange(h);
        free(h);
    }
    return n;
}

// Nothing is put off here: if this was the last reference, the object is destroyed before the call
// returns.
VOID NTAPI ObDereferenceObjectDeferDelete(PVOID object) { ObfDereferenceObject(object); }

// A null type accepts any object. On a mismatch no reference is taken; access and mode have no
// influence.
NTSTATUS NTAPI ObReferenceObjectByPointer(PVOID object, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode) {
    ObjectHeader* h = HeaderOf(object);
    if (!h) winsim::VerifierFail("not an object", "ObReferenceObjectByPointer", "%p", object);
    if (type && h->type != type) return STATUS_OBJECT_TYPE_MISMATCH;
    ObfReferenceObject(object);
    return STATUS_SUCCESS;
}

// Resolves the handle to an object and its granted access, then checks type and access, and takes
// the caller's reference as the last step. A failed call therefore leaves *object untouched and
// the count unchanged.
NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                         PVOID* object, POBJECT_HANDLE_INFORMATION info) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        winsim::VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ObReferenceObjectByHandle", "called at IRQL %u", KeGetCurrentIrql());
    if (!object) winsim::VerifierFail("invalid parameter", "ObReferenceObjectByHandle", "Object is NULL");
    ThreadState& ts = Current();
    Process* process = ts.process ? ts.process : SystemProcess();
    PVOID target = nullptr;
    ACCESS_MASK granted = 0;
    // The pseudo handles for the current process and thread stand in no table and carry full
    // access.
    if (handle == (HANDLE)(LONG_PTR)-1) {
        target = process;
        granted = PROCESS_ALL_ACCESS;
    } else if (handle == (HANDLE)(LONG_PTR)-2) {
        PKTHREAD t = ThreadObjectOf(ts);
        if (!t->system) return STATUS_INVALID_HANDLE;
        target = t;
        granted = THREAD_ALL_ACCESS;
    } else {
        std::lock_guard<std::mutex> lock(g_obMutex);
        HandleTable* table;
        uintptr_t key = (uintptr_t)handle;
        if (IsKernelHandle(handle)) {
            // User-mode callers cannot reach the kernel table; for them such a value is simply an
            // invalid handle.
            if (mode == UserMode) return STATUS_INVALID_HANDLE;
            table = &KernelHandles();
            // Back to the table key: 0xFFFFFFFF80000004 becomes 4.
            key &= ~kKernelHandleBit;
        } else {
            table = &process->handles;
        }
        auto it = table->entries.find(key);
        if (it == table->entries.end()) return STATUS_INVALID_HANDLE;
        target = it->second.object;
        granted = it->second.access;
    }
    // The lock's scope has ended above, as HeaderOf takes the same mutex.
    ObjectHeader* h = HeaderOf(target);
    if (!h) return STATUS_INVALID_HANDLE;
    if (type && h->type != type) return STATUS_OBJECT_TYPE_MISMATCH;
    ACCESS_MASK wanted = MapGeneric(access);
    // Kernel-mode callers skip the access check. For user mode every wanted bit must be granted: a
    // handle with access 0x1 opened for GENERIC_READ, which maps to 0x20001, is denied.
    if (mode == UserMode && (granted & wanted) != wanted) return STATUS_ACCESS_DENIED;
    ObfReferenceObject(target);
    *object = target;
    if (info) {
        info->GrantedAccess = granted;
        info->HandleAttributes = 0;
    }
    return STATUS_SUCCESS;
}

// Removes the entry under the mutex and drops its reference afterwards, because the dereference
// takes the mutex again and may run a destroy routine.
NTSTATUS NTAPI ZwClose(HANDLE handle) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        winsim::VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ZwClose", "called at IRQL %u", KeGetCurrentIrql());
    PVOID object = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_obMutex);
        ThreadState& ts = Current();
        Process* process = ts.process ? ts.process : SystemProcess();
        HandleTable* table;
        uintptr_t key = (uintptr_t)handle;
        if (IsKernelHandle(handle)) {
            table = &KernelHandles();
            key &= ~kKernelHandleBit;
        } else {
            table = &process->handles;
        }
        auto it = table->entries.find(key);
        if (it == table->entries.end()) {
            // A bad handle is an ordinary error for a user-mode caller, but a verifier failure
            // when kernel code closes it.
            if (ts.previousMode == UserMode) return STATUS_INVALID_HANDLE;
            winsim::VerifierFail("invalid kernel handle", "ZwClose", "handle %p is not open", handle);
        }
        object = it->second.object;
        table->entries.erase(it);
    }
    ObfDereferenceObject(object);
    return STATUS_SUCCESS;
}

// Processes -----------------------------------------------------------------------------------

PEPROCESS NTAPI PsGetCurrentProcess(VOID) {
    // Reads the same field that KeStackAttachProcess changes, so an attached thread sees the
    // process it is attached to.
    ThreadState& ts = Current();
    return reinterpret_cast<PEPROCESS>(ts.process ? ts.process : SystemProcess());
}

PEPROCESS NTAPI IoGetCurrentProcess(VOID) { return PsGetCurrentProcess(); }

HANDLE NTAPI PsGetCurrentProcessId(VOID) {
    return (HANDLE)(ULONG_PTR)reinterpret_cast<Process*>(PsGetCurrentProcess())->id;
}

HANDLE NTAPI PsGetProcessId(PEPROCESS process) { return (HANDLE)(ULONG_PTR)reinterpret_cast<Process*>(process)->id; }

HANDLE NTAPI PsGetCurrentThreadId(VOID) { return (HANDLE)(ULONG_PTR)Current().id; }

KPROCESSOR_MODE NTAPI ExGetPreviousMode(VOID) { return Current().previousMode; }

constexpr UCHAR kAttachedMark = 0x5A;

// The previous process is saved in the caller's apcState, so nested attaches work if each uses its
// own state and they are undone in reverse order. No reference is taken on the process; the caller
// must keep it alive until the detach.
VOID NTAPI KeStackAttachProcess(PRKPROCESS process, PRKAPC_STATE apcState) {
    ThreadState& ts = Current();
    if (ts.irql > APC_LEVEL)
        winsim::VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "KeStackAttachProcess", "called at IRQL %u", ts.irql);
    if (!HeaderOf(process) || HeaderOf(process)->type != ProcessType())
        winsim::VerifierFail("not a process", "KeStackAttachProcess", "%p is not a process object", (void*)process);
    apcState->Process = reinterpret_cast<PKPROCESS>(ts.process ? ts.process : SystemProcess());
    apcState->InProgressFlags = kAttachedMark;
    ts.process = reinterpret_cast<Process*>(process);
}

VOID NTAPI KeUnstackDetachProcess(PRKAPC_STATE apcState) {
    if (apcState->InProgressFlags != kAttachedMark)
        winsim::VerifierFail("invalid process detach", "KeUnstackDetachProcess", "APC state %p was not attached",
                             (void*)apcState);
    Current().process = reinterpret_cast<Process*>(apcState->Process);
    // Clearing the mark makes a second detach with the same state fail the check above.
    apcState->InProgressFlags = 0;
}

// Kernel mode passes every check. In user mode the load-driver privilege is the one that can be
// held, as a flag of the current process.
BOOLEAN NTAPI SeSinglePrivilegeCheck(LUID privilege, KPROCESSOR_MODE mode) {
    if (mode == KernelMode) return TRUE;
    Process* p = reinterpret_cast<Process*>(PsGetCurrentProcess());
    if (privilege.LowPart == SE_LOAD_DRIVER_PRIVILEGE && privilege.HighPart == 0) return p->loadDriverPrivilege;
    return FALSE;
}

} // extern "C"
