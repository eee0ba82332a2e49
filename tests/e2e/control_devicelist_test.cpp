// DeviceList, the control-request client of the panel and the ASIO driver, against J62s of the
// machine: which interfaces it keeps, the device numbering, closing, and its operations.
#include "control_fixture.h"
#include "control_spy.h"

#include "usb/usb_host.h"

namespace {

using namespace controltest;

// Runs DeviceList inside simulated user processes against one or more modelled J62s, and checks it
// from three sides: return values and public fields, the handles and mappings left in the process,
// and the requests a ControlSpy recorded on the driver side. A test first arranges the interfaces,
// then opens the list, selects a device, issues operations and usually closes the list. Selecting
// comes before any operation because a freshly opened list points past its last slot. The fixture
// remembers the extra devices, their models and the extra interface, so that its teardown can take
// them away while the machine still exists.
class ControlDeviceListTest : public ControlTest {
protected:
    // More J62s on the root hub, beside the machine's own.
    PDEVICE_OBJECT PlugAnother(ULONG index) {
        // The vector owns the model, while the attached device is given only a raw pointer. Each
        // model has its own heap allocation, so its address holds when the vector grows.
        models_.push_back(std::make_unique<hwmodel::J62Model>());
        hwmodel::J62Config config;
        std::wstring id = L"USB\\VID_1F3A&PID_00E1";
        winsim::usb::UsbDeviceIds ids;
        // Hardware IDs go from most to least specific: first with the revision, then without it.
        ids.HardwareIds = {id + L"&REV_0100", id};
        ids.DeviceId = id;
        // All extras share one device ID, so the index must differ between calls to tell them
        // apart, as in extra1 and extra2.
        ids.InstanceId = L"extra" + std::to_wstring(index);
        PDEVICE_OBJECT pdo = winsim::usb::AttachDevice(models_.back().get(), ids);
        // The new device must settle before the test opens a list, or its interface might not be
        // enumerated yet.
        EXPECT_TRUE(machine().WaitIdle());
        extra_.push_back(pdo);
        return pdo;
    }
    // Takes things down in dependency order: extra devices, the child's interface, the machine,
    // and the models last, because attached devices were given raw pointers to them.
    void TearDown() override {
        for (PDEVICE_OBJECT pdo : extra_) {
            winsim::usb::DetachDevice(pdo);
            machine().WaitIdle();
        }
        // The buffer stays null unless AddRefusingInterface registered its interface. Registration
        // allocates the string and leaves the caller to free it, which must wait until the name
        // has been used to disable the interface.
        if (childLink_.Buffer) {
            winsim::RunOnMachineThread([&] {
                IoSetDeviceInterfaceState(&childLink_, FALSE);
                RtlFreeUnicodeString(&childLink_);
            });
        }
        ControlTest::TearDown();
        models_.clear();
    }
    // An interface of the control class on the J62's child device, whose driver refuses control
    // requests there: a device that does not answer the protocol version.
    void AddRefusingInterface() {
        PDEVICE_OBJECT child = machine().ChildPdo();
        ASSERT_NE(nullptr, child);
        // The interface routines are kernel calls, so they run on a machine thread. A failed
        // ASSERT in the lambda leaves only the lambda, not the calling test.
        winsim::RunOnMachineThread([&] {
            ASSERT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(child, &GUID_CONTROL_INTERFACE, nullptr, &childLink_));
            ASSERT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&childLink_, TRUE));
        });
    }
    std::vector<std::unique_ptr<hwmodel::J62Model>> models_;
    std::vector<PDEVICE_OBJECT> extra_;
    UNICODE_STRING childLink_{};
};

