// The HID report channel: process-wide state, opening by IDs, writes with their pause, reads
// that cancel what has not completed.
#include "hid_channel.h"

#include <setupapi.h>
// The configuration manager's calls (exported by SetupAPI too).
#ifdef _WIN32
extern "C" {
#include <cfgmgr32.h>
}
#else
#include <cfgmgr32.h>
#endif

#include <string.h>

namespace {

constexpr size_t kPathRoom = 512; // a device interface path, with room to spare

struct Channel {
    HANDLE attributes = INVALID_HANDLE_VALUE; // open exactly while the channel is open
    HANDLE write = INVALID_HANDLE_VALUE;
    HANDLE read = INVALID_HANDLE_VALUE;
    HANDLE readEvent = NULL;
    HANDLE writeEvent = NULL; // the overlapped write's (manual reset)
    OVERLAPPED overlapped{};
    PHIDP_PREPARSED_DATA preparsed = NULL;
    HIDP_CAPS caps{};
    USHORT vendorId = 0, productId = 0;
    BYTE staged[8]{};
    BYTE* outputReport = NULL;
    BYTE* inputReport = NULL;
    DWORD outputLength = 0, inputLength = 0;
    // The interface the channel has open, and the one it is bound to: while bound, every
    // (re)open takes that interface only, so the channel never moves to another J62 unnoticed.
    WCHAR openPath[kPathRoom]{};
    WCHAR boundPath[kPathRoom]{};
    // The device instance ID of the USB device whose HID interface is open (empty when unknown).
    WCHAR openDevice[MAX_DEVICE_ID_LEN + 1]{};
};

Channel g_channel;

void* Allocate(SIZE_T bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }
void Free(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

void CloseIfOpen(HANDLE* handle) {
    if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

bool IsAcceptedProduct(USHORT productId) {
    return productId == J62_PRODUCT_ID_E1 || productId == J62_PRODUCT_ID_E2 || productId == J62_PRODUCT_ID_20;
}

bool IsOpen() { return g_channel.attributes != INVALID_HANDLE_VALUE; }

bool SamePath(const WCHAR* a, const WCHAR* b) {
    for (;; ++a, ++b) {
        WCHAR x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = (WCHAR)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (WCHAR)(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

void CopyPath(WCHAR* to, const WCHAR* from) {
    size_t i = 0;
    for (; from[i] && i + 1 < kPathRoom; ++i) to[i] = from[i];
    to[i] = 0;
}

int OpenEitherPair() {
    if (HidOpenByIds(HID_PAIR1_VENDOR_ID, HID_PAIR1_PRODUCT_ID, HID_PAIR1_VENDOR_MASK, HID_PAIR1_PRODUCT_MASK)) return 1;
    return HidOpenByIds(HID_PAIR2_VENDOR_ID, HID_PAIR2_PRODUCT_ID, HID_PAIR2_VENDOR_MASK, HID_PAIR2_PRODUCT_MASK);
}

// Opens the matched interface's write and read handles, its report buffers and the read event;
// on failure the channel is closed again (nothing stays open).
int OpenMatched(const WCHAR* path) {
    Channel& c = g_channel;
    if (c.preparsed) {
        HidD_FreePreparsedData(c.preparsed);
        c.preparsed = NULL;
    }
    HidD_GetPreparsedData(c.attributes, &c.preparsed);
    memset(&c.caps, 0, sizeof(c.caps));
    if (c.preparsed) HidP_GetCaps(c.preparsed, &c.caps);

    // The write handle is overlapped too, so that a write the device never takes ends after
    // HID_WRITE_TIMEOUT_MS instead of holding the UI thread.
    c.write = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, NULL);
    if (c.write != INVALID_HANDLE_VALUE)
        c.read = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (c.write == INVALID_HANDLE_VALUE || c.read == INVALID_HANDLE_VALUE) {
        HidClose();
        return 0;
    }
    c.outputLength = c.caps.OutputReportByteLength;
    c.inputLength = c.caps.InputReportByteLength;
    c.outputReport = static_cast<BYTE*>(Allocate(c.outputLength > 9 ? c.outputLength : 9));
    c.inputReport = static_cast<BYTE*>(Allocate(c.inputLength > 9 ? c.inputLength : 9));
    if (!c.readEvent) c.readEvent = CreateEventW(NULL, TRUE, FALSE, _CRT_WIDE(""));
    if (!c.writeEvent) c.writeEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!c.outputReport || !c.inputReport || !c.readEvent || !c.writeEvent) {
        HidClose();
        return 0;
    }
    memset(&c.overlapped, 0, sizeof(c.overlapped));
    c.overlapped.hEvent = c.readEvent;
    return 1;
}

// Sends the staged command, opening the channel when it is closed and closing it when the
// write fails.
int SendStaged() {
    if (!IsOpen() && !OpenEitherPair()) return 0;
    int written = HidWriteReport();
    if (!written) HidClose();
    return written;
}

} // namespace

int HidProductKindOf(USHORT productId) {
    if (productId == J62_PRODUCT_ID_E1) return PRODUCT_WITH_DIAGRAM;
    if (productId == J62_PRODUCT_ID_E2 || productId == J62_PRODUCT_ID_20) return PRODUCT_WITHOUT_DIAGRAM;
    return PRODUCT_UNKNOWN;
}

int HidOpenDevice() {
    memset(g_channel.staged, 0, sizeof(g_channel.staged));
    HidClose();
    return OpenEitherPair();
}

int HidOpenByIds(USHORT vendorId, USHORT productId, USHORT vendorMask, USHORT productMask) {
    Channel& c = g_channel;
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO list = SetupDiGetClassDevsW(&hidGuid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return 0;
    int opened = 0;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        memset(&data, 0, sizeof(data));
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(list, NULL, &hidGuid, index, &data)) break;

        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(list, &data, NULL, 0, &required, NULL);
        SP_DEVINFO_DATA device;
        memset(&device, 0, sizeof(device));
        device.cbSize = sizeof(device);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(Allocate(required));
        if (!detail) continue;
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(list, &data, detail, required, NULL, &device)) {
            Free(detail);
            continue;
        }
        c.attributes = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                                   NULL);
        if (c.attributes == INVALID_HANDLE_VALUE) {
            Free(detail);
            continue;
        }
        HIDD_ATTRIBUTES attributes;
        memset(&attributes, 0, sizeof(attributes));
        attributes.Size = sizeof(attributes);
        HidD_GetAttributes(c.attributes, &attributes);
        c.vendorId = attributes.VendorID;
        c.productId = attributes.ProductID;
        const bool match = (attributes.VendorID & vendorMask) == (vendorId & vendorMask) &&
                           (attributes.ProductID & productMask) == (productId & productMask) &&
                           IsAcceptedProduct(attributes.ProductID) &&
                           (!c.boundPath[0] || SamePath(c.boundPath, detail->DevicePath));
        if (!match) {
            CloseIfOpen(&c.attributes);
            Free(detail);
            continue;
        }
        opened = OpenMatched(detail->DevicePath);
        if (opened) {
            CopyPath(c.openPath, detail->DevicePath);
            // The device the HID interface belongs to is its parent in the device tree.
            DEVINST parent = 0;
            c.openDevice[0] = 0;
            if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS ||
                CM_Get_Device_IDW(parent, c.openDevice, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
                c.openDevice[0] = 0;
            c.openDevice[MAX_DEVICE_ID_LEN] = 0;
        }
        Free(detail);
        break;
    }
    SetupDiDestroyDeviceInfoList(list);
    return opened;
}

int HidSendCommand(const BYTE bytes[8]) {
    memcpy(g_channel.staged, bytes, 8);
    return SendStaged();
}

int HidWriteReport() {
    Channel& c = g_channel;
    if (!IsOpen() || !c.outputReport) return 0;
    memset(c.outputReport, 0, c.outputLength);
    c.outputReport[0] = 0;
    memcpy(c.outputReport + 1, c.staged, c.outputLength > 9 ? 8 : (c.outputLength > 1 ? c.outputLength - 1 : 0));
    DWORD written = 0;
    OVERLAPPED overlapped;
    memset(&overlapped, 0, sizeof(overlapped));
    overlapped.hEvent = c.writeEvent;
    ResetEvent(c.writeEvent);
    BOOL ok = WriteFile(c.write, c.outputReport, c.outputLength, &written, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(c.writeEvent, HID_WRITE_TIMEOUT_MS) == WAIT_OBJECT_0) {
            ok = GetOverlappedResult(c.write, &overlapped, &written, FALSE);
        } else {
            // The device does not take the report: the write is cancelled (and its end waited
            // for, so the buffer is free again) and counts as failed.
            CancelIo(c.write);
            GetOverlappedResult(c.write, &overlapped, &written, TRUE);
            ok = FALSE;
        }
    }
    if (ok) SleepEx(3, FALSE); // consecutive reports reach the device at least 3 ms apart
    return ok;
}

