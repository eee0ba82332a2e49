// Pool: every block is recorded with its tag, type and owning image; new blocks are filled with
// a pattern; frees are checked (double free, wrong tag, foreign pointer, IRQL); leaks are
// reported per image and tag at unload and at shutdown; allocations can be made to fail.
#include "kernel/internal.h"
#include "kernel/user_memory.h"

#include <dlfcn.h>

namespace winsim::detail {
namespace {

// Every allocation entry point ends in PoolAllocate and every free in PoolFree; the two keep a map
// of live blocks and a set of freed addresses under one mutex. A block's owner is worked out from
// the caller's return address, using image data behind a second mutex, and no path here holds both
// mutexes at once. Leak checks read the live map through Outstanding, so they have to run before
// ResetPool empties it.
struct Block {
    size_t size;
    ULONG tag;
    POOL_TYPE type;
    uintptr_t owner;
    uint64_t serial;
};

// Guards the live map, the freed set, the serial counter and the armed failures.
std::mutex g_poolMutex;
// Live blocks by address (ordered, for the overlap queries of user-pointer checks).
std::map<void*, Block>& Live() {
    // Allocated once and not destroyed, so code that runs during static destruction can still use
    // it.
    static auto* m = new std::map<void*, Block>;
    return *m;
}
// Serves only to tell a double free from a foreign pointer in PoolFree's report.
std::set<void*>& Freed() {
    static auto* s = new std::set<void*>;
    return *s;
}
// Counts attempts, not successes: an attempt that is made to fail, or runs out of memory, uses up
// a number too.
uint64_t g_serial = 0;
uint64_t g_failAt = 0; // serial number that fails; 0 = none
ULONG g_failTag = 0;
uint64_t g_failTagCount = 0;

std::mutex g_imageMutex;
std::map<uintptr_t, std::string>& Images() {
    static auto* m = new std::map<uintptr_t, std::string>;
    return *m;
}
// Keyed by exact code address, not by image; failed lookups are cached as 0.
std::unordered_map<uintptr_t, uintptr_t>& BaseCache() {
    static auto* m = new std::unordered_map<uintptr_t, uintptr_t>;
    return *m;
}
uintptr_t g_kernelBase = 0;

// Bit 0 marks the paged types: PagedPool is 1, while NonPagedPoolNx is 512 and leaves the bit
// clear.
bool IsPaged(POOL_TYPE type) { return ((int)type & 1) != 0; }

} // namespace

uintptr_t ImageBaseOf(const void* address) {
    std::lock_guard<std::mutex> lock(g_imageMutex);
    auto it = BaseCache().find((uintptr_t)address);
    if (it != BaseCache().end()) return it->second;
    Dl_info info{};
    uintptr_t base = 0;
    if (dladdr(address, &info) && info.dli_fbase) base = (uintptr_t)info.dli_fbase;
    // Bounds the cache; dropping it costs only repeated dladdr calls.
    if (BaseCache().size() > 100000) BaseCache().clear();
    BaseCache()[(uintptr_t)address] = base;
    return base;
}

// Tries the kernel's own module first, then registered names, then the file name from the loader,
// so "/tmp/a.so" gives "a.so".
std::string ImageNameOf(uintptr_t base) {
    {
        std::lock_guard<std::mutex> lock(g_imageMutex);
        if (!g_kernelBase) {
            Dl_info info{};
            // This function's own address identifies the module that plays the kernel.
            if (dladdr((void*)&ImageNameOf, &info)) g_kernelBase = (uintptr_t)info.dli_fbase;
        }
        if (base == g_kernelBase) return "ntoskrnl";
        auto it = Images().find(base);
        if (it != Images().end()) return it->second;
    }
    if (!base) return "?";
    Dl_info info{};
    if (dladdr((void*)base, &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return "?";
}

void RegisterImage(uintptr_t base, const std::string& name) {
    std::lock_guard<std::mutex> lock(g_imageMutex);
    Images()[base] = name;
}

// Blocks keep the numeric base, so from here on their owner's name comes from dladdr or is "?". A
// leak check by registered name must therefore come first.
void UnregisterImage(uintptr_t base) {
    std::lock_guard<std::mutex> lock(g_imageMutex);
    Images().erase(base);
    // A later image may be mapped at the same addresses.
    BaseCache().clear();
}

// Returns null for an oversized request, an armed failure or real exhaustion. The caller argument
// must be an address inside the requesting image, as it decides who is blamed for a leak.
PVOID PoolAllocate(POOL_TYPE type, SIZE_T size, ULONG tag, const void* caller, bool zero, const char* routine) {
    ThreadState& ts = Current();
    if (ts.irql > DISPATCH_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", routine, "pool allocation at IRQL %u", ts.irql);
    if (IsPaged(type) && ts.irql > APC_LEVEL)
        VerifierFail("paged pool at DISPATCH_LEVEL", routine, "paged pool allocation at IRQL %u", ts.irql);
    if (tag == 0) VerifierFail("pool tag zero", routine, "tag 0 is not a valid pool tag");
    // Exactly 1 TiB still passes. A refusal here comes before the serial is taken, so it does not
    // advance FailNthAllocation.
    if (size > ((SIZE_T)1 << 40)) return nullptr;
    // Done before g_poolMutex is taken, which keeps the two mutexes from nesting.
    uintptr_t owner = ImageBaseOf(caller);
    std::lock_guard<std::mutex> lock(g_poolMutex);
    uint64_t serial = ++g_serial;
    // Fires once and disarms itself. It returns before the tag test, so it does not use up a tag
    // failure.
    if (g_failAt && serial == g_failAt) {
        g_failAt = 0;
        return nullptr;
    }
    if (g_failTagCount && tag == g_failTag) {
        --g_failTagCount;
        return nullptr;
    }
    // Nonpaged blocks of a page or more are whole shareable pages, page-aligned as on Windows,
    // so that a user mapping can alias them.
    void* p = (size >= PAGE_SIZE && !IsPaged(type)) ? AllocatePoolPages(size) : malloc(size ? size : 1);
    if (!p) return nullptr;
    memset(p, zero ? 0 : winsim::pool::kPoolFillPattern, size);
    Live()[p] = Block{size, tag, type, owner, serial};
    // The allocator may hand out a freed address again; erasing it keeps the freed set and the
    // live map disjoint.
    Freed().erase(p);
    return p;
}

// Looks the block up under the lock, checks timers without it, then takes it again to remove and
// release the block.
void PoolFree(PVOID p, ULONG tag, bool checkTag, const char* routine) {
    ThreadState& ts = Current();
    if (!p) VerifierFail("BAD_POOL_CALLER", routine, "free of a NULL pointer");
    if (ts.irql > DISPATCH_LEVEL) VerifierFail("IRQL_NOT_LESS_OR_EQUAL", routine, "pool free at IRQL %u", ts.irql);
    Block block;
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        auto it = Live().find(p);
        if (it == Live().end()) {
            // Recognised only until the address is reused or the freed set is cleared.
            if (Freed().count(p)) VerifierFail("pool double free", routine, "block %p was already freed", p);
            VerifierFail("BAD_POOL_CALLER", routine, "%p is not the start of a pool block", p);
        }
        // Copied because the size is needed after the lock is dropped.
        block = it->second;
        if (checkTag && tag != block.tag)
            VerifierFail("BAD_POOL_CALLER", routine, "block %p has tag '%s', freed with tag '%s'", p,
                         winsim::pool::TagName(block.tag).c_str(), winsim::pool::TagName(tag).c_str());
        if (IsPaged(block.type) && ts.irql > APC_LEVEL)
            VerifierFail("paged pool at DISPATCH_LEVEL", routine, "free of paged block %p at IRQL %u", p, ts.irql);
    }
    // Must precede the release, while the range still belongs to this block.
    CheckTimersInRange(p, block.size, routine);
    std::lock_guard<std::mutex> lock(g_poolMutex);
    Live().erase(p);
    Freed().insert(p);
    // Bounds the set; afterwards an old double free is reported as a foreign pointer.
    if (Freed().size() > 200000) Freed().clear();
    // A false result from FreePoolPages means the block came from malloc.
    if (!FreePoolPages(p)) free(p);
}

// Ranges are half-open, and empty ones count as one byte. With a 0x20-byte block at 0x1000, a
// one-byte query at 0x101F overlaps and one at 0x1020 does not.
bool OverlapsPoolBlock(const void* p, size_t length) {
    const char* s = (const char*)p;
    const char* e = s + (length ? length : 1);
    std::lock_guard<std::mutex> lock(g_poolMutex);
    auto it = Live().upper_bound((void*)e);
    while (it != Live().begin()) {
        --it;
        const char* bs = (const char*)it->first;
        // Blocks are ordered and disjoint, so once one ends at or before the query, all earlier
        // ones do too.
        if (bs + (it->second.size ? it->second.size : 1) <= s) break;
        if (bs < e) return true;
    }
    return false;
}

// Unlike OverlapsPoolBlock, the whole range must lie inside one block; a range that runs past its
// end gives false.
bool IsPagedPoolAddress(const void* p, size_t length) {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    // Stepping back from upper_bound gives the last block that starts at or before p.
    auto it = Live().upper_bound((void*)p);
    if (it == Live().begin()) return false;
    --it;
    const char* s = (const char*)it->first;
    if ((const char*)p >= s && (const char*)p + length <= s + it->second.size) return IsPaged(it->second.type);
    return false;
}

static std::string Summary(const std::vector<winsim::pool::TagUsage>& usage) {
    std::string out;
    for (auto& u : usage) {
        char buf[160];
        // An entry longer than the buffer is cut off, not overrun.
        snprintf(buf, sizeof(buf), " [%s tag '%s': %llu block(s), %llu bytes]", u.Image.c_str(),
                 winsim::pool::TagName(u.Tag).c_str(), (unsigned long long)u.Blocks, (unsigned long long)u.Bytes);
        out += buf;
    }
    return out;
}

void CheckImageLeaks(uintptr_t base, const std::string& image) {
    auto usage = winsim::pool::Outstanding(image);
    if (!usage.empty())
        VerifierFail("pool leaked at driver unload", "DriverUnload", "%s unloads with pool still allocated:%s", image.c_str(),
                     Summary(usage).c_str());
}

void CheckPoolAtShutdown() {
    auto usage = winsim::pool::Outstanding();
    if (!usage.empty()) VerifierFail("pool leaked at shutdown", "Shutdown", "pool still allocated:%s", Summary(usage).c_str());
}

void ResetPool() {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    // Leftover blocks are released before the map that holds their addresses is cleared.
    for (auto& [p, b] : Live())
        if (!FreePoolPages(p)) free(p);
    Live().clear();
    ResetPoolPages();
    Freed().clear();
    g_serial = 0;
    g_failAt = 0;
    g_failTag = 0;
    g_failTagCount = 0;
}

} // namespace winsim::detail

namespace winsim::pool {

using namespace winsim::detail;

// An empty image name selects all images. Grouping is by base address, so two images with the same
// name give separate entries.
std::vector<TagUsage> Outstanding(const std::string& image) {
    std::map<std::pair<uintptr_t, ULONG>, TagUsage> groups;
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        for (auto& [p, b] : Live()) {
            auto& g = groups[{b.owner, b.tag}];
            g.Tag = b.tag;
            g.Blocks++;
            g.Bytes += b.size;
        }
    }
    std::vector<TagUsage> out;
    for (auto& [key, g] : groups) {
        // Resolved after g_poolMutex is released, since ImageNameOf takes the image mutex.
        g.Image = ImageNameOf(key.first);
        if (!image.empty() && g.Image != image) continue;
        out.push_back(g);
    }
    return out;
}

uint64_t OutstandingBlocks(ULONG tag) {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    uint64_t n = 0;
    for (auto& [p, b] : Live())
        if (b.tag == tag) ++n;
    return n;
}

uint64_t TotalAllocations() {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    return g_serial;
}

void FailNthAllocation(uint64_t n) {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    // Counted from now: with g_serial at 41 and n = 3, attempts 42 and 43 go ahead and 44 fails.
    // Zero disarms.
    g_failAt = n ? g_serial + n : 0;
}

// Replaces any earlier tag setting; a count of 0 disarms it.
void FailAllocationsWithTag(ULONG tag, uint64_t count) {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    g_failTag = tag;
    g_failTagCount = count;
}

void ClearFailures() {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    g_failAt = 0;
    g_failTag = 0;
    g_failTagCount = 0;
}

// Reads from the high byte down and skips zero bytes: 0x61626344 gives "abcD" and 0x4142 gives
// "AB". Unprintable bytes become '?'.
std::string TagName(ULONG tag) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = (char)((tag >> shift) & 0xFF);
        if (c == 0) continue;
        s.push_back(c >= 32 && c < 127 ? c : '?');
    }
    return s;
}

} // namespace winsim::pool

