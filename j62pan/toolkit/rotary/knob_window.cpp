// Tyx_KnobClass: a knob drawn as a pointer picture on a background, turned by dragging up and
// down, by the arrow keys and by the wheel; it tells its parent with WM_HSCROLL.
#include "rotary_controls.h"
#include "rotary_math.h"
#include "toolkit.h"
#include "window_support.h"

namespace {

KnobData* Record(HWND window) {
    return RecordOf<KnobData>(window);
}

// The message is posted, so the parent handles it later. Only the low 16 bits of the position
// travel: 70000 arrives as 4464, while SBM_GETPOS returns the full value.
void Report(HWND window, const KnobData* knob, WORD code) {
    PostMessageW(GetParent(window), WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(knob->Position)),
                 reinterpret_cast<LPARAM>(window));
}

// Background and pointer are composed in memory and copied to the window in one go, so the knob
// does not flicker while it turns. Without a background nothing is drawn.
void Knob_Paint(HDC dc, const RECT* client, KnobData* knob) {
    if (knob == nullptr || knob->Background == nullptr) {
        return;
    }
    const SIZE size = BitmapSize(knob->Background);
    MemoryFrame frame(dc, size.cx, size.cy);
    if (frame.Dc() == nullptr) {
        return;
    }
    BlitPicture(frame.Dc(), 0, 0, size.cx, size.cy, knob->Background);
    HBITMAP pointer = knob->Focus == 1 ? knob->FocusedPointer : knob->Pointer;
    if (pointer != nullptr) {
        const SIZE pointerSize = BitmapSize(pointer);
        const POINT at = Knob_PointerAt(knob, size.cx, size.cy, pointerSize.cx, pointerSize.cy);
        BlitPicture(frame.Dc(), at.x, at.y, pointerSize.cx, pointerSize.cy, pointer);
    }
    frame.CopyTo(dc);
}

} // namespace

HWND CreateKnob(HINSTANCE instance, HWND parent, int id, int x, int y, int range, int radius,
                const WCHAR* background, const WCHAR* focusedPointer, const WCHAR* pointer) {
    HBITMAP backgroundPicture = LoadCachedBitmap(instance, background);
    HBITMAP focusedPicture = LoadCachedBitmap(instance, focusedPointer);
    HBITMAP pointerPicture = LoadCachedBitmap(instance, pointer);
    // The pictures are loaded before the window is made because the background's size becomes the
    // window's size.
    const SIZE size = BitmapSize(backgroundPicture);
    // The window is created without WS_VISIBLE and shown at the end, so its first paint finds a
    // filled record.
    HWND window =
        CreateWindowExW(0, _CRT_WIDE("Tyx_KnobClass"), _CRT_WIDE(""), WS_CHILD, x, y, size.cx, size.cy,
                        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    // WM_CREATE ran inside CreateWindowExW and attached the record, so it can be fetched at once.
    KnobData* knob = Record(window);
    if (knob != nullptr) {
        // These limits must match the half span of 2.3 used in rotary_math.cpp, where position 0
        // maps to -2.3. The starting angle and position agree with that rule.
        knob->MaxAngle = 2.3f;
        knob->MinAngle = -2.3f;
        knob->Angle = -2.3f;
        knob->LastY = 0;
        knob->Focus = 0;
        knob->Position = 0;
        // The range should be above zero, since SBM_SETPOS divides by it to find the angle.
        knob->Range = range;
        knob->Radius = radius;
        knob->FocusedPointer = focusedPicture;
        knob->Pointer = pointerPicture;
        knob->Background = backgroundPicture;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

LRESULT CALLBACK KnobProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This has to come before the lookup below, because the record does not exist until it is
    // attached here.
    if (message == WM_CREATE) {
        return AttachRecord<KnobData>(window);
    }
    KnobData* knob = Record(window);
    switch (message) {
    case WM_DESTROY:
        DetachRecord(window); // the pictures belong to the bitmap cache
        return 0;
    case WM_PAINT:
        PaintWith(window, knob, Knob_Paint);
        return 0;
    default:
        break;
    }
    LRESULT answer = 0;
    if (AnswerValueControl(window, message, &answer)) {
        return answer;
    }
    if (knob == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        knob->Focus = message == WM_SETFOCUS ? 1 : 0;
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case SBM_SETPOS:
        // Stored as given: a position outside 0..range leaves the pointer outside the sweep
        // until the next step clamps it.
        knob->Position = static_cast<int>(wParam);
        // Angle and position are set together to keep the pointer in step. No report is sent, so a
        // parent that sets the position gets no echo.
        knob->Angle = Knob_AngleFromPos(knob->Position, knob->Range);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case SBM_GETPOS:
        return knob->Position;
    case WM_KEYDOWN:
        // Keys other than up and down give direction 0: the angle stays within its limits and the
        // parent is still told. Key, wheel and drag steps do not invalidate the window; SBM_SETPOS
        // does.
        Knob_KeyStep(knob, wParam == VK_UP ? 1 : (wParam == VK_DOWN ? -1 : 0), WheelStep);
        Report(window, knob, SB_THUMBPOSITION);
        return 0;
    case WM_MOUSEWHEEL:
        // The cast to short restores the sign, so turning the wheel back gives a negative delta.
        Knob_WheelStep(knob, static_cast<short>(HIWORD(wParam)), WheelStep);
        Report(window, knob, SB_THUMBPOSITION);
        return 0;
    case WM_LBUTTONDOWN:
        SetCapture(window);
        // The first drag step measures from this point. The value is signed because a captured
        // pointer above the window reports a negative y.
        knob->LastY = static_cast<short>(HIWORD(lParam));
        return 0;
    case WM_MOUSEMOVE:
        if (wParam != 0) {
            Knob_DragStep(knob, static_cast<short>(HIWORD(lParam)));
            // Drag steps carry SB_THUMBTRACK, which lets the parent tell them from the key and
            // wheel steps.
            Report(window, knob, SB_THUMBTRACK);
        } else if (GetForegroundWindow() == GetParent(window)) {
            // Hovering with nothing held takes the focus, so that keys and wheel reach the knob,
            // but only while its parent is the foreground window.
            SetFocus(window);
        }
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
