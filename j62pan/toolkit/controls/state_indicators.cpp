// Tyx_State4Class (a four-picture indicator the parent sets) and Tyx_State3Class (a clickable
// three-picture image). BM_SETCHECK stores any state; a state without a picture of its own
// draws black and never reads past the pictures.
#include "../toolkit_internal.h"

namespace {

struct State4Data {
  int state;
  HBITMAP pictures[4]; // states 0, 1, 2, 3
};

struct State3Data {
  int state;
  HBITMAP pictures[3]; // states 1, 2, 0, in this order
};

void DrawState(HDC dc, const RECT &client, HBITMAP picture, bool inRange) {
  if (inRange)
    tyx::CopyPicture(dc, 0, 0, client.right, client.bottom, picture);
  else
    PatBlt(dc, 0, 0, client.right, client.bottom, BLACKNESS);
}

} // namespace

HWND CreateState4(HINSTANCE instance, HWND parent, int id, int x, int y, const WCHAR *state0Name,
                  const WCHAR *state1Name, const WCHAR *state2Name, const WCHAR *state3Name,
                  int initialState) {
  HBITMAP pictures[4] = {LoadCachedBitmap(instance, state0Name), LoadCachedBitmap(instance, state1Name),
                         LoadCachedBitmap(instance, state2Name), LoadCachedBitmap(instance, state3Name)};
  SIZE size = tyx::BitmapSize(pictures[0]);
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_State4Class"), id, x, y, size.cx,
                                         size.cy);
  if (!window) return nullptr;
  State4Data *data = tyx::RecordOf<State4Data>(window);
  data->state = static_cast<unsigned>(initialState) > 3 ? 3 : initialState;
  for (int i = 0; i < 4; ++i) data->pictures[i] = pictures[i];
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK State4Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  State4Data *data = tyx::RecordOf<State4Data>(window);
  switch (message) {
  case WM_CREATE: return tyx::CreateRecord<State4Data>(window);
  case WM_DESTROY: tyx::FreeRecord<State4Data>(window); return 0;
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      bool inRange = data->state >= 0 && data->state <= 3;
      DrawState(dc, client, inRange ? data->pictures[data->state] : nullptr, inRange);
    });
  case BM_SETCHECK:
    if (data) data->state = static_cast<int>(wParam);
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case BM_GETCHECK: return data ? data->state : 0;
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP: return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateState3(HINSTANCE instance, HWND parent, int id, int x, int y, const WCHAR *state1Name,
                  const WCHAR *state2Name, const WCHAR *state0Name) {
  HBITMAP pictures[3] = {LoadCachedBitmap(instance, state1Name), LoadCachedBitmap(instance, state2Name),
                         LoadCachedBitmap(instance, state0Name)};
  SIZE size = tyx::BitmapSize(pictures[0]);
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_State3Class"), id, x, y, size.cx,
                                         size.cy);
  if (!window) return nullptr;
  State3Data *data = tyx::RecordOf<State3Data>(window);
  data->state = 0;
  for (int i = 0; i < 3; ++i) data->pictures[i] = pictures[i];
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK State3Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  State3Data *data = tyx::RecordOf<State3Data>(window);
  switch (message) {
  case WM_CREATE: return tyx::CreateRecord<State3Data>(window);
  case WM_DESTROY: tyx::FreeRecord<State3Data>(window); return 0;
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      // The record keeps the pictures in the order 1, 2, 0.
      bool inRange = data->state >= 0 && data->state <= 2;
      HBITMAP picture = inRange ? data->pictures[(data->state + 2) % 3] : nullptr;
      DrawState(dc, client, picture, inRange);
    });
  case BM_SETCHECK:
    if (data) data->state = static_cast<int>(wParam);
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case BM_GETCHECK: return data ? data->state : 0;
  case WM_LBUTTONDOWN:
    SetCapture(window);
    SetFocus(window);
    tyx::NotifyCommand(window, 0);
    return 0;
  case WM_LBUTTONUP:
    ReleaseCapture();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
