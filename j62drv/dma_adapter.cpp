// The software DMA adapter of the child's bus interface. The audio data never travels by DMA:
// port class only needs an adapter whose common buffers and map registers are plain nonpaged
// memory. Each GetDmaAdapter call makes an adapter of its own (as the system's do), so that each
// stream's channel is its own; every buffer handed out is kept on the adapter's record until it
// is freed, once, through the operation that matches the one that made it.
#include "wdm_interface.h"

#include <stddef.h>

#define DMA_PAGE_BYTES        4096u
#define DMA_MAX_MAP_REGISTERS (MAXULONG / DMA_PAGE_BYTES)
#define DMA_RECORDS           32

enum DMA_ALLOCATION_KIND {
    DMA_FREE_RECORD = 0,
    DMA_COMMON_BUFFER,  // AllocateCommonBuffer, tag 'Qv11'
    DMA_MAP_REGISTERS,  // AllocateAdapterChannel, tag 'Qv22'
};

typedef struct _DMA_ALLOCATION {
    PVOID Buffer;
    ULONG Kind;
} DMA_ALLOCATION, *PDMA_ALLOCATION;

typedef struct _SOFTWARE_DMA_ADAPTER {
    DMA_ADAPTER Header; // first: the system's callers see only this
    KSPIN_LOCK Lock;    // the record; operations come at up to DISPATCH_LEVEL from several streams
    DMA_ALLOCATION Records[DMA_RECORDS];
    // The map registers of the adapter channel now held (KeepObject), NULL when the channel is
    // free; FreeAdapterChannel gives them back.
    PVOID ChannelRegisters;
    BOOLEAN ChannelHeld;
} SOFTWARE_DMA_ADAPTER, *PSOFTWARE_DMA_ADAPTER;

static ULONG TagOf(ULONG kind)
{
    return kind == DMA_COMMON_BUFFER ? TAG_DMA_COMMON : TAG_DMA_CHANNEL;
}

// Records a new buffer; FALSE when the record is full.
static BOOLEAN RecordAllocation(PSOFTWARE_DMA_ADAPTER adapter, PVOID buffer, ULONG kind)
{
    KIRQL irql;
    KeAcquireSpinLock(&adapter->Lock, &irql);
    BOOLEAN recorded = FALSE;
    for (ULONG i = 0; i < DMA_RECORDS; i++) {
        if (adapter->Records[i].Kind == DMA_FREE_RECORD) {
            adapter->Records[i].Buffer = buffer;
            adapter->Records[i].Kind = kind;
            recorded = TRUE;
            break;
        }
    }
    KeReleaseSpinLock(&adapter->Lock, irql);
    return recorded;
}

// Takes a buffer off the record; FALSE when it is not there as that kind (never handed out, or
// freed already), and then it must not be freed.
static BOOLEAN TakeAllocation(PSOFTWARE_DMA_ADAPTER adapter, PVOID buffer, ULONG kind)
{
    if (buffer == NULL) {
        return FALSE;
    }
    KIRQL irql;
    KeAcquireSpinLock(&adapter->Lock, &irql);
    BOOLEAN found = FALSE;
    for (ULONG i = 0; i < DMA_RECORDS; i++) {
        if (adapter->Records[i].Kind == kind && adapter->Records[i].Buffer == buffer) {
            adapter->Records[i].Kind = DMA_FREE_RECORD;
            adapter->Records[i].Buffer = NULL;
            found = TRUE;
            break;
        }
    }
    if (found && adapter->ChannelRegisters == buffer) {
        adapter->ChannelRegisters = NULL;
    }
    KeReleaseSpinLock(&adapter->Lock, irql);
    return found;
}

static VOID FreeAllocation(PSOFTWARE_DMA_ADAPTER adapter, PVOID buffer, ULONG kind)
{
    if (TakeAllocation(adapter, buffer, kind)) {
        ExFreePoolWithTag(buffer, TagOf(kind));
    }
}

// ---------------------------------------------------------------------------------------------
// DMA_OPERATIONS

