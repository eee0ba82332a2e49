// The status block's user mappings (one slot for the panel, one for the ASIO host) and the
// driver-wide ASIO shared buffer. Each mapping belongs to the process and handle that asked
// for it and is removed in that process's address space.
#include "audio_core.h"
#include "user_access.h"

// Keeps track of memory that is visible in both kernel and user space, recording for each view its
// MDL, process and file object so that it can be taken down later from any process. Status block
// slots belong to a core and are changed under its MappingLock, while the single ASIO buffer
// pointer is global and has its own mutex. CreateAsioBuffer hands back a record without storing it
// here. DeleteAsioBuffer and AsioTranslateAddress do not take that mutex themselves.
PASIO_SHARED_BUFFER AsioSharedBuffer;
static KMUTEX AsioBufferMutex;

// Unmaps a user view in its owner's address space (attaching when called from elsewhere).
static VOID UnmapInProcess(PEPROCESS process, PVOID userAddress, PMDL mdl)
{
    // A user address means something only in its own address space, so unmapping from elsewhere
    // must attach first and detach straight after.
    if (process == PsGetCurrentProcess()) {
        MmUnmapLockedPages(userAddress, mdl);
        return;
    }
    KAPC_STATE apcState;
    KeStackAttachProcess((PKPROCESS)process, &apcState);
    MmUnmapLockedPages(userAddress, mdl);
    KeUnstackDetachProcess(&apcState);
}

static VOID ReleaseMapping(PUSER_MAPPING mapping)
{
    // A non-NULL Mdl marks a slot as in use, so releasing an empty slot does nothing.
    if (mapping->Mdl == NULL) {
        return;
    }
    // The view goes first because unmapping needs both the MDL and the process; only then are the
    // MDL and the process reference given up. Zeroing the slot marks it empty again.
    UnmapInProcess(mapping->Process, mapping->UserAddress, mapping->Mdl);
    IoFreeMdl(mapping->Mdl);
    ObDereferenceObject(mapping->Process);
    RtlZeroMemory(mapping, sizeof(USER_MAPPING));
}

static VOID MapStatusBlock(PAUDIO_CORE core, PUSER_MAPPING slot, ULONG64 slotHandle, PFILE_OBJECT fileObject,
                           ULONG map, PULONG64 mappingHandle, PULONG64 userAddress)
{
    // Held over the whole exchange, so that no other thread sees a half-filled slot or releases it
    // twice.
    KeWaitForSingleObject(&core->MappingLock, Executive, KernelMode, FALSE, NULL);
    if (map == 1) {
        // A slot holds one view, so a new request drops the former one, whichever process owned
        // it. If the mapping then fails, the slot stays empty and the output values are not
        // written.
        ReleaseMapping(slot);
        PMDL mdl = IoAllocateMdl(core->StatusBlock, sizeof(CTL_STATUS_BLOCK), FALSE, FALSE, NULL);
        if (mdl != NULL) {
            MmBuildMdlForNonPagedPool(mdl);
            PVOID address = MapLockedPagesToUser(mdl);
            if (address == NULL) {
                IoFreeMdl(mdl);
            } else {
                PEPROCESS process = PsGetCurrentProcess();
                // The reference keeps the process object valid until ReleaseMapping has attached
                // to it and dropped it.
                ObReferenceObject(process);
                slot->Mdl = mdl;
                slot->UserAddress = address;
                slot->Process = process;
                slot->FileObject = fileObject;
                *mappingHandle = slotHandle;
                *userAddress = (ULONG64)(ULONG_PTR)address;
            }
        }
    } else if (slot->Mdl != NULL && slot->Process == PsGetCurrentProcess()) {
        // Reached for any map value other than 1, and only when the caller's process owns the
        // view; another process's request leaves it alone.
        ReleaseMapping(slot);
    }
    KeReleaseMutex(&core->MappingLock, FALSE);
}

VOID MapStatusBlockPanel(PAUDIO_CORE core, PFILE_OBJECT fileObject, ULONG map, PULONG64 mappingHandle,
                         PULONG64 userAddress)
{
    MapStatusBlock(core, &core->PanelMapping, MAPPING_HANDLE_PANEL, fileObject, map, mappingHandle, userAddress);
}

VOID MapStatusBlockAsio(PAUDIO_CORE core, PFILE_OBJECT fileObject, ULONG map, PULONG64 mappingHandle,
                        PULONG64 userAddress)
{
    MapStatusBlock(core, &core->AsioMapping, MAPPING_HANDLE_ASIO, fileObject, map, mappingHandle, userAddress);
}

// Clean-up of a handle: what was mapped or allocated through it goes.
VOID CoreReleaseHandleMappings(PAUDIO_CORE core, PFILE_OBJECT fileObject)
{
    if (core != NULL) {
        KeWaitForSingleObject(&core->MappingLock, Executive, KernelMode, FALSE, NULL);
        // Matching on the file object leaves views made through other handles in place, even those
        // of the same process.
        if (core->PanelMapping.Mdl != NULL && core->PanelMapping.FileObject == fileObject) {
            ReleaseMapping(&core->PanelMapping);
        }
        if (core->AsioMapping.Mdl != NULL && core->AsioMapping.FileObject == fileObject) {
            ReleaseMapping(&core->AsioMapping);
        }
        KeReleaseMutex(&core->MappingLock, FALSE);
    }
    AsioBufferLock();
    // Comparing, deleting and clearing happen in one hold of the mutex, so no other holder can
    // find a pointer to freed memory.
    if (AsioSharedBuffer != NULL && AsioSharedBuffer->FileObject == fileObject) {
        DeleteAsioBuffer(AsioSharedBuffer);
        AsioSharedBuffer = NULL;
    }
    AsioBufferUnlock();
}

