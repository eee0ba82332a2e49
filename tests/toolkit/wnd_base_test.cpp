// The CWndBase family: the link button of the About box, the text button and the image
// button, each bound to its window of the class "WNDBASE_CLASS".
#include "toolkit_fixture.h"

#include "wnd_base.h"

#include <memory>

namespace toolkit_test {
namespace {

// Drives the link, text and image buttons through windows and checks what a user and the parent
// would notice: notifications, focus, cursor, pixels and leftover GDI objects. The fixture wraps
// the base bench, so the window class is registered once the toolkit and the parent exist and
// unregistered before they go. Tests run their steps inside InApp and create their buttons with
// the id 0x42, which Has expects in a notification.
class WndBaseTest : public ToolkitTest {
protected:
  void Begin() override {
    ToolkitTest::Begin();
    RegisterWndBaseClass(instance());
  }
  void End() override {
    UnregisterWndBaseClass(instance());
    ToolkitTest::End();
  }
  // A WM_COMMAND matches when its high word is the code, its low word the id 0x42 and its lParam
  // the control's handle. The handle tells apart two buttons that share the id.
  static bool Has(const std::vector<Note> &notes, HWND window, WORD code) {
    for (const Note &n : notes)
      if (n.message == WM_COMMAND && HIWORD(n.wParam) == code && LOWORD(n.wParam) == 0x42 &&
          n.lParam == reinterpret_cast<LPARAM>(window))
        return true;
    return false;
  }
};

TEST_F(WndBaseTest, RegistrationNeedsAnInstance) {
  InApp([&] {
    EXPECT_EQ(RegisterWndBaseClass(nullptr), 0);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    ASSERT_TRUE(GetClassInfoExW(instance(), TEXT("WNDBASE_CLASS"), &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    // A class may name a system colour as its index plus one, cast to a brush; the one added keeps
    // colour index 0 distinct from a null brush.
    EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1)));
    EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  });
}

TEST_F(WndBaseTest, TextsOfTwoHundredFiftyFiveCharactersFitAndLongerAreRefused) {
  InApp([&] {
    // The two lengths sit on either side of the limit, so an off-by-one in the check fails one
    // half of the test.
    WString fits(255, static_cast<WCHAR>('a')), tooLong(256, static_cast<WCHAR>('a'));
    auto ok = std::make_unique<CCtrlLinkBtn>();
    EXPECT_TRUE(ok->CreateWithText(instance(), parent(), 0x42, 10, 10, 200, 20, fits.c_str(), DT_LEFT));
    EXPECT_TRUE(IsWindow(ok->window));
    EXPECT_EQ(ok->parent, parent());
    auto refused = std::make_unique<CCtrlTextBtn>();
    EXPECT_FALSE(refused->CreateWithText(instance(), parent(), 0x42, 10, 40, 200, 20, tooLong.c_str(), DT_CENTER));
    EXPECT_EQ(refused->window, nullptr);
    // A text set later follows the same rule: the old text stays.
    SendMessageW(ok->window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(tooLong.c_str()));
    EXPECT_EQ(WString(ok->text), fits);
    SendMessageW(ok->window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(TEXT("www")));
    EXPECT_EQ(WString(ok->text), TEXT("www"));
  });
}

TEST_F(WndBaseTest, ButtonsReportClicksWhereverTheyAreReleased) {
  InApp([&] {
    auto text = std::make_unique<CCtrlTextBtn>();
    ASSERT_TRUE(text->CreateWithText(instance(), parent(), 0x42, 10, 10, 80, 20, TEXT("OK"), DT_CENTER | DT_SINGLELINE));
    TakeNotes();
    PressLeft(text->window, 5, 5);
    // The point lies far outside the 80 x 20 button. Without mouse capture taken on the press, the
    // release would go to the parent and no click would be reported.
    ReleaseLeft(parent(), 400, 300);
    EXPECT_TRUE(Has(TakeNotes(), text->window, BN_CLICKED));
    // BM_SETCHECK accepts only 0 and 1.
    SendMessageW(text->window, BM_SETCHECK, 1, 0);
    // Sent after a valid 1, so both storing the 2 and falling back to 0 would show in the read
    // below.
    SendMessageW(text->window, BM_SETCHECK, 2, 0);
    EXPECT_EQ(SendMessageW(text->window, BM_GETCHECK, 0, 0), 1);
  });
}

TEST_F(WndBaseTest, MovingOverAButtonGivesItTheFocusAndOnlyTheLinkStaysQuiet) {
  InApp([&] {
    auto text = std::make_unique<CCtrlTextBtn>();
    auto link = std::make_unique<CCtrlLinkBtn>();
    ASSERT_TRUE(text->CreateWithText(instance(), parent(), 0x42, 10, 10, 80, 20, TEXT("Text"), DT_CENTER));
    ASSERT_TRUE(link->CreateWithText(instance(), parent(), 0x42, 10, 40, 200, 20, TEXT("www.example.com"), DT_LEFT));
    // The focus starts on the parent and earlier notes are dropped, so what follows can only come
    // from the pointer's move.
    SetFocus(parent());
    TakeNotes();
    MoveTo(text->window, 5, 5);
    EXPECT_EQ(GetFocus(), text->window);
    EXPECT_TRUE(Has(TakeNotes(), text->window, BN_SETFOCUS));
    EXPECT_EQ(text->focused, 1);
    // Focused, the text button shows its focus colours (white field by default).
    EXPECT_EQ(PixelAt(text->window, 1, 1), RGB(255, 255, 255));
    MoveTo(link->window, 5, 5);
    EXPECT_EQ(GetFocus(), link->window);
    // Kept in a variable because TakeNotes empties the list and two checks need the same notes.
    std::vector<Note> notes = TakeNotes();
    EXPECT_TRUE(Has(notes, text->window, BN_KILLFOCUS));
    EXPECT_FALSE(Has(notes, link->window, BN_SETFOCUS));
    EXPECT_EQ(link->focused, 1);
    // The link shows the hand over its whole rectangle, its text blue on the button face.
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    // The last pixel of the 200 x 20 window, beyond the end of the short text.
    MoveTo(link->window, 199, 19);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    EXPECT_EQ(PixelAt(link->window, 199, 1), GetSysColor(COLOR_BTNFACE));
    int blue = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 200; ++x) blue += PixelAt(link->window, x, y) == RGB(0, 0, 255);
    // A minimum count proves that text was drawn without tying the test to the exact glyph shapes
    // of a font.
    EXPECT_GT(blue, 20);
  });
}

