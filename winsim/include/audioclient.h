// Error codes of the Windows audio service that Core Audio's interfaces answer.
#pragma once
#include "winerror.h"

#define AUDCLNT_ERR(n) MAKE_HRESULT(1, 0x889, n)
#define AUDCLNT_E_NOT_INITIALIZED AUDCLNT_ERR(0x001)
#define AUDCLNT_E_DEVICE_INVALIDATED AUDCLNT_ERR(0x004)
