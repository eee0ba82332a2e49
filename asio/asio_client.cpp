// The device client's operations: opening the control devices with the ANSI SetupAPI and file
// calls, the per-device requests of the ASIO group, and the channel masks of start and stop.
#include "asio_client.h"

#include <setupapi.h>

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {

// The protocol check of one opened handle: exactly version 1.0.
bool SpeaksVersion10(HANDLE device)
{
    CTL_REQUEST request;
    memset(&request, 0, sizeof(request));
    request.Group = CTL_GROUP_DRIVER;
    request.Command = CTL_DRV_GET_INTERFACE_VERSION;
    // Both version fields go out as 0xFF, so a request that succeeds without filling them in still
    // fails the comparison with 1 and 0.
    request.Major = 0xFF;
    request.Minor = 0xFF;
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_CONTROL_REQUEST, &request, sizeof(request), &request, sizeof(request),
                           &returned, NULL) &&
           request.Major == 1 && request.Minor == 0;
}

// One view of a device's status block, shared by the driver objects of the process.
struct SharedStatusView {
    // A heap copy of the device path and the key by which AcquireStatusView finds the slot; freed
    // with the last user.
    char* Path;
    HANDLE Device;
    PCTL_STATUS_BLOCK View;
    ULONG64 Mapping;
    // Zero marks the slot as free, and its other fields are zero then too.
    LONG Users;
};

// Being static, the table starts out zeroed, so every slot is free at first. AcquireStatusView and
// ReleaseStatusView touch it only under g_processLock.
SharedStatusView g_views[MAX_CONTROL_DEVICES];
std::atomic_flag g_processLock = ATOMIC_FLAG_INIT;

// The device's view: the existing one gains a user, or the block is mapped through a handle
// of the view's own, so that no object's handle or unmap request can remove it.
void AcquireStatusView(const char* path, PCTL_STATUS_BLOCK* view, ULONG64* mapping)
{
    // The lock covers the search, the open and the map request together; otherwise two objects
    // could both miss the path and map the same block twice. On failure *view and *mapping stay
    // untouched, so callers set them to NULL and 0 beforehand.
    AsioProcessLock();
    SharedStatusView* empty = NULL;
    for (int i = 0; i < MAX_CONTROL_DEVICES; i++) {
        SharedStatusView* v = &g_views[i];
        // Users has to be tested first: a free slot has a NULL Path, which strcmp must not get.
        if (v->Users > 0 && strcmp(v->Path, path) == 0) {
            v->Users++;
            *view = v->View;
            *mapping = v->Mapping;
            AsioProcessUnlock();
            return;
        }
        // The first free slot is only remembered and the search goes on, because the path may
        // still be found in a later slot, for example when slot 0 was released while slot 1 is in
        // use.
        if (v->Users == 0 && !empty) {
            empty = v;
        }
    }
    HANDLE device = empty ? CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)
                         : INVALID_HANDLE_VALUE;
    if (device != INVALID_HANDLE_VALUE && device != NULL) {
        // A temporary list holding just this handle lets the map request go through the view's own
        // handle instead of one from an object's list.
        DeviceList one;
        one.Handles[0] = device;
        one.Count = 1;
        one.Current = 0;
        PCTL_STATUS_BLOCK address = NULL;
        ULONG64 handle = 0;
        one.MapAsioStatusBlock(1, &handle, &address);
        // The slot is filled only once an address has come back. Otherwise the handle is closed
        // again and the slot stays free for the next attempt.
        if (address) {
            empty->Path = strdup(path);
            empty->Device = device;
            empty->View = address;
            empty->Mapping = handle;
            empty->Users = 1;
            *view = address;
            *mapping = handle;
        } else {
            CloseHandle(device);
        }
    }
    AsioProcessUnlock();
}

// The last user of a view unmaps it and closes the view's handle.
void ReleaseStatusView(PCTL_STATUS_BLOCK view)
{
    AsioProcessLock();
    for (int i = 0; i < MAX_CONTROL_DEVICES; i++) {
        SharedStatusView* v = &g_views[i];
        // The slot is found by the view's address, so the caller needs no path. An address that is
        // in no used slot changes nothing.
        if (v->Users == 0 || v->View != view) {
            continue;
        }
        // With two users the first release takes Users from 2 to 1 and leaves the mapping alone;
        // the second takes it to 0 and tears it down.
        if (--v->Users == 0) {
            DeviceList one;
            one.Handles[0] = v->Device;
            one.Count = 1;
            one.Current = 0;
            // The unmap request travels through the view's handle, so it has to come before
            // CloseHandle.
            one.MapAsioStatusBlock(0, &v->Mapping, &v->View);
            CloseHandle(v->Device);
            free(v->Path);
            memset(v, 0, sizeof(*v));
        }
        break;
    }
    AsioProcessUnlock();
}

} // namespace

void AsioProcessLock()
{
    // The lock is not recursive: a thread that takes it twice waits forever. Sleep(1) gives the
    // processor to the holder, and acquire here pairs with the release in AsioProcessUnlock, so
    // the new holder sees the table as the last one left it.
    while (g_processLock.test_and_set(std::memory_order_acquire)) {
        Sleep(1);
    }
}

