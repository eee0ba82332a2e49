// The stereo fader as the panel's input strip makes it: 34 x 153 cut from the panel picture,
// 16 x 33 knobs, range 0..31. A user's release, drag, wheel and keys set its values and tell
// the parent; the knobs show where SBM_SETPOS put them.
#include "toolkit_fixture.h"

#include <limits.h>

namespace toolkit_test {
namespace {

const int kId = 0x200;

class DualFaderTest : public ToolkitTest {
protected:
  HWND MakeFader(int minimum = 0, int maximum = 31, int height = 153, const WCHAR *meter = nullptr) {
    HWND fader = CreateDblVS(instance(), parent(), kId, 25, 83, 34, height, minimum, maximum, nullptr,
                             TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON"), TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON"), meter);
    EXPECT_NE(fader, nullptr);
    return fader;
  }
  static int Left(HWND fader) { return static_cast<short>(LOWORD(SendMessageW(fader, SBM_GETPOS, 0, 0))); }
  static int Right(HWND fader) { return static_cast<short>(HIWORD(SendMessageW(fader, SBM_GETPOS, 0, 0))); }
  static void SetBoth(HWND fader, int left, int right) {
    LPARAM packed = MAKELONG(static_cast<WORD>(left), static_cast<WORD>(right));
    SendMessageW(fader, SBM_SETPOS, static_cast<WPARAM>(packed), packed);
  }
  // The centre line of a knob whose top edge is at y, in knob column x0.
  bool KnobAt(HWND fader, int x0, int y, const WCHAR *picture) {
    HBITMAP knob = LoadCachedBitmap(instance(), picture);
    for (int row : {2, 16, 30})
      if (PixelAt(fader, x0 + 8, y + row) != BitmapPixel(knob, 8, row)) return false;
    return true;
  }
};

TEST_F(DualFaderTest, ReleaseSetsTheValueUnderThePointerForThePartItLandsIn) {
  InApp([&] {
    HWND fader = MakeFader();
    struct Case {
      int x, y, left, right;
    } cases[] = {
        {17, 16, 31, 31}, // middle part: both values, the knob centre at the top gives the maximum
        {17, 136, 0, 0},  // the knob centre at the bottom gives the minimum
        {17, 76, 15, 15}, // (136 - 76) * 31 / 120 = 15.5, truncated
        {5, 16, 31, 15},  // left part: only the left value
        {30, 136, 31, 0}, // right part: only the right value
    };
    for (const Case &c : cases) {
      if (c.x == 17) SetBoth(fader, 7, 7);
      Click(fader, c.x, c.y);
      EXPECT_EQ(Left(fader), c.left) << "release at " << c.x << "," << c.y;
      EXPECT_EQ(Right(fader), c.right) << "release at " << c.x << "," << c.y;
      std::vector<Note> notes = TakeNotes();
      ASSERT_FALSE(notes.empty());
      EXPECT_EQ(notes.back().message, static_cast<UINT>(WM_VSCROLL));
      EXPECT_EQ(notes.back().wParam, 0u);
      EXPECT_EQ(notes.back().lParam, reinterpret_cast<LPARAM>(fader));
    }
  });
}

// A release anywhere, even outside the control (the mouse is captured), gives a value within
// the range, and the value the release does not set is clamped as well.
TEST_F(DualFaderTest, ReleaseClampsBothValuesToTheRange) {
  InApp([&] {
    HWND fader = MakeFader(0, 31);
    struct Case {
      int x, y;              // the release point; the press is above it in the control
      int setLeft, setRight; // stored by SBM_SETPOS before the press
      int left, right;
    } cases[] = {
        {17, -60, 7, 7, 31, 31},   // far above: the maximum for both
        {17, 400, 7, 7, 0, 0},     // far below: the minimum
        {5, -60, 7, 90, 31, 31},   // left part: the right value, out of range, is clamped too
        {30, 400, -40, 7, 0, 0},   // right part: the left value is clamped
        {5, 76, 7, -40, 15, 0},    // inside: the other value still comes back into the range
    };
    int pressY = 40;
    for (const Case &c : cases) {
      SetBoth(fader, c.setLeft, c.setRight);
      pressY += 10; // never a double click
      PressLeft(fader, c.x, pressY);
      ReleaseLeft(fader, c.x, c.y);
      EXPECT_EQ(Left(fader), c.left) << "release at " << c.x << "," << c.y;
      EXPECT_EQ(Right(fader), c.right) << "release at " << c.x << "," << c.y;
    }
  });
}

// The widest range (the suite runs under UBSan): keys and the wheel at the ends, releases above
// and below and the knobs' places never overflow; values stay within the range.
TEST_F(DualFaderTest, TheWidestRangeNeverOverflows) {
  InApp([&] {
    HWND fader = MakeFader(INT_MIN, INT_MAX);
    auto Full = [&](bool left) {
      LRESULT packed = SendMessageW(fader, SBM_GETPOS, 0, 0);
      return left ? static_cast<short>(LOWORD(packed)) : static_cast<short>(HIWORD(packed));
    };
    SetFocus(fader);
    Key(VK_UP); // from the maximum, where the fader starts
    Wheel(fader, 17, 50, 120);
    EXPECT_TRUE(KnobAt(fader, 0, 0, TEXT("IDB_FADER_ON")));
    PressLeft(fader, 17, 60);
    ReleaseLeft(fader, 17, -60); // far above: the maximum, whose low word is -1
    EXPECT_EQ(Full(true), -1);
    EXPECT_EQ(Full(false), -1);
    PressLeft(fader, 17, 90);
    ReleaseLeft(fader, 17, 400); // far below: the minimum, low word 0
    EXPECT_EQ(Full(true), 0);
    EXPECT_EQ(Full(false), 0);
    Key(VK_DOWN);
    Wheel(fader, 17, 50, -120);
    SetBoth(fader, 32767, -32768); // just above and just below the middle of the range
    EXPECT_TRUE(KnobAt(fader, 0, 60, TEXT("IDB_FADER_ON")));  // 120 - trunc(60.0009)
    EXPECT_TRUE(KnobAt(fader, 18, 61, TEXT("IDB_FADER_ON"))); // 120 - trunc(59.9991)
    std::vector<Note> notes = TakeNotes();
    EXPECT_EQ(notes.size(), 6u);
  });
}

// The 34-pixel fader has split1 = 10 and split2 = 23: x = 10 and x = 22 are the middle part,
// x = 9 the left and x = 23 the right, for a release and the highlighted knobs (the wheel's
// table has the same boundaries).
TEST_F(DualFaderTest, TheSplitsBelongToTheMiddleAndTheRightParts) {
  InApp([&] {
    HWND fader = MakeFader(0, 63, 177);
    struct Case {
      int x;
      bool left, right; // the values this x moves
    } cases[] = {{9, true, false}, {10, true, true}, {22, true, true}, {23, false, true}};
    for (const Case &c : cases) {
      SetBoth(fader, 30, 30);
      Click(fader, c.x, 16); // the knob centre at the top: 63
      EXPECT_EQ(Left(fader), c.left ? 63 : 30) << "release at x " << c.x;
      EXPECT_EQ(Right(fader), c.right ? 63 : 30) << "release at x " << c.x;
      SetBoth(fader, 63, 63);
      SetFocus(parent()); // no part highlighted
      MoveTo(fader, c.x, 100);
      EXPECT_EQ(KnobAt(fader, 0, 0, TEXT("IDB_FADER_ON")), c.left) << "hover at x " << c.x;
      EXPECT_EQ(KnobAt(fader, 18, 0, TEXT("IDB_FADER_ON")), c.right) << "hover at x " << c.x;
    }
  });
}

// While another program's window is in the foreground, moving over the fader neither takes the
// focus nor highlights a part, and a drag (Shift held) moves nothing and tells nothing.
TEST_F(DualFaderTest, MouseMovesCountOnlyWhileTheParentIsInTheForeground) {
  InApp([&] {
    HWND fader = MakeFader();
    for (bool parentInFront : {false, true}) {
      SetBoth(fader, 31, 31);
      SetFocus(parent());
      if (parentInFront)
        SetForegroundWindow(parent());
      else
        OtherWindowToForeground();
      TakeNotes();
      MoveTo(fader, 5, 40);
      EXPECT_EQ(GetFocus() == fader, parentInFront);
      EXPECT_TRUE(KnobAt(fader, 0, 0, parentInFront ? TEXT("IDB_FADER_ON") : TEXT("IDB_FADER_OFF")));
      ShiftDown(true);
      MoveTo(fader, 17, 76);
      ShiftDown(false);
      EXPECT_EQ(Left(fader), parentInFront ? 15 : 31);
      EXPECT_EQ(Right(fader), 31);
      EXPECT_EQ(TakeNotes().empty(), !parentInFront);
    }
  });
}

TEST_F(DualFaderTest, WheelMovesTheValuesOfThePartAndMarksThemInTheCode) {
  InApp([&] {
    HWND fader = MakeFader(0, 63, 177);
    struct Case {
      int x, codeAdded;
      bool left, right;
    } cases[] = {{5, 1, true, false},  {9, 1, true, false},  {10, 3, true, true}, {16, 3, true, true},
                 {22, 3, true, true},  {23, 2, false, true}, {30, 2, false, true}};
    for (const Case &c : cases) {
      SetBoth(fader, 30, 30);
      TakeNotes();
      Wheel(fader, c.x, 50, -120);
      EXPECT_EQ(Left(fader), c.left ? 22 : 30) << "x " << c.x;
      EXPECT_EQ(Right(fader), c.right ? 22 : 30) << "x " << c.x;
      std::vector<Note> notes = TakeNotes();
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].message, static_cast<UINT>(WM_VSCROLL));
      EXPECT_EQ(LOWORD(notes[0].wParam), c.codeAdded);
      EXPECT_EQ(static_cast<short>(HIWORD(notes[0].wParam)), -120);
    }
    // A bigger notch moves by one step too, and the values stay in range.
    SetBoth(fader, 60, 60);
    Wheel(fader, 16, 50, 240);
    EXPECT_EQ(Left(fader), 63);
    EXPECT_EQ(Right(fader), 63);
  });
}

