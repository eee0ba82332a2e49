// Plumbing shared by the routing and rotary windows: the per-window record in GWLP_USERDATA,
// bitmap sizes, a picture copied through a memory context, the popups' window size, and the
// WM_COMMAND notice to the owner.
#pragma once
#include <windows.h>

#include <stdlib.h>

// WM_CREATE: a zeroed record of T in GWLP_USERDATA; -1 (creation fails) when there is no memory.
template <class T> LRESULT AttachRecord(HWND window) {
    T* record = static_cast<T*>(calloc(1, sizeof(T)));
    if (record == nullptr) {
        return -1;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    return 0;
}

template <class T> T* RecordOf(HWND window) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// WM_DESTROY: frees the record (what it points to is the caller's) and detaches it.
void DetachRecord(HWND window);

SIZE BitmapSize(HBITMAP bitmap);

// Copies width x height of picture from its (0, 0) to (x, y) of dc, SRCCOPY.
void BlitPicture(HDC dc, int x, int y, int width, int height, HBITMAP picture);

// The outer size of a popup with caption and menu bar whose client shows a picture of the given
// size, with a margin of 15 pixels.
SIZE PopupWithMenuSize(SIZE picture);

// A menu bar with the one string item "Reset".
HMENU ResetMenuBar(UINT command);

// WM_COMMAND to the owner: the low 16 bits of id plus offset, code 0, the window in lParam.
void NotifyOwner(HWND window, UINT_PTR id, UINT offset);

// A memory bitmap of width x height compatible with target, selected into a memory context, in
// which a frame is composed before one copy to the window.
class MemoryFrame {
  public:
    MemoryFrame(HDC target, int width, int height);
    ~MemoryFrame();
    MemoryFrame(const MemoryFrame&) = delete;
    MemoryFrame& operator=(const MemoryFrame&) = delete;

    // NULL when the context or the bitmap could not be made.
    HDC Dc() const { return old_ != nullptr ? dc_ : nullptr; }
    // The whole frame to (0, 0) of target.
    void CopyTo(HDC target) const;

  private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    int width_;
    int height_;
};

// The answers the knob and the circular slider share: WM_ERASEBKGND 0 (the paint covers
// everything), WM_GETDLGCODE DLGC_WANTALLKEYS, and a double click passed on to the parent with
// wParam 0. TRUE, with the answer, for one of them.
BOOL AnswerValueControl(HWND window, UINT message, LRESULT* result);

// WM_PAINT: BeginPaint, paint (the paint context, the client rectangle, the record), EndPaint.
template <class T> void PaintWith(HWND window, T* record, void (*paint)(HDC, const RECT*, T*)) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    if (dc != nullptr) {
        paint(dc, &client, record);
    }
    EndPaint(window, &ps);
}
