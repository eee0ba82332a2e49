// The settings blob: defaults, the "Mixer" value of the device's driver key, apply and load,
// the deferred edit, and the Feature Unit requests the strips turn into.
#include "usb_common.h"
#include "audio_core.h"

static const WCHAR MixerValueName[] = _CRT_WIDE("Mixer");

// The driver key is opened for what each operation does: STANDARD_RIGHTS_ALL (0x1F0000)
// alone grants no right on the key's values.
#define MIXER_KEY_READ_ACCESS  KEY_READ
#define MIXER_KEY_WRITE_ACCESS KEY_WRITE
#define MIXER_QUERY_BYTES     848
#define IRP_NUMBER_FALLBACK   9

static VOID MixerValueString(PUNICODE_STRING name)
{
    name->Buffer = (PWSTR)MixerValueName;
    name->Length = (USHORT)(sizeof(MixerValueName) - sizeof(WCHAR));
    name->MaximumLength = (USHORT)sizeof(MixerValueName);
}

VOID CUsbCommon::DefaultMixer(PCTL_MIXER_SETTINGS settings)
{
    RtlZeroMemory(settings, sizeof(CTL_MIXER_SETTINGS));
    for (ULONG s = STRIP_MONITOR12; s <= STRIP_MONITOR34; s++) {
        settings->Strips[s].Mute = 1;
        settings->Strips[s].LevelLeft = 8;
        settings->Strips[s].LevelRight = 8;
    }
    settings->SampleRate = RATE_44100;
    settings->BufferSize = 256;
    settings->IrpNumber = 5;
    settings->Reserved74 = 1;
    settings->Reserved7C = 1;
}

// Defaults overlaid with the first DataLength bytes of the stored value (a value longer than
// the record leaves the defaults). The value's type is not examined.
VOID CUsbCommon::LoadStoredMixer(PCTL_MIXER_SETTINGS settings)
{
    DefaultMixer(settings);
    HANDLE key = NULL;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(LowerDevice, PLUGPLAY_REGKEY_DRIVER, MIXER_KEY_READ_ACCESS, &key))) {
        return;
    }
    PKEY_VALUE_FULL_INFORMATION info = (PKEY_VALUE_FULL_INFORMATION)ExAllocatePool(PagedPool, MIXER_QUERY_BYTES);
    if (info != NULL) {
        UNICODE_STRING name;
        MixerValueString(&name);
        ULONG resultLength = 0;
        NTSTATUS status = ZwQueryValueKey(key, &name, KeyValueFullInformation, info, MIXER_QUERY_BYTES,
                                          &resultLength);
        if (NT_SUCCESS(status) && info->DataLength <= sizeof(CTL_MIXER_SETTINGS) &&
            info->DataOffset <= MIXER_QUERY_BYTES && info->DataLength <= MIXER_QUERY_BYTES - info->DataOffset) {
            RtlCopyMemory(settings, (PUCHAR)info + info->DataOffset, info->DataLength);
        }
        ExFreePool(info);
    }
    ZwClose(key);
}

