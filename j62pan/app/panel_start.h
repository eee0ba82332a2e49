// The start-up rules of the panel's shell that need no window: the "/default" argument, the
// window position from stored values, the captions.
#pragma once

#include <windows.h>

// 1 when the command line holds exactly the program and one argument equal to "/default"
// (case-sensitive, whole string).
int IsDefaultAtStart(LPCWSTR commandLine);

// The program's module instance, kept first thing at start; PanelModule answers it, or the
// program's module handle before then.
extern HINSTANCE PanelInstance;
inline HINSTANCE PanelModule() { return PanelInstance ? PanelInstance : GetModuleHandleW(NULL); }

// The window's x (or y): the stored value when it was found and lies in 0..screen - size, else
// centred ((screen - size) / 2).
int ChooseWindowCoordinate(bool stored, int value, int screen, int size);

// "J62 v%d.%d" from a driver version (bits 63..48 and 47..32) into 100 characters.
void FormatDriverTitle(ULONGLONG driverVersion, WCHAR title[100]);
// "%s (F/W V %d.%d.%d )" with the firmware version (major << 16 | minor << 8 | patch), or
// 1.0.0 when it is 0.
void FormatFirmwareCaption(const WCHAR* title, int firmware, WCHAR caption[100]);
// "%s Disable".
void FormatDisabledCaption(const WCHAR* title, WCHAR caption[100]);

// The caption base: "J62 v%d.%d" from the installed driver ("J62 Controller driver" of "QVD")
// of a device that ever exposed the interface class, else string resource 1 ("J62 v4.0"); a
// title once found stays. TRUE when this call found one.
extern WCHAR WindowTitle[100];
extern bool TitleFromDriver;
BOOL DriverVersionTitle(const GUID& classGuid);
const WCHAR* RefreshWindowTitle();
