// IOCTL_CONTROL_REQUEST: the framing and PnP gate of DispatchControl, and the three request
// groups (driver, ASIO host, panel). The routine serves both device objects: only the function
// device answers control requests; the child's extension is never read as the function
// device's.
//
// Pointers carried in a request are addresses in the requesting process: they are probed and
// copied through the user access helpers only, and the settings commands work on a kernel copy
// of the blob.
#include "audio_core.h"
#include "usb_common.h"
#include "user_access.h"

#define CTL_REQUEST_BYTES sizeof(CTL_REQUEST)

// ---------------------------------------------------------------------------------------------
// The driver-wide list of cores that the ASIO shared buffer concerns. Every core whose engine
// was given a half inside the shared buffer is on it until the core is destroyed, so that the
// buffer is never freed while an engine still points into it. Guarded by the ASIO buffer lock.

static LIST_ENTRY AsioCoreList = {&AsioCoreList, &AsioCoreList};

static VOID AsioTrackCore(PAUDIO_CORE core)
{
    if (core->AsioLink.Flink == NULL) {
        InsertTailList(&AsioCoreList, &core->AsioLink);
    }
}

VOID AsioForgetCore(PAUDIO_CORE core)
{
    AsioBufferLock();
    if (core->AsioLink.Flink != NULL) {
        RemoveEntryList(&core->AsioLink);
        core->AsioLink.Flink = NULL;
        core->AsioLink.Blink = NULL;
    }
    AsioBufferUnlock();
}

static BOOLEAN PointsInto(PVOID address, PASIO_SHARED_BUFFER buffer)
{
    ULONG_PTR start = (ULONG_PTR)buffer->KernelAddress;
    ULONG_PTR at = (ULONG_PTR)address;
    return address != NULL && at >= start && at - start < buffer->Bytes;
}

// Stops and detaches, on every device, the ASIO channels whose halves lie in the buffer.
// Called with the ASIO buffer lock held, before the buffer is unmapped and freed.
VOID AsioDetachChannels(PASIO_SHARED_BUFFER buffer)
{
    if (buffer == NULL) {
        return;
    }
    for (PLIST_ENTRY entry = AsioCoreList.Flink; entry != &AsioCoreList; entry = entry->Flink) {
        PAUDIO_CORE core = CONTAINING_RECORD(entry, AUDIO_CORE, AsioLink);
        CUsbCommon* usb = core->Usb;
        if (usb == NULL) {
            continue;
        }
        for (ULONG direction = DIR_OUT; direction <= DIR_IN; direction++) {
            for (ULONG channel = 0; channel < ENGINE_CHANNELS; channel++) {
                PCLIENT_BUFFER halves = usb->ClientBuffers[CLIENT_ASIO][direction][channel];
                if (!PointsInto(halves[0].Buffer, buffer) && !PointsInto(halves[1].Buffer, buffer)) {
                    continue;
                }
                if (usb->IsChannelActive(CLIENT_ASIO, direction, channel)) {
                    usb->StartStream(CLIENT_ASIO, direction, channel, 0);
                }
                for (ULONG half = 0; half < ENGINE_HALVES; half++) {
                    if (PointsInto(halves[half].Buffer, buffer)) {
                        CoreSetAsioBuffer(core, direction, channel, half, NULL, 0, 0);
                    }
                }
            }
        }
    }
}

// An ASIO client streams into the shared buffer on any device it concerns.
static BOOLEAN AsioBufferInUse(PAUDIO_CORE core)
{
    if (core->Usb != NULL && core->Usb->IsAsioAlive()) {
        return TRUE;
    }
    for (PLIST_ENTRY entry = AsioCoreList.Flink; entry != &AsioCoreList; entry = entry->Flink) {
        PAUDIO_CORE other = CONTAINING_RECORD(entry, AUDIO_CORE, AsioLink);
        if (other->Usb != NULL && other->Usb->IsAsioAlive()) {
            return TRUE;
        }
    }
    return FALSE;
}

// Frees the shared buffer (caller holds the ASIO buffer lock).
static VOID ReleaseSharedBufferLocked()
{
    PASIO_SHARED_BUFFER buffer = AsioSharedBuffer;
    if (buffer != NULL) {
        AsioSharedBuffer = NULL;
        DeleteAsioBuffer(buffer);
    }
}

