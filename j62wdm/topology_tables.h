// The four topology filters as static descriptor tables: connector bridge pins with their
// categories and names, the mute, volume and SRC nodes with their automation, and the
// connections from the wave filter's render bridge to the render connector and from the
// capture connector to the wave filter's capture bridge.
#pragma once
#include "bridge_range.h"
#include "j62_pin_names.h"

// Describes to port class what each topology filter looks like and which property requests its
// nodes take. Requests on the mute and volume nodes reach PropertyHandler_Topology through the
// automation tables, and TopologyNodeRoles translates a pair and node number into the node the USB
// audio driver knows. Pins and nodes have no explicit numbers: their position in the array is
// their number, so a reordered array also needs its connections and its role row changed.
NTSTATUS PropertyHandler_Topology(PPCPROPERTY_REQUEST PropertyRequest);

// Node roles towards the USB audio driver.
#define TOPO_ROLE_NONE 0xFFFFFFFF

// The flags of an item decide which verbs port class passes to the handler: the mute can be read,
// set and queried for support, the CPU resources only read and queried.
static PCPROPERTY_ITEM PropertiesOutputMute[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, PropertyHandler_Topology},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     PropertyHandler_Topology},
};
// The macro takes item size and count from the array itself, so a new property needs only a new
// row above.
static DEFINE_PCAUTOMATION_TABLE_PROP(AutomationOutputMute, PropertiesOutputMute);

// Unlike the output mute, this one offers basic support alone: a get or set of the input mute is
// not passed to the handler.
static PCPROPERTY_ITEM PropertiesInputMute[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, PropertyHandler_Topology},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     PropertyHandler_Topology},
};
static DEFINE_PCAUTOMATION_TABLE_PROP(AutomationInputMute, PropertiesInputMute);

static PCPROPERTY_ITEM PropertiesVolume[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, PropertyHandler_Topology},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     PropertyHandler_Topology},
};
static DEFINE_PCAUTOMATION_TABLE_PROP(AutomationVolume, PropertiesVolume);

// The three zero instance counts and KSPIN_COMMUNICATION_NONE mean that no client can open such a
// pin; it only marks where the signal enters or leaves the filter. The flow is seen from the
// filter, so IN is a source feeding it.
#define TOPO_BRIDGE_PIN(flow, category, name)                                                      \
    {0, 0, 0, NULL,                                                                                  \
     {0, NULL, 0, NULL, SIZEOF_ARRAY(PinDataRangePointersBridge), PinDataRangePointersBridge, flow, \
      KSPIN_COMMUNICATION_NONE, category, name, {0}}}

// QVD_Mixer1 and QVD_Mixer2: render and capture paths.
static PCPIN_DESCRIPTOR TopologyPins1[] = {
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LEGACY_AUDIO_CONNECTOR, NULL),
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_LINE_CONNECTOR, &PINNAME_PAIR1),
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &PINNAME_PAIR1),
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_MICROPHONE, NULL),
};
// Same layout as TopologyPins1, with pins 0 and 1 for render and 2 and 3 for capture; only the
// category and name of pin 0 differ.
static PCPIN_DESCRIPTOR TopologyPins2[] = {
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &PINNAME_PAIR2),
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_LINE_CONNECTOR, &PINNAME_PAIR2),
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &PINNAME_PAIR2),
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_MICROPHONE, NULL),
};
// Nodes 0 and 2 are the render path, 1 and 3 the capture path. The SRC nodes have no automation
// table and so take no property requests.
static PCNODE_DESCRIPTOR TopologyNodesDuplex[] = {
    {0, &AutomationOutputMute, &KSNODETYPE_MUTE, &KSAUDFNAME_WAVE_MUTE},
    {0, &AutomationInputMute, &KSNODETYPE_MUTE, &KSAUDFNAME_WAVE_MUTE},
    {0, NULL, &KSNODETYPE_SRC, NULL},
    {0, NULL, &KSNODETYPE_SRC, NULL},
};
// Each row reads from node, its pin, to node, its pin; beside PCFILTER_NODE the number is a filter
// pin. Render runs pin 0, mute 0, SRC 2, pin 1; capture runs pin 2, mute 1, SRC 3, pin 3.
static PCCONNECTION_DESCRIPTOR TopologyConnectionsDuplex[] = {
    {PCFILTER_NODE, 0, 0, KSNODEPIN_STANDARD_IN},
    {0, KSNODEPIN_STANDARD_OUT, 2, KSNODEPIN_STANDARD_IN},
    {2, KSNODEPIN_STANDARD_OUT, PCFILTER_NODE, 1},
    {PCFILTER_NODE, 2, 1, KSNODEPIN_STANDARD_IN},
    {1, KSNODEPIN_STANDARD_OUT, 3, KSNODEPIN_STANDARD_IN},
    {3, KSNODEPIN_STANDARD_OUT, PCFILTER_NODE, 3},
};

