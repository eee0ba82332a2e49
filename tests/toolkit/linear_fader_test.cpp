// The single fader: 34 x 177 cut from the panel picture, range 0..63, the panel's knobs drawn
// transparently (their corner colour leaves the background showing).
#include "toolkit_fixture.h"

#include <limits.h>

namespace toolkit_test {
namespace {

class LinearFaderTest : public ToolkitTest {
protected:
  static constexpr int kX = 167, kY = 59;
  HWND MakeFader(int minimum = 0, int maximum = 63, int height = 177) {
    HWND fader = CreateVS(instance(), parent(), 0x220, kX, kY, 34, height, minimum, maximum, nullptr,
                          TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON"));
    EXPECT_NE(fader, nullptr);
    return fader;
  }
  static int Value(HWND fader) { return static_cast<int>(SendMessageW(fader, SBM_GETPOS, 0, 0)); }
  // The knob stands with its top edge at y: its centre line is the knob's, its corner the panel's.
  void ExpectKnobAt(HWND fader, int y, const WCHAR *picture) {
    HBITMAP knob = LoadCachedBitmap(instance(), picture);
    const int x0 = (34 - 16) / 2;
    EXPECT_EQ(PixelAt(fader, x0 + 8, y + 16), BitmapPixel(knob, 8, 16)) << "knob at " << y;
    EXPECT_EQ(PixelAt(fader, x0 + 8, y + 3), BitmapPixel(knob, 8, 3)) << "knob at " << y;
    EXPECT_EQ(PixelAt(fader, x0, y), BitmapPixel(PanelBackground, kX + x0, kY + y)) << "corner at " << y;
    EXPECT_EQ(PixelAt(fader, x0 + 15, y + 32), BitmapPixel(PanelBackground, kX + x0 + 15, kY + y + 32));
  }
  std::vector<WPARAM> ScrollCodes() {
    std::vector<WPARAM> codes;
    for (const Note &n : TakeNotes())
      if (n.message == WM_VSCROLL) codes.push_back(n.wParam);
    return codes;
  }
};

TEST_F(LinearFaderTest, WheelMovesByTheWheelStepAndStopsAtTheEnds) {
  InApp([&] {
    HWND fader = MakeFader();
    MoveTo(fader, 17, 80); // takes the focus
    EXPECT_EQ(GetFocus(), fader);
    TakeNotes();
    for (int expected : {8, 16, 24, 32, 40, 48, 56, 63, 63}) {
      Wheel(fader, 17, 80, 120);
      EXPECT_EQ(Value(fader), expected);
    }
    std::vector<WPARAM> codes = ScrollCodes();
    ASSERT_EQ(codes.size(), 9u);
    for (WPARAM code : codes) EXPECT_EQ(code, static_cast<WPARAM>(SB_THUMBPOSITION));
    for (int i = 0; i < 9; ++i) Wheel(fader, 17, 80, -120);
    EXPECT_EQ(Value(fader), 0);
    SetWheelStep(2);
    Wheel(fader, 17, 80, 120);
    EXPECT_EQ(Value(fader), 2);
  });
}

TEST_F(LinearFaderTest, KeysStepByOneAndAlwaysNotify) {
  InApp([&] {
    HWND fader = MakeFader();
    SendMessageW(fader, SBM_SETPOS, 63, 0);
    SetFocus(fader);
    TakeNotes();
    Key(VK_UP);
    EXPECT_EQ(Value(fader), 63);
    Key(VK_DOWN);
    EXPECT_EQ(Value(fader), 62);
    Key(VK_LEFT);
    EXPECT_EQ(Value(fader), 62);
    std::vector<WPARAM> codes = ScrollCodes();
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0], static_cast<WPARAM>(SB_THUMBPOSITION));
  });
}

TEST_F(LinearFaderTest, DragTracksInsideAndReleaseTakesAnyPoint) {
  InApp([&] {
    HWND fader = MakeFader();
    PressLeft(fader, 17, 16 + 144); // value 0 at the bottom
    MoveTo(fader, 17, 16 + 72);     // half way: 72 * 63 / 144 = 31.5
    EXPECT_EQ(Value(fader), 31);
    std::vector<WPARAM> codes = ScrollCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), static_cast<WPARAM>(MAKEWPARAM(SB_THUMBTRACK, 31)));
    MoveTo(fader, 60, 16); // outside the control: ignored
    EXPECT_EQ(Value(fader), 31);
    ReleaseLeft(fader, 17, 400); // far below: the minimum
    EXPECT_EQ(Value(fader), 0);
    codes = ScrollCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0u);
  });
}

