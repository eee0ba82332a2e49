// GetWindowModuleFileNameW: the file of the module whose instance created a window.
#include "gui/gui_internal.h"

extern "C" {

UINT WINAPI GetWindowModuleFileNameW(HWND hwnd, LPWSTR file, UINT size) {
    if (!file || size == 0) return 0;
    const HINSTANCE instance = (HINSTANCE)GetWindowLongPtrW(hwnd, GWLP_HINSTANCE);
    if (!instance) return 0;
    char narrow[MAX_PATH];
    const DWORD n = GetModuleFileNameA((HMODULE)instance, narrow, MAX_PATH);
    if (n == 0) return 0;
    const UINT copied = n < size ? n : size - 1;
    for (UINT i = 0; i < copied; ++i) file[i] = (WCHAR)(unsigned char)narrow[i];
    file[copied] = 0;
    return copied;
}

} // extern "C"
