// Changes of rate, buffer size and IRP number under the clients of the engine, through the
// adapter's direct-call interface, the panel's and the ASIO host's control requests: the engine
// never reads or writes past the halves a client attached, and a change restarts only streams
// that were running. Client buffers are allocated at their exact size, so that AddressSanitizer
// reports any access past them.
#include "child_fixture.h"

#include <algorithm>
#include <functional>

#include "control_interface.h"
#include "user_process.h"

namespace drvtest {
namespace {

constexpr int16_t kTone = 0x0123;

class EngineChange : public ChildTest {
protected:
    void SetUp() override
    {
        ChildTest::SetUp();
        panel_ = j62sim::StartProcess("panel");
        panel_.Run([&] { panelDevice_ = j62sim::OpenControlInterface(); });
        ASSERT_NE(INVALID_HANDLE_VALUE, panelDevice_);
    }
    void TearDown() override
    {
        panel_.Run([&] { CloseHandle(panelDevice_); });
        panel_.Exit();
        ChildTest::TearDown();
    }

    static BOOL Send(HANDLE device, CTL_REQUEST* request)
    {
        DWORD bytes = 0;
        return DeviceIoControl(device, IOCTL_CONTROL_REQUEST, request, sizeof(*request), request, sizeof(*request),
                               &bytes, nullptr);
    }
    static CTL_REQUEST Request(ULONG group, ULONG command)
    {
        CTL_REQUEST request{};
        request.Group = group;
        request.Command = command;
        return request;
    }

    // The panel's latency menu.
    void PanelSetBufferSize(ULONG size)
    {
        panel_.Run([&] {
            CTL_REQUEST request = Request(CTL_GROUP_PANEL, CTL_PANEL_SET_BUFFER_SIZE);
            request.BufferSize = size;
            ASSERT_TRUE(Send(panelDevice_, &request));
        });
        ASSERT_EQ(size, Core()->StatusBlock->BufferSize);
    }
    // The panel reads the settings, changes them and sends them with `command` (set or load);
    // returns the record the driver sent back.
    CTL_MIXER_SETTINGS PanelSettings(ULONG command, const std::function<void(CTL_MIXER_SETTINGS&)>& change)
    {
        CTL_MIXER_SETTINGS settings{};
        panel_.Run([&] {
            CTL_REQUEST get = Request(CTL_GROUP_PANEL, CTL_PANEL_GET_SETTINGS);
            get.SettingsBuffer = (ULONG64)(ULONG_PTR)&settings;
            ASSERT_TRUE(Send(panelDevice_, &get));
            change(settings);
            CTL_REQUEST put = Request(CTL_GROUP_PANEL, command);
            put.SettingsBuffer = (ULONG64)(ULONG_PTR)&settings;
            Send(panelDevice_, &put);
        });
        return settings;
    }
    void AdapterFormat(ULONG rate)
    {
        WDMIF_FORMAT_BLOCK format{0, rate, 2, 16, 0, DIR_OUT, 0};
        Command(WDMIF_CMD_SET_FORMAT, &format);
    }

    bool Streaming() { return InFlight(0x01) > 0 && InFlight(0x81) > 0; }
    bool Idle() { return InFlight(0x01) == 0 && InFlight(0x81) == 0 && Usb()->m_pOutStreamObject == nullptr; }

