// CUsbCommon life cycle: construction, the start-up sequence, destruction; the engine mutex
// and the values the engine publishes in the status block.
#include "usb_common.h"
#include "audio_core.h"

// Bytes of Settings marked as changed before the first apply: the strips, rate, buffer size,
// IRP number and the words up to the routing table.
#define SETTINGS_CHANGED_PREFIX_BYTES 140

CUsbCommon::CUsbCommon(PDEVICE_OBJECT fdo, PDEVICE_OBJECT lowerDevice, struct _AUDIO_CORE* core)
{
    // The memory arrives zero-filled; every table, pointer, counter and both settings blobs
    // are empty, so only what is not zero is set here.
    Fdo = fdo;
    LowerDevice = lowerDevice;
    Core = core;
    MixerThreadActive = 0;
    KeInitializeSpinLock(&OutLock);
    KeInitializeSpinLock(&InLock);
    KeInitializeMutex(&EngineMutex, 0);
    KeInitializeMutex(&PendingMixerLock, 0);
}

VOID CUsbCommon::EngineLock()
{
    KeWaitForSingleObject(&EngineMutex, Executive, KernelMode, FALSE, NULL);
}

VOID CUsbCommon::EngineUnlock()
{
    KeReleaseMutex(&EngineMutex, FALSE);
}

VOID CUsbCommon::PublishSampleRate(ULONG rate)
{
    CurrentSampleRate = rate;
    if (StatusBlock != NULL) {
        StatusBlock->SampleRate = rate;
    }
}

VOID CUsbCommon::PublishBufferSize(ULONG size)
{
    CurrentBufferSize = size;
    if (StatusBlock != NULL) {
        StatusBlock->BufferSize = size;
    }
}

VOID CUsbCommon::PublishIrpNumber(ULONG count)
{
    CurrentIrpNumber = count;
    if (StatusBlock != NULL) {
        StatusBlock->IrpNumber = count;
    }
}

// Reads one string descriptor (first its 4-byte head, then all of it); the text is not kept.
NTSTATUS CUsbCommon::ReadStringDescriptor(UCHAR index)
{
    PUCHAR head = NULL;
    NTSTATUS status = GetDescriptor(DESCRIPTOR_RECIPIENT_DEVICE, USB_STRING_DESCRIPTOR_TYPE, index, 0,
                                    DESCRIPTOR_RETRIES, 4, (PVOID*)&head);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG length = head[0];
    ExFreePool(head);
    if (length < 4) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    PVOID whole = NULL;
    status = GetDescriptor(DESCRIPTOR_RECIPIENT_DEVICE, USB_STRING_DESCRIPTOR_TYPE, index, 0, DESCRIPTOR_RETRIES,
                           length, &whole);
    if (NT_SUCCESS(status)) {
        ExFreePool(whole);
    }
    return status;
}

