// Two J62s are one ASIO device with twice the channels: device 0 (enumerated last) has host
// inputs 0-3 and outputs 0-5, the other one inputs 4-7 and outputs 6-11.
#include "asio_fixture.h"

#include <algorithm>

#include "counter_pattern.h"
#include "usb/usb_host.h"

#define J62_KERNEL_MODE 1
#include "audio_core.h"
#include "driver.h"
#include "usb_common.h"

namespace {

using j62sim::AsioHost;
using j62sim::AsioHostOptions;

class AsioTwoDevicesTest : public j62test::AsioTest {
protected:
    void SetUp() override
    {
        j62test::AsioTest::SetUp();
        // The fixture's J62 is A (enumerated first); B is plugged beside it.
        hwmodel::J62Config config = BConfig();
        b_ = std::make_unique<hwmodel::J62Model>(config);
        winsim::usb::UsbDeviceIds ids;
        std::wstring id = L"USB\\VID_" + Hex4(config.vendorId) + L"&PID_" + Hex4(config.productId);
        ids.HardwareIds = {id + L"&REV_" + Hex4(config.bcdDevice), id};
        ids.CompatibleIds = {L"USB\\Class_01&SubClass_01&Prot_00", L"USB\\Class_01&SubClass_01", L"USB\\Class_01"};
        ids.DeviceId = id;
        ids.DeviceDescription = L"J62";
        bPdo_ = winsim::usb::AttachDevice(b_.get(), ids);
        ASSERT_TRUE(machine().WaitIdle());
        machine().Advance(20);
    }
    void TearDown() override
    {
        if (bPdo_) {
            winsim::usb::DetachDevice(bPdo_);
            machine().WaitIdle();
        }
        j62test::AsioTest::TearDown();
    }

    virtual hwmodel::J62Config BConfig() const { return {}; }

    static std::wstring Hex4(uint16_t v)
    {
        wchar_t buf[8];
        swprintf(buf, 8, L"%04X", v);
        return buf;
    }

    hwmodel::J62Model& A() { return j62(); }
    hwmodel::J62Model& B() { return *b_; }
    CUsbCommon* EngineOf(PDEVICE_OBJECT pdo)
    {
        PDEVICE_OBJECT fdo = winsim::pnp::TopOfStack(pdo);
        PFDO_EXTENSION ext = (PFDO_EXTENSION)fdo->DeviceExtension;
        return ext && ext->Core ? ext->Core->Usb : nullptr;
    }

    std::unique_ptr<hwmodel::J62Model> b_;
    PDEVICE_OBJECT bPdo_ = nullptr;
};

TEST_F(AsioTwoDevicesTest, EveryOutputReachesItsDeviceBitExact)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    EXPECT_EQ(8, host.inputChannels);
    EXPECT_EQ(12, host.outputChannels);
    A().ClearPlayback();
    B().ClearPlayback();
    machine().Advance(500);
    host.Close();
    EXPECT_GT(host.Stats().switches, 60u);
    // Device 0 (B), whose capture halves time the switches, streams on; A's halves keep the
    // phase its restart gave them.
    for (uint32_t c = 0; c < 6; c++) {
        hwmodel::CounterRun run = hwmodel::FindCounterRun(B().PlaybackSamples(c));
        EXPECT_TRUE(run.Clean()) << "host output " << c << " found " << run.found << " gaps " << run.gaps << " repeats " << run.repeats << " invalid " << run.invalid << " wrong " << run.wrongChannel << " start " << run.start << " step " << run.firstStep << " break " << run.firstBreak << " len " << run.length;
        EXPECT_EQ(c & 7, run.channel) << "host output " << c;
    }
    for (int c = 0; c < 8; c++)
        EXPECT_TRUE(hwmodel::FindCounterRun32(host.Captured(c)).found) << "host input " << c << " captured";
}

TEST_F(AsioTwoDevicesTest, ChannelMasksGoToTheDevicesThatOwnTheChannels)
{
    CUsbCommon* a = EngineOf(machine().J62Pdo());
    CUsbCommon* b = EngineOf(bPdo_);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    {
        // Output 7 is output 1 of A, input 5 input 1 of A, output 3 output 3 of B.
        AsioHostOptions options;
        options.inputList = {5};
        options.outputList = {7, 3};
        AsioHost host(options);
        ASSERT_TRUE(host.Open()) << host.Error();
        EXPECT_TRUE(a->IsChannelActive(CLIENT_ASIO, DIR_OUT, 1));
        EXPECT_TRUE(a->IsChannelActive(CLIENT_ASIO, DIR_IN, 1));
        EXPECT_TRUE(b->IsChannelActive(CLIENT_ASIO, DIR_OUT, 3));
        EXPECT_FALSE(b->IsChannelActive(CLIENT_ASIO, DIR_OUT, 1));
        EXPECT_FALSE(a->IsChannelActive(CLIENT_ASIO, DIR_OUT, 3));
        host.Close();
    }
    {
        // Channels of B only: A gets no start.
        AsioHostOptions options;
        options.inputList = {0, 1};
        options.outputList = {0, 1, 4};
        AsioHost host(options);
        ASSERT_TRUE(host.Open()) << host.Error();
        for (ULONG c = 0; c < 6; c++) {
            EXPECT_EQ(c == 0 || c == 1 || c == 4, b->IsChannelActive(CLIENT_ASIO, DIR_OUT, c) != FALSE) << c;
            EXPECT_FALSE(a->IsChannelActive(CLIENT_ASIO, DIR_OUT, c)) << c;
        }
        host.Close();
    }
}

