/*
 * Operates the panel program with simulated mouse and keyboard input and checks the outcome from
 * outside: window caption, tray icon, the device's mixer codes, the driver's settings and recorded
 * audio. RunDisconnectedPanel covers a start without a J62 and a second start beside the first;
 * RunPanelDemo takes one panel from connection through fader, menu and cable to unplugging. After
 * input the code advances machine time, so the programs can react before the result is read. Both
 * return 0 only when the window pictures were written and their checks held.
 */
#include "demo_panel.h"

#include <cmath>
#include <cstdio>

#include "asio_host.h"
#include "demo_streaming.h"

#include "hid_mixer.h"
#include "machine.h"
#include "panel_program.h"
#include "gui/winsim_gui.h"
#include "user_process.h"

#include "device_list.h"

namespace j62sim {
namespace {

// Casts each UTF-16 unit to a char, so only ASCII text survives. That is enough for printing
// captions and searching them for an English word.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The defaults are also the answer for a window that no longer exists: no caption, hidden, no tray
// icon.
struct Snapshot {
    std::string caption;
    bool visible = false;
    bool tray = false;
};

// Finds the panel's entries by window handle in the simulator's own lists, so nothing has to run
// inside the panel's process.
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

// The names must stay in the order of HidTarget and cover all its values, since one index picks
// both name and state. The first two targets are the inputs: code 10 prints as +15.0 dB there and
// as -15.0 dB on a monitor or output.
void PrintHardwareMixer(const hwmodel::J62Model& j62) {
    static const char* names[] = {"IN 1-2", "IN 3-4", "MON 1-2", "MON 3-4", "OUT 1-2", "OUT 3-4", "OUT 5-6"};
    const hwmodel::HidMixerState m = j62.HidMixer();
    // Codes in 1.5 dB steps: a gain for the inputs, an attenuation for monitors and outputs.
    printf("  hardware mixer (left channels):");
    for (int t = 0; t < (int)hwmodel::HidTarget::Count; ++t) {
        const auto& c = m[(hwmodel::HidTarget)t];
        const bool gain = t < 2;
        printf("%s %s %+.1f dB%s", t ? "," : "", names[t], (gain ? 1.5 : -1.5) * c.left.code,
               c.left.muted ? " muted" : "");
    }
    printf("\n");
}

// The list is used only inside process.Run, because its device handles belong to that process.
struct MeterProbe::State {
    UserProcess process;
    DeviceList list;
    bool open = false;
};

// When no device answers, open stays false and MetersOn reports -1 without asking the driver.
MeterProbe::MeterProbe() : s_(new State) {
    s_->process = StartProcess("settings probe");
    s_->process.Run([this] {
        s_->open = s_->list.EnsureOpen() > 0;
        if (s_->open)
            s_->list.Select(0);
    });
}

// The devices are closed from within the process that opened them, and only then does that process
// end.
MeterProbe::~MeterProbe() {
    s_->process.Run([this] { s_->list.CloseDevices(); });
    s_->process.Exit();
}

// Gives 1 for on, 0 for off and -1 when no device is open or the settings request fails.
int MeterProbe::MetersOn() {
    int on = -1;
    s_->process.Run([&] {
        CTL_MIXER_SETTINGS settings;
        if (s_->open && s_->list.GetSettings(&settings))
            on = settings.MetersEnabled ? 1 : 0;
    });
    return on;
}

// The result says whether the driver answered, not whether the meters are on.
bool MeterProbe::Report(const char* prefix) {
    const int on = MetersOn();
    if (on < 0)
        printf("%sthe driver does not answer its settings\n", prefix);
    else
        printf("%sdriver meters %s\n", prefix, on ? "on" : "off");
    return on >= 0;
}

// Item rectangles come in screen coordinates. Subtracting the window's corner gives positions
// within the window: an item from 110 to 160 in a window at 100 prints as 10 to 60.
void MeterProbe::PrintMenuBar(const char* prefix, HWND window) {
    s_->process.Run([&] {
        HMENU menu = GetMenu(window);
        RECT frame{};
        GetWindowRect(window, &frame);
        printf("%smenu bar", prefix);
        WCHAR text[64];
        // A window without a menu gives a count of -1, so the loop does not run and only the
        // heading is printed.
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            RECT r{};
            if (!GetMenuItemRect(window, menu, (UINT)i, &r))
                continue;
            const int n = GetMenuStringW(menu, (UINT)i, text, 64, MF_BYPOSITION);
            std::string label;
            // Drops the ampersands that mark the shortcut letters, so a label reads as it does on
            // the bar.
            for (int k = 0; k < n; ++k)
                if (text[k] != u'&')
                    label.push_back((char)text[k]);
            printf(" \"%s\" %ld,%ld-%ld,%ld;", label.c_str(), (long)(r.left - frame.left),
                   (long)(r.top - frame.top), (long)(r.right - frame.left), (long)(r.bottom - frame.top));
        }
        printf("\n");
    });
}

namespace {

// The point of a menu bar item, for a click.
POINT MenuBarItem(HWND window, int item) {
    RECT r{};
    GetMenuItemRect(window, GetMenu(window), (UINT)item, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The pointer moves first because the button calls take no position of their own.
void ClickAt(POINT p) {
    winsim::gui::MoveMouse(p);
    winsim::gui::ButtonDown();
    winsim::gui::ButtonUp();
}

// The shown top-level window the main window owns (the NexaROUTE window), or null.
HWND OwnedWindow(HWND owner) {
    // The parent test leaves out child windows and the style test leaves out hidden ones; the
    // first match in the list wins.
    for (const auto& w : winsim::gui::Windows())
        if (w.Owner == owner && (w.Style & WS_VISIBLE) && !w.Parent)
            return w.Handle;
    return nullptr;
}

// A frequency of 0 means that fewer than two rising crossings were found, as with silence.
struct Heard {
    LONG peak = 0;
    double hertz = 0;
};

// A channel's peak and its frequency by its rising zero crossings.
Heard Listen(const std::vector<int32_t>& samples, double rate) {
    Heard h;
    size_t rising = 0, first = 0, last = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        // Works in 64 bits because the magnitude of the lowest 32-bit sample, 2147483648, does not
        // fit in 32; the min then caps it at 2147483647.
        h.peak = std::max<LONG>(h.peak, (LONG)std::min<int64_t>(std::llabs((int64_t)samples[i]), 0x7FFFFFFF));
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Only the first crossing sets first, while each one moves last, so the pair spans all
            // whole periods heard.
            if (!rising++)
                first = i;
            last = i;
        }
    }
    // Crossings enclose one period fewer than their number. At 48000 Hz, crossings at samples 100,
    // 292 and 484 are two periods in 384 samples, which gives 250 Hz. Requiring two crossings also
    // keeps the divisor above zero.
    if (rising > 1)
        h.hertz = rate * (double)(rising - 1) / (double)(last - first);
    return h;
}

// The J62's inputs as the routing demo plays them: a loud 1 kHz tone on input 1, a quieter
// 250 Hz tone on input 2, so that what reaches an ASIO input names its source.
hwmodel::J62Config RoutingInputs() {
    hwmodel::J62Config config;
    config.inputs = {hwmodel::InputSource::Sine(16384, 1000), hwmodel::InputSource::Sine(4096, 250),
                     hwmodel::InputSource::Silence(), hwmodel::InputSource::Silence()};
    return config;
}

// NexaROUTE from the menu bar, a cable from INPUT 2 to ASIO input 1 drawn with the mouse, and
// an ASIO host that records what the engine then delivers on its inputs 1 and 2.
bool RouteACable(Machine& machine, HWND main, const std::string& png) {
    // Each stage needs the one before: the menu command shows the editor, the drag changes the
    // route, and the host opens only afterwards, so its recording is made with the cable in place.
    ClickAt(MenuBarItem(main, 2)); // "NexaROUTE", a command on the bar
    machine.Advance(200);
    HWND editor = OwnedWindow(main);
    if (!editor) {
        printf("NexaROUTE: the menu command showed no window\n");
        return false;
    }
    // The editor's jacks: INPUT sources at x 52, ASIO destinations at x 274, 23 pixels a row.
    winsim::gui::Drag(editor, 52, 52 + 23 + 6, 274, 52 + 6, 8);
    machine.Advance(300);
    const bool saved = winsim::gui::SaveWindowPng(editor, png);
    printf("NexaROUTE opened from the menu bar; a cable dragged from INPUT 2 to ASIO input 1; picture: %s\n",
           saved ? png.c_str() : "(not written)");
    AsioHostOptions options;
    options.inputs = 2;
    options.outputs = 2;
    AsioHost host(options);
    if (!host.Open()) {
        printf("NexaROUTE: the ASIO host could not open the driver: %s\n", host.Error().c_str());
        return false;
    }
    // Half a second holds about 125 periods of the 250 Hz tone, plenty for the crossing count.
    machine.Advance(500);
    const Heard one = Listen(host.Captured(0), host.sampleRate),
                two = Listen(host.Captured(1), host.sampleRate);
    host.Close();
    // The tones' amplitudes are on a 16-bit scale and the recorded peaks on a 32-bit one, hence
    // the shift: 16384 becomes 2^30, half of full scale or about -6 dB.
    printf("  the J62's inputs: 1 a 1000 Hz tone at %s, 2 a 250 Hz tone at %s\n",
           DbfsText(16384 << 16).c_str(), DbfsText(4096 << 16).c_str());
    printf("  ASIO input 1 hears %.0f Hz at %s, ASIO input 2 hears %.0f Hz at %s\n", one.hertz,
           DbfsText(one.peak).c_str(), two.hertz, DbfsText(two.peak).c_str());
    // Input 1 must have changed to the 250 Hz tone and input 2 must carry it as well, so a cable
    // that took INPUT 2 away from its own destination fails too. The levels are printed but not
    // tested.
    const bool routed = std::fabs(one.hertz - 250) < 5 && std::fabs(two.hertz - 250) < 5;
    printf("  %s\n", routed ? "the engine routes the cable: ASIO input 1 carries INPUT 2"
                            : "the cable did not reach the engine: ASIO input 1 does not carry INPUT 2");
    return saved && routed;
}

} // namespace

// Checks that a second start ends by itself while the first panel's window is brought to the
// front, all with no J62 plugged in.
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
    // Being the foreground window is not enough; it must also be visible, and a null handle fails
    // before the comparison.
    const bool inFront = main && GetForegroundWindow() == main && Look(first).visible;
    const std::string path = options.pngPrefix + "_disconnected.png";
    const bool saved = winsim::gui::SaveWindowPng(main, path);
    RECT frame{};
    GetWindowRect(main, &frame);
    // Client point 0, 0 converted to the screen, less the frame's corner, tells where the client
    // area lies in the saved picture: a frame at 100, 100 with its client origin at 108, 150
    // prints 8, 50.
    POINT client{0, 0};
    ClientToScreen(main, &client);
    RECT inside{};
    GetClientRect(main, &inside);
    printf("window %ld x %ld, client area at %ld, %ld, %ld x %ld\n", (long)(frame.right - frame.left),
           (long)(frame.bottom - frame.top), (long)(client.x - frame.left), (long)(client.y - frame.top),
           (long)inside.right, (long)inside.bottom);
    if (saved)
        printf("window picture: %s\n", path.c_str());
    else
        fprintf(stderr, "j62sim: cannot write %s\n", path.c_str());
    first.Quit();
    return secondExit >= 0 && inFront && saved ? 0 : 1;
}

