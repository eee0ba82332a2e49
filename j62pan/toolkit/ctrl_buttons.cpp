// The three buttons of the CWndBase family: CCtrlTextBtn (a text on a coloured field),
// CCtrlLinkBtn (an underlined link text with the hand cursor) and CCtrlImageBtn (a normal and a
// pressed picture from the bitmap cache). Each reports clicks to its parent with BN_CLICKED.
#include "wnd_base.h"

#include "toolkit.h"

namespace {

// A text fits when it needs at most 256 wide characters with its terminator; an over-long
// text is refused and the old text stays.
bool CopyIfFits(WCHAR *target, const WCHAR *source) {
  // A null source counts as an empty text, so it clears the target instead of being refused.
  if (!source) source = TEXT("");
  int n = 0;
  // The count is raised before it is tested: 255 characters leave the loop with n = 255 and pass,
  // while a 256th makes n 256 and returns before the target is touched.
  while (source[n] != 0) {
    if (++n >= WNDBASE_TEXT_CHARS) return false;
  }
  // Running to i == n copies the terminator along with the text.
  for (int i = 0; i <= n; ++i) target[i] = source[i];
  return true;
}

// The bound stops the scan at the end of the buffer, even if no terminator is found.
int Length(const WCHAR *text) {
  int n = 0;
  while (n < WNDBASE_TEXT_CHARS && text[n] != 0) ++n;
  return n;
}

// The caller owns the returned font and must delete it. The face name is copied without a length
// check, so it has to fit LOGFONTW's 32 characters with its terminator.
HFONT MakeFont(int height, int weight, BYTE underline, const WCHAR *face) {
  LOGFONTW font = {};
  font.lfHeight = height;
  font.lfWeight = weight;
  font.lfUnderline = underline;
  font.lfCharSet = ANSI_CHARSET;
  lstrcpyW(font.lfFaceName, face);
  return CreateFontIndirectW(&font);
}

} // namespace

// CCtrlTextBtn

CCtrlTextBtn::CCtrlTextBtn()
    : format(0), checkedText(0x000000), checkedBack(0xFFFFFF), normalText(0xFFFFFF),
      normalBack(0x000000), focusText(0x000000), focusBack(0xFFFFFF), font(nullptr) {
  // An empty text from the start lets painting measure and draw it before a text has been set.
  text[0] = 0;
}

CCtrlTextBtn::~CCtrlTextBtn() {
  if (font) DeleteObject(font);
  font = nullptr;
}

BOOL CCtrlTextBtn::CreateWithText(HINSTANCE instance, HWND parentWindow, int id, int x, int y,
                                  int width, int height, const WCHAR *newText, int newFormat) {
  // The text is tested first, so a refusal returns with the font, the format and the window as
  // they were.
  if (!CopyIfFits(text, newText)) return FALSE;
  // A font from an earlier call is released here, because the handle is about to be overwritten.
  if (font) DeleteObject(font);
  font = MakeFont(12, FW_BOLD, 0, TEXT("Arial"));
  format = newFormat;
  // The window comes last: text, font and format are already in place when its first paint
  // arrives.
  return CWndBase::Create(instance, parentWindow, id, x, y, width, height);
}

// The colour setters only store their values and do not repaint, so a change shows at the next
// paint.
void CCtrlTextBtn::SetCheckedColours(COLORREF textColour, COLORREF back) {
  checkedText = textColour;
  checkedBack = back;
}
void CCtrlTextBtn::SetNormalColours(COLORREF textColour, COLORREF back) {
  normalText = textColour;
  normalBack = back;
}
void CCtrlTextBtn::SetFocusColours(COLORREF textColour, COLORREF back) {
  focusText = textColour;
  focusBack = back;
}

BOOL CCtrlTextBtn::SetText(const WCHAR *newText) {
  if (!CopyIfFits(text, newText)) return FALSE;
  Repaint();
  return TRUE;
}

void CCtrlTextBtn::OnPaint(HDC hdc) {
  RECT client;
  GetClientRect(window, &client);
  // Focus outranks the check for the field colour. With the default colours an unfocused button is
  // filled black when unchecked and white when checked.
  COLORREF back = focused ? focusBack : (checked ? checkedBack : normalBack);
  HBRUSH brush = CreateSolidBrush(back);
  if (brush) {
    FillRect(hdc, &client, brush);
    DeleteObject(brush);
  }
  HGDIOBJ oldFont = font ? SelectObject(hdc, font) : nullptr;
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, checked ? checkedText : normalText);
  // DT_VCENTER works only together with DT_SINGLELINE, which the caller's format has to supply.
  DrawTextExW(hdc, text, Length(text), &client, format | DT_VCENTER, nullptr);
  // Putting the old font back leaves the button's font unselected, so the destructor or a second
  // CreateWithText can delete it.
  if (oldFont) SelectObject(hdc, oldFont);
}

