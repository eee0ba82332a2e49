// winsim's port class driver: the adapter-driver entry points, the adapter device's PnP and
// power handling (START passed down first, then the adapter's start routine; STOP and REMOVE
// tear the subdevices down with every reference released; device power changes reach each
// miniport's IPowerNotify), subdevice and physical-connection registration, the WavePci,
// Topology and WaveCyclic ports with their Init in the real order, service groups, master DMA
// channels over the PDO's DMA adapter, and the resource list handed to the start routine.
#include "portcls_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "kernel/winsim_kernel.h"

namespace winsim::portcls {
namespace detail {
namespace {

// Carries an adapter from PcAddAdapterDevice, which stores an AdapterDevice pointer at the start
// of the device extension, to IRP_MN_REMOVE_DEVICE, which deletes it; PcDispatchIrp finds it again
// through AdapterOf. A port goes through PcNewPort, Init and PcRegisterSubdevice in that order.
// Init parks it with a reference on the adapter's Unregistered list, registration moves it to
// Subdevices, and StartAdapter tears down what is still parked. Lock() guards the adapter,
// subdevice, connection and history lists and is not recursive, so code lets go of it before
// calling anything that takes it. Service groups have a registry and mutexes of their own.
struct State {
    std::vector<AdapterDevice*> adapters;
    std::vector<PhysicalConnection> connections;
    std::vector<std::string> history;
    Faults faults;
    MappingShape shape = MappingShape::Whole;
    std::atomic<ServiceMode> service{ServiceMode::Clocked};
};

// Built on first use, so it is ready whichever routine is called first.
State& S()
{
    static State s;
    return s;
}

std::string Hex(NTSTATUS status)
{
    // The text is always ten characters and a terminator, for example 0xC0000001 for
    // STATUS_UNSUCCESSFUL.
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%08X", (unsigned)status);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Resource list (the child device has no hardware resources)

class ResourceList : public IResourceList, public RefCounted {
public:
    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, PVOID* out) override
    {
        // Both ids yield the same pointer, so callers can compare identities. On success the
        // caller gets a reference; on failure it gets null and none.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IResourceList)) {
            *out = (IResourceList*)this;
            AddRefObject();
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    WINSIM_PC_UNKNOWN
    ULONG STDMETHODCALLTYPE NumberOfEntries() override { return 0; }
    ULONG STDMETHODCALLTYPE NumberOfEntriesOfType(CM_RESOURCE_TYPE) override { return 0; }
    PCM_PARTIAL_RESOURCE_DESCRIPTOR STDMETHODCALLTYPE FindTranslatedEntry(CM_RESOURCE_TYPE, ULONG) override { return nullptr; }
    PCM_PARTIAL_RESOURCE_DESCRIPTOR STDMETHODCALLTYPE FindUntranslatedEntry(CM_RESOURCE_TYPE, ULONG) override { return nullptr; }
    // Entries are refused, so the list stays empty for as long as a miniport holds it.
    NTSTATUS STDMETHODCALLTYPE AddEntry(PCM_PARTIAL_RESOURCE_DESCRIPTOR, PCM_PARTIAL_RESOURCE_DESCRIPTOR) override
    {
        return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS STDMETHODCALLTYPE AddEntryFromParent(IResourceList*, CM_RESOURCE_TYPE, ULONG) override
    {
        return STATUS_NOT_SUPPORTED;
    }
    PCM_RESOURCE_LIST STDMETHODCALLTYPE TranslatedList() override { return nullptr; }
    PCM_RESOURCE_LIST STDMETHODCALLTYPE UntranslatedList() override { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// Service groups: RequestService queues the group's DPC; the DPC asks every member for service.

class ServiceGroup : public IServiceGroup, public RefCounted {
public:
    // Enters the group in the registry, which is how RunDeferredServices finds services held
    // between frames.
    ServiceGroup()
    {
        KeInitializeDpc(&dpc_, Run, this);
        std::lock_guard<std::mutex> lock(GroupsMutex());
        Groups().push_back(this);
    }
    ~ServiceGroup() override
    {
        {
            // Waits here while RunDeferredServices walks the registry, so a group cannot vanish in
            // the middle of that walk.
            std::lock_guard<std::mutex> lock(GroupsMutex());
            auto& groups = Groups();
            groups.erase(std::remove(groups.begin(), groups.end(), this), groups.end());
        }
        // Takes back a DPC still in the queue, whose context would otherwise point at a destroyed
        // group.
        KeRemoveQueueDpc(&dpc_);
    }

    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, PVOID* out) override
    {
        // A group is itself a service sink, so all three ids share one pointer.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IServiceSink) || IsEqualGUID(iid, IID_IServiceGroup)) {
            *out = (IServiceGroup*)this;
            AddRefObject();
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    WINSIM_PC_UNKNOWN
    void STDMETHODCALLTYPE RequestService() override { KeInsertQueueDpc(&dpc_, nullptr, nullptr); }
    // Stores the bare pointer without a reference, so whoever adds a sink must remove it before
    // the sink goes. A sink added twice is asked twice.
    NTSTATUS STDMETHODCALLTYPE AddMember(PSERVICESINK sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        members_.push_back(sink);
        return STATUS_SUCCESS;
    }
    // Removes one entry and then waits for queued DPCs, so once it returns the caller may destroy
    // the sink.
    void STDMETHODCALLTYPE RemoveMember(PSERVICESINK sink) override
    {
        {
            // Held for the erase only. Run takes the same mutex, so flushing with it held would
            // deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = members_.begin(); it != members_.end(); ++it)
                if (*it == sink) {
                    members_.erase(it);
                    break;
                }
        }
        // A service already queued must not reach the member once it has left.
        KeFlushQueuedDpcs();
    }
    void STDMETHODCALLTYPE SupportDelayedService() override {}
    // The delay is ignored and the service requested at once, which leaves CancelDelayedService
    // nothing to cancel.
    void STDMETHODCALLTYPE RequestDelayedService(ULONGLONG) override { RequestService(); }
    void STDMETHODCALLTYPE CancelDelayedService() override {}

    // On several CPUs (ServiceMode::Concurrent) a notified service is held until a client's
    // state step lets it go (as a DPC beside the step) or the next frame begins (run by port
    // class's frame handler before the bus's transfers of that frame, as if it ran at once).
    void Defer() { deferred_ = true; }
    // The service is under way on the clock's thread when this returns.
    void ReleaseDeferred()
    {
        // The exchange lets only one caller take a held service, so a state step and the start of
        // a frame cannot both run it.
        if (!deferred_.exchange(false)) return;
        // Read before the DPC is queued; read afterwards, it might already include the new run and
        // the loop would never end. With 4 runs behind it, the loop spins until the count is 5,
        // that is until Run has begun, not until it has finished. The DPC must therefore be able
        // to run without this thread's help.
        uint64_t before = started_;
        KeInsertQueueDpc(&dpc_, nullptr, nullptr);
        while (started_ == before) std::this_thread::yield();
    }
    void RunDeferred()
    {
        // Calls Run directly on this thread instead of queueing the DPC, so the members have been
        // asked by the time it returns.
        if (deferred_.exchange(false)) Run(&dpc_, this, nullptr, nullptr);
    }
    bool Deferred() const { return deferred_; }

    // The registry and its mutex are function statics, so the first group finds them ready.
    // Groups() is to be used only with this mutex held.
    static std::mutex& GroupsMutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<ServiceGroup*>& Groups()
    {
        static std::vector<ServiceGroup*> groups;
        return groups;
    }

private:
    static VOID NTAPI Run(PKDPC, PVOID context, PVOID, PVOID)
    {
        ServiceGroup* group = (ServiceGroup*)context;
        // Counted before any member is asked: ReleaseDeferred waits for this change to know the
        // service is under way.
        group->started_++;
        // The members are called from a copy with the mutex free, so a sink's service can call
        // AddMember without deadlock.
        std::vector<PSERVICESINK> members;
        {
            std::lock_guard<std::mutex> lock(group->mutex_);
            members = group->members_;
        }
        for (PSERVICESINK sink : members) sink->RequestService();
    }

    KDPC dpc_;
    // A flag, not a count: several notifications before the release become one service.
    std::atomic<bool> deferred_{false};
    // Number of runs begun, which ReleaseDeferred watches.
    std::atomic<uint64_t> started_{0};
    // Guards members_ only.
    std::mutex mutex_;
    std::vector<PSERVICESINK> members_;
};

} // namespace

// The cast holds only for groups made by PcNewServiceGroup, so a miniport must not supply an
// IServiceGroup of its own.
void ReleaseDeferredService(PSERVICEGROUP group) { static_cast<ServiceGroup*>(group)->ReleaseDeferred(); }
bool ServiceDeferred(PSERVICEGROUP group) { return static_cast<ServiceGroup*>(group)->Deferred(); }

namespace {

// The services held since the last frame run at the start of this one, on the clock's thread.
void RunDeferredServices(void*, uint64_t)
{
    // Held for the whole walk, so groups can neither join nor leave the registry while their
    // services run.
    std::lock_guard<std::mutex> lock(ServiceGroup::GroupsMutex());
    for (ServiceGroup* group : ServiceGroup::Groups()) group->RunDeferred();
}

// Keeps the frame handler from being added more than once per boot.
std::atomic<bool> g_deferredHandlerAdded{false};

// ---------------------------------------------------------------------------------------------
// Master DMA channel over the adapter's PDO's DMA adapter

class DmaChannel : public IDmaChannel, public RefCounted {
public:
    // Takes over the DMA adapter, which the destructor gives back through PutDmaAdapter.
    explicit DmaChannel(PDMA_ADAPTER adapter, ULONG maximum) : adapter_(adapter), maximum_(maximum) {}
    ~DmaChannel() override
    {
        // The buffer goes first, because freeing it needs the adapter's operations.
        FreeBuffer();
        if (adapter_) adapter_->DmaOperations->PutDmaAdapter(adapter_);
    }
    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, PVOID* out) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDmaChannel)) {
            *out = (IDmaChannel*)this;
            AddRefObject();
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    WINSIM_PC_UNKNOWN
    NTSTATUS STDMETHODCALLTYPE AllocateBuffer(ULONG size, PPHYSICAL_ADDRESS) override
    {
        // A channel has one buffer at a time. The old one is gone even if the new allocation
        // fails, and both sizes then read 0.
        FreeBuffer();
        // Fills logical_ with the address a device would use, which PhysicalAddress returns;
        // SystemAddress gives the CPU's pointer to the same memory.
        buffer_ = adapter_->DmaOperations->AllocateCommonBuffer(adapter_, size, &logical_, FALSE);
        if (!buffer_) return STATUS_INSUFFICIENT_RESOURCES;
        allocated_ = size_ = size;
        return STATUS_SUCCESS;
    }
    void STDMETHODCALLTYPE FreeBuffer() override
    {
        // Frees by allocated_, not size_. After allocating 4096 bytes and calling
        // SetBufferSize(1024), the adapter must still be told 4096.
        if (buffer_) adapter_->DmaOperations->FreeCommonBuffer(adapter_, allocated_, logical_, buffer_, FALSE);
        buffer_ = nullptr;
        allocated_ = size_ = 0;
    }
    ULONG STDMETHODCALLTYPE TransferCount() override { return maximum_; }
    ULONG STDMETHODCALLTYPE MaximumBufferSize() override { return maximum_; }
    ULONG STDMETHODCALLTYPE AllocatedBufferSize() override { return allocated_; }
    ULONG STDMETHODCALLTYPE BufferSize() override { return size_; }
    // Changes only the size BufferSize reports; the allocation and AllocatedBufferSize stay as
    // they are.
    void STDMETHODCALLTYPE SetBufferSize(ULONG size) override { size_ = size; }
    PVOID STDMETHODCALLTYPE SystemAddress() override { return buffer_; }
    PHYSICAL_ADDRESS STDMETHODCALLTYPE PhysicalAddress() override { return logical_; }
    PADAPTER_OBJECT STDMETHODCALLTYPE GetAdapterObject() override { return adapter_; }
    void STDMETHODCALLTYPE CopyTo(PVOID d, PVOID s, ULONG n) override { RtlCopyMemory(d, s, n); }
    void STDMETHODCALLTYPE CopyFrom(PVOID d, PVOID s, ULONG n) override { RtlCopyMemory(d, s, n); }

private:
    PDMA_ADAPTER adapter_;
    ULONG maximum_;
    PVOID buffer_ = nullptr;
    PHYSICAL_ADDRESS logical_{};
    ULONG allocated_ = 0;
    ULONG size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Ports

// Every port offers IPortEvents (unless a fault takes it away); events are recorded per port.
template <class Primary>
class PortBase : public Primary, public IPortEvents, public Port {
public:
    // Goes through Primary because the class has two IUnknown bases, and a direct cast would be
    // ambiguous. PortOfUnknown compares this pointer, so it must stay the one that QueryInterface
    // gives for IID_IUnknown.
    PUNKNOWN Unknown() override { return (PUNKNOWN)(Primary*)this; }
    // IUnknown, IPort and the port's own interface share one pointer, while IPortEvents is a
    // separate base with its own address. With the NoPortEvents fault set, a miniport sees a port
    // that lacks the events interface.
    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, PVOID* out) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPort) || IsEqualGUID(iid, PrimaryId())) {
            *out = (Primary*)this;
        } else if (IsEqualGUID(iid, IID_IPortEvents) && !CurrentFaults().NoPortEvents) {
            *out = (IPortEvents*)this;
        } else {
            *out = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        AddRefObject();
        return STATUS_SUCCESS;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

    // Starts the miniport, reads its filter description and copies it, and only then marks the
    // port usable. A failure on the way releases the miniport again, so a failed Init leaves the
    // port uninitialised.
    NTSTATUS STDMETHODCALLTYPE Init(PDEVICE_OBJECT device, PIRP irp, PUNKNOWN miniport, PUNKNOWN adapter,
                                    PRESOURCELIST resources) override
    {
        // A second Init would replace miniport pointers that still carry references.
        if (Initialised) return STATUS_INVALID_DEVICE_REQUEST;
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "IPort::Init", "called at IRQL %u", KeGetCurrentIrql());
        // Set before the miniport's Init runs, because the miniport may call back from there:
        // NewMasterDmaChannel and GetDeviceProperty both need it.
        Adapter = AdapterOf(device);
        if (!Adapter) return STATUS_INVALID_PARAMETER;
        NTSTATUS status = InitMiniport(miniport, adapter, resources);
        if (!NT_SUCCESS(status)) {
            // Also covers a miniport that was found but failed its own Init, whose interface
            // reference is already held.
            ReleaseMiniport();
            return status;
        }
        PPCFILTER_DESCRIPTOR description = nullptr;
        status = ((PMINIPORT)Miniport)->GetDescription(&description);
        if (!NT_SUCCESS(status) || !description) {
            ReleaseMiniport();
            // Success without a description still fails the Init, so the success status must not
            // be passed on.
            return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
        }
        CopyFilter(*description);
        // Power notification is optional. Without it the pointer stays null, and NotifyPower skips
        // the port.
        if (!NT_SUCCESS(Miniport->QueryInterface(IID_IPowerNotify, (PVOID*)&PowerNotify))) PowerNotify = nullptr;
        Initialised = true;
        // This reference belongs to the Unregistered list. PcRegisterSubdevice drops it when the
        // port is registered, StartAdapter when it was not.
        AddRefObject();
        std::lock_guard<std::mutex> lock(Lock());
        Adapter->Unregistered.push_back(this);
        return STATUS_SUCCESS;
    }
    NTSTATUS STDMETHODCALLTYPE GetDeviceProperty(DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                                                 PULONG result) override
    {
        // Answers from the PDO, so it works only once Init has found the adapter.
        return Adapter ? IoGetDeviceProperty(Adapter->Pdo, property, length, buffer, result) : STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS STDMETHODCALLTYPE NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG,
                                              PULONG) override
    {
        return STATUS_NOT_SUPPORTED;
    }

    // IPortEvents
    void STDMETHODCALLTYPE AddEventToEventList(PKSEVENT_ENTRY) override {}
    void STDMETHODCALLTYPE GenerateEventList(GUID* set, ULONG id, BOOL pinEvent, ULONG pinId, BOOL nodeEvent,
                                             ULONG nodeId) override
    {
        // Only pin capability changes are recorded. Other sets and a null set are dropped without
        // a sign to the caller, as the method returns nothing.
        if (!set || !IsEqualGUID(*set, KSEVENTSETID_PinCapsChange)) return;
        // The lock PinCapsEvents takes to copy the list.
        std::lock_guard<std::mutex> lock(EventsLock);
        Events.push_back({id, pinEvent != 0, pinId, nodeEvent != 0, nodeId});
    }

protected:
    // The id under which QueryInterface hands out the Primary interface.
    virtual const GUID& PrimaryId() = 0;
    // Must set Miniport and the typed pointer on success, and leave the typed pointer null if the
    // interface was not found, since ReleaseMiniport releases whatever is not null.
    virtual NTSTATUS InitMiniport(PUNKNOWN miniport, PUNKNOWN adapter, PRESOURCELIST resources) = 0;

    // Undoes InitMiniport. Miniport is only cleared, because it repeats one of the typed pointers
    // and has no reference of its own.
    void ReleaseMiniport()
    {
        if (PowerNotify) PowerNotify->Release();
        if (WaveMiniport) WaveMiniport->Release();
        if (TopologyMiniport) TopologyMiniport->Release();
        PowerNotify = nullptr;
        WaveMiniport = nullptr;
        TopologyMiniport = nullptr;
        Miniport = nullptr;
    }

    // Copies the descriptor arrays so that later requests can index them directly. The copy is
    // shallow: data ranges, GUIDs and automation tables stay in the miniport's memory and must
    // remain valid while the port is in use.
    void CopyFilter(const PCFILTER_DESCRIPTOR& d)
    {
        Filter.Descriptor = d;
        // Steps by the size the miniport states, since its entries may be longer than
        // PCPIN_DESCRIPTOR. With a PinSize of 120, pin 2 is read at byte 240.
        for (ULONG i = 0; i < d.PinCount; i++)
            Filter.Pins.push_back(*(const PCPIN_DESCRIPTOR*)((const UCHAR*)d.Pins + (size_t)i * d.PinSize));
        // Nodes use their stated stride in the same way; connections have a fixed layout and are
        // indexed directly.
        for (ULONG i = 0; i < d.NodeCount; i++)
            Filter.Nodes.push_back(*(const PCNODE_DESCRIPTOR*)((const UCHAR*)d.Nodes + (size_t)i * d.NodeSize));
        for (ULONG i = 0; i < d.ConnectionCount; i++) Filter.Connections.push_back(d.Connections[i]);
    }
};

// A port whose miniport has no streams: WaveMiniport stays null, so CreatePin refuses pins on it.
class TopologyPort : public PortBase<IPortTopology> {
protected:
    const GUID& PrimaryId() override { return IID_IPortTopology; }
    NTSTATUS InitMiniport(PUNKNOWN miniport, PUNKNOWN adapter, PRESOURCELIST resources) override
    {
        NTSTATUS status = miniport->QueryInterface(IID_IMiniportTopology, (PVOID*)&TopologyMiniport);
        if (!NT_SUCCESS(status)) {
            // Cleared so that ReleaseMiniport does not release a pointer that a failed query may
            // have left behind.
            TopologyMiniport = nullptr;
            return status;
        }
        // Set before the miniport's Init, so the port already knows its miniport if that Init
        // calls back.
        Miniport = TopologyMiniport;
        return TopologyMiniport->Init(adapter, resources, this);
    }
};

// Can be created and queried, but its Init always answers STATUS_NOT_SUPPORTED. It therefore never
// becomes initialised, and PcRegisterSubdevice refuses it.
class WaveCyclicPort : public PortBase<IPortWaveCyclic> {
public:
    void STDMETHODCALLTYPE Notify(PSERVICEGROUP group) override
    {
        if (group) group->RequestService();
    }

protected:
    const GUID& PrimaryId() override { return IID_IPortWaveCyclic; }
    NTSTATUS InitMiniport(PUNKNOWN, PUNKNOWN, PRESOURCELIST) override { return STATUS_NOT_SUPPORTED; }
};

class WavePciPort : public PortBase<IPortWavePci> {
public:
    // The group's service runs as a DPC on the machine clock, never inside the caller.
    void STDMETHODCALLTYPE Notify(PSERVICEGROUP group) override
    {
        if (!group) return;
        // In Concurrent mode the service is only marked as held; ReleaseDeferred or the next frame
        // runs it. Otherwise its DPC is queued right away.
        if (CurrentServiceMode() == ServiceMode::Concurrent) static_cast<ServiceGroup*>(group)->Defer();
        else group->RequestService();
    }
    NTSTATUS STDMETHODCALLTYPE NewMasterDmaChannel(PDMACHANNEL* channel, PUNKNOWN, POOL_TYPE, PRESOURCELIST,
                                                   BOOLEAN scatterGather, BOOLEAN dma32, BOOLEAN dma64,
                                                   BOOLEAN ignoreCount, DMA_WIDTH width, DMA_SPEED speed,
                                                   ULONG maximumLength, ULONG) override
    {
        *channel = nullptr;
        // The adapter is known only from Init on, so a channel asked for earlier is refused, with
        // the same status as the injected fault.
        if (!Adapter || CurrentFaults().FailMasterDmaChannel) return STATUS_INSUFFICIENT_RESOURCES;
        DEVICE_DESCRIPTION description;
        // Fields not set below must read as zero.
        RtlZeroMemory(&description, sizeof(description));
        description.Version = DEVICE_DESCRIPTION_VERSION;
        description.Master = TRUE;
        description.ScatterGather = scatterGather;
        description.Dma32BitAddresses = dma32;
        description.Dma64BitAddresses = dma64;
        description.IgnoreCount = ignoreCount;
        description.DmaWidth = width;
        description.DmaSpeed = speed;
        description.MaximumLength = maximumLength;
        ULONG mapRegisters = 0;
        PDMA_ADAPTER dma = IoGetDmaAdapter(Adapter->Pdo, &description, &mapRegisters);
        if (!dma) return STATUS_INSUFFICIENT_RESOURCES;
        *channel = new DmaChannel(dma, maximumLength);
        return STATUS_SUCCESS;
    }

protected:
    const GUID& PrimaryId() override { return IID_IPortWavePci; }
    NTSTATUS InitMiniport(PUNKNOWN miniport, PUNKNOWN adapter, PRESOURCELIST resources) override
    {
        NTSTATUS status = miniport->QueryInterface(IID_IMiniportWavePci, (PVOID*)&WaveMiniport);
        if (!NT_SUCCESS(status)) {
            // Nulled for the same reason as in the topology port: the failure path releases any
            // pointer that is not null.
            WaveMiniport = nullptr;
            return status;
        }
        Miniport = WaveMiniport;
        PSERVICEGROUP group = nullptr;
        // The miniport may return a service group here; the pointer starts as null so that one
        // which returns none is handled too.
        status = WaveMiniport->Init(adapter, resources, this, &group);
        if (group) group->Release(); // the miniport-wide group is not used by this port
        return status;
    }
};

// ---------------------------------------------------------------------------------------------
// Adapter device: PnP and power

AdapterDevice** AdapterSlot(PDEVICE_OBJECT device) { return (AdapterDevice**)device->DeviceExtension; }

// Stops the completion at this driver, so the IRP belongs to ForwardAndWait's caller again, who
// must complete it.
NTSTATUS NTAPI SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and returns once the drivers below are done with it. The event lives on this
// stack, so the function must not return before SignalDone has run: either the call below has
// finished already, or the wait covers it.
NTSTATUS ForwardAndWait(AdapterDevice* a, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copied, not skipped, because a completion routine needs a stack location below this driver's
    // own.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(a->Lower, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The status comes from the IRP, because IoCallDriver may have returned only STATUS_PENDING.
    return irp->IoStatus.Status;
}

// Gives the IRP away: the drivers below may complete it, so callers must not touch it afterwards.
NTSTATUS PassDown(AdapterDevice* a, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(a->Lower, irp);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the argument, since the IRP may be gone once it has been completed.
    return status;
}

// Releases every subdevice of the adapter: pins closed, miniports released, and the port
// objects gone, or the verifier stops the machine.
void TeardownSubdevices(AdapterDevice* a)
{
    std::vector<AdapterDevice::Registration> regs;
    {
        std::lock_guard<std::mutex> lock(Lock());
        // Taking the list away in one step hides the subdevices from OpenFilter and PortOfUnknown,
        // and lets the tear-down run without the lock, which ReleasePinStream needs.
        regs.swap(a->Subdevices);
        auto& c = S().connections;
        // The index moves only when nothing is erased: after removing entry 1, the former entry 2
        // is at 1 and must be looked at next.
        for (size_t i = 0; i < c.size();)
            if (c[i].Device == a->Self) c.erase(c.begin() + i);
            else i++;
    }
    // All ports are torn down before any is checked, because the miniport of one subdevice may
    // hold a reference on the port of another.
    for (auto& r : regs) r.Object->Teardown();
    for (auto& r : regs) {
        // One reference for the registration and one for each open filter, so two open filters
        // make 3. Pins have given theirs back during Teardown.
        LONG expected = 1 + r.Object->OpenFilters.load();
        if (r.Object->References() != expected)
            VerifierFail("port-class reference leaked", "PcUnregisterSubdevice",
                         "the port of a subdevice has %d references left at its tear-down (%d expected)",
                         (int)r.Object->References(), (int)expected);
        // Drops the registration's reference. A port with open filters lives on until the last
        // CloseFilter.
        r.Object->ReleaseObject();
    }
}

// Collects the sinks under the lock and calls them without it, so a miniport's handler may use
// routines that take the lock.
void NotifyPower(AdapterDevice* a, DEVICE_POWER_STATE state)
{
    std::vector<PPOWERNOTIFY> sinks;
    {
        std::lock_guard<std::mutex> lock(Lock());
        for (auto& r : a->Subdevices)
            if (r.Object->PowerNotify) sinks.push_back(r.Object->PowerNotify);
    }
    POWER_STATE ps;
    ps.DeviceState = state;
    for (PPOWERNOTIFY sink : sinks) sink->PowerChangeNotify(ps);
}

NTSTATUS StartAdapter(AdapterDevice* a, PIRP irp)
{
    // The bus must have started the device before the adapter touches it, and if that fails the
    // start routine is not called.
    NTSTATUS status = ForwardAndWait(a, irp);
    if (NT_SUCCESS(status)) {
        ResourceList* resources = new ResourceList;
        status = a->StartDevice(a->Self, irp, resources);
        // Gives up this function's reference; a miniport that wants to keep the list must have
        // taken its own.
        resources->ReleaseObject();
        std::vector<Port*> orphans;
        {
            std::lock_guard<std::mutex> lock(Lock());
            // What is left here was initialised but never registered, for example because
            // registration failed or the start routine gave up in between.
            orphans.swap(a->Unregistered);
        }
        for (Port* port : orphans) {
            // Releasing the object alone might not free it, since its miniport can hold the port
            // in turn; Teardown lets go of the miniport first.
            port->Teardown();
            port->ReleaseObject();
        }
        Log("StartDevice -> " + Hex(status));
    }
    // ForwardAndWait stopped the completion, so the IRP has to be completed here.
    return Complete(irp, status);
}

NTSTATUS DispatchPnp(AdapterDevice* a, PIRP irp)
{
    // Kept apart because the remove branch still needs the device after the adapter object is
    // deleted.
    PDEVICE_OBJECT self = a->Self;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return StartAdapter(a, irp);
    case IRP_MN_STOP_DEVICE:
        // The AdapterDevice stays in place, so a later start can register subdevices anew.
        TeardownSubdevices(a);
        return PassDown(a, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // Done before the IRP goes down, while the stack below still works for miniports that are
        // stopping their streams.
        TeardownSubdevices(a);
        NTSTATUS status = PassDown(a, irp);
        {
            std::lock_guard<std::mutex> lock(Lock());
            auto& list = S().adapters;
            // Taken off the list before the delete, so that walks over the adapters never meet a
            // freed one.
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == a) {
                    list.erase(it);
                    break;
                }
        }
        // Detaching uses a->Lower and so must come before the delete; the device itself goes last.
        IoDetachDevice(a->Lower);
        *AdapterSlot(self) = nullptr;
        delete a;
        IoDeleteDevice(self);
        return status;
    }
    default:
        return PassDown(a, irp);
    }
}

// Runs when the device request is finished. Its context is the system IRP that SystemPowerReturned
// held back, which now takes over the device request's status and is completed.
VOID NTAPI DevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus)
{
    PIRP systemIrp = (PIRP)context;
    systemIrp->IoStatus.Status = ioStatus->Status;
    PoStartNextPowerIrp(systemIrp);
    IoCompleteRequest(systemIrp, IO_NO_INCREMENT);
}

