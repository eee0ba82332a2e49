// Plumbing shared by the routing and rotary windows.
#include "window_support.h"

void DetachRecord(HWND window) {
    // free accepts NULL, so a window whose record was never attached passes through here too.
    free(RecordOf<void>(window));
    // With the slot at 0, RecordOf returns NULL for messages that arrive after this one.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

SIZE BitmapSize(HBITMAP bitmap) {
    BITMAP info = {};
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof(info), &info) == 0) {
        return SIZE{0, 0};
    }
    return SIZE{info.bmWidth, info.bmHeight};
}

void BlitPicture(HDC dc, int x, int y, int width, int height, HBITMAP picture) {
    if (dc == nullptr || picture == nullptr) {
        return;
    }
    HDC source = CreateCompatibleDC(dc);
    if (source == nullptr) {
        return;
    }
    // A bitmap can be selected into only one context at a time. The old one is put back before
    // DeleteDC so that the picture is free for the next call.
    HGDIOBJ old = SelectObject(source, picture);
    BitBlt(dc, x, y, width, height, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
}

SIZE PopupWithMenuSize(SIZE picture) {
    return SIZE{picture.cx + 2 * GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXFRAME) + 15,
                picture.cy + 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYFRAME) +
                    GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU) + 15};
}

HMENU ResetMenuBar(UINT command) {
    HMENU menu = CreateMenu();
    if (menu != nullptr) {
        AppendMenuW(menu, MF_STRING, command, _CRT_WIDE("Reset"));
    }
    return menu;
}

void NotifyOwner(HWND window, UINT_PTR id, UINT offset) {
    // The sum is cut to 16 bits: id 0x10005 with offset 2 gives command 7.
    const WORD command = static_cast<WORD>(LOWORD(id) + offset);
    // Posted, not sent, so the caller continues before the owner handles the notice.
    PostMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(command, 0), reinterpret_cast<LPARAM>(window));
}

MemoryFrame::MemoryFrame(HDC target, int width, int height)
    : dc_(CreateCompatibleDC(target)), bitmap_(CreateCompatibleBitmap(target, width, height)), old_(nullptr),
      width_(width), height_(height) {
    // old_ doubles as the success mark: it stays NULL if either object is missing or the selection
    // fails, and Dc() then returns NULL.
    if (dc_ != nullptr && bitmap_ != nullptr) {
        old_ = SelectObject(dc_, bitmap_);
    }
}

MemoryFrame::~MemoryFrame() {
    // The bitmap must leave the context before it is deleted, because GDI does not delete a bitmap
    // that is still selected.
    if (old_ != nullptr) {
        SelectObject(dc_, old_);
    }
    if (bitmap_ != nullptr) {
        DeleteObject(bitmap_);
    }
    if (dc_ != nullptr) {
        DeleteDC(dc_);
    }
}

void MemoryFrame::CopyTo(HDC target) const {
    if (Dc() != nullptr) {
        BitBlt(target, 0, 0, width_, height_, dc_, 0, 0, SRCCOPY);
    }
}

// For other messages result is left untouched, and the caller has to answer them itself.
BOOL AnswerValueControl(HWND window, UINT message, LRESULT* result) {
    switch (message) {
    case WM_ERASEBKGND:
        *result = 0;
        return TRUE;
    case WM_GETDLGCODE:
        *result = DLGC_WANTALLKEYS;
        return TRUE;
    case WM_LBUTTONDBLCLK:
        PostMessageW(GetParent(window), WM_LBUTTONDBLCLK, 0, reinterpret_cast<LPARAM>(window));
        *result = 0;
        return TRUE;
    default:
        return FALSE;
    }
}
