// The simulated USB host controller and its root hub: devices attached here get a PDO, are
// enumerated by the PnP manager, and talk to their function driver through URBs.
//
// Timing, as a host controller gives it (1 ms bus frames of the machine clock):
// - Control requests (descriptors, class/vendor requests, select configuration/interface,
//   pipe reset) are answered STATUS_PENDING; the transfer takes place at the start of the next
//   frame and the IRP is completed in a DPC of that frame, at DISPATCH_LEVEL on the clock's
//   thread, never inside IoCallDriver.
// - Isochronous URBs carry one packet per frame. With USBD_START_ISO_TRANSFER_ASAP an URB starts
//   at its pipe's next free frame; on an idle pipe (nothing scheduled) it starts
//   kIsoAsapLatencyFrames after the frame in which it was submitted. Packet i moves in frame
//   StartFrame + i, and the URB completes at the end of its last frame, in the DPC of frame
//   StartFrame + NumberOfPackets. Completions of one frame run in submission order.
// - Bulk and interrupt URBs move up to one packet per poll (an interrupt endpoint is polled every
//   bInterval frames rounded down to a power of two, at most 32; bulk moves up to 16 packets a
//   frame); an IN packet of length 0 is the device's NAK, a short packet ends the transfer, and
//   a STALL halts the pipe (what waits behind fails with USBD_STATUS_ENDPOINT_HALTED) until it is
//   reset with URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL. Reset of an isochronous pipe sends
//   nothing to the device; of another pipe, CLEAR_FEATURE(ENDPOINT_HALT).
// - Every failure is also completed in the next frame's DPC, unless SetSyncFailureCompletion(true)
//   is in force: then a request that fails at submission is completed inside IoCallDriver, and
//   control requests go over the bus at submission so that a refusal by the device is one of
//   those (a successful one still completes in the next frame's DPC).
//
// Status mapping (URB Status -> IRP status, as the Windows USB stack reports them):
//   USBD_STATUS_SUCCESS -> STATUS_SUCCESS
//   USBD_STATUS_CANCELED -> STATUS_CANCELLED (IoCancelIrp, abort pipe, reselected interface)
//   USBD_STATUS_DEVICE_GONE -> STATUS_DEVICE_NOT_CONNECTED (device detached or removed)
//   USBD_STATUS_INVALID_PARAMETER, _INVALID_URB_FUNCTION, _INVALID_PIPE_HANDLE -> STATUS_INVALID_PARAMETER
//   USBD_STATUS_INSUFFICIENT_RESOURCES, _NO_BANDWIDTH -> STATUS_INSUFFICIENT_RESOURCES
//   USBD_STATUS_BUFFER_TOO_SMALL -> STATUS_BUFFER_TOO_SMALL
//   USBD_STATUS_NOT_SUPPORTED -> STATUS_NOT_SUPPORTED
//   USBD_STATUS_ERROR_BUSY -> STATUS_DEVICE_BUSY
//   USBD_STATUS_TIMEOUT -> STATUS_IO_TIMEOUT
//   anything else (USBD_STATUS_STALL_PID, _DEV_NOT_RESPONDING, _CRC, _ISOCH_REQUEST_FAILED,
//   _SET_CONFIG_FAILED, _BAD_START_FRAME, ...) -> STATUS_UNSUCCESSFUL
// A request to a PDO that is not started fails with USBD_STATUS_INVALID_PARAMETER and
// STATUS_DEVICE_NOT_READY.
//
// What the device model's answers become:
//   UsbResult::Stall -> USBD_STATUS_STALL_PID (control transfer or packet)
//   UsbResult::Error -> the device's transmission-error status (SetTransferErrorStatus;
//                       USBD_STATUS_DEV_NOT_RESPONDING unless changed)
//   UsbResult::NoDevice, or Present() false -> USBD_STATUS_DEV_NOT_RESPONDING (the device no
//                       longer answers; DEVICE_GONE only once the hub reports it, DetachDevice)
// An isochronous URB whose packets all failed completes with USBD_STATUS_ISOCH_REQUEST_FAILED
// (STATUS_UNSUCCESSFUL); otherwise USBD_STATUS_SUCCESS with ErrorCount and per-packet Status.
#pragma once

