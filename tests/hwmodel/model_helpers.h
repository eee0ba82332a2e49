// Small bus-side helpers for the hardware model's tests: they play the host.
#pragma once
#include <cstdint>
#include <vector>

#include "j62_model.h"

namespace hwmodel::test {

struct InResult {
    UsbResult result;
    std::vector<uint8_t> data;
};

inline SetupPacket Setup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    return {type, request, value, index, length};
}

inline InResult ControlIn(J62Model& m, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                          uint16_t length, uint64_t frame = 0) {
    std::vector<uint8_t> buf(length, 0xEE);
    uint32_t got = 0;
    const UsbResult r = m.Control(Setup(type, request, value, index, length), buf.data(), &got, frame);
    buf.resize(got);
    return {r, buf};
}

inline UsbResult ControlOut(J62Model& m, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                            std::vector<uint8_t> data = {}, uint64_t frame = 0) {
    uint32_t got = 0;
    return m.Control(Setup(type, request, value, index, uint16_t(data.size())),
                     data.empty() ? nullptr : data.data(), &got, frame);
}

inline UsbResult SetConfiguration(J62Model& m, uint16_t value = 1) {
    return ControlOut(m, 0x00, 0x09, value, 0);
}

inline UsbResult SetInterface(J62Model& m, uint8_t iface, uint8_t alt) {
    return ControlOut(m, 0x01, 0x0B, alt, iface);
}

// SET_CUR sampling frequency as the driver sends it (third byte 0xFF at 48000 Hz).
inline std::vector<uint8_t> DriverRateBytes(uint32_t rate) {
    return {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate == 48000 ? 0xFF : rate >> 16)};
}

inline UsbResult SetRate(J62Model& m, uint8_t ep, uint32_t rate) {
    return ControlOut(m, 0x22, 0x01, 0x0100, ep, DriverRateBytes(rate));
}

// A configured device with both streaming interfaces at alternate setting 1 and the given rate.
inline void StartStreaming(J62Model& m, uint32_t rate) {
    SetConfiguration(m);
    SetInterface(m, kPlaybackInterface, 1);
    SetInterface(m, kCaptureInterface, 1);
    SetRate(m, kPlaybackEndpoint, rate);
    SetRate(m, kCaptureEndpoint, rate);
}

// One playback packet of 16-bit frames; sample(frame, channel) gives the values.
template <typename F>
std::vector<uint8_t> PlaybackPacketBytes(uint32_t frames, uint32_t channels, F sample) {
    std::vector<uint8_t> p;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            const int16_t v = sample(f, c);
            p.push_back(uint8_t(v & 0xFF));
            p.push_back(uint8_t((uint16_t(v) >> 8) & 0xFF));
        }
    return p;
}

// Reads one capture packet and returns its 16-bit samples (interleaved).
inline std::vector<int16_t> CaptureSamples(J62Model& m, uint64_t frame, UsbResult* result = nullptr,
                                           uint32_t maxLength = 1023) {
    std::vector<uint8_t> buf(maxLength);
    uint32_t len = 0;
    const UsbResult r = m.IsoIn(kCaptureEndpoint, buf.data(), maxLength, &len, frame);
    if (result)
        *result = r;
    std::vector<int16_t> out(len / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(buf[2 * i] | (buf[2 * i + 1] << 8));
    return out;
}

} // namespace hwmodel::test
