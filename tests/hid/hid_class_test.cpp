// winsim's HID class as a program sees it: the collections SetupAPI lists, HidD_* and HidP_*
// computed from the report descriptor the device returned, share access, reads and writes with
// their errors, cancellation, and every call failing once the device is unplugged.
#include <setupapi.h>

#include "hid_fixture.h"
#include "user/hid_report_descriptor.h"

namespace hidtest {
namespace {

// Turns the kernel form of a link into the path CreateFileW takes by replacing its first four
// characters. An empty link gives the bare four-character prefix, which is why SetUp asks for more
// than four characters.
std::u16string UserPath(const std::wstring& link) {
    std::u16string path = u"\\\\?\\";
    for (size_t i = 4; i < link.size(); ++i) path.push_back((char16_t)link[i]);
    return path;
}

// Each test starts with one J62 plugged in and the path of its HID interface in path_. j62_ points
// to the model and does not own it. The tests call Open inside InPanelDo, because a handle belongs
// to the process that opened it, and they close what it returns.
class HidClass : public HidTest {
protected:
    void SetUp() override {
        HidTest::SetUp();
        j62_ = &PlugJ62();
        path_ = UserPath(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1).SymbolicLink);
        ASSERT_GT(path_.size(), 4u);
    }
    HANDLE Open(DWORD access, DWORD share, DWORD flags = 0) {
        return CreateFileW(path_.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    hwmodel::J62Model* j62_ = nullptr;
    std::u16string path_;
};

TEST_F(HidClass, SetupApiListsTheHidInterfacesOfEveryDevice) {
    Plug(OtherVendorDevice());
    Plug(CurrentVendor21());
    std::vector<std::u16string> paths;
    // An ASSERT in a lambda leaves the lambda alone, not the test; the ASSERT on paths.size()
    // further down stops the test if the listing broke off.
    InPanelDo([&] {
        GUID guid;
        HidD_GetHidGuid(&guid);
        HDEVINFO list = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(list, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        // The loop ends on the first index past the list, and just as well on an error, so the
        // exact count is checked afterwards.
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &guid, i, &data); ++i) {
            BYTE buffer[512];
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer);
            // cbSize is the size of the fixed structure, not of the buffer, whose 512 bytes are
            // passed separately. A path too long for them would fail the call.
            detail->cbSize = sizeof(*detail);
            ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(list, &data, detail, sizeof(buffer), nullptr, nullptr));
            paths.push_back(detail->DevicePath);
        }
        SetupDiDestroyDeviceInfoList(list);
    });
    // These are the J62 from SetUp and the two devices plugged in here. The J62 comes first
    // because it was plugged in first.
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], path_);
    for (const auto& p : paths) EXPECT_EQ(p.substr(0, 8), u"\\\\?\\HID#") << std::string(p.begin(), p.end());
}

