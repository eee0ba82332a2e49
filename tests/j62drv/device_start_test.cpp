// Starting the device: the driver's entry, the descriptor walk over the variants of the
// hardware, and starts that fail (allocation failures, stalled requests), which must leave no
// enabled interface and no pool behind.
#include <regex>

#include "driver_probe.h"
#include "param_names.h"

namespace drvtest {
namespace {

using winsim::pnp::DeviceState;

class DeviceStart : public j62test::MachineTest {
protected:
    // Plugs a J62 of the given variant; true when its driver started.
    bool Plug(const hwmodel::J62Config& config = {})
    {
        machine().PlugJ62(config);
        return machine().J62State() == DeviceState::Started;
    }
    // After a start that failed: the stack is gone and the driver unloaded with nothing left.
    void ExpectNothingLeft()
    {
        EXPECT_EQ(0u, EnabledControlInterfaces());
        EXPECT_EQ(0u, DriverBlocks());
        EXPECT_EQ(1u, LogLinesWith("Cntr DriverUnload").size());
    }
};

TEST_F(DeviceStart, DriverEntryPrintsTheBuildBanner)
{
    ASSERT_TRUE(Plug());
    auto banner = LogLinesWith("[ Built version - ");
    ASSERT_EQ(1u, banner.size()) << "DriverEntry runs once";
    std::regex form(R"(\[ Built version - [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} \]-{34}\n?)");
    EXPECT_TRUE(std::regex_match(banner[0], form)) << banner[0];
}

TEST_F(DeviceStart, DriverEntryRefusesASystemBelowWdm6)
{
    winsim::SetWdmVersion(5, 0x30);
    EXPECT_FALSE(Plug());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, machine().J62Problem());
    EXPECT_EQ(0u, EnabledControlInterfaces());
    winsim::SetWdmVersion(6, 0x30);
}

// The format walk: what the streaming interfaces' descriptors say decides whether the engine's
// fixed layout (at most 6 playback and 4 capture channels of 16 bits) can serve the device.
struct VariantCase {
    const char* name;
    hwmodel::J62Config config;
    bool starts;
    ULONG descOut, descIn; // when it starts
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

hwmodel::J62Config Variant(void (*change)(hwmodel::J62Config&))
{
    hwmodel::J62Config config;
    change(config);
    return config;
}

const VariantCase kVariants[] = {
    {"J62", {}, true, 6, 4},
    {"TwoOutputs", Variant([](hwmodel::J62Config& c) { c.outChannels = 2; }), true, 2, 4},
    {"FormatTypeIII", Variant([](hwmodel::J62Config& c) { c.captureFormatType = 3; }), true, 6, 4},
    {"EightOutputs", Variant([](hwmodel::J62Config& c) { c.outChannels = 8; }), false, 0, 0},
    {"SixInputs", Variant([](hwmodel::J62Config& c) { c.inChannels = 6; }), false, 0, 0},
    {"TwentyFourBits", Variant([](hwmodel::J62Config& c) { c.bitResolution = 24; }), false, 0, 0},
    {"FormatTypeII", Variant([](hwmodel::J62Config& c) { c.playbackFormatType = 2; }), false, 0, 0},
    {"LengthPastTheEnd", Variant([](hwmodel::J62Config& c) { c.defect = hwmodel::DescriptorDefect::LengthPastEnd; }),
     false, 0, 0},
    {"PlaybackFormatPastTheEnd",
     Variant([](hwmodel::J62Config& c) {
         c.defect = hwmodel::DescriptorDefect::LengthPastEnd;
         c.defectSpot = hwmodel::DefectSpot::PlaybackFormat;
     }),
     false, 0, 0},
    {"ZeroLengthBeforeTheCaptureFormat",
     Variant([](hwmodel::J62Config& c) {
         c.defect = hwmodel::DescriptorDefect::ZeroLength;
         c.defectSpot = hwmodel::DefectSpot::CaptureFormat;
     }),
     false, 0, 0},
    {"ZeroLengthCaptureEndpoint",
     Variant([](hwmodel::J62Config& c) {
         c.defect = hwmodel::DescriptorDefect::ZeroLength;
         c.defectSpot = hwmodel::DefectSpot::CaptureEndpoint;
     }),
     false, 0, 0},
};

class DescriptorWalk : public DeviceStart, public testing::WithParamInterface<VariantCase> {};

TEST_P(DescriptorWalk, StartsOnlyWhatTheFixedLayoutServes)
{
    const VariantCase& c = GetParam();
    bool started = Plug(c.config);
    ASSERT_EQ(c.starts, started) << "problem 0x" << std::hex << (unsigned)machine().J62Problem();
    if (started) {
        CUsbCommon* usb = ExtOf(machine().J62Pdo())->Core->Usb;
        EXPECT_EQ(c.descOut, usb->DescOutChannels);
        EXPECT_EQ(c.descIn, usb->DescInChannels);
        EXPECT_EQ(6u, usb->OutChannels) << "at 44100 Hz the engine streams six outputs";
        EXPECT_EQ(2u, usb->OutBytesPerSample);
        EXPECT_EQ(2u, usb->InBytesPerSample);
        EXPECT_EQ(1, machine().J62()->Configuration());
    } else {
        EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, machine().J62Problem());
        EXPECT_EQ(0, machine().J62()->Configuration()) << "a refused device is not configured";
        ExpectNothingLeft();
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, DescriptorWalk, testing::ValuesIn(kVariants), j62test::ReadableName());

// Requests of the start that the device stalls.
struct StallCase {
    const char* name;
    hwmodel::RequestMatcher match;
    int count;        // stalls before the device answers again
    bool starts;
    size_t attempts;  // requests matching that reached the device
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

hwmodel::RequestMatcher GetDescriptor(uint16_t wValue)
{
    hwmodel::RequestMatcher m;
    m.bmRequestType = 0x80;
    m.bRequest = 0x06;
    m.wValue = wValue;
    return m;
}

hwmodel::RequestMatcher SetConfiguration()
{
    hwmodel::RequestMatcher m;
    m.bmRequestType = 0x00;
    m.bRequest = 0x09;
    m.wValue = 1; // the configuration, not the unconfiguring request of the release
    return m;
}

const StallCase kStalls[] = {
    {"DeviceDescriptor", GetDescriptor(0x0100), hwmodel::kAlways, false, 3},
    {"DeviceDescriptorTwice", GetDescriptor(0x0100), 2, true, 3},
    {"ConfigurationDescriptor", GetDescriptor(0x0200), hwmodel::kAlways, false, 3},
    {"ManufacturerString", GetDescriptor(0x0301), hwmodel::kAlways, false, 3},
    {"ProductString", GetDescriptor(0x0302), hwmodel::kAlways, false, 3},
    {"SetConfiguration", SetConfiguration(), hwmodel::kAlways, false, 1},
};

class StalledStart : public DeviceStart, public testing::WithParamInterface<StallCase> {};

TEST_P(StalledStart, RetriesDescriptorsAndLeavesNothingWhenItFails)
{
    const StallCase& c = GetParam();
    hwmodel::J62Config config;
    config.requestFaults.push_back({c.match, winsim::usb::UsbResult::Stall, c.count});
    bool started = Plug(config);
    EXPECT_EQ(c.starts, started);
    size_t attempts = machine().J62()->RequestsMatching(c.match).size();
    if (started) {
        EXPECT_EQ(c.attempts, attempts);
    } else {
        EXPECT_EQ(c.attempts, attempts);
        EXPECT_EQ(STATUS_UNSUCCESSFUL, machine().J62Problem()) << "a stall is an unsuccessful request";
        ExpectNothingLeft();
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, StalledStart, testing::ValuesIn(kStalls), j62test::ReadableName());

// Allocations of the start that fail: every tagged block of the core.
class TaggedAllocationFailure : public DeviceStart, public testing::WithParamInterface<ULONG> {};

TEST_P(TaggedAllocationFailure, FailsTheStartWithInsufficientResources)
{
    winsim::pool::FailAllocationsWithTag(GetParam(), 1);
    EXPECT_FALSE(Plug());
    winsim::pool::ClearFailures();
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, machine().J62Problem());
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Tags, TaggedAllocationFailure, testing::Values(TAG_CORE, TAG_ENGINE, TAG_AUDIO),
                         [](const testing::TestParamInfo<ULONG>& info) { return winsim::pool::TagName(info.param); });

// Every allocation of the plug-in, one at a time: whatever fails, the device either runs with
// its interface or is gone without a trace (the machine's teardown checks the ledger too).
TEST(DeviceStartSweep, AnyFailedAllocationLeavesAStartedDeviceOrNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int failedStarts = 0;
    for (uint64_t n = 1;; n++) {
        j62sim::Machine machine;
        machine.InstallPackage();
        uint64_t before = winsim::pool::TotalAllocations();
        winsim::pool::FailNthAllocation(n);
        machine.PlugJ62();
        bool reached = winsim::pool::TotalAllocations() - before >= n;
        winsim::pool::ClearFailures();
        if (machine.J62State() == DeviceState::Started) {
            PFDO_EXTENSION ext = ExtOf(machine.J62Pdo());
            EXPECT_NE(nullptr, ext->Core) << "allocation " << n;
            EXPECT_EQ(1u, EnabledControlInterfaces()) << "allocation " << n;
        } else {
            failedStarts++;
            EXPECT_EQ(0u, EnabledControlInterfaces()) << "allocation " << n;
            EXPECT_EQ(0u, DriverBlocks()) << "allocation " << n;
        }
        if (!reached) {
            RecordProperty("allocations", (int)n);
            break;
        }
        ASSERT_LT(n, 2000u) << "the plug-in never stops allocating";
    }
    EXPECT_GT(failedStarts, 0);
}

} // namespace
} // namespace drvtest
