// J62DRV: the function driver of the J62's USB audio function and the bus driver of its one
// child device. Device extensions, PnP states, the remove lock and the driver-wide routines.
#pragma once
#include "kernel_headers.h"

#include "j62_control.h"
#include "j62_settings.h"
#include "j62_wdmif.h"

struct _AUDIO_CORE;

// Pool tags.
#define TAG_CORE        'Qvd9' // AUDIO_CORE
#define TAG_AUDIO       'Qvd8' // the core's audio buffer
#define TAG_PNP         'Qvd3' // PnP and power work, identity strings, relation lists
#define TAG_ASIO        'Qvd2' // ASIO shared buffer
#define TAG_DMA_COMMON  'Qv11' // software DMA common buffers
#define TAG_DMA_CHANNEL 'Qv22' // software DMA adapter channels
#define TAG_ENGINE      'PcNw' // the CUsbCommon object

// Diagnostics: the machine's debug log (component IHV audio, level 0).
#define DPRINT(...) DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, __VA_ARGS__)

// Bit 0 of the first ULONG of every device extension: set for the child device.
#define DEVICE_KIND_CHILD 0x1

// PnP states of the function device.
#define PNP_STOPPED          0
#define PNP_STARTED          1
#define PNP_STOP_PENDING     2
#define PNP_REMOVE_PENDING   3
#define PNP_SURPRISE_REMOVED 4
#define PNP_REMOVED          5

#define MAX_CHILDREN 16
#define CHILD_NUMBER 1

// The driver's remove lock: Count starts at 1 (the lock's own reference).
typedef struct _DRV_REMOVE_LOCK {
    volatile LONG Count;
    volatile BOOLEAN Removing;
    KEVENT RemoveEvent;
} DRV_REMOVE_LOCK, *PDRV_REMOVE_LOCK;

typedef struct _FDO_EXTENSION {
    ULONG DeviceKind; // bit 0 clear
    PDEVICE_OBJECT Self;
    PDEVICE_OBJECT LowerDevice;
    PDEVICE_OBJECT Pdo;
    PDRIVER_OBJECT Driver;
    DRV_REMOVE_LOCK RemoveLock;
    ULONG PnpState;
    ULONG PreviousPnpState;
    ULONG DevicePowerState; // DEVICE_POWER_STATE
    ULONG SystemPowerState; // SYSTEM_POWER_STATE
    DEVICE_CAPABILITIES Capabilities;
    PDEVICE_OBJECT Children[MAX_CHILDREN];
    ULONG ChildCount;
    volatile LONG InterfaceReferences;
    UNICODE_STRING InterfaceLinkName;
    struct _AUDIO_CORE* Core;
    // Whether InterfaceLinkName is enabled now.
    BOOLEAN InterfaceEnabled;
    // Users of Core outside the PnP thread (control requests, handle clean-up): the release of
    // the hardware closes the gate and waits for them before it destroys the core.
    DRV_REMOVE_LOCK CoreGate;
} FDO_EXTENSION, *PFDO_EXTENSION;

// The child device's extension.
typedef struct _PDO_EXTENSION {
    ULONG DeviceKind; // DEVICE_KIND_CHILD
    ULONG ChildNumber;
    PDEVICE_OBJECT Self;
    PDEVICE_OBJECT ParentFdo;
    // Direct-call interfaces this child handed out (IRP_MN_QUERY_INTERFACE); its removal gives
    // all of them back.
    volatile LONG InterfacesHandedOut;
} PDO_EXTENSION, *PPDO_EXTENSION;

inline BOOLEAN IsChildDevice(PDEVICE_OBJECT device)
{
    return (*(PULONG)device->DeviceExtension & DEVICE_KIND_CHILD) != 0;
}

// Entry points (driver_entry.cpp).
extern "C" DRIVER_INITIALIZE DriverEntry;
DRIVER_UNLOAD DriverUnload;
DRIVER_ADD_DEVICE AddDevice;
DRIVER_DISPATCH DispatchCreate;
DRIVER_DISPATCH DispatchClose;
DRIVER_DISPATCH DispatchPassDown;
DRIVER_DISPATCH DispatchPnp;
DRIVER_DISPATCH DispatchPower;   // power.cpp
DRIVER_DISPATCH DispatchControl; // control_ioctl.cpp

// Function-device PnP (fdo_pnp.cpp).
NTSTATUS FdoDispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS ForwardAndWait(PFDO_EXTENSION ext, PIRP irp);
VOID ReleaseHardware(PFDO_EXTENSION ext);
VOID DeleteDevices(PFDO_EXTENSION ext);

// Child-device PnP (child_device.cpp).
NTSTATUS PdoDispatchPnp(PDEVICE_OBJECT device, PIRP irp);

// Remove lock (remove_lock.cpp).
VOID InitializeRemoveLock(PDRV_REMOVE_LOCK lock);
NTSTATUS AcquireRemoveLock(PDRV_REMOVE_LOCK lock);
VOID ReleaseRemoveLock(PDRV_REMOVE_LOCK lock);
VOID ReleaseRemoveLockAndWait(PDRV_REMOVE_LOCK lock);

// Core gate (remove_lock.cpp): the same counter, opened at each start and drained at each
// release of the hardware.
VOID CoreGateInitialize(PFDO_EXTENSION ext);
VOID CoreGateOpen(PFDO_EXTENSION ext);
struct _AUDIO_CORE* CoreGateEnter(PFDO_EXTENSION ext);
VOID CoreGateLeave(PFDO_EXTENSION ext);
VOID CoreGateClose(PFDO_EXTENSION ext);
