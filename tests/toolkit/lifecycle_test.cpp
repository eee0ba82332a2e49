// What every control shares: its record from WM_CREATE to WM_DESTROY, the drawing objects it
// owns (a cut background, a font) deleted at destroy, the cached pictures never, and the
// sixteen classes registered as their rows say.
#include "toolkit_fixture.h"

#include <functional>

namespace toolkit_test {
namespace {

class LifecycleTest : public ToolkitTest {
protected:
  // Every factory once, as the panel and its windows would call them.
  std::vector<HWND> MakeOneOfEach(int x = 25, int y = 83) {
    HINSTANCE in = instance();
    HWND p = parent();
    return {
        CreateDblVS(in, p, 1, x, y, 34, 153, 0, 31, nullptr, TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON"), TEXT("IDB_FADER_OFF"),
                    TEXT("IDB_FADER_ON"), TEXT("IDB_PEAK_IN")),
        CreatePeakMono(in, p, 2, x - 10, y + 17, 11, 119, nullptr, TEXT("IDB_PEAK_IN")),
        CreateTogle(in, p, 3, x + 8, y + 176, TEXT("IDB_MUTE_ON"), TEXT("IDB_MUTE_OFF")),
        CreateTextBtn(in, p, 4, x - 3, y + 154, 37, 14, 0, 0xDBDBDB, 0xDBDBDB, 0, TEXT("Mute")),
        CreateState4(in, p, 5, x - 4, y - 24, TEXT("IDB_MIC_STATUS"), TEXT("IDB_LINE_STATUS"), TEXT("IDB_HIZ_STATUS"),
                     TEXT("IDB_MIC_48_STATUS"), 1),
        CreateState3(in, p, 6, 300, 40, TEXT("IDB_LINE_STATUS"), TEXT("IDB_HIZ_STATUS"), TEXT("IDB_MIC_STATUS")),
        CreateTextBtnBmp(in, p, 7, 300, 70, 50, 14, 0, 0xFFFFFF, TEXT("Text")),
        CreateSmallText(in, p, 8, 300, 90, 20, 23, 0x989796, 0x1A1816, TEXT("1")),
        CreateDigitEx(in, p, 9, 300, 120, 40, 24, 0xFFFFFF, 0, 99, 0),
        CreatePeak(in, p, 10, 360, 40, 30, 150, nullptr, TEXT("IDB_PEAK_OUT")),
        CreateVS(in, p, 11, 400, 40, 34, 177, 0, 63, nullptr, TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON")),
        CreateVSOnPanel(in, p, 12, 440, 40, 34, 177, 0, 63, TEXT("IDB_BACK1"), TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON")),
        CreateVS(in, p, 13, 480, 40, 0, 0, 0, 63, TEXT("IDB_PEAK_OUT"), TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON")),
        CreatePeak(in, p, 14, 500, 40, 0, 0, TEXT("IDB_PEAK_OUT"), TEXT("IDB_PEAK_OUT")),
    };
  }
  // Everything a user and the parent do to a control: paints, levels, values, focus, clicks.
  void Exercise(const std::vector<HWND> &controls) {
    for (HWND c : controls) {
      ASSERT_NE(c, nullptr);
      SendMessageW(c, CTLM_SETLEVEL, 0, MAKELONG(40, 60));
      SendMessageW(c, SBM_SETPOS, 10, MAKELONG(10, 12));
      SendMessageW(c, BM_SETCHECK, 1, 0);
      SendMessageW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(TEXT("-12.0dB")));
      MoveTo(c, 3, 3);
      Click(c, 3, 5);
      Wheel(c, 3, 5, 120);
      PixelAt(c, 1, 1);
    }
    TakeNotes();
  }
};

TEST_F(LifecycleTest, NoDrawingObjectIsLeftBehindWhenControlsGo) {
  InApp([&] {
    // A first round fills the cache; from then on the count must come back exactly.
    for (HWND c : MakeOneOfEach()) DestroyWindow(c);
    Pump();
    DWORD baseline = GdiObjects();
    std::vector<HWND> controls = MakeOneOfEach();
    EXPECT_GT(GdiObjects(), baseline); // cut backgrounds and fonts of their own
    Exercise(controls);
    for (HWND c : controls) DestroyWindow(c);
    Pump();
    EXPECT_EQ(GdiObjects(), baseline);
  });
}

// A control must never delete a bitmap of the cache: a named background stays usable after
// the control that showed it is gone, for the next control and for the cache itself.
TEST_F(LifecycleTest, ControlsNeverDeleteCachedPictures) {
  InApp([&] {
    HBITMAP background = LoadCachedBitmap(instance(), TEXT("IDB_PEAK_OUT"));
    HBITMAP overlay = LoadCachedBitmap(instance(), TEXT("IDB_BACK1"));
    std::vector<HWND> named = {
        CreateVS(instance(), parent(), 1, 10, 10, 0, 0, 0, 63, TEXT("IDB_PEAK_OUT"), TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON")),
        CreatePeak(instance(), parent(), 2, 30, 10, 0, 0, TEXT("IDB_PEAK_OUT"), TEXT("IDB_PEAK_IN")),
        CreatePeakMono(instance(), parent(), 3, 50, 10, 0, 0, TEXT("IDB_PEAK_OUT"), TEXT("IDB_PEAK_IN")),
        CreateDblVS(instance(), parent(), 4, 70, 10, 0, 0, 0, 31, TEXT("IDB_BACK1"), TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON"),
                    nullptr, nullptr, nullptr),
        CreateVSOnPanel(instance(), parent(), 5, 90, 10, 34, 177, 0, 63, TEXT("IDB_BACK1"), TEXT("IDB_FADER_OFF"),
                        TEXT("IDB_FADER_ON")),
    };
    for (HWND c : named) {
      ASSERT_NE(c, nullptr);
      PixelAt(c, 0, 0);
      DestroyWindow(c);
    }
    BITMAP info;
    for (HBITMAP b : {background, overlay, LoadCachedBitmap(instance(), TEXT("IDB_FADER_OFF"))})
      EXPECT_EQ(GetObjectW(b, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(LoadCachedBitmap(instance(), TEXT("IDB_PEAK_OUT")), background);
    HWND again = CreatePeakMono(instance(), parent(), 6, 50, 10, 0, 0, TEXT("IDB_PEAK_OUT"), nullptr);
    EXPECT_EQ(PixelAt(again, 4, 4), BitmapPixel(background, 4, 4));
  });
}

// Records are zero-filled when they are made: a message that reaches a control before its
// factory has filled the record finds zeros, never stale memory.
TEST_F(LifecycleTest, RecordsAreZeroBeforeTheFactoryFillsThem) {
  InApp([&] {
    struct Seen {
      LRESULT position = -1, check = -1;
      int seen = 0;
    };
    static Seen seen;
    seen = Seen();
    WNDPROC old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent(), GWLP_WNDPROC));
    static WNDPROC parentProc;
    parentProc = old;
    auto probe = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message == WM_PARENTNOTIFY && LOWORD(wParam) == WM_CREATE) {
        HWND child = reinterpret_cast<HWND>(lParam);
        seen.position = SendMessageW(child, SBM_GETPOS, 0, 0);
        seen.check = SendMessageW(child, BM_GETCHECK, 0, 0);
        SendMessageW(child, CTLM_SETLEVEL, 0, MAKELONG(50, 50));
        ++seen.seen;
      }
      return CallWindowProcW(parentProc, window, message, wParam, lParam);
    };
    SetWindowLongPtrW(parent(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+probe));
    HWND fader = CreateDblVS(instance(), parent(), 1, 25, 83, 34, 153, 0, 31, nullptr, TEXT("IDB_FADER_OFF"),
                             TEXT("IDB_FADER_ON"), nullptr, nullptr, nullptr);
    ASSERT_EQ(seen.seen, 1);
    EXPECT_EQ(seen.position, 0);
    HWND toggle = CreateTogle(instance(), parent(), 2, 0, 0, TEXT("IDB_MUTE_ON"), TEXT("IDB_MUTE_OFF"));
    ASSERT_EQ(seen.seen, 2);
    EXPECT_EQ(seen.check, 0);
    HWND source = CreateState4(instance(), parent(), 3, 0, 30, TEXT("IDB_MIC_STATUS"), TEXT("IDB_LINE_STATUS"),
                               TEXT("IDB_HIZ_STATUS"), TEXT("IDB_MIC_48_STATUS"), 2);
    EXPECT_EQ(seen.check, 0);
    SetWindowLongPtrW(parent(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    // Once made, each shows what its factory put in.
    EXPECT_EQ(SendMessageW(fader, SBM_GETPOS, 0, 0), MAKELONG(31, 31));
    EXPECT_EQ(SendMessageW(source, BM_GETCHECK, 0, 0), 2);
    EXPECT_EQ(SendMessageW(toggle, BM_GETCHECK, 0, 0), 0);
  });
}

TEST_F(LifecycleTest, SixteenClassesAreRegisteredAsTheirRowsSay) {
  InApp([&] {
    struct Row {
      const WCHAR *name;
      UINT style;
      bool arrow, icon, smallIcon;
    } rows[] = {
        {TEXT("Tyx_DigitExClass"), 0x4003, false, false, false}, {TEXT("Tyx_State3Class"), 0x4003, true, false, false},
        {TEXT("Tyx_State4Class"), 0x4003, true, false, false},   {TEXT("Tyx_KnobClass"), 0x400B, false, false, false},
        {TEXT("Tyx_VSClass"), 0x400B, false, false, false},      {TEXT("Tyx_SmallTextClass"), 0x4003, false, false, false},
        {TEXT("Tyx_DBLVSClass"), 0x400B, false, false, false},   {TEXT("Tyx_PeakClass"), 0x400B, false, false, false},
        {TEXT("Tyx_PeakMonoClass"), 0x400B, false, false, false}, {TEXT("Tyx_TextBtnClass"), 0x4003, false, false, false},
        {TEXT("Tyx_TextBtnBmpClass"), 0x4003, false, false, false}, {TEXT("Tyx_TogleClass"), 0x4003, true, false, false},
        {TEXT("Tyx_NrouteClass"), 0x4003, true, true, true},     {TEXT("Tyx_NrouteAdvanceClass"), 0x4003, true, true, false},
        {TEXT("Tyx_OutputRoutingClass"), 0x4003, true, true, false}, {TEXT("Tyx_RoundVSClass"), 0x400B, false, false, false},
    };
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    for (const Row &r : rows) {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof(wc);
      ASSERT_TRUE(GetClassInfoExW(instance(), r.name, &wc)) << Narrow(r.name);
      EXPECT_EQ(wc.style, r.style) << Narrow(r.name);
      EXPECT_EQ(wc.cbClsExtra, 0) << Narrow(r.name);
      EXPECT_EQ(wc.cbWndExtra, 4) << Narrow(r.name);
      EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1))) << Narrow(r.name);
      EXPECT_EQ(wc.hCursor, r.arrow ? arrow : nullptr) << Narrow(r.name);
      EXPECT_EQ(wc.hIcon != nullptr, r.icon) << Narrow(r.name);
      if (r.smallIcon) {
        EXPECT_NE(wc.hIconSm, nullptr) << Narrow(r.name);
      }
      EXPECT_EQ(wc.lpszMenuName, nullptr) << Narrow(r.name);
    }
    UnregisterTyxClasses();
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    for (const Row &r : rows) EXPECT_FALSE(GetClassInfoExW(instance(), r.name, &wc)) << Narrow(r.name);
    RegisterTyxClasses(instance());
    SetPanelBackground(LoadCachedBitmap(instance(), TEXT("IDB_BACK2")));
  });
}

TEST_F(LifecycleTest, PaintWithoutRecordValidatesAndDrawsNothing) {
  InApp([&] {
    // A window of a toolkit class made without its factory still gets its record at WM_CREATE;
    // destroyed, it answers nothing that needs one.
    HWND bare = CreateWindowExW(0, TEXT("Tyx_PeakMonoClass"), TEXT(""), WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent(),
                                nullptr, instance(), nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(SendMessageW(bare, CTLM_SETLEVEL, 0, 5), 0);
    PixelAt(bare, 1, 1);
    RECT update;
    EXPECT_FALSE(GetUpdateRect(bare, &update, FALSE));
    DestroyWindow(bare);
  });
}

} // namespace
} // namespace toolkit_test
