// The COM task allocator: memory that one side allocates and the other frees (strings returned
// by Core Audio's GetId and GetDeviceIdConnectedTo, PROPVARIANT strings).
#pragma once
#include "windef.h"
#include "winnt.h"

EXTERN_C_START
__attribute__((visibility("default"))) LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb);
__attribute__((visibility("default"))) void STDAPICALLTYPE CoTaskMemFree(LPVOID pv);
EXTERN_C_END
