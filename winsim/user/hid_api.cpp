// The HID class's user-mode library: HidD_* through the collection's control codes, HidP_*
// computed from the report descriptor carried in the preparsed data.
#include <type_traits>

#include "user/win32_internal.h"
#include "user/hid_report_descriptor.h"

#include <initguid.h>
#include <hidclass.h>
#include <hidsdi.h>

namespace winsim::hid {
// Two kinds of calls meet at one memory block. HidD_GetPreparsedData fetches the block from the
// device with two control codes and hands it to the caller; the HidP_* calls then work on that
// block alone, without a device handle. They parse the descriptor in it again on every call, so
// nothing is cached between them. HidD_FreePreparsedData ends the block's life, and the pair
// PreparsedAllocated and PreparsedFreed keeps a count of the blocks still out.
void PreparsedAllocated();
void PreparsedFreed();
bool ValidPreparsed(const void* data, const uint8_t** descriptor, size_t* length);
} // namespace winsim::hid

using namespace winsim;
using namespace winsim::user;

namespace {

// False for a block without a valid header as well as for a descriptor that does not parse; the
// callers answer both with HIDP_STATUS_INVALID_PREPARSED_DATA.
bool Parse(PHIDP_PREPARSED_DATA data, hid::ParsedDescriptor* parsed) {
    const uint8_t* descriptor = nullptr;
    size_t length = 0;
    return hid::ValidPreparsed(data, &descriptor, &length) && hid::ParseReportDescriptor(descriptor, length, parsed);
}

bool ValidReportType(HIDP_REPORT_TYPE type) { return type == HidP_Input || type == HidP_Output || type == HidP_Feature; }

// Serves button and value caps alike, since both structures name these members the same. It clears
// the whole entry first, so members that are not set here read as zero.
template <class Caps>
void FillCommon(const hid::ReportItem& item, const hid::ParsedDescriptor& parsed, Caps* caps) {
    memset(caps, 0, sizeof(*caps));
    caps->UsagePage = item.usagePage;
    caps->ReportID = item.reportId;
    caps->BitField = item.bitField;
    caps->LinkCollection = item.linkCollection;
    caps->LinkUsage = parsed.nodes[item.linkCollection].usage;
    caps->LinkUsagePage = parsed.nodes[item.linkCollection].usagePage;
    caps->IsRange = item.isRange;
    caps->IsStringRange = item.isStringRange;
    caps->IsDesignatorRange = item.isDesignatorRange;
    // Bit 2 of the item's flags marks a relative value: 0x02 gives an absolute item, 0x06 a
    // relative one.
    caps->IsAbsolute = (item.bitField & 0x04) == 0;
    if (item.isRange) {
        caps->Range.UsageMin = item.usageMin;
        caps->Range.UsageMax = item.usageMax;
        caps->Range.DataIndexMin = item.dataIndexMin;
        caps->Range.DataIndexMax = item.dataIndexMax;
    } else {
        caps->NotRange.Usage = item.usageMin;
        caps->NotRange.DataIndex = item.dataIndexMin;
    }
    // Range and NotRange share storage, and each NotRange index lies where the Range minimum does.
    // Usages, strings and designators can therefore be ranges independently of one another.
    if (item.isStringRange) {
        caps->Range.StringMin = item.stringMin;
        caps->Range.StringMax = item.stringMax;
    } else {
        caps->NotRange.StringIndex = item.stringMin;
    }
    if (item.isDesignatorRange) {
        caps->Range.DesignatorMin = item.designatorMin;
        caps->Range.DesignatorMax = item.designatorMax;
    } else {
        caps->NotRange.DesignatorIndex = item.designatorMin;
    }
}

// Copies the caps of one kind and report type; HIDP_STATUS_BUFFER_TOO_SMALL keeps what fits.
template <class Caps>
NTSTATUS CopyCaps(HIDP_REPORT_TYPE type, bool buttons, Caps* out, PUSHORT length, PHIDP_PREPARSED_DATA data) {
    if (!length) return HIDP_STATUS_NULL;
    hid::ParsedDescriptor parsed;
    if (!Parse(data, &parsed)) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!ValidReportType(type)) return HIDP_STATUS_INVALID_REPORT_TYPE;
    // room is what the caller offers, n what was filled, total what matched. With room for 2 and 3
    // matches, 2 entries are filled, the length becomes 2 and the status is
    // HIDP_STATUS_BUFFER_TOO_SMALL.
    USHORT room = *length, n = 0, total = 0;
    for (const hid::ReportItem& item : parsed.items) {
        if (item.type != type || item.button != buttons) continue;
        ++total;
        if (out && n < room) {
            FillCommon(item, parsed, &out[n]);
            // Decided at compile time because the button caps have no such members.
            if constexpr (std::is_same_v<Caps, HIDP_VALUE_CAPS>) {
                Caps& v = out[n];
                // Bit 6 of the item's flags marks a null state, so 0x42 sets HasNull.
                v.HasNull = (item.bitField & 0x40) != 0;
                v.BitSize = item.bitSize;
                v.ReportCount = item.reportCount;
                v.UnitsExp = item.unitsExp;
                v.Units = item.units;
                v.LogicalMin = item.logicalMin;
                v.LogicalMax = item.logicalMax;
                v.PhysicalMin = item.physicalMin;
                v.PhysicalMax = item.physicalMax;
            }
            ++n;
        }
    }
    *length = out ? n : 0;
    // With a null output array n stays 0, so one matching item is enough for the too-small status.
    return n < total ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

// An answer shorter than the structure counts as a failure, so callers do not read members that
// were not filled.
bool CollectionInformation(HANDLE device, HID_COLLECTION_INFORMATION* info) {
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_HID_GET_COLLECTION_INFORMATION, nullptr, 0, info, sizeof(*info), &returned,
                           nullptr) &&
           returned == sizeof(*info);
}

} // namespace

