// The J62 hardware model on the simulated bus, driven the way its function driver drives it:
// descriptors, configuration, streaming settings, the rate request, and a second of
// playback and capture with every transfer resubmitted from its completion routine.
#include "usb_test_device.h"

#include "j62_model.h"

namespace {

using namespace usbtest;

// Transfers circulating on one isochronous pipe, each resubmitted from its own completion.
class Stream {
public:
    // Playback: `packets` packets of 44 six-channel frames, every other URB one frame more in its
    // last packet (44100 Hz). Capture: one packet of room 384 bytes per URB.
    Stream(PDEVICE_OBJECT pdo, USBD_PIPE_HANDLE pipe, bool in, int transfers, ULONG packets)
        : pdo_(pdo), pipe_(pipe), in_(in), packets_(in ? 1 : packets) {
        // The loop allocates everything a transfer will need up front, so the completion routine
        // later reuses memory and never allocates an IRP or buffer. Transfers sit behind
        // unique_ptr because their addresses go to IoSetCompletionRoutine as context and must not
        // move when the vector grows.
        for (int i = 0; i < transfers; ++i) {
            auto x = std::make_unique<Transfer>();
            x->stream = this;
            x->irp = IoAllocateIrp(pdo->StackSize, FALSE);
            x->urb.assign(GET_ISO_URB_SIZE(packets_), 0);
            // Playback keeps room for the one-frame-longer URB: five packets of 528 bytes plus 12
            // gives 2652 bytes.
            x->data.assign(in ? kCaptureRoom : packets_ * kPlaybackPacket + kPlaybackFrame, 0);
            transfers_.push_back(std::move(x));
        }
    }
    // Frees the IRPs without waiting, so the owner must call Stop and see Pending() reach 0 before
    // the stream goes out of scope.
    ~Stream() {
        for (auto& x : transfers_)
            IoFreeIrp(x->irp);
    }

    // pending_ goes up before the submission, so a transfer that completes early cannot take the
    // count below zero. Resubmissions leave it alone, which makes it the number of transfers still
    // circulating.
    void Start() {
        for (auto& x : transfers_) {
            ++pending_;
            Prepare(x.get());
            Submit(x.get());
        }
    }
    // Cancels nothing: each transfer retires at its next completion, so the data already queued
    // still moves.
    void Stop() { stopping_ = true; }
    int Pending() const { return pending_; }
    bool AllAtDispatch() const { return allAtDispatch_; }
    uint64_t Failures() const { return failures_; }
    uint64_t FramesMoved() const { return framesMoved_; }
    const std::vector<int16_t>& SentChannel0() const { return sentChannel0_; }

    static constexpr ULONG kPlaybackFrame = 6 * 2;
    static constexpr ULONG kPlaybackPacket = 44 * kPlaybackFrame;
    static constexpr ULONG kCaptureFrame = 4 * 2;
    static constexpr ULONG kCaptureRoom = 48 * kCaptureFrame;

private:
    struct Transfer {
        Stream* stream;
        PIRP irp;
        std::vector<uint8_t> urb, data;
        ULONG frames = 0;
    };

