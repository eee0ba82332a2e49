// Shareable pool pages, the registry of user ranges, the probe of user buffers and winsim's
// fault-safe copy to and from user memory.
//
// Every simulated process lives in the one Linux address space. A user range is "the
// process's" when it was registered for it (its user mappings, heap blocks, thread stacks);
// kernel pool and another process's ranges are never reachable as user memory; any other
// address must be mapped with the access asked for. Bytes are touched with process_vm_readv /
// process_vm_writev on this process, which answer EFAULT instead of faulting.
#include "kernel/user_memory.h"

#include <link.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define WINSIM_POISON(p, n) __asan_poison_memory_region((p), (n))
#define WINSIM_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define WINSIM_POISON(p, n) ((void)(p), (void)(n))
#define WINSIM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace winsim::detail {

// The highest user address plus one, as MmUserProbeAddress on Windows x64.
constexpr uintptr_t kUserProbeAddress = 0x00007FFFFFFF0000ULL;

bool OverlapsPoolBlock(const void* p, size_t length); // pool.cpp
std::mutex& UserMemoryMutex();
bool PoolPagesMappedLocked(uintptr_t start, size_t bytes); // user_memory_mappings.cpp

namespace {

struct PageBlock {
    size_t size;    // bytes asked for
    size_t rounded; // whole pages
};

struct RangeEntry {
    uintptr_t end;
    Process* owner;
    UserRangeKind kind;
};

std::map<uintptr_t, PageBlock>& PageBlocks() {
    static auto* m = new std::map<uintptr_t, PageBlock>;
    return *m;
}

std::map<uintptr_t, RangeEntry>& Ranges() {
    static auto* m = new std::map<uintptr_t, RangeEntry>;
    return *m;
}

pid_t Self() {
    static pid_t pid = getpid();
    return pid;
}

bool Transfer(void* destination, const void* source, size_t length, bool toUser) {
    if (length == 0) return true;
    struct iovec local, remote;
    if (toUser) {
        local.iov_base = const_cast<void*>(source);
        remote.iov_base = destination;
    } else {
        local.iov_base = destination;
        remote.iov_base = const_cast<void*>(source);
    }
    local.iov_len = remote.iov_len = length;
    ssize_t n = toUser ? process_vm_writev(Self(), &local, 1, &remote, 1, 0)
                       : process_vm_readv(Self(), &local, 1, &remote, 1, 0);
    return n == (ssize_t)length;
}

} // namespace

std::mutex& UserMemoryMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// ---------------------------------------------------------------------------------------------
// Pool pages

void* AllocatePoolPages(size_t size) {
    size_t rounded = ROUND_TO_PAGES(size);
    size_t total = rounded + PAGE_SIZE;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // A guard page catches a run past the last page; ASan catches a run into the slack.
    mprotect((char*)p + rounded, PAGE_SIZE, PROT_NONE);
    if (rounded > size) WINSIM_POISON((char*)p + size, rounded - size);
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    PageBlocks()[(uintptr_t)p] = PageBlock{size, rounded};
    return p;
}

bool FreePoolPages(void* p) {
    PageBlock block;
    {
        std::lock_guard<std::mutex> lock(UserMemoryMutex());
        auto it = PageBlocks().find((uintptr_t)p);
        if (it == PageBlocks().end()) return false;
        block = it->second;
        if (PoolPagesMappedLocked((uintptr_t)p, block.rounded))
            VerifierFail("pool freed while mapped into a user process", "ExFreePool",
                         "block %p (%zu bytes) is still mapped into a user process: unmap it (MmUnmapLockedPages) "
                         "before freeing it",
                         p, block.size);
        PageBlocks().erase(it);
    }
    WINSIM_UNPOISON(p, block.rounded);
    munmap(p, block.rounded + PAGE_SIZE);
    return true;
}

void ResetPoolPages() {
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    for (auto& [start, block] : PageBlocks()) {
        WINSIM_UNPOISON((void*)start, block.rounded);
        munmap((void*)start, block.rounded + PAGE_SIZE);
    }
    PageBlocks().clear();
}

// Whether [start, start + bytes) lies inside one pool page block.
bool InPoolPagesLocked(uintptr_t start, size_t bytes) {
    auto it = PageBlocks().upper_bound(start);
    if (it == PageBlocks().begin()) return false;
    --it;
    return start >= it->first && start + bytes <= it->first + it->second.rounded;
}

// ---------------------------------------------------------------------------------------------
// User ranges

void AddUserRangeLocked(Process* process, const void* start, size_t length, UserRangeKind kind) {
    if (!length) return;
    Ranges()[(uintptr_t)start] = RangeEntry{(uintptr_t)start + length, process, kind};
}

void RemoveUserRangeLocked(const void* start) { Ranges().erase((uintptr_t)start); }

void AddUserRange(Process* process, const void* start, size_t length, UserRangeKind kind) {
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    AddUserRangeLocked(process, start, length, kind);
}

