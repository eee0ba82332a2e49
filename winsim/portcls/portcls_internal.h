// Port class inside winsim: the adapter's device state, the port objects and their subdevice
// registrations, shared by the port class, kernel streaming and WavePci stream files.
#pragma once

#include "portcls_machine.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace winsim::portcls::detail {

// A COM object of port class: one reference count for all its interfaces.
class RefCounted {
public:
    virtual ~RefCounted() = default;
    ULONG AddRefObject() { return (ULONG)++refs_; }
    ULONG ReleaseObject()
    {
        ULONG left = (ULONG)--refs_;
        if (left == 0) delete this;
        return left;
    }
    LONG References() const { return refs_.load(); }

private:
    std::atomic<LONG> refs_{1};
};

#define WINSIM_PC_UNKNOWN                                                                \
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }                 \
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

// The filter copy a port takes from its miniport's GetDescription.
struct FilterCopy {
    PCFILTER_DESCRIPTOR Descriptor{};
    std::vector<PCPIN_DESCRIPTOR> Pins;
    std::vector<PCNODE_DESCRIPTOR> Nodes;
    std::vector<PCCONNECTION_DESCRIPTOR> Connections;
};

class Port;

// Port class's state of one adapter device (its pointer is the first field of port class's
// area of the device extension).
struct AdapterDevice {
    PDEVICE_OBJECT Self = nullptr;
    PDEVICE_OBJECT Pdo = nullptr;
    PDEVICE_OBJECT Lower = nullptr;
    PCPFNSTARTDEVICE StartDevice = nullptr;
    ULONG MaxObjects = 0;
    DEVICE_POWER_STATE DevicePower = PowerDeviceD0;
    struct Registration {
        PWSTR Name; // the caller's pointer, kept as the real port class may
        Port* Object;
    };
    std::vector<Registration> Subdevices;
    // Ports initialised during the current start and not registered: port class releases their
    // miniports when the start routine returns (the miniport holds its port).
    std::vector<Port*> Unregistered;
};

AdapterDevice* AdapterOf(PDEVICE_OBJECT device);
std::vector<AdapterDevice*> Adapters(); // callers hold Lock() or accept a snapshot

class Port : public RefCounted {
public:
    GUID ClassId{};
    AdapterDevice* Adapter = nullptr;
    PUNKNOWN Miniport = nullptr; // IMiniport
    PMINIPORTWAVEPCI WaveMiniport = nullptr;
    PMINIPORTTOPOLOGY TopologyMiniport = nullptr;
    PPOWERNOTIFY PowerNotify = nullptr;
    FilterCopy Filter;
    bool Initialised = false;
    std::mutex EventsLock;
    std::vector<PinCapsEvent> Events;
    std::vector<Pin*> OpenPins;
    std::atomic<int> OpenFilters{0};

    virtual PUNKNOWN Unknown() = 0;
    // Closes every pin and releases the miniport (at the subdevice's tear-down).
    void Teardown();
};

Port* PortOfUnknown(PUNKNOWN unknown);

std::mutex& Lock();
void Log(const std::string& line);
const Faults& CurrentFaults();
MappingShape CurrentMappingShape();

// A service group's deferred service (ServiceMode::Concurrent): let go now, and whether one waits.
void ReleaseDeferredService(PSERVICEGROUP group);
bool ServiceDeferred(PSERVICEGROUP group);

// The stream side of a pin (wavepci_stream.cpp).
class PortStream;
PortStream* NewPortStream(Pin* pin);
void DeletePortStream(PortStream* stream);
PPORTWAVEPCISTREAM PortStreamInterface(PortStream* stream);
PSERVICESINK PortStreamSink(PortStream* stream);

} // namespace winsim::portcls::detail
