// DeviceList: the user-mode side of the J62's control IOCTL. It finds the device interfaces of
// GUID_CONTROL_INTERFACE, opens each, keeps those whose driver speaks the expected protocol
// version, and sends IOCTL_CONTROL_REQUEST to the selected device. Shared by the control panel
// and the ASIO driver.
#pragma once
#include "j62_control.h"
#include "j62_settings.h"

#define MAX_CONTROL_DEVICES 8

class DeviceList {
public:
    DeviceList();

    // Life cycle.
    int OpenDevices(const GUID& guid, ULONG major, ULONG minor);
    int EnsureOpen();
    void Select(int device);
    int GetSelection() const;
    void CloseDevices();

    // Notification points around opening and closing; they do nothing.
    void OnOpened(int count);
    void OnClosing();
    void OnSelected(int device);
    void OnRequestSent(ULONG group, ULONG command);
    void OnRequestFailed(ULONG group, ULONG command);

    // Driver group.
    int CheckInterfaceVersion(ULONG major, ULONG minor);
    ULONG GetValue(ULONG a, ULONG b, ULONG c, ULONG d);
    BOOL SetValue(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e);
    int GetRevision(ULONG* major, ULONG* minor);
    ULONG DrvReserved8();
    BOOL UnloadDriver();

    // ASIO group.
    BOOL SetSwitchEvent(HANDLE event);
    BOOL SetSampleRate(ULONG rate);
    BOOL SetChannelBuffer(ULONG direction, ULONG channel, ULONG half, PVOID address);
    ULONG StartStopPacked(ULONG mask, ULONG start);
    BOOL AllocSharedBuffer(PVOID* address, ULONG size);
    BOOL AsioReserved6(ULONG flag, ULONG64* a, ULONG64* b);
    ULONG StartStop(ULONG outMask, ULONG inMask, ULONG start);
    BOOL RunEngine(ULONG run);
    ULONG QueryBusy();
    BOOL OutputReady(ULONG half, ULONG mode);
    ULONG AsioReserved11();
    BOOL MapAsioStatusBlock(ULONG flag, ULONG64* mapping, PCTL_STATUS_BLOCK* address);

    // Panel group.
    BOOL GetSettings(PCTL_MIXER_SETTINGS settings);
    BOOL SetSettings(PCTL_MIXER_SETTINGS settings);
    BOOL MapStatusBlock(ULONG flag, ULONG64* mapping, PCTL_STATUS_BLOCK* address);
    BOOL SetBufferSize(ULONG samples, ULONG refuseWhileStreaming);
    ULONG GetBufferSize();
    BOOL PanelReserved6(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f);
    BOOL SetNotifyEvent(HANDLE event, ULONG command);
    BOOL PanelReserved8();
    BOOL SetAndSaveSettings(PCTL_MIXER_SETTINGS settings);
    ULONG GetActiveClient();
    ULONG PanelReserved11(ULONG a, ULONG b, ULONG c);
    ULONG PanelReserved18(ULONG a, ULONG b, ULONG c);
    BOOL LoadSettings(PCTL_MIXER_SETTINGS settings);

    // The record: kept handles in enumeration order, their count, the selected slot.
    HANDLE Handles[MAX_CONTROL_DEVICES];
    int Count;
    int Current;

private:
    // Sends one request to the handle in slot Current; FALSE without a valid selection.
    BOOL Send(CTL_REQUEST* request);
    static BOOL SendTo(HANDLE device, CTL_REQUEST* request);
};
