// Timings of the engine's inner loops, each beside its fair reference: the best straightforward
// loop for the same work on the same data (the interleaved blocks as the engine holds them, the
// same clients, routes and meters, bit-exact saturation), which the compiler vectorises with the
// baseline x86-64 instruction set. Measured: the per-completion conversion for every packet
// count at 4 and 6 channels, the playback mix and the capture distribution per half with 1 to 4
// clients at 6 channels, with and without routes and meters; the fair mix once more over blocks
// far larger than the caches (the memory limit). Where the compiler's own vectors are no limit
// (the 16-bit pack and unpack, the split of an interleaved block into the routing FIFOs and its
// join), the references use the engine's SSE2 block loops of sample_blocks.h, so that they
// measure the engine's work around them. The *_PerChannelLoop references walk each
// channel at its stride, as the engine did before it worked on blocks. The counter per_sample
// is the time per sample (printed in seconds: 1.2n = 1.2 ns).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine_rig.h"
#include "sample_blocks.h"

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

// The conversion references use the engine's SSE2 block loops (sample_blocks.h): the compiler's
// own vectors for the plain loops shuffle five times per 8 samples where SSE2 has one signed
// pack, so the plain loops are no limit. The references measure the engine's work around them.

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
        PackBlock((PUCHAR)device.data(), (const ULONG*)words.data(), count);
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

// The same unpacking into the interleaved half, contiguous: a packet is split only where it
// crosses the end of the half.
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
        size_t first = std::min(frames, (size_t)kHalf - position);
        for (size_t part = 0, done = 0; part < 2 && done < frames; part++) {
            size_t count = (part == 0 ? first : frames - first) * 4;
            int32_t* to = half.data() + (part == 0 ? position * 4 : 0);
            const int16_t* from = device.data() + done * 4;
            UnpackBlock((ULONG*)to, (const UCHAR*)from, count);
            done += count / 4;
        }
        position = (position + frames) % kHalf;
        samples += frames * 4;
        benchmark::DoNotOptimize(half.data());
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

// The same, with the work every capture URB cannot avoid done once: the packet's status and
// length read, the unpacking, the position and the half hand-off, and the URB armed again (the
// header fields and the packet's offset and length set, nothing zeroed that is set anyway).
void BM_CaptureConversion_ReferencePerUrb(benchmark::State& state)
{
    const size_t urbBytes = sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR);
    std::vector<uint64_t> storage(urbBytes / sizeof(uint64_t) + 1);
    auto* urb = (struct _URB_ISOCH_TRANSFER*)storage.data();
    std::vector<int16_t> device(45 * 4);
    for (size_t i = 0; i < device.size(); i++) {
        device[i] = (int16_t)Word((uint32_t)i);
    }
    std::vector<int32_t> half(2 * kHalf * 4);
    const ULONG packetBytes = 45 * 4 * 2;
    uint64_t samples = 0;
    uint32_t n = 0;
    size_t position = 0;
    ULONG current = 0, ready = 0;
    for (auto _ : state) {
        // The bus's answer.
        size_t frames = ++n % 10 == 0 ? 45 : 44;
        urb->IsoPacket[0].Length = (ULONG)frames * 4 * 2;
        urb->IsoPacket[0].Status = USBD_STATUS_SUCCESS;
        // The completion.
        if (USBD_SUCCESS(urb->IsoPacket[0].Status)) {
            size_t got = urb->IsoPacket[0].Length / (4 * 2);
            size_t first = std::min(got, (size_t)kHalf - position);
            UnpackBlock((ULONG*)(half.data() + ((size_t)current * kHalf + position) * 4),
                        (const UCHAR*)device.data(), first * 4);
            if (first < got) {
                current ^= 1;
                ready++;
                UnpackBlock((ULONG*)(half.data() + (size_t)current * kHalf * 4), (const UCHAR*)(device.data() + first * 4),
                            (got - first) * 4);
            }
            position = (position + got) % kHalf;
        }
        // The URB armed again.
        urb->Hdr.Length = (USHORT)urbBytes;
        urb->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        urb->Hdr.Status = 0;
        urb->TransferFlags = USBD_START_ISO_TRANSFER_ASAP | USBD_TRANSFER_DIRECTION_IN;
        urb->TransferBufferLength = packetBytes;
        urb->TransferBuffer = device.data();
        urb->StartFrame = 0;
        urb->NumberOfPackets = 1;
        urb->ErrorCount = 0;
        urb->IsoPacket[0].Offset = 0;
        urb->IsoPacket[0].Length = packetBytes;
        urb->IsoPacket[0].Status = 0;
        samples += frames * 4;
        benchmark::DoNotOptimize(half.data());
        benchmark::DoNotOptimize(ready);
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

BENCHMARK(BM_CaptureConversion);
BENCHMARK(BM_CaptureConversion_Reference);
BENCHMARK(BM_CaptureConversion_ReferencePerUrb);

// ---------------------------------------------------------------------------------------------
// The physical limit: memcpy of a block that stays in cache, in bytes read plus bytes written
// per second (a one-pass mix of N clients moves (N + 1) * 4 bytes per device sample).

void BM_CopyInCache(benchmark::State& state)
{
    const size_t bytes = (size_t)state.range(0);
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(2 * bytes) * state.iterations());
}

