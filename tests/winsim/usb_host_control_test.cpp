// Control requests through the simulated host controller: setup packets, asynchronous
// completion, device answers and their statuses, the synchronous-failure switch, and the
// configuration and interface selection.
#include "usb_test_device.h"

namespace {

using namespace usbtest;

// Requests are built as URBs in memory owned by buffers_, sent through sender_ to the simulated
// host controller, and normally carried out when the next frame runs. Results are checked from
// three sides: the Completion filled for the sender, the fields written back into the URB, and the
// setup packets that device_ recorded. device_ keeps its records until ClearRecords, so tests that
// count requests clear them after their preparations. Interface and pipe requests need
// SelectConfiguration first, as it provides the configuration handle and the interface records
// with their pipe handles.
class UsbHostControl : public HostFixture {
protected:
    PURB FeatureUrb(USHORT function, USHORT feature, USHORT index) {
        // The URB must stay in place until its request completes, so the memory belongs to
        // buffers_ and not to this method. It is zero-filled and has the size of the whole URB
        // union, which covers the feature request.
        std::vector<uint8_t>& storage = buffers_.emplace_back(sizeof(URB), 0);
        auto* urb = reinterpret_cast<PURB>(storage.data());
        UsbBuildFeatureRequest(urb, function, feature, index, nullptr);
        return urb;
    }
    PURB StatusUrb(USHORT function, USHORT index) {
        std::vector<uint8_t>& storage = buffers_.emplace_back(sizeof(URB), 0);
        // storage is still used after this second emplace_back, so buffers_ must be a container
        // that keeps references valid when it grows at its end. The 0xEE bytes would show an
        // answer that was not written.
        std::vector<uint8_t>& data = buffers_.emplace_back(2, 0xEE);
        auto* urb = reinterpret_cast<PURB>(storage.data());
        UsbBuildGetStatusRequest(urb, function, index, data.data(), nullptr, nullptr);
        return urb;
    }
    // Sends and runs one frame; the completion must have arrived by then.
    Completion SendAndRunFrame(PURB urb) {
        // The completion writes to c through its address, so c must not go out of scope while the
        // request is pending. The checks on both sides of Advance pin that down: not done after
        // Send, done one frame later.
        Completion c;
        EXPECT_EQ(sender_->Send(urb, &c), STATUS_PENDING);
        EXPECT_FALSE(c.done);
        winsim::Advance(1);
        EXPECT_TRUE(c.done);
        return c;
    }
};

void ExpectSetup(const SetupPacket& s, int type, int request, int value, int index, int length) {
    EXPECT_EQ(s.bmRequestType, type);
    EXPECT_EQ(s.bRequest, request);
    EXPECT_EQ(s.wValue, value);
    EXPECT_EQ(s.wIndex, index);
    EXPECT_EQ(s.wLength, length);
}

TEST_F(UsbHostControl, DescriptorRequestIsPendingAndCompletesInTheNextFrameAtDispatchLevelOutsideIoCallDriver) {
    PURB urb = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
    uint64_t submitted = winsim::CurrentFrame();
    Completion c;
    EXPECT_EQ(sender_->Send(urb, &c), STATUS_PENDING);
    EXPECT_FALSE(c.done);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_PENDING);
    EXPECT_TRUE(device_.Controls().empty()) << "the transfer takes place in the next frame";

    winsim::Advance(1);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.status, STATUS_SUCCESS);
    EXPECT_EQ(c.frame, submitted + 1);
    EXPECT_EQ(c.irql, DISPATCH_LEVEL);
    EXPECT_FALSE(c.nested);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(urb->UrbControlDescriptorRequest.TransferBufferLength, 18u);
    auto* data = static_cast<uint8_t*>(urb->UrbControlDescriptorRequest.TransferBuffer);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 18), device_.DeviceDescriptor());
    auto controls = device_.Controls();
    ASSERT_EQ(controls.size(), 1u);
    // 0x80 is a standard request to the device, with data towards the host. wValue has the
    // descriptor type in its high byte and the index in the low one: type 1, index 0 gives 0x0100.
    ExpectSetup(controls[0].setup, 0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18);
    EXPECT_EQ(controls[0].frame, submitted + 1);
}

