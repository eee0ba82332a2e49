// gdi32 on 32-bit surfaces as the toolkit uses it: the monochrome rule of compatible bitmaps,
// SelectObject's rules, raster operations and the colour conversions of block transfers, the
// corner-keyed transparent blit, lines, rectangles, text metrics, resources, leak counters.
#include "gui_fixture.h"

#include "resources/gui_tests_resources.h"
#include "test_output.h"

using namespace guitest;

namespace {

// Draws with GDI calls on small bitmaps and windows and compares single pixels, sizes and object
// counts with the values GDI's rules give. The drawing runs inside RunApp, mostly on a Canvas,
// which pairs a memory DC with a colour bitmap and undoes both when it leaves scope. Objects
// selected into a DC are swapped out again before they are deleted, an order most tests depend on
// and two of them check directly. The window tests at the end read pixels back from the windows
// themselves, after their messages have been pumped.
class GdiTest : public GuiTest {};

// A memory DC holding a new colour bitmap of w x h filled with one colour.
struct Canvas {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap;
    HGDIOBJ old;
    Canvas(int w, int h, COLORREF fill) {
        // Made from the screen DC: the new memory DC still holds its monochrome bitmap and would
        // give a monochrome one.
        bitmap = CreateCompatibleBitmap(screen, w, h);
        old = SelectObject(dc, bitmap);
        HBRUSH b = CreateSolidBrush(fill);
        RECT r{0, 0, w, h};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    ~Canvas() {
        // The bitmap must leave the DC before DeleteObject, which fails on a selected bitmap.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
};

BITMAP Info(HGDIOBJ b) {
    // Zeroed first, so a null or invalid handle reports sizes and depth of 0 and fails the
    // caller's comparison.
    BITMAP bm{};
    GetObjectW(b, sizeof bm, &bm);
    return bm;
}

} // namespace

TEST_F(GdiTest, ACompatibleBitmapOfAFreshMemoryDcIsMonochrome) {
    RunApp([] {
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HBITMAP mono = CreateCompatibleBitmap(mem, 10, 4);
        EXPECT_EQ(1, Info(mono).bmBitsPixel) << "the memory DC still holds its 1 x 1 monochrome bitmap";
        // Ten pixels of one bit need 10 bits, which round up to one WORD of 2 bytes.
        EXPECT_EQ(2, Info(mono).bmWidthBytes) << "rows of a device bitmap are whole WORDs";
        HBITMAP colour = CreateCompatibleBitmap(screen, 10, 4);
        EXPECT_EQ(32, Info(colour).bmBitsPixel);
        HGDIOBJ def = SelectObject(mem, colour);
        ASSERT_NE(nullptr, def);
        EXPECT_EQ(1, Info(def).bmWidth);
        HBITMAP second = CreateCompatibleBitmap(mem, 3, 3);
        EXPECT_EQ(32, Info(second).bmBitsPixel) << "with a colour bitmap selected the DC makes colour ones";

        HDC other = CreateCompatibleDC(screen);
        // The bitmap is still selected into mem; the same call succeeds below once mem has its
        // first bitmap back.
        EXPECT_EQ(nullptr, SelectObject(other, colour)) << "one bitmap is selected into one DC at a time";
        EXPECT_EQ(nullptr, SelectObject(screen, second)) << "a window DC takes no bitmap";
        EXPECT_FALSE(DeleteObject(colour)) << "a selected bitmap is not deleted";
        EXPECT_EQ(colour, SelectObject(mem, def));
        EXPECT_NE(nullptr, SelectObject(other, colour));
        // Puts the 1 x 1 bitmap into other, which frees the colour bitmap for deletion.
        SelectObject(other, def);
        EXPECT_TRUE(DeleteObject(colour));
        // A type of 0 means that the handle no longer names an object.
        EXPECT_EQ(0u, GetObjectType(colour));
        DeleteObject(second);
        DeleteObject(mono);
        DeleteDC(other);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
    });
}

TEST_F(GdiTest, RasterOperationsFollowTheirTruthTables) {
    RunApp([] {
        // Destination 0x00F0F0 (BGR), source 0x0F0FF0, pattern 0x3C3C3C: each ROP against its formula.
        const COLORREF D = RGB(0xF0, 0xF0, 0x00), S = RGB(0xF0, 0x0F, 0x0F), P = RGB(0x3C, 0x3C, 0x3C);
        struct Case {
            DWORD rop;
            COLORREF expected;
        } cases[] = {
            {SRCCOPY, S},
            {SRCPAINT, S | D},
            {SRCAND, S & D},
            {SRCINVERT, S ^ D},
            {SRCERASE, S & (~D & 0xFFFFFF)},
            {NOTSRCCOPY, ~S & 0xFFFFFF},
            {NOTSRCERASE, ~(S | D) & 0xFFFFFF},
            {MERGECOPY, P & S},
            {MERGEPAINT, (~S & 0xFFFFFF) | D},
            {PATCOPY, P},
            {PATINVERT, P ^ D},
            {DSTINVERT, ~D & 0xFFFFFF},
            {BLACKNESS, 0},
            {WHITENESS, 0xFFFFFF},
            {0x00B8074A, (P & ~S) | (S & D)}, // PSDPxax: pattern where the source is 0, else the destination
        };
        Canvas src(1, 1, S);
        for (const Case& c : cases) {
            // A new destination for each operation, since the blit overwrites it; the source is
            // only read and can be shared.
            Canvas dst(1, 1, D);
            HBRUSH brush = CreateSolidBrush(P);
            HGDIOBJ old = SelectObject(dst.dc, brush);
            EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, c.rop));
            // Inverting a COLORREF also sets its unused top byte, so the comparison keeps the 24
            // colour bits only.
            EXPECT_EQ(c.expected & 0xFFFFFF, GetPixel(dst.dc, 0, 0)) << std::hex << "rop " << c.rop;
            SelectObject(dst.dc, old);
            DeleteObject(brush);
        }
    });
}

