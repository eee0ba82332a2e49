// The machine side of winsim's user mode: logical processes of the simulated machine, each with
// an id, a handle table, its threads and its user mappings. A test or the j62sim tool starts a
// process and runs code on its threads; that code calls the Win32 API (windows.h, setupapi.h)
// as a Windows program does. Drivers and the deliverables never include this.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace winsim::user {

struct Process; // a user process of the machine
struct Thread;  // a thread of a user process

struct ProcessOptions {
    // The process's token holds SeLoadDriverPrivilege (SeSinglePrivilegeCheck answers TRUE
    // for requests from it).
    bool LoadDriverPrivilege = false;
    // An elevated administrator: write access to HKEY_LOCAL_MACHINE. A standard user's process
    // (the default) may only read it.
    bool Administrator = false;
};

Process* CreateProcess(const std::string& name, const ProcessOptions& options = {});

// Runs fn on a new thread of the process and returns once it has ended; in virtual time the
// clock is driven meanwhile. A verifier failure when it has not ended after maxFrames.
void Run(Process* process, const std::function<void()>& fn, uint64_t maxFrames = 1000000);

// Starts fn on a new thread of the process. Join returns once it has ended (driving the clock),
// false if it still runs after maxFrames.
Thread* Start(Process* process, std::function<void()> fn, const std::string& name = {});
bool Join(Thread* thread, uint64_t maxFrames = 1000000);
bool Finished(const Thread* thread);

// Ends the process as Windows does when its last thread exits: waits until its threads have
// ended, then closes every handle in its table in its context (a file object's last handle
// sends IRP_MJ_CLEANUP from the process, its last reference IRP_MJ_CLOSE) and frees its heap.
// A user mapping still present afterwards is a verifier failure (the driver did not remove it
// at clean-up). Calling it again does nothing.
void Exit(Process* process, uint64_t maxFrames = 1000000);
bool Exited(const Process* process);
// TerminateProcess: every thread of the process that waits (WaitForSingleObject,
// WaitForMultipleObjects, Sleep) or enters such a wait ends at once, without returning to its
// code; then the process ends as Exit does.
void Terminate(Process* process, uint64_t maxFrames = 1000000);

ULONG ProcessId(const Process* process);
const std::string& ProcessName(const Process* process);
PEPROCESS ProcessObject(const Process* process);
std::vector<Process*> Processes();

// What a test looks at.
size_t HandleCount(const Process* process);
// Blocks of the process heap (HeapAlloc, LocalAlloc, GlobalAlloc) not yet freed.
size_t HeapBlocks(Process* process);
// SetupAPI device information sets not yet destroyed (all processes).
size_t OpenDeviceInfoSets();

// A driver package installed on the machine, as SetupAPI's driver lists show it for the devices
// whose hardware or compatible IDs it names. Forgotten at shutdown.
struct DriverPackage {
    std::vector<std::wstring> HardwareIds;
    std::u16string Description, MfgName, ProviderName;
    uint64_t DriverVersion = 0; // four 16-bit parts, most significant first
};
void InstallDriverPackage(const DriverPackage& package);
struct MappingInfo {
    void* Address = nullptr; // as the process sees it
    size_t Bytes = 0;        // whole pages
};
std::vector<MappingInfo> Mappings(const Process* process);
// Whether [address, address + length) reaches memory from the process (fault-safe).
bool CanRead(const Process* process, const void* address, size_t length);
bool CanWrite(const Process* process, const void* address, size_t length);

// Modules, registry keys, COM servers, timer periods and MMCSS tasks, as a test sees them.
std::vector<std::string> LoadedModules(const Process* process); // "j62asio.dll", "avrt.dll", ...
size_t OpenRegistryKeys(const Process* process);
size_t LoadedComServers(Process* process);
int OutstandingTimerPeriods(Process* process); // timeBeginPeriod calls not yet ended
// The MMCSS task of the calling thread (name, AVRT_PRIORITY); false when it has none.
bool CurrentThreadMmcss(std::string* task, int* priority);
size_t MmcssTasks();
// Joining an MMCSS task (AvSetMmThreadCharacteristics) takes this much machine time; 0 by default.
void SetMmcssJoinDelay(DWORD milliseconds);
// Makes a system DLL ("avrt.dll") absent: LoadLibraryA fails with ERROR_MOD_NOT_FOUND.
void SetSystemDllPresent(const std::string& name, bool present);

// Failure injection: the next `count` UserMode mappings (MmMapLockedPagesSpecifyCache) fail.
void FailNextUserMappings(ULONG count);

} // namespace winsim::user