static BOOLEAN OwnsSharedBuffer(PASIO_SHARED_BUFFER buffer)
{
    return buffer != NULL && buffer->Process == PsGetCurrentProcess();
}

// Bytes a channel half spans: BufferSize samples at the stride, the last one included.
static BOOLEAN HalfSpan(ULONG samples, ULONG stride, SIZE_T* bytes)
{
    if (samples == 0 || stride == 0) {
        return FALSE;
    }
    ULONG64 words = (ULONG64)(samples - 1) * stride + 1;
    *bytes = (SIZE_T)(words * sizeof(ULONG));
    return TRUE;
}

// Samples at the stride that fit from a half's start to the end of the shared buffer (the
// engine uses no more than 512).
static ULONG HalfRoom(PVOID half, PASIO_SHARED_BUFFER buffer, ULONG stride)
{
    SIZE_T bytes = buffer->Bytes - ((ULONG_PTR)half - (ULONG_PTR)buffer->KernelAddress);
    SIZE_T frames = (bytes / sizeof(ULONG) - 1) / stride + 1;
    return frames < 512 ? (ULONG)frames : 512;
}

// Starting ASIO channels: each half they will use must still lie wholly inside the shared
// buffer at the current half size (the size may have changed since the halves were given).
static BOOLEAN AsioHalvesFit(PAUDIO_CORE core, ULONG outputMask, ULONG inputMask)
{
    CUsbCommon* usb = core->Usb;
    ULONG samples = usb->GetBufferSize();
    for (ULONG direction = DIR_OUT; direction <= DIR_IN; direction++) {
        ULONG mask = direction == DIR_OUT ? outputMask : inputMask;
        for (ULONG channel = 0; channel < ENGINE_CHANNELS; channel++) {
            if ((mask & (1u << channel)) == 0) {
                continue;
            }
            for (ULONG half = 0; half < ENGINE_HALVES; half++) {
                CLIENT_BUFFER* entry = &usb->ClientBuffers[CLIENT_ASIO][direction][channel][half];
                if (entry->Buffer == NULL) {
                    continue;
                }
                PASIO_SHARED_BUFFER buffer = AsioSharedBuffer;
                SIZE_T bytes;
                if (buffer == NULL || !HalfSpan(samples, entry->Stride, &bytes) ||
                    !PointsInto(entry->Buffer, buffer)) {
                    return FALSE;
                }
                SIZE_T offset = (ULONG_PTR)entry->Buffer - (ULONG_PTR)buffer->KernelAddress;
                if (bytes > buffer->Bytes - offset) {
                    return FALSE;
                }
            }
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Shared steps of the commands

// Registers the event named by a user handle in a slot; NULL clears the slot. A handle that
// cannot be referenced clears the slot too and answers the status of the reference.
static NTSTATUS RegisterEvent(PAUDIO_CORE core, PFILE_OBJECT fileObject, ULONG slot, ULONG64 handle)
{
    if (handle == 0) {
        CoreSetNotifyEvent(core, slot, NULL, NULL);
        return STATUS_SUCCESS;
    }
    PVOID object = NULL;
    NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)handle, EVENT_MODIFY_STATE, *ExEventObjectType,
                                                UserMode, &object, NULL);
    if (!NT_SUCCESS(status)) {
        CoreSetNotifyEvent(core, slot, NULL, NULL);
        return status;
    }
    CoreSetNotifyEvent(core, slot, (PKEVENT)object, fileObject);
    return STATUS_SUCCESS;
}

// Map (flag 1) or unmap a status-block slot. A mapping that fails answers an error, so that the
// caller's address and handle fields come back as it sent them.
static NTSTATUS MapStatusBlockCommand(PAUDIO_CORE core, PFILE_OBJECT fileObject, PCTL_REQUEST request, BOOLEAN asio)
{
    ULONG map = request->MapFlag;
    ULONG64 mappingHandle = 0;
    ULONG64 userAddress = 0;
    if (asio) {
        MapStatusBlockAsio(core, fileObject, map, &mappingHandle, &userAddress);
    } else {
        MapStatusBlockPanel(core, fileObject, map, &mappingHandle, &userAddress);
    }
    if (map != 1) {
        return STATUS_SUCCESS;
    }
    if (mappingHandle == 0 || userAddress == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    request->StatusBlockAddress = userAddress;
    request->MappingHandle = mappingHandle;
    return STATUS_SUCCESS;
}

enum SettingsCommand { SettingsGet, SettingsSet, SettingsSave, SettingsLoad };

// The settings commands: the caller's 812-byte buffer is probed for what the command needs
// (write; read and write), the command works on a kernel copy and copies the blob back.
static NTSTATUS SettingsCommandRun(PAUDIO_CORE core, ULONG64 userBuffer, SettingsCommand command)
{
    CTL_MIXER_SETTINGS blob;
    NTSTATUS status;
    NTSTATUS applied = STATUS_SUCCESS;
    if (command == SettingsGet) {
        status = ProbeUserBuffer(userBuffer, sizeof(blob), TRUE);
        if (!NT_SUCCESS(status)) {
            return STATUS_INVALID_PARAMETER;
        }
        RtlCopyMemory(&blob, CoreGetSettings(core), sizeof(blob));
    } else {
        status = CopyFromUser(&blob, userBuffer, sizeof(blob));
        if (NT_SUCCESS(status)) {
            status = ProbeUserBuffer(userBuffer, sizeof(blob), TRUE);
        }
        if (!NT_SUCCESS(status)) {
            return STATUS_INVALID_PARAMETER;
        }
        // A failed request answers its failure; the blob as it now stands still goes back.
        if (command == SettingsLoad) {
            applied = CoreLoadSettings(core, &blob);
        } else {
            applied = CoreApplySettings(core, &blob);
        }
        if (command == SettingsSave) {
            CoreSaveSettings(core, CoreGetSettings(core));
        }
    }
    status = CopyToUser(userBuffer, &blob, sizeof(blob));
    if (!NT_SUCCESS(status)) {
        return STATUS_INVALID_PARAMETER;
    }
    return applied;
}

// ---------------------------------------------------------------------------------------------
// Group 2: the ASIO host

static NTSTATUS AsioSetChannelBuffer(PAUDIO_CORE core, PCTL_REQUEST request)
{
    ULONG direction = request->BufferDirection;
    ULONG channel = request->BufferChannel;
    ULONG half = request->BufferHalf;
    ULONG64 hostAddress = request->HostAddress;
    ULONG stride = request->BufferStride;
    if (direction > DIR_IN || channel >= ENGINE_CHANNELS || half >= ENGINE_HALVES) {
        return STATUS_INVALID_PARAMETER;
    }
    AsioBufferLock();
    NTSTATUS status = STATUS_SUCCESS;
    if (hostAddress == 0) {
        CoreSetAsioBuffer(core, direction, channel, half, NULL, stride, 0);
    } else {
        // Only the host that owns the shared buffer places halves in it, each wholly inside and
        // on whole 32-bit samples (the engine reads and writes them at DISPATCH_LEVEL).
        SIZE_T bytes;
        PVOID kernelAddress = NULL;
        if ((hostAddress & (sizeof(ULONG) - 1)) != 0 || !OwnsSharedBuffer(AsioSharedBuffer) ||
            !HalfSpan(CoreGetBufferSize(core), stride, &bytes) ||
            !AsioTranslateAddress(hostAddress, bytes, &kernelAddress) ||
            ((ULONG_PTR)kernelAddress & (sizeof(ULONG) - 1)) != 0) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            AsioTrackCore(core);
            CoreSetAsioBuffer(core, direction, channel, half, kernelAddress, stride,
                              HalfRoom(kernelAddress, AsioSharedBuffer, stride));
        }
    }
    AsioBufferUnlock();
    return status;
}

static NTSTATUS AsioAllocSharedBuffer(PAUDIO_CORE core, PFILE_OBJECT fileObject, PCTL_REQUEST request)
{
    ULONG size = request->SharedBufferSize;
    ULONG64 result = request->SharedBufferResult;
    if (size == 0) {
        // Only the owner frees the buffer; a request from another process leaves it alone.
        AsioBufferLock();
        if (OwnsSharedBuffer(AsioSharedBuffer)) {
            ReleaseSharedBufferLocked();
        }
        AsioBufferUnlock();
        return STATUS_SUCCESS;
    }
    ULONG64 none = 0;
    if (!NT_SUCCESS(CopyToUser(result, &none, sizeof(none)))) {
        return STATUS_INVALID_PARAMETER;
    }
    if (size > ASIO_BUFFER_MAX_BYTES) {
        return STATUS_INVALID_PARAMETER;
    }
    AsioBufferLock();
    if (AsioSharedBuffer != NULL && AsioBufferInUse(core)) {
        AsioBufferUnlock();
        return STATUS_UNSUCCESSFUL;
    }
    ReleaseSharedBufferLocked();
    PASIO_SHARED_BUFFER buffer = CreateAsioBuffer(size, fileObject);
    if (buffer == NULL) {
        AsioBufferUnlock();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG64 address = (ULONG64)(ULONG_PTR)buffer->UserAddress;
    if (!NT_SUCCESS(CopyToUser(result, &address, sizeof(address)))) {
        DeleteAsioBuffer(buffer);
        AsioBufferUnlock();
        return STATUS_INVALID_PARAMETER;
    }
    AsioSharedBuffer = buffer;
    AsioBufferUnlock();
    return STATUS_SUCCESS;
}

static ULONG AsioQueryBusy(PAUDIO_CORE core)
{
    AsioBufferLock();
    BOOLEAN exists = AsioSharedBuffer != NULL;
    AsioBufferUnlock();
    if (!exists) {
        return 0;
    }
    CUsbCommon* usb = core->Usb;
    if (usb->IsChannelActive(CLIENT_ASIO, DIR_OUT, 0) || usb->IsChannelActive(CLIENT_ASIO, DIR_IN, 0)) {
        return usb->IsAsioAlive() ? 1 : 0;
    }
    return 1;
}

// Start requests first check that every half the engine will touch fits the shared buffer.
static NTSTATUS AsioStartStop(PAUDIO_CORE core, PFILE_OBJECT fileObject, ULONG outputMask, ULONG inputMask,
                              ULONG start, BOOLEAN packed, PCTL_REQUEST request)
{
    if (start) {
        AsioBufferLock();
        BOOLEAN fit = AsioHalvesFit(core, outputMask, inputMask);
        AsioBufferUnlock();
        if (!fit) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    CUsbCommon* usb = core->Usb;
    usb->EngineLock();
    if (packed) {
        request->StartFlag = CoreStartStopAsioPacked(core, (outputMask & 0x3F) | ((inputMask & 0x3F) << 16), start);
    } else {
        request->StartFlag = CoreStartStopAsio(core, outputMask & 0x3F, inputMask & 0x3F, start);
    }
    // The handle that started a channel is the one whose clean-up stops it.
    for (ULONG direction = DIR_OUT; direction <= DIR_IN; direction++) {
        ULONG mask = direction == DIR_OUT ? outputMask : inputMask;
        for (ULONG channel = 0; channel < ENGINE_CHANNELS; channel++) {
            if (mask & (1u << channel)) {
                BOOLEAN active = usb->IsChannelActive(CLIENT_ASIO, direction, channel);
                core->AsioChannelOwners[direction][channel] = start && active ? fileObject : NULL;
            }
        }
    }
    usb->EngineUnlock();
    return STATUS_SUCCESS;
}

// The handle that asked for the run is the one whose clean-up ends it.
static NTSTATUS AsioRunEngine(PAUDIO_CORE core, PFILE_OBJECT fileObject, ULONG start)
{
    CUsbCommon* usb = core->Usb;
    usb->EngineLock();
    NTSTATUS status = usb->RunEngine(start);
    if (!start) {
        core->EngineRunOwner = NULL;
    } else if (NT_SUCCESS(status)) {
        core->EngineRunOwner = fileObject;
    }
    usb->EngineUnlock();
    return STATUS_SUCCESS;
}

static NTSTATUS ControlAsioGroup(PAUDIO_CORE core, PFILE_OBJECT fileObject, PCTL_REQUEST request)
{
    switch (request->Command) {
    case CTL_ASIO_SET_SWITCH_EVENT:
        return RegisterEvent(core, fileObject, CTL_EVENT_BUFFER_SWITCH, request->SwitchEvent);
    case CTL_ASIO_SET_SAMPLE_RATE:
        CoreSetFormat(core, request->AsioSampleRate, 32, 0, 0);
        return STATUS_SUCCESS;
    case CTL_ASIO_SET_CHANNEL_BUFFER:
        return AsioSetChannelBuffer(core, request);
    case CTL_ASIO_START_STOP_PACKED: {
        ULONG mask = request->PackedMask;
        return AsioStartStop(core, fileObject, mask & 0x3F, (mask >> 16) & 0x3F, request->StartFlag, TRUE, request);
    }
    case CTL_ASIO_ALLOC_SHARED_BUFFER:
        return AsioAllocSharedBuffer(core, fileObject, request);
    case CTL_ASIO_START_STOP:
        return AsioStartStop(core, fileObject, request->OutputMask, request->InputMask, request->StartFlag, FALSE, request);
    case CTL_ASIO_RUN_ENGINE:
        return AsioRunEngine(core, fileObject, request->StartFlag != 0 ? 1 : 0);
    case CTL_ASIO_QUERY_BUSY:
        request->StartFlag = AsioQueryBusy(core);
        return STATUS_SUCCESS;
    case CTL_ASIO_OUTPUT_READY:
        if (request->OutputHalf > 1) {
            return STATUS_INVALID_PARAMETER;
        }
        core->Usb->AsioOutputReady(request->OutputHalf);
        return STATUS_SUCCESS;
    case CTL_ASIO_RESERVED_11:
        request->StartFlag = 0;
        return STATUS_SUCCESS;
    case CTL_ASIO_MAP_STATUS_BLOCK:
        return MapStatusBlockCommand(core, fileObject, request, TRUE);
    default: // CTL_ASIO_RESERVED_6, 12, 13 and the unlisted commands
        return STATUS_INVALID_PARAMETER;
    }
}

// ---------------------------------------------------------------------------------------------
// Group 3: the panel

static NTSTATUS PanelSetClosingEvent(PAUDIO_CORE core, PFILE_OBJECT fileObject, ULONG64 handle)
{
    NTSTATUS status = RegisterEvent(core, fileObject, CTL_EVENT_DEVICE_CLOSING, handle);
    if (handle == 0) {
        AsioBufferLock();
        if (OwnsSharedBuffer(AsioSharedBuffer)) {
            ReleaseSharedBufferLocked();
        }
        AsioBufferUnlock();
    }
    return status;
}

static NTSTATUS ControlPanelGroup(PAUDIO_CORE core, PFILE_OBJECT fileObject, PCTL_REQUEST request)
{
    switch (request->Command) {
    case CTL_PANEL_GET_SETTINGS:
        return SettingsCommandRun(core, request->SettingsBuffer, SettingsGet);
    case CTL_PANEL_SET_SETTINGS:
        return SettingsCommandRun(core, request->SettingsBuffer, SettingsSet);
    case CTL_PANEL_MAP_STATUS_BLOCK:
        return MapStatusBlockCommand(core, fileObject, request, FALSE);
    case CTL_PANEL_SET_BUFFER_SIZE:
        return CoreSetBufferSize(core, request->BufferSize, request->RefuseIfBusy) ? STATUS_SUCCESS
                                                                                   : STATUS_INVALID_PARAMETER;
    case CTL_PANEL_GET_BUFFER_SIZE:
        request->BufferSize = CoreGetBufferSize(core);
        return STATUS_SUCCESS;
    case CTL_PANEL_RESERVED_6:
    case CTL_PANEL_RESERVED_8:
    case CTL_PANEL_RESERVED_17:
    case CTL_PANEL_RESERVED_19:
    case CTL_PANEL_RESERVED_20:
        return STATUS_SUCCESS;
    case CTL_PANEL_SET_SETTINGS_EVENT:
        return RegisterEvent(core, fileObject, CTL_EVENT_SETTINGS_CHANGED, request->NotifyEvent);
    case CTL_PANEL_SAVE_SETTINGS:
        return SettingsCommandRun(core, request->SettingsBuffer, SettingsSave);
    case CTL_PANEL_GET_ACTIVE_CLIENT:
        request->ActiveClient = CoreGetActiveClient(core);
        return STATUS_SUCCESS;
    case CTL_PANEL_SET_CLOSING_EVENT:
        return PanelSetClosingEvent(core, fileObject, request->NotifyEvent);
    case CTL_PANEL_RESERVED_18:
        request->Param18 = 999;
        return STATUS_SUCCESS;
    case CTL_PANEL_LOAD_SETTINGS:
        return SettingsCommandRun(core, request->SettingsBuffer, SettingsLoad);
    default: // CTL_PANEL_RESERVED_11 to 15 and the unlisted commands
        return STATUS_INVALID_PARAMETER;
    }
}

// ---------------------------------------------------------------------------------------------
// Group 1 and the dispatch

static NTSTATUS DriverUnloadCommand(KPROCESSOR_MODE requestorMode)
{
    if (SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE), requestorMode)) {
        UNICODE_STRING service =
            RTL_CONSTANT_STRING(_CRT_WIDE("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\J62_01"));
        ZwUnloadDriver(&service);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ControlIoctl(PAUDIO_CORE core, PCTL_REQUEST request, PFILE_OBJECT fileObject, KPROCESSOR_MODE requestorMode)
{
    if (core == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (request->Group) {
    case CTL_GROUP_DRIVER:
        switch (request->Command) {
        case CTL_DRV_GET_INTERFACE_VERSION:
            request->Major = 1;
            request->Minor = 0;
            return STATUS_SUCCESS;
        case CTL_DRV_GET_VALUE:
            request->Param1C = 0;
            return STATUS_SUCCESS;
        case CTL_DRV_SET_VALUE:
            return STATUS_SUCCESS;
        case CTL_DRV_GET_CHANNEL_COUNTS:
            request->InputChannels = CoreChannelCount(core, TRUE);
            request->OutputChannels = CoreChannelCount(core, FALSE);
            return STATUS_SUCCESS;
        case CTL_DRV_GET_REVISION:
            request->Major = 2;
            request->Minor = 7;
            return STATUS_SUCCESS;
        case CTL_DRV_UNLOAD:
            return DriverUnloadCommand(requestorMode);
        default: // CTL_DRV_RESERVED_8, 2, 3 and the unlisted commands
            return STATUS_INVALID_PARAMETER;
        }
    case CTL_GROUP_ASIO:
        return ControlAsioGroup(core, fileObject, request);
    case CTL_GROUP_PANEL:
        return ControlPanelGroup(core, fileObject, request);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// After a surprise removal only the clean-up commands pass, and only in their clean-up form:
// detach a half, free the shared buffer, unmap a status block.
static BOOLEAN IsCleanupRequest(PCTL_REQUEST request)
{
    if (request->Group == CTL_GROUP_ASIO) {
        switch (request->Command) {
        case CTL_ASIO_SET_CHANNEL_BUFFER:
            return request->HostAddress == 0;
        case CTL_ASIO_ALLOC_SHARED_BUFFER:
            return request->SharedBufferSize == 0;
        case CTL_ASIO_MAP_STATUS_BLOCK:
            return request->MapFlag != 1;
        default:
            return FALSE;
        }
    }
    if (request->Group == CTL_GROUP_PANEL) {
        return request->Command == CTL_PANEL_MAP_STATUS_BLOCK && request->MapFlag != 1;
    }
    return FALSE;
}

static NTSTATUS CompleteControl(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    if (IsChildDevice(device)) {
        return CompleteControl(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    PFDO_EXTENSION ext = (PFDO_EXTENSION)device->DeviceExtension;
    NTSTATUS status = AcquireRemoveLock(&ext->RemoveLock);
    if (!NT_SUCCESS(status)) {
        return CompleteControl(irp, status, 0);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG_PTR information = 0;
    PCTL_REQUEST request = (PCTL_REQUEST)irp->AssociatedIrp.SystemBuffer;
    if (code != IOCTL_CONTROL_REQUEST) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (stack->Parameters.DeviceIoControl.InputBufferLength < CTL_REQUEST_BYTES ||
               stack->Parameters.DeviceIoControl.OutputBufferLength < CTL_REQUEST_BYTES || request == NULL) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        ULONG state = ext->PnpState;
        BOOLEAN admitted = state == PNP_STARTED;
        if (state == PNP_SURPRISE_REMOVED && IsCleanupRequest(request)) {
            DPRINT("DispatchControl SURPRISEREMOVED  CODE  %i\n", (int)code);
            admitted = TRUE;
        }
        if (!admitted) {
            status = STATUS_INVALID_DEVICE_REQUEST;
        } else {
            PAUDIO_CORE core = CoreGateEnter(ext);
            status = ControlIoctl(core, request, stack->FileObject, irp->RequestorMode);
            if (core != NULL) {
                CoreGateLeave(ext);
            }
            information = CTL_REQUEST_BYTES;
        }
    }
    CompleteControl(irp, status, information);
    ReleaseRemoveLock(&ext->RemoveLock);
    return status;
}
