// The PnP manager: the device tree, installed services, driver images loaded with dlopen,
// enumeration (IDs, capabilities, AddDevice, START, bus relations), stop and removal in the
// order Windows uses (children first), surprise removal with the last-handle rule, device
// interfaces and the device registry keys. Every PnP operation runs on the PnP manager's own
// machine thread, one at a time.
#include "kernel/internal.h"
#include "kernel/user_memory.h"

#include <dlfcn.h>

#include <algorithm>
#include <list>

namespace winsim::detail {
namespace {

// A device reported by DeviceArrived or in bus relations becomes a DevNode, which EnumerateNode
// identifies by IRPs, MatchService pairs with a service and LoadAndStart hands to that service's
// driver. The shared state is one PnpState behind P(); its mutex covers short accesses and is
// released before IRPs, driver routines or listeners run, since those can call back into functions
// that take it. Calls that need a result go through RunJob and wait, while arrivals, departures
// and invalidations are posted to the worker. MaybeUnloadDrivers lets go of drivers that no device
// uses. StartPnp must come first, and StopPnp before StopPnpThreads.
const wchar_t kServicesPath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
const wchar_t kEnumPath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\";
const wchar_t kClassPath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
constexpr ULONG kPnpTag = 'PnPi';

// One device of the tree. PnpState::nodes owns the node; parent and children are plain pointers
// that DeleteNode keeps in step. A node holds one reference on its PDO from creation until
// DeleteNode.
struct DevNode {
    PDEVICE_OBJECT pdo = nullptr;
    DevNode* parent = nullptr;
    std::vector<DevNode*> children;
    std::wstring deviceId, instanceId, instancePath, description;
    std::vector<std::wstring> hardwareIds, compatibleIds;
    std::wstring service;
    // Set once AddDevice has succeeded and cleared on removal or a failed start; while set, it
    // keeps MaybeUnloadDrivers from unloading the driver.
    PDRIVER_OBJECT driver = nullptr;
    pnp::DeviceState state = pnp::DeviceState::Initialized;
    // The status that kept the device from running; a successful start sets it back to
    // STATUS_SUCCESS.
    NTSTATUS problem = STATUS_SUCCESS;
    DEVICE_CAPABILITIES caps{};
    // Set on the top node of a departed subtree that got SURPRISE_REMOVAL and whose REMOVE waits
    // until no handle is open.
    bool removalPending = false;
    std::wstring driverKey; // registry path of the driver key
};

// An installed service and, while loaded, its driver. A null driver means the next device that
// matches must load it.
struct ServiceRec {
    pnp::Service service;
    PDRIVER_OBJECT driver = nullptr;
    std::u16string registryPath;
};

struct InterfaceRec {
    pnp::InterfaceInfo info;
};

struct PnpState {
    std::mutex mutex;
    std::vector<std::unique_ptr<DevNode>> nodes;
    std::list<ServiceRec> services; // stable addresses
    std::vector<PDRIVER_OBJECT> builtinDrivers;
    std::vector<InterfaceRec> interfaces;
    // One line per finished PnP request, in the order they finish, plus the lines added by
    // AppendPnpHistory.
    std::vector<std::string> history;
    std::vector<std::pair<pnp::InterfaceListener, void*>> listeners;
    // The worker runs the PnP operations; the executive thread runs work items, so a work item
    // that blocks does not hold up the device tree.
    std::unique_ptr<WorkerThread> worker;
    std::unique_ptr<WorkerThread> executive;
    bool running = false;
};

PnpState& P() {
    static auto* p = new PnpState;
    return *p;
}

void DepartNode(DevNode* node);

// The minor code is the index, so the filler at 14 has to stay: it keeps QUERY_ID at 19, which is
// IRP_MN_QUERY_ID (0x13).
const char* MinorName(UCHAR major, UCHAR minor) {
    if (major == IRP_MJ_POWER) {
        static const char* names[] = {"WAIT_WAKE", "POWER_SEQUENCE", "SET_POWER", "QUERY_POWER"};
        return minor < 4 ? names[minor] : "POWER_?";
    }
    static const char* names[] = {"START_DEVICE",
                                  "QUERY_REMOVE_DEVICE",
                                  "REMOVE_DEVICE",
                                  "CANCEL_REMOVE_DEVICE",
                                  "STOP_DEVICE",
                                  "QUERY_STOP_DEVICE",
                                  "CANCEL_STOP_DEVICE",
                                  "QUERY_DEVICE_RELATIONS",
                                  "QUERY_INTERFACE",
                                  "QUERY_CAPABILITIES",
                                  "QUERY_RESOURCES",
                                  "QUERY_RESOURCE_REQUIREMENTS",
                                  "QUERY_DEVICE_TEXT",
                                  "FILTER_RESOURCE_REQUIREMENTS",
                                  "0x0E",
                                  "READ_CONFIG",
                                  "WRITE_CONFIG",
                                  "EJECT",
                                  "SET_LOCK",
                                  "QUERY_ID",
                                  "QUERY_PNP_DEVICE_STATE",
                                  "QUERY_BUS_INFORMATION",
                                  "DEVICE_USAGE_NOTIFICATION",
                                  "SURPRISE_REMOVAL",
                                  "QUERY_LEGACY_BUS_INFORMATION"};
    return minor < 25 ? names[minor] : "PNP_?";
}

// Walks the node list without locking: the caller must hold P().mutex. NodeOfLocked is for callers
// that do not.
DevNode* NodeOf(PDEVICE_OBJECT pdo) {
    for (auto& n : P().nodes)
        if (n->pdo == pdo) return n.get();
    return nullptr;
}

// The returned node outlives the lock only on the PnP worker, since that is where nodes are
// deleted while the machine runs. Other threads may test the result for null but not use it.
DevNode* NodeOfLocked(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(P().mutex);
    return NodeOf(pdo);
}

// A name for messages and the history. The first ID queries are sent before the node has any ID,
// hence the fallback to the PDO's address.
std::wstring NodeName(DevNode* n) {
    if (!n->instancePath.empty()) return n->instancePath;
    if (!n->deviceId.empty()) return n->deviceId;
    wchar_t buf[40];
    swprintf(buf, 40, L"PDO %p", (void*)n->pdo);
    return buf;
}

// Stops the completion here, so the IRP stays valid until SendPnp has read its status and freed
// it.
NTSTATUS NTAPI PnpIrpDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends a PnP request to the top of the node's stack and waits for it. Returns the final status;
// *information gets IoStatus.Information.
NTSTATUS SendPnp(DevNode* node, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& setup,
                 ULONG_PTR* information = nullptr, NTSTATUS preset = STATUS_NOT_SUPPORTED) {
    // The reference keeps the top device alive until the request is done, even when the request
    // makes the driver delete its devices.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(node->pdo);
    PIRP irp = AllocateKernelIrp(top->StackSize);
    // A driver that does not know the request passes it on with the status unchanged, so by
    // default an unanswered request ends as STATUS_NOT_SUPPORTED. EnumerateNode relies on telling
    // this apart from a real failure.
    irp->IoStatus.Status = preset;
    irp->IoStatus.Information = 0;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_PNP;
    sp->MinorFunction = minor;
    if (setup) setup(sp);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, PnpIrpDone, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IofCallDriver(top, irp);
    // The event is set by the completion routine. For a pending request the thread waits for it;
    // with any other status it must be set already, otherwise the driver has lost the IRP.
    if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    else if (KeReadStateEvent(&done) == 0)
        VerifierFail("PnP request neither completed nor pending", "IoCallDriver",
                     "%s to %s returned 0x%08X without completing the IRP", MinorName(IRP_MJ_PNP, minor),
                     Utf8FromWide(NodeName(node)).c_str(), (unsigned)status);
    // The result comes from the IRP and not from IofCallDriver, which for a pending request
    // returned just STATUS_PENDING.
    status = irp->IoStatus.Status;
    if (information) *information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    ObfDereferenceObject(top);
    char line[512];
    snprintf(line, sizeof(line), "%s %s -> 0x%08X", MinorName(IRP_MJ_PNP, minor), Utf8FromWide(NodeName(node)).c_str(),
             (unsigned)status);
    std::lock_guard<std::mutex> lock(P().mutex);
    P().history.push_back(line);
    return status;
}

// Asks the stack for one kind of ID. Hardware and compatible IDs come as a list of strings, device
// and instance IDs as a single one. The result is empty when the query fails or succeeds without
// data.
std::vector<std::wstring> QueryIds(DevNode* node, BUS_QUERY_ID_TYPE type, NTSTATUS* status) {
    ULONG_PTR info = 0;
    *status = SendPnp(node, IRP_MN_QUERY_ID, [&](PIO_STACK_LOCATION sp) { sp->Parameters.QueryId.IdType = type; }, &info);
    std::vector<std::wstring> out;
    if (NT_SUCCESS(*status) && info) {
        const WCHAR* s = (const WCHAR*)info;
        if (type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs) out = ListFromMultiSz(s);
        else out.push_back(WideFromWchar(s));
        // The driver allocated the string from pool and gave it up with the IRP, so it is freed
        // here once copied.
        ExFreePool((PVOID)info);
    } else if (info && !NT_SUCCESS(*status)) {
        VerifierFail("PnP request failed with data", "IRP_MN_QUERY_ID", "%s failed (0x%08X) but set Information %p",
                     Utf8FromWide(NodeName(node)).c_str(), (unsigned)*status, (void*)info);
    }
    return out;
}

// The status is not looked at: a bus driver that leaves the structure alone yields these presets,
// with address and UI number 0xFFFFFFFF and all flags clear. UniqueID then counts as clear too.
DEVICE_CAPABILITIES QueryCapabilities(DevNode* node) {
    DEVICE_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    caps.Size = sizeof(DEVICE_CAPABILITIES);
    caps.Version = 1;
    caps.Address = 0xFFFFFFFF;
    caps.UINumber = 0xFFFFFFFF;
    SendPnp(node, IRP_MN_QUERY_CAPABILITIES,
            [&](PIO_STACK_LOCATION sp) { sp->Parameters.DeviceCapabilities.Capabilities = &caps; });
    return caps;
}

std::wstring RegistryEnumKey(DevNode* n) { return kEnumPath + n->instancePath; }

// "<depth>&<hash of the parent's instance path>&0", the form of Windows' parent ID prefix.
std::wstring ParentIdPrefix(DevNode* parent) {
    // A 32-bit FNV-1a hash over the lower-cased path, so letter case does not change the ID and
    // the same parent path gives the same prefix each time it is plugged in.
    uint32_t hash = 2166136261u;
    for (wchar_t c : Lower(parent->instancePath)) hash = (hash ^ (uint32_t)c) * 16777619u;
    // Starts at 1 and gains one for the parent and for each node above it: below a root device the
    // prefix begins with "2&".
    int depth = 1;
    for (DevNode* n = parent; n; n = n->parent) ++depth;
    wchar_t buf[40];
    swprintf(buf, 40, L"%d&%08x&0", depth, hash);
    return buf;
}

// Listeners run on a copy of the list and without the mutex, so they may query devices or add and
// remove listeners. One removed during the round can still get this call.
void NotifyInterface(const pnp::InterfaceInfo& info) {
    std::vector<std::pair<pnp::InterfaceListener, void*>> listeners;
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        listeners = P().listeners;
    }
    for (auto& [fn, ctx] : listeners) fn(ctx, info);
}

// Interfaces stay registered and merely lose their enabled flag. Listeners hear about those that
// were enabled, so a second call for the same PDO tells nobody anything.
void DisableInterfacesOf(PDEVICE_OBJECT pdo) {
    std::vector<pnp::InterfaceInfo> changed;
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        for (auto& r : P().interfaces)
            if (r.info.Pdo == pdo && r.info.Enabled) {
                r.info.Enabled = false;
                changed.push_back(r.info);
            }
    }
    for (auto& i : changed) NotifyInterface(i);
}