TEST_F(UsbHostControl, ShortDescriptorAnswerReportsTheBytesMovedAndLeavesTheRestOfTheBuffer) {
    // The whole configuration asked with more room than it has.
    ULONG total = static_cast<ULONG>(device_.Configuration().size());
    // Asks for 20 bytes more than the descriptor has. The transfer ends early yet counts as
    // success, TransferBufferLength changes from the room offered to the bytes moved, and the last
    // 20 bytes keep their 0xEE.
    PURB urb = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, total + 20);
    Completion c = SendAndRunFrame(urb);
    EXPECT_EQ(c.status, STATUS_SUCCESS);
    EXPECT_EQ(urb->UrbControlDescriptorRequest.TransferBufferLength, total);
    auto* data = static_cast<uint8_t*>(urb->UrbControlDescriptorRequest.TransferBuffer);
    EXPECT_EQ(std::vector<uint8_t>(data, data + total), device_.Configuration());
    for (ULONG i = total; i < total + 20; ++i)
        EXPECT_EQ(data[i], 0xEE);
}

TEST_F(UsbHostControl, EveryRequestKindReachesTheDeviceWithItsSetupPacket) {
    // make builds the URB only when its turn comes. The numbers after it are the expected setup
    // packet in wire order, and outData is what the device should receive, empty for requests
    // towards the host or without data.
    struct Case {
        const char* name;
        std::function<PURB()> make;
        int type, request, value, index, length;
        std::vector<uint8_t> outData;
    };
    // The type byte is direction (0x80 towards the host) plus kind (0x20 class, 0x40 vendor) plus
    // recipient (0 device, 1 interface, 2 endpoint, 3 other). Class, interface, in gives 0x80 +
    // 0x20 + 1 = 0xA1; vendor, endpoint, out gives 0x40 + 2 = 0x42. The sampling frequency goes
    // low byte first: 0x44, 0xAC, 0x00 is 0x00AC44, 44100 Hz.
    const std::vector<Case> cases = {
        {"descriptor from interface", [&] { return DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, 0x22, 0, 3, 64); },
         0x81, 6, 0x2200, 3, 64, {}},
        {"descriptor from endpoint", [&] { return DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT, 0x25, 0, 0x81, 7); },
         0x82, 6, 0x2500, 0x81, 7, {}},
        {"string descriptor", [&] { return DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 3, 2, 0x0409, 4); },
         0x80, 6, 0x0302, 0x0409, 4, {}},
        {"class endpoint out (sampling frequency)",
         [&] { return ClassUrb(URB_FUNCTION_CLASS_ENDPOINT, false, 0x01, 0x0100, 0x01, {0x44, 0xAC, 0x00}); }, 0x22, 1,
         0x0100, 0x01, 3, {0x44, 0xAC, 0x00}},
        {"class interface in", [&] { return ClassUrb(URB_FUNCTION_CLASS_INTERFACE, true, 0x81, 0x0201, 0x0500, {0, 0}); },
         0xA1, 0x81, 0x0201, 0x0500, 2, {}},
        {"class device out", [&] { return ClassUrb(URB_FUNCTION_CLASS_DEVICE, false, 0x09, 0x0200, 0, {1}); }, 0x20, 9,
         0x0200, 0, 1, {1}},
        {"class other in", [&] { return ClassUrb(URB_FUNCTION_CLASS_OTHER, true, 0x00, 0, 1, {0, 0, 0, 0}); }, 0xA3, 0, 0, 1,
         4, {}},
        {"vendor device in", [&] { return ClassUrb(URB_FUNCTION_VENDOR_DEVICE, true, 0x42, 7, 9, {0, 0, 0}); }, 0xC0, 0x42,
         7, 9, 3, {}},
        {"vendor interface out, no data", [&] { return ClassUrb(URB_FUNCTION_VENDOR_INTERFACE, false, 0x43, 1, 2, {}); },
         0x41, 0x43, 1, 2, 0, {}},
        {"vendor endpoint out", [&] { return ClassUrb(URB_FUNCTION_VENDOR_ENDPOINT, false, 0x44, 0, 0x81, {5, 6}); }, 0x42,
         0x44, 0, 0x81, 2, {5, 6}},
        {"status from endpoint", [&] { return StatusUrb(URB_FUNCTION_GET_STATUS_FROM_ENDPOINT, 0x81); }, 0x82, 0, 0, 0x81, 2,
         {}},
        {"set feature to device", [&] { return FeatureUrb(URB_FUNCTION_SET_FEATURE_TO_DEVICE, USB_FEATURE_REMOTE_WAKEUP, 0); },
         0x00, 3, 1, 0, 0, {}},
        {"clear feature to endpoint",
         [&] { return FeatureUrb(URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT, USB_FEATURE_ENDPOINT_STALL, 0x01); }, 0x02, 1, 0, 1,
         0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_.ClearRecords();
        PURB urb = c.make();
        Completion done = SendAndRunFrame(urb);
        EXPECT_EQ(done.status, STATUS_SUCCESS);
        EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_SUCCESS);
        auto controls = device_.Controls();
        ASSERT_EQ(controls.size(), 1u);
        ExpectSetup(controls[0].setup, c.type, c.request, c.value, c.index, c.length);
        EXPECT_EQ(controls[0].data, c.outData);
        bool in = (c.type & 0x80) != 0;
        // Descriptor requests are left out; the byte pattern is checked for the other inward
        // requests. The status request is read through the vendor and class record too, which
        // works because length and buffer lie at the same offsets in both.
        if (in && c.request != USB_REQUEST_GET_DESCRIPTOR) {
            // The device's answer (0xC0, 0xC1, ...) reached the buffer in full.
            auto& r = urb->UrbControlVendorClassRequest;
            ASSERT_EQ(r.TransferBufferLength, static_cast<ULONG>(c.length));
            for (int i = 0; i < c.length; ++i)
                EXPECT_EQ(static_cast<uint8_t*>(r.TransferBuffer)[i], 0xC0 + i);
        }
    }
}

