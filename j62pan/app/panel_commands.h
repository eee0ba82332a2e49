// The main window's menu commands, the check marks that follow the driver's state, and the
// About box.
#pragma once

#include <windows.h>

// Commands the window procedure takes itself (close, exit, always on top, About, block
// diagram); false for any other id.
bool OnWindowCommand(HWND window, int id);
// Every other command (WM_COMMAND), including the strips' mute toggles.
LRESULT OnCommand(HWND window, int id, HWND control);

void UpdateWheelMenu(HWND window);
void UpdateLatencyMenu(HWND window);
void UpdateSampleRateMenu(HWND window);
void UpdateBufferNumberMenu(HWND window);
void UpdateMenu40034(HWND window);
void UpdateMeterMenu(HWND window);

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
