// The bench's user on Windows (and under Wine): input through SendInput, the GDI object count
// from GetGuiResources. Message boxes and PNGs are the simulated machine's; here the tests that
// need them are left out with a filter.
#if defined(_WIN32)
#include "toolkit_fixture.h"

namespace toolkit_test {
namespace {

void SendMouse(DWORD flags, DWORD data = 0) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.mouseData = data;
  SendInput(1, &input, sizeof(INPUT));
}

POINT ScreenPoint(HWND control, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(control, &p);
  return p;
}

void SendKey(int virtualKey, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = static_cast<WORD>(virtualKey);
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof(INPUT));
}

} // namespace

void ToolkitTest::MoveTo(HWND control, int x, int y) {
  POINT p = ScreenPoint(control, x, y);
  SetCursorPos(p.x, p.y);
  Pump();
}

void ToolkitTest::PressLeft(HWND control, int x, int y) {
  MoveTo(control, x, y);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  Pump();
}

void ToolkitTest::ReleaseLeft(HWND control, int x, int y) {
  MoveTo(control, x, y);
  SendMouse(MOUSEEVENTF_LEFTUP);
  Pump();
}

void ToolkitTest::Click(HWND control, int x, int y) {
  PressLeft(control, x, y);
  ReleaseLeft(control, x, y);
}

void ToolkitTest::DoubleClick(HWND control, int x, int y) {
  Click(control, x, y);
  Click(control, x, y);
}

void ToolkitTest::Wheel(HWND control, int x, int y, int delta) {
  MoveTo(control, x, y);
  SendMouse(MOUSEEVENTF_WHEEL, static_cast<DWORD>(delta));
  Pump();
}

void ToolkitTest::Key(int virtualKey) {
  SendKey(virtualKey, false);
  SendKey(virtualKey, true);
  Pump();
}

void ToolkitTest::ShiftDown(bool down) {
  SendKey(VK_SHIFT, !down);
  Pump();
}

DWORD ToolkitTest::GdiObjects() { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); }

std::vector<ToolkitTest::Box> ToolkitTest::TakeMessageBoxes() { return {}; }

bool ToolkitTest::SavePng(HWND, const std::string &) { return false; }

} // namespace toolkit_test
#endif
