/*
 * Runs a panel and an ASIO host as two user processes against one J62 and prints what the driver
 * tells each. The panel keeps a status block mapped and reads it every 100 ms of machine time,
 * while the host's worker thread answers the driver's switch event. Each process acts through
 * lambdas given to its Run, so the state that must last from one call to the next sits in locals
 * of RunControlDemo. Teardown goes backwards: the worker ends before its event and mapping go, and
 * each process closes its devices before it exits.
 */
#include "demo_control.h"

#include "demo_streaming.h"

// The standard library and the machine first: the Windows annotation macros clash with it.
#include <cstdio>
#include <cstring>
#include <string>

#include "machine.h"
#include "user_process.h"

#define NOMINMAX
#include "device_list.h"

namespace j62sim {
namespace {

// Takes the block by reference, so the values are read straight from the caller's mapping while
// printing. The second line has an empty label of the same width to keep the columns aligned.
void PrintStatus(const char* when, const CTL_STATUS_BLOCK& b) {
    printf("  %-22s rate %u Hz, %u samples per half, capture half %u, watchdog %u, IRP number %u, meters %s\n", when,
           b.SampleRate, b.BufferSize, b.CaptureHalf, b.AsioWatchdog, b.IrpNumber, b.MetersEnabled ? "on" : "off");
    std::string out, in;
    for (int k = 0; k < 6; k++)
        out += (k ? ", " : "") + DbfsText(b.OutputPeak[k]);
    for (int k = 0; k < 4; k++)
        in += (k ? ", " : "") + DbfsText(b.InputPeak[k]);
    printf("  %-22s output peaks %s; input peaks %s\n", "", out.c_str(), in.c_str());
}

} // namespace

int RunControlDemo() {
    printf("\ncontrol requests: a panel and an ASIO host as user processes of the machine\n");
    Machine machine;
    machine.InstallPackage();
    machine.PlugJ62();
    machine.Advance(20);

    int failures = 0;
    UserProcess panel = StartProcess("panel");
    DeviceList list;
    PCTL_STATUS_BLOCK block = nullptr;
    ULONG64 mapping = 0;
    panel.Run([&] {
        int count = list.EnsureOpen();
        printf("  panel (process %u): %d control device(s) answer protocol 1.0\n", (unsigned)GetCurrentProcessId(), count);
        // Returning here leaves block null, which the later panel steps test before they touch the
        // mapping.
        if (count == 0) {
            failures++;
            return;
        }
        list.Select(0);
        ULONG major = 0, minor = 0;
        list.GetRevision(&major, &minor);
        printf("  driver revision %u.%u, protocol check %s\n", major, minor,
               list.CheckInterfaceVersion(1, 0) ? "1.0" : "failed");
        CTL_MIXER_SETTINGS settings;
        if (list.GetSettings(&settings)) {
            printf("  settings: %u Hz, buffer %u, IRP number %u, rate lock %u, master %s at %d/%d\n", settings.SampleRate,
                   settings.BufferSize, settings.IrpNumber, settings.RateLock,
                   settings.Strips[STRIP_MASTER].Mute ? "muted" : "on", settings.Strips[STRIP_MASTER].LevelLeft,
                   settings.Strips[STRIP_MASTER].LevelRight);
        } else {
            failures++;
        }
        if (list.MapStatusBlock(1, &mapping, &block)) {
            printf("  status block mapped (mapping handle %llu)\n", (unsigned long long)mapping);
            // Written through the mapping into the shared block itself, with no separate request
            // to the driver.
            block->MetersEnabled = 1;
            PrintStatus("at connection:", *block);
        } else {
            printf("  status block: mapping refused (error %lu)\n", (unsigned long)GetLastError());
            failures++;
        }
    });

    // The ASIO host streams inputs 1-4 and outputs 1-2 through its shared buffer; its worker
    // thread waits for the driver's buffer-switch event and answers the watchdog, as a host does.
    UserProcess host = StartProcess("asio host");
    // The list, the worker and the thread handle live outside the lambdas because starting and
    // stopping are separate Run calls, and the thread holds a pointer to worker until it is
    // joined.
    DeviceList hostList;
    bool streaming = false;
    struct Worker {
        HANDLE switchEvent = nullptr;
        PCTL_STATUS_BLOCK block = nullptr;
        // Set by the closing step and polled by the thread; volatile makes the loop read it anew
        // on each pass.
        volatile LONG stop = 0;
        ULONG switches = 0;
    } worker;
    HANDLE workerThread = nullptr;
    host.Run([&] {
        if (hostList.EnsureOpen() == 0) return;
        hostList.Select(0);
        ULONG64 hostMapping = 0;
        hostList.MapAsioStatusBlock(1, &hostMapping, &worker.block);
        // An auto-reset event that starts unsignalled: each successful wait consumes the signal,
        // so one wake-up counts as one switch. The driver gets the event before the channels are
        // started.
        worker.switchEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        hostList.SetSwitchEvent(worker.switchEvent);
        workerThread = CreateThread(
            nullptr, 0,
            [](LPVOID context) -> DWORD {
                Worker* w = static_cast<Worker*>(context);
                while (!w->stop) {
                    // The 20 ms limit brings the thread back to the stop test even when no
                    // switches arrive. A wait that times out neither counts as a switch nor resets
                    // the watchdog.
                    if (WaitForSingleObject(w->switchEvent, 20) != WAIT_OBJECT_0) continue;
                    w->switches++;
                    if (w->block) w->block->AsioWatchdog = 0;
                }
                return 0;
            },
            &worker, 0, nullptr);
        PVOID shared = nullptr;
        ULONG samples = hostList.GetBufferSize();
        // Room for 12 channels of two halves at four bytes a sample: with 256 samples that is
        // 24576 bytes, of which the four channels set below take 8192 for each direction.
        if (!hostList.AllocSharedBuffer(&shared, 12 * 2 * samples * 4)) {
            printf("  asio host: no shared buffer (error %lu)\n", (unsigned long)GetLastError());
            return;
        }
        PUCHAR next = (PUCHAR)shared;
        // Hands out consecutive pieces, the two halves of a channel side by side. With 256
        // samples, channel 0 of the first direction has its halves at bytes 0 and 1024, and
        // channel 1 begins at 2048.
        for (ULONG direction = DIR_OUT; direction <= DIR_IN; direction++)
            for (ULONG channel = 0; channel < 4; channel++)
                for (ULONG half = 0; half < 2; half++) {
                    hostList.SetChannelBuffer(direction, channel, half, next);
                    next += samples * 4;
                }
        // One bit a channel: 0x3 is outputs 1-2, 0xF inputs 1-4. Every buffer address is set
        // before this start.
        hostList.StartStop(0x3, 0xF, 1);
        streaming = hostList.GetActiveClient() == CLIENT_ASIO + 1;
        printf("  asio host (process %u): shared buffer %s, %s\n", (unsigned)GetCurrentProcessId(),
               shared ? "mapped" : "not mapped", streaming ? "streaming" : "channels not started");
    });
    // The peaks are cleared after each print, so a reading does not carry over the maximum already
    // shown.
    for (int i = 1; i <= 3; i++) {
        machine.Advance(100);
        panel.Run([&] {
            if (!block) return;
            char when[32];
            snprintf(when, sizeof(when), "after %d ms:", i * 100);
            PrintStatus(when, *block);
            // The panel clears the peaks it has shown.
            memset(block->OutputPeak, 0, sizeof(block->OutputPeak));
            memset(block->InputPeak, 0, sizeof(block->InputPeak));
        });
    }
    host.Run([&] {
        worker.stop = 1;
        // The thread uses both the event and the mapped block, so it must have ended before either
        // is released below.
        WaitForSingleObject(workerThread, INFINITE);
        CloseHandle(workerThread);
        printf("  asio host: %u buffer switches answered\n", (unsigned)worker.switches);
        // Takes the event away from the driver before its handle is closed.
        hostList.SetSwitchEvent(nullptr);
        CloseHandle(worker.switchEvent);
        ULONG64 unmapped = 0;
        hostList.MapAsioStatusBlock(0, &unmapped, &worker.block);
        // The streams use the shared buffer, so they are stopped before the zero-size buffer call.
        hostList.StartStop(0x3, 0xF, 0);
        PVOID none = nullptr;
        hostList.AllocSharedBuffer(&none, 0);
        hostList.CloseDevices();
    });
    host.Exit();
    panel.Run([&] {
        // Skipped when the mapping was refused or no device answered; otherwise done while the
        // devices are still open.
        if (block) list.MapStatusBlock(0, &mapping, &block);
        list.CloseDevices();
    });
    panel.Exit();
    // Counted after both processes have exited, so anything above zero is a mapping that outlived
    // its owner.
    printf("  panel and host ended; user mappings left: %zu\n", panel.Mappings().size() + host.Mappings().size());
    return failures;
}

} // namespace j62sim
