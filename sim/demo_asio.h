// The ASIO host of the bench against the J62, as `j62sim asio` and the demo run it.
#pragma once
#include <cstdint>

namespace j62sim {

struct AsioDemoOptions {
    uint64_t milliseconds = 2000; // machine time of streaming
    double sampleRate = 0;        // 0: the driver's
    unsigned bufferSize = 0;      // 0: the driver's (else set through the panel's request first)
    bool realTime = false;
};

// Prints what the host saw: the driver's names, channels, sizes, latencies, the buffer switches
// with their intervals, the round trip measured through a loopback of outputs 1-2 to inputs
// 1-2, and whether the outputs reached the device bit-exact. Returns 0 when all went well.
int RunAsioDemo(const AsioDemoOptions& options = {});

} // namespace j62sim
