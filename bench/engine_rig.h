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

#include "kernel/winsim_kernel.h"

#include "audio_core.h"
#include "usb_common.h"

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

class EngineRig {
public:
    // Six capture channels are allowed here (the device has four), for the distribution at six.
    EngineRig(ULONG rate, ULONG bufferSize, ULONG inChannels = 4)
    {
        memory_ = ExAllocatePoolWithTag(NonPagedPool, sizeof(CUsbCommon), TAG_ENGINE);
        RtlZeroMemory(memory_, sizeof(CUsbCommon));
        usb = new (memory_) CUsbCommon(nullptr, nullptr, nullptr);
        audio_ = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, kAudioBytes, TAG_AUDIO);
        RtlZeroMemory(audio_, kAudioBytes);
        status = (PCTL_STATUS_BLOCK)(audio_ + kAudioBytes - 4096);
        usb->DescOutChannels = 6;
        usb->DescInChannels = inChannels;
        usb->InChannels = inChannels;
        usb->OutBytesPerSample = 2;
        usb->InBytesPerSample = 2;
        usb->AudioBuffer = audio_;
        usb->StatusBlock = status;
        usb->PublishSampleRate(rate);
        usb->PublishBufferSize(bufferSize);
        usb->PublishIrpNumber(5);
        usb->ComputeGeometry();
        usb->LayOutAudioBuffer();
        usb->AllocAsioFifo();
        usb->AllocRoutingFifos();
        std::memset(&stream_, 0, sizeof(stream_));
        stream_.Pipe = &pipe_;
        usb->m_pOutStreamObject = &stream_;
        usb->m_pInStreamObject = &stream_;
        MakeTransfer(&capture_, DIR_IN);
        MakeTransfer(&playback_, DIR_OUT);
    }

    ~EngineRig()
    {
        usb->m_pOutStreamObject = nullptr;
        usb->m_pInStreamObject = nullptr;
        ExFreePool(capture_.Urb);
        ExFreePool(playback_.Urb);
        ExFreePool(usb->RoutingFifoPool);
        ExFreePool(usb->AsioFifoPool);
        ExFreePool(audio_);
        ExFreePool(memory_);
    }

    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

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

    CUsbCommon* usb = nullptr;
    PCTL_STATUS_BLOCK status = nullptr;

private:
    static constexpr SIZE_T kAudioBytes = 0x60000;

    void MakeTransfer(USB_TRANSFER* t, ULONG direction)
    {
        std::memset(t, 0, sizeof(*t));
        t->StreamObject = &stream_;
        ULONG channels = direction == DIR_IN ? usb->InChannels : usb->OutChannels;
        ULONG packets = direction == DIR_IN ? usb->InPacketsPerUrb : usb->OutPacketsPerUrb;
        t->Buffer = usb->UrbBuffers[direction == DIR_IN ? ENGINE_TRANSFERS : 0];
        t->BufferBytes = direction == DIR_IN ? usb->InUrbBytes : usb->OutUrbBytes + packets * channels * 2;
        for (ULONG c = 0; c < channels && c < ENGINE_CHANNELS; c++) {
            t->Channels[c].First = t->Buffer + c * 2;
            t->Channels[c].Stride = channels;
        }
        t->UrbBytes = (ULONG)sizeof(struct _URB_ISOCH_TRANSFER) + 12 * packets;
        t->Urb = (struct _URB_ISOCH_TRANSFER*)ExAllocatePool(NonPagedPool, t->UrbBytes);
        std::memset(t->Urb, 0, t->UrbBytes);
    }

    PVOID memory_ = nullptr;
    PUCHAR audio_ = nullptr;
    USB_STREAM stream_;
    USBD_PIPE_INFORMATION pipe_{};
    USB_TRANSFER capture_;
    USB_TRANSFER playback_;
};

} // namespace bench
