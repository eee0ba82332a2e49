// The MMDevice API of winsim's Core Audio: the device enumerator (class MMDeviceEnumerator, a
// system class of the machine), endpoint collections, the endpoint devices with their ids,
// states, property stores (friendly name) and data flow, and the activation of their endpoint
// volume and device topology. Every list is read afresh from the endpoint builder, so endpoints
// appear with their device and turn NOTPRESENT when it goes.
#include "coreaudio/coreaudio_com.h"

#include <functiondiscoverykeys_devpkey.h>

#include <map>

namespace winsim::coreaudio::detail {
namespace {

// Objects whose count reached 0 are kept in Dead and not deleted, so a client's stale pointer
// still leads to valid memory and the misuse can be reported. Live counts, by interface name, the
// objects not yet released.
struct Graveyard {
    std::mutex Mutex;
    std::vector<ComObject*> Dead;
    std::map<std::string, size_t> Live;
};
// Never deleted, so objects released during static destruction still find it.
Graveyard& G()
{
    static auto* g = new Graveyard;
    return *g;
}

DWORD StateOf(const Endpoint& ep) { return IsPresent(ep) ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT; }

// A read-only store with one property, the friendly name. It shares the endpoint, so the name can
// still be read after the device went.
class PropertyStore final : public IPropertyStore, public ComObject {
public:
    explicit PropertyStore(EndpointPtr ep) : ComObject("IPropertyStore"), ep_(std::move(ep)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPropertyStore)) {
            *out = static_cast<IPropertyStore*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    WINSIM_COREAUDIO_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override
    {
        if (!key) return E_POINTER;
        if (index != 0) return E_INVALIDARG;
        *key = PKEY_Device_FriendlyName;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        if (!value) return E_POINTER;
        // Sets VT_EMPTY first, so the caller can clear the variant after any outcome that follows.
        PropVariantInit(value);
        if (IsEqualGUID(key.fmtid, PKEY_Device_FriendlyName.fmtid) && key.pid == PKEY_Device_FriendlyName.pid) {
            value->pwszVal = TaskString(ep_->FriendlyName);
            if (!value->pwszVal) return E_OUTOFMEMORY;
            // The type is set after the allocation has succeeded: on E_OUTOFMEMORY the variant
            // stays VT_EMPTY. On success the caller owns the string and frees it with
            // PropVariantClear.
            value->vt = VT_LPWSTR;
        }
        return S_OK; // an unknown key answers VT_EMPTY
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override
    {
        return (HRESULT)0x80030005L; // STG_E_ACCESSDENIED: opened for reading
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return (HRESULT)0x80030005L; }

private:
    EndpointPtr ep_;
};

// An endpoint as clients see it. Two COM interfaces share one object and one reference count.
// Several Device objects may stand for the same endpoint, so clients compare ids and not pointers.
class Device final : public IMMDevice, public IMMEndpoint, public ComObject {
public:
    explicit Device(EndpointPtr ep) : ComObject("IMMDevice"), ep_(std::move(ep)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        // IUnknown is always answered through the IMMDevice base. The object contains two IUnknown
        // bases, and COM requires the same IUnknown pointer from every query, whichever interface
        // it was made on.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMMDevice)) {
            *out = static_cast<IMMDevice*>(this);
        } else if (IsEqualGUID(iid, IID_IMMEndpoint)) {
            *out = static_cast<IMMEndpoint*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRefObject();
        return S_OK;
    }
    // This pair overrides the methods of both interfaces, so a reference taken through IMMDevice
    // may be released through IMMEndpoint.
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT*, void** out) override
    {
        user::UserCall call("IMMDevice::Activate");
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(context & CLSCTX_INPROC_SERVER)) return E_INVALIDARG;
        // Brings Present up to date first; without it, a device that has just gone could still be
        // activated.
        Refresh();
        if (!IsPresent(*ep_)) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (IsEqualGUID(iid, IID_IAudioEndpointVolume)) return NewEndpointVolume(ep_, iid, out);
        if (IsEqualGUID(iid, IID_IDeviceTopology)) {
            // Lets an endpoint be present and have a volume while offering no topology, as
            // AddForeign can request.
            if (!ep_->HasTopology) return E_NOINTERFACE;
            return NewDeviceTopology(ep_, iid, out);
        }
        return E_NOINTERFACE;
    }
    // Presence is not checked, so the name of an endpoint that is NOTPRESENT can be read too.
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override
    {
        if (!store) return E_POINTER;
        *store = nullptr;
        if (access != STGM_READ) return E_ACCESSDENIED; // a standard user may only read
        *store = new PropertyStore(ep_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override
    {
        if (!id) return E_POINTER;
        *id = TaskString(ep_->Id);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override
    {
        user::UserCall call("IMMDevice::GetState");
        if (!state) return E_POINTER;
        Refresh();
        *state = StateOf(*ep_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override
    {
        if (!flow) return E_POINTER;
        *flow = ep_->Flow == 0 ? eRender : eCapture;
        return S_OK;
    }

private:
    EndpointPtr ep_;
};

// A snapshot of the endpoints that matched when it was made. Count and order stay fixed; an
// endpoint that goes later keeps its place, and its device then reports NOTPRESENT.
class Collection final : public IMMDeviceCollection, public ComObject {
public:
    explicit Collection(std::vector<EndpointPtr> items) : ComObject("IMMDeviceCollection"), items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMMDeviceCollection)) {
            *out = static_cast<IMMDeviceCollection*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    WINSIM_COREAUDIO_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = (UINT)items_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override
    {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (index >= items_.size()) return E_INVALIDARG;
        // Makes a new device object on each call, so asking twice for one index gives two pointers
        // with the same id.
        return NewDevice(items_[index], device);
    }

private:
    std::vector<EndpointPtr> items_;
};

class Enumerator final : public IMMDeviceEnumerator, public ComObject {
public:
    Enumerator() : ComObject("IMMDeviceEnumerator") {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMMDeviceEnumerator)) {
            *out = static_cast<IMMDeviceEnumerator*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    WINSIM_COREAUDIO_UNKNOWN
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override
    {
        user::UserCall call("IMMDeviceEnumerator::EnumAudioEndpoints");
        if (!devices) return E_POINTER;
        *devices = nullptr;
        // The cast turns a negative flow into a large number, so one comparison covers both ends.
        // An empty mask and bits outside the defined states are refused.
        if ((unsigned)flow > (unsigned)eAll || mask == 0 || (mask & ~DEVICE_STATEMASK_ALL)) return E_INVALIDARG;
        std::vector<EndpointPtr> items;
        for (auto& ep : Refresh())
            if ((flow == eAll || (int)flow == ep->Flow) && (StateOf(*ep) & mask)) items.push_back(ep);
        *devices = new Collection(std::move(items));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override
    {
        user::UserCall call("IMMDeviceEnumerator::GetDefaultAudioEndpoint");
        if (!device) return E_POINTER;
        *device = nullptr;
        // eAll is refused here, since a default endpoint has one direction.
        if ((flow != eRender && flow != eCapture) || (unsigned)role >= (unsigned)ERole_enum_count) return E_INVALIDARG;
        for (auto& ep : Refresh())
            if (ep->Flow == (int)flow && IsPresent(*ep)) return NewDevice(ep, device);
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override
    {
        user::UserCall call("IMMDeviceEnumerator::GetDevice");
        if (!id || !device) return E_POINTER;
        *device = nullptr;
        // On Windows a wide character is a UTF-16 unit, so the id can be read as char16_t.
        // Presence is not tested here: an endpoint found by id gets a device whatever its state.
        EndpointPtr ep = FindEndpoint(std::u16string((const char16_t*)id));
        if (!ep) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        return NewDevice(ep, device);
    }
    // Registrations are kept; the bench raises no endpoint events (state, default, property).
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        if (!client) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        // The list holds a reference per entry until the client is withdrawn or Teardown runs. A
        // client registered twice has two entries, and each withdrawal removes one.
        client->AddRef();
        clients_.push_back(client);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        if (!client) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
            if (*it == client) {
                clients_.erase(it);
                client->Release();
                return S_OK;
            }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }

protected:
    // Runs from ReleaseObject when the count reaches 0, not from the destructor, so clients that
    // are still registered are released then and not at shutdown.
    void Teardown() override
    {
        for (auto* c : clients_) c->Release();
        clients_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<IMMNotificationClient*> clients_;
};

} // namespace

ComObject::ComObject(const char* kind) : kind_(kind)
{
    std::lock_guard<std::mutex> lock(G().Mutex);
    G().Live[kind_]++;
}

// An object whose count once reached 0 stays dead: a later AddRef is reported and does not revive
// it unnoticed.
ULONG ComObject::AddRefObject()
{
    if (dead_.load())
        VerifierFail("Core Audio interface used after its last Release", "AddRef",
                     "%s at %p was released to 0 references before", kind_, (void*)this);
    return (ULONG)++refs_;
}

ULONG ComObject::ReleaseObject()
{
    if (dead_.load())
        VerifierFail("Core Audio interface released more often than referenced", "Release",
                     "%s at %p was released to 0 references before", kind_, (void*)this);
    // The decision rests on the value this decrement returned, not on a second read of refs_, so
    // with several threads releasing, just the one that reached 0 retires the object.
    LONG left = --refs_;
    if (left == 0) {
        dead_ = true;
        // Called before the graveyard's mutex is taken. Teardown may release client objects, whose
        // code may release other Core Audio objects; those lock the same non-recursive mutex.
        Teardown();
        std::lock_guard<std::mutex> lock(G().Mutex);
        G().Live[kind_]--;
        // From here the graveyard owns the object, with its endpoint pointer, until
        // ShutdownComObjects deletes it.
        G().Dead.push_back(this);
    }
    return (ULONG)left;
}

// Counts the objects of one interface name, or of all when kind is null. The name must be the one
// given to the ComObject constructor, such as "IMMDevice"; an unknown name gives 0.
size_t LiveObjects(const char* kind)
{
    std::lock_guard<std::mutex> lock(G().Mutex);
    if (kind) return G().Live[kind];
    size_t n = 0;
    for (auto& [k, v] : G().Live) n += v;
    return n;
}

// Defined in endpoint_volume.cpp.
void ShutdownNotifications();

// Registrations go first because they point to volume objects that may be among those deleted
// here. Objects a client still references are not in Dead and are not deleted, though their counts
// are cleared.
void ShutdownComObjects()
{
    ShutdownNotifications();
    std::vector<ComObject*> dead;
    {
        std::lock_guard<std::mutex> lock(G().Mutex);
        // The list is moved out under the lock and the objects are deleted after it, so no
        // destructor runs with the mutex held.
        dead.swap(G().Dead);
        G().Live.clear();
    }
    for (ComObject* o : dead) delete o;
}

// Copies the text into COM task memory, which the receiver frees. The size counts UTF-16 units
// plus a terminator: five characters take 12 bytes. Null means the allocation failed, and callers
// turn it into E_OUTOFMEMORY.
LPWSTR TaskString(const std::u16string& text)
{
    auto* s = (LPWSTR)CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR));
    if (!s) return nullptr;
    memcpy(s, text.data(), text.size() * sizeof(WCHAR));
    s[text.size()] = 0;
    return s;
}

// The creator's reference passes to the caller, so there is no query and no Release as in
// NewDeviceEnumerator.
HRESULT NewDevice(const EndpointPtr& ep, IMMDevice** device)
{
    *device = new Device(ep);
    return S_OK;
}

HRESULT NewDeviceEnumerator(REFIID iid, void** out)
{
    auto* e = new Enumerator;
    HRESULT hr = e->QueryInterface(iid, out);
    // With an unsupported iid this is the last reference and the enumerator is retired; otherwise
    // the caller's reference keeps it alive.
    e->Release();
    return hr;
}

} // namespace winsim::coreaudio::detail
