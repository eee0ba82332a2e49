// Tyx_PeakClass: a stereo level meter, two bars of the lit picture side by side over a
// background. New levels (percent) are drawn at once through the window's context, and only
// when they changed; levels outside 0..100 are drawn as 0 or 100.
#include "../toolkit_internal.h"

namespace {

struct PeakData {
  int left, right; // percent lit
  HBITMAP background;
  HBITMAP lit;
  BOOL ownsBackground;
};

int ClampPercent(int level) { return level < 0 ? 0 : (level > 100 ? 100 : level); }

// One bar at column x: black above the lit part, the lit picture's rows below it.
void DrawBar(HDC dc, HDC litDc, int x, int y0, int w, int h, int level) {
  int cut = h - (ClampPercent(level) * h) / 100;
  PatBlt(dc, x, y0, w, cut, BLACKNESS);
  BitBlt(dc, x, y0 + cut, w, h - cut, litDc, 0, cut, SRCCOPY);
}

void DrawBars(HDC dc, const RECT &client, const PeakData *data) {
  if (!data->lit) return;
  SIZE lit = tyx::BitmapSize(data->lit);
  tyx::PictureContext litDc(dc, data->lit);
  if (!litDc.ok()) return;
  int x0 = (client.right - lit.cx) / 2;
  int y0 = (client.bottom - lit.cy) / 2;
  DrawBar(dc, litDc.dc(), x0 - 1, y0, lit.cx, lit.cy, data->left);
  DrawBar(dc, litDc.dc(), x0 + lit.cx, y0, lit.cx, lit.cy, data->right);
}

} // namespace

HWND CreatePeak(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                const WCHAR *backgroundName, const WCHAR *litName) {
  tyx::Background background = tyx::TakeBackground(instance, parent, backgroundName, x, y, width, height);
  HBITMAP lit = LoadCachedBitmap(instance, litName);
  SIZE size = tyx::BitmapSize(background.bitmap);
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_PeakClass"), id, x, y, size.cx, size.cy);
  if (!window) {
    tyx::ReleaseBackground(background.bitmap, background.owned);
    return nullptr;
  }
  PeakData *data = tyx::RecordOf<PeakData>(window);
  data->background = background.bitmap;
  data->ownsBackground = background.owned;
  data->lit = lit;
  data->left = data->right = 100;
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK PeakProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<PeakData>(window, message, &result)) return result;
  PeakData *data = tyx::RecordOf<PeakData>(window);
  switch (message) {
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      tyx::OffscreenFrame frame(dc, client.right, client.bottom);
      tyx::CopyPicture(frame.dc(), 0, 0, client.right, client.bottom, data->background);
      DrawBars(frame.dc(), client, data);
      frame.CopyTo(dc);
    });
  case CTLM_SETLEVEL: {
    if (!data) return 0;
    int left = static_cast<short>(LOWORD(lParam));
    int right = static_cast<short>(HIWORD(lParam));
    if (left == data->left && right == data->right) return 0;
    data->left = left;
    data->right = right;
    if (data->lit) tyx::DrawNow(window, [&](HDC dc, const RECT &client) { DrawBars(dc, client, data); });
    return 0;
  }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
