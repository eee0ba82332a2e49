// Message queues: order of retrieval (posted before WM_PAINT before WM_TIMER), timers on the
// machine clock, messages sent across threads, WM_QUIT.
#include "gui_fixture.h"

using namespace guitest;

namespace {

// Checks in which order and at what time a thread's queue hands out messages, on a simulated
// clock. Test bodies run through RunApp; where order or timing is measured, Pump first clears what
// window creation left behind, so that the messages the test causes are the ones it sees. The
// cross-thread test starts a second thread with its own loop and shares a window handle and a flag
// with it.
class MessageQueueTest : public GuiTest {};

HWND MakeVisible(const char16_t* tag) {
    return CreateWindowExW(0, u"Rec", tag, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           Instance(), nullptr);
}

} // namespace

TEST_F(MessageQueueTest, PaintAndTimerComeAfterPostedMessages) {
    RunApp([] {
        RegisterRecordingClass();
        HWND w = MakeVisible(u"w");
        Pump();
        SetTimer(w, 5, 10, nullptr);
        Sleep(20); // the timer is due
        InvalidateRect(w, nullptr, FALSE);
        // Posted last but expected first: WM_PAINT is made up when no posted message waits, and
        // WM_TIMER when no paint is due either.
        PostMessageW(w, WM_USER, 1, 2);
        Log().clear();
        MSG msg;
        std::vector<UINT> order;
        // The bound of 3 ends the loop: the timer is periodic, so GetMessageW would find a new
        // WM_TIMER every 10 ms.
        for (int i = 0; i < 3 && GetMessageW(&msg, nullptr, 0, 0); ++i) {
            order.push_back(msg.message);
            DispatchMessageW(&msg);
        }
        EXPECT_EQ((std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}), order);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "the paint was validated, the timer re-armed";
        DestroyWindow(w);
    });
}

TEST_F(MessageQueueTest, TimersFollowTheMachineClockOneMessageAtATime) {
    std::vector<uint64_t> at;
    RunApp([&] {
        RegisterRecordingClass();
        HWND w = MakeVisible(u"w");
        Pump();
        uint64_t start = winsim::NowNs() / 1000000;
        ASSERT_NE(0u, SetTimer(w, 7, 125, nullptr));
        MSG msg;
        while (at.size() < 4 && GetMessageW(&msg, nullptr, 0, 0)) {
            if (msg.message == WM_TIMER) {
                EXPECT_EQ(7u, msg.wParam);
                at.push_back(winsim::NowNs() / 1000000 - start);
                // The pause runs from 250 to 650, so the ticks of 375, 500 and 625 merge into one
                // message at 650; the next comes a full period later, at 775.
                if (at.size() == 2) Sleep(400); // a busy program misses ticks: they do not pile up
            }
            DispatchMessageW(&msg);
        }
        KillTimer(w, 7);
        EXPECT_FALSE(KillTimer(w, 7));
        DestroyWindow(w);
    });
    // An ASSERT inside the lambda leaves just the lambda, so the size is checked here before
    // indexing.
    ASSERT_EQ(4u, at.size());
    EXPECT_EQ(125u, at[0]);
    EXPECT_EQ(250u, at[1]);
    EXPECT_EQ(650u, at[2]) << "one WM_TIMER right after the pause";
    EXPECT_EQ(775u, at[3]);
}

TEST_F(MessageQueueTest, SendMessageToAnotherThreadWaitsForItsAnswer) {
    HWND w = nullptr;
    bool ready = false;
    winsim::user::Thread* ui = winsim::user::Start(app, [&] {
        RegisterRecordingClass();
        w = MakeVisible(u"ui");
        // Set after w, so that whoever sees the flag also finds the handle.
        ready = true;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
        DestroyWindow(w);
    });
    ASSERT_TRUE(winsim::AdvanceUntil([&] { return ready; }, 1000));
    RunApp([&] {
        DWORD tid = GetWindowThreadProcessId(w, nullptr);
        EXPECT_NE(GetCurrentThreadId(), tid);
        // The text travels as WM_SETTEXT to the window's own thread, which serves it inside
        // GetMessageW; without that loop the call would not return.
        EXPECT_TRUE(SetWindowTextW(w, u"from the other thread"));
        WCHAR text[64];
        GetWindowTextW(w, text, 64);
        EXPECT_EQ(std::u16string(u"from the other thread"), text);
        EXPECT_EQ(21, SendMessageW(w, WM_GETTEXTLENGTH, 0, 0));
        PostThreadMessageW(tid, WM_QUIT, 0, 0);
    });
    EXPECT_TRUE(winsim::user::Join(ui, 1000));
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(MessageQueueTest, QuitEndsTheLoopAfterThePostedMessages) {
    RunApp([] {
        RegisterRecordingClass();
        HWND w = MakeVisible(u"w");
        Pump();
        PostQuitMessage(3);
        PostMessageW(w, WM_USER, 0, 0);
        Log().clear();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
        EXPECT_EQ(3u, msg.wParam);
        EXPECT_EQ((std::vector<std::string>{"w:USER"}), Log());
        DestroyWindow(w);
    });
}
