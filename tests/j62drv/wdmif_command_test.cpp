// The command entry of the direct-call interface, used as the adapter driver uses it: the
// buffers each pair attaches, the channels it starts and stops on the running engine, the
// period callbacks, and the small commands with their answers.
#include "child_fixture.h"
#include "param_names.h"

namespace drvtest {
namespace {

// ---------------------------------------------------------------------------------------------
// WDMIF_CMD_SET_BUFFER

struct BufferCase {
    const char* name;
    // The engine takes DIR_OUT and DIR_IN; the last two table rows pass other values here and
    // expect no buffer to be set.
    ULONG direction;
    // The pair number. Pairs 0 to 2 begin at engine channel 2 * sno, so pair 1 begins at channel
    // 2; pair 3 begins at channel 0 again, in a slot of its own.
    ULONG sno;
    ULONG channels;
    // The client slot where the buffers should appear. It is an expectation and not part of the
    // block sent; rows without engine channels don't use it.
    ULONG slot;
    std::vector<ULONG> engineChannels; // in the order of the block's channels
};

// Google Test calls this for a failing case; without it the struct would be printed as raw bytes.
void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

// The expected channels run upward from the pair's first one and end at channel 5. Pair 2 with 4
// channels would name 4, 5, 6 and 7, so 4 and 5 remain. The huge pair checks the multiplication:
// 0x80000000 * 2 is 0 in 32 bits, which would set channels 0 and 1 if the range were tested after
// the product.
const BufferCase kBufferCases[] = {
    {"pair 0 playback", DIR_OUT, 0, 2, CLIENT_MME, {0, 1}},
    {"pair 1 playback", DIR_OUT, 1, 2, CLIENT_MME, {2, 3}},
    {"pair 1 capture", DIR_IN, 1, 2, CLIENT_MME, {2, 3}},
    {"pair 2 with 4 channels sets 4 and 5 only", DIR_OUT, 2, 4, CLIENT_MME, {4, 5}},
    {"pair 0 capture with 4 channels", DIR_IN, 0, 4, CLIENT_MME, {0, 1, 2, 3}},
    {"pair 3 with 6 channels is the multichannel slot", DIR_OUT, 3, 6, CLIENT_WDM, {0, 1, 2, 3, 4, 5}},
    {"pair 3 with 8 channels stops at 6", DIR_IN, 3, 8, CLIENT_WDM, {0, 1, 2, 3, 4, 5}},
    {"pair 3 with 1 channel", DIR_OUT, 3, 1, CLIENT_WDM, {0}},
    {"pair 4 lies beyond the six channels", DIR_OUT, 4, 2, CLIENT_MME, {}},
    {"a huge pair does not wrap around", DIR_OUT, 0x80000000u, 2, CLIENT_MME, {}},
    {"no channels", DIR_OUT, 0, 0, CLIENT_MME, {}},
    {"every channel the block could name", DIR_OUT, 0, 0xFFFFFFFFu, CLIENT_MME, {0, 1, 2, 3, 4, 5}},
    {"another direction changes nothing", 2, 0, 2, CLIENT_MME, {}},
    {"stop-all is no direction for buffers", WDMIF_STOP_ALL, 0, 2, CLIENT_MME, {}},
};

class WdmifSetBuffer : public ChildTest, public testing::WithParamInterface<BufferCase> {
protected:
    // Every client buffer of the engine that is set, as (slot, direction, channel, half).
    std::vector<std::tuple<ULONG, ULONG, ULONG, ULONG>> SetBuffers()
    {
        // Scans all slots and directions and not just those of the case, so a buffer set in the
        // wrong place changes the count.
        std::vector<std::tuple<ULONG, ULONG, ULONG, ULONG>> out;
        for (ULONG s = 0; s < ENGINE_CLIENTS; s++)
            for (ULONG d = 0; d < ENGINE_DIRECTIONS; d++)
                for (ULONG c = 0; c < ENGINE_CHANNELS; c++)
                    for (ULONG h = 0; h < ENGINE_HALVES; h++)
                        if (Usb()->ClientBuffers[s][d][c][h].Buffer != nullptr) out.emplace_back(s, d, c, h);
        return out;
    }
};

TEST_P(WdmifSetBuffer, SetsBothHalvesOfTheChannelsOfThePair)
{
    const BufferCase& c = GetParam();
    // The counts below are absolute, so the test needs an engine with no buffer attached at the
    // outset.
    ASSERT_TRUE(SetBuffers().empty());
    PeriodRing ring(6, 256);
    // The stride is the ring's channel count and not the block's: a stereo pair in this ring still
    // steps over six samples to reach its next frame.
    const ULONG stride = 6;
    SetBuffer(c.direction, c.sno, c.channels, ring.Buffer(), ring.HalfOffset(), stride);

    // Two entries per channel, one for each half. Together with the checks in the loop this shows
    // that nothing beyond the listed channels was set.
    EXPECT_EQ(c.engineChannels.size() * 2, SetBuffers().size());
    PUCHAR base = (PUCHAR)ring.Buffer();
    // Rows with an invalid direction list no channels, so the loop body doesn't run for them and
    // ClientBuffers isn't indexed out of bounds.
    for (size_t i = 0; i < c.engineChannels.size(); i++) {
        ULONG channel = c.engineChannels[i];
        const CLIENT_BUFFER* halves = Usb()->ClientBuffers[c.slot][c.direction][channel];
        // A sample takes 4 bytes, and the offset follows the position in the block, not the engine
        // channel. For pair 1, channel 2 sits at base + 0 and channel 3 at base + 4.
        EXPECT_EQ(base + 4 * i, halves[0].Buffer) << "channel " << channel;
        // The second half has the same layout, moved on by the ring's half offset.
        EXPECT_EQ(base + ring.HalfOffset() + 4 * i, halves[1].Buffer) << "channel " << channel;
        EXPECT_EQ(stride, halves[0].Stride);
        EXPECT_EQ(stride, halves[1].Stride);
    }

    // Without a buffer the same block detaches both halves of each channel.
    SetBuffer(c.direction, c.sno, c.channels, nullptr, ring.HalfOffset(), stride);
    EXPECT_TRUE(SetBuffers().empty());
}

// The case names contain spaces, which Google Test doesn't accept in test names, so a name
// generator has to be given here.
INSTANTIATE_TEST_SUITE_P(Pairs, WdmifSetBuffer, testing::ValuesIn(kBufferCases), j62test::ReadableName());

// ---------------------------------------------------------------------------------------------
// Channels on the engine

using WdmifStreaming = ChildTest;

TEST_F(WdmifStreaming, StartAndStopDriveTheChannelsOfThePair)
{
    PeriodRing ring(2, 256);
    ring.Fill(0x0123);
    // The buffers must be attached before the start, since a channel is started on the buffer it
    // already has.
    Attach(DIR_OUT, 1, ring);
    Start(DIR_OUT, 1, 2);
    // One bit per engine channel: pair 1 is channels 2 and 3, so 0x4 + 0x8 = 0xC.
    EXPECT_EQ(0xCu, Usb()->ChannelMasks[CLIENT_MME][DIR_OUT]);
    machine().Advance(50);
    // Bit 7 of a USB endpoint address marks the IN direction. Both endpoints carry transfers
    // although only playback was started, as the engine runs the two streams together.
    EXPECT_GT(InFlight(0x01), 0u);
    EXPECT_GT(InFlight(0x81), 0u);
    EXPECT_TRUE(DevicePlayed(2, 0x0123));
    EXPECT_TRUE(DevicePlayed(3, 0x0123));
    // No client feeds channel 0, so the pattern there would mean that the pair landed on the wrong
    // channels.
    EXPECT_FALSE(DevicePlayed(0, 0x0123));

    // A block of another direction changes nothing.
    Stop(2, 1, 2);
    EXPECT_EQ(0xCu, Usb()->ChannelMasks[CLIENT_MME][DIR_OUT]);

    Stop(DIR_OUT, 1, 2);
    EXPECT_EQ(0u, Usb()->ChannelMasks[CLIENT_MME][DIR_OUT]);
    // The mask clears at once, but transfers already queued need some machine time to drain.
    machine().Advance(10);
    EXPECT_EQ(0u, InFlight(0x01));
    // The engine holds plain pointers into the ring, so they are detached before the ring goes out
    // of scope.
    SetBuffer(DIR_OUT, 1, 2, nullptr, 0, 0);
}

// The buffer size grows between the attach of a period ring and its start (the panel's latency
// menu): the channel does not start, so the engine never reads or writes past the ring, in
// either direction; attached again for the new size it streams.
TEST_F(WdmifStreaming, ARingAttachedForAShorterPeriodNeverStarts)
{
    for (ULONG direction : {(ULONG)DIR_OUT, (ULONG)DIR_IN}) {
        SCOPED_TRACE(direction);
        // Sets the short period anew for each direction, because the first pass leaves the engine
        // at 256 frames. An ASSERT inside the lambda leaves the lambda alone, not the test.
        winsim::RunOnMachineThread([&] { ASSERT_EQ(STATUS_SUCCESS, Usb()->SetBufferSize(64)); });
        PeriodRing small(2, 64);
        small.Fill(0x0123);
        Attach(direction, 0, small);
        // From here a half is 256 frames, while the attached ring has room for 64 per half.
        winsim::RunOnMachineThread([&] { ASSERT_EQ(STATUS_SUCCESS, Usb()->SetBufferSize(256)); });
        Start(direction, 0, 2);
        // The start command returns no status to the test, so the refusal shows in the mask and in
        // the idle stream.
        EXPECT_EQ(0u, Usb()->ChannelMasks[CLIENT_MME][direction]);
        EXPECT_EQ(nullptr, Usb()->m_pOutStreamObject) << "nothing streams";
        machine().Advance(20);
        EXPECT_EQ(0u, InFlight(0x01));

        PeriodRing fitting(2, 256);
        fitting.Fill(0x0123);
        // Attaching again replaces the pointers to the short ring, so no separate detach is needed
        // in between.
        Attach(direction, 0, fitting);
        Start(direction, 0, 2);
        EXPECT_EQ(0x3u, Usb()->ChannelMasks[CLIENT_MME][direction]);
        // Drops what the device recorded earlier, so the pattern found below was played after this
        // start.
        j62().ClearPlayback();
        machine().Advance(50);
        EXPECT_GT(InFlight(0x01), 0u);
        // The capture pass has no playback data to look for; the running OUT endpoint is its
        // evidence that the engine streams.
        if (direction == DIR_OUT) {
            EXPECT_TRUE(DevicePlayed(0, 0x0123));
        }
        Stop(direction, 0, 2);
        SetBuffer(direction, 0, 2, nullptr, 0, 0);
    }
}

// WDMIF_STOP_ALL (the adapter's change to D3) stops the whole engine while clients still have
// channels started; a start after it streams again, for every channel still started.
TEST_F(WdmifStreaming, StopAllStopsTheWholeEngineAndAStartAfterItStreamsAgain)
{
    // The two fill values share no bits, so the mix shows who contributed: 0x0100 + 0x0020 =
    // 0x0120 where both play, and 0x0020 where the multichannel client plays alone.
    PeriodRing stereo(2, 256), multi(6, 256);
    stereo.Fill(0x0100);
    multi.Fill(0x0020);
    Attach(DIR_OUT, 0, stereo);
    Attach(DIR_OUT, 3, multi);
    Start(DIR_OUT, 0, 2);
    Start(DIR_OUT, 3, 6);
    machine().Advance(50);
    ASSERT_GT(InFlight(0x01), 0u);
    ASSERT_TRUE(DevicePlayed(0, 0x0120)) << "both clients mixed";

    StopAll();
    machine().Advance(10);
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_EQ(0u, InFlight(0x81));
    // The marks have to outlast the stop, because the next start picks up from them the clients
    // that should play.
    EXPECT_EQ(0x3u, Usb()->ChannelMasks[CLIENT_MME][DIR_OUT]) << "the channels stay marked";
    EXPECT_EQ(0x3Fu, Usb()->ChannelMasks[CLIENT_WDM][DIR_OUT]);

    j62().ClearPlayback();
    // The counter keeps running across the stop, so the restart is measured against this starting
    // value.
    uint64_t served = FramesServed(0x01);
    // Starts the stereo pair alone. The multichannel client has to come back by its mask bits,
    // with no start of its own.
    Start(DIR_OUT, 0, 2);
    machine().Advance(50);
    EXPECT_GT(InFlight(0x01), 0u);
    EXPECT_GT(InFlight(0x81), 0u);
    // With one USB frame per millisecond, 50 ms bring about 50 frames; a threshold of 40 leaves
    // room for the stream to start.
    EXPECT_GT(FramesServed(0x01), served + 40);
    EXPECT_TRUE(DevicePlayed(0, 0x0120)) << "the stereo pair with the multichannel device";
    // Channel 5 lies outside the stereo pair, so the multichannel value arrives there unmixed.
    EXPECT_TRUE(DevicePlayed(5, 0x0020)) << "the multichannel device, never started again, plays too";

    Stop(DIR_OUT, 0, 2);
    Stop(DIR_OUT, 3, 6);
    machine().Advance(10);
    EXPECT_EQ(0u, InFlight(0x01));
}

TEST_F(WdmifStreaming, StoppingTheMultichannelPairSignalsSettingsChanged)
{
    RegisteredEvent settingsChanged(Core(), CTL_EVENT_SETTINGS_CHANGED);
    PeriodRing ring(6, 256);
    Attach(DIR_OUT, 0, ring);
    Attach(DIR_OUT, 3, ring);
    Start(DIR_OUT, 0, 2);
    Start(DIR_OUT, 3, 6);
    // Clears whatever the starts may have signalled, so that the checks see the stops alone.
    settingsChanged.Clear();
    // Pairs 1 and 2 were not started; stopping them must be as quiet as stopping pair 0.
    for (ULONG sno : {0u, 1u, 2u}) Stop(DIR_OUT, sno, 2);
    EXPECT_FALSE(settingsChanged.Signalled()) << "the stereo pairs signal nothing";
    Stop(DIR_OUT, 3, 6);
    EXPECT_TRUE(settingsChanged.Signalled());
    EXPECT_EQ(0u, Usb()->ChannelMasks[CLIENT_WDM][DIR_OUT]);
}

// The signal comes before any channel of the pair stops: while the stop waits for a busy engine
// the event is set already and every channel is still started.
TEST_F(WdmifStreaming, TheMultichannelStopSignalsBeforeAnyChannelStops)
{
    RegisteredEvent settingsChanged(Core(), CTL_EVENT_SETTINGS_CHANGED);
    PeriodRing ring(6, 256);
    Attach(DIR_OUT, 3, ring);
    Start(DIR_OUT, 3, 6);
    settingsChanged.Clear();
    CUsbCommon* usb = Usb();
    KEVENT release;
    // A notification event stays set once signalled, so the holder gets through its wait even if
    // the release comes before it starts waiting.
    KeInitializeEvent(&release, NotificationEvent, FALSE);
    std::atomic<bool> held{false};
    // Keeps the engine lock in a thread of its own, which freezes the stop halfway and makes the
    // order of its steps visible.
    SystemThread holder([&] {
        usb->EngineLock();
        held = true;
        KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, nullptr);
        usb->EngineUnlock();
    });
    // The lock must be held before the stopper starts; otherwise the stop could run to its end and
    // the order would go unseen.
    ASSERT_TRUE(winsim::AdvanceUntil([&] { return held.load(); }, 10));
    WDMIF_INTERFACE& wdmif = Adapter()->Interface;
    WDMIF_CHANNEL_BLOCK block{DIR_OUT, 3, 0, 6};
    // The call is made straight from a second thread because it blocks on the engine lock, and
    // this thread must stay free to look at the state meanwhile. The block lives on this stack, so
    // the test has to wait for the stopper before it returns.
    SystemThread stopper([&] { wdmif.Command(wdmif.CommandContext, WDMIF_CMD_STOP, &block); });
    EXPECT_TRUE(winsim::AdvanceUntil([&] { return settingsChanged.Signalled(); }, 10));
    EXPECT_EQ(0x3Fu, usb->ChannelMasks[CLIENT_WDM][DIR_OUT]) << "no channel had stopped at the signal";
    // Confirms that the stop really is waiting, so the full mask above was read in the middle of
    // the command.
    EXPECT_FALSE(stopper.Done());
    winsim::RunOnMachineThread([&] { KeSetEvent(&release, IO_NO_INCREMENT, FALSE); });
    EXPECT_TRUE(winsim::AdvanceUntil([&] { return stopper.Done(); }, 100));
    EXPECT_EQ(0u, usb->ChannelMasks[CLIENT_WDM][DIR_OUT]);
}

// ---------------------------------------------------------------------------------------------
// Period callbacks

TEST_F(WdmifStreaming, PeriodCallbacksRunPerHalfAtDispatchLevelForTheirPairAndPin)
{
    PeriodCounter render, nonPcmOut, capture, pairFive, otherPin;
    SetCallback(DIR_OUT, 0, WDMIF_PIN_RENDER, PeriodCounter::Callback, &render);
    SetCallback(DIR_OUT, 0, WDMIF_PIN_NONPCM, PeriodCounter::Callback, &nonPcmOut);
    SetCallback(DIR_IN, 1, WDMIF_PIN_CAPTURE, PeriodCounter::Callback, &capture);
    // Six channels make three stereo pairs, so the table has room for a pair 5 that no channel
    // ever drives.
    SetCallback(DIR_OUT, 5, WDMIF_PIN_RENDER, PeriodCounter::Callback, &pairFive);
    SetCallback(DIR_OUT, 0, 1, PeriodCounter::Callback, &otherPin);
    // A callback with a null context counts as not registered, although the function pointer is
    // valid.
    SetCallback(DIR_IN, 0, WDMIF_PIN_CAPTURE, PeriodCounter::Callback, nullptr);
    EXPECT_EQ(1, Core()->CallbackTable[DIR_OUT][5][WDMIF_PIN_RENDER].Active) << "stored, though never called";
    EXPECT_EQ(0, Core()->CallbackTable[DIR_IN][0][WDMIF_PIN_CAPTURE].Active) << "no context: not active";

    PeriodRing ring(2, 256);
    Attach(DIR_OUT, 0, ring);
    Attach(DIR_IN, 1, ring);
    Start(DIR_OUT, 0, 2);
    Start(DIR_IN, 1, 2);
    machine().Advance(200);
    // 256 frames per half at 44100 Hz: a half every 5.8 ms.
    EXPECT_GT(render.Calls.load(), 20);
    // Both pins belong to pair 0 in the same direction and are called for the same halves, so
    // their counts must agree exactly.
    EXPECT_EQ(render.Calls.load(), nonPcmOut.Calls.load());
    EXPECT_GT(capture.Calls.load(), 20);
    EXPECT_EQ(0, pairFive.Calls.load());
    EXPECT_EQ(0, otherPin.Calls.load());
    // Each counter tallies calls that came at an unexpected IRQL; the sum is zero only if none of
    // the three saw one.
    EXPECT_EQ(0, render.WrongIrql.load() + nonPcmOut.WrongIrql.load() + capture.WrongIrql.load());
    EXPECT_EQ(DIR_OUT, render.LastDirection.load());
    EXPECT_EQ((ULONG)WDMIF_PIN_RENDER, render.LastPin.load());
    EXPECT_EQ((ULONG)WDMIF_PIN_NONPCM, nonPcmOut.LastPin.load());
    EXPECT_EQ(DIR_IN, capture.LastDirection.load());
    EXPECT_EQ((ULONG)WDMIF_PIN_CAPTURE, capture.LastPin.load());

    // Once withdrawn, a callback is not called again.
    SetCallback(DIR_OUT, 0, WDMIF_PIN_RENDER, nullptr, nullptr);
    // Read after the withdrawal, so a call that came in just before it doesn't count as a failure.
    int calls = render.Calls.load();
    machine().Advance(50);
    EXPECT_EQ(calls, render.Calls.load());
    // The two counts were equal before the withdrawal, so a higher one here shows that the other
    // pin of the pair is still served.
    EXPECT_GT(nonPcmOut.Calls.load(), calls);

    const ULONG registered[][3] = {{DIR_OUT, 0, WDMIF_PIN_NONPCM}, {DIR_IN, 1, WDMIF_PIN_CAPTURE}, {DIR_OUT, 5, WDMIF_PIN_RENDER},
                                   {DIR_OUT, 0, 1}};
    // The counters are locals whose addresses the table holds, so the remaining entries are
    // withdrawn before the test ends, and while the channels still run.
    for (auto& r : registered) SetCallback(r[0], r[1], r[2], nullptr, nullptr);
    Stop(DIR_OUT, 0, 2);
    Stop(DIR_IN, 1, 2);
}

TEST_F(WdmifStreaming, CallbacksOutsideTheTableAreIgnored)
{
    // Compares the whole table as bytes: an index beyond one dimension can land in a neighbouring
    // row, still inside the array, where a check of single entries would miss it.
    std::vector<UCHAR> before((UCHAR*)Core()->CallbackTable, (UCHAR*)Core()->CallbackTable + sizeof(Core()->CallbackTable));
    PeriodCounter counter;
    // The first three calls push one index out of range at a time, with the others valid, so each
    // bound is tested by itself; the fourth exceeds all of them.
    SetCallback(2, 0, 0, PeriodCounter::Callback, &counter);
    SetCallback(DIR_OUT, 16, 0, PeriodCounter::Callback, &counter);
    SetCallback(DIR_OUT, 0, 16, PeriodCounter::Callback, &counter);
    SetCallback(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, PeriodCounter::Callback, &counter);
    EXPECT_EQ(0, memcmp(before.data(), Core()->CallbackTable, before.size()));
}

// ---------------------------------------------------------------------------------------------
// The small commands

using WdmifCommands = ChildTest;

TEST_F(WdmifCommands, ValueCommandsAnswerInTheirBlocks)
{
    // The order of the rows matters. The first fresh-start query answers 1 and uses the flag up,
    // so the same query in the next row answers 0. A 9 in Value2 marks a field that the command
    // must leave alone.
    struct {
        ULONG command;
        WDMIF_VALUE_BLOCK in;
        WDMIF_VALUE_BLOCK out;
    } cases[] = {
        {WDMIF_CMD_GET_CHANNELS, {0, 0}, {4, 6}},
        {WDMIF_CMD_GET_BITS, {0, 0}, {32, 32}},
        {WDMIF_CMD_WRITE_BYTE, {7, 0}, {7, 1}},
        {WDMIF_CMD_READ_BYTE, {7, 0}, {7, 0xFFFF}},
        {WDMIF_CMD_GET_PERIOD, {0, 9}, {256, 9}},
        {WDMIF_CMD_QUERY_FRESH_START, {5, 9}, {1, 9}},
        {WDMIF_CMD_QUERY_FRESH_START, {5, 9}, {0, 9}},
        {WDMIF_CMD_GET_PORT_STATUS, {5, 9}, {0, 9}},
    };
    for (auto& c : cases) {
        // Commands write their answer over the request, so each row works on a copy.
        WDMIF_VALUE_BLOCK block = c.in;
        Command(c.command, &block);
        EXPECT_EQ(c.out.Value, block.Value) << "command " << c.command;
        EXPECT_EQ(c.out.Value2, block.Value2) << "command " << c.command;
    }
    EXPECT_EQ(256u, Core()->StatusBlock->BufferSize);
}

TEST_F(WdmifCommands, PortCountsOpenCloseAndReset)
{
    // Value2 selects the action: 1 opens, 0 closes, and 2 is neither and must not count. In 0x101
    // the low byte is 1, so all three blocks address port 1.
    WDMIF_VALUE_BLOCK open{0x101, 1}, close{0x101, 0}, other{0x101, 2};
    Command(WDMIF_CMD_OPEN_PORT, &open);
    Command(WDMIF_CMD_OPEN_PORT, &open);
    Command(WDMIF_CMD_OPEN_PORT, &other);
    // Two opens and the ignored block give 2, not 3.
    EXPECT_EQ(2, Core()->PortOpenCount[1]) << "the low byte names the port";
    Command(WDMIF_CMD_OPEN_PORT, &close);
    EXPECT_EQ(1, Core()->PortOpenCount[1]);
    WDMIF_VALUE_BLOCK port0{0, 1};
    Command(WDMIF_CMD_OPEN_PORT, &port0);
    Command(WDMIF_CMD_RESET_PORTS, nullptr);
    EXPECT_EQ(0, Core()->PortOpenCount[0]);
    EXPECT_EQ(0, Core()->PortOpenCount[1]);
    WDMIF_VALUE_BLOCK port7{7, 1};
    Command(WDMIF_CMD_OPEN_PORT, &port7);
    // Port 0 is opened again after the reset, so that the status query below has a count to clear.
    Command(WDMIF_CMD_OPEN_PORT, &port0);
    WDMIF_VALUE_BLOCK status{3, 3};
    Command(WDMIF_CMD_GET_PORT_STATUS, &status);
    // The status query has a side effect: it resets the counts of ports 0 and 1, whatever port its
    // block names.
    EXPECT_EQ(0, Core()->PortOpenCount[0]);
    EXPECT_EQ(1, Core()->PortOpenCount[7]) << "only ports 0 and 1 are reset";
}

TEST_F(WdmifCommands, EntryTableTakesSixteenEntries)
{
    // Index 15 is the last of the sixteen entries; 16, used below, is the first one outside.
    WDMIF_ENTRY_BLOCK entry{15, 0, 0x1122334455667788ull, 0x99};
    Command(WDMIF_CMD_SET_ENTRY, &entry);
    EXPECT_EQ(0x1122334455667788ull, Core()->EntryTable[15].Value1);
    EXPECT_EQ(0x99ull, Core()->EntryTable[15].Value2);
    // Taken after the valid write, so the comparison also covers the entry just stored.
    std::vector<UCHAR> before((UCHAR*)Core()->EntryTable, (UCHAR*)Core()->EntryTable + sizeof(Core()->EntryTable));
    WDMIF_ENTRY_BLOCK outside{16, 0, 1, 2};
    Command(WDMIF_CMD_SET_ENTRY, &outside);
    EXPECT_EQ(0, memcmp(before.data(), Core()->EntryTable, before.size()));
}

TEST_F(WdmifCommands, FormatRateAndIrpNumberGoToTheEngine)
{
    // Status is filled with a value the command wouldn't return, so a success read afterwards must
    // have been written by it.
    WDMIF_FORMAT_BLOCK format{0, 44100, 2, 16, 0, DIR_OUT, (LONG)0xDEAD};
    Command(WDMIF_CMD_SET_FORMAT, &format);
    EXPECT_EQ(STATUS_SUCCESS, format.Status);
    EXPECT_EQ(16u, Core()->StatusBlock->SampleBits);

    WDMIF_FORMAT_BLOCK refused{0, 96000, 2, 16, 0, DIR_OUT, (LONG)0xDEAD};
    Command(WDMIF_CMD_SET_FORMAT, &refused);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, refused.Status) << "the engine refused the rate";

