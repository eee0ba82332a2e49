// Tyx_TogleClass: a toggle drawn with two pictures. A click flips the stored state and tells
// the parent; the picture follows only when the parent confirms with BM_SETCHECK.
#include "../toolkit_internal.h"

namespace {
// One record per window, reached through RecordOf. Both bitmaps come from LoadCachedBitmap, and
// nothing in this control deletes them.
struct TogleData {
  int state;
  HBITMAP checked;
  HBITMAP unchecked;
};
} // namespace

HWND CreateTogle(HINSTANCE instance, HWND parent, int id, int x, int y,
                 const WCHAR *checkedName, const WCHAR *uncheckedName) {
  HBITMAP checked = LoadCachedBitmap(instance, checkedName);
  HBITMAP unchecked = LoadCachedBitmap(instance, uncheckedName);
  // The window takes the size of the checked picture, and the unchecked one is drawn into that
  // same area.
  SIZE size = tyx::BitmapSize(checked);
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_TogleClass"), id, x, y, size.cx,
                                         size.cy);
  if (!window) return nullptr;
  TogleData *data = tyx::RecordOf<TogleData>(window);
  data->state = 0;
  data->checked = checked;
  data->unchecked = unchecked;
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK TogleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<TogleData>(window, message, &result)) return result;
  TogleData *data = tyx::RecordOf<TogleData>(window);
  switch (message) {
  case WM_ERASEBKGND: return 0;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      tyx::CopyPicture(dc, 0, 0, client.right, client.bottom,
                       data->state == 1 ? data->checked : data->unchecked);
    });
  case BM_SETCHECK:
    // Only 0 and 1 are stored. Another value, such as 2, leaves the state alone, though the window
    // is still repainted.
    if (data && (wParam == 0 || wParam == 1)) data->state = static_cast<int>(wParam);
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  case BM_GETCHECK: return data && data->state == 1 ? 1 : 0;
  case WM_LBUTTONDOWN:
    SetFocus(window);
    // Capture keeps the button-up coming here even if the pointer leaves the control after the
    // press.
    SetCapture(window);
    return 0;
  case WM_LBUTTONUP:
    ReleaseCapture();
    // The flip comes before the notice, so a parent that answers it with BM_GETCHECK reads the new
    // state. Nothing is invalidated here, which leaves the repaint to BM_SETCHECK.
    if (data) data->state = data->state == 0 ? 1 : 0;
    tyx::NotifyCommand(window, CTLN_CLICKED);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
