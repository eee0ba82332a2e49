// Tyx_RoundVSClass: a circular slider. In the active state its cross-shaped marker follows the
// pointer's angle around the centre over a 270-degree sweep; it tells its parent with
// WM_VSCROLL.
#include "rotary_controls.h"
#include "rotary_math.h"
#include "toolkit.h"
#include "window_support.h"

namespace {

// Builds the slider window and turns mouse, key and wheel input into a position. RoundVSProc
// attaches the record during WM_CREATE, and CreateRoundVS fills it once CreateWindowExW has
// returned. The RoundVS_ functions of rotary_math.h do the angle and range arithmetic on that
// record; the procedure then posts the result to the parent and redraws. Two fields carry a drag
// from press to release: Dragging marks it as running, and Changed remembers that it has already
// altered the value.
RoundVSData* Record(HWND window) {
    return RecordOf<RoundVSData>(window);
}

void Redraw(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// The position travels in the upper 16 bits of wParam, so the parent must sign-extend it to read a
// negative one: -10 arrives as 0xFFF6. Because the message is posted, the parent's handler does
// not run inside the input handling here.
void Report(HWND window, const RoundVSData* slider, WORD code) {
    PostMessageW(GetParent(window), WM_VSCROLL, MAKEWPARAM(code, static_cast<WORD>(slider->Position)),
                 reinterpret_cast<LPARAM>(window));
}

void RoundVS_Paint(HDC dc, const RECT* client, RoundVSData* slider) {
    // The WM_PAINT case passes the record on unchecked, so it can be NULL here.
    if (slider == nullptr) {
        return;
    }
    BlitPicture(dc, 0, 0, client->right, client->bottom, slider->State == 1 ? slider->Active : slider->Idle);
    const POINT marker = RoundVS_MarkerPoint(slider);
    slider->Marker = marker;
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    const int arm = slider->Arm;
    const POINT ends[4] = {{marker.x + arm, marker.y},
                           {marker.x - arm, marker.y},
                           {marker.x, marker.y + arm},
                           {marker.x, marker.y - arm}};
    // LineTo leaves out its end pixel, so an arm of 2 lights the centre and one pixel beyond it,
    // giving a cross 3 pixels wide.
    for (const POINT& end : ends) {
        MoveToEx(dc, marker.x, marker.y, nullptr);
        LineTo(dc, end.x, end.y);
    }
    SelectObject(dc, oldPen);
}

} // namespace

HWND CreateRoundVS(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   int minPosition, int maxPosition, int unused1, int unused2, int unused3,
                   const WCHAR* active, const WCHAR* idle) {
    HBITMAP activePicture = nullptr;
    HBITMAP idlePicture = nullptr;
    BOOL ownsIdle = FALSE;
    // With picture names, both bitmaps come from the cache and are not freed here. Without them,
    // the idle picture is cut from the parent's panel and belongs to this control, which OwnsIdle
    // records for WM_DESTROY.
    if (active != nullptr) {
        activePicture = LoadCachedBitmap(instance, active);
        idlePicture = LoadCachedBitmap(instance, idle);
    } else {
        idlePicture = CutPanelBitmap(parent, x, y, width, height);
        ownsIdle = idlePicture != nullptr;
    }
    // The window takes the size of the idle picture; width and height matter only when the panel
    // is cut.
    const SIZE size = BitmapSize(idlePicture);
    HWND window =
        CreateWindowExW(0, _CRT_WIDE("Tyx_RoundVSClass"), _CRT_WIDE(""), WS_CHILD, x, y, size.cx, size.cy,
                        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    // The record never received the cut picture, so it has to be deleted here.
    if (window == nullptr) {
        if (ownsIdle) {
            DeleteObject(idlePicture);
        }
        return nullptr;
    }
    RoundVSData* slider = Record(window);
    if (slider != nullptr) {
        RECT client = {};
        GetClientRect(window, &client);
        slider->MaxAngleValue = 359;
        slider->MinAngleValue = 0;
        slider->AngleValue = 0;
        slider->MaxPosition = maxPosition;
        slider->MinPosition = minPosition;
        slider->Position = minPosition;
        slider->Focus = 0;
        slider->State = 0;
        // Half the shorter side less 3 keeps the marker inside the edge: a 60 x 50 picture gives
        // 25 - 3 = 22.
        slider->Radius = (size.cx < size.cy ? size.cx : size.cy) / 2 - 3;
        slider->Arm = 2;
        slider->StartAngle = 225;
        slider->Sweep = 270;
        slider->Idle = idlePicture;
        slider->Active = activePicture;
        slider->OwnsIdle = ownsIdle ? 1 : 0;
        slider->CentreX = client.right / 2;
        slider->CentreY = client.bottom / 2;
        slider->Marker = POINT{0, 0};
        slider->Dragging = 0;
        slider->Changed = 0;
    } else if (ownsIdle) {
        DeleteObject(idlePicture);
    }
    // Shown only after the record is filled, so the first visible paint has its pictures and
    // angles.
    ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

LRESULT CALLBACK RoundVSProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        return AttachRecord<RoundVSData>(window);
    }
    RoundVSData* slider = Record(window);
    switch (message) {
    case WM_DESTROY:
        if (slider != nullptr) {
            if (slider->OwnsIdle && slider->Idle != nullptr) {
                DeleteObject(slider->Idle);
            }
            DetachRecord(window);
        }
        return 0;
    case WM_PAINT:
        PaintWith(window, slider, RoundVS_Paint);
        return 0;
    default:
        break;
    }
    LRESULT answer = 0;
    // A message answered here never reaches the switch below, so a case added there for the same
    // message would have no effect.
    if (AnswerValueControl(window, message, &answer)) {
        return answer;
    }
    // Messages such as WM_NCCREATE arrive before WM_CREATE has attached a record and need the
    // default handling.
    if (slider == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // Sign extension matters during a drag: with the mouse captured, a pointer left of the window
    // gives negative coordinates, and 0xFFFB must read as -5.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        slider->Focus = message == WM_SETFOCUS ? 1 : -1;
        Redraw(window);
        return 0;
    // Stores the value as given and posts nothing, so a parent that sets the position gets no
    // WM_VSCROLL back.
    case SBM_SETPOS:
        slider->Position = static_cast<int>(wParam);
        Redraw(window);
        return 0;
    case SBM_GETPOS:
        return slider->Position;
    case BM_SETCHECK:
        // Other values leave the state alone. State 1 is what lets a mouse press start a drag;
        // keys and the wheel work in either state.
        if (wParam == 0 || wParam == 1) {
            slider->State = static_cast<int>(wParam);
        }
        Redraw(window);
        return 0;
    case BM_GETCHECK:
        return slider->State == 1 ? 1 : 0;
    case WM_KEYDOWN:
        if (wParam != VK_UP && wParam != VK_DOWN) {
            return 0;
        }
        RoundVS_Step(slider, wParam == VK_UP ? 1 : -1);
        // Posted even when the step was stopped at an end of the range and the position stayed the
        // same.
        Report(window, slider, SB_THUMBPOSITION);
        Redraw(window);
        return 0;
    case WM_MOUSEWHEEL:
        // Only the sign of the wheel delta counts: 120 and 240 both move by one WheelStep.
        RoundVS_Step(slider, static_cast<short>(HIWORD(wParam)) > 0 ? WheelStep : -WheelStep);
        Report(window, slider, SB_THUMBPOSITION);
        Redraw(window);
        return 0;
    case WM_LBUTTONDOWN:
        if (slider->State == 1 && !slider->Dragging) {
            slider->Dragging = 1;
            slider->Changed = 0;
            SetCapture(window);
            SetFocus(window);
            if (RoundVS_AngleFromPoint(slider, x, y)) {
                slider->Changed = 1;
                Report(window, slider, SB_THUMBTRACK);
            }
            Redraw(window);
        }
        return 0;
    case WM_MOUSEMOVE:
        // wParam is 0 when no button or modifier key is down. Plain hovering then takes the focus,
        // because wheel and key messages go to the focused window.
        if (wParam != 0) {
            if (slider->Dragging && RoundVS_AngleFromPoint(slider, x, y)) {
                slider->Changed = 1;
                Report(window, slider, SB_THUMBTRACK);
                Redraw(window);
            }
        } else if (GetFocus() != window) {
            SetFocus(window);
        }
        return 0;
    case WM_LBUTTONUP:
        if (slider->Dragging) {
            slider->Dragging = 0;
            ReleaseCapture();
            // The release point counts as a last move. SB_THUMBPOSITION closes the drag if this
            // point or an earlier one changed the value; a click that changed nothing posts
            // nothing.
            if (RoundVS_AngleFromPoint(slider, x, y)) {
                Report(window, slider, SB_THUMBTRACK);
                Report(window, slider, SB_THUMBPOSITION);
            } else if (slider->Changed == 1) {
                Report(window, slider, SB_THUMBPOSITION);
            }
            slider->Changed = 0;
            Redraw(window);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
