// The two threads that wait on the driver's events: settings changed (nothing to do at once:
// the status block shows the change at the next poll) and device closing (the UI thread saves
// the settings and gives up its mapping of the status block before the driver takes it away).
#pragma once

#include <windows.h>

// The closing thread's request to the UI thread.
#define PNM_DEVICECLOSING (WM_USER + 6)

extern HANDLE SettingsThread;
extern HANDLE ClosingThread;

HANDLE StartSettingsEventThread();
HANDLE StartClosingEventThread();
// Withdraws the event from the driver (TRUE when it accepted) and ends the thread; a thread
// that runs is ended whatever the connection state.
BOOL StopSettingsEventThread(HANDLE thread);
BOOL StopClosingEventThread(HANDLE thread);

// PNM_DEVICECLOSING on the UI thread.
void OnDeviceClosing(HWND window);