TEST_F(WndBaseTest, ImageButtonShowsThePressedPictureOnlyWhileHeld) {
  InApp([&] {
    auto image = std::make_unique<CCtrlImageBtn>();
    ASSERT_TRUE(image->CreateFromBitmaps(instance(), parent(), 0x42, 20, 20, TEXT("IDB_MUTE_OFF"), TEXT("IDB_MUTE_ON")));
    // Only a position was passed at creation; the size comes from the picture.
    EXPECT_EQ(image->width, 18);
    EXPECT_EQ(image->height, 16);
    HBITMAP on = LoadCachedBitmap(instance(), TEXT("IDB_MUTE_ON")), off = LoadCachedBitmap(instance(), TEXT("IDB_MUTE_OFF"));
    // (9, 8) is the middle of the 18 x 16 picture.
    EXPECT_EQ(PixelAt(image->window, 9, 8), BitmapPixel(off, 9, 8));
    PressLeft(image->window, 9, 8);
    EXPECT_EQ(PixelAt(image->window, 9, 8), BitmapPixel(on, 9, 8));
    ReleaseLeft(image->window, 9, 8);
    EXPECT_EQ(PixelAt(image->window, 9, 8), BitmapPixel(off, 9, 8));
    EXPECT_TRUE(Has(TakeNotes(), image->window, BN_CLICKED));
    // Its pictures belong to the cache: deleting the button leaves them.
    HWND window = image->window;
    image.reset();
    EXPECT_FALSE(IsWindow(window));
    BITMAP info;
    // GetObjectW returns the number of bytes it stored, and 0 for a handle that no longer exists.
    EXPECT_EQ(GetObjectW(on, sizeof(info), &info), static_cast<int>(sizeof(info)));
  });
}

TEST_F(WndBaseTest, DeletingAButtonDestroysItsWindowAndFreesItsFont) {
  InApp([&] {
    DWORD before = GdiObjects();
    auto text = std::make_unique<CCtrlTextBtn>();
    ASSERT_TRUE(text->CreateWithText(instance(), parent(), 0x42, 10, 10, 80, 20, TEXT("Text"), DT_CENTER));
    // Reading a pixel forces a paint first, so GDI objects made while drawing are part of the
    // final count too.
    PixelAt(text->window, 1, 1);
    HWND window = text->window;
    text.reset();
    EXPECT_FALSE(IsWindow(window));
    auto link = std::make_unique<CCtrlLinkBtn>();
    ASSERT_TRUE(link->CreateWithText(instance(), parent(), 0x42, 10, 10, 80, 20, TEXT("Link"), DT_LEFT));
    PixelAt(link->window, 1, 1);
    link.reset();
    // Messages still queued after the two windows are gone are handled before the objects are
    // counted.
    Pump();
    EXPECT_EQ(GdiObjects(), before);
  });
}

TEST_F(WndBaseTest, AWindowWithoutObjectIsValidatedAndAnsweredByDefault) {
  InApp([&] {
    // Created directly from the class, with no button object and a null creation parameter, so the
    // window procedure has nothing to hand its messages to.
    HWND bare = CreateWindowExW(0, TEXT("WNDBASE_CLASS"), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 30, 30, parent(), nullptr,
                                instance(), nullptr);
    ASSERT_NE(bare, nullptr);
    UpdateWindow(bare);
    RECT update;
    // GetUpdateRect returns FALSE when nothing is left to paint. An area left invalid would bring
    // WM_PAINT back again and again.
    EXPECT_FALSE(GetUpdateRect(bare, &update, FALSE));
    EXPECT_EQ(SendMessageW(bare, BM_GETCHECK, 0, 0), 0);
    DestroyWindow(bare);
  });
}

} // namespace
} // namespace toolkit_test
