// The toolkit bench: parent window, notification record, a user's input and pixel reads.
#include "toolkit_fixture.h"

#include <deque>

namespace toolkit_test {

namespace {

// Null outside the span from Begin to End, so ParentProc and TakeNotes both check it before use.
std::vector<Note> *g_notes = nullptr;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_COMMAND:
  case WM_VSCROLL:
  case WM_HSCROLL:
  case WM_LBUTTONDBLCLK:
    // For commands and scrolls a nonzero lParam names the sending control; menus and the window's
    // own scroll bars send zero. Recorded messages stop here, the rest get default handling.
    if (g_notes && lParam != 0) {
      g_notes->push_back({message, wParam, lParam});
      return 0;
    }
    break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

const WCHAR kParentClass[] = TEXT("ToolkitTestParent");

} // namespace

void ToolkitTest::Begin() {
  instance_ = GetModuleHandleW(nullptr);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = ParentProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kParentClass;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  RegisterClassW(&wc);
  RegisterTyxClasses(instance_);
  SetWheelStep(8);
  SetPanelBackground(LoadCachedBitmap(instance_, TEXT("IDB_BACK2")));
  parent_ = CreateWindowExW(0, kParentClass, TEXT("toolkit test"), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                            640, 360, nullptr, nullptr, instance_, nullptr);
  ASSERT_NE(parent_, nullptr);
  SetForegroundWindow(parent_);
  g_notes = new std::vector<Note>();
  // Creating and activating the window queues messages. They are handled and the records emptied,
  // so a test sees only what it caused itself.
  Pump();
  TakeNotes();
  TakeMessageBoxes();
}

// The window is made on first use and kept until End. It lies outside the parent's 640 x 360 area,
// so it does not cover the controls.
void ToolkitTest::OtherWindowToForeground() {
  if (!other_)
    other_ = CreateWindowExW(0, kParentClass, TEXT("another program"), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700,
                             420, 200, 100, nullptr, nullptr, instance_, nullptr);
  ASSERT_NE(other_, nullptr);
  SetForegroundWindow(other_);
  Pump();
  ASSERT_EQ(GetForegroundWindow(), other_);
}

void ToolkitTest::End() {
  // Windows go before their classes, since a class cannot be unregistered while a window of it
  // exists. The notes are deleted only after the last pump, which may still deliver messages to
  // ParentProc.
  if (other_) DestroyWindow(other_);
  other_ = nullptr;
  if (parent_) DestroyWindow(parent_);
  Pump();
  delete g_notes;
  g_notes = nullptr;
  UnregisterTyxClasses();
  UnregisterClassW(kParentClass, instance_);
  SetPanelBackground(nullptr);
}

void ToolkitTest::RunSteps(const std::function<void()> &steps) {
#if defined(_WIN32)
  steps();
#else
  RunApp(steps);
#endif
}

void ToolkitTest::Pump() {
  MSG msg;
  // Returns once the queue is empty instead of waiting. WM_PAINT keeps coming back until the
  // window validates its update region, so a control that never does would hang the loop.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::vector<Note> ToolkitTest::TakeNotes() {
  Pump();
  std::vector<Note> notes;
  // Swapping hands over the notes and leaves the record empty, so each call returns only what
  // arrived since the last one.
  if (g_notes) notes.swap(*g_notes);
  return notes;
}

COLORREF ToolkitTest::PixelAt(HWND window, int x, int y) {
  Pump();
  // Forces any pending paint before the read, so tests of immediate drawing must use GetDC and
  // GetPixel themselves.
  UpdateWindow(window);
  Pump();
  HDC dc = GetDC(window);
  COLORREF colour = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return colour;
}

COLORREF ToolkitTest::BitmapPixel(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The bitmap must not be selected into another DC at this point, or the selection fails and the
  // pixel comes from the DC's default bitmap.
  HGDIOBJ old = SelectObject(dc, bitmap);
  COLORREF colour = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return colour;
}


} // namespace toolkit_test
