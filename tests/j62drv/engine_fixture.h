// An engine object laid out as Init lays it out, with no device behind it. The conversion, the
// mix and the distribution are driven directly, at DISPATCH_LEVEL under their locks, as the
// completion routines drive them; what the device or a client would see is read back from the
// transfer buffers, the device halves and the client buffers.
#pragma once

#ifndef J62_KERNEL_MODE
#define J62_KERNEL_MODE 1 // the driver's headers, as the driver sees them
#endif

// The standard library first: the Windows annotation macros clash with it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/winsim_kernel.h"

#include "audio_core.h"
#include "usb_common.h"

namespace enginetest {

// A client's double buffer for one channel: two halves of 512 32-bit samples, stride 1.
struct ChannelHalves {
    std::vector<int32_t> half[2] = {std::vector<int32_t>(512), std::vector<int32_t>(512)};
};

class DetachedEngine {
public:
    DetachedEngine(ULONG rate, ULONG bufferSize, ULONG descInChannels = 4)
    {
        winsim::Boot();
        memory_ = ExAllocatePoolWithTag(NonPagedPool, sizeof(CUsbCommon), TAG_ENGINE);
        RtlZeroMemory(memory_, sizeof(CUsbCommon));
        usb = new (memory_) CUsbCommon(nullptr, nullptr, nullptr);
        audio_ = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, AUDIO_BUFFER_BYTES, TAG_AUDIO);
        RtlZeroMemory(audio_, AUDIO_BUFFER_BYTES);
        status = (PCTL_STATUS_BLOCK)(audio_ + STATUS_BLOCK_OFFSET);

        // What Init finds on a J62 and sets up, without the device requests.
        usb->DescOutChannels = 6;
        usb->DescInChannels = descInChannels;
        usb->InChannels = descInChannels;
        usb->OutBytesPerSample = 2;
        usb->InBytesPerSample = 2;
        usb->AudioBuffer = audio_;
        usb->StatusBlock = status;
        usb->PublishSampleRate(rate);
        usb->PublishBufferSize(bufferSize);
        usb->PublishIrpNumber(5);
        usb->ComputeGeometry();
        usb->LayOutAudioBuffer();
        EXPECT_EQ(usb->AllocAsioFifo(), STATUS_SUCCESS);
        EXPECT_EQ(usb->AllocRoutingFifos(), STATUS_SUCCESS);

        // Streams "exist" for the meters; nothing is in flight.
        RtlZeroMemory(&dummyStream_, sizeof(dummyStream_));
        dummyStream_.Pipe = &dummyPipe_;
        usb->m_pOutStreamObject = &dummyStream_;
        usb->m_pInStreamObject = &dummyStream_;

        MakeTransfer(&capture_, DIR_IN, 0);
        MakeTransfer(&playback_, DIR_OUT, 0);
    }

    ~DetachedEngine()
    {
        usb->m_pOutStreamObject = nullptr;
        usb->m_pInStreamObject = nullptr;
        ExFreePool(capture_.Urb);
        ExFreePool(playback_.Urb);
        ExFreePool(usb->RoutingFifoPool);
        ExFreePool(usb->AsioFifoPool);
        ExFreePool(audio_);
        ExFreePool(memory_);
        winsim::Shutdown();
    }

    DetachedEngine(const DetachedEngine&) = delete;
    DetachedEngine& operator=(const DetachedEngine&) = delete;

    // Client buffers, registered for both halves.
    void Attach(ULONG slot, ULONG direction, ULONG channel, ChannelHalves& halves)
    {
        for (ULONG h = 0; h < 2; h++) {
            usb->SetClientBuffer(slot, direction, channel, h, halves.half[h].data(), 1);
        }
    }
    void Start(ULONG slot, ULONG direction, ULONG channel)
    {
        usb->ChannelMasks[slot][direction] |= 1u << channel;
        usb->ClientHalf[slot][direction][channel] = 0;
    }

