// What both fuzz targets share: one simulated machine with the J62 for the whole run (booting
// one per input would cost far more than the input), the user-side version request that must
// still be answered after every input, and the pool ledger that must be back at its baseline.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <wdm.h>
#include <windows.h>
#include <setupapi.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "j62_control.h"
#include "machine.h"
#include "user_process.h"

namespace fuzzing {

// The machine, booted with the package installed and the J62 plugged in (once per run).
// Before it boots, prepare() may install more (the adapter test driver).
j62sim::Machine& TheMachine(void (*prepare)() = nullptr);

// On a user thread: a handle to the first present control interface (INVALID_HANDLE_VALUE when
// there is none).
HANDLE OpenControl();

// Live pool blocks per image and tag.
using PoolCounts = std::map<std::pair<std::string, ULONG>, uint64_t>;
PoolCounts PoolBlocks();

// After an input: the machine is quiet, a fresh process gets the interface version from the
// driver, and the pool holds exactly the blocks of `baseline`; otherwise the report is printed
// and the run stops (abort, which libFuzzer records as a crash with its input).
void CheckMachine(const PoolCounts& baseline, const char* target);

} // namespace fuzzing