void AsioProcessUnlock()
{
    g_processLock.clear(std::memory_order_release);
}

void AsioStatusViewsForget()
{
    // Only the path copies are freed; handles and views are dropped without any request. The lock
    // is reset instead of taken, so one still held by a thread that has ended cannot block this
    // call.
    for (int i = 0; i < MAX_CONTROL_DEVICES; i++) {
        free(g_views[i].Path);
        memset(&g_views[i], 0, sizeof(g_views[i]));
    }
    g_processLock.clear();
}

AsioDeviceClient::AsioDeviceClient()
    : DriverDeviceList(NULL), StatusBlockView(NULL), MappingHandle(0), DriverBufferSize(0)
{
    // OpenDevices and CloseDevices free whatever a slot holds, so the slots must start as NULL.
    for (int i = 0; i < MAX_CONTROL_DEVICES; i++) {
        DevicePaths[i] = NULL;
    }
}

AsioDeviceClient::~AsioDeviceClient()
{
    if (DriverDeviceList) {
        ReleaseDevices();
    }
}

bool AsioDeviceClient::MakeList()
{
    if (!DriverDeviceList) {
        DriverDeviceList = new DeviceList();
    }
    return DriverDeviceList != NULL;
}

int AsioDeviceClient::OpenDevices()
{
    if (!DriverDeviceList) {
        return 0;
    }
    DeviceList* list = DriverDeviceList;
    // Handles of an earlier call are not closed here, so CloseDevices has to come before a second
    // OpenDevices.
    list->Count = 0;
    list->Current = 0;
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_CONTROL_INTERFACE, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // The index counts enumerated interfaces and Count only the accepted ones. If interface 0
    // fails the version check, interface 1 lands in slot 0 and the list has no gaps.
    for (DWORD index = 0; list->Count < MAX_CONTROL_DEVICES; index++) {
        SP_DEVICE_INTERFACE_DATA data;
        memset(&data, 0, sizeof(data));
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(set, NULL, &GUID_CONTROL_INTERFACE, index, &data)) {
            break;
        }
        DWORD required = 0;
        // This first call has no buffer and is expected to fail; it is made for the size it leaves
        // in required.
        SetupDiGetDeviceInterfaceDetailA(set, &data, NULL, 0, &required, NULL);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            break;
        }
        PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)malloc(required);
        if (!detail) {
            break;
        }
        // SetupAPI wants the size of the fixed structure here, not that of the allocation with the
        // path behind it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        // A failure at this point ends the enumeration, but the devices accepted so far stay in
        // the list and are counted.
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, NULL, NULL)) {
            free(detail);
            break;
        }
        HANDLE device = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        // Clearing the slot first keeps a stale handle from an earlier run out of it when the open
        // or the version check fails.
        list->Handles[list->Current] = NULL;
        if (device != INVALID_HANDLE_VALUE && device != NULL) {
            if (SpeaksVersion10(device)) {
                list->Handles[list->Current] = device;
                free(DevicePaths[list->Current]);
                DevicePaths[list->Current] = strdup(detail->DevicePath);
                // Current moves along with Count and ends one past the last filled slot, so it
                // names no opened device until one is selected.
                list->Current++;
                list->Count++;
            } else {
                CloseHandle(device);
            }
        }
        free(detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    return list->Count;
}

void AsioDeviceClient::CloseDevices()
{
    if (DriverDeviceList) {
        DriverDeviceList->CloseDevices();
    }
    // The paths go together with the handles they belong to. The list object itself stays, ready
    // for another OpenDevices.
    for (int i = 0; i < MAX_CONTROL_DEVICES; i++) {
        free(DevicePaths[i]);
        DevicePaths[i] = NULL;
    }
}

void AsioDeviceClient::FreeList()
{
    delete DriverDeviceList;
    DriverDeviceList = NULL;
}

void AsioDeviceClient::ReleaseDevices()
{
    if (StatusBlockView) {
        MapAsioStatusBlock(0);
    }
    StatusBlockView = NULL;
    MappingHandle = 0;
    CloseDevices();
    FreeList();
}

void AsioDeviceClient::SelectDevice(int device)
{
    if (DriverDeviceList) {
        DriverDeviceList->Select(device);
    }
}

ULONG AsioDeviceClient::QueryBusy()
{
    // Count() is also 0 when there is no list, so this one test protects the use of
    // DriverDeviceList below.
    if (Count() == 0) {
        return 0;
    }
    SelectDevice(0);
    return DriverDeviceList->QueryBusy();
}

ULONG AsioDeviceClient::GetBufferSize()
{
    if (Count() == 0) {
        return 0;
    }
    SelectDevice(0);
    return DriverDeviceList->GetBufferSize();
}

BOOL AsioDeviceClient::AllocSharedBuffer(PVOID* address, ULONG bytesPerDevice)
{
    if (Count() == 0) {
        return FALSE;
    }
    SelectDevice(0);
    // One buffer for all devices is requested through device 0: with 2 devices and 4096 bytes per
    // device the request is for 8192 bytes.
    return DriverDeviceList->AllocSharedBuffer(address, bytesPerDevice * (ULONG)Count());
}

