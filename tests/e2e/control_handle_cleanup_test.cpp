// The clean-up of a handle: what a process started through it (ASIO channels, a run of the
// engine) stops, and the events it registered through it are withdrawn, when it closes the
// handle or exits without undoing them itself.
#include "control_fixture.h"

namespace {

using namespace controltest;

class ControlHandleCleanupTest : public ControlTest {
protected:
    // Whether the J62's streams run: its streaming interfaces are selected and playback packets
    // keep arriving.
    bool Streaming()
    {
        uint64_t before = j62().PlaybackFrames();
        machine().Advance(20);
        return j62().AlternateSetting(1) == 1 && j62().PlaybackFrames() > before;
    }
    ULONG ActiveClient()
    {
        ULONG active = 0;
        j62sim::StartProcess("panel").Run([&] {
            DeviceList list;
            ASSERT_EQ(1, list.EnsureOpen());
            list.Select(0);
            active = list.GetActiveClient();
            list.CloseDevices();
        });
        return active;
    }
};

// What a host leaves behind, one case per way of starting the engine and of going away.
TEST_F(ControlHandleCleanupTest, WhatAHandleStartedStopsWithItsCleanUp)
{
    enum How { ChannelsWithoutHalves, ChannelsInABufferOfAnotherHandle, EngineRun };
    const struct {
        const char* what;
        How how;
        bool exit; // the process exits (else it closes the handle and lives on)
    } cases[] = {
        {"channels without halves, process exits", ChannelsWithoutHalves, true},
        {"channels in a buffer of another handle, handle closed", ChannelsInABufferOfAnotherHandle, false},
        {"engine run, process exits", EngineRun, true},
        {"engine run, handle closed", EngineRun, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        j62sim::UserProcess host = j62sim::StartProcess("asio host");
        HANDLE starter = nullptr, keeper = nullptr;
        host.Run([&] {
            starter = OpenControl();
            keeper = OpenControl();
            if (c.how == ChannelsInABufferOfAnotherHandle) {
                ASSERT_TRUE(AllocSharedHalves(keeper, DIR_OUT));
            }
            if (c.how == EngineRun) {
                // The streaming settings are chosen by a first stream start.
                CTL_REQUEST channel = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
                channel.OutputMask = 1;
                channel.StartFlag = 1;
                ASSERT_TRUE(Send(keeper, &channel));
                channel.StartFlag = 0;
                ASSERT_TRUE(Send(keeper, &channel));
                CTL_REQUEST run = Request(CTL_GROUP_ASIO, CTL_ASIO_RUN_ENGINE);
                run.StartFlag = 1;
                ASSERT_TRUE(Send(starter, &run));
            } else {
                CTL_REQUEST start = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
                start.OutputMask = 1;
                start.InputMask = 1;
                start.StartFlag = 1;
                ASSERT_TRUE(Send(starter, &start));
            }
        });
        ASSERT_TRUE(Streaming());
        EXPECT_EQ(c.how == EngineRun ? 0u : (ULONG)CLIENT_ASIO + 1, ActiveClient());
        if (c.exit) {
            host.Exit();
        } else {
            host.Run([&] { CloseHandle(starter); });
        }
        EXPECT_FALSE(Streaming());
        EXPECT_EQ(0, j62().AlternateSetting(1)) << "back to zero bandwidth";
        EXPECT_EQ(0u, ActiveClient());
        if (!c.exit) {
            host.Run([&] { CloseHandle(keeper); });
            host.Exit();
        }
    }
}

// A run of the engine ends with its handle only when no started channel needs the streams.
TEST_F(ControlHandleCleanupTest, AnEngineRunEndsWithItsHandleUnlessAChannelStillStreams)
{
    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    HANDLE runner = nullptr, other = nullptr;
    host.Run([&] {
        runner = OpenControl();
        other = OpenControl();
        // The streaming settings are chosen by a first stream start.
        CTL_REQUEST channel = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        channel.OutputMask = 1;
        channel.StartFlag = 1;
        ASSERT_TRUE(Send(other, &channel));
        channel.StartFlag = 0;
        ASSERT_TRUE(Send(other, &channel));
        CTL_REQUEST run = Request(CTL_GROUP_ASIO, CTL_ASIO_RUN_ENGINE);
        run.StartFlag = 1;
        ASSERT_TRUE(Send(runner, &run));
        // A channel joins the running streams.
        channel.StartFlag = 1;
        ASSERT_TRUE(Send(other, &channel));
        CloseHandle(runner);
    });
    EXPECT_TRUE(Streaming()) << "the other handle's channel still streams";
    host.Run([&] { CloseHandle(other); });
    EXPECT_FALSE(Streaming());
    host.Exit();
}

// Events registered through a handle are withdrawn when it is cleaned up: the driver no longer
// signals them, in a process that lives on with the event or after it exited.
TEST_F(ControlHandleCleanupTest, EventsRegisteredThroughAHandleAreWithdrawnAtItsCleanUp)
{
    j62sim::UserProcess panel = j62sim::StartProcess("panel");
    HANDLE settingsEvent = nullptr, switchEvent = nullptr, closingEvent = nullptr;
    panel.Run([&] {
        HANDLE device = OpenControl();
        settingsEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        switchEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        closingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CTL_REQUEST request = Request(CTL_GROUP_PANEL, CTL_PANEL_SET_SETTINGS_EVENT);
        request.NotifyEvent = (ULONG64)(ULONG_PTR)settingsEvent;
        ASSERT_TRUE(Send(device, &request));
        request = Request(CTL_GROUP_PANEL, CTL_PANEL_SET_CLOSING_EVENT);
        request.NotifyEvent = (ULONG64)(ULONG_PTR)closingEvent;
        ASSERT_TRUE(Send(device, &request));
        request = Request(CTL_GROUP_ASIO, CTL_ASIO_SET_SWITCH_EVENT);
        request.SwitchEvent = (ULONG64)(ULONG_PTR)switchEvent;
        ASSERT_TRUE(Send(device, &request));
        CloseHandle(device);
    });
    // A host streams: the stream start sends the rate (settings changed), every capture half
    // is a buffer switch; then the device goes (closing).
    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    host.Run([&] {
        HANDLE device = OpenControl();
        ASSERT_TRUE(AllocSharedHalves(device, DIR_IN));
        CTL_REQUEST start = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        start.InputMask = 1;
        start.StartFlag = 1;
        ASSERT_TRUE(Send(device, &start));
    });
    machine().Advance(50);
    host.Exit();
    machine().UnplugJ62();
    panel.Run([&] {
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(settingsEvent, 0)) << "settings changed";
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(switchEvent, 0)) << "buffer switch";
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(closingEvent, 0)) << "device closing";
        for (HANDLE h : {settingsEvent, switchEvent, closingEvent}) CloseHandle(h);
    });
    panel.Exit();
}

