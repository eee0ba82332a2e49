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
    if (length > sizeof(CTL_MIXER_SETTINGS)) {
        return STATUS_INVALID_PARAMETER; // never beyond the record
    }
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

// ---------------------------------------------------------------------------------------------
// Feature Unit requests

#define FEATURE_UNIT_OUTPUT  2 // output levels and mutes, channel 0 = master mute
#define FEATURE_UNIT_INPUT   5 // input gains
#define FEATURE_UNIT_MONITOR 8 // monitor levels; its mutes sit one channel higher

#define FEATURE_MUTE_CONTROL   1
#define FEATURE_VOLUME_CONTROL 2

#define FEATURE_SET_CUR 0x01

// One level step is 1.5 dB, in the 1/256 dB of the audio class volume.
#define VOLUME_STEP 384

// The steps each unit takes. A level outside them is clamped before it is encoded, so that it
// can neither wrap the 16-bit volume nor turn an attenuation into gain:
//   input gain (unit 5):     0 .. 32, 0 to +48 dB;
//   monitor level (unit 8):  0 .. 72, +12 dB down to -96 dB;
//   output level (unit 2):   0 .. 64, 0 dB down to -96 dB.
#define INPUT_GAIN_MAX_STEP    32
#define MONITOR_LEVEL_MAX_STEP 72
#define OUTPUT_LEVEL_MAX_STEP  64
#define MONITOR_LEVEL_TOP      3072 // +12 dB at step 0

// Master level plus strip level on the outputs is capped at this step.
#define MASTER_SUM_MAX_STEP 31

static LONG ClampStep(LONG step, LONG maxStep)
{
    if (step < 0) {
        return 0;
    }
    return step > maxStep ? maxStep : step;
}

// One SET_CUR of a Feature Unit control on the audio control interface (interface 0): a class
// request to the interface, host to device, with the control's 1 or 2 data bytes.
static NTSTATUS SendFeatureRequest(CUsbCommon* usb, const char* routine, UCHAR unit, UCHAR control, UCHAR channel,
                                   const UCHAR* data, ULONG length)
{
    ULONG urbBytes = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    PURB urb = (PURB)ExAllocatePool(NonPagedPool, urbBytes + 8);
    if (urb == NULL) {
        DPRINT("[CUsbCommon::%s ERROR ]no memory for the request of unit %d channel %d\n", routine, (int)unit,
               (int)channel);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, urbBytes + 8);
    PUCHAR buffer = (PUCHAR)urb + urbBytes;
    RtlCopyMemory(buffer, data, length);
    UsbBuildVendorRequest(urb, URB_FUNCTION_CLASS_INTERFACE, (USHORT)urbBytes, 0, 0, FEATURE_SET_CUR,
                          (USHORT)((control << 8) | channel), (USHORT)(unit << 8), buffer, NULL, length, NULL);
    NTSTATUS status = usb->SubmitUrbSync(urb);
    ExFreePool(urb);
    if (!NT_SUCCESS(status)) {
        DPRINT("[CUsbCommon::%s ERROR ]unit %d channel %d not set: 0x%08X\n", routine, (int)unit, (int)channel,
               (unsigned)status);
        return STATUS_DEVICE_DATA_ERROR;
    }
    return status;
}

static NTSTATUS SendVolume(CUsbCommon* usb, const char* routine, UCHAR unit, UCHAR channel, LONG volume)
{
    UCHAR data[2];
    data[0] = (UCHAR)(volume & 0xFF);
    data[1] = (UCHAR)((volume >> 8) & 0xFF);
    return SendFeatureRequest(usb, routine, unit, FEATURE_VOLUME_CONTROL, channel, data, 2);
}

static NTSTATUS SendMute(CUsbCommon* usb, const char* routine, UCHAR unit, UCHAR channel, LONG value)
{
    UCHAR data = (value == 0 || value == 1) ? (UCHAR)value : 0;
    return SendFeatureRequest(usb, routine, unit, FEATURE_MUTE_CONTROL, channel, &data, 1);
}

// Input gain c: unit 5 volume, channel c + 1, +1.5 dB per step.
NTSTATUS CUsbCommon::SetInputGain(LONG channel, LONG step)
{
    LONG volume = VOLUME_STEP * ClampStep(step, INPUT_GAIN_MAX_STEP);
    return SendVolume(this, "SetInputGain", FEATURE_UNIT_INPUT, (UCHAR)(channel + 1), volume);
}