// Device halves and transfer buffers, laid out once with the channel counts of this moment.
VOID CUsbCommon::LayOutAudioBuffer()
{
    ULONG outBytes = OutChannels * CHANNEL_AREA_BYTES;
    ULONG inBytes = InChannels * CHANNEL_AREA_BYTES;
    PUCHAR next = AudioBuffer;
    for (ULONG i = 0; i < ENGINE_TRANSFERS; i++) {
        UrbBuffers[i] = next;
        next += outBytes;
    }
    for (ULONG i = 0; i < ENGINE_TRANSFERS; i++) {
        UrbBuffers[ENGINE_TRANSFERS + i] = next;
        next += inBytes;
    }
    for (ULONG h = 0; h < ENGINE_HALVES; h++) {
        for (ULONG c = 0; c < OutChannels; c++) {
            PlaybackHalves[h][c].Buffer = next + 4 * c;
            PlaybackHalves[h][c].Stride = OutChannels;
        }
        next += outBytes;
    }
    for (ULONG h = 0; h < ENGINE_HALVES; h++) {
        for (ULONG c = 0; c < InChannels; c++) {
            CaptureHalves[h][c].Buffer = next + 4 * c;
            CaptureHalves[h][c].Stride = InChannels;
        }
        next += inBytes;
    }
    for (ULONG c = 0; c < OutChannels; c++) {
        PlaybackCarry[c].Buffer = next + 4 * c;
        PlaybackCarry[c].Stride = OutChannels;
    }
    // Channels beyond the counts of this layout (the outputs a rate does not play) have none:
    // an earlier layout's pointers would reach into other areas.
    for (ULONG c = OutChannels; c < ENGINE_DEVICE_CHANNELS; c++) {
        for (ULONG h = 0; h < ENGINE_HALVES; h++) {
            PlaybackHalves[h][c].Buffer = NULL;
            PlaybackHalves[h][c].Stride = 0;
        }
        PlaybackCarry[c].Buffer = NULL;
        PlaybackCarry[c].Stride = 0;
    }
    for (ULONG c = InChannels; c < ENGINE_DEVICE_CHANNELS; c++) {
        for (ULONG h = 0; h < ENGINE_HALVES; h++) {
            CaptureHalves[h][c].Buffer = NULL;
            CaptureHalves[h][c].Stride = 0;
        }
    }
    CarryFrames = 0;
    CarryInHalf = 0;
    PlaybackPosition = 0;
    CapturePosition = 0;
}

