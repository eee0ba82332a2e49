// The client side of the engine: client buffers, started channels and the engine's start and
// stop, the playback mix with saturation, the distribution of capture halves, the NexaROUTE
// routing FIFOs, the ASIO output FIFO, the peak meters, IRP number and buffer size.
#include "usb_common.h"
#include "audio_core.h"
#include "sample_blocks.h"

#define FIFO_NEXT(index) (((index) + 1) % ENGINE_FIFO_SLOTS)

// Largest buffer size: the halves hold 512 samples. The smallest is one packet of the rate.
#define ENGINE_MAX_BUFFER_SIZE 512

// ---------------------------------------------------------------------------------------------
// Sample loops over one channel half: a base pointer and a stride in 32-bit words.

// Both positive: limited to 0x7FFFFFFF; both negative: to 0x80000000; mixed signs cannot
// overflow. In 32-bit integer steps without a branch, so that the loops over it vectorise
// (SSE2 is enough).
static inline LONG SaturatingAdd(LONG destination, LONG source)
{
    ULONG a = (ULONG)destination;
    ULONG sum = a + (ULONG)source;
    // Overflow: both operands have one sign and the sum the other.
    ULONG overflow = (ULONG)((LONG)((a ^ sum) & ((ULONG)source ^ sum)) >> 31);
    ULONG limit = (a >> 31) + 0x7FFFFFFFu; // 0x7FFFFFFF above 0, 0x80000000 below
    return (LONG)((sum & ~overflow) | (limit & overflow));
}

// The loops over one channel, with the strides as constants where they are the common ones
// (interleaved frames of 1, 2, 4 or 6 channels), as a variable otherwise. They stay scalar: the
// vectors the compiler would gather for a stride through the stack cost more than they save
// (each waits for its own stores to forward). The contiguous blocks are the vector loops.
#if defined(__clang__)
#define SCALAR_LOOP // clang has no per-function optimize attribute (its test and fuzz builds)
#else
#define SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))
#endif

template <SIZE_T To, SIZE_T From>
SCALAR_LOOP static inline VOID CopyStrided(LONG* to, const LONG* from, ULONG frames, SIZE_T toStride, SIZE_T fromStride)
{
    SIZE_T ts = To ? To : toStride;
    SIZE_T fs = From ? From : fromStride;
    for (SIZE_T j = 0; j < frames; j++) {
        to[j * ts] = from[j * fs];
    }
}

template <SIZE_T To, SIZE_T From>
SCALAR_LOOP static inline VOID AddStrided(LONG* to, const LONG* from, ULONG frames, SIZE_T toStride, SIZE_T fromStride)
{
    SIZE_T ts = To ? To : toStride;
    SIZE_T fs = From ? From : fromStride;
    for (SIZE_T j = 0; j < frames; j++) {
        to[j * ts] = SaturatingAdd(to[j * ts], from[j * fs]);
    }
}

template <template <SIZE_T, SIZE_T> class Op, SIZE_T To>
static inline VOID ByFromStride(LONG* to, const LONG* from, ULONG frames, SIZE_T toStride, SIZE_T fromStride)
{
    switch (fromStride) {
    case 1: Op<To, 1>::Run(to, from, frames, toStride, fromStride); break;
    case 2: Op<To, 2>::Run(to, from, frames, toStride, fromStride); break;
    case 4: Op<To, 4>::Run(to, from, frames, toStride, fromStride); break;
    case 6: Op<To, 6>::Run(to, from, frames, toStride, fromStride); break;
    default: Op<To, 0>::Run(to, from, frames, toStride, fromStride); break;
    }
}

template <template <SIZE_T, SIZE_T> class Op>
static inline VOID ByStrides(LONG* to, const LONG* from, ULONG frames, SIZE_T toStride, SIZE_T fromStride)
{
    switch (toStride) {
    case 1: ByFromStride<Op, 1>(to, from, frames, toStride, fromStride); break;
    case 4: ByFromStride<Op, 4>(to, from, frames, toStride, fromStride); break;
    case 6: ByFromStride<Op, 6>(to, from, frames, toStride, fromStride); break;
    default: ByFromStride<Op, 0>(to, from, frames, toStride, fromStride); break;
    }
}

template <SIZE_T To, SIZE_T From> struct CopyOp {
    static VOID Run(LONG* to, const LONG* from, ULONG frames, SIZE_T ts, SIZE_T fs)
    {
        CopyStrided<To, From>(to, from, frames, ts, fs);
    }
};

template <SIZE_T To, SIZE_T From> struct AddOp {
    static VOID Run(LONG* to, const LONG* from, ULONG frames, SIZE_T ts, SIZE_T fs)
    {
        AddStrided<To, From>(to, from, frames, ts, fs);
    }
};

static inline LONG* Samples(PCLIENT_BUFFER buffer)
{
    return (LONG*)buffer->Buffer;
}

SCALAR_LOOP static VOID CopyChannel(PCLIENT_BUFFER destination, PCLIENT_BUFFER source, ULONG frames)
{
    if (destination->Stride == 1 && source->Stride == 1) {
        RtlCopyMemory(destination->Buffer, source->Buffer, (SIZE_T)frames * sizeof(LONG));
        return;
    }
    ByStrides<CopyOp>(Samples(destination), Samples(source), frames, destination->Stride, source->Stride);
}

SCALAR_LOOP static VOID AddChannel(PCLIENT_BUFFER destination, PCLIENT_BUFFER source, ULONG frames)
{
    ByStrides<AddOp>(Samples(destination), Samples(source), frames, destination->Stride, source->Stride);
}

static VOID ZeroChannel(PCLIENT_BUFFER buffer, ULONG frames)
{
    LONG* to = Samples(buffer);
    SIZE_T stride = buffer->Stride;
    if (stride == 1) {
        RtlZeroMemory(to, (SIZE_T)frames * sizeof(LONG));
        return;
    }
    for (SIZE_T j = 0; j < frames; j++) {
        to[j * stride] = 0;
    }
}

static inline BOOLEAN Present(PCLIENT_BUFFER buffer)
{
    return buffer != NULL && buffer->Buffer != NULL;
}

