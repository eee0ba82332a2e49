// Base types for the shared records: the kernel headers in kernel mode, the Win32 headers in
// user mode. Both sides get ULONG/LONG (32-bit), ULONG64, PVOID, GUID and CTL_CODE.
#pragma once

#if defined(J62_KERNEL_MODE)
#include <ntddk.h>
#else
#include <windows.h>
#include <winioctl.h>
#endif
