#include "demo_panel.h"

#include <cstdio>

#include "hid_mixer.h"
#include "machine.h"
#include "panel_program.h"
#include "gui/winsim_gui.h"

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
    const std::string connected = options.pngPrefix + "_connected.png";
    bool saved = winsim::gui::SaveWindowPng(main, connected);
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