BENCHMARK(BM_CopyInCache)->Arg(12 << 10)->Arg(96 << 10)->ArgName("bytes");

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

// ---------------------------------------------------------------------------------------------
// The fair references: the best straightforward loops for the same work on the same data (the
// interleaved blocks as the engine holds them, bit-exact saturation), which the compiler
// vectorises with the baseline x86-64 instruction set (SSE2).

// The same saturating add in 32-bit steps without a branch.
inline int32_t SatAdd32(int32_t a, int32_t b)
{
    uint32_t ua = (uint32_t)a;
    uint32_t sum = ua + (uint32_t)b;
    uint32_t overflow = (uint32_t)((int32_t)((ua ^ sum) & ((uint32_t)b ^ sum)) >> 31);
    uint32_t limit = (ua >> 31) + 0x7FFFFFFFu;
    return (int32_t)((sum & ~overflow) | (limit & overflow));
}

// The meter's magnitude: x, or its complement below 0.
inline int32_t Magnitude(int32_t x)
{
    return x ^ (x >> 31);
}

// Per-channel peaks of an interleaved block of 6 channels, one pass.
inline void BlockPeaks(const int32_t* block, size_t frames, int32_t* peaks)
{
    int32_t p[kChannels] = {};
    for (size_t j = 0; j < frames; j++) {
        for (size_t c = 0; c < kChannels; c++) {
            p[c] = std::max(p[c], Magnitude(block[j * kChannels + c]));
        }
    }
    for (size_t c = 0; c < kChannels; c++) {
        peaks[c] = p[c];
    }
}

// The routing FIFOs hold ten slots of a half per channel, written in turn (as the engine's).
constexpr size_t kFifoSlots = 10;

// The mix of `clients` interleaved halves into the device block: the first copied, the others
// added; routed channels copied into their FIFO slots (one per channel); the peaks once.
inline void FairMix(const std::vector<const int32_t*>& from, int32_t* device, int32_t* fifo, size_t frames,
                    bool routes, bool meters, int32_t* peaks)
{
    size_t count = frames * kChannels;
    std::memcpy(device, from[0], count * sizeof(int32_t));
    for (size_t i = 1; i < from.size(); i++) {
        const int32_t* f = from[i];
        for (size_t n = 0; n < count; n++) {
            device[n] = SatAdd32(device[n], f[n]);
        }
    }
    if (routes) {
        for (size_t i = 0; i < from.size(); i++) {
            LONG* areas[kChannels];
            for (size_t k = 0; k < kChannels; k++) {
                areas[k] = (LONG*)fifo + (i * kChannels + k) * kFifoSlots * frames;
            }
            SplitBlock((const LONG*)from[i], (ULONG)frames, kChannels, areas);
        }
    }
    if (meters) {
        BlockPeaks(device, frames, peaks);
    }
}