// One shared buffer for both (asked of device 0, twice the size), and a rate change reaches
// every device.
TEST_F(AsioTwoDevicesTest, OneSharedBufferAndOneRateForBoth)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    size_t largest = 0;
    for (const winsim::user::MappingInfo& m : host.Process().Mappings()) largest = std::max(largest, m.Bytes);
    EXPECT_EQ((size_t)ROUND_TO_PAGES(2 * 256 * 80), largest);
    host.Call([&](IASIO* d) { EXPECT_EQ(ASE_OK, d->setSampleRate(48000.0)); });
    machine().Advance(50);
    EXPECT_EQ(48000u, A().SampleRate(0x01));
    EXPECT_EQ(48000u, B().SampleRate(0x01));
    host.Close();
}

// The devices start one after the other, and device 1's start takes bus frames in which
// device 0 already completes capture halves (one packet each here) and signals the switch
// event: no switch reaches the host before its start call has returned.
TEST_F(AsioTwoDevicesTest, NoSwitchBeforeStartHasReturned)
{
    for (int device = 0; device < 2; device++) {
        j62sim::UserProcess panel = j62sim::StartProcess("panel");
        panel.Run([&] {
            DeviceList list;
            ASSERT_EQ(2, list.EnsureOpen());
            list.Select(device);
            EXPECT_TRUE(list.SetBufferSize(45, 1));
            list.CloseDevices();
        });
        panel.Exit();
    }
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    ASSERT_EQ(45, host.bufferSize);
    machine().Advance(100);
    host.Close();
    j62sim::AsioHostStats stats = host.Stats();
    EXPECT_GT(stats.switches, 50u);
    EXPECT_EQ(0u, stats.switchesDuringStart);
    EXPECT_EQ(0u, stats.indexErrors);
}

// One of the two devices takes only 44100 Hz (A, device 1, or B, device 0): a change to 48000
// while the host streams is refused by that device, which the driver's rate request does not
// answer but the device's status block shows. setSampleRate fails, the other device goes back,
// the host is not told of a change, and both run on at 44100 Hz.
class AsioOneDeviceOnly44100Test : public AsioTwoDevicesTest, public testing::WithParamInterface<bool> {
protected:
    static hwmodel::J62Config Only44100()
    {
        hwmodel::J62Config config;
        config.rates = {44100};
        return config;
    }
    hwmodel::J62Config Config() const override { return GetParam() ? Only44100() : hwmodel::J62Config{}; }
    hwmodel::J62Config BConfig() const override { return GetParam() ? hwmodel::J62Config{} : Only44100(); }
};

TEST_P(AsioOneDeviceOnly44100Test, ARefusalByEitherDeviceFailsTheRateChange)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    ASSERT_EQ(12, host.outputChannels);
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_NoClock, d->setSampleRate(48000.0));
        char text[ASIO_ERROR_MESSAGE_BYTES];
        d->getErrorMessage(text);
        EXPECT_STREQ("QVD J62 ASIO DRIVERSample Rate Can't change to 48000Khz\nPlease setup by audio panel", text);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(ASE_OK, d->getSampleRate(&rate));
        EXPECT_EQ(44100.0, rate);
    });
    EXPECT_TRUE(host.Stats().rateChanges.empty()) << "no sampleRateDidChange for a change that did not happen";
    machine().Advance(50);
    EXPECT_EQ(44100u, A().SampleRate(0x01));
    EXPECT_EQ(44100u, B().SampleRate(0x01));
    B().ClearPlayback();
    machine().Advance(200);
    host.Close();
    // Device 0 (B), whose capture halves time the switches, streams on; A's halves keep the
    // phase its restart gave them.
    for (uint32_t c = 0; c < 6; c++) {
        hwmodel::CounterRun run = hwmodel::FindCounterRun(B().PlaybackSamples(c));
        EXPECT_TRUE(run.Clean()) << "host output " << c << " gaps " << run.gaps << " repeats " << run.repeats
                                 << " invalid " << run.invalid << " start " << run.start << " break " << run.firstBreak;
    }
}

INSTANTIATE_TEST_SUITE_P(WhichDevice, AsioOneDeviceOnly44100Test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FirstEnumerated" : "LastEnumerated");
                         });

} // namespace