    // Builds the URB from zero on every round, because the previous completion left its results in
    // the same memory. Clearing also gives the single capture packet its offset of 0 and resets
    // ErrorCount.
    void Prepare(Transfer* x) {
        memset(x->urb.data(), 0, x->urb.size());
        auto* urb = reinterpret_cast<PURB>(x->urb.data());
        auto& iso = urb->UrbIsochronousTransfer;
        iso.Hdr.Length = static_cast<USHORT>(x->urb.size());
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = pipe_;
        iso.TransferFlags = USBD_START_ISO_TRANSFER_ASAP | (in_ ? USBD_TRANSFER_DIRECTION_IN : 0);
        iso.TransferBuffer = x->data.data();
        iso.NumberOfPackets = packets_;
        if (in_) {
            iso.TransferBufferLength = kCaptureRoom;
            // On completion this field holds the byte count received, which OnComplete divides by
            // the frame size; the room offered must therefore be written again each time.
            iso.IsoPacket[0].Length = kCaptureRoom;
            return;
        }
        // With five packets per URB, two consecutive URBs carry 220 and 221 frames. That is 441
        // frames in ten one-millisecond packets, exactly 44100 per second.
        bool extra = (urbs_++ % 2) == 1;
        x->frames = packets_ * 44 + (extra ? 1 : 0);
        iso.TransferBufferLength = x->frames * kPlaybackFrame;
        // Playback packets are described by offsets alone; the last one ends at
        // TransferBufferLength. For the long URB that is 2652 - 2112 = 540 bytes, or 45 frames.
        for (ULONG p = 0; p < packets_; ++p)
            (&iso.IsoPacket[0])[p].Offset = p * kPlaybackPacket;
        // Channel c of frame n carries n * 8 + c.
        for (ULONG f = 0; f < x->frames; ++f) {
            for (ULONG c = 0; c < 6; ++c) {
                // The cast wraps: frame 4096 gives 32768, stored as -32768, and the pattern
                // repeats after 8192 frames. A lost or swapped frame still shows up in a
                // comparison of neighbouring values.
                auto v = static_cast<int16_t>(nextFrame_ * 8 + c);
                memcpy(&x->data[f * kPlaybackFrame + c * 2], &v, 2);
            }
            // Recorded at preparation, not at completion, so the list matches what the device
            // received only after every submitted transfer has completed.
            sentChannel0_.push_back(static_cast<int16_t>(nextFrame_ * 8));
            ++nextFrame_;
        }
    }

