// The simulated USB host controller and root hub (see usb_host.h for timing and statuses).
//
// One lock guards the whole bus: device and pipe state, the schedules and the lists of
// finished requests. It is taken by the dispatch routine of the PDOs, by cancel routines, by the
// frame handler and by the completion DPC, and is never held while an IRP is completed or the
// PnP manager is called. Device models are called with it held (they never call back).
//
// A request lives in exactly one place until it is completed: the control queue of its device
// (done at the next frame), the schedule of its pipe, the finished list (completed
// in the next frame's DPC), the cancel-wait list (finished while its cancel routine was about to
// run) or the batch handed to the DPC.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "usb/usb_host.h"

#include <usbdlib.h>
#include <usbioctl.h>

#include "kernel/ring_queue.h"
#include "kernel/winsim_kernel.h"

namespace winsim::usb {
namespace {

constexpr ULONG kHubPoolTag = 'HbsU';
// DeviceOf compares this tag before it uses a device pointer from an extension, so a device object
// whose extension was not filled in by AttachDevice yields null instead of a stray pointer.
constexpr ULONG kPdoMagic = 0x4F445055; // "UPDO"
// Upper limit for NumberOfPackets in PrepareIso. It is tested before the descriptor table's size
// is computed, so the product in that size check stays small and cannot wrap, and it also bounds
// the per-packet tables of a Transfer.
constexpr ULONG kMaxIsoPackets = 1024;

// Many bus statuses share one IRP status, so a client that needs the exact cause has to read the
// URB header. A stall, for example, has no case here and becomes STATUS_UNSUCCESSFUL through the
// default, where codes without the error bit still count as success.
NTSTATUS IrpStatusFor(USBD_STATUS s) {
    switch (s) {
    case USBD_STATUS_SUCCESS:
        return STATUS_SUCCESS;
    case USBD_STATUS_CANCELED:
        return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
        return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
        return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INSUFFICIENT_RESOURCES:
    case USBD_STATUS_NO_BANDWIDTH:
        return STATUS_INSUFFICIENT_RESOURCES;
    case USBD_STATUS_BUFFER_TOO_SMALL:
        return STATUS_BUFFER_TOO_SMALL;
    case USBD_STATUS_NOT_SUPPORTED:
        return STATUS_NOT_SUPPORTED;
    case USBD_STATUS_ERROR_BUSY:
        return STATUS_DEVICE_BUSY;
    case USBD_STATUS_TIMEOUT:
        return STATUS_IO_TIMEOUT;
    default:
        return USBD_SUCCESS(s) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
}

struct HostDevice;
struct Transfer;

// One open endpoint. Its address is the pipe handle given to clients, so the object stays
// allocated until its device is freed. Choosing another setting or configuration only clears
// `valid` and takes the pipe out of the active list.
struct Pipe {
    HostDevice* device = nullptr;
    UCHAR address = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
    USHORT maxPacket = 0;
    UCHAR interval = 0;
    bool valid = true;
    bool halted = false;            // bulk and interrupt: stalled until reset
    RingQueue<Transfer*> schedule; // isochronous URBs in frame order; bulk and interrupt URBs in turn
    // Exclusive end of the reserved frames: an URB of 10 packets starting at frame 120 leaves 130
    // here, and the next ASAP URB starts there if the schedule is not empty. A pipe reset puts it
    // back to 0.
    uint64_t nextFrame = 0;         // first frame after the last scheduled URB
};

// The current setting of one interface; its address is the InterfaceHandle reported to the client.
// The pipes listed here are owned by HostDevice::allPipes, and the list is rebuilt when another
// alternate setting is selected.
struct InterfaceState {
    UCHAR number = 0;
    UCHAR alternate = 0;
    UCHAR cls = 0, subClass = 0, protocol = 0;
    std::vector<Pipe*> pipes;
};

// A selected configuration, whose address serves as the client's ConfigurationHandle.
// PrepareSelectInterface searches the stored descriptor, so the client may drop its own copy once
// the select request has been submitted.
struct Configuration {
    std::vector<uint8_t> descriptor; // the host's own copy of the selected configuration
    UCHAR value = 0;
    std::vector<std::unique_ptr<InterfaceState>> interfaces;

    InterfaceState* Find(UCHAR number) {
        for (auto& i : interfaces)
            if (i->number == number)
                return i.get();
        return nullptr;
    }
};

// An interface setting found in a configuration descriptor.
struct InterfaceSetting {
    USB_INTERFACE_DESCRIPTOR interface{};
    std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
};

// One interface record of a select request, validated at submission, filled at execution.
struct InterfacePlan {
    // Points into the client's URB. FillInterface writes the handles and pipe data through it when
    // the request runs, so the URB has to stay in place until then.
    PUSBD_INTERFACE_INFORMATION record = nullptr;
    InterfaceSetting setting;
};

// Decides where SubmitUrb puts a prepared request. The control, select and unconfigure actions
// wait in the device's control queue, isochronous and bulk or interrupt ones go to the schedule of
// their pipe, and NoBus goes straight to the finished list.
enum class Action {
    ControlTransfer,     // a request on the default pipe; data in `data`
    SelectConfiguration, // SET_CONFIGURATION, then SET_INTERFACE for non-zero settings
    Unconfigure,         // SET_CONFIGURATION 0
    SelectInterface,     // SET_INTERFACE
    Isochronous,
    BulkOrInterrupt,
    NoBus,               // answered by the host alone (frame number, abort, iso pipe reset)
};

// The host's record of one submitted URB, from SubmitUrb until CompletionDpc recycles it. It
// points to the IRP, URB, device and pipe without owning them; the configuration and plans belong
// to the record until the request is executed.
struct Transfer {
    PIRP irp = nullptr;
    PURB urb = nullptr;
    HostDevice* device = nullptr;
    Pipe* pipe = nullptr;
    UCHAR endpoint = 0; // for the statistics
    Action action = Action::NoBus;
    // Taken from a host-wide counter at submission. HandFinishedToDpc sorts by it, so requests
    // that end in the same frame complete in the order they were submitted, even if they come from
    // different pipes.
    uint64_t seq = 0;
    bool cancelCleared = false; // the cancel routine can no longer run for this IRP

    // Control transfers.
    SetupPacket setup{};
    PUCHAR data = nullptr;
    bool in = false;
    // True when SubmitUrb already ran the request on the bus. Execute then only finishes it with
    // the stored status, which keeps a device from seeing the same control request twice.
    bool executed = false;
    ULONG* lengthField = nullptr; // the URB's TransferBufferLength, set to the bytes moved

    // Select configuration / interface.
    std::unique_ptr<Configuration> configuration;
    std::vector<InterfacePlan> plans;

    // Isochronous, bulk and interrupt transfers.
    PUCHAR buffer = nullptr;
    ULONG total = 0; // bulk and interrupt: bytes asked for
    ULONG moved = 0; // bulk and interrupt: bytes moved so far
    uint64_t startFrame = 0;
    ULONG packets = 0;
    // Isochronous packets already served, and therefore the index of the next one. Packet k
    // belongs to frame startFrame + k, so with startFrame 100 and done 3 the next packet is due in
    // frame 103.
    ULONG done = 0;
    // Taken from the packet descriptors when the URB is validated. MovePacket uses these checked
    // values and does not read the client's offsets again, so a later change to the descriptors
    // cannot move a packet outside the buffer.
    std::vector<ULONG> offsets, lengths;

    USBD_STATUS usbd = USBD_STATUS_PENDING;
    NTSTATUS irpStatus = STATUS_SUCCESS; // when not STATUS_SUCCESS: the IRP status instead of usbd's
};

// All the host knows about one port's device. It may outlive its PDO: after removal it stays in
// the host's list until `outstanding` is zero, since transfers still on their way to completion
// point to it.
struct HostDevice {
    PDEVICE_OBJECT pdo = nullptr;
    UsbDeviceModel* model = nullptr;
    UsbDeviceIds ids;
    ULONG port = 0;
    bool detached = false;        // unplugged: the model is never called again
    bool started = false;
    bool surpriseRemoved = false;
    bool deleted = false;         // the PDO is gone; freed once nothing is outstanding
    USBD_STATUS errorStatus = USBD_STATUS_DEV_NOT_RESPONDING;
    DEVICE_POWER_STATE power = PowerDeviceD0;

    std::unique_ptr<Configuration> configuration;
    std::vector<std::unique_ptr<Configuration>> retired; // kept so stale handles stay distinct
    std::vector<std::unique_ptr<Pipe>> allPipes;         // every pipe ever opened (handles)
    // Same pipes as allPipes, keyed by address, so that LookupPipe can test a client's handle
    // without dereferencing it.
    std::unordered_set<Pipe*> pipeSet;
    // The pipes OnFrame serves. Only OpenPipe adds to it and only InvalidatePipe removes from it,
    // and neither may run while OnFrame is walking the list.
    std::vector<Pipe*> activePipes;
    RingQueue<Transfer*> controlQueue;
    std::map<UCHAR, PipeStatistics> stats;
    // Per endpoint address, how many coming isochronous URBs are to fail and with what status.
    // FailNextIsoUrbs fills it and PrepareIso counts it down.
    std::map<UCHAR, std::pair<ULONG, USBD_STATUS>> isoFaults;
    // Raised in SubmitUrb once a request is accepted for later completion and lowered in
    // CompletionDpc. Requests completed inside the dispatch routine never enter the count.
    ULONG outstanding = 0; // transfers not yet completed
    // Receives IN packets from the model before they are copied to the client, so that a length
    // beyond the packet can be cut and a failed packet leaves the client's buffer unchanged. Its
    // storage is kept from one packet to the next.
    std::vector<uint8_t> scratch;
};

struct PdoExtension {
    ULONG magic;
    HostDevice* device;
};

// State shared by all simulated ports. A finished transfer moves from `finished` to `batch` in
// OnFrame and from there to `completing` in the DPC, with `cancelWait` as a side stop for an IRP
// whose cancel routine has been taken but has not yet run.
struct Host {
    std::mutex lock;
    PDRIVER_OBJECT driver = nullptr;
    bool frameHandlerAdded = false;
    bool syncFailure = false;
    bool dpcReady = false;
    KDPC dpc{};
    uint64_t seq = 0;
    std::vector<HostDevice*> devices;
    // Lets CancelRoutine, which is given only an IRP, find the transfer. An entry is removed
    // before its IRP is completed, because the client may submit the same IRP again from its
    // completion routine.
    std::unordered_map<PIRP, Transfer*> byIrp;
    std::vector<std::unordered_map<PIRP, Transfer*>::node_type> spareNodes; // byIrp's, for reuse
    std::vector<Transfer*> finished;   // completed in the next frame's DPC
    std::vector<Transfer*> cancelWait; // finished, cancel routine about to run
    std::vector<Transfer*> batch;      // handed to the DPC
    // Power requests completed later (power::PdoCompletion::Deferred): in the next frame's DPC.
    KDPC powerDpc{};
    // DispatchPower appends here, OnFrame moves the entries to powerBatch, and PowerCompletionDpc
    // completes them. The IRPs already carry their final status while they wait.
    std::vector<PIRP> powerPending;
    std::vector<PIRP> powerBatch;
    // Transfer records for reuse: streaming submits URBs every frame, and allocating a record
    // (with its packet tables) per URB would cost an allocation each.
    std::vector<Transfer*> spare;
    // The lists' second buffers, swapped in and out so that a frame allocates nothing.
    std::vector<Transfer*> handing, completing;
};

Host& TheHost() {
    static Host* host = new Host; // never destroyed: frame handlers may outlive static destructors
    return *host;
}

// A transfer record in its initial state (host lock held).
Transfer* NewTransfer() {
    Host& h = TheHost();
    if (h.spare.empty())
        return new Transfer;
    Transfer* t = h.spare.back();
    h.spare.pop_back();
    return t;
}

// Back to the spares, emptied but keeping the capacity of its tables (host lock held).
void RecycleTransfer(Transfer* t) {
    // The tables are moved out first because assigning a fresh Transfer would replace them and
    // lose their capacity. The assignment also frees a configuration that a failed select request
    // left in the record.
    std::vector<ULONG> offsets = std::move(t->offsets), lengths = std::move(t->lengths);
    std::vector<InterfacePlan> plans = std::move(t->plans);
    *t = Transfer{};
    offsets.clear();
    lengths.clear();
    plans.clear();
    t->offsets = std::move(offsets);
    t->lengths = std::move(lengths);
    t->plans = std::move(plans);
    TheHost().spare.push_back(t);
}

// Returns null for a device object that is not one of these PDOs and also for a PDO whose removal
// has cleared the device pointer. Dispatch routines rely on that null to answer requests that
// arrive after the device is gone.
HostDevice* DeviceOf(PDEVICE_OBJECT pdo) {
    if (pdo == nullptr || pdo->DeviceExtension == nullptr)
        return nullptr;
    auto* ext = static_cast<PdoExtension*>(pdo->DeviceExtension);
    return ext->magic == kPdoMagic ? ext->device : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Finishing and completing requests (host lock held unless said otherwise)

void WriteResult(Transfer* t) {
    // A client can submit an IRP without an URB; such a request is failed through its IRP status
    // alone.
    if (t->urb != nullptr)
        t->urb->UrbHeader.Status = t->usbd;
}

// The request is done: it goes to the finished list, to be completed in the next frame's DPC.
void Finish(Transfer* t, USBD_STATUS status) {
    // The caller must already have taken the transfer off its queue or schedule. Finish does not
    // unlink it, and a transfer left in two places would be completed and recycled while the bus
    // still serves it.
    t->usbd = status;
    WriteResult(t);
    TheHost().finished.push_back(t);
}

// Marks the packets that never went over the bus and sets the URB's totals.
void FinishIso(Transfer* t, USBD_STATUS overrideStatus) {
    // With 10 packets of which 4 were served before an abort, packets 4 to 9 are marked here. That
    // mark is itself an error code, so ErrorCount becomes 6 plus any failures among the first
    // four.
    auto& iso = t->urb->UrbIsochronousTransfer;
    PUSBD_ISO_PACKET_DESCRIPTOR packets = iso.IsoPacket;
    for (ULONG i = t->done; i < t->packets; ++i) {
        packets[i].Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
        if (t->in)
            packets[i].Length = 0;
    }
    ULONG errors = 0;
    ULONG received = 0;
    // For IN, the total counts only packets that ended without error. The data is not packed
    // together: each packet stays at its own offset, and the client has to read the lengths per
    // packet.
    for (ULONG i = 0; i < t->packets; ++i) {
        if (USBD_ERROR(packets[i].Status))
            ++errors;
        else if (t->in)
            received += packets[i].Length;
    }
    iso.ErrorCount = errors;
    if (t->in)
        iso.TransferBufferLength = received;
    // A transfer that ran to its end fails as a whole only if all its packets failed; one good
    // packet keeps the URB successful, with the failures visible in the packet descriptors. A
    // status passed in by an abort or cancel takes precedence over this rule.
    USBD_STATUS status = overrideStatus;
    if (status == USBD_STATUS_SUCCESS && errors == t->packets)
        status = USBD_STATUS_ISOCH_REQUEST_FAILED;
    Finish(t, status);
}

// Bulk and interrupt URBs report the bytes moved, whatever the outcome.
void FinishBulk(Transfer* t, USBD_STATUS status) {
    t->urb->UrbBulkOrInterruptTransfer.TransferBufferLength = t->moved;
    Finish(t, status);
}

// The way to end a transfer whose kind the caller does not know. Going straight to Finish would
// leave an isochronous URB's packet table, or a bulk URB's byte count, without its results.
void FinishAny(Transfer* t, USBD_STATUS status) {
    if (t->action == Action::Isochronous)
        FinishIso(t, status);
    else if (t->action == Action::BulkOrInterrupt)
        FinishBulk(t, status);
    else
        Finish(t, status);
}

// Drops every scheduled URB of a pipe with the given status.
void FlushPipe(Pipe* p, USBD_STATUS status) {
    // The transfer is popped before it is finished, so it is never on two lists. The pipe itself
    // stays open and active, and new URBs can follow.
    while (!p->schedule.empty()) {
        Transfer* t = p->schedule.front();
        p->schedule.pop_front();
        FinishAny(t, status);
    }
}

// Flushing comes first, while the pipe is still among the active ones. The object remains in
// allPipes and pipeSet, so a client that still uses the old handle is turned away by the `valid`
// test in LookupPipe.
void InvalidatePipe(HostDevice* d, Pipe* p, USBD_STATUS status) {
    FlushPipe(p, status);
    p->valid = false;
    d->activePipes.erase(std::remove(d->activePipes.begin(), d->activePipes.end(), p), d->activePipes.end());
}

// Closes the pipes and moves the configuration to the retired list, which leaves d->configuration
// null. Because a retired object keeps its address, a later configuration cannot be given the same
// handle value, and a stale handle fails the comparison in PrepareSelectInterface.
void RetireConfiguration(HostDevice* d, USBD_STATUS status) {
    if (!d->configuration)
        return;
    for (auto& i : d->configuration->interfaces)
        for (Pipe* p : i->pipes)
            InvalidatePipe(d, p, status);
    d->retired.push_back(std::move(d->configuration));
}

// Everything pending on the device ends with `status`.
void FlushDevice(HostDevice* d, USBD_STATUS status) {
    // Ends the queued work but leaves the configuration and its pipes open. Callers that must also
    // invalidate the handles follow it with RetireConfiguration, as the remove request does.
    while (!d->controlQueue.empty()) {
        Transfer* t = d->controlQueue.front();
        d->controlQueue.pop_front();
        Finish(t, status);
    }
    for (Pipe* p : d->activePipes)
        FlushPipe(p, status);
}

// Removes a request from wherever it waits for the bus; false if it is not waiting there.
bool Unqueue(Transfer* t) {
    // The control queue is searched first, then the schedule of the transfer's pipe. Taking an
    // isochronous URB out of the middle does not shift the later ones: they keep their start
    // frames, and its frames simply pass unused.
    HostDevice* d = t->device;
    auto it = std::find(d->controlQueue.begin(), d->controlQueue.end(), t);
    if (it != d->controlQueue.end()) {
        d->controlQueue.erase(it);
        return true;
    }
    if (t->pipe != nullptr) {
        auto& s = t->pipe->schedule;
        auto jt = std::find(s.begin(), s.end(), t);
        if (jt != s.end()) {
            s.erase(jt);
            return true;
        }
    }
    return false;
}

VOID CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    // The I/O manager calls a cancel routine with the cancel spin lock held and expects it to be
    // released here. It is released before the host lock is taken, so this routine never holds
    // both.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Host& h = TheHost();
    std::lock_guard<std::mutex> guard(h.lock);
    auto found = h.byIrp.find(irp);
    if (found == h.byIrp.end())
        return;
    Transfer* t = found->second;
    // From here HandFinishedToDpc no longer tries to withdraw the cancel routine and may complete
    // the IRP as soon as it finds it in the finished list.
    t->cancelCleared = true;
    auto w = std::find(h.cancelWait.begin(), h.cancelWait.end(), t);
    if (w != h.cancelWait.end()) {
        // Already done on the bus: it completes with what it did.
        h.cancelWait.erase(w);
        h.finished.push_back(t);
        return;
    }
    if (std::find(h.finished.begin(), h.finished.end(), t) != h.finished.end())
        return; // done, and now free to be completed
    // Still waiting for the bus, or partly served: it ends as cancelled and keeps what was moved.
    // FinishAny records the bytes of a bulk URB and the served packets of an isochronous one.
    if (Unqueue(t))
        FinishAny(t, USBD_STATUS_CANCELED);
}

// Moves the finished requests, in submission order, to the DPC's batch. Host lock held.
bool HandFinishedToDpc() {
    // Returns whether the DPC has work, which includes a batch left from an earlier frame that it
    // has not fetched yet.
    Host& h = TheHost();
    if (h.finished.empty())
        return !h.batch.empty();
    std::vector<Transfer*>& ready = h.handing;
    ready.clear();
    // Swapping exchanges the two buffers, so `finished` starts out empty but with capacity from an
    // earlier frame, and the loop below works on a list that nothing else appends to.
    ready.swap(h.finished);
    std::sort(ready.begin(), ready.end(), [](Transfer* a, Transfer* b) { return a->seq < b->seq; });
    for (Transfer* t : ready) {
        if (!t->cancelCleared) {
            // An IRP may be completed only after its cancel routine has been withdrawn or has run.
            // A null result means that cancellation already took the routine; completing now would
            // let that routine work on a completed IRP, so the transfer waits in cancelWait.
            if (IoSetCancelRoutine(t->irp, nullptr) == nullptr) {
                h.cancelWait.push_back(t); // its cancel routine runs now and hands it back
                continue;
            }
            t->cancelCleared = true;
        }
        h.batch.push_back(t);
    }
    return !h.batch.empty();
}

// Used for requests that were counted as in flight. Failures completed inside the dispatch routine
// keep their own counts in SubmitUrb and do not come through here.
void CountCompletion(HostDevice* d, UCHAR endpoint, USBD_STATUS status) {
    PipeStatistics& s = d->stats[endpoint];
    if (s.UrbsInFlight > 0)
        --s.UrbsInFlight;
    ++s.UrbsCompleted;
    if (USBD_ERROR(status))
        ++s.UrbsFailed;
}

// Fetches batches until it finds an empty one, so transfers handed over while it is completing
// others are taken in the same run. Bookkeeping is done under the lock, completion without it.
VOID CompletionDpc(PKDPC, PVOID, PVOID, PVOID) {
    Host& h = TheHost();
    for (;;) {
        std::vector<Transfer*>& batch = h.completing; // DPCs run on the clock's thread only
        {
            std::lock_guard<std::mutex> guard(h.lock);
            batch.clear();
            batch.swap(h.batch);
            for (Transfer* t : batch) {
                // The map node is taken out whole and kept; SubmitUrb gives it a new key later, so
                // steady streaming does not allocate a node per URB.
                auto node = h.byIrp.extract(t->irp);
                if (!node.empty())
                    h.spareNodes.push_back(std::move(node));
                CountCompletion(t->device, t->endpoint, t->usbd);
                // After this the device may be freed by a frame, so nothing below may use
                // t->device.
                --t->device->outstanding;
            }
        }
        if (batch.empty())
            return;
        for (Transfer* t : batch) {
            PIRP irp = t->irp;
            // The status is worked out before the record is recycled, since recycling resets both
            // fields it depends on. Information stays 0 because byte counts are reported in the
            // URB.
            irp->IoStatus.Status = t->irpStatus != STATUS_SUCCESS ? t->irpStatus : IrpStatusFor(t->usbd);
            irp->IoStatus.Information = 0;
            {
                std::lock_guard<std::mutex> guard(h.lock);
                RecycleTransfer(t);
            }
            // Called without the host lock: a completion routine commonly submits the next URB at
            // once, and SubmitUrb takes the same non-recursive mutex. The record is already back
            // among the spares, so that submission can reuse it.
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }
}

// Completes the power requests that were left pending to the next frame.
VOID PowerCompletionDpc(PKDPC, PVOID, PVOID, PVOID) {
    Host& h = TheHost();
    std::vector<PIRP> batch;
    {
        // The list is taken in one swap and the lock dropped, because completing a power IRP may
        // bring a new request into the dispatch routines.
        std::lock_guard<std::mutex> guard(h.lock);
        batch.swap(h.powerBatch);
    }
    for (PIRP irp : batch)
        IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// ---------------------------------------------------------------------------------------------
// The bus: control transfers and isochronous packets (host lock held)

USBD_STATUS StatusOf(HostDevice* d, UsbResult r) {
    // A transmission error is reported with the status configured for the device through
    // SetTransferErrorStatus. Nak has no case and would come out as a device that does not
    // respond, so ServeBulk handles it before calling here for OUT packets.
    switch (r) {
    case UsbResult::Ok:
        return USBD_STATUS_SUCCESS;
    case UsbResult::Stall:
        return USBD_STATUS_STALL_PID;
    case UsbResult::Error:
        return d->errorStatus;
    case UsbResult::NoDevice:
    default:
        return USBD_STATUS_DEV_NOT_RESPONDING;
    }
}

// One control transfer on the default pipe. For IN requests at most wLength bytes reach `data`.
USBD_STATUS ControlOnBus(HostDevice* d, const SetupPacket& setup, PUCHAR data, ULONG* moved, uint64_t frame) {
    *moved = 0;
    // A detached device's model may no longer be called, so this test must come before Present().
    // A model that reports itself absent before DetachDevice was called gives the other status.
    if (d->detached)
        return USBD_STATUS_DEVICE_GONE;
    if (!d->model->Present())
        return USBD_STATUS_DEV_NOT_RESPONDING;
    bool in = (setup.bmRequestType & 0x80) != 0;
    // The model works on a private buffer of exactly wLength bytes. The client's buffer changes
    // only after a successful IN, and with wLength 0 `data` may be null because it is never
    // touched.
    std::vector<uint8_t> bounce(setup.wLength);
    if (!in && setup.wLength != 0)
        memcpy(bounce.data(), data, setup.wLength);
    uint32_t transferred = 0;
    UsbResult r = d->model->Control(setup, bounce.data(), &transferred, frame);
    if (r != UsbResult::Ok)
        return StatusOf(d, r);
    if (in) {
        // Limits what the device claims to have sent: a reply of 64 bytes to a request for 18 is
        // delivered as 18.
        transferred = std::min<uint32_t>(transferred, setup.wLength);
        if (transferred != 0)
            memcpy(data, bounce.data(), transferred);
        *moved = transferred;
    } else {
        *moved = setup.wLength;
    }
    return USBD_STATUS_SUCCESS;
}

// Builds a request without a data stage. ControlOnBus can therefore be called with a null buffer
// for it.
SetupPacket StandardRequest(UCHAR requestType, UCHAR request, USHORT value, USHORT index) {
    SetupPacket s{};
    s.bmRequestType = requestType;
    s.bRequest = request;
    s.wValue = value;
    s.wIndex = index;
    s.wLength = 0;
    return s;
}

// Creates a new Pipe even for an endpoint that was open before, so handles from an earlier
// selection never become valid again.
Pipe* OpenPipe(HostDevice* d, const USB_ENDPOINT_DESCRIPTOR& e) {
    auto p = std::make_unique<Pipe>();
    p->device = d;
    p->address = e.bEndpointAddress;
    // The two low bits of bmAttributes number the transfer types in the same order as
    // USBD_PIPE_TYPE, so they can be cast directly.
    p->type = static_cast<USBD_PIPE_TYPE>(e.bmAttributes & USB_ENDPOINT_TYPE_MASK);
    // Bits 10..0 hold the packet size; the bits above them describe extra transactions per
    // microframe and are dropped. A field of 0x1400 gives 0x400, which is 1024 bytes.
    p->maxPacket = static_cast<USHORT>(e.wMaxPacketSize & 0x07FF);
    p->interval = e.bInterval;
    Pipe* raw = p.get();
    d->allPipes.push_back(std::move(p));
    d->pipeSet.insert(raw);
    d->activePipes.push_back(raw);
    return raw;
}

// Fills an interface record from the setting just selected and opens its pipes.
void FillInterface(HostDevice* d, InterfaceState* state, const InterfacePlan& plan) {
    // Works for a new InterfaceState as well as for one being switched. In the second case the
    // caller must already have invalidated the old pipes, since this clears the list that names
    // them.
    const USB_INTERFACE_DESCRIPTOR& i = plan.setting.interface;
    state->number = i.bInterfaceNumber;
    state->alternate = i.bAlternateSetting;
    state->cls = i.bInterfaceClass;
    state->subClass = i.bInterfaceSubClass;
    state->protocol = i.bInterfaceProtocol;
    state->pipes.clear();
    PUSBD_INTERFACE_INFORMATION r = plan.record;
    r->Class = i.bInterfaceClass;
    r->SubClass = i.bInterfaceSubClass;
    r->Protocol = i.bInterfaceProtocol;
    r->InterfaceHandle = state;
    r->NumberOfPipes = static_cast<ULONG>(plan.setting.endpoints.size());
    // The array is declared with one element but extends to the end of the record. The prepare
    // step checked that the record's Length has room for all the endpoints of the setting, which
    // is what allows the loop to write them without further tests.
    PUSBD_PIPE_INFORMATION pipes = r->Pipes;
    for (size_t k = 0; k < plan.setting.endpoints.size(); ++k) {
        Pipe* p = OpenPipe(d, plan.setting.endpoints[k]);
        state->pipes.push_back(p);
        pipes[k].MaximumPacketSize = p->maxPacket;
        pipes[k].EndpointAddress = p->address;
        pipes[k].Interval = p->interval;
        pipes[k].PipeType = p->type;
        pipes[k].PipeHandle = p;
    }
}

// Asks the device first and changes the host's state only on success, so a refused
// SET_CONFIGURATION leaves the old configuration, its pipes and their queued URBs as they were.
USBD_STATUS ExecuteSelectConfiguration(HostDevice* d, Transfer* t, uint64_t frame) {
    ULONG moved = 0;
    SetupPacket set = StandardRequest(0x00, USB_REQUEST_SET_CONFIGURATION, t->configuration->value, 0);
    USBD_STATUS s = ControlOnBus(d, set, nullptr, &moved, frame);
    if (s == USBD_STATUS_STALL_PID)
        return USBD_STATUS_SET_CONFIG_FAILED;
    if (USBD_ERROR(s))
        return s;
    // Must come before the new configuration is stored, because it closes the pipes of whatever
    // d->configuration holds. URBs still queued on the old pipes end as cancelled.
    RetireConfiguration(d, USBD_STATUS_CANCELED);
    d->configuration = std::move(t->configuration);
    Configuration* c = d->configuration.get();
    for (const InterfacePlan& plan : t->plans) {
        auto state = std::make_unique<InterfaceState>();
        FillInterface(d, state.get(), plan);
        c->interfaces.push_back(std::move(state));
        // SET_CONFIGURATION puts the interfaces at alternate setting 0, so only other settings
        // need a request of their own. An error here becomes the result of the whole request, but
        // the loop goes on and the new configuration stays selected.
        if (plan.setting.interface.bAlternateSetting != 0) {
            SetupPacket alt = StandardRequest(0x01, USB_REQUEST_SET_INTERFACE, plan.setting.interface.bAlternateSetting,
                                              plan.setting.interface.bInterfaceNumber);
            USBD_STATUS a = ControlOnBus(d, alt, nullptr, &moved, frame);
            if (USBD_ERROR(a))
                s = a;
        }
    }
    t->urb->UrbSelectConfiguration.ConfigurationHandle = c;
    return s;
}

// As with a configuration, the device is asked first, and an error leaves the current setting and
// its pipes untouched.
USBD_STATUS ExecuteSelectInterface(HostDevice* d, Transfer* t, uint64_t frame) {
    const InterfacePlan& plan = t->plans.front();
    ULONG moved = 0;
    SetupPacket set = StandardRequest(0x01, USB_REQUEST_SET_INTERFACE, plan.setting.interface.bAlternateSetting,
                                      plan.setting.interface.bInterfaceNumber);
    USBD_STATUS s = ControlOnBus(d, set, nullptr, &moved, frame);
    if (USBD_ERROR(s))
        return s;
    InterfaceState* state = d->configuration ? d->configuration->Find(plan.setting.interface.bInterfaceNumber) : nullptr;
    if (state == nullptr)
        return USBD_STATUS_INVALID_PARAMETER; // unconfigured since submission
    // The old pipes are closed before FillInterface reuses the state, as it clears the list walked
    // here. Their queued URBs end as cancelled, while pipes of other interfaces keep running.
    for (Pipe* p : state->pipes)
        InvalidatePipe(d, p, USBD_STATUS_CANCELED);
    FillInterface(d, state, plan);
    return s;
}

// Carries out the bus part of a control-queue request; returns its status.
USBD_STATUS RunOnBus(HostDevice* d, Transfer* t, uint64_t frame) {
    switch (t->action) {
    case Action::ControlTransfer: {
        ULONG moved = 0;
        USBD_STATUS s = ControlOnBus(d, t->setup, t->data, &moved, frame);
        // A failed transfer moved nothing, so the URB's length reads 0 afterwards. Requests
        // without a data stage have no length field to update.
        if (t->lengthField != nullptr)
            *t->lengthField = moved;
        return s;
    }
    case Action::SelectConfiguration:
        return ExecuteSelectConfiguration(d, t, frame);
    case Action::Unconfigure: {
        ULONG moved = 0;
        USBD_STATUS s = ControlOnBus(d, StandardRequest(0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0), nullptr, &moved, frame);
        if (s == USBD_STATUS_STALL_PID)
            s = USBD_STATUS_SET_CONFIG_FAILED;
        // Unlike a select request, this drops the host's configuration whatever the device
        // answered, and the client gets a null handle in either case.
        RetireConfiguration(d, USBD_STATUS_CANCELED);
        t->urb->UrbSelectConfiguration.ConfigurationHandle = nullptr;
        return s;
    }
    case Action::SelectInterface:
        return ExecuteSelectInterface(d, t, frame);
    // These never enter the control queue; the cases are listed so that the switch covers the
    // whole enumeration.
    case Action::Isochronous:
    case Action::BulkOrInterrupt:
    case Action::NoBus:
        break;
    }
    return USBD_STATUS_SUCCESS;
}

// Carries out a request of the control queue (unless that happened at submission) and finishes it.
void Execute(HostDevice* d, Transfer* t, uint64_t frame) {
    // Normally false. It is already set when SubmitUrb ran the request at submission in the
    // synchronous failure mode and the device accepted it; the request then only waits here for
    // its regular completion.
    if (!t->executed) {
        t->executed = true;
        t->usbd = RunOnBus(d, t, frame);
    }
    Finish(t, t->usbd);
}

// Moves packet number `done` and writes its descriptor. A failure is recorded for this packet
// alone: the caller goes on with the next one, and FinishIso judges the URB as a whole.
void MovePacket(HostDevice* d, Pipe* p, Transfer* t, uint64_t frame) {
    ULONG i = t->done;
    PUSBD_ISO_PACKET_DESCRIPTOR packet = &t->urb->UrbIsochronousTransfer.IsoPacket[0] + i;
    ULONG offset = t->offsets[i];
    ULONG length = t->lengths[i];
    PipeStatistics& stats = d->stats[p->address];
    ++stats.FramesServed;
    USBD_STATUS status;
    if (!d->model->Present()) {
        status = USBD_STATUS_DEV_NOT_RESPONDING;
        if (t->in)
            packet->Length = 0;
    } else if (!t->in) {
        // No size test is needed for OUT, because PrepareIso refused packets longer than the
        // endpoint's maximum.
        status = StatusOf(d, d->model->IsoOut(p->address, t->buffer + offset, length, frame));
        if (USBD_SUCCESS(status))
            stats.BytesTransferred += length;
    } else {
        // An IN packet is limited by its share of the buffer and by the endpoint: a 200-byte slot
        // on a 192-byte endpoint offers 192, a 100-byte slot offers 100. The scratch buffer has at
        // least one byte, so the model gets a usable pointer even when the room is 0.
        ULONG room = std::min<ULONG>(length, p->maxPacket);
        if (d->scratch.size() < std::max<ULONG>(room, 1))
            d->scratch.resize(std::max<ULONG>(room, 1));
        uint32_t got = 0;
        status = StatusOf(d, d->model->IsoIn(p->address, d->scratch.data(), room, &got, frame));
        if (USBD_SUCCESS(status)) {
            // The bytes that fit are still delivered and the packet's length set, but the error
            // status keeps them out of the URB total that FinishIso adds up.
            if (got > room) {
                got = room; // the device sent more than the packet holds
                status = USBD_STATUS_DATA_OVERRUN;
            }
            if (got != 0)
                memcpy(t->buffer + offset, d->scratch.data(), got);
            stats.BytesTransferred += got;
            packet->Length = got;
        } else {
            packet->Length = 0;
        }
    }
    packet->Status = status;
    if (USBD_ERROR(status))
        ++stats.PacketErrors;
}

// Serves what is due at this frame from the head of the schedule. Several URBs may be handled in
// one call when one ends exactly where the next begins.
void ServeIso(HostDevice* d, Pipe* p, uint64_t frame) {
    while (!p->schedule.empty()) {
        Transfer* t = p->schedule.front();
        if (t->startFrame > frame)
            return;
        // Packets of frames that were missed are made up for here, each with its own frame number.
        // With startFrame 100, done 1 and frame 102, packets 1 and 2 go out for frames 101 and
        // 102.
        while (t->done < t->packets && t->startFrame + t->done <= frame) {
            MovePacket(d, p, t, t->startFrame + t->done);
            ++t->done;
        }
        // With startFrame 100 and 4 packets the last one moves in frame 103, where 100 + 4 > 103
        // still holds. In frame 104 the URB is finished, and the loop then serves a follower that
        // starts at 104 in the same call, so the stream has no gap.
        if (t->done < t->packets || t->startFrame + t->packets > frame)
            return; // still running, or its last frame is this one: it completes at the next
        p->schedule.pop_front();
        FinishIso(t, USBD_STATUS_SUCCESS);
    }
}

// Frames between two polls of an interrupt endpoint: bInterval rounded down to a power of two,
// at most 32, as the schedule of a full-speed host has it.
uint64_t InterruptPeriod(UCHAR interval) {
    // An interval of 10 passes 2, 4 and 8 and stops because 16 is more than 10, giving 8.
    // Intervals 0 and 1 give 1, and 255 gives 32. The result is never 0, so it can be used as a
    // divisor.
    uint64_t period = 1;
    while (period * 2 <= interval && period < 32)
        period *= 2;
    return period;
}

// The share of one bulk pipe per frame, counted over all its URBs: with 64-byte packets at most
// 1024 bytes. It also bounds the time the host lock is held for a pipe with much queued data.
constexpr int kBulkPacketsPerFrame = 16;

// Moves the head URB of a bulk or interrupt pipe on by this frame's packets. An IN packet of
// length 0 means the device had nothing to send (NAK); a short packet ends the transfer.
void ServeBulk(HostDevice* d, Pipe* p, uint64_t frame) {
    // Interrupt endpoints are polled in frames divisible by their period, so pipes with the same
    // period are served in the same frames, whenever their URBs were submitted.
    if (p->type == UsbdPipeTypeInterrupt && frame % InterruptPeriod(p->interval) != 0)
        return;
    int budget = p->type == UsbdPipeTypeInterrupt ? 1 : kBulkPacketsPerFrame;
    PipeStatistics& stats = d->stats[p->address];
    // The budget covers the pipe, not one URB: when a transfer finishes with packets left over,
    // the next one in the schedule goes on in the same frame.
    while (budget-- > 0 && !p->schedule.empty()) {
        Transfer* t = p->schedule.front();
        USBD_STATUS status = USBD_STATUS_SUCCESS;
        bool finished = false;
        // For 100 bytes on a 64-byte endpoint this gives 64 and then 36. An OUT of length 0 gives
        // 0: one empty packet is sent, and the transfer finishes because moved equals total.
        ULONG chunk = std::min<ULONG>(t->total - t->moved, p->maxPacket);
        if (!d->model->Present()) {
            status = USBD_STATUS_DEV_NOT_RESPONDING;
        } else if (!t->in) {
            const UsbResult r = d->model->IsoOut(p->address, t->buffer + t->moved, chunk, frame);
            // Neither `moved` nor the schedule has changed, so the next poll offers the same bytes
            // again.
            if (r == UsbResult::Nak)
                return; // NAK: the packet waits for the next poll
            status = StatusOf(d, r);
            if (USBD_SUCCESS(status)) {
                t->moved += chunk;
                stats.BytesTransferred += chunk;
                finished = t->moved == t->total;
            }
        } else {
            d->scratch.assign(chunk == 0 ? 1 : chunk, 0);
            uint32_t got = 0;
            status = StatusOf(d, d->model->IsoIn(p->address, d->scratch.data(), chunk, &got, frame));
            if (USBD_SUCCESS(status)) {
                if (got == 0)
                    return; // NAK: nothing this frame
                // What fits in the chunk is copied and counted, and then the error status ends the
                // URB below. Its reported length therefore includes the truncated packet.
                if (got > chunk) {
                    got = chunk;
                    status = USBD_STATUS_DATA_OVERRUN;
                }
                memcpy(t->buffer + t->moved, d->scratch.data(), got);
                t->moved += got;
                stats.BytesTransferred += got;
                // With 64-byte packets, 64 bytes received out of 200 asked for keep the transfer
                // open, while 10 bytes end it early with success and a reported length of what has
                // arrived.
                finished = got < p->maxPacket || t->moved == t->total;
            }
        }
        // Only a stall halts the pipe. After another error the failed URB alone is finished, and
        // those behind it are tried from the next poll on. The halt lasts until a reset or
        // clear-stall request, and PrepareBulk refuses new URBs meanwhile.
        if (USBD_ERROR(status)) {
            if (status == USBD_STATUS_STALL_PID)
                p->halted = true;
            p->schedule.pop_front();
            FinishBulk(t, status);
            // A halted endpoint fails what waits behind the stalled transfer.
            if (p->halted)
                FlushPipe(p, USBD_STATUS_ENDPOINT_HALTED);
            return;
        }
        if (!finished)
            continue;
        p->schedule.pop_front();
        FinishBulk(t, USBD_STATUS_SUCCESS);
    }
}

// Frees the pipes and configurations the device owns, including retired ones, so all its handles
// end here. Transfers are not owned by it; the caller must make sure none still points to it.
void FreeDevice(HostDevice* d) { delete d; }

// Runs once per bus frame and does all the bus work under the lock: the devices first, then the
// release of removed ones, then the hand-over of finished requests to the DPCs.
void OnFrame(void*, uint64_t frame) {
    Host& h = TheHost();
    bool queueDpc;
    bool queuePowerDpc = false;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        for (HostDevice* d : h.devices) {
            // Skipping these keeps the model of an unplugged device from being called. Their
            // flushed requests still complete, because the finished list is shared by all devices.
            if (d->detached || d->deleted)
                continue;
            d->model->StartOfFrame(frame);
            // The control queue is emptied before the pipes are served, because a select request
            // opens and closes pipes. In the loop over activePipes below nothing may change that
            // list; serving and flushing touch only the schedules.
            while (!d->controlQueue.empty()) {
                Transfer* t = d->controlQueue.front();
                d->controlQueue.pop_front();
                Execute(d, t, frame);
            }
            for (Pipe* p : d->activePipes) {
                if (p->type == UsbdPipeTypeIsochronous)
                    ServeIso(d, p, frame);
                else
                    ServeBulk(d, p, frame);
            }
        }
        // Devices whose PDO is deleted go once nothing of theirs is outstanding.
        for (auto it = h.devices.begin(); it != h.devices.end();) {
            HostDevice* d = *it;
            // The count is lowered under this lock, after which CompletionDpc does not use the
            // device any more. At zero no transfer refers to it.
            if (d->deleted && d->outstanding == 0) {
                it = h.devices.erase(it);
                FreeDevice(d);
            } else {
                ++it;
            }
        }
        queueDpc = HandFinishedToDpc();
        if (!h.powerPending.empty()) {
            // Appended rather than swapped, since the DPC may not yet have fetched the previous
            // batch.
            h.powerBatch.insert(h.powerBatch.end(), h.powerPending.begin(), h.powerPending.end());
            h.powerPending.clear();
            queuePowerDpc = true;
        }
    }
    // The DPCs are queued after the lock is released because their routines take it themselves.
    if (queueDpc)
        KeInsertQueueDpc(&h.dpc, nullptr, nullptr);
    if (queuePowerDpc)
        KeInsertQueueDpc(&h.powerDpc, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Submission

// Walks a configuration descriptor for an interface setting and the endpoints that follow it.
bool FindSetting(const uint8_t* config, ULONG total, UCHAR number, UCHAR alternate, InterfaceSetting* out,
                 bool* truncated) {
    *truncated = false;
    // Each descriptor starts with its length and type, and `pos` moves by that length. Descriptors
    // of other types, such as class-specific ones, are stepped over.
    ULONG pos = 0;
    bool found = false;
    while (pos + 2 <= total) {
        UCHAR len = config[pos];
        UCHAR type = config[pos + 1];
        // A length below 2 could not even cover the header, and 0 would keep the walk at the same
        // place for ever. Such an entry, or one reaching past the end, stops the search with what
        // has been found so far.
        if (len < 2 || pos + len > total)
            break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && len >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            // The next interface descriptor ends the setting, so endpoints of a following
            // interface or alternate setting are not collected.
            if (found)
                break;
            USB_INTERFACE_DESCRIPTOR i;
            memcpy(&i, config + pos, sizeof(i));
            if (i.bInterfaceNumber == number && i.bAlternateSetting == alternate) {
                found = true;
                out->interface = i;
                out->endpoints.clear();
            }
        } else if (found && type == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= sizeof(USB_ENDPOINT_DESCRIPTOR) &&
                   out->endpoints.size() < out->interface.bNumEndpoints) {
            // Copied bytewise because descriptors follow each other without alignment. Longer
            // endpoint descriptors, as USB audio uses them, are accepted, and only the standard
            // part is taken.
            USB_ENDPOINT_DESCRIPTOR e;
            memcpy(&e, config + pos, sizeof(e));
            out->endpoints.push_back(e);
        }
        pos += len;
    }
    // The setting promised more endpoints than were found before it ended. The callers treat this
    // as a bad descriptor, apart from the case where the setting does not exist.
    if (found && out->endpoints.size() < out->interface.bNumEndpoints)
        *truncated = true;
    return found;
}

// Checks the whole request at submission and gathers the plan for ExecuteSelectConfiguration. The
// device's current configuration is not touched, so a request rejected here has no effect on it.
USBD_STATUS PrepareSelectConfiguration(HostDevice* d, Transfer* t) {
    PURB urb = t->urb;
    if (urb->UrbHeader.Length < FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, Interface))
        return USBD_STATUS_INVALID_PARAMETER;
    PUSB_CONFIGURATION_DESCRIPTOR cd = urb->UrbSelectConfiguration.ConfigurationDescriptor;
    // A null descriptor is the client's way of asking for the unconfigured state.
    if (cd == nullptr) {
        t->action = Action::Unconfigure;
        return USBD_STATUS_SUCCESS;
    }
    if (cd->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || cd->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        cd->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || cd->bNumInterfaces == 0)
        return USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR;
    auto config = std::make_unique<Configuration>();
    config->descriptor.assign(reinterpret_cast<const uint8_t*>(cd), reinterpret_cast<const uint8_t*>(cd) + cd->wTotalLength);
    config->value = cd->bConfigurationValue;
    ULONG offset = FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, Interface);
    std::vector<InterfacePlan> plans;
    // The interface records lie one after another in the URB, each giving the distance to the next
    // in its own Length. The fixed part must lie inside the URB before that Length is read, and
    // then the record as a whole.
    for (ULONG n = 0; n < cd->bNumInterfaces; ++n) {
        if (offset + FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) > urb->UrbHeader.Length)
            return USBD_STATUS_BUFFER_TOO_SMALL;
        auto* record = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(urb) + offset);
        if (record->Length < FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) ||
            offset + record->Length > urb->UrbHeader.Length)
            return USBD_STATUS_BUFFER_TOO_SMALL;
        InterfacePlan plan;
        plan.record = record;
        bool truncated = false;
        if (!FindSetting(config->descriptor.data(), static_cast<ULONG>(config->descriptor.size()), record->InterfaceNumber,
                         record->AlternateSetting, &plan.setting, &truncated))
            return USBD_STATUS_INTERFACE_NOT_FOUND;
        if (truncated)
            return USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR;
        // Naming an interface twice would give it two states and two sets of pipes in one
        // configuration, and Find would return only the first.
        for (const InterfacePlan& other : plans)
            if (other.setting.interface.bInterfaceNumber == record->InterfaceNumber)
                return USBD_STATUS_INVALID_PARAMETER;
        // The client has to provide one pipe entry per endpoint, so a setting with 2 endpoints
        // needs the fixed part plus 2 entries. FillInterface relies on this and writes without
        // checking.
        if (record->Length < FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) +
                                 plan.setting.endpoints.size() * sizeof(USBD_PIPE_INFORMATION))
            return USBD_STATUS_BUFFER_TOO_SMALL;
        plans.push_back(std::move(plan));
        offset += record->Length;
    }
    // The transfer is changed only after all the records have passed; the returns above leave its
    // action at NoBus and its plans empty.
    t->action = Action::SelectConfiguration;
    t->configuration = std::move(config);
    t->plans = std::move(plans);
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS PrepareSelectInterface(HostDevice* d, Transfer* t) {
    PURB urb = t->urb;
    ULONG head = FIELD_OFFSET(struct _URB_SELECT_INTERFACE, Interface);
    if (urb->UrbHeader.Length < head + FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes))
        return USBD_STATUS_INVALID_PARAMETER;
    // The handle is compared, never dereferenced. One from an earlier configuration cannot match,
    // because retired configurations keep their addresses occupied.
    if (!d->configuration || urb->UrbSelectInterface.ConfigurationHandle != d->configuration.get())
        return USBD_STATUS_INVALID_PARAMETER;
    PUSBD_INTERFACE_INFORMATION record = &urb->UrbSelectInterface.Interface;
    if (record->Length < FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) || head + record->Length > urb->UrbHeader.Length)
        return USBD_STATUS_BUFFER_TOO_SMALL;
    // The interface must be part of the current selection. ExecuteSelectInterface looks it up
    // again, since a request ahead of it in the queue may change the configuration.
    if (d->configuration->Find(record->InterfaceNumber) == nullptr)
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    InterfacePlan plan;
    plan.record = record;
    bool truncated = false;
    const auto& desc = d->configuration->descriptor;
    if (!FindSetting(desc.data(), static_cast<ULONG>(desc.size()), record->InterfaceNumber, record->AlternateSetting,
                     &plan.setting, &truncated))
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    if (truncated)
        return USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR;
    if (record->Length < FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) +
                             plan.setting.endpoints.size() * sizeof(USBD_PIPE_INFORMATION))
        return USBD_STATUS_BUFFER_TOO_SMALL;
    t->action = Action::SelectInterface;
    t->plans.push_back(std::move(plan));
    return USBD_STATUS_SUCCESS;
}

