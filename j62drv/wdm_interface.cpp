// The direct-call interface of the port-class adapter driver: the command entry with its 24
// commands, the reference routines, the engine's resumption after a stop of the whole engine,
// and the deferred mixer edit that the short-lived system thread MyThreadStart applies 50 ms
// after it was queued.
#include "audio_core.h"
#include "usb_common.h"
#include "wdm_interface.h"

// Delay of the deferred mixer edit, in 100 ns units (negative: relative).
#define MIXER_EDIT_DELAY (-50LL * 10000LL)

// Pair index 3 is the multichannel device on CLIENT_WDM; every other pair is a stereo pair on
// CLIENT_MME at channels 2 Sno and 2 Sno + 1.
#define SNO_MULTICHANNEL 3

static inline ULONG SlotOfPair(ULONG sno)
{
    return sno == SNO_MULTICHANNEL ? CLIENT_WDM : CLIENT_MME;
}

// The engine channel of block channel i of a pair, 64-bit so that no pair index wraps around
// into a valid channel; ENGINE_CHANNELS or more means none.
static inline ULONG64 ChannelOfPair(ULONG sno, ULONG i)
{
    return sno == SNO_MULTICHANNEL ? (ULONG64)i : 2ull * sno + i;
}

static inline BOOLEAN IsStreamDirection(ULONG direction)
{
    return direction == DIR_OUT || direction == DIR_IN;
}

// ---------------------------------------------------------------------------------------------
// Reference routines (Context: the parent's FDO_EXTENSION)

VOID WdmIfReference(PVOID context)
{
    if (context != NULL) {
        InterlockedIncrement(&((PFDO_EXTENSION)context)->InterfaceReferences);
    }
}