int RunPanelDemo(const PanelDemoOptions& options) {
    MachineOptions mo;
    mo.HidClass = true;
    Machine machine(mo);
    machine.InstallPackage();
    // Null for an unplugged start; the branch below then plugs the device in, so the pointer is
    // set before the mixer is first read.
    hwmodel::J62Model* j62 = options.startUnplugged ? nullptr : &machine.PlugJ62(RoutingInputs());
    winsim::user::ProcessOptions po;
    po.Administrator = true; // its stored state goes to HKEY_LOCAL_MACHINE
    PanelProgram panel = StartPanel(options.factoryDefault ? u"/default" : u"", po);
    machine.Advance(200);
    Print("started:", panel);
    if (!j62) {
        machine.Advance(2000);
        Print("2 s later, unplugged:", panel);
        j62 = &machine.PlugJ62(RoutingInputs());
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
    // Comes from the device model, so comparing it with the print before the drag shows whether
    // the fader move got as far as the hardware.
    PrintHardwareMixer(*j62);
    // A second process with its own handle, so it reports what the driver holds and not what the
    // panel displays. Declared after the machine and the panel, it is destroyed before them.
    MeterProbe probe;
    probe.Report("  ");
    // Config > Audio Level Meter: a click on Config opens its menu, Up takes its last item.
    ClickAt(MenuBarItem(main, 1));
    machine.Advance(100);
    const std::string menu = options.pngPrefix + "_config_menu.png";
    // Taken before the keys are pressed, while the menu is still open.
    bool saved = winsim::gui::SaveWindowPng(main, menu);
    winsim::gui::PressKey(VK_UP);
    winsim::gui::PressKey(VK_RETURN);
    machine.Advance(500);
    printf("Config > Audio Level Meter chosen, picture of the open menu: %s\n", menu.c_str());
    probe.Report("  ");
    const std::string connected = options.pngPrefix + "_connected.png";
    // The call stands left of the && so that the picture is written even when an earlier one
    // failed; one failure still keeps saved false.
    saved = winsim::gui::SaveWindowPng(main, connected) && saved;
    const bool routed = RouteACable(machine, main, options.pngPrefix + "_nexaroute.png");
    machine.UnplugJ62();
    machine.Advance(2000);
    Print("J62 unplugged:", panel);
    const std::string unplugged = options.pngPrefix + "_unplugged.png";
    saved = winsim::gui::SaveWindowPng(main, unplugged) && saved;
    if (saved)
        printf("window pictures: %s, %s\n", connected.c_str(), unplugged.c_str());
    else
        fprintf(stderr, "j62sim: cannot write %s or %s\n", connected.c_str(), unplugged.c_str());
    // Looks at the caption while the panel is still running, since Quit follows. After the
    // unplugging it must contain "Disable".
    const bool ok = saved && routed && Look(panel).caption.find("Disable") != std::string::npos;
    panel.Quit();
    return ok ? 0 : 1;
}

} // namespace j62sim
