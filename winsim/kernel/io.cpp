// I/O manager: device and driver objects, device stacks, IRPs (sending, completion with its
// routines, pending, cancel, synchronous device-control requests), MDLs, work items and the
// I/O manager's remove locks. The verifier checks what a driver can get wrong with an IRP:
// completing it twice, completing it with STATUS_PENDING or with a cancel routine set, freeing
// it while a lower driver holds it, returning STATUS_PENDING without IoMarkIrpPending (and the
// reverse), running out of stack locations, and changing the IRQL in a dispatch or completion
// routine.
#include "kernel/internal.h"
#include "kernel/user_memory.h"

#include <dlfcn.h>

namespace winsim::detail {
namespace {

// The kind decides who may free the IRP. An Allocated one goes back through IoFreeIrp, a Threaded
// one is freed by CompleteThreadedIrp at the end of completion, and an External one lives in
// memory its owner manages, so IoFreeIrp refuses it.
enum class IrpKind { Allocated, Threaded, External };

// One running IofCallDriver call. It lives on that function's stack, and IrpInfo::frames points to
// it until the dispatch routine has returned.
struct CallFrame {
    int location;
    // Set by IofCompleteRequest when this frame's location is completed, possibly while the
    // dispatch routine is still running. From then on the frame no longer counts as holding the
    // IRP.
    bool left = false;
    // A copy of the pending mark taken at completion, because the IRP may already be freed when
    // IofCallDriver wants to check it.
    bool markedPending = false;
};

// A dispatch routine that returned before its stack location was completed: whether it said
// STATUS_PENDING is checked against the pending mark when the location is completed.
struct Returned {
    int location;
    bool pending;
    const void* routine;
};

// What the I/O manager knows about an IRP beyond the structure that drivers see. A driver holds
// the IRP while a frame has not left or an outstanding entry exists; freeing, reusing and
// completing all test this.
struct IrpInfo {
    IrpKind kind = IrpKind::Allocated;
    std::vector<CallFrame*> frames;
    std::vector<Returned> outstanding;
    // The caller's output size for a METHOD_BUFFERED request. It caps the copy back in
    // CompleteThreadedIrp, whatever Information the driver reports.
    ULONG outputLength = 0;
    bool guard = false; // a spare stack location below the first one
};

// IRPs of the I/O manager have a spare stack location in front of their first one, so that a
// driver that copies its location to a next one that does not exist writes into it and
// IoCallDriver can report the missing location, instead of the IRP's header being overwritten.
void ApplyGuard(PIRP irp) {
    // For a stack count of 2 the array holds the spare at index 0 and the real locations at 1 and
    // 2, and the pointer starts at index 3. Two sends move it to 2 and then 1; a driver there that
    // fills its next location writes into index 0.
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + 1 + irp->StackCount;
}

// Compares what a dispatch routine returned with the mark on its location. The two facts can
// arrive in either order, so IofCallDriver calls this when completion came first and
// IofCompleteRequest calls it when the return came first.
void CheckPendingRule(bool returnedPending, bool marked, const void* routine, PIRP irp) {
    if (returnedPending && !marked)
        VerifierFail("STATUS_PENDING without IoMarkIrpPending", "IoCallDriver",
                     "dispatch routine %p returned STATUS_PENDING for IRP %p, which was not marked pending", routine,
                     (void*)irp);
    if (!returnedPending && marked)
        VerifierFail("IoMarkIrpPending without STATUS_PENDING", "IoCallDriver",
                     "IRP %p was marked pending but dispatch routine %p did not return STATUS_PENDING", (void*)irp, routine);
}

// Guards the tables and counters below. It is recursive because holders call each other:
// IoGetAttachedDeviceReference calls IoGetAttachedDevice, which reaches IsDeviceObject, and each
// takes it. Release it before calling a dispatch, completion or cancel routine, as those run
// driver code.
std::recursive_mutex g_ioMutex;
// The table is built on first use and is not destroyed at process exit, so code running late in
// the shutdown of the process can still reach it. The accessors below work the same way.
std::unordered_map<PIRP, IrpInfo>& Irps() {
    static auto* m = new std::unordered_map<PIRP, IrpInfo>;
    return *m;
}
std::set<PMDL>& Mdls() {
    static auto* s = new std::set<PMDL>;
    return *s;
}
std::set<PDEVICE_OBJECT>& Devices() {
    static auto* s = new std::set<PDEVICE_OBJECT>;
    return *s;
}
std::set<PDRIVER_OBJECT>& Drivers() {
    static auto* s = new std::set<PDRIVER_OBJECT>;
    return *s;
}
// Keys are lowercased, which makes device names case-insensitive. An entry goes away in
// IoDeleteDevice, which can be well before the object itself does.
std::map<std::wstring, PDEVICE_OBJECT>& DeviceNames() {
    static auto* m = new std::map<std::wstring, PDEVICE_OBJECT>;
    return *m;
}
// Lowercased link name to the target as the driver spelled it. The target is not checked when the
// link is made; ReferenceDeviceByName lowercases and resolves it at lookup.
std::map<std::wstring, std::wstring>& SymbolicLinks() {
    static auto* m = new std::map<std::wstring, std::wstring>;
    return *m;
}
ULONG g_autoNameCounter = 0;
// How many of the coming IRP allocations must still fail. IoAllocateIrp and
// IoBuildDeviceIoControlRequest each use up one per call.
ULONG g_failIrps = 0;
KSPIN_LOCK g_cancelLock = 0;

// The caller must hold g_ioMutex and may keep the pointer only while the IRP stays in the table;
// adding other IRPs does not move the entry. The final return relies on VerifierFail not coming
// back.
IrpInfo* InfoOf(PIRP irp, const char* routine) {
    auto it = Irps().find(irp);
    if (it == Irps().end())
        VerifierFail("IRP not valid", routine, "IRP %p is not an IRP of the I/O manager (freed, completed twice, or never allocated)",
                     (void*)irp);
    return &it->second;
}

// The body has three parts: the device object, the driver's extension and the DevObjExt, with the
// first two rounded up to 16 bytes. IoCreateDevice computes its offsets with the same rounding, so
// both must change together.
size_t DeviceObjectBodySize(ULONG extensionSize) {
    return ALIGN_UP_BY(sizeof(DEVICE_OBJECT), 16) + ALIGN_UP_BY(extensionSize, 16) + sizeof(DevObjExt);
}

// The driver object has to stay the first member, because DriverInfoOf, DeleteDriverObject and
// DestroyDriver cast between the two pointers. The two strings own the characters that DriverName
// and ServiceKeyName point to, so they must not be changed after CreateDriverObject has set those
// pointers.
struct DriverBody {
    DRIVER_OBJECT driver;
    DRIVER_EXTENSION extension;
    DriverInfo info;
    std::u16string driverName;
    std::u16string serviceName;
};

// Runs when the last reference to a device goes, which may be long after IoDeleteDevice if another
// device was still attached or a work item was queued. Until then the device stays in its driver's
// list and in Devices().
void DestroyDevice(PVOID body) {
    PDEVICE_OBJECT device = static_cast<PDEVICE_OBJECT>(body);
    DevObjExt* ext = device->DeviceObjectExtension ? reinterpret_cast<DevObjExt*>(device->DeviceObjectExtension) : nullptr;
    DeviceObjectDestroyed(device);
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        PDRIVER_OBJECT driver = device->DriverObject;
        if (driver) {
            // Walking the address of each link lets the head and a middle entry be unlinked by the
            // same assignment.
            PDEVICE_OBJECT* link = &driver->DeviceObject;
            while (*link && *link != device) link = &(*link)->NextDevice;
            if (*link) *link = device->NextDevice;
        }
        Devices().erase(device);
        if (ext && !ext->name.empty()) {
            auto it = DeviceNames().find(Lower(ext->name));
            // The name may belong to a newer device by now, since IoDeleteDevice gives it up
            // early. Comparing the pointer keeps that device's entry.
            if (it != DeviceNames().end() && it->second == device) DeviceNames().erase(it);
        }
    }
    if (ext) {
        ext->magic = 0;
        // IoCreateDevice built this part with placement new, so its destructor must be called by
        // hand.
        ext->~DevObjExt();
    }
}

// The body was built with placement new in memory from CreateObject, so the members, strings
// included, have to be destroyed explicitly.
void DestroyDriver(PVOID body) { static_cast<DriverBody*>(body)->~DriverBody(); }

void CheckIrqlSame(KIRQL before, const char* what, const void* routine) {
    KIRQL now = Current().irql;
    if (now != before)
        VerifierFail("IRQL changed by a driver routine", what, "routine %p entered at IRQL %u and returned at IRQL %u", routine,
                     before, now);
}

// Last step for a Threaded IRP, called with g_ioMutex held. It hands the results to the requester
// and then frees everything the request owns. Both irp and info are gone on return.
void CompleteThreadedIrp(PIRP irp, IrpInfo* info) {
    if (irp->Flags & IRP_BUFFERED_IO) {
        // Output is copied back unless the status is an error, so a warning status still delivers
        // data. IRP_INPUT_OPERATION is set only when the caller gave an output buffer.
        if ((irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(irp->IoStatus.Status) && irp->UserBuffer &&
            irp->AssociatedIrp.SystemBuffer) {
            ULONG_PTR n = irp->IoStatus.Information;
            // A driver that reports 40 bytes for a 32-byte output buffer gets 32 copied, which
            // keeps the copy inside the caller's buffer.
            if (n > info->outputLength) n = info->outputLength;
            memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, n);
        }
        if (irp->Flags & IRP_DEALLOCATE_BUFFER) free(irp->AssociatedIrp.SystemBuffer);
    }
    while (irp->MdlAddress) {
        // The next pointer is read first because IoFreeMdl releases the MDL that holds it.
        PMDL next = irp->MdlAddress->Next;
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = next;
    }
    if (irp->UserIosb) {
        irp->UserIosb->Status = irp->IoStatus.Status;
        irp->UserIosb->Information = irp->IoStatus.Information;
    }
    // The event is saved before the IRP is freed and signalled last. A waiter may read its status
    // block, or let it go out of scope, as soon as it wakes, so the results must be stored by
    // then.
    PKEVENT event = irp->UserEvent;
    Irps().erase(irp);
    RemoveKernelRange(irp);
    free(irp);
    if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// Shared by the paths that allocate IRPs. Returns null when memory runs out, and the IRP is
// registered and guarded on success.
PIRP NewIrp(CCHAR stackSize, IrpKind kind) {
    if (stackSize < 1) VerifierFail("invalid parameter", "IoAllocateIrp", "stack size %d", (int)stackSize);
    USHORT size = IoSizeOfIrp(stackSize);
    // One location more than IoSizeOfIrp asks for makes room for the spare. The rounding is needed
    // because aligned_alloc wants a multiple of the alignment.
    size_t bytes = ALIGN_UP_BY(size + sizeof(IO_STACK_LOCATION), 16);
    PIRP irp = (PIRP)aligned_alloc(16, bytes);
    if (!irp) return nullptr;
    memset(irp, 0, bytes);
    AddKernelRange(irp, bytes);
    IoInitializeIrp(irp, size, stackSize);
    // This must follow IoInitializeIrp, which places the pointer as if there were no spare
    // location.
    ApplyGuard(irp);
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    // IoInitializeIrp has just registered the unknown address as External; this replaces that with
    // the real kind.
    Irps()[irp].kind = kind;
    Irps()[irp].guard = true;
    return irp;
}

} // namespace

// Turns a device pointer into the I/O manager's private data, checking first that the device is
// registered. A device that was deleted but is still referenced passes, so callers that care must
// test ext->deleted themselves.
DevObjExt* ExtOf(PDEVICE_OBJECT device, const char* routine) {
    if (!device || !IsDeviceObject(device))
        VerifierFail("not a device object", routine, "%p is not a device object", (void*)device);
    DevObjExt* ext = reinterpret_cast<DevObjExt*>(device->DeviceObjectExtension);
    return ext;
}

// Looks up the pointer value without dereferencing it, so it can be asked about a stale or
// arbitrary address.
bool IsDeviceObject(PVOID p) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    return Devices().count(static_cast<PDEVICE_OBJECT>(p)) != 0;
}

