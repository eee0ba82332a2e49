// Tyx_DBLVSClass: a vertical stereo fader. Two knobs slide over a background; where across the
// control the pointer is decides whether the left value, both or the right value move. An
// optional bar meter is drawn between the knobs. A fader whose range is empty or whose knob is
// as tall as its background shows its knobs at the top and keeps its values under the mouse.
#include <math.h>

#include "../toolkit_internal.h"
#include "../value_range.h"

namespace {

// Keeps a pair of values and turns pointer, wheel and key input into changes of one or both.
// CreateDblVS loads the pictures and derives the geometry from their sizes, and DblVSProc then
// works on the record attached to the window. Input handlers change the values and post WM_VSCROLL
// to the parent without repainting for the new values; SBM_SETPOS stores values and repaints, and
// SBM_GETPOS reads them back. Meter levels travel separately through CTLM_SETLEVEL, which draws
// the bars at once.
struct DblVsState {
  int travel;
  int maximum, minimum;
  int meterLeft, meterRight;
  int left, right;
  int meterDirty;
  int part; // -1 nowhere, 0 left, 1 both, 2 right
  int halfKnob;
  int split1, split2;
  HBITMAP background;
  HBITMAP knobLeftNormal, knobLeftActive, knobRightNormal, knobRightActive;
  HBITMAP meter;
  BOOL ownsBackground;
};

// Guards the divisions in ApplyY and KnobY, which divide by the travel and by the span of the
// range. A knob taller than its background gives a negative travel and counts too.
bool Degenerate(const DblVsState *s) { return s->maximum == s->minimum || s->travel <= 0; }

// Moves both values by a key or wheel step (0 to only clamp them).
void StepBoth(DblVsState *s, long long leftDelta, long long rightDelta) {
  s->left = tyx::StepWithin(s->left, leftDelta, s->minimum, s->maximum);
  s->right = tyx::StepWithin(s->right, rightDelta, s->minimum, s->maximum);
}

// On a control 50 pixels wide the splits are 15 and 35, so x from 0 to 14 is left, 15 to 34 is
// both and 35 upwards is right.
int PartFromX(const DblVsState *s, int x) { return x < s->split1 ? 0 : (x < s->split2 ? 1 : 2); }

// Sets the values of a part from a pointer's y; a degenerate fader keeps its values.
void ApplyY(DblVsState *s, int part, int y) {
  if (!Degenerate(s)) {
    // The pointer is taken as the knob's centre: y equal to halfKnob means the maximum, and travel
    // pixels lower means the minimum. With travel 100, halfKnob 10 and a span of 50, y = 60 gives
    // (10 + 100 - 60) * 50 / 100 = 25 above the minimum. A captured pointer can lie beyond either
    // end, hence the limits passed on the next line.
    double step = static_cast<double>(s->halfKnob + s->travel - y) * tyx::Span(s->minimum, s->maximum) / s->travel;
    int v = tyx::TruncWithin(s->minimum + trunc(step), s->minimum, s->maximum);
    if (part == 0 || part == 1) s->left = v;
    if (part == 1 || part == 2) s->right = v;
  }
  // SBM_SETPOS stores values unchecked, so this brings both into range even when no part was set
  // above.
  StepBoth(s, 0, 0);
}

// Gives the y of the knob's top edge, 0 for the maximum and travel for the minimum. With travel
// 100 and a span of 50, a value 25 above the minimum lands at 50, which is where ApplyY's pointer
// at 60 puts a knob with halfKnob 10.
int KnobY(const DblVsState *s, int value) {
  if (Degenerate(s)) return 0;
  double step = tyx::Span(s->minimum, value) * s->travel / tyx::Span(s->minimum, s->maximum);
  return tyx::TruncWithin(s->travel - trunc(step), 0, s->travel);
}

int ClampPercent(int level) { return level < 0 ? 0 : (level > 100 ? 100 : level); }

void DblVS_PaintMeter(HDC dc, DblVsState *s, const RECT &client) {
  SIZE m = tyx::BitmapSize(s->meter);
  tyx::PictureContext meter(dc, s->meter);
  if (meter.ok()) {
    int x0 = (client.right - 2) / 2;
    int y0 = (client.bottom - m.cy) / 2;
    const int levels[2] = {s->meterLeft, s->meterRight};
    const int columns[2] = {x0 - 1, x0 + 2};
    for (int bar = 0; bar < 2; ++bar) {
      // Rows above the level are blacked out and the rest copied from the same rows of the
      // picture, so its colours keep their height. A picture 60 high at level 75 gives 60 - 45 =
      // 15 dark rows and copies rows 15 to 59.
      int dark = m.cy - ClampPercent(levels[bar]) * m.cy / 100;
      PatBlt(dc, columns[bar], y0, m.cx, dark, BLACKNESS);
      BitBlt(dc, columns[bar], y0 + dark, m.cx, m.cy - dark, meter.dc(), 0, dark, SRCCOPY);
    }
  }
  s->meterDirty = 0;
}

void DblVS_Paint(HDC dc, DblVsState *s, const RECT &client) {
  tyx::OffscreenFrame frame(dc, client.right, client.bottom);
  tyx::CopyPicture(frame.dc(), 0, 0, client.right, client.bottom, s->background);
  if (s->meter) DblVS_PaintMeter(frame.dc(), s, client);
  HBITMAP leftKnob = (s->part == 0 || s->part == 1) ? s->knobLeftActive : s->knobLeftNormal;
  HBITMAP rightKnob;
  // Both right pictures must be present; otherwise the right side takes whichever picture the left
  // side chose.
  if (s->knobRightNormal && s->knobRightActive)
    rightKnob = (s->part == 1 || s->part == 2) ? s->knobRightActive : s->knobRightNormal;
  else
    rightKnob = leftKnob;
  SIZE ls = tyx::BitmapSize(leftKnob);
  SIZE rs = tyx::BitmapSize(rightKnob);
  tyx::CopyPicture(frame.dc(), 0, KnobY(s, s->left), ls.cx, ls.cy, leftKnob);
  tyx::CopyPicture(frame.dc(), client.right - rs.cx, KnobY(s, s->right), rs.cx, rs.cy, rightKnob);
  frame.CopyTo(dc);
}

} // namespace

