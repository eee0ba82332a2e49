// The USB driver library routines that client drivers import from usbd: walking a
// configuration descriptor and building the select-configuration request.
#include <wdm.h>
#include <usbdlib.h>

namespace {

// Walks packed USB descriptors by their bLength bytes and builds a URB from the interfaces a
// driver picked. USBD_ParseConfigurationDescriptorEx takes its bounds from ConfigurationEnd, steps
// through the buffer with USBD_ParseDescriptors and returns pointers into it. A caller can put
// such pointers into an interface list, which USBD_CreateConfigurationRequestEx walks twice, first
// to size the URB and then to fill it. No state is kept between calls, and the results refer to
// the caller's descriptor, so that buffer must outlive them.
constexpr ULONG kUsbdPoolTag = 'DBSU';

// Bounds of a configuration descriptor as it claims them (wTotalLength), never less than its
// own 9-byte header.
PUCHAR ConfigurationEnd(PUSB_CONFIGURATION_DESCRIPTOR configuration) {
    // The buffer must really hold wTotalLength bytes, since its true size is unknown here. A claim
    // of 4 still gives an end at offset 9.
    ULONG total = configuration->wTotalLength;
    if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        total = sizeof(USB_CONFIGURATION_DESCRIPTOR);
    return reinterpret_cast<PUCHAR>(configuration) + total;
}

// -1 is the wildcard. The parameter is a LONG so that -1 stays distinct from the byte value 0xFF.
bool Matches(LONG wanted, UCHAR value) { return wanted == -1 || wanted == static_cast<LONG>(value); }

} // namespace

extern "C" {

VOID USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION VersionInformation) {
    if (VersionInformation == NULL)
        return;
    VersionInformation->USBDI_Version = 0x00000600;        // the interface of Windows Vista and later
    VersionInformation->Supported_USB_Version = 0x00000200; // USB 2.0
}

// Returns the first descriptor of the type at or after StartPosition, which must itself lie on a
// descriptor boundary; -1 accepts whichever comes first. To continue a search, pass the address
// just past the previous result, or the same descriptor is found again.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType) {
    if (DescriptorBuffer == NULL || StartPosition == NULL)
        return NULL;
    PUCHAR begin = static_cast<PUCHAR>(DescriptorBuffer);
    PUCHAR end = begin + TotalLength;
    PUCHAR p = static_cast<PUCHAR>(StartPosition);
    // A start equal to the end is allowed: the loop then has nothing to read and the result is
    // NULL.
    if (p < begin || p > end)
        return NULL;
    // Two bytes must remain before bLength and bDescriptorType may be read, so a single trailing
    // byte ends the walk.
    while (end - p >= static_cast<ptrdiff_t>(sizeof(USB_COMMON_DESCRIPTOR))) {
        auto* d = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
        // A zero or overlong bLength ends the walk: nothing past it can be trusted.
        if (d->bLength < sizeof(USB_COMMON_DESCRIPTOR) || d->bLength > end - p)
            return NULL;
        if (DescriptorType == -1 || d->bDescriptorType == static_cast<UCHAR>(DescriptorType))
            return d;
        p += d->bLength;
    }
    return NULL;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol) {
    if (ConfigurationDescriptor == NULL)
        return NULL;
    PUCHAR begin = reinterpret_cast<PUCHAR>(ConfigurationDescriptor);
    PUCHAR end = ConfigurationEnd(ConfigurationDescriptor);
    // With descriptors of 9 (configuration), 9 (interface 0), 7 (endpoint) and 9 (interface 1)
    // bytes, a search for interface 1 rejects the one at offset 9, resumes at 18, skips the
    // endpoint and returns offset 25.
    PUCHAR p = StartPosition != NULL ? static_cast<PUCHAR>(StartPosition) : begin;
    for (;;) {
        auto* d = USBD_ParseDescriptors(begin, static_cast<ULONG>(end - begin), p, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (d == NULL)
            return NULL;
        // Advance before testing, so that both the short-descriptor skip and a mismatch go on to
        // the next one instead of finding this one forever.
        p = reinterpret_cast<PUCHAR>(d) + d->bLength;
        if (d->bLength < sizeof(USB_INTERFACE_DESCRIPTOR))
            continue; // too short to be an interface descriptor
        auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d);
        if (Matches(InterfaceNumber, i->bInterfaceNumber) && Matches(AlternateSetting, i->bAlternateSetting) &&
            Matches(InterfaceClass, i->bInterfaceClass) && Matches(InterfaceSubClass, i->bInterfaceSubClass) &&
            Matches(InterfaceProtocol, i->bInterfaceProtocol))
            return i;
    }
}

