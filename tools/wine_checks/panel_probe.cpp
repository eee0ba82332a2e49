// Looks at the running panel from another Windows process: waits for its main window (class
// "J62 Class") and prints its caption, whether it is shown and in front, and where its window
// and client area lie on the screen, one "key: value" line each.
//   panel_probe wait SECONDS     exits 0 once the window exists, 1 if it never came
//   panel_probe state            exits 0 when the window exists
#include <windows.h>

#include <stdio.h>
#include <string.h>

int wmain(int argc, wchar_t** argv) {
    const bool wait = argc >= 2 && wcscmp(argv[1], L"wait") == 0;
    const int seconds = wait && argc >= 3 ? _wtoi(argv[2]) : 0;
    HWND main = FindWindowW(L"J62 Class", nullptr);
    for (int i = 0; !main && i < seconds * 10; i++) {
        Sleep(100);
        main = FindWindowW(L"J62 Class", nullptr);
    }
    if (!main) {
        printf("window: none\n");
        return 1;
    }
    char caption[256] = {};
    GetWindowTextA(main, caption, sizeof(caption));
    RECT window{}, client{};
    GetWindowRect(main, &window);
    GetClientRect(main, &client);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    printf("window: found\n");
    printf("caption: %s\n", caption);
    printf("visible: %d\n", IsWindowVisible(main) ? 1 : 0);
    printf("foreground: %d\n", GetForegroundWindow() == main ? 1 : 0);
    printf("window rect: %ld %ld %ld %ld\n", window.left, window.top, window.right - window.left, window.bottom - window.top);
    printf("client rect: %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
    printf("metrics: %d %d %d\n", GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYCAPTION), GetSystemMetrics(SM_CYMENU));
    return 0;
}