TEST_F(HidClass, AttributesAndCapabilitiesComeFromTheDevicesDescriptors) {
    InPanelDo([&] {
        HANDLE h = Open(0, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
        // A ULONG of 4 bytes and three USHORTs of 2 make 10, padded to 12.
        EXPECT_EQ(attributes.Size, 12u);
        EXPECT_EQ(attributes.VendorID, J62_VENDOR_ID_FORMER);
        EXPECT_EQ(attributes.ProductID, J62_PRODUCT_ID_E1);
        EXPECT_EQ(attributes.VersionNumber, 0x0100);

        PHIDP_PREPARSED_DATA preparsed = nullptr;
        ASSERT_TRUE(HidD_GetPreparsedData(h, &preparsed));
        HIDP_CAPS caps{};
        ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(caps.UsagePage, 0xFF00);
        EXPECT_EQ(caps.Usage, 1);
        EXPECT_EQ(caps.InputReportByteLength, 9) << "report ID 0 and 8 data bytes";
        EXPECT_EQ(caps.OutputReportByteLength, 9);
        EXPECT_EQ(caps.FeatureReportByteLength, 0);
        EXPECT_EQ(caps.NumberLinkCollectionNodes, 1);
        EXPECT_EQ(caps.NumberInputValueCaps, 1);
        EXPECT_EQ(caps.NumberOutputValueCaps, 1);
        EXPECT_EQ(caps.NumberInputButtonCaps, 0);

        HIDP_VALUE_CAPS value[2]{};
        // On the way in this is the room in the array, on the way out the number filled in. Room
        // for 2 comes back as 1, so it is set again before each further call.
        USHORT count = 2;
        ASSERT_EQ(HidP_GetValueCaps(HidP_Input, value, &count, preparsed), HIDP_STATUS_SUCCESS);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(value[0].UsagePage, 0xFF00);
        EXPECT_EQ(value[0].NotRange.Usage, 2);
        EXPECT_EQ(value[0].BitSize, 8);
        EXPECT_EQ(value[0].ReportCount, 8);
        EXPECT_EQ(value[0].LogicalMax, 255);
        count = 2;
        ASSERT_EQ(HidP_GetValueCaps(HidP_Output, value, &count, preparsed), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(value[0].NotRange.Usage, 3);
        count = 0;
        EXPECT_EQ(HidP_GetValueCaps(HidP_Input, value, &count, preparsed), HIDP_STATUS_BUFFER_TOO_SMALL);
        HIDP_BUTTON_CAPS buttons[1];
        count = 1;
        EXPECT_EQ(HidP_GetButtonCaps(HidP_Input, buttons, &count, preparsed), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(count, 0);
        HIDP_LINK_COLLECTION_NODE nodes[2];
        ULONG n = 2;
        ASSERT_EQ(HidP_GetLinkCollectionNodes(nodes, &n, preparsed), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(nodes[0].LinkUsagePage, 0xFF00);
        EXPECT_EQ(nodes[0].CollectionType, 1u);

        // The channel's own readers are given the counts found in the caps: no input buttons, one
        // output value, one collection. The live count of 1 afterwards shows that they neither
        // free the caller's preparsed data nor leave a block of their own.
        EXPECT_EQ(HidReadButtonCaps(preparsed, HidP_Input, 0), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(HidReadValueCaps(preparsed, HidP_Output, 1), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(HidReadLinkCollectionNodes(preparsed, 1), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(winsim::hid::LivePreparsedData(), 1u);
        EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
        EXPECT_EQ(winsim::hid::LivePreparsedData(), 0u);
        EXPECT_EQ(HidP_GetCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
        CloseHandle(h);
    });
    // The class read the report descriptor from the device.
    bool asked = false;
    // This is a standard GET_DESCRIPTOR request to the interface, device to host, with type 0x22,
    // the report descriptor, in the high byte of wValue. The low byte is the descriptor index and
    // is not compared.
    for (const auto& r : j62_->Requests())
        if (r.setup.bmRequestType == 0x81 && r.setup.bRequest == 0x06 && (r.setup.wValue >> 8) == 0x22) asked = true;
    EXPECT_TRUE(asked);
}

struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

// Two opens agree when the access of each is covered by the share mode of the other. In the sixth
// case the first reads and the second shares reading, the second writes and the first shares
// writing, so it opens. In the seventh the first writes, which the second does not share, so it is
// refused.
TEST_F(HidClass, ShareAccessDecidesASecondOpen) {
    const DWORD RW = GENERIC_READ | GENERIC_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const ShareCase cases[] = {
        {GENERIC_WRITE, 0, GENERIC_WRITE, SRW, false},         // an exclusive writer
        {GENERIC_WRITE, 0, 0, SRW, true},                      // an open without access is never refused
        {GENERIC_WRITE, 0, GENERIC_READ, SRW, false},
        {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, SRW, true},
        {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, SRW, false}, // reading not shared
        {GENERIC_READ, SRW, GENERIC_WRITE, FILE_SHARE_READ, true},   // shares the reading the first does
        {GENERIC_WRITE, SRW, GENERIC_WRITE, FILE_SHARE_READ, false}, // but not the writing
        {RW, SRW, RW, SRW, true},
        {RW, SRW, GENERIC_WRITE, FILE_SHARE_WRITE, false},     // the first reads; the second does not share reading
        {0, 0, GENERIC_WRITE, 0, true},                        // the first has no access: nothing to conflict with
    };
    for (const ShareCase& c : cases) {
        InPanelDo([&] {
            HANDLE first = Open(c.firstAccess, c.firstShare);
            ASSERT_NE(first, INVALID_HANDLE_VALUE);
            HANDLE second = Open(c.secondAccess, c.secondShare);
            EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
                << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/" << c.secondShare;
            if (second == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
            else CloseHandle(second);
            // Both handles go before the next case, or a leftover open would take part in its
            // share check.
            CloseHandle(first);
        });
    }
}

TEST_F(HidClass, ReadsAndWritesCheckTheirHandleAndLength) {
    InPanelDo([&] {
        HANDLE w = Open(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        HANDLE r = Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
        ASSERT_NE(w, INVALID_HANDLE_VALUE);
        ASSERT_NE(r, INVALID_HANDLE_VALUE);
        BYTE report[9] = {0, 0x77, 0x01, 0, 0, 3, 4, 0, 0};
        DWORD n = 0;
        EXPECT_FALSE(WriteFile(w, report, 8, &n, nullptr)) << "not the output report length";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);
        report[0] = 5;
        EXPECT_FALSE(WriteFile(w, report, 9, &n, nullptr)) << "a report ID the device has not";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        report[0] = 0;
        // The one write here that reaches the device. Behind the report ID, its command bytes 4
        // and 5 are 3 and 4, and the left level code 3 checked at the end of the test comes from
        // it.
        EXPECT_TRUE(WriteFile(w, report, 9, &n, nullptr));
        EXPECT_EQ(n, 9u);
        EXPECT_FALSE(ReadFile(w, report, 9, &n, nullptr)) << "the write handle has no read access";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_FALSE(WriteFile(r, report, 9, &n, nullptr)) << "nor the read handle write access";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_FALSE(ReadFile(r, report, 9, &n, nullptr)) << "an overlapped handle needs its OVERLAPPED";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Refused at once, so nothing is pending on ov and its event can be closed straight away.
        EXPECT_FALSE(ReadFile(r, report, 8, &n, &ov)) << "shorter than the input report";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);
        CloseHandle(ov.hEvent);
        CloseHandle(r);
        CloseHandle(w);
    });
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Mon12Level].left.code, 3);
}

TEST_F(HidClass, APendingReadIsCompletedByAReportOrEndedByCancelIo) {
    HANDLE r = INVALID_HANDLE_VALUE, ev = nullptr;
    // The OVERLAPPED and the buffer stay in use for as long as a read is pending, and that spans
    // several runs in the panel, so they live in the test body and not in a lambda.
    OVERLAPPED ov{};
    BYTE report[9] = {};
    InPanelDo([&] {
        r = Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
        // Manual-reset and created signaled, so that the timeout seen later proves ReadFile reset
        // it.
        ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        ov.hEvent = ev;
    });
    // The reading handle has to be open before this, since the class does not fetch reports while
    // nobody reads.
    j62_->SetHidSwitches(0xDD); // a status report due
    machine().Advance(20);
    DWORD n = 0;
    InPanelDo([&] { EXPECT_TRUE(ReadFile(r, report, 9, &n, &ov)) << "the status is buffered"; });
    EXPECT_EQ(report[1], 0x90);
    InPanelDo([&] {
        EXPECT_FALSE(ReadFile(r, report, 9, &n, &ov));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
        EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT) << "ReadFile reset the event";
        EXPECT_FALSE(GetOverlappedResult(r, &ov, &n, FALSE));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);
    });
    EXPECT_EQ(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1).PendingReads, 1u);
    // The 8 bytes land in report[1] to report[8] behind the report ID 0, which gives the length of
    // 9 and a last byte of 8.
    j62_->QueueHidInputReport({1, 2, 3, 4, 5, 6, 7, 8});
    machine().Advance(20);
    InPanelDo([&] {
        EXPECT_TRUE(GetOverlappedResult(r, &ov, &n, TRUE));
        EXPECT_EQ(n, 9u);
    });
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[8], 8);

    InPanelDo([&] {
        // CancelIo ends the requests of the calling thread, so the read is issued and cancelled in
        // the same run. Waiting for the result makes sure the read is over before its event and
        // handle are closed.
        EXPECT_FALSE(ReadFile(r, report, 9, &n, &ov));
        EXPECT_TRUE(CancelIo(r));
        EXPECT_FALSE(GetOverlappedResult(r, &ov, &n, TRUE));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
    });
    EXPECT_EQ(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1).PendingReads, 0u);
    InPanelDo([&] {
        CloseHandle(ev);
        CloseHandle(r);
    });
    EXPECT_EQ(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1).OpenFiles, 0u);
    machine().Advance(20);
    EXPECT_FALSE(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1).Reading) << "nobody reads: no IN transfer";
}

