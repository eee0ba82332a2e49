// The panel's registry values under HKEY_LOCAL_MACHINE\<IDS_REGKEY>; each call opens and closes
// the key itself (for reading, or created for writing: a user without write access there stores
// nothing).
#include "panel_settings.h"
#include "panel_start.h"

#include <string.h>

namespace {

// String resource 7 (IDS_REGKEY) where the program has one, else its text.
void LoadKeyName(WCHAR* name, int room) {
    static const WCHAR kKey[] = _CRT_WIDE("Software\\QVD\\J62");
    if (LoadStringW(PanelModule(), 7, name, room) > 0) return;
    memcpy(name, kKey, sizeof(kKey));
}

} // namespace

int RegReadBinary(const WCHAR* valueName, const void* def, void* destination, DWORD size) {
    WCHAR keyName[256];
    LoadKeyName(keyName, 255);
    HKEY key = NULL;
    int taken = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        BYTE* buffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size ? size : 1));
        DWORD type = 0, length = size;
        if (buffer && RegQueryValueExW(key, valueName, NULL, &type, buffer, &length) == ERROR_SUCCESS &&
            type == REG_BINARY && length == size) {
            memcpy(destination, buffer, size);
            taken = 1;
        }
        if (buffer) HeapFree(GetProcessHeap(), 0, buffer);
        RegCloseKey(key);
    }
    if (!taken) {
        memmove(destination, def, size);
        return 0;
    }
    // A stored mixer record is checked before it is used.
    if (destination == &CurrentMixerState && size == sizeof(PanelMixerState)) ValidateMixerState(&CurrentMixerState);
    return 1;
}

LONG RegWriteBinary(const WCHAR* valueName, const void* data, DWORD size) {
    WCHAR keyName[256];
    LoadKeyName(keyName, 255);
    HKEY key = NULL;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) return status;
    RegSetValueExW(key, valueName, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
    return RegCloseKey(key);
}

void SaveSettingsAt(LONG left, LONG top) {
    RegWriteBinary(_CRT_WIDE("WinX"), &left, sizeof(left));
    RegWriteBinary(_CRT_WIDE("WinY"), &top, sizeof(top));
    RegWriteBinary(_CRT_WIDE("Mixer"), &CurrentMixerState, sizeof(CurrentMixerState));
}
