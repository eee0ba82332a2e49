// Isochronous transfers that fail, by direction and kind: a request the stack refuses, one that
// ends with the device gone, packets lost on the bus now and then, a device that stops answering,
// a resubmission that fails inside IoCallDriver, and the J62 unplugged while it streams. In every
// case nothing deadlocks, the other direction goes on, the stream stops cleanly and the machine's
// teardown finds no leaked pool, IRP or MDL.
#include "streaming_fixture.h"

#include <tuple>
#include "param_names.h"

namespace streamtest {
namespace {

enum class Fault {
    RefusedUrb,         // the stack refuses a resubmitted URB: IRP status negative
    DeviceGoneUrb,      // an URB ends with USBD_STATUS_DEVICE_GONE
    PacketErrors,       // every 7th packet is lost on the bus
    DeviceNotAnswering, // no packet of the endpoint gets through for a second
    SyncFailure,        // failing resubmissions complete inside IoCallDriver
};

const char* FaultName(Fault f)
{
    switch (f) {
    case Fault::RefusedUrb: return "RefusedUrb";
    case Fault::DeviceGoneUrb: return "DeviceGoneUrb";
    case Fault::PacketErrors: return "PacketErrors";
    case Fault::DeviceNotAnswering: return "DeviceNotAnswering";
    case Fault::SyncFailure: return "SyncFailure";
    }
    return "?";
}

constexpr ULONG kIrps = 5;

using Case = std::tuple<UCHAR, Fault>; // endpoint, fault

class StreamingErrors : public StreamingTest, public testing::WithParamInterface<Case> {
protected:
    void TearDown() override
    {
        winsim::usb::SetSyncFailureCompletion(false);
        StreamingTest::TearDown();
    }
};

TEST_P(StreamingErrors, FailedTransfersAreRetiredOrRiddenOutAndTheStreamStopsCleanly)
{
    auto [endpoint, fault] = GetParam();
    UCHAR other = endpoint == 0x01 ? 0x81 : 0x01;
    ULONG transfers = endpoint == 0x01 ? kIrps : 10;
    ULONG otherTransfers = endpoint == 0x01 ? 10 : kIrps;
    ASSERT_TRUE(Plug());
    Configure(44100, 256, kIrps);
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(50);
    ASSERT_EQ(transfers, InFlight(endpoint));
    ASSERT_EQ(otherTransfers, InFlight(other));

    ULONG expected = transfers;
    switch (fault) {
    case Fault::RefusedUrb:
        winsim::usb::FailNextIsoUrbs(pdo(), endpoint, 1, USBD_STATUS_INSUFFICIENT_RESOURCES);
        expected = transfers - 1;
        break;
    case Fault::DeviceGoneUrb:
        winsim::usb::FailNextIsoUrbs(pdo(), endpoint, 2, USBD_STATUS_DEVICE_GONE);
        expected = transfers - 2;
        break;
    case Fault::PacketErrors:
        j62().FailIsoEveryNth(endpoint, 7);
        break;
    case Fault::DeviceNotAnswering:
        j62().FailIsoFrames(endpoint, winsim::CurrentFrame(), winsim::CurrentFrame() + 1000);
        expected = 0;
        break;
    case Fault::SyncFailure:
        // Lost on the bus, so resubmitted again from inside the nested completion routine.
        winsim::usb::SetSyncFailureCompletion(true);
        winsim::usb::FailNextIsoUrbs(pdo(), endpoint, 3, USBD_STATUS_ISOCH_REQUEST_FAILED);
        break;
    }
    machine().Advance(fault == Fault::DeviceNotAnswering ? 1100 : 200);
    EXPECT_EQ(expected, InFlight(endpoint)) << "transfers still circulating";
    EXPECT_EQ(otherTransfers, InFlight(other)) << "the other direction";
    if (fault == Fault::PacketErrors) {
        EXPECT_GT(winsim::usb::GetPipeStatistics(pdo(), endpoint).PacketErrors, 10u);
        // The capture stream goes on without a repeat: lost packets are lost frames.
        hwmodel::CounterRun run = hwmodel::FindCounterRun32(client.Captured(0));
        EXPECT_EQ(0u, run.repeats);
        EXPECT_EQ(0u, run.invalid);
    }

    client.Stop();
    machine().Advance(20);
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_EQ(0u, InFlight(0x81));
    EXPECT_EQ(0, j62().AlternateSetting(1));
    EXPECT_EQ(0, j62().AlternateSetting(2));
    EXPECT_EQ(nullptr, engine()->m_pOutStreamObject);
    EXPECT_EQ(nullptr, engine()->m_pInStreamObject);

    // The engine starts again with every transfer.
    winsim::usb::SetSyncFailureCompletion(false);
    j62().ClearIsoFaults();
    client.Start();
    machine().Advance(50);
    EXPECT_EQ(transfers, InFlight(endpoint));
    client.Stop();
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingErrors,
                         testing::Combine(testing::Values((UCHAR)0x01, (UCHAR)0x81),
                                          testing::Values(Fault::RefusedUrb, Fault::DeviceGoneUrb, Fault::PacketErrors,
                                                          Fault::DeviceNotAnswering, Fault::SyncFailure)),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(std::get<0>(info.param) == 0x01 ? "Playback" : "Capture") + "_" +
                                    FaultName(std::get<1>(info.param));
                         });

// The J62 unplugged while both directions stream: every transfer ends with the device gone,
// the removal frees the streams without waiting for ever, and nothing is left behind.
TEST_F(StreamingTest, UnplugWhileStreamingRemovesTheDeviceCleanly)
{
    ASSERT_TRUE(Plug());
    j62sim::EngineClient& client = AddClient(CLIENT_WDM, 6, 4);
    client.SetSource(Counter);
    client.Start();
    machine().Advance(100);
    ASSERT_GT(j62().PlaybackFrames(), 0u);

    machine().UnplugJ62();
    client.EngineGone();
    EXPECT_EQ(winsim::pnp::DeviceState::Removed, machine().J62State());
    EXPECT_TRUE(machine().WaitIdle());
    machine().Advance(20);
}

// A failing resubmission that completes inside IoCallDriver runs its completion routine at once,
// on the same thread: the routine that resubmitted must not hold its spin lock then. When every
// resubmission fails, each transfer gives up after a bounded number of tries, refused ones at once.
class StreamingSyncFailure : public StreamingTest, public testing::WithParamInterface<USBD_STATUS> {
protected:
    void TearDown() override
    {
        winsim::usb::SetSyncFailureCompletion(false);
        StreamingTest::TearDown();
    }
};

TEST_P(StreamingSyncFailure, EveryResubmissionFailingInsideIoCallDriverDrainsBothStreamsWithoutDeadlock)
{
    ASSERT_TRUE(Plug());
    j62sim::EngineClient& client = AddClient(CLIENT_MME, 2, 2);
    client.Start();
    machine().Advance(20);
    winsim::usb::SetSyncFailureCompletion(true);
    winsim::usb::FailNextIsoUrbs(pdo(), 0x01, 100000, GetParam());
    winsim::usb::FailNextIsoUrbs(pdo(), 0x81, 100000, GetParam());
    machine().Advance(50);
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_EQ(0u, InFlight(0x81));
    client.Stop();
}

INSTANTIATE_TEST_SUITE_P(Statuses, StreamingSyncFailure,
                         testing::Values(USBD_STATUS_INSUFFICIENT_RESOURCES, USBD_STATUS_ISOCH_REQUEST_FAILED), j62test::ReadableName());

} // namespace
} // namespace streamtest