// Monitor level c: unit 8 volume, channel c + 1, 12 dB less 1.5 dB per step.
NTSTATUS CUsbCommon::SetTrimVolume(LONG channel, LONG step)
{
    LONG volume = MONITOR_LEVEL_TOP - VOLUME_STEP * ClampStep(step, MONITOR_LEVEL_MAX_STEP);
    return SendVolume(this, "SetTrimVolume", FEATURE_UNIT_MONITOR, (UCHAR)(channel + 1), volume);
}

// Monitor mute c: unit 8 mute, channel c + 2.
NTSTATUS CUsbCommon::SetTrimMute(LONG channel, LONG value)
{
    return SendMute(this, "SetTrimMute", FEATURE_UNIT_MONITOR, (UCHAR)(channel + 2), value);
}

// Output level c: unit 2 volume, channel c + 1, -1.5 dB per step.
NTSTATUS CUsbCommon::SetOutputVolume(LONG channel, LONG step)
{
    LONG volume = -VOLUME_STEP * ClampStep(step, OUTPUT_LEVEL_MAX_STEP);
    return SendVolume(this, "SetOutputVolume", FEATURE_UNIT_OUTPUT, (UCHAR)(channel + 1), volume);
}

// Output mute c: unit 2 mute, channel c + 1; c = -1 is the master channel 0.
NTSTATUS CUsbCommon::SetOutputMute(LONG channel, LONG value)
{
    return SendMute(this, "SetOutputMute", FEATURE_UNIT_OUTPUT, (UCHAR)(channel + 1), value);
}

// ---------------------------------------------------------------------------------------------
// Applying a record

// The strip fields a Feature Unit request carries.
#define FIELD_MUTE  0
#define FIELD_LEFT  1
#define FIELD_RIGHT 2
#define STRIP_FIELDS 3

// What the requests of one apply did: per strip field, the device channels whose last request
// for that field failed (the device still has the old value there), and the first failure.
typedef struct _MIXER_APPLY {
    UCHAR Failed[STRIP_COUNT][STRIP_FIELDS];
    NTSTATUS Status;
} MIXER_APPLY, *PMIXER_APPLY;

static VOID Track(PMIXER_APPLY apply, ULONG strip, ULONG field, ULONG deviceChannel, NTSTATUS status)
{
    UCHAR bit = (UCHAR)(1u << (deviceChannel & 7));
    if (NT_SUCCESS(status)) {
        apply->Failed[strip][field] &= (UCHAR)~bit;
        return;
    }
    apply->Failed[strip][field] |= bit;
    if (NT_SUCCESS(apply->Status)) {
        apply->Status = status;
    }
}

static PLONG StripField(PCTL_STRIP_SETTINGS strip, ULONG field)
{
    return field == FIELD_MUTE ? &strip->Mute : field == FIELD_LEFT ? &strip->LevelLeft : &strip->LevelRight;
}

// Master plus strip level, as unsigned numbers (a negative sum is past the cap).
static LONG MasterSum(LONG strip, LONG master)
{
    ULONG sum = (ULONG)strip + (ULONG)master;
    return sum < MASTER_SUM_MAX_STEP ? (LONG)sum : MASTER_SUM_MAX_STEP;
}

