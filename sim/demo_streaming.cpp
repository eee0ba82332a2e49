#include "demo_streaming.h"

// The standard library and the machine first: the Windows annotation macros clash with it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "j62_ids.h"
#include "j62_model.h"
#include "kernel/winsim_kernel.h"

#define J62_KERNEL_MODE 1 // the driver's records, as the driver sees them
#include "audio_core.h"
#include "usb_common.h"

namespace j62sim {
namespace {

// Setup class of audio devices (MEDIA), where their driver keys live.
constexpr GUID kMediaClass = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

constexpr uint32_t kHalfFrames = 512;

int32_t Container(int16_t v)
{
    return (int32_t)((uint32_t)(uint16_t)v << 16);
}

} // namespace

void InstallLinkedDriver()
{
    winsim::pnp::Service service;
    service.Name = L"J62DRV";
    service.Entry = DriverEntry;
    service.HardwareIds = {J62_USB_HARDWARE_ID};
    service.ClassGuid = kMediaClass;
    winsim::pnp::InstallService(service);
}

CUsbCommon* J62Engine(const Machine& machine)
{
    if (machine.J62Pdo() == nullptr) {
        return nullptr;
    }
    PDEVICE_OBJECT fdo = winsim::pnp::TopOfStack(machine.J62Pdo());
    if (fdo == nullptr || fdo == machine.J62Pdo() || fdo->DeviceExtension == nullptr || IsChildDevice(fdo)) {
        return nullptr;
    }
    PFDO_EXTENSION ext = (PFDO_EXTENSION)fdo->DeviceExtension;
    return ext->Core != nullptr ? ext->Core->Usb : nullptr;
}

void OnMachine(const std::function<void()>& fn)
{
    winsim::RunOnMachineThread(fn);
}

EngineClient::EngineClient(CUsbCommon* engine, uint32_t slot, uint32_t outChannels, uint32_t inChannels)
    : engine_(engine), slot_(slot), outChannels_(outChannels), inChannels_(inChannels),
      out_(2 * kHalfFrames * std::max(outChannels, 1u)), in_(2 * kHalfFrames * std::max(inChannels, 1u)),
      captured_(inChannels), capturedSums_(inChannels, 0xcbf29ce484222325ull)
{
}

EngineClient::~EngineClient()
{
    if (running_) {
        Stop();
    }
}

void EngineClient::SetSource(Source source)
{
    source_ = std::move(source);
    blockSource_ = nullptr;
}

void EngineClient::SetBlockSource(BlockSource source)
{
    blockSource_ = std::move(source);
    source_ = nullptr;
}

void EngineClient::KeepCaptured(uint64_t frames)
{
    captureKeep_ = frames;
}

void EngineClient::FillHalf(uint32_t half, uint64_t block)
{
    int32_t* frames = out_.data() + (size_t)half * kHalfFrames * outChannels_;
    if (blockSource_) {
        size_t count = (size_t)bufferSize_ * outChannels_;
        block_.resize(count);
        blockSource_(block * bufferSize_, bufferSize_, outChannels_, block_.data());
        for (size_t i = 0; i < count; i++) {
            frames[i] = Container(block_[i]);
        }
        blockInHalf_[half] = block;
        return;
    }
    for (uint32_t j = 0; j < bufferSize_; j++) {
        uint64_t n = block * bufferSize_ + j;
        for (uint32_t c = 0; c < outChannels_; c++) {
            frames[(size_t)j * outChannels_ + c] = source_ ? Container(source_(n, c)) : 0;
        }
    }
    blockInHalf_[half] = block;
}

// Pair `slot` of the callback table holds this client's render and capture callbacks.
void EngineClient::Register(bool active)
{
    PAUDIO_CORE core = engine_->Core;
    KIRQL irql;
    KeAcquireSpinLock(&core->EventLock, &irql);
    WDMIF_CALLBACK_ENTRY* render = &core->CallbackTable[DIR_OUT][slot_][WDMIF_PIN_RENDER];
    WDMIF_CALLBACK_ENTRY* capture = &core->CallbackTable[DIR_IN][slot_][WDMIF_PIN_CAPTURE];
    render->Callback = OnPeriod;
    render->Context = this;
    render->Active = active && outChannels_ > 0 ? 1 : 0;
    capture->Callback = OnPeriod;
    capture->Context = this;
    capture->Active = active && inChannels_ > 0 ? 1 : 0;
    KeReleaseSpinLock(&core->EventLock, irql);
}

void EngineClient::Start()
{
    if (running_ || engine_ == nullptr) {
        return;
    }
    OnMachine([this] {
        bufferSize_ = engine_->GetBufferSize();
        FillHalf(0, 0);
        FillHalf(1, 1);
        std::fill(in_.begin(), in_.end(), 0);
        for (uint32_t c = 0; c < outChannels_; c++) {
            for (uint32_t h = 0; h < 2; h++) {
                engine_->SetClientBuffer(slot_, DIR_OUT, c, h, out_.data() + (size_t)h * kHalfFrames * outChannels_ + c,
                                         outChannels_);
            }
        }
        for (uint32_t c = 0; c < inChannels_; c++) {
            for (uint32_t h = 0; h < 2; h++) {
                engine_->SetClientBuffer(slot_, DIR_IN, c, h, in_.data() + (size_t)h * kHalfFrames * inChannels_ + c,
                                         inChannels_);
            }
        }
        for (uint32_t c = 0; c < outChannels_; c++) {
            engine_->StartStream(slot_, DIR_OUT, c, 1);
        }
        for (uint32_t c = 0; c < inChannels_; c++) {
            engine_->StartStream(slot_, DIR_IN, c, 1);
        }
        lastCaptureHalf_ = 0;
        Register(true);
    });
    running_ = true;
}

void EngineClient::Stop()
{
    if (!running_) {
        return;
    }
    // The callbacks go first: a refill after a channel's halves were cleared would play again.
    OnMachine([this] {
        Register(false);
        for (uint32_t c = 0; c < outChannels_; c++) {
            engine_->StartStream(slot_, DIR_OUT, c, 0);
        }
        for (uint32_t c = 0; c < inChannels_; c++) {
            engine_->StartStream(slot_, DIR_IN, c, 0);
        }
        for (uint32_t c = 0; c < outChannels_; c++) {
            for (uint32_t h = 0; h < 2; h++) {
                engine_->SetClientBuffer(slot_, DIR_OUT, c, h, nullptr, 0);
            }
        }
        for (uint32_t c = 0; c < inChannels_; c++) {
            for (uint32_t h = 0; h < 2; h++) {
                engine_->SetClientBuffer(slot_, DIR_IN, c, h, nullptr, 0);
            }
        }
    });
    running_ = false;
}

// Playback: the engine notifies after a device half was used up; the mix that follows takes
// the client half the engine points to, which holds the next block; the other half (taken by
// the previous mix) gets the block after it. Capture: the engine has just written the half
// it pointed to; it now points to the other one.
void EngineClient::OnPeriod(ULONG direction, ULONG pin, PVOID context)
{
    EngineClient* self = (EngineClient*)context;
    CUsbCommon* usb = self->engine_;
    if (direction == DIR_OUT) {
        uint32_t next = (uint32_t)usb->ClientHalf[self->slot_][DIR_OUT][0] & 1;
        uint32_t other = next ^ 1;
        uint64_t wanted = self->blockInHalf_[next] + 1;
        if (self->blockInHalf_[other] != wanted) {
            self->FillHalf(other, wanted);
        }
        self->playbackPeriods_++;
        return;
    }
    uint32_t now = (uint32_t)usb->ClientHalf[self->slot_][DIR_IN][0] & 1;
    if (now == self->lastCaptureHalf_) {
        return; // a half of another client
    }
    const int32_t* frames = self->in_.data() + (size_t)self->lastCaptureHalf_ * kHalfFrames * self->inChannels_;
    for (uint32_t c = 0; c < self->inChannels_; c++) {
        std::vector<int32_t>& kept = self->captured_[c];
        size_t at = kept.size();
        // Room for the whole window at once, so a bounded capture never reallocates.
        size_t room = self->captureKeep_ ? (size_t)(2 * self->captureKeep_) + self->bufferSize_ : 0;
        if (kept.capacity() < room) {
            kept.reserve(room);
        }
        kept.resize(at + self->bufferSize_);
        uint64_t sum = self->capturedSums_[c];
        for (uint32_t j = 0; j < self->bufferSize_; j++) {
            int32_t v = frames[(size_t)j * self->inChannels_ + c];
            kept[at + j] = v;
            sum = (sum ^ (uint32_t)v) * 0x100000001b3ull;
        }
        self->capturedSums_[c] = sum;
    }
    // Keeps between captureKeep_ and twice that many frames: each sample is moved once on average.
    uint64_t keep = self->captureKeep_;
    if (keep && !self->captured_.empty() && self->captured_[0].size() > 2 * keep) {
        size_t drop = self->captured_[0].size() - (size_t)keep;
        for (auto& kept : self->captured_) {
            kept.erase(kept.begin(), kept.begin() + (ptrdiff_t)drop);
        }
        self->capturedDropped_ += drop;
    }
    self->lastCaptureHalf_ = now;
    self->capturePeriods_++;
}

// ---------------------------------------------------------------------------------------------
// The demo

double Dbfs(LONG peak)
{
    if (peak <= 0) {
        return -INFINITY;
    }
    return 20.0 * std::log10((double)peak / 2147483648.0);
}

std::string DbfsText(LONG peak) {
    if (peak <= 0)
        return "silent";
    char text[32];
    snprintf(text, sizeof text, "%.1f dBFS", Dbfs(peak));
    return text;
}

int RunStreamingDemo()
{
    constexpr uint32_t kDelay = 32;      // frames the device's loop-back adds
    constexpr double kTone = 1000.0;     // Hz
    constexpr int16_t kAmplitude = 16384; // -6 dBFS
    constexpr uint64_t kRunMs = 1000;

    printf("\nstreaming: a client on outputs 1-2 and inputs 1-2, the J62 looping outputs 1-2 back to inputs 1-2"
           " after %u frames\n",
           kDelay);
    Machine machine;
    InstallLinkedDriver();
    hwmodel::J62Config config;
    config.inputs = {hwmodel::InputSource::Loopback(0, kDelay), hwmodel::InputSource::Loopback(1, kDelay)};
    hwmodel::J62Model& j62 = machine.PlugJ62(config);
    CUsbCommon* engine = J62Engine(machine);
    if (engine == nullptr) {
        printf("  the J62's driver did not start\n");
        return 1;
    }
    engine->StatusBlock->MetersEnabled = 1;
    uint32_t rate = engine->CurrentSampleRate;
    printf("  engine: %u Hz, %u samples per half, %u playback transfers, %u playback channels\n", rate,
           engine->GetBufferSize(), engine->CurrentIrpNumber, engine->OutChannels);

    // The tone starts at its crest, so that its first frame is heard at once.
    EngineClient client(engine, CLIENT_MME, 2, 2);
    client.SetSource([rate](uint64_t n, uint32_t c) {
        double phase = 2.0 * M_PI * kTone * (double)n / rate + M_PI / 2;
        return (int16_t)std::lround(kAmplitude * std::sin(phase) * (c == 0 ? 1.0 : 0.5));
    });
    j62.ClearPlayback();
    j62.ClearCapture();
    client.Start();
    machine.Advance(kRunMs);
    LONG outPeak[2] = {engine->StatusBlock->OutputPeak[0], engine->StatusBlock->OutputPeak[1]};
    LONG inPeak[2] = {engine->StatusBlock->InputPeak[0], engine->StatusBlock->InputPeak[1]};
    uint64_t underruns = j62.LoopbackUnderruns();
    client.Stop();

    // Frames of the client's own stream: the tone is never exactly 0 at its first frame, so the
    // first non-silent frame on each side marks the same frame of the tone.
    std::vector<int16_t> played = j62.PlaybackSamples(0);
    const std::vector<int32_t>& heard = client.Captured(0);
    auto firstSound16 = std::find_if(played.begin(), played.end(), [](int16_t s) { return s != 0; });
    auto firstSound32 = std::find_if(heard.begin(), heard.end(), [](int32_t s) { return s != 0; });
    printf("  device received %llu frames in %llu ms; the client received %llu frames in %llu halves\n",
           (unsigned long long)j62.PlaybackFrames(), (unsigned long long)kRunMs,
           (unsigned long long)client.CapturedFrames(), (unsigned long long)client.CapturePeriods());
    bool heardIt = firstSound32 != heard.end() && firstSound16 != played.end();
    if (heardIt) {
        // The client's playback frame 0 went out after the silence in front of it on the bus;
        // the device heard it kDelay frames later; the client's capture frame count tells when
        // it came back.
        size_t returned = (size_t)(firstSound32 - heard.begin());
        printf("  round trip: the client's first frame came back as its capture frame %zu (%.2f ms); "
               "on the bus it went out after %zu frames of silence\n",
               returned, 1000.0 * (double)returned / rate, (size_t)(firstSound16 - played.begin()));
    } else {
        printf("  the tone did not come back\n");
    }
    printf("  peak meters while streaming: output 1 %.1f dBFS, output 2 %.1f dBFS, input 1 %.1f dBFS,"
           " input 2 %.1f dBFS\n",
           Dbfs(outPeak[0]), Dbfs(outPeak[1]), Dbfs(inPeak[0]), Dbfs(inPeak[1]));
    printf("  stream format violations seen by the device: %zu; loop-back underruns while streaming: %llu\n",
           j62.Violations().size(), (unsigned long long)underruns);
    return heardIt ? 0 : 1;
}

} // namespace j62sim
