// AUDIO_CORE: the per-device object of a started J62. It owns the USB engine object, the audio
// buffer with the status block in its last page, the user events, the direct-call tables and
// the status block's user mappings. Beside it, the driver-wide ASIO shared buffer.
#pragma once
#include "driver.h"

class CUsbCommon;

// A mapping of the status block into a user process; empty when Mdl is NULL.
typedef struct _USER_MAPPING {
    PMDL Mdl;
    PVOID UserAddress;
    PEPROCESS Process;      // referenced
    PFILE_OBJECT FileObject; // the handle through which it was requested
} USER_MAPPING, *PUSER_MAPPING;

// Opaque mapping handles given to the requester: they name the slot.
#define MAPPING_HANDLE_PANEL 1
#define MAPPING_HANDLE_ASIO  2

typedef struct _WDMIF_ENTRY {
    ULONG64 Value1;
    ULONG64 Value2;
} WDMIF_ENTRY;

#define MIXER_THREAD_SLOTS 4

typedef struct _AUDIO_CORE {
    PUCHAR AudioBuffer;
    PCTL_STATUS_BLOCK StatusBlock;
    USER_MAPPING PanelMapping;
    USER_MAPPING AsioMapping;
    LONG PortOpenCount[WDMIF_PORTS];
    WDMIF_ENTRY EntryTable[WDMIF_ENTRIES];
    WDMIF_CALLBACK_ENTRY CallbackTable[WDMIF_DIRECTIONS][WDMIF_PAIRS][WDMIF_PINS];
    PKEVENT Events[CTL_EVENT_SLOTS];
    volatile LONG FreshStart;
    CUsbCommon* Usb;
    // The event-table spin lock: guards Events and CallbackTable.
    KSPIN_LOCK EventLock;
    // Serialises map, unmap and release of the two status-block mappings.
    KMUTEX MappingLock;
    // On the driver-wide list of cores with ASIO halves in the shared buffer (NULL: not).
    LIST_ENTRY AsioLink;
    // The threads that apply deferred mixer edits (referenced thread objects, NULL = free
    // slot), under the engine's pending-edit lock; the core waits for them before it goes.
    PVOID MixerThreads[MIXER_THREAD_SLOTS];
    // The handles through which each event slot was registered, each ASIO channel started
    // [direction][channel] and the engine run asked for (CTL_ASIO_RUN_ENGINE): the clean-up of a
    // handle withdraws and stops what it did. Under the event-table lock (events) and the
    // engine mutex (channels, run).
    PFILE_OBJECT EventOwners[CTL_EVENT_SLOTS];
    PFILE_OBJECT AsioChannelOwners[2][6];
    PFILE_OBJECT EngineRunOwner;
    // Applying threads not yet ended (referenced or not), and the event set when none is left.
    volatile LONG MixerThreadsRunning;
    KEVENT MixerThreadsDone;
} AUDIO_CORE, *PAUDIO_CORE;

// The status block lies in the last page of the audio buffer, after the engine area.
#define STATUS_BLOCK_OFFSET 0x3F000

// The driver-wide ASIO shared buffer.
typedef struct _ASIO_SHARED_BUFFER {
    PMDL Mdl;
    PVOID KernelAddress;
    PVOID UserAddress;
    PEPROCESS Process;       // referenced
    PFILE_OBJECT FileObject;
    SIZE_T Bytes;            // whole pages
} ASIO_SHARED_BUFFER, *PASIO_SHARED_BUFFER;

// Largest ASIO shared buffer a host may ask for.
#define ASIO_BUFFER_MAX_BYTES (4u * 1024u * 1024u)

extern PASIO_SHARED_BUFFER AsioSharedBuffer;

// Life cycle.
PAUDIO_CORE CreateCore(PDEVICE_OBJECT fdo, PDEVICE_OBJECT lowerDevice, NTSTATUS* status);
NTSTATUS CoreInit(PAUDIO_CORE core, PDEVICE_OBJECT fdo, PDEVICE_OBJECT lowerDevice);
VOID CoreDestroy(PAUDIO_CORE core);
VOID DestroyCore(PAUDIO_CORE core);
VOID CoreStopNotify(PAUDIO_CORE core);