TEST_F(UsbHostControl, RefusedOrFailedTransfersReportTheirUsbdStatusAndAnUnsuccessfulIrp) {
    struct Case {
        const char* name;
        UsbResult answer;
        USBD_STATUS errorStatus; // 0: leave the default
        USBD_STATUS expected;
    };
    // The order matters: nothing in the loop resets SetTransferErrorStatus, so the default is
    // checked before the CRC status is set. The last case then shows that a device giving no
    // answer does not report the status set before it.
    const Case cases[] = {
        {"stall", UsbResult::Stall, 0, USBD_STATUS_STALL_PID},
        {"transmission error, default status", UsbResult::Error, 0, USBD_STATUS_DEV_NOT_RESPONDING},
        {"transmission error, CRC", UsbResult::Error, USBD_STATUS_CRC, USBD_STATUS_CRC},
        {"no answer", UsbResult::NoDevice, 0, USBD_STATUS_DEV_NOT_RESPONDING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.errorStatus != 0)
            winsim::usb::SetTransferErrorStatus(pdo_, c.errorStatus);
        device_.SetControlAnswer([&](const SetupPacket&) { return c.answer; });
        PURB urb = ClassUrb(URB_FUNCTION_CLASS_INTERFACE, true, 0x81, 0x0100, 0x0200, {0, 0});
        Completion done = SendAndRunFrame(urb);
        EXPECT_EQ(done.status, STATUS_UNSUCCESSFUL);
        EXPECT_FALSE(done.nested);
        EXPECT_EQ(urb->UrbHeader.Status, c.expected);
        EXPECT_EQ(urb->UrbControlVendorClassRequest.TransferBufferLength, 0u);
    }
}

TEST_F(UsbHostControl, DeviceThatNoLongerAnswersIsNotCalled) {
    // Unlike UsbResult::NoDevice above, where the device is asked and gives no answer, an absent
    // device is not called; the empty record shows it.
    device_.SetPresent(false);
    PURB urb = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
    Completion done = SendAndRunFrame(urb);
    EXPECT_EQ(done.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_DEV_NOT_RESPONDING);
    EXPECT_TRUE(device_.Controls().empty());
}

