/*
 * Boots one simulated machine on first use and keeps it for the whole process, then judges it
 * after each input. The target takes a baseline from PoolBlocks before its first input and hands
 * it to CheckMachine, which lets the machine settle, sends a version request from a new process
 * and compares a second count with that baseline. A failed check prints its report and aborts.
 */
#include "fuzz_machine.h"

#include "control_interface.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzing {

// Only the first call's prepare runs, since the static is initialised once; a later call's
// argument is ignored.
j62sim::Machine& TheMachine(void (*prepare)())
{
    // Never destroyed: libFuzzer ends the process with exit(), and the machine's own teardown
    // checks (leaks) are not what a fuzz run is after.
    static j62sim::Machine* machine = [prepare] {
        auto* m = new j62sim::Machine;
        m->InstallPackage();
        if (prepare) {
            prepare();
        }
        m->PlugJ62();
        m->Advance(50);
        if (m->J62State() != winsim::pnp::DeviceState::Started) {
            fprintf(stderr, "fuzz: the J62's driver did not start\n");
            abort();
        }
        return m;
    }();
    return *machine;
}

HANDLE OpenControl()
{
    return j62sim::OpenControlInterface();
}

PoolCounts PoolBlocks()
{
    PoolCounts counts;
    for (const auto& usage : winsim::pool::Outstanding()) {
        // Entries that share an image and tag are summed, so the map holds one total per key.
        counts[{usage.Image, usage.Tag}] += usage.Blocks;
    }
    return counts;
}

void CheckMachine(const PoolCounts& baseline, const char* target)
{
    j62sim::Machine& machine = TheMachine();
    machine.Advance(5);
    // Stays false when no control interface opens, so a vanished device fails the check like a
    // refused request.
    bool answered = false;
    ULONG major = 0;
    j62sim::UserProcess checker = j62sim::StartProcess("version check");
    checker.Run([&] {
        HANDLE device = OpenControl();
        if (device == INVALID_HANDLE_VALUE) {
            return;
        }
        // Zeroed and used as both input and output, so a request that succeeds without filling in
        // Major still fails the test for 1.
        CTL_REQUEST request{};
        request.Group = CTL_GROUP_DRIVER;
        request.Command = CTL_DRV_GET_INTERFACE_VERSION;
        DWORD bytes = 0;
        answered = DeviceIoControl(device, IOCTL_CONTROL_REQUEST, &request, sizeof(request), &request, sizeof(request),
                                   &bytes, nullptr) != FALSE;
        major = request.Major;
        CloseHandle(device);
    });
    checker.Exit();
    machine.Advance(5);
    if (!answered || major != 1) {
        fprintf(stderr, "%s: the driver no longer answers the version request (answered %d, major %u)\n", target,
                answered ? 1 : 0, major);
        abort();
    }
    PoolCounts now = PoolBlocks();
    if (now != baseline) {
        fprintf(stderr, "%s: the pool ledger is not back at its baseline after the input:\n", target);
        // A key missing on one side reads as 0: 3 blocks before and no entry now prints as 3
        // before, 0 after.
        std::map<std::pair<std::string, ULONG>, std::pair<uint64_t, uint64_t>> all;
        for (const auto& [key, blocks] : baseline) {
            all[key].first = blocks;
        }
        for (const auto& [key, blocks] : now) {
            all[key].second = blocks;
        }
        for (const auto& [key, counts] : all) {
            if (counts.first != counts.second) {
                fprintf(stderr, "  %s '%s': %llu block(s) before, %llu after\n", key.first.c_str(),
                        winsim::pool::TagName(key.second).c_str(), (unsigned long long)counts.first,
                        (unsigned long long)counts.second);
            }
        }
        abort();
    }
}

} // namespace fuzzing
