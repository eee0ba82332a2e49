// The kernel interface for file-system and process-level additions (process attachment and the
// like); in winsim those declarations are part of wdm.h.
#pragma once
#include "ntddk.h"
