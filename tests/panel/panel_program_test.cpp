// J62Pan's stories as a real PC and a real user give them: the whole program in a process of its
// own on a machine with the whole package (J62DRV and the audio adapter J62WDM, so Windows has
// the J62's endpoints), other HID devices beside the J62 (keyboards, mice, the same maker's
// other products), two J62s, a standard user; what reached the hardware mixer is what counts.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "coreaudio/coreaudio_machine.h"
#include "gui/winsim_gui.h"
#include "hid_mixer.h"
#include "j62_ids.h"
#include "machine.h"
#include "device_list.h"
#include "j62_control.h"
#include "mixer_state.h"
#include "asio_host.h"
#include "panel_program.h"

namespace {

namespace gui = winsim::gui;
using hwmodel::HidTarget;

// MONITOR 3-4 has no Windows endpoint, so what it shows after a connection is the panel's own.
constexpr int kFaderMonitor34 = 0x203, kFaderMaster = 0x207;
// One connection's timers: the poll, the three seconds of initial synchronisation, the firmware
// read two seconds later, and a little more.
constexpr uint64_t kConnectMs = 1000 + 3000 + 2000 + 500;

class PanelProgram : public testing::Test {
protected:
    void SetUp() override {
        machine_ = std::make_unique<j62sim::Machine>(j62sim::MachineOptions{.Time = winsim::TimeMode::Virtual, .Hive = nullptr, .HidClass = true});
        machine_->InstallPackage();
        machine_->InstallAudioAdapter();
    }
    void TearDown() override {
        if (panel_.process && !panel_.process.Exited()) panel_.Quit();
        if (other_) other_.Exit();
        machine_.reset();
    }
    // Another program's calls (a user's, an installer's) run in a process of their own.
    void AsOther(const std::function<void()>& fn, bool admin = false) {
        if (!other_ || admin) {
            winsim::user::ProcessOptions o;
            o.Administrator = admin;
            if (admin) {
                j62sim::StartProcess("installer", o).Run(fn);
                return;
            }
            other_ = j62sim::StartProcess("sndvol", o);
        }
        other_.Run(fn);
    }
    void StartPanel(bool admin = true) {
        winsim::user::ProcessOptions o;
        o.Administrator = admin;
        panel_ = j62sim::StartPanel({}, o);
        machine_->Advance(200);
    }
    bool Connected() const {
        for (const auto& t : gui::TrayIcons())
            if (t.Owner == panel_.Window() && t.Id == 0x507) return true;
        return false;
    }
    std::string Caption() const {
        for (const auto& w : gui::Windows())
            if (w.Handle == panel_.Window()) return std::string(w.Text.begin(), w.Text.end());
        return {};
    }
    HWND Fader(int id) {
        HWND main = panel_.Window(), found = nullptr;
        AsOther([&] { found = GetDlgItem(main, id); });
        return found;
    }
    // The left and right position of a fader as it shows them.
    std::pair<int, int> Shown(int id) {
        HWND fader = Fader(id);
        LONG pos = 0;
        AsOther([&] { pos = (LONG)SendMessageW(fader, SBM_GETPOS, 0, 0); });
        return {(SHORT)LOWORD(pos), (SHORT)HIWORD(pos)};
    }
    // The user opens the panel and drags a fader from its bottom to y; the position it took.
    int DragFader(int id, int y) {
        gui::ClickTrayIcon(panel_.Window(), 0x507, WM_LBUTTONDOWN);
        machine_->Advance(100);
        gui::Drag(Fader(id), 17, 150, 17, y);
        machine_->Advance(100);
        return Shown(id).first;
    }
    void StoreMixer(const void* data, DWORD size, DWORD type = REG_BINARY) {
        AsOther(
            [&] {
                HKEY key;
                ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QVD\\J62", 0, nullptr, 0, KEY_WRITE, nullptr,
                                          &key, nullptr),
                          ERROR_SUCCESS);
                RegSetValueExW(key, u"Mixer", 0, type, static_cast<const BYTE*>(data), size);
                RegCloseKey(key);
            },
            true);
    }
    // Another program's connection to the driver (of the J62 plugged first).
    void WithDriver(const std::function<void(DeviceList&)>& fn) {
        AsOther([&] {
            DeviceList list;
            if (!list.EnsureOpen()) return;
            list.Select(list.Count - 1);
            fn(list);
            list.CloseDevices();
        });
    }
    ULONG DriverBufferSize() {
        ULONG size = 0;
        WithDriver([&](DeviceList& d) { size = d.GetBufferSize(); });
        return size;
    }
    CTL_MIXER_SETTINGS DriverSettings() {
        CTL_MIXER_SETTINGS settings{};
        WithDriver([&](DeviceList& d) { d.GetSettings(&settings); });
        return settings;
    }
    void Command(int id) {
        AsOther([&] { PostMessageW(panel_.Window(), WM_COMMAND, (WPARAM)id, 0); });
        machine_->Advance(100);
    }
    bool IsVisible(HWND w) {
        BOOL visible = FALSE;
        AsOther([&] { visible = IsWindowVisible(w); });
        return visible != FALSE;
    }
    LRESULT Checked(int control) {
        HWND c = Fader(control);
        LRESULT r = 0;
        AsOther([&] { r = SendMessageW(c, BM_GETCHECK, 0, 0); });
        return r;
    }
    bool MenuChecked(UINT id) {
        UINT state = 0;
        AsOther([&] { state = GetMenuState(GetMenu(panel_.Window()), id, MF_BYCOMMAND); });
        return state != (UINT)-1 && (state & MF_CHECKED) != 0;
    }
    std::u16string Endpoint(const wchar_t* subdevice, int flow) {
        std::u16string id;
        AsOther([&] { id = winsim::coreaudio::FindEndpoint(subdevice, flow).Id; });
        return id;
    }
    bool EndpointMuted(const std::u16string& id) {
        float l = 0, r = 0;
        bool mute = false;
        AsOther([&] { winsim::coreaudio::ReadVolume(id, &l, &r, &mute); });
        return mute;
    }
    void StartConnected(bool admin = true) {
        if (!machine_->J62()) machine_->PlugJ62();
        StartPanel(admin);
        machine_->Advance(kConnectMs);
        ASSERT_TRUE(Connected());
    }
    void LevelsSurviveAReplug(bool admin);
    static int Code(const hwmodel::J62Model& j62, HidTarget t) { return j62.HidMixer()[t].left.code; }

    std::unique_ptr<j62sim::Machine> machine_;
    j62sim::PanelProgram panel_;
    j62sim::UserProcess other_;
};

