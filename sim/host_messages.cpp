// The host programs' message pump: sent and posted messages of the calling thread, dispatched.
#include "host_messages.h"

#define NOMINMAX
#include <windows.h>

namespace j62sim {

void PumpHostMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

} // namespace j62sim
