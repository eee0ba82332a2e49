// The Feature Unit requests: from a strip step or mute value to the bytes on the bus and the
// device's state, for each unit and channel; levels outside a unit's range are clamped, never
// wrapped; a request the device refuses is reported, with a line in the debug log.
#include <cstdint>

#include "settings_fixture.h"

namespace settingstest {
namespace {

enum class Fn { InputGain, TrimVolume, TrimMute, OutputVolume, OutputMute };

struct EncodingCase {
    const char* name;
    Fn fn;
    LONG c;     // channel index given to the routine
    LONG value; // step or mute value
    uint16_t wValue, wIndex;
    std::vector<uint8_t> data;
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

NTSTATUS Call(CUsbCommon* usb, Fn fn, LONG c, LONG value)
{
    switch (fn) {
    case Fn::InputGain: return usb->SetInputGain(c, value);
    case Fn::TrimVolume: return usb->SetTrimVolume(c, value);
    case Fn::TrimMute: return usb->SetTrimMute(c, value);
    case Fn::OutputVolume: return usb->SetOutputVolume(c, value);
    case Fn::OutputMute: return usb->SetOutputMute(c, value);
    }
    return STATUS_UNSUCCESSFUL;
}

const EncodingCase kEncodings[] = {
    // Feature Unit 5, input gain: +1.5 dB a step, 0 .. +48 dB.
    {"Gain1Step1", Fn::InputGain, 0, 1, 0x0201, 0x0500, {0x80, 0x01}},
    {"Gain2Step2", Fn::InputGain, 1, 2, 0x0202, 0x0500, {0x00, 0x03}},
    {"Gain4Step8", Fn::InputGain, 3, 8, 0x0204, 0x0500, {0x00, 0x0C}},
    {"GainTopStep32", Fn::InputGain, 2, 32, 0x0203, 0x0500, {0x00, 0x30}},
    {"GainAboveTheTopIsClamped", Fn::InputGain, 0, 33, 0x0201, 0x0500, {0x00, 0x30}},
    {"GainThatWouldWrapIsClamped", Fn::InputGain, 0, 100, 0x0201, 0x0500, {0x00, 0x30}},
    {"NegativeGainIsClamped", Fn::InputGain, 0, -3, 0x0201, 0x0500, {0x00, 0x00}},
    // Feature Unit 8, monitor level: +12 dB less 1.5 dB a step, down to -96 dB.
    {"Monitor1Step0", Fn::TrimVolume, 0, 0, 0x0201, 0x0800, {0x00, 0x0C}},
    {"Monitor2Step1", Fn::TrimVolume, 1, 1, 0x0202, 0x0800, {0x80, 0x0A}},
    {"Monitor3Step8", Fn::TrimVolume, 2, 8, 0x0203, 0x0800, {0x00, 0x00}},
    {"Monitor4Step9", Fn::TrimVolume, 3, 9, 0x0204, 0x0800, {0x80, 0xFE}},
    {"MonitorBottomStep72", Fn::TrimVolume, 0, 72, 0x0201, 0x0800, {0x00, 0xA0}},
    {"MonitorThatWouldWrapIsClamped", Fn::TrimVolume, 0, 100, 0x0201, 0x0800, {0x00, 0xA0}},
    {"MonitorAboveTwelveDbIsClamped", Fn::TrimVolume, 0, -3, 0x0201, 0x0800, {0x00, 0x0C}},
    // Feature Unit 2, output level: -1.5 dB a step, 0 .. -96 dB.
    {"Output1Step0", Fn::OutputVolume, 0, 0, 0x0201, 0x0200, {0x00, 0x00}},
    {"Output2Step1", Fn::OutputVolume, 1, 1, 0x0202, 0x0200, {0x80, 0xFE}},
    {"Output3Step2", Fn::OutputVolume, 2, 2, 0x0203, 0x0200, {0x00, 0xFD}},
    {"Output6Step31", Fn::OutputVolume, 5, 31, 0x0206, 0x0200, {0x80, 0xD1}},
    {"OutputBottomStep64", Fn::OutputVolume, 0, 64, 0x0201, 0x0200, {0x00, 0xA0}},
    {"OutputThatWouldWrapToGainIsClamped", Fn::OutputVolume, 0, 86, 0x0201, 0x0200, {0x00, 0xA0}},
    {"OutputHugeStepIsClamped", Fn::OutputVolume, 0, INT32_MAX, 0x0201, 0x0200, {0x00, 0xA0}},
    {"OutputNegativeStepIsNoGain", Fn::OutputVolume, 0, -1, 0x0201, 0x0200, {0x00, 0x00}},
    // Mutes: Feature Unit 8 one channel up, Feature Unit 2 with channel 0 the master.
    {"MonitorMute1IsChannel2", Fn::TrimMute, 0, 1, 0x0102, 0x0800, {0x01}},
    {"MonitorMute4IsChannel5", Fn::TrimMute, 3, 0, 0x0105, 0x0800, {0x00}},
    {"MonitorMuteOtherValuesAre0", Fn::TrimMute, 1, -1, 0x0103, 0x0800, {0x00}},
    {"MasterMuteIsChannel0", Fn::OutputMute, -1, 1, 0x0100, 0x0200, {0x01}},
    {"OutputMute6", Fn::OutputMute, 5, 1, 0x0106, 0x0200, {0x01}},
    {"OutputMute2IsSentAs0", Fn::OutputMute, 0, 2, 0x0101, 0x0200, {0x00}},
};

class FeatureEncoding : public SettingsTest, public testing::WithParamInterface<EncodingCase> {};

TEST_P(FeatureEncoding, TheDeviceGetsTheBytesOfTheStep)
{
    const EncodingCase& c = GetParam();
    j62().ClearRequests();
    NTSTATUS status = STATUS_PENDING;
    winsim::RunOnMachineThread([&] { status = Call(Usb(), c.fn, c.c, c.value); });
    EXPECT_EQ(STATUS_SUCCESS, status);

    auto requests = j62().Requests();
    ASSERT_EQ(1u, requests.size());
    const hwmodel::ControlRecord& r = requests[0];
    EXPECT_EQ(0x21, r.setup.bmRequestType) << "class, interface, host to device";
    EXPECT_EQ(0x01, r.setup.bRequest) << "SET_CUR";
    EXPECT_EQ(c.wValue, r.setup.wValue);
    EXPECT_EQ(c.wIndex, r.setup.wIndex);
    EXPECT_EQ(c.data.size(), r.setup.wLength);
    EXPECT_EQ(c.data, r.data);
    EXPECT_EQ(hwmodel::UsbResult::Ok, r.result);

    // The device holds exactly what was sent: every value above lies in the unit's range.
    Fu sent = Decode(r);
    EXPECT_EQ(sent.value, Device(sent.unit, sent.control, sent.channel));
}

INSTANTIATE_TEST_SUITE_P(Table, FeatureEncoding, testing::ValuesIn(kEncodings), CaseName());

struct RefusalCase {
    Fn fn;
    LONG c;
    const char* routine;
    uint16_t wValue, wIndex;
};

TEST_F(SettingsTest, ARefusedRequestIsADataErrorNamedInTheLog)
{
    const RefusalCase cases[] = {
        {Fn::InputGain, 1, "SetInputGain", 0x0202, 0x0500},
        {Fn::TrimVolume, 0, "SetTrimVolume", 0x0201, 0x0800},
        {Fn::TrimMute, 0, "SetTrimMute", 0x0102, 0x0800},
        {Fn::OutputVolume, 2, "SetOutputVolume", 0x0203, 0x0200},
        {Fn::OutputMute, -1, "SetOutputMute", 0x0100, 0x0200},
    };
    for (bool stall : {true, false}) {
        for (const RefusalCase& c : cases) {
            SCOPED_TRACE(c.routine);
            hwmodel::RequestMatcher match;
            match.wValue = c.wValue;
            match.wIndex = c.wIndex;
            if (stall) {
                j62().StallRequest(match, 1);
            } else {
                j62().FailRequest(match, 1);
            }
            winsim::ClearDebugLog();
            NTSTATUS status = STATUS_PENDING;
            winsim::RunOnMachineThread([&] { status = Call(Usb(), c.fn, c.c, 1); });
            EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, status);
            EXPECT_EQ(1u, LogLinesWith(std::string("[CUsbCommon::") + c.routine + " ERROR ]").size());
        }
    }
}

TEST_F(SettingsTest, ARequestWithoutMemoryIsNotSent)
{
    j62().ClearRequests();
    NTSTATUS status = STATUS_PENDING;
    winsim::RunOnMachineThread([&] {
        winsim::pool::FailNthAllocation(1);
        status = Usb()->SetOutputVolume(0, 4);
        winsim::pool::ClearFailures();
    });
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, status);
    EXPECT_TRUE(FeatureRequests().empty());
    EXPECT_EQ(0, Device(2, 2, 1));
}

} // namespace
} // namespace settingstest
