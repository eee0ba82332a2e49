// Helpers every toolkit class uses: bounded text copies, parent notifications, bitmap sizes,
// memory contexts and off-screen frames, window creation and the background rule.
#include "toolkit_internal.h"

namespace tyx {

// Carries the plumbing that control code would otherwise repeat around GDI and window calls.
// Drawing goes through short-lived memory contexts: PictureContext lends a bitmap as a copy
// source, OffscreenFrame collects a whole picture for one final copy, and both put the context's
// old bitmap back before deleting anything. Text helpers take a capacity and stop there even
// without a terminator. TakeBackground reports whether the caller owns the bitmap, and
// ReleaseBackground needs that flag to leave cached pictures alone.
void CopyTextCut(WCHAR *target, int capacity, const WCHAR *source) {
  int n = 0;
  if (source) {
    while (n < capacity - 1 && source[n] != 0) {
      target[n] = source[n];
      ++n;
    }
  }
  // Reached for a null source too, which leaves an empty string, so capacity must be at least 1.
  // With capacity 4, "Knob" becomes "Kno".
  target[n] = 0;
}

int TextLength(const WCHAR *text, int capacity) {
  int n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

void NotifyParent(HWND control, UINT message, WPARAM wParam) {
  PostMessageW(GetParent(control), message, wParam, reinterpret_cast<LPARAM>(control));
}

void NotifyCommand(HWND control, WORD code) {
  WORD id = static_cast<WORD>(GetWindowLongPtrW(control, GWLP_ID));
  NotifyParent(control, WM_COMMAND, MAKEWPARAM(id, code));
}

bool ParentIsForeground(HWND control) {
  HWND parent = GetParent(control);
  // GetForegroundWindow can return null, so without the null test a control that has no parent
  // could match.
  return parent != nullptr && GetForegroundWindow() == parent;
}

SIZE BitmapSize(HBITMAP bitmap) {
  SIZE size = {0, 0};
  BITMAP info;
  if (bitmap && GetObjectW(bitmap, sizeof(info), &info) == sizeof(info)) {
    size.cx = info.bmWidth;
    size.cy = info.bmHeight;
  }
  return size;
}

// A bitmap can be selected into only one memory context at a time, so this object should live no
// longer than the copy it serves.
PictureContext::PictureContext(HDC reference, HBITMAP picture)
    : dc_(CreateCompatibleDC(reference)), old_(nullptr) {
  if (dc_ && picture) old_ = SelectObject(dc_, picture);
}

PictureContext::~PictureContext() {
  if (!dc_) return;
  if (old_) SelectObject(dc_, old_);
  DeleteDC(dc_);
}

// The bitmap is made from the reference context because a new memory context holds a monochrome
// bitmap and would yield a monochrome frame. Empty sizes are raised to 1 for the bitmap only;
// CopyTo still uses the size given.
OffscreenFrame::OffscreenFrame(HDC reference, int width, int height)
    : dc_(CreateCompatibleDC(reference)),
      bitmap_(CreateCompatibleBitmap(reference, width > 0 ? width : 1, height > 0 ? height : 1)),
      old_(nullptr), width_(width), height_(height) {
  if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_);
}

OffscreenFrame::~OffscreenFrame() {
  if (dc_) {
    if (old_) SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
}

void OffscreenFrame::CopyTo(HDC target) const {
  if (old_) BitBlt(target, 0, 0, width_, height_, dc_, 0, 0, SRCCOPY);
}

void CopyPicture(HDC target, int x, int y, int width, int height, HBITMAP picture, int sx,
                 int sy) {
  if (!picture || width <= 0 || height <= 0) return;
  PictureContext source(target, picture);
  if (source.ok()) BitBlt(target, x, y, width, height, source.dc(), sx, sy, SRCCOPY);
}

void FillSolid(HDC target, const RECT &rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  if (!brush) return;
  FillRect(target, &rect, brush);
  DeleteObject(brush);
}

// x is the centre of the text and y its top. Only the font is put back afterwards; background
// mode, text colour and alignment stay changed on the target.
void CentredText(HDC target, int x, int y, const WCHAR *text, int capacity, COLORREF colour,
                 HFONT font) {
  HGDIOBJ oldFont = font ? SelectObject(target, font) : nullptr;
  SetBkMode(target, TRANSPARENT);
  SetTextColor(target, colour);
  SetTextAlign(target, TA_CENTER | TA_TOP);
  TextOutW(target, x, y, text, TextLength(text, capacity));
  if (oldFont) SelectObject(target, oldFont);
}

namespace {

int TextWidth(HDC target, const WCHAR *text, int length, HFONT font) {
  HGDIOBJ old = SelectObject(target, font);
  SIZE extent = {0, 0};
  GetTextExtentPoint32W(target, text, length, &extent);
  SelectObject(target, old);
  return extent.cx;
}

} // namespace

// Tries the heights below the font's own, down to 8, and stops at the first that fits: from 14
// that is 13, 12 and so on, and 8 is returned even if still too wide. Null tells the caller to
// keep the given font; a returned font is the caller's to delete. Negative heights fail the size
// test and give null.
HFONT SmallerFontToFit(HDC target, const WCHAR *text, int capacity, HFONT font, int width) {
  const int kSmallestHeight = 8;
  int length = TextLength(text, capacity);
  LOGFONTW face;
  if (!font || length == 0 || GetObjectW(font, sizeof(face), &face) != sizeof(face) ||
      face.lfHeight <= kSmallestHeight || TextWidth(target, text, length, font) <= width)
    return nullptr;
  HFONT smaller = nullptr;
  for (LONG height = face.lfHeight - 1; height >= kSmallestHeight; --height) {
    if (smaller) DeleteObject(smaller);
    face.lfHeight = height;
    smaller = CreateFontIndirectW(&face);
    if (!smaller || TextWidth(target, text, length, smaller) <= width) break;
  }
  return smaller;
}

int FontAscent(HDC target, HFONT font) {
  if (!font) return 0;
  HGDIOBJ old = SelectObject(target, font);
  TEXTMETRICW metrics = {};
  int ascent = GetTextMetricsW(target, &metrics) ? metrics.tmAscent : 0;
  SelectObject(target, old);
  return ascent;
}

// The window is created without WS_VISIBLE, so the caller can fill in the control's record before
// showing it. For a child window the menu argument carries the control ID.
HWND CreateControlWindow(HINSTANCE instance, HWND parent, const WCHAR *className, int id, int x,
                         int y, int width, int height) {
  return CreateWindowExW(0, className, TEXT(""), WS_CHILD, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

Background TakeBackground(HINSTANCE instance, HWND parent, const WCHAR *name, int x, int y,
                          int width, int height) {
  if (name) return {LoadCachedBitmap(instance, name), FALSE};
  HBITMAP cut = CutPanelBitmap(parent, x, y, width, height);
  return {cut, cut != nullptr};
}

void ReleaseBackground(HBITMAP bitmap, BOOL owned) {
  if (owned && bitmap) DeleteObject(bitmap);
}

} // namespace tyx
