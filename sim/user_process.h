// User processes of the simulated machine, as a test or the j62sim tool starts them: the panel
// and an ASIO host run as separate processes, each on its own threads, calling the Win32 API.
//
//   j62sim::UserProcess panel = j62sim::StartProcess("panel");
//   panel.Run([&] { DeviceList list; list.EnsureOpen(); ... });
//   panel.Exit(); // handles closed in the panel's context, as at the end of a Windows process
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "user/user_mode.h"

namespace j62sim {

class UserThread {
public:
    UserThread() = default;
    explicit UserThread(winsim::user::Thread* thread) : thread_(thread) {}
    // Waits until the thread has ended (driving the clock); false if it still runs.
    bool Join(uint64_t maxFrames = 1000000);
    bool Finished() const;

private:
    winsim::user::Thread* thread_ = nullptr;
};

class UserProcess {
public:
    UserProcess() = default;
    explicit UserProcess(winsim::user::Process* process) : process_(process) {}

    // Runs fn on a new thread of the process and returns when it has ended.
    void Run(const std::function<void()>& fn, uint64_t maxFrames = 1000000) const;
    // Starts fn on a new thread of the process.
    UserThread Start(std::function<void()> fn, const std::string& name = {}) const;
    // Ends the process: its threads have ended, its handles are closed in its context.
    void Exit(uint64_t maxFrames = 1000000) const;
    bool Exited() const;

    ULONG Id() const;
    const std::string& Name() const;
    size_t HandleCount() const;
    std::vector<winsim::user::MappingInfo> Mappings() const;
    // Whether an address of the process reaches memory (for a mapping: until it is unmapped).
    bool CanRead(const void* address, size_t length) const;
    bool CanWrite(const void* address, size_t length) const;
    winsim::user::Process* Get() const { return process_; }
    explicit operator bool() const { return process_ != nullptr; }

private:
    winsim::user::Process* process_ = nullptr;
};

// Starts a user process on the booted machine.
UserProcess StartProcess(const std::string& name, const winsim::user::ProcessOptions& options = {});

} // namespace j62sim