// The Feature Unit requests of the strip fields of `settings` that differ from Settings.
VOID CUsbCommon::ApplyStripChanges(PCTL_MIXER_SETTINGS settings, PMIXER_APPLY apply)
{
    PCTL_STRIP_SETTINGS n = settings->Strips;
    PCTL_STRIP_SETTINGS o = Settings.Strips;

    // Master mute.
    if (n[STRIP_MASTER].Mute != o[STRIP_MASTER].Mute) {
        Track(apply, STRIP_MASTER, FIELD_MUTE, 0, SetOutputMute(-1, n[STRIP_MASTER].Mute));
    }

    // Master levels: added to every output strip's levels, muted or not.
    if (n[STRIP_MASTER].LevelLeft != o[STRIP_MASTER].LevelLeft ||
        n[STRIP_MASTER].LevelRight != o[STRIP_MASTER].LevelRight) {
        for (LONG j = 0; j < 3; j++) {
            PCTL_STRIP_SETTINGS strip = &n[STRIP_OUTPUT12 + j];
            Track(apply, STRIP_MASTER, FIELD_LEFT, 2 * j + 1,
                  SetOutputVolume(2 * j, MasterSum(strip->LevelLeft, n[STRIP_MASTER].LevelLeft)));
            Track(apply, STRIP_MASTER, FIELD_RIGHT, 2 * j + 2,
                  SetOutputVolume(2 * j + 1, MasterSum(strip->LevelRight, n[STRIP_MASTER].LevelRight)));
        }
    }

    // Input gains.
    for (LONG j = 0; j < 2; j++) {
        ULONG s = STRIP_INPUT12 + j;
        if (n[s].LevelLeft != o[s].LevelLeft) {
            Track(apply, s, FIELD_LEFT, 2 * j + 1, SetInputGain(2 * j, n[s].LevelLeft));
        }
        if (n[s].LevelRight != o[s].LevelRight) {
            Track(apply, s, FIELD_RIGHT, 2 * j + 2, SetInputGain(2 * j + 1, n[s].LevelRight));
        }
    }

    // Monitors: a mute change sends the monitor levels and the gains of the input pair first.
    for (LONG j = 0; j < 2; j++) {
        ULONG s = STRIP_MONITOR12 + j;
        ULONG input = STRIP_INPUT12 + j;
        if (n[s].Mute != o[s].Mute) {
            Track(apply, s, FIELD_LEFT, 2 * j + 1, SetTrimVolume(2 * j, n[s].LevelLeft));
            Track(apply, s, FIELD_RIGHT, 2 * j + 2, SetTrimVolume(2 * j + 1, n[s].LevelRight));
            Track(apply, input, FIELD_LEFT, 2 * j + 1, SetInputGain(2 * j, n[input].LevelLeft));
            Track(apply, input, FIELD_RIGHT, 2 * j + 2, SetInputGain(2 * j + 1, n[input].LevelRight));
            Track(apply, s, FIELD_MUTE, 2 * j + 2, SetTrimMute(2 * j, n[s].Mute));
            Track(apply, s, FIELD_MUTE, 2 * j + 3, SetTrimMute(2 * j + 1, n[s].Mute));
        }
        if (n[s].Mute == 0) {
            if (n[s].LevelLeft != o[s].LevelLeft) {
                Track(apply, s, FIELD_LEFT, 2 * j + 1, SetTrimVolume(2 * j, n[s].LevelLeft));
            }
            if (n[s].LevelRight != o[s].LevelRight) {
                Track(apply, s, FIELD_RIGHT, 2 * j + 2, SetTrimVolume(2 * j + 1, n[s].LevelRight));
            }
        }
    }

    // Outputs, with their own levels (no master).
    for (LONG j = 0; j < 3; j++) {
        ULONG s = STRIP_OUTPUT12 + j;
        if (n[s].Mute != o[s].Mute) {
            Track(apply, s, FIELD_MUTE, 2 * j + 1, SetOutputMute(2 * j, n[s].Mute));
            Track(apply, s, FIELD_MUTE, 2 * j + 2, SetOutputMute(2 * j + 1, n[s].Mute));
            if (n[s].Mute == 0) {
                Track(apply, s, FIELD_LEFT, 2 * j + 1, SetOutputVolume(2 * j, n[s].LevelLeft));
                Track(apply, s, FIELD_RIGHT, 2 * j + 2, SetOutputVolume(2 * j + 1, n[s].LevelRight));
            }
        }
        if (n[s].Mute == 0) {
            if (n[s].LevelLeft != o[s].LevelLeft) {
                Track(apply, s, FIELD_LEFT, 2 * j + 1, SetOutputVolume(2 * j, n[s].LevelLeft));
            }
            if (n[s].LevelRight != o[s].LevelRight) {
                Track(apply, s, FIELD_RIGHT, 2 * j + 2, SetOutputVolume(2 * j + 1, n[s].LevelRight));
            }
        }
    }
}

