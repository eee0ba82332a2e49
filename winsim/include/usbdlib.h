// Helpers of the USB driver library: URB builders, request sizes, and the configuration
// descriptor parser and select-configuration request builder (exported by winsim under the
// names the usbd import library gives them on Windows).
#pragma once

#ifndef WINSIM_USBDLIB_H
#define WINSIM_USBDLIB_H

#include <usb.h>

// Prepares USB request blocks (URBs). The builder macros fill a block the caller already owns, the
// size macros tell how large a variable-length one must be, and the exported functions search
// descriptors and build a select-configuration request. To configure a device, a caller finds
// interface descriptors with the parser, stores them in an array of this type, and hands it to
// USBD_CreateConfigurationRequestEx, which returns the URB and links each entry to its record.
// Filling a block with a macro does not send it; submission is a separate step.
typedef struct _USBD_INTERFACE_LIST_ENTRY {
    // NULL here marks the end of the list, so the array needs one entry more than there are
    // interfaces: three interfaces take four entries.
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    // Points into the URB that the call returns, so copy whatever is needed from the record, such
    // as pipe handles, before freeing that URB.
    PUSBD_INTERFACE_INFORMATION Interface; // set by USBD_CreateConfigurationRequestEx
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// The urb argument is expanded once per assignment, eight times here, so an expression with a side
// effect such as p++ would spread the fields over several blocks. The do/while (0) wrapper makes
// the whole expansion one statement that works before an else. Fields not assigned, such as the
// header's Status, keep their previous contents. The length is cut to 16 bits: 65540 would be
// stored as 4.
#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer, transferBufferMDL, \
                                               transferBufferLength, transferFlags, link)                   \
    do {                                                                                                     \
        (urb)->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;                                \
        (urb)->UrbHeader.Length = (USHORT)(length);                                                         \
        (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                                        \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);                    \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);                          \
        (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                                \
        (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                                  \
        (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                                 \
    } while (0)

// The function code is fixed to the device as recipient, so descriptors addressed to an interface
// or endpoint need another code. LanguageId matters for string descriptors and is normally 0 for
// others. The data goes to transferBuffer or to the memory described by transferBufferMDL; callers
// give one and pass NULL for the other.
#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId, transferBuffer, \
                                     transferBufferMDL, transferBufferLength, link)                            \
    do {                                                                                                       \
        (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                                  \
        (urb)->UrbHeader.Length = (USHORT)(length);                                                           \
        (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);                     \
        (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);                           \
        (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                                 \
        (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                                 \
        (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                                         \
        (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                                         \
        (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                                  \
    } while (0)

// Takes no length arguments because both sizes are fixed: the block is one status request and the
// reply is a USHORT, so the buffer must have room for 2 bytes. The op argument is the URB function
// code and thereby chooses whether device, interface or endpoint is asked; index then says which
// one.
#define UsbBuildGetStatusRequest(urb, op, index, transferBuffer, transferBufferMDL, link)     \
    do {                                                                                      \
        (urb)->UrbHeader.Function = (op);                                                     \
        (urb)->UrbHeader.Length = (USHORT)sizeof(struct _URB_CONTROL_GET_STATUS_REQUEST);     \
        (urb)->UrbControlGetStatusRequest.TransferBufferLength = sizeof(USHORT);              \
        (urb)->UrbControlGetStatusRequest.TransferBufferMDL = (transferBufferMDL);            \
        (urb)->UrbControlGetStatusRequest.TransferBuffer = (transferBuffer);                  \
        (urb)->UrbControlGetStatusRequest.Index = (index);                                    \
        (urb)->UrbControlGetStatusRequest.UrbLink = (link);                                   \
    } while (0)

// The op argument carries both the action, set or clear, and the recipient. The request has no
// data stage, so no buffer or transfer length is stored.
#define UsbBuildFeatureRequest(urb, op, featureSelector, index, link)                     \
    do {                                                                                  \
        (urb)->UrbHeader.Function = (op);                                                 \
        (urb)->UrbHeader.Length = (USHORT)sizeof(struct _URB_CONTROL_FEATURE_REQUEST);    \
        (urb)->UrbControlFeatureRequest.FeatureSelector = (featureSelector);              \
        (urb)->UrbControlFeatureRequest.Index = (index);                                  \
        (urb)->UrbControlFeatureRequest.UrbLink = (link);                                 \
    } while (0)

// Stores the header and the descriptor pointer but none of the interface records that follow,
// which the caller must fill in separately. A NULL descriptor asks for the device to be put in its
// unconfigured state.
#define UsbBuildSelectConfigurationRequest(urb, length, configurationDescriptor)    \
    do {                                                                            \
        (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;              \
        (urb)->UrbHeader.Length = (USHORT)(length);                                 \
        (urb)->UrbSelectConfiguration.ConfigurationDescriptor = (configurationDescriptor); \
    } while (0)

// The record's own Length is what remains of the URB after the header (24 bytes) and the
// configuration handle (8 bytes). With two pipes the URB is 56 + 2 * 24 = 104 bytes, so the record
// gets 104 - 32 = 72, which equals 24 + 2 * 24. Pass the value of
// GET_SELECT_INTERFACE_REQUEST_SIZE as length to keep the two in step. The pipe entries are not
// touched here.
#define UsbBuildSelectInterfaceRequest(urb, length, configurationHandle, interfaceNumber, alternateSetting)   \
    do {                                                                                                      \
        (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;                                           \
        (urb)->UrbHeader.Length = (USHORT)(length);                                                          \
        (urb)->UrbSelectInterface.Interface.AlternateSetting = (alternateSetting);                           \
        (urb)->UrbSelectInterface.Interface.InterfaceNumber = (interfaceNumber);                             \
        (urb)->UrbSelectInterface.Interface.Length =                                                         \
            (USHORT)((length) - sizeof(struct _URB_HEADER) - sizeof(USBD_CONFIGURATION_HANDLE));             \
        (urb)->UrbSelectInterface.ConfigurationHandle = (configurationHandle);                               \
    } while (0)

// Two arguments are easily confused: cmd is the URB function code, which selects class or vendor
// type and the recipient, while request is the request byte sent to the device. The data direction
// comes from transferFlags, so a read needs USBD_TRANSFER_DIRECTION_IN there.
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedbits, request, value, index, transferBuffer, \
                              transferBufferMDL, transferBufferLength, link)                                        \
    do {                                                                                                            \
        (urb)->UrbHeader.Function = (cmd);                                                                         \
        (urb)->UrbHeader.Length = (USHORT)(length);                                                                \
        (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);                         \
        (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);                               \
        (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                                     \
        (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedbits);                              \
        (urb)->UrbControlVendorClassRequest.Request = (request);                                                   \
        (urb)->UrbControlVendorClassRequest.Value = (value);                                                       \
        (urb)->UrbControlVendorClassRequest.Index = (index);                                                       \
        (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                                       \
        (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                                      \
    } while (0)

// Expands to the field itself, so it can be assigned as well as read. The value is meaningful once
// the request has completed.
#define URB_STATUS(urb) ((urb)->UrbHeader.Status)

// Sizes of the variable-length requests: 40 + 24 per interface + 24 per pipe for a select
// configuration, 56 + 24 per pipe for a select interface, 24 + 24 per pipe for one interface
// record, and sizeof(_URB_ISOCH_TRANSFER) + 12 per packet for an isochronous transfer.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                      \
    (sizeof(struct _URB_SELECT_CONFIGURATION) +                                                 \
     (((totalInterfaces) - 1) * sizeof(USBD_INTERFACE_INFORMATION)) +                           \
     (((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION)))
// The structure already contains one pipe record, hence the minus one: one pipe gives 80 bytes,
// three pipes give 80 + 2 * 24 = 128.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes) \
    (sizeof(struct _URB_SELECT_INTERFACE) + (((totalPipes) - 1) * sizeof(USBD_PIPE_INFORMATION)))
// Adds all endpoints before taking off the built-in pipe record, so an interface without endpoints
// gives 48 + 0 - 48 / 2 = 24 bytes, the bare record.
#define GET_USBD_INTERFACE_SIZE(numEndpoints) \
    (sizeof(USBD_INTERFACE_INFORMATION) + (sizeof(USBD_PIPE_INFORMATION) * (numEndpoints)) - sizeof(USBD_PIPE_INFORMATION))
// Unlike the pipe macros, this adds all n packet descriptors without subtracting one: 8 packets
// add 96 bytes to the structure size.
#define GET_ISO_URB_SIZE(n) (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (n))

#ifdef __cplusplus
extern "C" {
#endif

// Default visibility exports the functions from the image, and the surrounding extern "C" keeps
// their names unmangled so that drivers can link to them by plain name. Both parsers include
// StartPosition in the search, so a loop must move past the descriptor it just received, by that
// descriptor's bLength, or it will find the same one again.
#define WINSIM_USBD_API __attribute__((visibility("default")))

// Version of the USB driver interface and the highest USB version the host supports.
WINSIM_USBD_API VOID USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION VersionInformation);

// The next descriptor of DescriptorType (-1: any type) at or after StartPosition inside
// DescriptorBuffer (TotalLength bytes); NULL when there is none.
WINSIM_USBD_API PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                                             PVOID StartPosition, LONG DescriptorType);

// The first interface descriptor at or after StartPosition that matches every criterion that
// is not -1; NULL when there is none.
WINSIM_USBD_API PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition, LONG InterfaceNumber,
    LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass, LONG InterfaceProtocol);

// Bytes from InterfaceDescriptor to the next interface descriptor (or the end of the buffer):
// the interface setting with its endpoint and class-specific descriptors.
WINSIM_USBD_API ULONG USBD_GetInterfaceLength(PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor, PUCHAR BufferEnd);

// A select-configuration URB (nonpaged pool, freed by the caller with ExFreePool) with one
// interface record per entry of InterfaceList (ended by an entry whose InterfaceDescriptor is
// NULL); each entry's Interface is set to its record. NULL when the pool is exhausted.
WINSIM_USBD_API PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

#ifdef __cplusplus
}
#endif

#endif // WINSIM_USBDLIB_H
