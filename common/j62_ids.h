// USB identities of the J62, shared by the panel's HID matching, the driver's install
// record and the hardware model.
#pragma once

// The maker's two USB vendor IDs (values of our own choosing).
#define J62_VENDOR_ID_FORMER 0x1F3Au
#define J62_VENDOR_ID_CURRENT 0x2E8Bu

// Product IDs: 0x00E1 has the block diagram, 0x00E2 and 0x0020 do not.
#define J62_PRODUCT_ID_E1 0x00E1u
#define J62_PRODUCT_ID_E2 0x00E2u
#define J62_PRODUCT_ID_20 0x0020u

// Hardware ID the USB stack reports for the audio function of the J62 (the device the
// J62DRV service is installed for).
#define J62_USB_HARDWARE_ID L"USB\\VID_1F3A&PID_00E1"
