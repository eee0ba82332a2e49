// A cable of the routing table reaches the device's engine: the panel edits its settings copy
// as the patch-cable editor does and sends it whole; an ASIO host capturing input 0 then
// receives the hardware input the cable comes from, and again hardware input 1 once the cable
// is gone, also when the blob's own counts said otherwise.
#include "control_fixture.h"

#include "counter_pattern.h"
#include "route_matrix.h"
#include "route_table.h"

namespace {

using namespace controltest;

const RouteJackCounts kCounts = RouteTable_CountsAdvance(4, 6);

class RoutedStreamTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        panel_ = j62sim::StartProcess("panel");
        host_ = j62sim::StartProcess("asio host");
        panel_.Run([&] {
            ASSERT_EQ(1, list_.EnsureOpen());
            list_.Select(0);
            ASSERT_TRUE(list_.GetSettings(&settings_));
        });
        host_.Run([&] {
            device_ = OpenControl();
            ASSERT_TRUE(AllocSharedHalves(device_, DIR_IN, &base_));
            CTL_REQUEST start = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
            start.InputMask = 1;
            start.StartFlag = 1;
            ASSERT_TRUE(Send(device_, &start));
        });
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            tables_[g] = settings_.Routes[g];
        }
    }
    void TearDown() override {
        host_.Exit();
        panel_.Run([&] { list_.CloseDevices(); });
        ControlTest::TearDown();
    }

    // The panel sends its copy, as the main window does after the editor's notice.
    void SendSettings() {
        panel_.Run([&] { ASSERT_TRUE(list_.SetSettings(&settings_)); });
    }

    // Streams a while, then tells which hardware input ASIO input 0 carries in both halves:
    // 0-based, or -1 when a half holds anything but one clean run of the counter pattern.
    int AsioInput0Source() {
        machine().Advance(100);
        int source = -1;
        host_.Run([&] {
            const ULONG samples = settings_.BufferSize;
            for (ULONG half = 0; half < 2; ++half) {
                const int32_t* words =
                    reinterpret_cast<const int32_t*>(static_cast<ULONG_PTR>(base_ + half * 4096));
                const hwmodel::CounterRun run = hwmodel::FindCounterRun32({words, samples});
                if (!run.Clean() || run.start != 0 || (half == 1 && (int)run.channel != source)) {
                    source = -1;
                    return;
                }
                source = (int)run.channel;
            }
        });
        return source;
    }

    j62sim::UserProcess panel_, host_;
    DeviceList list_;
    CTL_MIXER_SETTINGS settings_ = {};
    RouteTables tables_ = {};
    HANDLE device_ = nullptr;
    ULONG64 base_ = 0;
};

TEST_F(RoutedStreamTest, ACableFromAHardwareInputToAnAsioInputDeliversThatInput) {
    ASSERT_EQ(256u, settings_.BufferSize);
    EXPECT_EQ(0, AsioInput0Source()) << "without a cable ASIO input 0 is hardware input 1";

    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, CLIENT_ASIO, 1, 0, CLIENT_INPUT, 2));
    SendSettings();
    EXPECT_EQ(2, AsioInput0Source()) << "hardware input 3 through its cable";
    CTL_MIXER_SETTINGS stored;
    ASSERT_TRUE(StoredSettings(&stored));
    EXPECT_EQ(0, memcmp(&stored.Routes, &settings_.Routes, sizeof(stored.Routes)));

    // The cable moved to hardware input 4: the source holds one cable, the count stays 1.
    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, CLIENT_ASIO, 1, 0, CLIENT_INPUT, 3));
    ASSERT_TRUE(RouteTable_Disconnect(tables_, kCounts, CLIENT_INPUT, 2));
    SendSettings();
    EXPECT_EQ(3, AsioInput0Source());
}

