// The knob, the circular slider and the output-routing popup as a user meets them: dragging,
// wheel and keys with their notices, the pictures they show, the popup's link rule with an odd
// number of rows, and its number labels from the first paint. Their pictures come from the
// caller, not the program's resources: the test draws them and puts them into the cache.
#include "toolkit_fixture.h"

#include <limits.h>
#include <math.h>
#include <memory>
#include <set>
#include <string.h>
#include <vector>

#include "rotary_controls.h"

namespace toolkit_test {
namespace {

// A picture of one colour, with an optional disc of another (for the knob's background).
HBITMAP Picture(int width, int height, COLORREF colour, COLORREF disc = CLR_INVALID) {
    HDC screen = GetDC(nullptr);
    // The bitmap is made from the screen's context, because a new memory context holds a
    // monochrome bitmap and one made from it would have no colours for the tests to compare.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT all = {0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    if (disc != CLR_INVALID) {
        HBRUSH discBrush = CreateSolidBrush(disc);
        HGDIOBJ oldBrush = SelectObject(dc, discBrush);
        // The context's default pen outlines the disc in black, and the inset of 2 leaves a rim of
        // the background colour around it.
        Ellipse(dc, 2, 2, width - 2, height - 2);
        SelectObject(dc, oldBrush);
        DeleteObject(discBrush);
    }
    // A bitmap can be selected into one context at a time, so it is taken out here before it is
    // handed on; whoever receives it owns the handle.
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

// Tests compare these colours exactly. The two pointer colours occur in no other picture of the
// knob, so Find can tell where the pointer is and whether it is the focused one.
const COLORREF kPointer = RGB(250, 250, 250), kFocusedPointer = RGB(250, 40, 40), kKnobFace = RGB(60, 60, 70),
               kIdle = RGB(30, 30, 60), kActive = RGB(30, 120, 60), kBlack = RGB(0, 0, 0);

// Fixture for the knob and the circular slider. It fills the bitmap cache before a control asks
// for a picture by name, and its helpers read back what a control told its parent (Scrolls) and
// what it painted (Find).
class RotaryTest : public ToolkitTest {
  protected:
    void Begin() override {
        ToolkitTest::Begin();
        // The caller's pictures, under names the cache then hands out.
        Cache(_CRT_WIDE("TEST_KNOB"), Picture(40, 40, RGB(20, 20, 20), kKnobFace));
        // PointerAt depends on this size of 6 x 6: it subtracts 3, half the side, to get from the
        // pointer's centre to its top left.
        Cache(_CRT_WIDE("TEST_POINTER"), Picture(6, 6, kPointer));
        Cache(_CRT_WIDE("TEST_POINTER_FOCUSED"), Picture(6, 6, kFocusedPointer));
        Cache(_CRT_WIDE("TEST_ROUND_IDLE"), Picture(48, 48, kIdle));
        Cache(_CRT_WIDE("TEST_ROUND_ACTIVE"), Picture(48, 48, kActive));
        // The linked and unlinked pictures differ in colour, so one background pixel of the popup
        // tells which of them is shown.
        Cache(_CRT_WIDE("TEST_ROUTING_LINKED"), Picture(140, 230, RGB(40, 30, 30)));
        Cache(_CRT_WIDE("TEST_ROUTING_UNLINKED"), Picture(140, 230, RGB(30, 30, 40)));
        Cache(_CRT_WIDE("OUTPUT_ROUTING_UP"), Picture(18, 18, RGB(0, 200, 0)));
        Cache(_CRT_WIDE("OUTPUT_ROUTING_DOWN"), Picture(18, 18, RGB(200, 0, 0)));
        Cache(_CRT_WIDE("OUTPUT_ROUTING_LINK_ON"), Picture(30, 14, RGB(200, 200, 0)));
        Cache(_CRT_WIDE("OUTPUT_ROUTING_LINK_OFF"), Picture(30, 14, RGB(90, 90, 0)));
    }
    // Puts a bitmap into the first entry whose handle is null. A name that is already cached is
    // not looked for, so each name should be added once.
    static void Cache(const WCHAR* name, HBITMAP bitmap) {
        for (BitmapCacheEntry& entry : BitmapCache) {
            if (entry.bitmap == nullptr) {
                size_t i = 0;
                // The bound keeps one element free for the terminator; a longer name would be cut
                // to BITMAP_CACHE_NAME_CHARS - 1 characters.
                for (; name[i] != 0 && i + 1 < BITMAP_CACHE_NAME_CHARS; ++i)
                    entry.name[i] = name[i];
                entry.name[i] = 0;
                entry.bitmap = bitmap;
                return;
            }
        }
        // FAIL returns from this function alone, which is why it has to be void; the test is
        // marked as failed, but its caller carries on.
        FAIL() << "cache full";
    }
    // The scroll notices from one control: (code, position) pairs.
    std::vector<std::pair<int, int>> Scrolls(HWND control, UINT message) {
        // TakeNotes hands over every note since the last call, so notes of other controls or
        // messages are dropped here. A test that needs the result twice has to keep it.
        std::vector<std::pair<int, int>> out;
        for (const Note& n : TakeNotes()) {
            if (n.message == message && n.lParam == reinterpret_cast<LPARAM>(control)) {
                // The position travels in the high word, so it arrives as 16 bits without a sign.
                out.push_back({LOWORD(n.wParam), HIWORD(n.wParam)});
            }
        }
        return out;
    }
    // Where a picture of one colour lies in a window: the top left pixel of that colour.
    POINT Find(HWND window, COLORREF colour) {
        RECT r;
        GetClientRect(window, &r);
        // The value is not used: the call is there so that a pending paint is done before GetPixel
        // reads the window.
        PixelAt(window, 0, 0);
        HDC dc = GetDC(window);
        POINT found = {-1, -1};
        // The scan goes row by row and the outer loop ends once found.x is set, so the first hit
        // of a solid square is its top left corner. A colour that is not there leaves (-1, -1).
        for (int y = 0; y < r.bottom && found.x < 0; ++y) {
            for (int x = 0; x < r.right; ++x) {
                if (GetPixel(dc, x, y) == colour) {
                    found = POINT{x, y};
                    break;
                }
            }
        }
        ReleaseDC(window, dc);
        return found;
    }
};

using Scroll = std::pair<int, int>;

// The pointer's top left for an angle on the 40 x 40 knob of radius 14 with a 6 x 6 pointer.
POINT PointerAt(double angle) {
    // Angle 0 is straight up and positive angles turn clockwise, hence sine for x and minus cosine
    // for y. The casts cut towards zero before the centre is added: for 2.3, 14 * sin is 10.4 and
    // 14 * cos is -9.3, giving the centre (30, 29) and the top left (27, 26). For -2.3 it is (7,
    // 26).
    return POINT{abs(20 + (int)(14 * sin((float)angle))) - 3, abs(20 - (int)(14 * cos((float)angle))) - 3};
}

// Positions 0 to 100 map onto -2.3 to 2.3 radians, so 0 and 100 mirror each other about the
// vertical and 50 is angle 0.
TEST_F(RotaryTest, AKnobStartsAtTheLowerLeftAndFollowsItsPosition) {
    InApp([&] {
        HWND knob = CreateKnob(instance(), parent(), 0x300, 20, 20, 100, 14, _CRT_WIDE("TEST_KNOB"),
                               _CRT_WIDE("TEST_POINTER_FOCUSED"), _CRT_WIDE("TEST_POINTER"));
        ASSERT_NE(nullptr, knob);
        RECT r;
        GetClientRect(knob, &r);
        // No argument of CreateKnob says 40: the knob takes its size from the background picture.
        EXPECT_EQ(40, r.right);
        EXPECT_EQ(40, r.bottom);
        EXPECT_EQ(0, SendMessageW(knob, SBM_GETPOS, 0, 0));
        POINT at = Find(knob, kPointer);
        EXPECT_EQ(PointerAt(-2.3).x, at.x);
        EXPECT_EQ(PointerAt(-2.3).y, at.y);
        SendMessageW(knob, SBM_SETPOS, 100, 0);
        at = Find(knob, kPointer);
        EXPECT_EQ(PointerAt(2.3).x, at.x) << "the lower right";
        EXPECT_EQ(PointerAt(2.3).y, at.y);
        SendMessageW(knob, SBM_SETPOS, 50, 0);
        at = Find(knob, kPointer);
        EXPECT_EQ(17, at.x) << "straight up";
        EXPECT_EQ(3, at.y);
        EXPECT_TRUE(Scrolls(knob, WM_HSCROLL).empty()) << "SBM_SETPOS tells nobody";
        EXPECT_TRUE(SavePng(knob, "knob_up.png"));
    });
}

TEST_F(RotaryTest, DraggingAKnobUpwardsTurnsItClockwiseUntilItsEnd) {
    InApp([&] {
        HWND knob = CreateKnob(instance(), parent(), 0x300, 20, 20, 100, 14, _CRT_WIDE("TEST_KNOB"),
                               _CRT_WIDE("TEST_POINTER_FOCUSED"), _CRT_WIDE("TEST_POINTER"));
        PressLeft(knob, 20, 30);
        // 100 pixels upwards in ten steps, the last ones above the knob (the mouse is captured).
        for (int step = 1; step <= 10; ++step) {
            // The y coordinates run from 20 down to -70. From the fourth step on they are
            // negative, so those moves reach the knob through the capture alone.
            MoveTo(knob, 20, 30 - 10 * step);
        }
        const std::vector<Scroll> scrolls = Scrolls(knob, WM_HSCROLL);
        ASSERT_EQ(10u, scrolls.size());
        // The expected angle is summed up in float step by step, so that rounding does not shift a
        // truncated position. The first step gives -1.8, which is 0.5 / 4.6 * 100 = 10.9, so 10;
        // the ninth gives 2.2, so 97; the tenth would be 2.7 and is held at 2.3, so 100.
        float angle = -2.3f;
        for (int step = 0; step < 10; ++step) {
            angle = angle + 10 * 0.05f;
            if (angle > 2.3f)
                angle = 2.3f;
            EXPECT_EQ(SB_THUMBTRACK, scrolls[step].first);
            EXPECT_EQ((int)((angle + 2.3f) / 4.6f * 100), scrolls[step].second) << step;
        }
        // The knob already reports the new position although the parent has not yet answered with
        // SBM_SETPOS.
        EXPECT_EQ(100, SendMessageW(knob, SBM_GETPOS, 0, 0));
        ReleaseLeft(knob, 20, -70);
        // Track notices with the final position are tolerated here, and so is an empty list; any
        // other code or position would fail.
        for (const Scroll& scroll : Scrolls(knob, WM_HSCROLL)) {
            EXPECT_EQ(Scroll(SB_THUMBTRACK, 100), scroll) << "the release itself tells nothing";
        }
        EXPECT_EQ(nullptr, GetCapture());
        // The picture follows when the parent answers.
        SendMessageW(knob, SBM_SETPOS, 100, 0);
        // Whether the knob has the focus at this point is not part of the test, so either pointer
        // picture is accepted; a negative x means the plain one was not found.
        POINT at = Find(knob, kPointer);
        if (at.x < 0)
            at = Find(knob, kFocusedPointer);
        EXPECT_EQ(PointerAt(2.3).x, at.x);
        EXPECT_EQ(PointerAt(2.3).y, at.y);
    });
}

TEST_F(RotaryTest, AKnobTakesTheFocusAndTurnsWithWheelAndKeys) {
    InApp([&] {
        HWND knob = CreateKnob(instance(), parent(), 0x300, 20, 20, 100, 14, _CRT_WIDE("TEST_KNOB"),
                               _CRT_WIDE("TEST_POINTER_FOCUSED"), _CRT_WIDE("TEST_POINTER"));
        // Position 50 is angle 0, so the expected values below follow from the step alone.
        SendMessageW(knob, SBM_SETPOS, 50, 0);
        OtherWindowToForeground();
        MoveTo(knob, 12, 12);
        EXPECT_NE(knob, GetFocus()) << "another program's window in front";
        SetForegroundWindow(parent());
        MoveTo(knob, 10, 10);
        EXPECT_EQ(knob, GetFocus()) << "a move without buttons over it, parent in front";
        EXPECT_EQ(17, Find(knob, kFocusedPointer).x) << "the focused pointer";
        Wheel(knob, 10, 10, 120);
        std::vector<Scroll> scrolls = Scrolls(knob, WM_HSCROLL);
        ASSERT_EQ(1u, scrolls.size());
        EXPECT_EQ(SB_THUMBPOSITION, scrolls[0].first);
        // The notch gives 3.1 / 4.6 * 100 = 67.4, cut to 67.
        EXPECT_EQ((int)((0.8f + 2.3f) / 4.6f * 100), scrolls[0].second) << "WheelStep 8: 0.8 radians a notch";
        Key(VK_DOWN);
        Key('A');
        scrolls = Scrolls(knob, WM_HSCROLL);
        ASSERT_EQ(2u, scrolls.size()) << "every key tells the position";
        // VK_DOWN takes back the 0.8 radians of the wheel notch, and 'A' turns nothing but still
        // reports the unchanged 50.
        EXPECT_EQ(50, scrolls[0].second);
        EXPECT_EQ(50, scrolls[1].second);
        // With this answer the dialog manager leaves the arrow keys to the knob instead of moving
        // the focus with them.
        EXPECT_EQ(DLGC_WANTALLKEYS, SendMessageW(knob, WM_GETDLGCODE, 0, 0));
        DoubleClick(knob, 10, 10);
        bool passedOn = false;
        for (const Note& n : TakeNotes()) {
            // The double click reaches the parent with wParam 0 and the knob's handle in lParam,
            // in place of the usual key state and coordinates.
            passedOn |=
                n.message == WM_LBUTTONDBLCLK && n.wParam == 0 && n.lParam == reinterpret_cast<LPARAM>(knob);
        }
        EXPECT_TRUE(passedOn);
    });
}

// The centre of the slider's marker, in degrees clockwise from the top, on a circle of radius 21
// around the middle of the 48 x 48 picture. The casts cut the offsets towards zero: 225 degrees
// gives -14.8 for x, so -14, and the point (10, 38); 133 degrees gives (39, 38).
POINT MarkerAt(int degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    return POINT{(int)(sin(a) * 21) + 24, 24 - (int)(cos(a) * 21)};
}

TEST_F(RotaryTest, ACircularSliderFollowsThePointerOnlyWhenActive) {
    InApp([&] {
        HWND slider = CreateRoundVS(instance(), parent(), 0x310, 100, 20, 48, 48, 0, 99, 0, 0, 0,
                                    _CRT_WIDE("TEST_ROUND_ACTIVE"), _CRT_WIDE("TEST_ROUND_IDLE"));
        ASSERT_NE(nullptr, slider);
        const POINT start = MarkerAt(225);
        // A cross of arm 2: strokes from the marker to two pixels away, the last pixel left out.
        EXPECT_EQ(kBlack, PixelAt(slider, start.x, start.y)) << "the cross at 225 degrees";
        EXPECT_EQ(kBlack, PixelAt(slider, start.x + 1, start.y));
        EXPECT_EQ(kBlack, PixelAt(slider, start.x - 1, start.y));
        EXPECT_EQ(kBlack, PixelAt(slider, start.x, start.y - 1));
        EXPECT_EQ(kIdle, PixelAt(slider, start.x + 2, start.y));
        EXPECT_EQ(kIdle, PixelAt(slider, start.x + 1, start.y + 1));
        EXPECT_EQ(kIdle, PixelAt(slider, 24, 24));
        SendMessageW(slider, SBM_SETPOS, 99, 0);
        const POINT end = MarkerAt(133);
        // In whole numbers 271 * 99 / 100 is 268, and 268 + 225 = 493, which is 133 after a full
        // turn of 360.
        EXPECT_EQ(kBlack, PixelAt(slider, end.x, end.y)) << "99: 271 x 99 / 100 + 225 = 133 degrees";
        SendMessageW(slider, SBM_SETPOS, 0, 0);

        Click(slider, 4, 24); // away from the next press, which is then no double click
        EXPECT_TRUE(Scrolls(slider, WM_VSCROLL).empty()) << "idle: a press does nothing";
        // The check state is what makes the slider active: it switches the picture and lets the
        // mouse change the value.
        SendMessageW(slider, BM_SETCHECK, 1, 0);
        EXPECT_EQ(1, SendMessageW(slider, BM_GETCHECK, 0, 0));
        EXPECT_EQ(kActive, PixelAt(slider, 24, 24));
        PressLeft(slider, 24, 4); // straight up: 135 degrees into the sweep
        MoveTo(slider, 44, 24);   // right: 225
        MoveTo(slider, 24, 44);   // straight down: the gap keeps the value
        ReleaseLeft(slider, 24, 44);
        const std::vector<Scroll> scrolls = Scrolls(slider, WM_VSCROLL);
        // The press already reports a value, the move to the right reports the second and the move
        // into the gap none, so the third comes from the release. Over a sweep of about 270
        // degrees, 135 and 225 degrees of a range of 99 come to a little over 49 and 82, and the
        // fractions are cut.
        ASSERT_EQ(3u, scrolls.size());
        EXPECT_EQ(Scroll(SB_THUMBTRACK, 49), scrolls[0]);
        EXPECT_EQ(Scroll(SB_THUMBTRACK, 82), scrolls[1]);
        EXPECT_EQ(Scroll(SB_THUMBPOSITION, 82), scrolls[2]) << "the release confirms the drag";
        EXPECT_EQ(82, SendMessageW(slider, SBM_GETPOS, 0, 0));
        EXPECT_TRUE(SavePng(slider, "round_slider.png"));
    });
}

TEST_F(RotaryTest, ACircularSliderStepsWithKeysAndWheelWithinItsRange) {
    InApp([&] {
        HWND slider = CreateRoundVS(instance(), parent(), 0x310, 100, 20, 48, 48, 0, 99, 0, 0, 0,
                                    _CRT_WIDE("TEST_ROUND_ACTIVE"), _CRT_WIDE("TEST_ROUND_IDLE"));
        // A move over the slider gives it the focus, without which the keys below would not reach
        // it.
        MoveTo(slider, 24, 24);
        EXPECT_EQ(slider, GetFocus());
        Key(VK_DOWN);
        Key(VK_UP);
        Key('Q');
        Wheel(slider, 24, 24, 120);
        SendMessageW(slider, SBM_SETPOS, 98, 0);
        Wheel(slider, 24, 24, 120);
        const std::vector<Scroll> scrolls = Scrolls(slider, WM_VSCROLL);
        // From 0, VK_DOWN stays at 0 but still reports, VK_UP gives 1, and a wheel notch adds 8 to
        // make 9. From 98 the notch would give 106 and stops at 99.
        ASSERT_EQ(4u, scrolls.size()) << "other keys tell nothing";
        EXPECT_EQ(Scroll(SB_THUMBPOSITION, 0), scrolls[0]) << "clamped at the minimum";
        EXPECT_EQ(Scroll(SB_THUMBPOSITION, 1), scrolls[1]);
        EXPECT_EQ(Scroll(SB_THUMBPOSITION, 9), scrolls[2]);
        EXPECT_EQ(Scroll(SB_THUMBPOSITION, 99), scrolls[3]) << "clamped at the maximum";
    });
}

// A key or wheel step after SBM_SETPOS stored a position outside the range lands at the nearer
// end of the range, also at the ends of int (the suite runs under UBSan).
TEST_F(RotaryTest, ACircularSliderStepsFromOutsideItsRangeToTheNearerEnd) {
    InApp([&] {
        // The field delta is a wheel distance when wheel is true and a virtual key code otherwise.
        // The stored 2147483640 is chosen so that a wheel step of 8 would pass INT_MAX,
        // 2147483647, by exactly one.
        struct Case {
            int minimum, maximum, stored;
            bool wheel;
            int delta, expected;
        } cases[] = {
            {0, 99, INT_MAX, false, VK_UP, 99},       {0, 99, INT_MAX, false, VK_DOWN, 99},
            {0, 99, INT_MIN, false, VK_DOWN, 0},      {0, 99, INT_MIN, true, 120, 0},
            {0, 99, 2147483640, true, 120, 99},       {0, 99, -5, true, -120, 0},
            {INT_MIN, INT_MAX, INT_MAX, false, VK_UP, INT_MAX},
            {INT_MIN, INT_MAX, INT_MIN, true, -120, INT_MIN},
        };
        int id = 0x320;
        for (const Case& c : cases) {
            HWND slider = CreateRoundVS(instance(), parent(), id++, 100, 20, 48, 48, c.minimum, c.maximum, 0, 0, 0,
                                        _CRT_WIDE("TEST_ROUND_ACTIVE"), _CRT_WIDE("TEST_ROUND_IDLE"));
            ASSERT_NE(nullptr, slider);
            SendMessageW(slider, SBM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(c.stored)), 0);
            MoveTo(slider, 24, 24);
            // Drops whatever the creation and the move have reported, so that the single notice
            // expected below belongs to the step.
            TakeNotes();
            if (c.wheel) {
                Wheel(slider, 24, 24, c.delta);
            } else {
                Key(c.delta);
            }
            const int position = static_cast<int>(SendMessageW(slider, SBM_GETPOS, 0, 0));
            EXPECT_EQ(c.expected, position) << "range " << c.minimum << ".." << c.maximum << ", stored " << c.stored;
            const std::vector<Scroll> scrolls = Scrolls(slider, WM_VSCROLL);
            ASSERT_EQ(1u, scrolls.size());
            // The notice carries the low 16 bits of the position: INT_MAX arrives as 0xFFFF and
            // INT_MIN as 0. The full value is checked through SBM_GETPOS above.
            EXPECT_EQ(Scroll(SB_THUMBPOSITION, c.expected & 0xFFFF), scrolls[0]);
            // Each case puts its slider at the same place, so the old one has to go before the
            // next is made.
            DestroyWindow(slider);
        }
    });
}

TEST_F(RotaryTest, ACircularSliderCutFromThePanelOwnsItsPicture) {
    InApp([&] {
        // Counted before the slider exists, so that the comparison at the end shows that the
        // picture it cut for itself was released with it.
        const DWORD before = GdiObjects();
        HWND slider =
            CreateRoundVS(instance(), parent(), 0x310, 100, 20, 48, 48, 0, 99, 0, 0, 0, nullptr, nullptr);
        ASSERT_NE(nullptr, slider);
        RECT r;
        GetClientRect(slider, &r);
        EXPECT_EQ(48, r.right);
        // Without picture names the slider shows the part of the panel it covers, so its pixel
        // (30, 5) is the panel's pixel (130, 25).
        EXPECT_EQ(BitmapPixel(PanelBackground, 100 + 30, 20 + 5), PixelAt(slider, 30, 5));
        DestroyWindow(slider);
        EXPECT_EQ(before, GdiObjects());
    });
}

// Fixture for the popup. The popup works directly on the array in map_: clicks change it, and
// changes made by the test show up in the labels. The array therefore has to stay alive as long as
// the popup that uses it.
class OutputRoutingTest : public RotaryTest {
  protected:
    // A map of exactly n entries on the heap: an entry past it is caught.
    void Open(int rows, std::initializer_list<int> values) {
        // The array starts uninitialised, so values must hold exactly as many entries as there are
        // rows: fewer leave entries undefined, more write past the end.
        map_.reset(new int[rows]);
        int i = 0;
        for (int v : values)
            map_[i++] = v;
        rows_ = rows;
        popup_ =
            CreateOutputRouting(instance(), parent(), 0x1234, 300, 40, 100, 5, rows,
                                _CRT_WIDE("TEST_ROUTING_LINKED"), _CRT_WIDE("TEST_ROUTING_UNLINKED"),
                                _CRT_WIDE("TEST_POINTER"), _CRT_WIDE("TEST_POINTER_FOCUSED"), map_.get());
        ASSERT_NE(nullptr, popup_);
        EXPECT_FALSE(IsWindowVisible(popup_));
        ShowWindow(popup_, SW_SHOW);
        Pump();
        // Showing the popup may leave notes behind; they are dropped so that Notices counts just
        // what the test does.
        TakeNotes();
    }
    // The child ids of a kind are consecutive by row, so a row that does not exist gives null.
    HWND Up(int row) { return GetDlgItem(popup_, IDC_OUTPUT_ROUTING_UP + row); }
    HWND Down(int row) { return GetDlgItem(popup_, IDC_OUTPUT_ROUTING_DOWN + row); }
    HWND Number(int row) { return GetDlgItem(popup_, IDC_OUTPUT_ROUTING_NUMBER + row); }
    // Counts the popup's notices since the last look and uses up all other notes too. Comparing
    // the whole wParam with the id also requires a notification code of 0.
    int Notices() {
        int count = 0;
        for (const Note& n : TakeNotes()) {
            count +=
                n.message == WM_COMMAND && n.wParam == 0x1234 && n.lParam == reinterpret_cast<LPARAM>(popup_);
        }
        return count;
    }
    // The pixels of a label in its text colour: the number it shows, as a fingerprint.
    std::set<int> TextOf(HWND label) {
        std::set<int> found;
        PixelAt(label, 0, 0);
        HDC dc = GetDC(label);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 20; ++x)
                if (GetPixel(dc, x, y) == OUTPUT_ROUTING_TEXT_COLOUR)
                    found.insert(y * 100 + x);
        ReleaseDC(label, dc);
        return found;
    }
    // Draws the number in a separate label of the same size and colours and returns its pixels, so
    // no font shape is written into the tests. It handles one digit: 10 would give the character
    // after '9'.
    std::set<int> Showing(int number) {
        WCHAR text[4] = {static_cast<WCHAR>('0' + number), 0};
        HWND reference = CreateSmallText(instance(), parent(), 0x399, 500, 300, 20, 23,
                                         OUTPUT_ROUTING_TEXT_COLOUR, OUTPUT_ROUTING_BACK_COLOUR, text);
        std::set<int> fingerprint = TextOf(reference);
        DestroyWindow(reference);
        return fingerprint;
    }
    std::unique_ptr<int[]> map_;
    int rows_ = 0;
    HWND popup_ = nullptr;
};

