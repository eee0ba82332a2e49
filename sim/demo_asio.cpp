// `j62sim asio` and the demo's ASIO part: the bench's host against one J62 whose inputs 1-2
// loop its outputs 1-2 back, and a report of what the host saw.
#include "demo_asio.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "asio_host.h"
#include "counter_pattern.h"
#include "machine.h"

#define NOMINMAX
#include "device_list.h"

namespace j62sim {

// Streams a counter pattern through the driver and judges it at two ends: what the host recorded
// from the loopback, and what the device received on its outputs. A setup step that fails returns
// 1 at once. After streaming the result is a count: one if the loopback brought nothing back, plus
// one for each played output whose run is not clean or carries another channel's number.
int RunAsioDemo(const AsioDemoOptions& options) {
    printf("\nASIO: a host process loads J62Asio through COM and streams\n");
    MachineOptions machineOptions;
    machineOptions.Time = options.realTime ? winsim::TimeMode::Real : winsim::TimeMode::Virtual;
    Machine machine(machineOptions);
    machine.InstallPackage();
    hwmodel::J62Config config;
    config.inputs = {hwmodel::InputSource::Loopback(0, 0), hwmodel::InputSource::Loopback(1, 0)};
    hwmodel::J62Model& j62 = machine.PlugJ62(config);
    machine.Advance(20);
    // The size is set by a separate process that closes its devices and exits before the host
    // opens, so the host starts with the new size already in force. Zero skips the step and keeps
    // the driver's own size.
    if (options.bufferSize) {
        UserProcess panel = StartProcess("panel");
        bool ok = false;
        panel.Run([&] {
            DeviceList list;
            // Leaves ok false, so a device that cannot be opened ends the demo the same way as a
            // refused size.
            if (!list.EnsureOpen()) return;
            list.Select(0);
            ok = list.SetBufferSize(options.bufferSize, 1) != FALSE;
            list.CloseDevices();
        });
        panel.Exit();
        printf("  panel: buffer size %u %s\n", options.bufferSize, ok ? "set" : "refused by the driver");
        if (!ok) {
            fprintf(stderr, "j62sim: the driver refused a buffer size of %u samples\n", options.bufferSize);
            return 1;
        }
    }

    AsioHostOptions hostOptions;
    hostOptions.sampleRate = options.sampleRate;
    AsioHost host(hostOptions);
    if (!host.Open()) {
        printf("  the host could not open the driver: %s\n", host.Error().c_str());
        return 1;
    }
    // Open can succeed at another rate than the one asked for, so the rate in force is compared
    // here. A requested rate of 0 accepts whatever the driver runs at.
    if (options.sampleRate != 0 && host.sampleRate != options.sampleRate) {
        fprintf(stderr, "j62sim: the driver refused %.0f Hz (it runs at %.0f Hz)\n", options.sampleRate,
                host.sampleRate);
        host.Close();
        return 1;
    }
    printf("  driver \"%s\", version %d, %d inputs, %d outputs\n", host.driverName.c_str(), host.driverVersion,
           host.inputChannels, host.outputChannels);
    printf("  inputs:");
    for (auto& n : host.inputNames) printf(" [%s]", n.c_str());
    printf("\n  outputs:");
    for (auto& n : host.outputNames) printf(" [%s]", n.c_str());
    printf("\n  %.0f Hz, buffers of %d samples, output ready %s\n", host.sampleRate, host.bufferSize,
           host.outputReadySupported ? "used" : "not supported");
    printf("  reported latencies: input %d, output %d samples (round trip %d)\n", host.inputLatency, host.outputLatency,
           host.inputLatency + host.outputLatency);
    // The output check below reads the device's playback record, so that record is cleared before
    // the streaming time begins.
    j62.ClearPlayback();
    machine.Advance(options.milliseconds);
    host.Close();

    AsioHostStats stats = host.Stats();
    printf("  %llu buffer switches in %llu ms (%llu with time info), index errors %llu, position errors %llu\n",
           (unsigned long long)stats.switches, (unsigned long long)options.milliseconds,
           (unsigned long long)stats.timeInfoSwitches, (unsigned long long)stats.indexErrors,
           (unsigned long long)stats.positionErrors);
    // Prints four switches at most, and fewer when the run was too short to have four.
    for (size_t i = 0; i < std::min<size_t>(4, stats.first.size()); i++)
        printf("    switch %zu: half %d, flags 0x%X, sample position %u, at %.3f ms\n", i, stats.first[i].index,
               stats.first[i].flags, stats.first[i].samplePosition, stats.first[i].machineNs / 1e6);
    std::vector<double> intervals;
    // Starts at 1 because each interval needs the stamp before it: n switches give n - 1
    // intervals, and none or one give an empty list. The stamps are nanoseconds, the results
    // milliseconds.
    for (size_t i = 1; i < stats.switchNs.size(); i++) intervals.push_back((stats.switchNs[i] - stats.switchNs[i - 1]) / 1e6);
    if (!intervals.empty()) {
        std::sort(intervals.begin(), intervals.end());
        // Both indexes stay below the size: with 200 sorted intervals the median is element 100
        // and the 99th percentile element 198. As a yardstick, a half of 480 samples at 48000 Hz
        // lasts 10 ms.
        printf("  switch intervals: median %.3f ms, 99th percentile %.3f ms, maximum %.3f ms (one half is %.3f ms)\n",
               intervals[intervals.size() / 2], intervals[intervals.size() * 99 / 100], intervals.back(),
               host.bufferSize * 1000.0 / host.sampleRate);
    }
    printf("  worker: MMCSS task \"%s\", thread priority %d\n", stats.workerTask.c_str(), stats.workerThreadPriority);
    int failures = 0;
    // The last halves the host records come while its stop silences the streams.
    std::vector<int32_t> captured = host.Captured(0);
    // Cuts four halves from the end. The min keeps the unsigned subtraction from wrapping on a
    // short recording: with halves of 256 samples, 1024 are cut, and a recording of 600 becomes
    // empty.
    captured.resize(captured.size() - std::min<size_t>(captured.size(), 4 * (size_t)host.bufferSize));
    hwmodel::CounterRun in = hwmodel::FindCounterRun32(captured);
    if (in.found) {
        // The start is an index into the host's own recording, so it is the measured round trip in
        // samples and can be set beside the sum of the reported latencies.
        printf("  loopback outputs 1-2 -> inputs 1-2: the first output frame came back after %zu samples "
               "(reported %d), %s\n",
               in.start, host.inputLatency + host.outputLatency, in.Clean() ? "clean" : "with breaks");
        if (!in.Clean())
            printf("    %zu gaps, %zu repeats, %zu invalid samples, the first break at sample %zu of %zu recorded\n",
                   in.gaps, in.repeats, in.invalid, in.firstBreak, captured.size());
    } else {
        printf("  loopback: nothing came back\n");
        failures++;
    }
    // At 48000 Hz the device plays only its first four outputs.
    uint32_t played = host.sampleRate == 48000.0 ? j62.Config().outChannelsAt48k : j62.Config().outChannels;
    // Stops at the smaller of the channels the device plays at this rate and those the host has.
    // The pattern carries its channel number, so swapped outputs fail even when each run is clean.
    for (uint32_t c = 0; c < played && c < (uint32_t)host.outputChannels; c++) {
        hwmodel::CounterRun run = hwmodel::FindCounterRun(j62.PlaybackSamples(c));
        if (!run.Clean() || run.channel != c) failures++;
    }
    printf("  outputs at the device: %s on the %u channels it plays at this rate\n",
           failures ? "NOT bit-exact" : "bit-exact", played);
    // Read after Close, so the counts show what the host process still held at its end.
    printf("  host process ended: %zu handles, %zu mappings left\n", host.Process().HandleCount(),
           host.Process().Mappings().size());
    return failures;
}

} // namespace j62sim