// The HID devices a PC has beside the J62: they are examined (and refused) at every open.
struct Neighbour {
    const char* name;
    uint16_t vendorId, productId;
};
const Neighbour kNeighbours[] = {
    {"AnotherVendorsKeyboard", 0x046D, 0xC31C},
    {"TheMakersOtherProductFormerVendor", J62_VENDOR_ID_FORMER, 0x00E3},
    {"TheMakersOtherProductCurrentVendor", J62_VENDOR_ID_CURRENT, 0x0021},
};

class PanelBesideOtherHidDevices : public PanelProgram, public testing::WithParamInterface<Neighbour> {};

void PrintTo(const Neighbour& n, std::ostream* os) { *os << n.name; }

// Unplugged during the three seconds of initial synchronisation and plugged in again, before the
// synchronisation's next try or after the loss showed: no firmware step runs for the device that
// went, the loss is noticed (caption, tray icon), and the re-plugged J62 is connected and
// synchronised in full.
TEST_P(PanelBesideOtherHidDevices, AnUnplugDuringTheInitialSynchronisationIsALossAndTheReplugConnects) {
    hwmodel::J62Config other;
    other.vendorId = GetParam().vendorId;
    other.productId = GetParam().productId;
    other.product = u"Other";
    machine_->PlugDevice(other);
    for (uint64_t replugAfter : {uint64_t(500), kConnectMs}) {
        SCOPED_TRACE(replugAfter);
        machine_->PlugJ62();
        StartPanel();
        machine_->Advance(1500); // connected by the poll; IDT_INITSYNC is armed
        ASSERT_TRUE(Connected());
        machine_->UnplugJ62();
        machine_->Advance(replugAfter);
        if (replugAfter == kConnectMs) {
            EXPECT_FALSE(Connected());
            EXPECT_EQ(Caption(), "J62 v4.1 Disable");
        }
        hwmodel::J62Model& j62 = machine_->PlugJ62();
        machine_->Advance(kConnectMs + 4000);
        EXPECT_TRUE(Connected());
        EXPECT_EQ(Caption(), "J62 v4.1 (F/W V 1.2.0 )");
        EXPECT_GE(j62.HidStats().inits, 1u);
        EXPECT_TRUE(j62.HidMixer()[HidTarget::Out56Level].received) << "every strip sent to the re-plugged J62";
        EXPECT_TRUE(j62.HidMixer()[HidTarget::In34Gain].received);
        panel_.Quit();
        machine_->UnplugJ62();
    }
}