DriverInfo* DriverInfoOf(PDRIVER_OBJECT driver) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    if (!Drivers().count(driver)) VerifierFail("not a driver object", "DriverInfoOf", "%p", (void*)driver);
    return &reinterpret_cast<DriverBody*>(driver)->info;
}

// Default dispatch routine for each major function a driver does not set.
NTSTATUS NTAPI InvalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // This has to come before completion, after which the IRP may no longer exist. For the same
    // reason the return value below is a constant and is not read back from the IRP.
    if (sp->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Builds the driver object with its private data and registers it; IoCreateDevice accepts only
// registered drivers. The reference from creation is the one DeleteDriverObject drops.
PDRIVER_OBJECT CreateDriverObject(const std::wstring& service, PDRIVER_INITIALIZE init, DriverInfo info) {
    void* mem = winsim::ob::CreateObject(DriverType(), sizeof(DriverBody), DestroyDriver);
    DriverBody* body = new (mem) DriverBody;
    body->info = std::move(info);
    body->info.service = service;
    body->driverName = WcharFromWide(L"\\Driver\\" + service);
    body->serviceName = WcharFromWide(service);
    PDRIVER_OBJECT d = &body->driver;
    d->Type = IO_TYPE_DRIVER;
    d->Size = sizeof(DRIVER_OBJECT);
    d->DriverExtension = &body->extension;
    body->extension.DriverObject = d;
    body->extension.ServiceKeyName.Buffer = body->serviceName.data();
    // Lengths are in bytes and leave out the terminator: a service named abc gives 3 characters
    // and a length of 6, and its driver name of 11 characters gives 22.
    body->extension.ServiceKeyName.Length = (USHORT)(body->serviceName.size() * sizeof(WCHAR));
    body->extension.ServiceKeyName.MaximumLength = body->extension.ServiceKeyName.Length;
    d->DriverName.Buffer = body->driverName.data();
    d->DriverName.Length = (USHORT)(body->driverName.size() * sizeof(WCHAR));
    d->DriverName.MaximumLength = d->DriverName.Length;
    d->DriverInit = init;
    d->DriverStart = (PVOID)body->info.imageBase;
    d->DriverSection = &body->info;
    // With the table filled, IofCallDriver finds a null routine only if the driver itself stored
    // one.
    for (auto& f : d->MajorFunction) f = InvalidDeviceRequest;
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    Drivers().insert(d);
    return d;
}

// Requires that the driver's devices are destroyed, not merely deleted: a device leaves the
// driver's list in DestroyDevice, so one kept alive by a leftover reference is reported here too.
void DeleteDriverObject(PDRIVER_OBJECT driver) {
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        if (driver->DeviceObject)
            VerifierFail("driver object deleted with devices", "DriverUnload", "driver %s still has device object %p",
                         Utf8FromWide(reinterpret_cast<DriverBody*>(driver)->info.service).c_str(), (void*)driver->DeviceObject);
        Drivers().erase(driver);
    }
    // May free the object, so the driver pointer must not be used afterwards.
    ObfDereferenceObject(driver);
}