// Never below zero: the child's removal gives back what it handed out as well.
VOID WdmIfDereference(PVOID context)
{
    if (context == NULL) {
        return;
    }
    volatile LONG* references = &((PFDO_EXTENSION)context)->InterfaceReferences;
    for (;;) {
        LONG current = InterlockedCompareExchange(references, 0, 0);
        if (current <= 0 || InterlockedCompareExchange(references, current - 1, current) == current) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Engine resumption

VOID WdmIfResumeEngine(PAUDIO_CORE core)
{
    CUsbCommon* usb = core != NULL ? core->Usb : NULL;
    if (usb == NULL) {
        return;
    }
    usb->EngineLock();
    if (usb->StatusBlock != NULL && usb->AnyChannelStarted() && !usb->StreamsExist()) {
        // The start sequence of the first started channel, for the channels still marked.
        usb->SelectDefaultStreaming();
        ULONG rate = usb->CurrentSampleRate;
        if (!NT_SUCCESS(usb->SetDeviceSampleRateOrKeep(rate, usb->AcceptedSampleRate))) {
            DPRINT("[StartStream ERROR KHz ]%d!!\n", (int)rate);
        }
        RtlZeroMemory(usb->ClientHalf, sizeof(usb->ClientHalf));
        RtlZeroMemory(usb->FifoWrite, sizeof(usb->FifoWrite));
        RtlZeroMemory(usb->FifoRead, sizeof(usb->FifoRead));
        if (!NT_SUCCESS(usb->StartStreams())) {
            usb->SelectZeroBandwidth();
        }
    }
    usb->EngineUnlock();
}

// ---------------------------------------------------------------------------------------------
// Commands

static VOID SetCallback(PAUDIO_CORE core, PWDMIF_CALLBACK_BLOCK block)
{
    if (block->Direction >= WDMIF_DIRECTIONS || block->Sno >= WDMIF_PAIRS || block->Pin >= WDMIF_PINS) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&core->EventLock, &irql);
    WDMIF_CALLBACK_ENTRY* entry = &core->CallbackTable[block->Direction][block->Sno][block->Pin];
    entry->Active = (block->Callback != NULL && block->Context != NULL) ? 1 : 0;
    entry->Callback = block->Callback;
    entry->Context = block->Context;
    KeReleaseSpinLock(&core->EventLock, irql);
}

static VOID SetEntry(PAUDIO_CORE core, PWDMIF_ENTRY_BLOCK block)
{
    if (block->Index < WDMIF_ENTRIES) {
        core->EntryTable[block->Index].Value1 = block->Value1;
        core->EntryTable[block->Index].Value2 = block->Value2;
    }
}

static VOID SetBuffer(CUsbCommon* usb, PWDMIF_BUFFER_BLOCK block)
{
    if (!IsStreamDirection(block->Direction)) {
        return;
    }
    ULONG slot = SlotOfPair(block->Sno);
    for (ULONG i = 0; i < block->Channels; i++) {
        ULONG64 channel = ChannelOfPair(block->Sno, i);
        if (channel >= ENGINE_CHANNELS) {
            break; // the channels only grow from here
        }
        PVOID half0 = NULL;
        PVOID half1 = NULL;
        if (block->Buffer != NULL) {
            half0 = (PUCHAR)block->Buffer + 4 * (SIZE_T)i;
            half1 = (PUCHAR)block->Buffer + block->HalfOffset + 4 * (SIZE_T)i;
        }
        usb->SetClientBuffer(slot, block->Direction, (ULONG)channel, 0, half0, block->Stride);
        usb->SetClientBuffer(slot, block->Direction, (ULONG)channel, 1, half1, block->Stride);
    }
}

static VOID StartChannels(PAUDIO_CORE core, PWDMIF_CHANNEL_BLOCK block)
{
    if (!IsStreamDirection(block->Direction)) {
        return;
    }
    ULONG slot = SlotOfPair(block->Sno);
    for (ULONG i = 0; i < block->Channels; i++) {
        ULONG64 channel = ChannelOfPair(block->Sno, i);
        if (channel >= ENGINE_CHANNELS) {
            break;
        }
        core->Usb->StartStream(slot, block->Direction, (ULONG)channel, 1);
    }
    // After WDMIF_STOP_ALL the channels that stayed marked keep the engine from starting again
    // on this start: it is started here.
    WdmIfResumeEngine(core);
}

static VOID StopChannels(PAUDIO_CORE core, PWDMIF_CHANNEL_BLOCK block)
{
    CUsbCommon* usb = core->Usb;
    if (block->Direction == WDMIF_STOP_ALL) {
        usb->ClearPeaks();
        usb->RunEngine(0);
        return;
    }
    if (!IsStreamDirection(block->Direction)) {
        return;
    }
    if (block->Sno == SNO_MULTICHANNEL) {
        NotifySettingsChanged(core);
    }
    ULONG slot = SlotOfPair(block->Sno);
    for (ULONG i = 0; i < block->Channels; i++) {
        ULONG64 channel = ChannelOfPair(block->Sno, i);
        if (channel >= ENGINE_CHANNELS) {
            break;
        }
        usb->StartStream(slot, block->Direction, (ULONG)channel, 0);
    }
    usb->ClearPeaks();
}

// A rate the engine refuses (locked, or held by the Windows streams) fails the format: the
// stream must not run at a rate the device does not have.
static VOID SetFormat(CUsbCommon* usb, PWDMIF_FORMAT_BLOCK block)
{
    usb->SetFormatTag(block->Encoded);
    NTSTATUS status = usb->ChangeSampleRate(block->SampleRate);
    usb->SetSampleBits(block->BitsPerSample, block->Direction);
    block->Status = status;
}

static VOID OpenPort(PAUDIO_CORE core, PWDMIF_VALUE_BLOCK block)
{
    ULONG port = block->Value & 0xFF;
    if (block->Value2 == 1) {
        InterlockedIncrement(&core->PortOpenCount[port]);
    } else if (block->Value2 == 0) {
        InterlockedDecrement(&core->PortOpenCount[port]);
    }
}

// ---------------------------------------------------------------------------------------------
// Deferred mixer edit

// A free thread slot, forgetting the threads that have ended; MIXER_THREAD_SLOTS when every
// slot holds a thread still applying. Never waits. Caller holds the pending-edit lock.
static ULONG FreeMixerThreadSlot(PAUDIO_CORE core)
{
    for (ULONG i = 0; i < MIXER_THREAD_SLOTS; i++) {
        if (core->MixerThreads[i] == NULL) {
            return i;
        }
        LARGE_INTEGER now;
        now.QuadPart = 0;
        if (KeWaitForSingleObject(core->MixerThreads[i], Executive, KernelMode, FALSE, &now) == STATUS_SUCCESS) {
            ObDereferenceObject(core->MixerThreads[i]);
            core->MixerThreads[i] = NULL;
            return i;
        }
    }
    return MIXER_THREAD_SLOTS;
}

// Starts the applying thread in a free slot; FALSE when it could not be made. The thread is
// counted on the core before it exists, so that the core waits for it even when its object
// cannot be referenced.
static BOOLEAN StartMixerThread(PAUDIO_CORE core, ULONG slot)
{
    if (InterlockedIncrement(&core->MixerThreadsRunning) == 1) {
        KeClearEvent(&core->MixerThreadsDone);
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    HANDLE handle = NULL;
    NTSTATUS status = PsCreateSystemThread(&handle, GENERIC_ALL, &attributes, NULL, NULL, MyThreadStart, core);
    if (!NT_SUCCESS(status)) {
        if (InterlockedDecrement(&core->MixerThreadsRunning) == 0) {
            KeSetEvent(&core->MixerThreadsDone, IO_NO_INCREMENT, FALSE);
        }
        return FALSE;
    }
    PVOID thread = NULL;
    status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, NULL);
    ZwClose(handle);
    if (NT_SUCCESS(status)) {
        core->MixerThreads[slot] = thread;
    }
    return TRUE;
}

// Records the edit; the applying thread builds it on the settings of the moment it applies.
// Returns without waiting: when every thread slot is taken, the edit waits for the first
// applying thread to finish, which then applies it as well.
static VOID MixerEdit(PAUDIO_CORE core, PWDMIF_MIXER_BLOCK block)
{
    CUsbCommon* usb = core->Usb;
    BOOLEAN started = FALSE;
    KeWaitForSingleObject(&usb->PendingMixerLock, Executive, KernelMode, FALSE, NULL);
    usb->PendingEdit = *block;
    if (usb->MixerThreadActive == 0 && usb->MixerEditWaiting == 0) {
        ULONG slot = FreeMixerThreadSlot(core);
        if (slot == MIXER_THREAD_SLOTS) {
            usb->MixerEditWaiting = 1;
        } else {
            InterlockedExchange(&usb->MixerThreadActive, 1);
            if (StartMixerThread(core, slot)) {
                started = TRUE;
            } else {
                DPRINT("MyThreadStart ERROR PsCreateSystemThread \n");
                InterlockedExchange(&usb->MixerThreadActive, 0);
            }
        }
    }
    KeReleaseMutex(&usb->PendingMixerLock, FALSE);
    if (started) {
        NotifySettingsChanged(core);
    }
}

// Applies the pending edit 50 ms (machine time) after the edit that started it; edits that
// arrive meanwhile only replace the pending one. The copy of the settings it changes is taken
// under the engine mutex, in the same hold as the apply, so that it is never torn. An edit left
// waiting for a thread slot is taken over and applied 50 ms later.
VOID MyThreadStart(PVOID context)
{
    PAUDIO_CORE core = (PAUDIO_CORE)context;
    CUsbCommon* usb = core->Usb;
    for (;;) {
        LARGE_INTEGER delay;
        delay.QuadPart = MIXER_EDIT_DELAY;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        KeWaitForSingleObject(&usb->PendingMixerLock, Executive, KernelMode, FALSE, NULL);
        WDMIF_MIXER_BLOCK edit = usb->PendingEdit;
        InterlockedExchange(&usb->MixerThreadActive, 0);
        KeReleaseMutex(&usb->PendingMixerLock, FALSE);

        CTL_MIXER_SETTINGS settings;
        usb->EngineLock();
        usb->QueueMixerChange(edit.Sno, edit.Node, edit.Left, edit.Right);
        RtlCopyMemory(&settings, &usb->PendingMixer, sizeof(settings));
        usb->SetMixer(&settings);
        usb->EngineUnlock();

        KeWaitForSingleObject(&usb->PendingMixerLock, Executive, KernelMode, FALSE, NULL);
        BOOLEAN again = usb->MixerEditWaiting != 0;
        if (again) {
            usb->MixerEditWaiting = 0;
            InterlockedExchange(&usb->MixerThreadActive, 1);
        }
        KeReleaseMutex(&usb->PendingMixerLock, FALSE);
        if (!again) {
            break;
        }
        NotifySettingsChanged(core);
    }
    // The last touch of the core.
    if (InterlockedDecrement(&core->MixerThreadsRunning) == 0) {
        KeSetEvent(&core->MixerThreadsDone, IO_NO_INCREMENT, FALSE);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID WdmIfWaitMixerThreads(PAUDIO_CORE core)
{
    for (ULONG i = 0; i < MIXER_THREAD_SLOTS; i++) {
        if (core->MixerThreads[i] != NULL) {
            KeWaitForSingleObject(core->MixerThreads[i], Executive, KernelMode, FALSE, NULL);
            ObDereferenceObject(core->MixerThreads[i]);
            core->MixerThreads[i] = NULL;
        }
    }
    // Threads whose object could not be referenced.
    while (InterlockedCompareExchange(&core->MixerThreadsRunning, 0, 0) != 0) {
        KeWaitForSingleObject(&core->MixerThreadsDone, Executive, KernelMode, FALSE, NULL);
    }
}

// ---------------------------------------------------------------------------------------------
// The command entry: PASSIVE_LEVEL, synchronous; every result goes into the caller's block.

VOID WdmIfCommand(PVOID commandContext, ULONG command, PVOID block)
{
    PAUDIO_CORE core = (PAUDIO_CORE)commandContext;
    if (core == NULL || command >= WDMIF_CMD_COUNT) {
        return;
    }
    CUsbCommon* usb = core->Usb;
    if (usb == NULL) {
        // A core without its engine object answers the period query only.
        if (command == WDMIF_CMD_GET_PERIOD && block != NULL) {
            ((PWDMIF_VALUE_BLOCK)block)->Value = 0;
        }
        return;
    }
    // Commands without a block.
    switch (command) {
    case WDMIF_CMD_RESET_PORTS:
        core->PortOpenCount[0] = 0;
        core->PortOpenCount[1] = 0;
        return;
    case WDMIF_CMD_RESERVED_13:
    case WDMIF_CMD_RESERVED_14:
    case WDMIF_CMD_RESERVED_15:
    case WDMIF_CMD_RESERVED_16:
    case WDMIF_CMD_RESERVED_21:
        return;
    default:
        break;
    }
    if (block == NULL) {
        return;
    }
    PWDMIF_VALUE_BLOCK value = (PWDMIF_VALUE_BLOCK)block;
    switch (command) {
    case WDMIF_CMD_SET_CALLBACK:
        SetCallback(core, (PWDMIF_CALLBACK_BLOCK)block);
        break;
    case WDMIF_CMD_SET_ENTRY:
        SetEntry(core, (PWDMIF_ENTRY_BLOCK)block);
        break;
    case WDMIF_CMD_SET_BUFFER:
        SetBuffer(usb, (PWDMIF_BUFFER_BLOCK)block);
        break;
    case WDMIF_CMD_START:
        StartChannels(core, (PWDMIF_CHANNEL_BLOCK)block);
        break;
    case WDMIF_CMD_STOP:
        StopChannels(core, (PWDMIF_CHANNEL_BLOCK)block);
        break;
    case WDMIF_CMD_SET_FORMAT:
        SetFormat(usb, (PWDMIF_FORMAT_BLOCK)block);
        break;
    case WDMIF_CMD_QUERY_RATE: {
        PWDMIF_RATE_BLOCK rate = (PWDMIF_RATE_BLOCK)block;
        rate->Rate = usb->QuerySampleRate(rate->Requested);
        break;
    }
    case WDMIF_CMD_GET_PORT_STATUS:
        core->PortOpenCount[0] = 0;
        core->PortOpenCount[1] = 0;
        value->Value = 0;
        break;
    case WDMIF_CMD_WRITE_BYTE:
        value->Value2 = 1;
        break;
    case WDMIF_CMD_READ_BYTE:
        value->Value2 = 0xFFFF;
        break;
    case WDMIF_CMD_OPEN_PORT:
        OpenPort(core, value);
        break;
    case WDMIF_CMD_GET_PERIOD:
        value->Value = usb->GetBufferSize();
        break;
    case WDMIF_CMD_MIXER_EDIT:
        MixerEdit(core, (PWDMIF_MIXER_BLOCK)block);
        break;
    case WDMIF_CMD_GET_POSITION:
        ((PWDMIF_POSITION_BLOCK)block)->Position = 0;
        break;
    case WDMIF_CMD_GET_CHANNELS:
        value->Value = 4;
        value->Value2 = 6;
        break;
    case WDMIF_CMD_GET_BITS:
        value->Value = 32;
        value->Value2 = 32;
        break;
    case WDMIF_CMD_QUERY_FRESH_START:
        value->Value = InterlockedExchange(&core->FreshStart, 0) != 0 ? 1 : 0;
        break;
    case WDMIF_CMD_SET_IRP_NUMBER:
        usb->SetIrpNumber(value->Value);
        break;
    default:
        break;
    }
}
