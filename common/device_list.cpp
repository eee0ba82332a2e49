// DeviceList: enumeration and opening of the control devices, and one operation per control
// request. Every request is a fresh zero-filled CTL_REQUEST, sent as input and output at once;
// results are read back from the same record.
#include "device_list.h"

#include <setupapi.h>
#include <stdlib.h>
#include <string.h>

// Keeps a table of open control-device handles and turns each operation into one synchronous
// DeviceIoControl call on the selected handle. OpenDevices fills the table with the devices that
// answer with the wanted interface version, Select picks one, and the request methods then fill a
// record, pass it to Send and read any reply from the same record. Count, Current and Handles are
// shared by all of them without a lock in this code. Select must run between opening and the first
// request, because opening leaves Current one past the last filled slot.
static_assert(sizeof(PVOID) == 8, "pointers in a request are 64-bit values");

namespace {

// Zeroing the whole record means that a field the caller leaves alone reaches the driver as zero.
// It also makes a reply field read as zero when Send refuses before any driver call.
void InitRequest(CTL_REQUEST* request, ULONG group, ULONG command)
{
    memset(request, 0, sizeof(*request));
    request->Group = group;
    request->Command = command;
}

ULONG64 PointerValue(const void* pointer)
{
    // The cast goes through ULONG_PTR, the integer as wide as a pointer, before it becomes the
    // fixed 64-bit field of the request.
    return (ULONG64)(ULONG_PTR)pointer;
}

ULONG64 HandleValue(HANDLE handle)
{
    return (ULONG64)(ULONG_PTR)handle;
}

} // namespace

DeviceList::DeviceList()
{
    // NULL marks an empty slot; Send and CloseDevices both test for it.
    for (int i = 0; i < MAX_CONTROL_DEVICES; i++) {
        Handles[i] = NULL;
    }
    Count = 0;
    Current = 0;
}

// Takes the handle as an argument so that OpenDevices can question a device before it is in the
// table; Send is the route for the selected one.
BOOL DeviceList::SendTo(HANDLE device, CTL_REQUEST* request)
{
    // With no OVERLAPPED structure DeviceIoControl needs somewhere to put the byte count, although
    // the count is not looked at.
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_CONTROL_REQUEST, request, sizeof(CTL_REQUEST), request,
                           sizeof(CTL_REQUEST), &returned, NULL)
               ? TRUE
               : FALSE;
}

BOOL DeviceList::Send(CTL_REQUEST* request)
{
    // Rejects an empty table, a Current outside the filled slots and an empty slot. Right after
    // opening two devices Count and Current are both 2, so requests return FALSE until Select
    // moves Current to 0 or 1.
    if (Count <= 0 || Count > MAX_CONTROL_DEVICES || Current < 0 || Current >= Count ||
        Handles[Current] == NULL) {
        return FALSE;
    }
    return SendTo(Handles[Current], request);
}

// Returns the number of devices kept, 0 if there are none. Accepted handles are packed from slot 0
// in the order of enumeration.
int DeviceList::OpenDevices(const GUID& guid, ULONG major, ULONG minor)
{
    Count = 0;
    Current = 0;
    HDEVINFO set = SetupDiGetClassDevsW(&guid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // index counts the interfaces seen and Count those accepted. If interface 0 is turned down and
    // interface 1 matches, the latter lands in slot 0.
    for (DWORD index = 0; Count < MAX_CONTROL_DEVICES; index++) {
        SP_DEVICE_INTERFACE_DATA data;
        memset(&data, 0, sizeof(data));
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(set, NULL, &guid, index, &data)) {
            break;
        }
        DWORD required = 0;
        // This call has no buffer and is expected to fail; it is made for the size in bytes that
        // the variable-length device path needs.
        SetupDiGetDeviceInterfaceDetailW(set, &data, NULL, 0, &required, NULL);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            break;
        }
        PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_W)malloc(required);
        if (detail == NULL) {
            break;
        }
        // cbSize must be the size of the fixed structure, not of the block allocated; SetupAPI
        // rejects the call otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, NULL, NULL)) {
            free(detail);
            break;
        }
        HANDLE device = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        // The slot is filled only after the version matches, so a device that fails to open or
        // answers differently leaves it NULL for the next one.
        Handles[Current] = NULL;
        if (device != INVALID_HANDLE_VALUE && device != NULL) {
            CTL_REQUEST request;
            InitRequest(&request, CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION);
            // 0xFF is put in first so that a reply that leaves these fields untouched does not
            // pass for a version such as 1.0, whose minor number is zero.
            request.Major = 0xFF;
            request.Minor = 0xFF;
            if (SendTo(device, &request) && request.Major == major && request.Minor == minor) {
                Handles[Current] = device;
                Current++;
                Count++;
            } else {
                CloseHandle(device);
            }
        }
        free(detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    return Count;
}

