/*
 * Finds a present HID interface by exact vendor and product ID and exchanges fixed-length reports
 * with it. Open records the path and the report lengths and opens separate handles for writing and
 * reading; the other transfer methods work only after it has succeeded. Transaction builds a
 * request, writes it and polls for a matching reply through ReadReport. All reads share one event
 * and one OVERLAPPED, so only one may be in progress at a time. A failed write, or a read that
 * cannot be started, closes the handles, and Open is then needed again.
 */
#include "hid_app.h"

#include <dbt.h>
#include <setupapi.h>

#include <string.h>

namespace {

size_t PathLength(const WCHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Resetting the handle makes a repeated close harmless, which Close relies on when only some of
// the handles were opened.
void CloseIfOpen(HANDLE* handle) {
    if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

} // namespace

CHidApp::CHidApp()
    : opened_(FALSE), attributes_(INVALID_HANDLE_VALUE), write_(INVALID_HANDLE_VALUE), read_(INVALID_HANDLE_VALUE) {
    // Manual reset, so the event stays signalled after a wait until ReadReport resets it before
    // the next read.
    event_ = CreateEventW(NULL, TRUE, TRUE, NULL);
    memset(&overlapped_, 0, sizeof(overlapped_));
    overlapped_.hEvent = event_;
    HidD_GetHidGuid(&hidGuid_);
    memset(&deviceAttributes_, 0, sizeof(deviceAttributes_));
    memset(&caps_, 0, sizeof(caps_));
    memset(path_, 0, sizeof(path_));
    memset(settings_, 0, sizeof(settings_));
}

CHidApp::~CHidApp() {
    // The handles go first, because reads on read_ signal event_.
    Close();
    if (event_) CloseHandle(event_);
}

BOOL CHidApp::Open(USHORT vendorId, USHORT productId) {
    Close();
    HDEVINFO list = SetupDiGetClassDevsW(&hidGuid_, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return FALSE;
    BOOL found = FALSE;
    for (DWORD index = 0; !found; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        memset(&data, 0, sizeof(data));
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(list, NULL, &hidGuid_, index, &data)) break;
        DWORD required = 0;
        // This call is expected to fail: without a buffer it only reports the size needed.
        SetupDiGetDeviceInterfaceDetailW(list, &data, NULL, 0, &required, NULL);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(HeapAlloc(GetProcessHeap(), 0, required));
        if (!detail) continue;
        // The size of the fixed structure, not of the allocation; SetupAPI rejects the call
        // otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        // At most 255 characters, so that the path and its terminator fit into path_.
        if (SetupDiGetDeviceInterfaceDetailW(list, &data, detail, required, NULL, NULL) &&
            PathLength(detail->DevicePath) < 256) {
            // Opened without read or write access, which is enough to query the attributes and
            // disturbs no other user of the device.
            HANDLE h = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
            if (h != INVALID_HANDLE_VALUE) {
                HIDD_ATTRIBUTES attributes;
                memset(&attributes, 0, sizeof(attributes));
                attributes.Size = sizeof(attributes);
                if (HidD_GetAttributes(h, &attributes) && attributes.VendorID == vendorId &&
                    attributes.ProductID == productId) {
                    deviceAttributes_ = attributes;
                    memcpy(path_, detail->DevicePath, (PathLength(detail->DevicePath) + 1) * sizeof(WCHAR));
                    PHIDP_PREPARSED_DATA preparsed = NULL;
                    if (HidD_GetPreparsedData(h, &preparsed)) {
                        HidP_GetCaps(preparsed, &caps_);
                        HidD_FreePreparsedData(preparsed);
                    }
                    found = TRUE;
                }
                CloseHandle(h); // the attribute handle is closed right after the capabilities
            }
        }
        HeapFree(GetProcessHeap(), 0, detail);
    }
    SetupDiDestroyDeviceInfoList(list);
    if (!found) return FALSE;
    // Writes are synchronous, while the read handle is overlapped so that ReadReport can limit its
    // wait.
    write_ = CreateFileW(path_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    read_ = CreateFileW(path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, NULL);
    if (write_ == INVALID_HANDLE_VALUE || read_ == INVALID_HANDLE_VALUE) {
        Close();
        return FALSE;
    }
    settings_[0] = 0;
    settings_[2] = 44100;
    opened_ = TRUE;
    return TRUE;
}

// Leaves path_ and caps_ as they were, so IsOwnDeviceBroadcast still recognises the last matched
// device after its handles are closed.
void CHidApp::Close() {
    CloseIfOpen(&attributes_);
    CloseIfOpen(&write_);
    CloseIfOpen(&read_);
    opened_ = FALSE;
}

// The report buffer must hold OutputReportByteLength bytes, since that many are sent whatever the
// caller filled in.
BOOL CHidApp::WriteReport(const BYTE* report) {
    if (!opened_) return FALSE;
    DWORD written = 0;
    if (!WriteFile(write_, report, caps_.OutputReportByteLength, &written, NULL)) {
        Close();
        return FALSE;
    }
    return TRUE;
}

// The buffer must hold InputReportByteLength bytes. A time-out returns FALSE but leaves the device
// open, while a read that fails at once closes it; Transaction tells the two apart by opened_.
BOOL CHidApp::ReadReport(BYTE* report) {
    if (!opened_) return FALSE;
    ResetEvent(event_);
    DWORD got = 0;
    if (ReadFile(read_, report, caps_.InputReportByteLength, &got, &overlapped_)) return TRUE;
    if (GetLastError() != ERROR_IO_PENDING) {
        Close();
        return FALSE;
    }
    if (WaitForSingleObject(event_, 32) == WAIT_OBJECT_0 && GetOverlappedResult(read_, &overlapped_, &got, FALSE))
        return TRUE;
    // Until the read has ended, the system may still write into report and overlapped_. The wait
    // for its end keeps a late report from landing in a buffer the caller has already given up.
    CancelIo(read_);
    if (GetOverlappedResult(read_, &overlapped_, &got, TRUE)) return TRUE; // it came while cancelling
    return FALSE;
}

BOOL CHidApp::BuildReport(BYTE* report, const BYTE header[5], const BYTE* payload, BYTE payloadLength, BYTE marker,
                          const BYTE* secondHeader) const {
    const USHORT length = caps_.OutputReportByteLength;
    // The second header ends at byte 27, so a report needs at least 28 bytes. The payload has
    // bytes 6 to 21: a length of 16 fits, 17 would reach the marker and is refused.
    if (length < kSecondHeaderOffset + 5 || kPayloadOffset + payloadLength > kMarkerOffset) return FALSE;
    memset(report, 0, length);
    if (header) memcpy(report + kHeaderOffset, header, 5);
    // Set after the header is copied, so the actual length replaces whatever the header's fifth
    // byte held.
    report[kHeaderOffset + 4] = payloadLength;
    if (payload && payloadLength) memcpy(report + kPayloadOffset, payload, payloadLength);
    report[kMarkerOffset] = marker;
    if (secondHeader) memcpy(report + kSecondHeaderOffset, secondHeader, 5);
    return TRUE;
}

BOOL CHidApp::Transaction(const BYTE header[5], const BYTE* payload, BYTE payloadLength, BYTE expectedLength,
                          BYTE* replyPayload, BYTE* replyByte1) {
    if (!opened_) return FALSE;
    const USHORT outLength = caps_.OutputReportByteLength, inLength = caps_.InputReportByteLength;
    BYTE request[256], reply[256];
    // The reports are built in fixed stack buffers, so longer ones are refused; a reply needs 3
    // bytes because byte 2 is examined.
    if (outLength > sizeof(request) || inLength > sizeof(reply) || inLength < 3) return FALSE;
    if (!BuildReport(request, header, payload, payloadLength, kMarkerRequest, NULL)) return FALSE;
    if (!WriteReport(request)) return FALSE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Sleep(2);
        memset(reply, 0, inLength);
        if (!ReadReport(reply)) {
            // A closed device ends the transaction at once; a time-out only uses up one of the
            // three attempts.
            if (!opened_) return FALSE;
            continue;
        }
        if (!(reply[2] & 0x80)) continue;
        // With expectedLength 4, a reply byte 2 of 0x84 passes both tests, while 0x85 carries
        // length 5 and is discarded.
        if ((header[0] & 0x40) && (reply[2] & 0x1F) != expectedLength) continue;
        if (replyPayload && expectedLength && 3u + expectedLength <= inLength)
            memcpy(replyPayload, reply + 3, expectedLength);
        if (replyByte1) *replyByte1 = reply[1];
        return TRUE;
    }
    if (BuildReport(request, NULL, NULL, 0, kMarkerPlain, NULL)) WriteReport(request);
    return FALSE;
}

BOOL CHidApp::IsOwnDeviceBroadcast(const void* broadcast) const {
    if (!broadcast || !path_[0]) return FALSE;
    const auto* b = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(broadcast);
    if (b->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || b->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
        return FALSE;
    // Counts the characters that lie inside the broadcast's stated size, so the comparison does
    // not read beyond it.
    const size_t room = (b->dbcc_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(WCHAR);
    for (size_t i = 0; i < room && i < 256; ++i) {
        WCHAR x = b->dbcc_name[i], y = path_[i];
        // Only ASCII letters are folded, on both sides, since the same path can arrive in a
        // different case.
        if (x >= 'a' && x <= 'z') x = WCHAR(x - 32);
        if (y >= 'a' && y <= 'z') y = WCHAR(y - 32);
        if (x != y) return FALSE;
        // The characters are equal here, so both strings end together and a mere prefix does not
        // match.
        if (x == 0) return TRUE;
    }
    return FALSE;
}