TEST_F(UsbHostControl, MalformedRequestsFailInTheNextFrameWithoutReachingTheDevice) {
    struct Case {
        const char* name;
        std::function<PURB()> make;
        USBD_STATUS usbd;
        NTSTATUS irp;
    };
    // In the first three cases a builder yields a valid request and one field is spoiled
    // afterwards, so only that field can cause the refusal.
    const std::vector<Case> cases = {
        {"unknown function",
         [&] {
             PURB u = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 18);
             u->UrbHeader.Function = 0x7777;
             return u;
         },
         USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER},
        {"descriptor request shorter than its record",
         [&] {
             PURB u = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 18);
             // 100 bytes would cut off the record, which takes 136 in a 64-bit build.
             u->UrbHeader.Length = 100;
             return u;
         },
         USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {"class request with data but no buffer",
         [&] {
             PURB u = ClassUrb(URB_FUNCTION_CLASS_ENDPOINT, false, 1, 0x0100, 1, {1, 2, 3});
             u->UrbControlVendorClassRequest.TransferBuffer = nullptr;
             return u;
         },
         USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {"isochronous transfer on no pipe", [&] { return IsoUrb(nullptr, 1, 100, false); }, USBD_STATUS_INVALID_PIPE_HANDLE,
         STATUS_INVALID_PARAMETER},
        {"reset of an unknown pipe",
         [&] {
             // The address of a static is a non-null handle that the controller never gave out;
             // the case before covers null.
             static int bogus;
             return PipeUrb(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, &bogus);
         },
         USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER},
    };
    uint64_t calls = device_.Calls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PURB urb = c.make();
        uint64_t submitted = winsim::CurrentFrame();
        Completion done = SendAndRunFrame(urb);
        EXPECT_EQ(done.status, c.irp);
        // A refusal is asynchronous too: it arrives one frame after the sending, like a transfer.
        EXPECT_EQ(done.frame, submitted + 1);
        EXPECT_FALSE(done.nested);
        EXPECT_EQ(urb->UrbHeader.Status, c.usbd);
    }
    EXPECT_EQ(device_.Calls(), calls);
}

TEST_F(UsbHostControl, SyncFailureSwitchCompletesFailingRequestsInsideIoCallDriverOnly) {
    winsim::usb::SetSyncFailureCompletion(true);
    // Only string descriptor requests stall, recognised by the type in the high byte of wValue;
    // the rest succeed. That lets one test compare failing and successful requests under the same
    // switch.
    device_.SetControlAnswer([](const SetupPacket& s) {
        return s.bRequest == USB_REQUEST_GET_DESCRIPTOR && (s.wValue >> 8) == USB_STRING_DESCRIPTOR_TYPE ? UsbResult::Stall
                                                                                                         : UsbResult::Ok;
    });
    {
        SCOPED_TRACE("stalled by the device");
        PURB urb = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_STRING_DESCRIPTOR_TYPE, 1, 0, 4);
        Completion c;
        // Send returns the final status here, not STATUS_PENDING, and the completion has already
        // run inside the call; no frame is needed.
        EXPECT_EQ(sender_->Send(urb, &c), STATUS_UNSUCCESSFUL);
        EXPECT_TRUE(c.done);
        EXPECT_TRUE(c.nested);
        EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_STALL_PID);
    }
    {
        SCOPED_TRACE("malformed");
        PURB urb = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 18);
        urb->UrbHeader.Function = 0x7777;
        Completion c;
        EXPECT_EQ(sender_->Send(urb, &c), STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(c.nested);
        EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_INVALID_URB_FUNCTION);
    }
    {
        SCOPED_TRACE("successful: still pending, completed in the next frame");
        PURB urb = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
        Completion c;
        EXPECT_EQ(sender_->Send(urb, &c), STATUS_PENDING);
        EXPECT_FALSE(c.done);
        winsim::Advance(1);
        EXPECT_TRUE(c.done);
        EXPECT_FALSE(c.nested);
        EXPECT_EQ(c.status, STATUS_SUCCESS);
        EXPECT_EQ(urb->UrbControlDescriptorRequest.TransferBufferLength, 18u);
    }
    // The switch takes no PDO, so it is not tied to this device. The stalling answer remains in
    // force, so the last block repeats the first request with only the switch changed.
    winsim::usb::SetSyncFailureCompletion(false);
    {
        SCOPED_TRACE("switch off: the stall completes in the next frame");
        PURB urb = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_STRING_DESCRIPTOR_TYPE, 1, 0, 4);
        Completion c;
        EXPECT_EQ(sender_->Send(urb, &c), STATUS_PENDING);
        winsim::Advance(1);
        EXPECT_TRUE(c.done);
        EXPECT_FALSE(c.nested);
        EXPECT_EQ(c.status, STATUS_UNSUCCESSFUL);
    }
}

TEST_F(UsbHostControl, RequestsToAStoppedPdoFailAsNotReady) {
    ASSERT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_STOP_DEVICE, nullptr), STATUS_SUCCESS);
    PURB urb = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
    Completion c = SendAndRunFrame(urb);
    EXPECT_EQ(c.status, STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(device_.Controls().empty());

    // Starting the PDO again is enough to bring requests back; a fresh URB is used, since the
    // first carries the results of its failed run.
    ASSERT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr), STATUS_SUCCESS);
    PURB again = DescriptorUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
    EXPECT_EQ(SendAndRunFrame(again).status, STATUS_SUCCESS);
}