int DeviceList::EnsureOpen()
{
    // Devices already open are kept as they are. When none was found Count stays 0, so the next
    // call searches again.
    if (Count == 0) {
        Count = OpenDevices(GUID_CONTROL_INTERFACE, 1, 0);
    }
    return Count;
}

// Callers number devices in the reverse of slot order. With three open, device 0 is slot 2 and
// device 2 is slot 0; a number out of range falls back to slot 2, the same as device 0.
void DeviceList::Select(int device)
{
    if (device >= 0 && device < Count) {
        Current = Count - 1 - device;
    } else {
        Current = Count - 1;
    }
}

int DeviceList::GetSelection() const
{
    // The inverse of Select's mapping: with three open, slot 2 gives 0. With an empty table and
    // Current at 0 it gives -1.
    return Count - 1 - Current;
}

void DeviceList::CloseDevices()
{
    // Count must keep its value during the loop, since Select computes the slot from it. With two
    // devices the slots are closed in the order 1, 0.
    int count = Count;
    for (int device = 0; device < count && device < MAX_CONTROL_DEVICES; device++) {
        Select(device);
        if (Current >= 0 && Current < MAX_CONTROL_DEVICES && Handles[Current] != NULL) {
            CloseHandle(Handles[Current]);
            Handles[Current] = NULL;
        }
    }
    Count = 0;
    Current = 0;
}

void DeviceList::OnOpened(int count) {}
void DeviceList::OnClosing() {}
void DeviceList::OnSelected(int device) {}
void DeviceList::OnRequestSent(ULONG group, ULONG command) {}
void DeviceList::OnRequestFailed(ULONG group, ULONG command) {}

// ---------------------------------------------------------------------------------------------
// Driver group

int DeviceList::CheckInterfaceVersion(ULONG major, ULONG minor)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION);
    request.Major = 0xFF;
    request.Minor = 0xFF;
    // A request that fails gives 0, just as a different version does.
    return Send(&request) && request.Major == major && request.Minor == minor ? 1 : 0;
}

// The answer comes back in Param1C, which is zero if no device is selected; the success of the
// request is not reported.
ULONG DeviceList::GetValue(ULONG a, ULONG b, ULONG c, ULONG d)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_DRIVER, CTL_DRV_GET_VALUE);
    request.Param28 = a;
    request.Param18 = b;
    request.Param20 = c;
    request.Param24 = d;
    Send(&request);
    return request.Param1C;
}

BOOL DeviceList::SetValue(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_DRIVER, CTL_DRV_SET_VALUE);
    request.Param28 = a;
    request.Param18 = b;
    // The third argument goes into Param1C, the field GetValue reads its answer from. The
    // arguments after it are thus shifted by one: d and e here take the places of c and d there.
    request.Param1C = c;
    request.Param20 = d;
    request.Param24 = e;
    return Send(&request);
}

int DeviceList::GetRevision(ULONG* major, ULONG* minor)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_DRIVER, CTL_DRV_GET_REVISION);
    request.Major = 0xFF;
    request.Minor = 0xFF;
    // On failure the caller's variables are left as they were.
    if (!Send(&request)) {
        return 0;
    }
    *major = request.Major;
    *minor = request.Minor;
    return 1;
}

