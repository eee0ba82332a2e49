// A user's input as programs receive it (hit test, activation, cursor, double clicks by time
// and distance, capture, wheel and keys to the focus window), focus changes, popup menus, the
// tray and the shell's recorded starts.
#include "gui_fixture.h"

#include "resources/gui_tests_resources.h"

using namespace guitest;

namespace {

// Keeps the windows on their own thread with a message loop, so the test body can act as the user
// from outside. The make function passed to StartUi runs on that thread and must fill owned:
// StopUi finds the thread through owned[0], and the loop's end destroys the windows listed there.
class InputTest : public GuiTest {
protected:
    // A user thread with a message loop that owns the windows make() creates.
    void StartUi(const std::function<void()>& make) {
        // make is copied into the thread's function, so the thread does not depend on the lifetime
        // of StartUi's argument.
        ui_ = winsim::user::Start(app, [this, make] {
            RegisterRecordingClass(CS_DBLCLKS);
            // The same procedure without CS_DBLCLKS, for comparing how the class style changes the
            // second press.
            WNDCLASSW plain{};
            plain.lpfnWndProc = RecordingProc;
            plain.hInstance = Instance();
            plain.lpszClassName = u"Plain";
            RegisterClassW(&plain);
            make();
            // Set after make() returns, so the windows exist by the time StartUi stops waiting.
            ready_ = true;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // GetMessageW has returned 0 for WM_QUIT. The windows are destroyed here because
            // DestroyWindow works only on the thread that created them.
            for (HWND h : owned) DestroyWindow(h);
        });
        ASSERT_TRUE(winsim::AdvanceUntil([this] { return ready_; }, 1000));
        // Drops the creation, show and activation messages, so a test's log starts with its own
        // input.
        Log().clear();
    }
    // Needs a live window in owned[0], since the thread to quit is looked up from it. Join then
    // gives the loop time to end and destroy its windows.
    void StopUi() {
        DWORD tid = GetWindowThreadProcessId(owned[0], nullptr);
        RunApp([tid] { PostThreadMessageW(tid, WM_QUIT, 0, 0); });
        EXPECT_TRUE(winsim::user::Join(ui_, 1000));
    }
    void TearDown() override {
        // A failed ASSERT leaves a test before its own StopUi, so the thread is stopped here,
        // while the process still exists. A thread that was never started or has already finished
        // is left alone.
        if (ui_ && !winsim::user::Finished(ui_)) StopUi();
        GuiTest::TearDown();
    }
    std::vector<HWND> owned;
    winsim::user::Thread* ui_ = nullptr;
    bool ready_ = false;
};

// 300 by 200 is the outer size, frame and caption included, so the client area is smaller.
HWND Top(const char16_t* tag, int x, int y, const char16_t* cls = u"Rec") {
    return CreateWindowExW(0, cls, tag, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 300, 200, nullptr, nullptr, Instance(),
                           nullptr);
}

// For a child window the menu argument carries the control id, here 5. The child covers x 20 to
// 120 and y 30 to 80 of the parent's client area.
HWND Child(HWND parent, const char16_t* tag, const char16_t* cls = u"Rec") {
    return CreateWindowExW(0, cls, tag, WS_CHILD | WS_VISIBLE, 20, 30, 100, 50, parent, (HMENU)5, Instance(), nullptr);
}

} // namespace

