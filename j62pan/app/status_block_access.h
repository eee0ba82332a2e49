// The one way the panel reads and writes the driver's status block mapped into its process. The
// driver may remove the mapping at any moment (at the device's release after an unplug), so
// every access goes through ReadProcessMemory / WriteProcessMemory of the panel's own process,
// which fail instead of faulting once the block has vanished.
#pragma once

#include <windows.h>

#include <stddef.h>

#include "j62_control.h"

// Copies size bytes at offset of the mapped block; FALSE (and nothing copied) without a block or
// when it is no longer mapped.
BOOL StatusBlockRead(const CTL_STATUS_BLOCK* block, SIZE_T offset, void* value, SIZE_T size);
BOOL StatusBlockWrite(CTL_STATUS_BLOCK* block, SIZE_T offset, const void* value, SIZE_T size);

#define STATUS_BLOCK_READ(block, field, out) StatusBlockRead((block), offsetof(CTL_STATUS_BLOCK, field), (out), sizeof(*(out)))
#define STATUS_BLOCK_WRITE(block, field, in) StatusBlockWrite((block), offsetof(CTL_STATUS_BLOCK, field), (in), sizeof(*(in)))
