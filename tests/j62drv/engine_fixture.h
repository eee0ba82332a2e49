// An engine object laid out as Init lays it out, with no device behind it. The completions run
// the completion routines' own code (RefillCapture, RefillPlayback); the mix and the
// distribution can also be driven directly, at DISPATCH_LEVEL under their locks; what the device or a client would see is read back from the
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

#include "engine_setup.h"

namespace enginetest {

// A client's double buffer for one channel: two halves of 512 32-bit samples, stride 1.
struct ChannelHalves {
    std::vector<int32_t> half[2] = {std::vector<int32_t>(512), std::vector<int32_t>(512)};
};

// The simulated kernel, booted for the life of the object.
class BootedKernel {
public:
    BootedKernel() { winsim::Boot(); }
    ~BootedKernel() { winsim::Shutdown(); }
    BootedKernel(const BootedKernel&) = delete;
    BootedKernel& operator=(const BootedKernel&) = delete;
};

// The kernel is booted before the engine is made and shut down after it is freed.
class DetachedEngine : private BootedKernel, public enginesetup::DetachedCore {
public:
    // descInChannels as the driver accepts it from the descriptors (1 to 4), in the driver's own
    // area, so every layout a test builds is one the driver can have.
    DetachedEngine(ULONG rate, ULONG bufferSize, ULONG descInChannels = 4)
        : DetachedCore(rate, bufferSize, descInChannels, AUDIO_BUFFER_BYTES, STATUS_BLOCK_OFFSET)
    {
        EXPECT_LE(descInChannels, 4u) << "the driver refuses more than four capture channels";
        EXPECT_EQ(asioFifoStatus, STATUS_SUCCESS);
        EXPECT_EQ(routingFifoStatus, STATUS_SUCCESS);
    }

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
        EXPECT_EQ(STATUS_SUCCESS, usb->RefillCapture(&capture_));
    }

    // One playback completion without the bus, by the completion routine's own code: mix when
    // due, refill and prepare the URB, clear the half left. Returns the frames of the prepared
    // URB; UrbSample then reads it.
    ULONG PlaybackCompletion()
    {
        EXPECT_EQ(STATUS_SUCCESS, usb->RefillPlayback(&playback_));
        switched_ = usb->MixPending == 1;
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

private:
    bool switched_ = false;
};

// 16-bit device sample v as the client's 32-bit container.
inline int32_t Container(int16_t v)
{
    return (int32_t)((uint32_t)(uint16_t)v << 16);
}

} // namespace enginetest
