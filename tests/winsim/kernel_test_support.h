// Helpers of the kernel tests: a booted machine per test, a bus driver that plugs test PDOs
// into the PnP manager, and the WSTEST function driver's image and service.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/winsim_kernel.h"

namespace kerneltest {

// Boots a machine (virtual time) for each test and shuts it down after it.
class MachineTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A bus driver built into the machine whose PDOs answer QUERY_ID with the given IDs (the query
// for the hardware IDs fails with hardwareIdStatus when that is an error).
PDEVICE_OBJECT PlugTestDevice(const std::wstring& hardwareId, const std::wstring& instanceId = L"1",
                              NTSTATUS hardwareIdStatus = STATUS_SUCCESS);
void UnplugTestDevice(PDEVICE_OBJECT pdo);

// Installs WSTEST for the given hardware IDs; parameters become DWORD values of its
// service key's "Parameters" subkey (read by its DriverEntry).
void InstallTestDriver(const std::vector<std::wstring>& hardwareIds,
                       const std::vector<std::pair<std::wstring, ULONG>>& parameters = {});

// Debug log lines that begin with prefix, in order.
std::vector<std::string> LogLines(const std::string& prefix);
// PnP history lines that mention text.
std::vector<std::string> HistoryLines(const std::string& text);

// What the test bus saw: for each PnP request to one of its PDOs, the minor function and the
// IoStatus.Status it arrived with; and the capabilities block of the last QUERY_CAPABILITIES
// as it arrived.
struct BusRequest {
    UCHAR minor;
    NTSTATUS arrivedWith;
};
std::vector<BusRequest> BusRequests();
DEVICE_CAPABILITIES LastCapabilitiesAsSent();

// A driver object built into the machine whose device objects the IRP tests stack up.
PDRIVER_OBJECT TestDriverObject();

} // namespace kerneltest
