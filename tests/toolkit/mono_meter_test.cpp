// The mono level meter as the panel's input strips make it: 11 x 119 cut from the panel
// picture, lit picture "IDB_PEAK_IN". The lit rows grow from the bottom; the rest shows the
// panel picture beneath the meter.
#include "toolkit_fixture.h"

namespace toolkit_test {
namespace {

class MonoMeterTest : public ToolkitTest {
protected:
  static constexpr int kX = 15, kY = 100, kW = 11, kH = 119;
  HWND MakeMeter() {
    HWND meter = CreatePeakMono(instance(), parent(), 0xE00, kX, kY, kW, kH, nullptr, TEXT("IDB_PEAK_IN"));
    EXPECT_NE(meter, nullptr);
    return meter;
  }
  // Every row of column x shows the lit picture from row kH - lit down, the panel above.
  void ExpectLitRows(HWND meter, int lit, bool repaint = true) {
    HBITMAP picture = LoadCachedBitmap(instance(), TEXT("IDB_PEAK_IN"));
    if (repaint) PixelAt(meter, 0, 0);
    HDC dc = GetDC(meter);
    for (int x : {1, 5}) {
      for (int row = 0; row < kH; ++row) {
        COLORREF expected = row >= kH - lit ? BitmapPixel(picture, x, row) : BitmapPixel(PanelBackground, kX + x, kY + row);
        ASSERT_EQ(GetPixel(dc, x, row), expected) << "lit " << lit << " column " << x << " row " << row;
      }
    }
    ReleaseDC(meter, dc);
  }
};

TEST_F(MonoMeterTest, ShowsNinetySixRowsUntilTheFirstLevel) {
  InApp([&] {
    HWND meter = MakeMeter();
    ExpectLitRows(meter, 96);
  });
}

TEST_F(MonoMeterTest, LevelsAreDrawnAtOnceAndClampedToThePicture) {
  InApp([&] {
    HWND meter = MakeMeter();
    PixelAt(meter, 0, 0);
    struct Case {
      LPARAM level;
      int lit;
    } cases[] = {{40, 40}, {0, 0}, {119, 119}, {135, 119}, {-7, 0}, {1, 1}};
    for (const Case &c : cases) {
      SendMessageW(meter, CTLM_SETLEVEL, 0, c.level);
      ExpectLitRows(meter, c.lit, false); // drawn through GetDC, no paint needed
    }
  });
}

TEST_F(MonoMeterTest, TheLevelAlreadyShownDrawsNothing) {
  InApp([&] {
    HWND meter = MakeMeter();
    SendMessageW(meter, CTLM_SETLEVEL, 0, 60);
    PixelAt(meter, 0, 0);
    HDC dc = GetDC(meter);
    PatBlt(dc, 0, 0, kW, kH, WHITENESS);
    ReleaseDC(meter, dc);
    SendMessageW(meter, CTLM_SETLEVEL, 0, 60);
    dc = GetDC(meter);
    EXPECT_EQ(GetPixel(dc, 5, kH - 1), RGB(255, 255, 255));
    ReleaseDC(meter, dc);
    SendMessageW(meter, CTLM_SETLEVEL, 0, 61);
    ExpectLitRows(meter, 61, false);
  });
}

} // namespace
} // namespace toolkit_test
