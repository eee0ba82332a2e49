// `j62sim panel --live`: the panel of a machine running in real time, shown 1:1 in a real X11
// window (under a display or xvfb) with the user's mouse and keyboard forwarded into the
// machine's input, while a J62 is plugged in and an ASIO host streams a tone through it.
#pragma once

#include <string>

namespace j62sim {

struct LiveViewOptions {
    double seconds = 0;   // stop after this long (0: until the X window is closed or Escape+Q)
    std::string png;      // at the end: the bench's PNG of the window as last shown
    double hold = 0;      // at the end: keep the last picture on the X display this long
};

// Whether the X display of $DISPLAY opens: checked before the machine boots.
bool LiveDisplayAvailable();

// Returns 0 when the panel ran and the X window showed it; 1 when no display could be opened.
int RunLiveView(const LiveViewOptions& options);

} // namespace j62sim