// Destruction of the core: mappings still present are removed by the driver.
VOID CoreReleaseAllMappings(PAUDIO_CORE core)
{
    KeWaitForSingleObject(&core->MappingLock, Executive, KernelMode, FALSE, NULL);
    ReleaseMapping(&core->PanelMapping);
    ReleaseMapping(&core->AsioMapping);
    KeReleaseMutex(&core->MappingLock, FALSE);
}

// Must run before the first AsioBufferLock, since the mutex is not usable until then.
VOID AsioBufferLockInitialize()
{
    KeInitializeMutex(&AsioBufferMutex, 0);
}

VOID AsioBufferLock()
{
    KeWaitForSingleObject(&AsioBufferMutex, Executive, KernelMode, FALSE, NULL);
}

VOID AsioBufferUnlock()
{
    KeReleaseMutex(&AsioBufferMutex, FALSE);
}

// A zero-filled buffer of whole pages mapped into the requesting process.
PASIO_SHARED_BUFFER CreateAsioBuffer(SIZE_T size, PFILE_OBJECT fileObject)
{
    if (size == 0 || size > ASIO_BUFFER_MAX_BYTES) {
        return NULL;
    }
    // Mapping works in whole pages, so the allocation fills them and the user view shows no
    // neighbouring pool data. With 4096-byte pages, a size of 5000 becomes 8192.
    SIZE_T bytes = ROUND_TO_PAGES(size);
    PASIO_SHARED_BUFFER record =
        (PASIO_SHARED_BUFFER)ExAllocatePoolWithTag(NonPagedPool, sizeof(ASIO_SHARED_BUFFER), TAG_ASIO);
    if (record == NULL) {
        return NULL;
    }
    // The failure path below relies on these zeros: UserAddress is still NULL if no MDL could be
    // allocated.
    RtlZeroMemory(record, sizeof(ASIO_SHARED_BUFFER));
    record->KernelAddress = ExAllocatePoolWithTag(NonPagedPool, bytes, TAG_ASIO);
    if (record->KernelAddress == NULL) {
        ExFreePoolWithTag(record, TAG_ASIO);
        return NULL;
    }
    // Clears old pool contents before the process can see them.
    RtlZeroMemory(record->KernelAddress, bytes);
    record->Bytes = bytes;
    record->Mdl = IoAllocateMdl(record->KernelAddress, (ULONG)bytes, FALSE, FALSE, NULL);
    if (record->Mdl != NULL) {
        MmBuildMdlForNonPagedPool(record->Mdl);
        record->UserAddress = MapLockedPagesToUser(record->Mdl);
    }
    // Catches both a missing MDL and a refused mapping, and undoes the allocations made so far.
    if (record->UserAddress == NULL) {
        if (record->Mdl != NULL) {
            IoFreeMdl(record->Mdl);
        }
        ExFreePoolWithTag(record->KernelAddress, TAG_ASIO);
        ExFreePoolWithTag(record, TAG_ASIO);
        return NULL;
    }
    record->Process = PsGetCurrentProcess();
    ObReferenceObject(record->Process);
    record->FileObject = fileObject;
    return record;
}

VOID DeleteAsioBuffer(PASIO_SHARED_BUFFER buffer)
{
    if (buffer == NULL) {
        return;
    }
    // Channels let go of the buffer before its memory is unmapped and freed.
    AsioDetachChannels(buffer);
    UnmapInProcess(buffer->Process, buffer->UserAddress, buffer->Mdl);
    IoFreeMdl(buffer->Mdl);
    ObDereferenceObject(buffer->Process);
    ExFreePoolWithTag(buffer->KernelAddress, TAG_ASIO);
    ExFreePoolWithTag(buffer, TAG_ASIO);
}

// Kernel address of the same byte of the shared buffer; only a range that lies wholly inside
// the buffer is translated.
BOOLEAN AsioTranslateAddress(ULONG64 hostAddress, SIZE_T length, PVOID* kernelAddress)
{
    if (AsioSharedBuffer == NULL) {
        return FALSE;
    }
    ULONG64 start = (ULONG64)(ULONG_PTR)AsioSharedBuffer->UserAddress;
    // Without this test the unsigned subtraction below would wrap to a huge offset.
    if (hostAddress < start) {
        return FALSE;
    }
    ULONG64 offset = hostAddress - start;
    // Comparing length with the space left avoids the overflow that offset + length could have.
    // With 8192 bytes and offset 8000, a length of 192 passes and 193 fails.
    if (offset >= AsioSharedBuffer->Bytes || length > AsioSharedBuffer->Bytes - offset) {
        return FALSE;
    }
    *kernelAddress = (PUCHAR)AsioSharedBuffer->KernelAddress + offset;
    return TRUE;
}
