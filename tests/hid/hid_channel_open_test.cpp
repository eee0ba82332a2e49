// The panel's HID channel finding the hardware mixer: which devices of the machine it takes
// (both ID pairs, the accepted product list, the distractors), a refused write handle, an
// unplug between open and write; and that no path leaves a handle, a device information set,
// an interface detail or preparsed data behind.
#include "hid_fixture.h"

#include "j62_control.h"

namespace hidtest {
namespace {

// The IDs are compared when opens is true; the refused cases leave them at 0.
struct MatchCase {
    const char* name;
    std::vector<hwmodel::J62Config> devices; // plugged in this order
    bool opens;
    uint16_t vendorId, productId; // of the interface opened
};
// gtest finds this by argument-dependent lookup, so it has to stay in MatchCase's namespace; it
// makes a failure print the case's name instead of the struct's raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class HidMatching : public HidTest, public testing::WithParamInterface<MatchCase> {};

TEST_P(HidMatching, OpensOnlyTheHardwareMixer) {
    const MatchCase& tc = GetParam();
    std::vector<hwmodel::J62Model*> models;
    for (const auto& config : tc.devices) models.push_back(&Plug(config));
    // Taken after the devices are plugged in, so a difference later comes from the channel and not
    // from the plugging.
    const Holdings before = Held();

    const int opened = InPanel([] { return HidOpenDevice(); });
    EXPECT_EQ(opened, tc.opens ? 1 : 0);
    if (!tc.opens) {
        EXPECT_EQ(Held(), before) << "a failed open leaves nothing behind";
        return;
    }
    EXPECT_EQ(InPanel([] { return (int)HidGetVendorId(); }), tc.vendorId);
    EXPECT_EQ(InPanel([] { return (int)HidGetProductId(); }), tc.productId);

    // A command reaches the device that was opened, and no other.
    const BYTE command[8] = {0x66, 0x01, 0x01, 0x1C, 0x0A, 0x0A, 0x00, 0x00};
    EXPECT_NE(InPanel([&] { return HidSendCommand(command); }), 0);
    for (size_t i = 0; i < models.size(); ++i) {
        // The expected receiver is found by its ID pair, not by its position, so a case may list
        // the opened pair only once. In BehindEveryDistractor device 3 must show one output report
        // and devices 0 to 2 none.
        const bool target = tc.devices[i].vendorId == tc.vendorId && tc.devices[i].productId == tc.productId;
        EXPECT_EQ(Outputs(*models[i]).size(), target ? 1u : 0u) << "device " << i;
    }
    InPanelDo([] { HidShutdown(); });
    EXPECT_EQ(Held(), before);
}

// A vendor and a product ID count only as a pair: 0x00E1 is taken under the former vendor and
// refused under the current one, and 0x0020 the other way round. In PairOneBeforePairTwo the
// 0x0020 device is plugged in first, yet the 0x00E2 device is opened, so the order of the pairs
// outranks the order of plugging. The names become part of the gtest test names, so they must be
// unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    DevicesOnTheBus, HidMatching,
    testing::Values(
        MatchCase{"NothingPlugged", {}, false, 0, 0},
        MatchCase{"OtherVendorOnly", {OtherVendorDevice()}, false, 0, 0},
        MatchCase{"FormerVendorE3InsideTheMaskOutsideTheList", {FormerVendorE3()}, false, 0, 0},
        MatchCase{"CurrentVendor21", {CurrentVendor21()}, false, 0, 0},
        MatchCase{"CurrentVendorWithE1", {Variant(J62_VENDOR_ID_CURRENT, 0x00E1)}, false, 0, 0},
        MatchCase{"FormerVendorWith20", {Variant(J62_VENDOR_ID_FORMER, 0x0020)}, false, 0, 0},
        MatchCase{"FormerVendorE1", {Variant(J62_VENDOR_ID_FORMER, 0x00E1)}, true, J62_VENDOR_ID_FORMER, 0x00E1},
        MatchCase{"FormerVendorE2", {Variant(J62_VENDOR_ID_FORMER, 0x00E2)}, true, J62_VENDOR_ID_FORMER, 0x00E2},
        MatchCase{"CurrentVendor20", {Variant(J62_VENDOR_ID_CURRENT, 0x0020)}, true, J62_VENDOR_ID_CURRENT, 0x0020},
        MatchCase{"BehindEveryDistractor",
                  {OtherVendorDevice(), FormerVendorE3(), CurrentVendor21(), Variant(J62_VENDOR_ID_CURRENT, 0x0020)},
                  true, J62_VENDOR_ID_CURRENT, 0x0020},
        MatchCase{"PairOneBeforePairTwo",
                  {Variant(J62_VENDOR_ID_CURRENT, 0x0020), FormerVendorE3(), Variant(J62_VENDOR_ID_FORMER, 0x00E2)},
                  true, J62_VENDOR_ID_FORMER, 0x00E2}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

class HidOpen : public HidTest {};

TEST_F(HidOpen, TheJ62WithItsDriverIsOpenedBesideTheDistractors) {
    Plug(OtherVendorDevice());
    Plug(FormerVendorE3());
    hwmodel::J62Model& j62 = PlugJ62();
    Plug(CurrentVendor21());
    ASSERT_EQ(machine().J62State(), winsim::pnp::DeviceState::Started);
    EXPECT_EQ(InPanel([] { return HidOpenDevice(); }), 1);
    EXPECT_EQ(InPanel([] { return (int)HidGetProductId(); }), (int)J62_PRODUCT_ID_E1);
    EXPECT_EQ(InPanel([] { return HidProductKindOf(HidGetProductId()); }), PRODUCT_WITH_DIAGRAM);
    const BYTE init[8] = {0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00};
    EXPECT_NE(InPanel([&] { return HidSendCommand(init); }), 0);
    EXPECT_EQ(j62.HidStats().inits, 1u);
}

// The channel finds the driver's control interface of its own J62 (the HID interface's parent
// device), among the J62s present in the order SetupAPI lists them; and a channel bound to its
// J62 does not move to another one when its J62 goes.
TEST_F(HidOpen, TheChannelKnowsItsJ62AndStaysBoundToIt) {
    Plug(OtherVendorDevice());
    PlugJ62();
    Plug({}); // a second J62, with its own driver
    ASSERT_EQ(InPanel([] { return HidOpenDevice(); }), 1);
    int count = 0;
    // The result is the position of the channel's own J62 in the list of present interfaces with
    // this GUID, and count receives the length of that list; -1 means the J62 is not in it.
    const int index = InPanel([&] { return HidDeviceInterfaceIndex(&GUID_CONTROL_INTERFACE, &count); });
    EXPECT_EQ(count, 2);
    // The J62 plugged first registered its control interface first; its HID interface is the
    // one the channel took (the first that matches).
    const winsim::hid::CollectionInfo first = Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1);
    // The lookup goes by ID pair alone, so the parent device is compared to be sure this
    // collection is the first J62's and not another's.
    ASSERT_EQ(first.UsbPdo, machine().J62Pdo());
    EXPECT_GT(first.OpenFiles, 0u);
    EXPECT_EQ(index, 0);

    // Binding takes the device that is open at this moment, so it has to follow a successful open
    // and come before the unplug.
    ASSERT_EQ(InPanel([] { return HidBindToOpenDevice(); }), 1);
    machine().UnplugJ62();
    EXPECT_EQ(InPanel([] { return HidOpenDevice(); }), 0) << "bound to the J62 that went";
    EXPECT_EQ(InPanel([&] { return HidDeviceInterfaceIndex(&GUID_CONTROL_INTERFACE, &count); }), -1);
    // The binding outlives the device: until it is lifted, HidOpenDevice returns 0 although a
    // matching J62 is still plugged in.
    InPanelDo([] { HidUnbind(); });
    ASSERT_EQ(InPanel([] { return HidOpenDevice(); }), 1) << "the other J62, once unbound";
    EXPECT_EQ(InPanel([&] { return HidDeviceInterfaceIndex(&GUID_CONTROL_INTERFACE, &count); }), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(HidOpen, AnExclusiveHolderOfTheDeviceRefusesTheWriteHandleAndNothingStaysOpen) {
    PlugJ62();
    Plug(OtherVendorDevice());
    const std::wstring link = Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1).SymbolicLink;
    ASSERT_FALSE(link.empty());
    std::u16string path = u"\\\\?\\";
    // The link is in kernel form, whose first four characters are swapped for the prefix that
    // CreateFileW takes. Copying one character at a time also converts wchar_t to char16_t.
    for (size_t i = 4; i < link.size(); ++i) path.push_back((char16_t)link[i]);

    // Another program holds the interface for writing and shares nothing.
    j62sim::UserProcess other = j62sim::StartProcess("other program");
    // The handle value has its meaning in the other process alone, so it is kept out here to be
    // closed there later.
    HANDLE held = INVALID_HANDLE_VALUE;
    other.Run([&] { held = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); });
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    DWORD error = 0;
    // A plain open comes first, as a control: it offers full read and write sharing and is still
    // refused, because the holder shares nothing. The error is read inside the same run, before
    // another call can change it.
    InPanelDo([&] {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    });
    EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);

