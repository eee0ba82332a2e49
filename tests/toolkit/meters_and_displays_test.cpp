// The stereo meter, the number display and the label.
#include "toolkit_fixture.h"

namespace toolkit_test {
namespace {

class MetersAndDisplaysTest : public ToolkitTest {};

// Controls here are 30 x 150 with a 143-row lit picture placed 3 rows down. Levels are
// percentages, so each bar's boundary row has to be worked out from the picture height.
TEST_F(MetersAndDisplaysTest, StereoMeterLightsEachBarFromTheBottom) {
  InApp([&] {
    // 30 x 150 cut from the panel, lit picture 9 x 143: bars at x 9..17 and 19..27, from y 3.
    HWND meter = CreatePeak(instance(), parent(), 0xE10, 300, 70, 30, 150, nullptr, TEXT("IDB_PEAK_OUT"));
    ASSERT_NE(meter, nullptr);
    HBITMAP lit = LoadCachedBitmap(instance(), TEXT("IDB_PEAK_OUT"));
    // The first paint puts the panel picture on the meter. The loop below reads through GetDC
    // without pumping, so each new level must be drawn while CTLM_SETLEVEL is being handled.
    PixelAt(meter, 0, 0);
    // The cuts are the dark rows above the lit part, 143 minus the truncated level * 143 / 100.
    // Level 50 gives 71 lit rows and a cut of 72; level 25 gives 35 and 108. Levels clamp to
    // 0..100, so 180 lights the whole bar and -30 none of it.
    struct Case {
      int left, right, leftCut, rightCut;
    } cases[] = {{50, 0, 72, 143}, {100, 100, 0, 0}, {0, 25, 143, 108}, {180, -30, 0, 143}};
    for (const Case &c : cases) {
      // Both levels share one LPARAM as 16-bit halves. -30 travels as 0xFFE2 and ends as a dark
      // bar only if the meter reads the half as signed.
      SendMessageW(meter, CTLM_SETLEVEL, 0, MAKELONG(static_cast<WORD>(c.left), static_cast<WORD>(c.right)));
      HDC dc = GetDC(meter);
      for (int row = 0; row < 143; ++row) {
        COLORREF left = GetPixel(dc, 9 + 2, 3 + row), right = GetPixel(dc, 19 + 2, 3 + row);
        ASSERT_EQ(left, row < c.leftCut ? RGB(0, 0, 0) : BitmapPixel(lit, 2, row)) << c.left << " row " << row;
        ASSERT_EQ(right, row < c.rightCut ? RGB(0, 0, 0) : BitmapPixel(lit, 2, row)) << c.right << " row " << row;
      }
      // Outside the bars the panel picture shows, also above them whatever the level.
      EXPECT_EQ(GetPixel(dc, 2, 40), BitmapPixel(PanelBackground, 302, 110));
      // Columns 11 and 21 run through the bars, and rows 0 and 2 lie just above their top at y 3,
      // so a bar drawn too high shows up here.
      for (int x : {11, 21})
        for (int y : {0, 2}) EXPECT_EQ(GetPixel(dc, x, y), BitmapPixel(PanelBackground, 300 + x, 70 + y)) << c.left;
      ReleaseDC(meter, dc);
    }
    // The same levels again draw nothing.
    HDC dc = GetDC(meter);
    // The white survives only if the meter compares the new levels with those it holds. The left
    // bar is fully lit at 180, so a redraw would cover the pixel read at y 100.
    PatBlt(dc, 0, 0, 30, 150, WHITENESS);
    SendMessageW(meter, CTLM_SETLEVEL, 0, MAKELONG(180, static_cast<WORD>(-30)));
    EXPECT_EQ(GetPixel(dc, 11, 100), RGB(255, 255, 255));
    ReleaseDC(meter, dc);
  });
}

TEST_F(MetersAndDisplaysTest, StereoMeterWithoutLitPictureDrawsNoBars) {
  InApp([&] {
    HWND meter = CreatePeak(instance(), parent(), 0xE11, 300, 70, 30, 150, nullptr, nullptr);
    SendMessageW(meter, CTLM_SETLEVEL, 0, MAKELONG(10, 10));
    // At level 10 both rows would fall in the dark part of a bar. Finding the panel colour there
    // shows that the black part is left out too.
    for (int y : {5, 100})
      EXPECT_EQ(PixelAt(meter, 11, y), BitmapPixel(PanelBackground, 311, 70 + y));
  });
}

TEST_F(MetersAndDisplaysTest, NumberDisplayReplacesNegativeAndWrapsAboveTheMaximum) {
  InApp([&] {
    HWND digits = CreateDigitEx(instance(), parent(), 0x500, 10, 10, 40, 24, 0x00FFFF, 0x202020, 99, 0);
    ASSERT_NE(digits, nullptr);
    // With 99 and 0 as the last two arguments, a negative value is stored as 99 and 100 becomes 0,
    // while 0..99 is kept as given.
    struct Case {
      int set, stored;
    } cases[] = {{-1, 99}, {100, 0}, {5, 5}, {42, 42}, {99, 99}};
    for (const Case &c : cases) {
      SendMessageW(digits, SBM_SETPOS, static_cast<WPARAM>(c.set), 0);
      EXPECT_EQ(SendMessageW(digits, SBM_GETPOS, 0, 0), c.stored) << c.set;
    }
    EXPECT_EQ(PixelAt(digits, 0, 0), RGB(0x20, 0x20, 0x20));
    // The last argument is what a value above the maximum turns into. It is stored without being
    // checked against the maximum, so 120 gives 150 although the limit is 99.
    HWND high = CreateDigitEx(instance(), parent(), 0x501, 60, 10, 40, 24, 0x00FFFF, 0x202020, 99, 150);
    SendMessageW(high, SBM_SETPOS, 120, 0);
    EXPECT_EQ(SendMessageW(high, SBM_GETPOS, 0, 0), 150);
    // "05" and "00" look different; "05" and a fresh "05" alike.
    SendMessageW(digits, SBM_SETPOS, 5, 0);
    SendMessageW(high, SBM_SETPOS, 5, 0);
    // Both displays are painted before their pixels are compared, because GetPixel through GetDC
    // does not trigger a paint.
    PixelAt(digits, 0, 0);
    PixelAt(high, 0, 0);
    HDC a = GetDC(digits), b = GetDC(high);
    int differences = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) differences += GetPixel(a, x, y) != GetPixel(b, x, y);
    EXPECT_EQ(differences, 0);
    ReleaseDC(digits, a);
    ReleaseDC(high, b);
    int lit = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) lit += PixelAt(digits, x, y) != RGB(0x20, 0x20, 0x20);
    // A loose lower bound keeps the check independent of how the font is rendered.
    EXPECT_GT(lit, 20);
  });
}

