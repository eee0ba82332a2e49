// Process objects of the user processes of the machine (the System process is the object
// manager's), and ZwUnloadDriver.
#include "kernel/user_memory.h"

namespace winsim::detail {
namespace {

std::mutex g_processMutex;
std::set<const Process*>& UserProcesses() {
    static auto* s = new std::set<const Process*>;
    return *s;
}
ULONG g_nextProcessId = 1000;

void DestroyUserProcess(PVOID body) {
    Process* process = static_cast<Process*>(body);
    {
        std::lock_guard<std::mutex> lock(g_processMutex);
        UserProcesses().erase(process);
    }
    process->~Process();
}

} // namespace

Process* CreateUserProcessObject(const std::string& name, bool loadDriverPrivilege) {
    void* body = winsim::ob::CreateObject(ProcessType(), sizeof(Process), DestroyUserProcess);
    if (!body) return nullptr;
    Process* process = new (body) Process;
    InitializeDispatcherHeader(&process->header, kProcessObject, 0, 0);
    process->name = name;
    process->loadDriverPrivilege = loadDriverPrivilege;
    std::lock_guard<std::mutex> lock(g_processMutex);
    process->id = g_nextProcessId;
    g_nextProcessId += 4;
    UserProcesses().insert(process);
    return process;
}

bool IsUserProcess(const Process* process) {
    if (!process) return false;
    std::lock_guard<std::mutex> lock(g_processMutex);
    return UserProcesses().count(process) != 0;
}

std::mutex g_unloadMutex;
std::vector<std::wstring> g_unloadRequests;

} // namespace winsim::detail

namespace winsim::io {
std::vector<std::wstring> UnloadDriverRequests() {
    std::lock_guard<std::mutex> lock(detail::g_unloadMutex);
    return detail::g_unloadRequests;
}
} // namespace winsim::io

using namespace winsim::detail;

extern "C" {

// Unloading a service's driver: a service that is not installed, or whose driver is not
// loaded, answers STATUS_OBJECT_NAME_NOT_FOUND; a Plug and Play driver that still has devices
// is not unloaded this way (STATUS_INVALID_DEVICE_REQUEST).
NTSTATUS NTAPI ZwUnloadDriver(PUNICODE_STRING driverServiceName) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        winsim::VerifierFail("IRQL_NOT_LESS_OR_EQUAL", "ZwUnloadDriver", "called at IRQL %u", KeGetCurrentIrql());
    if (!driverServiceName || !driverServiceName->Buffer || !driverServiceName->Length) return STATUS_INVALID_PARAMETER;
    std::wstring path = winsim::WideFromUnicodeString(driverServiceName);
    {
        std::lock_guard<std::mutex> lock(g_unloadMutex);
        g_unloadRequests.push_back(path);
    }
    if (!winsim::registry::KeyExists(path)) return STATUS_OBJECT_NAME_NOT_FOUND;
    size_t slash = path.find_last_of(L'\\');
    std::wstring service = slash == std::wstring::npos ? path : path.substr(slash + 1);
    for (const winsim::pnp::DeviceInfo& device : winsim::pnp::Devices())
        if (EqualNoCase(device.Service, service) && device.State != winsim::pnp::DeviceState::Removed)
            return STATUS_INVALID_DEVICE_REQUEST;
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

} // extern "C"
