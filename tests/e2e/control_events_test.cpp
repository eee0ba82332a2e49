// The user events the driver keeps: registration through its three commands, the answers for
// handles that cannot be referenced, replacement, and events the user closed after registering.
#include "control_fixture.h"

namespace {

using namespace controltest;

class ControlEventsTest : public ControlTest {};

struct Slot {
    const char* what;
    ULONG group, command;
    bool asio; // the handle goes to +0x10 (2/1) instead of +0x48
};

const Slot kSlots[] = {
    {"2/1 buffer switch", CTL_GROUP_ASIO, CTL_ASIO_SET_SWITCH_EVENT, true},
    {"3/7 settings changed", CTL_GROUP_PANEL, CTL_PANEL_SET_SETTINGS_EVENT, false},
    {"3/16 device closing", CTL_GROUP_PANEL, CTL_PANEL_SET_CLOSING_EVENT, false},
};

BOOL Register(HANDLE device, const Slot& slot, HANDLE event) {
    CTL_REQUEST request = Request(slot.group, slot.command);
    if (slot.asio) request.SwitchEvent = (ULONG64)(ULONG_PTR)event;
    else request.NotifyEvent = (ULONG64)(ULONG_PTR)event;
    return Send(device, &request);
}

TEST_F(ControlEventsTest, EachSlotAnswersTheStatusOfReferencingTheHandle) {
    j62sim::StartProcess("panel").Run([&] {
        HANDLE device = OpenControl();
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE syncOnly = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &syncOnly, SYNCHRONIZE, FALSE, 0));
        HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        struct Case {
            const char* what;
            HANDLE handle;
            DWORD error;
        } cases[] = {
            {"an event", event, 0},
            {"NULL", nullptr, 0},
            {"an invalid handle", (HANDLE)(ULONG_PTR)0x4440, ERROR_INVALID_HANDLE},
            {"a thread", thread, ERROR_INVALID_HANDLE},   // STATUS_OBJECT_TYPE_MISMATCH
            {"the device", device, ERROR_INVALID_HANDLE}, // STATUS_OBJECT_TYPE_MISMATCH
            {"an event without modify access", syncOnly, ERROR_ACCESS_DENIED},
        };
        for (const Slot& slot : kSlots)
            for (const Case& c : cases) {
                BOOL ok = Register(device, slot, c.handle);
                EXPECT_EQ(c.error == 0, ok != FALSE) << slot.what << ", " << c.what;
                if (!ok) {
                    EXPECT_EQ(c.error, GetLastError()) << slot.what << ", " << c.what;
                }
            }
        for (const Slot& slot : kSlots) Register(device, slot, nullptr);
        for (HANDLE h : {event, syncOnly, thread, device}) CloseHandle(h);
    });
}

TEST_F(ControlEventsTest, TheSwitchEventIsSignalledForEveryCaptureHalfWhileTheHostStreams) {
    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    HANDLE device = nullptr, event = nullptr;
    CTL_REQUEST channels = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
    channels.InputMask = 1;
    host.Run([&] {
        device = OpenControl();
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_TRUE(Register(device, kSlots[0], event));
        ASSERT_TRUE(AllocSharedHalves(device, DIR_IN));
        CTL_REQUEST start = channels;
        start.StartFlag = 1;
        ASSERT_TRUE(Send(device, &start));
    });
    ULONG switches = 0;
    j62sim::UserThread waiter = host.Start([&] {
        while (WaitForSingleObject(event, 50) == WAIT_OBJECT_0) switches++;
    });
    machine().Advance(100);
    host.Run([&] {
        CTL_REQUEST stop = channels;
        stop.StartFlag = 0;
        EXPECT_TRUE(Send(device, &stop));
    });
    EXPECT_TRUE(waiter.Join());
    // 100 ms at 256 frames per half and 44100 Hz: about 17 halves.
    EXPECT_GE(switches, 12u);
    EXPECT_LE(switches, 19u);
    host.Run([&] {
        EXPECT_TRUE(Register(device, kSlots[0], nullptr));
        CloseHandle(event);
        CloseHandle(device);
    });
}

// The closing event is signalled at the release of the hardware: what a registration leaves in
// the slot shows there.
class ClosingEventTest : public ControlEventsTest {
protected:
    void SetUp() override {
        ControlEventsTest::SetUp();
        panel_ = j62sim::StartProcess("panel");
        panel_.Run([&] {
            device_ = OpenControl();
            first_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            second_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        });
    }
    BOOL RegisterClosing(HANDLE event) {
        BOOL ok = FALSE;
        panel_.Run([&] { ok = Register(device_, kSlots[2], event); });
        return ok;
    }
    DWORD Poll(HANDLE event) {
        DWORD result = 0;
        panel_.Run([&] { result = WaitForSingleObject(event, 0); });
        return result;
    }
    j62sim::UserProcess panel_;
    HANDLE device_ = nullptr, first_ = nullptr, second_ = nullptr;
};

TEST_F(ClosingEventTest, RegisteredTwiceOnlyTheSecondIsSignalled) {
    ASSERT_TRUE(RegisterClosing(first_));
    ASSERT_TRUE(RegisterClosing(second_));
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, Poll(first_));
    EXPECT_EQ(WAIT_OBJECT_0, Poll(second_));
}

TEST_F(ClosingEventTest, AFailedRegistrationLeavesTheSlotEmpty) {
    ASSERT_TRUE(RegisterClosing(first_));
    EXPECT_FALSE(RegisterClosing((HANDLE)(ULONG_PTR)0x4440));
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, Poll(first_));
}

TEST_F(ClosingEventTest, NullWithdrawsTheEvent) {
    ASSERT_TRUE(RegisterClosing(first_));
    ASSERT_TRUE(RegisterClosing(nullptr));
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, Poll(first_));
}

TEST_F(ClosingEventTest, AnEventTheUserClosedAfterRegisteringIsStillSignalledSafely) {
    HANDLE waiter = nullptr;
    panel_.Run([&] {
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first_, GetCurrentProcess(), &waiter, 0, FALSE, DUPLICATE_SAME_ACCESS));
    });
    ASSERT_TRUE(RegisterClosing(first_));
    panel_.Run([&] { EXPECT_TRUE(CloseHandle(first_)); });
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    EXPECT_EQ(WAIT_OBJECT_0, Poll(waiter));
    // Registered and every handle closed: the driver alone holds the object, signals it at the
    // next release and drops it; the machine's teardown finds no reference left.
    ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
    panel_.Run([&] {
        CloseHandle(device_);
        device_ = OpenControl();
    });
    ASSERT_TRUE(RegisterClosing(second_));
    panel_.Run([&] {
        CloseHandle(second_);
        CloseHandle(waiter);
    });
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
}

// A surprise removal does not signal the closing event; the device goes only once every handle
// is closed, and the clean-up of the handle that registered the event withdrew it: nothing is
// signalled for a handle that is gone.
TEST_F(ClosingEventTest, AfterSurpriseRemovalTheClosingEventGoesWithItsHandle) {
    ASSERT_TRUE(RegisterClosing(first_));
    machine().UnplugJ62();
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, Poll(first_));
    panel_.Run([&] { CloseHandle(device_); });
    EXPECT_TRUE(machine().WaitIdle());
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, Poll(first_));
}

} // namespace
