#include "demo_panel.h"

#include <cstdio>

#include "hid_mixer.h"
#include "machine.h"
#include "panel_program.h"
#include "gui/winsim_gui.h"
#include "user_process.h"

#include "device_list.h"

namespace j62sim {
namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

struct Snapshot {
    std::string caption;
    bool visible = false;
    bool tray = false;
};

Snapshot Look(const PanelProgram& panel) {
    Snapshot s;
    HWND main = panel.Window();
    for (const auto& w : winsim::gui::Windows())
        if (w.Handle == main) {
            s.caption = Narrow(w.Text);
            s.visible = (w.Style & WS_VISIBLE) != 0;
        }
    for (const auto& t : winsim::gui::TrayIcons())
        if (t.Owner == main) s.tray = true;
    return s;
}

void Print(const char* when, const PanelProgram& panel) {
    const Snapshot s = Look(panel);
    printf("%-28s caption \"%s\", window %s, tray icon %s\n", when, s.caption.c_str(), s.visible ? "shown" : "hidden",
           s.tray ? "present" : "absent");
}

} // namespace

void PrintHardwareMixer(const hwmodel::J62Model& j62) {
    static const char* names[] = {"IN 1-2", "IN 3-4", "MON 1-2", "MON 3-4", "OUT 1-2", "OUT 3-4", "OUT 5-6"};
    const hwmodel::HidMixerState m = j62.HidMixer();
    printf("  hardware mixer:");
    for (int t = 0; t < (int)hwmodel::HidTarget::Count; ++t) {
        const auto& c = m[(hwmodel::HidTarget)t];
        printf(" %s %d%s", names[t], c.left.code, c.left.muted ? "m" : "");
    }
    printf("\n");
}

struct MeterProbe::State {
    UserProcess process;
    DeviceList list;
    bool open = false;
};

MeterProbe::MeterProbe() : s_(new State) {
    s_->process = StartProcess("settings probe");
    s_->process.Run([this] {
        s_->open = s_->list.EnsureOpen() > 0;
        if (s_->open) s_->list.Select(0);
    });
}

MeterProbe::~MeterProbe() {
    s_->process.Run([this] { s_->list.CloseDevices(); });
    s_->process.Exit();
}

int MeterProbe::MetersOn() {
    int on = -1;
    s_->process.Run([&] {
        CTL_MIXER_SETTINGS settings;
        if (s_->open && s_->list.GetSettings(&settings)) on = settings.MetersEnabled ? 1 : 0;
    });
    return on;
}

bool MeterProbe::Report(const char* prefix) {
    const int on = MetersOn();
    if (on < 0) printf("%sthe driver does not answer its settings\n", prefix);
    else printf("%sdriver meters %s\n", prefix, on ? "on" : "off");
    return on >= 0;
}

void MeterProbe::PrintMenuBar(const char* prefix, HWND window) {
    s_->process.Run([&] {
        HMENU menu = GetMenu(window);
        RECT frame{};
        GetWindowRect(window, &frame);
        printf("%smenu bar", prefix);
        WCHAR text[64];
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            RECT r{};
            if (!GetMenuItemRect(window, menu, (UINT)i, &r)) continue;
            const int n = GetMenuStringW(menu, (UINT)i, text, 64, MF_BYPOSITION);
            std::string label;
            for (int k = 0; k < n; ++k)
                if (text[k] != u'&') label.push_back((char)text[k]);
            printf(" \"%s\" %ld,%ld-%ld,%ld;", label.c_str(), (long)(r.left - frame.left), (long)(r.top - frame.top),
                   (long)(r.right - frame.left), (long)(r.bottom - frame.top));
        }
        printf("\n");
    });
}

