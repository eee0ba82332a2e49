// The live view: the machine in real time, the panel's window copied into the X11 window
// (live_x11.cpp) after every step of the clock, its input turned into the bench's injected
// mouse and keys.
#include "live_view.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "asio_host.h"
#include "demo_panel.h"
#include "live_x11.h"
#include "machine.h"
#include "panel_program.h"
#include "gui/winsim_gui.h"

namespace j62sim {
namespace {

std::string Utf8(const std::u16string& s) {
    return winsim::Utf8FromWide(std::wstring(s.begin(), s.end()));
}

std::u16string Caption(HWND hwnd) {
    for (const auto& w : winsim::gui::Windows())
        if (w.Handle == hwnd) return w.Text;
    return {};
}

bool FindWindowRect(HWND hwnd, RECT* rect) {
    for (const auto& w : winsim::gui::Windows())
        if (w.Handle == hwnd) {
            *rect = w.Rect;
            return true;
        }
    return false;
}

// The view's input into the machine: its positions are the panel window's, 1:1.
// Returns false when the user closed the view.
bool ForwardInput(LiveWindow& view, HWND panel) {
    using winsim::gui::MouseButton;
    bool running = true;
    for (const LiveInput& in : view.Input()) {
        RECT r{};
        if (!FindWindowRect(panel, &r)) continue;
        const POINT at{r.left + in.x, r.top + in.y};
        const MouseButton button = in.button == 1 ? MouseButton::Right : in.button == 2 ? MouseButton::Middle : MouseButton::Left;
        switch (in.kind) {
        case LiveInput::Move: winsim::gui::MoveMouse(at); break;
        case LiveInput::ButtonDown: winsim::gui::MoveMouse(at); winsim::gui::ButtonDown(button); break;
        case LiveInput::ButtonUp: winsim::gui::MoveMouse(at); winsim::gui::ButtonUp(button); break;
        case LiveInput::Wheel: winsim::gui::MoveMouse(at); winsim::gui::Wheel(in.wheel * WHEEL_DELTA); break;
        case LiveInput::KeyDown: winsim::gui::KeyDown(in.vk); break;
        case LiveInput::KeyUp: winsim::gui::KeyUp(in.vk); break;
        case LiveInput::Close: running = false; break;
        }
    }
    return running;
}

} // namespace

bool LiveDisplayAvailable() {
    return DisplayOpens();
}

int RunLiveView(const LiveViewOptions& options) {
    MachineOptions mo;
    mo.Time = winsim::TimeMode::Real;
    mo.HidClass = true;
    Machine machine(mo);
    machine.InstallPackage();
    hwmodel::J62Model& j62 = machine.PlugJ62();
    winsim::user::ProcessOptions po;
    po.Administrator = true;
    PanelProgram panel = StartPanel(u"", po);
    // The panel finds the J62 and synchronises with it: its caption then names the firmware.
    HWND main = nullptr;
    for (int waited = 0; waited < 15000; waited += 100) {
        machine.Advance(100);
        main = panel.Window();
        if (main && Caption(main).find(u"F/W") != std::u16string::npos) break;
    }
    if (!main) {
        fprintf(stderr, "live view: the panel has no main window\n");
        panel.Quit();
        return 1;
    }
    winsim::gui::ClickTrayIcon(main, 0x507, WM_LBUTTONDOWN); // the tray icon opens the window
    machine.Advance(100);

    // A 1 kHz tone on every output of an ASIO host, so the meters move.
    AsioHostOptions ho;
    ho.generator = [](uint64_t n, int c) {
        const double phase = 2.0 * M_PI * 1000.0 * (double)n / 44100.0 + c * 0.3;
        return (int32_t)(std::sin(phase) * 0.5 * 2147483647.0);
    };
    AsioHost host(ho);
    const bool streaming = host.Open();
    printf("live view: ASIO host %s\n", streaming ? "streaming a 1 kHz tone" : ("not streaming: " + host.Error()).c_str());

    int w = 0, h = 0;
    std::vector<uint32_t> pixels = winsim::gui::WindowPixels(main, &w, &h, false);
    LiveWindow view;
    std::u16string title = Caption(main);
    if (!view.Open(w, h, Utf8(title).c_str())) {
        fprintf(stderr, "live view: no X display (set DISPLAY, or run under xvfb-run)\n");
        if (streaming) host.Close();
        panel.Quit();
        return 1;
    }
    if (!view.TrueColor24()) fprintf(stderr, "live view: the display is not 24-bit TrueColor; colours may be wrong\n");
    RECT frame{};
    FindWindowRect(main, &frame);
    POINT client{0, 0};
    ClientToScreen(main, &client);
    printf("live view: caption \"%s\" (the X window's title)\n", Utf8(title).c_str());
    printf("live view: the panel's window, %d x %d, on the X display; its client area at %ld, %ld\n", w, h,
           (long)(client.x - frame.left), (long)(client.y - frame.top));
    MeterProbe probe;
    probe.PrintMenuBar("live view: ", main);
    PrintHardwareMixer(j62);
    probe.Report("live view: ");
    fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    double reported = 0;
    bool running = true;
    while (running) {
        running = ForwardInput(view, main);
        machine.Advance(16); // about 60 pictures a second
        pixels = winsim::gui::WindowPixels(main, &w, &h, false);
        view.Show(pixels, w, h);
        const std::u16string now = Caption(main);
        if (now != title && !now.empty()) {
            title = now;
            view.SetTitle(Utf8(title).c_str());
            printf("live view: caption \"%s\" (the X window's title)\n", Utf8(title).c_str());
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= reported + 1) { // once a second: what the driver measures
            reported = elapsed;
            probe.Report("live view: ");
            fflush(stdout);
        }
        if (options.seconds > 0 && elapsed >= options.seconds) running = false;
        if (!panel.Window()) running = false; // the user quit the panel
    }
    // The last picture stays on the display (the machine's clock no longer moves) for a
    // screenshot beside the bench's own PNG of it.
    if (!options.png.empty() && panel.Window()) {
        winsim::gui::SavePng(pixels, w, h, options.png);
        printf("live view: the bench's picture of the window in %s\n", options.png.c_str());
    }
    PrintHardwareMixer(j62);
    probe.Report("live view: ");
    printf("live view: frozen\n");
    fflush(stdout);
    if (options.hold > 0) std::this_thread::sleep_for(std::chrono::duration<double>(options.hold));
    if (streaming) host.Close();
    if (panel.Window()) panel.Quit();
    return 0;
}

} // namespace j62sim