// The set is consulted first, so an arbitrary value from the client is never dereferenced. As the
// set belongs to one device, a handle of another device fails too.
Pipe* LookupPipe(HostDevice* d, USBD_PIPE_HANDLE handle) {
    auto* p = static_cast<Pipe*>(handle);
    if (d->pipeSet.count(p) == 0 || !p->valid)
        return nullptr;
    return p;
}

// An MDL takes precedence over the plain pointer. Mapping it can fail and give null, which the
// callers check where data is to be moved.
PUCHAR BufferOf(PVOID buffer, PMDL mdl) {
    if (mdl != nullptr)
        return static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    return static_cast<PUCHAR>(buffer);
}

// A request on the default pipe with its data stage.
USBD_STATUS PrepareControl(Transfer* t, UCHAR requestType, UCHAR request, USHORT value, USHORT index,
                           ULONG* lengthField, PVOID buffer, PMDL mdl) {
    // A null lengthField means there is no data stage. The length must fit the 16-bit wLength, so
    // 65536 is refused rather than cut down to 0.
    ULONG length = lengthField != nullptr ? *lengthField : 0;
    if (length > 0xFFFF)
        return USBD_STATUS_INVALID_PARAMETER;
    PUCHAR data = nullptr;
    if (length != 0) {
        data = BufferOf(buffer, mdl);
        if (data == nullptr)
            return USBD_STATUS_INVALID_PARAMETER;
    }
    t->action = Action::ControlTransfer;
    t->setup.bmRequestType = requestType;
    t->setup.bRequest = request;
    t->setup.wValue = value;
    t->setup.wIndex = index;
    t->setup.wLength = static_cast<uint16_t>(length);
    t->data = data;
    t->in = (requestType & 0x80) != 0;
    t->lengthField = lengthField;
    return USBD_STATUS_SUCCESS;
}

