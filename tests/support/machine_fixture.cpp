/*
 * Gives each test a simulated machine of its own with the driver package installed; J62Test then
 * plugs the device in and checks that it started.
 */
#include "machine_fixture.h"

namespace j62test {

void MachineTest::SetUp() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    machine_ = std::make_unique<j62sim::Machine>();
    machine_->InstallPackage();
}

void MachineTest::TearDown() { machine_.reset(); }

void MachineTest::Reboot() {
    j62sim::MachineOptions options;
    options.Hive = machine_->Hive();
    // The hive is taken before this reset empties machine_, and the reset comes first so that two
    // machines never exist at once.
    machine_.reset();
    machine_ = std::make_unique<j62sim::Machine>(options);
    machine_->InstallPackage();
}

std::vector<std::string> MachineTest::LogLinesWith(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& line : machine_->DebugLog())
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

void J62Test::SetUp() {
    MachineTest::SetUp();
    machine().PlugJ62(Config());
    ASSERT_EQ(winsim::pnp::DeviceState::Started, machine().J62State())
        << "the J62's driver did not start (status 0x" << std::hex << (unsigned)machine().J62Problem() << ")";
}

} // namespace j62test
