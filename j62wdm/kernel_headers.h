// The kernel and port-class headers J62WDM uses, in the order both toolchains want them.
#pragma once

#if defined(__MINGW32__)
#include "mingw_portcls_compat.h"
#endif
#include <ntddk.h>
#if defined(__MINGW32__) && defined(__CRT__NO_INLINE)
// mingw-w64 leaves out the bodies of its inline string helpers in unoptimised builds; the
// kernel has no library with them.
#undef __CRT__NO_INLINE
#endif
#include <ntstrsafe.h>
#include <portcls.h>
#include <ksmedia.h>

#if defined(__MINGW32__)
// The toolchain's ksmedia.h has no pin-capability change events.
static const GUID KSEVENTSETID_PinCapsChange = {0xDD4F192E, 0x3B78, 0x49AD, {0xA5, 0x34, 0x2C, 0x31, 0x5B, 0x82, 0x20, 0x00}};
enum { KSEVENT_PINCAPS_FORMATCHANGE = 0, KSEVENT_PINCAPS_JACKINFOCHANGE = 1 };
#endif

#include "j62_wdmif.h"

// Pool tag of the miniports and streams.
#define TAG_PORTCLASS_OBJECT 'PcCr'

// Diagnostics: the machine's debug log (component IHV audio, level 0).
#define DPRINT(...) DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, __VA_ARGS__)

inline ULONG Smaller(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

#ifndef _CRT_WIDE
#define __CRT_WIDE(_String) L##_String
#define _CRT_WIDE(_String) __CRT_WIDE(_String)
#endif
