// The four subdevice pairs of the adapter: a WavePci filter "QVD_Wave%d" and a topology filter
// "QVD_Mixer%d" each, numbered 1 to 4 (Sno = number - 1), and the pins that join them.
#pragma once
#include "kernel_headers.h"

#define SUBDEVICE_PAIRS 4
#define WAVE_NAME_FORMAT _CRT_WIDE("QVD_Wave%d")
#define TOPOLOGY_NAME_FORMAT _CRT_WIDE("QVD_Mixer%d")
#define SUBDEVICE_NAME_CHARS 512 // the driver-global buffer the eight names are formatted into

// Wave filter pins that meet the topology filter.
#define WAVE_PIN_RENDER_BRIDGE 1
#define WAVE_PIN_CAPTURE_BRIDGE 3
#define NO_PIN 0xFFFFFFFF

// The pins of the two physical connections of a pair: wave render bridge to topology input,
// topology output to wave capture bridge (NO_PIN on both ends where a pair has no capture).
typedef struct _PAIR_CONNECTION_PINS {
    ULONG WaveRenderBridge;
    ULONG TopologyInput;
    ULONG TopologyOutput;
    ULONG WaveCaptureBridge;
} PAIR_CONNECTION_PINS, *PPAIR_CONNECTION_PINS;

// Left by the topology miniport's GetDescription for its pair, read by StartDevice.
extern PAIR_CONNECTION_PINS PairConnectionPins[SUBDEVICE_PAIRS];

#define TOPOLOGY_NODES 4
#define NODE_CHANNELS 2

// The adapter's part of its device extension, behind port class's area: the direct-call
// interface (its address is what the miniports get as their adapter's unknown), then the values
// Windows set on the topology nodes of this device, which live as long as the device object and
// so survive a stop and start of the device, and the rate that the device's open wave streams
// hold. The I/O manager creates the extension zeroed.
typedef struct _ADAPTER_EXTENSION {
    WDMIF_INTERFACE Interface;
    LONG NodeValueTable[SUBDEVICE_PAIRS][TOPOLOGY_NODES][NODE_CHANNELS];
    // Open streams of the four wave filters (high 32 bits) and the rate they all run at (low).
    volatile LONG64 StreamRateHold;
} ADAPTER_EXTENSION, *PADAPTER_EXTENSION;
static_assert(FIELD_OFFSET(ADAPTER_EXTENSION, Interface) == 0, "the interface opens the adapter's part");

#define ADAPTER_EXTENSION_SIZE (PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(ADAPTER_EXTENSION))

inline PADAPTER_EXTENSION AdapterExtension(PDEVICE_OBJECT DeviceObject)
{
    return (PADAPTER_EXTENSION)((PUCHAR)DeviceObject->DeviceExtension + PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

inline PWDMIF_INTERFACE AdapterInterface(PDEVICE_OBJECT DeviceObject)
{
    return &AdapterExtension(DeviceObject)->Interface;
}

// Miniport creation (the wave and topology miniports).
NTSTATUS CreateMiniportWavePci(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);
NTSTATUS CreateMiniportTopology(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);
