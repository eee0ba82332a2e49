// USB requests of the engine: the synchronous URB path, descriptor reads, the format walk,
// configuration and interface selection, the streaming alternate settings.
#include "usb_common.h"

// Carries the engine's control traffic to the USB device: reading descriptors, checking formats,
// and choosing the configuration and alternate settings. Requests are wrapped as URBs and pass
// through SubmitUrbSync, which blocks until the lower driver is done, so callers must be at
// PASSIVE_LEVEL. WalkFormats and SelectConfiguration need ConfigurationDescriptor loaded, and
// SelectInterface also needs the handle that SelectConfiguration stores. InterfaceInfo owns one
// record per interface and Pipes points into those records, so replacing a record means rebuilding
// the pipe list. The streaming selections therefore refuse to run while a stream object exists.
NTSTATUS CUsbCommon::SubmitUrbSync(PURB urb)
{
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The TRUE makes this an internal device control request, the kind in which USB drivers accept
    // URBs. The I/O manager frees the IRP on completion, so it is not freed here.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, LowerDevice, NULL, 0, NULL, 0, TRUE,
                                             &event, &ioStatus);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The USB stack looks for the URB in Argument1 of its own stack location, hence the next
    // location and not the current one.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IoCallDriver(LowerDevice, irp);
    if (status == STATUS_PENDING) {
        // The wait has no timeout because event, ioStatus and usually the caller's URB must
        // outlive the request; returning early would let the completion write into a dead stack
        // frame.
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        status = ioStatus.Status;
    }
    return status;
}

