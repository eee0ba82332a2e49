// The patch-cable editor's model as the mouse drives it, on a window of the machine: the jack
// layout and hit rule, drawing, lifting, moving and dropping cables, the highlights and what is
// invalidated, what a paint draws, and tables from elsewhere whose records name jacks that do
// not exist.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string.h>

#include "gui_fixture.h"
#include "route_matrix.h"

namespace {

enum Group : LONG { MME = 0, WDM = 1, ASIO = 2, INPUT = 3 };

// Jack positions of the live window: the left x of each group, and a point inside a jack.
const LONG kGroupX[ROUTE_GROUPS] = {89, 176, 224, 41};
POINT SourceJack(LONG g, LONG k) {
    return POINT{kGroupX[g] + 5, 52 + 23 * k + 5};
}
POINT DestinationJack(LONG g, LONG k) {
    return POINT{kGroupX[g] + 45, 52 + 23 * k + 5};
}
const POINT kBackground = {300, 200};

// A plain window of the given client size (no frame) for the matrix to invalidate.
HWND PlainWindow(int width, int height) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = guitest::Instance();
    wc.lpszClassName = _CRT_WIDE("RouteModelTest");
    RegisterClassW(&wc);
    return CreateWindowExW(0, _CRT_WIDE("RouteModelTest"), _CRT_WIDE(""), WS_POPUP, 0, 0, width, height,
                           nullptr, nullptr, guitest::Instance(), nullptr);
}

// The window's pending update rectangle, then validated; empty when there is none.
RECT TakeUpdate(HWND window) {
    RECT r = {};
    if (!GetUpdateRect(window, &r, FALSE)) {
        r = RECT{};
    }
    ValidateRect(window, nullptr);
    return r;
}

class RouteMatrixTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        guitest::GuiTest::SetUp();
        settings_ = std::make_unique<CTL_MIXER_SETTINGS>();
        memset(settings_.get(), 0, sizeof(CTL_MIXER_SETTINGS));
        settings_->MetersEnabled = 0x3283;
    }
    // Runs a story on the app's thread with a fresh matrix on a 320 x 460 window.
    void Story(const std::function<void()>& story) {
        RunApp([&] {
            window_ = PlainWindow(320, 460);
            ASSERT_NE(nullptr, window_);
            Fresh();
            story();
            matrix_.reset();
            DestroyWindow(window_);
        });
    }
    // A new table and matrix, as a new window would have.
    void Fresh() {
        memset(settings_.get(), 0, sizeof(CTL_MIXER_SETTINGS));
        settings_->MetersEnabled = 0x3283;
        matrix_ =
            std::make_unique<CRouteMatrix>(window_, 4, 6, 41, 52, nullptr, nullptr, &settings_->Routes[0][0]);
        ASSERT_TRUE(matrix_->RouteMatrix_IsComplete());
        ValidateRect(window_, nullptr);
    }
    CTL_ROUTE_ENTRY& At(LONG g, LONG k) { return settings_->Routes[g][k]; }
    void Cable(LONG g, LONG k, LONG dg, LONG dk) {
        ASSERT_TRUE(matrix_->RouteMatrix_Connect(dg, 1, dk, g, k));
    }
    bool HasCable(LONG g, LONG k, LONG dg, LONG dk) {
        return At(g, k).Connected == 1 && At(g, k).PeerGroup == dg && At(g, k).PeerSide == 1 &&
               At(g, k).PeerIndex == dk;
    }
    // A drag as the window passes it on: press, moves along the way, release.
    void Drag(POINT from, std::initializer_list<POINT> via, POINT to) {
        matrix_->RouteMatrix_OnLButtonDown(from.x, from.y);
        for (POINT p : via) {
            matrix_->RouteMatrix_OnDragMove(p.x, p.y);
        }
        matrix_->RouteMatrix_OnDragMove(to.x, to.y);
        matrix_->RouteMatrix_OnLButtonUp(to.x, to.y);
    }
    void Click(POINT at) { Drag(at, {}, at); }
    int Lit(LONG g, LONG side, LONG k) { return *matrix_->Groups[g]->RouteGroup_Lit(side, k); }
    int LitCount() {
        int count = 0;
        for (CRouteGroup* group : matrix_->Groups) {
            for (LONG k = 0; k < group->SourceCount; ++k)
                count += group->SourceLit[k];
            for (LONG k = 0; k < group->DestinationCount; ++k)
                count += group->DestinationLit[k];
        }
        return count;
    }

    std::unique_ptr<CTL_MIXER_SETTINGS> settings_;
    std::unique_ptr<CRouteMatrix> matrix_;
    HWND window_ = nullptr;
};

