// An engine object laid out as Init lays it out, without a device, for timing the conversion,
// the mix and the distribution on their own. The caller runs them at DISPATCH_LEVEL (a Dispatch
// scope), as the completion routines do; the direction locks are left out, so that the figures
// are the engine's and not the simulated kernel's.
#pragma once

#ifndef J62_KERNEL_MODE
#define J62_KERNEL_MODE 1 // the driver's headers, as the driver sees them
#endif

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_setup.h"

namespace bench {

// DISPATCH_LEVEL for the life of the scope.
class Dispatch {
public:
    Dispatch() { KeRaiseIrql(DISPATCH_LEVEL, &old_); }
    ~Dispatch() { KeLowerIrql(old_); }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

private:
    KIRQL old_ = PASSIVE_LEVEL;
};

class EngineRig : public enginesetup::DetachedCore {
public:
    // Six capture channels are allowed here (the device has four), for the distribution at six;
    // the audio buffer is larger than the driver's to hold their layout.
    EngineRig(ULONG rate, ULONG bufferSize, ULONG inChannels = 4)
        : DetachedCore(rate, bufferSize, inChannels, kAudioBytes, kAudioBytes - 4096)
    {
    }

    // One playback completion's conversion: plan, refill from the halves, prepare the URB.
    ULONG PlaybackConversion()
    {
        usb->RateAccumulator += usb->OutPacketsPerUrb;
        usb->PlanPlaybackUrb(&playback_, TRUE);
        usb->ConvertPackets(DIR_OUT, &playback_);
        usb->UsbPrepareUrb(DIR_OUT, &playback_);
        usb->RateAccumulator %= 10;
        usb->MixPending = 0;
        return playback_.Frames;
    }

    // One capture completion's conversion of a packet of `frames` frames (no client started,
    // so a completed half is only handed on).
    void CaptureConversion(ULONG frames)
    {
        capture_.Urb->NumberOfPackets = 1;
        capture_.Urb->IsoPacket[0].Length = frames * usb->InChannels * 2;
        capture_.Urb->IsoPacket[0].Status = USBD_STATUS_SUCCESS;
        usb->ConvertPackets(DIR_IN, &capture_);
        if (usb->CaptureReady) {
            usb->DeliverCaptureHalf();
        }
        usb->UsbPrepareUrb(DIR_IN, &capture_);
    }

    void Mix(ULONG half) { usb->MixPlayback(half); }
    void Distribute(ULONG half) { usb->DistributeCapture(half); }

    PUCHAR PlaybackBuffer() const { return playback_.Buffer; }
    PUCHAR CaptureBuffer() const { return capture_.Buffer; }

private:
    static constexpr SIZE_T kAudioBytes = 0x60000;
};

} // namespace bench