// Gives the adapter back, with whatever its users left allocated.
static VOID NTAPI SoftwarePutDmaAdapter(PDMA_ADAPTER dmaAdapter)
{
    PSOFTWARE_DMA_ADAPTER adapter = (PSOFTWARE_DMA_ADAPTER)dmaAdapter;
    if (adapter == NULL) {
        return;
    }
    for (ULONG i = 0; i < DMA_RECORDS; i++) {
        if (adapter->Records[i].Kind != DMA_FREE_RECORD) {
            DPRINT("[PutDmaAdapter] buffer %p still allocated\n", adapter->Records[i].Buffer);
            ExFreePoolWithTag(adapter->Records[i].Buffer, TagOf(adapter->Records[i].Kind));
        }
    }
    ExFreePoolWithTag(adapter, TAG_PNP);
}

static PVOID NTAPI SoftwareAllocateCommonBuffer(PDMA_ADAPTER dmaAdapter, ULONG length, PPHYSICAL_ADDRESS logicalAddress,
                                                BOOLEAN cacheEnabled)
{
    PSOFTWARE_DMA_ADAPTER adapter = (PSOFTWARE_DMA_ADAPTER)dmaAdapter;
    if (logicalAddress != NULL) {
        logicalAddress->QuadPart = 0;
    }
    if (length == 0) {
        return NULL;
    }
    PVOID buffer = ExAllocatePoolWithTag(NonPagedPool, length, TAG_DMA_COMMON);
    if (buffer == NULL) {
        return NULL;
    }
    if (!RecordAllocation(adapter, buffer, DMA_COMMON_BUFFER)) {
        ExFreePoolWithTag(buffer, TAG_DMA_COMMON);
        return NULL;
    }
    return buffer;
}

static VOID NTAPI SoftwareFreeCommonBuffer(PDMA_ADAPTER dmaAdapter, ULONG length, PHYSICAL_ADDRESS logicalAddress,
                                           PVOID virtualAddress, BOOLEAN cacheEnabled)
{
    FreeAllocation((PSOFTWARE_DMA_ADAPTER)dmaAdapter, virtualAddress, DMA_COMMON_BUFFER);
}

// The execution routine runs at once, with a buffer of the map registers asked for as their
// base; what it answers decides how long the channel and its registers stay allocated.
static NTSTATUS NTAPI SoftwareAllocateAdapterChannel(PDMA_ADAPTER dmaAdapter, PDEVICE_OBJECT deviceObject,
                                                     ULONG numberOfMapRegisters, PDRIVER_CONTROL executionRoutine,
                                                     PVOID context)
{
    PSOFTWARE_DMA_ADAPTER adapter = (PSOFTWARE_DMA_ADAPTER)dmaAdapter;
    if (numberOfMapRegisters == 0 || numberOfMapRegisters > DMA_MAX_MAP_REGISTERS || executionRoutine == NULL ||
        deviceObject == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    KIRQL irql;
    KeAcquireSpinLock(&adapter->Lock, &irql);
    BOOLEAN held = adapter->ChannelHeld;
    if (!held) {
        adapter->ChannelHeld = TRUE; // taken now, so that a second caller cannot slip in
    }
    KeReleaseSpinLock(&adapter->Lock, irql);
    if (held) {
        return STATUS_UNSUCCESSFUL; // one channel per adapter at a time
    }

    PVOID registers = ExAllocatePoolWithTag(NonPagedPool, numberOfMapRegisters * DMA_PAGE_BYTES, TAG_DMA_CHANNEL);
    if (registers != NULL && !RecordAllocation(adapter, registers, DMA_MAP_REGISTERS)) {
        ExFreePoolWithTag(registers, TAG_DMA_CHANNEL);
        registers = NULL;
    }
    if (registers == NULL) {
        KeAcquireSpinLock(&adapter->Lock, &irql);
        adapter->ChannelHeld = FALSE;
        KeReleaseSpinLock(&adapter->Lock, irql);
        return STATUS_UNSUCCESSFUL;
    }
    KeAcquireSpinLock(&adapter->Lock, &irql);
    adapter->ChannelRegisters = registers;
    KeReleaseSpinLock(&adapter->Lock, irql);

    IO_ALLOCATION_ACTION action = executionRoutine(deviceObject, deviceObject->CurrentIrp, registers, context);
    switch (action) {
    case DeallocateObject:
        // Channel and registers go back at once.
        FreeAllocation(adapter, registers, DMA_MAP_REGISTERS);
        KeAcquireSpinLock(&adapter->Lock, &irql);
        adapter->ChannelHeld = FALSE;
        KeReleaseSpinLock(&adapter->Lock, irql);
        break;
    case DeallocateObjectKeepRegisters:
        // The registers stay until FreeMapRegisters; the channel is free again.
        KeAcquireSpinLock(&adapter->Lock, &irql);
        if (adapter->ChannelRegisters == registers) {
            adapter->ChannelRegisters = NULL;
        }
        adapter->ChannelHeld = FALSE;
        KeReleaseSpinLock(&adapter->Lock, irql);
        break;
    case KeepObject:
    default:
        // Both stay until FreeAdapterChannel (the registers may go before, by FreeMapRegisters).
        break;
    }
    return STATUS_SUCCESS;
}

static BOOLEAN NTAPI SoftwareFlushAdapterBuffers(PDMA_ADAPTER dmaAdapter, PMDL mdl, PVOID mapRegisterBase, PVOID currentVa,
                                                 ULONG length, BOOLEAN writeToDevice)
{
    return TRUE;
}

static VOID NTAPI SoftwareFreeAdapterChannel(PDMA_ADAPTER dmaAdapter)
{
    PSOFTWARE_DMA_ADAPTER adapter = (PSOFTWARE_DMA_ADAPTER)dmaAdapter;
    KIRQL irql;
    KeAcquireSpinLock(&adapter->Lock, &irql);
    PVOID registers = adapter->ChannelHeld ? adapter->ChannelRegisters : NULL;
    adapter->ChannelHeld = FALSE;
    KeReleaseSpinLock(&adapter->Lock, irql);
    FreeAllocation(adapter, registers, DMA_MAP_REGISTERS);
}

static VOID NTAPI SoftwareFreeMapRegisters(PDMA_ADAPTER dmaAdapter, PVOID mapRegisterBase, ULONG numberOfMapRegisters)
{
    FreeAllocation((PSOFTWARE_DMA_ADAPTER)dmaAdapter, mapRegisterBase, DMA_MAP_REGISTERS);
}

static PHYSICAL_ADDRESS NTAPI SoftwareMapTransfer(PDMA_ADAPTER dmaAdapter, PMDL mdl, PVOID mapRegisterBase, PVOID currentVa,
                                                  PULONG length, BOOLEAN writeToDevice)
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = 0;
    return address;
}

