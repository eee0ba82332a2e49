// The WDM child device as a bus driver sees it: its identities, the PnP requests it completes
// itself, the two interfaces it hands out (the direct-call interface and the bus interface with
// the software DMA adapter), and the forwarding of everything else to the parent's stack.
#include "audio_core.h"
#include "wdm_interface.h"

#include <initguid.h>
#include <wdmguid.h>

#include <stdarg.h>

// Answers PnP requests for one child device whose extension points back to its parent.
// PdoDispatchPnp picks a handler by minor function; a handler either finishes the request through
// CompleteRequest or passes it to PdoForwardToParent, which sends a second IRP to the parent's
// stack and lets PdoForwardComplete carry the result back and complete the original. The control
// interface ties the two extensions together: handing it out raises a counter in the parent and
// one in the child, and removal uses the child's counter to lower the parent's.
static const WCHAR VendorName[] = _CRT_WIDE("QVD");
static const WCHAR ProductName[] = _CRT_WIDE("J62");
static const WCHAR HardwarePrefix[] = _CRT_WIDE("QVD\\J62_");

// Counts the terminating zero, so an identity can have at most 64 characters; FormatId fails on a
// longer one.
#define ID_CHARS 65
#define BUS_INTERFACE_BYTES 64

// Holds only with 64-bit pointers: two USHORTs padded to 8 bytes plus seven 8-byte pointers make
// 64. With 4-byte pointers the structure would be 32 bytes and the build would stop here.
static_assert(sizeof(BUS_INTERFACE_STANDARD) == BUS_INTERFACE_BYTES, "BUS_INTERFACE_STANDARD size");

static inline PFDO_EXTENSION ParentOf(PPDO_EXTENSION child)
{
    return (PFDO_EXTENSION)child->ParentFdo->DeviceExtension;
}

// The IRP belongs to the I/O manager again once IoCompleteRequest is called, so callers may not
// touch it afterwards. The status is passed by value, which lets it be returned without reading
// the IRP.
static NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// ---------------------------------------------------------------------------------------------
// Identities

