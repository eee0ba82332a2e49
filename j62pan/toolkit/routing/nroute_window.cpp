// The routing windows: factories and window procedures. The live window has a menu with Reset
// and an editing switch and follows drags inside its matrix area only; the older variant has
// neither and follows the mouse anywhere. Both post their id to the owner after every change,
// so the owner sends the settings blob to the driver.
#include <new>

#include "nroute_window.h"
#include "route_matrix.h"
#include "toolkit.h"
#include "window_support.h"

namespace {

// Creates the two routing popups and passes their input to a CRouteMatrix that edits the caller's
// route tables in place. A factory loads the pictures and creates the window, whose WM_CREATE
// attaches the record; Fill then completes that record and puts the matrix in last. Both window
// procedures end in RouteWindowProc, which lets input reach the matrix only while the record, the
// matrix and the Editing flag are all present. The matrix changes the tables and this code tells
// the owner, so a new kind of edit also needs its own NotifyOwner call.
NrouteAdvanceData* Record(HWND window) {
    return RecordOf<NrouteAdvanceData>(window);
}

void OnPaint(HWND window, NrouteAdvanceData* record) {
    PAINTSTRUCT paint;
    // BeginPaint and EndPaint run even without a record, because an update region left unvalidated
    // would bring WM_PAINT back endlessly.
    HDC dc = BeginPaint(window, &paint);
    if (record != nullptr && dc != nullptr) {
        if (record->Matrix != nullptr) {
            RECT client;
            GetClientRect(window, &client);
            // A table repaired for drawing is a change: the owner sends what is drawn.
            if (record->Matrix->RouteMatrix_Paint(dc, &client, record->Background, record->Toggles, 3)) {
                NotifyOwner(window, record->Id, 0);
            }
        } else {
            // No model: the background alone.
            const SIZE size = BitmapSize(record->Background);
            BlitPicture(dc, 0, 0, size.cx, size.cy, record->Background);
        }
    }
    EndPaint(window, &paint);
}

// The table decides the state and the button is then set to match it. RouteWindowProc has already
// checked that the matrix exists and that group is 0 to 2; a toggle window that could not be
// created is skipped.
void OnRowToggle(HWND window, NrouteAdvanceData* record, int group) {
    const LONG state = record->Matrix->RouteMatrix_FlipRowToggle(group);
    if (record->Toggles[group] != nullptr) {
        SendMessageW(record->Toggles[group], BM_SETCHECK, state == 1 ? 1 : 0, 0);
    }
    NotifyOwner(window, record->Id, 0);
}

// Reset is held back by the Editing field, which RouteWindowProc tests before it acts on a
// command; the menu change only shows the state. DrawMenuBar is needed because a changed menu bar
// is not redrawn by itself.
void SetEditing(HWND window, NrouteAdvanceData* record, int editing) {
    record->Editing = editing;
    HMENU menu = GetMenu(window);
    EnableMenuItem(menu, IDM_NROUTE_RESET, editing ? MF_ENABLED : MF_DISABLED);
    ModifyMenuW(menu, IDM_NROUTE_RESET, MF_CHECKED, IDM_NROUTE_RESET,
                editing ? _CRT_WIDE("Reset") : _CRT_WIDE(""));
    DrawMenuBar(window);
}

// The record after CreateWindowExW, with the model and the three row toggles. A matrix that
// could not be built whole is dropped: the window then runs without a model.
void Fill(HWND window, HINSTANCE instance, UINT_PTR id, int wide, int narrow, HBITMAP highlighted,
          HBITMAP normal, HBITMAP background, CRouteMatrix* matrix, const POINT* toggles,
          const WCHAR* toggleOn, const WCHAR* toggleOff) {
    NrouteAdvanceData* record = Record(window);
    // Fill owns the matrix from the call on. Without a record, WM_DESTROY could never find it, so
    // it is freed here.
    if (record == nullptr) {
        delete matrix;
        return;
    }
    record->Id = id;
    record->WideCount = wide;
    record->NarrowCount = narrow;
    record->JackHighlighted = highlighted;
    record->JackNormal = normal;
    record->Background = background;
    // Stays NULL until the toggles exist. A message that reaches the window while they are being
    // created then finds it not editable, and a paint draws the background alone.
    record->Matrix = nullptr;
    record->Editing = 1;
    if (matrix != nullptr && !matrix->RouteMatrix_IsComplete()) {
        delete matrix;
        matrix = nullptr;
    }
    // The toggles get ids 0x1880 to 0x1882, from which WM_COMMAND works the group back out. They
    // are created even when the matrix was dropped, but their clicks are then ignored.
    for (int g = 0; g < 3; ++g) {
        record->Toggles[g] = CreateTogle(instance, window, IDC_NROUTE_ROW + g, toggles[g].x, toggles[g].y,
                                         toggleOn, toggleOff);
    }
    record->Matrix = matrix;
}

// The messages of both variants. live: the live window, with its drag area and Reset.
LRESULT RouteWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL live) {
    NrouteAdvanceData* record = Record(window);
    // Every use of the matrix in the mouse and command cases below relies on this one test.
    const BOOL editable = record != nullptr && record->Editing && record->Matrix != nullptr;
    const LONG x = LOWORD(lParam);
    const LONG y = HIWORD(lParam);
    switch (message) {
    case WM_CREATE:
        return AttachRecord<NrouteAdvanceData>(window);
    case WM_DESTROY:
        if (record != nullptr) {
            // The matrix is reachable only through the record, so it goes before the record is
            // detached. The pictures came from LoadCachedBitmap and are left alone.
            if (record->Matrix != nullptr) {
                record->Matrix->RouteMatrix_Destroy();
                delete record->Matrix;
            }
            DetachRecord(window);
        }
        return 0;
    case WM_PAINT:
        OnPaint(window, record);
        return 0;
    // OnPaint draws the background itself. Each drag step invalidates with erasing requested, so a
    // separate erase would flicker under the moving cable.
    case WM_ERASEBKGND:
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wParam itself, so they are masked off: 0xF063 still
        // counts as SC_CLOSE (0xF060). Closing only hides the window, which keeps its record and
        // matrix for the next showing.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            ShowWindow(window, SW_HIDE);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
        if (editable) {
            record->Matrix->RouteMatrix_OnLButtonDown(x, y);
        }
        return 0;
    case WM_MOUSEMOVE:
        // wParam is nonzero while a button or modifier key is down. The live limits lie one pixel
        // inside the matrix's BandRect of 40 to 310 by 40 to 450; beyond them, at x = 320 for
        // example, the cable stays where it was last drawn.
        if (editable && wParam != 0 && (!live || (x >= 41 && x <= 309 && y >= 41 && y <= 449))) {
            record->Matrix->RouteMatrix_OnDragMove(x, y);
        }
        return 0;
    case WM_LBUTTONUP:
        if (editable) {
            // The release has to finish first, since it writes the new connection into the table
            // that the owner then sends. A press may already have lifted a cable, and that change
            // too is reported only now.
            record->Matrix->RouteMatrix_OnLButtonUp(x, y);
            NotifyOwner(window, record->Id, 0);
        }
        return 0;
    case WM_COMMAND: {
        const UINT command = LOWORD(wParam);
        if (!editable) {
            return 0;
        }
        if (command >= IDC_NROUTE_ROW && command < IDC_NROUTE_ROW + 3) {
            OnRowToggle(window, record, static_cast<int>(command - IDC_NROUTE_ROW));
        } else if (!live) {
            return 0;
        } else if (command == IDM_NROUTE_RESET) {
            if (MessageBoxW(nullptr, _CRT_WIDE("Are you sure ?"), _CRT_WIDE("Reset NexaROUTE settings"),
                            MB_OKCANCEL) == IDOK) {
                record->Matrix->RouteMatrix_Reset();
                // Reset is the one change reported with 1 as the last argument; the other calls
                // pass 0.
                NotifyOwner(window, record->Id, 1);
                // RouteMatrix_Reset changes the tables without invalidating anything, so hiding
                // and showing the window is what gets it repainted.
                ShowWindow(window, SW_HIDE);
                ShowWindow(window, SW_SHOW);
            }
        }
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

HWND CreateNrouteAdvance(HINSTANCE instance, HWND owner, UINT_PTR id, int x, int y, int narrowCount,
                         int wideCount, const WCHAR* background, const WCHAR* highlighted,
                         const WCHAR* normal, CTL_ROUTE_ENTRY (*tables)[ROUTE_CHANNELS]) {
    HBITMAP picture = LoadCachedBitmap(instance, background);
    HBITMAP jackLit = LoadCachedBitmap(instance, highlighted);
    HBITMAP jackNormal = LoadCachedBitmap(instance, normal);
    const SIZE size = PopupWithMenuSize(BitmapSize(picture));
    HMENU menu = ResetMenuBar(IDM_NROUTE_RESET);
    HWND window =
        CreateWindowExW(0, _CRT_WIDE("Tyx_NrouteAdvanceClass"), _CRT_WIDE("NexaROUTE"),
                        WS_POPUPWINDOW | WS_DLGFRAME, x, y, size.cx, size.cy, owner, menu, instance, nullptr);
    // A menu belongs to its window only once the window exists, so after a failure it must be
    // destroyed here.
    if (window == nullptr) {
        if (menu != nullptr) {
            DestroyMenu(menu);
        }
        return nullptr;
    }
    // Each x is the matrix origin 41 plus the group's offset in RouteLayoutAdvance: 41 + 48 = 89,
    // 41 + 135 = 176, 41 + 183 = 224. Moving the origin or an offset means changing these as well.
    static const POINT kToggles[3] = {{89, 37}, {176, 37}, {224, 37}};
    // The matrix is built for 4 and 6 jacks, while the counts passed in are only kept in the
    // record. Fill takes the wide count first, the matrix the narrow one. The matrix keeps
    // pointers into tables, so the array must outlive the window.
    Fill(window, instance, id, wideCount, narrowCount, jackLit, jackNormal, picture,
         new (std::nothrow) CRouteMatrix(window, 4, 6, 41, 52, jackLit, jackNormal, &tables[0][0]), kToggles,
         _CRT_WIDE("NR_BTN_F"), _CRT_WIDE("NR_BTN_N"));
    return window;
}

HWND CreateNroute(HINSTANCE instance, HWND owner, UINT_PTR id, int n, const WCHAR* background,
                  const WCHAR* highlighted, const WCHAR* normal, CTL_ROUTE_ENTRY (*tables)[ROUTE_CHANNELS]) {
    HBITMAP picture = LoadCachedBitmap(instance, background);
    HBITMAP jackLit = LoadCachedBitmap(instance, highlighted);
    HBITMAP jackNormal = LoadCachedBitmap(instance, normal);
    const SIZE size = BitmapSize(picture);
    // Stays all zero without an owner, which puts the window at (0, 0). An owner spanning x from
    // 300 to 900 gives (300 + 900) / 3 = 400.
    RECT ownerRect = {};
    if (owner != nullptr) {
        GetWindowRect(owner, &ownerRect);
    }
    const int width = size.cx + 2 * GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXFRAME);
    const int height = size.cy + 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYFRAME) +
                       GetSystemMetrics(SM_CYCAPTION);
    HWND window = CreateWindowExW(0, _CRT_WIDE("Tyx_NrouteClass"), _CRT_WIDE("NexaROUTE(R)-3.0"),
                                  WS_POPUPWINDOW | WS_DLGFRAME, (ownerRect.left + ownerRect.right) / 3,
                                  (ownerRect.top + ownerRect.bottom) / 3, width, height, owner, nullptr,
                                  instance, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    // Each x is 5 left of its source jacks: 28 + 87 - 5 = 110, and likewise 197 and 284.
    static const POINT kToggles[3] = {{110, 51}, {197, 51}, {284, 51}};
    Fill(window, instance, id, n, n, jackLit, jackNormal, picture,
         new (std::nothrow) CRouteMatrix(window, n, 28, 53, jackLit, jackNormal, &tables[0][0]), kToggles,
         _CRT_WIDE("NROUTEMUTE_F"), _CRT_WIDE("NROUTEMUTE"));
    return window;
}

// The editing switch has to be caught before RouteWindowProc, which drops every command while
// editing is off; otherwise editing could never be turned on again.
LRESULT CALLBACK NrouteAdvanceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    NrouteAdvanceData* record = Record(window);
    if (message == WM_COMMAND && record != nullptr) {
        // The editing switch: the only commands that work while editing is off.
        const UINT command = LOWORD(wParam);
        if (command == IDM_NROUTE_EDIT_OFF || command == IDM_NROUTE_EDIT_ON) {
            SetEditing(window, record, command == IDM_NROUTE_EDIT_ON ? 1 : 0);
            return 0;
        }
    }
    return RouteWindowProc(window, message, wParam, lParam, TRUE);
}

// This variant never calls SetEditing, so Editing keeps the 1 that Fill gave it.
LRESULT CALLBACK NrouteProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return RouteWindowProc(window, message, wParam, lParam, FALSE);
}
