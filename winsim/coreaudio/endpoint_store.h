// The endpoint store of winsim's Core Audio: the audio endpoints the endpoint builder made from
// the port-class filters (and those a test added for devices of other makers), with the state
// Windows keeps per endpoint (software volume and mute), and the way each endpoint's volume and
// mute reach the hardware. Plain C++: this header is shared by the builder, which speaks kernel
// streaming, and by the COM objects of the MMDevice API, so it includes neither side's headers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winsim::coreaudio::detail {

constexpr int32_t kOk = 0;
constexpr int32_t kInvalidArg = (int32_t)0x80070057;
constexpr int32_t kFail = (int32_t)0x80004005;
constexpr int32_t kDeviceInvalidated = (int32_t)0x88890004;

constexpr uint32_t kNoNode = 0xFFFFFFFF;
constexpr uint32_t kChannels = 2;

struct Endpoint {
    std::u16string Id;           // "{0.0.F.00000000}.{guid}", F the flow
    int Flow = 0;                // 0 render, 1 capture
    std::u16string FriendlyName; // "<connector> (<subdevice>)"
    bool HasTopology = true;     // Activate(IID_IDeviceTopology) succeeds
    std::u16string ConnectedDeviceId; // the topology filter's device interface path
    std::u16string ConnectorId;       // its connector pin, "<path>/<pin>"... as IConnector answers
    bool Present = false;        // DEVICE_STATE_ACTIVE; else DEVICE_STATE_NOTPRESENT
    bool Foreign = false;        // added by a test, not built from port class

    // The topology filter the endpoint is built on (kernel-streaming endpoints).
    void* Adapter = nullptr;     // the adapter's device object (PDEVICE_OBJECT)
    std::wstring Subdevice;      // "QVD_Mixer1"
    uint32_t ConnectorPin = 0;
    uint32_t VolumeNode = kNoNode; // a node with KSPROPERTY_AUDIO_VOLUMELEVEL GET and SET: hardware volume
    uint32_t MuteNode = kNoNode;   // a node with KSPROPERTY_AUDIO_MUTE GET and SET: hardware mute
    float MinDb = -96.0f, MaxDb = 0.0f, StepDb = 0.03125f;

    // Software volume and mute, kept by the audio service when the path has no node for them.
    float SoftLevel[kChannels] = {0.0f, 0.0f};
    bool SoftMute = false;

    // Faults: SetChannelVolumeLevel of this channel fails (E_FAIL), -1 none; the next n
    // activations of IAudioEndpointVolume fail (E_OUTOFMEMORY).
    int FailChannelSet = -1;
    int FailVolumeActivations = 0;
};

using EndpointPtr = std::shared_ptr<Endpoint>;

std::recursive_mutex& StoreLock();

// Brings the store up to date with port class (new filters give new endpoints, filters that
// went take their endpoints' presence) and returns every endpoint in the order of creation.
// Runs kernel-streaming requests: call it on a thread of a user process.
std::vector<EndpointPtr> Refresh();
EndpointPtr FindEndpoint(const std::u16string& id);
// Whether the endpoint is present, read under the store's lock (Refresh writes it under it).
bool IsPresent(const Endpoint& ep);
// Endpoints a test adds (another maker's device) and removes.
EndpointPtr AddForeign(int flow, const std::u16string& friendlyName, bool hasTopology,
                       const std::u16string& connectedDeviceId);
void RemoveForeign(const std::u16string& id);
void ClearStore(); // the machine is gone

// The hardware side of an endpoint through its topology filter's node properties (KS GET/SET);
// kDeviceInvalidated when the filter is gone.
int32_t HardwareGetLevel(const Endpoint& ep, uint32_t channel, float* db);
int32_t HardwareSetLevel(const Endpoint& ep, uint32_t channel, float db);
int32_t HardwareGetMute(const Endpoint& ep, bool* mute);
int32_t HardwareSetMute(const Endpoint& ep, bool mute);

} // namespace winsim::coreaudio::detail