TEST_F(DualFaderTest, SetPosStoresUnclampedAndTheNextKeyClamps) {
  InApp([&] {
    HWND fader = MakeFader(0, 63, 177);
    SetBoth(fader, 70, -5);
    EXPECT_EQ(Left(fader), 70);
    EXPECT_EQ(Right(fader), -5);
    TakeNotes();
    SetFocus(fader);
    Key(VK_HOME);
    EXPECT_EQ(Left(fader), 63);
    EXPECT_EQ(Right(fader), 0);
    Key(VK_UP);
    EXPECT_EQ(Right(fader), 1);
    Key(VK_DOWN);
    Key(VK_DOWN);
    EXPECT_EQ(Left(fader), 61);
    EXPECT_EQ(Right(fader), 0);
    std::vector<Note> notes = TakeNotes();
    ASSERT_EQ(notes.size(), 4u);
    for (const Note &n : notes) {
      EXPECT_EQ(n.message, static_cast<UINT>(WM_VSCROLL));
      EXPECT_EQ(n.wParam, 0u);
    }
  });
}

TEST_F(DualFaderTest, HoverPicksThePartAndDragMovesItWithTheFlagsAsCode) {
  InApp([&] {
    HWND fader = MakeFader();
    SetBoth(fader, 31, 31);
    MoveTo(fader, 5, 40); // hover over the left part: focus, left knob highlighted
    EXPECT_EQ(GetFocus(), fader);
    EXPECT_TRUE(KnobAt(fader, 0, 0, TEXT("IDB_FADER_ON")));
    EXPECT_TRUE(KnobAt(fader, 18, 0, TEXT("IDB_FADER_OFF")));
    TakeNotes();
    // Shift held while moving drags as if a button were held; the stored part (left) moves.
    ShiftDown(true);
    MoveTo(fader, 30, 76);
    ShiftDown(false);
    EXPECT_EQ(Left(fader), 15);
    EXPECT_EQ(Right(fader), 31);
    std::vector<Note> notes = TakeNotes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().message, static_cast<UINT>(WM_VSCROLL));
    EXPECT_EQ(notes.back().wParam, static_cast<WPARAM>(MK_SHIFT));
    // Losing the focus takes the highlight away.
    SetFocus(parent());
    EXPECT_TRUE(KnobAt(fader, 0, 62, TEXT("IDB_FADER_OFF"))); // 15: 120 - trunc(15 * 120 / 31)
  });
}

