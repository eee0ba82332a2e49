// User address spaces inside the one Linux process: which ranges belong to which simulated
// process (its user mappings, heap blocks, thread stacks), the shareable pool pages that user
// mappings alias, and the probe and fault-safe copy of user buffers. Shared by winsim's kernel
// (MDL mapping, probing) and its user-mode layer; never by drivers.
#pragma once

#include "kernel/internal.h"

namespace winsim::detail {

// ---------------------------------------------------------------------------------------------
// Pool pages: nonpaged blocks of PAGE_SIZE bytes or more are page-aligned runs of shareable
// pages (followed by a guard page), so that a user mapping can alias them.

void* AllocatePoolPages(size_t size);
// False when p is not a block made by AllocatePoolPages. A block still mapped into a user
// process is a verifier failure.
bool FreePoolPages(void* p);
void ResetPoolPages();

// ---------------------------------------------------------------------------------------------
// User ranges of processes

enum class UserRangeKind { Mapping, Heap, Stack, Virtual, Kernel };
void AddUserRange(Process* process, const void* start, size_t length, UserRangeKind kind);
void RemoveUserRange(const void* start);
// The process owning a registered range that overlaps [start, start + length), or null.
Process* UserRangeOwner(const void* start, size_t length);

// Kernel memory outside the pool (object bodies, IRPs, MDLs, the data of loaded driver images
// and of the kernel itself): a range no user process can name, whatever Linux put next to it.
void AddKernelRange(const void* start, size_t length);
void RemoveKernelRange(const void* start);
// Every loaded segment of the image with this base (added or removed as kernel ranges).
void AddKernelImage(uintptr_t base);
void RemoveKernelImage(uintptr_t base);

// True when the range is user memory the current process can read (or write): below the user
// probe address, not kernel pool, not another process's, and mapped with that access (each page
// is touched without faulting, as ProbeForRead/ProbeForWrite touch it).
bool UserRangeAccessible(const volatile void* address, size_t length, bool write);
// Fault-safe copies: false when any byte cannot be reached.
bool SafeRead(void* destination, const void* source, size_t length);
bool SafeWrite(void* destination, const void* source, size_t length);

// ---------------------------------------------------------------------------------------------
// User mappings (MmMapLockedPagesSpecifyCache with UserMode)

// Maps the MDL's pages into the current process: a second address of the same memory. Null
// when the system refuses (injected failure, pages that are not pool pages, a requested
// address); a mapping outside a user process is a verifier failure.
PVOID MapUserPages(PMDL mdl, PVOID requested);
// True when base is a user mapping of the MDL, which is then removed; removing it outside the
// owning process's context is a verifier failure.
bool UnmapUserPages(PVOID base, PMDL mdl);

struct UserMappingRecord {
    Process* process = nullptr;
    PMDL mdl = nullptr;
    void* userBase = nullptr;   // page-aligned start of the alias
    void* userAddress = nullptr; // what the caller got (base + byte offset)
    size_t bytes = 0;           // bytes of the alias (whole pages)
    void* source = nullptr;     // page-aligned start of the aliased pool pages
};
std::vector<UserMappingRecord> UserMappingsOf(Process* process);
// At the end of a process: every mapping still present is a leak of the driver that made it.
void CheckUserMappingsAtExit(Process* process);
void FailNextUserMappings(ULONG count);

// ---------------------------------------------------------------------------------------------
// User processes (process_objects.cpp, and the user-mode layer in winsim/user)

Process* CreateUserProcessObject(const std::string& name, bool loadDriverPrivilege);
bool IsUserProcess(const Process* process);

// Called by Shutdown: ends the processes a test left running, then checks that no user
// mapping is left.
void EndUserProcesses();
void CheckUserMemoryAtShutdown();

} // namespace winsim::detail