TEST_F(RouteMatrixTest, JacksLieWhereTheBackgroundShowsThem) {
    Story([&] {
        const RECT bounds[ROUTE_GROUPS] = {
            {89, 52, 151, 179}, {176, 52, 199, 179}, {224, 52, 286, 179}, {41, 52, 64, 133}};
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            const RECT& b = matrix_->Groups[g]->Bounds;
            EXPECT_EQ(bounds[g].left, b.left) << g;
            EXPECT_EQ(bounds[g].top, b.top) << g;
            EXPECT_EQ(bounds[g].right, b.right) << g;
            EXPECT_EQ(bounds[g].bottom, b.bottom) << g;
        }
        for (LONG k = 0; k < 6; ++k) {
            const POINT s = matrix_->RouteMatrix_JackCentre({ASIO, 0, k});
            EXPECT_EQ(224 + 12, s.x);
            EXPECT_EQ(59 + 23 * k, s.y);
        }
        const POINT d = matrix_->RouteMatrix_JackCentre({MME, 1, 3});
        EXPECT_EQ(89 + 51, d.x);
        EXPECT_EQ(59 + 69, d.y);

        // The hit rule: left and top edges inside, right and bottom edges outside; the gaps between
        // jacks and the columns without jacks are no jack.
        struct Hit {
            LONG x, y;
            bool hit;
            RouteJack jack;
        } hits[] = {
            {89, 52, true, {MME, 0, 0}},   {111, 63, true, {MME, 0, 0}},   {112, 52, false, {}},
            {89, 64, false, {}},           {89, 75, true, {MME, 0, 1}},    {128, 52, true, {MME, 1, 0}},
            {150, 121, true, {MME, 1, 3}}, {128, 144, false, {}},          {176, 167, true, {WDM, 0, 5}},
            {215, 52, false, {}},          {41, 121, true, {INPUT, 0, 3}}, {41, 144, false, {}},
            {285, 52, true, {ASIO, 1, 0}}, {286, 52, false, {}},
        };
        for (const Hit& h : hits) {
            RouteJack jack = {-1, -1, -1};
            EXPECT_EQ(h.hit, matrix_->RouteMatrix_HitTest(h.x, h.y, &jack) != FALSE) << h.x << "," << h.y;
            if (h.hit) {
                EXPECT_EQ(h.jack.Group, jack.Group) << h.x << "," << h.y;
                EXPECT_EQ(h.jack.Side, jack.Side) << h.x << "," << h.y;
                EXPECT_EQ(h.jack.Index, jack.Index) << h.x << "," << h.y;
            }
        }
    });
}

