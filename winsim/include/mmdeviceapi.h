// The MMDevice API of Core Audio: the device enumerator, device collections, audio endpoint
// devices and their data flow. Interfaces in the Windows slot order, without virtual
// destructors.
#pragma once
#include "unknwn.h"
#include "propsys.h"

// Declares the COM interfaces through which a client finds audio endpoints and is told about
// changes to them. The enumerator yields either a collection filtered by data flow and state, or a
// single device by role or by identifier. A device then hands out further interfaces through
// Activate and its properties through a store. Notifications run the other way: the client
// implements IMMNotificationClient and registers it with the enumerator.
#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
// The four states joined: 0x1 | 0x2 | 0x4 | 0x8 = 0xF. The states are separate bits so that
// EnumAudioEndpoints can take several in one mask.
#define DEVICE_STATEMASK_ALL 0x0000000F

typedef enum EDataFlow {
    eRender = 0,
    eCapture = 1,
    // A filter for enumeration that accepts both directions; a single endpoint reports eRender or
    // eCapture. The enum_count entry after it is a bound, not a flow.
    eAll = 2,
    EDataFlow_enum_count = 3
} EDataFlow;

typedef enum ERole {
    eConsole = 0,
    eMultimedia = 1,
    eCommunications = 2,
    ERole_enum_count = 3
} ERole;

// {BCDE0395-E52F-467C-8E3D-C4579291692E}
DEFINE_GUID(CLSID_MMDeviceEnumerator, 0xBCDE0395, 0xE52F, 0x467C, 0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E);
// {A95664D2-9614-4F35-A746-DE8DB63617E6}
DEFINE_GUID(IID_IMMDeviceEnumerator, 0xA95664D2, 0x9614, 0x4F35, 0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6);
// {D666063F-1587-4E43-81F1-B948E807363F}
DEFINE_GUID(IID_IMMDevice, 0xD666063F, 0x1587, 0x4E43, 0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F);
// {0BD7A1BE-7A1A-44DB-8397-CC5392387B5E}
DEFINE_GUID(IID_IMMDeviceCollection, 0x0BD7A1BE, 0x7A1A, 0x44DB, 0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E);
// {1BE09788-6894-4089-8586-9A2A6C265AC5}
DEFINE_GUID(IID_IMMEndpoint, 0x1BE09788, 0x6894, 0x4089, 0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A, 0xC5);
// {7991EEC9-7E89-4D85-8390-6C703CEC60C0}
DEFINE_GUID(IID_IMMNotificationClient, 0x7991EEC9, 0x7E89, 0x4D85, 0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0);

// Implemented by the client and called by the enumerator's side. The methods follow the three of
// IUnknown in the table, so their order is part of the binary contract and must not change.
struct IMMNotificationClient : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR pwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR pwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR pwstrDefaultDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) = 0;
};

struct IMMDevice : public IUnknown {
    // The iid decides what type comes back through the untyped pointer; it holds a reference that
    // the caller releases.
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams,
                                               void** ppInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) = 0;
    // The string is allocated for the caller, who frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) = 0;
};

struct IMMDeviceCollection : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
    // nDevice runs from 0 to the count minus one, and the device returned carries its own
    // reference apart from the collection's.
    virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;
};

// Reached by QueryInterface on a device, since IMMDevice itself has no method for the direction.
struct IMMEndpoint : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* pDataFlow) = 0;
};

struct IMMDeviceEnumerator : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                         IMMDeviceCollection** ppDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** ppEndpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
    // Takes the same pointer that was registered, and has to be called before the client object
    // goes away, or later notifications would reach freed memory.
    virtual HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
};
