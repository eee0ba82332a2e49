// The isochronous engine: geometry from rate and buffer size, the two streams with their
// transfers, URB preparation, the completion routines and the sample conversion between the
// device's packet samples and the 32-bit container of the device halves.
#include "usb_common.h"
#include "audio_core.h"
#include "sample_blocks.h"

// URBs in a row that may fail on the bus (packet errors, all packets of an URB lost) before a
// transfer stops circulating: a passing disturbance is ridden out, a device that no longer
// answers drains the stream.
#define ENGINE_MAX_ERROR_RUN 16

// FreeStream waits for the transfers in steps of 100 ms (relative, in 100 ns units).
#define FREE_STREAM_WAIT_STEP (-1000000LL)

// An isochronous URB with room for `packets` packet descriptors (the record holds one more).
#define ISOCH_URB_BYTES(packets) ((ULONG)sizeof(struct _URB_ISOCH_TRANSFER) + 12u * (packets))

static IO_COMPLETION_ROUTINE OnCaptureComplete;
static IO_COMPLETION_ROUTINE OnPlaybackComplete;

static VOID ReportBytesPerSample(ULONG direction, ULONG bytes)
{
    DPRINT("ACHTUNG !!! UsbGetSamplePerByte ########################################### %d-- %d\n",
           (int)direction, (int)bytes);
}