LRESULT CCtrlTextBtn::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  switch (msg) {
  case WM_SETFOCUS:
  case WM_KILLFOCUS: FocusNotice(msg == WM_SETFOCUS); return 0;
  // The text goes into the object's own buffer and the message is not passed on to DefWindowProcW.
  case WM_SETTEXT: SetText(reinterpret_cast<const WCHAR *>(lParam)); return 0;
  case WM_LBUTTONDOWN: SetCapture(window); return 0;
  case WM_LBUTTONUP:
    // Capture is given up before the notice, so whatever the parent does in response starts with
    // the mouse free.
    ReleaseCapture();
    Notify(BN_CLICKED);
    return 0;
  }
  // The common handling runs after this switch, so the cases above take precedence over it.
  if (HandleCommon(msg, wParam, &result)) return result;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// CCtrlLinkBtn

CCtrlLinkBtn::CCtrlLinkBtn() : alignment(0), textColour(0xFF0000) { text[0] = 0; }

BOOL CCtrlLinkBtn::CreateWithText(HINSTANCE instance, HWND parentWindow, int id, int x, int y,
                                  int width, int height, const WCHAR *newText, int newAlignment) {
  if (!CopyIfFits(text, newText)) return FALSE;
  alignment = newAlignment;
  return CWndBase::Create(instance, parentWindow, id, x, y, width, height);
}

BOOL CCtrlLinkBtn::SetText(const WCHAR *newText) {
  if (!CopyIfFits(text, newText)) return FALSE;
  Repaint();
  return TRUE;
}

void CCtrlLinkBtn::OnPaint(HDC hdc) {
  RECT client;
  GetClientRect(window, &client);
  // Filling with the system's button face colour makes the link blend into a standard dialog
  // surface.
  HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  if (brush) {
    FillRect(hdc, &client, brush);
    DeleteObject(brush);
  }
  // The underlined font lives for one paint only. The class keeps no font member, so it must be
  // deleted below.
  HFONT linkFont = MakeFont(16, FW_BOLD, 1, TEXT("System"));
  HGDIOBJ oldFont = linkFont ? SelectObject(hdc, linkFont) : nullptr;
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, textColour);
  SetTextAlign(hdc, alignment);
  DrawTextExW(hdc, text, Length(text), &client, alignment | DT_VCENTER, nullptr);
  // The font has to leave the device context before it is deleted.
  if (oldFont) SelectObject(hdc, oldFont);
  if (linkFont) DeleteObject(linkFont);
}

LRESULT CCtrlLinkBtn::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  switch (msg) {
  // OnPaint draws nothing that depends on focus, so the flag changes without a repaint.
  case WM_SETFOCUS: focused = 1; return 0;
  case WM_KILLFOCUS: focused = 0; return 0;
  case WM_SETTEXT: SetText(reinterpret_cast<const WCHAR *>(lParam)); return 0;
  // Returning here keeps DefWindowProcW from putting the class cursor back over the hand.
  case WM_SETCURSOR: SetCursor(LoadCursorW(nullptr, IDC_HAND)); return 0;
  case WM_LBUTTONDOWN: SetCapture(window); return 0;
  case WM_LBUTTONUP:
    ReleaseCapture();
    Notify(BN_CLICKED);
    return 0;
  }
  if (HandleCommon(msg, wParam, &result)) return result;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// CCtrlImageBtn

CCtrlImageBtn::CCtrlImageBtn() : normal(nullptr), pressed(nullptr), width(0), height(0) {}

BOOL CCtrlImageBtn::CreateFromBitmaps(HINSTANCE instance, HWND parentWindow, int id, int x, int y,
                                      const WCHAR *normalName, const WCHAR *pressedName) {
  normal = LoadCachedBitmap(instance, normalName);
  pressed = LoadCachedBitmap(instance, pressedName);
  BITMAP info = {};
  // The control's size comes from the normal picture. If that picture is missing, width and height
  // keep their earlier values, which are 0 after construction.
  if (normal && GetObjectW(normal, sizeof(info), &info) == sizeof(info)) {
    width = info.bmWidth;
    height = info.bmHeight;
  }
  return CWndBase::Create(instance, parentWindow, id, x, y, width, height);
}

void CCtrlImageBtn::OnPaint(HDC hdc) {
  HDC memory = CreateCompatibleDC(hdc);
  if (!memory) return;
  HBITMAP picture = checked ? pressed : normal;
  HGDIOBJ old = picture ? SelectObject(memory, picture) : nullptr;
  // A missing picture, or one that cannot be selected, leaves the destination as it was.
  if (old) {
    BitBlt(hdc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    // A bitmap can be selected into only one device context at a time, so the cached picture must
    // be released for other controls that share it.
    SelectObject(memory, old);
  }
  DeleteDC(memory);
}

LRESULT CCtrlImageBtn::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  switch (msg) {
  case WM_SETFOCUS:
  case WM_KILLFOCUS: FocusNotice(msg == WM_SETFOCUS); return 0;
  case WM_LBUTTONDOWN:
    SetCapture(window);
    // Here checked means held down: it is set on the press, picks the pressed picture in OnPaint,
    // and is cleared on release.
    checked = 1;
    Repaint();
    return 0;
  case WM_LBUTTONUP:
    ReleaseCapture();
    // The flag is cleared only after Notify returns, so the button still counts as pressed during
    // that call.
    Notify(BN_CLICKED);
    checked = 0;
    Repaint();
    return 0;
  }
  if (HandleCommon(msg, wParam, &result)) return result;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
