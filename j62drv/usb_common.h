// CUsbCommon: the USB engine object of one started J62. It owns everything that touches the
// USB device: descriptors, configuration and pipes, the streaming alternate settings, the
// sample rate, the settings blob, the two isochronous streams and the client tables of the
// mixing engine.
#pragma once
#include "driver.h"

struct _AUDIO_CORE;
struct _MIXER_APPLY;
class CUsbCommon;

// Where one channel of one half of a double buffer lies: its first 32-bit sample and the
// distance between samples in 32-bit words.
typedef struct _CLIENT_BUFFER {
    PVOID Buffer; // NULL = none
    ULONG Stride;
} CLIENT_BUFFER, *PCLIENT_BUFFER;

#define ENGINE_CLIENTS        4
#define ENGINE_DIRECTIONS     2
#define ENGINE_CHANNELS       6
#define ENGINE_HALVES         2
#define ENGINE_MAX_PIPES      30
#define ENGINE_URB_BUFFERS    20 // 0-9 playback, 10-19 capture
#define ENGINE_TRANSFERS      10 // per stream
#define ENGINE_DEVICE_CHANNELS 12
#define ENGINE_FIFO_SLOTS     10

#define ENGINE_AREA_BYTES     0x3F000 // engine part of the audio buffer
#define AUDIO_BUFFER_BYTES    0x40000 // engine area + the status block's page
#define TRANSFER_AREA_BYTES   204800  // the 20 transfer buffers with 6 + 4 channels
#define CHANNEL_AREA_BYTES    2048    // 512 samples of 32 bits

#define RATE_44100 44100
#define RATE_48000 48000

// The streaming interfaces and the sampling-frequency endpoints of the device.
#define STREAMING_INTERFACE_1 1
#define STREAMING_INTERFACE_2 2
#define PLAYBACK_ENDPOINT     0x01
#define CAPTURE_ENDPOINT      0x81

// Recipients of GetDescriptor.
#define DESCRIPTOR_RECIPIENT_DEVICE    0
#define DESCRIPTOR_RECIPIENT_INTERFACE 1
#define DESCRIPTOR_RECIPIENT_ENDPOINT  2

#define DESCRIPTOR_RETRIES 2

// One transfer in flight of a stream.
typedef struct _USB_TRANSFER_CHANNEL {
    PUCHAR First;  // the channel's first sample in Buffer
    ULONG Stride;  // in device samples
} USB_TRANSFER_CHANNEL;

struct _USB_STREAM;

typedef struct _USB_TRANSFER {
    ULONG Index;
    PIRP Irp;
    struct _URB_ISOCH_TRANSFER* Urb;
    PUCHAR Buffer;
    ULONG BufferBytes;
    USB_TRANSFER_CHANNEL Channels[ENGINE_CHANNELS];
    struct _USB_STREAM* StreamObject;
    // Beyond the described members: the URB's allocated size, the frames of the playback URB
    // being prepared and which of its packets carry one frame more, and the number of URBs in a
    // row that failed on the bus.
    ULONG UrbBytes;
    ULONG Frames;
    ULONG ExtraMask;
    ULONG ErrorRun;
} USB_TRANSFER, *PUSB_TRANSFER;

// One running isochronous pipe.
typedef struct _USB_STREAM {
    CUsbCommon* UsbCommon;
    ULONG Direction;
    volatile LONG Pending;
    KEVENT Event;
    PDEVICE_OBJECT Device;
    PUSBD_PIPE_INFORMATION Pipe;
    PUSB_TRANSFER Transfers[ENGINE_TRANSFERS];
    // Beyond the described members: the number of transfers made, the stop flag that keeps a
    // completion from resubmitting once FreeStream runs, and the lock that retires a transfer.
    ULONG TransferCount;
    volatile LONG Stopping;
    KSPIN_LOCK Lock;
} USB_STREAM, *PUSB_STREAM;

class CUsbCommon {
public:
    // The caller allocates (nonpaged, TAG_ENGINE) and zero-fills the memory.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    CUsbCommon(PDEVICE_OBJECT fdo, PDEVICE_OBJECT lowerDevice, struct _AUDIO_CORE* core);
    ~CUsbCommon();

    NTSTATUS Init(PUCHAR audioBuffer, PCTL_STATUS_BLOCK statusBlock, ULONG transferAreaBytes);

