// The isochronous engine's geometry and sample conversion, driven without a device: packet
// sizes per rate and buffer size, the 44100 Hz frame rate over the packets, the playback carry
// across half switches, and capture packets that end, straddle or overrun a half.
#include "engine_fixture.h"

#include <cmath>
#include <tuple>

#include "counter_pattern.h"
#include "param_names.h"

using enginetest::ChannelHalves;
using enginetest::Container;
using enginetest::DetachedEngine;

namespace {

struct GeometryCase {
    ULONG rate, bufferSize, packets, framesPerUrb, packetBytes, urbBytes, capturePacketBytes;
};

void PrintTo(const GeometryCase& g, std::ostream* os) { *os << g.rate << " Hz " << g.bufferSize << " frames"; }

class EngineGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(EngineGeometry, PacketsAndBytesFollowRateAndBufferSize)
{
    const GeometryCase& g = GetParam();
    DetachedEngine engine(g.rate, g.bufferSize);
    CUsbCommon* usb = engine.usb;
    EXPECT_EQ(usb->OutPacketsPerUrb, g.packets);
    EXPECT_EQ(usb->OutFramesPerUrb, g.framesPerUrb);
    EXPECT_EQ(usb->OutPacketBytes, g.packetBytes);
    EXPECT_EQ(usb->OutUrbBytes, g.urbBytes);
    EXPECT_EQ(usb->InPacketBytes, g.capturePacketBytes);
    EXPECT_EQ(usb->InUrbBytes, g.capturePacketBytes);
    EXPECT_EQ(usb->OutChannels, g.rate == 48000 ? 4u : 6u);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineGeometry,
                         ::testing::Values(GeometryCase{44100, 48, 1, 44, 528, 528, 384},
                                           GeometryCase{44100, 256, 5, 220, 528, 2640, 384},
                                           GeometryCase{44100, 512, 11, 484, 528, 5808, 384},
                                           GeometryCase{48000, 48, 1, 48, 384, 384, 400},
                                           GeometryCase{48000, 256, 5, 240, 384, 1920, 400},
                                           GeometryCase{48000, 512, 10, 480, 384, 3840, 400},
                                           // A half shorter than a packet still gets one.
                                           GeometryCase{44100, 44, 1, 44, 528, 528, 384}), j62test::ReadableName());

// Fills both device halves with a pattern naming half and frame, as a mix would leave them.
void FillHalves(DetachedEngine& engine, ULONG half)
{
    CUsbCommon* usb = engine.usb;
    for (ULONG c = 0; c < usb->OutChannels; c++) {
        const CLIENT_BUFFER& b = usb->PlaybackHalves[half][c];
        for (ULONG j = 0; j < usb->CurrentBufferSize; j++) {
            ((int32_t*)b.Buffer)[(size_t)j * b.Stride] = Container((int16_t)(1000 * (half + 1) + 10 * j + c));
        }
    }
}

int16_t Pattern(ULONG half, ULONG frame, ULONG c)
{
    return (int16_t)(1000 * (half + 1) + 10 * frame + c);
}

TEST(EngineConversion, PlaybackAt44100Buffer256AlternatesUrbSizesAndCarriesTheTailOfAHalf)
{
    DetachedEngine engine(44100, 256);
    FillHalves(engine, 0);
    FillHalves(engine, 1);

    // Frames 0-219 of half 0; frames 220-255 are carried and half 1 becomes current.
    ASSERT_EQ(engine.PlaybackCompletion(), 220u);
    EXPECT_TRUE(engine.Switched());
    EXPECT_EQ(engine.usb->CarryFrames, 36u);
    EXPECT_EQ(engine.usb->PlaybackHalf, 1u);
    for (ULONG j = 0; j < 220; j++) {
        ASSERT_EQ(engine.UrbSample(j, 3), Pattern(0, j, 3)) << j;
    }

    // The 36 carried frames, then frames 0-184 of half 1: 221 frames, the last packet 45.
    FillHalves(engine, 1);
    ASSERT_EQ(engine.PlaybackCompletion(), 221u);
    for (ULONG j = 0; j < 36; j++) {
        ASSERT_EQ(engine.UrbSample(j, 5), Pattern(0, 220 + j, 5)) << j;
    }
    for (ULONG j = 36; j < 221; j++) {
        ASSERT_EQ(engine.UrbSample(j, 0), Pattern(1, j - 36, 0)) << j;
    }
    const auto* urb = engine.PlaybackUrb();
    EXPECT_EQ(urb->NumberOfPackets, 5u);
    EXPECT_EQ(urb->TransferBufferLength, 221u * 12);
    EXPECT_EQ(urb->IsoPacket[4].Offset, 4u * 528);
    EXPECT_EQ(engine.usb->CarryFrames, 71u); // frames 185-255 of half 1
    EXPECT_EQ(engine.usb->PlaybackHalf, 0u);
}

TEST(EngineConversion, PlaybackAt48000Buffer256SendsFivePacketsOf48Frames)
{
    DetachedEngine engine(48000, 256);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(engine.PlaybackCompletion(), 240u);
        const auto* urb = engine.PlaybackUrb();
        ASSERT_EQ(urb->NumberOfPackets, 5u);
        ASSERT_EQ(urb->TransferBufferLength, 1920u);
        for (ULONG p = 0; p < 5; p++) {
            ASSERT_EQ(urb->IsoPacket[p].Offset, p * 384);
        }
    }
}

