// DllMain: the module handle the DLL was loaded as, the 1 ms system timer resolution held
// while the DLL is loaded, the state its objects share, and the listener class withdrawn when
// the DLL goes.
#include "asio_driver.h"

#include <mmsystem.h>

namespace {
HINSTANCE g_module = NULL;
}

HINSTANCE AsioModule()
{
    return g_module;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
        timeBeginPeriod(1);
        AsioProcessStateForget();
    } else if (reason == DLL_PROCESS_DETACH) {
        AsioListenerUnregisterClass();
        AsioProcessStateForget();
        timeEndPeriod(1);
    }
    return TRUE;
}