    // IoReuseIrp resets the IRP, so the stack location and the completion routine have to be set
    // again before each call. The three TRUE values ask for the routine on success, error and
    // cancellation alike.
    void Submit(Transfer* x) {
        IoReuseIrp(x->irp, STATUS_SUCCESS);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(x->irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = x->urb.data();
        IoSetCompletionRoutine(x->irp, &Stream::OnComplete, x, TRUE, TRUE, TRUE);
        IoCallDriver(pdo_, x->irp);
    }

    // Counts the result, then either retires the transfer or sends it again at once, which keeps
    // the pipe's queue filled without help from the test's thread.
    static NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
        auto* x = static_cast<Transfer*>(context);
        Stream* s = x->stream;
        if (KeGetCurrentIrql() != DISPATCH_LEVEL)
            s->allAtDispatch_ = false;
        auto* urb = reinterpret_cast<PURB>(x->urb.data());
        // A single bad packet makes the whole URB count as one failure and adds none of its frames
        // to the total.
        if (!NT_SUCCESS(irp->IoStatus.Status) || urb->UrbIsochronousTransfer.ErrorCount != 0)
            ++s->failures_;
        else
            s->framesMoved_ += s->in_ ? urb->UrbIsochronousTransfer.IsoPacket[0].Length / kCaptureFrame : x->frames;
        // Packet errors under a successful status do not end the circulation; a failed IRP does,
        // since resubmitting on a pipe or device that is gone would only fail again.
        if (s->stopping_ || !NT_SUCCESS(irp->IoStatus.Status)) {
            --s->pending_;
            // This status stops the I/O manager's completion processing, so the IRP stays with the
            // stream for reuse or for the destructor to free.
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        s->Prepare(x);
        s->Submit(x);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PDEVICE_OBJECT pdo_;
    USBD_PIPE_HANDLE pipe_;
    bool in_;
    ULONG packets_;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> pending_{0};
    // These plain fields are written while transfers circulate; the test reads them after
    // Pending() has reached 0.
    bool allAtDispatch_ = true;
    uint64_t failures_ = 0, framesMoved_ = 0, urbs_ = 0, nextFrame_ = 0;
    std::vector<int16_t> sentChannel0_;
};

// Boots the simulated machine with the model attached and starts its PDO, leaving the test to send
// the URBs a function driver would send.
class J62OnTheBus : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Boot();
        winsim::usb::UsbDeviceIds ids;
        ids.HardwareIds = {J62_USB_HARDWARE_ID};
        pdo_ = winsim::usb::AttachDevice(&model_, ids);
        ASSERT_NE(pdo_, nullptr);
        ASSERT_TRUE(winsim::pnp::WaitIdle());
        ASSERT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr), STATUS_SUCCESS);
        sender_ = std::make_unique<UrbSender>(pdo_);
    }
    void TearDown() override {
        // Comes before the unplugging, because requests that complete during it may point at
        // Completion records on a test's finished stack frame.
        sender_->Abandon();
        winsim::usb::DetachDevice(pdo_);
        winsim::Advance(2);
        EXPECT_TRUE(winsim::pnp::WaitIdle());
        // Destroying the sender frees its IRPs, so it has to wait until the detach and the two
        // simulated milliseconds have let pending requests complete.
        sender_.reset();
        if (selectUrb_ != nullptr)
            ExFreePool(selectUrb_);
        winsim::Shutdown();
        winsim::usb::ResetHost();
    }

    // Meant for requests that finish within one simulated millisecond: the Completion record lives
    // on this stack frame and the result is read straight after the step.
    NTSTATUS Run(PURB urb) {
        Completion c;
        sender_->Send(urb, &c);
        winsim::Advance(1);
        EXPECT_TRUE(c.done);
        return c.status;
    }

    std::vector<uint8_t> ReadDescriptor(UCHAR type, ULONG length) {
        URB urb{};
        std::vector<uint8_t> data(length);
        UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, data.data(),
                                     nullptr, length, nullptr);
        EXPECT_EQ(Run(&urb), STATUS_SUCCESS);
        // The requested length is only an upper limit; the host puts the count actually
        // transferred into the URB, and the vector shrinks to it so that whole-descriptor
        // comparisons work.
        data.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
        return data;
    }

    // Configures the device and selects the streaming settings; returns the two pipes.
    std::pair<USBD_PIPE_INFORMATION, USBD_PIPE_INFORMATION> Configure() {
        // The bytes are kept in a member, and the interface list below points into them.
        configuration_ = ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 1024);
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
        std::vector<USBD_INTERFACE_LIST_ENTRY> list;
        // The index doubles as the interface number, so the interfaces must be numbered from 0
        // without gaps. Each starts in alternate setting 0.
        for (LONG i = 0; i < cd->bNumInterfaces; ++i)
            list.push_back({USBD_ParseConfigurationDescriptorEx(cd, cd, i, 0, -1, -1, -1), nullptr});
        list.push_back({nullptr, nullptr});
        selectUrb_ = USBD_CreateConfigurationRequestEx(cd, list.data());
        EXPECT_EQ(Run(selectUrb_), STATUS_SUCCESS);
        USBD_CONFIGURATION_HANDLE handle = selectUrb_->UrbSelectConfiguration.ConfigurationHandle;
        USBD_PIPE_INFORMATION pipes[2]{};
        for (UCHAR number : {1, 2}) {
            PUSB_INTERFACE_DESCRIPTOR id = USBD_ParseConfigurationDescriptorEx(cd, cd, number, 1, -1, -1, -1);
            EXPECT_NE(id, nullptr);
            // The URB's storage lasts for one pass of the loop; the pipe information is copied out
            // by value before it goes.
            std::vector<uint8_t> storage(GET_SELECT_INTERFACE_REQUEST_SIZE(id->bNumEndpoints));
            auto* urb = reinterpret_cast<PURB>(storage.data());
            UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(storage.size()), handle, number, 1);
            EXPECT_EQ(Run(urb), STATUS_SUCCESS);
            pipes[number - 1] = urb->UrbSelectInterface.Interface.Pipes[0];
        }
        return {pipes[0], pipes[1]};
    }

    // The rate travels as three bytes, lowest first: 0x44, 0xAC, 0x00 is 0x00AC44, or 44100.
    NTSTATUS SetRate(UCHAR endpoint, std::array<uint8_t, 3> bytes) {
        URB urb{};
        UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_ENDPOINT, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                              0x01, 0x0100, endpoint, bytes.data(), nullptr, 3, nullptr);
        return Run(&urb);
    }

    hwmodel::J62Model model_;
    PDEVICE_OBJECT pdo_ = nullptr;
    std::unique_ptr<UrbSender> sender_;
    std::vector<uint8_t> configuration_;
    PURB selectUrb_ = nullptr;
};