int RunDisconnectedPanel(const PanelDemoOptions& options) {
    MachineOptions mo;
    mo.HidClass = true;
    Machine machine(mo);
    machine.InstallPackage();
    winsim::user::ProcessOptions po;
    po.Administrator = true;
    PanelProgram first = StartPanel(u"", po);
    machine.Advance(2000);
    Print("started, no J62:", first);
    PanelProgram second = StartPanel(u"", po);
    const int secondExit = second.Wait();
    machine.Advance(200);
    printf("second start: ended with %d\n", secondExit);
    Print("first, brought forward:", first);
    HWND main = first.Window();
    const bool inFront = main && GetForegroundWindow() == main && Look(first).visible;
    const std::string path = options.pngPrefix + "_disconnected.png";
    const bool saved = winsim::gui::SaveWindowPng(main, path);
    RECT frame{};
    GetWindowRect(main, &frame);
    POINT client{0, 0};
    ClientToScreen(main, &client);
    RECT inside{};
    GetClientRect(main, &inside);
    printf("window %ld x %ld, client area at %ld, %ld, %ld x %ld\n", (long)(frame.right - frame.left),
           (long)(frame.bottom - frame.top), (long)(client.x - frame.left), (long)(client.y - frame.top), (long)inside.right,
           (long)inside.bottom);
    if (saved) printf("window picture: %s\n", path.c_str());
    else fprintf(stderr, "j62sim: cannot write %s\n", path.c_str());
    first.Quit();
    return secondExit >= 0 && inFront && saved ? 0 : 1;
}

int RunPanelDemo(const PanelDemoOptions& options) {
    MachineOptions mo;
    mo.HidClass = true;
    Machine machine(mo);
    machine.InstallPackage();
    hwmodel::J62Model* j62 = options.startUnplugged ? nullptr : &machine.PlugJ62();
    winsim::user::ProcessOptions po;
    po.Administrator = true; // its stored state goes to HKEY_LOCAL_MACHINE
    PanelProgram panel = StartPanel(options.factoryDefault ? u"/default" : u"", po);
    machine.Advance(200);
    Print("started:", panel);
    if (!j62) {
        machine.Advance(2000);
        Print("2 s later, unplugged:", panel);
        j62 = &machine.PlugJ62();
    }
    machine.Advance(7000);
    Print("J62 connected:", panel);
    HWND main = panel.Window();
    winsim::gui::ClickTrayIcon(main, 0x507, WM_LBUTTONDOWN);
    machine.Advance(100);
    Print("tray icon clicked:", panel);
    PrintHardwareMixer(*j62);
    // OUTPUT 1-2's fader (client 309, 59; 34 x 177) pulled down to about two thirds.
    winsim::gui::Drag(main, 309 + 17, 59 + 5, 309 + 17, 59 + 60);
    machine.Advance(200);
    Print("OUTPUT 1-2 fader moved:", panel);
    PrintHardwareMixer(*j62);
    MeterProbe probe;
    probe.Report("  ");
    // Config > Audio Level Meter: a click on Config opens its menu, Up takes its last item.
    RECT config{};
    GetMenuItemRect(main, GetMenu(main), 1, &config);
    winsim::gui::MoveMouse(POINT{(config.left + config.right) / 2, (config.top + config.bottom) / 2});
    winsim::gui::ButtonDown();
    winsim::gui::ButtonUp();
    machine.Advance(100);
    const std::string menu = options.pngPrefix + "_config_menu.png";
    bool saved = winsim::gui::SaveWindowPng(main, menu);
    winsim::gui::PressKey(VK_UP);
    winsim::gui::PressKey(VK_RETURN);
    machine.Advance(500);
    printf("Config > Audio Level Meter chosen, picture of the open menu: %s\n", menu.c_str());
    probe.Report("  ");
    const std::string connected = options.pngPrefix + "_connected.png";
    saved = winsim::gui::SaveWindowPng(main, connected) && saved;
    machine.UnplugJ62();
    machine.Advance(2000);
    Print("J62 unplugged:", panel);
    const std::string unplugged = options.pngPrefix + "_unplugged.png";
    saved = winsim::gui::SaveWindowPng(main, unplugged) && saved;
    if (saved) printf("window pictures: %s, %s\n", connected.c_str(), unplugged.c_str());
    else fprintf(stderr, "j62sim: cannot write %s or %s\n", connected.c_str(), unplugged.c_str());
    const bool ok = saved && Look(panel).caption.find("Disable") != std::string::npos;
    panel.Quit();
    return ok ? 0 : 1;
}

} // namespace j62sim
