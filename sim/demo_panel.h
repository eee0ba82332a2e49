// The control panel on the machine, as `j62sim panel` runs it.
#pragma once
#include <memory>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace hwmodel {
class J62Model;
}

namespace j62sim {

struct PanelDemoOptions {
    std::string pngPrefix = "j62pan"; // <prefix>_connected.png and <prefix>_unplugged.png
    bool factoryDefault = false;      // started with "/default"
    bool startUnplugged = false;      // the J62 is plugged in two seconds after the start
    bool disconnected = false;        // no J62 ever: a second start shows the first's window
};

// Starts J62Pan as a user process, connects the J62, opens the window from the tray icon,
// moves OUTPUT 1-2's fader with the mouse, unplugs the J62 and prints what the window, the tray
// and the hardware mixer show at each step; the window goes to PNG files. Returns 0 when the
// panel connected.
int RunPanelDemo(const PanelDemoOptions& options = {});

// With options.disconnected: the panel starts with no J62, a second start brings the first's
// window forward and ends; <prefix>_disconnected.png holds that whole window, frame, caption
// and menu bar included. Returns 0 when the second start ended and the
// first's window was shown in front.
int RunDisconnectedPanel(const PanelDemoOptions& options);

// A process of the machine that asks the driver for its settings as any client may (without
// mapping the status block, whose panel mapping is the panel's own): whether its meters are
// on; and the items of a window's menu bar.
class MeterProbe {
  public:
    MeterProbe();
    ~MeterProbe();
    // "driver meters on" or "off" on one line; false when the driver does not answer.
    bool Report(const char* prefix);
    int MetersOn(); // 1, 0, or -1 when the driver does not answer
    // The items of the window's menu bar, as GetMenuItemRect answers them, in window coordinates.
    void PrintMenuBar(const char* prefix, HWND window);

    struct State;

  private:
    std::unique_ptr<State> s_;
};

// One line: the left channel's level in dB (and "muted") of each of the hardware mixer's faders.
void PrintHardwareMixer(const hwmodel::J62Model& j62);

} // namespace j62sim