// The same mix over blocks far larger than the caches (32 MiB per client): the memory limit.
void BM_MixPlayback_ReferenceOutOfCache(benchmark::State& state)
{
    int clients = (int)state.range(0);
    const size_t frames = ((size_t)32 << 20) / sizeof(int32_t) / kChannels;
    std::vector<std::vector<int32_t>> blocks(clients, std::vector<int32_t>(frames * kChannels));
    for (size_t i = 0; i < blocks.size(); i++) {
        for (size_t n = 0; n < blocks[i].size(); n++) {
            blocks[i][n] = Word((uint32_t)(i * 7919 + n)) >> 2;
        }
    }
    std::vector<int32_t> device(frames * kChannels);
    std::vector<const int32_t*> from;
    for (auto& b : blocks) {
        from.push_back(b.data());
    }
    int32_t peaks[kChannels] = {};
    uint64_t samples = 0;
    for (auto _ : state) {
        FairMix(from, device.data(), nullptr, frames, false, false, peaks);
        samples += (uint64_t)clients * frames * kChannels;
        benchmark::DoNotOptimize(device.data());
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

BENCHMARK(BM_MixPlayback_ReferenceOutOfCache)->DenseRange(1, 4)->ArgName("clients");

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

void BM_MixPlayback_PerChannelLoop(benchmark::State& state)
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

// The fused one-pass mix: a step of 128 frames at a time, each client's samples read once, the
// device block written once with its peaks taken from the sums on the way, the routed channels
// split into their FIFO slots from the step still in the first-level cache.
constexpr size_t kStepFrames = 128;
constexpr size_t kLanes = 2 * kChannels; // two frames: lane l always holds channel l % 6

template <int N>
void FusedMix(const int32_t* const* from, int32_t* device, int32_t* fifo, size_t frames, bool meters, int32_t* peaks)
{
    int32_t lane[kLanes] = {};
    if (N == 1 && !meters && fifo == nullptr) {
        std::memcpy(device, from[0], frames * kChannels * sizeof(int32_t)); // the mix is a copy
        return;
    }
    for (size_t j0 = 0; j0 < frames; j0 += kStepFrames) {
        const size_t base = j0 * kChannels, count = std::min(kStepFrames, frames - j0) * kChannels;
        int32_t* __restrict d = device + base;
        const int32_t* __restrict f[N]; // local, so the stores cannot change them
        for (int i = 0; i < N; i++) {
            f[i] = from[i] + base;
        }
        if (meters) {
            for (size_t n = 0; n < count; n += kLanes) {
                for (size_t l = 0; l < kLanes; l++) {
                    int32_t v = f[0][n + l];
                    for (int i = 1; i < N; i++) {
                        v = SatAdd32(v, f[i][n + l]);
                    }
                    d[n + l] = v;
                    lane[l] = std::max(lane[l], Magnitude(v));
                }
            }
        } else {
            for (size_t n = 0; n < count; n++) {
                int32_t v = f[0][n];
                for (int i = 1; i < N; i++) {
                    v = SatAdd32(v, f[i][n]);
                }
                d[n] = v;
            }
        }
        if (fifo != nullptr) {
            for (int i = 0; i < N; i++) {
                LONG* areas[kChannels];
                for (size_t k = 0; k < kChannels; k++) {
                    areas[k] = (LONG*)fifo + ((size_t)i * kChannels + k) * kFifoSlots * frames + j0;
                }
                SplitBlock((const LONG*)from[i] + base, (ULONG)(count / kChannels), kChannels, areas);
            }
        }
    }
    for (size_t c = 0; c < kChannels; c++) {
        peaks[c] = std::max(lane[c], lane[c + kChannels]);
    }
}

// The fair reference (fused false) or the fused one, bit-exact with each other.
void RunMixReference(benchmark::State& state, bool fused)
{
    int clients = (int)state.range(0);
    bool routes = state.range(1) != 0;
    bool meters = state.range(2) != 0;
    Clients ring(clients);
    std::vector<int32_t> device(kHalf * kChannels);
    std::vector<int32_t> fifo((size_t)clients * kChannels * kFifoSlots * kHalf);
    int32_t peaks[kChannels] = {};
    uint64_t samples = 0;
    ULONG half = 0;
    size_t slot = 0;
    std::vector<const int32_t*> from(clients);
    auto mix = clients == 1   ? FusedMix<1>
               : clients == 2 ? FusedMix<2>
               : clients == 3 ? FusedMix<3>
                              : FusedMix<4>;
    if (fused) {
        // The same result as the fair reference, bit for bit.
        for (int i = 0; i < clients; i++) {
            from[i] = ring.Half(i, 0);
        }
        std::vector<int32_t> fairDevice(device.size()), fairFifo(fifo.size());
        int32_t fairPeaks[kChannels] = {};
        FairMix(from, fairDevice.data(), fairFifo.data(), kHalf, routes, meters, fairPeaks);
        mix(from.data(), device.data(), routes ? fifo.data() : nullptr, kHalf, meters, peaks);
        if (device != fairDevice || fifo != fairFifo || !std::equal(peaks, peaks + kChannels, fairPeaks)) {
            state.SkipWithError("the fused mix differs from the fair reference");
            return;
        }
    }
    for (auto _ : state) {
        for (int i = 0; i < clients; i++) {
            from[i] = ring.Half(i, half);
        }
        if (fused) {
            mix(from.data(), device.data(), routes ? fifo.data() + slot * kHalf : nullptr, kHalf, meters, peaks);
        } else {
            FairMix(from, device.data(), fifo.data() + slot * kHalf, kHalf, routes, meters, peaks);
        }
        slot = (slot + 1) % kFifoSlots;
        half ^= 1;
        samples += (uint64_t)clients * kChannels * kHalf;
        benchmark::DoNotOptimize(device.data());
        benchmark::DoNotOptimize(fifo.data());
        benchmark::DoNotOptimize(peaks);
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

void BM_MixPlayback_Reference(benchmark::State& state) { RunMixReference(state, false); }
void BM_MixPlayback_Fused(benchmark::State& state) { RunMixReference(state, true); }

BENCHMARK(BM_MixPlayback)->Apply(MixArgs);
BENCHMARK(BM_MixPlayback_Fused)->Apply(MixArgs);
BENCHMARK(BM_MixPlayback_Reference)->Apply(MixArgs);
BENCHMARK(BM_MixPlayback_PerChannelLoop)->Apply(MixArgs);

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

void BM_DistributeCapture_PerChannelLoop(benchmark::State& state)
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

// The distribution's fair reference: the capture block copied into each client's interleaved
// half in one pass (the first client's routed inputs from their FIFO slots instead, which are
// then cleared), the inputs routed into the FIFO slots, the peaks once.
void FairDistribution(const int32_t* from, Clients& ring, ULONG half, int clients, std::vector<int32_t>& fifo,
                      size_t slot, bool routes, bool meters, int32_t* peaks)
{
    const size_t count = kHalf * kChannels;
    ULONG frames = kHalf;
    benchmark::DoNotOptimize(frames); // a constant here makes GCC misjudge the blocks' tail loops
    for (int i = 0; i < clients; i++) {
        int32_t* to = ring.Half(i, half);
        if (routes && i == 0) {
            LONG* areas[kChannels];
            for (size_t k = 0; k < kChannels; k++) {
                areas[k] = (LONG*)fifo.data() + (k * kFifoSlots + slot) * kHalf;
            }
            JoinBlock((LONG*)to, frames, kChannels, areas);
            for (size_t k = 0; k < kChannels; k++) {
                std::memset(areas[k], 0, kHalf * sizeof(int32_t));
            }
        } else {
            std::memcpy(to, from, count * sizeof(int32_t));
        }
    }
    if (meters) {
        BlockPeaks(from, kHalf, peaks);
    }
    if (routes) {
        LONG* areas[kChannels];
        for (size_t k = 0; k < kChannels; k++) {
            areas[k] = (LONG*)fifo.data() + (k * kFifoSlots + slot) * kHalf;
        }
        SplitBlock((const LONG*)from, frames, kChannels, areas);
    }
}

// The fused one-pass distribution: a step of 128 frames at a time, the capture block read once
// (the step stays in the first-level cache for the copies, the peaks and the split), each
// client's half written once (the first client's routed inputs joined from their FIFO slots,
// which the split of the new inputs then overwrites), the inputs split into the FIFO slots.
void FusedDistribution(const int32_t* block, Clients& ring, ULONG half, int clients, std::vector<int32_t>& fifo,
                       size_t slot, bool routes, bool meters, int32_t* peaks)
{
    int32_t lane[kLanes] = {};
    for (size_t j0 = 0; j0 < kHalf; j0 += kStepFrames) {
        const ULONG frames = (ULONG)std::min(kStepFrames, kHalf - j0);
        const size_t base = j0 * kChannels, step = frames * kChannels;
        const int32_t* from = block + base;
        LONG* areas[kChannels];
        for (size_t k = 0; k < kChannels; k++) {
            areas[k] = (LONG*)fifo.data() + (k * kFifoSlots + slot) * kHalf + j0;
        }
        for (int i = 0; i < clients; i++) {
            int32_t* to = ring.Half(i, half) + base;
            if (routes && i == 0) {
                JoinBlock((LONG*)to, frames, kChannels, areas);
            } else {
                std::memcpy(to, from, step * sizeof(int32_t));
            }
        }
        if (meters) {
            for (size_t n = 0; n < step; n += kLanes) {
                for (size_t l = 0; l < kLanes; l++) {
                    lane[l] = std::max(lane[l], Magnitude(from[n + l]));
                }
            }
        }
        if (routes) {
            SplitBlock((const LONG*)from, frames, kChannels, areas);
        }
    }
    if (meters) {
        for (size_t c = 0; c < kChannels; c++) {
            peaks[c] = std::max(lane[c], lane[c + kChannels]);
        }
    }
}

void RunDistributeReference(benchmark::State& state, bool fused)
{
    int clients = (int)state.range(0);
    bool routes = state.range(1) != 0;
    bool meters = state.range(2) != 0;
    Clients ring(clients);
    // The capture block 256 bytes off the clients' page offsets: copies between addresses 4 KiB
    // apart stall on their false dependency, which the engine's layout never has.
    const size_t pad = 64;
    std::vector<int32_t> capture(pad + 2 * kHalf * kChannels);
    for (size_t j = 0; j < capture.size(); j++) {
        capture[j] = Word((uint32_t)j);
    }
    // Per input channel ten FIFO slots of a half, read and cleared in turn.
    std::vector<int32_t> fifo(kChannels * kFifoSlots * kHalf);
    int32_t peaks[kChannels] = {};
    uint64_t samples = 0;
    ULONG half = 0;
    size_t slot = 0;
    const size_t count = kHalf * kChannels;
    auto distribute = fused ? FusedDistribution : FairDistribution;
    if (fused) {
        // The same result as the fair reference, bit for bit, twice round (the FIFO read back).
        Clients fair(clients);
        std::vector<int32_t> fairFifo(fifo.size());
        int32_t fairPeaks[kChannels] = {};
        for (ULONG h = 0; h < 2; h++) {
            FairDistribution(capture.data() + pad + h * count, fair, h, clients, fairFifo, 0, routes, meters, fairPeaks);
            FusedDistribution(capture.data() + pad + h * count, ring, h, clients, fifo, 0, routes, meters, peaks);
        }
        if (ring.rings != fair.rings || fifo != fairFifo || !std::equal(peaks, peaks + kChannels, fairPeaks)) {
            state.SkipWithError("the fused distribution differs from the fair reference");
            return;
        }
    }
    for (auto _ : state) {
        distribute(capture.data() + pad + (size_t)half * count, ring, half, clients, fifo, slot, routes, meters, peaks);
        slot = (slot + 1) % kFifoSlots;
        half ^= 1;
        samples += (uint64_t)clients * kChannels * kHalf;
        benchmark::DoNotOptimize(ring.rings[0].data());
        benchmark::DoNotOptimize(fifo.data());
        benchmark::DoNotOptimize(peaks);
        benchmark::ClobberMemory();
    }
    PerSample(state, samples);
}

void BM_DistributeCapture_Reference(benchmark::State& state) { RunDistributeReference(state, false); }
void BM_DistributeCapture_Fused(benchmark::State& state) { RunDistributeReference(state, true); }

BENCHMARK(BM_DistributeCapture)->Apply(MixArgs);
BENCHMARK(BM_DistributeCapture_Fused)->Apply(MixArgs);
BENCHMARK(BM_DistributeCapture_Reference)->Apply(MixArgs);
BENCHMARK(BM_DistributeCapture_PerChannelLoop)->Apply(MixArgs);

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
