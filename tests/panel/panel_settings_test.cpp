// The mixer record: its defaults, the check of a stored record field by field, the level texts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "mixer_panel.h"
#include "panel_settings.h"

namespace {

TEST(PanelMixerRecord, DefaultsAreThoseOfTheTable) {
    SetMixerDefaults();
    const PanelMixerState& d = CurrentMixerState;
    for (int s : {STRIP_INPUT12, STRIP_INPUT34}) {
        EXPECT_EQ(d.strips[s].mute, 0);
        EXPECT_EQ(d.strips[s].source, 1);
        EXPECT_EQ(d.strips[s].levelLeft, 0);
        EXPECT_EQ(d.strips[s].levelRight, 0);
    }
    for (int s : {STRIP_MONITOR12, STRIP_MONITOR34}) {
        EXPECT_EQ(d.strips[s].mute, 1);
        EXPECT_EQ(d.strips[s].levelLeft, 46);
    }
    for (int s = STRIP_OUTPUT12; s <= STRIP_MASTER; ++s) {
        EXPECT_EQ(d.strips[s].mute, 0);
        EXPECT_EQ(d.strips[s].source, 0);
        EXPECT_EQ(d.strips[s].levelRight, 63);
    }
    EXPECT_EQ(d.wheelStep, 1);
    PanelMixerState copy = d;
    EXPECT_EQ(ValidateMixerState(&copy), 0) << "the defaults pass the check";
}

// A damaged record never makes the device louder: a level outside its range goes to the nearer
// end (below the range is the quietest position, not the default), a strange mute stays muted.
TEST(PanelMixerRecord, AStoredRecordOutOfRangeIsClampedFieldByField) {
    PanelMixerState s = MixerDefaults();
    s.strips[STRIP_INPUT12] = StripState{1, 3, 31, 30}; // all valid
    s.strips[STRIP_INPUT34] = StripState{2, 3, -2, 32};  // mute 2, source 3 (not an inputs 3-4 state), levels out
    s.strips[STRIP_MONITOR12] = StripState{0, 1, 64, 63}; // source on a strip without indicator, 64
    s.strips[STRIP_OUTPUT12] = StripState{0, 0, -65, INT32_MAX}; // a -96 dB endpoint imported, and the top
    s.strips[STRIP_MASTER] = StripState{-1, 0, 63, INT32_MIN};
    s.wheelStep = 3;
    EXPECT_EQ(ValidateMixerState(&s), 4 + 2 + 2 + 2 + 1);
    EXPECT_EQ(s.strips[STRIP_INPUT12].source, 3);
    EXPECT_EQ(s.strips[STRIP_INPUT12].levelLeft, 31);
    const StripState in34 = s.strips[STRIP_INPUT34];
    EXPECT_EQ(in34.mute, 1);
    EXPECT_EQ(in34.source, 1);
    EXPECT_EQ(in34.levelLeft, 0);
    EXPECT_EQ(in34.levelRight, 31);
    EXPECT_EQ(s.strips[STRIP_MONITOR12].source, 0);
    EXPECT_EQ(s.strips[STRIP_MONITOR12].levelLeft, 63);
    EXPECT_EQ(s.strips[STRIP_MONITOR12].levelRight, 63);
    EXPECT_EQ(s.strips[STRIP_OUTPUT12].levelLeft, 0) << "the quietest end, not the 0 dB default";
    EXPECT_EQ(s.strips[STRIP_OUTPUT12].levelRight, 63);
    EXPECT_EQ(s.strips[STRIP_MASTER].mute, 1);
    EXPECT_EQ(s.strips[STRIP_MASTER].levelRight, 0);
    EXPECT_EQ(s.wheelStep, 1);
    for (int w : {1, 2, 4, 8}) {
        s.wheelStep = w;
        EXPECT_EQ(ValidateMixerState(&s), 0);
    }
}

std::string Text(int kind, int position) {
    WCHAR text[32];
    for (auto& c : text) c = u'#';
    text[31] = 0;
    FormatLevelText(kind, position, text);
    return std::string(text, text + std::char_traits<char16_t>::length(text));
}

TEST(PanelLevelText, AsTheStripsShowThem) {
    EXPECT_EQ(Text(0, 31), "+22.5dB");
    EXPECT_EQ(Text(0, 0), "0dB");
    EXPECT_EQ(Text(1, 1), "0dB");
    EXPECT_EQ(Text(2, 46), "0dB");
    EXPECT_EQ(Text(2, 63), "+12.0dB");
    EXPECT_EQ(Text(3, 0), "-34.5dB");
    EXPECT_EQ(Text(4, 63), "0dB");
    EXPECT_EQ(Text(4, 0), "-46.5dB");
    EXPECT_EQ(Text(7, -65), "-94.5dB");
    EXPECT_EQ(Text(7, INT32_MIN).size(), 9u) << "cut to 10 characters with the terminator";
    EXPECT_EQ(Text(8, 10), std::string(31, '#')) << "a kind above 7 leaves the text";
}

} // namespace
