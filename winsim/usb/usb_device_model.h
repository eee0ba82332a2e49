// The bus-side view of a USB device, as the simulated host controller sees it.
// A device model (hwmodel/) implements this; the host controller (winsim/usb) turns URBs
// into these calls. Plain C++, no Windows types, so the model stays independent of winsim.
#pragma once
#include <cstdint>

namespace winsim::usb {

// The 8-byte SETUP packet of a control transfer, fields as on the wire.
struct SetupPacket {
    uint8_t bmRequestType; // bit 7: 1 = device to host; bits 6..5: 0 standard, 1 class, 2 vendor;
                           // bits 4..0: 0 device, 1 interface, 2 endpoint, 3 other
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

enum class UsbResult {
    Ok,       // transfer done; *transferred tells how many bytes moved
    Stall,    // the device answered STALL (request error)
    NoDevice, // the device is not on the bus any more (unplugged)
    Error,    // a transmission error (CRC, bit stuffing, timeout)
    Nak,      // bulk or interrupt OUT: the device cannot take the packet now; tried again next poll
};

class UsbDeviceModel {
public:
    // Whether the device is still attached to the bus.
    virtual bool Present() const = 0;

    // A control transfer on endpoint 0. For device-to-host requests the device writes up to
    // setup.wLength bytes into data; for host-to-device requests data holds setup.wLength bytes.
    // frame is the bus frame number (1 ms each) at which the transfer takes place.
    virtual UsbResult Control(const SetupPacket& setup, uint8_t* data, uint32_t* transferred,
                              uint64_t frame) = 0;

    // One isochronous OUT packet for endpoint ep (0x01..0x0F) in the given frame.
    virtual UsbResult IsoOut(uint8_t ep, const uint8_t* data, uint32_t length, uint64_t frame) = 0;

    // One isochronous IN packet for endpoint ep (0x81..0x8F) in the given frame: the device writes
    // at most maxLength bytes into data and sets *length.
    virtual UsbResult IsoIn(uint8_t ep, uint8_t* data, uint32_t maxLength, uint32_t* length,
                            uint64_t frame) = 0;

    // Called by the host controller at the start of every bus frame while the device is attached.
    virtual void StartOfFrame(uint64_t frame) {}

protected:
    ~UsbDeviceModel() = default;
};

} // namespace winsim::usb