INSTANTIATE_TEST_SUITE_P(Neighbours, PanelBesideOtherHidDevices, testing::ValuesIn(kNeighbours),
                         [](const testing::TestParamInfo<Neighbour>& info) { return std::string(info.param.name); });

// With two J62s, unplugging the one the panel talks to is a loss followed by a full connection
// of the other: it receives the levels the panel shows.
TEST_F(PanelProgram, WithTwoJ62sUnpluggingTheOneInUseConnectsTheOtherInFull) {
    hwmodel::J62Model& first = machine_->PlugJ62();
    hwmodel::J62Model& second = machine_->PlugDevice({});
    StartPanel();
    machine_->Advance(kConnectMs);
    ASSERT_TRUE(Connected());
    const bool firstInUse = first.HidStats().inits > 0;
    hwmodel::J62Model& inUse = firstInUse ? first : second;
    hwmodel::J62Model& remaining = firstInUse ? second : first;
    ASSERT_EQ(remaining.HidStats().inits, 0u) << "one J62 at a time";
    const int level = DragFader(kFaderMonitor34, 60);
    ASSERT_NE(level, 46);
    ASSERT_EQ(Code(inUse, HidTarget::Mon34Level), 31 - level / 2);

    if (firstInUse) machine_->UnplugJ62();
    else machine_->UnplugDevice(second);
    machine_->Advance(kConnectMs + 1000);
    EXPECT_TRUE(Connected());
    EXPECT_GE(remaining.HidStats().inits, 1u) << "the remaining J62 was synchronised";
    EXPECT_EQ(Code(remaining, HidTarget::Mon34Level), 31 - level / 2) << "it has the level the panel shows";
    EXPECT_EQ(Shown(kFaderMonitor34).first, level);
}

// With two J62s the panel's driver connection is the J62 its HID channel talks to, whichever of
// the two that is: once a second J62 arrives the panel connects anew with both present, and the
// sample rate chosen in the menu reaches the driver of the J62 whose mixer the panel sets.
TEST_F(PanelProgram, WithTwoJ62sTheDriverConnectionIsTheJ62OfTheHidChannel) {
    for (bool mainInUse : {true, false}) {
        SCOPED_TRACE(mainInUse ? "the J62 plugged first in use" : "the J62 plugged second in use");
        hwmodel::J62Model* extra = mainInUse ? nullptr : &machine_->PlugDevice({});
        hwmodel::J62Model& main = machine_->PlugJ62();
        if (mainInUse) extra = &machine_->PlugDevice({});
        StartPanel();
        machine_->Advance(kConnectMs);
        ASSERT_TRUE(Connected());
        ASSERT_EQ(main.HidStats().inits > 0, mainInUse) << "the HID channel takes the first J62 it finds";
        ASSERT_EQ(extra->HidStats().inits > 0, !mainInUse);
        AsOther([&] { PostMessageW(panel_.Window(), WM_COMMAND, 40017, 0); }); // 48000 Hz
        machine_->Advance(1100);
        winsim::registry::Value stored;
        ASSERT_TRUE(machine_->ReadDriverValue(L"Mixer", &stored));
        CTL_MIXER_SETTINGS settings{};
        ASSERT_EQ(stored.Data.size(), sizeof(settings));
        memcpy(&settings, stored.Data.data(), sizeof(settings));
        EXPECT_EQ(settings.SampleRate, mainInUse ? 48000u : 44100u) << "the rate went to the HID channel's J62";
        panel_.Quit();
        machine_->UnplugDevice(*extra);
        machine_->UnplugJ62();
    }
}

