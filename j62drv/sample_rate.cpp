// The sample rate: the sampling-frequency requests to both streaming endpoints, the change
// while idle and while streaming, and the rate answer for new streams.
#include "usb_common.h"
#include "audio_core.h"

ULONG CUsbCommon::MinBufferSize(ULONG rate)
{
    return rate == RATE_48000 ? 48 : 45;
}

BOOLEAN CUsbCommon::LiftBufferSize(ULONG rate)
{
    ULONG bound = MinBufferSize(rate);
    BOOLEAN lifted = FALSE;
    if (CurrentBufferSize < bound) {
        DPRINT("[CUsbCommon::SetSamplerate buffer size %d lifted to %d for %d Hz\n", (int)CurrentBufferSize,
               (int)bound, (int)rate);
        PublishBufferSize(bound);
        lifted = TRUE;
    }
    if (Settings.BufferSize < bound) {
        Settings.BufferSize = bound;
        lifted = TRUE;
    }
    if (lifted) {
        SaveMixer(&Settings, sizeof(CTL_MIXER_SETTINGS));
    }
    return lifted;
}

// SET_CUR sampling frequency to both endpoints while the streaming settings are selected;
// while idle only the rate and the geometry change, and the request goes out at the next
// stream start. A refusal by either endpoint fails the request.
NTSTATUS CUsbCommon::SetDeviceSampleRate(ULONG rate)
{
    PublishSampleRate(rate);
    if (StreamingAltsSelected == 0) {
        if (LiftBufferSize(rate)) {
            NotifySettingsChanged(Core);
        }
        return ComputeGeometry();
    }
    ULONG urbBytes = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    PURB urb = (PURB)ExAllocatePool(NonPagedPool, urbBytes + 8);
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR data = (PUCHAR)urb + urbBytes;
    static const UCHAR endpoints[2] = {PLAYBACK_ENDPOINT, CAPTURE_ENDPOINT};
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < 2; i++) {
        RtlZeroMemory(urb, urbBytes + 8);
        data[0] = (UCHAR)(rate & 0xFF);
        data[1] = (UCHAR)((rate >> 8) & 0xFF);
        data[2] = rate == RATE_48000 ? 0xFF : (UCHAR)((rate >> 16) & 0xFF);
        UsbBuildVendorRequest(urb, URB_FUNCTION_CLASS_ENDPOINT, (USHORT)urbBytes, 0, 0, 0x01 /* SET_CUR */,
                              0x0100 /* SAMPLING_FREQ_CONTROL */, endpoints[i], data, NULL, 3, NULL);
        NTSTATUS sent = SubmitUrbSync(urb);
        if (!NT_SUCCESS(sent)) {
            status = sent;
        }
    }
    ExFreePool(urb);
    if (!NT_SUCCESS(status)) {
        status = STATUS_DEVICE_DATA_ERROR;
    } else {
        PublishSampleRate(rate);
        Settings.SampleRate = rate;
        AcceptedSampleRate = rate;
        LiftBufferSize(rate);
        status = ComputeGeometry();
    }
    NotifySettingsChanged(Core);
    return status;
}

NTSTATUS CUsbCommon::SetDeviceSampleRateOrKeep(ULONG rate, ULONG fallback)
{
    NTSTATUS status = SetDeviceSampleRate(rate);
    if (NT_SUCCESS(status)) {
        return status;
    }
    if (fallback != rate && (fallback == RATE_44100 || fallback == RATE_48000)) {
        if (NT_SUCCESS(SetDeviceSampleRate(fallback))) {
            return STATUS_DEVICE_DATA_ERROR;
        }
        rate = fallback;
    }
    // Whatever the device now runs at, the engine's rate, geometry and settings agree.
    PublishSampleRate(rate);
    Settings.SampleRate = rate;
    ComputeGeometry();
    return STATUS_DEVICE_DATA_ERROR;
}

NTSTATUS CUsbCommon::SetSamplerate(ULONG rate, ULONG formatTag)
{
    if (rate != RATE_44100 && rate != RATE_48000) {
        DPRINT("[ CUsbCommon::SetSamplerate Samplerate is invalid %d -- %d!!\n", (int)rate, (int)formatTag);
        return STATUS_INVALID_PARAMETER;
    }
    EngineLock();
    LastFormatTag = formatTag;
    NTSTATUS status;
    if (StatusBlock == NULL) {
        status = STATUS_UNSUCCESSFUL;
    } else if (rate == CurrentSampleRate) {
        status = STATUS_SUCCESS;
    } else if (Settings.RateLock != 0) {
        status = STATUS_INVALID_PARAMETER;
    } else if (!StartedChannelsFit(CurrentBufferSize > MinBufferSize(rate) ? CurrentBufferSize : MinBufferSize(rate))) {
        // The new rate's smallest size would run past halves that started channels attached.
        DPRINT("[ CUsbCommon::SetSamplerate %d refused: started channels hold %d samples\n", (int)rate,
               (int)CurrentBufferSize);
        status = STATUS_DEVICE_BUSY;
    } else if (!StreamsExist()) {
        status = SetDeviceSampleRateOrKeep(rate, CurrentSampleRate);
    } else {
        // The streams run at the old rate, which the device has: it is the one to keep.
        ULONG old = CurrentSampleRate;
        StopStreams();
        ClearPeaks();
        SelectZeroBandwidth();
        SelectDefaultStreaming();
        status = SetDeviceSampleRateOrKeep(rate, old);
        NTSTATUS started = StartStreams();
        if (NT_SUCCESS(status)) {
            status = started;
        }
    }
    EngineUnlock();
    return status;
}

NTSTATUS CUsbCommon::ChangeSampleRate(ULONG rate)
{
    if (StatusBlock == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    return SetSamplerate(rate, FormatTag);
}

// The rate a new stream would get; the device is not touched.
ULONG CUsbCommon::QuerySampleRate(ULONG requested)
{
    if (StatusBlock == NULL) {
        return requested;
    }
    ULONG current = CurrentSampleRate;
    if (requested == 0 || requested == current || Settings.RateLock == 1 || AnyChannelStarted()) {
        return current;
    }
    if (requested == RATE_44100 || requested == RATE_48000) {
        return requested;
    }
    return current;
}

VOID CUsbCommon::SetFormatTag(ULONG tag)
{
    FormatTag = tag;
}

VOID CUsbCommon::SetSampleBits(ULONG bits, ULONG direction)
{
    if (StatusBlock != NULL) {
        StatusBlock->SampleBits = bits;
    }
}