extern "C" {

void NTAPI HidD_GetHidGuid(LPGUID guid) {
    if (guid) *guid = GUID_DEVINTERFACE_HID;
}

BOOLEAN NTAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    if (!attributes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HID_COLLECTION_INFORMATION info{};
    if (!CollectionInformation(device, &info)) return FALSE;
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = info.VendorID;
    attributes->ProductID = info.ProductID;
    attributes->VersionNumber = info.VersionNumber;
    return TRUE;
}

// Asks for the size first, then for the data. On success the caller owns the block and gives it
// back through HidD_FreePreparsedData.
BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
    if (!preparsed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HID_COLLECTION_INFORMATION info{};
    if (!CollectionInformation(device, &info)) return FALSE;
    void* block = LocalAlloc(LMEM_FIXED, info.DescriptorSize);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_HID_GET_COLLECTION_DESCRIPTOR, nullptr, 0, block, info.DescriptorSize, &returned,
                         nullptr)) {
        // The error is saved because LocalFree may change the thread's last error.
        DWORD error = GetLastError();
        LocalFree(block);
        SetLastError(error);
        return FALSE;
    }
    // Counted once the block is filled, so the failure paths above have nothing to undo.
    hid::PreparsedAllocated();
    *preparsed = static_cast<PHIDP_PREPARSED_DATA>(block);
    return TRUE;
}

// A null pointer or a block without the expected header returns FALSE, and then nothing is freed
// or counted.
BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
    const uint8_t* descriptor;
    size_t length;
    if (!hid::ValidPreparsed(preparsed, &descriptor, &length)) return FALSE;
    memset(preparsed, 0, 8); // a second free finds no preparsed data
    LocalFree(preparsed);
    hid::PreparsedFreed();
    return TRUE;
}

NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    hid::ParsedDescriptor parsed;
    if (!Parse(data, &parsed)) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // A null caps pointer is accepted: the call then just tells whether the data is valid.
    if (caps) *caps = parsed.caps;
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS NTAPI HidP_GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps, PUSHORT length,
                                  PHIDP_PREPARSED_DATA data) {
    return CopyCaps(type, true, caps, length, data);
}

NTSTATUS NTAPI HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT length,
                                 PHIDP_PREPARSED_DATA data) {
    return CopyCaps(type, false, caps, length, data);
}

NTSTATUS NTAPI HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG length,
                                           PHIDP_PREPARSED_DATA data) {
    if (!length) return HIDP_STATUS_NULL;
    hid::ParsedDescriptor parsed;
    if (!Parse(data, &parsed)) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // The length is both input and output, so the room is read before the node count overwrites
    // it. A caller can pass null nodes to learn the count.
    ULONG room = *length;
    *length = (ULONG)parsed.nodes.size();
    if (!nodes || room < parsed.nodes.size()) return HIDP_STATUS_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < parsed.nodes.size(); ++i) {
        const hid::LinkNode& n = parsed.nodes[i];
        memset(&nodes[i], 0, sizeof(nodes[i]));
        nodes[i].LinkUsage = n.usage;
        nodes[i].LinkUsagePage = n.usagePage;
        nodes[i].Parent = n.parent;
        nodes[i].NumberOfChildren = n.numberOfChildren;
        nodes[i].NextSibling = n.nextSibling;
        nodes[i].FirstChild = n.firstChild;
        nodes[i].CollectionType = n.collectionType;
    }
    return HIDP_STATUS_SUCCESS;
}

} // extern "C"
