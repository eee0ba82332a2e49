// The machine side of winsim's HID class: the stand-in for the USB composite parent and the HID
// class driver, which give every HID interface of a USB device a collection device that user
// mode opens through GUID_DEVINTERFACE_HID.
//
// What a collection does, as the HID class does on Windows:
// - At attachment it reads the device, configuration and report descriptors over the bus
//   (configuring the device when no driver has), and is reported to the PnP manager as a raw
//   device; its start enables its device interface "\\?\HID#VID_vvvv&PID_pppp&MI_ii#...".
// - IRP_MJ_CREATE checks the share access of the open against the opens with read or write
//   access (an open without either is never refused): a conflict answers a sharing violation.
// - While a handle with read access is open, the collection keeps one interrupt IN transfer
//   pending on the device's input endpoint; every report that arrives is put into the input
//   buffer (32 reports, the oldest dropped) of every such handle. A read takes the oldest
//   buffered report at once, or waits (cancellable) for the next one.
// - A write of exactly the output report length (report ID 0 first) goes out as one interrupt
//   OUT transfer (or SET_REPORT when the interface has no OUT endpoint) and completes when the
//   device took it; a stall fails it (the pipe is reset before the next write).
// - Once the device no longer answers or is unplugged, reads and writes fail with
//   ERROR_DEVICE_NOT_CONNECTED; after the detachment its interface is gone and new opens fail.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winsim::hid {

// Binds the HID interfaces of an attached USB device (on the PnP manager's thread; waits for it,
// driving the clock). A device without HID interface gets nothing.
void AttachHidInterfaces(PDEVICE_OBJECT usbPdo);
// Reports the device's collections gone (surprise removal; removal once their last handle is
// closed). Call before the USB device is detached.
void DetachHidInterfaces(PDEVICE_OBJECT usbPdo);

struct CollectionInfo {
    PDEVICE_OBJECT UsbPdo = nullptr;
    PDEVICE_OBJECT Pdo = nullptr;
    std::wstring SymbolicLink; // "\??\HID#..."; empty until started
    USHORT VendorId = 0, ProductId = 0, VersionNumber = 0;
    UCHAR InterfaceNumber = 0;
    bool Started = false, Removed = false, DeviceLost = false;
    size_t OpenFiles = 0;        // opens of any access
    size_t PendingReads = 0;     // read requests waiting for a report
    size_t PendingWrites = 0;    // write requests whose transfer has not ended
    size_t BufferedReports = 0;  // reports waiting in the handles' input buffers
    bool Reading = false;        // an interrupt IN transfer is pending
    uint64_t ReportsReceived = 0, ReportsWritten = 0;
};
std::vector<CollectionInfo> Collections();

// HidD_GetPreparsedData blocks not yet given back with HidD_FreePreparsedData.
size_t LivePreparsedData();

// Fault for tests of the callers' time-out handling: the next `count` reads that complete at
// once do not signal the caller's OVERLAPPED event (as if the completion notice were lost).
void LoseNextImmediateReadEvents(unsigned count);
// Whether the fault above takes this read (used by ReadFile).
bool TakeLostReadEvent(PDEVICE_OBJECT device);

} // namespace winsim::hid
