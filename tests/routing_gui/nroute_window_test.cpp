// The NexaROUTE window as a user meets it: shown from its owner, cables drawn, moved and
// removed with the mouse, the routing table and the owner's notice after each change, the row
// toggles, the editing switch, a table from elsewhere shown safely, and pictures of it.
#include "toolkit_fixture.h"

#include <memory>
#include <string.h>

#include "gui/winsim_gui.h"
#include "nroute_window.h"
#include "route_table.h"

namespace toolkit_test {
namespace {

enum Group : LONG { MME = 0, WDM = 1, ASIO = 2, INPUT = 3 };

const LONG kGroupX[ROUTE_GROUPS] = {89, 176, 224, 41};
POINT Source(LONG g, LONG k) {
    return POINT{kGroupX[g] + 11, 52 + 23 * k + 6};
}
POINT Destination(LONG g, LONG k) {
    return POINT{kGroupX[g] + 50, 52 + 23 * k + 6};
}
const POINT kBackground = {300, 205};

class NrouteWindowTest : public ToolkitTest {
  protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        // The settings copy lives on the heap at its exact size: a write past it is caught.
        settings_ = std::make_unique<CTL_MIXER_SETTINGS>();
        memset(settings_.get(), 0, sizeof(CTL_MIXER_SETTINGS));
        settings_->MetersEnabled = 1;
    }
    void End() override {
        if (window_ != nullptr) {
            DestroyWindow(window_);
            window_ = nullptr;
        }
        ToolkitTest::End();
    }
    // The panel's call, then IDM_NROUTE's show.
    void Open() {
        window_ = CreateNrouteAdvance(instance(), parent(), IDC_NROUTE_WND, 5, 38, 4, 6, _CRT_WIDE("NR_F"),
                                      _CRT_WIDE("NR_JAK_N"), _CRT_WIDE("NR_JAK_F"), settings_->Routes);
        ASSERT_NE(nullptr, window_);
        EXPECT_FALSE(IsWindowVisible(window_));
        ShowWindow(window_, SW_SHOW);
        Pump();
    }
    void Drag(POINT from, std::initializer_list<POINT> via, POINT to) {
        PressLeft(window_, from.x, from.y);
        for (POINT p : via) {
            MoveTo(window_, p.x, p.y);
        }
        MoveTo(window_, to.x, to.y);
        ReleaseLeft(window_, to.x, to.y);
    }
    CTL_ROUTE_ENTRY& At(LONG g, LONG k) { return settings_->Routes[g][k]; }
    bool HasCable(LONG g, LONG k, LONG dg, LONG dk) {
        return At(g, k).Connected == 1 && At(g, k).PeerGroup == dg && At(g, k).PeerSide == 1 &&
               At(g, k).PeerIndex == dk;
    }
    // The owner's notices since the last look: how many IDC_NROUTE_WND (or + 1) from the window.
    int Notices(WORD id = IDC_NROUTE_WND) {
        int count = 0;
        for (const Note& n : TakeNotes()) {
            EXPECT_EQ(reinterpret_cast<LPARAM>(window_), n.lParam);
            if (n.message == WM_COMMAND && n.wParam == MAKEWPARAM(id, 0)) {
                ++count;
            }
        }
        return count;
    }
    // Pixels of the window in a colour (the brightest shade of a cable family, say).
    int PixelsOf(COLORREF colour) {
        PixelAt(window_, 0, 0);
        int width = 0, height = 0;
        const std::vector<uint32_t> pixels = winsim::gui::WindowPixels(window_, &width, &height);
        const uint32_t rgb = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
        int count = 0;
        for (uint32_t p : pixels) {
            count += (p & 0xFFFFFF) == rgb;
        }
        return count;
    }