// The device's order of IDs decides, most specific first, and hardware IDs go before compatible
// ones. For a device with IDs A, B, a service that lists A wins over an earlier installed service
// that lists B. The pointer stays valid because std::list does not move its elements.
ServiceRec* MatchService(DevNode* node) {
    std::lock_guard<std::mutex> lock(P().mutex);
    auto& services = P().services;
    auto match = [&](const std::wstring& id) -> ServiceRec* {
        for (auto& s : services)
            for (auto& h : s.service.HardwareIds)
                if (EqualNoCase(h, id)) return &s;
        return nullptr;
    };
    for (auto& id : node->hardwareIds)
        if (ServiceRec* s = match(id)) return s;
    for (auto& id : node->compatibleIds)
        if (ServiceRec* s = match(id)) return s;
    return nullptr;
}

// Gives the node its class key. An instance seen before has a Driver value under its enum key and
// keeps the same class key; a new one takes the lowest free four-digit number of its class.
void AssignDriverKey(DevNode* node, const ServiceRec& svc) {
    std::wstring enumKey = RegistryEnumKey(node);
    registry::Value v;
    std::wstring classGuid = GuidString(svc.service.ClassGuid);
    std::wstring driverRef;
    if (registry::GetValue(enumKey, L"Driver", &v) && v.Type == REG_SZ && v.Data.size() >= 2) {
        // The stored data includes the terminating null, which would otherwise end up inside the
        // key path; the loop below strips it.
        driverRef = WideFromWchar((const WCHAR*)v.Data.data(), v.Data.size() / 2);
        while (!driverRef.empty() && driverRef.back() == 0) driverRef.pop_back();
    } else {
        std::wstring classKey = kClassPath + classGuid;
        registry::CreateKey(classKey);
        auto existing = registry::SubKeys(classKey);
        // Gaps are filled: with 0000 and 0002 present, the new key is 0001.
        for (int i = 0;; ++i) {
            wchar_t idx[8];
            swprintf(idx, 8, L"%04d", i);
            bool used = false;
            for (auto& e : existing)
                if (EqualNoCase(e, idx)) used = true;
            if (!used) {
                driverRef = classGuid + L"\\" + idx;
                break;
            }
        }
        std::u16string w = WcharFromWide(driverRef);
        // The size counts the terminator, as REG_SZ data includes it.
        registry::SetValue(enumKey, L"Driver", REG_SZ, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
    }
    node->driverKey = kClassPath + driverRef;
    registry::CreateKey(node->driverKey);
    std::u16string svcName = WcharFromWide(svc.service.Name);
    registry::SetValue(enumKey, L"Service", REG_SZ, svcName.c_str(), (svcName.size() + 1) * sizeof(WCHAR));
    std::u16string cls = WcharFromWide(classGuid);
    registry::SetValue(enumKey, L"ClassGUID", REG_SZ, cls.c_str(), (cls.size() + 1) * sizeof(WCHAR));
}

// Expects a loaded driver that no device uses any more. DriverUnload runs first and the checks
// after it, so they see what the driver itself failed to give back.
void UnloadDriver(ServiceRec& svc) {
    PDRIVER_OBJECT driver = svc.driver;
    DriverInfo* info = DriverInfoOf(driver);
    std::string image = ImageNameOf(info->imageBase);
    if (driver->DriverUnload) {
        driver->DriverUnload(driver);
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            VerifierFail("IRQL changed by a driver routine", "DriverUnload", "%s returned at IRQL %u", image.c_str(),
                         KeGetCurrentIrql());
    }
    if (driver->DeviceObject)
        VerifierFail("driver unloaded with devices", "DriverUnload", "%s still has device object %p after DriverUnload",
                     image.c_str(), (void*)driver->DeviceObject);
    CheckThreadsOfImage(info->imageBase, image);
    CheckTimersAndDpcsOfImage(info->imageBase, image);
    CheckImageLeaks(info->imageBase, image);
    // Copied out before DeleteDriverObject, as info belongs to the driver that is about to go.
    void* handle = info->dlHandle;
    uintptr_t base = info->imageBase;
    svc.driver = nullptr;
    DeleteDriverObject(driver);
    RemoveKernelImage(base);
    UnregisterImage(base);
    // Comes last, since the driver's code lives in the image until here. A service with a
    // linked-in entry has no handle to close.
    if (handle) dlclose(handle);
}

// A driver is idle when it has no device object and no node refers to it. The idle ones are
// collected under the mutex and unloaded after it is released, because DriverUnload may call
// functions that take it.
void MaybeUnloadDrivers() {
    std::vector<ServiceRec*> idle;
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        for (auto& svc : P().services) {
            if (!svc.driver || svc.driver->DeviceObject) continue;
            bool used = false;
            for (auto& n : P().nodes)
                if (n->driver == svc.driver) used = true;
            if (!used) idle.push_back(&svc);
        }
    }
    for (ServiceRec* svc : idle) UnloadDriver(*svc);
}