    // USB requests (PASSIVE_LEVEL).
    NTSTATUS SubmitUrbSync(PURB urb);
    NTSTATUS GetDescriptor(ULONG recipient, UCHAR descriptorType, UCHAR index, USHORT languageId,
                           ULONG retries, ULONG length, PVOID* buffer);
    NTSTATUS SelectConfiguration();
    NTSTATUS SelectInterface(UCHAR interfaceNumber, UCHAR alternateSetting);
    NTSTATUS SelectStreamingAlts();
    NTSTATUS SelectZeroBandwidth();
    NTSTATUS SetDeviceSampleRate(ULONG rate);
    // The rate request of a stream start or restart: a rate the device refuses leaves the
    // device, the geometry, the status block and Settings at `fallback`, which is sent again.
    NTSTATUS SetDeviceSampleRateOrKeep(ULONG rate, ULONG fallback);
    // Alternate setting 1 of both streaming interfaces (16-bit samples): the geometry for it,
    // then the selection on the device.
    VOID SelectDefaultStreaming();

    // Sample rate.
    NTSTATUS SetSamplerate(ULONG rate, ULONG formatTag);
    NTSTATUS ChangeSampleRate(ULONG rate);
    ULONG QuerySampleRate(ULONG requested);
    VOID SetFormatTag(ULONG tag);
    VOID SetSampleBits(ULONG bits, ULONG direction);
    // The smallest buffer size that delivers the rate exactly: one packet's frames (45 at
    // 44100 Hz, 48 at 48000 Hz).
    static ULONG MinBufferSize(ULONG rate);
    // A buffer size below the rate's bound (in the status block, in Settings) is lifted to it;
    // TRUE when anything changed (the settings are then saved).
    BOOLEAN LiftBufferSize(ULONG rate);

    // Channel counts.
    ULONG GetChannels(ULONG direction);
    ULONG GetDescriptorChannels(ULONG direction);

    // Settings blob (mixer_settings.cpp).
    // STATUS_SUCCESS, or the failure of the first Feature Unit request that failed (the fields
    // concerned keep their old values, in Settings and in the caller's record), or of a rate
    // the device refused.
    NTSTATUS SetMixer(PCTL_MIXER_SETTINGS settings);
    NTSTATUS LoadMixer(PCTL_MIXER_SETTINGS settings);
    VOID LiftSettingsBufferSize(PCTL_MIXER_SETTINGS settings);
    PCTL_MIXER_SETTINGS GetMixer();
    NTSTATUS SaveMixer(PCTL_MIXER_SETTINGS settings, ULONG length);
    VOID LoadStoredMixer(PCTL_MIXER_SETTINGS settings);
    static VOID DefaultMixer(PCTL_MIXER_SETTINGS settings);
    VOID ApplyStripChanges(PCTL_MIXER_SETTINGS settings, struct _MIXER_APPLY* apply);
    VOID QueueMixerChange(ULONG sno, ULONG node, LONG left, LONG right);
    ULONG ReadByte(ULONG value);
    NTSTATUS SetInputGain(LONG channel, LONG step);
    NTSTATUS SetTrimVolume(LONG channel, LONG step);
    NTSTATUS SetTrimMute(LONG channel, LONG value);
    NTSTATUS SetOutputVolume(LONG channel, LONG step);
    NTSTATUS SetOutputMute(LONG channel, LONG value);

    // Isochronous engine (iso_engine.cpp).
    NTSTATUS ComputeGeometry();
    NTSTATUS StartStreams();
    NTSTATUS StopStreams();
    NTSTATUS FreeStream(PUSB_STREAM stream);
    NTSTATUS CreateStream(ULONG direction, PUSB_STREAM stream, PUSBD_PIPE_INFORMATION pipe);
    NTSTATUS CreateTransfer(ULONG direction, PUSB_STREAM stream, ULONG index);
    NTSTATUS UsbPrepareUrb(ULONG direction, PUSB_TRANSFER transfer);
    NTSTATUS ConvertPackets(ULONG direction, PUSB_TRANSFER transfer);
    VOID PlanPlaybackUrb(PUSB_TRANSFER transfer, BOOLEAN fromHalves);
    VOID DropCarry();
    VOID DeliverCaptureHalf();
    VOID AsioSwitched();
    BOOLEAN AsioPaced();
    VOID ResetAsioFifo();
    VOID PushAsioFifo(ULONG half, ULONG mask, ULONG switchNumber);
    // The work of the completion routines on a transfer that goes on circulating (at
    // DISPATCH_LEVEL or below; each takes its direction's lock).
    NTSTATUS RefillCapture(PUSB_TRANSFER transfer);
    NTSTATUS RefillPlayback(PUSB_TRANSFER transfer);
    ULONG TransferAreaBytes(ULONG direction);
    BOOLEAN StreamsExist();