// The system request came back from below: the device request follows.
NTSTATUS NTAPI SystemPowerReturned(PDEVICE_OBJECT device, PIRP irp, PVOID)
{
    AdapterDevice* a = AdapterOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // If the drivers below refused the system request, no device request follows and the
    // completion simply goes on.
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        PoStartNextPowerIrp(irp);
        return STATUS_CONTINUE_COMPLETION;
    }
    POWER_STATE state;
    // Only the working state maps to D0; any sleep state or shutdown maps to D3.
    state.DeviceState = stack->Parameters.Power.State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    // Reuses the minor function, so a query leads to a device query and a set to a device set.
    NTSTATUS status = PoRequestPowerIrp(a->Pdo, stack->MinorFunction, state, DevicePowerDone, irp, nullptr);
    if (!NT_SUCCESS(status)) {
        // The device request could not be sent, so DevicePowerDone will not run; the system IRP
        // takes the error and completes now.
        irp->IoStatus.Status = status;
        PoStartNextPowerIrp(irp);
        return STATUS_CONTINUE_COMPLETION;
    }
    // Holds the system IRP until DevicePowerDone completes it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A system request goes down first and leads to a device request on its way back. That one arrives
// here as a request of its own, and the miniports hear of a set.
NTSTATUS DispatchPower(AdapterDevice* a, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    bool setOrQuery = stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER;
    if (setOrQuery && stack->Parameters.Power.Type == SystemPowerState) {
        // Must come before the IRP is passed down, as STATUS_PENDING is returned whatever the
        // lower driver answers.
        IoMarkIrpPending(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, SystemPowerReturned, nullptr, TRUE, TRUE, TRUE);
        PoCallDriver(a->Lower, irp);
        return STATUS_PENDING;
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
        // Only a real change is announced: a second D0 in a row is passed down without calling the
        // miniports.
        if (state != a->DevicePower) {
            a->DevicePower = state;
            NotifyPower(a, state);
            PoSetPowerState(a->Self, DevicePowerState, stack->Parameters.Power.State);
        }
    }
    // Has to be called while the IRP's current stack location is still this driver's, so it
    // precedes the skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(a->Lower, irp);
}

} // namespace