// Does nothing for a loaded driver. A service either brings its own Entry, with no image to open,
// or names a file whose DriverEntry is looked up. svc.driver is set at the very end, so a failed
// load is tried afresh next time.
NTSTATUS EnsureDriverLoaded(ServiceRec& svc) {
    if (svc.driver) return STATUS_SUCCESS;
    std::string image = svc.service.ImagePath;
    if (svc.service.Entry && image.empty()) image = Utf8FromWide(svc.service.Name);
    // RTLD_NOW makes a missing symbol fail here instead of at its first call, and RTLD_LOCAL keeps
    // the images apart, as each of them exports a DriverEntry.
    void* handle = svc.service.Entry ? nullptr : dlopen(image.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && !svc.service.Entry) {
        // Read once and kept, since dlerror clears its message when it is called.
        const char* err = dlerror();
        AppendDebugLog(std::string("winsim: cannot load driver image ") + image + ": " + (err ? err : "?"));
        fprintf(stderr, "winsim: cannot load driver image %s: %s\n", image.c_str(), err ? err : "?");
        return STATUS_DRIVER_UNABLE_TO_LOAD;
    }
    auto entry = svc.service.Entry ? svc.service.Entry : (PDRIVER_INITIALIZE)dlsym(handle, "DriverEntry");
    if (!entry) {
        AppendDebugLog("winsim: driver image " + image + " has no DriverEntry");
        dlclose(handle);
        return STATUS_PROCEDURE_NOT_FOUND;
    }
    // The image base is the key for registering the image and for the leak checks; dladdr derives
    // it from the entry's address, which works for loaded and linked-in drivers alike.
    Dl_info dl{};
    dladdr((void*)entry, &dl);
    uintptr_t base = (uintptr_t)dl.dli_fbase;
    // Cuts the directory and everything from the first dot: "drivers/foo.sys.so" becomes
    // "foo.sys.so" and then "foo".
    std::string stem = image.substr(image.rfind('/') == std::string::npos ? 0 : image.rfind('/') + 1);
    if (stem.find('.') != std::string::npos) stem = stem.substr(0, stem.find('.'));
    RegisterImage(base, stem);
    AddKernelImage(base);
    DriverInfo info;
    info.imagePath = image;
    info.dlHandle = handle;
    info.imageBase = base;
    info.pnpLoaded = true;
    PDRIVER_OBJECT driver = CreateDriverObject(svc.service.Name, entry, info);
    // The string is kept in the service record, so the path given to DriverEntry points to memory
    // that outlives the call. Its length leaves out the terminator.
    svc.registryPath = WcharFromWide(kServicesPath + svc.service.Name);
    UNICODE_STRING path;
    path.Buffer = svc.registryPath.data();
    path.Length = (USHORT)(svc.registryPath.size() * sizeof(WCHAR));
    path.MaximumLength = path.Length;
    NTSTATUS status = entry(driver, &path);
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL changed by a driver routine", "DriverEntry", "%s returned at IRQL %u", stem.c_str(), KeGetCurrentIrql());
    // DriverUnload is not called after a failed DriverEntry, so the driver must have cleaned up by
    // itself; the same checks as in UnloadDriver hold it to that.
    if (!NT_SUCCESS(status)) {
        AppendDebugLog("winsim: DriverEntry of " + stem + " failed");
        if (driver->DeviceObject)
            VerifierFail("DriverEntry failed with devices", "DriverEntry", "%s failed but left device object %p", stem.c_str(),
                         (void*)driver->DeviceObject);
        CheckThreadsOfImage(base, stem);
        CheckTimersAndDpcsOfImage(base, stem);
        CheckImageLeaks(base, stem);
        DeleteDriverObject(driver);
        RemoveKernelImage(base);
    UnregisterImage(base);
        if (handle) dlclose(handle);
        return status;
    }
    svc.driver = driver;
    return STATUS_SUCCESS;
}

void EnumerateNode(DevNode* node);
void RemoveSubtree(DevNode* node, bool deleteNode);

// Asks the bus driver for its children and brings the tree in line with the answer: children no
// longer listed depart, new ones are enumerated, and known ones are left alone.
void EnumerateChildren(DevNode* node) {
    ULONG_PTR info = 0;
    NTSTATUS s = SendPnp(
        node, IRP_MN_QUERY_DEVICE_RELATIONS, [](PIO_STACK_LOCATION sp) { sp->Parameters.QueryDeviceRelations.Type = BusRelations; },
        &info);
    // A failed query says nothing about the children, so they stay. Success without a list is
    // different: it counts as an empty list and all children depart.
    if (!NT_SUCCESS(s)) {
        if (info) VerifierFail("PnP request failed with data", "IRP_MN_QUERY_DEVICE_RELATIONS", "Information %p", (void*)info);
        return;
    }
    std::vector<PDEVICE_OBJECT> reported;
    if (info) {
        PDEVICE_RELATIONS rel = (PDEVICE_RELATIONS)info;
        for (ULONG i = 0; i < rel->Count; ++i) reported.push_back(rel->Objects[i]);
        // Frees the list but not the references in it; the bus driver took one for each PDO, and
        // they are dealt with below.
        ExFreePool(rel);
    }
    std::vector<PDEVICE_OBJECT> fresh;
    for (PDEVICE_OBJECT pdo : reported) {
        ExtOf(pdo, "IRP_MN_QUERY_DEVICE_RELATIONS");
        bool known = false;
        for (DevNode* c : node->children)
            if (c->pdo == pdo) known = true;
        if (known) ObfDereferenceObject(pdo); // the list's reference; the node keeps its own
        else fresh.push_back(pdo);
    }
    std::vector<DevNode*> missing;
    for (DevNode* c : node->children) {
        bool present = false;
        for (PDEVICE_OBJECT pdo : reported)
            if (pdo == c->pdo) present = true;
        if (!present) missing.push_back(c);
    }
    // Departures go first, so a device swapped for another on the same port is told of its loss
    // before the new one is set up.
    for (DevNode* c : missing) DepartNode(c);
    for (PDEVICE_OBJECT pdo : fresh) {
        auto child = std::make_unique<DevNode>();
        child->pdo = pdo;
        child->parent = node;
        DevNode* raw = child.get();
        {
            std::lock_guard<std::mutex> lock(P().mutex);
            P().nodes.push_back(std::move(child));
        }
        node->children.push_back(raw);
        // Goes depth first: if the child starts, its own children are enumerated before its next
        // sibling. The PDO's reference from the list now belongs to the child's node.
        EnumerateNode(raw);
    }
}

