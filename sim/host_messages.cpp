#include "host_messages.h"

#if __has_include(<winuser.h>)
#define NOMINMAX
#include <windows.h>
#include <winuser.h>
#endif

namespace j62sim {

void PumpHostMessages() {
#if __has_include(<winuser.h>)
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
#endif
}

} // namespace j62sim
