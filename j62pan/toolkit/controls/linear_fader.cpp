// Tyx_VSClass: a vertical fader with one knob drawn transparently over its background, an
// optional lit overlay below the knob. The stored value follows the user at once; the knob on
// screen follows SBM_SETPOS from the parent, a repaint or a focus change. A fader whose range is
// empty or whose knob is as tall as its background shows its knob at the top and keeps its value.
#include <math.h>

#include "../toolkit_internal.h"
#include "../value_range.h"

namespace {

struct VSData {
  int travel; // lowest knob position
  int top;    // highest knob position, 0
  int maximum, minimum;
  int value;
  int focus; // 1 focused, -1 after losing it, 0 never focused
  int halfKnob;
  HBITMAP background;
  HBITMAP focusedKnob;
  HBITMAP knob;
  HBITMAP overlay;
  BOOL ownsBackground;
};

bool Degenerate(const VSData *d) { return d->maximum == d->minimum || d->travel <= d->top; }

// The value after a key or wheel step, within the range.
int Step(const VSData *d, long long delta) { return tyx::StepWithin(d->value, delta, d->minimum, d->maximum); }

// The value whose knob centre lies at y; the current value for a degenerate fader.
int ValueFromY(const VSData *d, int y) {
  if (Degenerate(d)) return d->value;
  double v = static_cast<double>(d->halfKnob + d->travel - y - d->top) * tyx::Span(d->minimum, d->maximum) /
             (d->travel - d->top);
  return tyx::TruncWithin(d->minimum + trunc(v), d->minimum, d->maximum);
}

int KnobPosition(const VSData *d) {
  if (Degenerate(d)) return d->top;
  double step = tyx::Span(d->minimum, d->value) * (d->travel - d->top) / tyx::Span(d->minimum, d->maximum);
  return tyx::TruncWithin(d->travel - trunc(step) - d->top, d->top, d->travel);
}

void DrawFader(HDC target, const VSData *d) {
  SIZE back = tyx::BitmapSize(d->background);
  int k = KnobPosition(d);
  tyx::OffscreenFrame frame(target, back.cx, back.cy);
  tyx::CopyPicture(frame.dc(), 0, 0, back.cx, back.cy, d->background);
  if (d->overlay) tyx::CopyPicture(frame.dc(), 0, k, back.cx, back.cy - k, d->overlay, 0, k);
  HBITMAP knob = d->focus == 1 ? d->focusedKnob : d->knob;
  SIZE ks = tyx::BitmapSize(knob);
  if (knob && ks.cx > 0 && ks.cy > 0) {
    // The blit blacks out the key colour of its source, so it works on a scratch copy.
    tyx::OffscreenFrame scratch(target, ks.cx, ks.cy);
    tyx::CopyPicture(scratch.dc(), 0, 0, ks.cx, ks.cy, knob);
    TransparentBlitByCorner(frame.dc(), scratch.dc(), (back.cx - ks.cx) / 2, k, ks.cx, ks.cy);
  }
  frame.CopyTo(target);
}

HWND MakeFader(HINSTANCE instance, HWND parent, int id, int x, int y, int minimum, int maximum,
               tyx::Background background, HBITMAP overlay, const WCHAR *knobName,
               const WCHAR *focusedKnobName) {
  HBITMAP knob = LoadCachedBitmap(instance, knobName);
  HBITMAP focusedKnob = LoadCachedBitmap(instance, focusedKnobName);
  SIZE size = tyx::BitmapSize(background.bitmap);
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_VSClass"), id, x, y, size.cx, size.cy);
  if (!window) {
    tyx::ReleaseBackground(background.bitmap, background.owned);
    return nullptr;
  }
  VSData *d = tyx::RecordOf<VSData>(window);
  SIZE ks = tyx::BitmapSize(knob);
  d->background = background.bitmap;
  d->ownsBackground = background.owned;
  d->overlay = overlay;
  d->knob = knob;
  d->focusedKnob = focusedKnob;
  d->travel = size.cy - ks.cy;
  d->halfKnob = ks.cy / 2;
  d->top = 0;
  d->value = 0;
  d->focus = 0;
  d->minimum = minimum;
  d->maximum = maximum;
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

} // namespace

HWND CreateVS(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
              int minimum, int maximum, const WCHAR *backgroundName, const WCHAR *knobName,
              const WCHAR *focusedKnobName) {
  tyx::Background background = tyx::TakeBackground(instance, parent, backgroundName, x, y, width, height);
  HBITMAP overlay = background.owned ? nullptr : background.bitmap;
  return MakeFader(instance, parent, id, x, y, minimum, maximum, background, overlay, knobName,
                   focusedKnobName);
}

HWND CreateVSOnPanel(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                     int minimum, int maximum, const WCHAR *overlayName, const WCHAR *knobName,
                     const WCHAR *focusedKnobName) {
  tyx::Background background = tyx::TakeBackground(instance, parent, nullptr, x, y, width, height);
  HBITMAP overlay = LoadCachedBitmap(instance, overlayName);
  return MakeFader(instance, parent, id, x, y, minimum, maximum, background, overlay, knobName,
                   focusedKnobName);
}

LRESULT CALLBACK VSProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<VSData>(window, message, &result)) return result;
  VSData *d = tyx::RecordOf<VSData>(window);
  switch (message) {
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  }
  if (!d) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &) { DrawFader(dc, d); });
  case SBM_SETPOS: {
    d->value = static_cast<int>(wParam);
    tyx::DrawNow(window, [&](HDC dc, const RECT &) { DrawFader(dc, d); });
    return 0;
  }
  case SBM_GETPOS: return d->value;
  case WM_SETFOCUS:
  case WM_KILLFOCUS:
    d->focus = message == WM_SETFOCUS ? 1 : -1;
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case WM_KEYDOWN:
    if (wParam == VK_UP || wParam == VK_DOWN) {
      d->value = Step(d, wParam == VK_UP ? 1 : -1);
      tyx::NotifyParent(window, WM_VSCROLL, SB_THUMBPOSITION);
    }
    return 0;
  case WM_MOUSEMOVE:
    if (wParam != 0) {
      RECT client;
      GetClientRect(window, &client);
      POINT p = {tyx::PointX(lParam), tyx::PointY(lParam)};
      if (PtInRect(&client, p)) {
        d->value = ValueFromY(d, p.y);
        tyx::NotifyParent(window, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, d->value));
      }
    } else if (GetFocus() != window) {
      SetFocus(window);
    }
    return 0;
  case WM_LBUTTONDOWN:
    SetFocus(window);
    SetCapture(window);
    return 0;
  case WM_LBUTTONUP:
    d->value = ValueFromY(d, tyx::PointY(lParam));
    tyx::NotifyParent(window, WM_VSCROLL, 0);
    ReleaseCapture();
    return 0;
  case WM_LBUTTONDBLCLK:
    PostMessageW(GetParent(window), WM_LBUTTONDBLCLK, 0, reinterpret_cast<LPARAM>(window));
    return 0;
  case WM_MOUSEWHEEL:
    d->value = Step(d, tyx::WheelDelta(wParam) > 0 ? WheelStep : -static_cast<long long>(WheelStep));
    tyx::NotifyParent(window, WM_VSCROLL, SB_THUMBPOSITION);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
