// winsim's HID class: one collection device per HID interface of a USB device, a raw PnP device
// whose dispatch routines serve CreateFile, ReadFile, WriteFile and the HidD_* control codes,
// carrying reports as interrupt transfers on the simulated bus (see hid_class.h).
#include <array>
#include <deque>

#include "user/win32_internal.h"
#include "user/hid_class.h"
#include "user/hid_report_descriptor.h"
#include "usb/usb_host.h"

#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <hidclass.h>

namespace winsim::hid {
namespace {

// Attach reads a USB device's descriptors and makes a Collection and a device object for the HID
// interfaces it can parse; requests then enter through Dispatch. Input runs as one interrupt
// transfer at a time: PrepareRead sets it up, ReadCompleted copies the report to the files open
// for reading, pairs it with waiting reads and starts the next transfer. A write carries its own
// context and ends in WriteCompleted. g_mutex guards the shared state, and transfers are sent
// after it is released, because their completion routines take it too. Removal stops the I/O,
// waits for the input side to come to rest and then deletes the Collection.
constexpr ULONG kCollectionMagic = 0x43444948; // "HIDC"
constexpr ULONG kHidTag = 'CdiH';
// Reports kept for one open file; when a further one arrives, the oldest is dropped.
constexpr size_t kInputBuffers = 32;
constexpr ULONG kPreparsedMagic = 0x50646948; // "HidP"
constexpr UCHAR kHidClass = 3, kHidDescriptorType = 0x21, kReportDescriptorType = 0x22;

// State of one open file, made in DispatchCreate and erased in DispatchCleanup. Whenever the mutex
// is free, at least one of the two queues is empty: a report goes to a waiting read at once, and a
// read waits when no report is buffered.
struct FileContext {
    bool read = false, write = false, shareRead = false, shareWrite = false;
    bool counted = false; // took part in the share-access count
    std::deque<std::vector<UCHAR>> reports;
    std::deque<PIRP> pendingReads;
};

// Made by Attach and then held as a plain pointer in All(). It is deleted while
// IRP_MN_REMOVE_DEVICE is handled, after its transfer and its work item have ended.
struct Collection {
    PDEVICE_OBJECT usbPdo = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    UCHAR interfaceNumber = 0, inEndpoint = 0, outEndpoint = 0;
    USHORT inMaxPacket = 0;
    USHORT vendorId = 0, productId = 0, version = 0;
    std::vector<UCHAR> reportDescriptor;
    ParsedDescriptor parsed;
    std::vector<UCHAR> preparsed; // what IOCTL_HID_GET_COLLECTION_DESCRIPTOR returns
    ULONG serial = 0;

    UNICODE_STRING link{};
    // StopIo sets removed; a bus status or DetachHidInterfaces sets lost. Neither is cleared
    // again, so a device that comes back needs a new Collection.
    bool started = false, removed = false, lost = false, deleted = false;
    std::map<PFILE_OBJECT, FileContext> files;
    // These count files opened with read or write access. ShareConflict compares the shared counts
    // with opens to see whether every earlier file allowed sharing.
    ULONG opens = 0, readers = 0, writers = 0, sharedRead = 0, sharedWrite = 0;