// On success the caller owns *buffer, a pool block of length bytes to be released with ExFreePool;
// on every failure *buffer is NULL. The length must be the exact size expected, since a shorter
// answer counts as a failed attempt.
NTSTATUS CUsbCommon::GetDescriptor(ULONG recipient, UCHAR descriptorType, UCHAR index, USHORT languageId,
                                   ULONG retries, ULONG length, PVOID* buffer)
{
    *buffer = NULL;
    USHORT function;
    switch (recipient) {
    case DESCRIPTOR_RECIPIENT_DEVICE:
        function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
        break;
    case DESCRIPTOR_RECIPIENT_INTERFACE:
        function = URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE;
        break;
    case DESCRIPTOR_RECIPIENT_ENDPOINT:
        function = URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // The type check after the transfer reads data[1], so at least two bytes are needed.
    if (length < 2) {
        return STATUS_INVALID_PARAMETER;
    }
    PUCHAR data = (PUCHAR)ExAllocatePool(NonPagedPool, length);
    if (data == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG urbBytes = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
    PURB urb = (PURB)ExAllocatePool(NonPagedPool, urbBytes);
    if (urb == NULL) {
        ExFreePool(data);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // The first try is not counted as a retry: with retries = 2 the loop makes up to three
    // attempts.
    for (ULONG attempt = 0; attempt <= retries; attempt++) {
        // The lower driver writes status and length back into the URB, so it is rebuilt from zero
        // for each attempt.
        RtlZeroMemory(urb, urbBytes);
        UsbBuildGetDescriptorRequest(urb, (USHORT)urbBytes, descriptorType, index, languageId, data, NULL, length,
                                     NULL);
        // UsbBuildGetDescriptorRequest always sets the device variant; the recipient's function
        // code has to replace it after the build, not before.
        urb->UrbHeader.Function = function;
        status = SubmitUrbSync(urb);
        if (NT_SUCCESS(status)) {
            if (urb->UrbControlDescriptorRequest.TransferBufferLength == length && data[1] == descriptorType) {
                break;
            }
            // A transfer that succeeded with the wrong size or type becomes an error, so that
            // running out of attempts here does not return success with a bad buffer.
            status = STATUS_DEVICE_DATA_ERROR;
        }
    }
    ExFreePool(urb);
    if (!NT_SUCCESS(status)) {
        ExFreePool(data);
        return status;
    }
    *buffer = data;
    return status;
}

// Channel counts and sample widths from the format descriptors of the streaming interfaces.
// Every descriptor is checked against what remains of the configuration, and counts that do
// not fit the engine's fixed layout (at most 6 outputs, 4 inputs, 16-bit samples) refuse the
// device.
NTSTATUS CUsbCommon::WalkFormats()
{
    PUCHAR start = (PUCHAR)ConfigurationDescriptor;
    ULONG total = ConfigurationDescriptor->wTotalLength;
    ULONG offset = sizeof(USB_CONFIGURATION_DESCRIPTOR);
    while (total - offset > 2) {
        PUCHAR descriptor = start + offset;
        ULONG remaining = total - offset;
        ULONG length = descriptor[0];
        // A zero length would never advance the offset. It ends the walk without an error, and the
        // counts found so far are judged below.
        if (length == 0) {
            break;
        }
        if (length < 2 || length > remaining) {
            DPRINT("[CUsbCommon::Init descriptor at %d runs past the configuration]\n", (int)offset);
            return STATUS_DEVICE_DATA_ERROR;
        }
        // The length is tested before descriptor[2] is read, because a valid descriptor may be
        // only two bytes long.
        if (descriptor[1] == 0x24 && length >= 3 && descriptor[2] == 0x02) { // CS_INTERFACE, FORMAT_TYPE
            UCHAR formatType = length >= 4 ? descriptor[3] : 0;
            if (formatType == 2) {
                return STATUS_DEVICE_DATA_ERROR;
            }
            if (formatType == 1 || formatType == 3) {
                // The channel count is at offset 4 and the bit width at offset 6, so seven bytes
                // must be present.
                if (length < 7) {
                    return STATUS_DEVICE_DATA_ERROR;
                }
                ULONG nextRemaining = remaining - length;
                PUCHAR next = descriptor + length;
                // The format descriptor does not tell its direction, so the endpoint descriptor
                // directly behind it is consulted. If something else follows, the format is
                // ignored.
                if (nextRemaining >= 7 && next[0] >= 7 && next[0] <= nextRemaining &&
                    next[1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
                    // Bit 7 of the endpoint address marks device-to-host. For example, address
                    // 0x81 with 16 bits gives InBytesPerSample = 16 / 8 = 2. A later pair of the
                    // same direction overwrites an earlier one.
                    if (next[2] & 0x80) {
                        InChannels = descriptor[4];
                        InBytesPerSample = descriptor[6] / 8;
                    } else {
                        OutChannels = descriptor[4];
                        OutBytesPerSample = descriptor[6] / 8;
                    }
                }
            }
        }
        offset += length;
    }
    if (OutChannels < 1 || OutChannels > 6 || InChannels < 1 || InChannels > 4 || OutBytesPerSample != 2 ||
        InBytesPerSample != 2) {
        DPRINT("[CUsbCommon::Init format not supported: out %d x %d, in %d x %d]\n", (int)OutChannels,
               (int)OutBytesPerSample, (int)InChannels, (int)InBytesPerSample);
        return STATUS_DEVICE_DATA_ERROR;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUsbCommon::SelectConfiguration()
{
    ULONG count = ConfigurationDescriptor->bNumInterfaces;
    if (count == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The extra entry stays zeroed and its NULL descriptor ends the list: two interfaces take
    // three entries.
    SIZE_T listBytes = (count + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY);
    PUSBD_INTERFACE_LIST_ENTRY list = (PUSBD_INTERFACE_LIST_ENTRY)ExAllocatePool(NonPagedPool, listBytes);
    if (list == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(list, listBytes);
    ULONG found = 0;
    // Interface numbers need not be contiguous, so numbers are probed until bNumInterfaces
    // descriptors with alternate setting 0 are found.
    for (LONG number = 0; number <= 256 && found < count; number++) {
        PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
            ConfigurationDescriptor, ConfigurationDescriptor, number, 0, -1, -1, -1);
        if (descriptor != NULL) {
            list[found++].InterfaceDescriptor = descriptor;
        }
    }
    if (found < count) {
        ExFreePool(list);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PURB urb = USBD_CreateConfigurationRequestEx(ConfigurationDescriptor, list);
    if (urb == NULL) {
        ExFreePool(list);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = SubmitUrbSync(urb);
    if (NT_SUCCESS(status)) {
        ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        InterfaceInfo = (PUSBD_INTERFACE_INFORMATION*)ExAllocatePool(NonPagedPool,
                                                                     count * sizeof(PUSBD_INTERFACE_INFORMATION));
        if (InterfaceInfo == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            RtlZeroMemory(InterfaceInfo, count * sizeof(PUSBD_INTERFACE_INFORMATION));
            PipeCount = 0;
            PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
            for (ULONG i = 0; i < count; i++) {
                // The URB is freed at the end, while Pipes keeps pointers into these records, so
                // each one is copied to its own block.
                PUSBD_INTERFACE_INFORMATION copy = (PUSBD_INTERFACE_INFORMATION)ExAllocatePool(NonPagedPool,
                                                                                              info->Length);
                if (copy == NULL) {
                    FreeInterfaceInfo();
                    status = STATUS_INSUFFICIENT_RESOURCES;
                    break;
                }
                RtlCopyMemory(copy, info, info->Length);
                InterfaceInfo[i] = copy;
                for (ULONG p = 0; p < copy->NumberOfPipes && PipeCount < ENGINE_MAX_PIPES; p++) {
                    Pipes[PipeCount++] = &copy->Pipes[p];
                }
                // Records vary in size with their pipe count; Length is the step to the next one.
                info = (PUSBD_INTERFACE_INFORMATION)((PUCHAR)info + info->Length);
            }
        }
    }
    ExFreePool(urb);
    ExFreePool(list);
    return status;
}

NTSTATUS CUsbCommon::SelectInterface(UCHAR interfaceNumber, UCHAR alternateSetting)
{
    if (ConfigurationDescriptor == NULL || ConfigurationHandle == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
        ConfigurationDescriptor, ConfigurationDescriptor, interfaceNumber, alternateSetting, -1, -1, -1);
    if (descriptor == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG endpoints = descriptor->bNumEndpoints;
    ULONG infoBytes = FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) + endpoints * sizeof(USBD_PIPE_INFORMATION);
    ULONG urbBytes = FIELD_OFFSET(struct _URB_SELECT_INTERFACE, Interface) + infoBytes;
    // With no endpoints urbBytes falls below the structure's size, which already includes one pipe
    // entry. The allocation is rounded up, but the header still reports urbBytes.
    SIZE_T allocBytes = urbBytes < sizeof(struct _URB_SELECT_INTERFACE) ? sizeof(struct _URB_SELECT_INTERFACE)
                                                                          : urbBytes;
    PURB urb = (PURB)ExAllocatePool(NonPagedPool, allocBytes);
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, allocBytes);
    urb->UrbHeader.Length = (USHORT)urbBytes;
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.ConfigurationHandle = ConfigurationHandle;
    PUSBD_INTERFACE_INFORMATION request = &urb->UrbSelectInterface.Interface;
    request->Length = (USHORT)infoBytes;
    request->InterfaceNumber = interfaceNumber;
    request->AlternateSetting = alternateSetting;
    PUSBD_PIPE_INFORMATION requestPipes = request->Pipes;
    for (ULONG e = 0; e < endpoints; e++) {
        requestPipes[e].MaximumTransferSize = 0xFFFFFFFF;
    }

    // Allocated before the request goes out, so that a lack of memory is noticed while the device
    // and the pipe list are still unchanged.
    PUSBD_INTERFACE_INFORMATION copy = (PUSBD_INTERFACE_INFORMATION)ExAllocatePool(NonPagedPool, infoBytes);
    if (copy == NULL) {
        ExFreePool(urb);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = SubmitUrbSync(urb);
    if (NT_SUCCESS(status)) {
        RtlCopyMemory(copy, request, infoBytes);
        copy->Length = (USHORT)infoBytes;
    } else {
        // After a refused selection the record has zero pipes, so this interface contributes
        // nothing to Pipes until a later selection succeeds.
        RtlZeroMemory(copy, infoBytes);
        copy->Length = (USHORT)infoBytes;
        copy->InterfaceNumber = interfaceNumber;
        copy->AlternateSetting = alternateSetting;
    }
    ExFreePool(urb);

    // Rebuild the pipe list with the new interface record in its place.
    PipeCount = 0;
    // Old entries may point into the record freed below; none may survive the rebuild.
    RtlZeroMemory(Pipes, sizeof(Pipes));
    ULONG count = ConfigurationDescriptor->bNumInterfaces;
    for (ULONG i = 0; i < count; i++) {
        if (InterfaceInfo == NULL || InterfaceInfo[i] == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        if (copy != NULL && InterfaceInfo[i]->InterfaceNumber == interfaceNumber) {
            ExFreePool(InterfaceInfo[i]);
            InterfaceInfo[i] = copy;
            // Ownership has moved to InterfaceInfo; clearing the pointer prevents a second use and
            // the free after the loop.
            copy = NULL;
        }
        PUSBD_INTERFACE_INFORMATION info = InterfaceInfo[i];
        for (ULONG p = 0; p < info->NumberOfPipes && PipeCount < ENGINE_MAX_PIPES; p++) {
            Pipes[PipeCount++] = &info->Pipes[p];
        }
    }
    if (copy != NULL) {
        ExFreePool(copy); // no entry for that interface: nothing to replace
    }
    return status;
}

// The alternate settings and sample widths are set first because ComputeGeometry follows them and
// SelectStreamingAlts reads the alternate settings. Call it with both stream objects gone, or the
// selection is refused. Neither result is reported.
VOID CUsbCommon::SelectDefaultStreaming()
{
    Interface2Alt = 1;
    Interface1Alt = 1;
    OutBytesPerSample = 2;
    InBytesPerSample = 2;
    ComputeGeometry();
    SelectStreamingAlts();
}

NTSTATUS CUsbCommon::SelectStreamingAlts()
{
    // A stream holds a pointer to its pipe information, which SelectInterface would free.
    if (m_pOutStreamObject != NULL || m_pInStreamObject != NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = SelectInterface(STREAMING_INTERFACE_1, Interface1Alt);
    if (NT_SUCCESS(status)) {
        StreamingAltsSelected = 1;
    } else {
        StreamingAltsSelected = 0;
        // Alternate setting 0 of an audio streaming interface carries no isochronous data, so
        // falling back to it gives the bus bandwidth back.
        SelectInterface(STREAMING_INTERFACE_1, 0);
    }
    status = SelectInterface(STREAMING_INTERFACE_2, Interface2Alt);
    if (NT_SUCCESS(status)) {
        StreamingAltsSelected = 1;
        return status;
    }
    StreamingAltsSelected = 0;
    return SelectInterface(STREAMING_INTERFACE_1, 0);
}

NTSTATUS CUsbCommon::SelectZeroBandwidth()
{
    StreamingAltsSelected = 0;
    if (m_pOutStreamObject != NULL || m_pInStreamObject != NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // A failed release of interface 1 is tried once more; interface 2 is handled regardless of the
    // outcome.
    if (!NT_SUCCESS(SelectInterface(STREAMING_INTERFACE_1, 0))) {
        SelectInterface(STREAMING_INTERFACE_1, 0);
    }
    NTSTATUS status = SelectInterface(STREAMING_INTERFACE_2, 0);
    if (!NT_SUCCESS(status)) {
        return SelectInterface(STREAMING_INTERFACE_1, 0);
    }
    return status;
}
