// The kernel headers the driver uses, in the order both toolchains want them.
#pragma once

#include <ntifs.h> // process attachment for unmapping user mappings; includes ntddk.h and wdm.h
#if defined(__MINGW32__) && defined(__CRT__NO_INLINE)
// mingw-w64 leaves out the bodies of its inline string helpers in unoptimised builds; the
// kernel has no library with them.
#undef __CRT__NO_INLINE
#endif
#include <ntstrsafe.h>
#include <usb.h>
// The USB library's header has no C++ linkage of its own in every toolchain.
extern "C" {
#include <usbdlib.h>
}
#include <usbioctl.h>

#ifndef _CRT_WIDE
#define __CRT_WIDE(_String) L##_String
#define _CRT_WIDE(_String) __CRT_WIDE(_String)
#endif

#ifndef KeMemoryBarrier
#define KeMemoryBarrier() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#endif