TEST_F(InputTest, AClickActivatesAsksForTheCursorThenDeliversClientCoordinates) {
    HWND top, child;
    StartUi([&] {
        top = Top(u"top", 100, 100);
        child = Child(top, u"child");
        owned = {top};
        // Placed at x 600, clear of the first window, which ends at 400: it takes the foreground
        // without covering the point to be clicked.
        HWND other = Top(u"other", 600, 100);
        owned.push_back(other);
    });
    ASSERT_EQ(owned[1], GetForegroundWindow()) << "the last window shown is in front";
    // Taken before the click, to compare with where the cursor ends up.
    POINT screen = winsim::gui::ScreenPoint(child, 7, 9);
    winsim::gui::Click(child, 7, 9);
    std::vector<std::string> got;
    // Keeps the child's lines and the two kinds of message that DefWindowProcW hands from a child
    // to its parent. That passing on is why MOUSEACTIVATE and SETCURSOR appear in pairs below,
    // child first.
    for (auto& l : Log())
        if (l.rfind("child:", 0) == 0 || l == "top:MOUSEACTIVATE" || l == "top:SETCURSOR") got.push_back(l);
    EXPECT_EQ((std::vector<std::string>{"child:MOUSEMOVE", "child:MOUSEACTIVATE", "top:MOUSEACTIVATE",
                                        "child:SETCURSOR", "top:SETCURSOR", "child:LBUTTONDOWN", "child:SETCURSOR",
                                        "top:SETCURSOR", "child:LBUTTONUP"}),
              std::vector<std::string>(got.begin() + 2, got.end()))
        << "the move before the press also asked for the cursor";
    EXPECT_EQ(top, GetForegroundWindow()) << "the click brought its window to the front";
    POINT now{};
    GetCursorPos(&now);
    EXPECT_EQ(screen.x, now.x);
    // A press on the caption is a non-client message.
    Log().clear();
    // A client y of -10 lies above the client area, on the caption.
    winsim::gui::MoveMouse(winsim::gui::ScreenPoint(top, 50, -10));
    winsim::gui::ButtonDown();
    winsim::gui::ButtonUp();
    EXPECT_EQ(1u, LinesOf("NCLBUTTONDOWN").size());
    // Stays 0 although NCLBUTTONDOWN ends in the same letters, because LinesOf wants the colon
    // before the name.
    EXPECT_EQ(0u, LinesOf("LBUTTONDOWN").size());
    StopUi();
}

TEST_F(InputTest, DoubleClicksNeedTheClassStyleTheTimeAndTheDistance) {
    HWND dbl, plain;
    StartUi([&] {
        dbl = Top(u"dbl", 100, 100);
        plain = Top(u"plain", 500, 100, u"Plain");
        owned = {dbl, plain};
    });
    // Empties the log after collecting, so each check sees just the presses made since the one
    // before.
    auto downs = [] {
        std::vector<std::string> out;
        for (auto& l : Log())
            if (l.find("BUTTONDOWN") != std::string::npos || l.find("DBLCLK") != std::string::npos) out.push_back(l);
        Log().clear();
        return out;
    };
    // The second press arrives as LBUTTONDBLCLK in place of LBUTTONDOWN, not in addition to it.
    winsim::gui::DoubleClick(dbl, 40, 40);
    EXPECT_EQ((std::vector<std::string>{"dbl:LBUTTONDOWN", "dbl:LBUTTONDBLCLK"}), downs());
    // This press follows the double click at once and at the same spot, yet counts as a first
    // press: a double click uses up both of its presses.
    winsim::gui::Click(dbl, 40, 40);
    winsim::Advance(501); // slower than the double-click time
    winsim::gui::Click(dbl, 40, 40);
    EXPECT_EQ((std::vector<std::string>{"dbl:LBUTTONDOWN", "dbl:LBUTTONDOWN"}), downs());
    // Lets the last click grow too old to pair with, so that distance alone decides the next case.
    winsim::Advance(600);
    winsim::gui::Click(dbl, 40, 40);
    // With the usual SM_CXDOUBLECLK of 4 the pointer may stray 2 to either side; 43 - 40 = 3 is
    // just past that.
    winsim::gui::Click(dbl, 43, 40); // farther than SM_CXDOUBLECLK / 2
    EXPECT_EQ((std::vector<std::string>{"dbl:LBUTTONDOWN", "dbl:LBUTTONDOWN"}), downs());
    winsim::Advance(600);
    winsim::gui::DoubleClick(plain, 40, 40);
    EXPECT_EQ((std::vector<std::string>{"plain:LBUTTONDOWN", "plain:LBUTTONDOWN"}), downs())
        << "a class without CS_DBLCLKS gets two presses";
    StopUi();
}

namespace {

// Captures the mouse from press to release and logs client coordinates. GET_X_LPARAM and
// GET_Y_LPARAM keep the sign, which matters because a captured mouse can be left of or above the
// window, as with -30 below. The press itself is not logged.
LRESULT CALLBACK CapturingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN) SetCapture(hwnd);
    if (msg == WM_LBUTTONUP) ReleaseCapture();
    if (msg == WM_MOUSEMOVE || msg == WM_LBUTTONUP)
        Log().push_back("cap:" + std::to_string(GET_X_LPARAM(lParam)) + "," + std::to_string(GET_Y_LPARAM(lParam)) +
                        (msg == WM_LBUTTONUP ? " up" : ""));
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace

TEST_F(InputTest, TheCaptureWindowGetsTheMouseOutsideItself) {
    HWND top, cap;
    StartUi([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = CapturingProc;
        wc.hInstance = Instance();
        wc.lpszClassName = u"Capturing";
        RegisterClassW(&wc);
        top = Top(u"top", 100, 100);
        // A 20 by 20 child at 10,10, so the drag's end at -30,100 is outside it; in the parent's
        // client area that is x 10 - 30 = -20, outside there too.
        cap = CreateWindowExW(0, u"Capturing", u"", WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, top, nullptr, Instance(),
                              nullptr);
        owned = {top};
    });
    // One step gives one move to the start, one to the end and the release there. The last two
    // reach the window through the capture alone.
    winsim::gui::Drag(cap, 5, 5, -30, 100, 1);
    EXPECT_EQ((std::vector<std::string>{"cap:5,5", "cap:-30,100", "cap:-30,100 up"}), LinesOfPrefix("cap:"));
    EXPECT_EQ(nullptr, GetCapture());
    Log().clear();
    // The same point as the drag's end, so the missing capture is what makes the difference.
    winsim::gui::MoveMouse(cap, -30, 100);
    EXPECT_TRUE(LinesOfPrefix("cap:").empty()) << "released: the mouse goes to the window under it";
    StopUi();
}

TEST_F(InputTest, WheelAndKeysGoToTheFocusWindowNotTheOneUnderThePointer) {
    HWND top, a, b;
    StartUi([&] {
        top = Top(u"top", 100, 100);
        a = Child(top, u"a");
        // Starts at x 150, past the first child's right edge at 120, so the pointer can rest on b
        // while a has the focus.
        b = CreateWindowExW(0, u"Rec", u"b", WS_CHILD | WS_VISIBLE, 150, 30, 100, 50, top, (HMENU)6, Instance(), nullptr);
        // Done inside make because SetFocus acts for the calling thread, which must be the one
        // that owns the window.
        SetFocus(a);
        owned = {top};
    });
    EXPECT_EQ(top, GetForegroundWindow());
    winsim::gui::MoveMouse(b, 10, 10);
    // Clears the pointer move's messages, since the whole log is compared below.
    Log().clear();
    winsim::gui::Wheel(-WHEEL_DELTA);
    winsim::gui::KeyDown(VK_SHIFT);
    // Shift and Q each give a KEYDOWN and a KEYUP, but just one CHAR comes out: TranslateMessage
    // in the loop makes a character for Q and none for Shift.
    winsim::gui::PressKey('Q');
    winsim::gui::KeyUp(VK_SHIFT);
    EXPECT_EQ((std::vector<std::string>{"a:MOUSEWHEEL", "top:MOUSEWHEEL", "a:KEYDOWN", "a:KEYDOWN", "a:CHAR",
                                        "a:KEYUP", "a:KEYUP"}),
              Log())
        << "DefWindowProc passes the wheel to the parent";
    StopUi();
}

TEST_F(InputTest, FocusMovesWithKillFocusFirstAndLeavesAHiddenWindow) {
    // Runs wholly on one thread of the process with no message loop: focus messages are sent
    // straight to the procedure, so the log is complete when SetFocus returns.
    RunApp([] {
        RegisterRecordingClass();
        HWND top = Top(u"top", 0, 0);
        HWND a = Child(top, u"a"), b = Child(top, u"b");
        SetFocus(a);
        Log().clear();
        // SetFocus returns the window that had the focus before.
        EXPECT_EQ(a, SetFocus(b));
        EXPECT_EQ((std::vector<std::string>{"a:KILLFOCUS", "b:SETFOCUS"}), Log());
        ShowWindow(b, SW_HIDE);
        EXPECT_EQ(nullptr, GetFocus()) << "a hidden window loses the focus";
        EnableWindow(a, FALSE);
        // Nothing has the focus at this point, so null would also be the answer to a successful
        // call; the GetFocus that follows tells the two apart.
        EXPECT_EQ(nullptr, SetFocus(a));
        EXPECT_EQ(nullptr, GetFocus()) << "a disabled window takes no focus";
        DestroyWindow(top);
    });
}

