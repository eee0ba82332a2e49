// The core object: creation and destruction, the user events and their notifiers, and the
// thin forwarders to the engine object.
#include "audio_core.h"
#include "usb_common.h"
#include "wdm_interface.h"

// Builds the per-device core in two stages, a zeroed block and then the engine object and audio
// buffer inside it, and tears it down in reverse dependency order. Client calls pass through here
// to the engine object, which keeps the stream state; the core itself keeps the event slots, the
// callback table and the record of which handle started what. Stream progress comes back through
// the two half-buffer notifiers, which signal events and call period callbacks under EventLock.
// That spin lock guards the event slots, while the engine lock guards channel and run ownership.
// When a handle closes, the ownership records decide what is stopped and withdrawn.
PAUDIO_CORE CreateCore(PDEVICE_OBJECT fdo, PDEVICE_OBJECT lowerDevice, NTSTATUS* status)
{
    PAUDIO_CORE core = (PAUDIO_CORE)ExAllocatePoolWithTag(NonPagedPool, sizeof(AUDIO_CORE), TAG_CORE);
    if (core == NULL) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return NULL;
    }
    // CoreDestroy decides by NULL checks what there is to release, so the block must be zeroed
    // before CoreInit can fail.
    RtlZeroMemory(core, sizeof(AUDIO_CORE));
    core->FreshStart = 1;
    NTSTATUS result = CoreInit(core, fdo, lowerDevice);
    if (!NT_SUCCESS(result)) {
        // CoreInit undoes nothing when it fails; CoreDestroy releases whatever it had stored in
        // the core by then. The core block itself is freed separately, here as in DestroyCore.
        CoreDestroy(core);
        ExFreePoolWithTag(core, TAG_CORE);
        *status = result;
        return NULL;
    }
    *status = STATUS_SUCCESS;
    return core;
}

NTSTATUS CoreInit(PAUDIO_CORE core, PDEVICE_OBJECT fdo, PDEVICE_OBJECT lowerDevice)
{
    // The locks and the event are set up before the first step that can fail, because CoreDestroy
    // runs on a core whose CoreInit failed too.
    KeInitializeSpinLock(&core->EventLock);
    KeInitializeMutex(&core->MappingLock, 0);
    // Starts signalled because no mixer thread is running yet; a wait for the threads of an unused
    // core must not block.
    KeInitializeEvent(&core->MixerThreadsDone, NotificationEvent, TRUE);
    RtlZeroMemory(core->Events, sizeof(core->Events));
    RtlZeroMemory(core->CallbackTable, sizeof(core->CallbackTable));
    RtlZeroMemory(core->EntryTable, sizeof(core->EntryTable));
    RtlZeroMemory(&core->PanelMapping, sizeof(core->PanelMapping));
    RtlZeroMemory(&core->AsioMapping, sizeof(core->AsioMapping));

    PVOID memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CUsbCommon), TAG_ENGINE);
    if (memory == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(memory, sizeof(CUsbCommon));
    // Placement new puts the object into pool memory, so it has to be ended by an explicit
    // destructor call and ExFreePoolWithTag with the same tag, never by delete. It is stored in
    // the core at once so that a failure further down still releases it.
    core->Usb = new (memory) CUsbCommon(fdo, lowerDevice, core);

    core->AudioBuffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, AUDIO_BUFFER_BYTES, TAG_AUDIO);
    if (core->AudioBuffer == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(core->AudioBuffer, AUDIO_BUFFER_BYTES);
    core->StatusBlock = (PCTL_STATUS_BLOCK)(core->AudioBuffer + STATUS_BLOCK_OFFSET);

    return core->Usb->Init(core->AudioBuffer, core->StatusBlock, TRANSFER_AREA_BYTES);
}

// Tolerates a half-built core.
VOID CoreDestroy(PAUDIO_CORE core)
{
    // A deferred mixer edit still being applied uses the engine object.
    WdmIfWaitMixerThreads(core);
    // The engine is stopped while the object, the events and the audio buffer still exist, as all
    // of them are released below.
    if (core->Usb != NULL) {
        core->Usb->RunEngine(0);
    }
    // The core is linked into the driver-wide list through its own AsioLink, so it must leave the
    // list before its memory is freed.
    AsioForgetCore(core);
    CoreReleaseAllMappings(core);
    for (ULONG slot = 0; slot < CTL_EVENT_SLOTS; slot++) {
        if (core->Events[slot] != NULL) {
            ObDereferenceObject(core->Events[slot]);
            core->Events[slot] = NULL;
        }
    }
    // The engine object goes before the audio buffer, because Init gave it pointers into that
    // buffer.
    if (core->Usb != NULL) {
        core->Usb->~CUsbCommon();
        ExFreePoolWithTag(core->Usb, TAG_ENGINE);
        core->Usb = NULL;
    }
    if (core->AudioBuffer != NULL) {
        ExFreePoolWithTag(core->AudioBuffer, TAG_AUDIO);
        core->AudioBuffer = NULL;
        core->StatusBlock = NULL;
    }
}