// 44.1 frames per bus frame, for every packet count: after n packets exactly floor(44.1 n)
// frames have gone out, and no packet holds more than 45 frames (with 11 packets per URB an URB
// needs two extra frames every now and then).
class EngineRate44100 : public ::testing::TestWithParam<ULONG> {};

TEST_P(EngineRate44100, EveryPacketCountDeliversExactly44100FramesPerSecond)
{
    DetachedEngine engine(44100, GetParam());
    ULONG packets = engine.usb->OutPacketsPerUrb;
    uint64_t sent = 0;
    uint64_t packetCount = 0;
    while (packetCount + packets <= 10000) {
        ULONG frames = engine.PlaybackCompletion();
        const auto* urb = engine.PlaybackUrb();
        ASSERT_EQ(urb->NumberOfPackets, packets);
        ASSERT_EQ(urb->TransferBufferLength, frames * 12);
        for (ULONG p = 0; p < packets; p++) {
            ULONG end = p + 1 < packets ? urb->IsoPacket[p + 1].Offset : urb->TransferBufferLength;
            ULONG bytes = end - urb->IsoPacket[p].Offset;
            ASSERT_TRUE(bytes == 44 * 12 || bytes == 45 * 12) << "packet " << packetCount + p << ": " << bytes;
        }
        sent += frames;
        packetCount += packets;
        ASSERT_EQ(sent, packetCount * 441 / 10) << "after " << packetCount << " packets";
    }
    if (10000 % packets == 0) {
        EXPECT_EQ(sent, 441000u);
    }
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, EngineRate44100,
                         ::testing::Values(48u, 95u, 256u, 449u, 450u, 494u, 495u, 512u), j62test::ReadableName());

// A half of 44 samples at 44100 Hz is shorter than a packet of 45 frames: the engine sends each
// frame of each half once, in order, and never reads past a half (the extra frame that does not
// fit is dropped).
TEST(EngineConversion, HalfShorterThanAPacketIsNeverReadPastItsEnd)
{
    DetachedEngine engine(44100, 44);
    uint64_t frames = 0;
    for (int urb = 0; urb < 200; urb++) {
        FillHalves(engine, engine.usb->PlaybackHalf);
        ULONG sent = engine.PlaybackCompletion();
        ASSERT_LE(sent, 45u);
        for (ULONG j = 0; j < sent; j++) {
            int16_t s = engine.UrbSample(j, 0);
            ASSERT_EQ((s % 1000) / 10, (int16_t)((frames + j) % 44)) << "urb " << urb << " frame " << j;
        }
        frames += sent;
    }
}

// Client words become device samples by their top 16 bits; the low bits are dropped.
TEST(EngineConversion, PlaybackTakesTheUpperHalfOfEachClientWord)
{
    DetachedEngine engine(48000, 48);
    CUsbCommon* usb = engine.usb;
    const CLIENT_BUFFER& b = usb->PlaybackHalves[0][2];
    ((uint32_t*)b.Buffer)[0] = 0x8001FFFFu;
    ((uint32_t*)b.Buffer)[b.Stride] = 0x7FFF0001u;
    ASSERT_EQ(engine.PlaybackCompletion(), 48u);
    EXPECT_EQ(engine.UrbSample(0, 2), (int16_t)0x8001);
    EXPECT_EQ(engine.UrbSample(1, 2), (int16_t)0x7FFF);
}

TEST(EngineConversion, CapturePacketOfNoBytesChangesNothing)
{
    DetachedEngine engine(44100, 256);
    engine.CapturePacket(0, [](ULONG, ULONG) { return (int16_t)100; });
    EXPECT_EQ(engine.usb->CapturePosition, 0u);
    EXPECT_EQ(engine.usb->CaptureHalfIndex, 0u);
    EXPECT_EQ(engine.CaptureSample(0, 0, 0), 0);
}

TEST(EngineConversion, CapturePacketStraddlingTheEndOfAHalfCompletesItAndStartsTheNext)
{
    DetachedEngine engine(44100, 256);
    ChannelHalves client;
    engine.Attach(CLIENT_MME, DIR_IN, 1, client);
    engine.Start(CLIENT_MME, DIR_IN, 1);

    uint64_t n = 0;
    auto counter = [&n](ULONG j, ULONG c) { return hwmodel::CounterSample(n + j, c); };
    // 253 frames, then 45 with 3 left in the half.
    for (int i = 0; i < 11; i++) {
        engine.CapturePacket(23, counter);
        n += 23;
    }
    ASSERT_EQ(engine.usb->CapturePosition, 253u);
    engine.CapturePacket(45, counter);
    n += 45;
    EXPECT_EQ(engine.usb->CaptureHalfIndex, 1u);
    EXPECT_EQ(engine.usb->CapturePosition, 42u);
    EXPECT_EQ(engine.status->CaptureHalf, 0u);
    EXPECT_EQ(engine.CaptureSample(0, 1, 255), Container(hwmodel::CounterSample(255, 1)));
    EXPECT_EQ(engine.CaptureSample(1, 1, 0), Container(hwmodel::CounterSample(256, 1)));
    EXPECT_EQ(engine.CaptureSample(1, 1, 41), Container(hwmodel::CounterSample(297, 1)));
    // The completed half went to the client.
    for (ULONG j = 0; j < 256; j++) {
        ASSERT_EQ(client.half[0][j], Container(hwmodel::CounterSample(j, 1))) << j;
    }
}

