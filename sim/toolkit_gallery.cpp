// The toolkit gallery: the eight channel strips on the panel picture as the panel lays them
// out, then every other control in each of its states, labelled, saved as one PNG.
#include "toolkit_gallery.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "toolkit.h"
#include "wnd_base.h"
#include "gui/winsim_gui.h"

namespace j62sim {

namespace {

// Client size in pixels, shared by the backdrop bitmap, the blit in GalleryProc and the window
// frame computed in ToolkitGallery. Controls are placed by fixed coordinates inside it, so
// shrinking it cuts some of them off.
const int kWidth = 900, kHeight = 640;
// Fills the backdrop wherever no panel picture lies, and is also the background of each Label, so
// the label boxes do not show against it. The labels therefore have to stay off the two picture
// copies.
const COLORREF kFloor = RGB(22, 24, 26);

// The gallery's backdrop: the panel picture at the top left and again below it, so that every
// control cut from the panel picture shows the panel beneath it, as on the panel.
HBITMAP g_backdrop = nullptr;

// Composes the backdrop in memory and hands it to the caller, who deletes it. The panel bitmap is
// only read.
HBITMAP MakeBackdrop(HWND window, HBITMAP panel) {
  // The window's DC gives the bitmap its colour format. A bitmap made compatible with a fresh
  // memory DC would be monochrome.
  HDC dc = GetDC(window);
  HBITMAP backdrop = CreateCompatibleBitmap(dc, kWidth, kHeight);
  HDC target = CreateCompatibleDC(dc), source = CreateCompatibleDC(dc);
  HGDIOBJ oldTarget = SelectObject(target, backdrop);
  RECT all = {0, 0, kWidth, kHeight};
  HBRUSH floor = CreateSolidBrush(kFloor);
  FillRect(target, &all, floor);
  DeleteObject(floor);
  HGDIOBJ oldSource = SelectObject(source, panel);
  BitBlt(target, 0, 0, 575, 283, source, 0, 0, SRCCOPY);
  // The lower copy starts at panel row 40 and is drawn at row 420, so a panel row r appears at r +
  // 380. The strips' row 59 lands on 439, which is y + 15 in the bottom row of Others, and the
  // faders there sit in the picture's own wells.
  BitBlt(target, 0, 420, 575, 220, source, 0, 40, SRCCOPY);
  // Both bitmaps are selected out before the DCs go. A bitmap can be in one DC at a time, and
  // GalleryProc selects the returned one into its own.
  SelectObject(source, oldSource);
  SelectObject(target, oldTarget);
  DeleteDC(source);
  DeleteDC(target);
  ReleaseDC(window, dc);
  return backdrop;
}

// Draws the backdrop beneath the child controls and leaves the rest to the default procedure.
LRESULT CALLBACK GalleryProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    // The window is created visible before the backdrop exists. A paint arriving in between draws
    // nothing, but still runs BeginPaint and EndPaint so that the region is validated and the
    // message does not repeat.
    if (g_backdrop) {
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(memory, g_backdrop);
      BitBlt(dc, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
    }
    EndPaint(window, &paint);
    return 0;
  }
  // Reports the background as erased, since WM_PAINT covers the whole client area itself.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(window, message, wParam, lParam);
}

// Creates the controls as children of one window. The plain ones go when that window is destroyed;
// the window objects are heap objects and are kept in buttons for deletion.
struct Gallery {
  HINSTANCE instance;
  HWND window;

  void Label(int x, int y, int width, const WCHAR *text) {
    CreateSmallText(instance, window, 0, x, y, width, 16, RGB(170, 176, 184), kFloor, text);
  }

