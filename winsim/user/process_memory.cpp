// ReadProcessMemory and WriteProcessMemory on the calling process (its pseudo handle): the copy
// goes through the fault-safe user copy, so a range that is not mapped (a mapping the driver
// has removed) fails with ERROR_PARTIAL_COPY and nothing is copied. Handles of other processes
// are not served.
#include "user/win32_internal.h"

#include <memoryapi.h>

namespace {
BOOL Copy(HANDLE process, bool write, void* user, void* local, SIZE_T size, SIZE_T* done)
{
    if (done) *done = 0;
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    NTSTATUS status = write ? WinsimCopyToUser(user, local, size) : WinsimCopyFromUser(local, user, size);
    if (!NT_SUCCESS(status)) {
        SetLastError(ERROR_PARTIAL_COPY);
        return FALSE;
    }
    if (done) *done = size;
    return TRUE;
}
} // namespace

extern "C" {

BOOL WINAPI ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read)
{
    winsim::user::UserCall call("ReadProcessMemory");
    return Copy(process, false, (void*)address, buffer, size, read);
}

BOOL WINAPI WriteProcessMemory(HANDLE process, LPVOID address, LPCVOID buffer, SIZE_T size, SIZE_T* written)
{
    winsim::user::UserCall call("WriteProcessMemory");
    return Copy(process, true, address, (void*)buffer, size, written);
}

} // extern "C"