NTSTATUS CUsbCommon::Init(PUCHAR audioBuffer, PCTL_STATUS_BLOCK statusBlock, ULONG transferAreaBytes)
{
    // 1. Device descriptor.
    NTSTATUS status = GetDescriptor(DESCRIPTOR_RECIPIENT_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                    DESCRIPTOR_RETRIES, sizeof(USB_DEVICE_DESCRIPTOR), (PVOID*)&DeviceDescriptor);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    // 2. Configuration header, for its total length.
    PUSB_CONFIGURATION_DESCRIPTOR header = NULL;
    status = GetDescriptor(DESCRIPTOR_RECIPIENT_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, DESCRIPTOR_RETRIES,
                           sizeof(USB_CONFIGURATION_DESCRIPTOR), (PVOID*)&header);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG totalLength = header->wTotalLength;
    ExFreePool(header);
    if (totalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return STATUS_DEVICE_DATA_ERROR;
    }

    // 3. The whole configuration. Its own total length must be the one just read: the
    // descriptor parsers of the USB library walk by it.
    status = GetDescriptor(DESCRIPTOR_RECIPIENT_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, DESCRIPTOR_RETRIES,
                           totalLength, (PVOID*)&ConfigurationDescriptor);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (ConfigurationDescriptor->wTotalLength != totalLength ||
        ConfigurationDescriptor->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return STATUS_DEVICE_DATA_ERROR;
    }

    // 4. Manufacturer and product strings.
    status = ReadStringDescriptor(DeviceDescriptor->iManufacturer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = ReadStringDescriptor(DeviceDescriptor->iProduct);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    // 5. Channel counts and sample widths.
    status = WalkFormats();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DescOutChannels = OutChannels;
    DescInChannels = InChannels;

    // 6. Configuration.
    status = SelectConfiguration();
    if (!NT_SUCCESS(status)) {
        return status;
    }

    // 7. Settings: defaults overlaid with the stored value.
    CTL_MIXER_SETTINGS settings;
    LoadStoredMixer(&settings);

    // 8. Status block, with out-of-range values corrected in the settings as well.
    AudioBuffer = audioBuffer;
    StatusBlock = statusBlock;
    RtlZeroMemory(StatusBlock->OutputPeak, sizeof(StatusBlock->OutputPeak));
    RtlZeroMemory(StatusBlock->InputPeak, sizeof(StatusBlock->InputPeak));
    StatusBlock->MetersEnabled = settings.MetersEnabled;
    if (settings.SampleRate != RATE_44100 && settings.SampleRate != RATE_48000) {
        settings.SampleRate = RATE_44100;
    }
    PublishSampleRate(settings.SampleRate);
    AcceptedSampleRate = settings.SampleRate;
    if (settings.BufferSize < 48 || settings.BufferSize > 512) {
        settings.BufferSize = 512;
    }
    PublishBufferSize(settings.BufferSize);
    StatusBlock->CaptureHalf = 0;
    StatusBlock->AsioWatchdog = 0;
    if (settings.IrpNumber < 2 || settings.IrpNumber > 9) {
        settings.IrpNumber = 9;
    }
    PublishIrpNumber(settings.IrpNumber);

    // 9. Geometry: from here on OutChannels follows the rate.
    ComputeGeometry();

    // 10. Transfer buffers and device halves.
    LayOutAudioBuffer();

    // 11. The ASIO output FIFO.
    status = AllocAsioFifo();
    if (!NT_SUCCESS(status)) {
        return status;
    }

    // 12. Apply the loaded settings with every strip counted as changed.
    RtlFillMemory(&Settings, SETTINGS_CHANGED_PREFIX_BYTES, 0x0F);
    SetMixer(&settings);
    SettingsLoaded = TRUE;

    // 13. Routing FIFOs.
    status = AllocRoutingFifos();
    if (!NT_SUCCESS(status)) {
        return status;
    }

    // 14.
    StatusBlock->ResyncRequest = 0;
    return status;
}

VOID CUsbCommon::FreeInterfaceInfo()
{
    if (InterfaceInfo != NULL) {
        ULONG count = ConfigurationDescriptor != NULL ? ConfigurationDescriptor->bNumInterfaces : 0;
        for (ULONG i = 0; i < count; i++) {
            if (InterfaceInfo[i] != NULL) {
                ExFreePool(InterfaceInfo[i]);
            }
        }
        ExFreePool(InterfaceInfo);
        InterfaceInfo = NULL;
    }
    RtlZeroMemory(Pipes, sizeof(Pipes));
    PipeCount = 0;
}

CUsbCommon::~CUsbCommon()
{
    if (m_pOutStreamObject != NULL) {
        FreeStream(m_pOutStreamObject);
        m_pOutStreamObject = NULL;
    }
    if (m_pInStreamObject != NULL) {
        FreeStream(m_pInStreamObject);
        m_pInStreamObject = NULL;
    }
    ClearPeaks();

    // Unconfigure the device.
    // A select-configuration request without a configuration and without interfaces.
    ULONG urbBytes = FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, Interface);
    PURB urb = (PURB)ExAllocatePool(NonPagedPool, sizeof(struct _URB_SELECT_CONFIGURATION));
    if (urb != NULL) {
        RtlZeroMemory(urb, sizeof(struct _URB_SELECT_CONFIGURATION));
        UsbBuildSelectConfigurationRequest(urb, (USHORT)urbBytes, NULL);
        SubmitUrbSync(urb);
        ExFreePool(urb);
    }
    ConfigurationHandle = NULL;

    FreeInterfaceInfo();
    if (ConfigurationDescriptor != NULL) {
        ExFreePool(ConfigurationDescriptor);
        ConfigurationDescriptor = NULL;
    }
    if (DeviceDescriptor != NULL) {
        ExFreePool(DeviceDescriptor);
        DeviceDescriptor = NULL;
    }

    // The settings are saved only when they were loaded: a start that failed early must not
    // overwrite the stored value with an empty record.
    if (SettingsLoaded) {
        if (StatusBlock != NULL) {
            Settings.MetersEnabled = StatusBlock->MetersEnabled;
        }
        SaveMixer(&Settings, sizeof(CTL_MIXER_SETTINGS));
    }

    if (RoutingFifoPool != NULL) {
        ExFreePool(RoutingFifoPool);
        RoutingFifoPool = NULL;
    }
    if (AsioFifoPool != NULL) {
        ExFreePool(AsioFifoPool);
        AsioFifoPool = NULL;
    }
}

ULONG CUsbCommon::GetChannels(ULONG direction)
{
    return direction == DIR_OUT ? OutChannels : InChannels;
}

ULONG CUsbCommon::GetDescriptorChannels(ULONG direction)
{
    return direction == DIR_OUT ? DescOutChannels : DescInChannels;
}
