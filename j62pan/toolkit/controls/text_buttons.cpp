// Tyx_TextBtnClass (a text on flat colours) and Tyx_TextBtnBmpClass (a text on the panel picture
// cut beneath it). Both keep an unchecked text that WM_SETTEXT replaces and a checked text
// fixed at creation; a click only notifies, the parent sets the state. Texts are cut to 63
// characters.
#include "../toolkit_internal.h"

namespace {

struct TextBtnData {
  COLORREF checkedText, checkedBack, uncheckedText, uncheckedBack;
  int state;
  WCHAR uncheckedLabel[tyx::TEXT_CHARS];
  WCHAR checkedLabel[tyx::TEXT_CHARS];
};

struct TextBtnBmpData {
  HBITMAP background; // cut from the panel picture, owned by the control
  COLORREF checkedText, uncheckedText;
  int state;
  WCHAR uncheckedLabel[tyx::TEXT_CHARS];
  WCHAR checkedLabel[tyx::TEXT_CHARS];
  BOOL ownsBackground; // set with the cut
};

// The text of the current state, centred on (right - left) / 2 from y = (bottom - top - 10) / 4.
// A text wider than the button (a signed level readout) is drawn in a smaller height of the
// toolkit face on the same baseline, so that it shows whole instead of losing both ends.
template <class Data> void DrawLabel(HDC dc, const RECT &client, const Data *data, COLORREF colour) {
  const WCHAR *text = data->state == 1 ? data->checkedLabel : data->uncheckedLabel;
  int y = (client.bottom - client.top - 10) / 4;
  HFONT smaller = tyx::SmallerFontToFit(dc, text, tyx::TEXT_CHARS, ToolkitFont, client.right - client.left);
  if (smaller) y += tyx::FontAscent(dc, ToolkitFont) - tyx::FontAscent(dc, smaller); // same baseline
  tyx::CentredText(dc, (client.right - client.left) / 2, y, text, tyx::TEXT_CHARS, colour,
                   smaller ? smaller : ToolkitFont);
  if (smaller) DeleteObject(smaller);
}

// What both button classes answer alike; returns true when the message was handled.
template <class Data>
bool HandleCommonButton(HWND window, Data *data, UINT message, WPARAM wParam, LPARAM lParam,
                        LRESULT *result) {
  *result = 0;
  switch (message) {
  case WM_ERASEBKGND: return true;
  case WM_SETTEXT:
    if (data) tyx::CopyTextCut(data->uncheckedLabel, tyx::TEXT_CHARS, reinterpret_cast<const WCHAR *>(lParam));
    InvalidateRect(window, nullptr, TRUE);
    return true;
  case BM_SETCHECK:
    if (data && (wParam == 0 || wParam == 1)) data->state = static_cast<int>(wParam);
    InvalidateRect(window, nullptr, FALSE);
    return true;
  case BM_GETCHECK: *result = data && data->state == 1 ? 1 : 0; return true;
  case WM_LBUTTONDOWN:
    SetFocus(window);
    SetCapture(window);
    return true;
  case WM_LBUTTONUP:
    ReleaseCapture();
    tyx::NotifyCommand(window, CTLN_CLICKED);
    return true;
  }
  return false;
}

} // namespace

HWND CreateTextBtn(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   COLORREF checkedText, COLORREF checkedBack, COLORREF uncheckedText,
                   COLORREF uncheckedBack, const WCHAR *text) {
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_TextBtnClass"), id, x, y, width, height);
  if (!window) return nullptr;
  TextBtnData *data = tyx::RecordOf<TextBtnData>(window);
  data->checkedText = checkedText;
  data->checkedBack = checkedBack;
  data->uncheckedText = uncheckedText;
  data->uncheckedBack = uncheckedBack;
  data->state = 0;
  tyx::CopyTextCut(data->uncheckedLabel, tyx::TEXT_CHARS, text);
  tyx::CopyTextCut(data->checkedLabel, tyx::TEXT_CHARS, text);
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK TextBtnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<TextBtnData>(window, message, &result)) return result;
  TextBtnData *data = tyx::RecordOf<TextBtnData>(window);
  switch (message) {
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      bool checked = data->state == 1;
      tyx::FillSolid(dc, client, checked ? data->checkedBack : data->uncheckedBack);
      DrawLabel(dc, client, data, checked ? data->checkedText : data->uncheckedText);
    });
  }
  if (HandleCommonButton(window, data, message, wParam, lParam, &result)) return result;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateTextBtnBmp(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                      COLORREF checkedText, COLORREF uncheckedText, const WCHAR *text) {
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_TextBtnBmpClass"), id, x, y, width, height);
  if (!window) return nullptr;
  TextBtnBmpData *data = tyx::RecordOf<TextBtnBmpData>(window);
  data->background = CutPanelBitmap(parent, x, y, width, height);
  data->ownsBackground = TRUE;
  data->checkedText = checkedText;
  data->uncheckedText = uncheckedText;
  data->state = 0;
  tyx::CopyTextCut(data->uncheckedLabel, tyx::TEXT_CHARS, text);
  tyx::CopyTextCut(data->checkedLabel, tyx::TEXT_CHARS, text);
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK TextBtnBmpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<TextBtnBmpData>(window, message, &result)) return result;
  TextBtnBmpData *data = tyx::RecordOf<TextBtnBmpData>(window);
  switch (message) {
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      tyx::CopyPicture(dc, 0, 0, client.right, client.bottom, data->background);
      DrawLabel(dc, client, data, data->state == 1 ? data->checkedText : data->uncheckedText);
    });
  }
  if (HandleCommonButton(window, data, message, wParam, lParam, &result)) return result;
  return DefWindowProcW(window, message, wParam, lParam);
}
