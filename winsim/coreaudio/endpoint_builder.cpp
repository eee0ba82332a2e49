// The audio endpoint builder of winsim's Core Audio. As the Windows endpoint builder does, it
// reads each topology filter through kernel streaming: a bridge pin that no physical connection
// reaches is a connector, where an endpoint is placed (an OUT pin gives a render endpoint, an IN
// pin a capture endpoint), provided the connector's path through the filter's nodes leads to a
// pin that a physical connection joins to a wave filter. The nodes on that path decide where the
// endpoint's volume and mute go: a volume node with GET and SET of KSPROPERTY_AUDIO_VOLUMELEVEL
// (its stepped range is the endpoint's), a mute node with GET and SET of KSPROPERTY_AUDIO_MUTE;
// without them the audio service's software volume (-96 to 0 dB) and mute.
//
// Endpoints keep their id and their software state while their device is away (state
// NOTPRESENT) and are active again when it comes back.
#include "coreaudio/endpoint_store.h"

#include "kernel/winsim_kernel.h"
#include "portcls/portcls_machine.h"

#include <ks.h>
#include <ksmedia.h>

#include <cstring>

namespace winsim::coreaudio::detail {
namespace {

struct Store {
    std::vector<EndpointPtr> endpoints;
    uint32_t foreignCount = 0;
};

Store& S()
{
    static Store* s = new Store;
    return *s;
}

std::u16string U16(const std::wstring& w)
{
    std::u16string s;
    for (wchar_t c : w) s.push_back((char16_t)c);
    return s;
}

std::u16string Lower(std::u16string s)
{
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = (char16_t)(c - u'A' + u'a');
    return s;
}

// A GUID-shaped text from a hash of the endpoint's identity, so that it keeps its id.
std::u16string EndpointId(int flow, const std::u16string& identity)
{
    uint64_t h1 = 1469598103934665603ULL, h2 = 1099511628211ULL * 31;
    for (char16_t c : identity) {
        h1 = (h1 ^ c) * 1099511628211ULL;
        h2 = (h2 ^ (c * 7u + 1)) * 1469598103934665603ULL;
    }
    char buf[80];
    snprintf(buf, sizeof(buf), "{0.0.%d.00000000}.{%08x-%04x-%04x-%04x-%012llx}", flow, (unsigned)(h1 >> 32),
             (unsigned)((h1 >> 16) & 0xFFFF), (unsigned)(h1 & 0xFFFF), (unsigned)(h2 >> 48),
             (unsigned long long)(h2 & 0xFFFFFFFFFFFFULL));
    std::u16string id;
    for (const char* p = buf; *p; ++p) id.push_back((char16_t)*p);
    return id;
}

// The device interface path of a filter as Windows answers it to a Core Audio client: the
// adapter's device instance path with '#' for '\', the KSCATEGORY_AUDIO class and the
// subdevice's name as reference string, all in lower case.
std::u16string FilterDeviceId(PDEVICE_OBJECT pdo, const std::wstring& name)
{
    winsim::pnp::DeviceInfo info;
    if (!winsim::pnp::FindDevice(pdo, &info)) return {};
    std::u16string path = U16(info.InstancePath);
    for (auto& c : path)
        if (c == u'\\') c = u'#';
    return Lower(u"{2}.\\\\?\\" + path + u"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\" + U16(name));
}

NTSTATUS Get(winsim::portcls::Filter* f, const GUID& set, ULONG id, ULONG pin, void* out, ULONG size)
{
    KSP_PIN request{};
    request.Property.Set = set;
    request.Property.Id = id;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = pin;
    ULONG returned = 0;
    return winsim::portcls::KsProperty(f, &request, sizeof(request), out, size, &returned);
}

std::vector<UCHAR> GetMultiple(winsim::portcls::Filter* f, ULONG id)
{
    KSPROPERTY request{};
    request.Set = KSPROPSETID_Topology;
    request.Id = id;
    request.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    std::vector<UCHAR> buffer(4096);
    if (!NT_SUCCESS(winsim::portcls::KsProperty(f, &request, sizeof(request), buffer.data(), (ULONG)buffer.size(),
                                                &returned)))
        return {};
    buffer.resize(returned);
    return buffer;
}

// The access flags a node's property offers (BASICSUPPORT); 0 when none.
ULONG NodeAccess(winsim::portcls::Filter* f, ULONG node, ULONG id)
{
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property.Set = KSPROPSETID_Audio;
    request.NodeProperty.Property.Id = id;
    request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
    request.NodeProperty.NodeId = node;
    ULONG access = 0, returned = 0;
    if (!NT_SUCCESS(winsim::portcls::KsProperty(f, &request, sizeof(request), &access, sizeof(access), &returned)))
        return 0;
    // A node may describe more than it serves: its GET must answer too.
    LONG value = 0;
    request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
    if (!NT_SUCCESS(winsim::portcls::KsProperty(f, &request, sizeof(request), &value, sizeof(value), &returned)))
        return 0;
    return access;
}

bool VolumeRange(winsim::portcls::Filter* f, ULONG node, float* minDb, float* maxDb, float* stepDb)
{
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property.Set = KSPROPSETID_Audio;
    request.NodeProperty.Property.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
    request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
    request.NodeProperty.NodeId = node;
    UCHAR buffer[sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + 2 * sizeof(KSPROPERTY_STEPPING_LONG)] = {};
    ULONG returned = 0;
    if (!NT_SUCCESS(winsim::portcls::KsProperty(f, &request, sizeof(request), buffer, sizeof(buffer), &returned)) ||
        returned < sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(KSPROPERTY_STEPPING_LONG))
        return false;
    auto* desc = (KSPROPERTY_DESCRIPTION*)buffer;
    auto* members = (KSPROPERTY_MEMBERSHEADER*)(desc + 1);
    if (desc->MembersListCount < 1 || members->MembersFlags != KSPROPERTY_MEMBER_STEPPEDRANGES) return false;
    auto* range = (KSPROPERTY_STEPPING_LONG*)(members + 1);
    *minDb = (float)range->Bounds.SignedMinimum / 65536.0f;
    *maxDb = (float)range->Bounds.SignedMaximum / 65536.0f;
    *stepDb = (float)range->SteppingDelta / 65536.0f;
    return *maxDb > *minDb && *stepDb > 0;
}

const char16_t* ConnectorName(const GUID& category)
{
    if (IsEqualGUID(category, KSNODETYPE_SPEAKER)) return u"Speakers";
    if (IsEqualGUID(category, KSNODETYPE_LINE_CONNECTOR)) return u"Line";
    if (IsEqualGUID(category, KSNODETYPE_MICROPHONE)) return u"Microphone";
    return u"Audio";
}

struct Candidate {
    Endpoint ep;
};

// The endpoints one topology filter offers.
void ScanFilter(const winsim::portcls::SubdeviceInfo& sub, const std::vector<winsim::portcls::PhysicalConnection>& links,
                std::vector<Candidate>* out)
{
    winsim::portcls::Filter* f = winsim::portcls::OpenFilter(sub.Name, sub.Device);
    if (!f) return;
    ULONG pins = 0;
    if (!NT_SUCCESS(Get(f, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, 0, &pins, sizeof(pins)))) pins = 0;
    std::vector<UCHAR> nodeItems = GetMultiple(f, KSPROPERTY_TOPOLOGY_NODES);
    std::vector<UCHAR> connectionItems = GetMultiple(f, KSPROPERTY_TOPOLOGY_CONNECTIONS);
    std::vector<GUID> nodes;
    std::vector<KSTOPOLOGY_CONNECTION> connections;
    if (nodeItems.size() >= sizeof(KSMULTIPLE_ITEM)) {
        auto* m = (KSMULTIPLE_ITEM*)nodeItems.data();
        for (ULONG i = 0; i < m->Count; i++) nodes.push_back(((GUID*)(m + 1))[i]);
    }
    if (connectionItems.size() >= sizeof(KSMULTIPLE_ITEM)) {
        auto* m = (KSMULTIPLE_ITEM*)connectionItems.data();
        for (ULONG i = 0; i < m->Count; i++) connections.push_back(((KSTOPOLOGY_CONNECTION*)(m + 1))[i]);
    }
    // Whether a physical connection joins pin p of this filter to a wave filter (wave side).
    auto linked = [&](ULONG p, bool* fromWave, bool* toWave) {
        for (auto& l : links) {
            if (l.Device != sub.Device) continue;
            if (l.To == sub.Name && l.ToPin == p) *fromWave = true;
            if (l.From == sub.Name && l.FromPin == p) *toWave = true;
        }
    };
    for (ULONG p = 0; p < pins; p++) {
        KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_NONE;
        KSPIN_DATAFLOW flow = KSPIN_DATAFLOW_IN;
        if (!NT_SUCCESS(Get(f, KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, p, &communication, sizeof(communication))) ||
            !NT_SUCCESS(Get(f, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, p, &flow, sizeof(flow))))
            continue;
        if (communication != KSPIN_COMMUNICATION_NONE) continue;
        bool fromWave = false, toWave = false;
        linked(p, &fromWave, &toWave);
        if (fromWave || toWave) continue; // a pin joined to a wave filter is no connector
        bool render = flow == KSPIN_DATAFLOW_OUT;
        // Walk the path from the connector to the filter pin on the wave side.
        std::vector<ULONG> path;
        ULONG node = KSFILTER_NODE, pin = p;
        bool reached = false;
        for (size_t guard = 0; guard <= connections.size(); guard++) {
            const KSTOPOLOGY_CONNECTION* next = nullptr;
            for (auto& c : connections) {
                if (render && c.ToNode == node && (node != KSFILTER_NODE || c.ToNodePin == pin)) next = &c;
                if (!render && c.FromNode == node && (node != KSFILTER_NODE || c.FromNodePin == pin)) next = &c;
                if (next) break;
            }
            if (!next) break;
            ULONG other = render ? next->FromNode : next->ToNode;
            if (other == KSFILTER_NODE) {
                bool a = false, b = false;
                linked(render ? next->FromNodePin : next->ToNodePin, &a, &b);
                reached = render ? a : b;
                break;
            }
            path.push_back(other);
            node = other;
        }
        if (!reached) continue;
        Candidate c;
        Endpoint& ep = c.ep;
        ep.Flow = render ? 0 : 1;
        ep.Adapter = sub.Device;
        ep.Subdevice = sub.Name;
        ep.ConnectorPin = p;
        ep.ConnectedDeviceId = FilterDeviceId(sub.Pdo, sub.Name);
        char pinText[16];
        snprintf(pinText, sizeof(pinText), "/%u", (unsigned)p);
        ep.ConnectorId = ep.ConnectedDeviceId;
        for (const char* t = pinText; *t; ++t) ep.ConnectorId.push_back((char16_t)*t);
        GUID category{};
        if (!NT_SUCCESS(Get(f, KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, p, &category, sizeof(category))))
            category = GUID{};
        ep.FriendlyName = std::u16string(ConnectorName(category)) + u" (" + U16(sub.Name) + u")";
        for (ULONG n : path) {
            if (n >= nodes.size()) continue;
            const ULONG getSet = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
            if (ep.VolumeNode == kNoNode && IsEqualGUID(nodes[n], KSNODETYPE_VOLUME) &&
                (NodeAccess(f, n, KSPROPERTY_AUDIO_VOLUMELEVEL) & getSet) == getSet &&
                VolumeRange(f, n, &ep.MinDb, &ep.MaxDb, &ep.StepDb))
                ep.VolumeNode = n;
            if (ep.MuteNode == kNoNode && IsEqualGUID(nodes[n], KSNODETYPE_MUTE) &&
                (NodeAccess(f, n, KSPROPERTY_AUDIO_MUTE) & getSet) == getSet)
                ep.MuteNode = n;
        }
        ep.Id = EndpointId(ep.Flow, ep.ConnectorId);
        out->push_back(c);
    }
    winsim::portcls::CloseFilter(f);
}

// A node property of a live endpoint's filter.
NTSTATUS NodeRequest(const Endpoint& ep, ULONG id, ULONG verb, ULONG node, LONG channel, LONG* value)
{
    winsim::portcls::Filter* f = winsim::portcls::OpenFilter(ep.Subdevice, (PDEVICE_OBJECT)ep.Adapter);
    if (!f) return STATUS_DEVICE_REMOVED;
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property.Set = KSPROPSETID_Audio;
    request.NodeProperty.Property.Id = id;
    request.NodeProperty.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
    request.NodeProperty.NodeId = node;
    request.Channel = channel;
    ULONG returned = 0;
    NTSTATUS status = winsim::portcls::KsProperty(f, &request, sizeof(request), value, sizeof(*value), &returned);
    winsim::portcls::CloseFilter(f);
    return status;
}

int32_t Result(NTSTATUS status)
{
    if (NT_SUCCESS(status)) return kOk;
    if (status == STATUS_DEVICE_REMOVED) return kDeviceInvalidated;
    return kFail;
}

} // namespace

std::recursive_mutex& StoreLock()
{
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::vector<EndpointPtr> Refresh()
{
    std::vector<winsim::portcls::SubdeviceInfo> subs = winsim::portcls::Subdevices();
    std::vector<winsim::portcls::PhysicalConnection> links = winsim::portcls::PhysicalConnections();
    std::vector<Candidate> found;
    for (auto& sub : subs)
        if (IsEqualGUID(sub.PortClass, CLSID_PortTopology)) ScanFilter(sub, links, &found);
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    // Each endpoint's presence goes straight to its new value: one that stays never looks absent.
    for (auto& ep : S().endpoints) {
        if (ep->Foreign) continue;
        bool still = false;
        for (auto& c : found) still = still || c.ep.Id == ep->Id;
        ep->Present = still;
    }
    for (auto& c : found) {
        EndpointPtr known;
        for (auto& ep : S().endpoints)
            if (ep->Id == c.ep.Id) known = ep;
        if (!known) {
            known = std::make_shared<Endpoint>(c.ep);
            S().endpoints.push_back(known);
        } else {
            // The device is back, possibly as another device object: its paths anew, the
            // software state kept.
            known->Adapter = c.ep.Adapter;
            known->VolumeNode = c.ep.VolumeNode;
            known->MuteNode = c.ep.MuteNode;
            known->MinDb = c.ep.MinDb;
            known->MaxDb = c.ep.MaxDb;
            known->StepDb = c.ep.StepDb;
        }
        known->Present = true;
    }
    return S().endpoints;
}

bool IsPresent(const Endpoint& ep)
{
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    return ep.Present;
}

EndpointPtr FindEndpoint(const std::u16string& id)
{
    std::vector<EndpointPtr> all = Refresh();
    for (auto& ep : all)
        if (ep->Id == id) return ep;
    return nullptr;
}

EndpointPtr AddForeign(int flow, const std::u16string& friendlyName, bool hasTopology,
                       const std::u16string& connectedDeviceId)
{
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    auto ep = std::make_shared<Endpoint>();
    ep->Flow = flow;
    ep->FriendlyName = friendlyName;
    ep->HasTopology = hasTopology;
    ep->ConnectedDeviceId = connectedDeviceId;
    ep->ConnectorId = connectedDeviceId + u"/0";
    ep->Foreign = true;
    ep->Present = true;
    char n[16];
    snprintf(n, sizeof(n), "#%u", (unsigned)S().foreignCount++);
    std::u16string identity = u"foreign" + connectedDeviceId + friendlyName;
    for (const char* p = n; *p; ++p) identity.push_back((char16_t)*p);
    ep->Id = EndpointId(flow, identity);
    S().endpoints.push_back(ep);
    return ep;
}

void RemoveForeign(const std::u16string& id)
{
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    for (auto& ep : S().endpoints)
        if (ep->Foreign && ep->Id == id) ep->Present = false;
}

void ClearStore()
{
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    S().endpoints.clear();
    S().foreignCount = 0;
}

int32_t HardwareGetLevel(const Endpoint& ep, uint32_t channel, float* db)
{
    LONG value = 0;
    NTSTATUS status = NodeRequest(ep, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, ep.VolumeNode, (LONG)channel, &value);
    if (NT_SUCCESS(status)) *db = (float)value / 65536.0f;
    return Result(status);
}

int32_t HardwareSetLevel(const Endpoint& ep, uint32_t channel, float db)
{
    LONG value = (LONG)(db * 65536.0f + (db < 0 ? -0.5f : 0.5f));
    return Result(NodeRequest(ep, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, ep.VolumeNode, (LONG)channel, &value));
}

int32_t HardwareGetMute(const Endpoint& ep, bool* mute)
{
    LONG value = 0;
    NTSTATUS status = NodeRequest(ep, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, ep.MuteNode, 0, &value);
    if (NT_SUCCESS(status)) *mute = value != 0;
    return Result(status);
}

int32_t HardwareSetMute(const Endpoint& ep, bool mute)
{
    LONG value = mute ? 1 : 0;
    return Result(NodeRequest(ep, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, ep.MuteNode, 0, &value));
}

} // namespace winsim::coreaudio::detail