TEST_F(OutputRoutingTest, TheNumberLabelsShowTheirNumbersLegiblyFromTheFirstPaint) {
    InApp([&] {
        Open(4, {3, 0, 9, -1});
        EXPECT_EQ(2, map_[2]) << "an entry at or above n becomes its row";
        EXPECT_EQ(-1, map_[3]) << "a negative entry is kept";
        // Row 3 is left out because its entry is -1, which stands for no row.
        for (int row = 0; row < 3; ++row) {
            HWND label = Number(row);
            ASSERT_NE(nullptr, label);
            RECT r;
            GetWindowRect(label, &r);
            // GetWindowRect answers in screen coordinates, so the corner is converted to the
            // popup's own before it is compared.
            POINT corner = {r.left, r.top};
            ScreenToClient(popup_, &corner);
            EXPECT_EQ(70, corner.x);
            EXPECT_EQ(34 + 23 * row, corner.y);
            EXPECT_EQ(OUTPUT_ROUTING_BACK_COLOUR, PixelAt(label, 1, 1)) << row;
            // The map counts from 0 and the labels from 1, hence the + 1.
            EXPECT_EQ(Showing(map_[row] + 1), TextOf(label)) << row;
            EXPECT_FALSE(TextOf(label).empty());
        }
    });
}

