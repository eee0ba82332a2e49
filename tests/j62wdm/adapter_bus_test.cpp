// J62WDM on a device whose bus driver does not answer the direct-call interface query: the
// start fails with the query's status and no subdevice is registered.
#include "kernel_test_support.h"
#include "machine.h"
#include "portcls/portcls_machine.h"

namespace {

class AdapterWithoutInterfaceTest : public kerneltest::MachineTest {};

TEST_F(AdapterWithoutInterfaceTest, AnUnansweredQueryFailsTheStartWithNothingRegistered)
{
    winsim::portcls::ClearHistory();
    winsim::pnp::Service service;
    service.Name = L"J62WDM";
    service.ImagePath = j62sim::ImagePath("J62WDM");
    service.HardwareIds = {L"TEST\\NOINTERFACE"};
    winsim::pnp::InstallService(service);
    PDEVICE_OBJECT pdo = kerneltest::PlugTestDevice(L"TEST\\NOINTERFACE");
    ASSERT_TRUE(winsim::pnp::WaitIdle());
    winsim::pnp::DeviceInfo info;
    ASSERT_TRUE(winsim::pnp::FindDevice(pdo, &info));
    EXPECT_EQ(winsim::pnp::DeviceState::StartFailed, info.State);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, info.Problem);
    EXPECT_EQ(std::vector<std::string>{"StartDevice -> 0xC00000BB"}, winsim::portcls::History());
    EXPECT_TRUE(winsim::portcls::Subdevices().empty());
    kerneltest::UnplugTestDevice(pdo);
    ASSERT_TRUE(winsim::pnp::WaitIdle());
}

} // namespace