TEST_F(ControlDeviceListTest, OpensTheJ62AndSpeaksVersionOneZero) {
    j62sim::UserProcess panel = j62sim::StartProcess("panel");
    panel.Run([&] {
        DeviceList list;
        EXPECT_EQ(0, list.Count);
        EXPECT_EQ(0, list.Current);
        // The count returned is the number of devices kept. Current then equals it, one past the
        // last used slot, which is why the sample rate request below fails until Select is called.
        EXPECT_EQ(1, list.OpenDevices(GUID_CONTROL_INTERFACE, 1, 0));
        EXPECT_EQ(1, list.Current); // no valid slot until a device is selected
        EXPECT_FALSE(list.SetSampleRate(48000));
        list.Select(0);
        EXPECT_EQ(0, list.GetSelection());
        EXPECT_EQ(1, list.CheckInterfaceVersion(1, 0));
        // The device speaks 1.0, so a matching major number alone is not enough.
        EXPECT_EQ(0, list.CheckInterfaceVersion(1, 1));
        ULONG major = 0, minor = 0;
        EXPECT_EQ(1, list.GetRevision(&major, &minor));
        EXPECT_EQ(2u, major);
        EXPECT_EQ(7u, minor);
        EXPECT_EQ(999u, list.PanelReserved18(1, 2, 3));
        EXPECT_EQ(0u, list.DrvReserved8());
        EXPECT_EQ(256u, list.GetBufferSize());
        EXPECT_EQ(0u, list.GetActiveClient());
        EXPECT_EQ(0u, list.QueryBusy());
        // Distinct nonzero seeds show whether a refused request overwrites the caller's variables.
        ULONG64 a = 1, b = 2;
        EXPECT_FALSE(list.AsioReserved6(1, &a, &b)); // refused: both come back as sent
        EXPECT_EQ(1u, a);
        EXPECT_EQ(2u, b);
        list.CloseDevices();
    });
    // Counted after the body has run, so it also covers handles opened while enumerating, not just
    // those kept in the list.
    EXPECT_EQ(0u, panel.HandleCount());
}

TEST_F(ControlDeviceListTest, NoInterfaceLeavesTheListEmptyAndSendsNothing) {
    machine().UnplugJ62();
    j62sim::StartProcess("panel").Run([&] {
        DeviceList list;
        EXPECT_EQ(0, list.EnsureOpen());
        EXPECT_EQ(0u, list.GetBufferSize());
        // Left uninitialised on purpose of the check: only the FALSE result is examined, never the
        // contents.
        CTL_MIXER_SETTINGS settings;
        EXPECT_FALSE(list.GetSettings(&settings));
        list.CloseDevices();
        EXPECT_EQ(0, list.Count);
    });
}

TEST_F(ControlDeviceListTest, DeviceZeroIsTheOneEnumeratedLast) {
    PlugAnother(1);
    j62sim::StartProcess("panel").Run([&] {
        DeviceList list;
        ASSERT_EQ(2, list.EnsureOpen());
        EXPECT_EQ(2, list.EnsureOpen()); // already open: nothing more is opened
        // Device numbers run against the slots: slot = Count - 1 - number. With two devices,
        // number 0 is slot 1 and number 1 is slot 0; GetSelection converts back to the number.
        list.Select(0);
        EXPECT_EQ(1, list.Current);
        EXPECT_EQ(0, list.GetSelection());
        list.Select(1);
        EXPECT_EQ(0, list.Current);
        // A number beyond the last device falls back to device 0, which is slot 1 here.
        list.Select(5);
        EXPECT_EQ(1, list.Current);
        // A request reaches only the selected device.
        list.Select(1);
        // Changes device 1 only. Device 0 still reporting 256 afterwards proves that the request
        // did not go to both.
        ASSERT_TRUE(list.SetBufferSize(128, 1));
        EXPECT_EQ(128u, list.GetBufferSize());
        list.Select(0);
        EXPECT_EQ(256u, list.GetBufferSize());
        list.CloseDevices();
        EXPECT_EQ(0, list.Count);
        EXPECT_EQ(0, list.Current);
        EXPECT_EQ(nullptr, list.Handles[0]);
        EXPECT_EQ(nullptr, list.Handles[1]);
    });
}