TEST_F(InputTest, PopupMenusAnswerWithTheUsersChoice) {
    RunApp([] {
        RegisterRecordingClass();
        HWND top = Top(u"top", 0, 0);
        HMENU menu = LoadMenuW(Instance(), MAKEINTRESOURCEW(IDR_TESTMENU));
        HMENU file = GetSubMenu(menu, 0);
        // The choices are queued beforehand because TrackPopupMenu does not return until its menu
        // closes; each call below uses up the next one.
        winsim::gui::QueuePopupMenuChoice(IDM_SAVE);
        winsim::gui::QueuePopupMenuChoice(IDM_EXIT); // grayed: the menu closes without a command
        winsim::gui::QueuePopupMenuChoice(IDM_OPEN);
        EXPECT_TRUE(TrackPopupMenu(file, TPM_RIGHTBUTTON, 10, 20, 0, top, nullptr));
        // Without TPM_RETURNCMD the result says that the menu was shown, not that something was
        // chosen, so the grayed choice still gives TRUE.
        EXPECT_TRUE(TrackPopupMenu(file, 0, 10, 20, 0, top, nullptr));
        // TPM_RETURNCMD turns the result into the chosen id, and with TPM_NONOTIFY no WM_COMMAND
        // is posted.
        EXPECT_EQ(IDM_OPEN, TrackPopupMenu(file, TPM_RETURNCMD | TPM_NONOTIFY, 10, 20, 0, top, nullptr));
        Log().clear();
        MSG msg;
        std::vector<WPARAM> commands;
        // Menu commands are posted, so they wait in the queue until here. Three menus leave one
        // command: the second had no valid choice and the third returned its own.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_COMMAND) commands.push_back(msg.wParam);
            DispatchMessageW(&msg);
        }
        EXPECT_EQ((std::vector<WPARAM>{IDM_SAVE}), commands);
        EXPECT_TRUE(SetMenu(top, menu));
        EXPECT_EQ(menu, GetMenu(top));
        RECT withMenu;
        GetClientRect(top, &withMenu);
        // A client rectangle starts at 0, so its bottom is its height, and taking the menu away
        // must add exactly the bar's height.
        SetMenu(top, nullptr);
        RECT without;
        GetClientRect(top, &without);
        EXPECT_EQ(GetSystemMetrics(SM_CYMENU), without.bottom - withMenu.bottom) << "the menu bar takes its row";
        // A window destroys the menu attached to it, but this one was detached above and has to be
        // destroyed by hand; its submenu goes with it.
        DestroyMenu(menu);
        DestroyWindow(top);
    });
    auto popups = winsim::gui::PopupMenus();
    ASSERT_EQ(3u, popups.size());
    EXPECT_EQ(0u, popups[1].Chosen);
}

TEST_F(InputTest, TheTrayRecordsIconsAndCarriesTheUsersClicks) {
    HWND top;
    StartUi([&] {
        top = Top(u"top", 0, 0);
        owned = {top};
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = top;
        nid.uID = 0x507;
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid.uCallbackMessage = WM_USER;
        nid.hIcon = LoadIconW(Instance(), u"AppIcon");
        // 8 characters and the terminator, 9 units of 2 bytes, make 18.
        memcpy(nid.szTip, u"J62 v4.0", 18);
        EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
        // Window and uID together identify an icon, so the same pair cannot be added twice.
        EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid)) << "one icon per window and id";
    });
    // The size of the wide structure in 64-bit Windows, which also goes into cbSize.
    EXPECT_EQ(976u, sizeof(NOTIFYICONDATAW));
    auto tray = winsim::gui::TrayIcons();
    ASSERT_EQ(1u, tray.size());
    EXPECT_EQ(std::u16string(u"J62 v4.0"), tray[0].Tip);
    // The click comes back as the icon's own callback message, WM_USER, which the recording
    // procedure logs as USER.
    EXPECT_TRUE(winsim::gui::ClickTrayIcon(top, 0x507, WM_RBUTTONDOWN));
    EXPECT_EQ((std::vector<std::string>{"top:USER"}), LinesOf("USER"));
    // A new shell knows no icons, and the window here does not add its icon again.
    winsim::gui::RestartShell();
    EXPECT_TRUE(winsim::gui::TrayIcons().empty());
    StopUi();
}

