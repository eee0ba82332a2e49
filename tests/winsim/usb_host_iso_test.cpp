// Isochronous transfers on the frame clock: start frames, one packet per frame, completion
// order, packet lengths and statuses, cancellation, injected failures and device removal.
#include "usb_test_device.h"

namespace {

using namespace usbtest;

constexpr UCHAR kOut = 0x01;
constexpr UCHAR kIn = 0x81;

// The tests count in frames from the current frame f: an ASAP URB on an idle pipe moves its first
// packet in f+2, then one packet per frame, and completes in the frame after its last. The Advance
// calls depend on this arithmetic, so a change to the latency shifts them all.
class UsbHostIso : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure())
            return;
        SelectConfiguration();
        out_ = SelectInterface(1, 1).PipeHandle;
        in_ = SelectInterface(2, 1).PipeHandle;
        ASSERT_NE(out_, nullptr);
        ASSERT_NE(in_, nullptr);
        // Configuring the device leaves records of its own; dropping them lets the tests compare
        // exact packet and control counts.
        device_.ClearRecords();
    }

    // Filters the device's record by endpoint address and keeps the order of arrival, so tests
    // with traffic on both pipes can check one stream alone.
    std::vector<PacketSeen> PacketsOf(UCHAR ep) {
        std::vector<PacketSeen> r;
        for (auto& p : device_.Packets())
            if (p.ep == ep)
                r.push_back(p);
        return r;
    }

    USBD_PIPE_HANDLE out_ = nullptr;
    USBD_PIPE_HANDLE in_ = nullptr;
};

TEST_F(UsbHostIso, AsapUrbsFollowEachOtherFromTwoFramesAfterSubmissionAndCompleteAfterTheirLastFrame) {
    const uint64_t f = winsim::CurrentFrame();
    PURB urbs[3];
    Completion done[3];
    for (int i = 0; i < 3; ++i) {
        // Four packets of 100 bytes and a last one of 112 make 512 bytes per URB, which is where
        // the byte total at the end comes from.
        urbs[i] = IsoUrb(out_, 5, 100, false, /*lastExtra=*/12);
        EXPECT_EQ(sender_->Send(urbs[i], &done[i]), STATUS_PENDING);
        // The host writes StartFrame during submission, so it can be read while the URB is
        // pending. URB 1, for example, gets f+7, straight after URB 0's last frame f+6.
        EXPECT_EQ(urbs[i]->UrbIsochronousTransfer.StartFrame, f + winsim::usb::kIsoAsapLatencyFrames + 5 * i);
    }
    EXPECT_EQ(winsim::usb::GetPipeStatistics(pdo_, kOut).UrbsInFlight, 3u);

    // The first URB moves in frames f+2 .. f+6 and completes in frame f+7.
    winsim::Advance(6);
    EXPECT_FALSE(done[0].done);
    winsim::Advance(1);
    ASSERT_TRUE(done[0].done);
    EXPECT_FALSE(done[1].done);
    winsim::Advance(10);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(done[i].done);
        EXPECT_EQ(done[i].status, STATUS_SUCCESS);
        EXPECT_EQ(done[i].frame, f + 7 + 5 * i);
        if (i > 0) {
            EXPECT_LT(done[i - 1].order, done[i].order);
        }
        EXPECT_EQ(done[i].irql, DISPATCH_LEVEL);
        // The completion must arrive from the frame clock and not from inside the Send call that
        // submitted the URB.
        EXPECT_FALSE(done[i].nested);
        EXPECT_EQ(urbs[i]->UrbHeader.Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(urbs[i]->UrbIsochronousTransfer.ErrorCount, 0u);
        for (ULONG p = 0; p < 5; ++p)
            EXPECT_EQ(Packets(urbs[i])[p].Status, USBD_STATUS_SUCCESS);
    }

    // One packet per frame, without a gap; each packet spans to the next offset, the last one to
    // the end of the buffer.
    auto packets = PacketsOf(kOut);
    ASSERT_EQ(packets.size(), 15u);
    for (size_t k = 0; k < packets.size(); ++k) {
        SCOPED_TRACE(k);
        // For k = 7 this is packet 2 of URB 1: frame f+9, 100 bytes, taken from offset 200 of that
        // URB's buffer.
        EXPECT_EQ(packets[k].frame, f + 2 + k);
        size_t inUrb = k % 5;
        EXPECT_EQ(packets[k].data.size(), inUrb == 4 ? 112u : 100u);
        auto* buffer = static_cast<uint8_t*>(urbs[k / 5]->UrbIsochronousTransfer.TransferBuffer);
        EXPECT_EQ(packets[k].data, std::vector<uint8_t>(buffer + inUrb * 100, buffer + inUrb * 100 + packets[k].data.size()));
    }
    auto stats = winsim::usb::GetPipeStatistics(pdo_, kOut);
    EXPECT_EQ(stats.UrbsInFlight, 0u);
    EXPECT_EQ(stats.UrbsCompleted, 3u);
    EXPECT_EQ(stats.FramesServed, 15u);
    // Just the first URB found the pipe idle; the other two were appended to a running schedule
    // and do not count as starts.
    EXPECT_EQ(stats.IdleStarts, 1u);
    EXPECT_EQ(stats.BytesTransferred, 3u * 512u);
}

