// J62Pan as the machine runs it: a user process whose first thread loads the program image
// (J62Pan.so in the images folder) and runs its wWinMain with the process's command line.
//
//   j62sim::PanelProgram panel = j62sim::StartPanel(u"/default");
//   machine.Advance(5000);           // timers, polls and messages run in machine time
//   panel.Quit();                    // WM_CLOSE to the main window: the program ends
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <memory>
#include <string>

#include <windows.h>

#include "user_process.h"

namespace j62sim {

struct PanelProgram {
    UserProcess process;
    UserThread main;
    std::shared_ptr<int> exitCode; // wWinMain's result once main has ended

    // The main window of this process (class "J62 Class"), or null.
    HWND Window() const;
    // WM_CLOSE to the main window, then the process ends.
    void Quit(uint64_t maxFrames = 1000000);
    // Waits for wWinMain to return; its result (-1 when it still runs).
    int Wait(uint64_t maxFrames = 1000000);
};

// Starts the panel; `arguments` follow "J62Pan.exe " on its command line.
PanelProgram StartPanel(const std::u16string& arguments = {}, const winsim::user::ProcessOptions& options = {},
                        const std::string& image = {});

} // namespace j62sim