void AsioDeviceClient::MapAsioStatusBlock(ULONG flag)
{
    if (flag != 1) {
        // The view goes with its last user; nothing is sent while others still read it.
        if (StatusBlockView) {
            ReleaseStatusView(StatusBlockView);
        }
        StatusBlockView = NULL;
        MappingHandle = 0;
        return;
    }
    // A view already held is kept, so this object counts as one user only and its single release
    // balances that.
    if (Count() == 0 || StatusBlockView) {
        return;
    }
    SelectDevice(0);
    // Paths are indexed by list slot, not by device number, so the slot is read from Current after
    // the selection.
    const char* path = DevicePaths[DriverDeviceList->Current];
    if (path) {
        AcquireStatusView(path, &StatusBlockView, &MappingHandle);
    }
}

BOOL AsioDeviceClient::SetSwitchEvent(HANDLE event)
{
    if (Count() == 0) {
        return FALSE;
    }
    return DriverDeviceList->SetSwitchEvent(event);
}

BOOL AsioDeviceClient::SetChannelBuffer(ULONG direction, LONG channel, ULONG half, PVOID address)
{
    if (Count() == 0 || channel < 0) {
        return FALSE;
    }
    LONG perDevice = direction == DIR_IN ? ASIO_INPUTS_PER_DEVICE : ASIO_OUTPUTS_PER_DEVICE;
    // Input channel 9 becomes channel 1 of device 2 (9 / 4 and 9 % 4), while output channel 9
    // becomes channel 3 of device 1 (9 / 6 and 9 % 6).
    SelectDevice(channel / perDevice);
    return DriverDeviceList->SetChannelBuffer(direction, (ULONG)(channel % perDevice), half, address);
}

BOOL AsioDeviceClient::SetSampleRateAll(ULONG rate)
{
    if (Count() == 0) {
        return FALSE;
    }
    BOOL all = TRUE;
    for (int device = 0; device < Count(); device++) {
        SelectDevice(device);
        // A failure is noted but does not end the loop, so the remaining devices are still asked
        // for the rate.
        if (!DriverDeviceList->SetSampleRate(rate) || !DeviceRunsAt(device, rate)) {
            all = FALSE;
        }
    }
    return all;
}

// The driver answers a rate request with success even when the device refused the rate; the
// refusal shows in the device's status block, which keeps the rate the device runs at.
BOOL AsioDeviceClient::DeviceRunsAt(int device, ULONG rate)
{
    // Device 0's block is already mapped while this object holds its view, so it is read directly
    // without taking the process lock.
    if (device == 0 && StatusBlockView) {
        return StatusBlockView->SampleRate == rate;
    }
    SelectDevice(device);
    const char* path = DevicePaths[DriverDeviceList->Current];
    PCTL_STATUS_BLOCK view = NULL;
    ULONG64 mapping = 0;
    if (path) {
        AcquireStatusView(path, &view, &mapping);
    }
    if (!view) {
        return TRUE; // nothing to look at: the request's answer stands
    }
    BOOL runs = view->SampleRate == rate;
    // The rate is compared before this release, because the view may be unmapped here if no other
    // object uses it.
    ReleaseStatusView(view);
    return runs;
}

int AsioDeviceClient::StartStop(ULONG start, LONG inCount, const LONG* inChannels, LONG outCount,
                                const LONG* outChannels)
{
    for (int device = 0; device < Count(); device++) {
        ULONG outMask = 0;
        ULONG inMask = 0;
        for (LONG i = 0; i < outCount; i++) {
            LONG c = outChannels[i];
            // The sign test matters because -1 / 6 is 0 in C++: a negative entry would otherwise
            // count for device 0 and give a negative shift.
            if (c >= 0 && c / ASIO_OUTPUTS_PER_DEVICE == device) {
                // Each device gets bits counted from its own first channel: outputs 2 and 7 give
                // mask 0x4 for device 0 and, as 7 - 6 is 1, mask 0x2 for device 1.
                outMask |= 1u << (c - ASIO_OUTPUTS_PER_DEVICE * device);
            }
        }
        for (LONG i = 0; i < inCount; i++) {
            LONG c = inChannels[i];
            if (c >= 0 && c / ASIO_INPUTS_PER_DEVICE == device) {
                inMask |= 1u << (c - ASIO_INPUTS_PER_DEVICE * device);
            }
        }
        // A device with no active channel gets no request at all, neither at start nor at stop.
        if (outMask == 0 && inMask == 0) {
            continue;
        }
        SelectDevice(device);
        DriverDeviceList->StartStop(outMask, inMask, start);
    }
    return 1;
}

BOOL AsioDeviceClient::OutputReady(ULONG half, ULONG mode)
{
    if (Count() == 0) {
        return FALSE;
    }
    // Device 0's capture halves time the buffer switches: the half the host has just filled
    // belongs to its stream. (Another device would take it at its own half boundary, one
    // half off at the start.)
    SelectDevice(0);
    return DriverDeviceList->OutputReady(half, mode);
}