TEST_F(GdiTest, MonochromeConversionsUseTheBackgroundAndTextColours) {
    RunApp([] {
        HDC screen = GetDC(nullptr);
        Canvas colour(3, 1, RGB(10, 20, 30));
        // Only the middle pixel gets the colour that later serves as background, so the expected
        // mask is 0, 1, 0.
        SetPixel(colour.dc, 1, 0, RGB(200, 100, 50));
        HDC monoDc = CreateCompatibleDC(screen);
        HBITMAP mono = CreateBitmap(3, 1, 1, 1, nullptr);
        HGDIOBJ old = SelectObject(monoDc, mono);
        // Colour to monochrome: the source's background colour becomes 1 (white), all else 0.
        SetBkColor(colour.dc, RGB(200, 100, 50));
        BitBlt(monoDc, 0, 0, 3, 1, colour.dc, 0, 0, SRCCOPY);
        EXPECT_EQ(RGB(0, 0, 0), GetPixel(monoDc, 0, 0));
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(monoDc, 1, 0));
        EXPECT_EQ(RGB(0, 0, 0), GetPixel(monoDc, 2, 0));
        // Monochrome to colour: 0 takes the destination's text colour, 1 its background colour.
        Canvas back(3, 1, 0);
        // Neither colour is black or white, so a conversion that ignored the DC's colours would
        // show.
        SetTextColor(back.dc, RGB(1, 2, 3));
        SetBkColor(back.dc, RGB(250, 240, 230));
        BitBlt(back.dc, 0, 0, 3, 1, monoDc, 0, 0, SRCCOPY);
        EXPECT_EQ(RGB(1, 2, 3), GetPixel(back.dc, 0, 0));
        EXPECT_EQ(RGB(250, 240, 230), GetPixel(back.dc, 1, 0));
        SelectObject(monoDc, old);
        DeleteObject(mono);
        DeleteDC(monoDc);
        ReleaseDC(nullptr, screen);
    });
}