// Whether `channels` channel halves are the interleaved frames of one block: channel c at word
// c of each frame of `channels` words. Then one contiguous pass does the work of all of them.
static inline BOOLEAN InterleavedBlock(PCLIENT_BUFFER* set, ULONG channels)
{
    if (channels == 0 || !Present(set[0])) {
        return FALSE;
    }
    PUCHAR base = (PUCHAR)set[0]->Buffer;
    for (ULONG c = 0; c < channels; c++) {
        if (set[c] == NULL || (PUCHAR)set[c]->Buffer != base + 4 * c || set[c]->Stride != channels) {
            return FALSE;
        }
    }
    return TRUE;
}

// The meters' magnitude: x for x >= 0, -x - 1 (the complement) below 0.
static inline LONG Magnitude(LONG x)
{
    return x ^ (x >> 31);
}

// The peaks of every channel of an interleaved block, in one pass.
template <ULONG Channels>
static VOID BlockPeaksOf(const LONG* block, ULONG frames, LONG* peaks)
{
    LONG p[Channels];
    for (ULONG c = 0; c < Channels; c++) {
        p[c] = 0;
    }
    for (SIZE_T j = 0; j < frames; j++) {
        for (ULONG c = 0; c < Channels; c++) {
            LONG m = Magnitude(block[j * Channels + c]);
            p[c] = m > p[c] ? m : p[c];
        }
    }
    for (ULONG c = 0; c < Channels; c++) {
        peaks[c] = p[c];
    }
}

static VOID BlockPeaks(const LONG* block, ULONG frames, ULONG channels, LONG* peaks)
{
    switch (channels) {
    case 4: BlockPeaksOf<4>(block, frames, peaks); break;
    case 6: BlockPeaksOf<6>(block, frames, peaks); break;
    default:
        for (ULONG c = 0; c < channels; c++) {
            LONG p = 0;
            for (SIZE_T j = 0; j < frames; j++) {
                LONG m = Magnitude(block[j * channels + c]);
                p = m > p ? m : p;
            }
            peaks[c] = p;
        }
        break;
    }
}

static VOID CopyBlock(LONG* to, const LONG* from, SIZE_T count)
{
    RtlCopyMemory(to, from, count * sizeof(LONG));
}

static VOID AddBlock(LONG* to, const LONG* from, SIZE_T count)
{
    for (SIZE_T i = 0; i < count; i++) {
        to[i] = SaturatingAdd(to[i], from[i]);
    }
}

