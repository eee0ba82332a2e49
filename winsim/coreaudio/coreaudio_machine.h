// The machine side of winsim's Core Audio: what tests and the j62sim tool use to see the audio
// endpoints the endpoint builder made, to act as the user in the sound settings (set an
// endpoint's volume or mute), to add endpoints of other makers' devices, and to inject faults.
// Calls that read or change endpoints run kernel-streaming requests: make them on a thread of a
// user process (winsim::user::Run). Drivers and the deliverables never include this.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace winsim::coreaudio {

struct EndpointInfo {
    std::u16string Id;
    int Flow = 0; // 0 render, 1 capture
    std::u16string FriendlyName;
    std::u16string ConnectedDeviceId; // what IConnector::GetDeviceIdConnectedTo answers
    bool Active = false;
    bool HardwareVolume = false; // the levels go to a volume node of the topology filter
    bool HardwareMute = false;
    float MinDb = 0, MaxDb = 0, StepDb = 0;
    std::wstring Subdevice; // "QVD_Mixer1"; empty for an added endpoint
};

// Every endpoint known, present or not, in the order the builder made them.
std::vector<EndpointInfo> Endpoints();
// The endpoint of a subdevice's connector in a flow (the first such); empty Id when none.
EndpointInfo FindEndpoint(const std::wstring& subdevice, int flow, size_t instance = 0);

// The user in the sound settings: both channels to db, or the mute; notified to every client
// as any change is. false when the endpoint is absent or the value refused.
bool SetVolumeAsUser(const std::u16string& id, float leftDb, float rightDb);
bool SetMuteAsUser(const std::u16string& id, bool mute);
// What the sound settings show.
bool ReadVolume(const std::u16string& id, float* leftDb, float* rightDb, bool* mute);

// An endpoint of another device (active until removed); without topology, Activate of
// IDeviceTopology fails. Returns its id.
std::u16string AddForeignEndpoint(int flow, const std::u16string& friendlyName, const std::u16string& connectedDeviceId,
                                  bool hasTopology = true);
void RemoveForeignEndpoint(const std::u16string& id);

// Faults: SetChannelVolumeLevel of the channel fails with E_FAIL (-1: none); the next count
// activations of IAudioEndpointVolume on the endpoint fail.
void FailChannelSet(const std::u16string& id, int channel);
void FailVolumeActivations(const std::u16string& id, int count);

// Core Audio objects alive (all kinds when kind is null: "IMMDevice", "IAudioEndpointVolume",
// "IDeviceTopology", "IConnector", ...), and task-memory blocks not freed.
size_t LiveObjects(const char* kind = nullptr);
size_t OutstandingTaskMemory();

} // namespace winsim::coreaudio
