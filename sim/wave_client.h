// The bench's Windows audio client: it opens the render or capture pin of a wave filter through
// kernel streaming (data-range intersection for the device's rate, pin creation with a PCM
// format, STOP-ACQUIRE-PAUSE-RUN), keeps a queue of stream buffers filled from its source
// (render) or drained into its recording (capture), and reads WAV files and writes them.
//
// Every call runs inside the client's user process (UserProcess::Run); between calls the
// machine's clock moves the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "portcls/portcls_machine.h"

namespace j62sim {

struct WaveFormat {
    uint32_t Channels = 2;
    uint32_t Rate = 0; // 0: the device's current rate, as the intersection answers it
    uint32_t Bits = 16;
};

class WaveClient {
public:
    WaveClient() = default;
    ~WaveClient();
    WaveClient(const WaveClient&) = delete;
    WaveClient& operator=(const WaveClient&) = delete;

    // Opens the render (capture false) or capture pin of the filter; the status of the step that
    // failed. The format's rate 0 takes the intersection's.
    NTSTATUS Open(const std::wstring& filter, bool capture, WaveFormat format, uint32_t bufferFrames = 480,
                  uint32_t bufferCount = 4);
    // Render: the samples to play (interleaved, 16-bit), played once; silence after them.
    void SetSource(std::vector<int16_t> interleaved);
    NTSTATUS Run();
    NTSTATUS Pause();
    // Refills (render) or collects (capture) the buffers that came back; call it often.
    void Pump();
    void Close();

    const WaveFormat& Format() const { return format_; }
    const std::vector<int16_t>& Recorded() const { return recorded_; } // capture, interleaved
    uint64_t FramesQueued() const { return framesQueued_; }
    uint64_t FramesDone() const { return framesDone_; }
    winsim::portcls::Pin* PinHandle() const { return pin_; }
    winsim::portcls::Filter* FilterHandle() const { return filter_; }

private:
    void Queue(std::vector<uint8_t>& buffer);

    winsim::portcls::Filter* filter_ = nullptr;
    winsim::portcls::Pin* pin_ = nullptr;
    bool capture_ = false;
    WaveFormat format_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<int16_t> source_;
    size_t sourceAt_ = 0;
    std::vector<int16_t> recorded_;
    uint64_t framesQueued_ = 0;
    uint64_t framesDone_ = 0;
};

// The device's current rate as a client learns it: a data-range intersection on the filter's
// render pin; 0 when it fails.
uint32_t DeviceRate(winsim::portcls::Filter* filter);

// 16-bit PCM WAV files.
bool ReadWav(const std::string& path, WaveFormat* format, std::vector<int16_t>* samples);
bool WriteWav(const std::string& path, const WaveFormat& format, const std::vector<int16_t>& samples);

} // namespace j62sim
