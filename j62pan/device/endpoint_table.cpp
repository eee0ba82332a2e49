// CEndpointTable: discovery of the device's Windows endpoints by the match rule, their levels and
// mutes, and the registration of the volume callbacks. Two faults of the design are mended here:
// SetVolume succeeds only when both channels were set (a failure was reported as success when
// only the second channel took its value, and the panel then did not fall back to the hardware),
// and RegisterCallbacks never keeps a pointer to a volume interface it released (a failed
// activation left it in Volumes, so that a later Release released it a second time).
#include "endpoint_table.h"

#include <combaseapi.h>
#include <devicetopology.h>
#include <interlockedapi.h>
#include <objbase.h>

// Both patterns stay empty until their Init functions have run, and an empty pattern matches
// whatever text it is sought in. Discover therefore needs both calls made first, or the match rule
// is left with just the last character to decide on.
WCHAR DeviceIdPattern[32];
WCHAR MixerIdPattern[32];

namespace {

// Copies at most count - 1 characters and then terminates, so a longer text is cut rather than
// overrunning target; count must be at least 1. The cast through unsigned char stops sign
// extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
void WidenInto(WCHAR* target, size_t count, const char* text)
{
    size_t i = 0;
    for (; text[i] && i + 1 < count; i++) target[i] = (WCHAR)(unsigned char)text[i];
    target[i] = 0;
}

// A case-sensitive search of pattern in text.
bool Contains(const WCHAR* text, const WCHAR* pattern)
{
    // The loop below is not entered for an empty text, so the empty pattern is answered here.
    if (!*pattern) return true;
    for (const WCHAR* t = text; *t; t++) {
        const WCHAR *a = t, *b = pattern;
        while (*a && *b && *a == *b) a++, b++;
        // Only the end of the pattern counts as a match. When the text runs out first, b still
        // points at a character and the search goes on from the next start.
        if (!*b) return true;
    }
    return false;
}

// Takes the address of the slot so that the pointer is cleared together with the reference it
// stood for. An empty slot is accepted, which lets cleanup run more than once.
template <class T>
void ReleaseInto(T** slot)
{
    if (*slot) (*slot)->Release();
    *slot = nullptr;
}

} // namespace

void InitDevicePatternString() { WidenInto(DeviceIdPattern, 32, "qvd#j62_01"); }
void InitMixerPatternString() { WidenInto(MixerIdPattern, 32, "qvd_mixer"); }

BOOL MatchEndpointId(const WCHAR* id, UINT* pair)
{
    // Both patterns must occur, in either order and anywhere in the id. The test for an empty id
    // also keeps id[length - 1] below inside the string.
    if (!id || !*id || !Contains(id, MixerIdPattern) || !Contains(id, DeviceIdPattern)) return FALSE;
    size_t length = 0;
    while (id[length]) length++;
    WCHAR last = id[length - 1];
    // An id ending in '3' gives pair 2. The limits '1' to '4' keep the result within
    // ENDPOINT_PAIRS, so Discover can use it as an index unchecked.
    if (last < '1' || last > '4') return FALSE;
    *pair = (UINT)(last - '1');
    return TRUE;
}

// ---------------------------------------------------------------------------------------------

CAudioEndpointVolumeCallback::CAudioEndpointVolumeCallback(int pair, int flow) : References(1), Pair(pair), Flow(flow)
{
}

