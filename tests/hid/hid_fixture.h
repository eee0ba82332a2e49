// A machine whose HID class binds the HID interfaces of what is plugged in, the J62 with its
// driver, further devices beside it (the distractors the panel must not take), and the panel as
// a user process of its own that drives the HID channel.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <windows.h>

#include "hid_channel.h"
#include "machine.h"
#include "user/hid_class.h"
#include "user_process.h"

namespace hidtest {

using Bytes = std::array<BYTE, 8>;

inline hwmodel::J62Config Variant(uint16_t vendorId, uint16_t productId) {
    hwmodel::J62Config c;
    c.vendorId = vendorId;
    c.productId = productId;
    return c;
}

// The devices the matching must pass over.
constexpr uint16_t kOtherVendor = 0x0B0E;
inline hwmodel::J62Config OtherVendorDevice() { return Variant(kOtherVendor, J62_PRODUCT_ID_E1); }
inline hwmodel::J62Config FormerVendorE3() { return Variant(J62_VENDOR_ID_FORMER, 0x00E3); }
inline hwmodel::J62Config CurrentVendor21() { return Variant(J62_VENDOR_ID_CURRENT, 0x0021); }

class HidTest : public testing::Test {
public:
    // What the panel process holds: handles, heap blocks; and device information sets and
    // preparsed data machine-wide.
    struct Holdings {
        size_t handles, heap, infoSets, preparsed;
        bool operator==(const Holdings&) const = default;
    };

protected:
    void SetUp() override {
        j62sim::MachineOptions options;
        options.HidClass = true;
        machine_ = std::make_unique<j62sim::Machine>(options);
        machine_->InstallPackage();
    }
    void TearDown() override {
        if (panel_) {
            panel_.Run([] { HidShutdown(); });
            panel_.Exit();
        }
        machine_.reset();
    }

    j62sim::Machine& machine() { return *machine_; }
    hwmodel::J62Model& PlugJ62(const hwmodel::J62Config& config = {}) { return machine_->PlugJ62(config); }
    hwmodel::J62Model& Plug(const hwmodel::J62Config& config) { return machine_->PlugDevice(config); }

    j62sim::UserProcess& panel() {
        if (!panel_) panel_ = j62sim::StartProcess("J62Pan");
        return panel_;
    }
    // Runs fn on a thread of the panel's process and returns its result.
    template <class F>
    auto InPanel(F fn) {
        decltype(fn()) result{};
        panel().Run([&] { result = fn(); });
        return result;
    }
    void InPanelDo(const std::function<void()>& fn) { panel().Run(fn); }

    // The collection of a device's HID interface (by vendor and product ID).
    winsim::hid::CollectionInfo Collection(uint16_t vendorId, uint16_t productId) {
        for (const auto& c : winsim::hid::Collections())
            if (c.VendorId == vendorId && c.ProductId == productId && !c.Removed) return c;
        return {};
    }
    Holdings Held() {
        return {panel().HandleCount(), winsim::user::HeapBlocks(panel().Get()), winsim::user::OpenDeviceInfoSets(),
                winsim::hid::LivePreparsedData()};
    }

    // Output reports the device received, in order.
    static std::vector<hwmodel::HidRecord> Outputs(const hwmodel::J62Model& m) {
        std::vector<hwmodel::HidRecord> out;
        for (const auto& r : m.HidReports())
            if (r.output) out.push_back(r);
        return out;
    }

    std::unique_ptr<j62sim::Machine> machine_;
    j62sim::UserProcess panel_;
};

inline std::ostream& operator<<(std::ostream& os, const HidTest::Holdings& h) {
    return os << "{handles " << h.handles << ", heap " << h.heap << ", info sets " << h.infoSets << ", preparsed "
              << h.preparsed << "}";
}

} // namespace hidtest