TEST_F(UsbHostControl, SelectConfigurationSetsTheDeviceAndFillsEachInterfaceWithItsPipes) {
    PURB urb = SelectConfiguration();
    auto controls = device_.Controls();
    ASSERT_EQ(controls.size(), 1u);
    ExpectSetup(controls[0].setup, 0x00, USB_REQUEST_SET_CONFIGURATION, 1, 0, 0);
    EXPECT_EQ(winsim::usb::CurrentConfigurationValue(pdo_), 1);
    EXPECT_NE(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_SUCCESS);

    struct Expected {
        int number, cls, subClass;
        ULONG pipes;
    };
    // One line per interface, in the order of the records. In USB class codes 1 is audio (subclass
    // 1 control, 2 streaming) and 3 is HID. In setting 0 the streaming interfaces have no pipes,
    // so only interface 3 has one.
    const Expected expected[] = {{0, 1, 1, 0}, {1, 1, 2, 0}, {2, 1, 2, 0}, {3, 3, 0, 1}};
    auto* record = &urb->UrbSelectConfiguration.Interface;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.number);
        EXPECT_EQ(record->InterfaceNumber, e.number);
        EXPECT_EQ(record->AlternateSetting, 0);
        EXPECT_EQ(record->Class, e.cls);
        EXPECT_EQ(record->SubClass, e.subClass);
        EXPECT_NE(record->InterfaceHandle, nullptr);
        EXPECT_EQ(record->NumberOfPipes, e.pipes);
        EXPECT_EQ(winsim::usb::CurrentAlternateSetting(pdo_, static_cast<UCHAR>(e.number)), 0);
        // Records vary in length with their number of pipes, so the next one is found by adding
        // Length in bytes, not by indexing.
        record = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(record) + record->Length);
    }
    // The interrupt pipe of interface 3 (the last record).
    auto* hid = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(record) - 48);
    // After the loop, record points just past the last one; 48 is that one's length in a 64-bit
    // build, 24 bytes of fixed fields and 24 for one pipe.
    const USBD_PIPE_INFORMATION& pipe = hid->Pipes[0];
    EXPECT_EQ(pipe.EndpointAddress, 0x83);
    EXPECT_EQ(pipe.PipeType, UsbdPipeTypeInterrupt);
    EXPECT_EQ(pipe.MaximumPacketSize, 8);
    EXPECT_EQ(pipe.Interval, 10);
    EXPECT_NE(pipe.PipeHandle, nullptr);
    EXPECT_EQ(pipe.MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
}