TEST_F(GdiTest, TheCornerKeyedTransparentBlitKeepsTheDestinationUnderTheKeyColour) {
    RunApp([] {
        // The toolkit's steps: a mask from the key colour, the source blackened under it, AND and OR.
        const COLORREF key = RGB(255, 0, 255), ink = RGB(10, 200, 30), back = RGB(90, 90, 90);
        Canvas src(3, 1, key);
        SetPixel(src.dc, 1, 0, ink);
        Canvas dst(3, 1, back);
        HDC maskDc = CreateCompatibleDC(dst.dc);
        HBITMAP mask = CreateBitmap(3, 1, 1, 1, nullptr);
        HGDIOBJ oldMask = SelectObject(maskDc, mask);
        // With the key as background colour, the blit into the monochrome mask gives 1 under the
        // key and 0 under the ink: 1, 0, 1.
        COLORREF oldBk = SetBkColor(src.dc, GetPixel(src.dc, 0, 0));
        BitBlt(maskDc, 0, 0, 3, 1, src.dc, 0, 0, SRCCOPY);
        // Restored before the mask is blitted back into this DC. A mask bit of 1 turns into the
        // background colour there, and with the key still set the ink (10, 200, 30) would lose its
        // green in the AND.
        SetBkColor(src.dc, oldBk);
        // The mask becomes 0, 1, 0, so the next AND blackens the key pixels and keeps the ink.
        BitBlt(maskDc, 0, 0, 3, 1, maskDc, 0, 0, DSTINVERT);
        BitBlt(src.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCAND);
        // Back to 1, 0, 1 for the destination, where the background has to survive and the ink's
        // place has to become black.
        BitBlt(maskDc, 0, 0, 3, 1, maskDc, 0, 0, DSTINVERT);
        // White for 1 and black for 0 make the AND either keep a pixel unchanged or clear it.
        SetBkColor(dst.dc, RGB(255, 255, 255));
        SetTextColor(dst.dc, RGB(0, 0, 0));
        BitBlt(dst.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCAND);
        // On each pixel one of the two sides is black by now, so the OR joins them without mixing
        // colours.
        BitBlt(dst.dc, 0, 0, 3, 1, src.dc, 0, 0, SRCPAINT);
        EXPECT_EQ(back, GetPixel(dst.dc, 0, 0));
        EXPECT_EQ(ink, GetPixel(dst.dc, 1, 0));
        EXPECT_EQ(back, GetPixel(dst.dc, 2, 0));
        EXPECT_EQ(RGB(0, 0, 0), GetPixel(src.dc, 0, 0)) << "the source keeps black where the key was";
        SelectObject(maskDc, oldMask);
        DeleteObject(mask);
        DeleteDC(maskDc);
    });
}

TEST_F(GdiTest, LinesLeaveOutTheirLastPointAndRectanglesTheirRightAndBottomEdges) {
    RunApp([] {
        Canvas c(12, 8, RGB(255, 255, 255));
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
        HGDIOBJ oldPen = SelectObject(c.dc, pen);
        MoveToEx(c.dc, 1, 1, nullptr);
        LineTo(c.dc, 5, 1);
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(c.dc, 1, 1));
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(c.dc, 4, 1));
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(c.dc, 5, 1)) << "the end point is not drawn";
        POINT p{};
        GetCurrentPositionEx(c.dc, &p);
        // The current position still moves to the end point, so a following LineTo would start
        // with the pixel left out here.
        EXPECT_EQ(5, p.x);

        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
        HGDIOBJ oldBrush = SelectObject(c.dc, brush);
        // Covers x 2 to 6 and y 3 to 6; the right and bottom coordinates 7 lie outside the figure.
        Rectangle(c.dc, 2, 3, 7, 7);
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(c.dc, 2, 3)) << "the frame in the pen";
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(c.dc, 6, 6));
        EXPECT_EQ(RGB(0, 0, 255), GetPixel(c.dc, 3, 4)) << "the inside in the brush";
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(c.dc, 7, 6));
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(c.dc, 6, 7));

        RECT r{8, 2, 11, 6};
        // The same rule holds for a frame: x runs from 8 to 10 and y from 2 to 5. FrameRect takes
        // its brush as an argument and needs no selection.
        FrameRect(c.dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
        EXPECT_EQ(RGB(0, 0, 0), GetPixel(c.dc, 8, 2));
        EXPECT_EQ(RGB(0, 0, 0), GetPixel(c.dc, 10, 5));
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(c.dc, 9, 3)) << "a frame leaves its inside";
        EXPECT_EQ(CLR_INVALID, GetPixel(c.dc, 12, 0)) << "outside the bitmap";
        SelectObject(c.dc, oldBrush);
        SelectObject(c.dc, oldPen);
        DeleteObject(brush);
        DeleteObject(pen);
    });
}

