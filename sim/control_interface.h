// The J62's control interface as a user program finds it through SetupAPI: the device path of
// the first present interface of GUID_CONTROL_INTERFACE, and a handle to it. Call on a user
// thread of a machine process.
#pragma once

#include <windows.h>

#include <string>

namespace j62sim {

std::u16string FirstControlInterfacePath(); // empty when none is present
HANDLE OpenControlInterface();              // INVALID_HANDLE_VALUE when none is present

} // namespace j62sim
