// CChannelStrip: one channel strip of the main window, a group of skinned controls (source
// indicator, dual fader, level text, mute toggle, two level meters) at the strip's place on the
// panel picture. It is the window side of the mixer panel's CStripView.
#pragma once

#include <windows.h>

#include "mixer_panel.h"

// Control ids: kind << 8 | strip.
#define IDC_MUTE 0x100
#define IDC_FADER 0x200
#define IDC_LEVELTEXT 0x300
#define IDC_SOURCE 0x400
#define IDC_METER 0xE00

class CChannelStrip final : public CStripView {
public:
    // Creates the strip's controls (none for a kind above 7) as children of parent.
    CChannelStrip(HINSTANCE instance, HWND parent, int x, int y, int kind);

    // Screen only: fader, level text (of the left level) and mute toggle.
    void UpdatePosition(int kind, int left, int right, int mute);
    int GetMute();

    // CStripView
    void SetFaderPosition(int left, int right) override;
    void SetLevelText(const WCHAR* text) override;
    void SetMuteCheck(int mute) override;
    void SetSourceCheck(int source) override;
    bool HasSourceIndicator() const override { return sourceIndicator != NULL; }
    int GetMuteCheck() override { return GetMute(); }
    void Show(int cmdShow) override;
    void SetMeterLevels(int left, int right) override;
    LONG GetFaderPosition() override;

    int kind;
    HWND sourceIndicator;
    HWND fader;
    HWND levelText;
    HWND muteToggle;
    HWND leftMeter;
    HWND rightMeter;
    WCHAR text[32];
};

// The strips' places on the main window (client coordinates).
struct StripPlace {
    int x, y;
};
extern const StripPlace StripPlaces[STRIP_COUNT];