    const Holdings before = Held();
    EXPECT_EQ(InPanel([] { return HidOpenDevice(); }), 0);
    EXPECT_EQ(Held(), before) << "attribute handle, preparsed data, detail and list all given back";
    EXPECT_EQ(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1).OpenFiles, 1u) << "only the holder's open";
    const BYTE command[8] = {0x77, 0x01, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(InPanel([&] { return HidSendCommand(command); }), 0) << "a send cannot open it either";
    EXPECT_EQ(Held(), before);

    other.Run([&] { CloseHandle(held); });
    other.Exit();
    EXPECT_EQ(InPanel([] { return HidOpenDevice(); }), 1) << "free again once the holder let go";
}

TEST_F(HidOpen, AnUnplugBetweenOpenAndWriteFailsTheWriteClosesTheChannelAndKeepsTheProductId) {
    hwmodel::J62Model& j62 = PlugJ62(Variant(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E2));
    // Taken before the open, so the match at the end means that the handles of the successful open
    // are gone too, not just those of the failed write.
    const Holdings before = Held();
    ASSERT_EQ(InPanel([] { return HidOpenDevice(); }), 1);
    machine().UnplugJ62();
    // Either outcome is accepted here: the channel's open handles can keep the collection listed
    // after the unplug, marked as removed. It must be gone from the list once they are closed.
    EXPECT_TRUE(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E2).Pdo == nullptr ||
                Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E2).Removed);

    const BYTE command[8] = {0x66, 0x01, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(InPanel([&] { return HidSendCommand(command); }), 0);
    EXPECT_TRUE(Outputs(j62).empty());
    EXPECT_EQ(InPanel([] { return (int)HidGetProductId(); }), (int)J62_PRODUCT_ID_E2)
        << "the interface examined last";
    EXPECT_EQ(Held(), before) << "the failed write closed the whole channel";
    BYTE out[8] = {};
    EXPECT_EQ(InPanel([&] { return HidReadReport(out); }), HID_READ_NONE);
    // Removal may still be under way after the last close, so the machine has to settle before the
    // list is read.
    EXPECT_TRUE(machine().WaitIdle());
    EXPECT_TRUE(winsim::hid::Collections().empty()) << "its last handle closed, the collection went";
}