// After a surprise removal the device interface is gone: a new open fails as for a missing
// device, while a handle opened before still reaches its clean-up commands and closes.
class SurpriseRemovalTest : public ControlHandleCleanupTest, public testing::WithParamInterface<bool> {};

TEST_P(SurpriseRemovalTest, NoNewHandleOpensButOpenOnesCleanUp)
{
    {
        bool unplug = GetParam(); // else only the surprise-removal request reaches the driver
        j62sim::UserProcess panel = j62sim::StartProcess("panel");
        std::u16string path;
        HANDLE device = nullptr;
        PCTL_STATUS_BLOCK block = nullptr;
        panel.Run([&] {
            path = FirstControlPath();
            device = OpenControl();
            ASSERT_NE(INVALID_HANDLE_VALUE, device);
            CTL_REQUEST map = Request(CTL_GROUP_PANEL, CTL_PANEL_MAP_STATUS_BLOCK);
            map.MapFlag = 1;
            ASSERT_TRUE(Send(device, &map));
            block = (PCTL_STATUS_BLOCK)(ULONG_PTR)map.StatusBlockAddress;
        });
        if (unplug) {
            machine().UnplugJ62();
        } else {
            ASSERT_EQ(STATUS_SUCCESS, SendPnp(machine().J62Pdo(), IRP_MN_SURPRISE_REMOVAL));
        }
        panel.Run([&] {
            EXPECT_TRUE(FirstControlPath().empty()) << "the interface is no longer listed";
            HANDLE again = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(INVALID_HANDLE_VALUE, again);
            EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
            CTL_REQUEST unmap = Request(CTL_GROUP_PANEL, CTL_PANEL_MAP_STATUS_BLOCK);
            unmap.MapFlag = 0;
            EXPECT_TRUE(Send(device, &unmap)) << "the open handle still unmaps";
            CTL_REQUEST version = Request(CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION);
            EXPECT_FALSE(Send(device, &version));
            EXPECT_TRUE(CloseHandle(device));
        });
        EXPECT_FALSE(panel.CanRead(block, sizeof(CTL_STATUS_BLOCK)));
        panel.Exit();
        if (!unplug) {
            machine().UnplugJ62();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, SurpriseRemovalTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unplugged" : "SurpriseRemovalRequest";
                         });

} // namespace