size_t LiveDriverObjects() {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    return Drivers().size();
}

PIRP AllocateKernelIrp(CCHAR stackSize) { return NewIrp(stackSize, IrpKind::Allocated); }

// Reports what is still registered at the end of a run. External IRPs are left out because their
// memory is not the I/O manager's to free.
void CheckIoAtShutdown() {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    size_t irps = 0;
    for (auto& [irp, info] : Irps())
        if (info.kind != IrpKind::External) ++irps;
    if (irps) VerifierFail("IRP leaked", "Shutdown", "%zu IRP(s) allocated and never freed", irps);
    if (!Mdls().empty()) VerifierFail("MDL leaked", "Shutdown", "%zu MDL(s) allocated and never freed", Mdls().size());
    if (!Devices().empty())
        VerifierFail("device object leaked", "Shutdown", "%zu device object(s) never deleted (or still referenced)",
                     Devices().size());
}

// Empties the bookkeeping and counters without freeing or dereferencing the objects, so pointers
// from before the reset are no longer recognised.
void ResetIo() {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    Irps().clear();
    Mdls().clear();
    Devices().clear();
    Drivers().clear();
    DeviceNames().clear();
    SymbolicLinks().clear();
    g_autoNameCounter = 0;
    g_failIrps = 0;
    g_cancelLock = 0;
}

} // namespace winsim::detail

namespace winsim::io {
using namespace winsim::detail;
// Includes External IRPs, unlike the leak count in CheckIoAtShutdown.
size_t LiveIrps() {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    return Irps().size();
}
size_t LiveMdls() {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    return Mdls().size();
}
size_t LiveDeviceObjects() {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    return Devices().size();
}
// Sets the count and does not add to it. After a call with 2, the next two requests return null
// and the third goes through.
void FailNextIrpAllocations(ULONG count) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    g_failIrps = count;
}
} // namespace winsim::io

namespace winsim::pnp {
// Finds a device by interface link, symbolic link or device name, in that order. On success the
// caller owns a reference and must drop it; an unknown name or a deleted device gives null.
PDEVICE_OBJECT ReferenceDeviceByName(const std::wstring& name) {
    using namespace winsim::detail;
    std::wstring target = name;
    if (target.rfind(L"\\\\?\\", 0) == 0) target = L"\\??\\" + target.substr(4); // the Win32 form of the same link
    if (PDEVICE_OBJECT pdo = PdoOfEnabledInterface(target)) {
        ObfReferenceObject(pdo);
        return pdo;
    }
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    auto link = SymbolicLinks().find(Lower(target));
    // Only one link is followed: if the target is itself a link name, it is looked up as a device
    // name and not resolved again.
    if (link != SymbolicLinks().end()) target = link->second;
    auto it = DeviceNames().find(Lower(target));
    if (it == DeviceNames().end()) return nullptr;
    DevObjExt* ext = reinterpret_cast<DevObjExt*>(it->second->DeviceObjectExtension);
    if (ext->deleted) return nullptr;
    ObfReferenceObject(it->second);
    return it->second;
}
} // namespace winsim::pnp

using namespace winsim;
using namespace winsim::detail;

extern "C" {

// Device objects ---------------------------------------------------------------------------------

NTSTATUS NTAPI IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG extensionSize, PUNICODE_STRING deviceName,
                              DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* deviceObject) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoCreateDevice", "called at IRQL %u", KeGetCurrentIrql());
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        if (!Drivers().count(driverObject))
            VerifierFail("not a driver object", "IoCreateDevice", "%p is not a driver object", (void*)driverObject);
    }
    std::wstring name;
    if (deviceName && deviceName->Length) name = WideFromUnicodeString(deviceName);
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    // The first automatic name after a reset is \Device\00000001. The counter moves on even if the
    // name turns out to be taken, and the call then fails with a collision.
    if (name.empty() && (characteristics & FILE_AUTOGENERATED_DEVICE_NAME)) {
        wchar_t buf[32];
        swprintf(buf, 32, L"\\Device\\%08x", ++g_autoNameCounter);
        name = buf;
    }
    // Checked under the same hold of the lock that inserts the name further down, so two callers
    // cannot both claim it.
    if (!name.empty() && DeviceNames().count(Lower(name))) return STATUS_OBJECT_NAME_COLLISION;
    size_t extOffset = ALIGN_UP_BY(sizeof(DEVICE_OBJECT), 16);
    // An extension of 20 bytes takes up 32, so the DevObjExt starts 32 bytes after extOffset and
    // stays aligned.
    size_t dexOffset = extOffset + ALIGN_UP_BY(extensionSize, 16);
    void* body = winsim::ob::CreateObject(DeviceType(), DeviceObjectBodySize(extensionSize), DestroyDevice);
    if (!body) return STATUS_INSUFFICIENT_RESOURCES;
    PDEVICE_OBJECT d = static_cast<PDEVICE_OBJECT>(body);
    DevObjExt* ext = new ((char*)body + dexOffset) DevObjExt();
    ext->magic = kDevObjMagic;
    ext->device = d;
    ext->name = name;
    // The return address lies in the code that called IoCreateDevice, which identifies the image
    // that made the device.
    ext->creatorImage = ImageBaseOf(__builtin_return_address(0));
    d->Type = IO_TYPE_DEVICE;
    // Counts the extension as requested, without the rounding and without the private part behind
    // it.
    d->Size = (USHORT)(sizeof(DEVICE_OBJECT) + extensionSize);
    d->DriverObject = driverObject;
    d->DeviceExtension = extensionSize ? (char*)body + extOffset : nullptr;
    d->DeviceType = deviceType;
    d->Characteristics = characteristics & ~FILE_AUTOGENERATED_DEVICE_NAME;
    // The device starts out as initializing; under the WDM rules the driver clears that flag
    // itself once an added device is ready.
    d->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0) | (name.empty() ? 0 : DO_DEVICE_HAS_NAME);
    // A device on its own needs one stack location. IoAttachDeviceToDeviceStack raises this when
    // the device joins a stack.
    d->StackSize = 1;
    d->AlignmentRequirement = 0;
    d->SectorSize = 0;
    KeInitializeDpc(&d->Dpc, nullptr, nullptr);
    d->Dpc.DeferredRoutine = nullptr;
    // The event starts signalled, so the first waiter gets the device lock at once and later ones
    // wait for it to be set again.
    KeInitializeEvent(&d->DeviceLock, SynchronizationEvent, TRUE);
    d->DeviceObjectExtension = reinterpret_cast<PDEVOBJ_EXTENSION>(ext);
    // New devices go to the front, so the driver's list runs from newest to oldest.
    d->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = d;
    Devices().insert(d);
    if (!name.empty()) DeviceNames()[Lower(name)] = d;
    *deviceObject = d;
    return STATUS_SUCCESS;
}