// A J62 whose HID interface stops taking reports does not hang the panel: a fader moved then
// costs at most the write time-out per report, the window still answers (the close box hides
// it), and once the device takes reports again a fader reaches it.
TEST_F(PanelProgram, ADeviceThatNeverTakesAReportLeavesThePanelWorking) {
    hwmodel::J62Model& j62 = machine_->PlugJ62();
    StartPanel();
    machine_->Advance(kConnectMs);
    ASSERT_TRUE(Connected());
    j62.SetHidFault(hwmodel::HidFault::WritesNeverComplete);
    const int level = DragFader(kFaderMonitor34, 60); // its reports are never taken
    AsOther([&] { PostMessageW(panel_.Window(), WM_SYSCOMMAND, SC_CLOSE, 0); });
    machine_->Advance(5000);
    BOOL visible = TRUE;
    AsOther([&] { visible = IsWindowVisible(panel_.Window()); });
    EXPECT_FALSE(visible) << "the UI thread is not held by a write";
    j62.SetHidFault(hwmodel::HidFault::None);
    const int again = DragFader(kFaderMonitor34, 90);
    EXPECT_NE(again, level);
    EXPECT_EQ(Code(j62, HidTarget::Mon34Level), 31 - again / 2);
}

// The latency the user picks is refused while an ASIO host streams: the panel says so in a box,
// and while the user reads it (three seconds) the panel goes on: its poll acknowledges a status
// report and a posted request shows the window, inside the box's modal loop.
TEST_F(PanelProgram, TheLatencyRefusalBoxRunsThePanelsTimersAndMessagesWhileOpen) {
    hwmodel::J62Model& j62 = machine_->PlugJ62();
    StartPanel();
    machine_->Advance(kConnectMs);
    ASSERT_TRUE(Connected());
    j62sim::AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    const ULONG before = DriverBufferSize();
    gui::ClearMessageBoxes();
    gui::QueueMessageBoxAnswer(IDOK, 3000);
    AsOther([&] { PostMessageW(panel_.Window(), WM_COMMAND, 40013, 0); }); // 128 samples
    machine_->Advance(200);
    EXPECT_TRUE(gui::MessageBoxes().empty()) << "the box waits for the user";
    const uint32_t acks = j62.HidStats().acks;
    j62.SetHidSwitches(0xEB); // a switch moved: a status report for the poll
    AsOther([&] { PostMessageW(panel_.Window(), WM_USER + 5, 0, 0x203); }); // PNM_SHOWPANEL
    machine_->Advance(1500);
    EXPECT_TRUE(gui::MessageBoxes().empty()) << "still open";
    EXPECT_GT(j62.HidStats().acks, acks) << "the poll ran inside the box";
    BOOL visible = FALSE;
    AsOther([&] { visible = IsWindowVisible(panel_.Window()); });
    EXPECT_TRUE(visible) << "the posted request ran inside the box";
    machine_->Advance(2000);
    const auto boxes = gui::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Owner, panel_.Window());
    EXPECT_EQ(std::string(boxes[0].Caption.begin(), boxes[0].Caption.end()), "Warning : Latency change failed !");
    EXPECT_EQ(std::string(boxes[0].Text.begin(), boxes[0].Text.end()),
              "An application is using the driver at the moment. Please quit this application and then try again.");
    EXPECT_EQ(boxes[0].Type & MB_ICONMASK, (UINT)MB_ICONERROR);
    host.Close();
    EXPECT_EQ(DriverBufferSize(), before) << "the refused latency changed nothing";
}

