// J62ADAPTERTEST: a small function driver for the J62's child device (QVD\J62_01) that binds to
// J62DRV as the port-class adapter driver does, until that driver exists: at START it fetches
// the direct-call interface with IRP_MN_QUERY_INTERFACE sent to its own device (so that it
// travels down to the child) and a DMA adapter with IoGetDmaAdapter; it owns the child's power
// policy (a system request is passed down, then the matching device request asked for) and
// sends WDMIF_STOP_ALL when its device goes to D3, once per change, as the wave miniport's
// PowerChangeNotify does; it never calls the interface's reference routines. Tests read and
// use its device extension (the top of the child's stack).
#pragma once

#ifndef J62_KERNEL_MODE
#define J62_KERNEL_MODE 1
#endif

#include <wdm.h>

#include "j62_wdmif.h"

#define ADAPTER_TEST_SERVICE     L"J62ADAPTERTEST"
#define ADAPTER_TEST_IMAGE       "J62ADAPTERTEST"
#define ADAPTER_TEST_MAGIC       0x54504441u // 'ADPT'

typedef struct _ADAPTER_TEST_EXTENSION {
    ULONG Magic;
    PDEVICE_OBJECT Self;
    PDEVICE_OBJECT Lower; // the child device (or a filter above it)
    PDEVICE_OBJECT Pdo;   // the child device
    // The interface query of the last START: its status and the block the child filled.
    NTSTATUS QueryStatus;
    WDMIF_INTERFACE Interface;
    ULONG Starts;
    // The DMA adapter got at START (NULL when none); given back at REMOVE.
    PDMA_ADAPTER Dma;
    ULONG MapRegisters;
    // Power as this driver recorded it, and how many stop-all commands it sent.
    DEVICE_POWER_STATE DevicePower;
    SYSTEM_POWER_STATE SystemPower;
    volatile LONG StopAllSent;
} ADAPTER_TEST_EXTENSION, *PADAPTER_TEST_EXTENSION;
