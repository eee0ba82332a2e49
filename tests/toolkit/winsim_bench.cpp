// The bench's user on the simulated machine: the scripted user's message boxes, and the
// input, GDI count and PNG of winsim's window system.
#if !defined(_WIN32)
#include "toolkit_fixture.h"

#include "gui/winsim_gui.h"

namespace toolkit_test {

std::vector<ToolkitTest::Box> ToolkitTest::TakeMessageBoxes() {
  std::vector<Box> boxes;
  for (const winsim::gui::MessageBoxRecord &r : winsim::gui::MessageBoxes())
    boxes.push_back({WString(r.Text.begin(), r.Text.end()), WString(r.Caption.begin(), r.Caption.end()), r.Type});
  winsim::gui::ClearMessageBoxes();
  return boxes;
}

} // namespace toolkit_test
#endif