TEST_F(RouteMatrixTest, ACableDrawnFromASourceToADestinationIsOneRecord) {
    Story([&] {
        const CTL_MIXER_SETTINGS before = *settings_;
        const POINT from = SourceJack(INPUT, 2), to = DestinationJack(ASIO, 0);
        matrix_->RouteMatrix_OnLButtonDown(from.x, from.y);
        EXPECT_EQ(1, matrix_->Dragging);
        EXPECT_EQ(1, matrix_->Moved) << "the press runs a drag step at once";
        EXPECT_EQ(1, Lit(INPUT, 0, 2));
        EXPECT_EQ(from.x, matrix_->AnchorX);
        RECT update = TakeUpdate(window_);
        EXPECT_EQ(0, update.left) << "the press: the whole client area";
        EXPECT_EQ(0, update.top);
        EXPECT_EQ(320, update.right);
        EXPECT_EQ(460, update.bottom);

        matrix_->RouteMatrix_OnDragMove(to.x, to.y);
        EXPECT_EQ(1, Lit(ASIO, 1, 0)) << "the destination under the pointer lights up";
        const RECT band = TakeUpdate(window_);
        EXPECT_EQ(40, band.left);
        EXPECT_EQ(40, band.top);
        EXPECT_EQ(310, band.right);
        EXPECT_EQ(450, band.bottom);
        // The rubber band hangs from the upper end, 20 pixels below the lower one.
        EXPECT_EQ(from.y < to.y ? from.x : to.x, matrix_->DragPoints[0].x);
        EXPECT_EQ(std::max(from.y, to.y) + 20, matrix_->DragPoints[1].y);
        EXPECT_EQ(std::max(from.y, to.y) + 20, matrix_->DragPoints[2].y);

        matrix_->RouteMatrix_OnLButtonUp(to.x, to.y);
        EXPECT_TRUE(HasCable(INPUT, 2, ASIO, 0));
        EXPECT_EQ(1, At(ASIO, 0).FanIn);
        EXPECT_EQ(0, matrix_->Dragging);
        EXPECT_EQ(0, matrix_->Moved);
        EXPECT_EQ(0, LitCount());
        update = TakeUpdate(window_);
        EXPECT_EQ(320, update.right) << "the release: the whole client area";
        EXPECT_EQ(0, update.top);
        for (const POINT& p : matrix_->DragPoints) {
            EXPECT_EQ(0, p.x | p.y);
        }
        CTL_MIXER_SETTINGS expected = before;
        expected.Routes[INPUT][2] = At(INPUT, 2);
        expected.Routes[ASIO][0].FanIn = 1;
        EXPECT_EQ(0, memcmp(&expected, settings_.get(), sizeof(expected))) << "only those two fields";

        // Drawn from the destination end, to a source of its own group.
        Drag(DestinationJack(MME, 3), {}, SourceJack(MME, 5));
        EXPECT_TRUE(HasCable(MME, 5, MME, 3));
        EXPECT_EQ(1, At(MME, 3).FanIn);
    });
}

TEST_F(RouteMatrixTest, AClickOnEitherEndOfACableLiftsItAndPutsItBack) {
    Story([&] {
        Cable(WDM, 1, ASIO, 2);
        Cable(ASIO, 0, ASIO, 2);
        const CTL_MIXER_SETTINGS before = *settings_;
        Click(SourceJack(WDM, 1));
        EXPECT_EQ(0, memcmp(&before, settings_.get(), sizeof(before)));
        Click(DestinationJack(ASIO, 2));
        EXPECT_EQ(0, memcmp(&before, settings_.get(), sizeof(before)));
        EXPECT_EQ(0, LitCount());
    });
}

TEST_F(RouteMatrixTest, ALiftedCableDroppedAnywhereButTheOtherSideIsGone) {
    Story([&] {
        // Lifted by its source end, the destination stays fixed: a drop on the background or on
        // another destination (the fixed end's side) connects nothing.
        for (POINT drop : {kBackground, DestinationJack(MME, 1)}) {
            Fresh();
            Cable(MME, 3, ASIO, 1);
            Cable(INPUT, 0, ASIO, 1);
            Drag(SourceJack(MME, 3), {}, drop);
            EXPECT_EQ(0, At(MME, 3).Connected) << drop.x << "," << drop.y;
            EXPECT_EQ(1, At(ASIO, 1).FanIn) << "one lower";
            EXPECT_EQ(0, At(MME, 1).FanIn);
            EXPECT_EQ(0, LitCount());
        }
        // Lifted by its destination end, the source stays fixed: a drop on another source.
        Fresh();
        Cable(MME, 3, ASIO, 1);
        Drag(DestinationJack(ASIO, 1), {}, SourceJack(WDM, 4));
        EXPECT_EQ(0, At(MME, 3).Connected);
        EXPECT_EQ(0, At(WDM, 4).Connected);
        EXPECT_EQ(0, At(ASIO, 1).FanIn);
        // Released where it was lifted, it is put back.
        Cable(MME, 3, ASIO, 1);
        Drag(SourceJack(MME, 3), {DestinationJack(MME, 2)}, SourceJack(MME, 3));
        EXPECT_TRUE(HasCable(MME, 3, ASIO, 1));
        EXPECT_EQ(1, At(ASIO, 1).FanIn);
    });
}

