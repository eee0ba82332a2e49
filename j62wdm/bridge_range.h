// The analog data range of every bridge pin, on the wave and the topology filters.
#pragma once
#include "kernel_headers.h"

static KSDATARANGE PinDataRangeAnalogBridge = {
    {sizeof(KSDATARANGE), 0, 0, 0, {STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO)}, {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_ANALOG)},
     {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)}}};

static PKSDATARANGE PinDataRangePointersBridge[] = {&PinDataRangeAnalogBridge};
