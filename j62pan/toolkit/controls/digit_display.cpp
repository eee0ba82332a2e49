// Tyx_DigitExClass: a number shown as two or more decimal digits in a bold font as tall as the
// control. A negative value becomes the maximum; a value above the maximum becomes the wrap value.
#include "../toolkit_internal.h"

namespace {

struct DigitExData {
  HFONT font; // owned by the control
  COLORREF textColour, backColour;
  int value;
  int maximum;
  int wrapValue;
};

// The value as "%02d" formats it: at least two digits, a minus sign in front when negative.
int FormatTwoDigits(int value, WCHAR *out) {
  WCHAR digits[12];
  int count = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<WCHAR>(static_cast<WCHAR>('0') + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int n = 0;
  if (value < 0) out[n++] = static_cast<WCHAR>('-');
  int width = value < 0 ? 1 : 2; // "%02d" pads the whole field, sign included, to two
  for (int pad = count; pad < width; ++pad) out[n++] = static_cast<WCHAR>('0');
  while (count > 0) out[n++] = digits[--count];
  out[n] = 0;
  return n;
}

} // namespace

HWND CreateDigitEx(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   COLORREF textColour, COLORREF backColour, int maximum, int wrapValue) {
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_DigitExClass"), id, x, y, width, height);
  if (!window) return nullptr;
  DigitExData *data = tyx::RecordOf<DigitExData>(window);
  data->textColour = textColour;
  data->backColour = backColour;
  data->maximum = maximum;
  data->wrapValue = wrapValue;
  data->value = 0;
  data->font = CreateFontW(height, 0, 0, 0, 700, FALSE, FALSE, FALSE, 0, 0, 0, ANTIALIASED_QUALITY,
                           16, TEXT("Arial"));
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(data->font), 0);
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK DigitExProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DigitExData *data = tyx::RecordOf<DigitExData>(window);
  switch (message) {
  case WM_CREATE: return tyx::CreateRecord<DigitExData>(window);
  case WM_DESTROY:
    if (data && data->font) DeleteObject(data->font);
    tyx::FreeRecord<DigitExData>(window);
    return 0;
  case WM_ERASEBKGND: return 1;
  case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      tyx::OffscreenFrame frame(dc, client.right, client.bottom);
      tyx::FillSolid(frame.dc(), client, data->backColour);
      HGDIOBJ oldFont = data->font ? SelectObject(frame.dc(), data->font) : nullptr;
      SetBkMode(frame.dc(), TRANSPARENT);
      SetTextColor(frame.dc(), data->textColour);
      WCHAR text[16];
      int length = FormatTwoDigits(data->value, text);
      RECT box = client;
      DrawTextW(frame.dc(), text, length, &box, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
      if (oldFont) SelectObject(frame.dc(), oldFont);
      frame.CopyTo(dc);
    });
  case SBM_SETPOS:
    if (data) {
      int value = static_cast<int>(wParam);
      if (value < 0) value = data->maximum;
      if (value > data->maximum) value = data->wrapValue;
      data->value = value;
    }
    InvalidateRect(window, nullptr, TRUE);
    return 0;
  case SBM_GETPOS: return data ? data->value : 0;
  case WM_SETFONT:
    // A font handed in passes to the control; the one it replaces was the control's too.
    if (data) {
      HFONT font = reinterpret_cast<HFONT>(wParam);
      if (data->font && data->font != font) DeleteObject(data->font);
      data->font = font;
    }
    return 0;
  case WM_MOUSEMOVE:
    if (tyx::ParentIsForeground(window)) SetFocus(window);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
