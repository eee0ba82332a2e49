// The panel's HID report channel to the hardware mixer: finds the device's HID interface by
// vendor and product ID, keeps it open, writes 8-byte commands as output reports (3 ms apart)
// and reads 8-byte status reports without ever waiting for one that has not arrived. One
// process-wide channel, used from the panel's UI thread only.
#pragma once

#include <windows.h>

// The toolchain's HID headers declare C functions without C++ linkage.
#ifdef _WIN32
extern "C" {
#include <hidsdi.h>
}
#else
#include <hidsdi.h>
#endif

#include "j62_ids.h"

// The two ID pairs the channel matches (vendor ID, vendor mask, product ID, product mask).
#define HID_PAIR1_VENDOR_ID J62_VENDOR_ID_FORMER
#define HID_PAIR1_VENDOR_MASK 0xFFFFu
#define HID_PAIR1_PRODUCT_ID 0x00E1u
#define HID_PAIR1_PRODUCT_MASK 0xFFF0u
#define HID_PAIR2_VENDOR_ID J62_VENDOR_ID_CURRENT
#define HID_PAIR2_VENDOR_MASK 0xFFFFu
#define HID_PAIR2_PRODUCT_ID 0x0020u
#define HID_PAIR2_PRODUCT_MASK 0xFFFFu

// Device variants by product ID: 0x00E1 has the block diagram, 0x00E2 and 0x0020 do not.
enum HidProductKind { PRODUCT_UNKNOWN = 0, PRODUCT_WITH_DIAGRAM = 1, PRODUCT_WITHOUT_DIAGRAM = 2 };
int HidProductKindOf(USHORT productId);

// Answers of HidReadReport.
#define HID_READ_NONE 0    // no report now (channel cannot be opened, or none ready)
#define HID_READ_REPORT 1  // a report was read into out
#define HID_READ_TIMEOUT 2 // the read completed but its event did not come within 6000 ms
#define HID_READ_FAILED 3  // waiting for the read failed

// The longest the UI thread waits for the device to take an output report; a write that has
// not completed by then is cancelled and counts as failed.
#define HID_WRITE_TIMEOUT_MS 500

int HidOpenDevice();
int HidOpenByIds(USHORT vendorId, USHORT productId, USHORT vendorMask, USHORT productMask);
int HidSendCommand(const BYTE bytes[8]);
int HidWriteReport();
int HidReadReport(BYTE out[8]);
int HidClose();
int HidShutdown();
// 1 while the channel is open (HidGetProductId is then the open interface's product).
int HidIsOpen();
// Binds the channel to the interface it has open: from then on every open, send and read that
// reopens the channel takes that interface only, and fails while it is gone, so that the panel
// notices the loss of its J62 even while another J62 is present. 0 when nothing is open.
int HidBindToOpenDevice();
// Any matching interface again.
void HidUnbind();
// Among the present interfaces of a class (in SetupAPI's order), the position of the one that
// the device of the open HID interface exposes (the driver's control interface of the same
// J62), with the number of present interfaces in count; -1 when none or the channel is closed.
int HidDeviceInterfaceIndex(const GUID* interfaceClass, int* count);
USHORT HidGetProductId();
USHORT HidGetVendorId();

// Members nothing in the panel calls, kept with the family: the capability readers allocate an
// array of count records, fill it from the preparsed data and free it (count 0 does nothing);
// they answer the HidP_ status, or HIDP_STATUS_SUCCESS for count 0.
NTSTATUS HidReadButtonCaps(PHIDP_PREPARSED_DATA preparsed, HIDP_REPORT_TYPE type, USHORT count);
NTSTATUS HidReadLinkCollectionNodes(PHIDP_PREPARSED_DATA preparsed, ULONG count);
NTSTATUS HidReadValueCaps(PHIDP_PREPARSED_DATA preparsed, HIDP_REPORT_TYPE type, USHORT count);
int HidNoOperation();
// Stage b0 = 0x04 (or 0x03) and b1 = flag ? 1 : 0, keep b2..b7, then send as HidSendCommand.
int HidSendFlag04(int flag);
int HidSendFlag03(int flag);

// The staged command's bytes (for the panel's tests of what stays staged).
void HidGetStagedCommand(BYTE out[8]);
