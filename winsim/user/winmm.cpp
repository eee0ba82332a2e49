// winmm's timer services on the machine clock: timeGetTime in machine milliseconds, and the
// timer resolution requests, counted per process and per period (every timeBeginPeriod wants
// its timeEndPeriod; what a process leaves is ended with it and can be read by a test).
#include "user/win32_internal.h"

#include <mmsystem.h>

namespace winsim::user {
namespace {

constexpr UINT kMinPeriod = 1;
constexpr UINT kMaxPeriod = 1000000;

struct TimerPeriods {
    std::map<UINT, int> requests; // period -> outstanding timeBeginPeriod calls
};
const char kTag = 0;

TimerPeriods& PeriodsOf(Process* process) { return FacilityOf<TimerPeriods>(process, &kTag); }

// What a process leaves requested ends with it.
void EndPeriodsOf(Process* process) {
    TimerPeriods& periods = PeriodsOf(process);
    std::lock_guard<std::mutex> lock(process->mutex);
    periods.requests.clear();
}

struct ExitHookInstaller {
    ExitHookInstaller() { AddProcessExitHook(EndPeriodsOf); }
} g_installer;

} // namespace

int OutstandingTimerPeriods(Process* process) {
    TimerPeriods& periods = PeriodsOf(process);
    std::lock_guard<std::mutex> lock(process->mutex);
    int n = 0;
    for (auto& [period, count] : periods.requests) n += count;
    return n;
}

} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

extern "C" {

DWORD WINAPI timeGetTime(void) { return (DWORD)(winsim::NowNs() / 1000000); }

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_STRUCT;
    caps->wPeriodMin = kMinPeriod;
    caps->wPeriodMax = kMaxPeriod;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT period) {
    UserCall call("timeBeginPeriod");
    if (period < kMinPeriod || period > kMaxPeriod) return TIMERR_NOCANDO;
    TimerPeriods& periods = PeriodsOf(call.process());
    std::lock_guard<std::mutex> lock(call.process()->mutex);
    periods.requests[period]++;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT period) {
    UserCall call("timeEndPeriod");
    TimerPeriods& periods = PeriodsOf(call.process());
    std::lock_guard<std::mutex> lock(call.process()->mutex);
    auto it = periods.requests.find(period);
    if (it == periods.requests.end() || it->second == 0) return TIMERR_NOCANDO;
    it->second--;
    return TIMERR_NOERROR;
}

} // extern "C"