  // The panel's eight strips, at the panel's positions, in varied states.
  void Strips() {
    // Strips 0 and 1 are the inputs. They start 24 rows lower and are 24 rows shorter than the
    // others, so all eight faders end on the same row: 83 + 153 = 59 + 177 = 236.
    const int xs[8] = {25, 90, 167, 232, 309, 374, 439, 516}, ys[8] = {83, 83, 59, 59, 59, 59, 59, 59};
    const WCHAR *levels[8] = {TEXT("+22.5dB"), TEXT("+6.0dB"), TEXT("0dB"), TEXT("-12.0dB"), TEXT("0dB"), TEXT("-4.5dB"), TEXT("-46.5dB"), TEXT("0dB")};
    for (int s = 0; s < 8; ++s) {
      int x = xs[s], y = ys[s];
      bool input = s < 2;
      // h is the fader's height in pixels, top the upper end of its position range: 0 to 31 for an
      // input, 0 to 63 for the rest.
      int h = input ? 153 : 177, top = input ? 31 : 63;
      if (input) {
        const WCHAR *one[4] = {TEXT("IDB_MIC_STATUS"), TEXT("IDB_LINE_STATUS"), TEXT("IDB_HIZ_STATUS"), TEXT("IDB_MIC_48_STATUS")};
        const WCHAR *two[4] = {TEXT("IDB_HIZ_STATUS"), TEXT("IDB_LINE_STATUS"), TEXT("IDB_PHONO_STATUS"), TEXT("IDB_HIZ_STATUS")};
        // The two inputs offer different sets of four sources, so the picture names depend on the
        // strip as well as on the state set below.
        const WCHAR **names = s == 0 ? one : two;
        HWND source = CreateState4(instance, window, 0x400 + s, x - 4, y - 24, names[0], names[1], names[2], names[3], 1);
        SendMessageW(source, BM_SETCHECK, s == 0 ? 3 : 2, 0);
      }
      HWND fader = CreateDblVS(instance, window, 0x200 + s, x, y, 34, h, 0, top, nullptr, TEXT("IDB_FADER_OFF"),
                               TEXT("IDB_FADER_ON"), TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON"), nullptr);
      // Positions fall from strip to strip, and the right knob drifts away from the left. Integer
      // division gives 27 and 27 of 31 for strip 0, 28 and 23 of 63 for strip 4, and 7 and 0 for
      // strip 7, so the knobs are seen both together and apart.
      int left = top * (8 - s) / 9, right = top * (7 - s) / 8;
      LPARAM packed = MAKELONG(left, right);
      SendMessageW(fader, SBM_SETPOS, packed, packed);
      HWND text = CreateTextBtn(instance, window, 0x300 + s, x - 3, y + h + 1, 37, 14, 0x000000, 0xDBDBDB, 0xDBDBDB,
                                0x000000, TEXT("Mute"));
      // Replaces the "Mute" caption given at creation with the strip's level text.
      SendMessageW(text, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(levels[s]));
      HWND mute = CreateTogle(instance, window, 0x100 + s, x + 8, y + h + 23, TEXT("IDB_MUTE_ON"), TEXT("IDB_MUTE_OFF"));
      // Checks strips 0, 3 and 6, so both looks of the button appear along the row.
      SendMessageW(mute, BM_SETCHECK, s % 3 == 0 ? 1 : 0, 0);
      // Meters stand beside the two inputs and strips 4 to 6 only; strips 2, 3 and 7 have none.
      if (input || (s >= 4 && s <= 6)) {
        // The meter is 34 rows shorter than its fader (153 - 34 = 119, 177 - 34 = 143) and starts
        // 17 rows down, which centres it on the fader's height.
        int w = input ? 11 : 9, mh = input ? 119 : 143;
        const WCHAR *lit = input ? TEXT("IDB_PEAK_IN") : TEXT("IDB_PEAK_OUT");
        HWND l = CreatePeakMono(instance, window, 0xE00 + s, x - 10, y + 17, w, mh, nullptr, lit);
        HWND r = CreatePeakMono(instance, window, 0xE00 + s, x + 34, y + 17, w, mh, nullptr, lit);
        // Levels are fractions of the meter's height and stay below it: strip 0 gets 35 and 21 of
        // 119, strip 6 gets 128 and 104 of 143. The two meters share one id, so they are told
        // apart by handle.
        SendMessageW(l, CTLM_SETLEVEL, 0, mh * (3 + s) / 10);
        SendMessageW(r, CTLM_SETLEVEL, 0, mh * (2 + s) / 11);
      }
    }
  }

  // Every other class in each of its states.
  void Others() {
    // The first two rows lie on the plain floor between the upper picture, which ends at row 283,
    // and the lower one, which starts at 420.
    int y = 296;
    Label(10, y, 120, TEXT("Source states"));
    // The four-state control takes the first four names; the fifth is used by the three-state
    // control further on.
    const WCHAR *states[5] = {TEXT("IDB_MIC_STATUS"), TEXT("IDB_LINE_STATUS"), TEXT("IDB_HIZ_STATUS"),
                              TEXT("IDB_MIC_48_STATUS"), TEXT("IDB_PHONO_STATUS")};
    for (int i = 0; i < 5; ++i) {
      HWND s = CreateState4(instance, window, 0, 10 + 48 * i, y + 20, states[0], states[1], states[2], states[3], 0);
      SendMessageW(s, BM_SETCHECK, i, 0); // state 4: no picture of its own, drawn black
    }
    Label(260, y, 150, TEXT("Three states"));
    for (int i = 0; i < 3; ++i) {
      HWND s = CreateState3(instance, window, 0, 260 + 48 * i, y + 20, states[1], states[4], states[0]);
      SendMessageW(s, BM_SETCHECK, i, 0);
    }
    Label(420, y, 150, TEXT("Toggles"));
    SendMessageW(CreateTogle(instance, window, 0, 420, y + 22, TEXT("IDB_MUTE_ON"), TEXT("IDB_MUTE_OFF")), BM_SETCHECK, 0, 0);
    SendMessageW(CreateTogle(instance, window, 0, 444, y + 22, TEXT("IDB_MUTE_ON"), TEXT("IDB_MUTE_OFF")), BM_SETCHECK, 1, 0);
    CreateTogle(instance, window, 0, 470, y + 22, TEXT("NR_BTN_F"), TEXT("NR_BTN_N"));
    SendMessageW(CreateTogle(instance, window, 0, 500, y + 22, TEXT("NR_BTN_F"), TEXT("NR_BTN_N")), BM_SETCHECK, 1, 0);

    y = 350;
    Label(10, y, 150, TEXT("Text buttons"));
    CreateTextBtn(instance, window, 0, 10, y + 22, 37, 14, 0x000000, 0xDBDBDB, 0xDBDBDB, 0x000000, TEXT("Mute"));
    SendMessageW(CreateTextBtn(instance, window, 0, 52, y + 22, 37, 14, 0x000000, 0xDBDBDB, 0xDBDBDB, 0x000000, TEXT("Mute")),
                 BM_SETCHECK, 1, 0);
    CreateTextBtnBmp(instance, window, 0, 94, y + 22, 80, 14, 0x30A0FF, 0xE0E0E0, TEXT("On backdrop"));
    Label(180, y, 150, TEXT("Label, digits"));
    CreateSmallText(instance, window, 0, 180, y + 18, 20, 23, 0x989796, 0x1A1816, TEXT("3"));
    // One, two and three digits. The last value lies above the 99 passed to CreateDigitEx, so it
    // shows how the control treats a number beyond that.
    const int values[3] = {5, 42, 100};
    for (int i = 0; i < 3; ++i) {
      HWND d = CreateDigitEx(instance, window, 0, 206 + 44 * i, y + 18, 40, 24, RGB(255, 170, 50), RGB(20, 16, 12), 99, 0);
      SendMessageW(d, SBM_SETPOS, values[i], 0);
    }

    // From here the controls stand on the lower picture copy, and y + 15 is the top of its fader
    // wells.
    y = 424;
    // Pairs for the two-channel meter, packed into one LPARAM with the first value in the low
    // word: one side only, both at 100, and two unequal levels.
    const int levels[3][2] = {{50, 0}, {100, 100}, {20, 80}};
    for (int i = 0; i < 3; ++i) {
      HWND m = CreatePeak(instance, window, 0, 14 + 36 * i, y + 30, 30, 150, nullptr, TEXT("IDB_PEAK_OUT"));
      SendMessageW(m, CTLM_SETLEVEL, 0, MAKELONG(levels[i][0], levels[i][1]));
    }
    // Both ends and the middle of the 0 to 63 range, in the wells of strips 2, 3 and 4.
    const int positions[3] = {0, 32, 63}, wells[3] = {167, 232, 309};
    HWND last = nullptr;
    for (int i = 0; i < 3; ++i) {
      last = CreateVS(instance, window, 0, wells[i], y + 15, 34, 177, 0, 63, nullptr, TEXT("IDB_FADER_OFF"),
                      TEXT("IDB_FADER_ON"));
      SendMessageW(last, SBM_SETPOS, positions[i], 0);
    }
    SetFocus(last); // the focused knob
    // Unlike the faders in Strips, this one is given a peak picture as its last argument, and so
    // it gets a level as well as its two positions.
    HWND dual = CreateDblVS(instance, window, 0, 374, y + 15, 34, 177, 0, 63, nullptr, TEXT("IDB_FADER_OFF"),
                            TEXT("IDB_FADER_ON"), TEXT("IDB_FADER_OFF"), TEXT("IDB_FADER_ON"), TEXT("IDB_PEAK_OUT"));
    SendMessageW(dual, SBM_SETPOS, MAKELONG(50, 20), MAKELONG(50, 20));
    SendMessageW(dual, CTLM_SETLEVEL, 0, MAKELONG(70, 40));
    // This variant is handed IDB_BACK1 where the CreateVS calls above pass nullptr.
    HWND lit = CreateVSOnPanel(instance, window, 0, 439, y + 15, 34, 177, 0, 63, TEXT("IDB_BACK1"), TEXT("IDB_FADER_OFF"),
                               TEXT("IDB_FADER_ON"));
    SendMessageW(lit, SBM_SETPOS, 40, 0);

    // The routing window's pictures as the routing window places them.
    const int rx = 585, ry = 296;
    // One picture serves all four states, so the control acts as a fixed image, whatever its
    // state.
    CreateState4(instance, window, 0, rx, ry, TEXT("NR_F"), TEXT("NR_F"), TEXT("NR_F"), TEXT("NR_F"), 0);
    // Per group: x offset from rx, then the number of jacks in its left and right columns. In
    // group 0 the third left jack (k = 2) lands at 585 + 89 + 8 = 682, 296 + 56 + 46 = 398, with
    // its right-hand partner at x 721.
    const int groups[4] = {89, 176, 224, 41}, sources[4] = {6, 6, 6, 4}, destinations[4] = {4, 0, 4, 0};
    for (int g = 0; g < 4; ++g) {
      // The second jack of each left column has the same picture for both toggle states, so it
      // looks different from its neighbours without being checked.
      for (int k = 0; k < sources[g]; ++k)
        CreateTogle(instance, window, 0, rx + groups[g] + 8, ry + 56 + 23 * k, TEXT("NR_JAK_N"),
                    k == 1 ? TEXT("NR_JAK_N") : TEXT("NR_JAK_F"));
      for (int k = 0; k < destinations[g]; ++k)
        CreateTogle(instance, window, 0, rx + groups[g] + 47, ry + 56 + 23 * k, TEXT("NR_JAK_N"), TEXT("NR_JAK_F"));
      // The last group has no row button. Of the other three, the middle one is shown checked.
      if (g < 3) {
        HWND row = CreateTogle(instance, window, 0, rx + groups[g], ry + 37, TEXT("NR_BTN_F"), TEXT("NR_BTN_N"));
        SendMessageW(row, BM_SETCHECK, g == 1 ? 1 : 0, 0);
      }
    }

    Label(585, 526, 200, TEXT("Window-object buttons"));
    // These buttons are C++ objects with a window each, so they must outlive the painting and the
    // saving of the picture.
    auto *text = new CCtrlTextBtn();
    text->CreateWithText(instance, window, 0, 585, 546, 96, 20, TEXT("Text"), DT_CENTER | DT_SINGLELINE);
    auto *checked = new CCtrlTextBtn();
    checked->CreateWithText(instance, window, 0, 687, 546, 96, 20, TEXT("Checked"), DT_CENTER | DT_SINGLELINE);
    checked->SetCheck(1);
    auto *focused = new CCtrlTextBtn();
    focused->CreateWithText(instance, window, 0, 789, 546, 96, 20, TEXT("Focused"), DT_CENTER | DT_SINGLELINE);
    // The keyboard focus went to a fader knob above, so this button has its focused state set
    // directly.
    focused->SetFocusState(1);
    auto *link = new CCtrlLinkBtn();
    link->CreateWithText(instance, window, 0, 585, 574, 250, 22, TEXT("www.example.com"), DT_LEFT);
    auto *image = new CCtrlImageBtn();
    image->CreateFromBitmaps(instance, window, 0, 845, 576, TEXT("IDB_MUTE_OFF"), TEXT("IDB_MUTE_ON"));
    auto *pressed = new CCtrlImageBtn();
    pressed->CreateFromBitmaps(instance, window, 0, 867, 576, TEXT("IDB_MUTE_OFF"), TEXT("IDB_MUTE_ON"));
    pressed->SetCheck(1);
    // Each object created with new above has to be listed here, because ToolkitGallery deletes
    // only what it finds in this list.
    buttons = {text, checked, focused, link, image, pressed};
  }

  std::vector<CWndBase *> buttons;
};

} // namespace

// Builds, paints, saves and dismantles the gallery in one call. The return value is 1 when the
// window cannot be created or the PNG cannot be written.
int ToolkitGallery(const std::string &path) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // The control classes must be registered before Strips and Others create windows of them.
  RegisterTyxClasses(instance);
  RegisterWndBaseClass(instance);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = GalleryProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = TEXT("J62 Toolkit Gallery");
  RegisterClassW(&wc);
  HBITMAP panel = LoadCachedBitmap(instance, TEXT("IDB_BACK2"));
  RECT frame = {0, 0, kWidth, kHeight};
  // Grows the rectangle by the frame and caption so that the client area is exactly 900 by 640.
  // Its left and top become negative, hence the differences used as window size.
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExW(0, wc.lpszClassName, TEXT("Toolkit gallery"), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (!window) {
    std::fprintf(stderr, "gallery: no window\n");
    return 1;
  }
  // Needs the window for its DC, and must be in place before the controls are created and painted
  // over it.
  g_backdrop = MakeBackdrop(window, panel);
  SetPanelBackground(g_backdrop);
  Gallery gallery{instance, window, {}};
  gallery.Strips();
  gallery.Others();
  MSG msg;
  // Paints the main window at once; the loop then dispatches what is queued, the children's paints
  // included, and ends when the queue is empty instead of waiting for more. Saving earlier would
  // miss controls not yet painted.
  UpdateWindow(window);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // The result is only kept here and judged after the cleanup, so a failed save releases the same
  // things as a good one.
  bool saved = winsim::gui::SaveWindowPng(window, path, true);
  for (CWndBase *b : gallery.buttons) delete b;
  DestroyWindow(window);
  // Deleted only after the window is gone, since GalleryProc draws from it until then.
  DeleteObject(g_backdrop);
  g_backdrop = nullptr;
  SetPanelBackground(nullptr);
  // A window class can be unregistered only once no window of it exists, so this follows
  // DestroyWindow.
  UnregisterClassW(wc.lpszClassName, instance);
  UnregisterWndBaseClass(instance);
  UnregisterTyxClasses();
  if (!saved) {
    std::fprintf(stderr, "gallery: could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("gallery written to %s\n", path.c_str());
  return 0;
}

} // namespace j62sim