// Written as a REG_DWORD value of the record's length, as the stored format has it.
NTSTATUS CUsbCommon::SaveMixer(PCTL_MIXER_SETTINGS settings, ULONG length)
{
    HANDLE key = NULL;
    NTSTATUS status = IoOpenDeviceRegistryKey(LowerDevice, PLUGPLAY_REGKEY_DRIVER, MIXER_KEY_WRITE_ACCESS, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING name;
    MixerValueString(&name);
    status = ZwSetValueKey(key, &name, 0, REG_DWORD, settings, length);
    ZwClose(key);
    return status;
}

PCTL_MIXER_SETTINGS CUsbCommon::GetMixer()
{
    return &Settings;
}

static BOOLEAN ClampIrpNumber(PULONG irpNumber)
{
    if (*irpNumber < 2 || *irpNumber > 9) {
        *irpNumber = IRP_NUMBER_FALLBACK;
        return TRUE;
    }
    return FALSE;
}

// Applies a whole new record: IRP number, rate, the changed strips; then it becomes Settings
// and is saved. Corrected values go back into the caller's record.
VOID CUsbCommon::SetMixer(PCTL_MIXER_SETTINGS settings)
{
    EngineLock();

    // 1. IRP number.
    BOOLEAN newOutOfRange = ClampIrpNumber(&settings->IrpNumber);
    BOOLEAN oldOutOfRange = ClampIrpNumber(&Settings.IrpNumber);
    if ((settings->IrpNumber != Settings.IrpNumber || newOutOfRange || oldOutOfRange) && StatusBlock != NULL) {
        if (AnyChannelStarted()) {
            StopStreams();
            ClearPeaks();
            SelectZeroBandwidth();
            PublishIrpNumber(settings->IrpNumber);
            Settings.IrpNumber = settings->IrpNumber;
            ComputeGeometry();
            SelectStreamingAlts();
            StartStreams();
        } else {
            PublishIrpNumber(settings->IrpNumber);
            Settings.IrpNumber = settings->IrpNumber;
        }
    }

    // 2. Sample rate.
    if (settings->SampleRate != Settings.SampleRate) {
        if (SetSamplerate(settings->SampleRate, LastFormatTag) != STATUS_SUCCESS) {
            settings->SampleRate = Settings.SampleRate;
        }
    }

    // 3 to 7. Master, inputs, monitors and outputs.
    ApplyStripChanges(settings);

    // 8 to 10.
    RtlCopyMemory(&Settings, settings, sizeof(CTL_MIXER_SETTINGS));
    if (StatusBlock != NULL) {
        Settings.MetersEnabled = StatusBlock->MetersEnabled;
    }
    SaveMixer(&Settings, sizeof(CTL_MIXER_SETTINGS));

    EngineUnlock();
}

// Not built yet: the Feature Unit requests of the strips that differ from Settings.
VOID CUsbCommon::ApplyStripChanges(PCTL_MIXER_SETTINGS settings)
{
}

// Takes a whole record as current with its rate, without Feature Unit requests.
VOID CUsbCommon::LoadMixer(PCTL_MIXER_SETTINGS settings)
{
    EngineLock();
    SetSamplerate(settings->SampleRate, LastFormatTag);
    RtlCopyMemory(&Settings, settings, sizeof(CTL_MIXER_SETTINGS));
    if (AnyChannelStarted()) {
        StopStreams();
        ClearPeaks();
        SelectZeroBandwidth();
        SetSamplerate(settings->SampleRate, LastFormatTag);
        ComputeGeometry();
        SelectStreamingAlts();
        StartStreams();
    }
    RtlCopyMemory(&Settings, settings, sizeof(CTL_MIXER_SETTINGS));
    EngineUnlock();
}

// One edit of the adapter driver, on a copy of the current settings; the caller holds the
// pending-edit lock.
VOID CUsbCommon::QueueMixerChange(ULONG sno, ULONG node, LONG left, LONG right)
{
    RtlCopyMemory(&PendingMixer, &Settings, sizeof(CTL_MIXER_SETTINGS));
    PCTL_STRIP_SETTINGS strip = NULL;
    switch (node) {
    case WDMIF_NODE_OUTPUT_VOLUME:
    case WDMIF_NODE_OUTPUT_MUTE:
        if (sno <= 2) {
            strip = &PendingMixer.Strips[STRIP_OUTPUT12 + sno];
        } else if (sno == 3) {
            strip = &PendingMixer.Strips[STRIP_MASTER];
        }
        if (strip != NULL && node == WDMIF_NODE_OUTPUT_VOLUME) {
            strip->LevelLeft = (SHORT)(left / -98304);
            strip->LevelRight = (SHORT)(right / -98304);
        } else if (strip != NULL) {
            strip->Mute = left;
        }
        break;
    case WDMIF_NODE_INPUT_GAIN:
        if (sno <= 1) {
            PendingMixer.Strips[sno].LevelLeft = (SHORT)(left / 98304);
            PendingMixer.Strips[sno].LevelRight = (SHORT)(right / 98304);
        }
        break;
    case WDMIF_NODE_INPUT_MUTE:
        if (sno <= 1) {
            PendingMixer.Strips[sno].Mute = left;
        }
        break;
    default:
        break;
    }
}

ULONG CUsbCommon::ReadByte(ULONG value)
{
    return 0xFFFFFFFF;
}

// Not built yet: the SET_CUR requests to Feature Units 2, 5 and 8.
NTSTATUS CUsbCommon::SetInputGain(LONG channel, LONG step)
{
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS CUsbCommon::SetTrimVolume(LONG channel, LONG step)
{
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS CUsbCommon::SetTrimMute(LONG channel, LONG value)
{
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS CUsbCommon::SetOutputVolume(LONG channel, LONG step)
{
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS CUsbCommon::SetOutputMute(LONG channel, LONG value)
{
    return STATUS_NOT_SUPPORTED;
}
