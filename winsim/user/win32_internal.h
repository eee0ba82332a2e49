// Internal state of winsim's user-mode layer, shared by its sources.
#pragma once

#include "kernel/user_memory.h"
#include "user/user_mode.h"

#define NOMINMAX
#include <windows.h>
#include <winsim_usercopy.h>

namespace winsim::user {

// The configuration manager's node of a device instance path (cfgmgr32.cpp); SetupAPI hands it
// out as SP_DEVINFO_DATA.DevInst.
DWORD DevInstOfInstancePath(const std::wstring& instancePath);

struct Thread {
    PKTHREAD object = nullptr; // referenced while the record lives
    Process* process = nullptr;
    std::string name;
    std::atomic<bool> finished{false};
};

struct Process {
    detail::Process* kernel = nullptr; // referenced while the record lives
    std::string name;
    std::mutex mutex;
    std::vector<Thread*> threads;
    std::map<void*, size_t> heap;    // HeapAlloc, LocalAlloc, GlobalAlloc
    std::map<void*, size_t> virtualBlocks; // VirtualAlloc
    bool exiting = false;
    bool exited = false;
    bool administrator = false;
    // Signalled by Terminate: every wait of the process's threads ends and the thread exits.
    KEVENT terminating;
    // State of the facilities in their own files (modules, registry keys, COM, winmm), each
    // under its own tag; freed with the record.
    std::map<const void*, std::shared_ptr<void>> facilities;
};

// ExitThread and a terminated process unwind a thread's stack to its start with this.
struct ThreadExit {
    DWORD code;
};

// Throws ThreadExit when the calling thread's process is being terminated.
void ExitIfTerminating();

// The facility state of a process under a tag, made on first use.
template <typename T>
T& FacilityOf(Process* process, const void* tag) {
    std::lock_guard<std::mutex> lock(process->mutex);
    auto& slot = process->facilities[tag];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
}

// Called on a thread of the process when it ends, after its threads and before its handles
// are closed (DLLs are detached and unloaded, registry keys closed, timer periods ended).
void AddProcessExitHook(void (*hook)(Process* process));

// The user process of the calling thread; null on a thread of no user process.
Process* CurrentProcess();
Process* ProcessOf(detail::Process* kernel);

// Starts a thread of the process running fn; the thread object is returned referenced.
PKTHREAD StartUserThread(Process* process, std::function<void()> fn, const std::string& name);

// A Win32 call: the thread enters the kernel from user mode for its duration. Calls that need
// a process verify that the thread belongs to one.
class UserCall {
public:
    explicit UserCall(const char* routine, bool needsProcess = true);
    ~UserCall();
    Process* process() const { return process_; }

private:
    detail::ThreadState& ts_;
    KPROCESSOR_MODE saved_;
    Process* process_;
};

DWORD Win32ErrorFromStatus(NTSTATUS status);
// SetLastError(Win32ErrorFromStatus(status)) and FALSE.
BOOL FailWithStatus(NTSTATUS status);

// Handle closing, shared by CloseHandle and the rundown of a process.
NTSTATUS CloseUserHandle(HANDLE handle);
// A file handle was duplicated: one more handle for its clean-up count.
void FileHandleDuplicated(PVOID object);
bool IsFileObject(PVOID object);

} // namespace winsim::user