// At creation an entry at or above n (n itself included) becomes its row number, and its label
// shows that; entries below n, negative ones too, are kept.
TEST_F(OutputRoutingTest, EntriesFromNUpAreResetToTheirRowAtCreation) {
    InApp([&] {
        struct Case {
            int rows;
            std::vector<int> given, kept;
        } cases[] = {
            {4, {4, 3, 5, -1}, {0, 3, 2, -1}},
            {1, {1}, {0}},
            {8, {8, 7, 0, 8, 100, 6, 5, 8}, {0, 7, 0, 3, 4, 6, 5, 7}},
        };
        for (const Case& c : cases) {
            // The popup of the previous case is already destroyed here, so nothing still points to
            // the array that is freed.
            map_.reset(new int[c.rows]);
            for (int i = 0; i < c.rows; ++i)
                map_[i] = c.given[i];
            rows_ = c.rows;
            HWND popup = CreateOutputRouting(instance(), parent(), 0x1234, 300, 40, 100, 5, c.rows,
                                             _CRT_WIDE("TEST_ROUTING_LINKED"), _CRT_WIDE("TEST_ROUTING_UNLINKED"),
                                             _CRT_WIDE("TEST_POINTER"), _CRT_WIDE("TEST_POINTER_FOCUSED"), map_.get());
            ASSERT_NE(nullptr, popup);
            ShowWindow(popup, SW_SHOW);
            for (int row = 0; row < c.rows; ++row) {
                EXPECT_EQ(c.kept[row], map_[row]) << c.rows << " rows, row " << row;
                // Labels are compared just for the rows that were reset. With 8 rows these are 0,
                // 3, 4 and 7, which held 8, 8, 100 and 8.
                if (c.given[row] >= c.rows) {
                    EXPECT_EQ(Showing(row + 1), TextOf(GetDlgItem(popup, IDC_OUTPUT_ROUTING_NUMBER + row)))
                        << c.rows << " rows, row " << row;
                }
            }
            DestroyWindow(popup);
        }
    });
}