static inline ULONG MinUlong(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

// ---------------------------------------------------------------------------------------------
// Sample conversion. A client word holds the device sample in its top m bytes; m is 2 for the
// J62, any m from 1 to 4 is converted, other values only advance the positions.

// Playback: the top m bytes of each word, in order, become the device sample.
static inline VOID PackFrames(PUCHAR device, ULONG deviceStrideBytes, const ULONG* words, ULONG wordStride,
                              ULONG frames, ULONG m)
{
    if (m == 2) {
        for (ULONG j = 0; j < frames; j++) {
            USHORT sample = (USHORT)(words[(SIZE_T)j * wordStride] >> 16);
            RtlCopyMemory(device + (SIZE_T)j * deviceStrideBytes, &sample, sizeof(sample));
        }
    } else if (m >= 1 && m <= 4) {
        for (ULONG j = 0; j < frames; j++) {
            ULONG word = words[(SIZE_T)j * wordStride];
            PUCHAR out = device + (SIZE_T)j * deviceStrideBytes;
            for (ULONG b = 0; b < m; b++) {
                out[b] = (UCHAR)(word >> (8 * (4 - m + b)));
            }
        }
    }
}

// Capture: the m device bytes go, in order, into the top m bytes of each word; the other
// bytes of the word stay as they are.
static inline VOID UnpackFrames(ULONG* words, ULONG wordStride, const UCHAR* device, ULONG deviceStrideBytes,
                                ULONG frames, ULONG m)
{
    if (m == 2) {
        for (ULONG j = 0; j < frames; j++) {
            USHORT sample;
            RtlCopyMemory(&sample, device + (SIZE_T)j * deviceStrideBytes, sizeof(sample));
            ULONG* word = &words[(SIZE_T)j * wordStride];
            *word = (*word & 0xFFFFu) | ((ULONG)sample << 16);
        }
    } else if (m >= 1 && m <= 4) {
        for (ULONG j = 0; j < frames; j++) {
            const UCHAR* in = device + (SIZE_T)j * deviceStrideBytes;
            ULONG* word = &words[(SIZE_T)j * wordStride];
            ULONG value = *word;
            for (ULONG b = 0; b < m; b++) {
                ULONG shift = 8 * (4 - m + b);
                value = (value & ~(0xFFu << shift)) | ((ULONG)in[b] << shift);
            }
            *word = value;
        }
    }
}

// Whether the channels of a set of half buffers are the interleaved frames of one block: channel
// c at word c of each frame of `channels` words. Then a conversion is one pass over the block.
static inline BOOLEAN Interleaved(const CLIENT_BUFFER* set, ULONG channels)
{
    PUCHAR base = (PUCHAR)set[0].Buffer;
    if (base == NULL) {
        return FALSE;
    }
    for (ULONG c = 0; c < channels; c++) {
        if ((PUCHAR)set[c].Buffer != base + 4 * c || set[c].Stride != channels) {
            return FALSE;
        }
    }
    return TRUE;
}

// The same for the channels of a transfer buffer (16-bit samples).
static inline BOOLEAN PackedTransfer(const USB_TRANSFER* transfer, ULONG channels)
{
    for (ULONG c = 0; c < channels; c++) {
        if (transfer->Channels[c].First != transfer->Buffer + 2 * c || transfer->Channels[c].Stride != channels) {
            return FALSE;
        }
    }
    return TRUE;
}

// The carry frames of one channel into the start of a playback URB.
static VOID PackCarry(USB_TRANSFER_CHANNEL* channel, PCLIENT_BUFFER carry, ULONG start, ULONG frames, ULONG m)
{
    if (channel->First == NULL || carry->Buffer == NULL) {
        return;
    }
    PackFrames(channel->First, channel->Stride * m, (const ULONG*)carry->Buffer + (SIZE_T)start * carry->Stride,
               carry->Stride, frames, m);
}

// ---------------------------------------------------------------------------------------------
// Geometry

BOOLEAN CUsbCommon::StreamsExist()
{
    return m_pOutStreamObject != NULL || m_pInStreamObject != NULL;
}

NTSTATUS CUsbCommon::ComputeGeometry()
{
    // The transfers in flight were made for the geometry they run with (URB sizes, packet
    // counts, positions in the halves); a new geometry takes effect at the next stream start,
    // which always recomputes it.
    if (StreamsExist()) {
        return STATUS_SUCCESS;
    }
    ULONG rate = CurrentSampleRate;
    OutChannels = rate == RATE_48000 ? 4 : 6;
    // The transfer buffers and device halves follow the channel count: interleaved frames of
    // OutChannels samples.
    if (AudioBuffer != NULL && PlaybackHalves[0][0].Stride != OutChannels) {
        LayOutAudioBuffer();
    }
    ULONG k = rate / 1000;
    if (k == 0) {
        k = RATE_44100 / 1000;
    }
    OutPacketsPerUrb = k == 44 ? CurrentBufferSize / 45 : CurrentBufferSize / k;
    // A half shorter than a packet (44 samples at 44100 Hz) still gets one packet per URB.
    if (OutPacketsPerUrb == 0) {
        OutPacketsPerUrb = 1;
    }
    OutFramesPerUrb = OutPacketsPerUrb * k;
    if (OutBytesPerSample != 2) {
        ReportBytesPerSample(DIR_OUT, OutBytesPerSample);
    }
    if (InBytesPerSample != 2) {
        ReportBytesPerSample(DIR_IN, InBytesPerSample);
    }
    InPacketsPerUrb = 1;
    OutPacketBytes = OutBytesPerSample * k * OutChannels;
    OutUrbBytes = OutPacketBytes * OutPacketsPerUrb;
    InPacketBytes = InBytesPerSample * (rate == RATE_44100 ? k + 4 : k + 2) * InChannels;
    InUrbBytes = InPacketBytes * InPacketsPerUrb;
    PlaybackPosition = 0;
    CapturePosition = 0;
    ClearPeaks();
    return STATUS_SUCCESS;
}

// Bytes of one transfer buffer as Init laid them out (0 before the layout).
ULONG CUsbCommon::TransferAreaBytes(ULONG direction)
{
    ULONG first = direction == DIR_OUT ? 0 : ENGINE_TRANSFERS;
    if (UrbBuffers[first] == NULL || UrbBuffers[first + 1] == NULL) {
        return 0;
    }
    return (ULONG)(UrbBuffers[first + 1] - UrbBuffers[first]);
}

// ---------------------------------------------------------------------------------------------
// The 44100 Hz rate: 44.1 frames per bus frame. RateAccumulator counts tenths of a frame owed
// to the device; each URB adds P (one tenth per packet) and every packet at which the count
// passes a multiple of ten carries one frame more. So packet n of the stream, counted from
// the first one, ends at frame floor(44.1 (n + 1)): exactly 44100 frames per second, at most
// one extra frame per packet, for every packet count (also 11, where an URB needs two).

// Frames and extra-frame packets of the playback URB about to be prepared. The caller has
// added P to RateAccumulator. With fromHalves the URB is filled from the device halves and must
// not take more than the current half holds (only a half of 44 samples, shorter than a packet
// of 45 frames, comes that close): an extra frame that does not fit is dropped.
VOID CUsbCommon::PlanPlaybackUrb(PUSB_TRANSFER transfer, BOOLEAN fromHalves)
{
    ULONG packets = OutPacketsPerUrb;
    ULONG k = CurrentSampleRate / 1000;
    ULONG mask = 0;
    ULONG extras = 0;
    if (CurrentSampleRate == RATE_44100) {
        ULONG before = RateAccumulator - packets;
        for (ULONG i = 0; i < packets && i < 32; i++) {
            if ((before + i + 1) % 10 == 0) {
                mask |= 1u << i;
                extras++;
            }
        }
    }
    ULONG frames = packets * k + extras;
    if (fromHalves) {
        ULONG carry = CarryFrames;
        ULONG start = carry > 0 ? 0 : PlaybackPosition;
        ULONG room = CurrentBufferSize > start ? CurrentBufferSize - start : 0;
        while (extras > 0 && frames > carry + room) {
            ULONG top = 31 - (ULONG)__builtin_clz(mask);
            mask &= ~(1u << top);
            extras--;
            frames--;
        }
    }
    transfer->Frames = frames;
    transfer->ExtraMask = mask;
}

// After an URB was prepared: the tenths handed out are taken off.
static inline VOID ReduceAccumulator(CUsbCommon* usb)
{
    usb->RateAccumulator %= 10;
}

// The carry is used up or given up: frames kept in the half just left are cleared now (the half
// was cleared around them), so that it is silence again before it is mixed.
VOID CUsbCommon::DropCarry()
{
    if (CarryInHalf && CarryFrames > 0) {
        PCLIENT_BUFFER left = PlaybackHalves[CarryHalf & 1];
        if (left[0].Buffer != NULL) {
            RtlZeroMemory((ULONG*)left[0].Buffer + (SIZE_T)CarryStart * left[0].Stride,
                          (SIZE_T)CarryFrames * left[0].Stride * sizeof(ULONG));
        }
    }
    CarryFrames = 0;
    CarryInHalf = 0;
    CarryStart = 0;
}

// ---------------------------------------------------------------------------------------------
// Conversion

NTSTATUS CUsbCommon::ConvertPackets(ULONG direction, PUSB_TRANSFER transfer)
{
    if (transfer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG bufferSize = CurrentBufferSize;

    if (direction == DIR_IN) {
        ULONG m = InBytesPerSample;
        if (m != 2) {
            ReportBytesPerSample(DIR_IN, m);
        }
        ULONG channels = MinUlong(InChannels, ENGINE_CHANNELS);
        ULONG frameBytes = m * InChannels;
        struct _URB_ISOCH_TRANSFER* urb = transfer->Urb;

        // The received packets, packed together at the start of the buffer. A packet's length
        // is the bus's word: it is held to its slot in the buffer and to whole frames.
        ULONG received = 0;
        if (urb->NumberOfPackets == InPacketsPerUrb && InPacketsPerUrb != 0) {
            for (ULONG i = 0; i < urb->NumberOfPackets; i++) {
                ULONG length = urb->IsoPacket[i].Length;
                if (USBD_ERROR(urb->IsoPacket[i].Status)) {
                    length = 0;
                }
                ULONG offset = i * InPacketBytes;
                length = MinUlong(length, InPacketBytes);
                if (offset >= transfer->BufferBytes) {
                    length = 0;
                } else {
                    length = MinUlong(length, transfer->BufferBytes - offset);
                }
                if (frameBytes != 0) {
                    length -= length % frameBytes;
                }
                if (length != 0 && offset != received) {
                    RtlMoveMemory(transfer->Buffer + received, transfer->Buffer + offset, length);
                }
                received += length;
            }
        }
        ULONG frames = frameBytes != 0 ? received / frameBytes : 0;

        // Fill, complete and switch as often as the packet asks, never past a half. A half that
        // is completed while an earlier one waits for delivery delivers that one first, so no
        // half is written again before its clients had it.
        BOOLEAN block = m == 2 && channels == InChannels && PackedTransfer(transfer, channels) &&
                        Interleaved(CaptureHalves[0], channels) && Interleaved(CaptureHalves[1], channels);
        ULONG done = 0;
        while (done < frames && bufferSize != 0) {
            ULONG position = CapturePosition < bufferSize ? CapturePosition : 0;
            ULONG n = MinUlong(frames - done, bufferSize - position);
            if (block) {
                UnpackBlock((ULONG*)CaptureHalves[CaptureHalfIndex][0].Buffer + (SIZE_T)position * channels,
                            transfer->Buffer + (SIZE_T)done * frameBytes, (SIZE_T)n * channels);
            }
            for (ULONG c = 0; c < channels && !block; c++) {
                PCLIENT_BUFFER half = &CaptureHalves[CaptureHalfIndex][c];
                USB_TRANSFER_CHANNEL* source = &transfer->Channels[c];
                if (half->Buffer == NULL || source->First == NULL) {
                    continue;
                }
                UnpackFrames((ULONG*)half->Buffer + (SIZE_T)position * half->Stride, half->Stride,
                             source->First + (SIZE_T)done * source->Stride * m, source->Stride * m, n, m);
            }
            CapturePosition = position + n;
            done += n;
            if (CapturePosition >= bufferSize) {
                if (CaptureReady) {
                    DeliverCaptureHalf();
                }
                CapturePosition = 0;
                CaptureReady = 1;
                if (StatusBlock != NULL) {
                    StatusBlock->CaptureHalf = CaptureHalfIndex;
                }
                CaptureHalfIndex ^= 1;
            }
        }
        return STATUS_SUCCESS;
    }

    // Playback.
    ULONG m = OutBytesPerSample;
    if (m != 2) {
        ReportBytesPerSample(DIR_OUT, m);
    }
    ULONG channels = MinUlong(OutChannels, ENGINE_CHANNELS);
    ULONG frameBytes = m * OutChannels;
    ULONG frames = transfer->Frames;
    ULONG half = PlaybackHalf;
    ULONG carry = MinUlong(CarryFrames, frames);
    BOOLEAN block = m == 2 && channels == OutChannels && PackedTransfer(transfer, channels) &&
                    Interleaved(PlaybackHalves[half], channels);
    // The carried frames: in the half just left, or copied to the carry area.
    PCLIENT_BUFFER carrySet = CarryInHalf ? PlaybackHalves[CarryHalf & 1] : PlaybackCarry;
    ULONG carryStart = CarryInHalf ? CarryStart : 0;
    ULONG taken;
    if (carry > 0) {
        taken = MinUlong(frames - carry, bufferSize);
        if (block && Interleaved(carrySet, channels)) {
            PackBlock(transfer->Buffer, (const ULONG*)carrySet[0].Buffer + (SIZE_T)carryStart * channels,
                      (SIZE_T)carry * channels);
            PackBlock(transfer->Buffer + (SIZE_T)carry * frameBytes, (const ULONG*)PlaybackHalves[half][0].Buffer,
                      (SIZE_T)taken * channels);
        } else {
            for (ULONG c = 0; c < channels; c++) {
                USB_TRANSFER_CHANNEL* out = &transfer->Channels[c];
                PackCarry(out, &carrySet[c], carryStart, carry, m);
                PCLIENT_BUFFER source = &PlaybackHalves[half][c];
                if (out->First != NULL && source->Buffer != NULL) {
                    PackFrames(out->First + (SIZE_T)carry * out->Stride * m, out->Stride * m,
                               (const ULONG*)source->Buffer, source->Stride, taken, m);
                }
            }
        }
        DropCarry();
        PlaybackPosition = taken;
    } else {
        ULONG position = PlaybackPosition <= bufferSize ? PlaybackPosition : bufferSize;
        taken = MinUlong(frames, bufferSize - position);
        if (block) {
            PackBlock(transfer->Buffer, (const ULONG*)PlaybackHalves[half][0].Buffer + (SIZE_T)position * channels,
                      (SIZE_T)taken * channels);
        }
        for (ULONG c = 0; c < channels && !block; c++) {
            USB_TRANSFER_CHANNEL* out = &transfer->Channels[c];
            PCLIENT_BUFFER source = &PlaybackHalves[half][c];
            if (out->First != NULL && source->Buffer != NULL) {
                PackFrames(out->First, out->Stride * m, (const ULONG*)source->Buffer + (SIZE_T)position * source->Stride,
                           source->Stride, taken, m);
            }
        }
        PlaybackPosition = position + taken;
    }
    // Frames the halves could not give are silence, not what the buffer held before.
    if (carry + taken < frames) {
        RtlZeroMemory(transfer->Buffer + (SIZE_T)(carry + taken) * frameBytes,
                      (SIZE_T)(frames - carry - taken) * frameBytes);
    }

    // Look-ahead: the half switches one URB before it would run out; its last frames go out
    // at the start of the next URB.
    ULONG next = OutFramesPerUrb;
    if (CurrentSampleRate == RATE_44100) {
        ULONG owed = RateAccumulator % 10 + OutPacketsPerUrb;
        // Tenths that pass a multiple of ten within the next URB's packets.
        next += owed / 10;
    }
    if (PlaybackPosition + next < bufferSize) {
        return STATUS_SUCCESS;
    }
    ULONG remaining = bufferSize > PlaybackPosition ? bufferSize - PlaybackPosition : 0;
    CarryInHalf = 0;
    CarryStart = 0;
    if (remaining > 0 && Interleaved(PlaybackHalves[half], channels)) {
        // The frames stay in the half; it is cleared around them.
        CarryInHalf = 1;
        CarryHalf = half;
        CarryStart = PlaybackPosition;
    } else if (remaining > 0) {
        for (ULONG c = 0; c < channels; c++) {
            PCLIENT_BUFFER source = &PlaybackHalves[half][c];
            PCLIENT_BUFFER carryArea = &PlaybackCarry[c];
            if (source->Buffer == NULL || carryArea->Buffer == NULL) {
                continue;
            }
            const ULONG* from = (const ULONG*)source->Buffer + (SIZE_T)PlaybackPosition * source->Stride;
            ULONG* to = (ULONG*)carryArea->Buffer;
            for (ULONG j = 0; j < remaining; j++) {
                to[(SIZE_T)j * carryArea->Stride] = from[(SIZE_T)j * source->Stride];
            }
        }
    }
    CarryFrames = remaining;
    PlaybackPosition = 0;
    MixPending = 1;
    PlaybackHalf = half ^ 1;
    return STATUS_SUCCESS;
}

// A completed capture half goes to the clients, then the buffer-switch event and the capture
// period callbacks; under InLock.
VOID CUsbCommon::DeliverCaptureHalf()
{
    CaptureReady = 0;
    DistributeCapture(CaptureHalfIndex ^ 1);
    AsioSwitched();
    if (Core != NULL) {
        NotifyCaptureHalf(Core);
    }
}

// ---------------------------------------------------------------------------------------------
// URBs and transfers

NTSTATUS CUsbCommon::UsbPrepareUrb(ULONG direction, PUSB_TRANSFER transfer)
{
    if (transfer == NULL || transfer->Urb == NULL || transfer->StreamObject == NULL ||
        transfer->StreamObject->Pipe == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG length;
    ULONG packetSize;
    ULONG packets;
    if (direction == DIR_IN) {
        if (InBytesPerSample != 2) {
            ReportBytesPerSample(DIR_IN, InBytesPerSample);
        }
        length = InUrbBytes;
        packetSize = InPacketBytes;
        packets = InPacketsPerUrb;
    } else {
        if (OutBytesPerSample != 2) {
            ReportBytesPerSample(DIR_OUT, OutBytesPerSample);
        }
        packetSize = OutPacketBytes;
        packets = OutPacketsPerUrb;
        length = transfer->Frames * OutChannels * OutBytesPerSample;
    }
    ULONG urbBytes = ISOCH_URB_BYTES(packets);
    if (packets == 0 || urbBytes > transfer->UrbBytes || length > transfer->BufferBytes) {
        return STATUS_INVALID_PARAMETER;
    }
    struct _URB_ISOCH_TRANSFER* urb = transfer->Urb;
    RtlZeroMemory(urb, urbBytes);
    urb->Hdr.Length = (USHORT)urbBytes;
    urb->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    urb->PipeHandle = transfer->StreamObject->Pipe->PipeHandle;
    urb->TransferFlags = USBD_START_ISO_TRANSFER_ASAP | (direction == DIR_IN ? USBD_TRANSFER_DIRECTION_IN : 0);
    urb->TransferBufferLength = length;
    urb->TransferBuffer = transfer->Buffer;
    urb->TransferBufferMDL = NULL;
    urb->UrbLink = NULL;
    urb->StartFrame = 0;
    urb->NumberOfPackets = packets;
    if (direction == DIR_IN) {
        for (ULONG i = 0; i < packets; i++) {
            urb->IsoPacket[i].Offset = i * packetSize;
            urb->IsoPacket[i].Length = packetSize;
        }
    } else {
        // The stack takes each packet's length from the offsets; a packet that carries an
        // extra frame is one frame longer.
        ULONG frameBytes = OutChannels * OutBytesPerSample;
        ULONG offset = 0;
        for (ULONG i = 0; i < packets; i++) {
            urb->IsoPacket[i].Offset = offset;
            offset += packetSize;
            if (i < 32 && (transfer->ExtraMask & (1u << i))) {
                offset += frameBytes;
            }
        }
    }
    return STATUS_SUCCESS;
}

// Sends the transfer's IRP with its URB down the USB stack. A reused IRP is reset first.
static NTSTATUS SubmitTransfer(CUsbCommon* usb, PUSB_TRANSFER transfer, BOOLEAN reuse)
{
    PIRP irp = transfer->Irp;
    if (reuse) {
        IoReuseIrp(irp, STATUS_SUCCESS);
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = transfer->Urb;
    IoSetCompletionRoutine(irp, transfer->StreamObject->Direction == DIR_IN ? OnCaptureComplete : OnPlaybackComplete,
                           transfer, TRUE, TRUE, TRUE);
    return IofCallDriver(usb->LowerDevice, irp);
}

// The transfer stops circulating. Its IRP, URB and buffer stay until FreeStream, which waits
// for the last one; nothing of the transfer or the stream is touched after this.
static VOID RetireTransfer(PUSB_TRANSFER transfer)
{
    PUSB_STREAM stream = transfer->StreamObject;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&stream->Lock);
    if (InterlockedDecrement(&stream->Pending) == 0) {
        KeSetEvent(&stream->Event, 1, FALSE);
    }
    KeReleaseSpinLock(&stream->Lock, irql);
}

// What a completion means for its transfer.
enum TRANSFER_OUTCOME {
    TransferDone,      // data moved (perhaps with some packets lost): refill and resubmit
    TransferTransient, // the bus lost the packets of this URB: resubmit, within a limit
    TransferFatal,     // cancelled, device gone, or refused by the stack: retire
};

static TRANSFER_OUTCOME ClassifyCompletion(PIRP irp, PUSB_TRANSFER transfer)
{
    struct _URB_ISOCH_TRANSFER* urb = transfer->Urb;
    NTSTATUS status = irp->IoStatus.Status;
    USBD_STATUS usbd = urb->Hdr.Status;
    if (transfer->StreamObject->Stopping) {
        return TransferFatal;
    }
    if (usbd == USBD_STATUS_DEVICE_GONE || status == STATUS_CANCELLED || status == STATUS_DEVICE_NOT_CONNECTED ||
        status == STATUS_NO_SUCH_DEVICE || status == STATUS_DELETE_PENDING) {
        return TransferFatal;
    }
    if (!NT_SUCCESS(status)) {
        // Every packet failed on the bus: the transfer itself is sound. Anything else is the
        // stack refusing the request, which a resubmission would repeat.
        return usbd == USBD_STATUS_ISOCH_REQUEST_FAILED ? TransferTransient : TransferFatal;
    }
    return urb->ErrorCount != 0 ? TransferTransient : TransferDone;
}

// Counts a transient failure; FALSE once the transfer has failed too often in a row.
static BOOLEAN AcceptOutcome(TRANSFER_OUTCOME outcome, PUSB_TRANSFER transfer, const char* routine)
{
    if (outcome == TransferFatal) {
        return FALSE;
    }
    if (outcome == TransferDone) {
        transfer->ErrorRun = 0;
        return TRUE;
    }
    if (++transfer->ErrorRun > ENGINE_MAX_ERROR_RUN) {
        DPRINT("[%s] transfer %d retired after %d failed URBs\n", routine, (int)transfer->Index,
               (int)ENGINE_MAX_ERROR_RUN);
        return FALSE;
    }
    return TRUE;
}

// Capture: convert, deliver completed halves, prepare under InLock. STATUS_CANCELLED once the
// stream stops; another failure is the preparation's.
NTSTATUS CUsbCommon::RefillCapture(PUSB_TRANSFER transfer)
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&InLock);
    if (transfer->StreamObject->Stopping) {
        KeReleaseSpinLock(&InLock, irql);
        return STATUS_CANCELLED;
    }
    ConvertPackets(DIR_IN, transfer);
    if (CaptureReady) {
        DeliverCaptureHalf();
    }
    NTSTATUS status = UsbPrepareUrb(DIR_IN, transfer);
    KeReleaseSpinLock(&InLock, irql);
    return status;
}

// Playback: mix the half about to play when it is due, refill, prepare under OutLock; after
// releasing it clear the half just left and tell the clients. Answers as RefillCapture.
NTSTATUS CUsbCommon::RefillPlayback(PUSB_TRANSFER transfer)
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&OutLock);
    if (transfer->StreamObject->Stopping) {
        KeReleaseSpinLock(&OutLock, irql);
        return STATUS_CANCELLED;
    }
    if (MixPending == 1) {
        MixPlayback(PlaybackHalf);
        MixPending = 0;
    }
    RateAccumulator += OutPacketsPerUrb;
    PlanPlaybackUrb(transfer, TRUE);
    ConvertPackets(DIR_OUT, transfer);
    BOOLEAN switched = MixPending == 1;
    ULONG left = PlaybackHalf ^ 1;
    // Frames of the half just left that the next URB carries: cleared when they went out.
    SIZE_T keepFrom = 0;
    SIZE_T keepTo = 0;
    if (switched && CarryInHalf) {
        keepFrom = (SIZE_T)CarryStart * PlaybackHalves[left][0].Stride * sizeof(ULONG);
        keepTo = keepFrom + (SIZE_T)CarryFrames * PlaybackHalves[left][0].Stride * sizeof(ULONG);
    }
    NTSTATUS status = UsbPrepareUrb(DIR_OUT, transfer);
    ReduceAccumulator(this);
    KeReleaseSpinLock(&OutLock, irql);

    if (switched) {
        PCLIENT_BUFFER used = &PlaybackHalves[left][0];
        if (used->Buffer != NULL) {
            // The frames the mix writes: BufferSize interleaved frames.
            SIZE_T area = (SIZE_T)used->Stride * CurrentBufferSize * sizeof(ULONG);
            keepFrom = keepFrom < area ? keepFrom : area;
            keepTo = keepTo < area ? keepTo : area;
            RtlZeroMemory(used->Buffer, keepFrom);
            RtlZeroMemory((PUCHAR)used->Buffer + keepTo, area - keepTo);
        }
        if (Core != NULL) {
            NotifyPlaybackHalf(Core);
        }
    }
    return status;
}