// Events.
VOID CoreSetNotifyEvent(PAUDIO_CORE core, ULONG slot, PKEVENT event, PFILE_OBJECT owner);
// IRP_MJ_CLEANUP of a handle: stops the ASIO channels and the engine run started through it,
// withdraws the events registered through it, then releases its mappings.
VOID CoreReleaseHandle(PAUDIO_CORE core, PFILE_OBJECT fileObject);
VOID NotifySettingsChanged(PAUDIO_CORE core);
VOID NotifyCaptureHalf(PAUDIO_CORE core);
VOID NotifyPlaybackHalf(PAUDIO_CORE core);

// Status block mappings (user_mappings.cpp).
VOID MapStatusBlockPanel(PAUDIO_CORE core, PFILE_OBJECT fileObject, ULONG map, PULONG64 mappingHandle,
                         PULONG64 userAddress);
VOID MapStatusBlockAsio(PAUDIO_CORE core, PFILE_OBJECT fileObject, ULONG map, PULONG64 mappingHandle,
                        PULONG64 userAddress);
VOID CoreReleaseHandleMappings(PAUDIO_CORE core, PFILE_OBJECT fileObject);
VOID CoreReleaseAllMappings(PAUDIO_CORE core);

// ASIO shared buffer (user_mappings.cpp). Callers hold the ASIO buffer lock.
VOID AsioBufferLockInitialize();
VOID AsioBufferLock();
VOID AsioBufferUnlock();
PASIO_SHARED_BUFFER CreateAsioBuffer(SIZE_T size, PFILE_OBJECT fileObject);
VOID DeleteAsioBuffer(PASIO_SHARED_BUFFER buffer);
BOOLEAN AsioTranslateAddress(ULONG64 hostAddress, SIZE_T length, PVOID* kernelAddress);
// Before the shared buffer goes, the ASIO channels pointing into it are stopped and detached on
// every device (control_ioctl.cpp; caller holds the ASIO buffer lock). A destroyed core leaves
// the list of cores concerned.
VOID AsioDetachChannels(PASIO_SHARED_BUFFER buffer);
VOID AsioForgetCore(PAUDIO_CORE core);

// The control requests (control_ioctl.cpp).
NTSTATUS ControlIoctl(PAUDIO_CORE core, PCTL_REQUEST request, PFILE_OBJECT fileObject, KPROCESSOR_MODE requestorMode);

// Forwarders to the engine.
PCTL_MIXER_SETTINGS CoreGetSettings(PAUDIO_CORE core);
NTSTATUS CoreApplySettings(PAUDIO_CORE core, PCTL_MIXER_SETTINGS settings);
NTSTATUS CoreLoadSettings(PAUDIO_CORE core, PCTL_MIXER_SETTINGS settings);
NTSTATUS CoreSaveSettings(PAUDIO_CORE core, PCTL_MIXER_SETTINGS settings);
// `frames`: the samples the half has room for at its stride.
VOID CoreSetAsioBuffer(PAUDIO_CORE core, ULONG direction, ULONG channel, ULONG half, PVOID buffer,
                       ULONG stride, ULONG frames);
ULONG CoreStartStopAsioPacked(PAUDIO_CORE core, ULONG mask, ULONG start);
ULONG CoreStartStopAsio(PAUDIO_CORE core, ULONG outputMask, ULONG inputMask, ULONG start);
ULONG CoreChannelCount(PAUDIO_CORE core, ULONG inputs);
ULONG CoreGetActiveClient(PAUDIO_CORE core);
ULONG CoreGetBufferSize(PAUDIO_CORE core);
ULONG CoreSetBufferSize(PAUDIO_CORE core, ULONG size, ULONG refuseIfBusy);
NTSTATUS CoreSetFormat(PAUDIO_CORE core, ULONG rate, ULONG bits, ULONG formatTag, ULONG direction);