// Sends START to a stack that is already built. It serves the first start, the restart of a
// stopped device and raw devices; no hardware resources are handed out.
void StartNode(DevNode* node) {
    NTSTATUS s = SendPnp(node, IRP_MN_START_DEVICE, [](PIO_STACK_LOCATION sp) {
        sp->Parameters.StartDevice.AllocatedResources = nullptr;
        sp->Parameters.StartDevice.AllocatedResourcesTranslated = nullptr;
    });
    if (!NT_SUCCESS(s)) {
        node->state = pnp::DeviceState::StartFailed;
        node->problem = s;
        // A failed start is followed by the removal of the stack, so that its drivers let go;
        // the children (of a stopped device that failed to start again) go first, as their bus
        // driver deletes their PDOs at its REMOVE.
        std::vector<DevNode*> children = node->children;
        // Works on a copy, because DeleteNode erases each child from node->children.
        for (DevNode* c : children) RemoveSubtree(c, true);
        SendPnp(node, IRP_MN_REMOVE_DEVICE, nullptr);
        DisableInterfacesOf(node->pdo);
        // The node stays in the tree as StartFailed without a driver. The driver can then be
        // unloaded, and StartDevice can try again from the beginning.
        node->driver = nullptr;
        MaybeUnloadDrivers();
        return;
    }
    node->state = pnp::DeviceState::Started;
    node->problem = STATUS_SUCCESS;
    // Asked again now that the function driver runs; the answer replaces the one from enumeration.
    DEVICE_CAPABILITIES caps = QueryCapabilities(node);
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        node->caps = caps;
    }
    SendPnp(node, IRP_MN_QUERY_PNP_DEVICE_STATE, nullptr);
    EnumerateChildren(node);
}

// Finds, loads and attaches the driver, then starts the device. It runs for new devices and again
// from StartDevice for those that failed, were removed or had no service.
void LoadAndStart(DevNode* node) {
    ServiceRec* svc = MatchService(node);
    if (!svc) {
        // The device waits without a driver. InstallService does not look for waiting devices, so
        // after it StartDevice must be called.
        node->state = pnp::DeviceState::Initialized;
        // A raw device (RawDeviceOK) runs without a function driver: its bus driver serves it.
        if (node->caps.RawDeviceOK) StartNode(node);
        return;
    }
    node->service = svc->service.Name;
    AssignDriverKey(node, *svc);
    NTSTATUS s = EnsureDriverLoaded(*svc);
    if (!NT_SUCCESS(s)) {
        node->state = pnp::DeviceState::StartFailed;
        node->problem = s;
        return;
    }
    PDRIVER_OBJECT driver = svc->driver;
    // Such a driver cannot serve a PnP device. It was perhaps loaded just for this one, so it is
    // let go if idle.
    if (!driver->DriverExtension->AddDevice) {
        node->state = pnp::DeviceState::StartFailed;
        node->problem = STATUS_INVALID_DEVICE_REQUEST;
        MaybeUnloadDrivers();
        return;
    }
    // node->driver is still null during this call; if AddDevice fails, the unload check below
    // therefore finds no node that holds the driver.
    s = driver->DriverExtension->AddDevice(driver, node->pdo);
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL changed by a driver routine", "AddDevice", "returned at IRQL %u", KeGetCurrentIrql());
    if (!NT_SUCCESS(s)) {
        node->state = pnp::DeviceState::StartFailed;
        node->problem = s;
        MaybeUnloadDrivers();
        return;
    }
    // The flag is checked on the top device of the stack, the one that receives requests.
    PDEVICE_OBJECT top = IoGetAttachedDevice(node->pdo);
    if (top->Flags & DO_DEVICE_INITIALIZING)
        VerifierFail("DO_DEVICE_INITIALIZING not cleared", "AddDevice",
                     "device %p attached by AddDevice of %s still has DO_DEVICE_INITIALIZING", (void*)top,
                     Utf8FromWide(svc->service.Name).c_str());
    // From here the driver counts as in use, which must be so before START, as a start can lead to
    // unload checks.
    node->driver = driver;
    StartNode(node);
}

// Identifies a new device, records it in the registry and goes on to its driver. The order
// matters: the instance path needs both IDs and the capabilities, and the registry keys need the
// path.
void EnumerateNode(DevNode* node) {
    if (node->pdo->Flags & DO_DEVICE_INITIALIZING)
        VerifierFail("DO_DEVICE_INITIALIZING not cleared", "IoInvalidateDeviceRelations",
                     "PDO %p was reported before its bus driver cleared DO_DEVICE_INITIALIZING", (void*)node->pdo);
    NTSTATUS s;
    auto id = QueryIds(node, BusQueryDeviceID, &s);
    if (!NT_SUCCESS(s) || id.empty()) {
        // A query that succeeds without returning an ID is as useless as a failed one, but has no
        // error of its own. The node stays in the tree without an instance path.
        node->problem = NT_SUCCESS(s) ? STATUS_DEVICE_ENUMERATION_ERROR : s;
        return;
    }
    node->deviceId = id[0];
    auto inst = QueryIds(node, BusQueryInstanceID, &s);
    // A bus driver need not supply an instance ID; "0" takes its place.
    node->instanceId = (NT_SUCCESS(s) && !inst.empty()) ? inst[0] : L"0";
    node->hardwareIds = QueryIds(node, BusQueryHardwareIDs, &s);
    // A bus driver may leave the hardware IDs alone (STATUS_NOT_SUPPORTED, the IRP's preset);
    // one that fails the query leaves a device that cannot be installed: no driver is looked
    // for and the failure is its problem.
    NTSTATUS hardwareIdStatus = s == STATUS_NOT_SUPPORTED ? STATUS_SUCCESS : s;
    node->compatibleIds = QueryIds(node, BusQueryCompatibleIDs, &s);
    DEVICE_CAPABILITIES caps = QueryCapabilities(node);
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        // An instance ID that is not unique (UniqueID clear) is unique only among its parent's
        // children: the PnP manager prefixes it with an ID of the parent, as Windows does.
        if (!caps.UniqueID && node->parent) node->instanceId = ParentIdPrefix(node->parent) + L"&" + node->instanceId;
        // For device ID "USB\VID_1234&PID_5678" and instance "1", not unique, below a root device,
        // the path is "USB\VID_1234&PID_5678\2&xxxxxxxx&0&1", where the x's are the parent's hash.
        // Root devices have no parent and keep their instance ID as it is.
        node->instancePath = node->deviceId + L"\\" + node->instanceId;
    }
    ULONG_PTR text = 0;
    s = SendPnp(node, IRP_MN_QUERY_DEVICE_TEXT,
                [](PIO_STACK_LOCATION sp) {
                    sp->Parameters.QueryDeviceText.DeviceTextType = DeviceTextDescription;
                    sp->Parameters.QueryDeviceText.LocaleId = 0x409;
                },
                &text);
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        node->caps = caps;
        // The text is copied here; its pool buffer is freed after the lock is released.
        if (NT_SUCCESS(s) && text) node->description = WideFromWchar((const WCHAR*)text);
    }
    if (text && NT_SUCCESS(s)) ExFreePool((PVOID)text);
    std::wstring enumKey = RegistryEnumKey(node);
    std::u16string hw = WcharFromWide(MultiSzFromList(node->hardwareIds));
    registry::SetValue(enumKey, L"HardwareID", REG_MULTI_SZ, hw.c_str(), (hw.size() + 1) * sizeof(WCHAR));
    if (!node->compatibleIds.empty()) {
        std::u16string c = WcharFromWide(MultiSzFromList(node->compatibleIds));
        registry::SetValue(enumKey, L"CompatibleIDs", REG_MULTI_SZ, c.c_str(), (c.size() + 1) * sizeof(WCHAR));
    }
    if (!NT_SUCCESS(hardwareIdStatus)) {
        std::lock_guard<std::mutex> lock(P().mutex);
        node->state = pnp::DeviceState::Initialized;
        node->problem = hardwareIdStatus;
        return;
    }
    LoadAndStart(node);
}

// Lists a subtree with children before their parent: R with children A and B, where A has child
// A1, gives A1, A, B, R. The list is a snapshot, so callers can delete nodes while they go through
// it.
std::vector<DevNode*> PostOrder(DevNode* node) {
    std::vector<DevNode*> out;
    std::function<void(DevNode*)> walk = [&](DevNode* n) {
        for (DevNode* c : n->children) walk(c);
        out.push_back(n);
    };
    walk(node);
    return out;
}