    // Clients, mixing, FIFOs, meters (client_mixing.cpp).
    VOID SetClientBuffer(ULONG slot, ULONG direction, ULONG channel, ULONG half, PVOID buffer,
                         ULONG stride);
    // The same for a half that holds `frames` samples at its stride (the ASIO halves, whose
    // room is what is left of the shared buffer).
    VOID SetClientBufferFrames(ULONG slot, ULONG direction, ULONG channel, ULONG half, PVOID buffer,
                               ULONG stride, ULONG frames);
    ULONG StartStream(ULONG slot, ULONG direction, ULONG channel, ULONG start);
    NTSTATUS RunEngine(ULONG start);
    BOOLEAN IsChannelActive(ULONG slot, ULONG direction, ULONG channel);
    BOOLEAN AnyChannelStarted();
    // A channel is started (or kept for D0 after a stop of the whole engine) or streams run:
    // the buffer size cannot change.
    BOOLEAN StreamsRunning();
    // Stop, reselect, recompute the geometry and start again (the IRP number or settings
    // changed under running streams). Streams that do not run are not started: channels kept
    // for D0 resume only at D0.
    VOID RestartStreams();
    BOOLEAN IsAsioAlive();
    NTSTATUS AsioOutputReady(ULONG half);
    NTSTATUS SetIrpNumber(ULONG count);
    ULONG GetBufferSize();
    NTSTATUS SetBufferSize(ULONG size);
    VOID DistributeCapture(ULONG completedHalf);
    VOID MixPlayback(ULONG half);
    VOID UpdatePeak(PCLIENT_BUFFER buffer, ULONG direction, ULONG channel, ULONG frames);
    PCLIENT_BUFFER TakeRoutedSlot(ULONG slot, ULONG channel, BOOLEAN inputFed, BOOLEAN* take);
    VOID ClearPeaks();
    NTSTATUS ResetStreamBuffers();
    NTSTATUS AllocRoutingFifos();
    NTSTATUS AllocAsioFifo();

    // The engine mutex: control operations that start, stop or reconfigure the streams run
    // one at a time. Recursive (a settings apply changes the rate).
    VOID EngineLock();
    VOID EngineUnlock();

    // The engine's own copies of the values it publishes in the status block (user processes
    // can write the block, so it is never read back).
    VOID PublishSampleRate(ULONG rate);
    VOID PublishBufferSize(ULONG size);
    VOID PublishIrpNumber(ULONG count);

    NTSTATUS ReadStringDescriptor(UCHAR index);
    NTSTATUS WalkFormats();
    VOID LayOutAudioBuffer();
    VOID FreeInterfaceInfo();

    // Members, in the order the engine is described.
    PDEVICE_OBJECT Fdo;
    PDEVICE_OBJECT LowerDevice;
    PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    PUSBD_INTERFACE_INFORMATION* InterfaceInfo;
    PUSBD_PIPE_INFORMATION Pipes[ENGINE_MAX_PIPES];
    ULONG PipeCount;
    PUSB_STREAM m_pOutStreamObject;
    PUSB_STREAM m_pInStreamObject;
    struct _AUDIO_CORE* Core;
    PUCHAR UrbBuffers[ENGINE_URB_BUFFERS];
    CLIENT_BUFFER ClientBuffers[ENGINE_CLIENTS][ENGINE_DIRECTIONS][ENGINE_CHANNELS][ENGINE_HALVES];
    CLIENT_BUFFER RoutingFifos[ROUTE_GROUPS][ENGINE_CHANNELS][ENGINE_FIFO_SLOTS];
    PVOID RoutingFifoPool;
    ULONG RoutingFifoBytes;
    CLIENT_BUFFER PlaybackHalves[ENGINE_HALVES][ENGINE_DEVICE_CHANNELS];
    CLIENT_BUFFER CaptureHalves[ENGINE_HALVES][ENGINE_DEVICE_CHANNELS];
    CLIENT_BUFFER PlaybackCarry[ENGINE_DEVICE_CHANNELS];
    ULONG CarryFrames;
    // With interleaved halves the carried frames stay where they are: frames CarryStart on of
    // half CarryHalf (the one just left), cleared once they went out (CarryInHalf 1); otherwise
    // they were copied to PlaybackCarry.
    ULONG CarryInHalf;
    ULONG CarryHalf;
    ULONG CarryStart;
    ULONG PlaybackPosition;
    ULONG CapturePosition;
    CLIENT_BUFFER AsioFifo[ENGINE_FIFO_SLOTS][ENGINE_CHANNELS];
    PVOID AsioFifoPool;
    ULONG AsioFifoBytes;
    ULONG AsioFifoActive;
    ULONG AsioFifoWrite;
    ULONG AsioFifoRead;
    ULONG AsioFifoFill;
    LONG ClientHalf[ENGINE_CLIENTS][ENGINE_DIRECTIONS][ENGINE_CHANNELS];
    LONG FifoWrite[ENGINE_CLIENTS][ENGINE_DIRECTIONS][ENGINE_CHANNELS];
    LONG FifoRead[ENGINE_CLIENTS][ENGINE_DIRECTIONS][ENGINE_CHANNELS];
    ULONG ChannelMasks[ENGINE_CLIENTS][ENGINE_DIRECTIONS];
    CTL_MIXER_SETTINGS Settings;
    CTL_MIXER_SETTINGS PendingMixer;
    volatile LONG MixerThreadActive;
    // The last deferred edit (under the pending-edit lock), and 1 while it waits for a thread
    // slot: the applying thread that finishes first applies it.
    WDMIF_MIXER_BLOCK PendingEdit;
    ULONG MixerEditWaiting;
    PUCHAR AudioBuffer;
    PCTL_STATUS_BLOCK StatusBlock;
    ULONG OutChannels;
    ULONG InChannels;
    ULONG DescOutChannels;
    ULONG DescInChannels;
    ULONG InBytesPerSample;
    ULONG OutBytesPerSample;
    UCHAR Interface2Alt;
    UCHAR Interface1Alt;
    ULONG LastFormatTag;
    ULONG OutUrbBytes;
    ULONG InUrbBytes;
    ULONG OutPacketBytes;
    ULONG InPacketBytes;
    ULONG OutPacketsPerUrb;
    ULONG InPacketsPerUrb;
    ULONG RateAccumulator;
    ULONG OutFramesPerUrb;
    ULONG PlaybackHalf;
    ULONG CaptureHalfIndex;
    ULONG MixPending;
    ULONG CaptureReady;
    KSPIN_LOCK OutLock;
    KSPIN_LOCK InLock;
    ULONG StreamingAltsSelected;
    ULONG AsioMixed;
    ULONG FormatTag;

