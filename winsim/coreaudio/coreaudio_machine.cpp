// The machine side of winsim's Core Audio (coreaudio_machine.h) and its system class: the class
// object of MMDeviceEnumerator that CoCreateInstance hands out in every process. The endpoint
// store and the objects are dropped when the machine shuts down.
#include "coreaudio/coreaudio_machine.h"

#include "coreaudio/coreaudio_com.h"
#include "kernel/winsim_kernel.h"

#include <objbase.h>

namespace winsim::coreaudio {
namespace {

// True while AtShutdown is registered. AtShutdown sets it back to false, so the first use after a
// shutdown registers the hook again.
std::atomic<bool> g_hooked{false};

void AtShutdown()
{
    // Endpoints are shared pointers, so one that is still held elsewhere outlives the clearing of
    // the store.
    detail::ShutdownComObjects();
    detail::ClearStore();
    g_hooked = false;
}

void Hook()
{
    // The exchange returns the old value, so of several threads arriving together only the one
    // that saw false adds the hook.
    if (!g_hooked.exchange(true)) winsim::AddShutdownHook(AtShutdown);
}

// Copies the endpoint into a plain value; later changes to the endpoint do not show in it.
EndpointInfo InfoOf(const detail::Endpoint& ep)
{
    EndpointInfo i;
    i.Id = ep.Id;
    i.Flow = ep.Flow;
    i.FriendlyName = ep.FriendlyName;
    i.ConnectedDeviceId = ep.ConnectedDeviceId;
    i.Active = detail::IsPresent(ep);
    // kNoNode means the scan found no node on the path with both GET and SET, so the level or mute
    // is kept in software.
    i.HardwareVolume = ep.VolumeNode != detail::kNoNode;
    i.HardwareMute = ep.MuteNode != detail::kNoNode;
    i.MinDb = ep.MinDb;
    i.MaxDb = ep.MaxDb;
    i.StepDb = ep.StepDb;
    i.Subdevice = ep.Subdevice;
    return i;
}

// The lookup rescans the filters first, so presence is current. An endpoint whose device is away
// is still returned; null means the id is unknown.
detail::EndpointPtr Find(const std::u16string& id)
{
    Hook();
    return detail::FindEndpoint(id);
}

} // namespace

namespace detail {
// CoCreateInstance's system classes: the ones Windows itself registers.
HRESULT SystemClassInstance(REFCLSID clsid, REFIID iid, void** out)
{
    // A client may get here before any machine-side call, so the shutdown hook is set here too.
    Hook();
    if (IsEqualGUID(clsid, CLSID_MMDeviceEnumerator)) return NewDeviceEnumerator(iid, out);
    return REGDB_E_CLASSNOTREG;
}
} // namespace detail

std::vector<EndpointInfo> Endpoints()
{
    Hook();
    std::vector<EndpointInfo> out;
    for (auto& ep : detail::Refresh()) out.push_back(InfoOf(*ep));
    return out;
}

EndpointInfo FindEndpoint(const std::wstring& subdevice, int flow, size_t instance)
{
    // The counter drops only when subdevice and flow both match. With instance 1, the first match
    // compares 1 and leaves 0, and the second is returned. Absent endpoints count as well.
    for (auto& e : Endpoints())
        if (e.Subdevice == subdevice && e.Flow == flow && instance-- == 0) return e;
    return {};
}

bool SetVolumeAsUser(const std::u16string& id, float leftDb, float rightDb)
{
    detail::EndpointPtr ep = Find(id);
    if (!ep) return false;
    user::UserCall call("sound settings: volume");
    // Both channels are set with notify off and then reported once, so clients get one
    // notification for the pair.
    if (FAILED(detail::SetLevel(ep, 0, leftDb, nullptr, false)) || FAILED(detail::SetLevel(ep, 1, rightDb, nullptr, false)))
        return false;
    detail::NotifyVolumeChange(ep, nullptr);
    return true;
}

bool SetMuteAsUser(const std::u16string& id, bool mute)
{
    detail::EndpointPtr ep = Find(id);
    if (!ep) return false;
    user::UserCall call("sound settings: mute");
    return SUCCEEDED(detail::SetMuteState(ep, mute, nullptr));
}

bool ReadVolume(const std::u16string& id, float* leftDb, float* rightDb, bool* mute)
{
    detail::EndpointPtr ep = Find(id);
    // Find also returns absent endpoints, so presence needs its own check.
    if (!ep || !detail::IsPresent(*ep)) return false;
    user::UserCall call("sound settings: read");
    IAudioEndpointVolume* v = nullptr;
    if (FAILED(detail::NewEndpointVolume(ep, IID_IAudioEndpointVolume, (void**)&v))) return false;
    BOOL m = FALSE;
    bool ok = SUCCEEDED(v->GetChannelVolumeLevel(0, leftDb)) && SUCCEEDED(v->GetChannelVolumeLevel(1, rightDb)) &&
              SUCCEEDED(v->GetMute(&m));
    // Gives back the reference from NewEndpointVolume, whether or not the reads succeeded.
    v->Release();
    if (mute) *mute = m != FALSE;
    return ok;
}

std::u16string AddForeignEndpoint(int flow, const std::u16string& friendlyName, const std::u16string& connectedDeviceId,
                                  bool hasTopology)
{
    Hook();
    // Equal arguments still give a new endpoint with its own id, because a running number goes
    // into the hashed identity.
    return detail::AddForeign(flow, friendlyName, hasTopology, connectedDeviceId)->Id;
}

// The endpoint is only marked absent: it stays in Endpoints() with Active false. Ids of endpoints
// built from filters are ignored.
void RemoveForeignEndpoint(const std::u16string& id) { detail::RemoveForeign(id); }

void FailChannelSet(const std::u16string& id, int channel)
{
    // An unknown id is ignored without a report.
    if (auto ep = Find(id)) {
        std::lock_guard<std::recursive_mutex> lock(detail::StoreLock());
        ep->FailChannelSet = channel;
    }
}

void FailVolumeActivations(const std::u16string& id, int count)
{
    if (auto ep = Find(id)) {
        std::lock_guard<std::recursive_mutex> lock(detail::StoreLock());
        ep->FailVolumeActivations = count;
    }
}

size_t LiveObjects(const char* kind) { return detail::LiveObjects(kind); }

} // namespace winsim::coreaudio
