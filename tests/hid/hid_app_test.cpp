// CHidApp, the panel's second HID wrapper that nothing constructs: exact matching, its handles,
// a read that gives up after 32 ms leaving nothing pending, a write that reaches the device, a
// failed write that closes it, its report layout (which needs a longer output report than the
// J62's) and the device-change test of its path.
#include "hid_fixture.h"

#include <dbt.h>

#include "hid_app.h"

namespace hidtest {
namespace {

class HidAppTest : public HidTest {};

TEST_F(HidAppTest, OpensOnlyTheExactIdsAndTalksToTheDevice) {
    hwmodel::J62Model& j62 = PlugJ62(Variant(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E2));
    Plug(FormerVendorE3());
    const size_t handles = panel().HandleCount();
    InPanelDo([&] {
        CHidApp app;
        EXPECT_FALSE(app.Open(J62_VENDOR_ID_FORMER, 0x00E0)) << "no mask: exact IDs only";
        EXPECT_FALSE(app.IsOpen());
        ASSERT_TRUE(app.Open(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E2));
        EXPECT_EQ(app.Setting(0), 0);
        EXPECT_EQ(app.Setting(2), 44100);
        EXPECT_EQ(app.Caps().OutputReportByteLength, 9);

        BYTE report[9] = {0, 0x77, 0x01, 0, 0, 6, 7, 0, 0};
        EXPECT_TRUE(app.WriteReport(report));
        BYTE in[9] = {};
        const uint64_t start = winsim::CurrentFrame();
        EXPECT_FALSE(app.ReadReport(in)) << "nothing sent: the read gives up";
        EXPECT_GE(winsim::CurrentFrame() - start, 32u);
        EXPECT_TRUE(app.IsOpen()) << "a time-out keeps the handles";

        BYTE request[64];
        const BYTE header[5] = {0x40, 1, 2, 3, 0};
        EXPECT_FALSE(app.BuildReport(request, header, nullptr, 0, CHidApp::kMarkerRequest, nullptr))
            << "the J62's 9-byte reports have no room for the long format";
        EXPECT_FALSE(app.Transaction(header, nullptr, 0, 0, nullptr, nullptr));

        // The device-change test of its own path.
        BYTE buffer[sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + 256 * sizeof(WCHAR)] = {};
        auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer);
        b->dbcc_size = sizeof(buffer);
        b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        const WCHAR* path = app.DevicePath();
        size_t n = 0;
        for (; path[n]; ++n) b->dbcc_name[n] = (path[n] >= 'A' && path[n] <= 'Z') ? WCHAR(path[n] + 32) : path[n];
        EXPECT_TRUE(app.IsOwnDeviceBroadcast(b)) << "compared without regard to case";
        b->dbcc_name[n - 1] ^= 1;
        EXPECT_FALSE(app.IsOwnDeviceBroadcast(b));
        b->dbcc_name[n - 1] ^= 1;
        b->dbcc_devicetype = 2;
        EXPECT_FALSE(app.IsOwnDeviceBroadcast(b));
    });
    EXPECT_EQ(panel().HandleCount(), handles) << "the destructor closed its handles and event";
    EXPECT_EQ(j62.HidMixer()[hwmodel::HidTarget::Mon12Level].right.code, 7);
    EXPECT_EQ(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E2).PendingReads, 0u);
}

TEST_F(HidAppTest, AFailedWriteClosesEverything) {
    hwmodel::J62Model& j62 = PlugJ62();
    InPanelDo([&] {
        CHidApp app;
        ASSERT_TRUE(app.Open(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1));
        j62.SetHidFault(hwmodel::HidFault::Stall);
        BYTE report[9] = {0, 0x88, 0x01, 0, 0, 1, 1, 0, 0};
        EXPECT_FALSE(app.WriteReport(report));
        EXPECT_FALSE(app.IsOpen());
        EXPECT_FALSE(app.WriteReport(report));
    });
    EXPECT_EQ(Collection(J62_VENDOR_ID_FORMER, J62_PRODUCT_ID_E1).OpenFiles, 0u);
}

} // namespace
} // namespace hidtest
