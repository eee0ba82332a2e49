// What the toolkit's classes share inside the toolkit: the per-window record life cycle, the
// notification helpers, bounded text copies and the small GDI helpers the controls draw with.
#pragma once
#include "toolkit.h"

#include <cstdlib>

namespace tyx {

// Texts of the controls: 64 code units, at most 63 characters and the terminator.
enum { TEXT_CHARS = 64 };

// The record of a control window lives in GWLP_USERDATA from WM_CREATE to WM_DESTROY. It is
// zero-filled when allocated, so no field holds stale memory before the factory fills it.
template <class Record> Record *RecordOf(HWND window) {
  return reinterpret_cast<Record *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}
template <class Record> LRESULT CreateRecord(HWND window) {
  void *memory = std::calloc(1, sizeof(Record));
  if (!memory) return -1;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(memory));
  return 0;
}
template <class Record> void FreeRecord(HWND window) {
  std::free(RecordOf<Record>(window));
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

// WM_CREATE and WM_DESTROY, alike for every class: the record made zero-filled, and at the end
// the background released when the control owns it (a cached one never) and the record freed.
// Returns true when the message was one of the two.
template <class Record> bool RecordLifecycle(HWND window, UINT message, LRESULT *result);

// Copies a text into a fixed buffer of `capacity` code units, cut to fit; null is the empty text.
void CopyTextCut(WCHAR *target, int capacity, const WCHAR *source);
// Length of a zero-terminated text held in a buffer of `capacity` code units.
int TextLength(const WCHAR *text, int capacity);

// Notifications are posted to the control's parent with the control's window in lParam.
void NotifyParent(HWND control, UINT message, WPARAM wParam);
void NotifyCommand(HWND control, WORD code);
// True while the control's parent is the foreground window.
bool ParentIsForeground(HWND control);

// Signed client coordinates of a mouse message.
inline int PointX(LPARAM lParam) { return static_cast<short>(LOWORD(lParam)); }
inline int PointY(LPARAM lParam) { return static_cast<short>(HIWORD(lParam)); }
inline int WheelDelta(WPARAM wParam) { return static_cast<short>(HIWORD(wParam)); }

// Width and height of a bitmap (0, 0 for none).
SIZE BitmapSize(HBITMAP bitmap);

// A memory context compatible with `reference`, with `picture` selected until it goes.
class PictureContext {
public:
  PictureContext(HDC reference, HBITMAP picture);
  ~PictureContext();
  PictureContext(const PictureContext &) = delete;
  PictureContext &operator=(const PictureContext &) = delete;
  HDC dc() const { return dc_; }
  bool ok() const { return dc_ && old_; }

private:
  HDC dc_;
  HGDIOBJ old_;
};

// A frame composed off screen: a memory bitmap of the given size in a memory context,
// copied to its target with one blit.
class OffscreenFrame {
public:
  OffscreenFrame(HDC reference, int width, int height);
  ~OffscreenFrame();
  OffscreenFrame(const OffscreenFrame &) = delete;
  OffscreenFrame &operator=(const OffscreenFrame &) = delete;
  HDC dc() const { return dc_; }
  void CopyTo(HDC target) const;

private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
  int width_, height_;
};

// Copies `width` x `height` of `picture` from (sx, sy) to (x, y) of `target`, SRCCOPY.
// Nothing happens without a picture.
void CopyPicture(HDC target, int x, int y, int width, int height, HBITMAP picture, int sx = 0,
                 int sy = 0);

// Fills a rectangle with a solid colour (the brush is made and deleted here).
void FillSolid(HDC target, const RECT &rect, COLORREF colour);

// Draws one line of text with TA_CENTER | TA_TOP in a colour and font, on a transparent
// background, restoring the context's font afterwards.
void CentredText(HDC target, int x, int y, const WCHAR *text, int capacity, COLORREF colour,
                 HFONT font);

// A font for a text that is wider than `width` in `font`: the same face at the largest smaller
// height in which it fits (at least 8 pixels). Null when the text fits as it is; the caller
// deletes a font it gets.
HFONT SmallerFontToFit(HDC target, const WCHAR *text, int capacity, HFONT font, int width);
// The ascent of a font in the context's terms (0 without a font).
int FontAscent(HDC target, HFONT font);

// Standard answers shared by every class: WM_PAINT with BeginPaint/EndPaint around a drawing
// routine that gets the paint context and the client rectangle.
template <class Draw> LRESULT PaintWith(HWND window, Draw draw) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc) {
    RECT client;
    GetClientRect(window, &client);
    draw(dc, client);
  }
  EndPaint(window, &paint);
  return 0;
}

// Creates a skinned control window (hidden, WS_CHILD alone, empty text, no creation data).
HWND CreateControlWindow(HINSTANCE instance, HWND parent, const WCHAR *className, int id, int x,
                         int y, int width, int height);

// The background of a control with a background picture: the cached bitmap of the name, or,
// without a name, a cut of the panel picture at the control's rectangle that the control owns.
struct Background {
  HBITMAP bitmap;
  BOOL owned;
};
Background TakeBackground(HINSTANCE instance, HWND parent, const WCHAR *name, int x, int y,
                          int width, int height);
// Releases a background the control owns; a cached one is never deleted.
void ReleaseBackground(HBITMAP bitmap, BOOL owned);

template <class Record> bool RecordLifecycle(HWND window, UINT message, LRESULT *result) {
  if (message == WM_CREATE) {
    *result = CreateRecord<Record>(window);
    return true;
  }
  if (message != WM_DESTROY) return false;
  if constexpr (requires(Record *r) { r->ownsBackground; }) {
    if (Record *record = RecordOf<Record>(window)) ReleaseBackground(record->background, record->ownsBackground);
  }
  FreeRecord<Record>(window);
  *result = 0;
  return true;
}

// Draws into the window's context at once (GetDC), not through an invalidation: the meters'
// new levels and the single fader's new value.
template <class Draw> void DrawNow(HWND window, Draw draw) {
  HDC dc = GetDC(window);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  draw(dc, client);
  ReleaseDC(window, dc);
}

} // namespace tyx
