// CHidApp: a second HID wrapper of the panel for a longer report format (a 5-byte header, a
// payload, a marker at byte 22 and a second header), with request/reply transactions. Nothing
// in the panel constructs it; it is kept with the device-access code.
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

class CHidApp {
public:
    CHidApp();
    virtual ~CHidApp();

    // Report markers at byte 22.
    static const BYTE kMarkerRequest = 0x81; // a request that expects a reply
    static const BYTE kMarkerReadOnce = 0x01; // a request whose reply is read once
    static const BYTE kMarkerPlain = 0x80;   // a plain or closing report
    static const int kHeaderOffset = 1, kPayloadOffset = 6, kMarkerOffset = 22, kSecondHeaderOffset = 23;

    // Opens the HID interface whose vendor and product ID are exactly these.
    BOOL Open(USHORT vendorId, USHORT productId);
    void Close();
    BOOL IsOpen() const { return opened_; }

    // One report of the output report length; FALSE (and everything closed) on failure.
    BOOL WriteReport(const BYTE* report);
    // One input report, waiting 32 ms for it (a read not done by then is cancelled).
    BOOL ReadReport(BYTE* report);

    // Builds a report: header (5 bytes, its fifth byte set to the payload length), payload,
    // marker, second header (5 bytes, may be null).
    BOOL BuildReport(BYTE* report, const BYTE header[5], const BYTE* payload, BYTE payloadLength, BYTE marker,
                     const BYTE* secondHeader) const;
    // Writes the request with marker 0x81, then up to three times pauses 2 ms and reads; a reply
    // with bit 7 of byte 2 ends it (with bit 0x40 in the header's first byte, the low five bits
    // of reply byte 2 must also equal expectedLength), copying the payload from reply byte 3 and
    // reply byte 1 back. Otherwise an all-zero report with marker 0x80 ends it and it fails.
    BOOL Transaction(const BYTE header[5], const BYTE* payload, BYTE payloadLength, BYTE expectedLength,
                     BYTE* replyPayload, BYTE* replyByte1);

    // Whether a WM_DEVICECHANGE broadcast (DBT_DEVTYP_DEVICEINTERFACE) names the opened path.
    BOOL IsOwnDeviceBroadcast(const void* broadcast) const;

    const WCHAR* DevicePath() const { return path_; }
    const HIDP_CAPS& Caps() const { return caps_; }
    LONG Setting(int index) const { return index >= 0 && index < 3 ? settings_[index] : 0; }

private:
    BOOL opened_;
    HANDLE event_;
    HANDLE attributes_, write_, read_;
    OVERLAPPED overlapped_;
    GUID hidGuid_;
    HIDD_ATTRIBUTES deviceAttributes_;
    HIDP_CAPS caps_;
    WCHAR path_[256];
    LONG settings_[3];
};