// Marks the device deleted, gives up its name and drops the creation reference. The object goes
// away only with its last reference, and in the meantime IofCallDriver refuses to send to it.
VOID NTAPI IoDeleteDevice(PDEVICE_OBJECT device) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoDeleteDevice", "called at IRQL %u", KeGetCurrentIrql());
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        DevObjExt* ext = ExtOf(device, "IoDeleteDevice");
        if (ext->deleted) VerifierFail("device deleted twice", "IoDeleteDevice", "device %p was already deleted", (void*)device);
        // A device that still has one attached above it may go (a bus driver deletes its PDO in
        // IRP_MN_REMOVE_DEVICE before the function driver above detaches): the attachment holds
        // a reference, so the object stays until IoDetachDevice.
        if (ext->attachedTo)
            VerifierFail("IoDeleteDevice while attached", "IoDeleteDevice",
                         "device %p is still attached to %p (IoDetachDevice first)", (void*)device, (void*)ext->attachedTo);
        ext->deleted = true;
        // The name is released now, not in DestroyDevice, so that a new device can take it while
        // this one is still referenced.
        if (!ext->name.empty()) {
            auto it = DeviceNames().find(Lower(ext->name));
            if (it != DeviceNames().end() && it->second == device) DeviceNames().erase(it);
        }
    }
    ObfDereferenceObject(device);
}

// Returns the top of the stack, or the device itself if nothing is attached. No reference is
// taken, so the result is only good while something else keeps the stack in place.
PDEVICE_OBJECT NTAPI IoGetAttachedDevice(PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    ExtOf(device, "IoGetAttachedDevice");
    while (device->AttachedDevice) device = device->AttachedDevice;
    return device;
}

// The lock is held across both the walk and the reference, so the top device cannot be detached
// and freed in between. The caller must dereference the result.
PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    ObfReferenceObject(top);
    return top;
}

// Returns the device directly below with a reference the caller must drop, or null at the bottom
// of the stack.
PDEVICE_OBJECT NTAPI IoGetLowerDeviceObject(PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    DevObjExt* ext = ExtOf(device, "IoGetLowerDeviceObject");
    if (!ext->attachedTo) return nullptr;
    ObfReferenceObject(ext->attachedTo);
    return ext->attachedTo;
}

// Puts source on top of the whole stack that target belongs to, so the device returned, and the
// one to send IRPs to, may be a different one from target.
PDEVICE_OBJECT NTAPI IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoAttachDeviceToDeviceStack", "called at IRQL %u", KeGetCurrentIrql());
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    DevObjExt* sext = ExtOf(source, "IoAttachDeviceToDeviceStack");
    ExtOf(target, "IoAttachDeviceToDeviceStack");
    if (sext->attachedTo)
        VerifierFail("device attached twice", "IoAttachDeviceToDeviceStack", "device %p is already attached to %p",
                     (void*)source, (void*)sext->attachedTo);
    PDEVICE_OBJECT top = IoGetAttachedDevice(target);
    DevObjExt* text = reinterpret_cast<DevObjExt*>(top->DeviceObjectExtension);
    // Fails before anything is linked, so source is unchanged and can still be deleted.
    if (text->deleted) return nullptr;
    top->AttachedDevice = source;
    sext->attachedTo = top;
    ObfReferenceObject(top); // dropped by IoDetachDevice
    // IRPs are allocated with the StackSize of the device they go to. If B with size 2 is the top,
    // attaching C gives C size 3: one location for C and two for the devices below.
    source->StackSize = (CCHAR)(top->StackSize + 1);
    // The stricter alignment wins, so a buffer that suits the upper device also suits the one it
    // passes requests to.
    if (top->AlignmentRequirement > source->AlignmentRequirement) source->AlignmentRequirement = top->AlignmentRequirement;
    source->SectorSize = top->SectorSize;
    return top;
}

// The output is written in both cases and is null when the attach fails.
NTSTATUS NTAPI IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT source, PDEVICE_OBJECT target, PDEVICE_OBJECT* attachedTo) {
    PDEVICE_OBJECT top = IoAttachDeviceToDeviceStack(source, target);
    *attachedTo = top;
    return top ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// Takes the lower device, the one returned by the attach, and not the device that is leaving.
VOID NTAPI IoDetachDevice(PDEVICE_OBJECT target) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    ExtOf(target, "IoDetachDevice");
    PDEVICE_OBJECT above = target->AttachedDevice;
    if (!above) VerifierFail("IoDetachDevice without an attached device", "IoDetachDevice", "nothing is attached to %p", (void*)target);
    reinterpret_cast<DevObjExt*>(above->DeviceObjectExtension)->attachedTo = nullptr;
    target->AttachedDevice = nullptr;
    // If the lower device was already deleted this can be its last reference, so target must not
    // be touched after this line.
    ObfDereferenceObject(target); // the attachment's reference
}

PDRIVER_OBJECT NTAPI IoGetRelatedDriverObject(PDEVICE_OBJECT device) { return device->DriverObject; }

NTSTATUS NTAPI IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING deviceName) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    std::wstring l = Lower(WideFromUnicodeString(link));
    if (SymbolicLinks().count(l)) return STATUS_OBJECT_NAME_COLLISION;
    SymbolicLinks()[l] = WideFromUnicodeString(deviceName);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoDeleteSymbolicLink(PUNICODE_STRING link) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    return SymbolicLinks().erase(Lower(WideFromUnicodeString(link))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// IRPs -------------------------------------------------------------------------------------------

VOID NTAPI IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize) {
    memset(irp, 0, packetSize);
    irp->Type = IO_TYPE_IRP;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    // One past the last location, since sending counts down: with a stack size of 2 this is 3, and
    // the first IofCallDriver makes it 2. A CurrentLocation above StackCount therefore means that
    // no driver has the IRP.
    irp->CurrentLocation = (CHAR)(stackSize + 1);
    irp->ApcEnvironment = 0;
    InitializeListHead(&irp->ThreadListEntry);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    // An address not seen before belongs to the caller. A known one keeps its entry, which
    // IoReuseIrp depends on.
    if (!Irps().count(irp)) Irps()[irp].kind = IrpKind::External;
}

PIRP NTAPI IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoAllocateIrp", "called at IRQL %u", KeGetCurrentIrql());
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        if (g_failIrps) {
            --g_failIrps;
            return nullptr;
        }
    }
    return NewIrp(stackSize, IrpKind::Allocated);
}