TEST_F(DualFaderTest, KnobsStandWhereTheValuesPutThem) {
  InApp([&] {
    HWND fader = MakeFader();
    SetBoth(fader, 31, 0);
    EXPECT_TRUE(KnobAt(fader, 0, 0, TEXT("IDB_FADER_OFF")));
    EXPECT_TRUE(KnobAt(fader, 18, 120, TEXT("IDB_FADER_OFF")));
    SetBoth(fader, 15, 16); // 120 - trunc(15 * 120 / 31) = 62, 120 - trunc(16 * 120 / 31) = 59
    EXPECT_TRUE(KnobAt(fader, 0, 62, TEXT("IDB_FADER_OFF")));
    EXPECT_TRUE(KnobAt(fader, 18, 59, TEXT("IDB_FADER_OFF")));
    SetBoth(fader, 90, -40); // out of range: drawn at the ends
    EXPECT_TRUE(KnobAt(fader, 0, 0, TEXT("IDB_FADER_OFF")));
    EXPECT_TRUE(KnobAt(fader, 18, 120, TEXT("IDB_FADER_OFF")));
  });
}

TEST_F(DualFaderTest, DoubleClickIsPassedOnToTheParent) {
  InApp([&] {
    HWND fader = MakeFader();
    DoubleClick(fader, 17, 40);
    bool passed = false;
    for (const Note &n : TakeNotes())
      if (n.message == WM_LBUTTONDBLCLK && n.wParam == 0 && n.lParam == reinterpret_cast<LPARAM>(fader)) passed = true;
    EXPECT_TRUE(passed);
  });
}