TEST_F(MetersAndDisplaysTest, NumberDisplayTakesTheFocusUnderThePointer) {
  InApp([&] {
    HWND digits = CreateDigitEx(instance(), parent(), 0x502, 10, 10, 40, 24, 0xFFFFFF, 0, 99, 0);
    SetFocus(parent());
    OtherWindowToForeground();
    MoveTo(digits, 5, 5);
    EXPECT_NE(GetFocus(), digits) << "only while its parent is in the foreground";
    SetForegroundWindow(parent());
    // The focus is taken in answer to pointer movement, so the pointer has to move again once the
    // parent is back in front.
    MoveTo(digits, 6, 6);
    EXPECT_EQ(GetFocus(), digits);
    EXPECT_EQ(SendMessageW(digits, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
  });
}

TEST_F(MetersAndDisplaysTest, LabelShowsItsTextOnItsColour) {
  InApp([&] {
    HWND label = CreateSmallText(instance(), parent(), 0x1910, 70, 34, 20, 23, 0x989796, 0x1A1816, TEXT("3"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(PixelAt(label, 0, 0), static_cast<COLORREF>(0x1A1816));
    int text = 0;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 20; ++x) text += PixelAt(label, x, y) != static_cast<COLORREF>(0x1A1816);
    EXPECT_GT(text, 5);
  });
}

} // namespace
} // namespace toolkit_test