TEST_F(ControlDeviceListTest, ADeviceThatDoesNotAnswerTheVersionIsClosedAndItsSlotReused) {
    // Makes three interfaces with the machine's own J62 and the extra one, of which two can be
    // kept.
    AddRefusingInterface();
    PlugAnother(1);
    j62sim::UserProcess panel = j62sim::StartProcess("panel");
    panel.Run([&] {
        DeviceList list;
        ASSERT_EQ(2, list.EnsureOpen());
        // The kept handles must be contiguous from slot 0, since the number-to-slot conversion
        // relies on Count and allows no gaps.
        EXPECT_NE(nullptr, list.Handles[0]);
        EXPECT_NE(nullptr, list.Handles[1]);
        EXPECT_EQ(nullptr, list.Handles[2]);
        list.Select(0);
        EXPECT_EQ(1, list.CheckInterfaceVersion(1, 0));
        list.Select(1);
        EXPECT_EQ(1, list.CheckInterfaceVersion(1, 0));
    });
    // The list went out of scope without CloseDevices, and its two handles are still open:
    // destroying a DeviceList does not close them.
    EXPECT_EQ(2u, panel.HandleCount()); // the refusing device's handle was closed
}

TEST_F(ControlDeviceListTest, KeepsAtMostEightDevices) {
    // Eight extras and the machine's own J62 make nine interfaces, one more than the list can
    // hold.
    for (ULONG i = 1; i <= 8; ++i) PlugAnother(i);
    j62sim::StartProcess("panel").Run([&] {
        DeviceList list;
        EXPECT_EQ(MAX_CONTROL_DEVICES, list.EnsureOpen());
        list.CloseDevices();
    });
}

TEST_F(ControlDeviceListTest, PanelConnectAndDisconnectSequence) {
    j62sim::UserProcess panel = j62sim::StartProcess("panel");
    panel.Run([&] {
        DeviceList list;
        ASSERT_NE(0, list.EnsureOpen());
        list.Select(0);
        list.OnOpened(list.Count);
        ULONG64 mapping = 0;
        PCTL_STATUS_BLOCK block = nullptr;
        // The first argument 1 maps the block and 0 unmaps it. The mapping value filled in here is
        // handed back for the unmapping, so it has to be kept until then.
        ASSERT_TRUE(list.MapStatusBlock(1, &mapping, &block));
        CTL_MIXER_SETTINGS settings;
        ASSERT_TRUE(list.GetSettings(&settings));
        HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE closing = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_TRUE(list.SetNotifyEvent(changed, CTL_PANEL_SET_SETTINGS_EVENT));
        EXPECT_TRUE(list.SetNotifyEvent(closing, CTL_PANEL_SET_CLOSING_EVENT));
        // Reads through the mapped block itself, so it shows that the mapping leads to live driver
        // data that agrees with the settings request.
        EXPECT_EQ(settings.SampleRate, block->SampleRate);
        // Disconnect.
        EXPECT_TRUE(list.SetNotifyEvent(nullptr, CTL_PANEL_SET_SETTINGS_EVENT));
        // A null handle withdraws a registration. Both events are withdrawn and the block unmapped
        // while the device handle is still open, as these are requests that need it.
        EXPECT_TRUE(list.SetNotifyEvent(nullptr, CTL_PANEL_SET_CLOSING_EVENT));
        EXPECT_TRUE(list.MapStatusBlock(0, &mapping, &block));
        list.OnClosing();
        list.CloseDevices();
        CloseHandle(changed);
        CloseHandle(closing);
    });
    EXPECT_TRUE(panel.Mappings().empty());
    EXPECT_EQ(0u, panel.HandleCount());
}

