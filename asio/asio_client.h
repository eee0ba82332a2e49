// The ASIO driver's device client: the only way the driver talks to the USB audio device
// driver. It keeps a DeviceList of the control devices, the status block mapped into the host
// process and the driver's buffer size, and presents several J62s as one device with more
// channels: device d (device 0 = enumerated last) has inputs 4d..4d+3 and outputs 6d..6d+5.
// Each driver object has a client of its own list. The driver keeps one ASIO mapping of a
// device's status block (a second map request removes the first), so the objects of a process
// share one view of each device's block, mapped through a handle of its own, as long as one of
// them holds it.
#pragma once
#include "device_list.h"

#define ASIO_INPUTS_PER_DEVICE 4
#define ASIO_OUTPUTS_PER_DEVICE 6

// A lock over what the driver objects of one process share (the status block views, the
// owner of the shared buffer); held only around short sequences of requests.
void AsioProcessLock();
void AsioProcessUnlock();
// The DLL is attached or goes with its process: no view is held (the process's handles and
// mappings go with it).
void AsioStatusViewsForget();

class AsioDeviceClient {
public:
    AsioDeviceClient();
    ~AsioDeviceClient();

    bool HasList() const { return DriverDeviceList != NULL; }
    int Count() const { return DriverDeviceList ? DriverDeviceList->Count : 0; }

    // Makes the (empty) list; false when there is no memory.
    bool MakeList();
    int OpenDevices();
    void CloseDevices();
    // Unmaps the status block, closes every handle and frees the list.
    void ReleaseDevices();
    // Frees a list whose handles are closed (a failed init).
    void FreeList();

    ULONG QueryBusy();
    ULONG GetBufferSize();
    BOOL AllocSharedBuffer(PVOID* address, ULONG bytesPerDevice);
    void MapAsioStatusBlock(ULONG flag);
    BOOL SetSwitchEvent(HANDLE event);
    BOOL SetChannelBuffer(ULONG direction, LONG channel, ULONG half, PVOID address);
    // Every device at the rate; TRUE only when every device runs at it afterwards (0 without
    // devices).
    BOOL SetSampleRateAll(ULONG rate);
    BOOL DeviceRunsAt(int device, ULONG rate);
    int StartStop(ULONG start, LONG inCount, const LONG* inChannels, LONG outCount, const LONG* outChannels);
    // CTL_ASIO_OUTPUT_READY to device 0.
    BOOL OutputReady(ULONG half, ULONG mode);
    void SelectDevice(int device);

    DeviceList* DriverDeviceList;
    // The device path of each list slot (the handle at the same index).
    char* DevicePaths[MAX_CONTROL_DEVICES];
    PCTL_STATUS_BLOCK StatusBlockView;
    ULONG64 MappingHandle;
    ULONG DriverBufferSize;
};
