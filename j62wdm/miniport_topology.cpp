// CMiniportTopology: the topology filter of each pair, its creation, and the node properties
// (mute, volume, CPU resources) whose values go to the USB audio driver's hardware mixer.
#include "miniport_topology.h"

#include "property_helpers.h"
#include "subdevice_pairs.h"
#include "topology_tables.h"

namespace {

// The volume range BASICSUPPORT advertises, in 1/65536 dB: -46.5 dB to 0 dB in 1.5 dB steps.
const LONG VolumeMinimum = (LONG)0xFFD18000;
// The node only attenuates, with 0 dB as its top. The span of 46.5 dB divided by the 1.5 dB step
// gives 31 steps, so there are 32 settings including both ends.
const LONG VolumeMaximum = 0;
const ULONG VolumeStep = 0x18000;
const ULONG AccessGetSetBasic = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
const ULONG AccessGetBasic = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;

// Full answer to a volume BASICSUPPORT query, laid out back to back: a 40-byte description, a
// 16-byte members header and one 16-byte stepped range per channel. 40 + 16 + 2 * 16 = 88, which
// the assertion below pins.
struct VolumeDescription {
    KSPROPERTY_DESCRIPTION Description;
    KSPROPERTY_MEMBERSHEADER Members;
    KSPROPERTY_STEPPING_LONG Range[2];
};
static_assert(sizeof(VolumeDescription) == 88, "volume BASICSUPPORT");

} // namespace

// The caller receives the object together with the reference taken here and has to release it.
// ClassId plays no part, and a failed allocation leaves NULL in the caller's pointer.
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
    // Gives back the reference Init took on the port.
    if (Port != NULL) {
        Port->Release();
        Port = NULL;
    }
}

// The cast through the topology interface picks the right base of a class that has several. A
// successful query adds a reference for the caller; a refused one clears the out pointer.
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
    // UnknownAdapter is not used as a COM object: it is read both as the interface block and,
    // below, as the adapter's device extension, so the block has to sit at the start of that
    // extension.
    PWDMIF_INTERFACE wdmif = (PWDMIF_INTERFACE)UnknownAdapter;
    Command = wdmif->Command;
    CommandContext = wdmif->CommandContext;
    // An index past the last pair falls back to the last pair, because Sno later indexes the
    // filter, pin, role and value tables without another test in most places.
    Sno = wdmif->Index < SUBDEVICE_PAIRS ? wdmif->Index : SUBDEVICE_PAIRS - 1;
    // Borrowed, not owned: the values live in the extension, so they are not lost when this
    // miniport is destroyed.
    NodeValueTable = ((PADAPTER_EXTENSION)UnknownAdapter)->NodeValueTable[Sno];
    Port = Port_;
    Port->AddRef();
    return STATUS_SUCCESS;
}