// Unlinks the node and destroys it. Its children must be gone already, as their parent pointers
// would dangle.
void DeleteNode(DevNode* node) {
    // Saved first, because erasing the entry below destroys the node.
    PDEVICE_OBJECT pdo = node->pdo;
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        if (node->parent) {
            auto& c = node->parent->children;
            for (auto it = c.begin(); it != c.end(); ++it)
                if (*it == node) {
                    c.erase(it);
                    break;
                }
        }
        for (auto it = P().nodes.begin(); it != P().nodes.end(); ++it)
            if (it->get() == node) {
                P().nodes.erase(it);
                break;
            }
    }
    // Drops the node's reference outside the lock, since the last one runs the device object's
    // destroy routine.
    ObfDereferenceObject(pdo);
}

// REMOVE to the subtree, children first; deletes the children's nodes and, if asked, the
// node itself (the device is gone). A node kept stays Removed and can be started again.
void RemoveSubtree(DevNode* node, bool deleteNode) {
    auto order = PostOrder(node);
    // All REMOVE requests are sent before any node is deleted, so the whole subtree can still be
    // looked up while drivers handle them.
    for (DevNode* n : order) {
        SendPnp(n, IRP_MN_REMOVE_DEVICE, nullptr);
        DisableInterfacesOf(n->pdo);
        std::lock_guard<std::mutex> lock(P().mutex);
        n->state = pnp::DeviceState::Removed;
        n->driver = nullptr;
        n->removalPending = false;
    }
    for (DevNode* n : order)
        if (n != node || deleteNode) DeleteNode(n);
    // Comes after the nodes have let go of their drivers and PDOs; earlier, the drivers would
    // still count as in use.
    MaybeUnloadDrivers();
}

// Handles are counted on the device that was opened, which can be any in the stack, so the sum
// goes from the PDO up through the attached devices.
ULONG OpenHandlesOfStack(PDEVICE_OBJECT pdo) {
    ULONG n = 0;
    for (PDEVICE_OBJECT d = pdo; d; d = d->AttachedDevice)
        n += reinterpret_cast<DevObjExt*>(d->DeviceObjectExtension)->openHandles;
    return n;
}

ULONG OpenHandlesOfSubtree(DevNode* node) {
    ULONG n = 0;
    for (DevNode* d : PostOrder(node)) n += OpenHandlesOfStack(d->pdo);
    return n;
}

// Completes a surprise removal if nothing is open in the whole subtree, otherwise leaves it for a
// later HandleClosed. May delete the node.
void TryFinishSurpriseRemoval(DevNode* node) {
    if (node->removalPending && OpenHandlesOfSubtree(node) == 0) RemoveSubtree(node, true);
}

// The device is physically gone. If nothing in its subtree was started or stopped, a plain REMOVE
// is enough; otherwise those that were get SURPRISE_REMOVAL, and REMOVE follows when the last
// handle is closed.
void DepartNode(DevNode* node) {
    bool started = false;
    for (DevNode* n : PostOrder(node))
        if (n->state == pnp::DeviceState::Started || n->state == pnp::DeviceState::Stopped) started = true;
    if (!started) {
        RemoveSubtree(node, true);
        return;
    }
    for (DevNode* n : PostOrder(node)) {
        if (n->state == pnp::DeviceState::Started || n->state == pnp::DeviceState::Stopped) {
            SendPnp(n, IRP_MN_SURPRISE_REMOVAL, nullptr);
            // Interfaces go down at once and not with REMOVE, so the device can no longer be found
            // through them while old handles are still open.
            DisableInterfacesOf(n->pdo);
            std::lock_guard<std::mutex> lock(P().mutex);
            n->state = pnp::DeviceState::SurpriseRemoved;
        }
    }
    // Marking the top node is enough, as RemoveSubtree will take the children along, including
    // those that never started.
    node->removalPending = true;
    TryFinishSurpriseRemoval(node);
}

// Runs a job on the worker and returns its status. An outside thread posts the job and advances
// the machine until it is done.
NTSTATUS RunJob(std::function<NTSTATUS()> job, const char* routine) {
    PnpState& p = P();
    if (!p.running) VerifierFail("no machine", routine, "the PnP manager is not running");
    // On the worker itself the job runs directly; posting it and then waiting would block the very
    // thread that has to run it.
    if (p.worker->OnThisThread()) return job();
    if (IsMachineThread())
        VerifierFail("PnP operation from a machine thread", routine, "would wait for the PnP manager from inside the machine");
    // Shared with the posted job, so both stay valid for as long as either side uses them. The job
    // writes the result before the flag, which makes the result safe to read once the flag is
    // seen.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<NTSTATUS>(STATUS_UNSUCCESSFUL);
    p.worker->Post([job, done, result] {
        *result = job();
        *done = true;
    });
    if (!AdvanceUntil([done] { return done->load(); }, 10000000))
        VerifierFail("PnP operation did not finish", routine, "still running after the frame limit");
    return *result;
}

} // namespace

void StartPnp() {
    PnpState& p = P();
    p.worker = std::make_unique<WorkerThread>("PnP manager");
    p.executive = std::make_unique<WorkerThread>("executive worker");
    p.running = true;
}

// Removes the whole device tree while both threads still run, since the removal is itself a job
// for the worker.
void StopPnp() {
    PnpState& p = P();
    if (!p.running) return;
    RunJob(
        [] {
            std::vector<DevNode*> roots;
            {
                std::lock_guard<std::mutex> lock(P().mutex);
                for (auto& n : P().nodes)
                    if (!n->parent) roots.push_back(n.get());
            }
            // Last arrived goes first, the reverse of the order in which the roots came up.
            for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
                DevNode* root = *it;
                // A root that RemoveDevice has dealt with already got its REMOVE; just the node
                // and its reference are left to drop.
                if (root->state == pnp::DeviceState::Removed && root->children.empty()) DeleteNode(root);
                else RemoveSubtree(root, true);
            }
            MaybeUnloadDrivers();
            // With the tree gone, a driver can still be loaded only because it has kept a device
            // object.
            for (auto& svc : P().services)
                if (svc.driver)
                    VerifierFail("driver still loaded at shutdown", "Shutdown", "%s still has device objects",
                                 Utf8FromWide(svc.service.Name).c_str());
            return STATUS_SUCCESS;
        },
        "Shutdown");
    RunUntilQuiet();
}

void StopPnpThreads() {
    PnpState& p = P();
    if (!p.running) return;
    // Cleared first, so a device object destroyed from here on posts no unload check to a thread
    // that is ending.
    p.running = false;
    p.executive->Stop();
    p.worker->Stop();
    p.executive.reset();
    p.worker.reset();
}

// The latest built-in driver goes first, so one that builds on an earlier driver is unloaded
// before it.
void UnloadBuiltinDrivers() {
    PnpState& p = P();
    for (auto it = p.builtinDrivers.rbegin(); it != p.builtinDrivers.rend(); ++it) {
        PDRIVER_OBJECT d = *it;
        if (d->DriverUnload) d->DriverUnload(d);
        DeleteDriverObject(d);
    }
    p.builtinDrivers.clear();
}

// Forgets all state without sending requests or dropping references, and leaves the threads alone.
// Boot calls it before StartPnp and Shutdown after StopPnpThreads, so no worker is using the
// lists.
void ResetPnp() {
    PnpState& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.nodes.clear();
    p.services.clear();
    p.builtinDrivers.clear();
    p.interfaces.clear();
    p.history.clear();
    p.listeners.clear();
}

bool IsKnownPdo(PDEVICE_OBJECT pdo) { return NodeOfLocked(pdo) != nullptr; }

// Empty for an unknown PDO and also for a known one whose IDs have not been read yet.
std::wstring InstancePathOf(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(P().mutex);
    DevNode* n = NodeOf(pdo);
    return n ? n->instancePath : std::wstring();
}

void DeviceObjectDestroyed(PDEVICE_OBJECT device) {
    PnpState& p = P();
    // Posted rather than done here, because the device may be going away inside a call to its own
    // driver, whose image must not be closed under it.
    if (!p.running || !device->DriverObject) return;
    // The driver may be unloaded once its last device is gone.
    if (DriverInfoOf(device->DriverObject)->pnpLoaded) p.worker->Post([] { MaybeUnloadDrivers(); });
}