    // A rate of 0 asks for the current rate, which comes back in the same field.
    WDMIF_RATE_BLOCK rate{0, 0};
    Command(WDMIF_CMD_QUERY_RATE, &rate);
    EXPECT_EQ(Usb()->CurrentSampleRate, rate.Rate);
    WDMIF_RATE_BLOCK other{48000, 0};
    Command(WDMIF_CMD_QUERY_RATE, &other);
    EXPECT_EQ(48000u, other.Rate) << "idle, the rate asked for is available";
    EXPECT_EQ(44100u, Usb()->CurrentSampleRate) << "a query changes nothing";

    WDMIF_VALUE_BLOCK irps{3, 0};
    Command(WDMIF_CMD_SET_IRP_NUMBER, &irps);
    EXPECT_EQ(3u, Core()->StatusBlock->IrpNumber);

    // The 77 must be overwritten: with nothing streaming the position is 0, and an ignored command
    // would leave 77.
    WDMIF_POSITION_BLOCK position{DIR_OUT, 0, 77};
    Command(WDMIF_CMD_GET_POSITION, &position);
    EXPECT_EQ(0u, position.Position);
}

// Unknown commands, the reserved ones and a missing block touch nothing and never fault.
TEST_F(WdmifCommands, UnknownCommandsAndMissingBlocksDoNothing)
{
    UCHAR block[64];
    // A known fill makes a write to any byte of the block visible.
    memset(block, 0x5A, sizeof(block));
    for (ULONG command : {13u, 14u, 15u, 16u, 21u, 24u, 25u, 0x80000000u, 0xFFFFFFFFu}) {
        Command(command, block);
        for (UCHAR b : block) ASSERT_EQ(0x5A, b) << "command " << command;
    }
    // The fresh-start query normally uses up this flag. With no block to answer in, it must leave
    // the flag for a later query.
    LONG fresh = Core()->FreshStart;
    for (ULONG command = 0; command < WDMIF_CMD_COUNT; command++) Command(command, nullptr);
    EXPECT_EQ(fresh, Core()->FreshStart);
    EXPECT_EQ(0u, Usb()->ChannelMasks[CLIENT_MME][DIR_OUT]);
    // A context that is no core (none was there at the query) is not used.
    WDMIF_VALUE_BLOCK value{1, 2};
    WDMIF_INTERFACE& wdmif = Adapter()->Interface;
    // With a valid context this command would put 4 in Value, so the unchanged 1 shows that it
    // returned without answering.
    winsim::RunOnMachineThread([&] { wdmif.Command(nullptr, WDMIF_CMD_GET_CHANNELS, &value); });
    EXPECT_EQ(1u, value.Value);
}

} // namespace
} // namespace drvtest