    // The interrupt IN transfer.
    PIRP readIrp = nullptr;
    URB readUrb{};
    UCHAR readBuffer[64]{};
    // True from PrepareRead until ReadCompleted. While it is set, readIrp, readUrb and readBuffer
    // belong to the transfer and must not be touched or reused.
    bool reading = false;
    // A halted IN endpoint keeps PrepareRead from starting until ResetInPipe has run; a halted OUT
    // endpoint is reset by the next write.
    bool inHalted = false, outHalted = false;
    PIO_WORKITEM resetItem = nullptr;
    // Keeps the one work item from being queued twice, and tells the removal that ResetInPipe has
    // yet to finish.
    bool resetQueued = false;
    uint64_t received = 0, written = 0;
    // Writes on their way to the device: the write IRP and the URB IRP that carries it, so that
    // cancelling the write (CancelIo after a time-out) cancels its transfer.
    std::map<PIRP, PIRP> pendingWrites;
};

// The device extension holds a pointer, not the Collection itself, so the Collection can be
// deleted before the device object. The pointer is null from then on.
struct CollectionExtension {
    ULONG magic;
    Collection* collection;
};

// Recursive because CancelWriteTransfer holds it across IoCancelIrp, and WriteCompleted may then
// run on the same thread and lock it again. A plain mutex would deadlock there.
std::recursive_mutex g_mutex;
// The vector is allocated once and not destroyed, so it stays usable while other statics are torn
// down at exit.
std::vector<Collection*>& All() {
    static auto* v = new std::vector<Collection*>;
    return *v;
}
PDRIVER_OBJECT g_driver = nullptr;
// ForgetDriver does not reset this, so instance IDs go on rising after the driver object has been
// replaced.
ULONG g_serial = 0;
std::atomic<size_t> g_livePreparsed{0};
std::atomic<unsigned> g_lostReadEvents{0};

Collection* CollectionOf(PDEVICE_OBJECT device) {
    // Only this driver's devices carry a collection extension.
    if (!device || !g_driver || device->DriverObject != g_driver || !device->DeviceExtension) return nullptr;
    auto* ext = static_cast<CollectionExtension*>(device->DeviceExtension);
    // Null also for a device whose Collection was deleted, since the removal clears the pointer in
    // the extension.
    return ext->magic == kCollectionMagic ? ext->collection : nullptr;
}

// The IRP may be gone once this returns, so callers must not read it afterwards. Handing the
// status back lets a dispatch routine complete and return in one statement.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// ---- URBs to the USB device -------------------------------------------------------------------

NTSTATUS NTAPI SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops the I/O manager from finishing the IRP, so the waiting thread can still read its
    // status and free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Builds an IRP that carries the URB straight to the USB device object, which is why that object's
// own stack size is enough. The caller sets a completion routine and later frees the IRP; the URB
// must live until then. Null when no IRP could be allocated.
PIRP UrbIrp(PDEVICE_OBJECT usbPdo, PURB urb) {
    PIRP irp = IoAllocateIrp(usbPdo->StackSize, FALSE);
    if (!irp) return nullptr;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    sp->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    sp->Parameters.Others.Argument1 = urb;
    return irp;
}

// Sends an URB and waits for it (PASSIVE_LEVEL).
NTSTATUS SubmitUrbAndWait(PDEVICE_OBJECT usbPdo, PURB urb) {
    PIRP irp = UrbIrp(usbPdo, urb);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    // The return value is not needed. The event is signalled whether the request ends inside this
    // call or later, and the final status is read from the IRP.
    IoCallDriver(usbPdo, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

NTSTATUS GetDescriptor(PDEVICE_OBJECT usbPdo, USHORT function, UCHAR type, UCHAR index, USHORT wIndex,
                       std::vector<UCHAR>* out, ULONG length) {
    // The buffer begins at the full length and is cut to the bytes that arrived. If the request
    // fails it keeps its full length of zeros, so callers check the status before the size.
    out->assign(length, 0);
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, (USHORT)sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type, index, 0,
                                 out->data(), nullptr, length, nullptr);
    // The build macro fills in the request for a device descriptor; a request to an interface
    // needs its own function code.
    urb.UrbHeader.Function = function;
    // For an interface request this member carries the interface number in place of a language.
    // For a device request wIndex is not used.
    if (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE) urb.UrbControlDescriptorRequest.LanguageId = wIndex;
    NTSTATUS status = SubmitUrbAndWait(usbPdo, &urb);
    if (NT_SUCCESS(status)) out->resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
    return status;
}

// Looks up the endpoint's current pipe handle each time instead of storing it in the Collection.
// It waits for the request, so it must run at PASSIVE_LEVEL and without the mutex.
NTSTATUS ResetPipe(PDEVICE_OBJECT usbPdo, UCHAR endpoint) {
    USBD_PIPE_HANDLE pipe = winsim::usb::CurrentPipeHandle(usbPdo, endpoint);
    if (!pipe) return STATUS_DEVICE_NOT_CONNECTED;
    URB urb{};
    urb.UrbHeader.Length = (USHORT)sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb.UrbPipeRequest.PipeHandle = pipe;
    return SubmitUrbAndWait(usbPdo, &urb);
}

// A status of the bus that means the device is gone or no longer answers.
bool DeviceLostStatus(NTSTATUS status, USBD_STATUS usbd) {
    return status == STATUS_DEVICE_NOT_CONNECTED || usbd == USBD_STATUS_DEVICE_GONE ||
           usbd == USBD_STATUS_DEV_NOT_RESPONDING || status == STATUS_NO_SUCH_DEVICE;
}

// ---- the input reader ---------------------------------------------------------------------------

void CompleteAll(std::vector<std::pair<PIRP, NTSTATUS>>& list) {
    // The callers gather the list under g_mutex and call this after releasing it, so completion
    // code does not run with the lock held.
    for (auto& [irp, status] : list) Complete(irp, status);
    list.clear();
}

// Takes every pending read of a file whose cancel routine can still be cleared (mutex held).
void TakePendingReads(FileContext& f, NTSTATUS status, std::vector<std::pair<PIRP, NTSTATUS>>* out) {
    while (!f.pendingReads.empty()) {
        PIRP irp = f.pendingReads.front();
        f.pendingReads.pop_front();
        // A null result means that cancelling has begun. Completing the IRP here as well would
        // complete it twice.
        if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue; // its cancel routine completes it
        out->push_back({irp, status});
    }
}

// Copies one buffered report into a read request (mutex held); its length.
ULONG_PTR DeliverReport(FileContext& f, PIRP irp) {
    // The queue must not be empty. The copy below fits because DispatchRead refused buffers
    // shorter than InputReportByteLength, and ReadCompleted makes every report exactly that long.
    std::vector<UCHAR> report = std::move(f.reports.front());
    f.reports.pop_front();
    // Reads on these devices carry an MDL because Attach sets DO_DIRECT_IO.
    PVOID target = irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                                   : irp->AssociatedIrp.SystemBuffer;
    if (target) memcpy(target, report.data(), report.size());
    return report.size();
}

NTSTATUS NTAPI ReadCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context);

// Starts the interrupt IN transfer when a reader wants one (mutex held; any IRQL up to DISPATCH).
// Returns the IRP to send, or null; the caller sends it after releasing the mutex.
PIRP PrepareRead(Collection* c) {
    // One transfer at a time, and none without a reader, an IN endpoint or a working device.
    // Callers can therefore call this whenever something changed and send what comes back.
    if (c->reading || c->readers == 0 || c->removed || c->lost || c->inHalted || !c->inEndpoint) return nullptr;
    USBD_PIPE_HANDLE pipe = winsim::usb::CurrentPipeHandle(c->usbPdo, c->inEndpoint);
    if (!pipe) return nullptr;
    if (!c->readIrp) {
        c->readIrp = IoAllocateIrp(c->usbPdo->StackSize, FALSE);
        if (!c->readIrp) return nullptr;
    } else {
        // The IRP may be reused here because reading is false, so its last trip has ended.
        IoReuseIrp(c->readIrp, STATUS_SUCCESS);
    }
    memset(&c->readUrb, 0, sizeof(c->readUrb));
    // An endpoint that states 8 bytes gets 8, one that states 0 gets 64, and anything above the
    // buffer is held to the buffer's 64 bytes.
    ULONG length = c->inMaxPacket ? c->inMaxPacket : 64;
    if (length > sizeof(c->readBuffer)) length = sizeof(c->readBuffer);
    // USBD_SHORT_TRANSFER_OK lets a report shorter than the requested length end as a success
    // instead of an error.
    UsbBuildInterruptOrBulkTransferRequest(&c->readUrb, (USHORT)sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                           c->readBuffer, nullptr, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(c->readIrp);
    sp->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    sp->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    sp->Parameters.Others.Argument1 = &c->readUrb;
    // The three TRUE values run the routine on success, error and cancellation alike. If one case
    // were left out, reading would stay set and the removal would wait forever.
    IoSetCompletionRoutine(c->readIrp, ReadCompleted, c, TRUE, TRUE, TRUE);
    // Set before the mutex is released, so a second caller gets null even though the IRP has not
    // been sent yet.
    c->reading = true;
    return c->readIrp;
}

// Accepts null, and then does not touch the Collection. It must be called without the mutex, as
// the transfer may complete inside IoCallDriver.
void SendRead(Collection* c, PIRP irp) {
    if (irp) IoCallDriver(c->usbPdo, irp);
}

VOID NTAPI ResetInPipe(PDEVICE_OBJECT, PVOID context) {
    Collection* c = static_cast<Collection*>(context);
    // A stalled endpoint is reset after a pause, so a device that keeps stalling costs little.
    LARGE_INTEGER pause;
    // A negative time is relative and in units of 100 ns: 100 times 10000 units are 100 ms.
    pause.QuadPart = -100 * 10000LL;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    bool removed;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        removed = c->removed || c->lost;
    }
    // The reset waits for the device, so it stays outside the lock. For a device that is gone it
    // is skipped.
    if (!removed) ResetPipe(c->usbPdo, c->inEndpoint);
    PIRP irp;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        // Cleared even when the reset was skipped, because the removal waits for it. Once the lock
        // is released with no transfer started, the Collection may be deleted, so nothing below
        // uses it unless there is an IRP to send.
        c->resetQueued = false;
        c->inHalted = false;
        irp = PrepareRead(c);
    }
    SendRead(c, irp);
}

NTSTATUS NTAPI ReadCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    Collection* c = static_cast<Collection*>(context);
    NTSTATUS status = irp->IoStatus.Status;
    USBD_STATUS usbd = c->readUrb.UrbHeader.Status;
    // Both lists are filled under the mutex and completed after it.
    std::vector<std::pair<PIRP, NTSTATUS>> done;
    std::vector<std::pair<PIRP, ULONG_PTR>> delivered;
    PIRP next = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        // This must come before PrepareRead below, which refuses while a transfer is marked as
        // running.
        c->reading = false;
        if (NT_SUCCESS(status)) {
            ULONG got = c->readUrb.UrbBulkOrInterruptTransfer.TransferBufferLength;
            USHORT length = c->parsed.caps.InputReportByteLength;
            if (got != 0 && length != 0) {
                // Without report IDs the report gains its ID byte 0 in front.
                std::vector<UCHAR> report(length, 0);
                bool ids = c->parsed.items.empty() ? false : c->parsed.items.front().reportId != 0;
                // With an InputReportByteLength of 9, no IDs and 8 bytes received, byte 0 stays 0
                // and the data fills bytes 1 to 8. A longer transfer is clipped to the room left,
                // and a shorter one leaves zeros at the end.
                size_t at = ids ? 0 : 1;
                memcpy(report.data() + at, c->readBuffer, std::min<size_t>(got, length - at));
                ++c->received;
                for (auto& [file, f] : c->files) {
                    if (!f.read) continue;
                    // With 32 reports waiting, the new one pushes out the oldest, so a slow reader
                    // sees the latest input.
                    if (f.reports.size() == kInputBuffers) f.reports.pop_front();
                    f.reports.push_back(report);
                    while (!f.reports.empty() && !f.pendingReads.empty()) {
                        PIRP read = f.pendingReads.front();
                        f.pendingReads.pop_front();
                        // A read being cancelled leaves the queue without using up a report; the
                        // report goes to the next waiting read or stays buffered.
                        if (IoSetCancelRoutine(read, nullptr) == nullptr) continue;
                        delivered.push_back({read, DeliverReport(f, read)});
                    }
                }
            }
            next = PrepareRead(c);
        } else if (DeviceLostStatus(status, usbd)) {
            c->lost = true;
            // No further transfer will start, so waiting reads fail now instead of hanging.
            for (auto& [file, f] : c->files) TakePendingReads(f, STATUS_DEVICE_NOT_CONNECTED, &done);
        } else if (status != STATUS_CANCELLED && !c->removed) {
            // A stall or a transmission error: reset the pipe and read again.
            c->inHalted = true;
            if (!c->resetQueued && c->resetItem) {
                // The reset sleeps and waits, which a completion routine must not do at a raised
                // IRQL. It is therefore passed to a system worker thread.
                c->resetQueued = true;
                IoQueueWorkItem(c->resetItem, ResetInPipe, DelayedWorkQueue, c);
            }
        } else if (status == STATUS_CANCELLED) {
            next = PrepareRead(c); // cancelled for a reader that left; another may still want it
        }
    }
    // The reads are completed before the next transfer is sent, so a later report cannot overtake
    // this one.
    for (auto& [read, length] : delivered) Complete(read, STATUS_SUCCESS, length);
    CompleteAll(done);
    SendRead(c, next);
    // Keeps the IRP with the Collection, which reuses it for the next transfer.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID NTAPI CancelRead(PDEVICE_OBJECT device, PIRP irp) {
    // The I/O manager calls a cancel routine with the cancel spin lock held; it has to be released
    // before waiting for the mutex or completing the IRP.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Collection* c = CollectionOf(device);
    bool found = false;
    if (c) {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        for (auto& [file, f] : c->files)
            for (auto it = f.pendingReads.begin(); it != f.pendingReads.end(); ++it)
                if (*it == irp) {
                    // The loop must stop after the erase, since the iterator is no longer valid.
                    f.pendingReads.erase(it);
                    found = true;
                    break;
                }
    }
    (void)found; // a read already taken off its queue is still ours to complete here
    Complete(irp, STATUS_CANCELLED);
}