PDEVICE_OBJECT PdoOfEnabledInterface(const std::wstring& link) {
    std::lock_guard<std::mutex> lock(P().mutex);
    for (auto& r : P().interfaces)
        if (r.info.Enabled && EqualNoCase(r.info.SymbolicLink, link)) return r.info.Pdo;
    return nullptr;
}

void PostWorkItem(std::function<void()> work) {
    PnpState& p = P();
    if (!p.running) VerifierFail("no machine", "IoQueueWorkItem", "no executive worker thread");
    p.executive->Post(std::move(work));
}

void RegisterBuiltinDriver(PDRIVER_OBJECT driver) { P().builtinDrivers.push_back(driver); }

NTSTATUS RunPnpOperation(std::function<NTSTATUS()> job, const char* routine) { return RunJob(std::move(job), routine); }

// Each root's subtree is listed children first. For parents first the whole list is reversed, so R
// with children A and B comes out as A, B, R or as R, B, A.
std::vector<PDEVICE_OBJECT> StartedDevices(bool childrenFirst) {
    std::vector<DevNode*> roots;
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        for (auto& n : P().nodes)
            if (!n->parent) roots.push_back(n.get());
    }
    std::vector<PDEVICE_OBJECT> out;
    for (DevNode* root : roots)
        for (DevNode* n : PostOrder(root))
            if (n->state == pnp::DeviceState::Started) out.push_back(n->pdo);
    if (!childrenFirst) std::reverse(out.begin(), out.end());
    return out;
}

void AppendPnpHistory(const std::string& line) {
    std::lock_guard<std::mutex> lock(P().mutex);
    P().history.push_back(line);
}

} // namespace winsim::detail

// ---------------------------------------------------------------------------------------------
// Machine-side API

namespace winsim {

using namespace detail;

PDRIVER_OBJECT CreateBuiltinDriver(const wchar_t* name, PDRIVER_INITIALIZE init) {
    std::wstring service = name;
    const std::wstring prefix = L"\\Driver\\";
    // Both "\Driver\Foo" and "Foo" name the service Foo.
    if (service.rfind(prefix, 0) == 0) service = service.substr(prefix.size());
    DriverInfo info;
    info.builtin = true;
    PDRIVER_OBJECT driver = CreateDriverObject(service, init, info);
    std::u16string path = WcharFromWide(kServicesPath + service);
    UNICODE_STRING registryPath;
    // The path is a local string, so init must copy it if it needs it after returning. This
    // differs from loaded drivers, whose path is kept in their service record.
    registryPath.Buffer = path.data();
    registryPath.Length = (USHORT)(path.size() * sizeof(WCHAR));
    registryPath.MaximumLength = registryPath.Length;
    NTSTATUS s = init ? init(driver, &registryPath) : STATUS_SUCCESS;
    if (!NT_SUCCESS(s))
        VerifierFail("built-in driver failed to start", "CreateBuiltinDriver", "%s: 0x%08X", Utf8FromWide(service).c_str(),
                     (unsigned)s);
    RegisterBuiltinDriver(driver);
    return driver;
}

void SetWdmVersion(UCHAR major, UCHAR minor) {
    Settings().wdmMajor = major;
    Settings().wdmMinor = minor;
}

namespace pnp {

// Puts a device without a parent into the tree. The call returns before the device is enumerated;
// WaitIdle lets that finish.
void DeviceArrived(PDEVICE_OBJECT pdo) {
    ExtOf(pdo, "pnp::DeviceArrived");
    if (!P().running) VerifierFail("no machine", "pnp::DeviceArrived", "the PnP manager is not running");
    // Taken now and not in the job, so the PDO cannot disappear while the job is waiting.
    // DeleteNode drops it.
    ObfReferenceObject(pdo); // the device node's reference
    P().worker->Post([pdo] {
        auto node = std::make_unique<DevNode>();
        node->pdo = pdo;
        DevNode* raw = node.get();
        {
            std::lock_guard<std::mutex> lock(P().mutex);
            P().nodes.push_back(std::move(node));
        }
        EnumerateNode(raw);
    });
}

void DeviceDeparted(PDEVICE_OBJECT pdo) {
    if (!P().running) VerifierFail("no machine", "pnp::DeviceDeparted", "the PnP manager is not running");
    P().worker->Post([pdo] {
        // Looked up when the job runs, as the tree can change between the call and then.
        DevNode* node = NodeOfLocked(pdo);
        if (!node) VerifierFail("unknown device departed", "pnp::DeviceDeparted", "PDO %p is not in the device tree", (void*)pdo);
        DepartNode(node);
    });
}

// Adds a service or, if the name is known in any letter case, replaces its description in place,
// so a driver already loaded for it stays attached to the record.
void InstallService(const Service& service) {
    PnpState& p = P();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        bool found = false;
        for (auto& s : p.services)
            if (EqualNoCase(s.service.Name, service.Name)) {
                s.service = service;
                found = true;
            }
        if (!found) {
            ServiceRec rec;
            rec.service = service;
            p.services.push_back(rec);
        }
    }
    std::wstring key = kServicesPath + service.Name;
    std::u16string image = WcharFromWide(WideFromUtf8(service.ImagePath));
    registry::SetValue(key, L"ImagePath", REG_EXPAND_SZ, image.c_str(), (image.size() + 1) * sizeof(WCHAR));
    // The values Windows uses for a kernel driver that is started on demand.
    ULONG type = 1, start = 3;
    registry::SetValue(key, L"Type", REG_DWORD, &type, sizeof(type));
    registry::SetValue(key, L"Start", REG_DWORD, &start, sizeof(start));
}

// Looks at the PnP worker and not at the executive thread, so work items may still be running.
// Without a worker there is nothing to wait for.
bool Idle() { return !P().worker || P().worker->Idle(); }

bool WaitIdle(uint64_t maxFrames) { return AdvanceUntil([] { return Idle(); }, maxFrames); }

// Stops a running device but keeps its stack, driver and children, so that StartDevice can resume
// it with START alone.
NTSTATUS StopDevice(PDEVICE_OBJECT pdo) {
    return RunJob(
        [pdo] {
            DevNode* n = NodeOfLocked(pdo);
            if (!n || n->state != DeviceState::Started) return STATUS_INVALID_DEVICE_STATE;
            NTSTATUS s = SendPnp(n, IRP_MN_QUERY_STOP_DEVICE, nullptr);
            // A refusal is any failure status, and that includes STATUS_NOT_SUPPORTED left by a
            // stack that did not answer. CANCEL_STOP then tells the drivers to carry on, and the
            // device stays started.
            if (!NT_SUCCESS(s)) {
                SendPnp(n, IRP_MN_CANCEL_STOP_DEVICE, nullptr);
                return s;
            }
            SendPnp(n, IRP_MN_STOP_DEVICE, nullptr);
            std::lock_guard<std::mutex> lock(P().mutex);
            n->state = DeviceState::Stopped;
            return STATUS_SUCCESS;
        },
        "pnp::StopDevice");
}

NTSTATUS StartDevice(PDEVICE_OBJECT pdo) {
    return RunJob(
        [pdo] {
            DevNode* n = NodeOfLocked(pdo);
            if (!n) return STATUS_NO_SUCH_DEVICE;
            if (n->state == DeviceState::Started || n->state == DeviceState::SurpriseRemoved) return STATUS_INVALID_DEVICE_STATE;
            // A stopped device still has its stack and needs just START. In the other states the
            // stack is missing, so the driver is matched, loaded and attached again.
            if (n->state == DeviceState::Stopped) StartNode(n);
            else LoadAndStart(n);
            // The start routines return nothing; their outcome is in the node. A device that has
            // no driver and no recorded problem gives STATUS_UNSUCCESSFUL.
            return n->state == DeviceState::Started ? STATUS_SUCCESS : (n->problem ? n->problem : STATUS_UNSUCCESSFUL);
        },
        "pnp::StartDevice");
}

// The orderly removal: the whole subtree is asked first, and REMOVE is sent when all have agreed.
// The children's nodes are deleted, while the device itself stays as Removed and can be started
// again. Open handles are left to the drivers to judge.
NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo) {
    return RunJob(
        [pdo] {
            DevNode* n = NodeOfLocked(pdo);
            if (!n) return STATUS_NO_SUCH_DEVICE;
            auto order = PostOrder(n);
            std::vector<DevNode*> queried;
            for (DevNode* d : order) {
                // Added before it is asked, so that the device that refuses gets the cancel as
                // well. If A agrees and its sibling B refuses, B and then A are cancelled, and
                // their parent has not been asked at all.
                queried.push_back(d);
                NTSTATUS s = SendPnp(d, IRP_MN_QUERY_REMOVE_DEVICE, nullptr);
                if (!NT_SUCCESS(s)) {
                    for (auto it = queried.rbegin(); it != queried.rend(); ++it)
                        SendPnp(*it, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr);
                    return s;
                }
            }
            RemoveSubtree(n, false);
            return STATUS_SUCCESS;
        },
        "pnp::RemoveDevice");
}

