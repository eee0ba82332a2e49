// J62Pan as a user starts it on the machine: the program image in a process of its own, its
// hidden main window, the tray icon, the strips over the panel picture, the J62 coming and
// going; what the hardware mixer received, the driver's settings and the stored values agree
// with what the window shows. PNGs of the window go to the test's working folder.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "machine.h"
#include "hid_mixer.h"
#include "panel_program.h"
#include "gui/winsim_gui.h"
#include "device_list.h"

namespace {

namespace gui = winsim::gui;

constexpr int kStripX[8] = {25, 90, 167, 232, 309, 374, 439, 516};
constexpr int kStripY[8] = {83, 83, 59, 59, 59, 59, 59, 59};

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
    gui::SaveWindowPng(panel_.Window(), "panel_connected.png");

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
    gui::SaveWindowPng(panel_.Window(), "panel_disconnected.png");

    // Replugged: connected again, the level the user set goes to the new device.
    j62_ = &machine_->PlugJ62();
    machine_->Advance(1000 + 3000 + 2000 + 500);
    EXPECT_EQ(TrayIconsOfPanel(), 1);
    EXPECT_TRUE(Visible(Control(0x204)));
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out12Level].left.code, 31 - LOWORD(pos) / 2);
}

} // namespace
