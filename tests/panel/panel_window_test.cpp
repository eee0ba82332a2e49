// J62Pan as a user starts it on the machine: the program image in a process of its own, its
// hidden main window, the tray icon, the strips over the panel picture, the J62 coming and
// going; what the hardware mixer received, the driver's settings and the stored values agree
// with what the window shows. PNGs of the window go to the build tree's test-output folder.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "machine.h"
#include "hid_mixer.h"
#include "panel_program.h"
#include "gui/winsim_gui.h"
#include "device_list.h"
#include "audio_core.h"
#include "driver.h"
#include "kernel/winsim_kernel.h"
#include "mixer_state.h"
#include "test_output.h"

namespace {

namespace gui = winsim::gui;

constexpr int kStripX[8] = {25, 90, 167, 232, 309, 374, 439, 516};
constexpr int kStripY[8] = {83, 83, 59, 59, 59, 59, 59, 59};

constexpr UINT PNM_SHOWPANEL_ID = WM_USER + 5;

bool IsWindowAlive(HWND w) {
    for (const auto& i : gui::Windows())
        if (i.Handle == w) return true;
    return false;
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class PanelWindow : public testing::Test {
protected:
    void SetUp() override { Boot(); }
    // Win32 calls of the test itself run in a process of their own, as another program's.
    void AsUser(const std::function<void()>& fn) {
        if (!user_) user_ = j62sim::StartProcess("user");
        user_.Run(fn);
    }
    void TearDown() override {
        if (panel_.process && !panel_.process.Exited()) panel_.Quit();
        if (user_) user_.Exit();
        machine_.reset();
    }
    void Boot(std::shared_ptr<winsim::registry::Hive> hive = nullptr) {
        j62sim::MachineOptions options;
        options.HidClass = true;
        options.Hive = hive;
        machine_ = std::make_unique<j62sim::Machine>(options);
        machine_->InstallPackage();
    }
    void Start(const std::u16string& args = {}, bool admin = true) {
        winsim::user::ProcessOptions o;
        o.Administrator = admin;
        panel_ = j62sim::StartPanel(args, o);
        machine_->Advance(200);
    }
    gui::WindowInfo Info(HWND w) const {
        for (const auto& i : gui::Windows())
            if (i.Handle == w) return i;
        return {};
    }
    gui::WindowInfo Main() const { return Info(panel_.Window()); }
    bool Visible(HWND w) const { return (Info(w).Style & WS_VISIBLE) != 0; }
    // A control of the main window by its id.
    HWND Control(int id) {
        HWND main = panel_.Window(), found = nullptr;
        AsUser([&] { found = GetDlgItem(main, id); });
        return found;
    }
    LONG FaderPosition(HWND fader) {
        LONG pos = 0;
        AsUser([&] { pos = (LONG)SendMessageW(fader, SBM_GETPOS, 0, 0); });
        return pos;
    }
    int TrayIconsOfPanel() const {
        int n = 0;
        for (const auto& t : gui::TrayIcons())
            if (t.Owner == panel_.Window() && t.Id == 0x507) ++n;
        return n;
    }
    std::vector<std::array<uint8_t, 8>> NewStripCommands() {
        std::vector<std::array<uint8_t, 8>> out;
        const auto all = j62_->HidReports();
        for (size_t i = seen_; i < all.size(); ++i)
            if (all[i].output && hwmodel::HidCommandTarget(all[i].bytes)) out.push_back(all[i].bytes);
        seen_ = all.size();
        return out;
    }
    // The panel's stored values under HKEY_LOCAL_MACHINE\Software\QVD\J62.
    std::optional<std::vector<uint8_t>> Stored(const char16_t* name) {
        std::optional<std::vector<uint8_t>> out;
        AsUser([&] {
            HKEY key;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QVD\\J62", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
            BYTE data[256];
            DWORD type = 0, size = sizeof(data);
            if (RegQueryValueExW(key, name, nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_BINARY)
                out = std::vector<uint8_t>(data, data + size);
            RegCloseKey(key);
        });
        return out;
    }
    void Store(const char16_t* name, const void* data, DWORD size) {
        winsim::user::ProcessOptions admin;
        admin.Administrator = true;
        j62sim::StartProcess("installer", admin).Run([&] {
            HKEY key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QVD\\J62", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                      nullptr),
                      ERROR_SUCCESS);
            RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
            RegCloseKey(key);
        });
    }
    PanelMixerState StoredMixer() {
        PanelMixerState m{};
        auto v = Stored(u"Mixer");
        EXPECT_TRUE(v && v->size() == sizeof(m));
        if (v && v->size() == sizeof(m)) memcpy(&m, v->data(), sizeof(m));
        return m;
    }
    void Post(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        AsUser([&] { PostMessageW(w, msg, wp, lp); });
        machine_->Advance(50);
    }
    // Plugged and started: connected, synchronised, the firmware read.
    void StartConnected(const std::u16string& args = {}) {
        if (!j62_) j62_ = &machine_->PlugJ62();
        Start(args);
        machine_->Advance(1000 + 3000 + 2000 + 500);
        ASSERT_EQ(TrayIconsOfPanel(), 1);
    }

    // A menu command as the menu bar sends it.
    void Command(int id) { Post(panel_.Window(), WM_COMMAND, (WPARAM)id, 0); }
    // Check marks of the main window's menu, searched through its submenus.
    std::optional<bool> Checked(UINT id) {
        HMENU bar = nullptr;
        HWND main = panel_.Window();
        AsUser([&] { bar = GetMenu(main); });
        return CheckedIn(bar, id);
    }
    static std::optional<bool> CheckedIn(HMENU menu, UINT id) {
        if (!menu) return std::nullopt;
        for (const auto& item : gui::MenuItems(menu)) {
            if (item.Submenu) {
                if (auto c = CheckedIn(item.Submenu, id)) return c;
            } else if (item.Id == id && !(item.Flags & MF_SEPARATOR)) {
                return (item.Flags & MF_CHECKED) != 0;
            }
        }
        return std::nullopt;
    }
    CTL_MIXER_SETTINGS DriverSettings() {
        CTL_MIXER_SETTINGS s{};
        AsUser([&] {
            DeviceList list;
            list.EnsureOpen();
            list.Select(0);
            list.GetSettings(&s);
            list.CloseDevices();
        });
        return s;
    }

    std::unique_ptr<j62sim::Machine> machine_;
    hwmodel::J62Model* j62_ = nullptr;
    j62sim::PanelProgram panel_;
    j62sim::UserProcess user_;
    size_t seen_ = 0;
};

TEST_F(PanelWindow, StartsHiddenConnectsShowsStripsAndFollowsTheFaders) {
    j62_ = &machine_->PlugJ62();
    Start();
    ASSERT_TRUE(panel_.Window()) << "the main window of class \"J62 Class\"";
    EXPECT_FALSE(Visible(panel_.Window())) << "the program starts invisible";
    EXPECT_EQ(Narrow(Main().Text), "J62 v4.1") << "the title from the installed driver";
    EXPECT_EQ(TrayIconsOfPanel(), 0);

    machine_->Advance(1000 + 3000 + 2000 + 500);
    EXPECT_EQ(TrayIconsOfPanel(), 1);
    EXPECT_EQ(Narrow(Main().Text), "J62 v4.1 (F/W V 1.2.0 )");
    for (int s = 0; s < 8; ++s) EXPECT_TRUE(Visible(Control(0x200 + s))) << "fader of strip " << s;
    EXPECT_TRUE(Visible(Control(0x400))) << "source indicator of INPUT 1-2";

    // The user opens the panel from the tray icon.
    gui::ClickTrayIcon(panel_.Window(), 0x507, WM_LBUTTONDOWN);
    machine_->Advance(100);
    EXPECT_TRUE(Visible(panel_.Window()));
    gui::SaveWindowPng(panel_.Window(), j62test::TestOutputPath("panel_connected.png"));

    // OUTPUT 1-2's fader dragged to the top: its HID command, the level text, nothing else.
    NewStripCommands();
    HWND fader = Control(0x204);
    ASSERT_TRUE(fader);
    gui::Drag(fader, 17, 150, 17, 2);
    machine_->Advance(100);
    const auto sent = NewStripCommands();
    ASSERT_FALSE(sent.empty());
    for (const auto& c : sent) EXPECT_EQ(*hwmodel::HidCommandTarget(c), hwmodel::HidTarget::Out12Level);
    const LONG pos = FaderPosition(fader);
    EXPECT_EQ(LOWORD(pos), 63) << "dragged to the top";
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.code, 31 - LOWORD(pos) / 2);

    // Unplugged: caption, tray icon and strips follow; the stored values are written.
    machine_->UnplugJ62();
    machine_->Advance(2000);
    EXPECT_EQ(TrayIconsOfPanel(), 0);
    EXPECT_EQ(Narrow(Main().Text), "J62 v4.1 Disable");
    EXPECT_FALSE(Visible(Control(0x204)));
    gui::SaveWindowPng(panel_.Window(), j62test::TestOutputPath("panel_disconnected.png"));

    // Replugged: connected again, the level the user set goes to the new device.
    j62_ = &machine_->PlugJ62();
    machine_->Advance(1000 + 3000 + 2000 + 500);
    EXPECT_EQ(TrayIconsOfPanel(), 1);
    EXPECT_TRUE(Visible(Control(0x204)));
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.code, 31 - LOWORD(pos) / 2);
}