// Does what IoInvalidateDeviceRelations does for bus relations, but returns after the children
// have been handled, and reports a device that is not started.
NTSTATUS ReenumerateDevice(PDEVICE_OBJECT pdo) {
    return RunJob(
        [pdo] {
            DevNode* n = NodeOfLocked(pdo);
            if (!n || n->state != DeviceState::Started) return STATUS_INVALID_DEVICE_STATE;
            EnumerateChildren(n);
            return STATUS_SUCCESS;
        },
        "pnp::ReenumerateDevice");
}

// The caller holds P().mutex. The lists and strings are copied, so the result stays good after the
// node is gone.
static DeviceInfo InfoOfNode(DevNode* n) {
    DeviceInfo i;
    i.Pdo = n->pdo;
    i.Parent = n->parent ? n->parent->pdo : nullptr;
    i.InstancePath = n->instancePath;
    i.HardwareIds = n->hardwareIds;
    i.CompatibleIds = n->compatibleIds;
    i.Service = n->service;
    i.State = n->state;
    i.Problem = n->problem;
    i.Capabilities = n->caps;
    return i;
}

std::vector<DeviceInfo> Devices() {
    std::lock_guard<std::mutex> lock(P().mutex);
    std::vector<DeviceInfo> out;
    for (auto& n : P().nodes) out.push_back(InfoOfNode(n.get()));
    return out;
}

// info may be null when the caller wants to know just whether the device exists.
bool FindDevice(PDEVICE_OBJECT pdo, DeviceInfo* info) {
    std::lock_guard<std::mutex> lock(P().mutex);
    DevNode* n = NodeOf(pdo);
    if (!n) return false;
    if (info) *info = InfoOfNode(n);
    return true;
}

// Returns the first match in the order the nodes were added, whatever state that device is in.
PDEVICE_OBJECT FindDeviceByHardwareId(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(P().mutex);
    for (auto& n : P().nodes)
        for (auto& h : n->hardwareIds)
            if (EqualNoCase(h, id)) return n->pdo;
    return nullptr;
}

std::vector<PDEVICE_OBJECT> Children(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(P().mutex);
    std::vector<PDEVICE_OBJECT> out;
    DevNode* n = NodeOf(pdo);
    if (n)
        for (DevNode* c : n->children) out.push_back(c->pdo);
    return out;
}

PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT pdo) { return IoGetAttachedDevice(pdo); }

std::wstring DriverKeyPath(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(P().mutex);
    DevNode* n = NodeOf(pdo);
    return n ? n->driverKey : std::wstring();
}

// Empty until the device has its instance path, because without one the result would point at the
// Enum key itself.
std::wstring DeviceKeyPath(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(P().mutex);
    DevNode* n = NodeOf(pdo);
    return n && !n->instancePath.empty() ? kEnumPath + n->instancePath + L"\\Device Parameters" : std::wstring();
}

std::vector<std::string> History() {
    std::lock_guard<std::mutex> lock(P().mutex);
    return P().history;
}

void ClearHistory() {
    std::lock_guard<std::mutex> lock(P().mutex);
    P().history.clear();
}

// Counts on the device that was passed, not on its PDO; OpenHandlesOfStack adds the stack up.
void HandleOpened(PDEVICE_OBJECT device) {
    DevObjExt* ext = ExtOf(device, "pnp::HandleOpened");
    std::lock_guard<std::mutex> lock(P().mutex);
    ext->openHandles++;
}

void HandleClosed(PDEVICE_OBJECT device) {
    DevObjExt* ext = ExtOf(device, "pnp::HandleClosed");
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        // Checked before the decrement, as the unsigned count would wrap around.
        if (ext->openHandles == 0) VerifierFail("handle closed twice", "pnp::HandleClosed", "device %p has no open handle", (void*)device);
        // Further handles on this device are open, so no waiting removal can be complete yet.
        if (--ext->openHandles) return;
    }
    if (!P().running) return;
    // Removal sends IRPs and deletes nodes, so it has to run on the worker. Every waiting node is
    // tried, since the closed device may be anywhere in such a subtree.
    P().worker->Post([] {
        std::vector<DevNode*> pending;
        {
            std::lock_guard<std::mutex> lock(P().mutex);
            for (auto& n : P().nodes)
                if (n->removalPending) pending.push_back(n.get());
        }
        for (DevNode* n : pending)
            if (NodeOfLocked(n->pdo) == n) TryFinishSurpriseRemoval(n);
    });
}

ULONG OpenHandleCount(PDEVICE_OBJECT device) {
    DevObjExt* ext = ExtOf(device, "pnp::OpenHandleCount");
    std::lock_guard<std::mutex> lock(P().mutex);
    return ext->openHandles;
}

std::vector<InterfaceInfo> Interfaces(const GUID& classGuid, bool enabledOnly) {
    std::lock_guard<std::mutex> lock(P().mutex);
    std::vector<InterfaceInfo> out;
    for (auto& r : P().interfaces)
        if (IsEqualGUID(r.info.ClassGuid, classGuid) && (!enabledOnly || r.info.Enabled)) out.push_back(r.info);
    return out;
}

std::vector<InterfaceInfo> InterfacesOf(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(P().mutex);
    std::vector<InterfaceInfo> out;
    for (auto& r : P().interfaces)
        if (r.info.Pdo == pdo) out.push_back(r.info);
    return out;
}

void AddInterfaceListener(InterfaceListener listener, void* ctx) {
    std::lock_guard<std::mutex> lock(P().mutex);
    P().listeners.push_back({listener, ctx});
}

// Takes out one entry with the same function and context, so a pair added twice must be removed
// twice.
void RemoveInterfaceListener(InterfaceListener listener, void* ctx) {
    std::lock_guard<std::mutex> lock(P().mutex);
    auto& l = P().listeners;
    for (auto it = l.begin(); it != l.end(); ++it)
        if (it->first == listener && it->second == ctx) {
            l.erase(it);
            return;
        }
}

// Slot 0 holds the system power state and slot 1 the device power state. Returns false, with
// *state untouched, when none was recorded yet.
bool LastPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE* state) {
    DevObjExt* ext = ExtOf(device, "pnp::LastPowerState");
    int i = type == DevicePowerState ? 1 : 0;
    if (!ext->powerRecorded[i]) return false;
    if (state) *state = ext->power[i];
    return true;
}

} // namespace pnp
} // namespace winsim

// ---------------------------------------------------------------------------------------------
// Kernel exports of the PnP manager

using namespace winsim;
using namespace winsim::detail;