// ---- dispatch -----------------------------------------------------------------------------------

bool ShareConflict(const Collection* c, const FileContext& f) {
    // An open without read or write access does not conflict with anything, so a program can query
    // attributes while another holds the device exclusively.
    if (!f.read && !f.write) return false;
    // Fewer sharing files than open files means that at least one refused to share. With one
    // reader that shares reading but not writing, opens is 1 and sharedWrite is 0, so a second
    // open for writing fails.
    if (f.read && c->sharedRead < c->opens) return true;
    if (f.write && c->sharedWrite < c->opens) return true;
    // The reverse check: the new file refuses to share something that an earlier file is already
    // using.
    if (!f.shareRead && c->readers > 0) return true;
    if (!f.shareWrite && c->writers > 0) return true;
    return false;
}

NTSTATUS DispatchCreate(Collection* c, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    PIRP read = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        if (!c->started || c->removed) return Complete(irp, STATUS_NO_SUCH_DEVICE);
        FileContext f;
        f.read = file->ReadAccess;
        f.write = file->WriteAccess;
        f.shareRead = file->SharedRead;
        f.shareWrite = file->SharedWrite;
        if (ShareConflict(c, f)) return Complete(irp, STATUS_SHARING_VIOLATION);
        if (f.read || f.write) {
            // Remembered so that DispatchCleanup takes back exactly the counts added here.
            f.counted = true;
            ++c->opens;
            if (f.read) ++c->readers;
            if (f.write) ++c->writers;
            if (f.shareRead) ++c->sharedRead;
            if (f.shareWrite) ++c->sharedWrite;
        }
        c->files[file] = std::move(f);
        // The first reader starts the transfer, so reports gather from the open on, before any
        // ReadFile. With a transfer already running this yields null.
        read = PrepareRead(c);
    }
    SendRead(c, read);
    return Complete(irp, STATUS_SUCCESS);
}