// The destination of a route entry, when it names one.
static inline BOOLEAN RouteTarget(const CTL_ROUTE_ENTRY* entry, ULONG* group, ULONG* index)
{
    LONG g = entry->PeerGroup;
    LONG p = entry->PeerIndex;
    if (g < 0 || g >= ROUTE_GROUPS || p < 0 || p >= ENGINE_CHANNELS) {
        return FALSE;
    }
    *group = (ULONG)g;
    *index = (ULONG)p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Client buffers and channels

// A buffer detached (NULL) or replaced while the engine runs is swapped under the direction's
// lock: once this returns, no completion uses the old one, and its owner may free it.
VOID CUsbCommon::SetClientBuffer(ULONG slot, ULONG direction, ULONG channel, ULONG half, PVOID buffer,
                                 ULONG stride)
{
    SetClientBufferFrames(slot, direction, channel, half, buffer, stride, CurrentBufferSize);
}

VOID CUsbCommon::SetClientBufferFrames(ULONG slot, ULONG direction, ULONG channel, ULONG half, PVOID buffer,
                                       ULONG stride, ULONG frames)
{
    if (slot >= ENGINE_CLIENTS || direction >= ENGINE_DIRECTIONS || channel >= ENGINE_CHANNELS ||
        half >= ENGINE_HALVES) {
        return;
    }
    PKSPIN_LOCK lock = direction == DIR_OUT ? &OutLock : &InLock;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(lock);
    ClientBuffers[slot][direction][channel][half].Buffer = buffer;
    ClientBuffers[slot][direction][channel][half].Stride = stride;
    ClientBufferFrames[slot][direction][channel][half] = buffer != NULL ? frames : 0;
    KeReleaseSpinLock(lock, irql);
}

static BOOLEAN HalvesHold(const CLIENT_BUFFER* halves, const ULONG* frames, ULONG size)
{
    for (ULONG h = 0; h < ENGINE_HALVES; h++) {
        if (halves[h].Buffer != NULL && frames[h] < size) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOLEAN CUsbCommon::ClientBuffersFit(ULONG slot, ULONG direction, ULONG channel)
{
    return HalvesHold(ClientBuffers[slot][direction][channel], ClientBufferFrames[slot][direction][channel],
                      CurrentBufferSize);
}

BOOLEAN CUsbCommon::StartedChannelsFit(ULONG size)
{
    for (ULONG slot = 0; slot < ENGINE_CLIENTS; slot++) {
        for (ULONG direction = 0; direction < ENGINE_DIRECTIONS; direction++) {
            for (ULONG channel = 0; channel < ENGINE_CHANNELS; channel++) {
                if ((ChannelMasks[slot][direction] & (1u << channel)) != 0 &&
                    !HalvesHold(ClientBuffers[slot][direction][channel], ClientBufferFrames[slot][direction][channel],
                                size)) {
                    return FALSE;
                }
            }
        }
    }
    return TRUE;
}

PCLIENT_BUFFER CUsbCommon::UsableHalf(ULONG slot, ULONG direction, ULONG channel, ULONG half, ULONG frames)
{
    PCLIENT_BUFFER buffer = &ClientBuffers[slot][direction][channel][half];
    if (buffer->Buffer == NULL || ClientBufferFrames[slot][direction][channel][half] < frames) {
        return NULL;
    }
    return buffer;
}

// Starts (start 1) or stops (0) one channel of one client; the first started channel starts
// the engine, the last stopped one stops it. Returns the playback half being played.
ULONG CUsbCommon::StartStream(ULONG slot, ULONG direction, ULONG channel, ULONG start)
{
    if (StatusBlock == NULL) {
        return 0;
    }
    if (slot >= ENGINE_CLIENTS || direction >= ENGINE_DIRECTIONS || channel >= ENGINE_CHANNELS) {
        return PlaybackHalf;
    }
    EngineLock();
    ULONG bit = 1u << channel;
    if (start && !ClientBuffersFit(slot, direction, channel)) {
        DPRINT("[StartStream ERROR ]client %d direction %d channel %d: buffer made for %d samples, not %d\n",
               (int)slot, (int)direction, (int)channel, (int)ClientBufferFrames[slot][direction][channel][0],
               (int)CurrentBufferSize);
        ULONG refused = PlaybackHalf;
        EngineUnlock();
        return refused;
    }
    if (start) {
        BOOLEAN wasStarted = AnyChannelStarted();
        if (slot == CLIENT_ASIO) {
            KIRQL irql = KeAcquireSpinLockRaiseToDpc(&OutLock);
            ResetAsioFifo();
            KeReleaseSpinLock(&OutLock, irql);
        }
        ChannelMasks[slot][direction] |= bit;
        // Streams that run without any started channel (RunEngine) are left running.
        if (!wasStarted && !StreamsExist()) {
            SelectDefaultStreaming();
            ULONG rate = CurrentSampleRate;
            if (!NT_SUCCESS(SetDeviceSampleRateOrKeep(rate, AcceptedSampleRate))) {
                DPRINT("[StartStream ERROR KHz ]%d!!\n", (int)rate);
            }
            MixPending = 0;
            CaptureReady = 0;
            PlaybackHalf = 0;
            CaptureHalfIndex = 0;
            RateAccumulator = 0;
            if (!NT_SUCCESS(StartStreams())) {
                ChannelMasks[slot][direction] &= ~bit;
                // Back to the idle engine's zero-bandwidth settings.
                if (!AnyChannelStarted()) {
                    SelectZeroBandwidth();
                }
            }
        }
    } else {
        ChannelMasks[slot][direction] &= ~bit;
        if (!AnyChannelStarted()) {
            ResetStreamBuffers();
            StopStreams();
            SelectZeroBandwidth();
            MixPending = 0;
            CaptureReady = 0;
        } else {
            PKSPIN_LOCK lock = direction == DIR_OUT ? &OutLock : &InLock;
            KIRQL irql = KeAcquireSpinLockRaiseToDpc(lock);
            // A half attached for a shorter size than the current one was never used at it
            // and is left alone.
            for (ULONG h = 0; h < ENGINE_HALVES; h++) {
                PCLIENT_BUFFER buffer = UsableHalf(slot, direction, channel, h, CurrentBufferSize);
                if (buffer != NULL) {
                    ZeroChannel(buffer, CurrentBufferSize);
                }
            }
            KeReleaseSpinLock(lock, irql);
            ClearPeaks();
        }
    }
    ClientHalf[slot][direction][channel] = 0;
    FifoWrite[slot][direction][channel] = 0;
    FifoRead[slot][direction][channel] = 0;
    if (direction == DIR_IN) {
        FifoPrimed[slot][channel] = 0;
    }
    ULONG half = PlaybackHalf;
    EngineUnlock();
    return half;
}

// Starts or stops the whole engine without touching ChannelMasks.
NTSTATUS CUsbCommon::RunEngine(ULONG start)
{
    EngineLock();
    NTSTATUS status;
    if (start) {
        if (StreamsExist()) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            ComputeGeometry();
            SelectStreamingAlts();
            status = StartStreams();
        }
    } else {
        ResetStreamBuffers();
        StopStreams();
        SelectZeroBandwidth();
        MixPending = 0;
        CaptureReady = 0;
        status = STATUS_SUCCESS;
    }
    EngineUnlock();
    return status;
}

BOOLEAN CUsbCommon::IsChannelActive(ULONG slot, ULONG direction, ULONG channel)
{
    if (slot >= ENGINE_CLIENTS || direction >= ENGINE_DIRECTIONS || channel >= 32) {
        return FALSE;
    }
    return (ChannelMasks[slot][direction] & (1u << channel)) != 0;
}

BOOLEAN CUsbCommon::AnyChannelStarted()
{
    ULONG outMask = DescOutChannels >= 32 ? 0xFFFFFFFFu : (1u << DescOutChannels) - 1;
    ULONG inMask = DescInChannels >= 32 ? 0xFFFFFFFFu : (1u << DescInChannels) - 1;
    for (ULONG slot = 0; slot < ENGINE_CLIENTS; slot++) {
        if ((ChannelMasks[slot][DIR_OUT] & outMask) != 0 || (ChannelMasks[slot][DIR_IN] & inMask) != 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN CUsbCommon::IsAsioAlive()
{
    if (StatusBlock == NULL) {
        return FALSE;
    }
    if (ChannelMasks[CLIENT_ASIO][DIR_OUT] == 0 && ChannelMasks[CLIENT_ASIO][DIR_IN] == 0) {
        return FALSE;
    }
    return StatusBlock->AsioWatchdog <= 9;
}

VOID CUsbCommon::ResetAsioFifo()
{
    AsioFifoWrite = 0;
    AsioFifoRead = 0;
    AsioFifoFill = 0;
    AsioFifoActive = 0;
    AsioMixed = 0;
    AsioSwitches = 0;
    AsioReadySeen = 0;
    AsioHostPaced = 0;
    AsioPaceTime = 0;
    AsioSwitchCount = 0;
    AsioPacedMixes = 0;
}

// Host half `half` of the started outputs `mask` into the next ASIO FIFO slot; under OutLock,
// with room in the FIFO.
VOID CUsbCommon::PushAsioFifo(ULONG half, ULONG mask, ULONG switchNumber)
{
    ULONG slot = AsioFifoWrite % ENGINE_FIFO_SLOTS;
    for (ULONG c = 0; c < ENGINE_CHANNELS; c++) {
        if ((mask & (1u << c)) == 0) {
            continue;
        }
        PCLIENT_BUFFER source = UsableHalf(CLIENT_ASIO, DIR_OUT, c, half, CurrentBufferSize);
        PCLIENT_BUFFER destination = &AsioFifo[slot][c];
        if (source != NULL && Present(destination)) {
            CopyChannel(destination, source, CurrentBufferSize);
        }
    }
    AsioFifoSwitch[slot] = switchNumber;
    AsioFifoFill++;
    AsioFifoWrite = FIFO_NEXT(slot);
}

// A completed capture half hands the ASIO host its next half (the switch event follows).
// Under InLock; OutLock is taken inside it (nothing takes the two the other way round).
VOID CUsbCommon::AsioSwitched()
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&OutLock);
    ULONG mask = ChannelMasks[CLIENT_ASIO][DIR_OUT];
    if (mask != 0) {
        // Switch n hands over again the half of switch n - 2; a host without outputReady had its
        // period for it, and the mix that is to take it has not come yet: it is kept before the
        // host is woken to write the half again.
        ULONG n = AsioSwitchCount;
        BOOLEAN unmixed = n >= 2 && (LONG)(n - 2 - AsioPacedMixes) >= 0;
        if (AsioReadySeen == 0 && unmixed && AsioFifoFill < ENGINE_FIFO_SLOTS) {
            PushAsioFifo(n & 1, mask, n - 2);
        }
        AsioSwitchCount = n + 1;
        if (AsioSwitches < 2) {
            AsioSwitches++;
            if (AsioSwitches == 2) {
                AsioPaceTime = KeQueryInterruptTime();
            }
        }
    }
    KeReleaseSpinLock(&OutLock, irql);
}

// The host's half enters the ASIO output FIFO; a full FIFO, or output handed over before the
// first mix that took ASIO channels and before the first switch, is dropped.
NTSTATUS CUsbCommon::AsioOutputReady(ULONG half)
{
    if (half >= ENGINE_HALVES) {
        return STATUS_SUCCESS;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&OutLock);
    ULONG mask = ChannelMasks[CLIENT_ASIO][DIR_OUT];
    if (mask != 0 && (AsioMixed == 1 || AsioSwitches > 0) && AsioFifoFill < ENGINE_FIFO_SLOTS) {
        if (AsioSwitches > 0) {
            AsioReadySeen = 1;
        }
        PushAsioFifo(half, mask, AsioSwitchCount);
        for (ULONG c = 0; c < ENGINE_CHANNELS; c++) {
            if ((mask & (1u << c)) != 0) {
                ClientHalf[CLIENT_ASIO][DIR_OUT][c] = (LONG)half;
            }
        }
        AsioFifoActive = 1;
    }
    KeReleaseSpinLock(&OutLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS CUsbCommon::SetIrpNumber(ULONG count)
{
    if (StatusBlock == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    if (count > 10) {
        DPRINT("[SetIrpNumber is invalid %d!!\n", (int)count);
        count = 9;
    }
    EngineLock();
    PublishIrpNumber(count);
    Settings.IrpNumber = count;
    RestartStreams();
    EngineUnlock();
    return STATUS_SUCCESS;
}

BOOLEAN CUsbCommon::StreamsRunning()
{
    return AnyChannelStarted() || StreamsExist();
}

VOID CUsbCommon::RestartStreams()
{
    if (!StreamsExist()) {
        return;
    }
    StopStreams();
    ClearPeaks();
    SelectZeroBandwidth();
    ComputeGeometry();
    SelectStreamingAlts();
    StartStreams();
}

ULONG CUsbCommon::GetBufferSize()
{
    if (StatusBlock == NULL) {
        return 128;
    }
    return CurrentBufferSize;
}

// Refused while any channel is started or streams run: the geometry of running transfers
// cannot change under them.
NTSTATUS CUsbCommon::SetBufferSize(ULONG size)
{
    EngineLock();
    NTSTATUS status;
    if (size < MinBufferSize(CurrentSampleRate) || size > ENGINE_MAX_BUFFER_SIZE) {
        status = STATUS_INVALID_PARAMETER;
    } else if (StreamsRunning()) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        PublishBufferSize(size);
        ComputeGeometry();
        SaveMixer(&Settings, sizeof(CTL_MIXER_SETTINGS));
        status = STATUS_SUCCESS;
    }
    EngineUnlock();
    return status;
}

// ---------------------------------------------------------------------------------------------
// The mix and the distribution, once per device half, at DISPATCH_LEVEL.

// From a bus frame after the host's second switch on, the mix is paced by the host (see
// AsioSwitched); under OutLock.
BOOLEAN CUsbCommon::AsioPaced()
{
    if (AsioHostPaced == 0 && AsioSwitches >= 2 && KeQueryInterruptTime() - AsioPaceTime >= 10000) {
        AsioHostPaced = 1;
        // The first paced mix takes what the host wrote for its first switch: half 0.
        for (ULONG k = 0; k < ENGINE_CHANNELS; k++) {
            ClientHalf[CLIENT_ASIO][DIR_OUT][k] = 0;
        }
    }
    return AsioHostPaced == 1;
}

// Builds device playback half `half` from every started client output, right before it plays
// (under OutLock). The routing FIFO writes come after the device channels, under FifoLock.
VOID CUsbCommon::MixPlayback(ULONG half)
{
    if (half >= ENGINE_HALVES) {
        return;
    }
    ULONG frames = CurrentBufferSize;
    BOOLEAN meters = StatusBlock != NULL && StatusBlock->MetersEnabled != 0;

    // FIFO counters start with the hardware inputs patched to each FIFO.
    LONG fifoCount[ROUTE_GROUPS][ENGINE_CHANNELS];
    RtlZeroMemory(fifoCount, sizeof(fifoCount));
    for (ULONG k = 0; k < ROUTE_CHANNELS; k++) {
        const CTL_ROUTE_ENTRY* entry = &Settings.Routes[CLIENT_INPUT][k];
        ULONG g, p;
        if (entry->Connected && RouteTarget(entry, &g, &p)) {
            fifoCount[g][p]++;
        }
    }

    struct ROUTED_SOURCE {
        PCLIENT_BUFFER Source;
        ULONG Group;
        ULONG Index;
    } routed[ENGINE_CLIENTS * ENGINE_CHANNELS];
    ULONG routedCount = 0;

    LONG deviceCount[ENGINE_CHANNELS];
    RtlZeroMemory(deviceCount, sizeof(deviceCount));

    // The device channels as one block, when they are interleaved (as Init lays them out).
    ULONG blockChannels = OutChannels < ENGINE_CHANNELS ? OutChannels : ENGINE_CHANNELS;
    PCLIENT_BUFFER devices[ENGINE_CHANNELS];
    for (ULONG k = 0; k < ENGINE_CHANNELS; k++) {
        devices[k] = &PlaybackHalves[half][k];
    }
    BOOLEAN deviceBlock = InterleavedBlock(devices, blockChannels);
    ULONG blockMask = (1u << blockChannels) - 1;
    for (ULONG i = 0; i < ENGINE_CLIENTS; i++) {
        ULONG mask = ChannelMasks[i][DIR_OUT];
        if (mask == 0) {
            continue;
        }
        // A paced host's half is taken one period after its switch; until the pace is set,
        // its channels play silence.
        BOOLEAN paced = i == CLIENT_ASIO && AsioPaced();
        BOOLEAN waiting = i == CLIENT_ASIO && AsioSwitches > 0 && !paced;
        BOOLEAN fromFifo = i == CLIENT_ASIO && (paced ? AsioReadySeen == 1 : AsioFifoActive == 1);
        // An ASIO FIFO that ran dry plays silence for this half, never a slot it did not fill.
        BOOLEAN fifoEmpty = waiting || (fromFifo && AsioFifoFill == 0);
        // Without outputReady, the copy of this mix's half that its switch kept, if it kept one.
        BOOLEAN kept = paced && !fromFifo && AsioFifoFill > 0 &&
                       AsioFifoSwitch[AsioFifoRead % ENGINE_FIFO_SLOTS] == AsioPacedMixes;
        const CTL_ROUTE_ENTRY* row = Settings.Routes[i];
        LONG rowToggle = row[0].RowToggle;
        PCLIENT_BUFFER sources[ENGINE_CHANNELS];
        for (ULONG k = 0; k < ENGINE_CHANNELS; k++) {
            PCLIENT_BUFFER source;
            if (fifoEmpty) {
                source = NULL;
            } else if (fromFifo || kept) {
                source = &AsioFifo[AsioFifoRead % ENGINE_FIFO_SLOTS][k];
            } else {
                source = UsableHalf(i, DIR_OUT, k, ClientHalf[i][DIR_OUT][k] & 1, frames);
            }
            sources[k] = Present(source) ? source : NULL;
        }
        // A client that covers every device channel with one interleaved block, none of them
        // cleared by its row, is copied or added in one contiguous pass.
        BOOLEAN block = deviceBlock && (mask & blockMask) == blockMask && InterleavedBlock(sources, blockChannels);
        for (ULONG k = 0; k < blockChannels && block; k++) {
            block = !(row[k].Connected != 0 && rowToggle == 1) && deviceCount[k] == deviceCount[0];
        }
        if (block) {
            SIZE_T count = (SIZE_T)frames * blockChannels;
            if (deviceCount[0] == 0) {
                CopyBlock(Samples(devices[0]), Samples(sources[0]), count);
            } else {
                AddBlock(Samples(devices[0]), Samples(sources[0]), count);
            }
        }
        for (ULONG k = 0; k < ENGINE_CHANNELS; k++) {
            if ((mask & (1u << k)) == 0) {
                continue;
            }
            deviceCount[k]++;
            PCLIENT_BUFFER source = sources[k];
            PCLIENT_BUFFER destination = &PlaybackHalves[half][k];
            BOOLEAN connected = row[k].Connected != 0;
            if (Present(destination) && !(block && k < blockChannels)) {
                if (connected && rowToggle == 1) {
                    ZeroChannel(destination, frames);
                } else if (source != NULL) {
                    if (deviceCount[k] == 1) {
                        CopyChannel(destination, source, frames);
                    } else {
                        AddChannel(destination, source, frames);
                    }
                }
            }
            ULONG g, p;
            if (connected && RouteTarget(&row[k], &g, &p)) {
                routed[routedCount].Source = source;
                routed[routedCount].Group = g;
                routed[routedCount].Index = p;
                routedCount++;
            }
            if (!waiting) {
                ClientHalf[i][DIR_OUT][k] ^= 1;
            }
        }
        if (i == CLIENT_ASIO) {
            AsioMixed = 1;
            if (paced) {
                AsioPacedMixes++;
            }
            if ((fromFifo || kept) && !waiting && AsioFifoFill > 0) {
                AsioFifoRead = FIFO_NEXT(AsioFifoRead % ENGINE_FIFO_SLOTS);
                AsioFifoFill--;
            } else if (!paced && !waiting) {
                AsioFifoActive = 0;
            }
        }
    }
    // Each mixed channel's peak, once, over the half as it now stands: one pass over the block.
    LONG peaks[ENGINE_CHANNELS];
    BOOLEAN blockPeaks = meters && deviceBlock && StreamsExist();
    if (blockPeaks) {
        BlockPeaks(Samples(devices[0]), frames, blockChannels, peaks);
    }
    for (ULONG k = 0; k < ENGINE_CHANNELS && meters; k++) {
        if (deviceCount[k] == 0 || !Present(&PlaybackHalves[half][k])) {
            continue;
        }
        if (blockPeaks && k < blockChannels) {
            StatusBlock->OutputPeak[k] = peaks[k];
        } else {
            UpdatePeak(&PlaybackHalves[half][k], DIR_OUT, k, frames);
        }
    }

    KeAcquireSpinLockAtDpcLevel(&FifoLock);
    for (ULONG r = 0; r < routedCount; r++) {
        // The routed channels of one interleaved block, each the first writer of its own FIFO
        // slot: one pass splits the block into the slots.
        LONG* areas[ENGINE_CHANNELS];
        ULONG run = 0;
        PCLIENT_BUFFER first = routed[r].Source;
        if (first != NULL && first->Stride >= 2 && first->Stride <= ENGINE_CHANNELS && r + first->Stride <= routedCount) {
            ULONG seen = 0;
            for (run = 0; run < first->Stride; run++) {
                const ROUTED_SOURCE* e = &routed[r + run];
                PCLIENT_BUFFER slot = &RoutingFifos[e->Group][e->Index][FifoWrite[e->Group][DIR_IN][e->Index] %
                                                                         ENGINE_FIFO_SLOTS];
                ULONG bit = 1u << (e->Group * ENGINE_CHANNELS + e->Index);
                if (e->Source == NULL || (PUCHAR)e->Source->Buffer != (PUCHAR)first->Buffer + 4 * run ||
                    e->Source->Stride != first->Stride || !Present(slot) || slot->Stride != 1 ||
                    fifoCount[e->Group][e->Index] != 0 || (seen & bit) != 0) {
                    break;
                }
                seen |= bit;
                areas[run] = Samples(slot);
            }
            if (run != first->Stride) {
                run = 0;
            }
        }
        if (run != 0) {
            SplitBlock(Samples(first), frames, run, areas);
            for (ULONG q = 0; q < run; q++) {
                fifoCount[routed[r + q].Group][routed[r + q].Index]++;
            }
            r += run - 1;
            continue;
        }
        ULONG g = routed[r].Group;
        ULONG p = routed[r].Index;
        fifoCount[g][p]++;
        PCLIENT_BUFFER slot = &RoutingFifos[g][p][FifoWrite[g][DIR_IN][p] % ENGINE_FIFO_SLOTS];
        if (!Present(slot)) {
            continue;
        }
        if (fifoCount[g][p] == 1) {
            if (routed[r].Source != NULL) {
                CopyChannel(slot, routed[r].Source, frames);
            } else {
                ZeroChannel(slot, frames);
            }
        } else if (routed[r].Source != NULL) {
            AddChannel(slot, routed[r].Source, frames);
        }
    }
    for (ULONG g = 0; g < ROUTE_GROUPS; g++) {
        for (ULONG p = 0; p < ENGINE_CHANNELS; p++) {
            if (fifoCount[g][p] != 0) {
                FifoWrite[g][DIR_IN][p] = FIFO_NEXT(FifoWrite[g][DIR_IN][p] % ENGINE_FIFO_SLOTS);
            }
        }
    }
    KeReleaseSpinLockFromDpcLevel(&FifoLock);
}

// The read slot of routed input (slot, channel) for this half, under FifoLock: whether it is
// taken (else the input plays silence) and the slot (NULL when there is none). Advances the
// read index past a taken slot that was written.
PCLIENT_BUFFER CUsbCommon::TakeRoutedSlot(ULONG slot, ULONG channel, BOOLEAN inputFed, BOOLEAN* take)
{
    ULONG read = FifoRead[slot][DIR_IN][channel] % ENGINE_FIFO_SLOTS;
    ULONG written = (ULONG)FifoWrite[slot][DIR_IN][channel] % ENGINE_FIFO_SLOTS;
    PCLIENT_BUFFER area = &RoutingFifos[slot][channel][read];
    *take = TRUE;
    if (!inputFed) {
        // Only the mix writes this FIFO, one slot per playback half, in its own phase: the
        // reader starts with a half in reserve and reads only written slots; one that runs dry
        // plays silence and gathers its reserve again.
        ULONG filled = (written + ENGINE_FIFO_SLOTS - read) % ENGINE_FIFO_SLOTS;
        if (FifoPrimed[slot][channel] == 0 && filled >= 2) {
            FifoPrimed[slot][channel] = 1;
        } else if (FifoPrimed[slot][channel] == 1 && filled == 0) {
            FifoPrimed[slot][channel] = 0;
        }
        *take = FifoPrimed[slot][channel] == 1;
    }
    if (!*take) {
        return Present(area) ? area : NULL;
    }
    if (read != written) {
        FifoRead[slot][DIR_IN][channel] = FIFO_NEXT(read);
    }
    return Present(area) ? area : NULL;
}

// Hands completed device capture half `completedHalf` to every started client input, then
// routes the hardware inputs into their FIFOs (under InLock).
VOID CUsbCommon::DistributeCapture(ULONG completedHalf)
{
    if (completedHalf >= ENGINE_HALVES) {
        return;
    }
    ULONG frames = CurrentBufferSize;
    BOOLEAN meters = StatusBlock != NULL && StatusBlock->MetersEnabled != 0;
    ULONG inputs = DescInChannels < ENGINE_CHANNELS ? DescInChannels : ENGINE_CHANNELS;

    // FIFOs that a hardware input feeds: written and read here, one half apart.
    BOOLEAN inputFed[ROUTE_GROUPS][ENGINE_CHANNELS];
    RtlZeroMemory(inputFed, sizeof(inputFed));
    BOOLEAN anyRoute = FALSE;
    for (ULONG k = 0; k < ROUTE_CHANNELS; k++) {
        const CTL_ROUTE_ENTRY* entry = &Settings.Routes[CLIENT_INPUT][k];
        ULONG g, p;
        if (entry->Connected && RouteTarget(entry, &g, &p)) {
            inputFed[g][p] = TRUE;
            anyRoute = TRUE;
        }
    }

    // The device's capture channels as one block, when interleaved (as Init lays them out).
    PCLIENT_BUFFER captured[ENGINE_CHANNELS];
    for (ULONG k = 0; k < ENGINE_CHANNELS; k++) {
        captured[k] = &CaptureHalves[completedHalf][k];
    }
    BOOLEAN capturedBlock = InterleavedBlock(captured, inputs);
    ULONG blockMask = (1u << inputs) - 1;
    // Per input, the client half whose peak the meter shows: the last one the input was copied
    // into; measured once, after the loop.
    PCLIENT_BUFFER metered[ENGINE_CHANNELS] = {};
    for (ULONG i = 0; i < ENGINE_CLIENTS; i++) {
        ULONG mask = ChannelMasks[i][DIR_IN];
        if (mask == 0) {
            continue;
        }
        if (i == CLIENT_ASIO && StatusBlock != NULL && StatusBlock->AsioWatchdog < 10) {
            StatusBlock->AsioWatchdog++;
        }
        PCLIENT_BUFFER destinations[ENGINE_CHANNELS];
        for (ULONG k = 0; k < ENGINE_CHANNELS; k++) {
            destinations[k] = UsableHalf(i, DIR_IN, k, ClientHalf[i][DIR_IN][k] & 1, frames);
        }
        // A client that takes every input directly into one interleaved block: one pass.
        BOOLEAN block = capturedBlock && (mask & blockMask) == blockMask && InterleavedBlock(destinations, inputs);
        for (ULONG k = 0; k < inputs && block; k++) {
            block = Settings.Routes[i][k].FanIn == 0;
        }
        if (block) {
            CopyBlock(Samples(destinations[0]), Samples(captured[0]), (SIZE_T)frames * inputs);
        }
        // A client whose every input is routed into one interleaved block: the read slots are
        // joined into it in one pass when all of them are taken.
        BOOLEAN joined = inputs >= 2 && (mask & blockMask) == blockMask && InterleavedBlock(destinations, inputs);
        for (ULONG k = 0; k < inputs && joined; k++) {
            joined = Settings.Routes[i][k].FanIn != 0;
        }
        if (joined) {
            KeAcquireSpinLockAtDpcLevel(&FifoLock);
            PCLIENT_BUFFER slots[ENGINE_CHANNELS];
            BOOLEAN takes[ENGINE_CHANNELS];
            BOOLEAN whole = TRUE;
            for (ULONG k = 0; k < inputs; k++) {
                slots[k] = TakeRoutedSlot(i, k, inputFed[i][k], &takes[k]);
                whole = whole && takes[k] && slots[k] != NULL && slots[k]->Stride == 1;
            }
            if (whole) {
                LONG* areas[ENGINE_CHANNELS];
                for (ULONG k = 0; k < inputs; k++) {
                    areas[k] = Samples(slots[k]);
                }
                JoinBlock(Samples(destinations[0]), frames, inputs, areas);
            }
            for (ULONG k = 0; k < inputs; k++) {
                if (takes[k] && slots[k] != NULL) {
                    if (!whole) {
                        CopyChannel(destinations[k], slots[k], frames);
                    }
                    ZeroChannel(slots[k], frames);
                } else if (!takes[k]) {
                    ZeroChannel(destinations[k], frames);
                }
            }
            KeReleaseSpinLockFromDpcLevel(&FifoLock);
        }
        for (ULONG k = 0; k < inputs; k++) {
            if ((mask & (1u << k)) == 0) {
                continue;
            }
            PCLIENT_BUFFER destination = destinations[k];
            if (Settings.Routes[i][k].FanIn != 0) {
                // Routed input: the FIFO's read slot, which is cleared once read.
                if (!joined) {
                    KeAcquireSpinLockAtDpcLevel(&FifoLock);
                    BOOLEAN take;
                    PCLIENT_BUFFER slot = TakeRoutedSlot(i, k, inputFed[i][k], &take);
                    if (take && slot != NULL) {
                        if (Present(destination)) {
                            CopyChannel(destination, slot, frames);
                        }
                        ZeroChannel(slot, frames);
                    } else if (!take && Present(destination)) {
                        ZeroChannel(destination, frames);
                    }
                    KeReleaseSpinLockFromDpcLevel(&FifoLock);
                }
            } else {
                PCLIENT_BUFFER source = &CaptureHalves[completedHalf][k];
                if (!block && Present(destination) && Present(source)) {
                    CopyChannel(destination, source, frames);
                }
                if (Present(destination)) {
                    metered[k] = destination;
                }
            }
            ClientHalf[i][DIR_IN][k] ^= 1;
        }
    }
    BOOLEAN blockPeaks = meters && StreamsExist() && InterleavedBlock(metered, inputs);
    LONG peaks[ENGINE_CHANNELS];
    if (blockPeaks) {
        BlockPeaks(Samples(metered[0]), frames, inputs, peaks);
    }
    for (ULONG k = 0; k < inputs && meters; k++) {
        if (blockPeaks) {
            StatusBlock->InputPeak[k] = peaks[k];
        } else if (metered[k] != NULL) {
            UpdatePeak(metered[k], DIR_IN, k, frames);
        }
    }

    // Hardware inputs patched to a client input go into that FIFO's read slot.
    if (!anyRoute) {
        return;
    }
    LONG fifoCount[ROUTE_GROUPS][ENGINE_CHANNELS];
    RtlZeroMemory(fifoCount, sizeof(fifoCount));
    KeAcquireSpinLockAtDpcLevel(&FifoLock);
    // Every input of the interleaved capture block copied into a FIFO of its own: one split.
    ULONG split = 0;
    if (capturedBlock && inputs >= 2) {
        LONG* areas[ENGINE_CHANNELS];
        LONG* counts[ENGINE_CHANNELS];
        ULONG seen = 0;
        for (split = 0; split < inputs; split++) {
            const CTL_ROUTE_ENTRY* entry = &Settings.Routes[CLIENT_INPUT][split];
            ULONG g, p;
            if (!entry->Connected || !RouteTarget(entry, &g, &p)) {
                break;
            }
            LONG read = FifoRead[g][DIR_IN][p] % ENGINE_FIFO_SLOTS;
            PCLIENT_BUFFER slot = &RoutingFifos[g][p][read];
            ULONG bit = 1u << (g * ENGINE_CHANNELS + p);
            if (!Present(slot) || slot->Stride != 1 || (seen & bit) != 0 || read != FifoWrite[g][DIR_IN][p]) {
                break;
            }
            seen |= bit;
            areas[split] = Samples(slot);
            counts[split] = &fifoCount[g][p];
        }
        if (split == inputs) {
            SplitBlock(Samples(captured[0]), frames, inputs, areas);
            for (ULONG k = 0; k < inputs; k++) {
                (*counts[k])++;
            }
        } else {
            split = 0;
        }
    }
    for (ULONG k = split; k < ROUTE_CHANNELS; k++) {
        const CTL_ROUTE_ENTRY* entry = &Settings.Routes[CLIENT_INPUT][k];
        ULONG g, p;
        if (!entry->Connected || !RouteTarget(entry, &g, &p)) {
            continue;
        }
        fifoCount[g][p]++;
        PCLIENT_BUFFER source = &CaptureHalves[completedHalf][k];
        LONG read = FifoRead[g][DIR_IN][p] % ENGINE_FIFO_SLOTS;
        PCLIENT_BUFFER slot = &RoutingFifos[g][p][read];
        if (!Present(source) || !Present(slot)) {
            continue;
        }
        if (fifoCount[g][p] == 1 && read == FifoWrite[g][DIR_IN][p]) {
            CopyChannel(slot, source, frames);
        } else {
            AddChannel(slot, source, frames);
        }
    }
    KeReleaseSpinLockFromDpcLevel(&FifoLock);
}

// ---------------------------------------------------------------------------------------------
// Meters

// The largest magnitude of a channel half: x for x >= 0, -x - 1 (the complement) below 0.
SCALAR_LOOP VOID CUsbCommon::UpdatePeak(PCLIENT_BUFFER buffer, ULONG direction, ULONG channel, ULONG frames)
{
    if (!Present(buffer) || StatusBlock == NULL || channel >= ENGINE_CHANNELS) {
        return;
    }
    LONG peak = 0;
    if (!StreamsExist()) {
        DPRINT("NO m_pInStreamObject\n");
    } else {
        const LONG* samples = Samples(buffer);
        SIZE_T stride = buffer->Stride;
        for (SIZE_T j = 0; j < frames; j++) {
            LONG magnitude = Magnitude(samples[j * stride]);
            peak = magnitude > peak ? magnitude : peak;
        }
    }
    if (direction == DIR_OUT) {
        StatusBlock->OutputPeak[channel] = peak;
    } else {
        StatusBlock->InputPeak[channel] = peak;
    }
}

VOID CUsbCommon::ClearPeaks()
{
    if (StatusBlock == NULL) {
        return;
    }
    RtlZeroMemory(StatusBlock->OutputPeak, sizeof(StatusBlock->OutputPeak));
    RtlZeroMemory(StatusBlock->InputPeak, sizeof(StatusBlock->InputPeak));
}

// ---------------------------------------------------------------------------------------------
// Buffers of a stopping engine, and the FIFOs

// Silence everywhere the running engine keeps samples: the playback transfers' buffers, the
// device playback halves, the positions and the accumulator, both FIFO pools.
NTSTATUS CUsbCommon::ResetStreamBuffers()
{
    PUSB_STREAM stream = m_pOutStreamObject;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&OutLock);
    for (ULONG i = 0; i < ENGINE_TRANSFERS && stream != NULL; i++) {
        PUSB_TRANSFER transfer = stream->Transfers[i];
        if (transfer != NULL && transfer->Buffer != NULL) {
            RtlZeroMemory(transfer->Buffer, transfer->BufferBytes);
        }
    }
    for (ULONG h = 0; h < ENGINE_HALVES; h++) {
        PCLIENT_BUFFER half = &PlaybackHalves[h][0];
        if (half->Buffer != NULL) {
            RtlZeroMemory(half->Buffer, (SIZE_T)half->Stride * CHANNEL_AREA_BYTES);
        }
    }
    PlaybackPosition = 0;
    CarryFrames = 0;
    CarryInHalf = 0;
    RateAccumulator = 0;
    if (AsioFifoPool != NULL) {
        RtlZeroMemory(AsioFifoPool, AsioFifoBytes);
    }
    KeReleaseSpinLock(&OutLock, irql);

    irql = KeAcquireSpinLockRaiseToDpc(&InLock);
    CapturePosition = 0;
    KeReleaseSpinLock(&InLock, irql);

    if (RoutingFifoPool != NULL) {
        irql = KeAcquireSpinLockRaiseToDpc(&FifoLock);
        RtlZeroMemory(RoutingFifoPool, RoutingFifoBytes);
        KeReleaseSpinLock(&FifoLock, irql);
    }
    ClearPeaks();
    return STATUS_SUCCESS;
}

// Ten 2048-byte slots per capture channel of every client slot. The FIFO lock is made with
// the FIFOs, before any stream can run.
NTSTATUS CUsbCommon::AllocRoutingFifos()
{
    KeInitializeSpinLock(&FifoLock);
    ULONG channels = DescOutChannels < ENGINE_CHANNELS ? DescOutChannels : ENGINE_CHANNELS;
    ULONG bytes = channels * ENGINE_FIFO_SLOTS * CHANNEL_AREA_BYTES * ROUTE_GROUPS;
    PUCHAR pool = (PUCHAR)ExAllocatePool(NonPagedPool, bytes);
    if (pool == NULL) {
        return STATUS_NO_MEMORY;
    }
    RtlZeroMemory(pool, bytes);
    RoutingFifoPool = pool;
    RoutingFifoBytes = bytes;
    PUCHAR next = pool;
    for (ULONG g = 0; g < ROUTE_GROUPS; g++) {
        for (ULONG c = 0; c < channels; c++) {
            for (ULONG s = 0; s < ENGINE_FIFO_SLOTS; s++) {
                RoutingFifos[g][c][s].Buffer = next;
                RoutingFifos[g][c][s].Stride = 1;
                next += CHANNEL_AREA_BYTES;
            }
        }
    }
    return STATUS_SUCCESS;
}

// Ten slots of interleaved frames of OutChannels 32-bit samples.
NTSTATUS CUsbCommon::AllocAsioFifo()
{
    ULONG channels = OutChannels < ENGINE_CHANNELS ? OutChannels : ENGINE_CHANNELS;
    ULONG bytes = channels * ENGINE_FIFO_SLOTS * CHANNEL_AREA_BYTES;
    PUCHAR pool = (PUCHAR)ExAllocatePool(NonPagedPool, bytes);
    if (pool == NULL) {
        return STATUS_NO_MEMORY;
    }
    RtlZeroMemory(pool, bytes);
    AsioFifoPool = pool;
    AsioFifoBytes = bytes;
    for (ULONG s = 0; s < ENGINE_FIFO_SLOTS; s++) {
        PUCHAR slot = pool + s * channels * CHANNEL_AREA_BYTES;
        for (ULONG c = 0; c < channels; c++) {
            AsioFifo[s][c].Buffer = slot + 4 * c;
            AsioFifo[s][c].Stride = channels;
        }
    }
    return STATUS_SUCCESS;
}
