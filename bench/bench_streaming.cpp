// The whole engine streaming in virtual time: a client plays 6 (or 4) channels and records 4
// through the J62's driver on the simulated machine, bus frame by bus frame. Each iteration is
// one second of audio. x_real_time is seconds of audio per second of the process's CPU time
// (every machine thread: clock, DPCs, completion routines, the model); pool_allocations counts
// the pool allocations made while the streams ran (the aim is none).
//
// Three ways of driving the same machine, measured side by side in one run:
//   path:0  as the bench first did it: the clock handed one frame at a time to the caller
//           (Advance(1) per frame), the model and the client kept every packet and sample, and
//           the client's source was called per sample;
//   path:1  a second of frames per Advance call, run back to back on the clock thread, bounded
//           records that grow to twice their limit and then erase from the front, and the
//           client's source filled a block at a time;
//   path:2  as it runs now: path 1 with the records as rings that overwrite in place and the
//           machine's DPC and transfer queues on rings that stop allocating once grown.
// heap_allocations counts the machine's operator new calls per second of audio while streaming.
// BM_StreamOneHour streams an hour of audio the current way and prints the process's peak
// memory after its first minute and at its end: they match when recording is bounded.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ctime>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bounded_record.h"
#include "counter_pattern.h"
#include "demo_streaming.h"
#include "kernel/ring_queue.h"
#include "machine.h"

#define J62_KERNEL_MODE 1
#include "usb_common.h"

namespace {
std::atomic<uint64_t> g_heapAllocations{0};
} // namespace

// Every operator new of the process is counted (the machine's threads, the model, the client).
void* operator new(size_t size)
{
    g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// The matching deletes (free is right here: this operator new takes its memory from malloc).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Peak resident memory of the process (VmHWM), in MB; ResetPeakMemory starts it again from the
// current size.
double PeakMemoryMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The counter pattern a block at a time (CounterSample without a division per sample).
void CounterBlock(uint64_t first, uint32_t frames, uint32_t channels, int16_t* out)
{
    uint32_t step = (uint32_t)(first % hwmodel::kCounterPeriod) + 1;
    for (uint32_t f = 0; f < frames; f++) {
        for (uint32_t c = 0; c < channels; c++) {
            out[(size_t)f * channels + c] = (int16_t)((step << 3) | (c & 7));
        }
        if (++step > hwmodel::kCounterPeriod) {
            step = 1;
        }
    }
}

// A machine with the J62 streaming through one client at the given rate and buffer geometry.
struct StreamingRig {
    j62sim::Machine machine;
    CUsbCommon* engine = nullptr;
    std::unique_ptr<j62sim::EngineClient> client;

    StreamingRig(ULONG rate, ULONG bufferSize, ULONG irpNumber, bool fullRecord)
    {
        j62sim::InstallLinkedDriver();
        hwmodel::J62Config config;
        if (fullRecord) {
            config.recordLimitFrames = 0;
            config.recordLimitEntries = 0;
        }
        machine.PlugJ62(config);
        engine = j62sim::J62Engine(machine);
        if (engine == nullptr) {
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
        client = std::make_unique<j62sim::EngineClient>(engine, CLIENT_WDM, engine->OutChannels, 4);
        if (fullRecord) {
            client->KeepCaptured(0);
            client->SetSource([](uint64_t n, uint32_t c) { return hwmodel::CounterSample(n, c); });
        } else {
            client->SetBlockSource(CounterBlock);
        }
        client->Start();
        machine.Advance(100);
    }

    ~StreamingRig()
    {
        if (client) {
            client->Stop();
        }
    }

    // One second of audio: a frame per Advance call, or the whole second in one.
    void StreamSecond(bool framePerCall)
    {
        if (framePerCall) {
            for (int i = 0; i < 1000; i++) {
                machine.Advance(1);
            }
        } else {
            machine.Advance(1000);
        }
    }
};

void BM_EngineStreaming(benchmark::State& state)
{
    const int path = (int)state.range(3);
    hwmodel::SetEraseFrontRecords(path < 2);
    winsim::SetDequeQueues(path < 2);
    StreamingRig rig((ULONG)state.range(0), (ULONG)state.range(1), (ULONG)state.range(2), path == 0);
    hwmodel::SetEraseFrontRecords(false);
    if (rig.engine == nullptr) {
        winsim::SetDequeQueues(false);
        state.SkipWithError("the J62's driver did not start");
        return;
    }
    uint64_t allocations = winsim::pool::TotalAllocations();
    uint64_t heap = g_heapAllocations.load();
    double audio = 0;
    for (auto _ : state) {
        double start = ProcessCpuSeconds();
        rig.StreamSecond(path == 0);
        state.SetIterationTime(ProcessCpuSeconds() - start);
        audio += 1.0;
    }
    heap = g_heapAllocations.load() - heap; // before the counters below allocate
    state.counters["x_real_time"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    state.counters["pool_allocations"] = (double)(winsim::pool::TotalAllocations() - allocations);
    state.counters["heap_allocations"] = (double)heap / audio;
    winsim::SetDequeQueues(false);
}

BENCHMARK(BM_EngineStreaming)
    ->ArgsProduct({{44100}, {256}, {5}, {0, 1, 2}})
    ->ArgsProduct({{48000}, {48}, {2}, {0, 1, 2}})
    ->Args({44100, 48, 2, 2})
    ->Args({44100, 512, 9, 2})
    ->Args({48000, 256, 5, 2})
    ->Args({48000, 512, 9, 2})
    ->ArgNames({"rate", "samples", "irps", "path"})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

void BM_StreamOneHour(benchmark::State& state)
{
    for (auto _ : state) {
        ResetPeakMemory();
        StreamingRig rig(44100, 256, 5, false);
        if (rig.engine == nullptr) {
            state.SkipWithError("the J62's driver did not start");
            return;
        }
        double start = ProcessCpuSeconds();
        for (int s = 0; s < 60; s++) {
            rig.StreamSecond(false);
        }
        double atStart = PeakMemoryMb();
        for (int s = 60; s < 3600; s++) {
            rig.StreamSecond(false);
        }
        double atEnd = PeakMemoryMb();
        state.SetIterationTime(ProcessCpuSeconds() - start);
        state.counters["peak_mb_after_1_min"] = atStart;
        state.counters["peak_mb_after_60_min"] = atEnd;
        state.counters["x_real_time"] = 3600.0 / (ProcessCpuSeconds() - start);
        state.counters["frames_captured"] = (double)rig.client->CapturedFrames();
    }
}

BENCHMARK(BM_StreamOneHour)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
