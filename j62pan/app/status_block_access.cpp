// The status block accessor: copies through the process's own memory API, never a plain load or
// store into a mapping that can vanish.
#include "status_block_access.h"

#include <memoryapi.h>

BOOL StatusBlockRead(const CTL_STATUS_BLOCK* block, SIZE_T offset, void* value, SIZE_T size)
{
    if (!block || offset + size > sizeof(CTL_STATUS_BLOCK)) return FALSE;
    SIZE_T done = 0;
    return ReadProcessMemory(GetCurrentProcess(), (const BYTE*)block + offset, value, size, &done) && done == size;
}

BOOL StatusBlockWrite(CTL_STATUS_BLOCK* block, SIZE_T offset, const void* value, SIZE_T size)
{
    if (!block || offset + size > sizeof(CTL_STATUS_BLOCK)) return FALSE;
    SIZE_T done = 0;
    return WriteProcessMemory(GetCurrentProcess(), (BYTE*)block + offset, value, size, &done) && done == size;
}
