// IDeviceTopology and IConnector of an endpoint in winsim's Core Audio: the endpoint's topology
// has one connector (0), joined to the topology filter the endpoint is built on; the connector
// answers that filter's device interface path as Windows forms it. The parts and subunits of the
// topology are not modelled (E_NOTIMPL).
#include "coreaudio/coreaudio_com.h"

namespace winsim::coreaudio::detail {
namespace {

// The single connector of an endpoint's topology. It keeps no state of its own: the answers are
// fixed or read from the shared endpoint at the time of the call.
class Connector final : public IConnector, public ComObject {
public:
    // The object starts with one reference, which belongs to whoever creates it.
    explicit Connector(EndpointPtr ep) : ComObject("IConnector"), ep_(std::move(ep)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        // IUnknown and IConnector give the same pointer, as COM identity requires. IPart is
        // refused, since parts are not modelled.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IConnector)) {
            *out = static_cast<IConnector*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    WINSIM_COREAUDIO_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetType(ConnectorType* type) override
    {
        if (!type) return E_POINTER;
        *type = Software_Fixed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* flow) override
    {
        // The direction is seen from the endpoint: a render endpoint (Flow 0) takes the stream in,
        // a capture endpoint gives it out.
        if (!flow) return E_POINTER;
        *flow = ep_->Flow == 0 ? In : Out;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectTo(IConnector*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return E_NOTIMPL; }
    // Stays TRUE even while the endpoint's device is away, as presence is not consulted.
    HRESULT STDMETHODCALLTYPE IsConnected(BOOL* connected) override
    {
        if (!connected) return E_POINTER;
        *connected = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** other) override
    {
        if (!other) return E_POINTER;
        *other = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* id) override
    {
        // For an endpoint built from a filter this is the filter's path, a slash and the pin
        // number, so pin 2 ends in "/2"; an added endpoint ends in "/0". The caller frees the
        // string with CoTaskMemFree.
        if (!id) return E_POINTER;
        *id = TaskString(ep_->ConnectorId);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* id) override
    {
        if (!id) return E_POINTER;
        *id = TaskString(ep_->ConnectedDeviceId);
        // TaskString gives null when there is no memory, so the caller's pointer is null on this
        // failure too.
        return *id ? S_OK : E_OUTOFMEMORY;
    }

private:
    EndpointPtr ep_;
};

// Entry point to the endpoint's topology. It shares the endpoint with the connectors it makes, but
// they hold no reference to it, so a connector may outlive it.
class DeviceTopology final : public IDeviceTopology, public ComObject {
public:
    explicit DeviceTopology(EndpointPtr ep) : ComObject("IDeviceTopology"), ep_(std::move(ep)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDeviceTopology)) {
            *out = static_cast<IDeviceTopology*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    WINSIM_COREAUDIO_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* count) override
    {
        // Must agree with GetConnector, which accepts index 0 alone.
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnector(UINT index, IConnector** connector) override
    {
        if (!connector) return E_POINTER;
        *connector = nullptr;
        // The output is cleared before this check, so a bad index leaves null and not a stale
        // pointer.
        if (index != 0) return E_INVALIDARG;
        *connector = new Connector(ep_);
        // Each call makes a separate connector. Its initial reference passes to the caller, so no
        // AddRef is needed.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSubunit(UINT, ISubunit** subunit) override
    {
        if (subunit) *subunit = nullptr;
        // GetSubunitCount answers 0, so no index can be valid; hence an argument error and not
        // E_NOTIMPL.
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetPartById(UINT, IPart** part) override
    {
        if (part) *part = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* id) override
    {
        // This is the endpoint's own id, the one FindEndpoint matches, and not the filter path its
        // connector answers.
        if (!id) return E_POINTER;
        *id = TaskString(ep_->Id);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetSignalPath(IPart*, IPart*, BOOL, IPartsList** parts) override
    {
        if (parts) *parts = nullptr;
        return E_NOTIMPL;
    }

private:
    EndpointPtr ep_;
};

} // namespace

// HasTopology is not looked at here, so an endpoint without topology has to be refused before this
// call.
HRESULT NewDeviceTopology(const EndpointPtr& ep, REFIID iid, void** out)
{
    auto* t = new DeviceTopology(ep);
    HRESULT hr = t->QueryInterface(iid, out);
    // Drops the creator's reference. After a successful query the count goes from 2 to 1, the
    // caller's; after a failed one it goes from 1 to 0 and the object is torn down.
    t->Release();
    return hr;
}

} // namespace winsim::coreaudio::detail