TEST_F(InputTest, CommandLinesSplitAsWindowsSplitsThem) {
    winsim::gui::SetCommandLine(app, u"\"C:\\Program Files\\J62\\J62Pan.exe\" /default");
    RunApp([] {
        // Backslashes are special just before a quote: an even run is halved and the quote opens
        // or closes, so c\\"d e" gives c\d e; an odd run leaves a literal quote, so a\\\"b gives
        // a\"b. A doubled quote inside quotes stands for one quote, and a\b stays as it is. Each
        // line starts with a program name because the first argument is split by simpler rules.
        struct Case {
            const char16_t* line;
            std::vector<std::u16string> args;
        } cases[] = {
            {u"prog a b", {u"prog", u"a", u"b"}},
            {u"\"C:\\a b\\p.exe\" x", {u"C:\\a b\\p.exe", u"x"}},
            {u"p \"a b\" c\\\\\"d e\"", {u"p", u"a b", u"c\\d e"}},
            {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
            {u"p \"say \"\"hi\"\"\"", {u"p", u"say \"hi\""}},
            {u"p a\\b", {u"p", u"a\\b"}},
        };
        for (const Case& c : cases) {
            int n = 0;
            LPWSTR* argv = CommandLineToArgvW(c.line, &n);
            ASSERT_NE(nullptr, argv);
            // Copies the strings out, because the array and its text are one block that LocalFree
            // releases.
            std::vector<std::u16string> got(argv, argv + n);
            EXPECT_EQ(c.args, got) << winsim::Utf8FromWide(winsim::WideFromWchar(c.line));
            LocalFree(argv);
        }
        int n = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
        // The quoted path counts as one argument despite its space, which leaves /default as the
        // second.
        ASSERT_EQ(2, n);
        EXPECT_EQ(std::u16string(u"/default"), argv[1]);
        LocalFree(argv);
        // ShellExecuteW reports success with a value above 32, WinExec with one above 31.
        EXPECT_GT((INT_PTR)ShellExecuteW(nullptr, u"open", u"J62Block.exe", nullptr, nullptr, SW_SHOWNORMAL), 32);
        EXPECT_GT(WinExec("rundll32.exe shell32.dll,Control_RunDLL mmsys.cpl", SW_SHOWNORMAL), 31u);
    });
    auto starts = winsim::gui::ShellStarts();
    ASSERT_EQ(2u, starts.size());
    EXPECT_EQ(std::u16string(u"J62Block.exe"), starts[0].File);
    EXPECT_TRUE(starts[1].WinExec);
}

namespace {

// A user thread with a window of the test menu; the commands it receives are kept in order.
class MenuBarTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        ui_ = winsim::user::Start(app, [this] {
            RegisterRecordingClass();
            window_ = Top(u"Menu bar", 100, 100);
            // The window owns the menu from here and destroys it with itself, so there is no
            // DestroyMenu.
            SetMenu(window_, LoadMenuW(Instance(), MAKEINTRESOURCEW(IDR_BARMENU)));
            ready_ = true;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0)) {
                // A menu choice is posted, so it can be picked up in the loop before it is
                // dispatched.
                if (msg.message == WM_COMMAND)
                    commands_.push_back(LOWORD(msg.wParam));
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            DestroyWindow(window_);
        });
        ASSERT_TRUE(winsim::AdvanceUntil([this] { return ready_; }, 1000));
        winsim::gui::Click(window_, 150, 150); // in front, with the focus
    }
    void TearDown() override {
        // The window must still exist, as its thread is found through it. The thread has to end
        // before the base class ends the process.
        DWORD tid = GetWindowThreadProcessId(window_, nullptr);
        RunApp([tid] { PostThreadMessageW(tid, WM_QUIT, 0, 0); });
        EXPECT_TRUE(winsim::user::Join(ui_, 1000));
        GuiTest::TearDown();
    }
    // The whole window's picture, read in client coordinates (negative: the non-client area).
    struct Picture {
        std::vector<uint32_t> pixels;
        int width = 0;
        POINT client{};
        // Shifts client coordinates by the client area's place in the picture: with client at 8,50
        // and width 300, At(10, -5) reads row 45, column 18, index 13518. There is no range check,
        // so the point must lie inside the window.
        uint32_t At(int x, int y) const { return pixels[(size_t)(client.y + y) * width + (client.x + x)]; }
    };
    // The client area's offset is its screen origin minus the window's top left corner. The offset
    // stays 0,0 if the window is not in the list.
    Picture Take() {
        Picture p;
        int h;
        p.pixels = winsim::gui::WindowPixels(window_, &p.width, &h, false);
        const POINT client = winsim::gui::ScreenPoint(window_, 0, 0);
        for (const auto& info : winsim::gui::Windows())
            if (info.Handle == window_)
                p.client = POINT{client.x - info.Rect.left, client.y - info.Rect.top};
        return p;
    }
    // Takes a new picture on each call, so it shows the window as it is now.
    uint32_t Pixel(int x, int y) { return Take().At(x, y); }
    // COLORREF keeps red in the low byte while the pictures keep it in the third, so the ends are
    // swapped: RGB(1, 2, 3) is 0x030201 as a COLORREF and 0x010203 here.
    static uint32_t Sys(int index) {
        const COLORREF c = GetSysColor(index);
        return (uint32_t)GetRValue(c) << 16 | (uint32_t)GetGValue(c) << 8 | GetBValue(c);
    }
    void Key(UINT vk) { winsim::gui::PressKey(vk); }
    // Alt stays down around the whole press, which makes the key a menu mnemonic instead of plain
    // input.
    void AltKey(UINT vk) {
        winsim::gui::KeyDown(VK_MENU);
        winsim::gui::PressKey(vk);
        winsim::gui::KeyUp(VK_MENU);
    }

    HWND window_ = nullptr;
    std::vector<UINT> commands_;
    winsim::user::Thread* ui_ = nullptr;
    bool ready_ = false;
};

