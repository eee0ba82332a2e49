// Tyx_SmallTextClass: a label of one line of text, centred, on a flat colour. WM_SETTEXT
// replaces the text (cut to 63 characters); the label takes no input of its own.
#include "../toolkit_internal.h"

namespace {
// One record per window, reached through tyx::RecordOf; the window procedure draws from it alone.
struct SmallTextData {
  COLORREF textColour, backColour;
  WCHAR text[tyx::TEXT_CHARS];
};
} // namespace

HWND CreateSmallText(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                     COLORREF textColour, COLORREF backColour, const WCHAR *text) {
  HWND window = tyx::CreateControlWindow(instance, parent, TEXT("Tyx_SmallTextClass"), id, x, y, width, height);
  if (!window) return nullptr;
  SmallTextData *data = tyx::RecordOf<SmallTextData>(window);
  data->textColour = textColour;
  data->backColour = backColour;
  tyx::CopyTextCut(data->text, tyx::TEXT_CHARS, text);
  // The window is shown only after the record is filled, so its first visible paint has the
  // colours and text.
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

LRESULT CALLBACK SmallTextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (tyx::RecordLifecycle<SmallTextData>(window, message, &result)) return result;
  SmallTextData *data = tyx::RecordOf<SmallTextData>(window);
  switch (message) {
  // Nothing is erased here because WM_PAINT fills the whole client area itself, which avoids a
  // flash between the two.
  case WM_ERASEBKGND: return 0;
  case WM_PAINT:
    return tyx::PaintWith(window, [&](HDC dc, const RECT &client) {
      if (!data) return;
      tyx::FillSolid(dc, client, data->backColour);
      // The text is centred across only and starts at the top edge: a client 80 wide gives x = 40,
      // y = 0.
      tyx::CentredText(dc, (client.right - client.left) / 2, 0, data->text, tyx::TEXT_CHARS,
                       data->textColour, ToolkitFont);
    });
  case WM_SETTEXT:
    // The new text goes into the record, which is what WM_PAINT reads; the message is not passed
    // on to DefWindowProcW.
    if (data) tyx::CopyTextCut(data->text, tyx::TEXT_CHARS, reinterpret_cast<const WCHAR *>(lParam));
    InvalidateRect(window, nullptr, TRUE);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