HWND CreateDblVS(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                 int minimum, int maximum, const WCHAR *backgroundName,
                 const WCHAR *knobLeftNormalName, const WCHAR *knobLeftActiveName,
                 const WCHAR *knobRightNormalName, const WCHAR *knobRightActiveName,
                 const WCHAR *meterName) {
  tyx::Background background = tyx::TakeBackground(instance, parent, backgroundName, x, y, width, height);
  HBITMAP knobLeftNormal = LoadCachedBitmap(instance, knobLeftNormalName);
  HBITMAP knobLeftActive = LoadCachedBitmap(instance, knobLeftActiveName);
  HBITMAP knobRightNormal = LoadCachedBitmap(instance, knobRightNormalName);
  HBITMAP knobRightActive = LoadCachedBitmap(instance, knobRightActiveName);
  HBITMAP meter = meterName ? LoadCachedBitmap(instance, meterName) : nullptr;
  // The window takes the background's size; the width and height passed in only matter when the
  // background is cut from the panel.
  SIZE size = tyx::BitmapSize(background.bitmap);
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_DBLVSClass"), id, x, y, size.cx, size.cy);
  if (!window) {
    tyx::ReleaseBackground(background.bitmap, background.owned);
    return nullptr;
  }
  DblVsState *s = tyx::RecordOf<DblVsState>(window);
  // The left normal knob alone sets the travel and the half height, so the other knob pictures
  // need the same height to line up with the pointer.
  SIZE knob = tyx::BitmapSize(knobLeftNormal);
  s->travel = size.cy - knob.cy;
  s->split1 = static_cast<int>(size.cx * 0.3);
  s->split2 = static_cast<int>(size.cx * 0.7);
  s->halfKnob = knob.cy / 2;
  s->maximum = maximum;
  s->minimum = minimum;
  s->left = s->right = maximum;
  s->meterDirty = 0;
  s->meterLeft = s->meterRight = 100;
  s->part = -1;
  s->background = background.bitmap;
  s->ownsBackground = background.owned;
  s->knobLeftNormal = knobLeftNormal;
  s->knobLeftActive = knobLeftActive;
  s->knobRightNormal = knobRightNormal;
  s->knobRightActive = knobRightActive;
  s->meter = meter;
  // Shown last, so that no paint meets a half-filled record.
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK DblVSProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<DblVsState>(window, message, &result)) return result;
  DblVsState *s = tyx::RecordOf<DblVsState>(window);
  switch (message) {
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  }
  // Windows sends some messages before WM_CREATE and after WM_DESTROY, when there may be no record
  // to work on.
  if (!s) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) { DblVS_Paint(dc, s, client); });
  case WM_SETFOCUS:
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case WM_KILLFOCUS:
    s->part = -1;
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case WM_KEYDOWN: {
    int delta = wParam == VK_UP ? 1 : (wParam == VK_DOWN ? -1 : 0);
    StepBoth(s, delta, delta);
    tyx::NotifyParent(window, WM_VSCROLL, 0);
    return 0;
  }
  case WM_MOUSEMOVE: {
    RECT client;
    GetClientRect(window, &client);
    POINT p = {tyx::PointX(lParam), tyx::PointY(lParam)};
    if (!tyx::ParentIsForeground(window) || !PtInRect(&client, p)) return 0;
    // With a button down, the part chosen while hovering stays in force, so a drag that crosses a
    // split keeps moving the same side.
    if (wParam != 0) {
      ApplyY(s, s->part, p.y);
      tyx::NotifyParent(window, WM_VSCROLL, wParam);
    } else {
      // Wheel and key messages go to the focused window, so hovering is enough to aim them at this
      // fader. The foreground test above keeps it from taking focus while another window is in
      // use.
      SetFocus(window);
      int part = PartFromX(s, p.x);
      if (part != s->part) {
        s->part = part;
        InvalidateRect(window, nullptr, FALSE);
      }
    }
    return 0;
  }
  case WM_LBUTTONDOWN:
    SetFocus(window);
    SetCapture(window);
    return 0;
  case WM_LBUTTONUP:
    ApplyY(s, PartFromX(s, tyx::PointX(lParam)), tyx::PointY(lParam));
    tyx::NotifyParent(window, WM_VSCROLL, 0);
    ReleaseCapture();
    return 0;
  case WM_LBUTTONDBLCLK:
    PostMessageW(GetParent(window), WM_LBUTTONDBLCLK, 0, reinterpret_cast<LPARAM>(window));
    return 0;
  case WM_MOUSEWHEEL: {
    // Wheel positions arrive in screen coordinates, unlike those of the other mouse messages.
    POINT p = {tyx::PointX(lParam), tyx::PointY(lParam)};
    ScreenToClient(window, &p);
    WPARAM code = wParam;
    long long step = tyx::WheelDelta(wParam) > 0 ? WheelStep : -static_cast<long long>(WheelStep);
    long long leftStep = 0, rightStep = 0;
    // The two tests overlap between the splits. With splits 15 and 35, x = 5 adds 1 for left, x =
    // 40 adds 2 for right and x = 20 adds 3 for both, while the wheel rotation stays in the high
    // word.
    if (p.x < s->split2) {
      leftStep = step;
      code += 1;
    }
    if (p.x >= s->split1) {
      rightStep = step;
      code += 2;
    }
    StepBoth(s, leftStep, rightStep);
    tyx::NotifyParent(window, WM_VSCROLL, code);
    return 0;
  }
  case SBM_SETPOS:
    // Each half is read as a signed 16-bit number, so 0xFFFF means -1. An out-of-range value is
    // still drawn within the travel, because KnobY limits its result.
    s->left = static_cast<short>(LOWORD(lParam));
    s->right = static_cast<short>(HIWORD(lParam));
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case SBM_GETPOS:
    // Left is the low word and right the high word; -1 and 5 give 0x0005FFFF. The caller must read
    // each half as a signed short to get negative values back.
    return static_cast<LRESULT>(static_cast<LONG>(MAKELONG(s->left & 0xFFFF, s->right & 0xFFFF)));
  case CTLM_SETLEVEL: {
    int left = static_cast<short>(LOWORD(lParam));
    int right = static_cast<short>(HIWORD(lParam));
    if (left == s->meterLeft && right == s->meterRight) return 0;
    s->meterLeft = left;
    s->meterRight = right;
    s->meterDirty = 1;
    // Draws only the bars, straight onto the window, so frequent level changes do not rebuild the
    // background and knobs.
    if (s->meter) tyx::DrawNow(window, [&](HDC dc, const RECT &client) { DblVS_PaintMeter(dc, s, client); });
    return 0;
  }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
