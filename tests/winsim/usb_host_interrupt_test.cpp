// Interrupt transfers: polling at the endpoint's interval, the device's NAK, a stall that halts
// the pipe until it is reset.
#include "usb_test_device.h"

namespace {

using namespace usbtest;

// Builds on HostFixture: SetUp configures the device and keeps the interrupt pipe's handle,
// InterruptIn makes URBs for it, and each test moves the frame clock with winsim::Advance before
// it looks at a Completion.
class UsbHostInterrupt : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before the device is used.
        if (HasFatalFailure())
            return;
        PURB select = SelectConfiguration();
        // The interrupt IN pipe of interface 3, the last record.
        auto* hid = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(select) +
                                                                   select->UrbHeader.Length - 48);
        // The 48 bytes subtracted above are one interface record with a single pipe in a 64-bit
        // build: 24 bytes of header and 24 of pipe. Another pipe in the last interface would make
        // this read the wrong place.
        pipe_ = hid->Pipes[0].PipeHandle;
        device_.ClearRecords();
    }

    PURB InterruptIn(ULONG length) {
        // Both blocks live in buffers_, so the URB outlives this call. storage is still used after
        // the second emplace_back, which needs a container that keeps references valid as it
        // grows. The 0xEE fill lets a test see which bytes were left alone.
        std::vector<uint8_t>& storage = buffers_.emplace_back(sizeof(URB), 0);
        std::vector<uint8_t>& data = buffers_.emplace_back(length, 0xEE);
        auto* urb = reinterpret_cast<PURB>(storage.data());
        UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe_, data.data(),
                                               nullptr, length, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                               nullptr);
        return urb;
    }

    USBD_PIPE_HANDLE pipe_ = nullptr;
};

TEST_F(UsbHostInterrupt, InUrbWaitsThroughNaksAndCompletesWithWhatTheDeviceSent) {
    int polls = 0;
    device_.SetIsoInAnswer([&](uint8_t* data, uint32_t room, uint32_t* length, uint64_t) {
        // Ok with the length left unset stands for a NAK: polls 1 and 2 leave the URB pending,
        // poll 3 delivers five bytes.
        if (++polls < 3)
            return UsbResult::Ok; // nothing to send yet
        for (uint32_t i = 0; i < 5 && i < room; ++i)
            data[i] = static_cast<uint8_t>(0x90 + i);
        *length = 5;
        return UsbResult::Ok;
    });
    PURB urb = InterruptIn(8);
    Completion c;
    EXPECT_EQ(sender_->Send(urb, &c), STATUS_PENDING);
    winsim::Advance(40);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.status, STATUS_SUCCESS);
    EXPECT_EQ(c.irql, DISPATCH_LEVEL);
    EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 5u);
    auto* data = static_cast<uint8_t*>(urb->UrbBulkOrInterruptTransfer.TransferBuffer);
    EXPECT_EQ(data[0], 0x90);
    EXPECT_EQ(data[4], 0x94);
    EXPECT_EQ(data[5], 0xEE);
    // bInterval 10 polls every 8 frames, one packet of at most wMaxPacketSize (8) each time.
    auto packets = device_.Packets();
    // 40 frames hold about five polling slots, so exactly three packets also show that polling
    // ends once the URB completes.
    ASSERT_EQ(packets.size(), 3u);
    for (auto& p : packets) {
        EXPECT_EQ(p.ep, 0x83);
        EXPECT_EQ(p.room, 8u);
        EXPECT_EQ(p.frame % 8, 0u);
    }
    EXPECT_EQ(packets[1].frame - packets[0].frame, 8u);
}

TEST_F(UsbHostInterrupt, StallHaltsThePipeUntilItIsReset) {
    device_.SetIsoInAnswer([](uint8_t*, uint32_t, uint32_t*, uint64_t) { return UsbResult::Stall; });
    Completion first, queued;
    PURB stalled = InterruptIn(8);
    PURB behind = InterruptIn(8);
    sender_->Send(stalled, &first);
    sender_->Send(behind, &queued);
    // Ten consecutive frames include a multiple of 8, so one poll is certain to happen.
    winsim::Advance(10);
    ASSERT_TRUE(first.done && queued.done);
    EXPECT_EQ(stalled->UrbHeader.Status, USBD_STATUS_STALL_PID);
    // One stall ends both URBs, but the one that met it reports the stall and the one queued
    // behind reports the halt.
    EXPECT_EQ(behind->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);
    EXPECT_EQ(first.status, STATUS_UNSUCCESSFUL);

    Completion refused;
    PURB halted = InterruptIn(8);
    sender_->Send(halted, &refused);
    winsim::Advance(1);
    EXPECT_EQ(halted->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);

    // The stalling answer has to go first, or the last URB would halt the pipe again. Clearing the
    // records leaves the reset's own control request as the one counted below.
    device_.SetIsoInAnswer(nullptr);
    device_.ClearRecords();
    Completion reset;
    sender_->Send(PipeUrb(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe_), &reset);
    winsim::Advance(1);
    EXPECT_EQ(reset.status, STATUS_SUCCESS);
    ASSERT_EQ(device_.Controls().size(), 1u);
    EXPECT_EQ(device_.Controls()[0].setup.bRequest, USB_REQUEST_CLEAR_FEATURE);

    Completion works;
    sender_->Send(InterruptIn(8), &works);
    winsim::Advance(10);
    EXPECT_EQ(works.status, STATUS_SUCCESS);
}

TEST_F(UsbHostInterrupt, CancelledInUrbCompletesCancelledWithTheBytesMovedSoFar) {
    device_.SetIsoInAnswer([](uint8_t*, uint32_t, uint32_t*, uint64_t) { return UsbResult::Ok; }); // always NAK
    PURB urb = InterruptIn(8);
    Completion c;
    PIRP irp;
    sender_->Send(urb, &c, &irp);
    winsim::Advance(20);
    EXPECT_FALSE(c.done);
    IoCancelIrp(irp);
    winsim::Advance(1);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.status, STATUS_CANCELLED);
    // The field held the requested 8 at submission; completion overwrites it with the bytes
    // actually moved.
    EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
}

} // namespace