TEST_F(GdiTest, ArialIsSizedByItsCellHeightAndMeasuresAsArialDoes) {
    RunApp([] {
        Canvas c(200, 40, RGB(255, 255, 255));
        LOGFONTW lf{};
        lf.lfHeight = 14;
        lf.lfWeight = FW_NORMAL;
        // Twelve bytes are the five letters and the terminating null at two bytes each.
        memcpy(lf.lfFaceName, u"Arial", 12);
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(c.dc, font);
        TEXTMETRICW tm;
        ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
        EXPECT_EQ(14, tm.tmHeight) << "a positive height is the cell height";
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        SIZE size;
        ASSERT_TRUE(GetTextExtentPoint32W(c.dc, u"Mute", 4, &size));
        EXPECT_EQ(14, size.cy);
        // A range instead of one number, so that small differences in the font's widths do not
        // matter.
        EXPECT_GT(size.cx, 20);
        EXPECT_LT(size.cx, 32);
        SetTextColor(c.dc, RGB(0, 0, 0));
        SetBkMode(c.dc, TRANSPARENT);
        SetTextAlign(c.dc, TA_CENTER | TA_TOP);
        TextOutW(c.dc, 100, 10, u"Mute", 4);
        // The bounds start at the opposite ends, so the first dark pixel sets both.
        int dark = 0, leftmost = 200, rightmost = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
                if (GetPixel(c.dc, x, y) != RGB(255, 255, 255)) {
                    dark++;
                    leftmost = std::min(leftmost, x);
                    rightmost = std::max(rightmost, x);
                }
        EXPECT_GT(dark, 20) << "the text was drawn";
        // With TA_CENTER, x = 100 is the middle of the text and not its left edge.
        EXPECT_NEAR(100, (leftmost + rightmost) / 2, 2) << "centred on x";
        SelectObject(c.dc, old);
        DeleteObject(font);
    });
}

