// Timings of the engine's inner loops, each beside a reference loop that moves the same bytes:
// the per-completion conversion for every packet count at 4 and 6 channels, the playback mix and
// the capture distribution per half with 1 to 4 clients at 6 channels, with and without routes
// and meters. The counter per_sample is the time per sample (printed in seconds: 1.2n = 1.2 ns).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine_rig.h"

namespace {

constexpr ULONG kHalf = 512;
constexpr ULONG kChannels = 6;

void PerSample(benchmark::State& state, uint64_t samples)
{
    state.counters["per_sample"] =
        benchmark::Counter((double)samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int32_t Word(uint32_t n)
{
    return (int32_t)(n * 2654435761u);
}

void FillPlaybackHalves(bench::EngineRig& rig)
{
    CUsbCommon* usb = rig.usb;
    for (ULONG h = 0; h < 2; h++) {
        for (ULONG c = 0; c < usb->OutChannels; c++) {
            const CLIENT_BUFFER& b = usb->PlaybackHalves[h][c];
            for (ULONG j = 0; j < kHalf; j++) {
                ((int32_t*)b.Buffer)[(size_t)j * b.Stride] = Word(j * 8 + c);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion

// Playback: rate 44100 Hz with 6 channels, 48000 Hz with 4; the buffer size gives P packets.
void PlaybackGeometry(int64_t channels, int64_t packets, ULONG* rate, ULONG* bufferSize)
{
    *rate = channels == 6 ? 44100 : 48000;
    *bufferSize = (ULONG)packets * (channels == 6 ? 45 : 48);
}

void BM_PlaybackConversion(benchmark::State& state)
{
    ULONG rate, bufferSize;
    PlaybackGeometry(state.range(0), state.range(1), &rate, &bufferSize);
    bench::EngineRig rig(rate, bufferSize);
    FillPlaybackHalves(rig);
    uint64_t samples = 0;
    bench::Dispatch dispatch;
    for (auto _ : state) {
        samples += (uint64_t)rig.PlaybackConversion() * rig.usb->OutChannels;
        benchmark::DoNotOptimize(rig.PlaybackBuffer());
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

void BM_PlaybackConversion_Reference(benchmark::State& state)
{
    ULONG rate, bufferSize;
    PlaybackGeometry(state.range(0), state.range(1), &rate, &bufferSize);
    size_t count = (size_t)state.range(1) * (rate / 1000) * (size_t)state.range(0);
    std::vector<int32_t> words(count);
    for (size_t i = 0; i < count; i++) {
        words[i] = Word((uint32_t)i);
    }
    std::vector<int16_t> device(count);
    uint64_t samples = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < count; i++) {
            device[i] = (int16_t)(words[i] >> 16);
        }
        samples += count;
        benchmark::DoNotOptimize(device.data());
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

void PlaybackArgs(benchmark::internal::Benchmark* b)
{
    for (int64_t packets = 1; packets <= 10; packets++) {
        b->Args({4, packets});
    }
    for (int64_t packets = 1; packets <= 11; packets++) {
        b->Args({6, packets});
    }
    b->ArgNames({"channels", "packets"});
}

BENCHMARK(BM_PlaybackConversion)->Apply(PlaybackArgs);
BENCHMARK(BM_PlaybackConversion_Reference)->Apply(PlaybackArgs);

// Capture: one packet per URB, 4 channels, the 44 and 45 frames of 44100 Hz.
void BM_CaptureConversion(benchmark::State& state)
{
    bench::EngineRig rig(44100, 256);
    PUCHAR buffer = rig.CaptureBuffer();
    for (ULONG i = 0; i < 45 * 4; i++) {
        int16_t s = (int16_t)Word(i);
        std::memcpy(buffer + 2 * i, &s, 2);
    }
    uint64_t samples = 0;
    uint32_t n = 0;
    bench::Dispatch dispatch;
    for (auto _ : state) {
        ULONG frames = ++n % 10 == 0 ? 45 : 44;
        rig.CaptureConversion(frames);
        samples += frames * 4;
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

void BM_CaptureConversion_Reference(benchmark::State& state)
{
    std::vector<int16_t> device(45 * 4);
    for (size_t i = 0; i < device.size(); i++) {
        device[i] = (int16_t)Word((uint32_t)i);
    }
    std::vector<int32_t> half(kHalf * 4);
    uint64_t samples = 0;
    uint32_t n = 0;
    size_t position = 0;
    for (auto _ : state) {
        size_t frames = ++n % 10 == 0 ? 45 : 44;
        for (size_t i = 0; i < frames * 4; i++) {
            int32_t& w = half[(position * 4 + i) % half.size()];
            w = (w & 0xFFFF) | (int32_t)((uint32_t)(uint16_t)device[i] << 16);
        }
        position = (position + frames) % kHalf;
        samples += frames * 4;
        benchmark::DoNotOptimize(half.data());
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

BENCHMARK(BM_CaptureConversion);
BENCHMARK(BM_CaptureConversion_Reference);

// ---------------------------------------------------------------------------------------------
// Mix and distribution: clients in slots 0 to clients-1, 6 channels each, interleaved double
// buffers (stride 6) as the adapter driver's rings are.

struct Clients {
    explicit Clients(int count) : rings(count, std::vector<int32_t>(2 * kHalf * kChannels))
    {
        for (size_t i = 0; i < rings.size(); i++) {
            for (size_t j = 0; j < rings[i].size(); j++) {
                rings[i][j] = Word((uint32_t)(i * 100000 + j)) >> 2;
            }
        }
    }
    int32_t* Half(size_t client, ULONG half) { return rings[client].data() + (size_t)half * kHalf * kChannels; }
    std::vector<std::vector<int32_t>> rings;
};

void AttachClients(bench::EngineRig& rig, Clients& clients, ULONG direction)
{
    for (size_t i = 0; i < clients.rings.size(); i++) {
        for (ULONG c = 0; c < kChannels; c++) {
            for (ULONG h = 0; h < 2; h++) {
                rig.usb->SetClientBuffer((ULONG)i, direction, c, h, clients.Half(i, h) + c, kChannels);
            }
        }
        rig.usb->ChannelMasks[i][direction] = (1u << kChannels) - 1;
    }
}

inline int32_t SatAdd(int32_t a, int32_t b)
{
    int64_t s = (int64_t)a + b;
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : (int32_t)s;
}

void BM_MixPlayback(benchmark::State& state)
{
    int clients = (int)state.range(0);
    bool routes = state.range(1) != 0;
    bool meters = state.range(2) != 0;
    bench::EngineRig rig(44100, kHalf);
    Clients ring(clients);
    AttachClients(rig, ring, DIR_OUT);
    if (routes) {
        // Every played channel also goes to a client input of the next slot.
        for (int i = 0; i < clients; i++) {
            for (ULONG k = 0; k < kChannels; k++) {
                CTL_ROUTE_ENTRY& e = rig.usb->Settings.Routes[i][k];
                e.Connected = 1;
                e.PeerGroup = (i + 1) % 4;
                e.PeerIndex = (LONG)k;
                rig.usb->Settings.Routes[(i + 1) % 4][k].FanIn = 1;
            }
        }
    }
    rig.status->MetersEnabled = meters ? 1 : 0;
    uint64_t samples = 0;
    ULONG half = 0;
    bench::Dispatch dispatch;
    for (auto _ : state) {
        rig.Mix(half);
        half ^= 1;
        // The distribution reads and clears the FIFOs in the running engine; here the write
        // index just goes round.
        samples += (uint64_t)clients * kChannels * kHalf;
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

void BM_MixPlayback_Reference(benchmark::State& state)
{
    int clients = (int)state.range(0);
    bool routes = state.range(1) != 0;
    bool meters = state.range(2) != 0;
    Clients ring(clients);
    std::vector<int32_t> device(kHalf * kChannels);
    std::vector<int32_t> fifo((size_t)clients * kChannels * kHalf);
    uint64_t samples = 0;
    ULONG half = 0;
    int32_t peak = 0;
    for (auto _ : state) {
        for (int i = 0; i < clients; i++) {
            const int32_t* from = ring.Half(i, half);
            for (ULONG k = 0; k < kChannels; k++) {
                if (i == 0) {
                    for (size_t j = 0; j < kHalf; j++) {
                        device[j * kChannels + k] = from[j * kChannels + k];
                    }
                } else {
                    for (size_t j = 0; j < kHalf; j++) {
                        device[j * kChannels + k] = SatAdd(device[j * kChannels + k], from[j * kChannels + k]);
                    }
                }
                if (meters) {
                    for (size_t j = 0; j < kHalf; j++) {
                        int32_t x = device[j * kChannels + k];
                        peak = std::max(peak, x >= 0 ? x : ~x);
                    }
                }
                if (routes) {
                    int32_t* to = fifo.data() + ((size_t)i * kChannels + k) * kHalf;
                    for (size_t j = 0; j < kHalf; j++) {
                        to[j] = from[j * kChannels + k];
                    }
                }
            }
        }
        half ^= 1;
        samples += (uint64_t)clients * kChannels * kHalf;
        benchmark::DoNotOptimize(device.data());
        benchmark::DoNotOptimize(fifo.data());
        benchmark::DoNotOptimize(peak);
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

void MixArgs(benchmark::internal::Benchmark* b)
{
    for (int64_t clients = 1; clients <= 4; clients++) {
        for (int64_t routes = 0; routes <= 1; routes++) {
            for (int64_t meters = 0; meters <= 1; meters++) {
                b->Args({clients, routes, meters});
            }
        }
    }
    b->ArgNames({"clients", "routes", "meters"});
}

BENCHMARK(BM_MixPlayback)->Apply(MixArgs);
BENCHMARK(BM_MixPlayback_Reference)->Apply(MixArgs);

void FillCaptureHalves(bench::EngineRig& rig)
{
    CUsbCommon* usb = rig.usb;
    for (ULONG h = 0; h < 2; h++) {
        for (ULONG c = 0; c < usb->InChannels; c++) {
            const CLIENT_BUFFER& b = usb->CaptureHalves[h][c];
            for (ULONG j = 0; j < kHalf; j++) {
                ((int32_t*)b.Buffer)[(size_t)j * b.Stride] = Word(j * 8 + c + 3);
            }
        }
    }
}

void BM_DistributeCapture(benchmark::State& state)
{
    int clients = (int)state.range(0);
    bool routes = state.range(1) != 0;
    bool meters = state.range(2) != 0;
    bench::EngineRig rig(44100, kHalf, kChannels);
    FillCaptureHalves(rig);
    Clients ring(clients);
    AttachClients(rig, ring, DIR_IN);
    if (routes) {
        // Hardware input k is patched to input k of the first client, which reads its FIFOs.
        for (ULONG k = 0; k < kChannels; k++) {
            CTL_ROUTE_ENTRY& e = rig.usb->Settings.Routes[CLIENT_INPUT][k];
            e.Connected = 1;
            e.PeerGroup = 0;
            e.PeerIndex = (LONG)k;
            rig.usb->Settings.Routes[0][k].FanIn = 1;
        }
    }
    rig.status->MetersEnabled = meters ? 1 : 0;
    uint64_t samples = 0;
    ULONG half = 0;
    bench::Dispatch dispatch;
    for (auto _ : state) {
        rig.Distribute(half);
        half ^= 1;
        samples += (uint64_t)clients * kChannels * kHalf;
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

void BM_DistributeCapture_Reference(benchmark::State& state)
{
    int clients = (int)state.range(0);
    bool routes = state.range(1) != 0;
    bool meters = state.range(2) != 0;
    Clients ring(clients);
    std::vector<int32_t> capture(2 * kHalf * kChannels);
    for (size_t j = 0; j < capture.size(); j++) {
        capture[j] = Word((uint32_t)j);
    }
    std::vector<int32_t> fifo(kChannels * kHalf);
    uint64_t samples = 0;
    ULONG half = 0;
    int32_t peak = 0;
    for (auto _ : state) {
        const int32_t* from = capture.data() + (size_t)half * kHalf * kChannels;
        for (int i = 0; i < clients; i++) {
            int32_t* to = ring.Half(i, half);
            for (ULONG k = 0; k < kChannels; k++) {
                if (routes && i == 0) {
                    int32_t* slot = fifo.data() + (size_t)k * kHalf;
                    for (size_t j = 0; j < kHalf; j++) {
                        to[j * kChannels + k] = slot[j];
                    }
                    std::memset(slot, 0, kHalf * sizeof(int32_t));
                    continue;
                }
                for (size_t j = 0; j < kHalf; j++) {
                    to[j * kChannels + k] = from[j * kChannels + k];
                }
                if (meters) {
                    for (size_t j = 0; j < kHalf; j++) {
                        int32_t x = to[j * kChannels + k];
                        peak = std::max(peak, x >= 0 ? x : ~x);
                    }
                }
            }
        }
        if (routes) {
            for (ULONG k = 0; k < kChannels; k++) {
                int32_t* slot = fifo.data() + (size_t)k * kHalf;
                for (size_t j = 0; j < kHalf; j++) {
                    slot[j] = from[j * kChannels + k];
                }
            }
        }
        half ^= 1;
        samples += (uint64_t)clients * kChannels * kHalf;
        benchmark::DoNotOptimize(ring.rings[0].data());
        benchmark::DoNotOptimize(fifo.data());
        benchmark::DoNotOptimize(peak);
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

BENCHMARK(BM_DistributeCapture)->Apply(MixArgs);
BENCHMARK(BM_DistributeCapture_Reference)->Apply(MixArgs);

} // namespace

int main(int argc, char** argv)
{
    winsim::Boot();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        winsim::Shutdown();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    winsim::Shutdown();
    return 0;
}