    std::unique_ptr<CTL_MIXER_SETTINGS> settings_;
    HWND window_ = nullptr;
};

const COLORREF kMmeCable = RGB(240, 0, 0), kWdmCable = RGB(0, 240, 0), kAsioCable = RGB(0, 240, 240),
               kInputCable = RGB(240, 0, 240), kDragCable = RGB(240, 240, 0);

TEST_F(NrouteWindowTest, TheWindowOpensHiddenWithItsPictureJacksAndMenu) {
    InApp([&] {
        Open();
        WCHAR caption[32] = {};
        GetWindowTextW(window_, caption, 32);
        EXPECT_EQ(0, memcmp(caption, _CRT_WIDE("NexaROUTE"), 10 * sizeof(WCHAR)));
        RECT outer;
        GetWindowRect(window_, &outer);
        EXPECT_EQ(5, outer.left);
        EXPECT_EQ(38, outer.top);
        EXPECT_EQ(310 + 2 * GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXFRAME) + 15,
                  outer.right - outer.left);
        EXPECT_EQ(219 + 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYFRAME) +
                      GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU) + 15,
                  outer.bottom - outer.top);
        HMENU menu = GetMenu(window_);
        ASSERT_NE(nullptr, menu);
        EXPECT_EQ(IDM_NROUTE_RESET, (int)GetMenuItemID(menu, 0));
        HBITMAP background = LoadCachedBitmap(instance(), _CRT_WIDE("NR_F"));
        HBITMAP jack = LoadCachedBitmap(instance(), _CRT_WIDE("NR_JAK_F"));
        EXPECT_EQ(BitmapPixel(background, 300, 210), PixelAt(window_, 300, 210));
        // Every jack shows the normal picture at (left + 8, top + 4) of its rectangle.
        for (LONG k = 0; k < 6; ++k) {
            EXPECT_EQ(BitmapPixel(jack, 4, 4), PixelAt(window_, 224 + 8 + 4, 52 + 23 * k + 4 + 4)) << k;
        }
        EXPECT_EQ(BitmapPixel(jack, 4, 4), PixelAt(window_, 41 + 8 + 4, 52 + 69 + 8));
        EXPECT_EQ(0, Notices()) << "a consistent table is only drawn";
    });
}

TEST_F(NrouteWindowTest, ACableDrawnWithTheMouseIsARecordAndANotice) {
    InApp([&] {
        Open();
        EXPECT_EQ(0, PixelsOf(kInputCable));
        PressLeft(window_, Source(INPUT, 2).x, Source(INPUT, 2).y);
        MoveTo(window_, 160, 110);
        MoveTo(window_, Destination(ASIO, 0).x, Destination(ASIO, 0).y);
        EXPECT_GT(PixelsOf(kDragCable), 20) << "the cable being dragged";
        EXPECT_TRUE(SavePng(window_, "nroute_dragging.png"));
        ReleaseLeft(window_, Destination(ASIO, 0).x, Destination(ASIO, 0).y);
        EXPECT_TRUE(HasCable(INPUT, 2, ASIO, 0));
        EXPECT_EQ(1, At(ASIO, 0).FanIn);
        EXPECT_EQ(1, Notices());
        EXPECT_EQ(0, PixelsOf(kDragCable));
        EXPECT_GT(PixelsOf(kInputCable), 20) << "a magenta cable from INPUT";

        // One from each other family, then the picture.
        Drag(Source(MME, 1), {}, Destination(MME, 2));
        Drag(Destination(ASIO, 3), {POINT{200, 150}}, Source(WDM, 5));
        Drag(Source(ASIO, 4), {}, Destination(ASIO, 1));
        EXPECT_EQ(3, Notices());
        EXPECT_GT(PixelsOf(kMmeCable), 10);
        EXPECT_GT(PixelsOf(kWdmCable), 10);
        EXPECT_GT(PixelsOf(kAsioCable), 10);
        PressLeft(window_, Source(MME, 5).x, Source(MME, 5).y);
        MoveTo(window_, 250, 200);
        EXPECT_TRUE(SavePng(window_, "nroute_cables.png"));
        ReleaseLeft(window_, 250, 200);
    });
}

TEST_F(NrouteWindowTest, CablesAreMovedAndRemovedByTheirEnds) {
    InApp([&] {
        Open();
        Drag(Source(INPUT, 2), {}, Destination(ASIO, 0));
        // Lifted by its source end (the destination stays) and dropped on another source.
        Drag(Source(INPUT, 2), {POINT{120, 160}}, Source(INPUT, 3));
        EXPECT_EQ(0, At(INPUT, 2).Connected);
        EXPECT_TRUE(HasCable(INPUT, 3, ASIO, 0));
        EXPECT_EQ(1, At(ASIO, 0).FanIn);
        // Lifted by its destination end (the source stays) and dropped on another destination.
        Drag(Destination(ASIO, 0), {}, Destination(MME, 3));
        EXPECT_TRUE(HasCable(INPUT, 3, MME, 3));
        EXPECT_EQ(0, At(ASIO, 0).FanIn);
        EXPECT_EQ(1, At(MME, 3).FanIn);
        // A click on a cable's end puts it back.
        const CTL_MIXER_SETTINGS before = *settings_;
        Click(window_, Destination(MME, 3).x, Destination(MME, 3).y);
        EXPECT_EQ(0, memcmp(&before, settings_.get(), sizeof(before)));
        // Dropped on the fixed end's side, or on the background, it is gone.
        Drag(Source(INPUT, 3), {}, Destination(MME, 0));
        EXPECT_EQ(0, At(INPUT, 3).Connected);
        EXPECT_EQ(0, At(MME, 3).FanIn);
        EXPECT_EQ(0, At(MME, 0).FanIn);
        Drag(Source(INPUT, 3), {}, Destination(MME, 3));
        Drag(Destination(MME, 3), {}, kBackground);
        EXPECT_EQ(0, At(INPUT, 3).Connected);
        EXPECT_EQ(0, At(MME, 3).FanIn);
        EXPECT_EQ(0, PixelsOf(kInputCable));
        EXPECT_EQ(7, Notices()) << "a notice after every release, changed or not";
    });
}

