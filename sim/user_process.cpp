// User processes of the simulated machine.
#include "user_process.h"

namespace j62sim {

// A default-constructed UserThread has no thread behind it and counts as ended, here and in
// Finished, so callers need not test for it.
bool UserThread::Join(uint64_t maxFrames) { return thread_ ? winsim::user::Join(thread_, maxFrames) : true; }

bool UserThread::Finished() const { return !thread_ || winsim::user::Finished(thread_); }

void UserProcess::Run(const std::function<void()>& fn, uint64_t maxFrames) const {
    winsim::user::Run(process_, fn, maxFrames);
}

// fn is taken by value and moved on because it runs after this call may have returned. Whatever it
// captures by reference must live until the thread ends.
UserThread UserProcess::Start(std::function<void()> fn, const std::string& name) const {
    return UserThread(winsim::user::Start(process_, std::move(fn), name));
}

// Has to be called explicitly: UserProcess holds a plain pointer and has no destructor, so
// dropping the object does not end the process.
void UserProcess::Exit(uint64_t maxFrames) const { winsim::user::Exit(process_, maxFrames); }

bool UserProcess::Exited() const { return winsim::user::Exited(process_); }

ULONG UserProcess::Id() const { return winsim::user::ProcessId(process_); }

const std::string& UserProcess::Name() const { return winsim::user::ProcessName(process_); }

size_t UserProcess::HandleCount() const { return winsim::user::HandleCount(process_); }

std::vector<winsim::user::MappingInfo> UserProcess::Mappings() const { return winsim::user::Mappings(process_); }

bool UserProcess::CanRead(const void* address, size_t length) const {
    return winsim::user::CanRead(process_, address, length);
}

bool UserProcess::CanWrite(const void* address, size_t length) const {
    return winsim::user::CanWrite(process_, address, length);
}

// The returned wrapper can be copied freely; the copies all refer to the same process.
UserProcess StartProcess(const std::string& name, const winsim::user::ProcessOptions& options) {
    return UserProcess(winsim::user::CreateProcess(name, options));
}

} // namespace j62sim