HRESULT STDMETHODCALLTYPE CAudioEndpointVolumeCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAudioEndpointVolumeCallback)) {
        *object = static_cast<IAudioEndpointVolumeCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CAudioEndpointVolumeCallback::AddRef() { return (ULONG)InterlockedIncrement(&References); }

// The count is taken from the decrement and held in a local, because References no longer exists
// once the object has deleted itself.
ULONG STDMETHODCALLTYPE CAudioEndpointVolumeCallback::Release()
{
    LONG left = InterlockedDecrement(&References);
    if (left == 0) delete this;
    return (ULONG)left;
}

// Posting queues the message and returns, so the notification thread does not wait for the UI
// thread. The new level and mute in data are not passed on: the message says only which endpoint
// changed, and its receiver has to read the values again.
HRESULT STDMETHODCALLTYPE CAudioEndpointVolumeCallback::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data)
{
    if (!data) return E_INVALIDARG;
    // Read once, so that the test and the post use the same handle even if the UI thread changes
    // MainWindow in between.
    HWND window = MainWindow;
    if (window) PostMessageW(window, PNM_ENDPOINTVOLUME, (WPARAM)Pair, (LPARAM)Flow);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------

CEndpointTable::CEndpointTable()
{
    Clear();
}

// Forgets the pointers without releasing them. It suits a table that owns nothing, as in the
// constructor or after Release; on a filled table the references would be lost.
BOOL CEndpointTable::Clear()
{
    for (UINT f = 0; f < ENDPOINT_FLOWS; f++)
        for (UINT p = 0; p < ENDPOINT_PAIRS; p++) {
            Devices[f][p] = nullptr;
            Volumes[f][p] = nullptr;
            Callbacks[f][p] = nullptr;
        }
    return TRUE;
}

// Returns TRUE when at least one endpoint was kept. Slots for which no endpoint matches keep their
// earlier content, and Volumes and Callbacks are not touched here: RegisterCallbacks has to follow
// to bring them in line with the new devices.
BOOL CEndpointTable::Discover()
{
    CoInitialize(nullptr);
    IMMDeviceEnumerator* enumerator = nullptr;
    if (CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         (void**)&enumerator) != S_OK ||
        !enumerator)
        return FALSE;
    IMMDeviceCollection* collection = nullptr;
    UINT count = 0;
    if (enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &collection) != S_OK || !collection ||
        collection->GetCount(&count) != S_OK || count == 0) {
        if (collection) collection->Release();
        enumerator->Release();
        return FALSE;
    }
    BOOL kept = FALSE;
    for (UINT i = 0; i < count; i++) {
        IMMDevice* device = nullptr;
        IDeviceTopology* topology = nullptr;
        IConnector* connector = nullptr;
        LPWSTR id = nullptr;
        // The endpoint's own id does not tell which adapter filter it belongs to, so the id is
        // taken from the other side of its connector 0. Each step needs the one before; after a
        // failure the later pointers are still null, and the cleanup at the loop's end frees just
        // what was obtained.
        if (collection->Item(i, &device) == S_OK && device &&
            device->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, (void**)&topology) == S_OK && topology &&
            topology->GetConnector(0, &connector) == S_OK && connector &&
            connector->GetDeviceIdConnectedTo(&id) == S_OK && id) {
            UINT pair = 0;
            if (MatchEndpointId(id, &pair)) {
                IMMEndpoint* endpoint = nullptr;
                EDataFlow flow = eAll;
                // eRender is 0 and eCapture is 1, so the flow that passes this test serves
                // directly as the first index of Devices.
                if (device->QueryInterface(IID_IMMEndpoint, (void**)&endpoint) == S_OK && endpoint &&
                    endpoint->GetDataFlow(&flow) == S_OK && (flow == eRender || flow == eCapture)) {
                    // A later endpoint of the same flow and number wins.
                    ReleaseInto(&Devices[flow][pair]);
                    // The reference moves into the table. Clearing device keeps the cleanup below
                    // from releasing what the slot now owns.
                    Devices[flow][pair] = device;
                    device = nullptr;
                    kept = TRUE;
                }
                if (endpoint) endpoint->Release();
            }
        }
        if (id) CoTaskMemFree(id);
        if (connector) connector->Release();
        if (topology) topology->Release();
        if (device) device->Release();
    }
    collection->Release();
    enumerator->Release();
    return kept;
}

// Goes pair by pair, render before capture, and stops at the first failure; registrations made up
// to then stay in force. It may be called again: existing callbacks are reused and old volume
// interfaces replaced.
BOOL CEndpointTable::RegisterCallbacks()
{
    for (UINT p = 0; p < ENDPOINT_PAIRS; p++)
        for (UINT f = 0; f < ENDPOINT_FLOWS; f++) {
            if (!Devices[f][p]) continue;
            if (!Callbacks[f][p]) Callbacks[f][p] = new CAudioEndpointVolumeCallback((int)p, (int)f);
            if (Volumes[f][p]) {
                // The registration belongs to this interface instance, so it is withdrawn here
                // before the instance is given up.
                Volumes[f][p]->UnregisterControlChangeNotify(Callbacks[f][p]);
                ReleaseInto(&Volumes[f][p]); // never left pointing at a released interface
            }
            IAudioEndpointVolume* volume = nullptr;
            if (Devices[f][p]->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, (void**)&volume) != S_OK ||
                !volume) {
                if (volume) volume->Release();
                // With its device gone the slot counts as empty, and the get and set methods
                // return FALSE for it until Discover fills it again.
                ReleaseInto(&Devices[f][p]);
                return FALSE;
            }
            // Stored before registering, so that the table owns the interface and Release frees it
            // even when the registration fails.
            Volumes[f][p] = volume;
            if (volume->RegisterControlChangeNotify(Callbacks[f][p]) != S_OK) return FALSE;
        }
    return TRUE;
}