TEST_F(UsbHostIso, ResubmissionFromTheCompletionKeepsTheStreamGaplessButALateOneRestartsIt) {
    const uint64_t f = winsim::CurrentFrame();
    Completion a, b;
    PURB first = IsoUrb(out_, 2, 100, false);
    PURB second = IsoUrb(out_, 2, 100, false);
    sender_->Send(first, &a);
    sender_->Send(second, &b);
    winsim::Advance(4); // first done in frame f+4, second runs in f+4, f+5
    ASSERT_TRUE(a.done);
    Completion c;
    PURB third = IsoUrb(out_, 2, 100, false);
    sender_->Send(third, &c); // while the second is still on the bus
    // The second URB ends in f+5, so the third follows in f+6. Two frames after the submission at
    // f+4 is also f+6, so the start frame alone can't tell a continuation from a restart; the
    // IdleStarts check below does.
    EXPECT_EQ(third->UrbIsochronousTransfer.StartFrame, f + 6);
    winsim::Advance(10);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(winsim::usb::GetPipeStatistics(pdo_, kOut).IdleStarts, 1u);

    // Nothing scheduled any more: the next ASAP URB starts afresh.
    Completion d;
    PURB late = IsoUrb(out_, 2, 100, false);
    uint64_t now = winsim::CurrentFrame();
    sender_->Send(late, &d);
    // The third URB's last packet moved in f+7 and the clock is now at f+14, so there is no
    // schedule to append to and the latency counts from the present frame.
    EXPECT_EQ(late->UrbIsochronousTransfer.StartFrame, now + winsim::usb::kIsoAsapLatencyFrames);
    EXPECT_EQ(winsim::usb::GetPipeStatistics(pdo_, kOut).IdleStarts, 2u);
}