// Runs when the last handle to the file is closed. It ends the file's waiting reads, gives back
// its share counts and stops the input transfer if nobody reads any more.
NTSTATUS DispatchCleanup(Collection* c, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    std::vector<std::pair<PIRP, NTSTATUS>> done;
    PIRP cancel = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        auto it = c->files.find(file);
        if (it != c->files.end()) {
            FileContext& f = it->second;
            TakePendingReads(f, STATUS_CANCELLED, &done);
            if (f.counted) {
                --c->opens;
                if (f.read) --c->readers;
                if (f.write) --c->writers;
                if (f.shareRead) --c->sharedRead;
                if (f.shareWrite) --c->sharedWrite;
            }
            c->files.erase(it);
        }
        // If a new reader opens before the cancellation takes effect, ReadCompleted sees
        // STATUS_CANCELLED and starts a fresh transfer for it.
        if (c->readers == 0 && c->reading) cancel = c->readIrp;
    }
    CompleteAll(done);
    if (cancel) IoCancelIrp(cancel);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchRead(Collection* c, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    ULONG length = sp->Parameters.Read.Length;
    PIRP start = nullptr;
    ULONG_PTR delivered = 0;
    bool now = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        auto it = c->files.find(file);
        if (it == c->files.end() || !it->second.read) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        if (c->removed || c->lost) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
        // The buffer must hold a whole report; a larger one is accepted. A collection without
        // input reports cannot be read at all.
        if (length < c->parsed.caps.InputReportByteLength || c->parsed.caps.InputReportByteLength == 0)
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        FileContext& f = it->second;
        if (!f.reports.empty()) {
            delivered = DeliverReport(f, irp);
            now = true;
        } else {
            // Marked before it is queued, because ReadCompleted may complete it as soon as the
            // mutex is free.
            IoMarkIrpPending(irp);
            IoSetCancelRoutine(irp, CancelRead);
            // A cancellation that came before the routine was set found nothing to call, so it is
            // handled here. If the exchange yields null instead, CancelRead is already waiting for
            // the mutex; the IRP is queued below and CancelRead takes it out again.
            if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
                // Cancelled before it was queued.
                irp->IoStatus.Status = STATUS_CANCELLED;
                irp->IoStatus.Information = 0;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_PENDING;
            }
            f.pendingReads.push_back(irp);
            // A transfer is usually running already. This starts one if an earlier attempt could
            // not, for instance for lack of an IRP.
            start = PrepareRead(c);
        }
    }
    if (now) return Complete(irp, STATUS_SUCCESS, delivered);
    SendRead(c, start);
    return STATUS_PENDING;
}

// Holds what one transfer needs after DispatchWrite has returned: the URB and the data stay in use
// until the device is done. It comes from nonpaged pool, and WriteCompleted frees it. The length
// is the caller's, ID byte included.
struct WriteContext {
    Collection* collection;
    PIRP writeIrp;
    ULONG length;
    URB urb;
    UCHAR data[64];
};

NTSTATUS NTAPI WriteCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* w = static_cast<WriteContext*>(context);
    Collection* c = w->collection;
    NTSTATUS status = irp->IoStatus.Status;
    USBD_STATUS usbd = w->urb.UrbHeader.Status;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        // Taken out under the mutex before the IRP is freed below, so CancelWriteTransfer cannot
        // find an IRP that no longer exists.
        c->pendingWrites.erase(w->writeIrp);
        if (NT_SUCCESS(status)) {
            ++c->written;
        } else if (status == STATUS_CANCELLED || usbd == USBD_STATUS_CANCELED) {
            status = STATUS_CANCELLED;
        } else if (DeviceLostStatus(status, usbd)) {
            c->lost = true;
            status = STATUS_DEVICE_NOT_CONNECTED;
        } else {
            // The stall is just noted here, since a completion routine cannot wait for a reset;
            // the next write does that.
            if (usbd == USBD_STATUS_STALL_PID || usbd == USBD_STATUS_ENDPOINT_HALTED) c->outHalted = true;
            status = STATUS_UNSUCCESSFUL;
        }
    }
    // Copied out because the context is freed before the write is completed.
    PIRP writeIrp = w->writeIrp;
    ULONG length = w->length;
    IoFreeIrp(irp);
    ExFreePoolWithTag(w, kHidTag);
    // A cancel routine that runs now only looks for the write among the pending ones.
    IoSetCancelRoutine(writeIrp, nullptr);
    Complete(writeIrp, status, NT_SUCCESS(status) ? length : 0);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A write is cancelled by cancelling its transfer; its completion ends the write.
void CancelWriteTransfer(Collection* c, PIRP write) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // An entry found here belongs to a transfer IRP that still exists: WriteCompleted needs this
    // mutex to remove it, and frees the IRP afterwards.
    auto it = c->pendingWrites.find(write);
    if (it != c->pendingWrites.end()) IoCancelIrp(it->second);
}

VOID NTAPI CancelWrite(PDEVICE_OBJECT device, PIRP irp) {
    // Released first because IoCancelIrp, called for the transfer, takes this spin lock itself.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (Collection* c = CollectionOf(device)) CancelWriteTransfer(c, irp);
}