static ULONG NTAPI SoftwareGetDmaAlignment(PDMA_ADAPTER dmaAdapter)
{
    return 0;
}

static ULONG NTAPI SoftwareReadDmaCounter(PDMA_ADAPTER dmaAdapter)
{
    return 0;
}

// No scatter/gather lists: a success here would leave the caller waiting for an execution
// routine that never runs, or reading a list that was never built.
static NTSTATUS NTAPI SoftwareGetScatterGatherList(PDMA_ADAPTER dmaAdapter, PDEVICE_OBJECT deviceObject, PMDL mdl,
                                                   PVOID currentVa, ULONG length, PDRIVER_LIST_CONTROL executionRoutine,
                                                   PVOID context, BOOLEAN writeToDevice)
{
    return STATUS_NOT_SUPPORTED;
}

static VOID NTAPI SoftwarePutScatterGatherList(PDMA_ADAPTER dmaAdapter, PSCATTER_GATHER_LIST scatterGather,
                                               BOOLEAN writeToDevice)
{
}

static NTSTATUS NTAPI SoftwareCalculateScatterGatherList(PDMA_ADAPTER dmaAdapter, PMDL mdl, PVOID currentVa, ULONG length,
                                                         PULONG scatterGatherListSize, PULONG numberOfMapRegisters)
{
    return STATUS_NOT_SUPPORTED;
}

static NTSTATUS NTAPI SoftwareBuildScatterGatherList(PDMA_ADAPTER dmaAdapter, PDEVICE_OBJECT deviceObject, PMDL mdl,
                                                     PVOID currentVa, ULONG length, PDRIVER_LIST_CONTROL executionRoutine,
                                                     PVOID context, BOOLEAN writeToDevice, PVOID scatterGatherBuffer,
                                                     ULONG scatterGatherLength)
{
    return STATUS_NOT_SUPPORTED;
}

static NTSTATUS NTAPI SoftwareBuildMdlFromScatterGatherList(PDMA_ADAPTER dmaAdapter, PSCATTER_GATHER_LIST scatterGather,
                                                            PMDL originalMdl, PMDL* targetMdl)
{
    return STATUS_NOT_SUPPORTED;
}