// Besides returning the pair's static filter descriptor, this records the pin numbers that join
// the pair's wave and topology filters, so it writes to shared table state on each call.
NTSTATUS STDMETHODCALLTYPE CMiniportTopology::GetDescription(PPCFILTER_DESCRIPTOR* Description)
{
    ULONG pair = Sno < SUBDEVICE_PAIRS ? Sno : SUBDEVICE_PAIRS - 1;
    *Description = &TopologyFilters[pair];
    PAIR_CONNECTION_PINS* pins = &PairConnectionPins[pair];
    pins->WaveRenderBridge = WAVE_PIN_RENDER_BRIDGE;
    pins->TopologyInput = 0;
    // Only pairs 0 and 1 have a capture path. The others are render only and mark both
    // capture-side pins as absent.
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

// Translates a node number into the mixer's role for that subdevice and sends the stored value, so
// the caller must update NodeValueTable first. Node has to be a valid index;
// PropertyHandler_Topology checks the range and the handlers refuse -1.
VOID CMiniportTopology::SendNodeValueToDevice(ULONG Node, ULONG Sno_)
{
    ULONG role = TopologyNodeRoles[Sno_][Node];
    // Nodes without a mixer role keep their value in the table but send nothing.
    if (role == TOPO_ROLE_NONE || Command == NULL) {
        return;
    }
    // The block is on the stack, so its address is valid only while the command call runs.
    WDMIF_MIXER_BLOCK block;
    block.Sno = Sno_;
    block.Node = role;
    // Output volume is the one role sent with separate channels. Other roles send channel 0 on
    // both sides, so a change to their channel 1 has no effect on the mixer.
    if (role == WDMIF_NODE_OUTPUT_VOLUME) {
        block.Left = NodeValueTable[Node][0];
        block.Right = NodeValueTable[Node][1];
    } else {
        block.Left = block.Right = NodeValueTable[Node][0];
    }
    Command(CommandContext, WDMIF_CMD_MIXER_EDIT, &block);
}

static NTSTATUS PropertyHandler_Volume(CMiniportTopology* miniport, PPCPROPERTY_REQUEST request)
{
    if (request->Node == (ULONG)-1) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // BASICSUPPORT is answered before the instance is examined, as such a query need not name a
    // channel. The answer depends on the buffer: 88 bytes or more get everything, 40 to 87 the
    // description alone, 4 to 39 just the access flags.
    if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
        ULONG size = request->ValueSize;
        if (size >= sizeof(KSPROPERTY_DESCRIPTION)) {
            VolumeDescription* d = (VolumeDescription*)request->Value;
            d->Description.AccessFlags = AccessGetSetBasic;
            // Gives the full 88 bytes even if only the 40-byte description fits, so the client
            // learns how large a buffer to bring next time.
            d->Description.DescriptionSize = sizeof(VolumeDescription);
            d->Description.PropTypeSet.Set = KSPROPTYPESETID_General;
            d->Description.PropTypeSet.Id = VT_I4;
            d->Description.PropTypeSet.Flags = 0;
            d->Description.MembersListCount = 1;
            d->Description.Reserved = 0;
            request->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
            if (size >= sizeof(VolumeDescription)) {
                d->Members.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
                d->Members.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
                // One range per channel, which together with the multichannel flag tells the
                // client that the two channels can be set independently.
                d->Members.MembersCount = 2;
                d->Members.Flags = KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL;
                for (int c = 0; c < 2; c++) {
                    d->Range[c].SteppingDelta = VolumeStep;
                    d->Range[c].Reserved = 0;
                    d->Range[c].Bounds.SignedMinimum = VolumeMinimum;
                    d->Range[c].Bounds.SignedMaximum = VolumeMaximum;
                }
                request->ValueSize = sizeof(VolumeDescription);
            }
            return STATUS_SUCCESS;
        }
        if (size >= sizeof(ULONG)) {
            *(PULONG)request->Value = AccessGetSetBasic;
            request->ValueSize = sizeof(ULONG);
            return STATUS_SUCCESS;
        }
        request->ValueSize = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }
    NTSTATUS status = ValidatePropertyParams(request, sizeof(LONG), sizeof(LONG));
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The instance data names the channel: 0 is sent as left and 1 as right.
    LONG channel = *(PLONG)request->Instance;
    if (channel != 0 && channel != 1) {
        return status;
    }
    LONG* value = &miniport->NodeValueTable[request->Node][channel];
    if (request->Verb & KSPROPERTY_TYPE_GET) {
        *(PLONG)request->Value = *value;
        request->ValueSize = sizeof(LONG);
        return STATUS_SUCCESS;
    }
    if (request->Verb & KSPROPERTY_TYPE_SET) {
        // Kept and sent within the range BASICSUPPORT advertises.
        LONG level = *(PLONG)request->Value;
        // For example, a request for -60 dB (-3932160) lies below -3047424 and is stored as -46.5
        // dB.
        if (level < VolumeMinimum) {
            level = VolumeMinimum;
        } else if (level > VolumeMaximum) {
            level = VolumeMaximum;
        }
        *value = level;
        // Must follow the store, since the value is read back from the table. Both channels go out
        // even though one changed.
        miniport->SendNodeValueToDevice(request->Node, miniport->Sno);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Mute is a single state for the whole node: only channel 0 is accepted, and reads and writes are
// normalised to 0 or 1.
static NTSTATUS PropertyHandler_Mute(CMiniportTopology* miniport, PPCPROPERTY_REQUEST request)
{
    if (request->Node == (ULONG)-1) {
        return STATUS_INVALID_PARAMETER;
    }
    if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
        return PropertyHandler_BasicSupport(request, AccessGetSetBasic, VT_BOOL);
    }
    if (request->InstanceSize < sizeof(LONG) || request->Instance == NULL || *(PLONG)request->Instance != 0 ||
        request->ValueSize < sizeof(LONG) || request->Value == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Points into the shared table, so a SET below changes the very value that
    // SendNodeValueToDevice then reads.
    LONG* state = &miniport->NodeValueTable[request->Node][0];
    if (request->Verb & KSPROPERTY_TYPE_GET) {
        *(PLONG)request->Value = *state != 0 ? 1 : 0;
        request->ValueSize = sizeof(LONG);
        return STATUS_SUCCESS;
    }
    if (request->Verb & KSPROPERTY_TYPE_SET) {
        *state = *(PLONG)request->Value != 0 ? 1 : 0;
        miniport->SendNodeValueToDevice(request->Node, miniport->Sno);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// Read-only and the same for each node: the work is reported as done by hardware, not by the host
// CPU. Neither the miniport nor the node number is needed.
static NTSTATUS PropertyHandler_CpuResources(PPCPROPERTY_REQUEST request)
{
    if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
        return PropertyHandler_BasicSupport(request, AccessGetBasic, PROPERTY_NO_TYPE);
    }
    if (request->Verb & KSPROPERTY_TYPE_GET) {
        if (request->ValueSize < sizeof(LONG) || request->Value == NULL) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        *(PLONG)request->Value = KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU;
        request->ValueSize = sizeof(LONG);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

static NTSTATUS PropertyHandler_TopoNode(CMiniportTopology* miniport, PPCPROPERTY_REQUEST request)
{
    switch (request->PropertyItem->Id) {
    case KSPROPERTY_AUDIO_MUTE:
        return PropertyHandler_Mute(miniport, request);
    case KSPROPERTY_AUDIO_CPU_RESOURCES:
        return PropertyHandler_CpuResources(request);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS PropertyHandler_Topology(PPCPROPERTY_REQUEST PropertyRequest)
{
    // The cast goes back through the same interface that creation handed out, so the compiler can
    // adjust the pointer to the start of the object.
    CMiniportTopology* miniport = (CMiniportTopology*)(PMINIPORTTOPOLOGY)PropertyRequest->MajorTarget;
    // This range check protects the table lookups in the handlers. A node of -1 means the request
    // targets the filter itself; it passes here and the volume and mute handlers refuse it.
    if (miniport == NULL || (PropertyRequest->Node != (ULONG)-1 && PropertyRequest->Node >= TOPOLOGY_NODES)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (PropertyRequest->PropertyItem->Id == KSPROPERTY_AUDIO_VOLUMELEVEL) {
        return PropertyHandler_Volume(miniport, PropertyRequest);
    }
    return PropertyHandler_TopoNode(miniport, PropertyRequest);
}