TEST_F(UsbHostControl, SelectInterfaceSetsTheAlternateSettingAndReplacesItsPipes) {
    SelectConfiguration();
    device_.ClearRecords();
    // The pipe information comes back by value, so its handle can still be tried after the setting
    // that gave it is gone.
    USBD_PIPE_INFORMATION streaming = SelectInterface(1, 1);
    auto controls = device_.Controls();
    ASSERT_EQ(controls.size(), 1u);
    ExpectSetup(controls[0].setup, 0x01, USB_REQUEST_SET_INTERFACE, 1, 1, 0);
    EXPECT_EQ(winsim::usb::CurrentAlternateSetting(pdo_, 1), 1);
    EXPECT_EQ(streaming.EndpointAddress, 0x01);
    EXPECT_EQ(streaming.PipeType, UsbdPipeTypeIsochronous);
    EXPECT_EQ(streaming.MaximumPacketSize, 600);
    EXPECT_EQ(streaming.Interval, 1);
    ASSERT_NE(streaming.PipeHandle, nullptr);

    // Back to the zero-bandwidth setting: the streaming pipe's handle is no longer valid.
    SelectInterface(1, 0);
    EXPECT_EQ(winsim::usb::CurrentAlternateSetting(pdo_, 1), 0);
    // The handle was good a moment ago, yet it is refused with the same status as one that never
    // existed, because leaving the setting invalidates it.
    PURB iso = IsoUrb(streaming.PipeHandle, 1, 100, false);
    Completion c = SendAndRunFrame(iso);
    EXPECT_EQ(c.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(iso->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(UsbHostControl, SelectInterfaceIsRefusedForAStaleHandleAShortRecordOrAStallingDevice) {
    SelectConfiguration();
    {
        SCOPED_TRACE("record without room for the pipe");
        std::vector<uint8_t>& storage = buffers_.emplace_back(sizeof(URB), 0);
        auto* urb = reinterpret_cast<PURB>(storage.data());
        // The size is for a record with no pipes, but setting 1 of interface 1 has one, so the
        // answer would not fit.
        UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(0)), configurationHandle_,
                                       1, 1);
        Completion c = SendAndRunFrame(urb);
        EXPECT_EQ(c.status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_BUFFER_TOO_SMALL);
    }
    {
        SCOPED_TRACE("no such setting");
        std::vector<uint8_t>& storage = buffers_.emplace_back(sizeof(URB), 0);
        auto* urb = reinterpret_cast<PURB>(storage.data());
        // Room for one pipe this time, so the size cannot be the reason; interface 1 just has no
        // setting 5.
        UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(1)), configurationHandle_,
                                       1, 5);
        Completion c = SendAndRunFrame(urb);
        EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_INTERFACE_NOT_FOUND);
        EXPECT_EQ(c.status, STATUS_UNSUCCESSFUL);
    }
    {
        SCOPED_TRACE("device stalls SET_INTERFACE: the setting stays");
        device_.SetControlAnswer(
            [](const SetupPacket& s) { return s.bRequest == USB_REQUEST_SET_INTERFACE ? UsbResult::Stall : UsbResult::Ok; });
        // The last argument is the status the helper should expect. The setting must stay 0, since
        // the device did not accept the change.
        SelectInterface(2, 1, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(winsim::usb::CurrentAlternateSetting(pdo_, 2), 0);
        device_.SetControlAnswer(nullptr);
    }
    {
        SCOPED_TRACE("stale configuration handle");
        PURB unconfigure = reinterpret_cast<PURB>(buffers_.emplace_back(sizeof(URB), 0).data());
        // A null descriptor asks for the unconfigured state, and the length stops before the
        // interface records. This request is sent by hand, so configurationHandle_ keeps the old
        // handle, which SelectInterface then offers.
        UsbBuildSelectConfigurationRequest(unconfigure, FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, Interface), nullptr);
        EXPECT_EQ(SendAndRunFrame(unconfigure).status, STATUS_SUCCESS);
        SelectInterface(1, 1, STATUS_INVALID_PARAMETER);
    }
}

TEST_F(UsbHostControl, NullConfigurationUnconfiguresTheDeviceAndInvalidatesItsPipes) {
    PURB select = SelectConfiguration();
    // The interface records end the URB, so the last one, interface 3 with its single pipe, starts
    // 48 bytes before the end. Its pipe handle is saved before the device is unconfigured, to be
    // tried afterwards.
    auto* hid = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(select) + select->UrbHeader.Length - 48);
    USBD_PIPE_HANDLE interrupt = hid->Pipes[0].PipeHandle;
    device_.ClearRecords();

    // The 40-byte request with no descriptor.
    PURB urb = reinterpret_cast<PURB>(buffers_.emplace_back(sizeof(URB), 0).data());
    UsbBuildSelectConfigurationRequest(urb, 40, nullptr);
    Completion c = SendAndRunFrame(urb);
    EXPECT_EQ(c.status, STATUS_SUCCESS);
    auto controls = device_.Controls();
    ASSERT_EQ(controls.size(), 1u);
    ExpectSetup(controls[0].setup, 0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0);
    EXPECT_EQ(winsim::usb::CurrentConfigurationValue(pdo_), 0);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);

    PURB reset = PipeUrb(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, interrupt);
    EXPECT_EQ(SendAndRunFrame(reset).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(reset->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(UsbHostControl, ResetOfAnInterruptPipeClearsTheHaltOnTheDevice) {
    PURB select = SelectConfiguration();
    auto* hid = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(select) + select->UrbHeader.Length - 48);
    device_.ClearRecords();
    PURB reset = PipeUrb(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, hid->Pipes[0].PipeHandle);
    EXPECT_EQ(SendAndRunFrame(reset).status, STATUS_SUCCESS);
    auto controls = device_.Controls();
    ASSERT_EQ(controls.size(), 1u);
    // Type 0x02 addresses an endpoint, and wIndex carries its address with the direction bit,
    // 0x83. The count of one shows that the reset sends no other control request to the device.
    ExpectSetup(controls[0].setup, 0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, 0x83, 0);
}

} // namespace