NTSTATUS DispatchWrite(Collection* c, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    ULONG length = sp->Parameters.Write.Length;
    bool resetOut = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        auto it = c->files.find(file);
        if (it == c->files.end() || !it->second.write) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        if (c->removed || c->lost) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
        // Unlike a read, a write must have exactly the report length; the caller pads a shorter
        // report.
        if (c->parsed.caps.OutputReportByteLength == 0 || length != c->parsed.caps.OutputReportByteLength)
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        // Read and cleared under one lock, so of several writers at once a single one resets the
        // pipe.
        resetOut = c->outHalted;
        c->outHalted = false;
    }
    const UCHAR* report = static_cast<const UCHAR*>(
        irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : irp->AssociatedIrp.SystemBuffer);
    if (!report) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    bool ids = !c->parsed.items.empty() && c->parsed.items.front().reportId != 0;
    // The first byte is the report ID, and a device without report IDs knows no ID but 0.
    if (!ids && report[0] != 0) return Complete(irp, STATUS_INVALID_PARAMETER);
    // The reset waits for the device, so it runs after the mutex is released and before the new
    // transfer is built.
    if (resetOut && c->outEndpoint) ResetPipe(c->usbPdo, c->outEndpoint);

    auto* w = static_cast<WriteContext*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(WriteContext), kHidTag));
    if (!w) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    memset(w, 0, sizeof(*w));
    w->collection = c;
    w->writeIrp = irp;
    w->length = length;
    // Without report IDs the ID byte 0 stays behind: the device gets the data bytes only.
    ULONG payload = ids ? length : length - 1;
    if (payload > sizeof(w->data)) payload = sizeof(w->data);
    // For a 9-byte report without IDs, 8 bytes are copied from offset 1. With IDs all 9 are
    // copied, the ID byte first.
    memcpy(w->data, report + (ids ? 0 : 1), payload);
    if (c->outEndpoint) {
        USBD_PIPE_HANDLE pipe = winsim::usb::CurrentPipeHandle(c->usbPdo, c->outEndpoint);
        if (!pipe) {
            ExFreePoolWithTag(w, kHidTag);
            return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
        }
        UsbBuildInterruptOrBulkTransferRequest(&w->urb, (USHORT)sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                               w->data, nullptr, payload, USBD_TRANSFER_DIRECTION_OUT, nullptr);
    } else {
        // SET_REPORT(Output, ID) on the interface.
        w->urb.UrbHeader.Length = (USHORT)sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
        w->urb.UrbHeader.Function = URB_FUNCTION_CLASS_INTERFACE;
        w->urb.UrbControlVendorClassRequest.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
        w->urb.UrbControlVendorClassRequest.TransferBuffer = w->data;
        w->urb.UrbControlVendorClassRequest.TransferBufferLength = payload;
        w->urb.UrbControlVendorClassRequest.Request = 0x09;
        // The high byte 2 stands for an output report and the low byte is its ID: ID 5 gives
        // 0x0205.
        w->urb.UrbControlVendorClassRequest.Value = (USHORT)(0x0200 | (ids ? report[0] : 0));
        w->urb.UrbControlVendorClassRequest.Index = c->interfaceNumber;
    }
    PIRP urbIrp = UrbIrp(c->usbPdo, &w->urb);
    if (!urbIrp) {
        ExFreePoolWithTag(w, kHidTag);
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        // Entered before the transfer is sent, because it may complete inside IoCallDriver.
        // Entered later, the write would stay in the map after its end.
        c->pendingWrites[irp] = urbIrp;
    }
    // WriteCompleted may complete the write before IoCallDriver returns, so the mark has to be in
    // place by then. It also obliges this routine to return STATUS_PENDING, even if the write is
    // already over.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelWrite);
    // Cancelled before its cancel routine was in place: the transfer is cancelled once sent.
    const bool cancelled = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
    IoSetCompletionRoutine(urbIrp, WriteCompleted, w, TRUE, TRUE, TRUE);
    IoCallDriver(c->usbPdo, urbIrp);
    if (cancelled) CancelWriteTransfer(c, irp); // only looks the write up: it may have ended
    return STATUS_PENDING;
}

// Answers from stored data without asking the device. The mutex is held throughout, so the
// Collection's state cannot change under an answer.
NTSTATUS DispatchControl(Collection* c, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG outLength = sp->Parameters.DeviceIoControl.OutputBufferLength;
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (c->removed || c->lost) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    switch (code) {
    case IOCTL_HID_GET_COLLECTION_INFORMATION: {
        if (outLength < sizeof(HID_COLLECTION_INFORMATION)) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        HID_COLLECTION_INFORMATION info{};
        // The size includes the 8-byte header, so HidD_GetPreparsedData can allocate exactly what
        // the descriptor request returns.
        info.DescriptorSize = (ULONG)c->preparsed.size();
        info.Polled = FALSE;
        info.VendorID = c->vendorId;
        info.ProductID = c->productId;
        info.VersionNumber = c->version;
        memcpy(irp->AssociatedIrp.SystemBuffer, &info, sizeof(info));
        return Complete(irp, STATUS_SUCCESS, sizeof(info));
    }
    case IOCTL_HID_GET_COLLECTION_DESCRIPTOR: {
        if (outLength < c->preparsed.size()) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        // This control code passes the caller's own address instead of a system buffer, so the
        // copy goes through a routine that can fail on a bad address.
        if (!NT_SUCCESS(WinsimCopyToUser(irp->UserBuffer, c->preparsed.data(), c->preparsed.size())))
            return Complete(irp, STATUS_INVALID_USER_BUFFER);
        return Complete(irp, STATUS_SUCCESS, c->preparsed.size());
    }
    case IOCTL_HID_FLUSH_QUEUE: {
        auto it = c->files.find(sp->FileObject);
        // Empties the queue of the calling file; other open files keep their reports.
        if (it != c->files.end()) it->second.reports.clear();
        return Complete(irp, STATUS_SUCCESS);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// ---- PnP and power of the collection device -----------------------------------------------------

std::wstring Hex4(USHORT v) {
    wchar_t b[8];
    swprintf(b, 8, L"%04X", v);
    return b;
}

std::wstring Hex2(UCHAR v) {
    wchar_t b[8];
    swprintf(b, 8, L"%02X", v);
    return b;
}

// Packs strings into one pool block for an ID or text query. With multi set an empty string ends
// the list: "A" and "B" become A, 0, B, 0, 0, which is 5 characters. Null when the pool is
// exhausted; otherwise the block passes to whoever reads the IRP's result.
PWCHAR PoolStrings(const std::vector<std::wstring>& strings, bool multi) {
    std::u16string all;
    for (const auto& s : strings) {
        all += WcharFromWide(s);
        all.push_back(u'\0');
    }
    if (multi) all.push_back(u'\0');
    SIZE_T bytes = all.size() * sizeof(WCHAR);
    auto* p = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, bytes, kHidTag));
    if (p) memcpy(p, all.data(), bytes);
    return p;
}

NTSTATUS QueryId(Collection* c, PIRP irp) {
    std::wstring base = L"HID\\VID_" + Hex4(c->vendorId) + L"&PID_" + Hex4(c->productId);
    std::wstring mi = L"&MI_" + Hex2(c->interfaceNumber);
    std::wstring up = L"UP:" + Hex4(c->parsed.caps.UsagePage) + L"_U:" + Hex4(c->parsed.caps.Usage);
    std::vector<std::wstring> strings;
    bool multi = false;
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryId.IdType) {
    case BusQueryDeviceID: strings = {base + mi}; break;
    case BusQueryHardwareIDs:
        // Ordered from the most specific ID to the most general, as driver matching prefers
        // earlier entries.
        strings = {base + L"&REV_" + Hex4(c->version) + mi, base + mi, L"HID\\VID_" + Hex4(c->vendorId) + L"&" + up,
                   L"HID_DEVICE_" + up, L"HID_DEVICE"};
        multi = true;
        break;
    case BusQueryInstanceID: {
        wchar_t b[32];
        // The serial number keeps two equal devices apart: the third collection gets "3&0&0000".
        swprintf(b, 32, L"%u&0&0000", (unsigned)c->serial);
        strings = {b};
        break;
    }
    // An ID type that is not handled leaves the IRP's status as it came.
    default: return irp->IoStatus.Status;
    }
    PWCHAR buffer = PoolStrings(strings, multi);
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(buffer);
    return STATUS_SUCCESS;
}

