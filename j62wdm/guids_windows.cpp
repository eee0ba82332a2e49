// The Windows build defines port class's interface and class GUIDs in this unit (the toolchain
// has no library with them); the kernel-streaming GUIDs come from its ksguid library.
#include "mingw_portcls_compat.h"
#include <ntddk.h>
#include <initguid.h>
#include <portcls.h>
