// The shell's start-up rules: "/default" and its near-misses through CommandLineToArgvW, the
// window position from stored values, the captions; the notification area with a restart of
// the shell; and "/default" becoming the stored record.
#include "panel_fixture.h"

#include <shellapi.h>

#include <atomic>

#include "panel_start.h"
#include "gui/winsim_gui.h"

namespace paneltest {
namespace {

// Each test gets a simulated machine of its own, and TearDown destroys it explicitly, before the
// fixture object itself goes.
class PanelStart : public testing::Test {
protected:
    void SetUp() override { machine_ = std::make_unique<j62sim::Machine>(); }
    void TearDown() override { machine_.reset(); }
    std::unique_ptr<j62sim::Machine> machine_;
};

TEST_F(PanelStart, DefaultIsTheOnlyArgumentExactly) {
    struct Case {
        const char16_t* line;
        int expected;
    };
    // Only one argument spelled exactly so gives 1. Extra blanks and quotes vanish in the
    // splitting, so the quoted form counts too, while another case, another prefix, a longer word
    // or a second argument gives 0.
    const Case cases[] = {
        {u"J62Pan.exe /default", 1},
        {u"\"C:\\Program Files\\QVD\\J62Pan.exe\" /default", 1},
        {u"J62Pan.exe   /default  ", 1},
        {u"J62Pan.exe \"/default\"", 1},
        {u"J62Pan.exe /Default", 0},
        {u"J62Pan.exe -default", 0},
        {u"J62Pan.exe /default x", 0},
        {u"J62Pan.exe /defaults", 0},
        {u"J62Pan.exe", 0},
        {u"", 0},
    };
    j62sim::StartProcess("J62Pan").Run([&] {
        for (const Case& c : cases)
            EXPECT_EQ(IsDefaultAtStart(c.line), c.expected) << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
    });
}

TEST_F(PanelStart, CommandLineToArgvSplitsAsTheShellDoes) {
    j62sim::StartProcess("J62Pan").Run([&] {
        int n = 0;
        // In the program name backslashes are plain characters. After it, quotes inside a word
        // only join (fo"u"r gives four) and \" is a literal quote. In six\\" the two backslashes
        // before a quote become one, and that quote opens a part that runs to the end of the line.
        LPWSTR* a = CommandLineToArgvW(u"\"C:\\a b\\p.exe\" one \"two three\" fo\"u\"r \\\"five\\\" six\\\\\"", &n);
        ASSERT_NE(a, nullptr);
        // A fatal check, because the lines below index the array up to a[6]. It leaves the lambda
        // only, not the test body.
        ASSERT_EQ(n, 6);
        EXPECT_EQ(std::u16string(a[0]), u"C:\\a b\\p.exe");
        EXPECT_EQ(std::u16string(a[1]), u"one");
        EXPECT_EQ(std::u16string(a[2]), u"two three");
        EXPECT_EQ(std::u16string(a[3]), u"four");
        EXPECT_EQ(std::u16string(a[4]), u"\"five\"");
        EXPECT_EQ(std::u16string(a[5]), u"six\\");
        EXPECT_EQ(a[6], nullptr);
        // The pointers and their strings share one allocation, so a single LocalFree releases them
        // all; it returns null on success.
        EXPECT_EQ(LocalFree(a), nullptr);
    });
}

// A stored coordinate is kept from 0 up to screen minus window, here 1024 - 587 = 437. 438 is
// already outside and gives the centre, 437 / 2 = 218.
TEST(PanelWindowPosition, StoredCoordinatesInsideTheScreenAreKept) {
    EXPECT_EQ(ChooseWindowCoordinate(true, -5, 1024, 587), (1024 - 587) / 2) << "negative: centred";
    EXPECT_EQ(ChooseWindowCoordinate(true, 0, 1024, 587), 0);
    EXPECT_EQ(ChooseWindowCoordinate(true, 1024 - 587, 1024, 587), 1024 - 587);
    EXPECT_EQ(ChooseWindowCoordinate(true, 1024 - 586, 1024, 587), (1024 - 587) / 2) << "past the edge: centred";
    EXPECT_EQ(ChooseWindowCoordinate(false, 100, 1024, 587), (1024 - 587) / 2) << "none stored";
    // A window larger than the screen gets a negative coordinate: -87 / 2 is -43 here, where
    // rounding down would give -44.
    EXPECT_EQ(ChooseWindowCoordinate(false, 0, 500, 587), (500 - 587) / 2) << "truncated toward zero";
}

// Keeps the low byte of each character up to the terminator, so it suits ASCII captions only.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; *s; ++s) out.push_back((char)*s);
    return out;
}

TEST(PanelCaptions, TitleFirmwareAndDisable) {
    WCHAR title[100], caption[100];
    // The version holds four 16-bit fields. The top two, 1 and 2, make the title; the low 32 bits
    // (0x1234) must not show up in it.
    FormatDriverTitle(0x0001000200000000ULL | 0x1234, title);
    EXPECT_EQ(Narrow(title), "J62 v1.2");
    FormatFirmwareCaption(title, 3 << 16 | 4 << 8 | 5, caption);
    EXPECT_EQ(Narrow(caption), "J62 v1.2 (F/W V 3.4.5 )");
    // A firmware version of 0 is shown as 1.0.0, not as 0.0.0.
    FormatFirmwareCaption(title, 0, caption);
    EXPECT_EQ(Narrow(caption), "J62 v1.2 (F/W V 1.0.0 )");
    FormatDisabledCaption(title, caption);
    EXPECT_EQ(Narrow(caption), "J62 v1.2 Disable");
    // 99 characters and the terminator fill the buffer, so nothing of the suffix fits and the
    // result has to stay at 99.
    WCHAR longTitle[100];
    for (int i = 0; i < 99; ++i) longTitle[i] = u'x';
    longTitle[99] = 0;
    FormatDisabledCaption(longTitle, caption);
    EXPECT_EQ(Narrow(caption).size(), 99u) << "never more than the 100 characters";
}

LRESULT CALLBACK TrayWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    static UINT taskbarCreated = 0;
    // The number of a registered message is known only at run time, so the first message to arrive
    // looks it up and the static keeps it.
    if (!taskbarCreated) taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
    if (msg == taskbarCreated) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = hwnd;
        // The window and this number together identify the icon. They match those of the first
        // add, so the NIM_DELETE at the end of the UI thread also finds an icon added here.
        data.uID = 0x507;
        data.uFlags = NIF_MESSAGE | NIF_TIP;
        data.uCallbackMessage = WM_USER;
        // Nine units are the eight characters and their terminator.
        memcpy(data.szTip, u"J62 v4.0", 9 * sizeof(WCHAR));
        Shell_NotifyIconW(NIM_ADD, &data);
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

TEST_F(PanelStart, TrayIconsAndARestartOfTheShell) {
    j62sim::UserProcess panel = j62sim::StartProcess("J62Pan");
    // Written by the UI thread and read by the test thread, hence atomic.
    std::atomic<HWND> window{nullptr};
    constexpr UINT kQuit = WM_USER + 100;
    // The panel's UI thread: its window, its icon, its message loop.
    j62sim::UserThread ui = panel.Start([&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = TrayWindowProc;
        wc.lpszClassName = u"J62 Class";
        // A failure here ends only the UI thread's lambda. The window then stays null, and the
        // test thread's own check after its wait reports it.
        ASSERT_NE(RegisterClassExW(&wc), 0);
        HWND w = CreateWindowExW(0, u"J62 Class", u"J62", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = w;
        data.uID = 0x507;
        data.uFlags = NIF_MESSAGE | NIF_TIP;
        data.uCallbackMessage = WM_USER;
        memcpy(data.szTip, u"J62 v4.0", 9 * sizeof(WCHAR));
        EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
        EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "already there";
        EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
        // Published only after the icon calls, so once the test thread sees the window, exactly
        // one icon is in place.
        window = w;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kQuit) DispatchMessageW(&msg);
        EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
        EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
        // A window can be destroyed only by the thread that created it, so kQuit ends the loop and
        // the clean-up happens here.
        DestroyWindow(w);
    });
    // Moves machine time in up to 100 steps of 1 until the UI thread has published its window.
    for (int i = 0; i < 100 && !window; ++i) machine_->Advance(1);
    ASSERT_NE(window.load(), nullptr);
    auto icons = winsim::gui::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].Tip, u"J62 v4.0");
    EXPECT_EQ(icons[0].CallbackMessage, (UINT)WM_USER);

    winsim::gui::RestartShell();
    // Gives the UI thread time to receive the broadcast and add its icon again before the count.
    machine_->Advance(10);
    EXPECT_EQ(winsim::gui::TrayIcons().size(), 1u) << "TaskbarCreated put it back";
    j62sim::StartProcess("other").Run([&] { PostMessageW(window, kQuit, 0, 0); });
    EXPECT_TRUE(ui.Join());
    EXPECT_TRUE(winsim::gui::TrayIcons().empty());
    panel.Exit();
}