// Chooses the recipient bits of bmRequestType from the URB function code. The device functions
// have no cases of their own and take the default.
UCHAR RecipientOf(USHORT function) {
    switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_CLASS_INTERFACE:
        return BMREQUEST_TO_INTERFACE;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_ENDPOINT:
        return BMREQUEST_TO_ENDPOINT;
    case URB_FUNCTION_SET_FEATURE_TO_OTHER:
    case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_OTHER:
        return BMREQUEST_TO_OTHER;
    default:
        return BMREQUEST_TO_DEVICE;
    }
}

USBD_STATUS PrepareIso(HostDevice* d, Transfer* t) {
    auto& iso = t->urb->UrbIsochronousTransfer;
    Pipe* p = LookupPipe(d, iso.PipeHandle);
    if (p == nullptr)
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    // Set before the remaining checks, so that a rejected URB is still counted in the statistics
    // of its endpoint and not under endpoint 0.
    t->pipe = p;
    t->endpoint = p->address;
    if (p->type != UsbdPipeTypeIsochronous)
        return USBD_STATUS_INVALID_PARAMETER;
    ULONG n = iso.NumberOfPackets;
    if (n == 0 || n > kMaxIsoPackets ||
        t->urb->UrbHeader.Length < FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, IsoPacket) + n * sizeof(USBD_ISO_PACKET_DESCRIPTOR))
        return USBD_STATUS_INVALID_PARAMETER;
    PUCHAR buffer = BufferOf(iso.TransferBuffer, iso.TransferBufferMDL);
    if (buffer == nullptr || iso.TransferBufferLength == 0)
        return USBD_STATUS_INVALID_PARAMETER;
    // The direction is the endpoint's; packet i spans from its offset to the next one.
    bool in = USB_ENDPOINT_DIRECTION_IN(p->address) != 0;
    PUSBD_ISO_PACKET_DESCRIPTOR packets = iso.IsoPacket;
    t->offsets.resize(n);
    t->lengths.resize(n);
    // Offsets 0, 192 and 384 with a buffer of 576 bytes give three packets of 192. Equal offsets
    // are allowed and give an empty packet; a decreasing offset or one beyond the buffer fails the
    // URB.
    for (ULONG i = 0; i < n; ++i) {
        ULONG offset = packets[i].Offset;
        ULONG end = i + 1 < n ? packets[i + 1].Offset : iso.TransferBufferLength;
        if (offset > end || end > iso.TransferBufferLength)
            return USBD_STATUS_INVALID_PARAMETER;
        // An OUT packet has to fit the endpoint as it is. For IN a larger slot is accepted, since
        // MovePacket limits it when the packet is served.
        if (!in && end - offset > p->maxPacket)
            return USBD_STATUS_INVALID_PARAMETER;
        t->offsets[i] = offset;
        t->lengths[i] = end - offset;
    }
    // A planned failure applies only to an URB that passed the checks, and it comes before frames
    // are assigned. The failed URB reserves none, and nextFrame stays where it was.
    auto fault = d->isoFaults.find(p->address);
    if (fault != d->isoFaults.end() && fault->second.first > 0) {
        --fault->second.first;
        return fault->second.second;
    }
    uint64_t now = CurrentFrame();
    uint64_t start;
    // An ASAP URB joins directly behind the queued ones, which is what keeps a stream continuous.
    // With an empty schedule it starts the fixed latency after the current frame, and IdleStarts
    // counts this as a fresh start or a break in the stream.
    if (iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        if (p->schedule.empty()) {
            start = now + kIsoAsapLatencyFrames;
            ++d->stats[p->address].IdleStarts;
        } else {
            start = p->nextFrame;
        }
    } else {
        // The 64-bit frame whose low 32 bits are StartFrame, nearest to now.
        uint64_t candidate = (now & ~uint64_t(0xFFFFFFFF)) | iso.StartFrame;
        // Handles the wrap of the 32-bit number. With the current frame at 0xFFFFFFF0 and
        // StartFrame 0x10, the first candidate is 0x10, far in the past; adding 2^32 gives
        // 0x100000010, which is 32 frames ahead.
        if (candidate + 0x80000000ull < now)
            candidate += 0x100000000ull;
        else if (candidate > now + 0x80000000ull && candidate >= 0x100000000ull)
            candidate -= 0x100000000ull;
        // An explicit start must lie after the current frame, within the permitted range and not
        // before the end of what is already scheduled. This keeps the schedule in frame order,
        // which ServeIso depends on when it looks only at the head.
        if (candidate <= now || candidate > now + USBD_ISO_START_FRAME_RANGE ||
            (!p->schedule.empty() && candidate < p->nextFrame))
            return USBD_STATUS_BAD_START_FRAME;
        start = candidate;
    }
    t->action = Action::Isochronous;
    t->in = in;
    t->buffer = buffer;
    t->packets = n;
    t->done = 0;
    t->startFrame = start;
    // The client learns the frame actually chosen, as its low 32 bits; for an ASAP request this
    // replaces whatever it had put there.
    iso.StartFrame = static_cast<ULONG>(start);
    iso.ErrorCount = 0;
    // Reserves the frames at submission, so several URBs submitted within one frame line up one
    // behind the other.
    p->nextFrame = start + n;
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS PrepareBulk(HostDevice* d, Transfer* t) {
    auto& r = t->urb->UrbBulkOrInterruptTransfer;
    if (t->urb->UrbHeader.Length < sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER))
        return USBD_STATUS_INVALID_PARAMETER;
    Pipe* p = LookupPipe(d, r.PipeHandle);
    if (p == nullptr)
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    t->pipe = p;
    t->endpoint = p->address;
    if (p->type != UsbdPipeTypeBulk && p->type != UsbdPipeTypeInterrupt)
        return USBD_STATUS_INVALID_PARAMETER;
    PUCHAR buffer = BufferOf(r.TransferBuffer, r.TransferBufferMDL);
    bool in = USB_ENDPOINT_DIRECTION_IN(p->address) != 0;
    // An OUT of length 0 is valid and needs no buffer, as it sends one empty packet. An IN needs
    // room for data, because ServeBulk takes an empty answer to mean that the device had nothing
    // to send.
    if ((r.TransferBufferLength != 0 && buffer == nullptr) || (in && r.TransferBufferLength == 0))
        return USBD_STATUS_INVALID_PARAMETER;
    // Tested after the endpoint is recorded, so the refusal shows up in that endpoint's
    // statistics.
    if (p->halted)
        return USBD_STATUS_ENDPOINT_HALTED;
    t->action = Action::BulkOrInterrupt;
    t->in = in;
    t->buffer = buffer;
    t->total = r.TransferBufferLength;
    t->moved = 0;
    return USBD_STATUS_SUCCESS;
}

