// The ASIO driver on the simulated machine: a host process streams through J62Asio with a
// loopback of outputs 1-2 to inputs 1-2 at the device. Per rate, buffer size and IRP number it
// reports the buffer-switch intervals in machine time (median, 99th percentile, maximum, in
// ms), the round trip measured through the loopback in samples beside what getLatencies
// reports (input + output) and the design minimum (one half and the playback transfers in
// flight), for a host that takes none, half or 90% of its period on each half (in bufferSwitch,
// or on its own thread that then calls outputReady). Each iteration is one second of machine
// time.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "asio_host.h"
#include "counter_pattern.h"
#include "machine.h"

#define NOMINMAX
#include "device_list.h"

namespace {

void BM_AsioStreaming(benchmark::State& state)
{
    double rate = (double)state.range(0);
    ULONG bufferSize = (ULONG)state.range(1);
    ULONG irpNumber = (ULONG)state.range(2);
    // The host's processing time per half, in percent of its period; negative: the same time
    // on the host's own thread, which calls outputReady after bufferSwitch has returned.
    int64_t processing = state.range(3);
    j62sim::Machine machine;
    machine.InstallPackage();
    hwmodel::J62Config config;
    config.inputs = {hwmodel::InputSource::Loopback(0, 0), hwmodel::InputSource::Loopback(1, 0)};
    machine.PlugJ62(config);
    machine.Advance(20);
    if (!j62sim::SetDriverSettings((ULONG)rate, bufferSize, &irpNumber)) {
        state.SkipWithError("the driver refused the buffer size or IRP number");
        return;
    }
    j62sim::AsioHostOptions options;
    options.inputs = 2;
    options.outputs = 2;
    options.recordFrames = 48000 * 2;
    options.processingShare = (double)(processing < 0 ? -processing : processing) / 100.0;
    options.processOnOwnThread = processing < 0;
    j62sim::AsioHost host(options);
    if (!host.Open()) {
        state.SkipWithError(host.Error().c_str());
        return;
    }
    for (auto _ : state) machine.Advance(1000);
    host.Close();

    j62sim::AsioHostStats stats = host.Stats();
    std::vector<double> intervals;
    for (size_t i = 1; i < stats.switchNs.size(); i++) intervals.push_back((stats.switchNs[i] - stats.switchNs[i - 1]) / 1e6);
    std::sort(intervals.begin(), intervals.end());
    if (!intervals.empty()) {
        state.counters["interval_median_ms"] = intervals[intervals.size() / 2];
        state.counters["interval_p99_ms"] = intervals[intervals.size() * 99 / 100];
        state.counters["interval_max_ms"] = intervals.back();
    }
    state.counters["half_ms"] = host.bufferSize * 1000.0 / host.sampleRate;
    hwmodel::CounterRun run = hwmodel::FindCounterRun32(host.Captured(0));
    state.counters["round_trip_measured"] = run.found ? (double)run.start : -1;
    state.counters["round_trip_reported"] = host.inputLatency + host.outputLatency;
    state.counters["loopback_clean"] = run.Clean() ? 1 : 0;
    ULONG k = (ULONG)rate / 1000;
    ULONG packets = std::max<ULONG>(1, k == 44 ? bufferSize / 45 : bufferSize / k);
    state.counters["design_minimum"] = (double)(bufferSize + (ULONG)((uint64_t)irpNumber * packets * (ULONG)rate / 1000));
    state.counters["irps_taken"] = irpNumber;
    state.counters["switches_lost_or_doubled"] = (double)(stats.indexErrors + stats.positionErrors);
}

BENCHMARK(BM_AsioStreaming)
    ->ArgNames({"rate", "buffer", "irps", "processing"})
    ->Args({44100, 256, 5, 0})
    ->Args({44100, 256, 5, 50})
    ->Args({44100, 256, 5, 90})
    ->Args({44100, 256, 5, -90})
    ->Args({44100, 128, 5, 0})
    ->Args({44100, 512, 5, 0})
    ->Args({44100, 256, 2, 0})
    ->Args({44100, 256, 10, 0})
    ->Args({44100, 100, 3, 90})
    ->Args({48000, 256, 5, 0})
    ->Args({48000, 48, 2, 90})
    ->Args({48000, 128, 3, 0})
    ->Args({48000, 512, 8, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
