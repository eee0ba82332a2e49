// A machine with the J62 plugged in and user processes that talk to it through the control
// IOCTL: the panel and an ASIO host as separate processes, requests built as the senders build
// them, and the few kernel-side steps a test needs (PnP requests to reach the PnP states).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>

#include <wdm.h>
#include <windows.h>
#include <setupapi.h>

#include <memory>
#include <string>
#include <vector>

#include "device_list.h"
#include "machine.h"
#include "user_process.h"

namespace controltest {

constexpr ULONG kCtlCode = IOCTL_CONTROL_REQUEST;

class ControlTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    j62sim::Machine& machine() { return *machine_; }
    hwmodel::J62Model& j62() { return *machine_->J62(); }
    // The settings blob the driver keeps in the "Mixer" value of the device's driver key.
    bool StoredSettings(CTL_MIXER_SETTINGS* settings);

    std::unique_ptr<j62sim::Machine> machine_;
};

// On a user thread: the path of the first present control interface, and a handle to it.
std::u16string FirstControlPath();
HANDLE OpenControl();

// A zero-filled request record as DeviceList builds it.
CTL_REQUEST Request(ULONG group, ULONG command);
// Sends it as input and output (lengths 128 by default); TRUE on success. GetLastError() holds
// the Win32 error of a failure.
BOOL Send(HANDLE device, CTL_REQUEST* request, DWORD inLength = sizeof(CTL_REQUEST),
          DWORD outLength = sizeof(CTL_REQUEST), DWORD* returned = nullptr);

// A PnP request sent from a machine thread to the top of the device's stack, as the PnP manager
// sends it (for the PnP states a test wants the function device in).
// In an ASIO host's process: allocates an 8192-byte shared buffer and registers halves 0 and 1
// of channel 0 in the given direction at its two pages (stride 1); FALSE when a request fails.
// *base, when given, receives the buffer's address in the host.
BOOL AllocSharedHalves(HANDLE device, ULONG direction, ULONG64* base = nullptr);

NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor);

// A device-control request from kernel mode to a device object (another driver's view).
NTSTATUS SendKernelControl(PDEVICE_OBJECT device, CTL_REQUEST* request);

// Debug log lines that contain text.
std::vector<std::string> LogLines(const std::string& text);

} // namespace controltest