int HidReadReport(BYTE out[8]) {
    Channel& c = g_channel;
    if (!IsOpen() && !OpenEitherPair()) return HID_READ_NONE;
    ResetEvent(c.readEvent);
    DWORD got = 0;
    memset(c.inputReport, 0, c.inputLength);
    if (ReadFile(c.read, c.inputReport, c.inputLength, &got, &c.overlapped)) {
        DWORD wait = WaitForSingleObject(c.readEvent, 6000);
        if (wait == WAIT_OBJECT_0) {
            memcpy(out, c.inputReport + 1, 8);
            return HID_READ_REPORT;
        }
        // Only a report that was read reaches the caller: after a time-out or a failed wait
        // out keeps what it held, so stale bytes never pass for a fresh status.
        return wait == WAIT_TIMEOUT ? HID_READ_TIMEOUT : HID_READ_FAILED;
    }
    if (GetLastError() != ERROR_IO_PENDING) return HID_READ_NONE;
    // No report ready: the read is cancelled and its end waited for, so none stays pending. A
    // report that arrived meanwhile completes the read instead of the cancellation.
    CancelIo(c.read);
    if (GetOverlappedResult(c.read, &c.overlapped, &got, TRUE) && got >= 9) {
        memcpy(out, c.inputReport + 1, 8);
        return HID_READ_REPORT;
    }
    return HID_READ_NONE;
}

