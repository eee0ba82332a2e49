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

// Device extension of the adapter's device: port class's area, then the direct-call interface.
#define ADAPTER_EXTENSION_SIZE (PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(WDMIF_INTERFACE))

inline PWDMIF_INTERFACE AdapterInterface(PDEVICE_OBJECT DeviceObject)
{
    return (PWDMIF_INTERFACE)((PUCHAR)DeviceObject->DeviceExtension + PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

// Miniport creation (the wave and topology miniports).
NTSTATUS CreateMiniportWavePci(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);
NTSTATUS CreateMiniportTopology(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);
