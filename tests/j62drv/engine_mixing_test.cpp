// The client side of the engine, driven without a device: the saturating mix of several
// clients, the row toggle, the NexaROUTE routing FIFOs with their delays and fan-in, the ASIO
// output FIFO when full and when empty, the peak meters and the ASIO watchdog.
#include "engine_fixture.h"

#include <tuple>
#include "param_names.h"

using enginetest::ChannelHalves;
using enginetest::Container;
using enginetest::DetachedEngine;

namespace {

constexpr ULONG kFrames = 48;

void Fill(ChannelHalves& c, ULONG half, int32_t value)
{
    std::fill(c.half[half].begin(), c.half[half].end(), value);
}

void Patch(DetachedEngine& engine, ULONG group, ULONG channel, ULONG peerGroup, ULONG peerIndex)
{
    CTL_ROUTE_ENTRY& e = engine.usb->Settings.Routes[group][channel];
    e.Connected = 1;
    e.PeerGroup = (LONG)peerGroup;
    e.PeerIndex = (LONG)peerIndex;
    engine.usb->Settings.Routes[peerGroup][peerIndex].FanIn++;
}

// Two clients on one device channel: the first in slot order is copied, the second added with
// saturation.
class EngineSaturation : public ::testing::TestWithParam<std::tuple<int32_t, int32_t, int32_t>> {};

TEST_P(EngineSaturation, SecondClientIsAddedWithSaturation)
{
    auto [first, second, expected] = GetParam();
    DetachedEngine engine(44100, kFrames);
    ChannelHalves mme, wdm;
    Fill(mme, 0, first);
    Fill(wdm, 0, second);
    engine.Attach(CLIENT_MME, DIR_OUT, 1, mme);
    engine.Attach(CLIENT_WDM, DIR_OUT, 1, wdm);
    engine.Start(CLIENT_MME, DIR_OUT, 1);
    engine.Start(CLIENT_WDM, DIR_OUT, 1);
    engine.Mix(1);
    for (ULONG j = 0; j < kFrames; j++) {
        ASSERT_EQ(engine.PlaybackSample(1, 1, j), expected) << j;
    }
    EXPECT_EQ(engine.PlaybackSample(1, 0, 0), 0); // a channel nobody plays
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineSaturation,
    ::testing::Values(std::make_tuple(1610612736, 1610612736, 0x7FFFFFFF),
                      std::make_tuple(-1610612736, -1610612736, (int32_t)0x80000000),
                      std::make_tuple(0x7FFFFFFF, -1, 2147483646),
                      std::make_tuple((int32_t)0x80000000, -1, (int32_t)0x80000000),
                      std::make_tuple(0x7FFFFFFF, 1, 0x7FFFFFFF),
                      std::make_tuple(1000 << 16, -3000 << 16, -2000 << 16),
                      std::make_tuple(0, (int32_t)0x80000000, (int32_t)0x80000000)), j62test::ReadableName());

TEST(EngineMixing, EachClientHalfIsTakenInTurn)
{
    DetachedEngine engine(48000, kFrames);
    ChannelHalves mme;
    Fill(mme, 0, 11 << 16);
    Fill(mme, 1, 22 << 16);
    engine.Attach(CLIENT_MME, DIR_OUT, 0, mme);
    engine.Start(CLIENT_MME, DIR_OUT, 0);
    engine.Mix(1);
    EXPECT_EQ(engine.PlaybackSample(1, 0, 47), 11 << 16);
    engine.Mix(0);
    EXPECT_EQ(engine.PlaybackSample(0, 0, 0), 22 << 16);
}

// RowToggle on the WDM group: its connected channel 0 clears device channel 0 when the group
// is mixed; the MME contribution mixed before is lost, the ASIO one mixed after is added to zeros.
TEST(EngineMixing, RowToggleClearsTheDeviceChannelOfAConnectedSource)
{
    DetachedEngine engine(44100, kFrames);
    ChannelHalves mme, wdm, asio;
    Fill(mme, 0, 100 << 16);
    Fill(wdm, 0, 200 << 16);
    Fill(asio, 0, 300 << 16);
    engine.Attach(CLIENT_MME, DIR_OUT, 0, mme);
    engine.Attach(CLIENT_WDM, DIR_OUT, 0, wdm);
    engine.Attach(CLIENT_ASIO, DIR_OUT, 0, asio);
    engine.Start(CLIENT_MME, DIR_OUT, 0);
    engine.Start(CLIENT_WDM, DIR_OUT, 0);
    engine.Start(CLIENT_ASIO, DIR_OUT, 0);
    Patch(engine, CLIENT_WDM, 0, CLIENT_MME, 5);
    engine.usb->Settings.Routes[CLIENT_WDM][0].RowToggle = 1;
    engine.Mix(1);
    EXPECT_EQ(engine.PlaybackSample(1, 0, 0), 300 << 16);
    EXPECT_EQ(engine.PlaybackSample(1, 0, 47), 300 << 16);
}

// A client output patched to a client input: written at the FIFO's write slot by each mix; its
// reader starts once the FIFO holds two halves (the mix and the distribution run in phases of
// their own), reads only written slots and clears them; one that runs dry plays silence and
// gathers its reserve again.
TEST(EngineRouting, RoutedOutputReachesTheDestinationWithAReserveOfOneHalf)
{
    DetachedEngine engine(44100, kFrames);
    ChannelHalves wdmOut, asioIn;
    engine.Attach(CLIENT_WDM, DIR_OUT, 0, wdmOut);
    engine.Attach(CLIENT_ASIO, DIR_IN, 0, asioIn);
    engine.Start(CLIENT_WDM, DIR_OUT, 0);
    engine.Start(CLIENT_ASIO, DIR_IN, 0);
    Patch(engine, CLIENT_WDM, 0, CLIENT_ASIO, 0);

    Fill(wdmOut, 0, 1 << 16);
    Fill(wdmOut, 1, 2 << 16);
    Fill(asioIn, 0, 0x1234);
    engine.Mix(1); // block 1
    engine.Distribute(0);
    EXPECT_EQ(asioIn.half[0][0], 0) << "one half in the FIFO: no reserve yet";
    engine.Mix(0); // block 2
    Fill(wdmOut, 0, 3 << 16);
    engine.Distribute(1);
    EXPECT_EQ(asioIn.half[1][0], 1 << 16);
    EXPECT_EQ(asioIn.half[1][47], 1 << 16);
    // Two capture halves in a row: the reserve covers the second.
    engine.Distribute(0);
    EXPECT_EQ(asioIn.half[0][5], 2 << 16);
    engine.Mix(1); // block 3
    engine.Distribute(1);
    EXPECT_EQ(asioIn.half[1][5], 3 << 16);
    // Dry: silence, not a slot read again.
    engine.Distribute(0);
    EXPECT_EQ(asioIn.half[0][5], 0);
    engine.Mix(0);
    engine.Distribute(1);
    EXPECT_EQ(asioIn.half[1][5], 0) << "gathering the reserve again";
    // The device still plays the routed channel.
    EXPECT_EQ(engine.PlaybackSample(1, 0, 0), 3 << 16);
}

// Hardware input 2 patched to ASIO input 0: one capture half late; the unrouted ASIO input 1
// gets hardware input 1 at once.
TEST(EngineRouting, HardwareInputReachesItsDestinationOneCaptureHalfLate)
{
    DetachedEngine engine(44100, kFrames);
    ChannelHalves in0, in1;
    engine.Attach(CLIENT_ASIO, DIR_IN, 0, in0);
    engine.Attach(CLIENT_ASIO, DIR_IN, 1, in1);
    engine.Start(CLIENT_ASIO, DIR_IN, 0);
    engine.Start(CLIENT_ASIO, DIR_IN, 1);
    Patch(engine, CLIENT_INPUT, 2, CLIENT_ASIO, 0);

    for (ULONG half = 0; half < 2; half++) {
        for (ULONG j = 0; j < kFrames; j++) {
            engine.SetCaptureSample(half, 1, j, Container((int16_t)(10 + half)));
            engine.SetCaptureSample(half, 2, j, Container((int16_t)(20 + half)));
        }
    }
    engine.Distribute(0);
    EXPECT_EQ(in0.half[0][0], 0);
    EXPECT_EQ(in1.half[0][0], Container(10));
    engine.Distribute(1);
    EXPECT_EQ(in0.half[1][0], Container(20));
    EXPECT_EQ(in0.half[1][47], Container(20));
    EXPECT_EQ(in1.half[1][0], Container(11));
    engine.Distribute(0);
    EXPECT_EQ(in0.half[0][0], Container(21));
}

// Two cables into one input: the sources are summed with saturation.
TEST(EngineRouting, FanInSumsItsSourcesWithSaturation)
{
    DetachedEngine engine(44100, kFrames);
    ChannelHalves mmeIn;
    engine.Attach(CLIENT_MME, DIR_IN, 0, mmeIn);
    engine.Start(CLIENT_MME, DIR_IN, 0);
    Patch(engine, CLIENT_INPUT, 0, CLIENT_MME, 0);
    Patch(engine, CLIENT_INPUT, 1, CLIENT_MME, 0);
    for (ULONG half = 0; half < 2; half++) {
        for (ULONG j = 0; j < kFrames; j++) {
            engine.SetCaptureSample(half, 0, j, Container(30000));
            engine.SetCaptureSample(half, 1, j, Container(j == 0 ? 30000 : 5));
        }
    }
    engine.Distribute(0);
    engine.Distribute(1);
    EXPECT_EQ(mmeIn.half[1][0], 0x7FFFFFFF);
    EXPECT_EQ(mmeIn.half[1][1], Container(30005));
}

TEST(EngineRouting, RoutedInputWithoutSourceReceivesZeros)
{
    DetachedEngine engine(44100, kFrames);
    ChannelHalves wdmIn;
    Fill(wdmIn, 0, 0x12345678);
    Fill(wdmIn, 1, 0x12345678);
    engine.Attach(CLIENT_WDM, DIR_IN, 2, wdmIn);
    engine.Start(CLIENT_WDM, DIR_IN, 2);
    engine.usb->Settings.Routes[CLIENT_WDM][2].FanIn = 1;
    for (ULONG j = 0; j < kFrames; j++) {
        engine.SetCaptureSample(0, 2, j, Container(99));
    }
    engine.Distribute(0);
    engine.Distribute(1);
    EXPECT_EQ(wdmIn.half[0][0], 0);
    EXPECT_EQ(wdmIn.half[1][47], 0);
}

// Route entries that name no destination are no sources.
TEST(EngineRouting, RouteToANonexistentDestinationIsIgnored)
{
    DetachedEngine engine(44100, kFrames);
    ChannelHalves mmeOut;
    Fill(mmeOut, 0, 7 << 16);
    engine.Attach(CLIENT_MME, DIR_OUT, 0, mmeOut);
    engine.Start(CLIENT_MME, DIR_OUT, 0);
    CTL_ROUTE_ENTRY& e = engine.usb->Settings.Routes[CLIENT_MME][0];
    e.Connected = 1;
    e.PeerGroup = 7;
    e.PeerIndex = -1;
    engine.usb->Settings.Routes[CLIENT_INPUT][3] = e;
    engine.Mix(1);
    engine.Distribute(0);
    EXPECT_EQ(engine.PlaybackSample(1, 0, 0), 7 << 16);
}

// Clients whose channels are the interleaved frames of one block, every channel routed: the
// block is split into the routing FIFOs and joined from them channel by channel and frame by
// frame, also over a tail of frames shorter than a vector (sizes 45, 47, 50).
struct InterleavedHalves {
    explicit InterleavedHalves(ULONG count) : channels(count), data(2 * 512 * count) {}
    int32_t& At(ULONG half, ULONG c, ULONG j) { return data[((size_t)half * 512 + j) * channels + c]; }
    ULONG channels;
    std::vector<int32_t> data;
};

void AttachInterleaved(DetachedEngine& engine, ULONG slot, ULONG direction, InterleavedHalves& halves)
{
    for (ULONG c = 0; c < halves.channels; c++) {
        for (ULONG h = 0; h < 2; h++) {
            engine.usb->SetClientBuffer(slot, direction, c, h, &halves.At(h, c, 0), halves.channels);
        }
        engine.Start(slot, direction, c);
    }
}

int32_t Distinct(ULONG half, ULONG c, ULONG j)
{
    return (int32_t)((half * 1000 + j * 8 + c + 1) * 2654435761u);
}

class EngineInterleavedRoutes : public ::testing::TestWithParam<std::tuple<ULONG, ULONG, ULONG>> {};

TEST_P(EngineInterleavedRoutes, EveryChannelOfTheBlockReachesItsOwnFifo)
{
    auto [rate, frames, inputs] = GetParam();
    DetachedEngine engine(rate, frames, inputs);
    ULONG outputs = engine.usb->OutChannels;
    InterleavedHalves wdmOut(outputs), mmeIn(inputs);
    for (ULONG c = 0; c < outputs; c++) {
        for (ULONG j = 0; j < frames; j++) {
            wdmOut.At(0, c, j) = Distinct(0, c, j);
        }
        Patch(engine, CLIENT_WDM, c, CLIENT_ASIO, c);
    }
    AttachInterleaved(engine, CLIENT_WDM, DIR_OUT, wdmOut);
    engine.Mix(1);
    for (ULONG c = 0; c < outputs; c++) {
        const int32_t* slot = (const int32_t*)engine.usb->RoutingFifos[CLIENT_ASIO][c][0].Buffer;
        for (ULONG j = 0; j < frames; j++) {
            ASSERT_EQ(slot[j], Distinct(0, c, j)) << "channel " << c << " frame " << j;
        }
    }

    // Hardware input c to MME input c: written into the FIFO in one capture half, read by the
    // interleaved MME block in the next.
    for (ULONG c = 0; c < inputs; c++) {
        for (ULONG j = 0; j < frames; j++) {
            engine.SetCaptureSample(0, c, j, Distinct(0, c + 8, j));
        }
        Patch(engine, CLIENT_INPUT, c, CLIENT_MME, c);
    }
    AttachInterleaved(engine, CLIENT_MME, DIR_IN, mmeIn);
    engine.Distribute(0);
    const int32_t* first = (const int32_t*)engine.usb->RoutingFifos[CLIENT_MME][inputs - 1][0].Buffer;
    ASSERT_EQ(first[frames - 1], Distinct(0, inputs - 1 + 8, frames - 1));
    engine.Distribute(1);
    for (ULONG c = 0; c < inputs; c++) {
        for (ULONG j = 0; j < frames; j++) {
            ASSERT_EQ(mmeIn.At(1, c, j), Distinct(0, c + 8, j)) << "channel " << c << " frame " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EngineInterleavedRoutes,
                         ::testing::Values(std::make_tuple(44100u, 45u, 4u), std::make_tuple(48000u, 50u, 4u),
                                           std::make_tuple(44100u, 47u, 2u)), j62test::ReadableName());

// The ASIO output FIFO: output handed over before the first mix with ASIO channels is dropped;
// ten halves fill it and an eleventh changes nothing; once it runs dry it plays silence, not a
// slot it did not fill, and then the host's halves directly.
class EngineAsioFifo : public ::testing::Test {
protected:
    EngineAsioFifo() : engine(44100, kFrames)
    {
        engine.Attach(CLIENT_ASIO, DIR_OUT, 3, out);
        engine.Start(CLIENT_ASIO, DIR_OUT, 3);
    }
    DetachedEngine engine;
    ChannelHalves out;
};

TEST_F(EngineAsioFifo, OutputBeforeTheFirstMixIsDropped)
{
    Fill(out, 0, 5 << 16);
    engine.OutputReady(0);
    EXPECT_EQ(engine.usb->AsioFifoFill, 0u);
    EXPECT_EQ(engine.usb->AsioFifoActive, 0u);
}

TEST_F(EngineAsioFifo, ElevenOutputReadiesWithoutAMixFillItAndTheEleventhChangesNothing)
{
    engine.Mix(1);
    for (int i = 0; i < 10; i++) {
        Fill(out, i & 1, (100 + i) << 16);
        engine.OutputReady(i & 1);
    }
    EXPECT_EQ(engine.usb->AsioFifoFill, 10u);
    EXPECT_EQ(engine.usb->AsioFifoWrite, 0u);
    Fill(out, 0, 999 << 16);
    engine.OutputReady(0);
    EXPECT_EQ(engine.usb->AsioFifoFill, 10u);
    EXPECT_EQ(engine.usb->AsioFifoWrite, 0u);
    // The ten halves play in order; the eleventh was not taken.
    for (int i = 0; i < 10; i++) {
        engine.Mix((ULONG)i & 1);
        ASSERT_EQ(engine.PlaybackSample(i & 1, 3, 0), (100 + i) << 16) << i;
    }
}

TEST_F(EngineAsioFifo, AnEmptyFifoPlaysSilenceNotAStaleSlot)
{
    engine.Mix(1);
    Fill(out, 0, 41 << 16);
    engine.OutputReady(0);
    // What an earlier round left in the next slot.
    const CLIENT_BUFFER& stale = engine.usb->AsioFifo[1][3];
    for (ULONG j = 0; j < kFrames; j++) {
        ((int32_t*)stale.Buffer)[(size_t)j * stale.Stride] = 666 << 16;
    }
    engine.Mix(0);
    EXPECT_EQ(engine.PlaybackSample(0, 3, 0), 41 << 16);
    RtlZeroMemory(engine.usb->PlaybackHalves[1][0].Buffer, 6 * 2048);
    engine.Mix(1);
    EXPECT_EQ(engine.PlaybackSample(1, 3, 0), 0);
    EXPECT_EQ(engine.PlaybackSample(1, 3, 47), 0);
    EXPECT_EQ(engine.usb->AsioFifoActive, 0u);
    // Without the FIFO, the host's half is mixed directly.
    Fill(out, engine.usb->ClientHalf[CLIENT_ASIO][DIR_OUT][3], 42 << 16);
    engine.Mix(0);
    EXPECT_EQ(engine.PlaybackSample(0, 3, 0), 42 << 16);
}

// Peaks: x for x >= 0, the complement below 0; only while the meters are on.
TEST(EngineMeters, PeaksOfTheMixedChannelsAndOfTheClientInputs)
{
    DetachedEngine engine(44100, kFrames);
    ChannelHalves out, in;
    out.half[0][10] = -1;
    out.half[0][20] = 5;
    engine.Attach(CLIENT_MME, DIR_OUT, 4, out);
    engine.Attach(CLIENT_MME, DIR_IN, 1, in);
    engine.Start(CLIENT_MME, DIR_OUT, 4);
    engine.Start(CLIENT_MME, DIR_IN, 1);
    engine.SetCaptureSample(0, 1, 3, -6);

    engine.Mix(1);
    engine.Distribute(0);
    EXPECT_EQ(engine.status->OutputPeak[4], 0);
    EXPECT_EQ(engine.status->InputPeak[1], 0);

    engine.status->MetersEnabled = 1;
    engine.Mix(1); // client half 1 is silent
    EXPECT_EQ(engine.status->OutputPeak[4], 0);
    engine.Mix(0); // client half 0: -1 and 5
    EXPECT_EQ(engine.status->OutputPeak[4], 5);
    engine.Distribute(0); // -6 alone
    EXPECT_EQ(engine.status->InputPeak[1], 5);
    engine.usb->ClearPeaks();
    EXPECT_EQ(engine.status->OutputPeak[4], 0);
}

TEST(EngineMeters, AsioWatchdogCountsCaptureHalvesUpToTen)
{
    DetachedEngine engine(44100, kFrames);
    ChannelHalves in;
    engine.Attach(CLIENT_ASIO, DIR_IN, 0, in);
    engine.Start(CLIENT_ASIO, DIR_IN, 0);
    for (int i = 0; i < 9; i++) {
        engine.Distribute(i & 1);
    }
    EXPECT_EQ(engine.status->AsioWatchdog, 9u);
    EXPECT_TRUE(engine.usb->IsAsioAlive());
    for (int i = 0; i < 5; i++) {
        engine.Distribute(i & 1);
    }
    EXPECT_EQ(engine.status->AsioWatchdog, 10u);
    EXPECT_FALSE(engine.usb->IsAsioAlive());
    engine.status->AsioWatchdog = 0; // the host's buffer switch
    EXPECT_TRUE(engine.usb->IsAsioAlive());
}

// A client buffer is swapped under its direction's lock, so that no completion still uses the old
// one when the call returns: made while the same thread holds that lock, the call is the
// verifier's deadlock.
class EngineClientsDeathTest : public ::testing::TestWithParam<ULONG> {};

TEST_P(EngineClientsDeathTest, DetachingABufferTakesTheDirectionsLock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ULONG direction = GetParam();
    EXPECT_DEATH(
        {
            DetachedEngine engine(44100, kFrames);
            KSPIN_LOCK* lock = direction == DIR_OUT ? &engine.usb->OutLock : &engine.usb->InLock;
            KIRQL irql = KeAcquireSpinLockRaiseToDpc(lock);
            engine.usb->SetClientBuffer(CLIENT_WDM, direction, 2, 1, nullptr, 0);
            KeReleaseSpinLock(lock, irql);
        },
        "spin lock acquired twice");
}

INSTANTIATE_TEST_SUITE_P(Directions, EngineClientsDeathTest, ::testing::Values((ULONG)DIR_OUT, (ULONG)DIR_IN), j62test::ReadableName());

// Before Init there is no status block: a start changes nothing and answers 0.
TEST(EngineClients, StartStreamWithoutStatusBlockDoesNothing)
{
    DetachedEngine engine(44100, kFrames);
    PCTL_STATUS_BLOCK status = engine.usb->StatusBlock;
    engine.usb->StatusBlock = nullptr;
    engine.usb->PlaybackHalf = 1;
    EXPECT_EQ(0u, engine.usb->StartStream(CLIENT_MME, DIR_OUT, 0, 1));
    EXPECT_EQ(0u, engine.usb->ChannelMasks[CLIENT_MME][DIR_OUT]);
    EXPECT_EQ(128u, engine.usb->GetBufferSize());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, engine.usb->SetIrpNumber(3));
    engine.usb->StatusBlock = status;
}

TEST(EngineClients, ChannelOrHalfOutOfRangeWritesNoBuffer)
{
    DetachedEngine engine(44100, kFrames);
    int32_t sample = 0;
    engine.usb->SetClientBuffer(4, DIR_OUT, 0, 0, &sample, 1);
    engine.usb->SetClientBuffer(0, 2, 0, 0, &sample, 1);
    engine.usb->SetClientBuffer(0, DIR_OUT, 6, 0, &sample, 1);
    engine.usb->SetClientBuffer(0, DIR_OUT, 0, 2, &sample, 1);
    for (const auto& slot : engine.usb->ClientBuffers) {
        for (const auto& direction : slot) {
            for (const auto& channel : direction) {
                for (const auto& half : channel) {
                    ASSERT_EQ(half.Buffer, nullptr);
                }
            }
        }
    }
}

} // namespace
