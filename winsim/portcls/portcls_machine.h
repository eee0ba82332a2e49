// The machine side of winsim's port class and kernel streaming: what tests, the bench's Windows
// audio client and the j62sim tool use to see the registered subdevices and their physical
// connections, open filters and pins as a client of kernel streaming does (property requests,
// pin creation with a data format, state changes, a queue of stream buffers), follow events
// and power, and inject faults. Drivers never include this.
//
// Kernel streaming is reached by calls rather than IOCTL_KS_* requests on file objects; each
// call runs at PASSIVE_LEVEL on the calling machine thread (a user process's thread), as the
// request would in the caller's context.
#pragma once

#include <portcls.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winsim::portcls {

// ---------------------------------------------------------------------------------------------
// Subdevices

struct SubdeviceInfo {
    PDEVICE_OBJECT Device = nullptr; // the adapter's device object
    PDEVICE_OBJECT Pdo = nullptr;    // the physical device object it is attached to
    std::wstring Name;               // read through the pointer port class kept, at the time of the call
    GUID PortClass{};                // CLSID_PortWavePci or CLSID_PortTopology
};
std::vector<SubdeviceInfo> Subdevices();

struct PhysicalConnection {
    PDEVICE_OBJECT Device = nullptr;
    std::wstring From;
    ULONG FromPin = 0;
    std::wstring To;
    ULONG ToPin = 0;
};
std::vector<PhysicalConnection> PhysicalConnections();

// Every PcRegisterSubdevice call and its result, in order: "<name> -> 0x%08X"; and every
// adapter start: "StartDevice -> 0x%08X".
std::vector<std::string> History();
void ClearHistory();

// ---------------------------------------------------------------------------------------------
// Faults and switches

struct Faults {
    bool NoPortEvents = false;      // no port offers IPortEvents
    std::wstring FailRegister;      // PcRegisterSubdevice of this name fails
    NTSTATUS FailRegisterStatus = STATUS_INSUFFICIENT_RESOURCES;
    bool FailMasterDmaChannel = false;
};
void SetFaults(const Faults& faults);

// How GetMapping cuts a client's stream buffer into mappings.
enum class MappingShape {
    Whole, // the rest of the buffer
    Pages, // up to the next 4096-byte page boundary of its address
    Odd,   // sizes that split samples and frames: 601, 423, 1, 3, 1000, 7, ...
};
void SetMappingShape(MappingShape shape);

// When port class runs a stream's Service and MappingAvailable.
enum class ServiceMode {
    // Service DPCs run on the clock's thread when the frames' completions queue them, so never
    // while a client's call runs; MappingAvailable comes on the client's thread at PASSIVE_LEVEL.
    Clocked,
    // As on a machine with several CPUs: a notified service is held until the next frame
    // begins or a pin's next state step, whichever comes first; at a step it runs as a DPC on the
    // clock's thread while the client's SetState runs. MappingAvailable comes as a DPC at
    // DISPATCH_LEVEL on the clock's thread.
    Concurrent,
};
// Set Concurrent after the machine has booted and before the first USB device is plugged.
void SetServiceMode(ServiceMode mode);
ServiceMode CurrentServiceMode();

// ---------------------------------------------------------------------------------------------
// Filters and properties

class Filter;
class Pin;

// Opens the filter of a registered subdevice (of the given adapter device, or of the first that
// has one by that name); null when there is none.
Filter* OpenFilter(const std::wstring& subdevice, PDEVICE_OBJECT adapter = nullptr);
void CloseFilter(Filter* filter);

// A property request as IOCTL_KS_PROPERTY carries it: in starts with a KSPROPERTY (followed by
// the instance data: KSP_PIN, KSP_NODE, ...), out receives the value; *returned the bytes
// answered (for a size query, the size needed).
NTSTATUS KsProperty(Filter* filter, const void* in, ULONG inSize, void* out, ULONG outSize, ULONG* returned);

// Events of KSEVENTSETID_PinCapsChange the filter's miniport generated.
struct PinCapsEvent {
    ULONG EventId = 0;
    bool PinEvent = false;
    ULONG PinId = 0;
    bool NodeEvent = false;
    ULONG NodeId = 0;
};
std::vector<PinCapsEvent> PinCapsEvents(Filter* filter);

// ---------------------------------------------------------------------------------------------
// Pins and the stream buffer queue

// Creates a pin with the data format (KSDATAFORMAT followed by its specifier's record); null
// with *status when refused.
Pin* CreatePin(Filter* filter, ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status);
// Walks the pin's state one step at a time to state; the first failure stops the walk.
NTSTATUS SetPinState(Pin* pin, KSSTATE state);
KSSTATE PinState(Pin* pin);
// ServiceMode::Concurrent: the pin's service was notified and has not run yet; the pin's next
// state step lets it run beside the step.
bool ServicePending(Pin* pin);
NTSTATUS SetPinFormat(Pin* pin, const KSDATAFORMAT* format);
// Stops the pin (through the states) and closes it.
void ClosePin(Pin* pin);

// Queues a stream buffer (render: data to play; capture: room to fill). The memory stays the
// caller's until the buffer comes back. Returns its sequence number (from 1).
uint64_t SubmitBuffer(Pin* pin, void* data, ULONG size);
struct CompletedBuffer {
    uint64_t Sequence = 0;
    void* Data = nullptr;
    ULONG Size = 0;
    bool Cancelled = false;
};
// Buffers that came back since the last call, in order.
std::vector<CompletedBuffer> TakeCompleted(Pin* pin);
size_t QueuedBuffers(Pin* pin);
// Cancels every queued buffer of a running pin: outstanding mappings are revoked (at
// DISPATCH_LEVEL, as port class may), the buffers come back cancelled.
void CancelBuffers(Pin* pin);

// KSPROPERTY_AUDIO_POSITION-like reads: the stream's position in bytes, and that position as
// NormalizePhysicalPosition makes it (100 ns units).
NTSTATUS PinPosition(Pin* pin, ULONGLONG* bytes);
NTSTATUS PinPhysicalTime(Pin* pin, LONGLONG* time100ns);
NTSTATUS PinAllocatorFraming(Pin* pin, KSALLOCATOR_FRAMING* framing);
// Mappings handed out and released, over the pin's life.
uint64_t MappingsHandedOut(Pin* pin);
uint64_t MappingsReleased(Pin* pin);

} // namespace winsim::portcls
