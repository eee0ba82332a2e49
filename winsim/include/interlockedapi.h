// The interlocked operations of user mode (kernel-mode code has them from wdm.h).
#pragma once
#include "winsim_base.h"

#ifndef InterlockedIncrementAcquire // not when wdm.h has declared them
FORCEINLINE LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
FORCEINLINE LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
#endif