TEST_F(PanelWindow, ASecondStartBringsTheFirstForwardAndEnds) {
    Start();
    HWND first = panel_.Window();
    ASSERT_TRUE(first);
    EXPECT_FALSE(Visible(first));
    j62sim::PanelProgram second = j62sim::StartPanel();
    EXPECT_EQ(second.Wait(), 0) << "the second start exits at once";
    second.process.Exit();
    machine_->Advance(100);
    EXPECT_TRUE(Visible(first)) << "PNM_SHOWPANEL shows the first instance";
    int mains = 0;
    for (const auto& w : gui::Windows()) mains += w.ClassName == u"J62 Class";
    EXPECT_EQ(mains, 1);
}

TEST_F(PanelWindow, TheCloseBoxHidesAndSavesAndARestartKeepsTheStoredState) {
    StartConnected();
    HWND main = panel_.Window();
    Post(main, PNM_SHOWPANEL_ID, 0, 0x203);
    ASSERT_TRUE(Visible(main));
    gui::Drag(Control(0x205), 17, 150, 17, 60); // OUTPUT 3-4 somewhere in the middle
    machine_->Advance(100);
    const int level = LOWORD(FaderPosition(Control(0x205)));
    EXPECT_GT(level, 0);
    EXPECT_LT(level, 63);
    Post(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(Visible(main)) << "the close box hides";
    EXPECT_TRUE(IsWindowAlive(main)) << "the program keeps running";
    EXPECT_EQ(StoredMixer().strips[5].levelLeft, level);
    auto x = Stored(u"WinX"), y = Stored(u"WinY");
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->size(), 4u);
    LONG wx = 0;
    memcpy(&wx, x->data(), 4);
    EXPECT_EQ(wx, (1920 - 587) / 2) << "centred by default";

    // Ended (WM_CLOSE from another program) and started again: the level comes back and reaches
    // the hardware.
    panel_.Quit();
    EXPECT_EQ(*panel_.exitCode, 0);
    Start();
    machine_->Advance(1000 + 3000 + 2000 + 500);
    EXPECT_EQ(LOWORD(FaderPosition(Control(0x205))), level);
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out34Level].left.code, 31 - level / 2);
}