// QVD_Mixer3: render path with a mute.
static PCPIN_DESCRIPTOR TopologyPins3[] = {
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &PINNAME_PAIR3),
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_LINE_CONNECTOR, &PINNAME_PAIR3),
};
// Without a capture path the SRC moves up to node 1, which is the input mute in the duplex
// filters.
static PCNODE_DESCRIPTOR TopologyNodes3[] = {
    {0, &AutomationOutputMute, &KSNODETYPE_MUTE, &KSAUDFNAME_WAVE_MUTE},
    {0, NULL, &KSNODETYPE_SRC, NULL},
};
static PCCONNECTION_DESCRIPTOR TopologyConnections3[] = {
    {PCFILTER_NODE, 0, 0, KSNODEPIN_STANDARD_IN},
    {0, KSNODEPIN_STANDARD_OUT, 1, KSNODEPIN_STANDARD_IN},
    {1, KSNODEPIN_STANDARD_OUT, PCFILTER_NODE, 1},
};

// QVD_Mixer4: the multichannel render path with a volume and a mute.
static PCPIN_DESCRIPTOR TopologyPins4[] = {
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_SPEAKER, &PINNAME_PAIR4),
    TOPO_BRIDGE_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_SPEAKER, &PINNAME_PAIR4),
};
// The volume comes first, so the output mute is node 1 here and node 0 in the other filters; the
// last row of TopologyNodeRoles follows this order.
static PCNODE_DESCRIPTOR TopologyNodes4[] = {
    {0, &AutomationVolume, &KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_VOLUME},
    {0, &AutomationOutputMute, &KSNODETYPE_MUTE, &KSAUDFNAME_WAVE_MUTE},
    {0, NULL, &KSNODETYPE_SRC, NULL},
};
// Pin 0, volume 0, mute 1, SRC 2, pin 1.
static PCCONNECTION_DESCRIPTOR TopologyConnections4[] = {
    {PCFILTER_NODE, 0, 0, KSNODEPIN_STANDARD_IN},
    {0, KSNODEPIN_STANDARD_OUT, 1, KSNODEPIN_STANDARD_IN},
    {1, KSNODEPIN_STANDARD_OUT, 2, KSNODEPIN_STANDARD_IN},
    {2, KSNODEPIN_STANDARD_OUT, PCFILTER_NODE, 1},
};

// The arguments must be the arrays themselves, as a pointer would give SIZEOF_ARRAY a wrong count.
#define TOPO_FILTER(pins, nodes, connections)                                                           \
    {0, NULL, sizeof(PCPIN_DESCRIPTOR), SIZEOF_ARRAY(pins), pins, sizeof(PCNODE_DESCRIPTOR), SIZEOF_ARRAY(nodes), \
     nodes, SIZEOF_ARRAY(connections), connections, 0, NULL}

// Indexed from 0, so QVD_Mixer1 is entry 0, in the same order as the rows of TopologyNodeRoles.
// The first two can share nodes and connections because their pins are laid out alike.
static PCFILTER_DESCRIPTOR TopologyFilters[4] = {
    TOPO_FILTER(TopologyPins1, TopologyNodesDuplex, TopologyConnectionsDuplex),
    TOPO_FILTER(TopologyPins2, TopologyNodesDuplex, TopologyConnectionsDuplex),
    TOPO_FILTER(TopologyPins3, TopologyNodes3, TopologyConnections3),
    TOPO_FILTER(TopologyPins4, TopologyNodes4, TopologyConnections4),
};

// The WDMIF node each topology node stands for, per pair and node (TOPO_ROLE_NONE: none).
static const ULONG TopologyNodeRoles[4][4] = {
    {WDMIF_NODE_OUTPUT_MUTE, WDMIF_NODE_INPUT_MUTE, TOPO_ROLE_NONE, TOPO_ROLE_NONE},
    {WDMIF_NODE_OUTPUT_MUTE, WDMIF_NODE_INPUT_MUTE, TOPO_ROLE_NONE, TOPO_ROLE_NONE},
    {WDMIF_NODE_OUTPUT_MUTE, TOPO_ROLE_NONE, TOPO_ROLE_NONE, TOPO_ROLE_NONE},
    {WDMIF_NODE_OUTPUT_VOLUME, WDMIF_NODE_OUTPUT_MUTE, TOPO_ROLE_NONE, TOPO_ROLE_NONE},
};
