// What the child device hands to the port-class adapter driver: the direct-call interface
// (its command entry, the reference routines and the deferred mixer edit) and the software
// DMA adapter of its bus interface.
#pragma once
#include "driver.h"

struct _AUDIO_CORE;

// The direct-call interface (wdm_interface.cpp).
VOID WdmIfCommand(PVOID commandContext, ULONG command, PVOID block);
VOID WdmIfReference(PVOID context);
VOID WdmIfDereference(PVOID context);
KSTART_ROUTINE MyThreadStart;

// Waits until every thread that applies a deferred mixer edit of the core has ended; the core's
// engine object may go after this (PASSIVE_LEVEL).
VOID WdmIfWaitMixerThreads(struct _AUDIO_CORE* core);

// Starts the isochronous streams again when channels are still marked started but the engine
// was stopped as a whole (WDMIF_STOP_ALL at a change to D3). PASSIVE_LEVEL.
VOID WdmIfResumeEngine(struct _AUDIO_CORE* core);

// The software DMA adapter (dma_adapter.cpp): what BUS_INTERFACE_STANDARD.GetDmaAdapter answers.
// Every call makes an adapter of its own, which keeps the record of what was allocated through
// it; PutDmaAdapter gives it back with whatever is still allocated.
PDMA_ADAPTER NTAPI GetDmaAdapter(PVOID context, PDEVICE_DESCRIPTION description, PULONG numberOfMapRegisters);