    void Mix(ULONG half)
    {
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&usb->OutLock);
        usb->MixPlayback(half);
        KeReleaseSpinLock(&usb->OutLock, irql);
    }
    void Distribute(ULONG half)
    {
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&usb->InLock);
        usb->DistributeCapture(half);
        KeReleaseSpinLock(&usb->InLock, irql);
    }
    void OutputReady(ULONG half) { usb->AsioOutputReady(half); }

    // Sample j of device half `half`, channel c, as the 32-bit container.
    int32_t PlaybackSample(ULONG half, ULONG c, ULONG j) const
    {
        const CLIENT_BUFFER& b = usb->PlaybackHalves[half][c];
        return ((const int32_t*)b.Buffer)[(size_t)j * b.Stride];
    }
    void SetCaptureSample(ULONG half, ULONG c, ULONG j, int32_t value)
    {
        const CLIENT_BUFFER& b = usb->CaptureHalves[half][c];
        ((int32_t*)b.Buffer)[(size_t)j * b.Stride] = value;
    }
    int32_t CaptureSample(ULONG half, ULONG c, ULONG j) const
    {
        const CLIENT_BUFFER& b = usb->CaptureHalves[half][c];
        return ((const int32_t*)b.Buffer)[(size_t)j * b.Stride];
    }

    // One capture completion: a packet of `frames` frames (`bytes` on the bus, when given),
    // whose sample of channel c at frame j is value(j, c); converted and delivered as the
    // completion routine does.
    template <typename F>
    void CapturePacket(ULONG frames, F value, LONG bytes = -1, ULONG packets = 1,
                       USBD_STATUS packetStatus = USBD_STATUS_SUCCESS)
    {
        ULONG channels = usb->InChannels;
        PUCHAR buffer = capture_.Buffer;
        ULONG room = capture_.BufferBytes / (2 * channels);
        for (ULONG j = 0; j < frames && j < room; j++) {
            for (ULONG c = 0; c < channels; c++) {
                int16_t s = value(j, c);
                memcpy(buffer + (j * channels + c) * 2, &s, 2);
            }
        }
        capture_.Urb->NumberOfPackets = packets;
        capture_.Urb->IsoPacket[0].Length = bytes >= 0 ? (ULONG)bytes : frames * channels * 2;
        capture_.Urb->IsoPacket[0].Status = packetStatus;
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&usb->InLock);
        usb->ConvertPackets(DIR_IN, &capture_);
        if (usb->CaptureReady) {
            usb->DeliverCaptureHalf();
        }
        KeReleaseSpinLock(&usb->InLock, irql);
    }

    // One playback completion without the bus: mix when due, refill and prepare the URB.
    // Returns the frames of the prepared URB; samples(c) then reads channel c of it.
    ULONG PlaybackCompletion()
    {
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&usb->OutLock);
        if (usb->MixPending == 1) {
            usb->MixPlayback(usb->PlaybackHalf);
            usb->MixPending = 0;
        }
        usb->RateAccumulator += usb->OutPacketsPerUrb;
        usb->PlanPlaybackUrb(&playback_, TRUE);
        usb->ConvertPackets(DIR_OUT, &playback_);
        switched_ = usb->MixPending == 1;
        leftHalf_ = usb->PlaybackHalf ^ 1;
        EXPECT_EQ(usb->UsbPrepareUrb(DIR_OUT, &playback_), STATUS_SUCCESS);
        usb->RateAccumulator %= 10;
        KeReleaseSpinLock(&usb->OutLock, irql);
        if (switched_) {
            PCLIENT_BUFFER used = &usb->PlaybackHalves[leftHalf_][0];
            RtlZeroMemory(used->Buffer, (SIZE_T)used->Stride * CHANNEL_AREA_BYTES);
        }
        return playback_.Frames;
    }
    bool Switched() const { return switched_; }
    int16_t UrbSample(ULONG frame, ULONG c) const
    {
        int16_t s;
        memcpy(&s, playback_.Buffer + (frame * usb->OutChannels + c) * 2, 2);
        return s;
    }
    const struct _URB_ISOCH_TRANSFER* PlaybackUrb() const { return playback_.Urb; }

    CUsbCommon* usb = nullptr;
    PCTL_STATUS_BLOCK status = nullptr;

private:
    void MakeTransfer(USB_TRANSFER* t, ULONG direction, ULONG index)
    {
        RtlZeroMemory(t, sizeof(*t));
        t->Index = index;
        t->StreamObject = &dummyStream_;
        ULONG channels = direction == DIR_IN ? usb->InChannels : usb->OutChannels;
        ULONG packets = direction == DIR_IN ? usb->InPacketsPerUrb : usb->OutPacketsPerUrb;
        t->Buffer = usb->UrbBuffers[direction == DIR_IN ? ENGINE_TRANSFERS + index : index];
        t->BufferBytes = direction == DIR_IN ? usb->InUrbBytes : usb->OutUrbBytes + packets * channels * 2;
        for (ULONG c = 0; c < channels && c < ENGINE_CHANNELS; c++) {
            t->Channels[c].First = t->Buffer + c * 2;
            t->Channels[c].Stride = channels;
        }
        t->UrbBytes = (ULONG)sizeof(struct _URB_ISOCH_TRANSFER) + 12 * packets;
        t->Urb = (struct _URB_ISOCH_TRANSFER*)ExAllocatePool(NonPagedPool, t->UrbBytes);
        RtlZeroMemory(t->Urb, t->UrbBytes);
    }

    PVOID memory_ = nullptr;
    PUCHAR audio_ = nullptr;
    USB_STREAM dummyStream_;
    USBD_PIPE_INFORMATION dummyPipe_{};
    USB_TRANSFER capture_;
    USB_TRANSFER playback_;
    bool switched_ = false;
    ULONG leftHalf_ = 0;
};

// 16-bit device sample v as the client's 32-bit container.
inline int32_t Container(int16_t v)
{
    return (int32_t)((uint32_t)(uint16_t)v << 16);
}

} // namespace enginetest