// Gives back an IRP from IoAllocateIrp once no driver holds it. The checks run before anything is
// changed.
VOID NTAPI IoFreeIrp(PIRP irp) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    IrpInfo* info = InfoOf(irp, "IoFreeIrp");
    if (info->kind == IrpKind::Threaded)
        VerifierFail("IoFreeIrp on a synchronous request", "IoFreeIrp",
                     "IRP %p was built by IoBuildDeviceIoControlRequest; the I/O manager frees it at completion", (void*)irp);
    if (info->kind == IrpKind::External)
        VerifierFail("IoFreeIrp on an IRP not from IoAllocateIrp", "IoFreeIrp", "IRP %p", (void*)irp);
    // A frame that has left does not count, even though its dispatch routine may still be running.
    // That is what lets a completion routine free the IRP while the IofCallDriver that sent it has
    // not returned yet.
    for (CallFrame* f : info->frames)
        if (!f->left)
            VerifierFail("IRP freed while in use", "IoFreeIrp", "IRP %p is still held by a driver at stack location %d",
                         (void*)irp, f->location);
    if (!info->outstanding.empty())
        VerifierFail("IRP freed while in use", "IoFreeIrp", "IRP %p is still held by a driver at stack location %d",
                     (void*)irp, info->outstanding.front().location);
    if (irp->CancelRoutine)
        VerifierFail("IRP freed with a cancel routine", "IoFreeIrp", "IRP %p still has cancel routine %p", (void*)irp,
                     (void*)irp->CancelRoutine);
    if (irp->MdlAddress)
        VerifierFail("IRP freed with an MDL", "IoFreeIrp", "IRP %p still points to MDL %p (free it with IoFreeMdl first)",
                     (void*)irp, (void*)irp->MdlAddress);
    Irps().erase(irp);
    // Overwriting the memory makes later use of stale contents show up instead of seeming to work.
    memset(irp, 0xDD, irp->Size);
    RemoveKernelRange(irp);
    free(irp);
}

// Resets a finished IRP for another send. It applies the same ownership checks as IoFreeIrp,
// because a driver below could otherwise complete an IRP that has started a new life.
VOID NTAPI IoReuseIrp(PIRP irp, NTSTATUS status) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    IrpInfo* info = InfoOf(irp, "IoReuseIrp");
    for (CallFrame* f : info->frames)
        if (!f->left)
            VerifierFail("IRP reused while in use", "IoReuseIrp", "IRP %p is still held by a driver", (void*)irp);
    if (!info->outstanding.empty())
        VerifierFail("IRP reused while in use", "IoReuseIrp", "IRP %p is still held by a driver", (void*)irp);
    if (irp->CancelRoutine) VerifierFail("IRP reused with a cancel routine", "IoReuseIrp", "IRP %p", (void*)irp);
    // IoInitializeIrp zeroes the header, so whatever must survive is read out first and put back
    // afterwards.
    UCHAR flags = irp->AllocationFlags;
    CCHAR stack = irp->StackCount;
    USHORT size = irp->Size;
    IrpKind kind = info->kind;
    bool guard = info->guard;
    IoInitializeIrp(irp, size, stack);
    // Initialization put the pointer back to its place without a spare location, so the guard has
    // to be applied again.
    if (guard) ApplyGuard(irp);
    Irps()[irp].kind = kind;
    Irps()[irp].guard = guard;
    irp->AllocationFlags = flags;
    irp->IoStatus.Status = status;
}

// Moves the IRP down one stack location and runs the dispatch routine of the device there. A frame
// on this function's stack records whether the location gets completed before the routine returns,
// which decides where the pending rule is checked.
NTSTATUS FASTCALL IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoCallDriver", "called at IRQL %u", irql);
    CallFrame frame{};
    PDRIVER_DISPATCH routine;
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        IrpInfo* info = InfoOf(irp, "IoCallDriver");
        DevObjExt* ext = ExtOf(device, "IoCallDriver");
        if (ext->deleted)
            VerifierFail("IRP sent to a deleted device", "IoCallDriver", "device %p was deleted with IoDeleteDevice", (void*)device);
        // The count is lowered and tested before the stack pointer moves. A stack count of 1 goes
        // from 2 to 1 on the first send, and a second send reaches 0 and is reported.
        irp->CurrentLocation--;
        if (irp->CurrentLocation <= 0)
            VerifierFail("NO_MORE_IRP_STACK_LOCATIONS", "IoCallDriver",
                         "IRP %p (stack count %d) has no stack location left for device %p", (void*)irp, irp->StackCount,
                         (void*)device);
        PIO_STACK_LOCATION sp = --irp->Tail.Overlay.CurrentStackLocation;
        sp->DeviceObject = device;
        frame.location = irp->CurrentLocation;
        info->frames.push_back(&frame);
        // The major function comes from the location just entered, which the sender filled in as
        // its next location.
        routine = device->DriverObject->MajorFunction[sp->MajorFunction];
        if (!routine)
            VerifierFail("NULL dispatch routine", "IoCallDriver", "driver of device %p has no routine for major function 0x%02X",
                         (void*)device, sp->MajorFunction);
    }
    // Runs without g_ioMutex, so the routine may send, complete or free IRPs, and so may other
    // threads.
    NTSTATUS status = routine(device, irp);
    CheckIrqlSame(irql, "IoCallDriver", (void*)routine);
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        // The IRP has to be looked up again, as it may have been completed and freed during the
        // call. The irp pointer is used as a key until the entry is known to exist.
        auto it = Irps().find(irp);
        if (it != Irps().end()) {
            auto& frames = it->second.frames;
            for (auto f = frames.begin(); f != frames.end(); ++f)
                if (*f == &frame) {
                    frames.erase(f);
                    break;
                }
        }
        // The location was completed before the routine returned, so both halves of the pending
        // rule are known. The frame's copy is used because the IRP may be gone.
        if (frame.left) {
            CheckPendingRule(status == STATUS_PENDING, frame.markedPending, (void*)routine, irp);
        } else {
            if (it == Irps().end())
                VerifierFail("IRP freed while in use", "IoCallDriver", "IRP %p disappeared during its dispatch routine", (void*)irp);
            // Still below us: the mark may come from a completion routine that propagates it.
            it->second.outstanding.push_back({frame.location, status == STATUS_PENDING, (void*)routine});
        }
    }
    return status;
}