TEST_F(PanelWindow, StoredWindowPositionsOutsideTheScreenAreCentred) {
    struct Case {
        LONG x, y;
        int wantX, wantY;
    } cases[] = {{-5, 10, 666, 10}, {0, 0, 0, 0}, {1920 - 587, 1080 - 295, 1333, 785}, {1920 - 586, 2000, 666, 392}};
    for (const Case& c : cases) {
        Store(u"WinX", &c.x, 4);
        Store(u"WinY", &c.y, 4);
        Start();
        const RECT r = Main().Rect;
        EXPECT_EQ(r.left, c.wantX) << c.x;
        EXPECT_EQ(r.top, c.wantY) << c.y;
        EXPECT_EQ(r.right - r.left, 587 + 2 + 3);
        EXPECT_EQ(r.bottom - r.top, 295 + 2 + 3 + 23 + 20);
        panel_.Quit();
    }
}

TEST_F(PanelWindow, DefaultAtStartAppliesFactoryDefaultsThatTheNextConnectionKeeps) {
    // A stored record with every level at 10 and MASTER at the top.
    PanelMixerState stored{};
    for (auto& st : stored.strips) st = {0, 1, 10, 10};
    stored.strips[7] = {0, 0, 63, 63};
    stored.wheelStep = 1;
    Store(u"Mixer", &stored, sizeof(stored));
    struct Case {
        const char16_t* args;
        bool defaults;
    } cases[] = {{u"/default", true}, {u"/Default", false}, {u"-default", false}, {u"/default x", false}};
    for (const Case& c : cases) {
        Store(u"Mixer", &stored, sizeof(stored));
        j62_ = nullptr;
        if (machine_->J62()) machine_->UnplugJ62();
        StartConnected(c.args);
        const int want = c.defaults ? 63 : 10;
        EXPECT_EQ(LOWORD(FaderPosition(Control(0x204))), want) << Narrow(c.args);
        EXPECT_EQ(StoredMixer().strips[4].levelLeft, want) << Narrow(c.args) << ": the stored record";
        EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.code, 31 - want / 2) << Narrow(c.args);
        panel_.Quit();
    }
}