int HidClose() {
    Channel& c = g_channel;
    if (c.preparsed) HidD_FreePreparsedData(c.preparsed);
    c.preparsed = NULL;
    if (c.readEvent) SetEvent(c.readEvent);
    CloseIfOpen(&c.read);
    CloseIfOpen(&c.write);
    CloseIfOpen(&c.attributes);
    if (c.readEvent) CloseHandle(c.readEvent);
    c.readEvent = NULL;
    if (c.writeEvent) CloseHandle(c.writeEvent);
    c.writeEvent = NULL;
    memset(&c.overlapped, 0, sizeof(c.overlapped));
    Free(c.outputReport);
    Free(c.inputReport);
    c.outputReport = c.inputReport = NULL;
    c.outputLength = c.inputLength = 0;
    c.openPath[0] = 0;
    c.openDevice[0] = 0;
    return 1;
}

int HidShutdown() {
    memset(g_channel.staged, 0, sizeof(g_channel.staged));
    HidUnbind();
    return HidClose();
}

int HidIsOpen() { return IsOpen() ? 1 : 0; }

int HidBindToOpenDevice() {
    if (!IsOpen()) return 0;
    CopyPath(g_channel.boundPath, g_channel.openPath);
    return 1;
}

void HidUnbind() { g_channel.boundPath[0] = 0; }

int HidDeviceInterfaceIndex(const GUID* interfaceClass, int* count) {
    *count = 0;
    if (!IsOpen() || !g_channel.openDevice[0]) return -1;
    HDEVINFO list = SetupDiGetClassDevsW(interfaceClass, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return -1;
    int found = -1;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        memset(&data, 0, sizeof(data));
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(list, NULL, interfaceClass, index, &data)) break;
        ++*count;
        SP_DEVINFO_DATA device;
        memset(&device, 0, sizeof(device));
        device.cbSize = sizeof(device);
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(list, &data, NULL, 0, &required, NULL);
        auto* detail = required >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
                           ? static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(Allocate(required))
                           : NULL;
        if (!detail) continue;
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        WCHAR id[MAX_DEVICE_ID_LEN + 1];
        if (found < 0 && SetupDiGetDeviceInterfaceDetailW(list, &data, detail, required, NULL, &device) &&
            CM_Get_Device_IDW(device.DevInst, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS) {
            id[MAX_DEVICE_ID_LEN] = 0;
            if (SamePath(id, g_channel.openDevice)) found = (int)index;
        }
        Free(detail);
    }
    SetupDiDestroyDeviceInfoList(list);
    return found;
}

USHORT HidGetProductId() { return g_channel.productId; }
USHORT HidGetVendorId() { return g_channel.vendorId; }

NTSTATUS HidReadButtonCaps(PHIDP_PREPARSED_DATA preparsed, HIDP_REPORT_TYPE type, USHORT count) {
    if (count == 0) return HIDP_STATUS_SUCCESS;
    auto* caps = static_cast<PHIDP_BUTTON_CAPS>(Allocate(sizeof(HIDP_BUTTON_CAPS) * count));
    if (!caps) return HIDP_STATUS_INTERNAL_ERROR;
    USHORT length = count;
    NTSTATUS status = HidP_GetButtonCaps(type, caps, &length, preparsed);
    Free(caps);
    return status;
}

NTSTATUS HidReadLinkCollectionNodes(PHIDP_PREPARSED_DATA preparsed, ULONG count) {
    if (count == 0) return HIDP_STATUS_SUCCESS;
    auto* nodes = static_cast<PHIDP_LINK_COLLECTION_NODE>(Allocate(sizeof(HIDP_LINK_COLLECTION_NODE) * count));
    if (!nodes) return HIDP_STATUS_INTERNAL_ERROR;
    ULONG length = count;
    NTSTATUS status = HidP_GetLinkCollectionNodes(nodes, &length, preparsed);
    Free(nodes);
    return status;
}

NTSTATUS HidReadValueCaps(PHIDP_PREPARSED_DATA preparsed, HIDP_REPORT_TYPE type, USHORT count) {
    if (count == 0) return HIDP_STATUS_SUCCESS;
    auto* caps = static_cast<PHIDP_VALUE_CAPS>(Allocate(sizeof(HIDP_VALUE_CAPS) * count));
    if (!caps) return HIDP_STATUS_INTERNAL_ERROR;
    USHORT length = count;
    NTSTATUS status = HidP_GetValueCaps(type, caps, &length, preparsed);
    Free(caps);
    return status;
}

int HidNoOperation() { return 1; }

int HidSendFlag04(int flag) {
    g_channel.staged[0] = 0x04;
    g_channel.staged[1] = flag ? 1 : 0;
    return SendStaged();
}

int HidSendFlag03(int flag) {
    g_channel.staged[0] = 0x03;
    g_channel.staged[1] = flag ? 1 : 0;
    return SendStaged();
}

void HidGetStagedCommand(BYTE out[8]) { memcpy(out, g_channel.staged, 8); }
