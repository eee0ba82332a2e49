// CMiniportTopology: the topology filter of each pair and its creation.
#include "miniport_topology.h"

#include "subdevice_pairs.h"
#include "topology_tables.h"

NTSTATUS CreateMiniportTopology(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType)
{
    CMiniportTopology* miniport = new (PoolType, TAG_PORTCLASS_OBJECT) CMiniportTopology(OuterUnknown);
    if (miniport == NULL) {
        *Unknown = NULL;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Unknown = (PUNKNOWN)(PMINIPORTTOPOLOGY)miniport;
    (*Unknown)->AddRef();
    return STATUS_SUCCESS;
}

CMiniportTopology::~CMiniportTopology()
{
    if (Port != NULL) {
        Port->Release();
        Port = NULL;
    }
}

NTSTATUS STDMETHODCALLTYPE CMiniportTopology::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface)
{
    if (IsEqualGUIDAligned(InterfaceId, IID_IUnknown) || IsEqualGUIDAligned(InterfaceId, IID_IMiniport) ||
        IsEqualGUIDAligned(InterfaceId, IID_IMiniportTopology)) {
        *Interface = (PVOID)(PMINIPORTTOPOLOGY)this;
        ((PUNKNOWN)*Interface)->AddRef();
        return STATUS_SUCCESS;
    }
    *Interface = NULL;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS STDMETHODCALLTYPE CMiniportTopology::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                                                   PPORTTOPOLOGY Port_)
{
    PWDMIF_INTERFACE wdmif = (PWDMIF_INTERFACE)UnknownAdapter;
    Command = wdmif->Command;
    CommandContext = wdmif->CommandContext;
    Sno = wdmif->Index;
    Port = Port_;
    Port->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS STDMETHODCALLTYPE CMiniportTopology::GetDescription(PPCFILTER_DESCRIPTOR* Description)
{
    ULONG pair = Sno < SUBDEVICE_PAIRS ? Sno : SUBDEVICE_PAIRS - 1;
    *Description = &TopologyFilters[pair];
    PAIR_CONNECTION_PINS* pins = &PairConnectionPins[pair];
    pins->WaveRenderBridge = WAVE_PIN_RENDER_BRIDGE;
    pins->TopologyInput = 0;
    if (pair <= 1) {
        pins->TopologyOutput = 3;
        pins->WaveCaptureBridge = WAVE_PIN_CAPTURE_BRIDGE;
    } else {
        pins->TopologyOutput = NO_PIN;
        pins->WaveCaptureBridge = NO_PIN;
    }
    return STATUS_SUCCESS;
}

NTSTATUS STDMETHODCALLTYPE CMiniportTopology::DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                                                    PKSDATARANGE MatchingDataRange,
                                                                    ULONG OutputBufferLength, PVOID ResultantFormat,
                                                                    PULONG ResultantFormatLength)
{
    // Port class intersects the bridge pins itself.
    return STATUS_NOT_IMPLEMENTED;
}

// Node properties reach the handler in the next step of the work.
NTSTATUS PropertyHandler_Topology(PPCPROPERTY_REQUEST PropertyRequest)
{
    return STATUS_INVALID_DEVICE_REQUEST;
}