// Validates an URB and turns it into a request for the bus; an error status fails it.
USBD_STATUS Prepare(HostDevice* d, Transfer* t) {
    // Some functions take effect here, at submission, and not on the bus: aborting, clearing the
    // host's halt flag and reading the frame number. The host lock is held throughout, so no frame
    // runs in between.
    PURB urb = t->urb;
    USHORT function = urb->UrbHeader.Function;
    ULONG length = urb->UrbHeader.Length;
    switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return PrepareSelectConfiguration(d, t);
    case URB_FUNCTION_SELECT_INTERFACE:
        return PrepareSelectInterface(d, t);
    case URB_FUNCTION_ISOCH_TRANSFER:
        return PrepareIso(d, t);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return PrepareBulk(d, t);

    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL: {
        if (length < sizeof(struct _URB_PIPE_REQUEST))
            return USBD_STATUS_INVALID_PARAMETER;
        Pipe* p = LookupPipe(d, urb->UrbPipeRequest.PipeHandle);
        if (p == nullptr)
            return USBD_STATUS_INVALID_PIPE_HANDLE;
        // The dropped URBs were submitted earlier and have lower sequence numbers, so the sort in
        // HandFinishedToDpc puts them ahead of the abort request itself.
        if (function == URB_FUNCTION_ABORT_PIPE) {
            FlushPipe(p, USBD_STATUS_CANCELED);
            t->action = Action::NoBus;
            return USBD_STATUS_SUCCESS;
        }
        // A reset does not drop queued URBs. The client has to abort the pipe first, or it gets
        // the busy status.
        if (!p->schedule.empty())
            return USBD_STATUS_ERROR_BUSY;
        // A plain pipe reset leaves the halt in place, and a plain clear-stall leaves the frame
        // position; the combined function does both.
        if (function != URB_FUNCTION_SYNC_RESET_PIPE)
            p->halted = false;
        if (function != URB_FUNCTION_SYNC_CLEAR_STALL)
            p->nextFrame = 0; // the pipe starts afresh
        // Isochronous endpoints have no halt to clear; other pipes get CLEAR_FEATURE(ENDPOINT_HALT).
        if (function == URB_FUNCTION_SYNC_RESET_PIPE || p->type == UsbdPipeTypeIsochronous) {
            t->action = Action::NoBus;
            return USBD_STATUS_SUCCESS;
        }
        // 0x02 is a standard host-to-device request to an endpoint, with the endpoint address in
        // wIndex. It has no data stage and takes its turn in the control queue.
        return PrepareControl(t, 0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, p->address, nullptr,
                              nullptr, nullptr);
    }

    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        if (length < sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER))
            return USBD_STATUS_INVALID_PARAMETER;
        t->action = Action::NoBus;
        // Read when the request is submitted, although the IRP completes later, so the number is
        // already somewhat old when the client sees it. Only the low 32 bits fit.
        urb->UrbGetCurrentFrameNumber.FrameNumber = static_cast<ULONG>(CurrentFrame());
        return USBD_STATUS_SUCCESS;

    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT: {
        if (length < sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST))
            return USBD_STATUS_INVALID_PARAMETER;
        auto& r = urb->UrbControlDescriptorRequest;
        bool get = function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
                   function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ||
                   function == URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT;
        // The direction follows from the function code. The descriptor type goes into the high
        // byte of wValue and the index into the low byte, so type 3 with index 2 becomes 0x0302.
        UCHAR type = static_cast<UCHAR>((get ? 0x80 : 0x00) | RecipientOf(function));
        return PrepareControl(t, type, get ? USB_REQUEST_GET_DESCRIPTOR : USB_REQUEST_SET_DESCRIPTOR,
                              USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(r.DescriptorType, r.Index), r.LanguageId,
                              &r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL);
    }

    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_OTHER:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER: {
        if (length < sizeof(struct _URB_CONTROL_FEATURE_REQUEST))
            return USBD_STATUS_INVALID_PARAMETER;
        auto& r = urb->UrbControlFeatureRequest;
        bool set = function == URB_FUNCTION_SET_FEATURE_TO_DEVICE || function == URB_FUNCTION_SET_FEATURE_TO_INTERFACE ||
                   function == URB_FUNCTION_SET_FEATURE_TO_ENDPOINT || function == URB_FUNCTION_SET_FEATURE_TO_OTHER;
        return PrepareControl(t, RecipientOf(function), set ? USB_REQUEST_SET_FEATURE : USB_REQUEST_CLEAR_FEATURE,
                              r.FeatureSelector, r.Index, nullptr, nullptr, nullptr);
    }

    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER: {
        if (length < sizeof(struct _URB_CONTROL_GET_STATUS_REQUEST))
            return USBD_STATUS_INVALID_PARAMETER;
        auto& r = urb->UrbControlGetStatusRequest;
        return PrepareControl(t, static_cast<UCHAR>(0x80 | RecipientOf(function)), USB_REQUEST_GET_STATUS, 0, r.Index,
                              &r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL);
    }

    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER: {
        if (length < sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST))
            return USBD_STATUS_INVALID_PARAMETER;
        auto& r = urb->UrbControlVendorClassRequest;
        bool vendor = function == URB_FUNCTION_VENDOR_DEVICE || function == URB_FUNCTION_VENDOR_INTERFACE ||
                      function == URB_FUNCTION_VENDOR_ENDPOINT || function == URB_FUNCTION_VENDOR_OTHER;
        // Here the client's flags decide the direction. A vendor IN request to the device gives
        // 0x80 | 0x40 | 0 = 0xC0, and a class OUT request to an interface gives 0x20 | 1 = 0x21.
        bool in = USBD_TRANSFER_DIRECTION_FLAG(r.TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
        UCHAR type = static_cast<UCHAR>((in ? 0x80 : 0x00) | ((vendor ? BMREQUEST_VENDOR : BMREQUEST_CLASS) << 5) |
                                        RecipientOf(function));
        return PrepareControl(t, type, r.Request, r.Value, r.Index, &r.TransferBufferLength, r.TransferBuffer,
                              r.TransferBufferMDL);
    }

    case URB_FUNCTION_GET_CONFIGURATION: {
        if (length < sizeof(struct _URB_CONTROL_GET_CONFIGURATION_REQUEST))
            return USBD_STATUS_INVALID_PARAMETER;
        auto& r = urb->UrbControlGetConfigurationRequest;
        return PrepareControl(t, 0x80, USB_REQUEST_GET_CONFIGURATION, 0, 0, &r.TransferBufferLength, r.TransferBuffer,
                              r.TransferBufferMDL);
    }

    case URB_FUNCTION_GET_INTERFACE: {
        if (length < sizeof(struct _URB_CONTROL_GET_INTERFACE_REQUEST))
            return USBD_STATUS_INVALID_PARAMETER;
        auto& r = urb->UrbControlGetInterfaceRequest;
        // 0x81 is a standard device-to-host request to an interface, whose number goes into
        // wIndex.
        return PrepareControl(t, 0x81, USB_REQUEST_GET_INTERFACE, 0, r.Interface, &r.TransferBufferLength,
                              r.TransferBuffer, r.TransferBufferMDL);
    }

    case URB_FUNCTION_CONTROL_TRANSFER: {
        if (length < sizeof(struct _URB_CONTROL_TRANSFER))
            return USBD_STATUS_INVALID_PARAMETER;
        auto& r = urb->UrbControlTransfer;
        // Only the default pipe carries control transfers on this device.
        if (!(r.TransferFlags & USBD_DEFAULT_PIPE_TRANSFER) && r.PipeHandle != nullptr)
            return USBD_STATUS_INVALID_PIPE_HANDLE;
        bool in = USBD_TRANSFER_DIRECTION_FLAG(r.TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
        // The direction flag and bit 7 of the raw packet must agree if data is to move; without a
        // data stage the flag does not matter.
        if (r.TransferBufferLength != 0 && in != ((r.SetupPacket[0] & 0x80) != 0))
            return USBD_STATUS_INVALID_PARAMETER;
        // The 16-bit fields are little-endian, so bytes 2 and 3 holding 0x00 and 0x01 give wValue
        // 0x0100. The length comes from TransferBufferLength; bytes 6 and 7 of the raw packet are
        // not used.
        return PrepareControl(t, r.SetupPacket[0], r.SetupPacket[1],
                              static_cast<USHORT>(r.SetupPacket[2] | (r.SetupPacket[3] << 8)),
                              static_cast<USHORT>(r.SetupPacket[4] | (r.SetupPacket[5] << 8)), &r.TransferBufferLength,
                              r.TransferBuffer, r.TransferBufferMDL);
    }

    default:
        return USBD_STATUS_INVALID_URB_FUNCTION;
    }
}