NTSTATUS QueryCapabilities(PIRP irp) {
    PDEVICE_CAPABILITIES caps = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    if (!caps || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES)) return STATUS_UNSUCCESSFUL;
    caps->Removable = 0;
    // Tells the PnP manager that the instance ID is unique on the whole machine, which the rising
    // serial number provides.
    caps->UniqueID = 1;
    // Lets the device start without a function driver; this driver serves its requests itself.
    caps->RawDeviceOK = 1;
    caps->SurpriseRemovalOK = 1;
    caps->SilentInstall = 1;
    caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    // All sleep states and shutdown map to D3, the state without power.
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) caps->DeviceState[s] = PowerDeviceD3;
    return STATUS_SUCCESS;
}

// Ends the collection's I/O (mutex not held): pending reads fail, the reader is cancelled.
void StopIo(Collection* c, NTSTATUS status) {
    std::vector<std::pair<PIRP, NTSTATUS>> done;
    PIRP cancel = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        // Set under the same lock that empties the queues. DispatchRead checks it under that lock,
        // so no read can be queued after this.
        c->removed = true;
        for (auto& [file, f] : c->files) TakePendingReads(f, status, &done);
        if (c->reading) cancel = c->readIrp;
    }
    CompleteAll(done);
    if (cancel) IoCancelIrp(cancel);
}

NTSTATUS DispatchPnp(Collection* c, PDEVICE_OBJECT pdo, PIRP irp) {
    // Starts from the status already in the IRP, so a request not handled below goes back
    // unchanged.
    NTSTATUS status = irp->IoStatus.Status;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // The interface is registered once; a start after a stop finds the link and just enables
        // it again.
        if (!c->link.Buffer) {
            status = IoRegisterDeviceInterface(pdo, &GUID_DEVINTERFACE_HID, nullptr, &c->link);
            if (!NT_SUCCESS(status)) break;
        }
        status = IoSetDeviceInterfaceState(&c->link, TRUE);
        // The interface was already enabled, which is the wanted result.
        if (status == STATUS_OBJECT_NAME_EXISTS) status = STATUS_SUCCESS;
        if (NT_SUCCESS(status)) {
            std::lock_guard<std::recursive_mutex> lock(g_mutex);
            c->started = true;
        }
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        // Ends the I/O but keeps the Collection, as files may still be open; IRP_MN_REMOVE_DEVICE
        // deletes it later.
        StopIo(c, STATUS_DEVICE_NOT_CONNECTED);
        if (c->link.Buffer) IoSetDeviceInterfaceState(&c->link, FALSE);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        // After a surprise removal this runs a second time and finds the queues already empty. On
        // an orderly removal it is the first stop.
        StopIo(c, STATUS_DEVICE_NOT_CONNECTED);
        if (c->link.Buffer) {
            IoSetDeviceInterfaceState(&c->link, FALSE);
            RtlFreeUnicodeString(&c->link);
            c->link.Buffer = nullptr;
        }
        // The reader's IRP may still be on its way back from the cancellation, a pipe reset
        // still queued.
        for (;;) {
            {
                std::lock_guard<std::recursive_mutex> lock(g_mutex);
                if (!c->reading && !c->resetQueued) break;
            }
            LARGE_INTEGER pause;
            // A relative wait of 10000 units of 100 ns, which is 1 ms between two looks.
            pause.QuadPart = -10000;
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
        }
        {
            std::lock_guard<std::recursive_mutex> lock(g_mutex);
            auto& all = All();
            // Removed from the list under the mutex before the delete, so Collections and
            // DetachHidInterfaces cannot reach freed memory.
            all.erase(std::remove(all.begin(), all.end(), c), all.end());
            c->deleted = true;
        }
        // The loop above has shown that neither the IRP nor the work item is in use, so both can
        // be freed.
        if (c->readIrp) IoFreeIrp(c->readIrp);
        if (c->resetItem) IoFreeWorkItem(c->resetItem);
        // From here on CollectionOf yields null, and Dispatch answers late requests other than
        // power with STATUS_NO_SUCH_DEVICE.
        static_cast<CollectionExtension*>(pdo->DeviceExtension)->collection = nullptr;
        delete c;
        Complete(irp, STATUS_SUCCESS);
        IoDeleteDevice(pdo);
        // Returns directly, because the IRP is already completed and the shared completion at the
        // end would do it twice.
        return STATUS_SUCCESS;
    }
    case IRP_MN_QUERY_ID:
        status = QueryId(c, irp);
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        status = QueryCapabilities(irp);
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        // Other text types, such as the location, keep the status they came with.
        if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription) {
            PWCHAR text = PoolStrings({L"HID-compliant device"}, false);
            if (!text) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(text);
            status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            auto* relations =
                static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kHidTag));
            if (!relations) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            relations->Count = 1;
            relations->Objects[0] = pdo;
            // The PnP manager drops one reference for each object in the list, so it must be taken
            // here.
            ObReferenceObject(pdo);
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
            status = STATUS_SUCCESS;
        }
        break;
    default:
        break;
    }
    // Information is passed on because it may hold a buffer set by QueryId, the device text or the
    // relations; the default of 0 would lose it.
    return Complete(irp, status, irp->IoStatus.Information);
}