// Counts the interface descriptor and what follows it up to the next interface descriptor, which
// may be another alternate setting of the same interface. An interface with two 7-byte endpoints
// gives 9 + 7 + 7 = 23.
ULONG USBD_GetInterfaceLength(PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor, PUCHAR BufferEnd) {
    if (InterfaceDescriptor == NULL || BufferEnd == NULL)
        return 0;
    PUCHAR start = reinterpret_cast<PUCHAR>(InterfaceDescriptor);
    if (BufferEnd <= start || InterfaceDescriptor->bLength == 0 || InterfaceDescriptor->bLength > BufferEnd - start)
        return 0;
    PUCHAR p = start + InterfaceDescriptor->bLength;
    while (BufferEnd - p >= static_cast<ptrdiff_t>(sizeof(USB_COMMON_DESCRIPTOR))) {
        auto* d = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
        // A malformed descriptor ends the count but keeps the bytes already accepted, whereas
        // USBD_ParseDescriptors returns NULL for one.
        if (d->bLength < sizeof(USB_COMMON_DESCRIPTOR) || d->bLength > BufferEnd - p ||
            d->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        p += d->bLength;
    }
    return static_cast<ULONG>(p - start);
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    if (ConfigurationDescriptor == NULL || InterfaceList == NULL)
        return NULL;
    ULONG interfaces = 0;
    ULONG pipes = 0;
    // A NULL InterfaceDescriptor terminates the list, so the caller must supply that last entry.
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor != NULL; ++e) {
        ++interfaces;
        pipes += e->InterfaceDescriptor->bNumEndpoints;
    }
    // 40-byte request header, then one 24-byte record per interface with 24 bytes per pipe.
    SIZE_T size = FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, Interface) +
                  interfaces * FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) +
                  pipes * sizeof(USBD_PIPE_INFORMATION);
    // The header's Length is a USHORT, so a larger request could not state its own size. One
    // interface with two endpoints needs 40 + 24 + 48 = 112 bytes.
    if (size > MAXUSHORT)
        return NULL;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdPoolTag));
    if (urb == NULL)
        return NULL;
    // Clears the handles and the other fields that are not filled in below.
    RtlZeroMemory(urb, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    auto* record = &urb->UrbSelectConfiguration.Interface;
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor != NULL; ++e) {
        ULONG endpoints = e->InterfaceDescriptor->bNumEndpoints;
        record->Length = static_cast<USHORT>(FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) +
                                             endpoints * sizeof(USBD_PIPE_INFORMATION));
        record->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        record->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        record->NumberOfPipes = endpoints;
        PUSBD_PIPE_INFORMATION pipe = record->Pipes;
        for (ULONG i = 0; i < endpoints; ++i) {
            pipe[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            pipe[i].PipeFlags = 0;
        }
        // Points into the URB's own allocation, so the entry's Interface is valid only until the
        // caller frees the URB.
        e->Interface = record;
        // Records are packed back to back, so the step is this record's Length, not the
        // structure's size, which already includes one pipe.
        record = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(record) + record->Length);
    }
    return urb;
}

} // extern "C"