// Completes an IRP inside the dispatch routine (host lock not held).
NTSTATUS CompleteNow(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    // The IRP belongs to the I/O manager again once it is completed, so the status returned is the
    // parameter and not read back from it.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The lock is held from here to the return of STATUS_PENDING. No frame, DPC or cancel routine can
// therefore see the request half set up, or complete it before it is marked pending.
NTSTATUS SubmitUrb(HostDevice* d, PIRP irp) {
    Host& h = TheHost();
    PURB urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    std::unique_lock<std::mutex> guard(h.lock);
    Transfer* t = NewTransfer();
    t->irp = irp;
    t->urb = urb;
    t->device = d;
    t->seq = ++h.seq;
    USBD_STATUS status;
    if (urb == nullptr) {
        status = USBD_STATUS_INVALID_PARAMETER;
    } else if (d->detached || d->surpriseRemoved || d->deleted) {
        status = USBD_STATUS_DEVICE_GONE;
    } else if (!d->started) {
        status = USBD_STATUS_INVALID_PARAMETER;
        // The URB gets an invalid-parameter status, while the IRP reports the more specific reason
        // that the device has not been started.
        t->irpStatus = STATUS_DEVICE_NOT_READY;
    } else {
        urb->UrbHeader.UsbdDeviceHandle = d;
        status = Prepare(d, t);
    }
    // Counted under endpoint 0 unless the prepare step found a pipe. The reference stays valid
    // below even if other endpoints are added, because map elements do not move.
    PipeStatistics& stats = d->stats[t->endpoint];
    ++stats.UrbsSubmitted;

    // With the switch set, a request that fails here, or a control request the device refuses,
    // completes inside IoCallDriver; control requests therefore go over the bus at once.
    if (h.syncFailure && USBD_SUCCESS(status) && t->action != Action::Isochronous &&
        t->action != Action::BulkOrInterrupt && t->action != Action::NoBus) {
        status = RunOnBus(d, t, CurrentFrame());
        t->executed = true;
        t->usbd = status;
    }
    if (USBD_ERROR(status) && urb != nullptr)
        urb->UrbHeader.Status = status;
    // In this mode a failure completes before IoCallDriver returns. The IRP status is worked out
    // before the record is recycled, and the lock is released first because the client's
    // completion routine may submit again.
    if (h.syncFailure && USBD_ERROR(status)) {
        ++stats.UrbsCompleted;
        ++stats.UrbsFailed;
        NTSTATUS irpStatus = t->irpStatus != STATUS_SUCCESS ? t->irpStatus : IrpStatusFor(status);
        RecycleTransfer(t);
        guard.unlock();
        return CompleteNow(irp, irpStatus);
    }

    // From here the request is completed by CompletionDpc, which lowers both counters again, even
    // if it has failed already.
    ++stats.UrbsInFlight;
    ++d->outstanding;
    Transfer* raw = t;
    if (h.spareNodes.empty()) {
        h.byIrp[irp] = raw;
    } else {
        // Reuses a node saved by CompletionDpc under a new key. The insertion needs the IRP to be
        // absent from the map, which holds because an entry is removed before its IRP is
        // completed.
        auto node = std::move(h.spareNodes.back());
        h.spareNodes.pop_back();
        node.key() = irp;
        node.mapped() = raw;
        h.byIrp.insert(std::move(node));
    }
    if (USBD_ERROR(status)) {
        // Without the synchronous mode a rejected URB is reported like any other: the caller gets
        // STATUS_PENDING, and the error arrives through the completion.
        Finish(raw, status);
    } else {
        // Written before the request is handed on, because Finish stores the final status in the
        // same field; afterwards it would overwrite the result of a NoBus request.
        urb->UrbHeader.Status = USBD_STATUS_PENDING;
        switch (raw->action) {
        case Action::Isochronous:
        case Action::BulkOrInterrupt:
            raw->pipe->schedule.push_back(raw);
            break;
        case Action::NoBus:
            Finish(raw, USBD_STATUS_SUCCESS);
            break;
        default:
            d->controlQueue.push_back(raw);
            break;
        }
    }
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelRoutine);
    // Covers an IRP cancelled before the routine was installed, for which nobody would call it. If
    // the routine cannot be withdrawn, cancellation has already taken it, and it is waiting for
    // the host lock to do the same work itself.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // Cancelled before it was queued: it ends now, as if the cancel routine had run.
        raw->cancelCleared = true;
        if (Unqueue(raw))
            FinishAny(raw, USBD_STATUS_CANCELED);
    }
    return STATUS_PENDING;
}