TEST_F(UsbHostIso, InPacketsGetTheLengthTheDeviceSentClampedToTheirRoomAndAStatusEach) {
    // Packet rooms 400, 400, 400, 500 (the last one more than the endpoint's 400).
    PURB urb = IsoUrb(in_, 4, 400, true, 100);
    int index = 0;
    device_.SetIsoInAnswer([&](uint8_t* data, uint32_t room, uint32_t* length, uint64_t) {
        int k = index++;
        // Fills the whole room whatever length is then reported, so that the checks at the end can
        // tell whether bytes beyond the reported length reach the URB's buffer.
        memset(data, 0x10 + k, room);
        switch (k) {
        case 0: *length = 388; return UsbResult::Ok;
        // Leaves the length unset; the packet must come out with length 0 and an error status.
        case 1: return UsbResult::Error;
        case 2: *length = 450; return UsbResult::Ok; // more than the packet holds
        default: *length = 0; return UsbResult::Ok;
        }
    });
    Completion c;
    sender_->Send(urb, &c);
    winsim::Advance(7);
    ASSERT_TRUE(c.done);
    // Two of the four packets failed, yet the URB succeeds: partial failure shows in the packet
    // statuses and in ErrorCount.
    EXPECT_EQ(c.status, STATUS_SUCCESS);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_SUCCESS);
    auto packets = PacketsOf(kIn);
    ASSERT_EQ(packets.size(), 4u);
    for (auto& p : packets)
        EXPECT_EQ(p.room, 400u);
    PUSBD_ISO_PACKET_DESCRIPTOR pk = Packets(urb);
    EXPECT_EQ(pk[0].Length, 388u);
    EXPECT_EQ(pk[0].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(pk[1].Length, 0u);
    EXPECT_EQ(pk[1].Status, USBD_STATUS_DEV_NOT_RESPONDING);
    // The reported 450 is cut to the room of 400, and the packet is marked as an overrun though
    // its 400 bytes are kept.
    EXPECT_EQ(pk[2].Length, 400u);
    EXPECT_EQ(pk[2].Status, USBD_STATUS_DATA_OVERRUN);
    // An empty packet is a valid answer and does not add to ErrorCount.
    EXPECT_EQ(pk[3].Length, 0u);
    EXPECT_EQ(pk[3].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(urb->UrbIsochronousTransfer.ErrorCount, 2u);
    // Only packet 0 counts towards the total. The 400 bytes of the overrun packet are in the
    // buffer but are left out, otherwise this would be 788.
    EXPECT_EQ(urb->UrbIsochronousTransfer.TransferBufferLength, 388u);
    // Received bytes are in place; the bytes after them are untouched.
    auto* buffer = static_cast<uint8_t*>(urb->UrbIsochronousTransfer.TransferBuffer);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[387], 0x10);
    // The byte still has its value from before the transfer, 388 * 7 = 2716, cut to 0x9C. Packet 0
    // ended at 387, and the device's extra fill was not copied.
    EXPECT_EQ(buffer[388], static_cast<uint8_t>(388 * 7));
    // Packets sit at their own offsets and are not packed together: packet 2 starts at 2 * 400 =
    // 800 although packet 0 was short and packet 1 empty.
    EXPECT_EQ(buffer[800], 0x12);
    EXPECT_EQ(buffer[1199], 0x12);
    EXPECT_EQ(winsim::usb::GetPipeStatistics(pdo_, kIn).PacketErrors, 2u);
}

