// The window-system tests' machine: a booted machine (virtual time) with one user process; a
// test runs its program's code on the process's threads, and a recording window procedure
// keeps the messages each window received.
#pragma once

#include <gtest/gtest.h>

#define NOMINMAX

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/winsim_gui.h"
#include "kernel/winsim_kernel.h"
#include "kernel_test_support.h"
#include "user/user_mode.h"

namespace guitest {

class GuiTest : public kerneltest::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs fn on a new thread of the process and waits for its end.
    void RunApp(const std::function<void()>& fn, uint64_t maxFrames = 100000);
    winsim::user::Process* app = nullptr;
};

// "name:MSG" lines, one per message a recorded window received (the messages in Names()).
std::vector<std::string>& Log();
std::string MessageName(UINT msg);
// A window procedure that logs "<window text or tag>:<message>" and answers DefWindowProcW.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Registers the recording class "Rec" (W form) with the image's instance.
void RegisterRecordingClass(UINT style = 0, int wndExtra = 0);
// Log lines of one message kind, in order.
std::vector<std::string> LinesOf(const std::string& msg);
std::vector<std::string> LinesOfPrefix(const std::string& prefix);

HINSTANCE Instance();
// Pumps the calling thread's messages until none is waiting (PeekMessage).
void Pump();

} // namespace guitest
