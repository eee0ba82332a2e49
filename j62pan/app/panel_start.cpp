/*
 * Works out what the panel needs to know at its start: whether defaults were asked for, where the
 * window goes and what its captions say. The formatting functions write into buffers of 100
 * characters and cut longer text. DriverVersionTitle searches the installed drivers and leaves its
 * result in WindowTitle, on which the firmware and disabled captions are built. TitleFromDriver
 * records a success, so a later search that finds nothing keeps the title.
 */
#include "panel_start.h"

#include <setupapi.h>
#include <shellapi.h>
#include <string.h>

#include "j62_control.h"

#include <stdio.h>

namespace {

bool Equal(const WCHAR* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (*a != (WCHAR)(unsigned char)*b) return false;
    // Both texts must end together, so "/defaults" or "/def" does not match "/default".
    return *a == 0 && *b == 0;
}

// Copies a narrow text and a wide prefix into at most 100 characters with the terminator.
void Compose(const WCHAR* prefix, const char* suffix, WCHAR out[100]) {
    size_t n = 0;
    for (; prefix && prefix[n] && n < 99; ++n) out[n] = prefix[n];
    for (size_t i = 0; suffix[i] && n < 99; ++i) out[n++] = (WCHAR)(unsigned char)suffix[i];
    out[n] = 0;
}

} // namespace

int IsDefaultAtStart(LPCWSTR commandLine) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(commandLine, &count);
    if (!args) return 0;
    // The program itself is args[0], so a count of 2 means one argument.
    const int result = count == 2 && Equal(args[1], "/default") ? 1 : 0;
    LocalFree(args);
    return result;
}

int ChooseWindowCoordinate(bool stored, int value, int screen, int size) {
    // With a screen of 1920 and a size of 600, stored values 0 to 1320 are kept, while 1400 gives
    // (1920 - 600) / 2 = 660.
    if (stored && value >= 0 && value <= screen - size) return value;
    return (screen - size) / 2;
}

void FormatDriverTitle(ULONGLONG driverVersion, WCHAR title[100]) {
    char text[100];
    // 0x0005000200000000 gives "J62 v5.2"; the lower 32 bits are not shown.
    snprintf(text, sizeof(text), "J62 v%d.%d", (int)((driverVersion >> 48) & 0xFFFF),
             (int)((driverVersion >> 32) & 0xFFFF));
    Compose(NULL, text, title);
}

void FormatFirmwareCaption(const WCHAR* title, int v, WCHAR caption[100]) {
    char text[64];
    // 0x010203 is shown as 1.2.3.
    if (v) snprintf(text, sizeof(text), " (F/W V %d.%d.%d )", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    else snprintf(text, sizeof(text), " (F/W V %d.%d.%d )", 1, 0, 0);
    Compose(title, text, caption);
}

void FormatDisabledCaption(const WCHAR* title, WCHAR caption[100]) { Compose(title, " Disable", caption); }

HINSTANCE PanelInstance = NULL;
WCHAR WindowTitle[100];
bool TitleFromDriver = false;

namespace {

bool WideEquals(const WCHAR* a, const char* b) { return Equal(a, b); }

void LoadFallbackTitle() {
    if (LoadStringW(PanelModule(), 1, WindowTitle, 100) > 0) return;
    Compose(NULL, "J62 v4.0", WindowTitle); // the text of string resource 1
}

} // namespace

BOOL DriverVersionTitle(const GUID& classGuid) {
    BOOL found = FALSE;
    // DIGCF_PRESENT is left out, so devices that are not plugged in are searched too.
    HDEVINFO set = SetupDiGetClassDevsW(&classGuid, NULL, NULL, DIGCF_DEVICEINTERFACE);
    if (set != INVALID_HANDLE_VALUE) {
        for (DWORD device = 0;; ++device) {
            SP_DEVINFO_DATA data;
            memset(&data, 0, sizeof(data));
            data.cbSize = sizeof(data);
            if (!SetupDiEnumDeviceInfo(set, device, &data)) break;
            if (!SetupDiBuildDriverInfoList(set, &data, SPDIT_COMPATDRIVER)) break;
            for (DWORD index = 0;; ++index) {
                SP_DRVINFO_DATA_V2_W info;
                memset(&info, 0, sizeof(info));
                info.cbSize = sizeof(info);
                if (!SetupDiEnumDriverInfoW(set, &data, SPDIT_COMPATDRIVER, index, &info)) break;
                const bool maker = WideEquals(info.MfgName, "QVD") || WideEquals(info.ProviderName, "QVD");
                // The search goes on after a match, so the last matching driver sets the title.
                if (maker && WideEquals(info.Description, "J62 Controller driver")) {
                    FormatDriverTitle(info.DriverVersion, WindowTitle);
                    TitleFromDriver = true;
                    found = TRUE;
                }
            }
        }
    }
    if (!TitleFromDriver) LoadFallbackTitle();
    if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
    return found;
}

const WCHAR* RefreshWindowTitle() {
    DriverVersionTitle(GUID_CONTROL_INTERFACE);
    return WindowTitle;
}