// ---------------------------------------------------------------------------------------------
// PnP and power of the PDO

// A string (or, with several entries, a multi-sz list) in paged pool, as the PnP manager frees it.
PWCHAR PoolStrings(const std::vector<std::wstring>& strings, bool multi) {
    // Each string keeps its terminator, and a list gets one more. The list A, BC becomes A 0 B C 0
    // 0, which is 6 characters. The conversion is needed because the wide strings of the host need
    // not use 16-bit characters.
    std::u16string all;
    for (const auto& s : strings) {
        all += WcharFromWide(s);
        all.push_back(u'\0');
    }
    if (multi)
        all.push_back(u'\0');
    SIZE_T bytes = all.size() * sizeof(WCHAR);
    auto* p = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, bytes, kHubPoolTag));
    if (p != nullptr)
        memcpy(p, all.data(), bytes);
    return p;
}

// On success the buffer goes to the PnP manager in Information, and the manager frees it. A
// missing device ID is replaced by the first hardware ID, a missing instance ID by the port
// number.
NTSTATUS QueryId(HostDevice* d, PIRP irp) {
    auto type = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryId.IdType;
    std::vector<std::wstring> strings;
    bool multi = false;
    switch (type) {
    case BusQueryDeviceID:
        if (!d->ids.DeviceId.empty())
            strings.push_back(d->ids.DeviceId);
        else if (!d->ids.HardwareIds.empty())
            strings.push_back(d->ids.HardwareIds.front());
        break;
    case BusQueryHardwareIDs:
        strings = d->ids.HardwareIds;
        multi = true;
        break;
    case BusQueryCompatibleIDs:
        strings = d->ids.CompatibleIds;
        multi = true;
        break;
    case BusQueryInstanceID:
        strings.push_back(d->ids.InstanceId.empty() ? std::to_wstring(d->port) : d->ids.InstanceId);
        break;
    default:
        break;
    }
    if (strings.empty())
        return irp->IoStatus.Status; // nothing to say: the status stays as the PnP manager set it
    PWCHAR buffer = PoolStrings(strings, multi);
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(buffer);
    return STATUS_SUCCESS;
}