TEST_F(OutputRoutingTest, ButtonsMoveARowAndTheLinkMovesPairs) {
    InApp([&] {
        Open(6, {0, 1, 2, 3, 4, 5});
        Click(Up(0), 5, 5);
        EXPECT_EQ(1, map_[0]);
        EXPECT_EQ(Showing(2), TextOf(Number(0)));
        EXPECT_EQ(1, Notices());
        Click(Down(0), 5, 5);
        Click(Down(0), 5, 5);
        EXPECT_EQ(0, map_[0]) << "not below 0";
        EXPECT_EQ(2, Notices()) << "a notice in any case";

        Click(GetDlgItem(popup_, IDC_OUTPUT_ROUTING_LINK), 5, 5);
        EXPECT_EQ(1, Notices());
        for (int row = 0; row < 6; ++row) {
            // While linked, the even row of a pair keeps its buttons and moves both; those of the
            // odd row are hidden.
            EXPECT_EQ(row % 2 == 0, IsWindowVisible(Up(row)) != FALSE) << row;
            EXPECT_EQ(row % 2 == 0, IsWindowVisible(Down(row)) != FALSE) << row;
        }
        EXPECT_EQ(RGB(40, 30, 30), PixelAt(popup_, 2, 2)) << "the linked picture";
        Click(Up(2), 5, 5);
        EXPECT_EQ(3, map_[2]);
        EXPECT_EQ(4, map_[3]);
        EXPECT_EQ(Showing(5), TextOf(Number(3)));
        Click(Up(2), 5, 5);
        Click(Up(2), 5, 5);
        // The first click took the pair to (3, 4) and the second to (4, 5). The third would take
        // row 3 past the last value, 5, so row 2 stays as well and the pair does not drift apart.
        EXPECT_EQ(4, map_[2]) << "row 3 would reach 6";
        EXPECT_EQ(5, map_[3]);
        // Unlinked again: every button shows and rows move alone.
        Click(GetDlgItem(popup_, IDC_OUTPUT_ROUTING_LINK), 5, 5);
        EXPECT_TRUE(IsWindowVisible(Up(5)));
        Click(Down(5), 5, 5);
        EXPECT_EQ(4, map_[5]);
        EXPECT_EQ(5, map_[3]);
        // A release on the popup itself tells the owner too.
        Click(popup_, 130, 220);
        EXPECT_EQ(6, Notices()) << "three steps, the link, a step, the release";
        EXPECT_TRUE(SavePng(popup_, "output_routing.png"));
    });
}