TEST_F(RouteMatrixTest, TheSourceEndDroppedOnASourceWithACableReplacesThatCable) {
    Story([&] {
        Cable(MME, 0, MME, 0);
        Cable(WDM, 2, ASIO, 3);
        Drag(SourceJack(MME, 0), {DestinationJack(MME, 0)}, SourceJack(WDM, 2));
        EXPECT_EQ(0, At(MME, 0).Connected);
        EXPECT_TRUE(HasCable(WDM, 2, MME, 0));
        EXPECT_EQ(0, At(ASIO, 3).FanIn) << "the replaced cable's destination";
        EXPECT_EQ(1, At(MME, 0).FanIn);
    });
}

TEST_F(RouteMatrixTest, PressingADestinationLiftsTheFirstCableByTableOrder) {
    Story([&] {
        Cable(ASIO, 0, MME, 2);
        Cable(MME, 3, MME, 2);
        EXPECT_EQ(2, At(MME, 2).FanIn);
        const POINT at = DestinationJack(MME, 2);
        matrix_->RouteMatrix_OnLButtonDown(at.x, at.y);
        EXPECT_EQ(0, At(MME, 3).Connected) << "MME before ASIO";
        EXPECT_EQ(1, At(ASIO, 0).Connected);
        EXPECT_EQ(1, At(MME, 2).FanIn);
        EXPECT_EQ(MME, matrix_->DragSource.Group);
        EXPECT_EQ(0, matrix_->DragSource.Side);
        EXPECT_EQ(3, matrix_->DragSource.Index);
        EXPECT_EQ(89 + 12, matrix_->AnchorX) << "the fixed end is the source's jack point";
        EXPECT_EQ(59 + 69, matrix_->AnchorY);
        matrix_->RouteMatrix_OnLButtonUp(kBackground.x, kBackground.y);
        EXPECT_EQ(1, At(MME, 2).FanIn);
    });
}

// A cable lifted by its source end hangs from its destination, which stays fixed: the anchor is
// the destination's jack point and the rubber band runs from there to the pointer, below it or
// above it.
TEST_F(RouteMatrixTest, ACableLiftedByItsSourceHangsFromItsDestination) {
    Story([&] {
        Cable(MME, 3, ASIO, 1);
        const POINT destination = {224 + 51, 59 + 23};
        const POINT at = SourceJack(MME, 3);
        matrix_->RouteMatrix_OnLButtonDown(at.x, at.y);
        EXPECT_EQ(destination.x, matrix_->AnchorX);
        EXPECT_EQ(destination.y, matrix_->AnchorY);
        EXPECT_EQ(ASIO, matrix_->DragSource.Group);
        EXPECT_EQ(1, matrix_->DragSource.Side);
        EXPECT_EQ(1, matrix_->DragSource.Index);
        struct Case {
            POINT pointer;
            POINT band[4];
        } cases[] = {
            // Below the destination: the band starts at it and sags 20 pixels below the pointer.
            {{150, 200}, {destination, {destination.x, 220}, {150, 220}, {150, 200}}},
            // Above it: the band starts at the pointer and ends at the destination.
            {{100, 45}, {{100, 45}, {100, destination.y + 20}, {destination.x, destination.y + 20}, destination}},
        };
        for (const Case& c : cases) {
            matrix_->RouteMatrix_OnDragMove(c.pointer.x, c.pointer.y);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(c.band[i].x, matrix_->DragPoints[i].x) << "pointer " << c.pointer.y << ", point " << i;
                EXPECT_EQ(c.band[i].y, matrix_->DragPoints[i].y) << "pointer " << c.pointer.y << ", point " << i;
            }
        }
        matrix_->RouteMatrix_OnLButtonUp(at.x, at.y);
        EXPECT_TRUE(HasCable(MME, 3, ASIO, 1)) << "put back where it was lifted";
    });
}

