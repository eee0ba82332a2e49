// The toolkit tests' bench: a top-level parent window in the foreground that records every
// notification its controls post, the toolkit registered with this image's resources (the
// panel's artwork) and the panel picture set, plus a user's input and pixel reads.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "toolkit.h"

#if !defined(_WIN32)
#include "gui_fixture.h" // the bench's machine with the program's process
#endif

namespace toolkit_test {

using WString = std::basic_string<WCHAR>;

// A wide text for a failure message (ASCII texts only).
inline std::string Narrow(const WCHAR *text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// One message the parent received from a control.
struct Note {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

#if defined(_WIN32)
using BenchTest = ::testing::Test;
#else
using BenchTest = guitest::GuiTest;
#endif

// Each test runs its steps as the panel's program: on a thread of its process (on Windows,
// the test's own thread), between Begin and End.
class ToolkitTest : public BenchTest {
protected:
  template <class Steps> void InApp(Steps steps) {
    RunSteps([&] {
      Begin();
      if (!::testing::Test::HasFatalFailure()) steps();
      End();
    });
  }
  // Registers the toolkit with this image, sets the panel picture, makes the parent window.
  virtual void Begin();
  // Destroys the parent and unregisters the toolkit.
  virtual void End();

  HINSTANCE instance() const { return instance_; }
  HWND parent() const { return parent_; }

  // Runs the thread's messages until none is left (posted notifications, paints, timers).
  void Pump();
  // The notifications the parent received since the last call, in order.
  std::vector<Note> TakeNotes();

  // A user's input, in the control's client coordinates: the pointer moves there (with the
  // buttons or keys held as in `keys`), presses, releases, clicks, turns the wheel, types.
  void MoveTo(HWND control, int x, int y);
  void PressLeft(HWND control, int x, int y);
  void ReleaseLeft(HWND control, int x, int y);
  void Click(HWND control, int x, int y);
  void DoubleClick(HWND control, int x, int y);
  void Wheel(HWND control, int x, int y, int delta);
  void Key(int virtualKey);
  void ShiftDown(bool down);
  // Another program's window, away from the parent, becomes the foreground window (the parent
  // stays visible); SetForegroundWindow(parent()) brings the parent back.
  void OtherWindowToForeground();

  // What the window shows at a client point, after every pending paint.
  COLORREF PixelAt(HWND window, int x, int y);
  // A pixel of a bitmap (through a memory context).
  static COLORREF BitmapPixel(HBITMAP bitmap, int x, int y);
  // The process's live GDI objects.
  static DWORD GdiObjects();

  // Message boxes the scripted user has seen since the last call (their texts and captions).
  struct Box {
    WString text, caption;
    UINT type;
  };
  std::vector<Box> TakeMessageBoxes();

  // Saves a window as a PNG (for looking at what it shows).
  bool SavePng(HWND window, const std::string &path);

private:
  void RunSteps(const std::function<void()> &steps);
  HINSTANCE instance_ = nullptr;
  HWND parent_ = nullptr;
  HWND other_ = nullptr;
};

// The window's client area is width x height.
inline ::testing::AssertionResult HasClientSize(HWND window, int width, int height) {
  RECT r = {};
  GetClientRect(window, &r);
  if (r.right == width && r.bottom == height) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "client area " << r.right << " x " << r.bottom;
}

// Colour distance check: pictures are exact, so most comparisons are equalities.
inline bool SameColour(COLORREF a, COLORREF b) { return a == b; }

} // namespace toolkit_test