TEST_F(GdiTest, DrawTextCentresASingleLineAndMeasuresWithCalcRect) {
    RunApp([] {
        Canvas c(100, 30, RGB(0, 0, 0));
        // A negative height asks for the character height without internal leading, so the cell
        // height is read from the metrics below instead of being assumed to be 12.
        HFONT font = CreateFontW(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 4, 16, u"Arial");
        HGDIOBJ old = SelectObject(c.dc, font);
        RECT calc{0, 0, 0, 0};
        // DT_CALCRECT draws nothing: it widens the empty rectangle to fit the text and returns the
        // height.
        int h = DrawTextW(c.dc, u"05", -1, &calc, DT_SINGLELINE | DT_CALCRECT);
        TEXTMETRICW tm;
        GetTextMetricsW(c.dc, &tm);
        EXPECT_EQ(tm.tmHeight, h);
        SIZE size;
        GetTextExtentPoint32W(c.dc, u"05", 2, &size);
        EXPECT_EQ(size.cx, calc.right);
        SetTextColor(c.dc, RGB(255, 255, 255));
        SetBkMode(c.dc, TRANSPARENT);
        RECT r{0, 0, 100, 30};
        // DT_VCENTER takes effect only together with DT_SINGLELINE.
        DrawTextW(c.dc, u"05", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        int top = 30, bottom = 0, left = 100, right = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 100; ++x)
                if (GetPixel(c.dc, x, y) != 0) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_NEAR(50, (left + right) / 2, 2);
        // The tolerance is wider than for x, because digits do not fill their cell evenly above
        // and below.
        EXPECT_NEAR(15, (top + bottom) / 2, 3);
        // For wrapped text the width of 40 is the limit given, and the call works out the height.
        RECT wrap{0, 0, 40, 0};
        int two = DrawTextW(c.dc, u"wide words here", -1, &wrap, DT_WORDBREAK | DT_CALCRECT);
        EXPECT_GE(two, 2 * tm.tmHeight) << "word breaks make lines";
        SelectObject(c.dc, old);
        DeleteObject(font);
    });
}

TEST_F(GdiTest, BitmapResourcesLoadAsDeviceBitmapsAndFilesAsWell) {
    RunApp([] {
        HBITMAP colours = LoadBitmapW(Instance(), u"IDB_COLOURS");
        ASSERT_NE(nullptr, colours);
        BITMAP bm = Info(colours);
        EXPECT_EQ(4, bm.bmWidth);
        EXPECT_EQ(3, bm.bmHeight);
        EXPECT_EQ(32, bm.bmBitsPixel) << "an 8-bit picture becomes a bitmap of the display";
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, colours);
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 0, 0)) << "the top row of the bottom-up picture";
        EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 2, 0));
        EXPECT_EQ(RGB(255, 0, 255), GetPixel(dc, 3, 2));
        SelectObject(dc, old);
        HBITMAP lower = LoadBitmapW(Instance(), u"idb_colours");
        EXPECT_NE(nullptr, lower) << "names match without regard to case";
        HBITMAP mono = LoadBitmapW(Instance(), u"IDB_MONO");
        EXPECT_EQ(1, Info(mono).bmBitsPixel);
        EXPECT_EQ(nullptr, LoadBitmapW(Instance(), u"IDB_NONE"));
        // The empty u"" in front makes the whole joined literal UTF-16, including the path from
        // the macro. Sizes of 0 keep the picture's own dimensions.
        HBITMAP file = (HBITMAP)LoadImageW(nullptr, u"" J62_SOURCE_DIR "/tests/gui/resources/colours8.bmp",
                                           IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(4, Info(file).bmWidth);
        // As a DIB section the same resource keeps its 8 bits per pixel instead of taking the
        // display's depth.
        HBITMAP dib = (HBITMAP)LoadImageW(Instance(), u"IDB_COLOURS", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
        DIBSECTION ds{};
        // GetObjectW fills a whole DIBSECTION only for a DIB section; for a device bitmap it
        // returns just the size of a BITMAP.
        EXPECT_EQ((int)sizeof ds, GetObjectW(dib, sizeof ds, &ds));
        EXPECT_EQ(8, ds.dsBm.bmBitsPixel);
        EXPECT_NE(nullptr, ds.dsBm.bmBits);
        for (HBITMAP b : {colours, lower, mono, file, dib}) DeleteObject(b);
        DeleteDC(dc);
    });
}

