// Test fixtures for stories told through the simulated machine: a machine with the J62 driver
// package installed, and one with the J62 plugged in as well.
//
//   TEST_F(J62Test, TheDriverStartsTheDevice) {
//       EXPECT_EQ(winsim::pnp::DeviceState::Started, machine().J62State());
//       EXPECT_EQ(1, j62().Configuration());
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace j62test {

// A booted machine with the package installed; nothing plugged in.
class MachineTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    j62sim::Machine& machine() { return *machine_; }
    // Shuts the machine down (with its leak checks) and boots it again on the same registry,
    // with the package installed; what was plugged in is not.
    void Reboot();
    // Debug log lines containing text.
    std::vector<std::string> LogLinesWith(const std::string& text) const;

private:
    std::unique_ptr<j62sim::Machine> machine_;
};

// The same, with a J62 of the given configuration plugged in and its driver started.
class J62Test : public MachineTest {
protected:
    void SetUp() override;
    // The configuration to plug in; override to plug another variant.
    virtual hwmodel::J62Config Config() const { return {}; }

    hwmodel::J62Model& j62() { return *machine().J62(); }
};

} // namespace j62test