// An empty range or a knob as tall as the background would divide by zero: the knobs stand at
// the top and the mouse keeps the values.
TEST_F(DualFaderTest, DegenerateFaderShowsItsKnobsAtTheTopAndKeepsItsValues) {
  InApp([&] {
    HWND empty = MakeFader(5, 5);
    Click(empty, 17, 100);
    EXPECT_EQ(Left(empty), 5);
    EXPECT_EQ(Right(empty), 5);
    EXPECT_TRUE(KnobAt(empty, 0, 0, TEXT("IDB_FADER_ON"))); // the pointer hovers the middle part
    DestroyWindow(empty);

    HWND flat = MakeFader(0, 31, 33);
    SetBoth(flat, 12, 20);
    Click(flat, 17, 20);
    EXPECT_EQ(Left(flat), 12);
    EXPECT_EQ(Right(flat), 20);
    EXPECT_TRUE(KnobAt(flat, 0, 0, TEXT("IDB_FADER_ON")));
    Wheel(flat, 16, 10, 120);
    EXPECT_EQ(Left(flat), 20);
    EXPECT_EQ(Right(flat), 28);
  });
}

// The optional bar meter between the knobs: levels outside 0..100 are drawn as 0 or 100.
TEST_F(DualFaderTest, MeterLevelsAreDrawnAtOnceAndClamped) {
  InApp([&] {
    HWND fader = MakeFader(0, 31, 153, TEXT("IDB_PEAK_IN"));
    HBITMAP meter = LoadCachedBitmap(instance(), TEXT("IDB_PEAK_IN"));
    const int x0 = (34 - 2) / 2, y0 = (153 - 119) / 2;
    SetBoth(fader, 0, 0); // knobs out of the way at the bottom, drawn now
    PixelAt(fader, 0, 0);
    struct Case {
      int percent, litRows;
    } cases[] = {{100, 119}, {50, 59}, {0, 0}, {150, 119}, {-20, 0}};
    for (const Case &c : cases) {
      SendMessageW(fader, CTLM_SETLEVEL, 0, MAKELONG(static_cast<WORD>(c.percent), 0));
      HDC dc = GetDC(fader);
      for (int row = 0; row < 119 - 33; ++row) {
        COLORREF shown = GetPixel(dc, x0 - 1 + 1, y0 + row);
        bool lit = row >= 119 - c.litRows;
        COLORREF expected = lit ? BitmapPixel(meter, 1, row) : RGB(0, 0, 0);
        ASSERT_EQ(shown, expected) << "level " << c.percent << " row " << row;
      }
      // Above the meter the fader's background stays, whatever the level.
      HBITMAP cut = CutPanelBitmap(parent(), 25, 83, 34, 153);
      for (int row = 0; row < y0; ++row)
        ASSERT_EQ(GetPixel(dc, x0, row), BitmapPixel(cut, x0, row)) << "level " << c.percent << " row " << row;
      DeleteObject(cut);
      ReleaseDC(fader, dc);
    }
  });
}

} // namespace
} // namespace toolkit_test
