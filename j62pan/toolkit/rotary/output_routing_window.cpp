// Tyx_OutputRoutingClass: the popup "NexaROUTE Routing" that edits a caller's map of output
// rows to channels with an up and a down button per row, a number label per row and a link
// toggle that makes pairs of rows move together. It tells its owner with WM_COMMAND.
#include "rotary_controls.h"
#include "rotary_math.h"
#include "toolkit.h"
#include "window_support.h"

namespace {

OutputRoutingData* Record(HWND window) {
    return RecordOf<OutputRoutingData>(window);
}

void Notify(HWND window, const OutputRoutingData* popup) {
    NotifyOwner(window, popup->Id, 0);
}

// "%d" of a number into text (at least 12 characters).
void FormatNumber(int value, WCHAR* text) {
    // The digits are collected from the lowest up. The longest result, -2147483648, takes 11
    // characters and a terminator, which is where the minimum of 12 comes from.
    WCHAR digits[12];
    int count = 0;
    // Negating in unsigned arithmetic also works for the smallest int, whose positive counterpart
    // does not fit an int.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // The body runs at least once, so 0 yields "0" and not an empty text.
    do {
        digits[count++] = static_cast<WCHAR>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int at = 0;
    if (value < 0) {
        text[at++] = '-';
    }
    // Reading the digits backwards restores their order: 407 was collected as 7, 0, 4.
    while (count > 0) {
        text[at++] = digits[--count];
    }
    text[at] = 0;
}

// The map counts channels from 0 and the label from 1, so a stored 0 is shown as 1.
void ShowNumber(const OutputRoutingData* popup, int row) {
    WCHAR text[12];
    FormatNumber(popup->Map[row] + 1, text);
    if (popup->Numbers[row] != nullptr) {
        SendMessageW(popup->Numbers[row], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    }
}

void ShowRowButtons(const OutputRoutingData* popup, int row, int show) {
    if (popup->UpButtons[row] != nullptr) {
        ShowWindow(popup->UpButtons[row], show);
    }
    if (popup->DownButtons[row] != nullptr) {
        ShowWindow(popup->DownButtons[row], show);
    }
}

// The background follows the link: the linked picture while linked, the unlinked one otherwise.
void SetLinked(OutputRoutingData* popup, int linked) {
    // The pictures are swapped only when the state really changes; a second call with the same
    // value would otherwise show the wrong one. The values are compared as numbers, so pass 0 or
    // 1.
    if (popup->Linked != linked) {
        HBITMAP shown = popup->Background;
        popup->Background = popup->SecondBackground;
        popup->SecondBackground = shown;
    }
    popup->Linked = linked;
}

// The map changes first and the labels follow. A step refused at either end leaves both alone, but
// the owner is notified all the same.
void OnStep(HWND window, OutputRoutingData* popup, int button, int delta) {
    int even = 0;
    int odd = 0;
    if (OutputRouting_Step(popup->Map, popup->Rows, popup->Linked, button, delta) &&
        OutputRouting_Rows(popup->Rows, popup->Linked, button, &even, &odd)) {
        ShowNumber(popup, even);
        // For a row that moves alone both indexes are equal, and its label is written once.
        if (odd != even) {
            ShowNumber(popup, odd);
        }
    }
    Notify(window, popup);
}

void OnLink(HWND window, OutputRoutingData* popup) {
    SetLinked(popup, popup->Linked == 0 ? 1 : 0);
    // While linked, the odd rows lose their buttons because the even row's buttons move the pair.
    // With 5 rows, rows 1 and 3 are hidden and row 4 keeps its own. The map stays as it is, so a
    // pair need not hold neighbouring channels.
    for (int row = 1; row < popup->Rows; row += 2) {
        ShowRowButtons(popup, row, popup->Linked ? SW_HIDE : SW_SHOW);
    }
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    if (popup->Link != nullptr) {
        // The popup's Linked value decides: the toggle flipped its own state on the click, and
        // this message sets it to match and repaints it.
        SendMessageW(popup->Link, BM_SETCHECK, popup->Linked, 0);
    }
    Notify(window, popup);
}

void OnReset(HWND window, OutputRoutingData* popup) {
    // Any answer but OK leaves the map, the link and the labels untouched.
    if (MessageBoxW(nullptr, _CRT_WIDE("Are you sure ?"), _CRT_WIDE("Reset output channels"), MB_OKCANCEL) !=
        IDOK) {
        return;
    }
    for (int row = 0; row < popup->Rows; ++row) {
        // Reset writes the identity straight into the caller's array: row 3 goes to channel 3,
        // labelled 4.
        popup->Map[row] = row;
        ShowNumber(popup, row);
        // The odd rows may have been hidden by the link, so every row gets its buttons back.
        ShowRowButtons(popup, row, SW_SHOW);
    }
    SetLinked(popup, 0);
    if (popup->Link != nullptr) {
        SendMessageW(popup->Link, BM_SETCHECK, 0, 0);
    }
    Notify(window, popup);
    // Hiding and showing again makes the popup and its children redraw, and WM_SHOWWINDOW rewrites
    // the labels from the map.
    ShowWindow(window, SW_HIDE);
    ShowWindow(window, SW_SHOW);
}

void OnPaint(HWND window, const OutputRoutingData* popup) {
    PAINTSTRUCT paint;
    // BeginPaint and EndPaint run even when there is nothing to draw. Without them the region
    // would stay invalid and WM_PAINT would keep coming.
    HDC dc = BeginPaint(window, &paint);
    if (popup != nullptr && dc != nullptr && popup->Background != nullptr) {
        RECT client;
        GetClientRect(window, &client);
        MemoryFrame frame(dc, client.right, client.bottom);
        BlitPicture(frame.Dc(), 0, 0, client.right, client.bottom, popup->Background);
        frame.CopyTo(dc);
    }
    EndPaint(window, &paint);
}

} // namespace

// The popup keeps the map pointer and writes through it, so the array must outlive the window and
// hold an entry for each row used.
HWND CreateOutputRouting(HINSTANCE instance, HWND owner, UINT_PTR id, int x, int y, int linkX, int linkY,
                         int rows, const WCHAR* linkedBackground, const WCHAR* unlinkedBackground,
                         const WCHAR* extra1, const WCHAR* extra2, int* map) {
    HBITMAP linkedPicture = LoadCachedBitmap(instance, linkedBackground);
    HBITMAP unlinkedPicture = LoadCachedBitmap(instance, unlinkedBackground);
    HBITMAP extraPicture1 = LoadCachedBitmap(instance, extra1);
    HBITMAP extraPicture2 = LoadCachedBitmap(instance, extra2);
    // The window is sized from the linked picture, and the unlinked one is drawn into the same
    // client area.
    const SIZE size = PopupWithMenuSize(BitmapSize(linkedPicture));
    HMENU menu = ResetMenuBar(IDM_OUTPUT_ROUTING_RESET);
    HWND window =
        CreateWindowExW(0, _CRT_WIDE("Tyx_OutputRoutingClass"), _CRT_WIDE("NexaROUTE Routing"),
                        WS_POPUPWINDOW | WS_DLGFRAME, x, y, size.cx, size.cy, owner, menu, instance, nullptr);
    if (window == nullptr) {
        // A window takes over its menu only when creation succeeds, so after a failure the menu is
        // destroyed here.
        if (menu != nullptr) {
            DestroyMenu(menu);
        }
        return nullptr;
    }
    OutputRoutingData* popup = Record(window);
    if (popup == nullptr) {
        return window;
    }
    // The record holds eight rows; a map is needed for any.
    const int count =
        map == nullptr ? 0
                       : (rows < 0 ? 0 : (rows > OUTPUT_ROUTING_MAX_ROWS ? OUTPUT_ROUTING_MAX_ROWS : rows));
    popup->Id = id;
    popup->Rows = count;
    popup->Extra[0] = extraPicture1;
    popup->Extra[1] = extraPicture2;
    // SetLinked only swaps these two, so the starting order must match Linked being 0: the
    // unlinked picture in front.
    popup->Background = unlinkedPicture;
    popup->SecondBackground = linkedPicture;
    popup->Map = map;
    popup->Linked = 0;
    popup->Link = CreateTogle(instance, window, IDC_OUTPUT_ROUTING_LINK, linkX, linkY,
                              _CRT_WIDE("OUTPUT_ROUTING_LINK_OFF"), _CRT_WIDE("OUTPUT_ROUTING_LINK_ON"));
    for (int row = 0; row < count; ++row) {
        // Rows are 23 pixels apart from 34, so row 7 sits at 195. From left to right come the down
        // button, the number and the up button.
        const int rowY = 34 + 23 * row;
        // Both states use the same picture, so the toggle looks like a plain push button. The row
        // is coded in its id.
        popup->UpButtons[row] = CreateTogle(instance, window, IDC_OUTPUT_ROUTING_UP + row, 92, rowY,
                                            _CRT_WIDE("OUTPUT_ROUTING_UP"), _CRT_WIDE("OUTPUT_ROUTING_UP"));
        // A channel past the last row falls back to the row's own number, in the caller's array:
        // with 4 rows, map[2] = 6 becomes 2.
        if (map[row] >= count) {
            map[row] = row;
        }
        // Made by the label factory, so its record holds its colours and number from the start.
        WCHAR text[12];
        FormatNumber(map[row] + 1, text);
        popup->Numbers[row] =
            CreateSmallText(instance, window, IDC_OUTPUT_ROUTING_NUMBER + row, 70, rowY, 20, 23,
                            OUTPUT_ROUTING_TEXT_COLOUR, OUTPUT_ROUTING_BACK_COLOUR, text);
        popup->DownButtons[row] =
            CreateTogle(instance, window, IDC_OUTPUT_ROUTING_DOWN + row, 48, rowY,
                        _CRT_WIDE("OUTPUT_ROUTING_DOWN"), _CRT_WIDE("OUTPUT_ROUTING_DOWN"));
    }
    return window;
}

LRESULT CALLBACK OutputRoutingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        return AttachRecord<OutputRoutingData>(window);
    }
    OutputRoutingData* popup = Record(window);
    switch (message) {
    case WM_DESTROY:
        DetachRecord(window); // the pictures belong to the cache, the children go with the window
        return 0;
    case WM_ERASEBKGND:
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS;
    case WM_PAINT:
        OnPaint(window, popup);
        return 0;
    case WM_LBUTTONDOWN:
        return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself, so they are masked off. Closing
        // only hides the popup, and its record and link state survive until it is shown again.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            ShowWindow(window, SW_HIDE);
            return 0;
        }
        break;
    default:
        break;
    }
    if (popup == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    // The caller may have changed the map while the popup was hidden, so the labels are read from
    // it again.
    case WM_SHOWWINDOW:
        for (int row = 0; row < popup->Rows; ++row) {
            ShowNumber(popup, row);
        }
        return 0;
    case WM_LBUTTONUP:
        Notify(window, popup);
        return 0;
    case WM_COMMAND: {
        const int command = LOWORD(wParam);
        // The row is the distance from the first id, so 0x1892 is the up button of row 2. Testing
        // against Rows ignores ids without a row, and the ranges cannot meet with at most 8 rows.
        if (command >= IDC_OUTPUT_ROUTING_UP && command < IDC_OUTPUT_ROUTING_UP + popup->Rows) {
            OnStep(window, popup, command - IDC_OUTPUT_ROUTING_UP, 1);
        } else if (command >= IDC_OUTPUT_ROUTING_DOWN && command < IDC_OUTPUT_ROUTING_DOWN + popup->Rows) {
            OnStep(window, popup, command - IDC_OUTPUT_ROUTING_DOWN, -1);
        } else if (command == IDC_OUTPUT_ROUTING_LINK) {
            OnLink(window, popup);
        } else if (command == IDM_OUTPUT_ROUTING_RESET) {
            OnReset(window, popup);
        }
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
