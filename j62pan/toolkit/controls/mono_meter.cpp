// Tyx_PeakMonoClass: one vertical level meter, the lit picture shown from the bottom up to a
// level in pixel rows over a background. A new level is drawn at once through the window's
// context, and only when it changed; levels outside the picture's rows are clamped.
#include "../toolkit_internal.h"

namespace {

struct PeakMonoState {
  int level; // rows lit from the bottom
  int dirty;
  HBITMAP background;
  HBITMAP lit;
  BOOL ownsBackground;
};

void PeakMono_PaintMeter(HDC dc, PeakMonoState *state) {
  SIZE lit = tyx::BitmapSize(state->lit);
  int level = state->level < 0 ? 0 : (state->level > lit.cy ? lit.cy : state->level);
  int dark = lit.cy - level;
  tyx::CopyPicture(dc, 0, 0, lit.cx, dark, state->background, 0, 0);
  tyx::CopyPicture(dc, 0, dark, lit.cx, level, state->lit, 0, dark);
  state->dirty = 0;
}

} // namespace

HWND CreatePeakMono(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                    const WCHAR *backgroundName, const WCHAR *litName) {
  tyx::Background background = tyx::TakeBackground(instance, parent, backgroundName, x, y, width, height);
  HBITMAP lit = LoadCachedBitmap(instance, litName);
  SIZE size = tyx::BitmapSize(background.bitmap);
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_PeakMonoClass"), id, x, y, size.cx, size.cy);
  if (!window) {
    tyx::ReleaseBackground(background.bitmap, background.owned);
    return nullptr;
  }
  PeakMonoState *state = tyx::RecordOf<PeakMonoState>(window);
  state->background = background.bitmap;
  state->ownsBackground = background.owned;
  state->lit = lit;
  state->level = 96;
  state->dirty = 0;
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK PeakMonoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<PeakMonoState>(window, message, &result)) return result;
  PeakMonoState *state = tyx::RecordOf<PeakMonoState>(window);
  switch (message) {
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!state) return;
      tyx::OffscreenFrame frame(dc, client.right, client.bottom);
      tyx::CopyPicture(frame.dc(), 0, 0, client.right, client.bottom, state->background);
      if (state->lit) PeakMono_PaintMeter(frame.dc(), state);
      frame.CopyTo(dc);
    });
  case CTLM_SETLEVEL: {
    if (!state) return 0;
    int level = static_cast<int>(lParam);
    if (level == state->level) return 0;
    state->level = level;
    state->dirty = 1;
    if (state->lit) tyx::DrawNow(window, [&](HDC dc, const RECT &) { PeakMono_PaintMeter(dc, state); });
    return 0;
  }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