// Null for a device without an extension and for one whose slot has been cleared by removal or a
// failed attach.
AdapterDevice* AdapterOf(PDEVICE_OBJECT device)
{
    if (!device || !device->DeviceExtension) return nullptr;
    return *AdapterSlot(device);
}

// Finds only registered ports, by comparing the pointer itself, so the caller must pass the port's
// IUnknown identity. Takes Lock(), and the result carries no reference.
Port* PortOfUnknown(PUNKNOWN unknown)
{
    if (!unknown) return nullptr;
    std::lock_guard<std::mutex> lock(Lock());
    for (AdapterDevice* a : S().adapters)
        for (auto& r : a->Subdevices)
            if (r.Object->Unknown() == unknown) return r.Object;
    return nullptr;
}

std::mutex& Lock()
{
    static std::mutex m;
    return m;
}

// Takes Lock(), so it must be called after the caller's own locked block has ended.
void Log(const std::string& line)
{
    std::lock_guard<std::mutex> lock(Lock());
    S().history.push_back(line);
}

const Faults& CurrentFaults() { return S().faults; }
MappingShape CurrentMappingShape() { return S().shape; }

// A copy for walking without the lock held; it does not keep the adapters alive.
std::vector<AdapterDevice*> Adapters()
{
    std::lock_guard<std::mutex> lock(Lock());
    return S().adapters;
}

} // namespace detail

