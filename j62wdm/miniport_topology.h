// CMiniportTopology: the miniport behind each topology subdevice "QVD_Mixer%d". It describes
// the analog side of its pair (connector pins, mute and volume nodes) and passes the values
// Windows sets on its nodes to the USB audio driver's hardware mixer.
#pragma once
#include "subdevice_pairs.h"
#include "unknown_base.h"

class CMiniportTopology : public IMiniportTopology, public CUnknown {
public:
    explicit CMiniportTopology(PUNKNOWN OuterUnknown) : CUnknown(OuterUnknown) {}
    ~CMiniportTopology() override;

    IMPLEMENT_FORWARDING_UNKNOWN
    NTSTATUS STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;

    NTSTATUS STDMETHODCALLTYPE GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
    NTSTATUS STDMETHODCALLTYPE DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                                     ULONG OutputBufferLength, PVOID ResultantFormat,
                                                     PULONG ResultantFormatLength) override;
    NTSTATUS STDMETHODCALLTYPE Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) override;

    // Sends the value Windows set on a node to the USB audio driver's hardware mixer.
    VOID SendNodeValueToDevice(ULONG Node, ULONG Sno_);

    // Fields (in this order; the last is the miniport's own addition).
    PPORTTOPOLOGY Port;
    WDMIF_COMMAND_ROUTINE Command;
    PVOID CommandContext;
    ULONG Sno;
    // The node values of this pair on this device (kept in the adapter's device extension).
    LONG (*NodeValueTable)[NODE_CHANNELS]; // [node][channel] of this pair
};