// The 34-member table of the current system headers (Size 0x118), whatever the headers of the
// toolchain declare: the first 16 members are DMA_OPERATIONS's, the 19 later ones stay NULL.
typedef struct _SOFTWARE_DMA_OPERATIONS {
    ULONG Size;
    PPUT_DMA_ADAPTER PutDmaAdapter;
    PALLOCATE_COMMON_BUFFER AllocateCommonBuffer;
    PFREE_COMMON_BUFFER FreeCommonBuffer;
    PALLOCATE_ADAPTER_CHANNEL AllocateAdapterChannel;
    PFLUSH_ADAPTER_BUFFERS FlushAdapterBuffers;
    PFREE_ADAPTER_CHANNEL FreeAdapterChannel;
    PFREE_MAP_REGISTERS FreeMapRegisters;
    PMAP_TRANSFER MapTransfer;
    PGET_DMA_ALIGNMENT GetDmaAlignment;
    PREAD_DMA_COUNTER ReadDmaCounter;
    PGET_SCATTER_GATHER_LIST GetScatterGatherList;
    PPUT_SCATTER_GATHER_LIST PutScatterGatherList;
    PCALCULATE_SCATTER_GATHER_LIST_SIZE CalculateScatterGatherList;
    PBUILD_SCATTER_GATHER_LIST BuildScatterGatherList;
    PBUILD_MDL_FROM_SCATTER_GATHER_LIST BuildMdlFromScatterGatherList;
    PVOID LaterMembers[19]; // GetDmaAdapterInfo to AllocateCommonBufferWithBounds
} SOFTWARE_DMA_OPERATIONS;
static_assert(sizeof(SOFTWARE_DMA_OPERATIONS) == 0x118, "the 34-member DMA_OPERATIONS");
static_assert(offsetof(SOFTWARE_DMA_OPERATIONS, BuildMdlFromScatterGatherList) ==
              offsetof(DMA_OPERATIONS, BuildMdlFromScatterGatherList), "DMA_OPERATIONS layout");

static SOFTWARE_DMA_OPERATIONS SoftwareDmaOperations = {
    .Size = sizeof(SOFTWARE_DMA_OPERATIONS),
    .PutDmaAdapter = SoftwarePutDmaAdapter,
    .AllocateCommonBuffer = SoftwareAllocateCommonBuffer,
    .FreeCommonBuffer = SoftwareFreeCommonBuffer,
    .AllocateAdapterChannel = SoftwareAllocateAdapterChannel,
    .FlushAdapterBuffers = SoftwareFlushAdapterBuffers,
    .FreeAdapterChannel = SoftwareFreeAdapterChannel,
    .FreeMapRegisters = SoftwareFreeMapRegisters,
    .MapTransfer = SoftwareMapTransfer,
    .GetDmaAlignment = SoftwareGetDmaAlignment,
    .ReadDmaCounter = SoftwareReadDmaCounter,
    .GetScatterGatherList = SoftwareGetScatterGatherList,
    .PutScatterGatherList = SoftwarePutScatterGatherList,
    .CalculateScatterGatherList = SoftwareCalculateScatterGatherList,
    .BuildScatterGatherList = SoftwareBuildScatterGatherList,
    .BuildMdlFromScatterGatherList = SoftwareBuildMdlFromScatterGatherList,
    .LaterMembers = {},
};

// BUS_INTERFACE_STANDARD.GetDmaAdapter: a software adapter whatever the description says; the
// number of map registers is left as it is.
PDMA_ADAPTER NTAPI GetDmaAdapter(PVOID context, PDEVICE_DESCRIPTION description, PULONG numberOfMapRegisters)
{
    PSOFTWARE_DMA_ADAPTER adapter =
        (PSOFTWARE_DMA_ADAPTER)ExAllocatePoolWithTag(NonPagedPool, sizeof(SOFTWARE_DMA_ADAPTER), TAG_PNP);
    if (adapter == NULL) {
        return NULL;
    }
    RtlZeroMemory(adapter, sizeof(SOFTWARE_DMA_ADAPTER));
    adapter->Header.Version = 1;
    adapter->Header.Size = sizeof(DMA_ADAPTER);
    adapter->Header.DmaOperations = (PDMA_OPERATIONS)&SoftwareDmaOperations;
    KeInitializeSpinLock(&adapter->Lock);
    return &adapter->Header;
}
