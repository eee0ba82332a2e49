// The bench's user on the simulated machine: a user's hands, the scripted user's message
// boxes, the process's live GDI objects and window PNGs, from winsim's window system.
#if !defined(_WIN32)
#include "toolkit_fixture.h"

#include "gui/winsim_gui.h"
#include "test_output.h"

namespace toolkit_test {

namespace gui = winsim::gui;

// Turns each input step of a test into calls on the simulated window system, then pumps the
// thread's messages so that the control has reacted when the step returns. The button and wheel
// calls carry no position of their own, so those steps first place the pointer through MoveTo. The
// remaining functions read the simulated machine's records.
void ToolkitTest::MoveTo(HWND control, int x, int y) {
  gui::MoveMouse(control, x, y);
  Pump();
}

void ToolkitTest::PressLeft(HWND control, int x, int y) {
  MoveTo(control, x, y);
  gui::ButtonDown();
  Pump();
}

void ToolkitTest::ReleaseLeft(HWND control, int x, int y) {
  MoveTo(control, x, y);
  gui::ButtonUp();
  Pump();
}

void ToolkitTest::Click(HWND control, int x, int y) {
  PressLeft(control, x, y);
  ReleaseLeft(control, x, y);
}

void ToolkitTest::DoubleClick(HWND control, int x, int y) {
  gui::DoubleClick(control, x, y);
  Pump();
}

void ToolkitTest::Wheel(HWND control, int x, int y, int delta) {
  MoveTo(control, x, y);
  gui::Wheel(delta);
  Pump();
}

void ToolkitTest::Key(int virtualKey) {
  gui::PressKey(static_cast<UINT>(virtualKey));
  Pump();
}

void ToolkitTest::ShiftDown(bool down) {
  if (down)
    gui::KeyDown(VK_SHIFT);
  else
    gui::KeyUp(VK_SHIFT);
  Pump();
}

// Counts the objects of the process that the simulated machine knows as "app".
DWORD ToolkitTest::GdiObjects() { return static_cast<DWORD>(gui::GdiObjectCount("app")); }

// The records are cleared once copied, so the next call returns only boxes shown after this one.
std::vector<ToolkitTest::Box> ToolkitTest::TakeMessageBoxes() {
  std::vector<Box> boxes;
  for (const gui::MessageBoxRecord &r : gui::MessageBoxes())
    boxes.push_back({WString(r.Text.begin(), r.Text.end()), WString(r.Caption.begin(), r.Caption.end()), r.Type});
  gui::ClearMessageBoxes();
  return boxes;
}

bool ToolkitTest::SavePng(HWND window, const std::string &path) { return gui::SaveWindowPng(window, j62test::TestOutputPath(path)); }

} // namespace toolkit_test
#endif