// Walks the IRP up the stack from the current location, calling the completion routine of each
// level, until a routine keeps the IRP or the top is passed. What happens at the top depends on
// the kind of IRP.
VOID FASTCALL IofCompleteRequest(PIRP irp, CCHAR priorityBoost) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoCompleteRequest", "called at IRQL %u", irql);
    std::unique_lock<std::recursive_mutex> lock(g_ioMutex);
    IrpInfo* info = InfoOf(irp, "IoCompleteRequest");
    // Above StackCount there is no location to complete, which is the state left by a walk that
    // reached the top.
    if (irp->CurrentLocation > irp->StackCount)
        VerifierFail("IRP completed twice", "IoCompleteRequest",
                     "IRP %p has no current stack location (it was already completed)", (void*)irp);
    if (irp->IoStatus.Status == STATUS_PENDING)
        VerifierFail("IRP completed with STATUS_PENDING", "IoCompleteRequest", "IRP %p", (void*)irp);
    if (irp->CancelRoutine)
        VerifierFail("IRP completed with a cancel routine", "IoCompleteRequest", "IRP %p still has cancel routine %p",
                     (void*)irp, (void*)irp->CancelRoutine);
    // Some driver must have been given the current location and not yet completed it. External
    // IRPs are exempt from this check.
    if (info->kind != IrpKind::External) {
        bool held = false;
        for (CallFrame* f : info->frames)
            if (f->location == irp->CurrentLocation && !f->left) held = true;
        for (auto& r : info->outstanding)
            if (r.location == irp->CurrentLocation) held = true;
        if (!held)
            VerifierFail("IRP completed twice", "IoCompleteRequest",
                         "no driver holds stack location %d of IRP %p: it was completed already (or by a driver that "
                         "was not given it)",
                         irp->CurrentLocation, (void*)irp);
    }
    for (;;) {
        PIO_STACK_LOCATION sp = irp->Tail.Overlay.CurrentStackLocation;
        // Control, routine and context are copied before the location is cleared, since the steps
        // below still need them.
        UCHAR control = sp->Control;
        irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0;
        // A frame that already left is skipped: after a completion routine kept the IRP and sent
        // it down again, an old and a new frame can carry the same location number. The result is
        // stored in the frame now because the routine called below may free the IRP.
        for (CallFrame* f : info->frames)
            if (f->location == irp->CurrentLocation && !f->left) {
                f->left = true;
                f->markedPending = irp->PendingReturned;
            }
        for (auto r = info->outstanding.begin(); r != info->outstanding.end();) {
            if (r->location == irp->CurrentLocation) {
                // Here the dispatch routine returned first, so its saved answer can now be held
                // against the final pending mark.
                CheckPendingRule(r->pending, irp->PendingReturned, r->routine, irp);
                r = info->outstanding.erase(r);
            } else {
                ++r;
            }
        }
        PIO_COMPLETION_ROUTINE routine = sp->CompletionRoutine;
        PVOID context = sp->Context;
        sp->CompletionRoutine = nullptr;
        sp->Context = nullptr;
        sp->Control = 0;
        // The location moves up before the routine runs, because a completion routine is stored in
        // the location of the driver below the one that set it. With two locations, the routine
        // found in location 1 belongs to the driver at location 2 and must see that as current.
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        NTSTATUS status = irp->IoStatus.Status;
        // The three conditions are independent: a cancelled IRP that failed calls a routine
        // registered for errors or for cancel, while one registered for success alone is passed
        // over.
        bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        bool atTop = irp->CurrentLocation > irp->StackCount;
        if (invoke) {
            // Past the top there is no location and so no device, as for a sender that allocated
            // the IRP and set a routine without a location of its own.
            PDEVICE_OBJECT owner = atTop ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
            // Driver code must not run under g_ioMutex. The entry may change or vanish meanwhile,
            // which is why info is looked up again afterwards.
            lock.unlock();
            NTSTATUS r = routine(owner, irp, context);
            CheckIrqlSame(irql, "IoCompleteRequest (completion routine)", (void*)routine);
            lock.lock();
            // The routine has taken the IRP back and may already have freed it, so nothing of it
            // may be read here. Its owner resumes the walk with a new IofCompleteRequest call,
            // which starts at the location reached now.
            if (r == STATUS_MORE_PROCESSING_REQUIRED) return;
            info = InfoOf(irp, "IoCompleteRequest");
            if (irp->IoStatus.Status == STATUS_PENDING)
                VerifierFail("IRP completed with STATUS_PENDING", "IoCompleteRequest",
                             "completion routine %p left STATUS_PENDING in IRP %p", (void*)routine, (void*)irp);
        } else if (irp->PendingReturned && !atTop) {
            // With no routine called, the pending mark is carried up to the next driver here. When
            // a routine is called, this job is its own, usually by testing PendingReturned. At the
            // top there is no location to mark.
            IoMarkIrpPending(irp);
        }
        if (irp->CurrentLocation > irp->StackCount) break;
    }
    if (info->kind == IrpKind::Threaded) {
        CompleteThreadedIrp(irp, info);
        return;
    }
    // An External IRP falls through both tests and is simply left to its owner.
    if (info->kind == IrpKind::Allocated)
        VerifierFail("IRP completed with no owner", "IoCompleteRequest",
                     "IRP %p from IoAllocateIrp was completed past its first stack location: its owner's completion "
                     "routine must return STATUS_MORE_PROCESSING_REQUIRED and free it",
                     (void*)irp);
}

// The old IRQL goes to the caller, who must hand it back on release; a cancel routine finds it in
// irp->CancelIrql instead.
VOID NTAPI IoAcquireCancelSpinLock(PKIRQL irql) { *irql = KeAcquireSpinLockRaiseToDpc(&g_cancelLock); }

VOID NTAPI IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

// Asks for cancellation and returns TRUE if a cancel routine was called. FALSE means that none was
// set: the Cancel flag stays on and the driver holding the IRP has to notice it.
BOOLEAN NTAPI IoCancelIrp(PIRP irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoCancelIrp", "called at IRQL %u", KeGetCurrentIrql());
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        InfoOf(irp, "IoCancelIrp");
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = TRUE;
    // Taking the routine out by exchange means that either this call or a driver clearing it gets
    // the pointer, not both, so the IRP is not cancelled and completed at once.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine is entered with the cancel lock held and releases it with this value, so it must
    // be stored before the call.
    irp->CancelIrql = irql;
    PDEVICE_OBJECT device =
        irp->CurrentLocation <= irp->StackCount ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
    routine(device, irp);
    // The routine may have completed and freed the IRP, so the check looks at the lock alone. The
    // value compared with is the one that marks the lock as held by the current thread context.
    if (g_cancelLock == ((ULONG_PTR)&Current() | 1))
        VerifierFail("cancel routine kept the cancel spin lock", "IoCancelIrp",
                     "cancel routine %p returned without IoReleaseCancelSpinLock", (void*)routine);
    return TRUE;
}

PIRP NTAPI IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID inputBuffer, ULONG inputLength,
                                         PVOID outputBuffer, ULONG outputLength, BOOLEAN internal, PKEVENT event,
                                         PIO_STATUS_BLOCK ioStatus) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoBuildDeviceIoControlRequest", "called at IRQL %u", KeGetCurrentIrql());
    ExtOf(device, "IoBuildDeviceIoControlRequest");
    if (!ioStatus) VerifierFail("invalid parameter", "IoBuildDeviceIoControlRequest", "IoStatusBlock is NULL");
    {
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        if (g_failIrps) {
            --g_failIrps;
            return nullptr;
        }
    }
    // Sized for the target's stack alone. The requester gets no location, and the IRP is freed at
    // completion without the requester's help.
    PIRP irp = NewIrp(device->StackSize, IrpKind::Threaded);
    if (!irp) return nullptr;
    // The parameters go into the next location, which becomes the current one when IofCallDriver
    // sends the IRP to the device.
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    sp->Parameters.DeviceIoControl.IoControlCode = code;
    sp->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    sp->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    irp->RequestorMode = KernelMode;
    irp->UserIosb = ioStatus;
    irp->UserEvent = event;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED: {
        // Input and output share one buffer, so it must fit the larger. With 8 bytes in and 32
        // out, 32 are allocated, the first 8 come from the input and the other 24 are zeroed.
        ULONG len = inputLength > outputLength ? inputLength : outputLength;
        if (len) {
            irp->AssociatedIrp.SystemBuffer = malloc(len);
            if (inputBuffer && inputLength) memcpy(irp->AssociatedIrp.SystemBuffer, inputBuffer, inputLength);
            if (len > inputLength) memset((char*)irp->AssociatedIrp.SystemBuffer + inputLength, 0, len - inputLength);
            // IRP_DEALLOCATE_BUFFER makes CompleteThreadedIrp free the buffer, and
            // IRP_INPUT_OPERATION makes it copy the result out first. Without a system buffer
            // neither flag is set.
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (outputBuffer ? IRP_INPUT_OPERATION : 0);
        }
        irp->UserBuffer = outputBuffer;
        std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
        Irps()[irp].outputLength = outputLength;
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (inputLength) {
            // Only the input is buffered in the direct methods. IRP_INPUT_OPERATION stays off, as
            // the driver reaches the output through the MDL and there is nothing to copy back.
            irp->AssociatedIrp.SystemBuffer = malloc(inputLength);
            memcpy(irp->AssociatedIrp.SystemBuffer, inputBuffer, inputLength);
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        }
        if (outputLength) {
            // Passing the IRP hangs the MDL on irp->MdlAddress, where CompleteThreadedIrp finds
            // and frees it.
            PMDL mdl = IoAllocateMdl(outputBuffer, outputLength, FALSE, FALSE, irp);
            // Marks the pages as locked directly, so that the driver's kernel mapping through
            // MmMapLockedPagesSpecifyCache is accepted.
            mdl->MdlFlags |= MDL_PAGES_LOCKED;
        }
        break;
    default:
        // METHOD_NEITHER hands the driver the caller's own pointers, with no copy and no MDL.
        sp->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        irp->UserBuffer = outputBuffer;
        break;
    }
    return irp;
}

PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                        PLARGE_INTEGER startingOffset, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoBuildSynchronousFsdRequest", "called at IRQL %u", KeGetCurrentIrql());
    ExtOf(device, "IoBuildSynchronousFsdRequest");
    PIRP irp = NewIrp(device->StackSize, IrpKind::Threaded);
    if (!irp) return nullptr;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = (UCHAR)majorFunction;
    irp->UserIosb = ioStatus;
    irp->UserEvent = event;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    // A PnP request starts out as not supported, so that a stack in which no driver handles it
    // reports exactly that. Other requests start with success.
    irp->IoStatus.Status = majorFunction == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    if (majorFunction == IRP_MJ_READ || majorFunction == IRP_MJ_WRITE) {
        // Read and write parameters have the same layout in the stack location, so setting the
        // read member serves both.
        sp->Parameters.Read.Length = length;
        if (startingOffset) sp->Parameters.Read.ByteOffset = *startingOffset;
        irp->UserBuffer = buffer;
    }
    return irp;
}

BOOLEAN NTAPI IoIsWdmVersionAvailable(UCHAR major, UCHAR minor) {
    KernelSettings& s = Settings();
    // Asks whether the version is at or below the configured one. With settings of 1 and 32,
    // version 1.16 is available, while 1.48 and 2.0 are not.
    return major < s.wdmMajor || (major == s.wdmMajor && minor <= s.wdmMinor);
}

PEPROCESS NTAPI IoGetRequestorProcess(PIRP irp) {
    // Uses the process of the thread recorded in the IRP, and falls back to the current process
    // when there is no thread or it has no process.
    if (irp->Tail.Overlay.Thread) {
        PKTHREAD t = reinterpret_cast<PKTHREAD>(irp->Tail.Overlay.Thread);
        if (t->process) return reinterpret_cast<PEPROCESS>(t->process);
    }
    return PsGetCurrentProcess();
}

BOOLEAN NTAPI IoIsOperationSynchronous(PIRP irp) { return (irp->Flags & IRP_SYNCHRONOUS_API) != 0; }

// MDLs ---------------------------------------------------------------------------------------

PMDL NTAPI IoAllocateMdl(PVOID va, ULONG length, BOOLEAN secondary, BOOLEAN chargeQuota, PIRP irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoAllocateMdl", "called at IRQL %u", KeGetCurrentIrql());
    // Counts pages touched, not bytes divided by the page size. With 4 KB pages, 0x20 bytes at
    // 0x1FF0 cross a boundary and need 2 entries, with StartVa 0x1000 and ByteOffset 0xFF0.
    size_t pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, length);
    size_t size = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
    PMDL mdl = (PMDL)calloc(1, size);
    if (!mdl) return nullptr;
    AddKernelRange(mdl, size);
    mdl->Size = (CSHORT)size;
    mdl->StartVa = PAGE_ALIGN(va);
    mdl->ByteOffset = BYTE_OFFSET(va);
    mdl->ByteCount = length;
    mdl->Process = nullptr;
    PPFN_NUMBER pfn = (PPFN_NUMBER)(mdl + 1);
    // Page numbers are made from the virtual address, so that same buffer gets 1 and 2. This
    // agrees with MmGetPhysicalAddress, which returns the address unchanged.
    for (size_t i = 0; i < pages; ++i) pfn[i] = (PFN_NUMBER)(((ULONG_PTR)mdl->StartVa >> PAGE_SHIFT) + i);
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    Mdls().insert(mdl);
    if (irp) {
        if (!secondary) {
            // A primary MDL replaces whatever the IRP pointed to. A secondary one goes to the end
            // of the chain, so the order of allocation is kept.
            irp->MdlAddress = mdl;
        } else {
            PMDL* tail = &irp->MdlAddress;
            while (*tail) tail = &(*tail)->Next;
            *tail = mdl;
        }
    }
    return mdl;
}

VOID NTAPI IoFreeMdl(PMDL mdl) {
    std::lock_guard<std::recursive_mutex> lock(g_ioMutex);
    // The pointer is looked up before any field is read, so a stale MDL is reported without
    // touching its memory.
    if (!Mdls().erase(mdl)) VerifierFail("MDL not valid", "IoFreeMdl", "MDL %p was freed before or never allocated", (void*)mdl);
    // Process is set while a user mapping exists. An IRP that points to this MDL is not updated,
    // so the caller must clear MdlAddress itself or IoFreeIrp will complain.
    if (mdl->Process)
        VerifierFail("MDL freed while mapped", "IoFreeMdl", "MDL %p is still mapped into a process (MmUnmapLockedPages first)",
                     (void*)mdl);
    RemoveKernelRange(mdl);
    free(mdl);
}

VOID NTAPI MmBuildMdlForNonPagedPool(PMDL mdl) {
    PVOID va = MmGetMdlVirtualAddress(mdl);
    if (IsPagedPoolAddress(va, mdl->ByteCount))
        VerifierFail("MDL for paged pool", "MmBuildMdlForNonPagedPool", "buffer %p is paged pool", va);
    // The buffer already has a kernel address that stays valid, so that address serves as the
    // system mapping.
    mdl->MappedSystemVa = va;
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

VOID NTAPI MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation) {
    if (mdl->MdlFlags & MDL_PAGES_LOCKED)
        VerifierFail("pages locked twice", "MmProbeAndLockPages", "MDL %p is already locked", (void*)mdl);
    // Locking is just a flag here; no memory is pinned. Any operation other than a read also
    // records that the pages may be written.
    mdl->MdlFlags |= MDL_PAGES_LOCKED | (operation != IoReadAccess ? MDL_WRITE_OPERATION : 0);
}

VOID NTAPI MmUnlockPages(PMDL mdl) {
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
        VerifierFail("pages not locked", "MmUnlockPages", "MDL %p was not locked", (void*)mdl);
    // Unlocking also ends a system mapping, so the MDL must be locked and mapped again before
    // further use.
    mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
}

PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cacheType, PVOID requested,
                                         ULONG bugCheckOnFailure, ULONG priority) {
    if (mode == KernelMode) {
        // A kernel mapping needs pages that cannot go away: either locked or from nonpaged pool.
        if (!(mdl->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_LOCKED)))
            VerifierFail("MDL not locked", "MmMapLockedPagesSpecifyCache", "MDL %p describes no locked pages", (void*)mdl);
        // The system mapping is the original address and not a second view, so a write through
        // either name is seen at once through the other.
        mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        return mdl->MappedSystemVa;
    }
    PVOID user = MapUserPages(mdl, requested);
    // With bugCheckOnFailure clear, a failed user mapping is returned as null and the caller has
    // to test for it.
    if (!user && bugCheckOnFailure)
        VerifierFail("user mapping failed", "MmMapLockedPagesSpecifyCache", "no user mapping for MDL %p", (void*)mdl);
    return user;
}

PVOID NTAPI MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE mode) {
    return MmMapLockedPagesSpecifyCache(mdl, mode, MmCached, nullptr, TRUE, NormalPagePriority);
}

VOID NTAPI MmUnmapLockedPages(PVOID base, PMDL mdl) {
    // The system address counts only while no process mapping is recorded; otherwise the base is
    // looked up among the user mappings.
    if (base == mdl->MappedSystemVa && !mdl->Process) {
        mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        return;
    }
    if (UnmapUserPages(base, mdl)) return;
    VerifierFail("unmap of an address not mapped", "MmUnmapLockedPages", "address %p is not a mapping of MDL %p", base,
                 (void*)mdl);
}

PHYSICAL_ADDRESS NTAPI MmGetPhysicalAddress(PVOID base) {
    PHYSICAL_ADDRESS a;
    a.QuadPart = (LONGLONG)(ULONG_PTR)base;
    return a;
}

BOOLEAN NTAPI MmIsAddressValid(PVOID va) { return va != nullptr; }

PVOID NTAPI MmGetSystemRoutineAddress(PUNICODE_STRING name) {
    std::string n = Utf8FromWide(WideFromUnicodeString(name));
    Dl_info info{};
    // The address of this function tells which module the kernel exports live in, whether that is
    // the program or a shared library.
    dladdr((void*)&MmGetSystemRoutineAddress, &info);
    // RTLD_NOLOAD gives a handle only to a module that is already loaded. The dlclose below drops
    // that extra handle, and the address found stays valid because the module remains in place.
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    void* p = self ? dlsym(self, n.c_str()) : nullptr;
    if (self) dlclose(self);
    return p;
}

// Common part of the two probes. It reports failure by raising a status, so callers need an
// exception handler around it.
static void Probe(const volatile VOID* address, SIZE_T length, ULONG alignment, bool write) {
    // A length of zero passes before the address is looked at, so even a null or misaligned
    // pointer is accepted then.
    if (length == 0) return;
    // The mask works for powers of two: with alignment 4, address 0x1002 leaves 2 and is refused.
    // An alignment of 0 skips the test.
    if (alignment && ((ULONG_PTR)address & (alignment - 1))) ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
    ULONG_PTR start = (ULONG_PTR)address, end = start + length;
    // The first comparison catches wraparound: 0xFFFFFFFFFFFFFFF0 plus 0x20 ends at 0x10, which
    // would otherwise pass as a low address.
    if (end < start || end > 0x00007FFFFFFF0000ULL) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
    if (!UserRangeAccessible(address, length, write)) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

VOID NTAPI ProbeForRead(const volatile VOID* address, SIZE_T length, ULONG alignment) { Probe(address, length, alignment, false); }

VOID NTAPI ProbeForWrite(volatile VOID* address, SIZE_T length, ULONG alignment) { Probe(address, length, alignment, true); }

// Work items ---------------------------------------------------------------------------------------

struct _IO_WORKITEM {
    PDEVICE_OBJECT device;
    // True from queuing until just before the routine runs. It guards against a second queue and
    // against freeing an item that is still waiting.
    bool queued;
};

// Takes no reference on the device; that happens for each queuing. Returns null when the pool
// allocation fails.
PIO_WORKITEM NTAPI IoAllocateWorkItem(PDEVICE_OBJECT device) {
    ExtOf(device, "IoAllocateWorkItem");
    PIO_WORKITEM item = (PIO_WORKITEM)PoolAllocate(NonPagedPoolNx, sizeof(_IO_WORKITEM), 'wkoI', __builtin_return_address(0),
                                                   true, "IoAllocateWorkItem");
    if (item) item->device = device;
    return item;
}

VOID NTAPI IoFreeWorkItem(PIO_WORKITEM item) {
    if (item->queued) VerifierFail("work item freed while queued", "IoFreeWorkItem", "work item %p", (void*)item);
    // The tag has to be the same one that IoAllocateWorkItem used.
    PoolFree(item, 'wkoI', true, "IoFreeWorkItem");
}

VOID NTAPI IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE type, PVOID context) {
    if (item->queued) VerifierFail("work item queued twice", "IoQueueWorkItem", "work item %p", (void*)item);
    item->queued = true;
    // Keeps the device alive until the routine has returned, even if it is deleted while the item
    // waits.
    ObfReferenceObject(item->device);
    PostWorkItem([item, routine, context] {
        // The device is copied and queued is cleared before the routine runs, because the routine
        // may free the item or queue it again. The item must not be touched after that call.
        PDEVICE_OBJECT device = item->device;
        item->queued = false;
        routine(device, context);
        ObfDereferenceObject(device);
    });
}

// Remove locks -----------------------------------------------------------------------------------

VOID NTAPI IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG tag, ULONG maxMinutes, ULONG highWatermark, ULONG size) {
    lock->Removed = FALSE;
    // The count starts at 1 on behalf of the lock itself, so balanced acquires and releases do not
    // bring it to 0 before removal starts.
    lock->IoCount = 1;
    KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS NTAPI IoAcquireRemoveLockEx(PIO_REMOVE_LOCK lock, PVOID tag, PCSTR file, ULONG line, ULONG size) {
    // The count is raised before Removed is tested. The other order would let a removal see no
    // users and finish between the test and the increment.
    InterlockedIncrement(&lock->IoCount);
    if (lock->Removed) {
        // Undoing the increment can be the drop to 0 that the removing thread waits for, so it has
        // to signal like a normal release.
        if (InterlockedDecrement(&lock->IoCount) == 0) KeSetEvent(&lock->RemoveEvent, IO_NO_INCREMENT, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

VOID NTAPI IoReleaseRemoveLockEx(PIO_REMOVE_LOCK lock, PVOID tag, ULONG size) {
    LONG n = InterlockedDecrement(&lock->IoCount);
    if (n < 0) VerifierFail("remove lock released too often", "IoReleaseRemoveLock", "lock %p", (void*)lock);
    // Zero is reached only once removal has dropped the initial count, so this wakes the waiting
    // remove handler.
    if (n == 0) KeSetEvent(&lock->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

VOID NTAPI IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK lock, PVOID tag, ULONG size) {
    // Set before the counts are dropped, so that new acquires are turned away while the remaining
    // users drain.
    lock->Removed = TRUE;
    // Drops the caller's own acquire, and the next decrement drops the initial count. With one
    // other user the count goes from 3 to 2 to 1 and the caller waits; that user's release brings
    // it to 0 and sets the event. With no other user it reaches 0 here and there is no wait.
    InterlockedDecrement(&lock->IoCount);
    if (InterlockedDecrement(&lock->IoCount) > 0)
        KeWaitForSingleObject(&lock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

} // extern "C"