// A blob from elsewhere: records pointing past the table, at a group without destinations, at
// the source side, and a count without its cable. The window draws no cable for them, repairs
// the table it shows, tells the owner so the driver gets what is drawn, and stays usable.
TEST_F(NrouteWindowTest, ATableWithInvalidRecordsIsShownAsNoCablesAndRepaired) {
    InApp([&] {
        At(MME, 0) = {1, 0, 7, 1, 0, 0, 0};
        At(WDM, 3) = {1, 0, 0x7FFFFFFF, 1, -5, 0, 0};
        At(ASIO, 2) = {1, 0, WDM, 1, 2, 0, 0};
        At(INPUT, 1) = {1, 0, ASIO, 0, 1, 0, 0};
        At(ASIO, 1).FanIn = 3;
        At(INPUT, 0) = {1, 0, MME, 1, 1, 0, 0};
        Open();
        EXPECT_EQ(1, Notices()) << "the repaired table goes to the driver";
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
                if (g == INPUT && k == 0) {
                    continue;
                }
                EXPECT_EQ(0, At(g, k).Connected) << g << "/" << k;
                EXPECT_EQ(g == MME && k == 1 ? 1 : 0, At(g, k).FanIn) << g << "/" << k;
            }
        }
        EXPECT_TRUE(HasCable(INPUT, 0, MME, 1)) << "the good cable stays";
        EXPECT_EQ(0, PixelsOf(kMmeCable) + PixelsOf(kWdmCable) + PixelsOf(kAsioCable));
        EXPECT_GT(PixelsOf(kInputCable), 10);
        EXPECT_EQ(1u, settings_->MetersEnabled);
        // Pressing where the bad records were starts a plain drag.
        Drag(Source(MME, 0), {}, Destination(ASIO, 1));
        EXPECT_TRUE(HasCable(MME, 0, ASIO, 1));
        EXPECT_EQ(1, At(ASIO, 1).FanIn);
        EXPECT_EQ(1, Notices());
    });
}

// The owner's side of a release: the routing table as it stands when the owner handles the
// notice (and so sends it to the driver), taken by a subclass of the parent window.
struct OwnerView {
    static WNDPROC previous;
    static const CTL_MIXER_SETTINGS* settings;
    static std::vector<CTL_MIXER_SETTINGS> sent;
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_COMMAND && wParam == MAKEWPARAM(IDC_NROUTE_WND, 0) && settings != nullptr) {
            sent.push_back(*settings);
        }
        return CallWindowProcW(previous, window, message, wParam, lParam);
    }
};
WNDPROC OwnerView::previous = nullptr;
const CTL_MIXER_SETTINGS* OwnerView::settings = nullptr;
std::vector<CTL_MIXER_SETTINGS> OwnerView::sent;

// TRUE when the table needs no repair for the live window's jacks (four narrow, six wide).
bool IsWhatTheEditorShows(CTL_MIXER_SETTINGS copy) {
    RouteTables tables;
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        tables[g] = copy.Routes[g];
    }
    return !RouteTable_Normalise(tables, RouteTable_CountsAdvance(4, 6));
}

