// The program's entry: on Windows the GUI program's wWinMain; on the simulated machine the
// exported wWinMain of the program image, which the machine calls on the process's first thread.
#include "panel_window.h"

extern "C"
#ifndef _WIN32
    __attribute__((visibility("default")))
#endif
    int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
    return PanelWinMain(instance, previous, commandLine, showCommand);
}
