// Pictures made from other pictures: the cut of the panel picture beneath a control and the
// transparent blit keyed on a picture's top left pixel.
#include "toolkit_internal.h"

HBITMAP CutBitmap(HWND window, int x, int y, int width, int height, HBITMAP source) {
  HDC windowDc = GetDC(window);
  if (!windowDc) return nullptr;
  HDC target = CreateCompatibleDC(windowDc);
  HDC from = CreateCompatibleDC(windowDc);
  HBITMAP cut = CreateCompatibleBitmap(windowDc, width, height);
  if (target && from && cut) {
    HGDIOBJ oldTarget = SelectObject(target, cut);
    HGDIOBJ oldFrom = source ? SelectObject(from, source) : nullptr;
    if (oldFrom) {
      BitBlt(target, 0, 0, width, height, from, x, y, SRCCOPY);
      SelectObject(from, oldFrom);
    } else {
      // No picture to cut from: the control gets a black background of its size.
      PatBlt(target, 0, 0, width, height, BLACKNESS);
    }
    if (oldTarget) SelectObject(target, oldTarget);
  }
  if (from) DeleteDC(from);
  if (target) DeleteDC(target);
  ReleaseDC(window, windowDc);
  return cut;
}

HBITMAP CutPanelBitmap(HWND window, int x, int y, int width, int height) {
  return CutBitmap(window, x, y, width, height, PanelBackground);
}

void TransparentBlitByCorner(HDC destination, HDC source, int x, int y, int width, int height) {
  HDC maskDc = CreateCompatibleDC(destination);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
  if (maskDc && mask) {
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // Pixels of the key colour become 1 in the mask, all others 0.
    COLORREF oldBack = SetBkColor(source, GetPixel(source, 0, 0));
    BitBlt(maskDc, 0, 0, width, height, source, 0, 0, SRCCOPY);
    SetBkColor(source, oldBack);
    // Black out the key colour in the source.
    BitBlt(maskDc, 0, 0, width, height, nullptr, 0, 0, DSTINVERT);
    BitBlt(source, 0, 0, width, height, maskDc, 0, 0, SRCAND);
    BitBlt(maskDc, 0, 0, width, height, nullptr, 0, 0, DSTINVERT);
    // Keep the destination under the key colour, clear it elsewhere, then OR the source in.
    BitBlt(destination, x, y, width, height, maskDc, 0, 0, SRCAND);
    BitBlt(destination, x, y, width, height, source, 0, 0, SRCPAINT);
    if (oldMask) SelectObject(maskDc, oldMask);
  }
  if (mask) DeleteObject(mask);
  if (maskDc) DeleteDC(maskDc);
}