using namespace detail;

// A snapshot with each subdevice's name, class and devices; later registrations or removals do not
// change it.
std::vector<SubdeviceInfo> Subdevices()
{
    std::vector<SubdeviceInfo> out;
    std::lock_guard<std::mutex> lock(Lock());
    for (AdapterDevice* a : S().adapters)
        for (auto& r : a->Subdevices) out.push_back({a->Self, a->Pdo, WideFromWchar(r.Name), r.Object->ClassId});
    return out;
}

std::vector<PhysicalConnection> PhysicalConnections()
{
    std::lock_guard<std::mutex> lock(Lock());
    return S().connections;
}

std::vector<std::string> History()
{
    std::lock_guard<std::mutex> lock(Lock());
    return S().history;
}

void ClearHistory()
{
    std::lock_guard<std::mutex> lock(Lock());
    S().history.clear();
}

void SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(Lock());
    S().faults = faults;
}

void SetMappingShape(MappingShape shape)
{
    std::lock_guard<std::mutex> lock(Lock());
    S().shape = shape;
}

// The frame handler goes in before the first USB device is plugged (the bus adds its own then),
// so that held services run ahead of the frame's transfers.
void SetServiceMode(ServiceMode mode)
{
    S().service = mode;
    // Needs a booted machine, so Concurrent mode is to be set after boot. The handler stays when
    // the mode goes back to Clocked and then lets go of any service still held.
    if (mode == ServiceMode::Concurrent && winsim::Booted() && !g_deferredHandlerAdded.exchange(true)) {
        winsim::AddFrameHandler(RunDeferredServices, nullptr);
        // Clears the flag at shutdown, so the handler is added again after the next boot.
        winsim::AddShutdownHook([] { g_deferredHandlerAdded = false; });
    }
}
ServiceMode CurrentServiceMode() { return S().service; }

} // namespace winsim::portcls