// The main window's start with a stored record whose OUTPUT 1-2 strip is muted at 10/10.
class PanelStartup : public PanelTest {
protected:
    // Runs the start-up synchronisation on a record that differs from the defaults in one strip:
    // muted at 10 instead of open at 63. HidConnected is set for that call only and is 0 again
    // afterwards, so a later Poll starts out unconnected.
    void StartWith(int defaultAtStart) {
        PanelMixerState stored = MixerDefaults();
        stored.strips[STRIP_OUTPUT12] = StripState{1, 0, 10, 10};
        host_.stored = stored;
        InPanel([&] {
            HidConnected = HidOpenDevice();
            mixer_->StartupSynchronise(defaultAtStart);
            HidConnected = 0;
        });
    }
};

TEST_F(PanelStartup, StartingWithDefaultMakesTheDefaultsTheStoredRecord) {
    StartWith(1);
    ASSERT_TRUE(host_.stored);
    // Compares the whole record, so a single field left over from the old one would fail.
    EXPECT_EQ(memcmp(&*host_.stored, &CurrentMixerState, sizeof(PanelMixerState)), 0);
    EXPECT_EQ(host_.stored->strips[STRIP_OUTPUT12].levelLeft, 63) << "the defaults, not the old record";
    EXPECT_EQ(Poll(), 1);
    EXPECT_EQ(CurrentMixerState.strips[STRIP_OUTPUT12].levelLeft, 63) << "the next connection keeps them";
    // The device counts downwards in steps of two positions: 31 - 63 / 2 = 0 is the loudest strip
    // setting.
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.code, 0);
    EXPECT_FALSE(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.muted);
}

