// CWndBase and CCtrlBase: the window class "WNDBASE_CLASS", its procedure that hands each
// message to the object stored in GWLP_USERDATA, and the operations the buttons share.
#include "wnd_base.h"

namespace {
const WCHAR kClassName[] = TEXT("WNDBASE_CLASS");
}

ATOM RegisterWndBaseClass(HINSTANCE instance) {
  if (!instance) return 0;
  WNDCLASSW wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WndBaseProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour index plus one stands for that colour's brush here, so there is no brush to
  // create or delete.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
  wc.lpszClassName = kClassName;
  return RegisterClassW(&wc);
}

// UnregisterClassW fails while a window of the class still exists, so the objects' windows have to
// be destroyed first.
void UnregisterWndBaseClass(HINSTANCE instance) { UnregisterClassW(kClassName, instance); }

// Creation, destruction and painting are answered here and never reach the object's WindowProc.
// Messages that arrive before WM_CREATE has stored the object, or after WM_DESTROY has cleared it,
// get the default handling.
LRESULT CALLBACK WndBaseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWndBase *object = reinterpret_cast<CWndBase *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
  case WM_CREATE: {
    auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
    if (create && create->lpCreateParams)
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return 0;
  }
  case WM_DESTROY:
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return 0;
  case WM_PAINT: {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    // BeginPaint and EndPaint run even without an object, since an unvalidated region would keep
    // bringing WM_PAINT back.
    if (object && dc) object->OnPaint(dc);
    EndPaint(hwnd, &paint);
    return 0;
  }
  }
  if (object) return object->WindowProc(hwnd, msg, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

CWndBase::CWndBase() : parent(nullptr), window(nullptr) {}

CWndBase::~CWndBase() {
  // The parent may have destroyed the window already, hence the IsWindow test. The derived part is
  // gone by now, so messages sent during DestroyWindow reach CWndBase::WindowProc and no override.
  if (window && IsWindow(window)) DestroyWindow(window);
}

BOOL CWndBase::Create(HINSTANCE instance, HWND parentWindow, int id, int x, int y, int width,
                      int height) {
  // Messages sent during this call can already reach WindowProc while the members window and
  // parent are still unset.
  window = CreateWindowExW(0, kClassName, nullptr, WS_CHILD | WS_VISIBLE, x, y, width, height,
                           parentWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                           this);
  if (!window) return FALSE;
  parent = parentWindow;
  return TRUE;
}

void CWndBase::Show(int flag) { ShowWindow(window, flag ? SW_SHOW : SW_HIDE); }

LRESULT CWndBase::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

CCtrlBase::CCtrlBase() : checked(0), focused(0) {}

void CCtrlBase::SetFocusState(int flag) {
  focused = flag;
  if (IsWindow(window)) InvalidateRect(window, nullptr, TRUE);
}

void CCtrlBase::SetCheck(int flag) {
  checked = flag;
  if (IsWindow(window)) InvalidateRect(window, nullptr, TRUE);
}

void CCtrlBase::Repaint() {
  if (window) InvalidateRect(window, nullptr, TRUE);
}

void CCtrlBase::Notify(WORD code) {
  // Only the low 16 bits of the id fit into wParam: 70000 would arrive as 4464.
  WORD id = static_cast<WORD>(GetWindowLongPtrW(window, GWLP_ID));
  PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(window));
}

void CCtrlBase::FocusNotice(bool gained) {
  focused = gained ? 1 : 0;
  Notify(gained ? BN_SETFOCUS : BN_KILLFOCUS);
  Repaint();
}

bool CCtrlBase::HandleCommon(UINT msg, WPARAM wParam, LRESULT *result) {
  *result = 0;
  switch (msg) {
  case BM_GETCHECK: *result = checked == 1 ? 1 : 0; return true;
  case BM_SETCHECK:
    // Other values leave the state as it was, yet the message still counts as handled and
    // repaints.
    if (wParam == 0 || wParam == 1) checked = static_cast<int>(wParam);
    Repaint();
    return true;
  case WM_MOUSEMOVE: SetFocus(window); return true;
  }
  return false;
}