// Applies a whole new record: IRP number, rate, the changed strips; then it becomes Settings
// and is saved. Corrected values go back into the caller's record: the IRP number clamped, a
// refused rate, and every strip field whose request failed, which keeps the value the device
// still has.
NTSTATUS CUsbCommon::SetMixer(PCTL_MIXER_SETTINGS settings)
{
    EngineLock();

    // IRP number: compared with the engine's own, which a load may have left behind Settings.
    BOOLEAN newOutOfRange = ClampIrpNumber(&settings->IrpNumber);
    BOOLEAN oldOutOfRange = ClampIrpNumber(&Settings.IrpNumber);
    if ((settings->IrpNumber != CurrentIrpNumber || newOutOfRange || oldOutOfRange) && StatusBlock != NULL) {
        PublishIrpNumber(settings->IrpNumber);
        Settings.IrpNumber = settings->IrpNumber;
        RestartStreams();
    }

    // Sample rate. A rate the device refuses fails the apply; the current one stands.
    NTSTATUS rateStatus = STATUS_SUCCESS;
    if (settings->SampleRate != Settings.SampleRate) {
        NTSTATUS status = SetSamplerate(settings->SampleRate, LastFormatTag);
        if (status != STATUS_SUCCESS) {
            settings->SampleRate = Settings.SampleRate;
            if (status == STATUS_DEVICE_DATA_ERROR) {
                rateStatus = status;
            }
        }
    }
    LiftSettingsBufferSize(settings);

    // Master, inputs, monitors and outputs.
    MIXER_APPLY apply;
    RtlZeroMemory(&apply, sizeof(apply));
    apply.Status = STATUS_SUCCESS;
    ApplyStripChanges(settings, &apply);

    // A field whose request failed keeps its old value. The first apply of a start has no old
    // values (every field was marked as changed): the loaded ones stand there.
    if (SettingsLoaded) {
        for (ULONG s = 0; s < STRIP_COUNT; s++) {
            for (ULONG f = 0; f < STRIP_FIELDS; f++) {
                if (apply.Failed[s][f] != 0) {
                    PLONG field = StripField(&settings->Strips[s], f);
                    LONG kept = *StripField(&Settings.Strips[s], f);
                    DPRINT("[CUsbCommon::SetMixer ERROR ]strip %d field %d not applied, kept at %d\n", (int)s, (int)f,
                           (int)kept);
                    *field = kept;
                }
            }
        }
    }

    RtlCopyMemory(&Settings, settings, sizeof(CTL_MIXER_SETTINGS));
    if (StatusBlock != NULL) {
        Settings.MetersEnabled = StatusBlock->MetersEnabled;
    }
    SaveMixer(&Settings, sizeof(CTL_MIXER_SETTINGS));

    EngineUnlock();
    return NT_SUCCESS(apply.Status) ? rateStatus : apply.Status;
}

// Takes a whole record as current with its rate and IRP number, without Feature Unit requests.
// A rate the engine refuses is not taken: the current one stays, in the caller's record too.
// Returns the failure of a rate the device refused.
NTSTATUS CUsbCommon::LoadMixer(PCTL_MIXER_SETTINGS settings)
{
    EngineLock();
    NTSTATUS status = SetSamplerate(settings->SampleRate, LastFormatTag);
    if (status != STATUS_SUCCESS) {
        settings->SampleRate = Settings.SampleRate;
    }
    ClampIrpNumber(&settings->IrpNumber);
    LiftSettingsBufferSize(settings);
    RtlCopyMemory(&Settings, settings, sizeof(CTL_MIXER_SETTINGS));
    PublishIrpNumber(settings->IrpNumber);
    RestartStreams();
    EngineUnlock();
    return status == STATUS_DEVICE_DATA_ERROR ? status : STATUS_SUCCESS;
}

// A record's buffer size below the current rate's bound is lifted to it, as the rate change
// lifts the engine's.
VOID CUsbCommon::LiftSettingsBufferSize(PCTL_MIXER_SETTINGS settings)
{
    ULONG bound = MinBufferSize(CurrentSampleRate);
    if (settings->BufferSize < bound) {
        settings->BufferSize = bound;
    }
}

// One edit of the adapter driver, on a copy of the current settings (PendingMixer), made under
// the engine mutex. Kernel-streaming volumes are in 1/65536 dB: 98304 is one step of 1.5 dB.
#define KS_VOLUME_STEP 98304

VOID CUsbCommon::QueueMixerChange(ULONG sno, ULONG node, LONG left, LONG right)
{
    // Settings change only under the engine mutex: the copy is never torn by an apply.
    EngineLock();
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
            strip->LevelLeft = (SHORT)(left / -KS_VOLUME_STEP);
            strip->LevelRight = (SHORT)(right / -KS_VOLUME_STEP);
        } else if (strip != NULL) {
            strip->Mute = left;
        }
        break;
    case WDMIF_NODE_INPUT_GAIN:
        if (sno <= 1) {
            PendingMixer.Strips[sno].LevelLeft = (SHORT)(left / KS_VOLUME_STEP);
            PendingMixer.Strips[sno].LevelRight = (SHORT)(right / KS_VOLUME_STEP);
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
    EngineUnlock();
}

ULONG CUsbCommon::ReadByte(ULONG value)
{
    return 0xFFFFFFFF;
}