TEST_F(ControlDeviceListTest, TheAsioOperationsReachTheDriver) {
    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    host.Run([&] {
        DeviceList list;
        ASSERT_EQ(1, list.EnsureOpen());
        list.Select(0);
        EXPECT_EQ(0u, list.QueryBusy());
        PVOID buffer = nullptr;
        ASSERT_TRUE(list.AllocSharedBuffer(&buffer, 8192));
        ASSERT_NE(nullptr, buffer);
        // The shared buffer is what makes the driver busy: the answer is 0 before the allocation,
        // 1 while it exists and 0 again once it is freed.
        EXPECT_EQ(1u, list.QueryBusy());
        EXPECT_TRUE(list.SetChannelBuffer(DIR_OUT, 0, 0, buffer));
        // The address 8192 bytes in is the first one past the end of the buffer, so it must be
        // refused.
        EXPECT_FALSE(list.SetChannelBuffer(DIR_OUT, 0, 0, (PUCHAR)buffer + 8192));
        EXPECT_EQ(0u, list.StartStopPacked(0x00C0, 1)); // bits outside the channels start nothing
        EXPECT_TRUE(list.SetSampleRate(44100));
        EXPECT_TRUE(list.OutputReady(0, 0));
        EXPECT_FALSE(list.OutputReady(2, 0));
        EXPECT_EQ(0u, list.AsioReserved11());
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_TRUE(list.SetSwitchEvent(event));
        EXPECT_TRUE(list.SetSwitchEvent(nullptr));
        ULONG64 mapping = 0;
        PCTL_STATUS_BLOCK block = nullptr;
        EXPECT_TRUE(list.MapAsioStatusBlock(1, &mapping, &block));
        EXPECT_NE(nullptr, block);
        EXPECT_TRUE(list.MapAsioStatusBlock(0, &mapping, &block));
        // A size of zero frees the buffer instead of allocating one.
        EXPECT_TRUE(list.AllocSharedBuffer(&buffer, 0));
        EXPECT_EQ(0u, list.QueryBusy());
        CloseHandle(event);
        list.CloseDevices();
    });
    EXPECT_TRUE(host.Mappings().empty());
}

// The driver-group value request and the channel-buffer request as they reach the driver:
// each parameter at its offset, and the answer read from its own.
TEST_F(ControlDeviceListTest, RequestsCarryEachParameterAtItsOffsetAndReadTheAnswerAtItsOwn) {
    ControlSpy spy(machine().J62Pdo()->AttachedDevice);
    spy.AnswerWith(CTL_GROUP_DRIVER, CTL_DRV_GET_VALUE, [](PDEVICE_OBJECT, CTL_REQUEST* request) {
        // Gives every word from 0x0C on a value that names its offset, for example 0xA018 at 0x18,
        // before the real answer goes in at 0x1C. A read from the wrong place then shows in the
        // failure which offset was used.
        for (size_t offset = 0x0C; offset < sizeof(CTL_REQUEST); offset += 4)
            *(ULONG*)((UCHAR*)request + offset) = 0xA000 + (ULONG)offset;
        *(ULONG*)((UCHAR*)request + 0x1C) = 0x1234;
        return STATUS_SUCCESS;
    });
    ULONG value = 0;
    j62sim::StartProcess("panel").Run([&] {
        DeviceList list;
        ASSERT_EQ(1, list.EnsureOpen());
        list.Select(0);
        value = list.GetValue(11, 22, 33, 44);
        // The result is ignored because no shared buffer was allocated; only the layout of the
        // recorded request matters.
        list.SetChannelBuffer(DIR_IN, 3, 1, (PVOID)(ULONG_PTR)0x123450);
        list.CloseDevices();
    });
    EXPECT_EQ(0x1234u, value);
    auto get = spy.Requests(CTL_GROUP_DRIVER, CTL_DRV_GET_VALUE);
    ASSERT_EQ(1u, get.size());
    // The arguments do not lie in call order: the first is at 0x28, the others at 0x18, 0x20 and
    // 0x24. Four different values expose any swap.
    EXPECT_EQ(11u, ControlSpy::At(get[0], 0x28));
    EXPECT_EQ(22u, ControlSpy::At(get[0], 0x18));
    EXPECT_EQ(33u, ControlSpy::At(get[0], 0x20));
    EXPECT_EQ(44u, ControlSpy::At(get[0], 0x24));
    auto set = spy.Requests(CTL_GROUP_ASIO, CTL_ASIO_SET_CHANNEL_BUFFER);
    ASSERT_EQ(1u, set.size());
    EXPECT_EQ((ULONG)DIR_IN, ControlSpy::At(set[0], 0x24));
    EXPECT_EQ(3u, ControlSpy::At(set[0], 0x28));
    EXPECT_EQ(1u, ControlSpy::At(set[0], 0x2C));
    // The address takes eight bytes, 0x30 to 0x37, which puts the stride at 0x38.
    EXPECT_EQ(0x123450u, ControlSpy::At64(set[0], 0x30));
    EXPECT_EQ(1u, ControlSpy::At(set[0], 0x38)) << "stride of one 32-bit word";
}