// Rows of the File menu's drop-down in client coordinates: it opens right under the bar.
constexpr int kOpenRow = 12, kSaveRow = 31, kExitRow = 59, kMarginX = 5;

} // namespace

// The frame, the caption with its text and the menu bar are drawn from the system metrics that
// place the client area; the caption follows the window's text.
TEST_F(MenuBarTest, TheWholeWindowIsDrawnFrameCaptionAndMenuBar) {
    const int menu = GetSystemMetrics(SM_CYMENU), caption = GetSystemMetrics(SM_CYCAPTION);
    EXPECT_EQ(Sys(COLOR_MENU), Pixel(250, -menu / 2)) << "the menu bar beyond its items";
    EXPECT_EQ(Sys(COLOR_3DLIGHT), Pixel(-GetSystemMetrics(SM_CXFRAME), 100)) << "the frame's outer ring";
    // Counts the pixels of exactly one colour in a rectangle whose right and bottom edges are
    // excluded, all from one picture. Text is judged by a least amount of ink, so the tests do not
    // depend on exact letter shapes.
    auto inkOf = [&](int y0, int y1, int x0, int x1, uint32_t ink) {
        const Picture p = Take();
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += p.At(x, y) == ink;
        return n;
    };
    EXPECT_GT(inkOf(-menu + 2, -2, 0, 30, Sys(COLOR_MENUTEXT)), 10) << "\"File\" on the bar";
    // The bar sits right above the client area and the caption above the bar: heights of 20 and 23
    // would put the caption's top at -43.
    const int captionTop = -menu - caption;
    const int before = inkOf(captionTop + 2, -menu - 3, 20, 200, Sys(COLOR_CAPTIONTEXT));
    EXPECT_GT(before, 20) << "the caption's text";
    EXPECT_NE(0xFFFFFFu, Pixel(250, captionTop + caption / 2)) << "the caption is painted";
    RunApp([this] { SendMessageW(window_, WM_SETTEXT, 0, (LPARAM)u"A much longer caption text"); });
    // SendMessageW returns once the text is set; this lets the repainting finish before the next
    // picture.
    winsim::RunUntilQuiet();
    EXPECT_GT(inkOf(captionTop + 2, -menu - 3, 20, 200, Sys(COLOR_CAPTIONTEXT)), before + 20);
}

