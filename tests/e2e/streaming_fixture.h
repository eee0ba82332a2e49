// Streaming stories: a machine with the J62 driver linked into the test (so that a client can
// call its engine directly), the J62 plugged in, and clients of the engine inside the machine.
// What reached the device is read from the hardware model, what reached a client from its
// capture buffers.
#pragma once

#ifndef J62_KERNEL_MODE
#define J62_KERNEL_MODE 1 // the driver's headers, as the driver sees them
#endif

// The standard library first: the Windows annotation macros clash with it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counter_pattern.h"
#include "demo_streaming.h"
#include "machine.h"
#include "usb/usb_host.h"

#include "audio_core.h"
#include "usb_common.h"

namespace streamtest {

inline int16_t Counter(uint64_t n, uint32_t c)
{
    return hwmodel::CounterSample(n, c);
}

// Frames the first `urbs` playback URBs carry: 44.1 per packet at 44100 Hz (floor over the
// packets sent so far), 48 at 48000 Hz.
inline uint64_t FramesOfUrbs(ULONG rate, ULONG packetsPerUrb, ULONG urbs)
{
    uint64_t packets = (uint64_t)packetsPerUrb * urbs;
    return rate == 44100 ? packets * 441 / 10 : packets * (rate / 1000);
}

class StreamingTest : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        machine_ = std::make_unique<j62sim::Machine>();
        j62sim::InstallLinkedDriver();
    }
    void TearDown() override
    {
        clients_.clear();
        machine_.reset();
    }

    // Plugs the J62 in; false when its driver did not start.
    bool Plug(const hwmodel::J62Config& config = {})
    {
        machine_->PlugJ62(config);
        engine_ = j62sim::J62Engine(*machine_);
        return engine_ != nullptr && machine_->J62State() == winsim::pnp::DeviceState::Started;
    }

    // The engine of a device that was stopped and started again.
    bool Reattach()
    {
        engine_ = j62sim::J62Engine(*machine_);
        return engine_ != nullptr;
    }

    // The engine's geometry while idle: rate, samples per half, playback transfers.
    void Configure(ULONG rate, ULONG bufferSize, ULONG irpNumber)
    {
        j62sim::OnMachine([&] {
            if (rate != engine_->CurrentSampleRate) {
                ASSERT_EQ(STATUS_SUCCESS, engine_->SetSamplerate(rate, 0));
            }
            ASSERT_EQ(STATUS_SUCCESS, engine_->SetBufferSize(bufferSize));
            ASSERT_EQ(STATUS_SUCCESS, engine_->SetIrpNumber(irpNumber));
        });
    }

    // Patches hardware input `input` to input `channel` of client slot `slot` (a routed input).
    void RouteHardwareInput(ULONG input, ULONG slot, ULONG channel)
    {
        j62sim::OnMachine([&] {
            CTL_ROUTE_ENTRY& source = engine_->Settings.Routes[CLIENT_INPUT][input];
            source.Connected = 1;
            source.PeerGroup = (LONG)slot;
            source.PeerIndex = (LONG)channel;
            engine_->Settings.Routes[slot][channel].FanIn = 1;
        });
    }
    j62sim::EngineClient& AddClient(uint32_t slot, uint32_t outChannels, uint32_t inChannels)
    {
        clients_.push_back(std::make_unique<j62sim::EngineClient>(engine_, slot, outChannels, inChannels));
        return *clients_.back();
    }

    j62sim::Machine& machine() { return *machine_; }
    hwmodel::J62Model& j62() { return *machine_->J62(); }
    CUsbCommon* engine() { return engine_; }
    PDEVICE_OBJECT pdo() { return machine_->J62Pdo(); }
    uint32_t InFlight(UCHAR endpoint) { return winsim::usb::GetPipeStatistics(pdo(), endpoint).UrbsInFlight; }

    std::vector<std::string> LogLinesWith(const std::string& text) const
    {
        std::vector<std::string> out;
        for (auto& line : machine_->DebugLog()) {
            if (line.find(text) != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

private:
    std::unique_ptr<j62sim::Machine> machine_;
    std::vector<std::unique_ptr<j62sim::EngineClient>> clients_;
    CUsbCommon* engine_ = nullptr;
};

// The part of a channel's samples from `start` to its last non-silent sample.
template <typename T>
std::vector<T> Sounding(const std::vector<T>& samples, size_t start = 0)
{
    size_t end = samples.size();
    while (end > start && samples[end - 1] == 0) {
        end--;
    }
    return std::vector<T>(samples.begin() + (ptrdiff_t)std::min(start, end), samples.begin() + (ptrdiff_t)end);
}

} // namespace streamtest
