// The counter pattern the model's inputs can produce, and a checker for it.
//
// Sample n (counted from the start of the capture stream) of input c is
//     CounterSample(n, c) = (((n mod 4095) + 1) << 3) | (c & 7)
// a positive 16-bit value from 8 to 32767. Its low three bits name the input, its high 13 bits
// count 1, 2, ..., 4095, 1, ... per frame, so one channel on its own tells where it came from,
// where its stream started and whether frames were lost or repeated. It is never 0 and never
// below 8, so silence is told apart from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace hwmodel {

inline constexpr uint32_t kCounterPeriod = 4095;

constexpr int16_t CounterSample(uint64_t n, uint32_t channel) {
    return static_cast<int16_t>((((n % kCounterPeriod) + 1) << 3) | (channel & 7));
}

// Whether a sample value belongs to the pattern at all, and its parts.
constexpr bool IsCounterValue(int16_t v) { return v >= 8; }
constexpr uint32_t CounterChannel(int16_t v) { return static_cast<uint32_t>(v) & 7; }
constexpr uint32_t CounterStep(int16_t v) { return (static_cast<uint32_t>(v) >> 3) - 1; } // n mod 4095

struct CounterRun {
    static constexpr size_t npos = static_cast<size_t>(-1);
    bool found = false;     // some counter value occurs
    size_t start = npos;    // index of the first counter value (samples before it are skipped)
    uint32_t channel = 0;   // input the run came from (low bits of its first value)
    uint32_t firstStep = 0; // n mod 4095 of the first value
    size_t length = 0;      // samples from start to the end of the input
    size_t gaps = 0;        // places where frames were skipped
    size_t repeats = 0;     // places where a frame came again (same or earlier step)
    size_t invalid = 0;     // samples after start that are no counter value (silence, noise)
    size_t wrongChannel = 0; // counter values of another input
    size_t firstBreak = npos; // index of the first sample that broke the sequence

    bool Clean() const { return found && gaps == 0 && repeats == 0 && invalid == 0 && wrongChannel == 0; }
};

// Checks one channel's samples (stride: distance between that channel's samples, for interleaved
// data). After a break the checker follows the new position, so every break is counted once.
CounterRun FindCounterRun(std::span<const int16_t> samples, size_t stride = 1, size_t offset = 0);
// Same for client-side 32-bit containers, which carry the device sample in the upper 16 bits.
CounterRun FindCounterRun32(std::span<const int32_t> samples, size_t stride = 1, size_t offset = 0);

} // namespace hwmodel