TEST_F(LinearFaderTest, KnobFollowsSetPosAndShowsTheFocus) {
  InApp([&] {
    HWND fader = MakeFader();
    ExpectKnobAt(fader, 144, TEXT("IDB_FADER_OFF"));
    SendMessageW(fader, SBM_SETPOS, 63, 0);
    ExpectKnobAt(fader, 0, TEXT("IDB_FADER_OFF"));
    SendMessageW(fader, SBM_SETPOS, 20, 0); // 144 - trunc(20 * 144 / 63) = 99
    ExpectKnobAt(fader, 99, TEXT("IDB_FADER_OFF"));
    SendMessageW(fader, SBM_SETPOS, 500, 0); // out of range: drawn at the end
    ExpectKnobAt(fader, 0, TEXT("IDB_FADER_OFF"));
    SendMessageW(fader, SBM_SETPOS, 20, 0);
    SetFocus(fader);
    ExpectKnobAt(fader, 99, TEXT("IDB_FADER_ON"));
    SetFocus(parent());
    ExpectKnobAt(fader, 99, TEXT("IDB_FADER_OFF"));
  });
}

// Values and ranges at the ends of int (the suite runs under UBSan): a key or wheel step from a
// value that SBM_SETPOS stored outside the range lands at the nearer end, the pointer's value
// stays in the widest range, and a far-out value draws the knob at its own end.
TEST_F(LinearFaderTest, NothingOverflowsAndStepsFromOutsideLandAtTheNearerEnd) {
  InApp([&] {
    enum Action { Up, Down, WheelUp, WheelDown, ReleaseTop, ReleaseFarBelow };
    struct Case {
      int minimum, maximum, stored;
      Action action;
      int expected;
    } cases[] = {
        {0, 63, INT_MAX, Up, 63},
        {0, 63, INT_MAX, Down, 63},
        {0, 63, INT_MIN, Down, 0},
        {0, 63, INT_MIN, WheelUp, 0},
        {0, 63, INT_MAX - 3, WheelUp, 63},
        {0, 63, 100, WheelDown, 63},
        {0, 63, -100, Up, 0},
        {INT_MIN, INT_MAX, INT_MAX, Up, INT_MAX},
        {INT_MIN, INT_MAX, INT_MIN, WheelDown, INT_MIN},
        {INT_MIN, INT_MAX, 0, ReleaseTop, INT_MAX},
        {INT_MIN, INT_MAX, 0, ReleaseFarBelow, INT_MIN},
    };
    for (const Case &c : cases) {
      HWND fader = MakeFader(c.minimum, c.maximum);
      SendMessageW(fader, SBM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(c.stored)), 0);
      MoveTo(fader, 17, 80); // takes the focus
      switch (c.action) {
      case Up: Key(VK_UP); break;
      case Down: Key(VK_DOWN); break;
      case WheelUp: Wheel(fader, 17, 80, 120); break;
      case WheelDown: Wheel(fader, 17, 80, -120); break;
      case ReleaseTop: Click(fader, 17, 16); break;
      case ReleaseFarBelow:
        PressLeft(fader, 17, 80);
        ReleaseLeft(fader, 17, 2000);
        break;
      }
      EXPECT_EQ(Value(fader), c.expected) << "range " << c.minimum << ".." << c.maximum << ", stored "
                                          << c.stored << ", action " << c.action;
      DestroyWindow(fader);
    }
    HWND fader = MakeFader();
    SendMessageW(fader, SBM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(-1000000000)), 0);
    ExpectKnobAt(fader, 144, TEXT("IDB_FADER_OFF"));
    SendMessageW(fader, SBM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(INT_MIN)), 0);
    ExpectKnobAt(fader, 144, TEXT("IDB_FADER_OFF"));
    SendMessageW(fader, SBM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(INT_MAX)), 0);
    ExpectKnobAt(fader, 0, TEXT("IDB_FADER_OFF"));
    HWND widest = MakeFader(INT_MIN, INT_MAX);
    SendMessageW(widest, SBM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(INT_MIN)), 0);
    ExpectKnobAt(widest, 144, TEXT("IDB_FADER_OFF"));
    SendMessageW(widest, SBM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(INT_MAX)), 0);
    ExpectKnobAt(widest, 0, TEXT("IDB_FADER_OFF"));
  });
}