// Counterpart of the mixed case above: the URB as a whole fails when none of its packets got
// through.
TEST_F(UsbHostIso, UrbWhosePacketsAllFailReportsTheIsochRequestFailure) {
    struct Case {
        const char* name;
        UsbResult answer;
        USBD_STATUS packetStatus;
    };
    const Case cases[] = {
        {"transmission errors", UsbResult::Error, USBD_STATUS_DEV_NOT_RESPONDING},
        {"stalls", UsbResult::Stall, USBD_STATUS_STALL_PID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer refers to the loop's current case, so it is replaced in each round before the
        // next URB is sent.
        device_.SetIsoOutAnswer([&](uint64_t) { return c.answer; });
        PURB urb = IsoUrb(out_, 3, 100, false);
        Completion done;
        sender_->Send(urb, &done);
        winsim::Advance(6);
        ASSERT_TRUE(done.done);
        EXPECT_EQ(done.status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
        EXPECT_EQ(urb->UrbIsochronousTransfer.ErrorCount, 3u);
        // With stalls, too, all three packets carry the stall status: the first one does not halt
        // the pipe and cut the URB short, as it does on the interrupt pipe.
        for (ULONG p = 0; p < 3; ++p)
            EXPECT_EQ(Packets(urb)[p].Status, c.packetStatus);
    }
}

// Both URBs have one packet in the same frame and so complete in the same frame. Running it in
// both submission orders rules out that the order of the pipes decides which completion comes
// first.
TEST_F(UsbHostIso, CompletionsOfOneFrameRunInSubmissionOrderAcrossPipes) {
    for (bool inFirst : {true, false}) {
        SCOPED_TRACE(inFirst ? "IN submitted first" : "OUT submitted first");
        UrbSender sender(pdo_);
        Completion in, out;
        PURB inUrb = IsoUrb(in_, 1, 400, true);
        PURB outUrb = IsoUrb(out_, 1, 100, false);
        if (inFirst) {
            sender.Send(inUrb, &in);
            sender.Send(outUrb, &out);
        } else {
            sender.Send(outUrb, &out);
            sender.Send(inUrb, &in);
        }
        winsim::Advance(4);
        ASSERT_TRUE(in.done && out.done);
        EXPECT_EQ(in.frame, out.frame);
        EXPECT_EQ(in.order < out.order, inFirst);
    }
}

TEST_F(UsbHostIso, CancelledUrbCompletesCancelledInTheNextFrameAndLeavesTheOthersOnTheirFrames) {
    const uint64_t f = winsim::CurrentFrame();
    PURB urbs[3];
    Completion done[3];
    PIRP irps[3];
    for (int i = 0; i < 3; ++i) {
        urbs[i] = IsoUrb(out_, 5, 100, false);
        sender_->Send(urbs[i], &done[i], &irps[i]);
    }
    // TRUE means that the IRP had a cancel routine and it was called. The completion still waits
    // for the next frame, as the following check shows.
    EXPECT_TRUE(IoCancelIrp(irps[1]));
    EXPECT_FALSE(done[1].done);
    winsim::Advance(1);
    ASSERT_TRUE(done[1].done);
    EXPECT_EQ(done[1].status, STATUS_CANCELLED);
    EXPECT_EQ(done[1].irql, DISPATCH_LEVEL);
    EXPECT_EQ(urbs[1]->UrbHeader.Status, USBD_STATUS_CANCELED);
    // The URB was due in f+7, so none of its packets was reached.
    for (ULONG p = 0; p < 5; ++p)
        EXPECT_EQ(Packets(urbs[1])[p].Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);

    winsim::Advance(20);
    EXPECT_EQ(done[0].status, STATUS_SUCCESS);
    EXPECT_EQ(done[2].status, STATUS_SUCCESS);
    // The cancelled URB's frames f+7 to f+11 stay empty. The third URB is not moved forward: it
    // keeps f+12 to f+16 and completes in f+17.
    EXPECT_EQ(done[2].frame, f + 17);
    std::vector<uint64_t> frames;
    for (auto& p : PacketsOf(kOut))
        frames.push_back(p.frame);
    std::vector<uint64_t> expected;
    for (uint64_t k = 0; k < 5; ++k)
        expected.push_back(f + 2 + k);
    for (uint64_t k = 0; k < 5; ++k)
        expected.push_back(f + 12 + k);
    EXPECT_EQ(frames, expected);
}

TEST_F(UsbHostIso, CancelOfARunningUrbKeepsThePacketsAlreadyMoved) {
    PURB urb = IsoUrb(out_, 5, 100, false);
    Completion done;
    PIRP irp;
    sender_->Send(urb, &done, &irp);
    winsim::Advance(4); // packets 0..2 moved (frames f+2..f+4)
    IoCancelIrp(irp);
    // Packet 3 would have been due in this frame, f+5; the cancellation wins, so the device sees
    // three packets.
    winsim::Advance(1);
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.status, STATUS_CANCELLED);
    EXPECT_EQ(PacketsOf(kOut).size(), 3u);
    for (ULONG p = 0; p < 3; ++p)
        EXPECT_EQ(Packets(urb)[p].Status, USBD_STATUS_SUCCESS);
    for (ULONG p = 3; p < 5; ++p)
        EXPECT_EQ(Packets(urb)[p].Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);
    // Packets that were not reached count as errors, here packets 3 and 4.
    EXPECT_EQ(urb->UrbIsochronousTransfer.ErrorCount, 2u);
}

TEST_F(UsbHostIso, AbortPipeCancelsItsUrbsBeforeTheAbortItselfCompletes) {
    Completion a, b, abort;
    sender_->Send(IsoUrb(out_, 5, 100, false), &a);
    sender_->Send(IsoUrb(out_, 5, 100, false), &b);
    Completion inDone;
    sender_->Send(IsoUrb(in_, 5, 400, true), &inDone);
    sender_->Send(PipeUrb(URB_FUNCTION_ABORT_PIPE, out_), &abort);
    winsim::Advance(1);
    ASSERT_TRUE(a.done && b.done && abort.done);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    EXPECT_EQ(b.status, STATUS_CANCELLED);
    EXPECT_EQ(abort.status, STATUS_SUCCESS);
    // Once the abort has completed, the pipe's earlier URBs have completed too, so a driver can
    // wait for the abort alone before it frees their buffers.
    EXPECT_LT(b.order, abort.order);
    EXPECT_FALSE(inDone.done) << "the other pipe goes on";
    winsim::Advance(10);
    EXPECT_EQ(inDone.status, STATUS_SUCCESS);
}

TEST_F(UsbHostIso, ResetOfABusyPipeIsRefusedAndOfAnIdleOneSendsNothingToTheDevice) {
    Completion a;
    sender_->Send(IsoUrb(out_, 3, 100, false), &a);
    Completion busy;
    PURB reset = PipeUrb(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, out_);
    sender_->Send(reset, &busy);
    winsim::Advance(1);
    // One pending URB makes the pipe busy, even before its first packet has moved. The refused
    // reset leaves that URB to finish.
    EXPECT_EQ(busy.status, STATUS_DEVICE_BUSY);
    EXPECT_EQ(reset->UrbHeader.Status, USBD_STATUS_ERROR_BUSY);
    winsim::Advance(10);
    ASSERT_TRUE(a.done);

    // Separates the idle reset from what came before, so that an empty control list proves it sent
    // no request. The same function on the interrupt pipe does send one.
    device_.ClearRecords();
    Completion idle;
    PURB again = PipeUrb(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, out_);
    sender_->Send(again, &idle);
    winsim::Advance(1);
    EXPECT_EQ(idle.status, STATUS_SUCCESS);
    EXPECT_TRUE(device_.Controls().empty()) << "isochronous endpoints have no halt to clear";
}

TEST_F(UsbHostIso, ExplicitStartFrameIsKeptWhenInRangeAndRefusedWhenPastOrOverlapping) {
    const uint64_t f = winsim::CurrentFrame();
    Completion ok;
    PURB urb = IsoUrb(out_, 2, 100, false, 0, 0);
    // StartFrame is 32 bits wide and the frame counter 64, hence the cast. This URB takes frames
    // f+5 and f+6.
    urb->UrbIsochronousTransfer.StartFrame = static_cast<ULONG>(f + 5);
    sender_->Send(urb, &ok);
    struct Case {
        const char* name;
        uint64_t startFrame;
    };
    // Each case uses up one frame, so they are sent at f, f+1 and f+2. The clock is at f+3 after
    // the last, and the accepted URB is still waiting while they are refused.
    const Case refused[] = {{"this frame", f}, {"overlapping the first", f + 6}, {"too far ahead", f + 2000}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Completion bad;
        PURB late = IsoUrb(out_, 2, 100, false, 0, 0);
        late->UrbIsochronousTransfer.StartFrame = static_cast<ULONG>(c.startFrame);
        sender_->Send(late, &bad);
        winsim::Advance(1);
        EXPECT_TRUE(bad.done);
        EXPECT_EQ(late->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
        EXPECT_EQ(bad.status, STATUS_UNSUCCESSFUL);
    }
    winsim::Advance(10);
    ASSERT_TRUE(ok.done);
    auto packets = PacketsOf(kOut);
    // The refused URBs moved nothing and did not shift the accepted one.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].frame, f + 5);
    EXPECT_EQ(packets[1].frame, f + 6);
}

TEST_F(UsbHostIso, OutPacketLargerThanTheEndpointIsRefusedAtSubmission) {
    Completion c;
    // The size is checked for the whole URB before it is scheduled. An IN packet with too much
    // room is treated differently: it is accepted and its room is limited to the endpoint's size.
    PURB urb = IsoUrb(out_, 2, 601, false);
    sender_->Send(urb, &c);
    winsim::Advance(1);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(PacketsOf(kOut).empty());
}

TEST_F(UsbHostIso, InjectedUrbFailuresHitTheNextUrbsOfThatPipeOnly) {
    // The failures are armed before submission and used up by the next two URBs on the OUT pipe;
    // the IN URB sent in between the checks does not touch the count.
    winsim::usb::FailNextIsoUrbs(pdo_, kOut, 2, USBD_STATUS_INSUFFICIENT_RESOURCES);
    Completion c[3], in;
    PURB urbs[3];
    for (int i = 0; i < 3; ++i) {
        urbs[i] = IsoUrb(out_, 1, 100, false);
        // An injected failure is not visible here: Send returns pending for all three, and the
        // first two fail with the next frame.
        EXPECT_EQ(sender_->Send(urbs[i], &c[i]), STATUS_PENDING);
    }
    sender_->Send(IsoUrb(in_, 1, 400, true), &in);
    winsim::Advance(1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(c[i].done);
        EXPECT_EQ(c[i].status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(urbs[i]->UrbHeader.Status, USBD_STATUS_INSUFFICIENT_RESOURCES);
    }
    EXPECT_FALSE(c[2].done);
    winsim::Advance(5);
    EXPECT_EQ(c[2].status, STATUS_SUCCESS);
    EXPECT_EQ(in.status, STATUS_SUCCESS);

    // With the switch set, the injected failure comes back from IoCallDriver itself.
    winsim::usb::SetSyncFailureCompletion(true);
    winsim::usb::FailNextIsoUrbs(pdo_, kOut, 1, USBD_STATUS_INSUFFICIENT_RESOURCES);
    Completion sync;
    EXPECT_EQ(sender_->Send(IsoUrb(out_, 1, 100, false), &sync), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(sync.done);
    // Nested means that the completion ran inside the Send call, so a caller must be ready for its
    // completion routine before Send returns.
    EXPECT_TRUE(sync.nested);
}

TEST_F(UsbHostIso, DetachedDeviceEndsPendingUrbsAsGoneAndIsNotCalledAgain) {
    Completion a, b;
    sender_->Send(IsoUrb(out_, 5, 100, false), &a);
    sender_->Send(IsoUrb(in_, 5, 400, true), &b);
    winsim::Advance(3); // the first packets have moved
    // Both snapshots have to be taken before the detach, as they are the baseline for the checks
    // that the device is left alone and that its PDO goes away.
    uint64_t calls = device_.Calls();
    size_t devices = winsim::io::LiveDeviceObjects();
    winsim::usb::DetachDevice(pdo_);
    winsim::Advance(1);
    for (Completion* c : {&a, &b}) {
        ASSERT_TRUE(c->done);
        EXPECT_EQ(c->status, STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(c->irql, DISPATCH_LEVEL);
    }
    // The removal finishes apart from the DetachDevice call, so the device objects can be counted
    // only after PnP has come to rest.
    ASSERT_TRUE(winsim::pnp::WaitIdle());
    winsim::Advance(10);
    EXPECT_EQ(device_.Calls(), calls);
    // Nothing of the device's function driver holds it: the PDO is gone with its removal.
    EXPECT_EQ(winsim::io::LiveDeviceObjects(), devices - 1);
}

TEST_F(UsbHostIso, AfterSurpriseRemovalPendingAndNewUrbsFailAsGone) {
    Completion pending;
    sender_->Send(IsoUrb(out_, 5, 100, false), &pending);
    // Sent without advancing the clock, before the first packet is due; that is why the device
    // must have seen no packet at the end.
    ASSERT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr), STATUS_SUCCESS);
    Completion late;
    PURB urb = IsoUrb(out_, 1, 100, false);
    // A URB for a removed device is still accepted as pending and fails in the next frame, just
    // like the one that was already waiting.
    EXPECT_EQ(sender_->Send(urb, &late), STATUS_PENDING);
    winsim::Advance(1);
    ASSERT_TRUE(pending.done && late.done);
    EXPECT_EQ(pending.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(late.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_TRUE(PacketsOf(kOut).empty());

    winsim::usb::SetSyncFailureCompletion(true);
    Completion sync;
    // The switch covers this failure as well as injected ones: the error is returned directly and
    // the completion is nested.
    EXPECT_EQ(sender_->Send(IsoUrb(out_, 1, 100, false), &sync), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(sync.nested);
}

TEST_F(UsbHostIso, DeviceThatStopsAnsweringFailsItsPacketsAsNotResponding) {
    // The device falls silent but is not detached, so the URB runs through its frames and fails
    // packet by packet instead of ending as gone.
    device_.SetPresent(false);
    PURB urb = IsoUrb(in_, 2, 400, true);
    Completion c;
    sender_->Send(urb, &c);
    winsim::Advance(5);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    EXPECT_EQ(Packets(urb)[0].Status, USBD_STATUS_DEV_NOT_RESPONDING);
    // The device records no packets while it is absent, so the errors come from the host's side
    // alone.
    EXPECT_TRUE(PacketsOf(kIn).empty());
}

} // namespace