ULONG DeviceList::DrvReserved8()
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_DRIVER, CTL_DRV_RESERVED_8);
    Send(&request);
    return request.Param0C;
}

// The handles in the table stay open; closing them is left to CloseDevices.
BOOL DeviceList::UnloadDriver()
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_DRIVER, CTL_DRV_UNLOAD);
    return Send(&request);
}

// ---------------------------------------------------------------------------------------------
// ASIO group

BOOL DeviceList::SetSwitchEvent(HANDLE event)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_SET_SWITCH_EVENT);
    request.SwitchEvent = HandleValue(event);
    return Send(&request);
}

BOOL DeviceList::SetSampleRate(ULONG rate)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_SET_SAMPLE_RATE);
    request.AsioSampleRate = rate;
    return Send(&request);
}

BOOL DeviceList::SetChannelBuffer(ULONG direction, ULONG channel, ULONG half, PVOID address)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_SET_CHANNEL_BUFFER);
    request.BufferDirection = direction;
    request.BufferChannel = channel;
    request.BufferHalf = half;
    request.HostAddress = PointerValue(address);
    request.BufferStride = 1;
    return Send(&request);
}

// StartFlag carries the request in and the answer out. If Send refuses, the caller gets its own
// start value back.
ULONG DeviceList::StartStopPacked(ULONG mask, ULONG start)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_START_STOP_PACKED);
    request.PackedMask = mask;
    request.StartFlag = start;
    Send(&request);
    return request.StartFlag;
}

BOOL DeviceList::AllocSharedBuffer(PVOID* address, ULONG size)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER);
    request.SharedBufferSize = size;
    // What is sent is the address of the caller's pointer variable, not the pointer in it. No
    // result is copied back here, unlike in MapStatusBlock, so the variable must stay valid during
    // the call.
    request.SharedBufferResult = PointerValue(address);
    return Send(&request);
}

BOOL DeviceList::AsioReserved6(ULONG flag, ULONG64* a, ULONG64* b)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_RESERVED_6);
    request.Param0C = flag;
    PUCHAR raw = (PUCHAR)&request;
    // The two values are placed by byte offset, a at 0x68 and b at 0x60, and are both input and
    // output. They are copied back whatever Send returns, so a refused request leaves them
    // unchanged.
    memcpy(raw + 0x68, a, sizeof(ULONG64));
    memcpy(raw + 0x60, b, sizeof(ULONG64));
    BOOL result = Send(&request);
    memcpy(a, raw + 0x68, sizeof(ULONG64));
    memcpy(b, raw + 0x60, sizeof(ULONG64));
    return result;
}

ULONG DeviceList::StartStop(ULONG outMask, ULONG inMask, ULONG start)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
    request.OutputMask = outMask;
    request.InputMask = inMask;
    request.StartFlag = start;
    Send(&request);
    return request.StartFlag;
}

BOOL DeviceList::RunEngine(ULONG run)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_RUN_ENGINE);
    request.StartFlag = run;
    return Send(&request);
}

ULONG DeviceList::QueryBusy()
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_QUERY_BUSY);
    // Zero is also what the caller gets when there is no device to ask.
    request.StartFlag = 0;
    Send(&request);
    return request.StartFlag;
}

BOOL DeviceList::OutputReady(ULONG half, ULONG mode)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_OUTPUT_READY);
    request.OutputHalf = half;
    request.OutputMode = mode;
    return Send(&request);
}

ULONG DeviceList::AsioReserved11()
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_RESERVED_11);
    Send(&request);
    return request.StartFlag;
}