// A table written between press and release (the owner reloads its settings copy while the
// user drags, and the release is queued before any paint): what the release hands the owner
// is already checked, whether the drop lands on a jack or on the background.
TEST_F(NrouteWindowTest, ATableMadeHostileDuringADragReachesTheOwnerChecked) {
    struct Case {
        const char* name;
        POINT press;
        POINT release;
        bool cableAfter; // INPUT 2 to ASIO 0
    };
    const Case cases[] = {
        {"lifted cable dropped on the background", Source(INPUT, 3), kBackground, false},
        {"press on the background, release on a jack", kBackground, Source(WDM, 4), false},
        {"drop on a destination", Source(INPUT, 2), Destination(ASIO, 0), true},
    };
    InApp([&] {
        Open();
        OwnerView::settings = settings_.get();
        OwnerView::previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(parent(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OwnerView::Proc)));
        ASSERT_NE(nullptr, OwnerView::previous);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Drag(Source(INPUT, 3), {}, Destination(MME, 1)); // a cable to lift
            PressLeft(window_, c.press.x, c.press.y);
            MoveTo(window_, c.release.x, c.release.y);
            // The hostile records: a peer past the table, a peer index far out, a source side
            // as peer, counts without their cables (one at the drop's destination, one at its
            // largest, which a further cable would overflow).
            At(MME, 0) = {1, 0, 7, 1, 0, 0, 0};
            At(WDM, 3) = {1, 0, ASIO, 1, 0x7FFFFFFF, 0, 0};
            At(WDM, 4) = {1, 0, INPUT, 0, 1, 0, 0};
            At(ASIO, 0).FanIn = 0x7FFFFFFF;
            At(MME, 2).FanIn = 4;
            OwnerView::sent.clear();
            // The release as the window receives it, before the paint the move left pending.
            PostMessageW(window_, WM_LBUTTONUP, 0, MAKELPARAM(c.release.x, c.release.y));
            Pump();
            ASSERT_FALSE(OwnerView::sent.empty());
            const CTL_MIXER_SETTINGS& first = OwnerView::sent.front();
            EXPECT_TRUE(IsWhatTheEditorShows(first)) << "the first table the owner sends";
            EXPECT_EQ(0, first.Routes[MME][0].Connected);
            EXPECT_EQ(0, first.Routes[WDM][3].Connected);
            EXPECT_EQ(0, first.Routes[WDM][4].Connected);
            EXPECT_EQ(0, first.Routes[MME][2].FanIn);
            EXPECT_EQ(c.cableAfter ? 1 : 0, first.Routes[ASIO][0].FanIn);
            EXPECT_EQ(c.cableAfter, first.Routes[INPUT][2].Connected == 1 &&
                                        first.Routes[INPUT][2].PeerGroup == ASIO &&
                                        first.Routes[INPUT][2].PeerIndex == 0);
            ReleaseLeft(window_, kBackground.x, kBackground.y); // the real button comes up
            memset(settings_->Routes, 0, sizeof(settings_->Routes));
            TakeNotes();
        }
        SetWindowLongPtrW(parent(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OwnerView::previous));
        OwnerView::settings = nullptr;
    });
}

TEST_F(NrouteWindowTest, RowTogglesFollowTheTableAndTheEditingSwitch) {
    InApp([&] {
        Open();
        HWND toggle = GetDlgItem(window_, IDC_NROUTE_ROW + 1);
        ASSERT_NE(nullptr, toggle);
        HBITMAP on = LoadCachedBitmap(instance(), _CRT_WIDE("NR_BTN_F"));
        HBITMAP off = LoadCachedBitmap(instance(), _CRT_WIDE("NR_BTN_N"));
        EXPECT_EQ(BitmapPixel(off, 12, 7), PixelAt(toggle, 12, 7));
        Click(toggle, 12, 7);
        EXPECT_EQ(1, At(WDM, 0).RowToggle);
        EXPECT_EQ(1, Notices());
        EXPECT_EQ(BitmapPixel(on, 12, 7), PixelAt(toggle, 12, 7));
        Click(toggle, 12, 7);
        EXPECT_EQ(0, At(WDM, 0).RowToggle);
        EXPECT_EQ(1, Notices());

        // Editing off: the toggle flips only itself, the mouse draws nothing, nothing is posted;
        // the next paint sets the toggle back from the table.
        SendMessageW(window_, WM_COMMAND, IDM_NROUTE_EDIT_OFF, 0);
        const CTL_MIXER_SETTINGS before = *settings_;
        Click(toggle, 12, 7);
        Drag(Source(INPUT, 0), {}, Destination(MME, 0));
        EXPECT_EQ(0, memcmp(&before, settings_.get(), sizeof(before)));
        EXPECT_EQ(0, Notices());
        InvalidateRect(window_, nullptr, TRUE);
        EXPECT_EQ(BitmapPixel(off, 12, 7), PixelAt(toggle, 12, 7));
        SendMessageW(window_, WM_COMMAND, IDM_NROUTE_EDIT_ON, 0);
        Drag(Source(INPUT, 0), {}, Destination(MME, 0));
        EXPECT_TRUE(HasCable(INPUT, 0, MME, 0));
    });
}

TEST_F(NrouteWindowTest, TheCloseButtonHidesTheWindowWithItsTable) {
    InApp([&] {
        Open();
        Drag(Source(WDM, 0), {}, Destination(ASIO, 3));
        SendMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(IsWindow(window_));
        EXPECT_FALSE(IsWindowVisible(window_));
        ShowWindow(window_, SW_SHOW);
        EXPECT_GT(PixelsOf(kWdmCable), 10);
    });
}

} // namespace
} // namespace toolkit_test