    // Beyond the described members: the engine's own copies of what it publishes in the
    // status block, its locks, and whether Settings holds loaded settings.
    ULONG CurrentSampleRate;
    ULONG CurrentBufferSize;
    ULONG CurrentIrpNumber;
    // The rate the device was last seen to take on both endpoints (the loaded rate at Init).
    ULONG AcceptedSampleRate;
    KMUTEX EngineMutex;
    KMUTEX PendingMixerLock;
    BOOLEAN SettingsLoaded;
    // Guards the routing FIFOs' slots and indexes, which the mix (under OutLock) and the capture
    // distribution (under InLock) both write; taken inside either lock, never around them.
    KSPIN_LOCK FifoLock;
    // Per routing FIFO fed only by client outputs: 1 once its reader has a half in reserve, so
    // that the phase of the playback halves against the capture halves never makes it read a
    // slot the mix has not written yet.
    ULONG FifoPrimed[ENGINE_CLIENTS][ENGINE_CHANNELS];
    // The samples each client half holds (0: none): the buffer size it was attached at, for an
    // ASIO half its room in the shared buffer. A channel whose halves are shorter than the
    // current size never starts, and the engine never uses such a half.
    ULONG ClientBufferFrames[ENGINE_CLIENTS][ENGINE_DIRECTIONS][ENGINE_CHANNELS][ENGINE_HALVES];
    BOOLEAN ClientBuffersFit(ULONG slot, ULONG direction, ULONG channel);
    // Whether every started (or kept) channel's halves hold `size` samples: a change that
    // would lift the buffer size past them is refused.
    BOOLEAN StartedChannelsFit(ULONG size);
    // A client half the engine may use at `frames` samples: NULL when there is none or when it
    // was attached for fewer.
    PCLIENT_BUFFER UsableHalf(ULONG slot, ULONG direction, ULONG channel, ULONG half, ULONG frames);
    // The ASIO host's period: buffer switches delivered since its channels started (counted up
    // to 2). From a bus frame after the second one on (AsioHostPaced), the mix takes each host
    // half one period after the switch that handed it over: from the ASIO output FIFO when the
    // host calls outputReady (AsioReadySeen), else the half it was handed at the switch before.
    // A host half not yet mixed when the switch that hands it over again comes is copied to the
    // FIFO first (AsioFifoSwitch names the switch of each such slot): the mix's phase against the
    // switches moves by a bus frame, which halves of one packet make a whole period.
    ULONG AsioSwitches;
    ULONG AsioSwitchCount;
    ULONG AsioPacedMixes;
    ULONG AsioFifoSwitch[ENGINE_FIFO_SLOTS];
    ULONG AsioReadySeen;
    ULONG AsioHostPaced;
    ULONGLONG AsioPaceTime;
};