TEST_F(RouteMatrixTest, AReleaseOnAJackWithoutADragRemovesItsCable) {
    Story([&] {
        Cable(INPUT, 1, MME, 0);
        Cable(ASIO, 5, MME, 0);
        Cable(WDM, 0, ASIO, 0);
        matrix_->RouteMatrix_OnLButtonDown(kBackground.x, kBackground.y);
        EXPECT_EQ(0, matrix_->Dragging) << "a press on the background starts nothing";
        POINT at = DestinationJack(MME, 0);
        matrix_->RouteMatrix_OnDragMove(at.x, at.y);
        matrix_->RouteMatrix_OnLButtonUp(at.x, at.y);
        EXPECT_EQ(0, At(ASIO, 5).Connected) << "the first cable by table order: ASIO before INPUT";
        EXPECT_EQ(1, At(INPUT, 1).Connected);
        EXPECT_EQ(1, At(MME, 0).FanIn);
        at = SourceJack(WDM, 0);
        matrix_->RouteMatrix_OnLButtonUp(at.x, at.y);
        EXPECT_EQ(0, At(WDM, 0).Connected);
        EXPECT_EQ(0, At(ASIO, 0).FanIn);
        const CTL_MIXER_SETTINGS before = *settings_;
        at = SourceJack(WDM, 3);
        matrix_->RouteMatrix_OnLButtonUp(at.x, at.y);
        EXPECT_EQ(0, memcmp(&before, settings_.get(), sizeof(before))) << "a source without a cable";
    });
}

TEST_F(RouteMatrixTest, MovesWithoutADragChangeNothing) {
    Story([&] {
        matrix_->RouteMatrix_OnDragMove(100, 100);
        EXPECT_EQ(0, matrix_->Moved);
        const RECT update = TakeUpdate(window_);
        EXPECT_EQ(0, update.right - update.left) << "nothing invalidated";
        for (const POINT& p : matrix_->DragPoints) {
            EXPECT_EQ(0, p.x | p.y);
        }
    });
}

// The hover follows jacks by side and index only: the source end of a cable dragged from WDM
// source 2 straight to ASIO source 2 leaves the first lit and the second dark.
TEST_F(RouteMatrixTest, TheHoverComparesSideAndIndexButNotTheGroup) {
    Story([&] {
        Cable(WDM, 2, MME, 1);
        const POINT from = SourceJack(WDM, 2), to = SourceJack(ASIO, 2);
        matrix_->RouteMatrix_OnLButtonDown(from.x, from.y);
        matrix_->RouteMatrix_OnDragMove(to.x, to.y);
        EXPECT_EQ(1, Lit(WDM, 0, 2));
        EXPECT_EQ(0, Lit(ASIO, 0, 2));
        EXPECT_EQ(WDM, matrix_->Hover.Group);
        // Another index lights up and the one left goes dark.
        const POINT next = SourceJack(ASIO, 3);
        matrix_->RouteMatrix_OnDragMove(next.x, next.y);
        EXPECT_EQ(1, Lit(ASIO, 0, 3));
        EXPECT_EQ(0, Lit(WDM, 0, 2));
        EXPECT_EQ(0, Lit(MME, 1, 1)) << "the fixed end stays dark";
        matrix_->RouteMatrix_OnLButtonUp(next.x, next.y);
        EXPECT_TRUE(HasCable(ASIO, 3, MME, 1));
        EXPECT_EQ(0, LitCount());
    });
}