TEST_F(HidOpen, OpeningAgainClosesFirstAndClearsTheStagedCommand) {
    PlugJ62();
    const BYTE command[8] = {0x88, 0x01, 0, 0, 5, 6, 0, 0};
    ASSERT_NE(InPanel([&] { return HidSendCommand(command); }), 0) << "a send opens a closed channel";
    const size_t handles = panel().HandleCount();
    EXPECT_EQ(InPanel([] { return HidOpenDevice(); }), 1);
    EXPECT_EQ(panel().HandleCount(), handles) << "the old handles were closed";
    Bytes staged{};
    InPanelDo([&] { HidGetStagedCommand(staged.data()); });
    EXPECT_EQ(staged, Bytes{});

    ASSERT_NE(InPanel([&] { return HidSendCommand(command); }), 0);
    EXPECT_EQ(InPanel([] { return HidClose(); }), 1);
    InPanelDo([&] { HidGetStagedCommand(staged.data()); });
    EXPECT_EQ(staged, (Bytes{0x88, 0x01, 0, 0, 5, 6, 0, 0})) << "a close keeps the staged command";
    // The flag calls overwrite the first two staged bytes and leave the rest, so 5 and 6 from the
    // earlier command are still there. The reopening done by a send keeps the staged bytes, unlike
    // a direct call of HidOpenDevice, which cleared them above.
    EXPECT_EQ(InPanel([] { return HidSendFlag04(1); }), 1) << "reopens and sends";
    InPanelDo([&] { HidGetStagedCommand(staged.data()); });
    EXPECT_EQ(staged, (Bytes{0x04, 0x01, 0, 0, 5, 6, 0, 0}));
    EXPECT_EQ(InPanel([] { return HidSendFlag03(0); }), 1);
    InPanelDo([&] { HidGetStagedCommand(staged.data()); });
    EXPECT_EQ(staged, (Bytes{0x03, 0x00, 0, 0, 5, 6, 0, 0}));
    EXPECT_EQ(InPanel([] { return HidShutdown(); }), 1);
    InPanelDo([&] { HidGetStagedCommand(staged.data()); });
    EXPECT_EQ(staged, Bytes{});
}

} // namespace
} // namespace hidtest

namespace hidtest {
namespace {

TEST_F(HidOpen, TheChannelSurvivesASleepAndResumeOfTheMachine) {
    hwmodel::J62Model& j62 = PlugJ62();
    Plug(OtherVendorDevice());
    ASSERT_EQ(InPanel([] { return HidOpenDevice(); }), 1);
    EXPECT_EQ(machine().Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(machine().Resume(), STATUS_SUCCESS);
    // No HidOpenDevice call follows the resume: the send alone has to get through, whether or not
    // it must reopen the channel. The sixth byte, 4, is the right level code expected in the
    // mixer.
    const BYTE command[8] = {0x66, 0x01, 0x05, 0x38, 0x03, 0x04, 0x00, 0x00};
    EXPECT_NE(InPanel([&] { return HidSendCommand(command); }), 0);
    EXPECT_EQ(j62.HidMixer()[hwmodel::HidTarget::Out56Level].right.code, 4);
}

} // namespace
} // namespace hidtest