void RemoveUserRange(const void* start) {
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    RemoveUserRangeLocked(start);
}

// An owner other than `except` among the ranges overlapping [s, e); null when none.
static Process* ForeignOwnerLocked(uintptr_t s, uintptr_t e, Process* except) {
    auto& ranges = Ranges();
    auto it = ranges.upper_bound(s);
    if (it != ranges.begin()) {
        auto prev = std::prev(it);
        if (prev->second.end > s && prev->second.owner != except) return prev->second.owner;
    }
    for (; it != ranges.end() && it->first < e; ++it)
        if (it->second.owner != except) return it->second.owner;
    return nullptr;
}

// The owner of kernel ranges: no user process is it.
static Process* KernelSpace() {
    static auto* p = [] {
        auto* k = new Process;
        k->name = "kernel";
        return k;
    }();
    return p;
}

void AddKernelRange(const void* start, size_t length) { AddUserRange(KernelSpace(), start, length, UserRangeKind::Kernel); }

void RemoveKernelRange(const void* start) { RemoveUserRange(start); }

static void ForEachSegment(uintptr_t base, void (*fn)(uintptr_t start, size_t length)) {
    struct Walk {
        uintptr_t base;
        void (*fn)(uintptr_t, size_t);
    } walk{base, fn};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            Walk* w = static_cast<Walk*>(data);
            // The program itself holds the user code of the tests and tools: never kernel data.
            if (!info->dlpi_name || !info->dlpi_name[0]) return 0;
            // dladdr's base of an object is the address of its first loaded segment.
            uintptr_t first = UINTPTR_MAX;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_addr + info->dlpi_phdr[i].p_vaddr < first)
                    first = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            if (first != w->base && info->dlpi_addr != w->base) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_memsz)
                    w->fn(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr, info->dlpi_phdr[i].p_memsz);
            return 1;
        },
        &walk);
}

void AddKernelImage(uintptr_t base) {
    if (base) ForEachSegment(base, [](uintptr_t start, size_t length) { AddKernelRange((const void*)start, length); });
}

void RemoveKernelImage(uintptr_t base) {
    if (base) ForEachSegment(base, [](uintptr_t start, size_t) { RemoveKernelRange((const void*)start); });
}

Process* UserRangeOwner(const void* start, size_t length) {
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    uintptr_t s = (uintptr_t)start;
    return ForeignOwnerLocked(s, s + (length ? length : 1), nullptr);
}

bool SafeRead(void* destination, const void* source, size_t length) { return Transfer(destination, source, length, false); }

bool SafeWrite(void* destination, const void* source, size_t length) { return Transfer(destination, source, length, true); }

bool UserRangeAccessible(const volatile void* address, size_t length, bool write) {
    if (length == 0) return true;
    uintptr_t s = (uintptr_t)address, e = s + length;
    if (e < s || e > kUserProbeAddress || s < PAGE_SIZE) return false;
    Process* current = Current().process;
    if (!IsUserProcess(current)) return false;
    if (OverlapsPoolBlock((const void*)s, length)) return false;
    {
        std::lock_guard<std::mutex> lock(UserMemoryMutex());
        if (ForeignOwnerLocked(s, e, current)) return false;
    }
    // Touch each page the range spans, as the probe does on Windows: read one byte, and for
    // write access put it back.
    for (uintptr_t page = s & ~(uintptr_t)(PAGE_SIZE - 1); page < e; page += PAGE_SIZE) {
        uintptr_t at = page < s ? s : page;
        unsigned char byte;
        if (!SafeRead(&byte, (const void*)at, 1)) return false;
        if (write && !SafeWrite((void*)at, &byte, 1)) return false;
    }
    return true;
}

} // namespace winsim::detail

using namespace winsim::detail;

static void CheckUserAccessIrql(const char* routine) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL)
        winsim::VerifierFail("user memory touched at raised IRQL", routine,
                             "user buffers are pageable: touching one at IRQL %u can fault where no fault is allowed",
                             irql);
}

extern "C" {

NTSTATUS NTAPI WinsimProbeUser(const VOID* userAddress, SIZE_T length, BOOLEAN forWrite) {
    CheckUserAccessIrql("WinsimProbeUser");
    return UserRangeAccessible(userAddress, length, forWrite != FALSE) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS NTAPI WinsimCopyFromUser(PVOID destination, const VOID* userSource, SIZE_T length) {
    CheckUserAccessIrql("WinsimCopyFromUser");
    if (!UserRangeAccessible(userSource, length, false)) return STATUS_ACCESS_VIOLATION;
    return SafeRead(destination, userSource, length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS NTAPI WinsimCopyToUser(PVOID userDestination, const VOID* source, SIZE_T length) {
    CheckUserAccessIrql("WinsimCopyToUser");
    if (!UserRangeAccessible(userDestination, length, true)) return STATUS_ACCESS_VIOLATION;
    return SafeWrite(userDestination, source, length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

} // extern "C"