// Nine J62s, the first of which answers another protocol version (or fails the request): its
// handle is closed, the next eight are kept, and closing the list closes every handle it holds.
TEST_F(ControlDeviceListTest, ADeviceOfAnotherVersionIsClosedAndEightOthersAreKept) {
    for (ULONG i = 1; i <= 8; ++i) PlugAnother(i);
    struct Case {
        const char* what;
        ULONG major, minor;
        NTSTATUS status;
    } cases[] = {
        {"version 1.1", 1, 1, STATUS_SUCCESS},
        {"version 2.0", 2, 0, STATUS_SUCCESS},
        {"version 0.0", 0, 0, STATUS_SUCCESS},
        {"a failed request that still says 1.0", 1, 0, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new spy for each case starts with no records, so the counts below belong to this case
        // alone.
        ControlSpy spy(machine().J62Pdo()->AttachedDevice);
        PDEVICE_OBJECT odd = nullptr;
        spy.AnswerWith(CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION, [&](PDEVICE_OBJECT device, CTL_REQUEST* r) {
            // Whichever device is asked first becomes the odd one, so the test does not depend on
            // enumeration order.
            if (odd == nullptr) odd = device;
            bool other = device == odd;
            r->Major = other ? c.major : 1;
            r->Minor = other ? c.minor : 0;
            return other ? c.status : STATUS_SUCCESS;
        });
        j62sim::UserProcess panel = j62sim::StartProcess("panel");
        size_t before = panel.HandleCount();
        panel.Run([&] {
            DeviceList list;
            EXPECT_EQ(MAX_CONTROL_DEVICES, list.EnsureOpen());
            // Sends one revision request through each slot, so that the spy's device list for that
            // command names exactly the devices kept.
            for (int i = 0; i < MAX_CONTROL_DEVICES; ++i) {
                list.Select(i);
                ULONG major = 0, minor = 0;
                list.GetRevision(&major, &minor);
            }
            EXPECT_EQ(before + MAX_CONTROL_DEVICES, panel.HandleCount());
            list.CloseDevices();
            EXPECT_EQ(before, panel.HandleCount());
        });
        auto asked = spy.Requests(CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION);
        // Eight kept and one rejected make nine: a rejected device does not use up one of the
        // eight places.
        ASSERT_EQ(9u, asked.size()) << "every interface was asked once";
        for (const CTL_REQUEST& r : asked) {
            // Both words must arrive preset to 0xFF rather than zero.
            EXPECT_EQ(0xFFu, ControlSpy::At(r, 0x0C));
            EXPECT_EQ(0xFFu, ControlSpy::At(r, 0x10));
        }
        auto kept = spy.Devices(CTL_GROUP_DRIVER, CTL_DRV_GET_REVISION);
        EXPECT_EQ((size_t)MAX_CONTROL_DEVICES, kept.size());
        EXPECT_EQ(kept.end(), std::find(kept.begin(), kept.end(), odd)) << "the odd device was not kept";
        panel.Exit();
    }
}

} // namespace