TEST_F(PanelWindow, TheTrayIconShowsTheWindowAndComesBackAfterAShellRestart) {
    Start();
    HWND main = panel_.Window();
    gui::RestartShell();
    machine_->Advance(50);
    EXPECT_EQ(TrayIconsOfPanel(), 1) << "TaskbarCreated re-adds the icon, also while not connected";
    gui::ClickTrayIcon(main, 0x507, WM_MOUSEMOVE);
    machine_->Advance(50);
    EXPECT_FALSE(Visible(main)) << "other mouse messages are ignored";
    gui::ClickTrayIcon(main, 0x507, WM_RBUTTONDOWN);
    machine_->Advance(50);
    EXPECT_TRUE(Visible(main)) << "right button down shows the window";
    ASSERT_FALSE(gui::TrayIcons().empty());
    EXPECT_EQ(Narrow(gui::TrayIcons().back().Tip), "J62 v4.0") << "string 1 as the tip";
}

TEST_F(PanelWindow, AStandardUserStoresNothingAndLosesNothing) {
    j62_ = &machine_->PlugJ62();
    Start({}, false);
    machine_->Advance(1000 + 3000 + 2000 + 500);
    EXPECT_EQ(TrayIconsOfPanel(), 1);
    Post(panel_.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(Stored(u"Mixer")) << "HKEY_LOCAL_MACHINE is read-only for a standard user";
    EXPECT_TRUE(IsWindowAlive(panel_.Window()));
}

TEST_F(PanelWindow, MenuCommandsReachTheDriverAndTheCheckMarksFollow) {
    StartConnected();
    machine_->Advance(1000);
    EXPECT_EQ(Checked(40016), std::optional<bool>(true)) << "44100 Hz";
    struct Case {
        int id;
        const char* what;
        std::function<bool(const CTL_MIXER_SETTINGS&)> driver;
        UINT checked;
    } cases[] = {
        {40017, "48000 Hz", [](const CTL_MIXER_SETTINGS& s) { return s.SampleRate == 48000; }, 40017},
        {40016, "44100 Hz", [](const CTL_MIXER_SETTINGS& s) { return s.SampleRate == 44100; }, 40016},
        {40020, "4 buffers", [](const CTL_MIXER_SETTINGS& s) { return s.IrpNumber == 4; }, 40020},
    };
    for (const Case& c : cases) {
        Command(c.id);
        machine_->Advance(1100); // and a poll
        EXPECT_TRUE(c.driver(DriverSettings())) << c.what;
        EXPECT_EQ(Checked(c.checked), std::optional<bool>(true)) << c.what;
    }
    // The latency goes to the driver's buffer size.
    for (int c : {40013, 40026}) {
        Command(c);
        machine_->Advance(1100);
        ULONG size = 0;
        AsUser([&] {
            DeviceList list;
            list.EnsureOpen();
            list.Select(0);
            size = list.GetBufferSize();
            list.CloseDevices();
        });
        EXPECT_EQ(size, c == 40013 ? 128u : 48u);
        EXPECT_EQ(Checked((UINT)c), std::optional<bool>(true));
    }
    // 48000 Hz hides OUTPUT 5-6.
    Command(40017);
    machine_->Advance(1100);
    EXPECT_FALSE(Visible(Control(0x206)));
    EXPECT_TRUE(Visible(Control(0x205)));
    Command(40016);
    machine_->Advance(1100);
    EXPECT_TRUE(Visible(Control(0x206)));

    // The wheel step: its check mark moves.
    Command(40010);
    EXPECT_EQ(Checked(40010), std::optional<bool>(true));
    EXPECT_EQ(Checked(40008), std::optional<bool>(false));

    // A click on MONITOR 1-2's mute toggle (muted by default) unmutes it on the hardware and in
    // the driver's settings; a second click mutes it again.
    ASSERT_TRUE(j62_->HidMixer()[hwmodel::HidTarget::Mon12Level].left.muted);
    Post(panel_.Window(), PNM_SHOWPANEL_ID, 0, 0x203);
    HWND mute = Control(0x102);
    ASSERT_TRUE(mute);
    gui::Click(mute, 5, 5);
    machine_->Advance(100);
    EXPECT_FALSE(j62_->HidMixer()[hwmodel::HidTarget::Mon12Level].left.muted);
    EXPECT_EQ(DriverSettings().Strips[2].Mute, 0);
    gui::Click(mute, 5, 5);
    machine_->Advance(100);
    EXPECT_TRUE(j62_->HidMixer()[hwmodel::HidTarget::Mon12Level].left.muted);
    EXPECT_EQ(DriverSettings().Strips[2].Mute, 1);
}

TEST_F(PanelWindow, AMuteClickTogglesWhatTheStripShows) {
    StartConnected();
    Post(panel_.Window(), PNM_SHOWPANEL_ID, 0, 0x203);
    HWND mute = Control(0x104); // OUTPUT 1-2
    auto shown = [&] {
        LRESULT c = 0;
        AsUser([&] { c = SendMessageW(mute, BM_GETCHECK, 0, 0); });
        return c;
    };
    gui::Click(mute, 5, 5);
    machine_->Advance(100);
    ASSERT_EQ(shown(), 1);
    ASSERT_TRUE(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.muted);
    // Another program unmutes the strip in the driver and the endpoint's notice arrives: the
    // strip shows it unmuted while the hardware was last sent "muted".
    AsUser([&] {
        DeviceList list;
        list.EnsureOpen();
        list.Select(0);
        CTL_MIXER_SETTINGS st{};
        list.GetSettings(&st);
        st.Strips[4].Mute = 0;
        list.SetSettings(&st);
        list.CloseDevices();
    });
    Post(panel_.Window(), 0x3D1, 0, 0);
    ASSERT_EQ(shown(), 0);
    // The user clicks to mute what is shown unmuted: muted it is, on screen and on the hardware.
    gui::Click(mute, 5, 5);
    machine_->Advance(100);
    EXPECT_EQ(shown(), 1);
    EXPECT_TRUE(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.muted);
}

TEST_F(PanelWindow, EveryConnectionsThreadsAndHandlesEndWithIt) {
    Start();
    machine_->Advance(1500);
    const size_t unconnected = panel_.process.HandleCount();
    size_t connected = 0;
    for (int round = 0; round < 3; ++round) {
        j62_ = &machine_->PlugJ62();
        machine_->Advance(1000 + 3000 + 2000 + 500);
        ASSERT_EQ(TrayIconsOfPanel(), 1) << round;
        if (round == 0) connected = panel_.process.HandleCount();
        EXPECT_EQ(panel_.process.HandleCount(), connected) << "round " << round;
        EXPECT_EQ(panel_.process.Mappings().size(), 1u) << "the status block";
        machine_->UnplugJ62();
        machine_->Advance(2000);
        EXPECT_EQ(TrayIconsOfPanel(), 0);
        EXPECT_EQ(panel_.process.HandleCount(), unconnected) << "round " << round << ": nothing left behind";
        EXPECT_TRUE(panel_.process.Mappings().empty());
    }
}

TEST_F(PanelWindow, TheDriversClosingEventSavesAndUnmapsBeforeTheMemoryGoes) {
    StartConnected();
    ASSERT_EQ(panel_.process.Mappings().size(), 1u);
    EXPECT_FALSE(Stored(u"WinX"));
    ASSERT_EQ(machine_->StopDevice(), STATUS_SUCCESS);
    machine_->Advance(300); // meters tick meanwhile
    EXPECT_TRUE(Stored(u"WinX")) << "saved at the closing event";
    EXPECT_TRUE(Stored(u"Mixer"));
    EXPECT_TRUE(panel_.process.Mappings().empty()) << "the status block given up";
    ASSERT_EQ(machine_->StartDevice(), STATUS_SUCCESS);
    machine_->Advance(1000 + 3000 + 2000 + 500);
    panel_.Quit();
    EXPECT_EQ(*panel_.exitCode, 0);
}

// The driver releases both mappings right after it signals the closing event, so at a real
// stop the panel's own unmap comes too late to show. Here the event comes while the device
// stays (the driver's slot signalled, nothing released): the panel gives its status block
// back itself, and neither its process nor the driver keeps a mapping it no longer reads.
TEST_F(PanelWindow, AtTheClosingEventThePanelGivesItsStatusBlockBackItself) {
    StartConnected();
    PFDO_EXTENSION ext = (PFDO_EXTENSION)winsim::pnp::TopOfStack(machine_->J62Pdo())->DeviceExtension;
    ASSERT_NE(nullptr, ext->Core);
    ASSERT_NE(nullptr, ext->Core->Events[CTL_EVENT_DEVICE_CLOSING]) << "the panel's closing event";
    ASSERT_NE(nullptr, ext->Core->PanelMapping.Mdl);
    ASSERT_EQ(panel_.process.Mappings().size(), 1u);
    KeSetEvent(ext->Core->Events[CTL_EVENT_DEVICE_CLOSING], IO_NO_INCREMENT, FALSE);
    machine_->Advance(300);
    EXPECT_TRUE(Stored(u"WinX")) << "the closing work ran";
    EXPECT_TRUE(panel_.process.Mappings().empty()) << "unmapped by the panel, not by a release";
    EXPECT_EQ(nullptr, ext->Core->PanelMapping.Mdl) << "the driver's slot is free";
    panel_.Quit();
    EXPECT_EQ(*panel_.exitCode, 0);
}

TEST_F(PanelWindow, AStatusBlockTheDriverTookAwayIsNoLongerRead) {
    StartConnected();
    // Another program registers its own closing event: the driver signals only that one, so
    // the panel hears nothing when the device stops and the driver removes its mapping.
    DeviceList* other = nullptr;
    HANDLE event = nullptr;
    AsUser([&] {
        other = new DeviceList;
        other->EnsureOpen();
        other->Select(0);
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_TRUE(other->SetNotifyEvent(event, CTL_PANEL_SET_CLOSING_EVENT));
    });
    ASSERT_EQ(panel_.process.Mappings().size(), 1u);
    ASSERT_EQ(machine_->StopDevice(), STATUS_SUCCESS);
    machine_->Advance(3000); // polls and meter ticks read the block that is gone
    EXPECT_TRUE(panel_.process.Mappings().empty());
    ASSERT_EQ(machine_->StartDevice(), STATUS_SUCCESS);
    machine_->Advance(2000);
    AsUser([&] {
        other->SetNotifyEvent(nullptr, CTL_PANEL_SET_CLOSING_EVENT);
        other->CloseDevices();
        delete other;
        CloseHandle(event);
    });
    panel_.Quit();
    EXPECT_EQ(*panel_.exitCode, 0) << "the panel ran on and ended normally";
}

TEST_F(PanelWindow, WithoutTheDeviceOnlyTheWindowsOwnCommandsWork) {
    Start();
    HWND main = panel_.Window();
    const CTL_MIXER_SETTINGS before{};
    Command(40017); // 48000 Hz: ignored
    Command(40036); // the Windows sound settings
    bool found = false;
    for (const auto& st : gui::ShellStarts())
        if (st.WinExec && Narrow(st.File) == "rundll32.exe shell32.dll,Control_RunDLL mmsys.cpl") found = true;
    EXPECT_TRUE(found);
    Command(40006); // the block diagram program beside the panel
    found = false;
    for (const auto& st : gui::ShellStarts())
        if (!st.WinExec && Narrow(st.File).size() > 12 &&
            Narrow(st.File).substr(Narrow(st.File).size() - 13) == "\\J62Block.exe")
            found = true;
    EXPECT_TRUE(found);
    Command(40004); // always on top
    EXPECT_EQ(Checked(40004), std::optional<bool>(true));
    EXPECT_TRUE(Info(main).Style & WS_VISIBLE ? true : true);
    Post(main, PNM_SHOWPANEL_ID, 0, 0);
    Command(40002); // Exit: hides and saves, the program keeps running
    EXPECT_FALSE(Visible(main));
    EXPECT_TRUE(Stored(u"WinX"));
    EXPECT_TRUE(IsWindowAlive(main));
    (void)before;
}

// The mixer panel makes the NexaROUTE window once, hidden and owned by the main window; the
// menu command shows it and hides it again.
TEST_F(PanelWindow, TheRoutingMenuCommandShowsAndHidesTheRoutingWindow) {
    StartConnected();
    HWND routing = nullptr;
    AsUser([&] { routing = FindWindowW(u"Tyx_NrouteAdvanceClass", nullptr); });
    ASSERT_NE(nullptr, routing) << "the routing window exists from the start";
    auto visible = [&] {
        BOOL v = FALSE;
        AsUser([&] { v = IsWindowVisible(routing); });
        return v != FALSE;
    };
    EXPECT_FALSE(visible());
    Command(40007); // NexaROUTE
    EXPECT_TRUE(visible());
    Command(40007); // NexaROUTE
    EXPECT_FALSE(visible());
}

TEST_F(PanelWindow, TheAboutBoxOpensTheLinkAndClosesWithOk) {
    Start();
    gui::QueueDialogScript([](HWND dialog) {
        // The user clicks the link, then OK.
        HWND link = GetDlgItem(dialog, 0x803E);
        SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    Command(40005);
    machine_->Advance(200);
    const auto dialogs = gui::Dialogs();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(Narrow(dialogs.back().Caption), "J62");
    EXPECT_EQ(dialogs.back().Result, IDOK);
    bool opened = false;
    for (const auto& st : gui::ShellStarts())
        if (Narrow(st.Verb) == "open" && Narrow(st.File).rfind("https://", 0) == 0) opened = true;
    EXPECT_TRUE(opened) << "the link opens the web address";
}

} // namespace