VOID DestroyCore(PAUDIO_CORE core)
{
    if (core == NULL) {
        return;
    }
    CoreDestroy(core);
    ExFreePoolWithTag(core, TAG_CORE);
}

VOID CoreStopNotify(PAUDIO_CORE core)
{
    if (core == NULL) {
        return;
    }
    // Without loaded settings nothing is saved, so a start that never got that far leaves the
    // stored ones alone. The save is done before EventLock is taken, which raises the IRQL to
    // DISPATCH_LEVEL.
    if (core->Usb != NULL && core->Usb->SettingsLoaded) {
        core->Usb->SaveMixer(core->Usb->GetMixer(), sizeof(CTL_MIXER_SETTINGS));
    }
    KIRQL irql;
    KeAcquireSpinLock(&core->EventLock, &irql);
    // The lock is held across the test and the KeSetEvent, so the event cannot be withdrawn and
    // dereferenced in between.
    if (core->Events[CTL_EVENT_DEVICE_CLOSING] != NULL) {
        KeSetEvent(core->Events[CTL_EVENT_DEVICE_CLOSING], IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLock(&core->EventLock, irql);
}

// Stores a referenced event object (or NULL) in a slot with the handle it came through; the
// replaced object is dereferenced after the lock is released.
VOID CoreSetNotifyEvent(PAUDIO_CORE core, ULONG slot, PKEVENT event, PFILE_OBJECT owner)
{
    // The caller's reference is taken over in every case, so a refused slot number has to drop it
    // here.
    if (slot >= CTL_EVENT_SLOTS) {
        if (event != NULL) {
            ObDereferenceObject(event);
        }
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&core->EventLock, &irql);
    PKEVENT old = core->Events[slot];
    core->Events[slot] = event;
    core->EventOwners[slot] = event != NULL ? owner : NULL;
    KeReleaseSpinLock(&core->EventLock, irql);
    // Registering the same event again also balances: the slot keeps the new reference and the
    // earlier one is dropped here.
    if (old != NULL) {
        ObDereferenceObject(old);
    }
}

VOID CoreReleaseHandle(PAUDIO_CORE core, PFILE_OBJECT fileObject)
{
    if (core != NULL && core->Usb != NULL && fileObject != NULL) {
        CUsbCommon* usb = core->Usb;
        // Channels and the engine run are handled under the engine lock, the events afterwards
        // under EventLock; the two are not nested here.
        usb->EngineLock();
        for (ULONG direction = DIR_OUT; direction <= DIR_IN; direction++) {
            for (ULONG channel = 0; channel < ENGINE_CHANNELS; channel++) {
                if (core->AsioChannelOwners[direction][channel] != fileObject) {
                    continue;
                }
                core->AsioChannelOwners[direction][channel] = NULL;
                if (usb->IsChannelActive(CLIENT_ASIO, direction, channel)) {
                    usb->StartStream(CLIENT_ASIO, direction, channel, 0);
                }
            }
        }
        // This comes after the channel loop so that only channels of others still count. If this
        // handle asked for the run and started output 0 while another started input 1, output 0 is
        // stopped and the engine runs on for input 1, now without a run owner.
        if (core->EngineRunOwner == fileObject) {
            core->EngineRunOwner = NULL;
            // Streams that started channels use go on for them.
            if (!usb->AnyChannelStarted()) {
                usb->RunEngine(0);
            }
        }
        usb->EngineUnlock();
    }
    if (core != NULL) {
        PKEVENT withdrawn[CTL_EVENT_SLOTS];
        ULONG count = 0;
        KIRQL irql;
        KeAcquireSpinLock(&core->EventLock, &irql);
        for (ULONG slot = 0; slot < CTL_EVENT_SLOTS; slot++) {
            if (core->Events[slot] != NULL && core->EventOwners[slot] == fileObject) {
                // Each slot is moved out at most once, so count cannot exceed the array. The
                // references are dropped after the lock is released.
                withdrawn[count++] = core->Events[slot];
                core->Events[slot] = NULL;
                core->EventOwners[slot] = NULL;
            }
        }
        KeReleaseSpinLock(&core->EventLock, irql);
        for (ULONG i = 0; i < count; i++) {
            ObDereferenceObject(withdrawn[i]);
        }
    }
    CoreReleaseHandleMappings(core, fileObject);
}

// The caller holds EventLock, which keeps the event referenced between the test and the signal. An
// empty slot is skipped.
static VOID SignalSlot(PAUDIO_CORE core, ULONG slot)
{
    if (core->Events[slot] != NULL) {
        KeSetEvent(core->Events[slot], IO_NO_INCREMENT, FALSE);
    }
}

VOID NotifySettingsChanged(PAUDIO_CORE core)
{
    KIRQL irql;
    KeAcquireSpinLock(&core->EventLock, &irql);
    SignalSlot(core, CTL_EVENT_SETTINGS_CHANGED);
    KeReleaseSpinLock(&core->EventLock, irql);
}

// The callback runs with EventLock held, at DISPATCH_LEVEL. It must not block or call anything
// that takes EventLock, such as NotifySettingsChanged, since a spin lock cannot be taken twice by
// the same processor.
static VOID CallPeriodCallback(PAUDIO_CORE core, ULONG direction, ULONG pair, ULONG pin)
{
    WDMIF_CALLBACK_ENTRY* entry = &core->CallbackTable[direction][pair][pin];
    if (entry->Active == 1 && entry->Callback != NULL) {
        entry->Callback(direction, pin, entry->Context);
    }
}

// Runs inside the capture spin lock.
VOID NotifyCaptureHalf(PAUDIO_CORE core)
{
    KIRQL irql;
    // EventLock nests inside the capture spin lock here, so code holding EventLock must not go on
    // to take the capture lock.
    KeAcquireSpinLock(&core->EventLock, &irql);
    SignalSlot(core, CTL_EVENT_BUFFER_SWITCH);
    for (ULONG pair = 0; pair < 4; pair++) {
        CallPeriodCallback(core, DIR_IN, pair, WDMIF_PIN_CAPTURE);
        CallPeriodCallback(core, DIR_IN, pair, WDMIF_PIN_NONPCM);
    }
    KeReleaseSpinLock(&core->EventLock, irql);
}

// Runs after the playback spin lock was released.
VOID NotifyPlaybackHalf(PAUDIO_CORE core)
{
    KIRQL irql;
    KeAcquireSpinLock(&core->EventLock, &irql);
    // Only callbacks are made here; the buffer switch event is signalled once per capture half, by
    // NotifyCaptureHalf.
    for (ULONG pair = 0; pair < 4; pair++) {
        CallPeriodCallback(core, DIR_OUT, pair, WDMIF_PIN_RENDER);
        CallPeriodCallback(core, DIR_OUT, pair, WDMIF_PIN_NONPCM);
    }
    KeReleaseSpinLock(&core->EventLock, irql);
}

PCTL_MIXER_SETTINGS CoreGetSettings(PAUDIO_CORE core)
{
    // Usb is used unchecked, as in the other plain forwarders: a core returned by CreateCore has
    // it until CoreDestroy.
    return core->Usb->GetMixer();
}

NTSTATUS CoreApplySettings(PAUDIO_CORE core, PCTL_MIXER_SETTINGS settings)
{
    return core->Usb->SetMixer(settings);
}

// The first failure of the two steps; both always run.
NTSTATUS CoreLoadSettings(PAUDIO_CORE core, PCTL_MIXER_SETTINGS settings)
{
    NTSTATUS loaded = core->Usb->LoadMixer(settings);
    NTSTATUS applied = core->Usb->SetMixer(settings);
    return NT_SUCCESS(loaded) ? applied : loaded;
}

NTSTATUS CoreSaveSettings(PAUDIO_CORE core, PCTL_MIXER_SETTINGS settings)
{
    return core->Usb->SaveMixer(settings, sizeof(CTL_MIXER_SETTINGS));
}

VOID CoreSetAsioBuffer(PAUDIO_CORE core, ULONG direction, ULONG channel, ULONG half, PVOID buffer,
                       ULONG stride, ULONG frames)
{
    core->Usb->SetClientBufferFrames(CLIENT_ASIO, direction, channel, half, buffer, stride, frames);
}

// Bit c of the mask selects output c and bit 16 + c input c. The result is that of the last
// StartStream call, or 0 if no bit matched: 0x00020001 handles output 0, then input 1, and returns
// the result for input 1. AsioChannelOwners is not touched, so the caller has to record the handle
// if CoreReleaseHandle is to stop these channels.
ULONG CoreStartStopAsioPacked(PAUDIO_CORE core, ULONG mask, ULONG start)
{
    ULONG result = 0;
    for (ULONG channel = 0; channel < ENGINE_CHANNELS; channel++) {
        if (mask & (1u << channel)) {
            result = core->Usb->StartStream(CLIENT_ASIO, DIR_OUT, channel, start);
        }
        if (mask & (1u << (16 + channel))) {
            result = core->Usb->StartStream(CLIENT_ASIO, DIR_IN, channel, start);
        }
    }
    return result;
}

// Works like CoreStartStopAsioPacked with one mask per direction, both counted from bit 0; bits
// from ENGINE_CHANNELS up are ignored.
ULONG CoreStartStopAsio(PAUDIO_CORE core, ULONG outputMask, ULONG inputMask, ULONG start)
{
    ULONG result = 0;
    for (ULONG channel = 0; channel < ENGINE_CHANNELS; channel++) {
        if (outputMask & (1u << channel)) {
            result = core->Usb->StartStream(CLIENT_ASIO, DIR_OUT, channel, start);
        }
        if (inputMask & (1u << channel)) {
            result = core->Usb->StartStream(CLIENT_ASIO, DIR_IN, channel, start);
        }
    }
    return result;
}

// The fixed counts of the device, whatever the descriptors say.
ULONG CoreChannelCount(PAUDIO_CORE core, ULONG inputs)
{
    return inputs ? 4 : 6;
}

static BOOLEAN SlotHasStartedChannel(CUsbCommon* usb, ULONG slot)
{
    for (ULONG direction = DIR_OUT; direction <= DIR_IN; direction++) {
        for (ULONG channel = 0; channel < ENGINE_CHANNELS; channel++) {
            if (usb->IsChannelActive(slot, direction, channel)) {
                return TRUE;
            }
        }
    }
    return FALSE;
}

// Returns the client slot plus one, so that 0 can mean that nobody is streaming. With several
// clients active, the first in the order of the table wins, for example WDM before ASIO.
ULONG CoreGetActiveClient(PAUDIO_CORE core)
{
    static const ULONG order[] = {CLIENT_MME, CLIENT_WDM, CLIENT_ASIO, CLIENT_INPUT};
    for (ULONG i = 0; i < RTL_NUMBER_OF(order); i++) {
        if (SlotHasStartedChannel(core->Usb, order[i])) {
            return order[i] + 1;
        }
    }
    return 0;
}

ULONG CoreGetBufferSize(PAUDIO_CORE core)
{
    if (core->Usb == NULL) {
        return 0;
    }
    return core->Usb->GetBufferSize();
}

// 1 accepted, 0 refused.
ULONG CoreSetBufferSize(PAUDIO_CORE core, ULONG size, ULONG refuseIfBusy)
{
    CUsbCommon* usb = core->Usb;
    if (usb == NULL) {
        return 0;
    }
    // Only the exact value 1 asks for the busy check; it covers every client slot in both
    // directions.
    if (refuseIfBusy == 1) {
        for (ULONG slot = 0; slot < ENGINE_CLIENTS; slot++) {
            if (SlotHasStartedChannel(usb, slot)) {
                return 0;
            }
        }
    }
    // The lower limit depends on the current sample rate, so a size accepted at one rate may be
    // refused at another. The upper limit is inclusive: 512 is passed on to the engine, 513 is
    // refused.
    if (size < CUsbCommon::MinBufferSize(usb->QuerySampleRate(0)) || size > 512) {
        return 0;
    }
    return NT_SUCCESS(usb->SetBufferSize(size)) ? 1 : 0;
}

NTSTATUS CoreSetFormat(PAUDIO_CORE core, ULONG rate, ULONG bits, ULONG formatTag, ULONG direction)
{
    // The format tag and the rate are set without a direction; only the sample bits are set for
    // the given one.
    core->Usb->SetFormatTag(formatTag);
    core->Usb->ChangeSampleRate(rate);
    core->Usb->SetSampleBits(bits, direction);
    return STATUS_SUCCESS;
}