// A standard user cannot store the levels (HKEY_LOCAL_MACHINE is read-only for them), and loses
// nothing of what they set at a re-plug: the panel shows it and the J62 gets it; an
// administrator's level (stored at the loss) comes back alike.
TEST_F(PanelProgram, WhatTheUserSetSurvivesAReplugStoredOrNot) {
    for (bool admin : {false, true}) {
        SCOPED_TRACE(admin ? "administrator" : "standard user");
        if (admin) {
            panel_.Quit();
            machine_->UnplugJ62();
        }
        LevelsSurviveAReplug(admin);
    }
}

void PanelProgram::LevelsSurviveAReplug(bool admin) {
    machine_->PlugJ62();
    StartPanel(admin);
    machine_->Advance(kConnectMs);
    ASSERT_TRUE(Connected());
    const int level = DragFader(kFaderMonitor34, 60);
    ASSERT_GT(level, 0);
    ASSERT_NE(level, 46) << "not the default";
    machine_->UnplugJ62();
    machine_->Advance(2000);
    ASSERT_FALSE(Connected());
    hwmodel::J62Model& j62 = machine_->PlugJ62();
    machine_->Advance(kConnectMs);
    ASSERT_TRUE(Connected());
    EXPECT_EQ(Shown(kFaderMonitor34).first, level);
    EXPECT_EQ(Code(j62, HidTarget::Mon34Level), 31 - level / 2) << "not the factory level";
}

// A stored record is checked before it is used: only a REG_BINARY value of the record's size is
// taken, and a level outside its range goes to the nearer end, never to a louder value.
TEST_F(PanelProgram, AStoredRecordIsCheckedAndItsLevelsClampedToTheNearerEnd) {
    struct Case {
        const char* what;
        int output12, master; // stored levels (both channels)
        DWORD size, type;
        int shown12, shownMaster; // fader positions after the start
    } cases[] = {
        {"in range", 10, 50, sizeof(PanelMixerState), REG_BINARY, 10, 50},
        {"below the range", -65, -65, sizeof(PanelMixerState), REG_BINARY, 0, 0},
        {"above the range", 200, 63, sizeof(PanelMixerState), REG_BINARY, 63, 63},
        {"one byte short", 10, 50, sizeof(PanelMixerState) - 1, REG_BINARY, 63, 63},
        {"another type", 10, 50, sizeof(PanelMixerState), REG_NONE, 63, 63},
    };
    machine_->UnplugJ62();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelMixerState stored{};
        for (auto& s : stored.strips) s = {0, 0, 46, 46};
        stored.strips[STRIP_INPUT12] = stored.strips[STRIP_INPUT34] = {0, 1, 0, 0};
        stored.strips[STRIP_OUTPUT12] = {0, 0, c.output12, c.output12};
        stored.strips[STRIP_MASTER] = {0, 0, c.master, c.master};
        stored.wheelStep = 1;
        StoreMixer(&stored, c.size, c.type);
        machine_->UnplugJ62();
        hwmodel::J62Model& j62 = machine_->PlugJ62();
        // The endpoints' volumes cannot be reached, so the stored record is what counts.
        std::u16string out12, master;
        AsOther([&] {
            out12 = winsim::coreaudio::FindEndpoint(L"QVD_Mixer1", 0).Id;
            master = winsim::coreaudio::FindEndpoint(L"QVD_Mixer4", 0).Id;
            winsim::coreaudio::FailVolumeActivations(out12, 1000);
            winsim::coreaudio::FailVolumeActivations(master, 1000);
        });
        StartPanel();
        machine_->Advance(kConnectMs);
        ASSERT_TRUE(Connected());
        EXPECT_EQ(Shown(0x204).first, c.shown12);
        EXPECT_EQ(Shown(kFaderMaster).first, c.shownMaster);
        // Attenuation 31 - (master + level - 63) / 2, 31 below the range.
        const int m = c.shownMaster + c.shown12 - 63;
        EXPECT_EQ(Code(j62, HidTarget::Out12Level), m < 0 ? 31 : 31 - m / 2);
        panel_.Quit();
        AsOther([&] {
            winsim::coreaudio::FailVolumeActivations(out12, 0);
            winsim::coreaudio::FailVolumeActivations(master, 0);
        });
    }
}

