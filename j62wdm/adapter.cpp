// J62WDM's entry, AddDevice and start: the adapter fetches the USB audio driver's direct-call
// interface from its child device, checks that port class offers port events, and registers
// the four subdevice pairs with their physical connections.
#include "subdevice_pairs.h"

PAIR_CONNECTION_PINS PairConnectionPins[SUBDEVICE_PAIRS];

namespace {

// The eight subdevice names. Port class may keep the name pointers it was given, so every
// start formats the names from the beginning: a restarted device writes the same names to the
// same places instead of running past the end.
WCHAR SubdeviceNames[SUBDEVICE_NAME_CHARS];

// Formats one name at *offset and moves the offset behind its terminating zero; NULL when the
// buffer has no room for it.
PWSTR FormatName(ULONG* offset, PCWSTR format, int number)
{
    if (*offset >= SUBDEVICE_NAME_CHARS) {
        return NULL;
    }
    PWSTR name = &SubdeviceNames[*offset];
    size_t remaining = SUBDEVICE_NAME_CHARS - *offset;
    if (!NT_SUCCESS(RtlStringCchPrintfW(name, remaining, format, number))) {
        return NULL;
    }
    size_t length = 0;
    RtlStringCchLengthW(name, remaining, &length);
    *offset += (ULONG)length + 1;
    return name;
}

// Asks the own device for the direct-call interface; port class passes the request down to the
// child device, whose USB audio driver fills the block in the device extension.
NTSTATUS QueryControlInterface(PDEVICE_OBJECT DeviceObject)
{
    PWDMIF_INTERFACE wdmif = AdapterInterface(DeviceObject);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, DeviceObject, NULL, 0, NULL, &done, &ioStatus);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    stack->Parameters.QueryInterface.InterfaceType = &GUID_CONTROL_INTERFACE;
    stack->Parameters.QueryInterface.Size = sizeof(WDMIF_INTERFACE);
    stack->Parameters.QueryInterface.Version = WDMIF_VERSION;
    stack->Parameters.QueryInterface.Interface = (PINTERFACE)wdmif;
    stack->Parameters.QueryInterface.InterfaceSpecificData = NULL;
    NTSTATUS status = IofCallDriver(DeviceObject, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
        status = ioStatus.Status;
    }
    if (NT_SUCCESS(status) && wdmif->Command == NULL) {
        status = STATUS_UNSUCCESSFUL;
    }
    return status;
}

// Port class must offer port events for the pin-capability change events of the wave filters.
NTSTATUS CheckPortEvents()
{
    PPORT port = NULL;
    NTSTATUS status = PcNewPort(&port, CLSID_PortWaveCyclic);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PPORTEVENTS events = NULL;
    status = port->QueryInterface(IID_IPortEvents, (PVOID*)&events);
    if (NT_SUCCESS(status)) {
        events->Release();
    } else {
        status = STATUS_UNSUCCESSFUL;
    }
    port->Release();
    return status;
}

// Creates, initialises and registers one filter; on success *reference is the port's IUnknown.
NTSTATUS InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PWSTR name, REFCLSID portClass,
                          PFNCREATEINSTANCE createMiniport, PRESOURCELIST resources, PUNKNOWN* reference)
{
    *reference = NULL;
    if (name == NULL) {
        return STATUS_BUFFER_OVERFLOW;
    }
    PPORT port = NULL;
    PUNKNOWN miniport = NULL;
    NTSTATUS status = PcNewPort(&port, portClass);
    if (NT_SUCCESS(status)) {
        status = createMiniport(&miniport, portClass, NULL, NonPagedPool);
    }
    if (NT_SUCCESS(status)) {
        status = port->Init(DeviceObject, Irp, miniport, (PUNKNOWN)AdapterInterface(DeviceObject), resources);
    }
    if (NT_SUCCESS(status)) {
        status = PcRegisterSubdevice(DeviceObject, name, port);
    }
    if (NT_SUCCESS(status)) {
        status = port->QueryInterface(IID_IUnknown, (PVOID*)reference);
    }
    if (miniport != NULL) {
        miniport->Release();
    }
    if (port != NULL) {
        port->Release();
    }
    return status;
}

} // namespace

NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList)
{
    NTSTATUS status = QueryControlInterface(DeviceObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = CheckPortEvents();
    if (!NT_SUCCESS(status)) {
        return status;
    }

    PWDMIF_INTERFACE wdmif = AdapterInterface(DeviceObject);
    ULONG nameOffset = 0;
    wdmif->Index = 0;
    for (int i = 0; i < SUBDEVICE_PAIRS; i++) {
        if (NT_SUCCESS(status)) {
            PUNKNOWN wave = NULL;
            PUNKNOWN topology = NULL;
            status = InstallSubdevice(DeviceObject, Irp, FormatName(&nameOffset, WAVE_NAME_FORMAT, i + 1),
                                      CLSID_PortWavePci, CreateMiniportWavePci, ResourceList, &wave);
            if (NT_SUCCESS(status)) {
                status = InstallSubdevice(DeviceObject, Irp, FormatName(&nameOffset, TOPOLOGY_NAME_FORMAT, i + 1),
                                          CLSID_PortTopology, CreateMiniportTopology, NULL, &topology);
            }
            if (wave != NULL && topology != NULL) {
                PAIR_CONNECTION_PINS pins = PairConnectionPins[i];
                PcRegisterPhysicalConnection(DeviceObject, wave, pins.WaveRenderBridge, topology, pins.TopologyInput);
                status = PcRegisterPhysicalConnection(DeviceObject, topology, pins.TopologyOutput, wave,
                                                      pins.WaveCaptureBridge);
            }
            if (wave != NULL) {
                wave->Release();
            }
            if (topology != NULL) {
                topology->Release();
            }
        }
        wdmif->Index++;
    }
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    return PcAddAdapterDevice(DriverObject, PhysicalDeviceObject, StartDevice, 8, ADAPTER_EXTENSION_SIZE);
}

VOID DriverUnload(PDRIVER_OBJECT DriverObject)
{
    DPRINT("WDM %s\n", "DriverUnload");
}

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    NTSTATUS status = PcInitializeAdapterDriver(DriverObject, RegistryPath, (PDRIVER_ADD_DEVICE)AddDevice);
    if (NT_SUCCESS(status)) {
        DriverObject->DriverUnload = DriverUnload;
    }
    return status;
}