// A blob whose record of ASIO input 0 still counts a cable that no source holds (a damaged
// value, another program): the editor shows no cable there and, once it has read the table,
// the engine routes none either, so the input is hardware input 1 again and not silence.
TEST_F(RoutedStreamTest, ACountWithoutItsCableIsNotRoutedOnceTheEditorHasReadTheTable) {
    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, CLIENT_ASIO, 1, 0, CLIENT_INPUT, 1));
    SendSettings();
    ASSERT_EQ(1, AsioInput0Source());

    // The cable's source record is gone; the count stayed, and a record points past the table.
    settings_.Routes[CLIENT_INPUT][1].Connected = 0;
    settings_.Routes[CLIENT_MME][2].Connected = 1;
    settings_.Routes[CLIENT_MME][2].PeerGroup = 9;
    settings_.Routes[CLIENT_MME][2].PeerSide = 1;
    ASSERT_EQ(1, settings_.Routes[CLIENT_ASIO][0].FanIn);
    EXPECT_FALSE(RouteTable_HasCable(tables_, kCounts, CLIENT_MME, 2));
    EXPECT_TRUE(RouteTable_Normalise(tables_, kCounts));
    SendSettings();
    EXPECT_EQ(0, AsioInput0Source());
    EXPECT_EQ(0, settings_.Routes[CLIENT_ASIO][0].FanIn);
    EXPECT_EQ(0, settings_.Routes[CLIENT_MME][2].Connected);
}

// The same through the editor's mouse steps on a window of the panel's process: a cable drawn
// from hardware input 2 to ASIO input 0, then moved by its source end to hardware input 4,
// then dropped on the background; the blob goes to the driver after each release.
TEST_F(RoutedStreamTest, CablesDrawnMovedAndRemovedWithTheMouseRouteTheStream) {
    CRouteMatrix* matrix = nullptr;
    HWND window = nullptr;
    panel_.Run([&] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = _CRT_WIDE("RoutedStreamTest");
        RegisterClassW(&wc);
        window = CreateWindowExW(0, _CRT_WIDE("RoutedStreamTest"), _CRT_WIDE(""), WS_POPUP, 0, 0, 310, 219,
                                 nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(nullptr, window);
        matrix = new CRouteMatrix(window, 4, 6, 41, 52, nullptr, nullptr, &settings_.Routes[0][0]);
    });
    ASSERT_NE(nullptr, matrix);
    // Jack points of INPUT source k (x 41) and ASIO destination k (x 224 + 39).
    auto drag = [&](POINT from, POINT to) {
        panel_.Run([&] {
            matrix->RouteMatrix_OnLButtonDown(from.x, from.y);
            matrix->RouteMatrix_OnDragMove((from.x + to.x) / 2, (from.y + to.y) / 2 + 30);
            matrix->RouteMatrix_OnDragMove(to.x, to.y);
            matrix->RouteMatrix_OnLButtonUp(to.x, to.y);
        });
        SendSettings();
    };
    const POINT input1 = {53, 59 + 23}, input3 = {53, 59 + 69}, asio0 = {275, 59}, background = {300, 205};
    drag(input1, asio0);
    EXPECT_EQ(1, AsioInput0Source());
    drag(input1, input3); // the source end of the cable moves to hardware input 4
    EXPECT_EQ(3, AsioInput0Source());
    EXPECT_EQ(1, settings_.Routes[CLIENT_ASIO][0].FanIn);
    drag(asio0, background); // lifted by its destination end and let go
    EXPECT_EQ(0, AsioInput0Source());
    EXPECT_EQ(0, settings_.Routes[CLIENT_ASIO][0].FanIn);
    CTL_MIXER_SETTINGS stored;
    ASSERT_TRUE(StoredSettings(&stored));
    EXPECT_EQ(0, memcmp(&stored, &settings_, sizeof(stored))) << "the driver keeps the blob as sent";
    panel_.Run([&] {
        delete matrix;
        DestroyWindow(window);
    });
}

} // namespace
