// The pictures the toolkit makes from others: the cut of the panel picture and the
// transparent blit keyed on the top left pixel.
#include "toolkit_fixture.h"

namespace toolkit_test {
namespace {

class PicturesTest : public ToolkitTest {
protected:
  // Returns a w x h bitmap filled with c, which the caller must delete. The reference must be a
  // window's DC: a fresh memory DC holds a monochrome bitmap, and a bitmap made compatible with it
  // would lose its colours.
  static HBITMAP Solid(HDC reference, int w, int h, COLORREF c) {
    HBITMAP b = CreateCompatibleBitmap(reference, w, h);
    HDC dc = CreateCompatibleDC(reference);
    HGDIOBJ old = SelectObject(dc, b);
    HBRUSH brush = CreateSolidBrush(c);
    RECT r = {0, 0, w, h};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    // The bitmap has to leave this DC before it is returned, since it can be selected into only
    // one memory DC at a time.
    SelectObject(dc, old);
    DeleteDC(dc);
    return b;
  }
};

TEST_F(PicturesTest, CutHoldsThePanelPictureBeneathTheRectangle) {
  InApp([&] {
    DWORD before = GdiObjects();
    HBITMAP cut = CutPanelBitmap(parent(), 309, 59, 34, 177);
    ASSERT_NE(cut, nullptr);
    BITMAP info;
    ASSERT_EQ(GetObjectW(cut, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.bmWidth, 34);
    EXPECT_EQ(info.bmHeight, 177);
    EXPECT_EQ(info.bmBitsPixel, 32);
    // Steps of 7 and 3 sample the cut from its first row and column to row 175 and column 33,
    // enough to reveal a shifted or scaled copy.
    for (int y = 0; y < 177; y += 7)
      for (int x = 0; x < 34; x += 3) ASSERT_EQ(BitmapPixel(cut, x, y), BitmapPixel(PanelBackground, 309 + x, 59 + y));
    EXPECT_EQ(GdiObjects(), before + 1); // the cut, and nothing else left behind
    DeleteObject(cut);
    // Without a panel picture the cut is black.
    SetPanelBackground(nullptr);
    // The cut still returns a real bitmap here, so it has to be deleted like the first one.
    cut = CutPanelBitmap(parent(), 0, 0, 4, 4);
    EXPECT_EQ(BitmapPixel(cut, 2, 2), RGB(0, 0, 0));
    DeleteObject(cut);
  });
}

TEST_F(PicturesTest, TransparentBlitLeavesOutTheCornerColour) {
  InApp([&] {
    HDC screen = GetDC(parent());
    const COLORREF key = RGB(255, 0, 255), ink = RGB(10, 200, 30), under = RGB(90, 90, 250);
    HBITMAP source = Solid(screen, 8, 6, key);
    HBITMAP target = Solid(screen, 20, 20, under);
    HDC src = CreateCompatibleDC(screen), dst = CreateCompatibleDC(screen);
    HGDIOBJ oldSrc = SelectObject(src, source), oldDst = SelectObject(dst, target);
    // The ink covers x 2..5 and y 1..4, which leaves the top left pixel, the one the blit keys on,
    // in the key colour.
    for (int y = 1; y < 5; ++y)
      for (int x = 2; x < 6; ++x) SetPixel(src, x, y, ink);
    SetPixel(src, 7, 5, RGB(0, 0, 0)); // black in the picture stays black
    // Counted after the test's own objects exist, so any difference after the blit comes from
    // masks or DCs it failed to free.
    DWORD before = GdiObjects();
    // The blit changes its source: the key colour becomes black, the corner included. A second
    // blit from the same DC would therefore key on black and drop the black pixel at 7,5 as well.
    TransparentBlitByCorner(dst, src, 5, 7, 8, 6);
    EXPECT_EQ(GdiObjects(), before);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        bool inked = x >= 2 && x < 6 && y >= 1 && y < 5;
        COLORREF expected = inked ? ink : (x == 7 && y == 5 ? RGB(0, 0, 0) : under);
        ASSERT_EQ(GetPixel(dst, 5 + x, 7 + y), expected) << x << "," << y;
        // The source is left with black in place of its key colour.
        ASSERT_EQ(GetPixel(src, x, y), inked ? ink : RGB(0, 0, 0)) << x << "," << y;
      }
    // Columns 4 and 13 are the neighbours of the 8-pixel target starting at x 5, so the blit must
    // not spill past either side.
    EXPECT_EQ(GetPixel(dst, 4, 7), under);
    EXPECT_EQ(GetPixel(dst, 13, 7), under);
    // The bitmaps must be deselected first, because DeleteObject fails on a bitmap still selected
    // into a DC.
    SelectObject(src, oldSrc);
    SelectObject(dst, oldDst);
    DeleteDC(src);
    DeleteDC(dst);
    DeleteObject(source);
    DeleteObject(target);
    ReleaseDC(parent(), screen);
  });
}

TEST_F(PicturesTest, SettingsAreStoredAndTheTraceIsSilent) {
  InApp([&] {
    // 8 is the step that Begin sets, not one left over from another test.
    EXPECT_EQ(WheelStep, 8);
    SetWheelStep(4);
    EXPECT_EQ(WheelStep, 4);
    EXPECT_EQ(ToolkitInstance, instance());
    EXPECT_NE(ToolkitFont, nullptr);
    LOGFONTW font;
    ASSERT_EQ(GetObjectW(ToolkitFont, sizeof(font), &font), static_cast<int>(sizeof(font)));
    // A positive height asks for a cell height of 14; a negative one would mean character height.
    EXPECT_EQ(font.lfHeight, 14);
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    EXPECT_EQ(Narrow(font.lfFaceName), "Arial");
    DebugTrace(TEXT("%d %s"), 3, TEXT("ignored"));
  });
}

} // namespace
} // namespace toolkit_test