TEST_F(J62OnTheBus, DescriptorsConfigurationAndRateRequestReachTheDevice) {
    EXPECT_EQ(ReadDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18), model_.DeviceDescriptor());
    auto [out, in] = Configure();
    EXPECT_EQ(configuration_, model_.ConfigurationDescriptor());
    EXPECT_EQ(model_.Configuration(), 1);
    EXPECT_EQ(model_.AlternateSetting(1), 1);
    EXPECT_EQ(model_.AlternateSetting(2), 1);
    EXPECT_EQ(out.EndpointAddress, 0x01);
    EXPECT_EQ(in.EndpointAddress, 0x81);
    EXPECT_EQ(out.PipeType, UsbdPipeTypeIsochronous);
    // Room for the longest playback packet: 45 six-channel frames of 16 bits.
    EXPECT_GE(out.MaximumPacketSize, 540);
    EXPECT_GE(in.MaximumPacketSize, 360);

    // The low two bytes, 0xBB80, are 48000. The third is 0xFF, and the expectations below require
    // the model to report 48000 all the same.
    EXPECT_EQ(SetRate(0x01, {0x80, 0xBB, 0xFF}), STATUS_SUCCESS);
    EXPECT_EQ(SetRate(0x81, {0x80, 0xBB, 0xFF}), STATUS_SUCCESS);
    EXPECT_EQ(model_.SampleRate(0x01), 48000u);
    EXPECT_EQ(model_.SampleRate(0x81), 48000u);
    EXPECT_EQ(SetRate(0x01, {0x00, 0x7D, 0x00}), STATUS_UNSUCCESSFUL) << "32000 Hz is not in the descriptors";
}

TEST_F(J62OnTheBus, ASecondOfStreamingWithResubmissionFromCompletionsIsGaplessAndFaithful) {
    auto [out, in] = Configure();
    ASSERT_EQ(SetRate(0x01, {0x44, 0xAC, 0x00}), STATUS_SUCCESS);
    ASSERT_EQ(SetRate(0x81, {0x44, 0xAC, 0x00}), STATUS_SUCCESS);
    // Drops whatever the setup recorded, so that the later check covers the streaming alone.
    model_.ClearViolations();

    // Ten one-packet URBs queue about 10 ms of capture, four five-packet URBs 20 ms of playback.
    Stream capture(pdo_, in.PipeHandle, true, 10, 1);
    Stream playback(pdo_, out.PipeHandle, false, 4, 5);
    capture.Start();
    playback.Start();
    winsim::Advance(1000);
    EXPECT_EQ(winsim::usb::GetPipeStatistics(pdo_, 0x01).UrbsInFlight, 4u);
    EXPECT_EQ(winsim::usb::GetPipeStatistics(pdo_, 0x81).UrbsInFlight, 10u);
    capture.Stop();
    playback.Stop();
    // Both streams must be drained before their totals are compared and before their destructors
    // free the IRPs.
    ASSERT_TRUE(winsim::AdvanceUntil([&] { return capture.Pending() == 0 && playback.Pending() == 0; }, 200));

    EXPECT_TRUE(playback.AllAtDispatch());
    EXPECT_TRUE(capture.AllAtDispatch());
    EXPECT_EQ(playback.Failures(), 0u);
    EXPECT_EQ(capture.Failures(), 0u);
    EXPECT_TRUE(model_.Violations().empty()) << model_.Violations().size() << " stream violations";
    for (UCHAR ep : {UCHAR(0x01), UCHAR(0x81)}) {
        auto stats = winsim::usb::GetPipeStatistics(pdo_, ep);
        // The first submission starts the pipe from idle once; a second start would mean that the
        // queue had run dry.
        EXPECT_EQ(stats.IdleStarts, 1u) << "a gap in the stream of endpoint " << int(ep);
        EXPECT_EQ(stats.PacketErrors, 0u);
        EXPECT_GT(stats.FramesServed, 990u);
    }
    // Every frame sent arrived, in order, once; capture delivered what the device sent.
    EXPECT_EQ(model_.PlaybackFrames(), playback.FramesMoved());
    EXPECT_EQ(model_.PlaybackSamples(0), playback.SentChannel0());
    EXPECT_EQ(model_.CaptureFrames(), capture.FramesMoved());
    // The tolerance is 882 frames. It leaves room for the packets still queued at Stop, at most
    // ten or about 441 frames.
    EXPECT_NEAR(static_cast<double>(capture.FramesMoved()), 44100.0, 44100.0 * 0.02);
}

