// A pin and a filter of winsim's kernel streaming, as the port class files share them.
#pragma once
#include "portcls_internal.h"

#include <thread>

namespace winsim::portcls {

class Filter {
public:
    detail::Port* Port = nullptr;
};

class Pin {
public:
    detail::Port* Port = nullptr;
    ULONG PinId = 0;
    bool Capture = false;
    PMINIPORTWAVEPCISTREAM Stream = nullptr;
    PSERVICEGROUP Group = nullptr;
    PDMACHANNEL Dma = nullptr;
    detail::PortStream* PortStream = nullptr;
    KSSTATE State = KSSTATE_STOP;
    std::atomic<bool> Stepping{false}; // a client thread is inside a state step
    std::thread::id Stepper;            // that thread
};

// Stops and releases the pin's stream (port class's side of a close, or of a removal).
void ReleasePinStream(Pin* pin);

namespace detail {
uint64_t PortStreamSubmit(PortStream* s, void* data, ULONG size);
void PortStreamCancel(PortStream* s);
void PortStreamStopNotices(PortStream* s);
std::vector<CompletedBuffer> PortStreamCompleted(PortStream* s);
size_t PortStreamQueued(PortStream* s);
uint64_t PortStreamHandedOut(PortStream* s);
uint64_t PortStreamReleased(PortStream* s);
} // namespace detail

} // namespace winsim::portcls