using namespace winsim::portcls::detail;
using winsim::VerifierFail;

// -------------------------------------------------------------------------------------------------
// The exported functions

extern "C" {

NTSTATUS NTAPI PcDispatchIrp(PDEVICE_OBJECT device, PIRP irp)
{
    AdapterDevice* a = AdapterOf(device);
    // A device without an adapter has no lower device to pass the IRP to, so it is completed here.
    if (!a) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_PNP:
        return DispatchPnp(a, irp);
    case IRP_MJ_POWER:
        return DispatchPower(a, irp);
    case IRP_MJ_SYSTEM_CONTROL:
        return PassDown(a, irp);
    default:
        // Kernel streaming reaches the filters through the machine's calls, not IRPs.
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// The IRP comes back to the caller uncompleted, and the caller must complete it. Without an
// adapter it is not touched at all.
NTSTATUS NTAPI PcForwardIrpSynchronous(PDEVICE_OBJECT device, PIRP irp)
{
    AdapterDevice* a = AdapterOf(device);
    return a ? ForwardAndWait(a, irp) : STATUS_INVALID_DEVICE_REQUEST;
}

// Sends all six major functions to PcDispatchIrp. Create, close and device control have no branch
// there and are completed with STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS NTAPI PcInitializeAdapterDriver(PDRIVER_OBJECT driver, PUNICODE_STRING, PDRIVER_ADD_DEVICE addDevice)
{
    if (!driver || !addDevice) return STATUS_INVALID_PARAMETER;
    driver->DriverExtension->AddDevice = addDevice;
    driver->MajorFunction[IRP_MJ_PNP] = PcDispatchIrp;
    driver->MajorFunction[IRP_MJ_POWER] = PcDispatchIrp;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = PcDispatchIrp;
    driver->MajorFunction[IRP_MJ_CREATE] = PcDispatchIrp;
    driver->MajorFunction[IRP_MJ_CLOSE] = PcDispatchIrp;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = PcDispatchIrp;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PcAddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, PCPFNSTARTDEVICE startDevice,
                                  ULONG maxObjects, ULONG extensionSize)
{
    // The extension must at least hold port class's area; the adapter's own data starts
    // PORT_CLASS_DEVICE_EXTENSION_SIZE bytes in.
    if (!driver || !pdo || !startDevice || extensionSize < PORT_CLASS_DEVICE_EXTENSION_SIZE)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, extensionSize, nullptr, FILE_DEVICE_KS, FILE_DEVICE_SECURE_OPEN | FILE_AUTOGENERATED_DEVICE_NAME,
                                     FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    AdapterDevice* a = new AdapterDevice;
    a->Self = device;
    a->Pdo = pdo;
    a->StartDevice = startDevice;
    a->MaxObjects = maxObjects;
    // Port class's area first; the adapter's block behind it is the adapter's to fill.
    RtlZeroMemory(device->DeviceExtension, PORT_CLASS_DEVICE_EXTENSION_SIZE);
    *AdapterSlot(device) = a;
    // The slot is filled before the device joins the stack, so an IRP that arrives right after
    // finds its adapter.
    a->Lower = IoAttachDeviceToDeviceStack(device, pdo);
    if (!a->Lower) {
        *AdapterSlot(device) = nullptr;
        // Undoes the steps in reverse; the adapter is not on the list yet, so nothing has to be
        // removed there.
        delete a;
        IoDeleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }
    device->Flags |= DO_POWER_PAGABLE;
    // A device created in AddDevice has to clear this flag itself, as the I/O manager does it only
    // for devices made in DriverEntry.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    {
        std::lock_guard<std::mutex> lock(Lock());
        winsim::portcls::detail::S().adapters.push_back(a);
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PcNewPort(PPORT* out, REFCLSID classId)
{
    if (!out) return STATUS_INVALID_PARAMETER;
    // Two views of one object: the Port base, through which ClassId is set, and the COM interface
    // for the caller. Their addresses can differ, so each is converted from the concrete type.
    Port* port;
    PPORT iface;
    if (IsEqualGUID(classId, CLSID_PortWavePci)) {
        auto* p = new WavePciPort;
        port = p;
        // The same pointer Unknown() returns, so the adapter can later pass it to
        // PcRegisterPhysicalConnection.
        iface = (IPortWavePci*)p;
    } else if (IsEqualGUID(classId, CLSID_PortTopology)) {
        auto* p = new TopologyPort;
        port = p;
        iface = (IPortTopology*)p;
    } else if (IsEqualGUID(classId, CLSID_PortWaveCyclic)) {
        auto* p = new WaveCyclicPort;
        port = p;
        iface = (IPortWaveCyclic*)p;
    } else {
        *out = nullptr;
        return STATUS_NOT_SUPPORTED;
    }
    port->ClassId = classId;
    *out = iface;
    return STATUS_SUCCESS;
}

// Moves an initialised port from the Unregistered list to Subdevices under the given name and logs
// the outcome, failures included. A port refused here stays on the Unregistered list, and
// StartAdapter tears it down.
NTSTATUS NTAPI PcRegisterSubdevice(PDEVICE_OBJECT device, PWSTR name, PUNKNOWN unknown)
{
    AdapterDevice* a = AdapterOf(device);
    if (!a || !name || !unknown) return STATUS_INVALID_PARAMETER;
    std::string utf8 = winsim::Utf8FromWide(winsim::WideFromWchar(name));
    PPORT port = nullptr;
    NTSTATUS status = unknown->QueryInterface(IID_IPort, (PVOID*)&port);
    Port* object = nullptr;
    if (NT_SUCCESS(status)) {
        // A cross-cast from the interface to the Port base of the same object; it gives null for
        // an IPort that is not one of the ports here.
        object = dynamic_cast<Port*>((IPort*)port);
        if (!object || !object->Initialised) status = STATUS_INVALID_DEVICE_REQUEST;
    }
    const winsim::portcls::Faults& faults = CurrentFaults();
    // The injected fault strikes only the subdevice with this name, before any list has changed.
    if (NT_SUCCESS(status) && !faults.FailRegister.empty() && winsim::WideFromWchar(name) == faults.FailRegister)
        status = faults.FailRegisterStatus;
    if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> lock(Lock());
        // The limit comes from PcAddAdapterDevice: with MaxObjects at 2, the third registration is
        // refused.
        if (a->Subdevices.size() >= a->MaxObjects) status = STATUS_INSUFFICIENT_RESOURCES;
        else {
            a->Subdevices.push_back({name, object}); // keeps the reference QueryInterface took
            auto& orphans = a->Unregistered;
            for (auto it = orphans.begin(); it != orphans.end(); ++it)
                if (*it == object) {
                    orphans.erase(it);
                    // Drops the reference Init took for the list; the port survives, as the
                    // registration holds one.
                    object->ReleaseObject();
                    break;
                }
        }
    }
    // Gives back the reference from QueryInterface, which on success belongs to the registration.
    if (!NT_SUCCESS(status) && port) port->Release();
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%08X", (unsigned)status);
    Log(utf8 + " -> " + buf);
    return status;
}

NTSTATUS NTAPI PcRegisterPhysicalConnection(PDEVICE_OBJECT device, PUNKNOWN from, ULONG fromPin, PUNKNOWN to,
                                            ULONG toPin)
{
    AdapterDevice* a = AdapterOf(device);
    if (!a || !from || !to) return STATUS_INVALID_PARAMETER;
    // Both lookups take Lock() themselves, so they come before the lock below. A port not yet
    // registered is not found, so subdevices must be registered before they are connected.
    Port* fromPort = PortOfUnknown(from);
    Port* toPort = PortOfUnknown(to);
    if (!fromPort || !toPort) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(Lock());
    winsim::portcls::PhysicalConnection c;
    c.Device = device;
    for (auto& r : a->Subdevices) {
        // Two separate tests, because a connection may join two pins of the same subdevice.
        if (r.Object == fromPort) c.From = winsim::WideFromWchar(r.Name);
        if (r.Object == toPort) c.To = winsim::WideFromWchar(r.Name);
    }
    c.FromPin = fromPin;
    c.ToPin = toPin;
    winsim::portcls::detail::S().connections.push_back(c);
    return STATUS_SUCCESS;
}

// The outer unknown is ignored, so a group cannot be aggregated. The caller owns the new group's
// first reference.
NTSTATUS NTAPI PcNewServiceGroup(PSERVICEGROUP* out, PUNKNOWN)
{
    if (!out) return STATUS_INVALID_PARAMETER;
    *out = new ServiceGroup;
    return STATUS_SUCCESS;
}

} // extern "C"