IAudioEndpointVolume* CEndpointTable::ActivateVolume(UINT flow, UINT pair)
{
    // The indexes are checked before the slot is read. They are unsigned, so a negative number
    // passed by a caller is refused as too large.
    if (flow >= ENDPOINT_FLOWS || pair >= ENDPOINT_PAIRS || !Devices[flow][pair]) return nullptr;
    IAudioEndpointVolume* volume = nullptr;
    if (Devices[flow][pair]->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, (void**)&volume) != S_OK) {
        if (volume) volume->Release();
        return nullptr;
    }
    return volume;
}

BOOL CEndpointTable::GetVolume(UINT flow, UINT pair, float* leftDb, float* rightDb)
{
    IAudioEndpointVolume* volume = ActivateVolume(flow, pair);
    if (!volume) return FALSE;
    float left = 0, right = 0;
    BOOL ok = volume->GetChannelVolumeLevel(0, &left) == S_OK && volume->GetChannelVolumeLevel(1, &right) == S_OK;
    volume->Release();
    // The outputs are written only when both channels were read; on FALSE the caller's values stay
    // as they were.
    if (ok) {
        *leftDb = left;
        *rightDb = right;
    }
    return ok;
}

BOOL CEndpointTable::GetMute(UINT flow, UINT pair, BOOL* mute)
{
    IAudioEndpointVolume* volume = ActivateVolume(flow, pair);
    if (!volume) return FALSE;
    BOOL value = FALSE;
    BOOL ok = volume->GetMute(&value) == S_OK;
    volume->Release();
    if (ok) *mute = value;
    return ok;
}

BOOL CEndpointTable::SetVolume(UINT flow, UINT pair, float leftDb, float rightDb)
{
    IAudioEndpointVolume* volume = ActivateVolume(flow, pair);
    if (!volume) return FALSE;
    float minimum = 0, maximum = 0, increment = 0;
    if (volume->GetVolumeRange(&minimum, &maximum, &increment) != S_OK) {
        volume->Release();
        return FALSE;
    }
    float levels[2] = {leftDb, rightDb};
    for (float& level : levels) {
        // Clamps to the range the endpoint reports. With a range of -60 to 0 dB on a render
        // endpoint, a request of 3 dB becomes 0 here and then -0.001 in the step below.
        level = level < maximum ? level : maximum;
        level = level > minimum ? level : minimum;
        // Exactly 0.0 dB is nudged off the top: -0.001 dB on a render endpoint, +0.001 dB on a
        // capture endpoint.
        if (level == 0.0f) level = flow == 0 ? -0.001f : 0.001f;
    }
    // Both channels are attempted even if the first fails, so FALSE can mean that one of them has
    // already changed. A successful change also notifies the registered callback, which posts
    // PNM_ENDPOINTVOLUME for the panel's own settings too.
    BOOL left = volume->SetChannelVolumeLevel(0, levels[0], nullptr) == S_OK;
    BOOL right = volume->SetChannelVolumeLevel(1, levels[1], nullptr) == S_OK;
    volume->Release();
    return left && right; // both channels, or the caller falls back to the hardware
}

BOOL CEndpointTable::SetMute(UINT flow, UINT pair, BOOL mute)
{
    IAudioEndpointVolume* volume = ActivateVolume(flow, pair);
    if (!volume) return FALSE;
    BOOL ok = volume->SetMute(mute, nullptr) == S_OK;
    volume->Release();
    return ok;
}

// Unregisters first, while the interface and the callback still exist, then drops the table's
// references. The slots end up null, so a second call finds nothing to do and Discover can fill
// the table anew.
BOOL CEndpointTable::Release()
{
    for (UINT p = 0; p < ENDPOINT_PAIRS; p++)
        for (UINT f = 0; f < ENDPOINT_FLOWS; f++) {
            if (Volumes[f][p] && Callbacks[f][p]) Volumes[f][p]->UnregisterControlChangeNotify(Callbacks[f][p]);
            ReleaseInto(&Volumes[f][p]);
            ReleaseInto(&Callbacks[f][p]);
            ReleaseInto(&Devices[f][p]);
        }
    return TRUE;
}