using namespace winsim;
using namespace winsim::detail;

extern "C" {

// The return address is taken in each exported routine itself; taken inside PoolAllocate it would
// name this module as the owner.
PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
    return PoolAllocate(type, size, tag, __builtin_return_address(0), false, "ExAllocatePoolWithTag");
}

PVOID NTAPI ExAllocatePool(POOL_TYPE type, SIZE_T size) {
    return PoolAllocate(type, size, winsim::pool::kUntaggedTag, __builtin_return_address(0), false, "ExAllocatePool");
}

PVOID NTAPI ExAllocatePoolUninitialized(POOL_TYPE type, SIZE_T size, ULONG tag) {
    return PoolAllocate(type, size, tag, __builtin_return_address(0), false, "ExAllocatePoolUninitialized");
}

PVOID NTAPI ExAllocatePoolZero(POOL_TYPE type, SIZE_T size, ULONG tag) {
    return PoolAllocate(type, size, tag, __builtin_return_address(0), true, "ExAllocatePoolZero");
}

PVOID NTAPI ExAllocatePool2(POOL_FLAGS flags, SIZE_T size, ULONG tag) {
    bool paged = flags & POOL_FLAG_PAGED;
    bool nonPaged = flags & (POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE);
    // Equal means both kinds or neither were requested; exactly one is required.
    if (paged == nonPaged)
        winsim::VerifierFail("invalid pool flags", "ExAllocatePool2", "flags 0x%llX name neither or both pool kinds",
                             (unsigned long long)flags);
    // Memory is zeroed unless the caller opts out. Executable nonpaged requests are also recorded
    // as NonPagedPoolNx.
    PVOID p = PoolAllocate(paged ? PagedPool : NonPagedPoolNx, size, tag, __builtin_return_address(0),
                           !(flags & POOL_FLAG_UNINITIALIZED), "ExAllocatePool2");
    if (!p && (flags & POOL_FLAG_RAISE_ON_FAILURE))
        winsim::VerifierFail("exception not handled", "ExAllocatePool2",
                             "allocation failed with POOL_FLAG_RAISE_ON_FAILURE and no exception handling");
    return p;
}

VOID NTAPI ExFreePoolWithTag(PVOID p, ULONG tag) { PoolFree(p, tag, true, "ExFreePoolWithTag"); }

// No tag is available here, so the comparison is switched off and a block with any tag is
// accepted.
VOID NTAPI ExFreePool(PVOID p) { PoolFree(p, 0, false, "ExFreePool"); }

VOID NTAPI ExFreePool2(PVOID p, ULONG tag, PVOID, ULONG) { PoolFree(p, tag, true, "ExFreePool2"); }

} // extern "C"