// mapping and address are read before the request and written after it, so both must be
// initialised. The write-back happens on failure too, whereas MapStatusBlock leaves them alone
// then.
BOOL DeviceList::MapAsioStatusBlock(ULONG flag, ULONG64* mapping, PCTL_STATUS_BLOCK* address)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_ASIO, CTL_ASIO_MAP_STATUS_BLOCK);
    request.MapFlag = flag;
    request.StatusBlockAddress = PointerValue(*address);
    request.MappingHandle = *mapping;
    BOOL result = Send(&request);
    *address = (PCTL_STATUS_BLOCK)(ULONG_PTR)request.StatusBlockAddress;
    *mapping = request.MappingHandle;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Panel group

BOOL DeviceList::GetSettings(PCTL_MIXER_SETTINGS settings)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_GET_SETTINGS);
    // Only the address of the settings travels in the request, so the structure must stay valid
    // until Send returns. The set, save and load calls pass it the same way and differ just in the
    // command.
    request.SettingsBuffer = PointerValue(settings);
    return Send(&request);
}

BOOL DeviceList::SetSettings(PCTL_MIXER_SETTINGS settings)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_SET_SETTINGS);
    request.SettingsBuffer = PointerValue(settings);
    return Send(&request);
}

BOOL DeviceList::MapStatusBlock(ULONG flag, ULONG64* mapping, PCTL_STATUS_BLOCK* address)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_MAP_STATUS_BLOCK);
    request.MapFlag = flag;
    request.StatusBlockAddress = PointerValue(*address);
    request.MappingHandle = *mapping;
    // The caller's mapping and address change only when the request succeeds.
    if (!Send(&request)) {
        return FALSE;
    }
    *address = (PCTL_STATUS_BLOCK)(ULONG_PTR)request.StatusBlockAddress;
    *mapping = request.MappingHandle;
    return TRUE;
}

BOOL DeviceList::SetBufferSize(ULONG samples, ULONG refuseWhileStreaming)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_SET_BUFFER_SIZE);
    request.BufferSize = samples;
    request.RefuseIfBusy = refuseWhileStreaming;
    return Send(&request);
}

// Returns 0 when no device is selected.
ULONG DeviceList::GetBufferSize()
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_GET_BUFFER_SIZE);
    Send(&request);
    return request.BufferSize;
}

BOOL DeviceList::PanelReserved6(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_RESERVED_6);
    request.Param30 = a;
    request.Param34 = b;
    request.Param38 = c;
    request.Param3C = d;
    request.Param40 = e;
    request.Param44 = f;
    return Send(&request);
}

// The command comes from the caller, so one method can serve several panel commands; it must be
// one that takes its handle in NotifyEvent.
BOOL DeviceList::SetNotifyEvent(HANDLE event, ULONG command)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, command);
    request.NotifyEvent = HandleValue(event);
    return Send(&request);
}

BOOL DeviceList::PanelReserved8()
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_RESERVED_8);
    return Send(&request);
}

BOOL DeviceList::SetAndSaveSettings(PCTL_MIXER_SETTINGS settings)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_SAVE_SETTINGS);
    request.SettingsBuffer = PointerValue(settings);
    return Send(&request);
}

ULONG DeviceList::GetActiveClient()
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_GET_ACTIVE_CLIENT);
    Send(&request);
    return request.ActiveClient;
}

ULONG DeviceList::PanelReserved11(ULONG a, ULONG b, ULONG c)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_RESERVED_11);
    request.Param54 = a;
    request.Param58 = b;
    request.Param5C = c;
    Send(&request);
    // The answer has a field of its own, just below the three inputs, and is zero if the request
    // was not sent.
    return request.Param50;
}

ULONG DeviceList::PanelReserved18(ULONG a, ULONG b, ULONG c)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_RESERVED_18);
    request.Param0C = a;
    request.Param10 = b;
    request.Param14 = c;
    Send(&request);
    return request.Param18;
}

BOOL DeviceList::LoadSettings(PCTL_MIXER_SETTINGS settings)
{
    CTL_REQUEST request;
    InitRequest(&request, CTL_GROUP_PANEL, CTL_PANEL_LOAD_SETTINGS);
    request.SettingsBuffer = PointerValue(settings);
    return Send(&request);
}
