// The WDM child device as a bus driver sees it: its identities and the PnP requests it
// completes itself.
#include "driver.h"

#include <stdarg.h>

static const WCHAR VendorName[] = _CRT_WIDE("QVD");
static const WCHAR ProductName[] = _CRT_WIDE("J62");
static const WCHAR HardwarePrefix[] = _CRT_WIDE("QVD\\J62_");

#define ID_CHARS 65

// Formats an identity into paged pool with two terminating zeros (a one-entry multi-string).
static NTSTATUS FormatId(PWCHAR* result, const WCHAR* format, ...)
{
    WCHAR text[ID_CHARS];
    va_list args;
    va_start(args, format);
    NTSTATUS status = RtlStringCchVPrintfW(text, ID_CHARS, format, args);
    va_end(args);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    size_t length = 0;
    RtlStringCchLengthW(text, ID_CHARS, &length);
    PWCHAR id = (PWCHAR)ExAllocatePoolWithTag(PagedPool, (length + 2) * sizeof(WCHAR), TAG_PNP);
    if (id == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(id, text, (length + 1) * sizeof(WCHAR));
    id[length + 1] = UNICODE_NULL;
    *result = id;
    return STATUS_SUCCESS;
}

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
    irp->IoStatus.Information = NT_SUCCESS(status) ? (ULONG_PTR)id : 0;
    return status;
}

NTSTATUS PdoDispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PPDO_EXTENSION child = (PPDO_EXTENSION)device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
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
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        // The object stays until the parent's removal; the adapter driver's interface
        // reference goes.
        PFDO_EXTENSION parent = (PFDO_EXTENSION)child->ParentFdo->DeviceExtension;
        if (parent->InterfaceReferences > 0) {
            InterlockedDecrement(&parent->InterfaceReferences);
        }
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_ID:
        status = PdoQueryId(child, irp);
        break;
    default:
        break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}
