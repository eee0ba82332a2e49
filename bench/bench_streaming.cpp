// The whole engine streaming in virtual time: a client plays 6 (or 4) channels and records 4
// through the J62's driver on the simulated machine, bus frame by bus frame. Each iteration is
// one second of audio; audio_s_per_cpu_s is seconds of audio per second of the process's CPU
// time (every machine thread: clock, DPCs, completion routines, the model), and
// pool_allocations counts the pool allocations made while the streams ran (the aim is none).
#include <cstdint>
#include <ctime>

#include <benchmark/benchmark.h>

#include "counter_pattern.h"
#include "demo_streaming.h"
#include "machine.h"

#define J62_KERNEL_MODE 1
#include "usb_common.h"

namespace {

double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void BM_EngineStreaming(benchmark::State& state)
{
    ULONG rate = (ULONG)state.range(0);
    ULONG bufferSize = (ULONG)state.range(1);
    ULONG irpNumber = (ULONG)state.range(2);
    j62sim::Machine machine;
    j62sim::InstallLinkedDriver();
    machine.PlugJ62();
    CUsbCommon* engine = j62sim::J62Engine(machine);
    if (engine == nullptr) {
        state.SkipWithError("the J62's driver did not start");
        return;
    }
    j62sim::OnMachine([&] {
        if (rate != engine->CurrentSampleRate) {
            engine->SetSamplerate(rate, 0);
        }
        engine->SetBufferSize(bufferSize);
        engine->SetIrpNumber(irpNumber);
    });
    engine->StatusBlock->MetersEnabled = 1;
    {
        j62sim::EngineClient client(engine, CLIENT_WDM, engine->OutChannels, 4);
        client.SetSource([](uint64_t n, uint32_t c) { return hwmodel::CounterSample(n, c); });
        client.Start();
        machine.Advance(100);
        uint64_t allocations = winsim::pool::TotalAllocations();
        double audio = 0;
        for (auto _ : state) {
            double start = ProcessCpuSeconds();
            machine.Advance(1000);
            state.SetIterationTime(ProcessCpuSeconds() - start);
            audio += 1.0;
        }
        state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
        state.counters["pool_allocations"] = (double)(winsim::pool::TotalAllocations() - allocations);
        client.Stop();
    }
}

BENCHMARK(BM_EngineStreaming)
    ->Args({44100, 48, 2})
    ->Args({44100, 256, 5})
    ->Args({44100, 512, 9})
    ->Args({48000, 48, 2})
    ->Args({48000, 256, 5})
    ->Args({48000, 512, 9})
    ->ArgNames({"rate", "samples", "irps"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