// Without the device only the window's own commands work: the factory default, the routing
// window and a mute toggle change nothing, so the stored levels reach the J62 once it comes.
TEST_F(PanelProgram, WithoutTheDeviceTheMixerCommandsChangeNothing) {
    PanelMixerState stored{};
    for (auto& st : stored.strips) st = {0, 0, 63, 63};
    stored.strips[STRIP_INPUT12] = stored.strips[STRIP_INPUT34] = {0, 1, 0, 0};
    stored.strips[STRIP_MONITOR12] = {0, 0, 10, 10}; // unmuted, quieter than the default
    stored.wheelStep = 1;
    StoreMixer(&stored, sizeof(stored));
    StartPanel();
    machine_->Advance(1500);
    ASSERT_FALSE(Connected());
    Command(40003);     // factory default
    Command(40007);     // NexaROUTE
    Command(0x100 + 2); // MONITOR 1-2's mute toggle
    HWND routing = nullptr;
    AsOther([&] { routing = FindWindowW(u"Tyx_NrouteAdvanceClass", nullptr); });
    EXPECT_FALSE(IsVisible(routing));
    hwmodel::J62Model& j62 = machine_->PlugJ62();
    machine_->Advance(kConnectMs);
    ASSERT_TRUE(Connected());
    EXPECT_EQ(Code(j62, HidTarget::Mon12Level), 31 - 10 / 2);
    EXPECT_FALSE(j62.HidMixer()[HidTarget::Mon12Level].left.muted);
}

// "Close Window" hides the panel and stores what it shows.
TEST_F(PanelProgram, CloseWindowHidesAndStores) {
    StartConnected();
    const int level = DragFader(kFaderMonitor34, 60);
    Command(0); // IDM_CLOSE_WINDOW
    EXPECT_FALSE(IsVisible(panel_.Window()));
    PanelMixerState stored{};
    AsOther([&] {
        HKEY key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QVD\\J62", 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD type = 0, size = sizeof(stored);
        EXPECT_EQ(RegQueryValueExW(key, u"Mixer", nullptr, &type, (BYTE*)&stored, &size), ERROR_SUCCESS);
        RegCloseKey(key);
    });
    EXPECT_EQ(stored.strips[STRIP_MONITOR34].levelLeft, level);
}

// The level meter command switches the driver's peak measurement and its check mark follows.
TEST_F(PanelProgram, TheMeterCommandTogglesTheDriversMetersAndItsCheckMark) {
    StartConnected();
    const bool on = DriverSettings().MetersEnabled != 0;
    EXPECT_EQ(MenuChecked(40037), on);
    for (bool want : {!on, on}) {
        Command(40037);
        EXPECT_EQ(DriverSettings().MetersEnabled != 0, want);
        EXPECT_EQ(MenuChecked(40037), want);
    }
}

// A mute toggle mutes its strip's Windows endpoint: the outputs and MASTER their render
// endpoints, the inputs their capture endpoints.
TEST_F(PanelProgram, AMuteToggleMutesItsStripsEndpoint) {
    StartConnected();
    gui::ClickTrayIcon(panel_.Window(), 0x507, WM_LBUTTONDOWN);
    machine_->Advance(100);
    struct Case {
        int strip;
        const wchar_t* subdevice;
        int flow;
    } cases[] = {{STRIP_OUTPUT12, L"QVD_Mixer1", 0}, {STRIP_OUTPUT56, L"QVD_Mixer3", 0},
                 {STRIP_MASTER, L"QVD_Mixer4", 0}, {STRIP_INPUT34, L"QVD_Mixer2", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strip);
        const std::u16string id = Endpoint(c.subdevice, c.flow);
        ASSERT_FALSE(id.empty());
        ASSERT_FALSE(EndpointMuted(id));
        gui::Click(Fader(0x100 + c.strip), 5, 5);
        machine_->Advance(100);
        EXPECT_TRUE(EndpointMuted(id));
        gui::Click(Fader(0x100 + c.strip), 5, 5);
        machine_->Advance(100);
        EXPECT_FALSE(EndpointMuted(id));
    }
}

