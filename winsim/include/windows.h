// The Win32 API of winsim: one header, as on Windows. Basic types come from winsim_base.h,
// which the kernel headers share.
#pragma once
#ifdef RC_INVOKED
#include "winuser.h"
#else
#include "winsim_base.h"
#include "windef.h"
#include "winnt.h"
#include "winerror.h"
#include "winbase.h"
#include "libloaderapi.h"
#include "winreg.h"
#include "wingdi.h"
#include "winuser.h"
#include "shellapi.h"
#endif
