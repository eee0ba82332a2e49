// The toggle, the text buttons and the indicators: a click tells the parent, the state shows
// only when the parent sets it, and every state draws from the class's own pictures.
#include "toolkit_fixture.h"

#include <set>

namespace toolkit_test {
namespace {

// Creates real toolkit windows through their factory functions, drives them with messages and
// simulated mouse input, and judges them by their pixels and by what the parent was told. Test
// bodies run inside InApp; Shows and ShowsBlack check a state's picture, InkOf reduces drawn text
// to a set of positions, and Clicked searches the notes that TakeNotes hands over. TakeNotes also
// empties the record, so where it is called decides which actions a later check covers. The level
// readout needs more than a fingerprint: FindWholeText draws the same text itself and looks for an
// exact match.
class ButtonsTest : public ToolkitTest {
protected:
  // True when the control shows `picture` over its whole rectangle (sampled).
  bool Shows(HWND control, const WCHAR *picture) {
    HBITMAP bitmap = LoadCachedBitmap(instance(), picture);
    BITMAP info;
    GetObjectW(bitmap, sizeof(info), &info);
    // Every third pixel in both directions is compared, so an 18 x 16 picture gives 6 x 6 = 36
    // samples. The bounds come from the picture, not from the control's client rectangle.
    for (int y = 0; y < info.bmHeight; y += 3)
      for (int x = 0; x < info.bmWidth; x += 3)
        if (PixelAt(control, x, y) != BitmapPixel(bitmap, x, y)) {
          // Only the first mismatch is reported. ADD_FAILURE does not end the test; the false
          // result then makes the caller's expectation fail too, which names the line that asked.
          ADD_FAILURE() << Narrow(picture) << " at " << x << "," << y << ": shown " << std::hex
                        << PixelAt(control, x, y) << ", picture " << BitmapPixel(bitmap, x, y);
          return false;
        }
    return true;
  }
  // With no picture to measure, the client rectangle gives the bounds here.
  bool ShowsBlack(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    for (int y = 0; y < r.bottom; y += 3)
      for (int x = 0; x < r.right; x += 3)
        if (PixelAt(control, x, y) != RGB(0, 0, 0)) return false;
    return true;
  }
  // Paints white straight onto the window without invalidating it, so the white stays until the
  // control draws itself again. Without this, a picture that was already right could not show that
  // a message caused a repaint.
  void Scribble(HWND control) {
    HDC dc = GetDC(control);
    RECT r;
    GetClientRect(control, &r);
    PatBlt(dc, 0, 0, r.right, r.bottom, WHITENESS);
    ReleaseDC(control, dc);
  }
  // WM_COMMAND carries the control id in the low word of wParam, the notification code in the high
  // word and the control's window in lParam. One matching note is enough; its position and other
  // notes do not matter.
  static bool Clicked(const std::vector<Note> &notes, HWND control, int id, WORD code) {
    for (const Note &n : notes)
      if (n.message == WM_COMMAND && LOWORD(n.wParam) == id && HIWORD(n.wParam) == code &&
          n.lParam == reinterpret_cast<LPARAM>(control))
        return true;
    return false;
  }
  // The pixels that differ from the field's colour: where the text is (its anti-aliased edges
  // included), as a fingerprint of what text a control shows.
  std::set<int> InkOf(HWND control, COLORREF field) {
    std::set<int> found;
    RECT r;
    GetClientRect(control, &r);
    // GetPixel on a plain DC does not make a window handle a pending WM_PAINT, so one read through
    // PixelAt comes first; its value is not needed.
    PixelAt(control, 0, 0);
    HDC dc = GetDC(control);
    // A pixel is stored as y * 1000 + x, so column 18 in row 7 becomes 7018. This stays
    // unambiguous only while controls are narrower than 1000 pixels; the widest here is 600.
    for (int y = 0; y < r.bottom; ++y)
      for (int x = 0; x < r.right; ++x)
        if (GetPixel(dc, x, y) != field) found.insert(y * 1000 + x);
    ReleaseDC(control, dc);
    return found;
  }
};

TEST_F(ButtonsTest, ToggleClickFlipsAndNotifiesButThePictureWaitsForTheParent) {
  InApp([&] {
    HWND mute = CreateTogle(instance(), parent(), 0x100, 33, 259, TEXT("IDB_MUTE_ON"), TEXT("IDB_MUTE_OFF"));
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(HasClientSize(mute, 18, 16));
    EXPECT_TRUE(Shows(mute, TEXT("IDB_MUTE_OFF")));
    Click(mute, 9, 8);
    // The stored state flips from 0 to 1 at the click itself, so until BM_SETCHECK arrives
    // BM_GETCHECK and the picture disagree.
    EXPECT_EQ(SendMessageW(mute, BM_GETCHECK, 0, 0), 1);
    EXPECT_TRUE(Clicked(TakeNotes(), mute, 0x100, CTLN_CLICKED));
    EXPECT_EQ(GetFocus(), mute);
    EXPECT_TRUE(Shows(mute, TEXT("IDB_MUTE_OFF")));
    SendMessageW(mute, BM_SETCHECK, 1, 0);
    EXPECT_TRUE(Shows(mute, TEXT("IDB_MUTE_ON")));
    // BM_SETCHECK 2 keeps the state and still repaints.
    Scribble(mute);
    SendMessageW(mute, BM_SETCHECK, 2, 0);
    EXPECT_EQ(SendMessageW(mute, BM_GETCHECK, 0, 0), 1);
    EXPECT_TRUE(Shows(mute, TEXT("IDB_MUTE_ON")));
  });
}

TEST_F(ButtonsTest, ToggleReleaseWithoutPressInsideStillFlipsAndNotifies) {
  InApp([&] {
    HWND mute = CreateTogle(instance(), parent(), 0x101, 98, 259, TEXT("IDB_MUTE_ON"), TEXT("IDB_MUTE_OFF"));
    // The press lands on the parent, away from the toggle at 98,259, so the release is the only
    // button message aimed at the toggle.
    PressLeft(parent(), 300, 20);
    ReleaseLeft(mute, 9, 8);
    EXPECT_EQ(SendMessageW(mute, BM_GETCHECK, 0, 0), 1);
    EXPECT_TRUE(Clicked(TakeNotes(), mute, 0x101, CTLN_CLICKED));
  });
}

TEST_F(ButtonsTest, TextButtonKeepsItsCreationTextForTheCheckedState) {
  InApp([&] {
    HWND text = CreateTextBtn(instance(), parent(), 0x300, 22, 237, 37, 14, 0x000000, 0xDBDBDB, 0xDBDBDB,
                              0x000000, TEXT("Mute"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(PixelAt(text, 0, 0), RGB(0, 0, 0));
    std::set<int> mute = InkOf(text, RGB(0, 0, 0));
    EXPECT_FALSE(mute.empty());
    SendMessageW(text, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(TEXT("-46.5dB")));
    std::set<int> level = InkOf(text, RGB(0, 0, 0));
    EXPECT_FALSE(level.empty());
    EXPECT_NE(level, mute);
    // Checked: black text on light grey, and the text is still "Mute".
    SendMessageW(text, BM_SETCHECK, 1, 0);
    EXPECT_EQ(PixelAt(text, 0, 0), RGB(0xDB, 0xDB, 0xDB));
    // InkOf records positions, not colours, so dark text on a light field can equal light text on
    // a dark one, provided the right field colour is passed for each state.
    std::set<int> checked = InkOf(text, RGB(0xDB, 0xDB, 0xDB));
    EXPECT_EQ(checked, mute);
    // A click only notifies.
    Click(text, 18, 7);
    EXPECT_TRUE(Clicked(TakeNotes(), text, 0x300, CTLN_CLICKED));
    // Unlike the toggle, the text button leaves its check state at 1 when clicked.
    EXPECT_EQ(SendMessageW(text, BM_GETCHECK, 0, 0), 1);
  });
}

TEST_F(ButtonsTest, TextButtonTextIsCentredFromRowOne) {
  InApp([&] {
    HWND text = CreateTextBtn(instance(), parent(), 0x301, 22, 237, 37, 14, 0, 0xDBDBDB, 0xDBDBDB, 0, TEXT("0dB"));
    std::set<int> pixels = InkOf(text, RGB(0, 0, 0));
    ASSERT_FALSE(pixels.empty());
    // The starting values lie outside the button's columns 0..36 and rows 0..13, so the first ink
    // pixel replaces all three.
    int left = 1000, right = -1, top = 1000;
    for (int p : pixels) {
      if (p % 1000 < left) left = p % 1000;
      if (p % 1000 > right) right = p % 1000;
      if (p / 1000 < top) top = p / 1000;
    }
  // Column 18 is the middle of 37 columns. Ink from 4 to 33 gives 37 / 2 = 18 and a difference of
  // 0; one pixel either way is accepted for glyphs with uneven side margins.
  EXPECT_LE((left + right) / 2 - 18, 1);
    EXPECT_GE((left + right) / 2 - 18, -1) << left << ".." << right;
    EXPECT_GE(top, 1);
  });
}

// The height of Arial (14 down to 8) and the top row at which `text`, drawn whole on a wide field
// and centred as the 37 x 14 readout centres it, gives exactly the readout's pixels; height 0
// when no whole text does (a text cut at the button's edges never matches).
struct WholeText {
  // The ascent is kept because top + ascent is the baseline, which can be compared between
  // different heights.
  int height, top, ascent;
};
// Heights are tried from large to small and the search stops at the first match, so the result is
// the largest height that fits. The readout is read through a plain DC, so the caller must have it
// repainted first, as the PixelAt calls before it do.
WholeText FindWholeText(HWND readout, const WCHAR *text) {
  // kFirst is 50 - 18 = 32, so readout pixel 0,0 corresponds to field pixel 32,8, and the readout
  // covers columns 32..68 and rows 8..21. The space around it catches ink that the button's edges
  // would cut off.
  const int kWide = 101, kTall = 30, kCentre = 50, kFirst = kCentre - 18, kMargin = 8;
  HDC shown = GetDC(readout);
  HDC field = CreateCompatibleDC(shown);
  // Made compatible with the window's DC, not the memory DC: a new memory DC holds a 1 x 1
  // monochrome bitmap, and a bitmap compatible with that would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(shown, kWide, kTall);
  HGDIOBJ oldBitmap = SelectObject(field, bitmap);
  WholeText found = {0, 0, 0};
  for (int height = 14; height >= 8 && found.height == 0; --height) {
    LOGFONTW lf = {};
    // A positive lfHeight asks for the height of the character cell; a negative one would ask for
    // the character height without internal leading.
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = ANSI_CHARSET;
    lstrcpyW(lf.lfFaceName, TEXT("Arial"));
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(field, font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(field, &metrics);
    for (int top = -2; top <= 6 && found.height == 0; ++top) {
      // Wiped for each candidate, or ink from the previous position would spoil the comparison.
      PatBlt(field, 0, 0, kWide, kTall, BLACKNESS);
      SetBkMode(field, TRANSPARENT);
      SetTextColor(field, RGB(0xDB, 0xDB, 0xDB));
      SetTextAlign(field, TA_CENTER | TA_TOP);
      TextOutW(field, kCentre, kMargin + top, text, lstrlenW(text));
      bool same = true;
      for (int y = 0; y < kTall && same; ++y)
        for (int x = 0; x < kWide && same; ++x) {
          COLORREF ink = GetPixel(field, x, y);
          bool inside = x >= kFirst && x < kFirst + 37 && y >= kMargin && y < kMargin + 14;
          same = inside ? ink == GetPixel(shown, x - kFirst, y - kMargin) : ink == RGB(0, 0, 0);
        }
      if (same) found = {height, top, static_cast<int>(metrics.tmAscent)};
    }
    // GDI objects must be selected out of a DC before they are deleted; the bitmap below follows
    // the same order.
    SelectObject(field, oldFont);
    DeleteObject(font);
  }
  SelectObject(field, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(field);
  ReleaseDC(readout, shown);
  return found;
}

// The panel's level readout keeps its size and the toolkit font; a signed level that is wider
// than the button in that font is drawn whole in a smaller height on the same baseline.
TEST_F(ButtonsTest, ALevelReadoutShowsItsSignAndValueWhole) {
  InApp([&] {
    HWND readout = CreateTextBtn(instance(), parent(), 0x302, 22, 237, 37, 14, 0, 0xDBDBDB, 0xDBDBDB, 0,
                                 TEXT("Mute"));
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(HasClientSize(readout, 37, 14));
    PixelAt(readout, 0, 0);
    EXPECT_EQ(FindWholeText(readout, TEXT("Mute")).height, 14) << "a text that fits keeps the toolkit font";
    const WCHAR *fits[] = {TEXT("0dB"), TEXT("-1.5dB")};
    for (const WCHAR *text : fits) {
      SendMessageW(readout, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
      PixelAt(readout, 0, 0);
      WholeText whole = FindWholeText(readout, text);
      EXPECT_EQ(whole.height, 14) << Narrow(text);
      EXPECT_EQ(whole.top, 1) << Narrow(text);
    }
    // Relies on the readout still showing "-1.5dB", the last text of the loop above. The 1 is the
    // top row just checked for that text.
    const int toolkitBaseline = 1 + FindWholeText(readout, TEXT("-1.5dB")).ascent;
    // "+1.5dB" belongs here although "-1.5dB" fits, because Arial's plus sign is wider than its
    // hyphen.
    const WCHAR *wide[] = {TEXT("+1.5dB"), TEXT("-22.5dB"), TEXT("+22.5dB"), TEXT("+12.0dB"), TEXT("-46.5dB"), TEXT("-94.5dB")};
    for (const WCHAR *text : wide) {
      SendMessageW(readout, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
      PixelAt(readout, 0, 0);
      WholeText whole = FindWholeText(readout, text);
      EXPECT_GE(whole.height, 8) << Narrow(text) << " is not shown whole";
      EXPECT_LT(whole.height, 14) << Narrow(text);
      // Without a match all fields are 0, and the baseline check would only add a second,
      // misleading failure. With a match, a smaller ascent needs a larger top: if the ascent drops
      // from 11 to 9, the top must move from 1 to 3.
      if (whole.height > 0) {
        EXPECT_EQ(whole.top + whole.ascent, toolkitBaseline) << Narrow(text) << ": the same baseline";
      }
    }
  });
}

// Texts longer than a record holds are cut to 63 characters, from a factory and WM_SETTEXT.
TEST_F(ButtonsTest, LongTextsAreCutToSixtyThreeCharacters) {
  InApp([&] {
    WString longText(200, static_cast<WCHAR>('W'));
    WString cut(63, static_cast<WCHAR>('W'));
    HWND a = CreateTextBtn(instance(), parent(), 1, 0, 0, 600, 14, 0, 0, 0xFFFFFF, 0, longText.c_str());
    HWND b = CreateTextBtn(instance(), parent(), 2, 0, 20, 600, 14, 0, 0, 0xFFFFFF, 0, cut.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(InkOf(a, RGB(0, 0, 0)), InkOf(b, RGB(0, 0, 0)));
    // Created empty, so the long text can reach the label only through WM_SETTEXT.
    HWND label = CreateSmallText(instance(), parent(), 3, 0, 40, 600, 16, 0xFFFFFF, 0, TEXT(""));
    HWND reference = CreateSmallText(instance(), parent(), 4, 0, 60, 600, 16, 0xFFFFFF, 0, cut.c_str());
    SendMessageW(label, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(longText.c_str()));
    EXPECT_EQ(InkOf(label, RGB(0, 0, 0)), InkOf(reference, RGB(0, 0, 0)));
    HWND bmp = CreateTextBtnBmp(instance(), parent(), 5, 0, 80, 600, 14, 0, 0xFFFFFF, TEXT(""));
    SendMessageW(bmp, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(longText.c_str()));
    // InkOf needs one uniform field colour, which a picture does not offer, so light pixels are
    // counted instead. Every second column gives 300 x 14 = 4200 samples, and a sample counts when
    // all three channels exceed 160.
    int light = 0; // the text is white on the dark panel picture
    for (int x = 0; x < 600; x += 2)
      for (int y = 0; y < 14; ++y) {
        COLORREF c = PixelAt(bmp, x, y);
        light += GetRValue(c) > 160 && GetGValue(c) > 160 && GetBValue(c) > 160;
      }
    EXPECT_GT(light, 100);
  });
}

TEST_F(ButtonsTest, TextButtonOnPanelShowsThePanelBeneathIt) {
  InApp([&] {
    HWND button = CreateTextBtnBmp(instance(), parent(), 0x310, 150, 40, 60, 14, 0x0000FF, 0x00FF00, TEXT(""));
    ASSERT_NE(button, nullptr);
    // The left edge, middle and right edge of the 60-pixel button. It stands at 150,40 on the
    // panel, so its row 7 is panel row 47; the empty text leaves nothing drawn over these points.
    for (int x : {0, 30, 59})
      EXPECT_EQ(PixelAt(button, x, 7), BitmapPixel(PanelBackground, 150 + x, 47));
    Click(button, 30, 7);
    EXPECT_TRUE(Clicked(TakeNotes(), button, 0x310, CTLN_CLICKED));
  });
}

TEST_F(ButtonsTest, SourceIndicatorStartsClampedAndDrawsOnlyItsOwnPictures) {
  InApp([&] {
    const WCHAR *names[4] = {TEXT("IDB_MIC_STATUS"), TEXT("IDB_LINE_STATUS"), TEXT("IDB_HIZ_STATUS"), TEXT("IDB_MIC_48_STATUS")};
    for (int initial : {7, -1, 1}) {
      HWND source = CreateState4(instance(), parent(), 0x400, 21, 59, names[0], names[1], names[2], names[3], initial);
      ASSERT_NE(source, nullptr);
      // Both 7 and -1 end up at 3: a negative start also gives the last picture, not the first.
      int expected = initial == 1 ? 1 : 3;
      EXPECT_EQ(SendMessageW(source, BM_GETCHECK, 0, 0), expected);
      EXPECT_TRUE(Shows(source, names[expected]));
      DestroyWindow(source);
    }
    HWND source = CreateState4(instance(), parent(), 0x400, 21, 59, names[0], names[1], names[2], names[3], 0);
    for (int state = 0; state < 4; ++state) {
      SendMessageW(source, BM_SETCHECK, state, 0);
      EXPECT_TRUE(Shows(source, names[state])) << state;
    }
    // A state without a picture is stored and drawn black, never read past the pictures.
    for (WPARAM state : {WPARAM(4), WPARAM(9), static_cast<WPARAM>(-1), WPARAM(0x7FFFFFFF)}) {
      SendMessageW(source, BM_SETCHECK, state, 0);
      // Creation clamps, BM_SETCHECK does not. The cast through int mirrors how the state comes
      // back: a WPARAM of all one bits is read as -1 and sign-extended to LRESULT.
      EXPECT_EQ(SendMessageW(source, BM_GETCHECK, 0, 0), static_cast<LRESULT>(static_cast<int>(state)));
      EXPECT_TRUE(ShowsBlack(source));
    }
    // The indicator takes no focus and sends nothing.
    SetFocus(parent());
    Click(source, 10, 10);
    // Nothing has taken the notes earlier in this test, so this also covers the state changes
    // above.
    EXPECT_TRUE(TakeNotes().empty());
    EXPECT_EQ(GetFocus(), parent());
  });
}

TEST_F(ButtonsTest, ThreeStateImageNotifiesAtThePressAndWaitsForTheParent) {
  InApp([&] {
    // The first two pictures belong to states 1 and 2, and the last one to state 0, which the
    // control starts in.
    HWND image = CreateState3(instance(), parent(), 0x410, 100, 100, TEXT("IDB_LINE_STATUS"), TEXT("IDB_HIZ_STATUS"),
                              TEXT("IDB_MIC_STATUS"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(SendMessageW(image, BM_GETCHECK, 0, 0), 0);
    EXPECT_TRUE(Shows(image, TEXT("IDB_MIC_STATUS")));
    PressLeft(image, 5, 5);
    EXPECT_TRUE(Clicked(TakeNotes(), image, 0x410, 0));
    ReleaseLeft(image, 5, 5);
    // The notes were emptied after the press, so an empty list here means the release added
    // nothing.
    EXPECT_TRUE(TakeNotes().empty());
    EXPECT_EQ(SendMessageW(image, BM_GETCHECK, 0, 0), 0);
    SendMessageW(image, BM_SETCHECK, 1, 0);
    EXPECT_TRUE(Shows(image, TEXT("IDB_LINE_STATUS")));
    SendMessageW(image, BM_SETCHECK, 2, 0);
    EXPECT_TRUE(Shows(image, TEXT("IDB_HIZ_STATUS")));
    SendMessageW(image, BM_SETCHECK, 3, 0);
    EXPECT_TRUE(ShowsBlack(image));
    SendMessageW(image, BM_SETCHECK, static_cast<WPARAM>(-2), 0);
    EXPECT_TRUE(ShowsBlack(image));
  });
}

TEST_F(ButtonsTest, ControlsAnswerDialogCodesAsTheirClassesSay) {
  InApp([&] {
    HWND toggle = CreateTogle(instance(), parent(), 1, 0, 0, TEXT("IDB_MUTE_ON"), TEXT("IDB_MUTE_OFF"));
    HWND text = CreateTextBtn(instance(), parent(), 2, 0, 20, 37, 14, 0, 0, 0, 0, TEXT("x"));
    HWND label = CreateSmallText(instance(), parent(), 3, 0, 40, 37, 14, 0, 0, TEXT("x"));
    // DLGC_WANTALLKEYS keeps the dialog manager from using keys such as Tab and the arrows for
    // navigation. The toggle must return exactly this value; the other two must merely return
    // something else.
    EXPECT_EQ(SendMessageW(toggle, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
    EXPECT_NE(SendMessageW(text, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
    EXPECT_NE(SendMessageW(label, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
  });
}

} // namespace
} // namespace toolkit_test