// Formats an identity into paged pool with two terminating zeros (a one-entry multi-string).
static NTSTATUS FormatId(PWCHAR* result, const WCHAR* format, ...)
{
    WCHAR text[ID_CHARS];
    va_list args;
    va_start(args, format);
    NTSTATUS status = RtlStringCchVPrintfW(text, ID_CHARS, format, args);
    va_end(args);
    // A text that does not fit yields STATUS_BUFFER_OVERFLOW, which NT_SUCCESS rejects, so a
    // truncated identity is never returned. The result pointer is left untouched on failure.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    size_t length = 0;
    RtlStringCchLengthW(text, ID_CHARS, &length);
    // For "0001" the length is 4: six characters are allocated, five are copied with their
    // terminator, and index 5 receives the second zero.
    PWCHAR id = (PWCHAR)ExAllocatePoolWithTag(PagedPool, (length + 2) * sizeof(WCHAR), TAG_PNP);
    if (id == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(id, text, (length + 1) * sizeof(WCHAR));
    id[length + 1] = UNICODE_NULL;
    *result = id;
    return STATUS_SUCCESS;
}

// For child number 1 the device and hardware identities both read QVD\J62_01, and the instance
// identity reads 0001. The hardware format has no underscore of its own because HardwarePrefix
// already ends in one.
static NTSTATUS PdoQueryId(PPDO_EXTENSION child, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PWCHAR id = NULL;
    NTSTATUS status;
    switch (stack->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
        status = FormatId(&id, _CRT_WIDE("%ws\\%ws_%02d"), VendorName, ProductName, (int)child->ChildNumber);
        break;
    case BusQueryHardwareIDs:
        status = FormatId(&id, _CRT_WIDE("%ws%02d"), HardwarePrefix, (int)child->ChildNumber);
        break;
    case BusQueryInstanceID:
        status = FormatId(&id, _CRT_WIDE("%04d"), (int)child->ChildNumber);
        break;
    default:
        status = STATUS_NOT_SUPPORTED;
        break;
    }
    // On success the pool block passes to the PnP manager, which frees it; this driver must not
    // keep or free the pointer.
    irp->IoStatus.Information = NT_SUCCESS(status) ? (ULONG_PTR)id : 0;
    return CompleteRequest(irp, status);
}

// ---------------------------------------------------------------------------------------------
// Relations

// TargetDeviceRelation: the child itself, referenced. Other relations are not the child's.
static NTSTATUS PdoQueryDeviceRelations(PPDO_EXTENSION child, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.QueryDeviceRelations.Type != TargetDeviceRelation) {
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
    // DEVICE_RELATIONS already contains room for one object pointer, so its plain size is enough
    // for the single entry.
    PDEVICE_RELATIONS relations =
        (PDEVICE_RELATIONS)ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), TAG_PNP);
    if (relations == NULL) {
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    relations->Count = 1;
    relations->Objects[0] = child->Self;
    // The receiver of the relations drops this reference when it is done with the list. Without
    // it, that release would take away a reference someone else holds.
    ObReferenceObject(child->Self);
    if (irp->IoStatus.Information != 0) {
        ExFreePool((PVOID)irp->IoStatus.Information);
    }
    irp->IoStatus.Information = (ULONG_PTR)relations;
    return CompleteRequest(irp, STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Forwarding to the parent's stack

#define FORWARD_KEEP_STATUS      ((PVOID)0)
// Both values travel as the completion routine's context and matter only if the parent's stack
// leaves STATUS_NOT_SUPPORTED: the first then keeps the child's request status, this one turns it
// into STATUS_UNSUCCESSFUL.
#define FORWARD_NOT_HANDLED_FAIL ((PVOID)1)

// The new request's first stack location is the child's own: it records the top of the
// parent's stack and the child's request.
static NTSTATUS PdoForwardComplete(PDEVICE_OBJECT device, PIRP forwarded, PVOID context)
{
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(forwarded);
    PDEVICE_OBJECT top = (PDEVICE_OBJECT)own->Parameters.Others.Argument1;
    PIRP irp = (PIRP)own->Parameters.Others.Argument2;
    // Balances the reference taken by IoGetAttachedDeviceReference, which kept the top device
    // object alive while the forwarded request was under way.
    ObDereferenceObject(top);

    if (forwarded->IoStatus.Status != STATUS_NOT_SUPPORTED) {
        irp->IoStatus.Status = forwarded->IoStatus.Status;
    } else if (context == FORWARD_NOT_HANDLED_FAIL) {
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    }
    irp->IoStatus.Information = forwarded->IoStatus.Information;

    // The USB device's capabilities are the child's, except that its ID is not unique beyond
    // its parent: two J62s would otherwise give their children the same instance path.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The copied stack location carried the same Capabilities pointer, so the parent's stack has
    // filled in the caller's own structure and it can be corrected in place before the original
    // request completes.
    if (stack->MinorFunction == IRP_MN_QUERY_CAPABILITIES && NT_SUCCESS(irp->IoStatus.Status) &&
        stack->Parameters.DeviceCapabilities.Capabilities != NULL) {
        stack->Parameters.DeviceCapabilities.Capabilities->UniqueID = 0;
    }

    // Both pointers were read out of the forwarded IRP's own stack location before this point,
    // because freeing the IRP takes that location with it.
    IoFreeIrp(forwarded);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Stops the I/O manager from processing the forwarded IRP any further, since it has just been
    // freed.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends a copy of the child's request down the parent's stack in a new IRP. Except when allocation
// fails, the original is completed by PdoForwardComplete and not here.
static NTSTATUS PdoForwardToParent(PPDO_EXTENSION child, PIRP irp, PVOID notHandled)
{
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(child->ParentFdo);
    // One location more than the parent's stack needs: with a StackSize of 5, six are allocated,
    // and the extra one holds the pointers for the completion routine.
    PIRP forwarded = IoAllocateIrp((CCHAR)(top->StackSize + 1), FALSE);
    if (forwarded == NULL) {
        ObDereferenceObject(top);
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    // Makes the extra location current, so that it can be filled now and is the current one again
    // when PdoForwardComplete runs.
    IoSetNextIrpStackLocation(forwarded);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(forwarded);
    own->DeviceObject = child->Self;
    own->Parameters.Others.Argument1 = top;
    own->Parameters.Others.Argument2 = irp;

    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(forwarded);
    // The copy ends before CompletionRoutine and Context, so the original caller's completion
    // routine is not carried into the new IRP.
    RtlCopyMemory(next, stack, FIELD_OFFSET(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
    IoSetCompletionRoutine(forwarded, PdoForwardComplete, notHandled, TRUE, TRUE, TRUE);
    // PnP requests start out with this status; drivers that do not handle one leave it alone,
    // which is how PdoForwardComplete recognises an unanswered request.
    forwarded->IoStatus.Status = STATUS_NOT_SUPPORTED;
    forwarded->IoStatus.Information = 0;

    // Must precede IoCallDriver: the completion routine may complete the original before that call
    // returns. For the same reason the original is not touched afterwards and STATUS_PENDING is
    // returned whatever IoCallDriver reports.
    IoMarkIrpPending(irp);
    IoCallDriver(top, forwarded);
    return STATUS_PENDING;
}

// ---------------------------------------------------------------------------------------------
// Interfaces

static VOID NTAPI BusInterfaceReference(PVOID context)
{
}

// Neither bus interface callback counts anything, so this interface does not enter
// InterfacesHandedOut and removal has nothing to give back for it.
static VOID NTAPI BusInterfaceDereference(PVOID context)
{
}

static NTSTATUS PdoQueryControlInterface(PPDO_EXTENSION child, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.QueryInterface.Version == 0) {
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
    // The size is checked before the structure is cleared, as the clearing writes
    // sizeof(WDMIF_INTERFACE) bytes into the caller's memory.
    if (stack->Parameters.QueryInterface.Size < sizeof(WDMIF_INTERFACE) ||
        stack->Parameters.QueryInterface.Interface == NULL) {
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    }
    PFDO_EXTENSION parent = ParentOf(child);
    PWDMIF_INTERFACE wdmif = (PWDMIF_INTERFACE)stack->Parameters.QueryInterface.Interface;
    RtlZeroMemory(wdmif, sizeof(WDMIF_INTERFACE));
    wdmif->Size = sizeof(WDMIF_INTERFACE);
    wdmif->Version = WDMIF_VERSION;
    wdmif->Context = parent;
    wdmif->InterfaceReference = WdmIfReference;
    wdmif->InterfaceDereference = WdmIfDereference;
    wdmif->Command = WdmIfCommand;
    wdmif->CommandContext = parent->Core;
    wdmif->Index = child->ChildNumber;
    // The interface is handed out already referenced. The child's counter records how many of the
    // parent's references came through this child, and PdoRemoveDevice relies on the two being
    // raised together.
    InterlockedIncrement(&parent->InterfaceReferences);
    InterlockedIncrement(&child->InterfacesHandedOut);
    irp->IoStatus.Information = 0;
    return CompleteRequest(irp, STATUS_SUCCESS);
}

static NTSTATUS PdoQueryBusInterfaceStandard(PPDO_EXTENSION child, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.QueryInterface.Version == 0) {
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
    if (stack->Parameters.QueryInterface.Size < BUS_INTERFACE_BYTES ||
        stack->Parameters.QueryInterface.Interface == NULL) {
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    }
    PBUS_INTERFACE_STANDARD bus = (PBUS_INTERFACE_STANDARD)stack->Parameters.QueryInterface.Interface;
    bus->Size = BUS_INTERFACE_BYTES;
    bus->Version = 1;
    // The context is the child's device object, unlike the control interface, whose context is the
    // parent's extension.
    bus->Context = child->Self;
    bus->InterfaceReference = BusInterfaceReference;
    bus->InterfaceDereference = BusInterfaceDereference;
    bus->GetDmaAdapter = GetDmaAdapter;
    irp->IoStatus.Information = 0;
    return CompleteRequest(irp, STATUS_SUCCESS);
}

static NTSTATUS PdoQueryInterface(PPDO_EXTENSION child, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const GUID* type = stack->Parameters.QueryInterface.InterfaceType;
    if (type == NULL) {
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    }
    if (IsEqualGUID(*type, GUID_CONTROL_INTERFACE)) {
        return PdoQueryControlInterface(child, irp);
    }
    if (IsEqualGUID(*type, GUID_BUS_INTERFACE_STANDARD)) {
        return PdoQueryBusInterfaceStandard(child, irp);
    }
    return PdoForwardToParent(child, irp, FORWARD_KEEP_STATUS);
}

// The child object stays until the parent's removal; the direct-call interfaces it handed out
// to the adapter driver are given back, all of them (the adapter driver queries at each of
// its starts and never dereferences).
static NTSTATUS PdoRemoveDevice(PPDO_EXTENSION child, PIRP irp)
{
    PFDO_EXTENSION parent = ParentOf(child);
    // Reading and clearing in one step means a repeated removal finds 0 and gives nothing back
    // twice.
    LONG handedOut = InterlockedExchange(&child->InterfacesHandedOut, 0);
    while (handedOut > 0) {
        // Exchanging 0 for 0 changes nothing and serves as an atomic read.
        LONG current = InterlockedCompareExchange(&parent->InterfaceReferences, 0, 0);
        if (current <= 0) {
            break;
        }
        // Limits the amount so the parent's count cannot go below zero: 3 handed out with a count
        // of 5 leaves 2, while 3 with a count of 2 gives back only 2.
        LONG give = handedOut < current ? handedOut : current;
        // Succeeds only if the count is still the one read above; if another thread changed it,
        // the loop reads it again and recomputes the amount.
        if (InterlockedCompareExchange(&parent->InterfaceReferences, current - give, current) == current) {
            break;
        }
    }
    return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS PdoDispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PPDO_EXTENSION child = (PPDO_EXTENSION)device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_RESOURCES:
    case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
    case 0x0E:
    case IRP_MN_SURPRISE_REMOVAL:
        // Completed with success and not sent to the parent: these state changes and resource
        // queries concern the child alone, and its start or stop must not start or stop the
        // parent.
        return CompleteRequest(irp, STATUS_SUCCESS);
    case IRP_MN_REMOVE_DEVICE:
        return PdoRemoveDevice(child, irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        return PdoQueryDeviceRelations(child, irp);
    case IRP_MN_QUERY_INTERFACE:
        return PdoQueryInterface(child, irp);
    case IRP_MN_QUERY_ID:
        return PdoQueryId(child, irp);
    case IRP_MN_QUERY_CAPABILITIES:
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
        return PdoForwardToParent(child, irp, FORWARD_KEEP_STATUS);
    case IRP_MN_READ_CONFIG:
    case IRP_MN_WRITE_CONFIG:
    case IRP_MN_EJECT:
    case IRP_MN_SET_LOCK:
    case IRP_MN_QUERY_BUS_INFORMATION:
    case IRP_MN_QUERY_LEGACY_BUS_INFORMATION:
        return PdoForwardToParent(child, irp, FORWARD_NOT_HANDLED_FAIL);
    case IRP_MN_QUERY_DEVICE_TEXT:
    default:
        // Nothing of the child's to answer: the request keeps its status.
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
}