// A Windows change whose endpoint then cannot be read: the strip keeps its fader's position and
// takes its mute from the driver.
TEST_F(PanelProgram, AnEndpointThatCannotBeReadLeavesTheFaderAndTakesTheDriversMute) {
    StartConnected();
    const std::pair<int, int> before = Shown(kFaderMaster);
    WithDriver([](DeviceList& d) {
        CTL_MIXER_SETTINGS st{};
        d.GetSettings(&st);
        st.Strips[STRIP_MASTER].Mute = 1;
        d.SetSettings(&st);
    });
    const std::u16string master = Endpoint(L"QVD_Mixer4", 0);
    AsOther([&] {
        winsim::coreaudio::FailVolumeActivations(master, 1);
        ASSERT_TRUE(winsim::coreaudio::SetVolumeAsUser(master, -24.0f, -12.0f));
    });
    machine_->Advance(200);
    EXPECT_EQ(Shown(kFaderMaster), before) << "the fader's own position";
    EXPECT_EQ(Checked(0x100 + STRIP_MASTER), 1) << "the driver's mute";
    // The endpoints were found again: the next change is read.
    AsOther([&] { ASSERT_TRUE(winsim::coreaudio::SetVolumeAsUser(master, -24.0f, -12.0f)); });
    machine_->Advance(200);
    EXPECT_EQ(Shown(kFaderMaster), std::make_pair(31, 47));
}

// A loss that only the poll notices (the J62 stops answering but stays plugged, so no removal
// is announced) ends the connection's event threads with it: nothing is left behind.
TEST_F(PanelProgram, ALossOnlyThePollSawEndsTheConnectionsThreads) {
    StartPanel();
    machine_->Advance(1500);
    const size_t unconnected = panel_.process.HandleCount();
    hwmodel::J62Model& j62 = machine_->PlugJ62();
    machine_->Advance(kConnectMs);
    ASSERT_TRUE(Connected());
    ASSERT_GT(panel_.process.HandleCount(), unconnected);
    j62.Disappear();
    machine_->Advance(3000);
    ASSERT_FALSE(Connected());
    EXPECT_EQ(panel_.process.HandleCount(), unconnected) << "the event threads and their events ended";
}

// The driver's settings event (another program's rate lifted the buffer size) is not its closing
// event: the
// panel keeps its status block and stores nothing.
TEST_F(PanelProgram, TheSettingsEventDoesNotDoTheClosingWork) {
    StartConnected();
    ASSERT_EQ(panel_.process.Mappings().size(), 1u);
    // 45 samples at 44100 Hz, then 48000 Hz: the driver lifts the size to 48 and says so.
    WithDriver([](DeviceList& d) {
        ASSERT_TRUE(d.SetBufferSize(45, 1));
        CTL_MIXER_SETTINGS st{};
        d.GetSettings(&st);
        st.SampleRate = 48000;
        d.LoadSettings(&st);
    });
    machine_->Advance(500);
    EXPECT_EQ(DriverBufferSize(), 48u);
    EXPECT_EQ(panel_.process.Mappings().size(), 1u) << "the status block stays mapped";
    bool stored = true;
    AsOther([&] {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QVD\\J62", 0, KEY_READ, &key) != ERROR_SUCCESS) {
            stored = false;
            return;
        }
        stored = RegQueryValueExW(key, u"WinX", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
    });
    EXPECT_FALSE(stored) << "nothing saved";
}

} // namespace
