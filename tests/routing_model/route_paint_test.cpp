// What a paint of the patch-cable editor draws: the background, every jack's picture (lit or
// not), each cable as a shaded tube in its source group's colour, the cable being dragged, and
// nothing for records that name jacks which do not exist. Drawn into a memory surface of the
// window's size, as the window's paint does, and saved as a picture to look at.
#include <gtest/gtest.h>

#include <memory>
#include <string.h>

#include "gui/winsim_gui.h"
#include "gui_fixture.h"
#include "route_matrix.h"
#include "test_output.h"

namespace {

// Renders a route matrix off screen and checks the resulting pixels by exact colour. Each test
// hands its steps to Story, which makes three one-colour pictures and a matrix over the fixture's
// settings table; the steps change cables or highlights, call Paint, then query the pixel copy it
// leaves behind. A query sees only the latest Paint, so any change to the matrix or table needs
// another one first.
enum Group : LONG { MME = 0, WDM = 1, ASIO = 2, INPUT = 3 };

// These differ from each other and from every cable shade tested below, so an exact match tells
// which picture or cable a pixel came from.
const COLORREF kBack = RGB(52, 54, 58), kJack = RGB(20, 90, 200), kLit = RGB(250, 200, 30);

// The caller owns the returned bitmap. The dc should be a screen DC: a bitmap made compatible with
// a fresh memory DC would be monochrome.
HBITMAP Solid(HDC dc, int width, int height, COLORREF colour) {
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT all = {0, 0, width, height};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    // Deselected before the DC goes, so the bitmap is free to be selected into another DC.
    SelectObject(memory, old);
    DeleteDC(memory);
    return bitmap;
}

class RoutePaintTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        guitest::GuiTest::SetUp();
        settings_ = std::make_unique<CTL_MIXER_SETTINGS>();
        memset(settings_.get(), 0, sizeof(CTL_MIXER_SETTINGS));
    }
    // Paints the matrix into a 310 x 219 surface and keeps its pixels.
    void Paint(CRouteMatrix& matrix, HBITMAP background) {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // Made from the screen DC, because the new memory DC still holds its 1 x 1 monochrome
        // bitmap.
        HBITMAP surface = CreateCompatibleBitmap(screen, 310, 219);
        HGDIOBJ old = SelectObject(dc, surface);
        const RECT client = {0, 0, 310, 219};
        repaired_ = matrix.RouteMatrix_Paint(dc, &client, background, nullptr, 0);
        // The surface must be out of the DC before DeleteObject can free it.
        SelectObject(dc, old);
        pixels_ = winsim::gui::BitmapPixels(surface, &width_, &height_);
        DeleteObject(surface);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    COLORREF At(int x, int y) const {
        // Pixels are stored row by row with red in the high byte, while COLORREF has red in the
        // low one: kJack is 0x145AC8 here and 0xC85A14 as a COLORREF. Coordinates are not
        // range-checked.
        const uint32_t p = pixels_[y * width_ + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // Whether the colour is within one pixel of (x, y).
    bool Near(int x, int y, COLORREF colour) const {
        // Reads a 3 x 3 block, so the point must lie at least one pixel inside the surface.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (At(x + dx, y + dy) == colour) return true;
        return false;
    }
    int Count(COLORREF colour) const {
        int n = 0;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                n += At(x, y) == colour;
        return n;
    }
    // A story on the app's thread, with a matrix over the settings' table and its pictures.
    template <class Steps> void Story(Steps steps) {
        RunApp([&] {
            HDC screen = GetDC(nullptr);
            background_ = Solid(screen, 310, 219, kBack);
            jack_ = Solid(screen, 10, 10, kJack);
            lit_ = Solid(screen, 10, 10, kLit);
            ReleaseDC(nullptr, screen);
            // Counted after the three pictures exist and compared once the inner block has
            // destroyed the matrix. Equal counts mean that painting left no GDI object behind and
            // that the matrix did not delete the pictures, which are still freed here.
            const size_t before = winsim::gui::GdiObjectCount("app");
            {
                // The lit picture comes before the plain one. The matrix works directly on the
                // table in settings_, so records written there by a test show up in the next
                // paint.
                CRouteMatrix matrix(nullptr, 4, 6, 41, 52, lit_, jack_, &settings_->Routes[0][0]);
                ASSERT_TRUE(matrix.RouteMatrix_IsComplete());
                steps(matrix);
            }
            EXPECT_EQ(before, winsim::gui::GdiObjectCount("app")) << "pens and frames are all deleted";
            DeleteObject(background_);
            DeleteObject(jack_);
            DeleteObject(lit_);
        });
    }

    std::unique_ptr<CTL_MIXER_SETTINGS> settings_;
    HBITMAP background_ = nullptr, jack_ = nullptr, lit_ = nullptr;
    std::vector<uint32_t> pixels_;
    int width_ = 0, height_ = 0;
    BOOL repaired_ = FALSE;
};

TEST_F(RoutePaintTest, JacksShowTheirPicturesAtTheirPlaces) {
    Story([&](CRouteMatrix& matrix) {
        *matrix.Groups[ASIO]->RouteGroup_Lit(1, 2) = 1;
        Paint(matrix, background_);
        EXPECT_EQ(kBack, At(5, 5));
        // 10 x 10 pictures at (left + 8, top + 4) of each jack rectangle.
        const LONG x[ROUTE_GROUPS] = {89, 176, 224, 41};
        const int sources[ROUTE_GROUPS] = {6, 6, 6, 4}, destinations[ROUTE_GROUPS] = {4, 0, 4, 0};
        int jacks = 0;
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            for (int k = 0; k < sources[g]; ++k, ++jacks) {
                // The picture's first pixel, then its last one (8 + 9 = 17 across, 4 + 9 = 13
                // down), then the first pixel to its right, which must still be background.
                EXPECT_EQ(kJack, At(x[g] + 8, 52 + 23 * k + 4)) << g << "/" << k;
                EXPECT_EQ(kJack, At(x[g] + 17, 52 + 23 * k + 13)) << g << "/" << k;
                EXPECT_EQ(kBack, At(x[g] + 18, 52 + 23 * k + 4)) << g << "/" << k;
            }
            for (int k = 0; k < destinations[g]; ++k, ++jacks) {
                EXPECT_EQ(g == ASIO && k == 2 ? kLit : kJack, At(x[g] + 39 + 8, 52 + 23 * k + 4))
                    << g << "/" << k;
            }
        }
        // 6 + 6 + 6 + 4 sources and 4 + 4 destinations. One of the 30 is lit, which leaves 29
        // plain pictures of 100 pixels, none overlapped.
        EXPECT_EQ(30, jacks);
        EXPECT_EQ(29 * 100, Count(kJack));
        EXPECT_EQ(100, Count(kLit));
        EXPECT_FALSE(repaired_);
    });
}

TEST_F(RoutePaintTest, EachCableIsAShadedTubeInItsSourceGroupsColour) {
    Story([&](CRouteMatrix& matrix) {
        // One cable from each group, all to different destinations. Only MME and ASIO have
        // destination jacks in this layout.
        struct Cable {
            LONG g, k, dg, dk;
            COLORREF brightest, darker;
        } cables[] = {
            {MME, 1, MME, 2, RGB(240, 0, 0), RGB(160, 0, 0)},
            {WDM, 5, ASIO, 3, RGB(0, 240, 0), RGB(0, 160, 0)},
            {ASIO, 4, ASIO, 1, RGB(0, 240, 240), RGB(0, 160, 160)},
            {INPUT, 2, ASIO, 0, RGB(240, 0, 240), RGB(160, 0, 160)},
        };
        for (const Cable& c : cables) {
            ASSERT_TRUE(matrix.RouteMatrix_Connect(c.dg, 1, c.dk, c.g, c.k));
        }
        Paint(matrix, background_);
        EXPECT_TRUE(winsim::gui::SavePng(pixels_, width_, height_, j62test::TestOutputPath("nroute_model_cables.png")));
        for (const Cable& c : cables) {
            EXPECT_GT(Count(c.brightest), 20) << c.g;
            EXPECT_GT(Count(c.darker), 20) << c.g;
            // The tube's bright core runs through both jack points.
            const POINT s = matrix.RouteMatrix_JackCentre({c.g, 0, c.k});
            const POINT d = matrix.RouteMatrix_JackCentre({c.dg, 1, c.dk});
            EXPECT_TRUE(Near(s.x, s.y, c.brightest)) << c.g;
            EXPECT_TRUE(Near(d.x, d.y, c.brightest)) << c.g;
        }
        // The cable sags: 20 pixels below its lower end the curve's control points pull it
        // down, so the tube reaches below both ends.
        const POINT s = matrix.RouteMatrix_JackCentre({INPUT, 0, 2});
        bool below = false;
        // The INPUT end is the lower one, at y = 59 + 46 = 105, and the ASIO end is at 59. The
        // scan covers rows 108 to 119, above the control points at 125, and only this cable is
        // magenta.
        for (int y = s.y + 3; y < s.y + 15 && !below; ++y)
            for (int x = 41; x < 286; ++x)
                below |= At(x, y) == RGB(240, 0, 240);
        EXPECT_TRUE(below);
    });
}

TEST_F(RoutePaintTest, TheCableBeingDraggedIsYellowAndBadRecordsDrawNothing) {
    Story([&](CRouteMatrix& matrix) {
        // Three ways to name a missing jack: a group outside the table, an index past the last
        // destination, and WDM, which has no destinations here. The fourth line sets a cable count
        // with no cable behind it.
        settings_->Routes[MME][0] = {1, 0, 7, 1, 0, 0, 0};
        settings_->Routes[WDM][1] = {1, 0, ASIO, 1, 30, 0, 0};
        settings_->Routes[ASIO][2] = {1, 0, WDM, 1, 0, 0, 0};
        settings_->Routes[ASIO][3].FanIn = 2;
        Paint(matrix, background_);
        EXPECT_TRUE(repaired_) << "the table was repaired for drawing";
        EXPECT_EQ(0, Count(RGB(240, 0, 0)) + Count(RGB(0, 240, 0)) + Count(RGB(0, 240, 240)));
        EXPECT_EQ(0, settings_->Routes[ASIO][3].FanIn);

        // One pixel inside INPUT source 0, which has no cable, so a new one starts at the pressed
        // point (42, 53) and not at the jack centre (53, 59).
        matrix.RouteMatrix_OnLButtonDown(41 + 1, 52 + 1);
        matrix.RouteMatrix_OnDragMove(200, 160);
        Paint(matrix, background_);
        // The previous paint wrote its corrections into the table, so this one finds nothing to
        // repair.
        EXPECT_FALSE(repaired_);
        EXPECT_GT(Count(RGB(240, 240, 0)), 20) << "the rubber band";
        EXPECT_TRUE(Near(200, 160, RGB(240, 240, 0))) << "it ends at the pointer";
        EXPECT_TRUE(Near(42, 53, RGB(240, 240, 0))) << "and starts where it was pressed";
        // The picture's last pixel, (58, 65), is its corner farthest from the start of the band,
        // which could otherwise cover it.
        EXPECT_EQ(kLit, At(41 + 8 + 9, 52 + 4 + 9)) << "the pressed jack is lit";
        EXPECT_TRUE(winsim::gui::SavePng(pixels_, width_, height_, j62test::TestOutputPath("nroute_model_drag.png")));
        // Right of and below all jacks, so the drag ends without a cable.
        matrix.RouteMatrix_OnLButtonUp(300, 200);
        Paint(matrix, background_);
        EXPECT_EQ(0, Count(RGB(240, 240, 0)));
    });
}

} // namespace
