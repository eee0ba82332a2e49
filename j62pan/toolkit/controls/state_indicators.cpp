// Tyx_State4Class (a four-picture indicator the parent sets) and Tyx_State3Class (a clickable
// three-picture image). BM_SETCHECK stores any state; a state without a picture of its own
// draws black and never reads past the pictures.
#include "../toolkit_internal.h"

namespace {

struct State4Data {
  int state;
  // The state is the index, so it must be checked against 0..3 before use.
  HBITMAP pictures[4]; // states 0, 1, 2, 3
};

struct State3Data {
  int state;
  // State 1 comes first, so its picture is the one that sizes the control.
  HBITMAP pictures[3]; // states 1, 2, 0, in this order
};

// The picture is used only when inRange is true; callers pass null otherwise.
void DrawState(HDC dc, const RECT &client, HBITMAP picture, bool inRange) {
  if (inRange)
    tyx::CopyPicture(dc, 0, 0, client.right, client.bottom, picture);
  else
    PatBlt(dc, 0, 0, client.right, client.bottom, BLACKNESS);
}

// The factory of both classes: the pictures in record order (the first one sizes the control)
// and the first state.
template <class Data, int N>
HWND MakeStateControl(HINSTANCE instance, HWND parent, const WCHAR *className, int id, int x, int y,
                      const WCHAR *const (&names)[N], int state) {
  HBITMAP pictures[N];
  // The pictures are loaded before the window exists because the first one's size becomes the
  // window's size. The others are not measured, and painting uses the client size for whichever is
  // shown.
  for (int i = 0; i < N; ++i) pictures[i] = LoadCachedBitmap(instance, names[i]);
  SIZE size = tyx::BitmapSize(pictures[0]);
  HWND window = tyx::CreateControlWindow(instance, parent, className, id, x, y, size.cx, size.cy);
  if (!window) return nullptr;
  Data *data = tyx::RecordOf<Data>(window);
  data->state = state;
  for (int i = 0; i < N; ++i) data->pictures[i] = pictures[i];
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

} // namespace

HWND CreateState4(HINSTANCE instance, HWND parent, int id, int x, int y, const WCHAR *state0Name,
                  const WCHAR *state1Name, const WCHAR *state2Name, const WCHAR *state3Name,
                  int initialState) {
  const WCHAR *const names[4] = {state0Name, state1Name, state2Name, state3Name};
  // The unsigned cast turns a negative state into a huge number, so one comparison catches both
  // ends: -1 and 7 both become 3, while 2 stays 2. Only the initial state is limited this way;
  // BM_SETCHECK is not.
  int state = static_cast<unsigned>(initialState) > 3 ? 3 : initialState;
  return MakeStateControl<State4Data>(instance, parent, TEXT("Tyx_State4Class"), id, x, y, names, state);
}

LRESULT CALLBACK State4Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<State4Data>(window, message, &result)) return result;
  State4Data *data = tyx::RecordOf<State4Data>(window);
  switch (message) {
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      // BM_SETCHECK may have stored anything, so the range is tested before the array is indexed;
      // 4 or -1 gives a null picture and a black control.
      bool inRange = data->state >= 0 && data->state <= 3;
      DrawState(dc, client, inRange ? data->pictures[data->state] : nullptr, inRange);
    });
  case BM_SETCHECK:
    // The state is kept unchanged even when out of range, and BM_GETCHECK returns it as stored.
    // The parent is not notified.
    if (data) data->state = static_cast<int>(wParam);
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case BM_GETCHECK: return data ? data->state : 0;
  // Clicks are swallowed: they neither move the focus nor notify the parent.
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP: return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateState3(HINSTANCE instance, HWND parent, int id, int x, int y, const WCHAR *state1Name,
                  const WCHAR *state2Name, const WCHAR *state0Name) {
  const WCHAR *const names[3] = {state1Name, state2Name, state0Name};
  return MakeStateControl<State3Data>(instance, parent, TEXT("Tyx_State3Class"), id, x, y, names, 0);
}

LRESULT CALLBACK State3Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<State3Data>(window, message, &result)) return result;
  State3Data *data = tyx::RecordOf<State3Data>(window);
  switch (message) {
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      // The record keeps the pictures in the order 1, 2, 0.
      bool inRange = data->state >= 0 && data->state <= 2;
      // Adding 2 modulo 3 maps a state to its slot: 0 gives 2, 1 gives 0 and 2 gives 1. Changing
      // the order of names in CreateState3 means changing this too.
      HBITMAP picture = inRange ? data->pictures[(data->state + 2) % 3] : nullptr;
      DrawState(dc, client, picture, inRange);
    });
  case BM_SETCHECK:
    if (data) data->state = static_cast<int>(wParam);
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case BM_GETCHECK: return data ? data->state : 0;
  case WM_LBUTTONDOWN:
    // Capture brings the button release here even if the pointer has left the window, so
    // WM_LBUTTONUP can end it.
    SetCapture(window);
    SetFocus(window);
    // The parent is told on the press, not the release. The state stays as it is until a
    // BM_SETCHECK arrives.
    tyx::NotifyCommand(window, 0);
    return 0;
  case WM_LBUTTONUP:
    ReleaseCapture();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
