// Reading and writing a process's memory by handle: a range that is not (or no longer) mapped
// answers FALSE with ERROR_PARTIAL_COPY instead of faulting, so a caller can read memory that
// another party may take away.
#pragma once
#include "winsim_base.h"
#include "windef.h"

EXTERN_C_START
__attribute__((visibility("default"))) BOOL WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress,
                                                                     LPVOID lpBuffer, SIZE_T nSize,
                                                                     SIZE_T* lpNumberOfBytesRead);
__attribute__((visibility("default"))) BOOL WINAPI WriteProcessMemory(HANDLE hProcess, LPVOID lpBaseAddress,
                                                                      LPCVOID lpBuffer, SIZE_T nSize,
                                                                      SIZE_T* lpNumberOfBytesWritten);
EXTERN_C_END
