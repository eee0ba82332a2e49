// The panel's shell: the program's start, its hidden main window of class "J62 Class" with the
// eight channel strips over the panel picture, the tray icon, the five timers and the
// notifications of the control interface.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "mixer_panel.h"

#define PNM_TRAYICON (WM_USER)
#define PNM_ENDPOINTVOLUME 0x3D1
#define PNM_SHOWPANEL (WM_USER + 5)
#define TRAY_ICON_ID 0x507

extern HINSTANCE PanelInstance; // the module instance (panel_start.cpp)
extern HWND MainWindow;
extern HBITMAP MainBackground;
extern NOTIFYICONDATAW TrayIconData;
extern UINT TaskbarCreatedMessage;
extern int DefaultAtStart;
extern int AlwaysOnTop;
extern HDEVNOTIFY DeviceNotification;

int PanelWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Window position and CurrentMixerState into the registry.
void SaveSettings(HWND window);

// The main window's side of the mixer panel: tray icon, timers, caption, presentation, stored
// state.
CPanelHost* MainWindowHost();
// The mixer panel with its eight channel strips on the main window, all hidden.
CMixerPanel* CreateMixerPanel(HINSTANCE instance, HWND window);
// At the program's end: the mixer panel, its strips and its endpoint table.
void DestroyMixerPanel(CMixerPanel* panel);
// The NexaROUTE window the mixer panel made (hidden until IDM_NROUTE shows it); NULL before.
HWND RoutingWindow();

// Handlers of the level meters and the endpoint link.
void OnVScroll(HWND window, HWND control);
void OnEndpointVolume(HWND window, int pair, int flow);
