// Streaming through the J62's engine from inside the machine, before the direct-call interface
// exists: a client reaches the engine object of the started function device and registers its
// double buffers and period callbacks there, as the Windows audio adapter driver will.
//
//   j62sim::Machine machine;
//   j62sim::InstallLinkedDriver();           // J62DRV from the code linked into this program
//   hwmodel::J62Model& j62 = machine.PlugJ62();
//   j62sim::EngineClient client(j62sim::J62Engine(machine), CLIENT_MME, 2, 2);
//   client.SetSource([](uint64_t n, uint32_t c) { return hwmodel::CounterSample(n, c); });
//   client.Start();
//   machine.Advance(300);
//   client.Stop();
//
// The driver must be the one linked into the program (InstallLinkedDriver), so that the engine
// the client calls is the one that runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine.h"

class CUsbCommon;

namespace j62sim {

// Installs the J62DRV service for the J62 with the driver's code linked into this program
// instead of its image (in place of Machine::InstallPackage).
void InstallLinkedDriver();

// The engine object of the J62's started function device; null when there is none.
CUsbCommon* J62Engine(const Machine& machine);

// Runs fn on a machine thread at PASSIVE_LEVEL, driving the clock until it returns: the
// engine's control operations wait for the device.
void OnMachine(const std::function<void()>& fn);

// A client of the engine in one client slot (0 to 3) with playback channels 0 to outChannels-1
// and capture channels 0 to inChannels-1. Its buffers are two halves of 512 frames per
// direction, interleaved 32-bit samples as the adapter driver's rings hold them. The engine's
// playback callback refills the half the mix has used with the next frames of the source; its
// capture callback keeps every half the engine delivered.
class EngineClient {
public:
    using Source = std::function<int16_t(uint64_t frame, uint32_t channel)>;
    // A whole block at once: frames frames from frame `first` on, `channels` interleaved 16-bit
    // samples per frame.
    using BlockSource = std::function<void(uint64_t first, uint32_t frames, uint32_t channels, int16_t* out)>;
    // Captured frames kept per channel by default (10 s at 48 kHz); older ones are dropped but
    // still counted and summed.
    static constexpr uint64_t kDefaultCaptureKeep = 10ull * 48000;

    EngineClient(CUsbCommon* engine, uint32_t slot, uint32_t outChannels, uint32_t inChannels);
    ~EngineClient(); // stops the client if it still runs
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    // What the client plays: sample of its frame n on channel c (silence by default), or the
    // same given a block at a time.
    void SetSource(Source source);
    void SetBlockSource(BlockSource source);
    // Captured frames kept per channel (0: every one, for a test that wants the full record).
    void KeepCaptured(uint64_t frames);

    // Registers the buffers, starts the channels (the first started channel of the machine
    // starts the engine) and registers the period callbacks. Runs on a machine thread.
    void Start();
    // Withdraws the callbacks, stops the channels and detaches the buffers.
    void Stop();
    bool Running() const { return running_; }
    // The device went away with the engine: the client forgets it without calling it again.
    void EngineGone() { running_ = false; }

    // The kept captured samples of a channel (32-bit containers), in order; the first is frame
    // CapturedDropped() of the capture.
    const std::vector<int32_t>& Captured(uint32_t channel) const { return captured_[channel]; }
    uint64_t CapturedFrames() const { return captured_.empty() ? 0 : captured_[0].size() + capturedDropped_; }
    uint64_t CapturedDropped() const { return capturedDropped_; }
    // Checksum of every captured sample of the channel, dropped or kept (FNV-1a's step per
    // 32-bit sample).
    uint64_t CapturedChecksum(uint32_t channel) const { return capturedSums_[channel]; }
    // Halves the playback callback refilled, and captured halves kept.
    uint64_t PlaybackPeriods() const { return playbackPeriods_; }
    uint64_t CapturePeriods() const { return capturePeriods_; }

    uint32_t Slot() const { return slot_; }

private:
    static void OnPeriod(ULONG direction, ULONG pin, PVOID context);
    void FillHalf(uint32_t half, uint64_t block);
    void Register(bool active);

    CUsbCommon* engine_;
    uint32_t slot_;
    uint32_t outChannels_;
    uint32_t inChannels_;
    uint32_t bufferSize_ = 0;
    Source source_;
    BlockSource blockSource_;
    std::vector<int16_t> block_; // one half of the block source's samples
    std::vector<int32_t> out_; // [half][512][outChannels]
    std::vector<int32_t> in_;  // [half][512][inChannels]
    uint64_t blockInHalf_[2] = {0, 1};
    uint32_t lastCaptureHalf_ = 0;
    std::vector<std::vector<int32_t>> captured_;
    std::vector<uint64_t> capturedSums_;
    uint64_t captureKeep_ = kDefaultCaptureKeep;
    uint64_t capturedDropped_ = 0;
    uint64_t playbackPeriods_ = 0;
    uint64_t capturePeriods_ = 0;
    bool running_ = false;
};

// A peak of the status block (a 32-bit full-scale magnitude) in dB relative to full scale, and
// as text ("-6.0 dBFS", "silent" for 0).
double Dbfs(LONG peak);
std::string DbfsText(LONG peak);

// The streaming part of `j62sim demo`: a client plays a tone on outputs 1-2 while the device
// loops them back to inputs 1-2; prints frames sent and received, the delay measured in
// samples and the peak meters. Returns 0 when the loop-back was heard.
int RunStreamingDemo();

} // namespace j62sim
