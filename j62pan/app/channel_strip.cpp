/*
 * Creates the child windows of one strip and drives them with window messages. The constructor
 * chooses by kind which controls exist and how tall they are; a handle left NULL marks a control
 * the strip lacks, and the later methods test it before they send. Fader position and mute are not
 * kept in the object but asked of the controls, while text holds the last level text sent.
 */
#include "channel_strip.h"

#include <string.h>

#include "toolkit.h"

// Indexed by strip kind. The two input strips start 24 pixels lower, and their faders are 24
// shorter, so that all faders end at the same height: 83 + 153 = 59 + 177 = 236.
const StripPlace StripPlaces[STRIP_COUNT] = {{25, 83},  {90, 83},  {167, 59}, {232, 59},
                                             {309, 59}, {374, 59}, {439, 59}, {516, 59}};

namespace {

bool IsInput(int kind) { return kind == STRIP_INPUT12 || kind == STRIP_INPUT34; }
// Relies on the order of the STRIP_ constants; the constructor has already turned away a negative
// kind, which would pass the first test.
bool HasMeters(int kind) { return kind <= STRIP_INPUT34 || (kind >= STRIP_OUTPUT12 && kind <= STRIP_OUTPUT56); }

} // namespace

CChannelStrip::CChannelStrip(HINSTANCE instance, HWND parent, int x, int y, int k)
    : kind(k), sourceIndicator(NULL), fader(NULL), levelText(NULL), muteToggle(NULL), leftMeter(NULL),
      rightMeter(NULL) {
    memset(text, 0, sizeof(text));
    // The handles stay NULL for such a kind, so the other methods do nothing or return 0.
    if (k < 0 || k > 7) return;
    const bool input = IsInput(k);
    // The pictures stand in the order of the source numbers DecodeStatusFlags stores: for inputs
    // 1-2 the fourth one is source 3, the microphone with 48 V.
    if (k == STRIP_INPUT12)
        sourceIndicator = CreateState4(instance, parent, IDC_SOURCE + k, x - 4, y - 24, _CRT_WIDE("IDB_MIC_STATUS"),
                                       _CRT_WIDE("IDB_LINE_STATUS"), _CRT_WIDE("IDB_HIZ_STATUS"), _CRT_WIDE("IDB_MIC_48_STATUS"), 1);
    else if (k == STRIP_INPUT34)
        sourceIndicator = CreateState4(instance, parent, IDC_SOURCE + k, x - 4, y - 24, _CRT_WIDE("IDB_HIZ_STATUS"),
                                       _CRT_WIDE("IDB_LINE_STATUS"), _CRT_WIDE("IDB_PHONO_STATUS"), _CRT_WIDE("IDB_HIZ_STATUS"), 1);
    fader = CreateDblVS(instance, parent, IDC_FADER + k, x, y, 34, input ? 153 : 177, 0,
                        input ? STRIP_INPUT_MAX_LEVEL : STRIP_LEVEL_MAX_LEVEL, NULL, _CRT_WIDE("IDB_FADER_OFF"),
                        _CRT_WIDE("IDB_FADER_ON"), _CRT_WIDE("IDB_FADER_OFF"), _CRT_WIDE("IDB_FADER_ON"), NULL);
    levelText = CreateTextBtn(instance, parent, IDC_LEVELTEXT + k, x - 3, input ? y + 154 : y + 178, 37, 14,
                              RGB(0, 0, 0), 0xDBDBDB, 0xDBDBDB, RGB(0, 0, 0), _CRT_WIDE("Mute"));
    muteToggle = CreateTogle(instance, parent, IDC_MUTE + k, x + 8, input ? y + 176 : y + 200, _CRT_WIDE("IDB_MUTE_ON"),
                             _CRT_WIDE("IDB_MUTE_OFF"));
    if (HasMeters(k)) {
        const WCHAR* lit = input ? _CRT_WIDE("IDB_PEAK_IN") : _CRT_WIDE("IDB_PEAK_OUT");
        const int w = input ? 11 : 9, h = input ? 119 : 143;
        // Both meters get the same control id, so they can only be told apart by their handles.
        leftMeter = CreatePeakMono(instance, parent, IDC_METER + k, x - 10, y + 17, w, h, NULL, lit);
        rightMeter = CreatePeakMono(instance, parent, IDC_METER + k, x + 34, y + 17, w, h, NULL, lit);
    }
}

void CChannelStrip::UpdatePosition(int k, int left, int right, int mute) {
    // Left goes in the low word and right in the high word.
    if (fader) SendMessageW(fader, SBM_SETPOS, MAKELONG(left, right), MAKELONG(left, right));
    if (levelText) {
        FormatLevelText(k, left, text);
        SendMessageW(levelText, WM_SETTEXT, 0, (LPARAM)text);
    }
    if (muteToggle) SendMessageW(muteToggle, BM_SETCHECK, (WPARAM)mute, 0);
}

int CChannelStrip::GetMute() { return muteToggle ? (int)SendMessageW(muteToggle, BM_GETCHECK, 0, 0) : 0; }

void CChannelStrip::SetFaderPosition(int left, int right) {
    if (fader) SendMessageW(fader, SBM_SETPOS, MAKELONG(left, right), MAKELONG(left, right));
}

void CChannelStrip::SetLevelText(const WCHAR* t) {
    size_t i = 0;
    // Stops at 31 characters to leave room for the terminator in text[32]; a longer text is cut.
    for (; t[i] && i < 31; ++i) text[i] = t[i];
    text[i] = 0;
    if (levelText) SendMessageW(levelText, WM_SETTEXT, 0, (LPARAM)text);
}

void CChannelStrip::SetMuteCheck(int mute) {
    if (muteToggle) SendMessageW(muteToggle, BM_SETCHECK, (WPARAM)mute, 0);
}

void CChannelStrip::SetSourceCheck(int source) {
    if (sourceIndicator) SendMessageW(sourceIndicator, BM_SETCHECK, (WPARAM)source, 0);
}

void CChannelStrip::Show(int cmdShow) {
    HWND controls[6] = {sourceIndicator, fader, levelText, muteToggle, leftMeter, rightMeter};
    for (HWND c : controls)
        if (c) ShowWindow(c, cmdShow);
}

void CChannelStrip::SetMeterLevels(int left, int right) {
    if (leftMeter) SendMessageW(leftMeter, CTLM_SETLEVEL, 0, left);
    if (rightMeter) SendMessageW(rightMeter, CTLM_SETLEVEL, 0, right);
}

LONG CChannelStrip::GetFaderPosition() { return fader ? (LONG)SendMessageW(fader, SBM_GETPOS, 0, 0) : 0; }
