// Boot and shutdown of the kernel.
#include "kernel/internal.h"
#include "kernel/user_memory.h"
#include "usb/usb_host.h"

namespace winsim::detail {

KernelSettings& Settings() {
    static KernelSettings s;
    return s;
}

// The user-mode layer ends the processes a test left; without it there are none.
__attribute__((weak)) void EndUserProcesses() {}

void StartPnp();
void StopPnp();
void StopPnpThreads();
void UnloadBuiltinDrivers();

namespace {
bool g_booted = false;
std::vector<void (*)()>& ShutdownHooks() {
    static auto* v = new std::vector<void (*)()>;
    return *v;
}
} // namespace

} // namespace winsim::detail

namespace winsim {

using namespace detail;

void AddShutdownHook(void (*hook)()) { ShutdownHooks().push_back(hook); }

void Boot(const BootOptions& options) {
    if (g_booted) VerifierFail("machine booted twice", "Boot", "shut the running machine down first");
    if (IsMachineThread()) VerifierFail("boot from a machine thread", "Boot", "Boot must run outside the machine");
    Settings() = KernelSettings{};
    ResetDebugLog();
    ResetPool();
    ResetIo();
    ResetObjects();
    ResetThreads();
    ResetPnp();
    ResetPower();
    ResetRegistry(options.Hive ? options.Hive : std::make_shared<registry::Hive>());
    Current().irql = PASSIVE_LEVEL;
    Current().process = Current().homeProcess = SystemProcess();
    // The kernel's own data is no user memory.
    AddKernelImage(ImageBaseOf((const void*)&Boot));
    StartClock(options.Time);
    StartPnp();
    g_booted = true;
}

bool Booted() { return g_booted; }

void Shutdown() {
    if (!g_booted) return;
    if (IsMachineThread()) VerifierFail("shutdown from a machine thread", "Shutdown", "Shutdown must run outside the machine");
    EndUserProcesses();
    StopPnp();
    // The host controller forgets its devices once the PnP manager has removed them.
    winsim::usb::ResetHost();
    for (auto it = ShutdownHooks().rbegin(); it != ShutdownHooks().rend(); ++it) (*it)();
    ShutdownHooks().clear();
    RunUntilQuiet();
    UnloadBuiltinDrivers();
    StopPnpThreads();
    StopSystemThreadsAtShutdown();
    StopClock();
    CheckIoAtShutdown();
    CheckObjectsAtShutdown();
    CheckUserMemoryAtShutdown();
    CheckPoolAtShutdown();
    ResetPnp();
    ResetIo();
    ResetObjects();
    ResetPool();
    ResetThreads();
    ResetRegistry(nullptr);
    RemoveKernelImage(ImageBaseOf((const void*)&Shutdown));
    Current().process = Current().homeProcess = nullptr;
    g_booted = false;
}

} // namespace winsim