// Answers the description and the location; port 3 gives "Port_#0003.Hub_#0001". With no text to
// give, the status already in the IRP is kept.
NTSTATUS QueryDeviceText(HostDevice* d, PIRP irp) {
    auto type = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceText.DeviceTextType;
    std::wstring text;
    if (type == DeviceTextDescription)
        text = d->ids.DeviceDescription;
    else if (type == DeviceTextLocationInformation) {
        wchar_t location[32];
        swprintf(location, 32, L"Port_#%04u.Hub_#0001", static_cast<unsigned>(d->port));
        text = location;
    }
    if (text.empty())
        return irp->IoStatus.Status;
    PWCHAR buffer = PoolStrings({text}, false);
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(buffer);
    return STATUS_SUCCESS;
}

NTSTATUS QueryCapabilities(HostDevice* d, PIRP irp) {
    PDEVICE_CAPABILITIES caps = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    // The caller fills in version and size beforehand. They are tested before anything is written,
    // so a smaller structure is not overrun.
    if (caps == nullptr || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES))
        return STATUS_UNSUCCESSFUL;
    caps->DeviceD1 = 0;
    caps->DeviceD2 = 1; // USB suspend
    caps->LockSupported = 0;
    caps->EjectSupported = 0;
    caps->Removable = 1;
    caps->DockDevice = 0;
    caps->UniqueID = 1;
    caps->SilentInstall = 0;
    caps->RawDeviceOK = d->ids.RawDeviceOK ? 1 : 0;
    caps->SurpriseRemovalOK = 0;
    caps->WakeFromD0 = 0;
    caps->WakeFromD1 = 0;
    caps->WakeFromD2 = 0;
    caps->WakeFromD3 = 0;
    caps->Address = d->port;
    caps->UINumber = d->port;
    // For each system state, the highest power state the device may keep: full power while the
    // system works, and D3 in the sleep, hibernate and shutdown states.
    caps->DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
    caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    caps->DeviceState[PowerSystemSleeping1] = PowerDeviceD3;
    caps->DeviceState[PowerSystemSleeping2] = PowerDeviceD3;
    caps->DeviceState[PowerSystemSleeping3] = PowerDeviceD3;
    caps->DeviceState[PowerSystemHibernate] = PowerDeviceD3;
    caps->DeviceState[PowerSystemShutdown] = PowerDeviceD3;
    caps->SystemWake = PowerSystemUnspecified;
    caps->DeviceWake = PowerDeviceUnspecified;
    caps->D1Latency = 0;
    caps->D2Latency = 0;
    caps->D3Latency = 0;
    return STATUS_SUCCESS;
}