    j62sim::UserProcess panel_;
    HANDLE panelDevice_ = INVALID_HANDLE_VALUE;
};

// ---------------------------------------------------------------------------------------------
// A rate whose smallest buffer size would run past the rings of running clients

struct RateCase {
    const char* name;
    ULONG direction;
    bool fromPanel; // CTL_PANEL_LOAD_SETTINGS, else the adapter's WDMIF_CMD_SET_FORMAT
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
std::string RateCaseName(const testing::TestParamInfo<RateCase>& info) { return info.param.name; }

class RateChangeUnderRings : public EngineChange, public testing::WithParamInterface<RateCase> {};

// A ring of 720 bytes: two halves of 45 stereo frames, started at a buffer size of 45 (one
// packet at 44100 Hz). 48000 Hz would lift the size to 48: the change is refused and the ring
// streams on at 45.
TEST_P(RateChangeUnderRings, IsRefusedAndTheRingStreamsOnAtItsSize)
{
    const RateCase& c = GetParam();
    PanelSetBufferSize(45);
    PeriodRing ring(2, 45);
    ASSERT_EQ(720u, ring.Words.size() * sizeof(uint32_t));
    ring.Fill(kTone);
    Attach(c.direction, 0, ring);
    Start(c.direction, 0, 2);
    machine().Advance(30);
    ASSERT_TRUE(Streaming());

    if (c.fromPanel) {
        CTL_MIXER_SETTINGS back = PanelSettings(CTL_PANEL_LOAD_SETTINGS, [](CTL_MIXER_SETTINGS& s) { s.SampleRate = 48000; });
        EXPECT_EQ(44100u, back.SampleRate) << "the panel is told the rate that stands";
    } else {
        AdapterFormat(48000);
    }
    EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(45u, Core()->StatusBlock->BufferSize);
    EXPECT_EQ(0x3u, Usb()->ChannelMasks[CLIENT_MME][c.direction]);

    j62().ClearPlayback();
    std::fill(ring.Words.begin(), ring.Words.end(), 0u);
    if (c.direction == DIR_OUT) ring.Fill(kTone);
    machine().Advance(50);
    EXPECT_TRUE(Streaming());
    if (c.direction == DIR_OUT) {
        EXPECT_TRUE(DevicePlayed(0, kTone)) << "the ring still plays";
    } else {
        EXPECT_TRUE(std::any_of(ring.Words.begin(), ring.Words.end(), [](uint32_t w) { return w != 0; }))
            << "the ring still receives the inputs";
    }

    Stop(c.direction, 0, 2);
    SetBuffer(c.direction, 0, 2, nullptr, 0, 0);
    // Idle, the same change is taken and lifts the size.
    if (c.fromPanel) {
        EXPECT_EQ(48000u, PanelSettings(CTL_PANEL_LOAD_SETTINGS, [](CTL_MIXER_SETTINGS& s) { s.SampleRate = 48000; })
                              .SampleRate);
    } else {
        AdapterFormat(48000);
    }
    EXPECT_EQ(48000u, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(48u, Core()->StatusBlock->BufferSize);
}

INSTANTIATE_TEST_SUITE_P(Paths, RateChangeUnderRings,
                         testing::Values(RateCase{"PlaybackAdapterFormat", DIR_OUT, false},
                                         RateCase{"CaptureAdapterFormat", DIR_IN, false},
                                         RateCase{"PlaybackPanelLoad", DIR_OUT, true},
                                         RateCase{"CapturePanelLoad", DIR_IN, true}),
                         RateCaseName);

// An ASIO host whose halves end at the end of the shared buffer asks for 48000 Hz while its
// output runs at 45 samples: refused; the halves go on playing.
TEST_F(EngineChange, AnAsioRateThatWouldRunPastTheSharedBufferIsRefused)
{
    PanelSetBufferSize(45);
    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    HANDLE device = INVALID_HANDLE_VALUE;
    ULONG64 base = 0;
    constexpr ULONG kBytes = 8192;
    constexpr ULONG kHalfBytes = 45 * 4;
    host.Run([&] {
        device = j62sim::OpenControlInterface();
        CTL_REQUEST alloc = Request(CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER);
        alloc.SharedBufferSize = kBytes;
        alloc.SharedBufferResult = (ULONG64)(ULONG_PTR)&base;
        ASSERT_TRUE(Send(device, &alloc));
        uint32_t* words = (uint32_t*)(ULONG_PTR)base;
        for (ULONG i = 0; i < kBytes / 4; i++) words[i] = (uint32_t)(uint16_t)kTone << 16;
        for (ULONG half = 0; half < 2; half++) {
            CTL_REQUEST set = Request(CTL_GROUP_ASIO, CTL_ASIO_SET_CHANNEL_BUFFER);
            set.BufferDirection = DIR_OUT;
            set.BufferHalf = half;
            set.HostAddress = base + kBytes - (2 - half) * kHalfBytes;
            set.BufferStride = 1;
            ASSERT_TRUE(Send(device, &set));
        }
        CTL_REQUEST start = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        start.OutputMask = 1;
        start.StartFlag = 1;
        ASSERT_TRUE(Send(device, &start));
    });
    ASSERT_EQ(1u, Usb()->ChannelMasks[CLIENT_ASIO][DIR_OUT]);
    machine().Advance(30);

    host.Run([&] {
        CTL_REQUEST rate = Request(CTL_GROUP_ASIO, CTL_ASIO_SET_SAMPLE_RATE);
        rate.AsioSampleRate = 48000;
        Send(device, &rate);
    });
    EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(45u, Core()->StatusBlock->BufferSize);
    j62().ClearPlayback();
    machine().Advance(50);
    EXPECT_TRUE(Streaming());
    EXPECT_TRUE(DevicePlayed(0, kTone));

    host.Run([&] {
        CTL_REQUEST stop = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        stop.OutputMask = 1;
        stop.StartFlag = 0;
        EXPECT_TRUE(Send(device, &stop));
        CloseHandle(device);
    });
    host.Exit();
}

// ---------------------------------------------------------------------------------------------
// The stop of a pair whose ring no longer fits the buffer size

// A ring attached at a period of 64, the panel sets 256 and another pair plays: the start of
// the ring is refused and its stop (J62WDM sends one at pause, stop, reset and close) leaves
// it alone instead of clearing 256 frames of it.
TEST_F(EngineChange, TheStopOfARingMadeForAShorterPeriodLeavesItAlone)
{
    for (ULONG direction : {(ULONG)DIR_IN, (ULONG)DIR_OUT}) {
        SCOPED_TRACE(direction);
        PanelSetBufferSize(64);
        PeriodRing small(2, 64);
        small.Fill(0x0777);
        Attach(direction, 0, small);
        PanelSetBufferSize(256);
        PeriodRing other(2, 256);
        Attach(DIR_OUT, 1, other);
        Start(DIR_OUT, 1, 2);
        Start(direction, 0, 2);
        EXPECT_EQ(0u, Usb()->ChannelMasks[CLIENT_MME][direction] & 0x3u) << "the short ring does not start";
        machine().Advance(20);
        ASSERT_TRUE(Streaming());

        Stop(direction, 0, 2);
        for (uint32_t w : small.Words) ASSERT_EQ((uint32_t)0x0777 << 16, w) << "the short ring was touched";
        EXPECT_TRUE(Streaming()) << "the other pair plays on";

        SetBuffer(direction, 0, 2, nullptr, 0, 0);
        Stop(DIR_OUT, 1, 2);
        SetBuffer(DIR_OUT, 1, 2, nullptr, 0, 0);
        machine().Advance(10);
        ASSERT_TRUE(Idle());
    }
}

// ---------------------------------------------------------------------------------------------
// Changes after WDMIF_STOP_ALL

class StoppedEngine;

struct StoppedChange {
    const char* name;
    std::function<void(StoppedEngine&)> apply;
};

void PrintTo(const StoppedChange& c, std::ostream* os) { *os << c.name; }
std::string StoppedChangeName(const testing::TestParamInfo<StoppedChange>& info) { return info.param.name; }

class StoppedEngine : public EngineChange, public testing::WithParamInterface<StoppedChange> {
public:
    void IrpNumber(ULONG count)
    {
        WDMIF_VALUE_BLOCK block{count, 0};
        Command(WDMIF_CMD_SET_IRP_NUMBER, &block);
    }
    void MixerEdit()
    {
        WDMIF_MIXER_BLOCK edit{0, WDMIF_NODE_INPUT_GAIN, 98304, 98304};
        Command(WDMIF_CMD_MIXER_EDIT, &edit);
    }
    void Format(ULONG rate) { AdapterFormat(rate); }
    void Settings(ULONG command, const std::function<void(CTL_MIXER_SETTINGS&)>& change) { PanelSettings(command, change); }
};

const StoppedChange kStoppedChanges[] = {
    {"AdapterIrpNumber", [](StoppedEngine& t) { t.IrpNumber(5); }},
    {"AdapterIrpNumberOutOfRangeThenAMixerEdit",
     [](StoppedEngine& t) {
         t.IrpNumber(10);
         t.MixerEdit();
     }},
    {"AdapterRate", [](StoppedEngine& t) { t.Format(48000); }},
    {"PanelIrpNumber",
     [](StoppedEngine& t) { t.Settings(CTL_PANEL_SET_SETTINGS, [](CTL_MIXER_SETTINGS& s) { s.IrpNumber = 3; }); }},
    {"PanelLoadedRateAndIrpNumber",
     [](StoppedEngine& t) {
         t.Settings(CTL_PANEL_LOAD_SETTINGS, [](CTL_MIXER_SETTINGS& s) {
             s.SampleRate = 48000;
             s.IrpNumber = 4;
         });
     }},
};

// The adapter stopped the whole engine (its change to D3) with its channels still marked; a
// change of IRP number or rate from any side then starts no stream, and the channels stream
// again at the adapter's next start.
TEST_P(StoppedEngine, AChangeStartsNoStreamUntilTheAdapterStartsAgain)
{
    PeriodRing ring(2, 256);
    ring.Fill(kTone);
    Attach(DIR_OUT, 0, ring);
    Start(DIR_OUT, 0, 2);
    machine().Advance(20);
    ASSERT_TRUE(Streaming());
    StopAll();
    machine().Advance(10);
    ASSERT_TRUE(Idle());
    uint64_t blocks = DriverBlocks();

    GetParam().apply(*this);
    machine().Advance(80); // past the deferred edit's 50 ms
    EXPECT_TRUE(Idle()) << "no stream for a device being powered down";
    EXPECT_EQ(blocks, DriverBlocks());
    EXPECT_EQ(0x3u, Usb()->ChannelMasks[CLIENT_MME][DIR_OUT]) << "the channels stay kept";

    j62().ClearPlayback();
    Start(DIR_OUT, 0, 2); // the adapter's start on its return
    machine().Advance(120);
    EXPECT_TRUE(Streaming());
    EXPECT_TRUE(DevicePlayed(0, kTone)) << "the kept channels resume";

    Stop(DIR_OUT, 0, 2);
    SetBuffer(DIR_OUT, 0, 2, nullptr, 0, 0);
    machine().Advance(10);
    EXPECT_TRUE(Idle());
}

INSTANTIATE_TEST_SUITE_P(Changes, StoppedEngine, testing::ValuesIn(kStoppedChanges), StoppedChangeName);

} // namespace
} // namespace drvtest