TEST_F(PanelStartup, StartingNormallySynchronisesTheStoredRecord) {
    StartWith(0);
    EXPECT_EQ(CurrentMixerState.strips[STRIP_OUTPUT12].levelLeft, 10);
    EXPECT_TRUE(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.muted);
    // Position 10 becomes 31 - 5 = 26, and the stored mute travels along with it.
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.code, 31 - 10 / 2);
}

} // namespace
} // namespace paneltest

namespace paneltest {
namespace {

std::string Title() {
    std::string out;
    for (const WCHAR* s = WindowTitle; *s; ++s) out.push_back((char)*s);
    return out;
}

TEST_F(PanelStart, TheTitleComesFromTheInstalledDriverEvenWithTheDeviceUnplugged) {
    j62sim::UserProcess panel = j62sim::StartProcess("J62Pan");
    panel.Run([] {
        // The flag is a global that outlives a lookup, so it is reset before this one and again
        // before the lookup with the device unplugged.
        TitleFromDriver = false;
        EXPECT_FALSE(DriverVersionTitle(GUID_CONTROL_INTERFACE));
    });
    EXPECT_EQ(Title(), "J62 v4.0") << "no driver ever installed: string resource 1";

    // Major 1 and minor 2 sit in the top two 16-bit fields; the 3 in the lowest one does not
    // appear in the title.
    machine_->InstallPackage({}, 1ull << 48 | 2ull << 32 | 3);
    machine_->PlugJ62();
    panel.Run([] { EXPECT_TRUE(DriverVersionTitle(GUID_CONTROL_INTERFACE)); });
    EXPECT_EQ(Title(), "J62 v1.2");
    machine_->UnplugJ62();
    panel.Run([] {
        TitleFromDriver = false;
        EXPECT_TRUE(DriverVersionTitle(GUID_CONTROL_INTERFACE)) << "the unplugged device still names its driver";
    });
    EXPECT_EQ(Title(), "J62 v1.2");
    // Checked after the failed lookup and both successful ones, so each of these paths has to
    // close the device information set it opened.
    EXPECT_EQ(winsim::user::OpenDeviceInfoSets(), 0u);
    panel.Exit();
}

} // namespace
} // namespace paneltest