// Both completion routines resubmit only after releasing the direction's lock, so that a
// request failing inside IofCallDriver (its completion routine runs at once and takes the
// lock) cannot deadlock; the resubmission is their last step.
static NTSTATUS NTAPI OnCaptureComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    PUSB_TRANSFER transfer = (PUSB_TRANSFER)context;
    PUSB_STREAM stream = transfer->StreamObject;
    CUsbCommon* usb = stream->UsbCommon;
    if (usb == NULL || !AcceptOutcome(ClassifyCompletion(irp, transfer), transfer, "OnCaptureComplete")) {
        RetireTransfer(transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    NTSTATUS status = usb->RefillCapture(transfer);
    if (!NT_SUCCESS(status)) {
        if (status != STATUS_CANCELLED) {
            DPRINT("UsbPrepareUrb ERROR\n");
        }
        RetireTransfer(transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    SubmitTransfer(usb, transfer, TRUE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

static NTSTATUS NTAPI OnPlaybackComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    PUSB_TRANSFER transfer = (PUSB_TRANSFER)context;
    PUSB_STREAM stream = transfer->StreamObject;
    CUsbCommon* usb = stream->UsbCommon;
    if (usb == NULL) {
        DPRINT("\t StreamObject->UsbCommon == none\n");
        RetireTransfer(transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (!AcceptOutcome(ClassifyCompletion(irp, transfer), transfer, "OnPlaybackComplete")) {
        RetireTransfer(transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    NTSTATUS status = usb->RefillPlayback(transfer);
    if (!NT_SUCCESS(status)) {
        if (status != STATUS_CANCELLED) {
            DPRINT("UsbPrepareUrb ERROR\n");
        }
        RetireTransfer(transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    SubmitTransfer(usb, transfer, TRUE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CUsbCommon::CreateTransfer(ULONG direction, PUSB_STREAM stream, ULONG index)
{
    if (index >= ENGINE_TRANSFERS) {
        return STATUS_INVALID_PARAMETER;
    }
    PUSB_TRANSFER transfer = (PUSB_TRANSFER)ExAllocatePool(NonPagedPool, sizeof(USB_TRANSFER));
    if (transfer == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(transfer, sizeof(USB_TRANSFER));
    transfer->Index = index;
    transfer->StreamObject = stream;

    transfer->Irp = IoAllocateIrp((CCHAR)(LowerDevice->StackSize + 1), FALSE);
    if (transfer->Irp == NULL) {
        ExFreePool(transfer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    ULONG m = direction == DIR_IN ? InBytesPerSample : OutBytesPerSample;
    if (m != 2) {
        ReportBytesPerSample(direction, m);
    }
    ULONG channels = direction == DIR_IN ? InChannels : OutChannels;
    ULONG packets = direction == DIR_IN ? InPacketsPerUrb : OutPacketsPerUrb;
    transfer->Buffer = UrbBuffers[direction == DIR_IN ? ENGINE_TRANSFERS + index : index];
    // Playback buffers have room for one extra frame per packet.
    transfer->BufferBytes = direction == DIR_IN ? InUrbBytes : OutUrbBytes + packets * channels * m;
    if (transfer->Buffer == NULL || transfer->BufferBytes > TransferAreaBytes(direction)) {
        IoFreeIrp(transfer->Irp);
        ExFreePool(transfer);
        return STATUS_INVALID_PARAMETER;
    }
    RtlZeroMemory(transfer->Buffer, transfer->BufferBytes);
    for (ULONG c = 0; c < channels && c < ENGINE_CHANNELS; c++) {
        transfer->Channels[c].First = transfer->Buffer + c * m;
        transfer->Channels[c].Stride = channels;
    }

    transfer->UrbBytes = ISOCH_URB_BYTES(packets);
    transfer->Urb = (struct _URB_ISOCH_TRANSFER*)ExAllocatePool(NonPagedPool, transfer->UrbBytes);
    if (transfer->Urb == NULL) {
        IoFreeIrp(transfer->Irp);
        ExFreePool(transfer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    NTSTATUS status;
    if (direction == DIR_OUT) {
        // The first submissions carry silence, but they take their share of the rate too, so
        // that the device gets 44.1 frames per bus frame from the first packet on.
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&OutLock);
        RateAccumulator += packets;
        PlanPlaybackUrb(transfer, FALSE);
        status = UsbPrepareUrb(DIR_OUT, transfer);
        ReduceAccumulator(this);
        KeReleaseSpinLock(&OutLock, irql);
    } else {
        status = UsbPrepareUrb(DIR_IN, transfer);
    }
    if (!NT_SUCCESS(status)) {
        ExFreePool(transfer->Urb);
        IoFreeIrp(transfer->Irp);
        ExFreePool(transfer);
        return status;
    }

    stream->Transfers[index] = transfer;
    InterlockedIncrement(&stream->Pending);
    // A call that fails still completes the IRP: the completion routine retires the transfer.
    status = SubmitTransfer(this, transfer, FALSE);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

// ---------------------------------------------------------------------------------------------
// Streams

// A clean pipe to start a stream from.
static NTSTATUS ResetPipe(CUsbCommon* usb, PUSBD_PIPE_INFORMATION pipe)
{
    struct _URB_PIPE_REQUEST* reset = (struct _URB_PIPE_REQUEST*)ExAllocatePool(NonPagedPool,
                                                                                sizeof(struct _URB_PIPE_REQUEST));
    if (reset == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(reset, sizeof(struct _URB_PIPE_REQUEST));
    reset->Hdr.Length = (USHORT)sizeof(struct _URB_PIPE_REQUEST);
    reset->Hdr.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    reset->PipeHandle = pipe->PipeHandle;
    NTSTATUS status = usb->SubmitUrbSync((PURB)reset);
    ExFreePool(reset);
    return status;
}

// The pipe was reset by StartStreams.
NTSTATUS CUsbCommon::CreateStream(ULONG direction, PUSB_STREAM stream, PUSBD_PIPE_INFORMATION pipe)
{
    if (pipe == NULL || pipe->PipeHandle == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    stream->UsbCommon = this;
    stream->Device = Fdo;
    stream->Pipe = pipe;
    stream->Direction = direction;

    ULONG count = direction == DIR_IN ? ENGINE_TRANSFERS : MinUlong(CurrentIrpNumber, ENGINE_TRANSFERS);
    stream->TransferCount = count;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count; i++) {
        status = CreateTransfer(direction, stream, i);
    }
    return status;
}

// A zero-filled stream object with its event and lock, so that FreeStream can take any
// stream, however far its creation went.
static PUSB_STREAM AllocateStream()
{
    PUSB_STREAM stream = (PUSB_STREAM)ExAllocatePool(NonPagedPool, sizeof(USB_STREAM));
    if (stream == NULL) {
        return NULL;
    }
    RtlZeroMemory(stream, sizeof(USB_STREAM));
    KeInitializeEvent(&stream->Event, NotificationEvent, FALSE);
    KeInitializeSpinLock(&stream->Lock);
    return stream;
}

NTSTATUS CUsbCommon::StartStreams()
{
    if (StreamsExist()) {
        return STATUS_INVALID_PARAMETER;
    }
    MixPending = 0;
    CaptureReady = 0;
    PlaybackHalf = 0;
    CaptureHalfIndex = 0;
    RateAccumulator = 0;
    DropCarry();
    PlaybackPosition = 0;
    CapturePosition = 0;
    ResetAsioFifo();
    if (StatusBlock != NULL) {
        StatusBlock->AsioWatchdog = 0;
    }
    // Half 0 plays first, unmixed: it must be silence, whatever an earlier run left in it.
    for (ULONG h = 0; h < ENGINE_HALVES; h++) {
        PCLIENT_BUFFER half = &PlaybackHalves[h][0];
        if (half->Buffer != NULL) {
            RtlZeroMemory(half->Buffer, (SIZE_T)half->Stride * CHANNEL_AREA_BYTES);
        }
    }

    if (PipeCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    PUSBD_PIPE_INFORMATION capturePipe = NULL;
    PUSBD_PIPE_INFORMATION playbackPipe = NULL;
    for (ULONG i = 0; i < PipeCount && i < ENGINE_MAX_PIPES; i++) {
        PUSBD_PIPE_INFORMATION pipe = Pipes[i];
        if (pipe == NULL || pipe->PipeType != UsbdPipeTypeIsochronous) {
            continue;
        }
        if (pipe->EndpointAddress & 0x80) {
            if (capturePipe == NULL) {
                capturePipe = pipe;
            }
        } else if (playbackPipe == NULL) {
            playbackPipe = pipe;
        }
        if (capturePipe != NULL && playbackPipe != NULL) {
            break;
        }
    }
    if (capturePipe == NULL && playbackPipe == NULL) {
        return STATUS_INVALID_PARAMETER;
    }

    // Each pipe is reset right before its stream queues. The playback reset is sent after the
    // capture transfers are queued, so capture runs one bus frame ahead of playback: that frame
    // is what an ASIO host has to answer a buffer switch before the half it fills is mixed (with
    // both streams on one frame the capture half and the mix of the matching playback half
    // complete together and the host's output always misses its half).
    if ((capturePipe != NULL && capturePipe->PipeHandle == NULL) ||
        (playbackPipe != NULL && playbackPipe->PipeHandle == NULL)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (capturePipe != NULL) {
        NTSTATUS reset = ResetPipe(this, capturePipe);
        if (!NT_SUCCESS(reset)) {
            return reset;
        }
    }

    NTSTATUS status = STATUS_SUCCESS;
    if (capturePipe != NULL) {
        PUSB_STREAM stream = AllocateStream();
        if (stream == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        status = CreateStream(DIR_IN, stream, capturePipe);
        if (!NT_SUCCESS(status) || stream->Pending == 0) {
            FreeStream(stream);
            return status;
        }
        m_pInStreamObject = stream;
    }
    if (playbackPipe != NULL) {
        NTSTATUS reset = ResetPipe(this, playbackPipe);
        if (!NT_SUCCESS(reset)) {
            StopStreams();
            return reset;
        }
        PUSB_STREAM stream = AllocateStream();
        if (stream == NULL) {
            StopStreams();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        status = CreateStream(DIR_OUT, stream, playbackPipe);
        if (!NT_SUCCESS(status)) {
            FreeStream(stream);
            StopStreams();
            return status;
        }
        // With no transfer out (IRP number 0) nothing plays, but the stream stays: a stop
        // then clears the playback side as for any other count.
        m_pOutStreamObject = stream;
    }
    return status;
}

NTSTATUS CUsbCommon::StopStreams()
{
    if (m_pOutStreamObject != NULL) {
        PUSB_STREAM stream = m_pOutStreamObject;
        m_pOutStreamObject = NULL;
        FreeStream(stream);
    }
    if (m_pInStreamObject != NULL) {
        PUSB_STREAM stream = m_pInStreamObject;
        m_pInStreamObject = NULL;
        FreeStream(stream);
    }
    ClearPeaks();
    return STATUS_SUCCESS;
}

// Cancels every transfer, waits until the completion routines have retired them all (the
// transfers belong to the USB stack until then), and frees them and the stream. PASSIVE_LEVEL.
NTSTATUS CUsbCommon::FreeStream(PUSB_STREAM stream)
{
    if (stream == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // From here on no completion resubmits; one that is past its check resubmits once more
    // and retires at its next completion.
    InterlockedExchange(&stream->Stopping, 1);
    for (ULONG i = 0; i < ENGINE_TRANSFERS; i++) {
        if (stream->Transfers[i] != NULL && stream->Transfers[i]->Irp != NULL) {
            IoCancelIrp(stream->Transfers[i]->Irp);
        }
    }
    // The event may be left signalled from the stream's creation (a transfer that failed at
    // once), so the count decides, and the event is cleared before each wait.
    while (stream->Pending != 0) {
        KeClearEvent(&stream->Event);
        if (stream->Pending == 0) {
            break;
        }
        LARGE_INTEGER timeout;
        timeout.QuadPart = FREE_STREAM_WAIT_STEP;
        KeWaitForSingleObject(&stream->Event, Executive, KernelMode, FALSE, &timeout);
    }
    // The last retiring routine may still be inside the stream's lock, signalling the event.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&stream->Lock);
    KeReleaseSpinLock(&stream->Lock, irql);

    for (ULONG i = 0; i < ENGINE_TRANSFERS; i++) {
        PUSB_TRANSFER transfer = stream->Transfers[i];
        if (transfer == NULL) {
            continue;
        }
        if (transfer->Urb != NULL) {
            ExFreePool(transfer->Urb);
        }
        if (transfer->Irp != NULL) {
            IoFreeIrp(transfer->Irp);
        }
        ExFreePool(transfer);
        stream->Transfers[i] = NULL;
    }
    ExFreePool(stream);
    return STATUS_SUCCESS;
}