// Answers for the target device relation alone; for other types the status is passed back
// unchanged.
NTSTATUS QueryTargetRelation(PDEVICE_OBJECT pdo, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type != TargetDeviceRelation)
        return irp->IoStatus.Status;
    auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kHubPoolTag));
    if (relations == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    relations->Count = 1;
    relations->Objects[0] = pdo;
    // The PnP manager drops one reference per object in the list when it is done with it, so one
    // has to be added here.
    ObReferenceObject(pdo);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT pdo, PIRP irp) {
    Host& h = TheHost();
    HostDevice* d = DeviceOf(pdo);
    if (d == nullptr)
        return CompleteNow(irp, STATUS_NO_SUCH_DEVICE);
    // Starting from the status in the IRP means that a minor function without a case is completed
    // as it arrived, as a bus driver must do for requests it does not handle.
    NTSTATUS status = irp->IoStatus.Status;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        std::lock_guard<std::mutex> guard(h.lock);
        // Until this is set, SubmitUrb refuses URBs as not ready.
        d->started = true;
        d->power = PowerDeviceD0;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_STOP_DEVICE: {
        std::lock_guard<std::mutex> guard(h.lock);
        d->started = false;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL: {
        std::lock_guard<std::mutex> guard(h.lock);
        // Setting the flag and flushing happen under one lock, so no URB can slip in between:
        // those queued before end as gone, and later ones are refused with the same status.
        d->surpriseRemoved = true;
        FlushDevice(d, USBD_STATUS_DEVICE_GONE);
        status = STATUS_SUCCESS;
        break;
    }
    // Two cases share this path. If the device has left the bus, its PDO and record go too. If it
    // is still attached, only its configuration and started state are dropped, and the same PDO
    // can be started again later.
    case IRP_MN_REMOVE_DEVICE: {
        bool remove;
        {
            std::lock_guard<std::mutex> guard(h.lock);
            remove = d->detached;
            FlushDevice(d, remove ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_CANCELED);
            RetireConfiguration(d, remove ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_CANCELED);
            d->started = false;
            d->surpriseRemoved = false;
            if (remove) {
                d->deleted = true;
                // Requests that still reach the PDO now find no device. The record itself stays in
                // the host's list until OnFrame sees that its last transfer has completed.
                static_cast<PdoExtension*>(pdo->DeviceExtension)->device = nullptr;
                d->pdo = nullptr;
            }
        }
        // The IRP is completed while the device object still exists, and this case returns on its
        // own so that the common completion below does not complete it a second time.
        CompleteNow(irp, STATUS_SUCCESS);
        if (remove)
            IoDeleteDevice(pdo); // the device left the bus: its PDO goes with its removal
        return STATUS_SUCCESS;
    }
    case IRP_MN_QUERY_ID:
        status = QueryId(d, irp);
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        status = QueryDeviceText(d, irp);
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        status = QueryCapabilities(d, irp);
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        status = QueryTargetRelation(pdo, irp);
        break;
    default:
        break; // not ours to answer: the status stays
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT pdo, PIRP irp) {
    // Must be called for a power IRP before it is completed, or the next one would not be
    // delivered.
    PoStartNextPowerIrp(irp);
    HostDevice* d = DeviceOf(pdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    switch (sp->MinorFunction) {
    case IRP_MN_SET_POWER:
        if (sp->Parameters.Power.Type == DevicePowerState) {
            PoSetPowerState(pdo, DevicePowerState, sp->Parameters.Power.State);
            // A power request can arrive after removal has cleared the device pointer. It still
            // succeeds, and only the record of the state is skipped.
            if (d != nullptr) {
                std::lock_guard<std::mutex> guard(TheHost().lock);
                d->power = sp->Parameters.Power.State.DeviceState;
            }
        }
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_POWER:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_WAIT_WAKE:
        status = STATUS_NOT_SUPPORTED; // no remote wake-up
        break;
    default:
        break;
    }
    irp->IoStatus.Status = status;
    // In deferred mode set and query requests wait for the next frame. The final status is already
    // in the IRP, so PowerCompletionDpc only has to complete it; other minor functions are
    // completed at once in both modes.
    if ((sp->MinorFunction == IRP_MN_SET_POWER || sp->MinorFunction == IRP_MN_QUERY_POWER) &&
        power::PdoPowerCompletion() == power::PdoCompletion::Deferred) {
        IoMarkIrpPending(irp);
        std::lock_guard<std::mutex> guard(TheHost().lock);
        TheHost().powerPending.push_back(irp);
        return STATUS_PENDING;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchInternalControl(PDEVICE_OBJECT pdo, PIRP irp) {
    HostDevice* d = DeviceOf(pdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    if (d == nullptr)
        return CompleteNow(irp, STATUS_DEVICE_NOT_CONNECTED);
    switch (code) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        return SubmitUrb(d, irp);
    // Answered without involving the model. The port counts as connected and enabled until the
    // device is detached or its surprise removal has been processed.
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* out = static_cast<PULONG>(sp->Parameters.Others.Argument1);
        if (out == nullptr)
            return CompleteNow(irp, STATUS_INVALID_PARAMETER);
        bool connected;
        {
            std::lock_guard<std::mutex> guard(TheHost().lock);
            connected = !d->detached && !d->surpriseRemoved;
        }
        *out = connected ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
        return CompleteNow(irp, STATUS_SUCCESS);
    }
    default:
        return CompleteNow(irp, STATUS_NOT_SUPPORTED);
    }
}

NTSTATUS DispatchOther(PDEVICE_OBJECT, PIRP irp) {
    UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    // A WMI request is completed with the status it arrived with, since there is no lower driver
    // to pass it to. Other major functions that reach this routine are failed.
    if (major == IRP_MJ_SYSTEM_CONTROL) {
        NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    return CompleteNow(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS HubDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // The table is filled with the fallback first and the three handled functions are set
    // afterwards; the other way round they would be overwritten.
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i)
        driver->MajorFunction[i] = DispatchOther;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalControl;
    return STATUS_SUCCESS;
}

// Finds an attached device by its PDO for the test and fault hooks (host lock held).
HostDevice* Lookup(PDEVICE_OBJECT pdo) {
    // The PDO is compared and never dereferenced, so a pointer to a device object that is already
    // deleted just gives null. A detached device is still found until its removal has been
    // processed.
    for (HostDevice* d : TheHost().devices)
        if (d->pdo == pdo && !d->deleted)
            return d;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Machine-side interface

PDEVICE_OBJECT AttachDevice(UsbDeviceModel* model, const UsbDeviceIds& ids) {
    Host& h = TheHost();
    if (model == nullptr)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        // Done once per boot, before the frame handler that queues these DPCs is added. ResetHost
        // clears the flag so that the next attach initializes them again.
        if (!h.dpcReady) {
            KeInitializeDpc(&h.dpc, CompletionDpc, nullptr);
            KeInitializeDpc(&h.powerDpc, PowerCompletionDpc, nullptr);
            h.dpcReady = true;
        }
    }
    if (h.driver == nullptr)
        h.driver = CreateBuiltinDriver(L"\\Driver\\usbhub", HubDriverEntry);
    if (h.driver == nullptr)
        return nullptr;

    // Owned here until it is added to the host's list, so a failure to create the PDO frees it.
    auto d = std::make_unique<HostDevice>();
    d->model = model;
    d->ids = ids;
    PDEVICE_OBJECT pdo = nullptr;
    NTSTATUS status = IoCreateDevice(h.driver, sizeof(PdoExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &pdo);
    if (!NT_SUCCESS(status))
        return nullptr;
    auto* ext = static_cast<PdoExtension*>(pdo->DeviceExtension);
    ext->magic = kPdoMagic;
    ext->device = d.get();
    d->pdo = pdo;
    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE | DO_POWER_PAGABLE;
    // A device object created outside a driver's entry routine keeps this flag until its creator
    // clears it. It is cleared after the extension is filled in, so requests find a complete
    // device.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    bool addHandler = false;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        ULONG port = 1;
        // Finds the lowest free port. The list is not sorted by port, so it is scanned again after
        // each increase: with devices on ports 2 and 1 the first pass moves from 1 to 2, the
        // second to 3, and the third finds 3 free.
        for (bool taken = true; taken; ) {
            taken = false;
            for (HostDevice* other : h.devices)
                if (!other->deleted && other->port == port) {
                    taken = true;
                    ++port;
                }
        }
        d->port = port;
        h.devices.push_back(d.release());
        // The flag is tested and set under the lock, so the handler is added once; adding it
        // happens outside because OnFrame takes the lock.
        addHandler = !h.frameHandlerAdded;
        h.frameHandlerAdded = true;
    }
    if (addHandler)
        AddFrameHandler(OnFrame, nullptr);
    // Called last and without the lock: the PnP manager answers an arrival by sending requests to
    // the PDO, and the dispatch routines need a finished device and a free lock.
    pnp::DeviceArrived(pdo);
    return pdo;
}

void DetachDevice(PDEVICE_OBJECT pdo) {
    Host& h = TheHost();
    {
        std::lock_guard<std::mutex> guard(h.lock);
        HostDevice* d = Lookup(pdo);
        if (d == nullptr || d->detached)
            return;
        // Set together with the flush under one lock: afterwards no frame calls the model and no
        // URB is accepted. A second call for the same device returns early.
        d->detached = true;
        FlushDevice(d, USBD_STATUS_DEVICE_GONE);
    }
    // The removal that follows reaches DispatchPnp, which sees `detached` and deletes the PDO. The
    // caller must therefore not rely on the PDO after this.
    pnp::DeviceDeparted(pdo);
}

void SetSyncFailureCompletion(bool enabled) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    TheHost().syncFailure = enabled;
}

// Applies to later transfers for which the model reports a transmission error; stalls and missing
// devices keep their own statuses. An unknown PDO is ignored.
void SetTransferErrorStatus(PDEVICE_OBJECT pdo, USBD_STATUS status) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    if (HostDevice* d = Lookup(pdo))
        d->errorStatus = status;
}

// Replaces an earlier setting for the endpoint instead of adding to it. A status that is not an
// error is exchanged for one, because SubmitUrb would otherwise treat the URB as accepted.
void FailNextIsoUrbs(PDEVICE_OBJECT pdo, UCHAR endpointAddress, ULONG count, USBD_STATUS status) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    if (HostDevice* d = Lookup(pdo))
        d->isoFaults[endpointAddress] = {count, USBD_ERROR(status) ? status : USBD_STATUS_INSUFFICIENT_RESOURCES};
}

// Returns a copy taken under the lock, so the numbers belong together. A device or endpoint
// without a record gives a default-constructed result.
PipeStatistics GetPipeStatistics(PDEVICE_OBJECT pdo, UCHAR endpointAddress) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    HostDevice* d = Lookup(pdo);
    if (d == nullptr)
        return {};
    auto it = d->stats.find(endpointAddress);
    return it == d->stats.end() ? PipeStatistics{} : it->second;
}

// 0 stands for an unconfigured device as well as for an unknown PDO.
UCHAR CurrentConfigurationValue(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    HostDevice* d = Lookup(pdo);
    return d != nullptr && d->configuration ? d->configuration->value : 0;
}

// -1 distinguishes a missing device, configuration or interface from alternate setting 0.
int CurrentAlternateSetting(PDEVICE_OBJECT pdo, UCHAR interfaceNumber) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    HostDevice* d = Lookup(pdo);
    if (d == nullptr || !d->configuration)
        return -1;
    InterfaceState* i = d->configuration->Find(interfaceNumber);
    return i != nullptr ? i->alternate : -1;
}

// Gives the handle a client would have received for the endpoint in the current selection. It
// stops being accepted as soon as the interface or configuration is selected anew.
USBD_PIPE_HANDLE CurrentPipeHandle(PDEVICE_OBJECT pdo, UCHAR endpointAddress) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    HostDevice* d = Lookup(pdo);
    if (d == nullptr || d->detached || !d->configuration)
        return nullptr;
    for (auto& i : d->configuration->interfaces)
        for (Pipe* p : i->pipes)
            if (p->valid && p->address == endpointAddress)
                return p;
    return nullptr;
}

void ResetHost() {
    Host& h = TheHost();
    std::vector<HostDevice*> devices;
    std::vector<Transfer*> transfers;
    bool removeHandler;
    {
        // All shared lists are emptied under the lock and the records freed after it. Each
        // unfinished transfer has one entry in byIrp whichever list it is on, so collecting from
        // there deletes it exactly once.
        std::lock_guard<std::mutex> guard(h.lock);
        devices.swap(h.devices);
        for (auto& entry : h.byIrp)
            transfers.push_back(entry.second);
        h.byIrp.clear();
        h.finished.clear();
        h.cancelWait.clear();
        h.batch.clear();
        h.powerPending.clear();
        h.powerBatch.clear();
        removeHandler = h.frameHandlerAdded;
        h.driver = nullptr;
        h.frameHandlerAdded = false;
        // Clearing these flags and the driver pointer makes the next AttachDevice set up the DPCs,
        // the driver and the frame handler again.
        h.dpcReady = false;
        h.syncFailure = false;
        h.seq = 0;
    }
    bool booted = Booted();
    // The frame handler and the PDOs belong to the running kernel, so they are touched only while
    // it is booted; the host's own records are freed in either case.
    if (removeHandler && booted)
        RemoveFrameHandler(OnFrame, nullptr);
    for (Transfer* t : transfers)
        delete t;
    for (HostDevice* d : devices) {
        // A device still on the bus keeps its PDO until the hub goes, which is now.
        if (booted && d->pdo != nullptr && !d->deleted) {
            // The pointer is cleared before the PDO is deleted, so a request that still reaches
            // the object does not find the record that is freed next.
            static_cast<PdoExtension*>(d->pdo->DeviceExtension)->device = nullptr;
            IoDeleteDevice(d->pdo);
        }
        FreeDevice(d);
    }
}

} // namespace winsim::usb