NTSTATUS NTAPI Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    Collection* c = CollectionOf(device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // Power requests come before the check for a Collection, so they are answered even after it
    // was deleted.
    if (sp->MajorFunction == IRP_MJ_POWER) {
        PoStartNextPowerIrp(irp);
        NTSTATUS status = sp->MinorFunction == IRP_MN_SET_POWER || sp->MinorFunction == IRP_MN_QUERY_POWER
                              ? STATUS_SUCCESS
                              : irp->IoStatus.Status;
        return Complete(irp, status);
    }
    if (!c) return Complete(irp, STATUS_NO_SUCH_DEVICE);
    switch (sp->MajorFunction) {
    case IRP_MJ_PNP: return DispatchPnp(c, device, irp);
    case IRP_MJ_CREATE: return DispatchCreate(c, irp);
    case IRP_MJ_CLEANUP: return DispatchCleanup(c, irp);
    // DispatchCleanup has already dropped the file's state, so nothing is left to do at close.
    case IRP_MJ_CLOSE: return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_READ: return DispatchRead(c, irp);
    case IRP_MJ_WRITE: return DispatchWrite(c, irp);
    case IRP_MJ_DEVICE_CONTROL: return DispatchControl(c, irp);
    case IRP_MJ_SYSTEM_CONTROL: return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS NTAPI HidClassEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // All major functions lead to Dispatch, which refuses those it does not serve.
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = Dispatch;
    return STATUS_SUCCESS;
}

// ---- attachment ---------------------------------------------------------------------------------

// The HID interfaces of a configuration descriptor: number, endpoints, report descriptor length.
struct HidInterface {
    // The endpoints are full addresses with the direction bit, and 0 means that the interface has
    // none.
    UCHAR number = 0, in = 0, out = 0;
    USHORT inMaxPacket = 0;
    USHORT reportLength = 0;
};

// Walks the descriptors in order and credits HID and endpoint descriptors to the latest matching
// interface. Just alternate setting 0 of a HID interface counts, so endpoints of other settings
// are not mixed in.
std::vector<HidInterface> FindHidInterfaces(const std::vector<UCHAR>& config) {
    std::vector<HidInterface> found;
    HidInterface* current = nullptr;
    size_t pos = 0;
    while (pos + 2 <= config.size()) {
        UCHAR len = config[pos], type = config[pos + 1];
        // A length below 2 would keep the walk on the spot or split a header, and one beyond the
        // end would read past the data. What was found before stays valid.
        if (len < 2 || pos + len > config.size()) break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && len >= 9) {
            // Cleared first, so descriptors after an interface of another class are not added to
            // the HID interface before it.
            current = nullptr;
            if (config[pos + 5] == kHidClass && config[pos + 3] == 0) {
                found.push_back({});
                // Adding an element may move the vector's contents, so the pointer is taken anew
                // after each addition.
                current = &found.back();
                current->number = config[pos + 2];
            }
        } else if (current && type == kHidDescriptorType && len >= 9) {
            // Entries of 3 bytes begin at offset 6: a type, then the length with its low byte
            // first. The bytes 0x22, 0x3F, 0x00 give a report descriptor of 63 bytes. The second
            // condition keeps an overstated entry count inside this descriptor.
            for (size_t d = 0; d < config[pos + 5] && pos + 9 + 3 * d <= pos + len; ++d)
                if (config[pos + 6 + 3 * d] == kReportDescriptorType)
                    current->reportLength = (USHORT)(config[pos + 7 + 3 * d] | config[pos + 8 + 3 * d] << 8);
        } else if (current && type == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= 7 && (config[pos + 3] & 3) == 3) {
            UCHAR address = config[pos + 2];
            // Bit 7 gives the direction: 0x81 is an IN endpoint, 0x02 an OUT endpoint. If an
            // interface has several of one direction, the last is kept.
            if (address & 0x80) {
                current->in = address;
                current->inMaxPacket = (USHORT)(config[pos + 4] | config[pos + 5] << 8);
            } else {
                current->out = address;
            }
        }
        pos += len;
    }
    return found;
}

NTSTATUS ConfigureDevice(PDEVICE_OBJECT usbPdo, std::vector<UCHAR>& config) {
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    // The extra entry stays zeroed, and its null descriptor marks the end of the list.
    std::vector<USBD_INTERFACE_LIST_ENTRY> list(cd->bNumInterfaces + 1);
    for (UCHAR n = 0; n < cd->bNumInterfaces; ++n) {
        // Looks for alternate setting 0 of interface n, so the interfaces must be numbered from 0
        // without gaps.
        list[n].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, n, 0, -1, -1, -1);
        if (!list[n].InterfaceDescriptor) return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    PURB urb = USBD_CreateConfigurationRequestEx(cd, list.data());
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = SubmitUrbAndWait(usbPdo, urb);
    // The request was allocated for the caller, who frees it once it has completed.
    ExFreePool(urb);
    return status;
}

void ForgetDriver() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // From here CollectionOf answers null for every device, and the next Attach creates a new
    // driver object.
    g_driver = nullptr;
    All().clear(); // the PnP manager removed (and freed) every collection before
}

