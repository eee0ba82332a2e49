#include "panel_start.h"

#include <shellapi.h>

#include <stdio.h>

namespace {

bool Equal(const WCHAR* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (*a != (WCHAR)(unsigned char)*b) return false;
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
    const int result = count == 2 && Equal(args[1], "/default") ? 1 : 0;
    LocalFree(args);
    return result;
}

int ChooseWindowCoordinate(bool stored, int value, int screen, int size) {
    if (stored && value >= 0 && value <= screen - size) return value;
    return (screen - size) / 2;
}

void FormatDriverTitle(ULONGLONG driverVersion, WCHAR title[100]) {
    char text[100];
    snprintf(text, sizeof(text), "J62 v%d.%d", (int)((driverVersion >> 48) & 0xFFFF),
             (int)((driverVersion >> 32) & 0xFFFF));
    Compose(NULL, text, title);
}

void FormatFirmwareCaption(const WCHAR* title, int v, WCHAR caption[100]) {
    char text[64];
    if (v) snprintf(text, sizeof(text), " (F/W V %d.%d.%d )", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    else snprintf(text, sizeof(text), " (F/W V %d.%d.%d )", 1, 0, 0);
    Compose(title, text, caption);
}

void FormatDisabledCaption(const WCHAR* title, WCHAR caption[100]) { Compose(title, " Disable", caption); }