// With an odd number of rows and the link on, the last row has no partner: its buttons stay
// and move it alone, and nothing past row n - 1 is touched.
TEST_F(OutputRoutingTest, TheLastRowOfAnOddCountMovesAloneWhenLinked) {
    InApp([&] {
        // The last row starts at 2, which leaves it two steps up before the limit of 4.
        Open(5, {0, 1, 2, 3, 2});
        Click(GetDlgItem(popup_, IDC_OUTPUT_ROUTING_LINK), 5, 5);
        EXPECT_TRUE(IsWindowVisible(Up(4)));
        EXPECT_FALSE(IsWindowVisible(Up(3)));
        Click(Up(4), 5, 5);
        EXPECT_EQ(3, map_[4]);
        EXPECT_EQ(3, map_[3]) << "row 3 belongs to the pair (2, 3)";
        EXPECT_EQ(Showing(4), TextOf(Number(4)));
        Click(Up(4), 5, 5);
        EXPECT_EQ(4, map_[4]);
        Click(Up(4), 5, 5);
        EXPECT_EQ(4, map_[4]) << "not past n - 1";
        Click(Down(4), 5, 5);
        EXPECT_EQ(3, map_[4]);
        EXPECT_EQ(nullptr, GetDlgItem(popup_, IDC_OUTPUT_ROUTING_NUMBER + 5));
        // The link, three clicks up and one down: the click that changed nothing counts too.
        EXPECT_EQ(5, Notices());
    });
}

TEST_F(OutputRoutingTest, CloseHidesThePopupAndShowingItRefreshesTheNumbers) {
    InApp([&] {
        Open(3, {0, 1, 2});
        SendMessageW(popup_, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(IsWindow(popup_));
        EXPECT_FALSE(IsWindowVisible(popup_));
        map_[1] = 0; // the caller changes its map while the popup is hidden
        ShowWindow(popup_, SW_SHOW);
        // The label shows 1 for the entry 0 that was written while the popup was hidden: showing
        // it reads the map again, with no call to announce the change.
        EXPECT_EQ(Showing(1), TextOf(Number(1)));
    });
}

} // namespace
} // namespace toolkit_test