// Records that name a jack which does not exist, as a damaged blob holds them: pressing and
// releasing on them treats them as no cable, never follows them out of the table, and the
// counts the press reads are rebuilt from the cables.
TEST_F(RouteMatrixTest, BadRecordsActAsNoCableUnderTheMouse) {
    Story([&] {
        struct Bad {
            LONG g, k, peerGroup, peerSide, peerIndex;
        } bads[] = {
            {MME, 0, 7, 1, 0},   {MME, 0, -2, 1, 1},   {MME, 0, ASIO, 1, 40},
            {MME, 0, WDM, 1, 1}, {MME, 0, ASIO, 0, 1},
        };
        for (const Bad& b : bads) {
            Fresh();
            At(b.g, b.k) = {1, 0, b.peerGroup, b.peerSide, b.peerIndex, 0, 0};
            At(ASIO, 3).FanIn = 4; // no cable ends there
            Drag(SourceJack(b.g, b.k), {}, DestinationJack(ASIO, 2));
            EXPECT_TRUE(HasCable(b.g, b.k, ASIO, 2))
                << b.peerGroup << "/" << b.peerSide << "/" << b.peerIndex;
            EXPECT_EQ(1, At(ASIO, 2).FanIn);
            EXPECT_EQ(0, At(ASIO, 3).FanIn);
            EXPECT_EQ(0x3283u, settings_->MetersEnabled);
        }
        // A destination whose count is not backed by a cable lifts nothing.
        Fresh();
        At(MME, 1).FanIn = 2;
        At(INPUT, 0) = {1, 0, 12, 1, 1, 0, 0};
        const POINT at = DestinationJack(MME, 1);
        matrix_->RouteMatrix_OnLButtonDown(at.x, at.y);
        EXPECT_EQ(MME, matrix_->DragSource.Group);
        EXPECT_EQ(1, matrix_->DragSource.Side) << "a drag from the empty destination";
        matrix_->RouteMatrix_OnLButtonUp(SourceJack(INPUT, 0).x, SourceJack(INPUT, 0).y);
        EXPECT_TRUE(HasCable(INPUT, 0, MME, 1));
        EXPECT_EQ(1, At(MME, 1).FanIn);
        EXPECT_EQ(0x3283u, settings_->MetersEnabled);
    });
}

TEST_F(RouteMatrixTest, ResetAndTheRowTogglesWriteTheTable) {
    Story([&] {
        Cable(INPUT, 3, ASIO, 3);
        EXPECT_EQ(1, matrix_->RouteMatrix_FlipRowToggle(ASIO));
        matrix_->RouteMatrix_Reset();
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
                EXPECT_EQ(0, At(g, k).Connected | At(g, k).FanIn | At(g, k).RowToggle);
                EXPECT_EQ(-1, At(g, k).ResetMark);
            }
        }
    });
}

TEST_F(RouteMatrixTest, TheOlderVariantHasNJacksOfSeventeenPixelsOnBothSides) {
    RunApp([&] {
        HWND window = PlainWindow(310, 219);
        CRouteMatrix matrix(window, 8, 28, 53, nullptr, nullptr, &settings_->Routes[0][0]);
        ASSERT_TRUE(matrix.RouteMatrix_IsComplete());
        const LONG x[ROUTE_GROUPS] = {28 + 87, 28 + 174, 28 + 261, 28 + 39};
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            const CRouteGroup& group = *matrix.Groups[g];
            EXPECT_EQ(6, group.SourceCount) << "n is limited to the six records of a group";
            EXPECT_EQ(6, group.DestinationCount);
            EXPECT_EQ(x[g], group.SourceRects[0].left);
            EXPECT_EQ(53 + 15, group.SourceRects[0].top);
            EXPECT_EQ(x[g] + 17, group.SourceRects[0].right);
            EXPECT_EQ(53 + 15 + 17, group.SourceRects[0].bottom);
            EXPECT_EQ(x[g] + 39, group.DestinationRects[5].left);
            EXPECT_EQ(x[g] + 56, group.DestinationRects[5].right);
            EXPECT_EQ(53 + 15 + 23 * 5, group.DestinationRects[5].top);
            const POINT centre = group.RouteGroup_JackCentre(0, 1);
            EXPECT_EQ(x[g] + 8, centre.x) << "the centre, without the live window's pixel";
            EXPECT_EQ(53 + 15 + 23 + 8, centre.y);
        }
        // A cable to WDM's destination exists in this variant.
        EXPECT_TRUE(matrix.RouteMatrix_Connect(WDM, 1, 5, INPUT, 5));
        EXPECT_EQ(1, settings_->Routes[WDM][5].FanIn);
        // The band: the client area below y = 66.
        ValidateRect(window, nullptr);
        matrix.Dragging = 1;
        matrix.RouteMatrix_OnDragMove(100, 100);
        const RECT band = TakeUpdate(window);
        EXPECT_EQ(0, band.left);
        EXPECT_EQ(66, band.top);
        EXPECT_EQ(310, band.right);
        EXPECT_EQ(219, band.bottom);
        DestroyWindow(window);
    });
}

} // namespace
