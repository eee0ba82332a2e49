// An engine object laid out as Init lays it out, with no device behind it: the object in pool
// memory, the audio buffer with its status block, the geometry and the layout, the FIFOs, the
// streams the meters look for (nothing in flight) and one capture and one playback transfer.
// The engine tests and the engine benchmarks both build on it; the simulated kernel is booted
// before it is made and shut down after it is gone.
#pragma once

#ifndef J62_KERNEL_MODE
#define J62_KERNEL_MODE 1 // the driver's headers, as the driver sees them
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/winsim_kernel.h"

#include "audio_core.h"
#include "usb_common.h"

namespace enginesetup {

class DetachedCore {
public:
    // An audio buffer of audioBytes with the status block at statusOffset in it; inChannels
    // capture channels (the device has four; a benchmark may time a wider distribution in a larger
    // area: the layout must end before the status block, or the object refuses to be made).
    DetachedCore(ULONG rate, ULONG bufferSize, ULONG inChannels, SIZE_T audioBytes, SIZE_T statusOffset)
    {
        memory_ = ExAllocatePoolWithTag(NonPagedPool, sizeof(CUsbCommon), TAG_ENGINE);
        RtlZeroMemory(memory_, sizeof(CUsbCommon));
        usb = new (memory_) CUsbCommon(nullptr, nullptr, nullptr);
        audio_ = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, audioBytes, TAG_AUDIO);
        RtlZeroMemory(audio_, audioBytes);
        status = (PCTL_STATUS_BLOCK)(audio_ + statusOffset);

        // What Init finds on a J62 and sets up, without the device requests.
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
        // A layout that runs into the status block (or past the area) would have every test
        // write outside its allocation: refuse it loudly rather than corrupt the heap.
        const PUCHAR end = (PUCHAR)usb->PlaybackCarry[usb->OutChannels - 1].Buffer + CHANNEL_AREA_BYTES;
        if (inChannels < 1 || end > audio_ + statusOffset) {
            fprintf(stderr, "DetachedCore: %lu capture channels need %zu bytes before the status block, %zu given\n",
                    (unsigned long)inChannels, (size_t)(end - audio_), (size_t)statusOffset);
            abort();
        }
        asioFifoStatus = usb->AllocAsioFifo();
        routingFifoStatus = usb->AllocRoutingFifos();

        // Streams "exist" for the meters; nothing is in flight.
        RtlZeroMemory(&stream_, sizeof(stream_));
        stream_.Pipe = &pipe_;
        usb->m_pOutStreamObject = &stream_;
        usb->m_pInStreamObject = &stream_;

        MakeTransfer(&capture_, DIR_IN, 0);
        MakeTransfer(&playback_, DIR_OUT, 0);
    }

    ~DetachedCore()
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

    DetachedCore(const DetachedCore&) = delete;
    DetachedCore& operator=(const DetachedCore&) = delete;

    CUsbCommon* usb = nullptr;
    PCTL_STATUS_BLOCK status = nullptr;
    // What AllocAsioFifo and AllocRoutingFifos returned.
    NTSTATUS asioFifoStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS routingFifoStatus = STATUS_UNSUCCESSFUL;

protected:
    USB_TRANSFER capture_;
    USB_TRANSFER playback_;

private:
    void MakeTransfer(USB_TRANSFER* t, ULONG direction, ULONG index)
    {
        RtlZeroMemory(t, sizeof(*t));
        t->Index = index;
        t->StreamObject = &stream_;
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
    USB_STREAM stream_;
    USBD_PIPE_INFORMATION pipe_{};
};

} // namespace enginesetup