TEST_F(GdiTest, LiveObjectCountersShowALeak) {
    size_t before = 0, during = 0;
    RunApp([&] {
        before = winsim::gui::GdiObjectCount("app");
        HBRUSH leaked = CreateSolidBrush(RGB(1, 2, 3));
        HDC dc = GetDC(nullptr);
        // Taken while the leaked brush and the screen DC are both alive, hence before + 2.
        during = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
        ReleaseDC(nullptr, dc);
        (void)leaked;
        HPEN pen = CreatePen(PS_SOLID, 1, 0);
        HDC mem = CreateCompatibleDC(nullptr);
        SelectObject(mem, pen);
        EXPECT_TRUE(DeleteObject(pen)) << "a selected pen is deleted once the DC lets it go";
        // The brush, the memory DC and the pen count here; the screen DC was already released.
        EXPECT_EQ(before + 3, winsim::gui::GdiObjectCount("app"));
        // Deleting the DC also lets the pen go, which takes the count from before + 3 to before +
        // 1.
        DeleteDC(mem);
    });
    EXPECT_EQ(before + 2, during) << "the brush and the DC";
    EXPECT_EQ(before + 1, winsim::gui::GdiObjectCount("app")) << "the leaked brush remains";
}

namespace {

LRESULT CALLBACK PaintingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        // One procedure serves both windows: the popup has the id 0 and paints blue, the child has
        // the id 1 and paints green.
        HBRUSH b = CreateSolidBrush(GetWindowLongW(hwnd, GWL_ID) ? RGB(0, 160, 0) : RGB(30, 30, 120));
        FillRect(dc, &r, b);
        DeleteObject(b);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        TextOutW(dc, 4, 4, u"Panel", 5);
        // BeginPaint and EndPaint validate the update region; without them WM_PAINT would keep
        // coming.
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace

TEST_F(GdiTest, AWindowPaintsItsClientAreaAndAChildPaintsOnlyItsOwn) {
    HWND top = nullptr, child = nullptr;
    RunApp([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = PaintingProc;
        wc.hInstance = Instance();
        wc.lpszClassName = u"Painting";
        RegisterClassW(&wc);
        top = CreateWindowExW(0, u"Painting", u"Painting", WS_POPUP | WS_VISIBLE, 100, 100, 120, 80, nullptr, nullptr,
                              Instance(), nullptr);
        // For a child window the menu argument is its id, which PaintingProc reads to choose the
        // colour.
        child = CreateWindowExW(0, u"Painting", u"", WS_CHILD | WS_VISIBLE, 60, 40, 40, 20, top, (HMENU)1, Instance(),
                                nullptr);
        Pump();
    });
    // The point lies left of the child and below the text, so only the parent's fill can be there.
    EXPECT_EQ(RGB(30, 30, 120), winsim::gui::PixelAt(top, 2, 60));
    EXPECT_EQ(RGB(0, 160, 0), winsim::gui::PixelAt(child, 38, 18));
    // The same spot as in the line above: the child starts at (60, 40), so its (38, 18) is (98,
    // 58) in the parent.
    EXPECT_EQ(RGB(0, 160, 0), winsim::gui::PixelAt(top, 98, 58)) << "the child over its parent";
    EXPECT_TRUE(winsim::gui::SaveWindowPng(top, j62test::TestOutputPath("gdi_window.png")));
    // Destroying the parent destroys the child with it.
    RunApp([&] { DestroyWindow(top); });
}

TEST_F(GdiTest, BeginPaintErasesWithTheClassBrushAndValidates) {
    HWND w = nullptr;
    RunApp([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = Instance();
        // The class takes a system colour index plus 1, because a value of 0 means no background
        // brush.
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = u"Erased";
        RegisterClassW(&wc);
        w = CreateWindowExW(0, u"Erased", u"", WS_POPUP | WS_VISIBLE, 0, 0, 30, 20, nullptr, nullptr, Instance(), nullptr);
        RECT update;
        EXPECT_TRUE(GetUpdateRect(w, &update, FALSE)) << "a window shown needs painting";
        Pump();
        EXPECT_FALSE(GetUpdateRect(w, &update, FALSE)) << "DefWindowProc's WM_PAINT validated it";
    });
    // DefWindowProcW paints nothing of its own, so this colour can only come from the erase with
    // the class brush.
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), winsim::gui::PixelAt(w, 15, 10));
    RunApp([&] { DestroyWindow(w); });
}