TEST_F(HidClass, AfterAnUnplugEveryCallFailsAsOnWindows) {
    HANDLE a = INVALID_HANDLE_VALUE, w = INVALID_HANDLE_VALUE, r = INVALID_HANDLE_VALUE, ev = nullptr;
    OVERLAPPED ov{};
    BYTE report[9] = {};
    DWORD n = 0;
    machine().Advance(20);
    InPanelDo([&] {
        // There is one handle for each kind of call that has to fail: attributes, writing,
        // reading. All three share reading and writing, so none keeps the others from opening.
        a = Open(0, FILE_SHARE_READ | FILE_SHARE_WRITE);
        w = Open(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        r = Open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
        ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ov.hEvent = ev;
    });
    // The status is produced and read first, so the second read is truly pending when the device
    // goes.
    j62_->SetHidSwitches(0xDD);
    machine().Advance(20);
    InPanelDo([&] {
        ASSERT_TRUE(ReadFile(r, report, 9, &n, &ov)); // the status
        EXPECT_FALSE(ReadFile(r, report, 9, &n, &ov));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    });
    machine().UnplugJ62();
    InPanelDo([&] {
        EXPECT_FALSE(GetOverlappedResult(r, &ov, &n, TRUE)) << "the pending read ends";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_FALSE(ReadFile(r, report, 9, &n, &ov));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_FALSE(WriteFile(w, report, 9, &n, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        EXPECT_FALSE(HidD_GetAttributes(a, &attributes));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        EXPECT_FALSE(HidD_GetPreparsedData(a, &preparsed));
        // A new open fails by name, with file not found, since the interface left with the device;
        // the handles opened earlier report the device as not connected.
        HANDLE again = Open(0, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(again, INVALID_HANDLE_VALUE) << "the interface is gone";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
        // The old handles still have to be closed: the collection stays until the last of them is
        // gone.
        CloseHandle(ev);
        CloseHandle(r);
        CloseHandle(w);
        CloseHandle(a);
    });
    EXPECT_TRUE(machine().WaitIdle());
    EXPECT_TRUE(winsim::hid::Collections().empty()) << "removed once its last handle closed";
}

TEST(HidReportDescriptor, ParsesReportIdsButtonsPaddingAndNestedCollections) {
    // Size, count, logical range and report ID hold until changed, while usages are used up by the
    // next main item. 10 bits of buttons and 6 of padding make 2 bytes, X and Y 2 more. 0x81 in
    // one byte is -127, and for the same reason 255 is written in two bytes, as a single 0xFF
    // would read as -1.
    const uint8_t descriptor[] = {
        0x05, 0x01,       // Usage Page (generic desktop)
        0x09, 0x05,       // Usage (game pad)
        0xA1, 0x01,       // Collection (application)
        0x85, 0x01,       //   Report ID 1
        0x05, 0x09,       //   Usage Page (buttons)
        0x19, 0x01, 0x29, 0x0A, // Usage Minimum 1, Maximum 10
        0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x0A,
        0x81, 0x02,       //   Input (data, variable): 10 buttons
        0x75, 0x06, 0x95, 0x01,
        0x81, 0x03,       //   Input (constant): 6 bits of padding
        0x05, 0x01, 0x09, 0x01,
        0xA1, 0x00,       //   Collection (physical)
        0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02,
        0x81, 0x02,       //     Input: X, Y as values -127..127
        0xC0,             //   End Collection
        0x85, 0x02,       //   Report ID 2
        0x06, 0x00, 0xFF, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x10,
        0x91, 0x02,       //   Output: 16 bytes
        0xC0,
    };
    winsim::hid::ParsedDescriptor parsed;
    ASSERT_TRUE(winsim::hid::ParseReportDescriptor(descriptor, sizeof(descriptor), &parsed));
    EXPECT_EQ(parsed.caps.UsagePage, 0x01);
    EXPECT_EQ(parsed.caps.Usage, 0x05);
    EXPECT_EQ(parsed.caps.InputReportByteLength, 1 + 2 + 2) << "ID, 16 bits of buttons and padding, X and Y";
    EXPECT_EQ(parsed.caps.OutputReportByteLength, 1 + 16);
    EXPECT_EQ(parsed.caps.NumberInputButtonCaps, 1);
    EXPECT_EQ(parsed.caps.NumberInputValueCaps, 1);
    EXPECT_EQ(parsed.caps.NumberOutputValueCaps, 1);
    EXPECT_EQ(parsed.caps.NumberLinkCollectionNodes, 2);
    EXPECT_EQ(parsed.caps.NumberInputDataIndices, 10 + 1);
    ASSERT_EQ(parsed.items.size(), 3u) << "padding is no item";
    EXPECT_TRUE(parsed.items[0].isRange);
    EXPECT_EQ(parsed.items[0].usageMin, 1);
    EXPECT_EQ(parsed.items[0].usageMax, 10);
    EXPECT_EQ(parsed.items[0].reportId, 1);
    EXPECT_EQ(parsed.items[1].logicalMin, -127);
    // Node 0 is the application collection and node 1 the physical one inside it, so X and Y point
    // to node 1.
    EXPECT_EQ(parsed.items[1].linkCollection, 1);
    EXPECT_EQ(parsed.nodes[1].parent, 0);
    EXPECT_EQ(parsed.nodes[0].firstChild, 1);
    EXPECT_EQ(parsed.items[2].reportId, 2);

    // The last item, 0x26, announces two data bytes, but one is left.
    const uint8_t truncated[] = {0x05, 0x01, 0xA1, 0x01, 0x26, 0xFF};
    EXPECT_FALSE(winsim::hid::ParseReportDescriptor(truncated, sizeof(truncated), &parsed));
    // These items are all whole, but the collection opened by 0xA1 has no end.
    const uint8_t unbalanced[] = {0x05, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02};
    EXPECT_FALSE(winsim::hid::ParseReportDescriptor(unbalanced, sizeof(unbalanced), &parsed));
    const uint8_t outside[] = {0x75, 0x08, 0x95, 0x01, 0x81, 0x02};
    EXPECT_FALSE(winsim::hid::ParseReportDescriptor(outside, sizeof(outside), &parsed)) << "a field outside any collection";
}

} // namespace
} // namespace hidtest
