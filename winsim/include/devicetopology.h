// The device topology of Core Audio: an endpoint's topology with its connector, and the device
// the connector is joined to (for a kernel-streaming endpoint, the topology filter it is built
// on). Interfaces in the Windows slot order, without virtual destructors.
#pragma once
#include "unknwn.h"

typedef enum ConnectorType {
    Unknown_Connector = 0,
    Physical_Internal = 1,
    Physical_External = 2,
    Software_IO = 3,
    Software_Fixed = 4,
    Network = 5
} ConnectorType;

typedef enum DataFlow {
    In = 0,
    Out = 1
} DataFlow;

// {2A07407E-6497-4A18-9787-32F79BD0D98F}
DEFINE_GUID(IID_IDeviceTopology, 0x2A07407E, 0x6497, 0x4A18, 0x97, 0x87, 0x32, 0xF7, 0x9B, 0xD0, 0xD9, 0x8F);
// {9C2C4058-23F5-41DE-877A-DF3AF236A09E}
DEFINE_GUID(IID_IConnector, 0x9C2C4058, 0x23F5, 0x41DE, 0x87, 0x7A, 0xDF, 0x3A, 0xF2, 0x36, 0xA0, 0x9E);

struct ISubunit;
struct IPart;
struct IPartsList;

struct IConnector : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetType(ConnectorType* pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* pFlow) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectTo(IConnector* pConnectTo) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsConnected(BOOL* pbConnected) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** ppConTo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* ppwstrConnectorId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* ppwstrDeviceId) = 0;
};

struct IDeviceTopology : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* pCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnector(UINT nIndex, IConnector** ppConnector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* pCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubunit(UINT nIndex, ISubunit** ppSubunit) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPartById(UINT nId, IPart** ppPart) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* ppwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSignalPath(IPart* pIPartFrom, IPart* pIPartTo, BOOL bRejectMixedPaths,
                                                    IPartsList** ppParts) = 0;
};
