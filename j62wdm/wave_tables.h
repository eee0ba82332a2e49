// The wave filters of the WavePci miniport as static descriptor tables: the PCM and analog
// bridge data ranges, the four pins, the DAC and ADC nodes, their connections and automation.
// Sno 0 and 1 use the four-pin filter; Sno 2 and 3 the first two pins, the DAC and its two
// connections.
#pragma once
#include "bridge_range.h"

NTSTATUS PropertyHandler_WaveFilter(PPCPROPERTY_REQUEST PropertyRequest);
NTSTATUS PropertyHandler_ChannelConfig(PPCPROPERTY_REQUEST PropertyRequest);

#define WAVE_PIN_RENDER 0
#define WAVE_PIN_CAPTURE 2
#define WAVE_NODE_DAC 0
#define WAVE_NODE_ADC 1

// The device's rates, in this order.
static const ULONG SupportedRates[] = {44100, 48000};

// {185FEDFF-9905-11D1-95A9-00C04FB925D3}, {185FEDFA-9905-11D1-95A9-00C04FB925D3}
static const GUID RenderPinName = {0x185FEDFF, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
static const GUID CapturePinName = {0x185FEDFA, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};

static KSDATARANGE_AUDIO PinDataRangePcm = {
    {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, {STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO)},
      {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_PCM)}, {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}}},
    6,     // MaximumChannels
    16,    // MinimumBitsPerSample
    16,    // MaximumBitsPerSample
    44100, // MinimumSampleFrequency
    48000, // MaximumSampleFrequency
};

static PKSDATARANGE PinDataRangePointersPcm[] = {(PKSDATARANGE)&PinDataRangePcm};

static PCPIN_DESCRIPTOR WavePins[] = {
    // 0: render sink
    {1, 1, 0, NULL,
     {0, NULL, 0, NULL, SIZEOF_ARRAY(PinDataRangePointersPcm), PinDataRangePointersPcm, KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &RenderPinName, {0}}},
    // 1: render bridge
    {0, 0, 0, NULL,
     {0, NULL, 0, NULL, SIZEOF_ARRAY(PinDataRangePointersBridge), PinDataRangePointersBridge, KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, NULL, {0}}},
    // 2: capture sink
    {1, 1, 0, NULL,
     {0, NULL, 0, NULL, SIZEOF_ARRAY(PinDataRangePointersPcm), PinDataRangePointersPcm, KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &CapturePinName, {0}}},
    // 3: capture bridge
    {0, 0, 0, NULL,
     {0, NULL, 0, NULL, SIZEOF_ARRAY(PinDataRangePointersBridge), PinDataRangePointersBridge, KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, NULL, {0}}},
};

static PCPROPERTY_ITEM PropertiesDac[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET, PropertyHandler_ChannelConfig},
};
static DEFINE_PCAUTOMATION_TABLE_PROP(AutomationDac, PropertiesDac);

static PCNODE_DESCRIPTOR WaveNodes[] = {
    {0, &AutomationDac, &KSNODETYPE_DAC, NULL},
    {0, NULL, &KSNODETYPE_ADC, NULL},
};

static PCCONNECTION_DESCRIPTOR WaveConnections[] = {
    {PCFILTER_NODE, 0, WAVE_NODE_DAC, KSNODEPIN_STANDARD_IN},
    {WAVE_NODE_DAC, KSNODEPIN_STANDARD_OUT, PCFILTER_NODE, 1},
    {PCFILTER_NODE, 3, WAVE_NODE_ADC, KSNODEPIN_STANDARD_IN},
    {WAVE_NODE_ADC, KSNODEPIN_STANDARD_OUT, PCFILTER_NODE, 2},
};

static PCPROPERTY_ITEM PropertiesWaveFilter[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     PropertyHandler_WaveFilter},
};
static DEFINE_PCAUTOMATION_TABLE_PROP(AutomationWaveFilter, PropertiesWaveFilter);

// Sno 0 and 1: render and capture.
static PCFILTER_DESCRIPTOR WaveFilterFull = {
    0, &AutomationWaveFilter, sizeof(PCPIN_DESCRIPTOR), 4, WavePins, sizeof(PCNODE_DESCRIPTOR), 2, WaveNodes,
    4, WaveConnections, 0, NULL,
};

// Sno 2 and 3: render only.
static PCFILTER_DESCRIPTOR WaveFilterRender = {
    0, &AutomationWaveFilter, sizeof(PCPIN_DESCRIPTOR), 2, WavePins, sizeof(PCNODE_DESCRIPTOR), 1, WaveNodes,
    2, WaveConnections, 0, NULL,
};
