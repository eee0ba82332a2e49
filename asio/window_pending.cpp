// Placeholder while winsim has no window manager: no removal listener, no settings dialog.
#include "asio_driver.h"

LONG AsioListenerWindows() { return 0; }
void AsioListenerUnregisterClass() {}
void AsioDirectSound::CreateListener() {}
void AsioDirectSound::DestroyListener() {}
void AsioDirectSound::OnDeviceRemoved() {}
ASIOError AsioDirectSound::controlPanel() { return ASE_OK; }