extern "C" {

NTSTATUS NTAPI IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, const GUID* classGuid, PUNICODE_STRING referenceString,
                                         PUNICODE_STRING symbolicLinkName) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoRegisterDeviceInterface", "called at IRQL %u", KeGetCurrentIrql());
    std::wstring instance = InstancePathOf(pdo);
    // Without an instance path no link can be formed; this covers unknown PDOs as well as those
    // not yet identified.
    if (instance.empty()) return STATUS_INVALID_DEVICE_REQUEST;
    std::wstring link = L"\\??\\";
    for (wchar_t c : instance) link.push_back(c == L'\\' ? L'#' : c);
    link += L"#" + Lower(GuidString(*classGuid));
    if (referenceString && referenceString->Length) link += L"\\" + WideFromUnicodeString(referenceString);
    std::u16string w = WcharFromWide(link);
    size_t bytes = (w.size() + 1) * sizeof(WCHAR);
    // The buffer passes to the caller, who has to free it. For a link of 10 characters it has 22
    // bytes: Length is 20 and MaximumLength 22, the difference being the terminator.
    PWSTR buffer = (PWSTR)PoolAllocate(PagedPool, bytes, kPnpTag, __builtin_return_address(0), false, "IoRegisterDeviceInterface");
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    memcpy(buffer, w.c_str(), bytes);
    symbolicLinkName->Buffer = buffer;
    symbolicLinkName->Length = (USHORT)(w.size() * sizeof(WCHAR));
    symbolicLinkName->MaximumLength = (USHORT)bytes;
    std::lock_guard<std::mutex> lock(P().mutex);
    for (auto& r : P().interfaces)
        if (EqualNoCase(r.info.SymbolicLink, link)) {
            // The link of a device instance outlives its PDO: a device plugged again into the
            // same port registers the same link, which now leads to the new PDO.
            r.info.Pdo = pdo;
            return STATUS_SUCCESS;
        }
    InterfaceRec rec;
    rec.info.SymbolicLink = link;
    rec.info.ClassGuid = *classGuid;
    rec.info.Pdo = pdo;
    // Registering does not make the interface visible; IoSetDeviceInterfaceState does that and
    // tells the listeners.
    rec.info.Enabled = false;
    P().interfaces.push_back(rec);
    return STATUS_SUCCESS;
}

// Changes the state of a registered interface. Asking for the state it already has changes nothing
// and notifies nobody; a driver that disables its interface after the PnP manager has done so gets
// STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS NTAPI IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoSetDeviceInterfaceState", "called at IRQL %u", KeGetCurrentIrql());
    std::wstring link = WideFromUnicodeString(symbolicLinkName);
    pnp::InterfaceInfo changed;
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        InterfaceRec* rec = nullptr;
        for (auto& r : P().interfaces)
            if (EqualNoCase(r.info.SymbolicLink, link)) rec = &r;
        if (!rec) return STATUS_OBJECT_NAME_NOT_FOUND;
        if (enable && rec->info.Enabled) return STATUS_OBJECT_NAME_EXISTS;
        if (!enable && !rec->info.Enabled) return STATUS_OBJECT_NAME_NOT_FOUND;
        rec->info.Enabled = enable != 0;
        // A copy, so that listeners can be called after the lock is released.
        changed = rec->info;
    }
    NotifyInterface(changed);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG keyType, ACCESS_MASK access, PHANDLE handle) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IoOpenDeviceRegistryKey", "called at IRQL %u", KeGetCurrentIrql());
    if (!IsKnownPdo(device)) return STATUS_INVALID_DEVICE_REQUEST;
    std::wstring path;
    // The hardware profile flag is masked out: a request for the current profile opens the same
    // key as one without it.
    switch (keyType & ~PLUGPLAY_REGKEY_CURRENT_HWPROFILE) {
    case PLUGPLAY_REGKEY_DRIVER:
        path = pnp::DriverKeyPath(device);
        // A device gets its driver key when a service is first matched to it; before that there is
        // nothing to open.
        if (path.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        break;
    case PLUGPLAY_REGKEY_DEVICE:
        path = pnp::DeviceKeyPath(device);
        if (path.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    return OpenKeyByPath(path, access, true, handle, nullptr);
}

NTSTATUS NTAPI IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK access, PHANDLE handle) {
    std::wstring link = WideFromUnicodeString(symbolicLinkName);
    std::wstring key;
    for (wchar_t c : link) key.push_back(c == L'\\' ? L'#' : c);
    return OpenKeyByPath(L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + key +
                             L"\\Device Parameters",
                         access, true, handle, nullptr);
}

// Other relation types are accepted and ignored. The query is posted, so a bus driver can call
// this from its own routines without being re-entered.
NTSTATUS NTAPI IoInvalidateDeviceRelations(PDEVICE_OBJECT pdo, DEVICE_RELATION_TYPE type) {
    if (type != BusRelations) return STATUS_SUCCESS;
    ExtOf(pdo, "IoInvalidateDeviceRelations");
    P().worker->Post([pdo] {
        DevNode* n = NodeOfLocked(pdo);
        // Checked on the worker, as the device may have been stopped or removed since the call;
        // then there is nothing to enumerate.
        if (n && n->state == pnp::DeviceState::Started) EnumerateChildren(n);
    });
    return STATUS_SUCCESS;
}

VOID NTAPI IoInvalidateDeviceState(PDEVICE_OBJECT pdo) {
    ExtOf(pdo, "IoInvalidateDeviceState");
    P().worker->Post([pdo] {
        DevNode* n = NodeOfLocked(pdo);
        if (n && n->state == pnp::DeviceState::Started) SendPnp(n, IRP_MN_QUERY_PNP_DEVICE_STATE, nullptr);
    });
}

// A property is either a string or a ULONG. *resultLength gets the needed size before the buffer
// is checked, so a caller can ask with length 0, allocate, and ask again.
NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength, PVOID buffer,
                                   PULONG resultLength) {
    pnp::DeviceInfo info;
    if (!pnp::FindDevice(device, &info)) return STATUS_INVALID_DEVICE_REQUEST;
    std::wstring text;
    bool isString = true;
    ULONG number = 0;
    switch (property) {
    case DevicePropertyDeviceDescription: {
        // DeviceInfo has no description, so it is read from the node, under the lock that
        // FindDevice has given up.
        std::lock_guard<std::mutex> lock(P().mutex);
        text = NodeOf(device)->description;
        if (text.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        break;
    }
    case DevicePropertyHardwareID:
        text = MultiSzFromList(info.HardwareIds);
        break;
    case DevicePropertyCompatibleIDs:
        text = MultiSzFromList(info.CompatibleIds);
        break;
    case DevicePropertyDriverKeyName: {
        std::wstring k = pnp::DriverKeyPath(device);
        if (k.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        // Drops the common prefix and leaves class GUID and number, such as "{...}\0000".
        text = k.substr(wcslen(kClassPath));
        break;
    }
    case DevicePropertyClassGuid: {
        std::wstring k = pnp::DriverKeyPath(device);
        if (k.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        // A GUID in braces has 38 characters: 32 digits, 4 hyphens and 2 braces.
        text = k.substr(wcslen(kClassPath), 38);
        break;
    }
    case DevicePropertyPhysicalDeviceObjectName:
        text = reinterpret_cast<DevObjExt*>(device->DeviceObjectExtension)->name;
        break;
    case DevicePropertyEnumeratorName:
        // The part before the first backslash, so "USB\VID_1234&PID_5678\7" gives "USB".
        text = info.InstancePath.substr(0, info.InstancePath.find(L'\\'));
        break;
    case DevicePropertyAddress:
        isString = false;
        // Reads 0xFFFFFFFF if the bus driver did not fill it in, which is the preset of
        // QueryCapabilities.
        number = info.Capabilities.Address;
        break;
    case DevicePropertyUINumber:
        isString = false;
        number = info.Capabilities.UINumber;
        break;
    case DevicePropertyBusNumber:
    case DevicePropertyInstallState:
        isString = false;
        number = 0;
        break;
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
    if (!isString) {
        *resultLength = sizeof(ULONG);
        if (bufferLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
        *(PULONG)buffer = number;
        return STATUS_SUCCESS;
    }
    std::u16string w = WcharFromWide(text);
    // In bytes and with the terminator: "USB" needs 8.
    ULONG bytes = (ULONG)((w.size() + 1) * sizeof(WCHAR));
    *resultLength = bytes;
    if (bufferLength < bytes) return STATUS_BUFFER_TOO_SMALL;
    memcpy(buffer, w.c_str(), bytes);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwLoadDriver(PUNICODE_STRING serviceName) { return STATUS_NOT_SUPPORTED; }

} // extern "C"