// A click on the bar opens the drop-down over the client area; the pointer highlights a row, a
// grayed item cannot be chosen, a click on an item chooses it and closes the menu.
TEST_F(MenuBarTest, TheMouseOpensADropDownAndChoosesFromIt) {
    // The closed look of a spot that the drop-down will cover; finding this colour again later
    // means the menu has closed.
    const uint32_t background = Pixel(kMarginX, kOpenRow);
    winsim::gui::Click(window_, 10, -GetSystemMetrics(SM_CYMENU) / 2);
    EXPECT_EQ(Sys(COLOR_HIGHLIGHT), Pixel(6, -5)) << "the open bar item";
    EXPECT_EQ(Sys(COLOR_MENU), Pixel(kMarginX, kOpenRow)) << "the drop-down lies over the client area";
    winsim::gui::MoveMouse(window_, 30, kSaveRow);
    EXPECT_EQ(Sys(COLOR_HIGHLIGHT), Pixel(kMarginX, kSaveRow));
    // The highlight has moved rather than spread: the first row is back in the menu colour.
    EXPECT_EQ(Sys(COLOR_MENU), Pixel(kMarginX, kOpenRow));
    winsim::gui::Click(window_, 30, kExitRow); // grayed
    EXPECT_TRUE(commands_.empty());
    EXPECT_EQ(Sys(COLOR_HIGHLIGHT), Pixel(kMarginX, kExitRow)) << "still open";
    winsim::gui::Click(window_, 30, kOpenRow);
    EXPECT_EQ(std::vector<UINT>{IDM_OPEN}, commands_);
    EXPECT_EQ(background, Pixel(kMarginX, kOpenRow)) << "closed";
    // A click outside closes it with no command.
    winsim::gui::Click(window_, 10, -GetSystemMetrics(SM_CYMENU) / 2);
    // Right of and below the drop-down, so it hits no item; the list still holds just the earlier
    // command.
    winsim::gui::Click(window_, 250, 150);
    EXPECT_EQ(background, Pixel(kMarginX, kOpenRow));
    EXPECT_EQ(std::vector<UINT>{IDM_OPEN}, commands_);
}

// Alt and a mnemonic open the bar's menu with its first row highlighted; the arrows, Enter,
// Escape and mnemonics work it, cascades included; F10 selects the bar.
TEST_F(MenuBarTest, AltMnemonicsAndArrowsWorkTheMenus) {
    const uint32_t background = Pixel(kMarginX, kOpenRow);
    AltKey('F');
    EXPECT_EQ(Sys(COLOR_HIGHLIGHT), Pixel(kMarginX, kOpenRow)) << "opened with the first row highlighted";
    // The last row is 28 below the Save row where the first two are 19 apart, which leaves room
    // for the separator.
    Key(VK_UP); // wraps past the separator to the last row
    EXPECT_EQ(Sys(COLOR_HIGHLIGHT), Pixel(kMarginX, kExitRow));
    Key(VK_RETURN); // grayed: nothing
    EXPECT_TRUE(commands_.empty());
    // A mnemonic chooses its item wherever the highlight is, here on the grayed last row, and
    // closes the menu.
    Key('S');
    EXPECT_EQ(std::vector<UINT>{IDM_SAVE}, commands_);
    EXPECT_EQ(background, Pixel(kMarginX, kOpenRow));

    AltKey('V');
    Key(VK_RIGHT); // the cascade of "Zoom", its first row highlighted
    // VK_RIGHT already highlighted the cascade's first row, so one step down lands on the second,
    // IDM_ZOOM_SMALL.
    Key(VK_DOWN);
    Key(VK_RETURN);
    EXPECT_EQ((std::vector<UINT>{IDM_SAVE, IDM_ZOOM_SMALL}), commands_);

    Key(VK_F10); // the bar selected, nothing dropped
    EXPECT_EQ(background, Pixel(kMarginX, kOpenRow));
    Key(VK_LEFT); // from File round to Help, a command on the bar
    // Help has no drop-down, so Enter sends its command straight from the bar.
    Key(VK_RETURN);
    EXPECT_EQ((std::vector<UINT>{IDM_SAVE, IDM_ZOOM_SMALL, IDM_HELP}), commands_);

    AltKey('F');
    Key(VK_ESCAPE); // the drop-down closes, the bar stays selected
    EXPECT_EQ(background, Pixel(kMarginX, kOpenRow));
    // Opens File again without Alt, which shows that Escape left the bar selected.
    Key(VK_DOWN);
    EXPECT_EQ(Sys(COLOR_HIGHLIGHT), Pixel(kMarginX, kOpenRow));
    // Escape goes back one level at a time: the first closes the drop-down, the second leaves the
    // bar.
    Key(VK_ESCAPE);
    Key(VK_ESCAPE);
    // With the File menu still open this would choose Open and make a fourth command.
    Key('O'); // the menu loop has ended: a plain key
    EXPECT_EQ(3u, commands_.size());
}