TEST_F(J62OnTheBus, HidReportsTravelOnTheInterruptPipes) {
    Configure();
    // The HID interface's record: its interrupt IN and OUT pipes.
    USBD_PIPE_HANDLE hidIn = nullptr, hidOut = nullptr;
    auto* record = &selectUrb_->UrbSelectConfiguration.Interface;
    // The interface records vary in length with their pipe counts, so the walk steps by each
    // record's own Length and stops at the end of the URB.
    auto* end = reinterpret_cast<PUCHAR>(selectUrb_) + selectUrb_->UrbHeader.Length;
    for (; reinterpret_cast<PUCHAR>(record) < end;
         record = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(record) + record->Length)) {
        for (ULONG p = 0; p < record->NumberOfPipes; ++p) {
            const USBD_PIPE_INFORMATION& pipe = (&record->Pipes[0])[p];
            if (pipe.PipeType != UsbdPipeTypeInterrupt)
                continue;
            (USBD_PIPE_DIRECTION_IN(&pipe) ? hidIn : hidOut) = pipe.PipeHandle;
        }
    }
    ASSERT_NE(hidIn, nullptr);
    ASSERT_NE(hidOut, nullptr);

    std::array<uint8_t, 8> report = {0x91, 0, 0, 0, 0, 0, 0, 0};
    URB out{};
    UsbBuildInterruptOrBulkTransferRequest(&out, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), hidOut, report.data(),
                                           nullptr, 8, 0, nullptr);
    std::array<uint8_t, 8> status{};
    URB in{};
    UsbBuildInterruptOrBulkTransferRequest(&in, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), hidIn, status.data(),
                                           nullptr, 8, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    model_.SetHidSwitches(model_.Config().hidSwitches); // a status report is due
    Completion sent, received;
    sender_->Send(&in, &received);
    sender_->Send(&out, &sent);
    // Interrupt endpoints are polled at an interval, so the two transfers get 100 ms instead of
    // the single one that Run allows.
    winsim::Advance(100);
    ASSERT_TRUE(sent.done && received.done);
    EXPECT_EQ(sent.status, STATUS_SUCCESS);
    EXPECT_EQ(received.status, STATUS_SUCCESS);
    EXPECT_EQ(in.UrbBulkOrInterruptTransfer.TransferBufferLength, 8u);
    EXPECT_EQ(status[0], 0x90) << "the status report";
    bool reportSeen = false;
    // Other reports may be in the record too, so the test looks for an output report with the same
    // bytes instead of comparing the whole list.
    for (const auto& r : model_.HidReports())
        if (r.output && r.bytes == report)
            reportSeen = true;
    EXPECT_TRUE(reportSeen);
}

} // namespace