// With 50-frame packets into halves of 48 a packet can complete a half and then fill the next
// one: each completed half is delivered before it is written again, and nothing is written past
// a half.
TEST(EngineConversion, CapturePacketsLargerThanAHalfDeliverEveryHalfInOrder)
{
    DetachedEngine engine(48000, 48);
    ChannelHalves client;
    engine.Attach(CLIENT_WDM, DIR_IN, 3, client);
    engine.Start(CLIENT_WDM, DIR_IN, 3);

    // Guard words right behind the capture halves.
    CUsbCommon* usb = engine.usb;
    int32_t* guard = (int32_t*)usb->CaptureHalves[1][0].Buffer + 48 * usb->InChannels;
    for (int i = 0; i < 16; i++) {
        guard[i] = 0x5A5A5A5A;
    }

    std::vector<int32_t> received;
    uint64_t delivered = 0;
    uint64_t n = 0;
    for (int packet = 0; packet < 40; packet++) {
        ULONG frames = packet % 3 == 0 ? 47 : 50;
        LONG halvesBefore = usb->ClientHalf[CLIENT_WDM][DIR_IN][3];
        uint64_t deliveriesBefore = delivered;
        engine.CapturePacket(frames, [&n](ULONG j, ULONG c) { return hwmodel::CounterSample(n + j, c); });
        n += frames;
        uint64_t expectedDeliveries = n / 48;
        uint64_t now = expectedDeliveries - deliveriesBefore;
        ASSERT_LE(now, 2u);
        // Each delivery filled the client half the channel pointed to, then toggled it.
        LONG h = halvesBefore;
        for (uint64_t d = 0; d < now; d++) {
            received.insert(received.end(), client.half[h].begin(), client.half[h].begin() + 48);
            h ^= 1;
        }
        delivered = expectedDeliveries;
        ASSERT_EQ(usb->ClientHalf[CLIENT_WDM][DIR_IN][3], h);
    }
    ASSERT_EQ(received.size(), (size_t)(n / 48) * 48);
    hwmodel::CounterRun run = hwmodel::FindCounterRun32(received);
    EXPECT_TRUE(run.Clean()) << "gaps " << run.gaps << " repeats " << run.repeats;
    EXPECT_EQ(run.start, 0u);
    EXPECT_EQ(run.firstStep, 0u);
    EXPECT_EQ(run.channel, 3u);
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(guard[i], 0x5A5A5A5A);
    }
}

TEST(EngineConversion, CaptureUrbWithAnotherPacketCountDeliversNothing)
{
    DetachedEngine engine(44100, 256);
    engine.CapturePacket(44, [](ULONG, ULONG) { return (int16_t)77; }, -1, 2);
    EXPECT_EQ(engine.usb->CapturePosition, 0u);
    EXPECT_EQ(engine.CaptureSample(0, 0, 0), 0);
}

// The bus's packet length is held to the packet's slot and to whole frames; a failed packet
// carries nothing.
TEST(EngineConversion, CapturePacketLengthsAreClampedAndFailedPacketsIgnored)
{
    DetachedEngine engine(44100, 256);
    engine.CapturePacket(48, [](ULONG, ULONG) { return (int16_t)5; }, 100000);
    EXPECT_EQ(engine.usb->CapturePosition, 48u); // 384 bytes: the packet's slot
    engine.CapturePacket(10, [](ULONG, ULONG) { return (int16_t)6; }, 10 * 8 + 5);
    EXPECT_EQ(engine.usb->CapturePosition, 58u); // the partial frame is dropped
    engine.CapturePacket(44, [](ULONG, ULONG) { return (int16_t)7; }, -1, 1, USBD_STATUS_CRC);
    EXPECT_EQ(engine.usb->CapturePosition, 58u);
}

TEST(EngineConversion, CaptureWritesTheUpperHalfOfEachWordAndKeepsTheLowerHalf)
{
    DetachedEngine engine(48000, 48);
    engine.SetCaptureSample(0, 2, 0, 0x00001234);
    engine.CapturePacket(1, [](ULONG, ULONG c) { return (int16_t)(c == 2 ? -2 : 0); });
    EXPECT_EQ((uint32_t)engine.CaptureSample(0, 2, 0), 0xFFFE1234u);
}

} // namespace
