// User mappings: MmMapLockedPagesSpecifyCache with UserMode gives the current process a second
// address of the MDL's pool pages (mremap of the shared pages); MmUnmapLockedPages removes it,
// after which the user address reaches nothing. Each mapping belongs to the process it was
// made in: removing it elsewhere, freeing its pages or its MDL while it exists, or leaving it
// behind at the end of the process are verifier failures.
#include "kernel/user_memory.h"

#include <sys/mman.h>

namespace winsim::detail {

std::mutex& UserMemoryMutex();
bool InPoolPagesLocked(uintptr_t start, size_t bytes);
void AddUserRangeLocked(Process* process, const void* start, size_t length, UserRangeKind kind);
void RemoveUserRangeLocked(const void* start);

namespace {

// Keyed by the address the caller got.
std::map<uintptr_t, UserMappingRecord>& Mappings() {
    static auto* m = new std::map<uintptr_t, UserMappingRecord>;
    return *m;
}
ULONG g_failMappings = 0;

const char* NameOf(Process* p) { return p ? p->name.c_str() : "(none)"; }

} // namespace

bool PoolPagesMappedLocked(uintptr_t start, size_t bytes) {
    for (auto& [address, record] : Mappings()) {
        uintptr_t source = (uintptr_t)record.source;
        if (source < start + bytes && source + record.bytes > start) return true;
    }
    return false;
}

PVOID MapUserPages(PMDL mdl, PVOID requested) {
    ThreadState& ts = Current();
    if (ts.irql > APC_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "MmMapLockedPagesSpecifyCache", "UserMode mapping at IRQL %u", ts.irql);
    Process* process = ts.process;
    if (!IsUserProcess(process))
        VerifierFail("user mapping outside a user process", "MmMapLockedPagesSpecifyCache",
                     "MDL %p is mapped with UserMode in process %s, which has no user address space: map it in the "
                     "context of the requesting process",
                     (void*)mdl, NameOf(process ? process : SystemProcess()));
    if (!(mdl->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_LOCKED)))
        VerifierFail("MDL not locked", "MmMapLockedPagesSpecifyCache", "MDL %p describes no locked pages", (void*)mdl);
    if (requested || mdl->ByteCount == 0) return nullptr;
    uintptr_t start = (uintptr_t)mdl->StartVa;
    size_t bytes = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount) * PAGE_SIZE;
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    if (g_failMappings) {
        --g_failMappings;
        return nullptr;
    }
    // Only whole pool pages can be shown to a user process; a smaller block shares its pages
    // with other kernel data.
    if (!InPoolPagesLocked(start, bytes)) return nullptr;
    void* alias = mremap((void*)start, 0, bytes, MREMAP_MAYMOVE);
    if (alias == MAP_FAILED) return nullptr;
    UserMappingRecord record;
    record.process = process;
    record.mdl = mdl;
    record.userBase = alias;
    record.userAddress = (char*)alias + mdl->ByteOffset;
    record.bytes = bytes;
    record.source = (void*)start;
    Mappings()[(uintptr_t)record.userAddress] = record;
    AddUserRangeLocked(process, alias, bytes, UserRangeKind::Mapping);
    mdl->Process = reinterpret_cast<PEPROCESS>(process);
    return record.userAddress;
}

// Address ranges of removed mappings stay reserved (no access) until shutdown, so that nothing
// else in this Linux process is placed there and an old user address keeps faulting, as it
// does in a Windows process. Never destroyed, like the rest of the kernel's state: a program
// may shut its machine down from an exit handler, after the static destructors have run.
static std::vector<std::pair<void*, size_t>>& RetiredRanges() {
    static auto* ranges = new std::vector<std::pair<void*, size_t>>;
    return *ranges;
}

bool UnmapUserPages(PVOID base, PMDL mdl) {
    ThreadState& ts = Current();
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    auto it = Mappings().find((uintptr_t)base);
    if (it == Mappings().end()) return false;
    UserMappingRecord record = it->second;
    if (record.mdl != mdl)
        VerifierFail("unmap with another MDL", "MmUnmapLockedPages", "user mapping %p was made with MDL %p, not %p", base,
                     (void*)record.mdl, (void*)mdl);
    if (ts.process != record.process)
        VerifierFail("user mapping removed outside its process", "MmUnmapLockedPages",
                     "mapping %p belongs to process %s (%u) but the current process is %s: attach to the owner "
                     "(KeStackAttachProcess) before unmapping",
                     base, NameOf(record.process), record.process->id, NameOf(ts.process ? ts.process : SystemProcess()));
    if (ts.irql > APC_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "MmUnmapLockedPages", "UserMode unmapping at IRQL %u", ts.irql);
    if (mmap(record.userBase, record.bytes, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) ==
        MAP_FAILED)
        munmap(record.userBase, record.bytes);
    else
        RetiredRanges().emplace_back(record.userBase, record.bytes);
    RemoveUserRangeLocked(record.userBase);
    Mappings().erase(it);
    mdl->Process = nullptr;
    for (auto& [address, other] : Mappings())
        if (other.mdl == mdl) mdl->Process = reinterpret_cast<PEPROCESS>(other.process);
    return true;
}

std::vector<UserMappingRecord> UserMappingsOf(Process* process) {
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    std::vector<UserMappingRecord> out;
    for (auto& [address, record] : Mappings())
        if (!process || record.process == process) out.push_back(record);
    return out;
}

void CheckUserMappingsAtExit(Process* process) {
    std::vector<UserMappingRecord> left = UserMappingsOf(process);
    if (!left.empty())
        VerifierFail("user mapping leaked at process exit", "process exit",
                     "%zu user mapping(s) of process %s (%u) are still present after its handles were closed (first: %p, "
                     "%zu bytes, MDL %p): the driver that made a mapping must remove it at the clean-up of the handle",
                     left.size(), NameOf(process), process->id, left[0].userAddress, left[0].bytes, (void*)left[0].mdl);
}

void FailNextUserMappings(ULONG count) {
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    g_failMappings = count;
}

void CheckUserMemoryAtShutdown() {
    std::vector<UserMappingRecord> left = UserMappingsOf(nullptr);
    if (!left.empty())
        VerifierFail("user mapping leaked at shutdown", "Shutdown", "%zu user mapping(s) never removed (first: %p in %s)",
                     left.size(), left[0].userAddress, NameOf(left[0].process));
    std::lock_guard<std::mutex> lock(UserMemoryMutex());
    g_failMappings = 0;
    for (auto& [address, bytes] : RetiredRanges()) munmap(address, bytes);
    RetiredRanges().clear();
}

} // namespace winsim::detail
