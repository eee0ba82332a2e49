// The X11 side of the live view, apart from the Windows headers (Xlib's macros clash with
// them): one window showing a picture, and the user's input read back from it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace j62sim {

struct LiveInput {
    enum Kind { Move, ButtonDown, ButtonUp, Wheel, KeyDown, KeyUp, Close } kind = Move;
    int x = 0, y = 0;   // in the window
    int button = 0;     // 0 left, 1 right, 2 middle
    int wheel = 0;      // +1 away from the user, -1 toward
    unsigned vk = 0;    // Windows virtual key
};

// Whether $DISPLAY names a display that opens.
bool DisplayOpens();

class LiveWindow {
public:
    LiveWindow();
    ~LiveWindow();
    // Opens the display of $DISPLAY and maps a window of that size at 0, 0; false without one.
    bool Open(int width, int height, const char* title);
    bool TrueColor24() const;
    void SetTitle(const char* title); // UTF-8
    // Pixels 0x00RRGGBB, top row first; the window follows the picture's size.
    void Show(const std::vector<uint32_t>& pixels, int width, int height);
    // The input that arrived since the last call.
    std::vector<LiveInput> Input();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace j62sim
