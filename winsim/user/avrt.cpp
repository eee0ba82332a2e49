// avrt: the multimedia class scheduler's thread characteristics. A task handle records its
// thread, task name and priority; a test reads what the calling thread was given. The machine
// can make avrt.dll absent (LoadLibraryA then fails), as on systems without the scheduler, and
// can make joining a task take machine time, as on a loaded system.
#include "user/win32_internal.h"

#include <avrt.h>

namespace winsim::user {
namespace {

// Hands out MmcssTask pointers as task handles and keeps the live ones in one map under
// g_tasksMutex. Both name variants end in Join, which adds an entry; priority changes and reverts
// go through TaskOf, which checks the handle against that map. An entry leaves when it is reverted
// or when EndTasksOf runs for its process. CurrentThreadMmcss and MmcssTasks read the same map.
constexpr uint64_t kTaskMagic = 0x4B5341545452564BULL;

struct MmcssTask {
    uint64_t magic = kTaskMagic;
    ULONG threadId = 0;
    Process* process = nullptr;
    std::string name;
    AVRT_PRIORITY priority = AVRT_PRIORITY_NORMAL;
};

std::mutex g_tasksMutex;
// Callers hold g_tasksMutex. The map is allocated once and never destroyed, so it stays usable
// while other statics are being torn down. Membership of the key is what counts; the bool is
// always true.
std::map<MmcssTask*, bool>& Tasks() {
    static auto* m = new std::map<MmcssTask*, bool>;
    return *m;
}

const char* const kTasks[] = {"Audio", "Capture", "Distribution", "Games", "Playback", "Pro Audio", "Window Manager"};

// Atomic because Join reads it without taking g_tasksMutex.
std::atomic<DWORD> g_joinDelayMs{0};

HANDLE Join(const std::string& name, LPDWORD index) {
    // Sleeps before the lock is taken, so a delayed join does not hold up other threads' calls.
    if (DWORD delay = g_joinDelayMs.load()) Sleep(delay);
    bool known = false;
    for (const char* t : kTasks)
        if (strcasecmp(t, name.c_str()) == 0) known = true;
    if (!known || !index) {
        // An unknown name takes precedence: with a null index as well, the error is still 1552.
        SetLastError(known ? ERROR_INVALID_PARAMETER : 1552 /* ERROR_INVALID_TASK_NAME */);
        return nullptr;
    }
    auto* task = new MmcssTask;
    task->threadId = (ULONG)winsim::detail::Current().id;
    task->process = CurrentProcess();
    task->name = name;
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    Tasks()[task] = true;
    *index = (DWORD)Tasks().size();
    return task;
}

// The tasks of a process's threads end with it.
void EndTasksOf(Process* process) {
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    for (auto it = Tasks().begin(); it != Tasks().end();) {
        if (it->first->process == process) {
            delete it->first;
            // erase returns the next entry, which keeps the iterator valid; it goes by position
            // and does not read the deleted task.
            it = Tasks().erase(it);
        } else {
            ++it;
        }
    }
}

struct ExitHookInstaller {
    ExitHookInstaller() { AddProcessExitHook(EndTasksOf); }
} g_installer;

MmcssTask* TaskOf(HANDLE handle) {
    auto* task = static_cast<MmcssTask*>(handle);
    // The lookup compares only the pointer value, so magic is read only from a task still in the
    // map. The caller must hold g_tasksMutex until it is done with the result, or another thread
    // could delete it.
    return Tasks().count(task) && task->magic == kTaskMagic ? task : nullptr;
}

} // namespace

// Either output may be null, and both are left untouched when the thread has no task.
bool CurrentThreadMmcss(std::string* task, int* priority) {
    ULONG id = (ULONG)winsim::detail::Current().id;
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    for (auto& [t, live] : Tasks())
        if (t->threadId == id) {
            if (task) *task = t->name;
            if (priority) *priority = t->priority;
            return true;
        }
    return false;
}

void SetMmcssJoinDelay(DWORD milliseconds) { g_joinDelayMs = milliseconds; }

size_t MmcssTasks() {
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    return Tasks().size();
}

} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR name, LPDWORD index) {
    UserCall call("AvSetMmThreadCharacteristicsA");
    return Join(name ? name : "", index);
}

HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR name, LPDWORD index) {
    UserCall call("AvSetMmThreadCharacteristicsW");
    std::string narrow;
    if (name)
        for (const WCHAR* c = name; *c; ++c) narrow.push_back((char)*c);
    return Join(narrow, index);
}

BOOL WINAPI AvSetMmThreadPriority(HANDLE handle, AVRT_PRIORITY priority) {
    UserCall call("AvSetMmThreadPriority");
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    MmcssTask* task = TaskOf(handle);
    // A bad handle and an out-of-range priority share one error code here, while a revert reports
    // ERROR_INVALID_HANDLE.
    if (!task || priority < AVRT_PRIORITY_VERYLOW || priority > AVRT_PRIORITY_CRITICAL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    task->priority = priority;
    return TRUE;
}

BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE handle) {
    UserCall call("AvRevertMmThreadCharacteristics");
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    MmcssTask* task = TaskOf(handle);
    if (!task) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Tasks().erase(task);
    delete task;
    return TRUE;
}

} // extern "C"