NTSTATUS Attach(PDEVICE_OBJECT usbPdo) {
    std::vector<UCHAR> device, head, config;
    NTSTATUS status = GetDescriptor(usbPdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                    &device, sizeof(USB_DEVICE_DESCRIPTOR));
    if (!NT_SUCCESS(status) || device.size() < sizeof(USB_DEVICE_DESCRIPTOR)) return status;
    // The configuration is read twice: the fixed header tells the total length, then the whole is
    // fetched with that length.
    status = GetDescriptor(usbPdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                           &head, sizeof(USB_CONFIGURATION_DESCRIPTOR));
    if (!NT_SUCCESS(status) || head.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return status;
    // The total length is stored with its low byte first: 0x22, 0x00 means 34 bytes.
    USHORT total = (USHORT)(head[2] | head[3] << 8);
    status = GetDescriptor(usbPdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                           &config, total);
    if (!NT_SUCCESS(status) || config.size() < total) return status;
    std::vector<HidInterface> interfaces = FindHidInterfaces(config);
    // A device without a HID interface is no error; it just gets no collection.
    if (interfaces.empty()) return STATUS_SUCCESS;
    // A device that is already configured keeps its configuration, and with it the pipes in use.
    if (winsim::usb::CurrentConfigurationValue(usbPdo) == 0) {
        status = ConfigureDevice(usbPdo, config);
        if (!NT_SUCCESS(status)) return status;
    }
    // The driver object is created with the first HID device and shared by later ones.
    if (!g_driver) {
        g_driver = CreateBuiltinDriver(L"\\Driver\\HidUsb", HidClassEntry);
        if (!g_driver) return STATUS_INSUFFICIENT_RESOURCES;
        AddShutdownHook(ForgetDriver); // the driver object goes with the machine
    }
    for (const HidInterface& hi : interfaces) {
        std::vector<UCHAR> report;
        status = GetDescriptor(usbPdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, kReportDescriptorType, 0, hi.number,
                               &report, hi.reportLength);
        // An interface that cannot be read or parsed is passed over, so the device's other
        // interfaces still get their collections.
        if (!NT_SUCCESS(status)) continue;
        // Owned here until it enters All(), so every continue before that frees it.
        auto c = std::make_unique<Collection>();
        if (!ParseReportDescriptor(report.data(), report.size(), &c->parsed)) continue;
        c->usbPdo = usbPdo;
        c->interfaceNumber = hi.number;
        c->inEndpoint = hi.in;
        c->outEndpoint = hi.out;
        c->inMaxPacket = hi.inMaxPacket;
        // The device descriptor holds the vendor at offset 8, the product at 10 and the device
        // version at 12, each with its low byte first.
        c->vendorId = (USHORT)(device[8] | device[9] << 8);
        c->productId = (USHORT)(device[10] | device[11] << 8);
        c->version = (USHORT)(device[12] | device[13] << 8);
        c->reportDescriptor = report;
        // The block starts with a 4-byte mark and a 4-byte length, followed by the descriptor: 63
        // bytes of descriptor give 71. ValidPreparsed reads this layout, so the two must change
        // together.
        c->preparsed.resize(8 + report.size());
        memcpy(c->preparsed.data(), &kPreparsedMagic, 4);
        ULONG size = (ULONG)report.size();
        memcpy(c->preparsed.data() + 4, &size, 4);
        memcpy(c->preparsed.data() + 8, report.data(), report.size());
        PDEVICE_OBJECT pdo = nullptr;
        status = IoCreateDevice(g_driver, sizeof(CollectionExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &pdo);
        if (!NT_SUCCESS(status)) continue;
        auto* ext = static_cast<CollectionExtension*>(pdo->DeviceExtension);
        ext->magic = kCollectionMagic;
        ext->collection = c.get();
        c->pdo = pdo;
        c->resetItem = IoAllocateWorkItem(pdo);
        pdo->Flags |= DO_BUS_ENUMERATED_DEVICE | DO_DIRECT_IO;
        // Cleared after the extension is filled, since the device can be opened from this point.
        pdo->Flags &= ~DO_DEVICE_INITIALIZING;
        {
            std::lock_guard<std::recursive_mutex> lock(g_mutex);
            c->serial = ++g_serial;
            All().push_back(c.release());
        }
        // Announced without the mutex and after the Collection is complete and listed, because the
        // PnP requests that follow rely on both.
        pnp::DeviceArrived(pdo);
    }
    return STATUS_SUCCESS;
}

} // namespace

// Runs Attach as a PnP operation and then waits until the PnP manager is idle, so the new devices
// have been dealt with on return. The result of Attach is not passed on to the caller.
void AttachHidInterfaces(PDEVICE_OBJECT usbPdo) {
    winsim::detail::RunPnpOperation([usbPdo] { return Attach(usbPdo); }, "hid::AttachHidInterfaces");
    winsim::pnp::WaitIdle();
}

void DetachHidInterfaces(PDEVICE_OBJECT usbPdo) {
    std::vector<PDEVICE_OBJECT> gone;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        for (Collection* c : All())
            if (c->usbPdo == usbPdo && !c->removed) {
                // Set at once, so new reads and writes fail even before the removal request
                // arrives.
                c->lost = true;
                gone.push_back(c->pdo);
            }
    }
    // Done from a separate list and without the mutex, because the removal takes that mutex and
    // changes All().
    for (PDEVICE_OBJECT pdo : gone) pnp::DeviceDeparted(pdo);
}

// Returns copies taken under the mutex, so a caller can keep them while collections come and go.
// The device pointers inside are not referenced.
std::vector<CollectionInfo> Collections() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    std::vector<CollectionInfo> out;
    for (Collection* c : All()) {
        CollectionInfo info;
        info.UsbPdo = c->usbPdo;
        info.Pdo = c->pdo;
        // The link is empty until the device has been started for the first time.
        if (c->link.Buffer) info.SymbolicLink = WideFromUnicodeString(&c->link);
        info.VendorId = c->vendorId;
        info.ProductId = c->productId;
        info.VersionNumber = c->version;
        info.InterfaceNumber = c->interfaceNumber;
        info.Started = c->started;
        info.Removed = c->removed;
        info.DeviceLost = c->lost;
        info.OpenFiles = c->files.size();
        for (auto& [file, f] : c->files) {
            info.PendingReads += f.pendingReads.size();
        info.PendingWrites = c->pendingWrites.size();
            info.BufferedReports += f.reports.size();
        }
        info.Reading = c->reading;
        info.ReportsReceived = c->received;
        info.ReportsWritten = c->written;
        out.push_back(info);
    }
    return out;
}

size_t LivePreparsedData() { return g_livePreparsed.load(); }

// Replaces the number still outstanding instead of adding to it.
void LoseNextImmediateReadEvents(unsigned count) { g_lostReadEvents = count; }

// Uses up one of the events to be lost, for collection devices only. After a count of 2, two calls
// answer true and the third false.
bool TakeLostReadEvent(PDEVICE_OBJECT device) {
    if (!CollectionOf(device)) return false;
    unsigned n = g_lostReadEvents.load();
    // A failed exchange loads the current value into n, so a thread that lost the race tries again
    // with it and stops at 0. Two threads cannot take the same event.
    while (n > 0)
        if (g_lostReadEvents.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

// For HidD_GetPreparsedData / HidD_FreePreparsedData.
void PreparsedAllocated() { ++g_livePreparsed; }
void PreparsedFreed() { --g_livePreparsed; }
// Checks the mark at the front, not the descriptor itself, so at least 8 bytes must be readable.
// The returned pointer leads into the caller's block and is valid as long as the block is.
bool ValidPreparsed(const void* data, const uint8_t** descriptor, size_t* length) {
    if (!data) return false;
    ULONG magic, size;
    // Copied bytewise, so the block needs no particular alignment.
    memcpy(&magic, data, 4);
    memcpy(&size, static_cast<const UCHAR*>(data) + 4, 4);
    if (magic != kPreparsedMagic) return false;
    *descriptor = static_cast<const UCHAR*>(data) + 8;
    *length = size;
    return true;
}

} // namespace winsim::hid