// The standard library comes first: the Windows annotation macros (sal.h) clash with it.
#include <cstdint>
#include <string>
#include <vector>

#include <wdm.h>
#include <usb.h>

#include "usb/usb_device_model.h"

namespace winsim::usb {

// Frames between the submission of the first ASAP URB of an idle pipe and its first packet.
constexpr uint64_t kIsoAsapLatencyFrames = 2;

// Identities the root hub reports for a device (IRP_MN_QUERY_ID, IRP_MN_QUERY_DEVICE_TEXT).
struct UsbDeviceIds {
    std::wstring DeviceId;                   // BusQueryDeviceID; empty: the first hardware ID
    std::vector<std::wstring> HardwareIds;   // BusQueryHardwareIDs, most specific first
    std::vector<std::wstring> CompatibleIds; // BusQueryCompatibleIDs
    std::wstring InstanceId;                 // BusQueryInstanceID; empty: the port number
    std::wstring DeviceDescription;          // DeviceTextDescription; empty: not answered
    bool RawDeviceOK = false;                // started without a function driver (another
                                             // driver of the machine, such as the HID class, uses it)
};

// Plugs a device into a free port of the root hub: creates its PDO and reports it to the PnP
// manager (pnp::DeviceArrived). The model must outlive the device's attachment.
PDEVICE_OBJECT AttachDevice(UsbDeviceModel* model, const UsbDeviceIds& ids);

// Unplugs the device: pending requests complete with USBD_STATUS_DEVICE_GONE, new ones fail the
// same way, the model is not called again, and the PnP manager is told (pnp::DeviceDeparted).
// The PDO is deleted at its IRP_MN_REMOVE_DEVICE.
void DetachDevice(PDEVICE_OBJECT pdo);

// Whether a request that fails at submission completes inside IoCallDriver (true) or, as by
// default, in the next frame's DPC.
void SetSyncFailureCompletion(bool enabled);

// Status given to transfers and packets for which the model answers UsbResult::Error.
void SetTransferErrorStatus(PDEVICE_OBJECT pdo, USBD_STATUS status);

// Fails the next `count` isochronous URBs submitted for the endpoint at submission, with the
// given (error) status.
void FailNextIsoUrbs(PDEVICE_OBJECT pdo, UCHAR endpointAddress, ULONG count,
                     USBD_STATUS status = USBD_STATUS_INSUFFICIENT_RESOURCES);

// What went over one endpoint of a device (0 = the default control pipe) since it was attached.
struct PipeStatistics {
    uint32_t UrbsInFlight = 0;     // submitted and not yet completed
    uint64_t UrbsSubmitted = 0;
    uint64_t UrbsCompleted = 0;
    uint64_t UrbsFailed = 0;       // completed with an error status
    uint64_t FramesServed = 0;     // isochronous packets that went over the bus
    uint64_t PacketErrors = 0;     // isochronous packets completed with an error status
    uint64_t IdleStarts = 0;       // ASAP URBs that found the pipe idle (a gap in the stream)
    uint64_t BytesTransferred = 0;
};
PipeStatistics GetPipeStatistics(PDEVICE_OBJECT pdo, UCHAR endpointAddress);

// The bConfigurationValue the device is configured with (0: unconfigured) and the alternate
// setting selected on an interface (-1: no such interface in the configuration).
UCHAR CurrentConfigurationValue(PDEVICE_OBJECT pdo);
int CurrentAlternateSetting(PDEVICE_OBJECT pdo, UCHAR interfaceNumber);

// The pipe handle of an endpoint of the device's current configuration (in the selected setting
// of its interface); null when the device is not configured or the endpoint is not selected.
// For a driver that shares the device with the one that configured it (the HID class).
USBD_PIPE_HANDLE CurrentPipeHandle(PDEVICE_OBJECT pdo, UCHAR endpointAddress);

// Forgets every device and the hub's driver object (the machine calls this when winsim is
// torn down, after the PnP manager has removed the devices).
void ResetHost();

} // namespace winsim::usb
