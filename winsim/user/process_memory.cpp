// ReadProcessMemory and WriteProcessMemory on the calling process's own memory (the
// GetCurrentProcess pseudo-handle): an address range the process cannot reach, a mapping the
// driver removed for instance, fails with ERROR_PARTIAL_COPY instead of faulting, as on Windows.
// Other processes' memory is not reachable from here (ERROR_ACCESS_DENIED).
#include "user/win32_internal.h"

#include <string.h>

using namespace winsim::user;

namespace {

BOOL Copy(const char* routine, HANDLE process, void* to, const void* from, const void* checked, SIZE_T size,
          SIZE_T* done, bool write) {
    UserCall call(routine);
    if (done) *done = 0;
    if (process != (HANDLE)(LONG_PTR)-1) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (size == 0) return TRUE;
    if (!to || !from) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const bool reachable = write ? CanWrite(call.process(), checked, size) : CanRead(call.process(), checked, size);
    if (!reachable) {
        SetLastError(ERROR_PARTIAL_COPY);
        return FALSE;
    }
    memcpy(to, from, size);
    if (done) *done = size;
    return TRUE;
}

} // namespace

extern "C" {

BOOL WINAPI ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read) {
    return Copy("ReadProcessMemory", process, buffer, address, address, size, read, false);
}

BOOL WINAPI WriteProcessMemory(HANDLE process, LPVOID address, LPCVOID buffer, SIZE_T size, SIZE_T* written) {
    return Copy("WriteProcessMemory", process, address, buffer, address, size, written, true);
}

} // extern "C"