TEST_F(LinearFaderTest, UserChangesMoveTheKnobOnlyWhenTheParentAnswers) {
  InApp([&] {
    HWND fader = MakeFader();
    SendMessageW(fader, SBM_SETPOS, 63, 0);
    PixelAt(fader, 0, 0);
    SetFocus(fader);
    PixelAt(fader, 0, 0);
    Key(VK_DOWN);
    HDC dc = GetDC(fader);
    HBITMAP knob = LoadCachedBitmap(instance(), TEXT("IDB_FADER_ON"));
    EXPECT_EQ(GetPixel(dc, 17, 16), BitmapPixel(knob, 8, 16)); // still at the top
    ReleaseDC(fader, dc);
  });
}

TEST_F(LinearFaderTest, DegenerateFaderShowsItsKnobAtTheTopAndKeepsItsValue) {
  InApp([&] {
    HWND empty = MakeFader(9, 9);
    ExpectKnobAt(empty, 0, TEXT("IDB_FADER_OFF"));
    SendMessageW(empty, SBM_SETPOS, 9, 0);
    Click(empty, 17, 120);
    EXPECT_EQ(Value(empty), 9);
    DestroyWindow(empty);
    HWND flat = MakeFader(0, 63, 33);
    SendMessageW(flat, SBM_SETPOS, 40, 0);
    ExpectKnobAt(flat, 0, TEXT("IDB_FADER_OFF"));
    Click(flat, 17, 10);
    EXPECT_EQ(Value(flat), 40);
  });
}

TEST_F(LinearFaderTest, NamedBackgroundIsAlsoTheLitOverlayBelowTheKnob) {
  InApp([&] {
    // A named background: the cached picture is drawn whole and again below the knob.
    HWND fader = CreateVS(instance(), parent(), 0x221, 10, 10, 0, 0, 0, 63, TEXT("IDB_PEAK_OUT"), TEXT("IDB_FADER_OFF"),
                          TEXT("IDB_FADER_ON"));
    ASSERT_NE(fader, nullptr);
    EXPECT_TRUE(HasClientSize(fader, 9, 143));
    HWND onPanel = CreateVSOnPanel(instance(), parent(), 0x222, 232, 59, 34, 177, 0, 63, TEXT("IDB_BACK1"),
                                   TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON"));
    SendMessageW(onPanel, SBM_SETPOS, 0, 0);
    // Above the knob the cut panel picture (IDB_BACK2), below it the overlay (IDB_BACK1 from its top left).
    HBITMAP overlay = LoadCachedBitmap(instance(), TEXT("IDB_BACK1"));
    EXPECT_EQ(PixelAt(onPanel, 1, 100), BitmapPixel(PanelBackground, 233, 159));
    EXPECT_EQ(PixelAt(onPanel, 1, 170), BitmapPixel(overlay, 1, 170));
  });
}

} // namespace
} // namespace toolkit_test
