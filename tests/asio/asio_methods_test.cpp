// The IASIO methods in every state, the channel layout, positions, time info and the shared
// buffer's regions, through a host process that loads the driver through COM.
#include "asio_fixture.h"

#include <cstring>

#include "demo_streaming.h"
#include "usb_common.h"
#include "user/user_mode.h"

#include <avrt.h>

namespace {

using j62sim::AsioHost;
using j62sim::AsioHostOptions;
using j62sim::AsioOpenPhase;
using j62test::AsioTest;

using j62test::Until;

// Methods that change nothing, answered in each state: not initialized, initialized, with
// buffers, running.
TEST_F(AsioTest, QueriesAnswerNotPresentUntilInit)
{
    // One row per call with two expected answers: one for an object that was only created, and one
    // shared by the three later phases. A method whose answer differs between initialized and
    // running does not fit this table and needs a test of its own.
    struct Query {
        const char* name;
        std::function<ASIOError(IASIO*)> call;
        ASIOError notInitialized, initialized;
    };
    // The rows run in the running phase too, so they must not disturb the stream: the rate set is
    // the current 44100 or one that is refused, and the clock source set is 0 or one that is
    // refused. The clock source calls, the input monitor selector and the version give the same
    // answer before init as after it.
    const Query queries[] = {
        {"getChannels", [](IASIO* d) { AsioLong i, o; return d->getChannels(&i, &o); }, ASE_NotPresent, ASE_OK},
        {"getLatencies", [](IASIO* d) { AsioLong i, o; return d->getLatencies(&i, &o); }, ASE_NotPresent, ASE_OK},
        {"getBufferSize", [](IASIO* d) { AsioLong a, b, c, g; return d->getBufferSize(&a, &b, &c, &g); },
         ASE_NotPresent, ASE_OK},
        {"canSampleRate(44100)", [](IASIO* d) { return d->canSampleRate(44100.0); }, ASE_NotPresent, ASE_OK},
        {"canSampleRate(96000)", [](IASIO* d) { return d->canSampleRate(96000.0); }, ASE_NotPresent, ASE_NoClock},
        {"getSampleRate", [](IASIO* d) { ASIOSampleRate r; return d->getSampleRate(&r); }, ASE_NotPresent, ASE_OK},
        {"setSampleRate(current)", [](IASIO* d) { return d->setSampleRate(44100.0); }, ASE_NotPresent, ASE_OK},
        {"setSampleRate(96000)", [](IASIO* d) { return d->setSampleRate(96000.0); }, ASE_NotPresent, ASE_NoClock},
        {"getClockSources", [](IASIO* d) { ASIOClockSource c[2]; AsioLong n = 2; return d->getClockSources(c, &n); },
         ASE_OK, ASE_OK},
        {"setClockSource(0)", [](IASIO* d) { return d->setClockSource(0); }, ASE_OK, ASE_OK},
        {"setClockSource(1)", [](IASIO* d) { return d->setClockSource(1); }, ASE_InvalidParameter,
         ASE_InvalidParameter},
        {"getSamplePosition", [](IASIO* d) { ASIOSamples s; ASIOTimeStamp t; return d->getSamplePosition(&s, &t); },
         ASE_NotPresent, ASE_OK},
        {"getChannelInfo(in 0)",
         [](IASIO* d) {
             // The channel number stays 0 from the zero initialization; only the direction has to
             // be set.
             ASIOChannelInfo info{};
             info.isInput = ASIOTrue;
             return d->getChannelInfo(&info);
         },
         ASE_NotPresent, ASE_OK},
        {"future(kAsioSetInputMonitor)", [](IASIO* d) { return d->future(kAsioSetInputMonitor, nullptr); }, ASE_SUCCESS,
         ASE_SUCCESS},
        {"future(4)", [](IASIO* d) { return d->future(4, nullptr); }, ASE_NotPresent, ASE_NotPresent},
        {"getDriverVersion", [](IASIO* d) { return d->getDriverVersion(); }, 2, 2},
    };
    // Each phase gets a fresh host that opens just that far, so no phase inherits state from the
    // one before.
    for (AsioOpenPhase phase :
         {AsioOpenPhase::Created, AsioOpenPhase::Initialized, AsioOpenPhase::BuffersCreated, AsioOpenPhase::Started}) {
        AsioHost host(Until(phase));
        ASSERT_TRUE(host.Open()) << host.Error();
        host.Call([&](IASIO* driver) {
            // For example, getSampleRate must give ASE_NotPresent in the Created phase and ASE_OK
            // in the three others. The phase number in the message tells which round failed.
            for (const Query& q : queries)
                EXPECT_EQ(phase == AsioOpenPhase::Created ? q.notInitialized : q.initialized, q.call(driver))
                    << q.name << " in phase " << (int)phase;
        });
        host.Close();
    }
}

// Walks the state machine in order. Without init all the calls give ASE_NotPresent. After init,
// start and stop still do, but disposeBuffers gives ASE_InvalidMode. With buffers, stop needs a
// running driver and start a stopped one. After disposeBuffers the answers are those of the
// initialized state again.
TEST_F(AsioTest, StartStopAndDisposeFollowTheStates)
{
    AsioHost created(Until(AsioOpenPhase::Created));
    ASSERT_TRUE(created.Open()) << created.Error();
    created.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_NotPresent, d->start());
        EXPECT_EQ(ASE_NotPresent, d->stop());
        EXPECT_EQ(ASE_NotPresent, d->disposeBuffers());
        EXPECT_EQ(ASE_NotPresent, d->outputReady()) << "no open device";
    });
    created.Close();

    AsioHost host(Until(AsioOpenPhase::Initialized));
    ASSERT_TRUE(host.Open()) << host.Error();
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_NotPresent, d->start()) << "start before createBuffers";
        EXPECT_EQ(ASE_NotPresent, d->stop());
        EXPECT_EQ(ASE_InvalidMode, d->disposeBuffers());
    });
    ASSERT_EQ(ASE_OK, host.CreateBuffers());
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_InvalidMode, d->stop()) << "not running";
        EXPECT_EQ(ASE_OK, d->start());
        EXPECT_EQ(ASE_InvalidMode, d->start()) << "already running";
    });
    // Lets the machine's clock run so that the worker really delivers switches before the stop;
    // nothing streams between calls unless time advances.
    machine().Advance(100);
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_OK, d->stop());
        EXPECT_EQ(ASE_InvalidMode, d->stop());
        EXPECT_EQ(ASE_OK, d->start()) << "a new start after stop";
    });
    machine().Advance(100);
    // disposeBuffers stops a running driver first.
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_OK, d->disposeBuffers());
        EXPECT_EQ(ASE_NotPresent, d->start());
        EXPECT_EQ(ASE_InvalidMode, d->disposeBuffers());
    });
    // Taken after disposeBuffers. At 256 samples and 44100 Hz a switch comes about every 5.8 ms,
    // so the two runs of 100 ms give about 34, well over the 20 asked for. The equality after
    // another 100 ms then shows that the worker is quiet.
    uint64_t switches = host.Stats().switches;
    EXPECT_GT(switches, 20u);
    machine().Advance(100);
    EXPECT_EQ(switches, host.Stats().switches) << "no switch after disposeBuffers";
    host.Close();
}

// A host that calls out of order gets clear answers and can go on in order afterwards.
TEST_F(AsioTest, AHostCallingOutOfOrderGetsClearAnswers)
{
    // With this option the host makes the wrong calls itself while it opens, records each answer
    // by name, and then carries on to a started stream.
    AsioHostOptions options;
    options.misbehaviour = j62sim::AsioMisbehaviour::OutOfOrder;
    AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    // Names, answers, order and number are compared together, so a call added to the host's
    // sequence needs its row here at the same place.
    const std::vector<std::pair<std::string, ASIOError>> expected = {
        {"start before init", ASE_NotPresent},
        {"stop before init", ASE_NotPresent},
        {"disposeBuffers before init", ASE_NotPresent},
        {"createBuffers before init", ASE_NotPresent},
        {"start before createBuffers", ASE_NotPresent},
        {"stop before createBuffers", ASE_NotPresent},
        {"disposeBuffers before createBuffers", ASE_InvalidMode},
    };
    EXPECT_EQ(expected, host.outOfOrderAnswers);
    machine().Advance(100);
    host.Close();
    // About 17 switches fit into 100 ms, so more than 10 shows that the refused calls did not
    // spoil the normal sequence after them.
    EXPECT_GT(host.Stats().switches, 10u);
    EXPECT_EQ(0u, host.Process().HandleCount());
}

// The name holds the pair's two numbers, counted from 1, and the side within the pair: channel 3
// is the right side of 3/4, channel 4 the left side of 5/6.
TEST_F(AsioTest, ChannelsAreNamedInStereoPairs)
{
    AsioHost host(Until(AsioOpenPhase::Initialized));
    ASSERT_TRUE(host.Open()) << host.Error();
    struct Case {
        bool input;
        AsioLong channel;
        ASIOError result;
        const char* name;
    };
    // The refused rows sit on the edges of the ranges: with 4 inputs and 6 outputs, input 4 and
    // output 6 are the first numbers past the end, and -1 is the first below. Their empty names
    // are never compared.
    const Case cases[] = {
        {true, 0, ASE_OK, "QVD J62 1/2:L"},  {true, 1, ASE_OK, "QVD J62 1/2:R"},
        {true, 3, ASE_OK, "QVD J62 3/4:R"},  {false, 0, ASE_OK, "QVD J62 1/2:L"},
        {false, 4, ASE_OK, "QVD J62 5/6:L"}, {false, 5, ASE_OK, "QVD J62 5/6:R"},
        {true, 4, ASE_InvalidParameter, ""}, {false, 6, ASE_InvalidParameter, ""},
        {true, -1, ASE_InvalidParameter, ""},
    };
    host.Call([&](IASIO* d) {
        for (const Case& c : cases) {
            ASIOChannelInfo info{};
            info.channel = c.channel;
            info.isInput = c.input;
            EXPECT_EQ(c.result, d->getChannelInfo(&info)) << c.input << " " << c.channel;
            if (c.result != ASE_OK) continue;
            EXPECT_STREQ(c.name, info.name);
            EXPECT_EQ(ASIOSTInt32LSB, info.type);
            // Channels report as active although this host has not created any buffers, so the
            // flag does not tell which channels a host has listed.
            EXPECT_EQ(ASIOTrue, info.isActive);
            EXPECT_EQ(0, info.channelGroup);
        }
        ASIOClockSource clocks[2];
        // Filled with a pattern so that the index 0 checked below has to be written by the driver
        // and cannot come from zeroed memory. The count starts at 7 for the same reason: the 1
        // must be the driver's answer.
        memset(clocks, 0x55, sizeof(clocks));
        AsioLong n = 7;
        EXPECT_EQ(ASE_OK, d->getClockSources(clocks, &n));
        EXPECT_EQ(1, n);
        EXPECT_STREQ("QVD J62 Clock", clocks[0].name);
        EXPECT_EQ(ASIOTrue, clocks[0].isCurrentSource);
        EXPECT_EQ(0, clocks[0].index);
    });
    host.Close();
}

// Regions of 2 x bufferSize samples in the host's order; the channels the host listed are the
// ones the engine runs.
TEST_F(AsioTest, BufferRegionsAndChannelMasksFollowTheHostsList)
{
    // The lists leave out inputs 2 and 3 and outputs 2, 3 and 5. The gap before output 4 matters:
    // a driver that only counted channels would run output 2 in its place.
    AsioHostOptions options;
    options.inputList = {0, 1};
    options.outputList = {0, 1, 4};
    AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    ASSERT_EQ(256, host.bufferSize);
    ASSERT_EQ(5u, host.buffers.size());
    // All the regions are measured from the first entry's first half, which shows that they lie in
    // one block without gaps.
    auto* base = static_cast<uint8_t*>(host.buffers[0].buffers[0]);
    for (size_t i = 0; i < host.buffers.size(); i++) {
        // A half is 256 samples of 4 bytes, so 1024 bytes, and an entry has two halves, so 2048.
        // Entry 2 therefore starts at 4096 and its second half at 5120.
        EXPECT_EQ(base + i * 2048, host.buffers[i].buffers[0]) << "entry " << i;
        EXPECT_EQ(base + i * 2048 + 1024, host.buffers[i].buffers[1]) << "entry " << i;
    }
    CUsbCommon* engine = j62sim::J62Engine(machine());
    ASSERT_NE(nullptr, engine);
    // The comparison with FALSE turns the engine's BOOL into a bool, so that it can be compared
    // with the expected condition.
    for (ULONG c = 0; c < 6; c++)
        EXPECT_EQ(c == 0 || c == 1 || c == 4, engine->IsChannelActive(CLIENT_ASIO, DIR_OUT, c) != FALSE) << "output " << c;
    for (ULONG c = 0; c < 4; c++)
        EXPECT_EQ(c < 2, engine->IsChannelActive(CLIENT_ASIO, DIR_IN, c) != FALSE) << "input " << c;
    // Open has already started the stream. Clearing here limits the check to what plays from now
    // on.
    j62().ClearPlayback();
    machine().Advance(300);
    host.Close();
    for (ULONG c = 0; c < 6; c++) {
        hwmodel::CounterRun run = hwmodel::FindCounterRun(j62().PlaybackSamples(c));
        EXPECT_EQ(c == 0 || c == 1 || c == 4, run.found) << "output " << c;
        if (run.found) {
            EXPECT_TRUE(run.Clean()) << "output " << c;
            // The counter pattern carries the number of the channel it was made for. Device output
            // 4 must therefore play the pattern of channel 4, although that channel is only the
            // third output in the host's list.
            EXPECT_EQ(c, run.channel);
        }
    }
    // The engine belongs to the machine and not to the host, so it can still be asked after the
    // host has closed.
    for (ULONG c = 0; c < 6; c++) EXPECT_FALSE(engine->IsChannelActive(CLIENT_ASIO, DIR_OUT, c)) << "stopped " << c;
}

// Each refused call must leave the state it found: no shared buffer, no active output and an
// object that still answers start as if createBuffers had never been called.
TEST_F(AsioTest, WrongChannelsOrSizesUndoTheRegistration)
{
    AsioHost host(Until(AsioOpenPhase::Initialized));
    ASSERT_TRUE(host.Open()) << host.Error();
    size_t mappings = host.Process().Mappings().size(); // the status block
    ASIOCallbacks callbacks{};
    struct Case {
        const char* what;
        std::vector<ASIOBufferInfo> infos;
        AsioLong size;
        ASIOError result;
    };
    // Two rows put a valid channel before the wrong one, so the refusal has to cover the whole
    // list and not just its first entry. The seven outputs all name channel 0: each number is
    // valid and only the count is over the device's six. A wrong size gives ASE_InvalidMode, wrong
    // channels ASE_InvalidParameter.
    const Case cases[] = {
        {"output 6 of one device", {{ASIOFalse, 0, {}}, {ASIOFalse, 6, {}}}, 256, ASE_InvalidParameter},
        {"input 4 of one device", {{ASIOTrue, 0, {}}, {ASIOTrue, 4, {}}}, 256, ASE_InvalidParameter},
        {"negative channel", {{ASIOTrue, -1, {}}}, 256, ASE_InvalidParameter},
        {"seven outputs", std::vector<ASIOBufferInfo>(7, ASIOBufferInfo{ASIOFalse, 0, {}}), 256, ASE_InvalidParameter},
        {"another size", {{ASIOTrue, 0, {}}}, 128, ASE_InvalidMode},
    };
    CUsbCommon* engine = j62sim::J62Engine(machine());
    for (const Case& c : cases) {
        // createBuffers takes the entries as writable memory, because it returns the buffer
        // pointers in them, so it gets a copy and the table stays constant.
        std::vector<ASIOBufferInfo> infos = c.infos;
        host.Call([&](IASIO* d) {
            EXPECT_EQ(c.result, d->createBuffers(infos.data(), (AsioLong)infos.size(), c.size, &callbacks)) << c.what;
            EXPECT_EQ(ASE_NotPresent, d->start()) << c.what << ": no buffers";
        });
        // The count was taken once before the loop, so a mapping left by one case would fail that
        // case and the ones after it.
        EXPECT_EQ(mappings, host.Process().Mappings().size()) << c.what << ": no shared buffer is left";
        for (ULONG ch = 0; ch < 6; ch++) EXPECT_FALSE(engine->IsChannelActive(CLIENT_ASIO, DIR_OUT, ch)) << c.what;
    }
    host.Close();
}

// The same refusals while the host holds buffers change nothing: its buffers stay registered
// and start streams them.
TEST_F(AsioTest, ARefusedSecondCreateBuffersKeepsTheBuffersTheHostHolds)
{
    AsioHost host(Until(AsioOpenPhase::BuffersCreated));
    ASSERT_TRUE(host.Open()) << host.Error();
    // Taken while the host holds its buffers, so the count includes the shared buffer. The
    // equality below fails both when that buffer is lost and when a second one stays behind.
    size_t mappings = host.Process().Mappings().size();
    CUsbCommon* engine = j62sim::J62Engine(machine());
    ASIOCallbacks callbacks{};
    std::vector<ASIOBufferInfo> sevenOutputs(7, ASIOBufferInfo{ASIOFalse, 0, {}});
    ASIOBufferInfo one{ASIOFalse, 0, {}};
    // These calls go straight to the driver with entries of the test's own, so the host's own list
    // and pointers stay as they were.
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_InvalidMode, d->createBuffers(&one, 1, 128, &callbacks)) << "another size";
        EXPECT_EQ(ASE_InvalidParameter, d->createBuffers(sevenOutputs.data(), 7, 256, &callbacks)) << "seven outputs";
    });
    EXPECT_EQ(mappings, host.Process().Mappings().size()) << "the shared buffer stays";
    EXPECT_EQ(1u, j62test::ListenerWindows()) << "the listener stays";
    ASSERT_EQ(ASE_OK, host.Start());
    // The refused calls named only output 0. All six outputs being active shows that the host's
    // earlier registration is the one in force.
    for (ULONG ch = 0; ch < 6; ch++) EXPECT_TRUE(engine->IsChannelActive(CLIENT_ASIO, DIR_OUT, ch)) << ch;
    j62().ClearPlayback();
    machine().Advance(200);
    host.Close();
    // 200 ms at about 5.8 ms a switch gives about 34 switches.
    EXPECT_GT(host.Stats().switches, 30u);
    EXPECT_TRUE(hwmodel::FindCounterRun(j62().PlaybackSamples(0)).Clean()) << "the host's own buffers stream";
}

TEST_F(AsioTest, TimeInfoCarriesPositionsAndTheRateChange)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    host.Call([&](IASIO* d) {
        // Both halves of the position start at 1, so the zeros have to be written by the driver.
        ASIOSamples pos{1, 1};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(ASE_OK, d->getSamplePosition(&pos, &stamp));
        EXPECT_EQ(0u, pos.hi);
        EXPECT_EQ(0u, pos.lo) << "right after start";
    });
    // At least three switches make n - 2 below positive, so the expected position is not 0 and
    // differs from the answer right after start.
    ASSERT_TRUE(winsim::AdvanceUntil([&] { return host.Stats().switches >= 3; }, 1000));
    host.Call([&](IASIO* d) {
        ASIOSamples pos{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(ASE_OK, d->getSamplePosition(&pos, &stamp));
        uint64_t n = host.Stats().switches;
        // With n = 3 the last switch carried position 512, two buffers of 256 after the first
        // one's 0. The method answers (3 - 2) * 256 = 256.
        EXPECT_EQ((uint32_t)((n - 2) * 256), pos.lo) << "one buffer behind the last switch's position";
        // The time stamp is one 64-bit count of nanoseconds split into two 32-bit halves. Being a
        // multiple of 1000000 shows that it moves in whole milliseconds, and it may not lie ahead
        // of the machine's clock.
        uint64_t ns = ((uint64_t)stamp.hi << 32) | stamp.lo;
        EXPECT_EQ(0u, ns % 1000000) << "milliseconds";
        EXPECT_LE(ns, winsim::NowNs());
        // The rate is changed while the stream runs, so the host must hear of it through a later
        // switch.
        EXPECT_EQ(ASE_OK, d->setSampleRate(48000.0));
    });
    machine().Advance(100);
    host.Close();
    j62sim::AsioHostStats stats = host.Stats();
    EXPECT_EQ(stats.switches, stats.timeInfoSwitches);
    EXPECT_EQ(0u, stats.positionErrors);
    EXPECT_EQ(0u, stats.indexErrors);
    ASSERT_EQ(1u, stats.rateChanges.size());
    EXPECT_EQ(48000.0, stats.rateChanges[0]);
    int changed = -1;
    for (size_t i = 0; i < stats.first.size(); i++) {
        // 0x17 is the usual 7 plus the bit 0x10, which marks the switch that announces the new
        // rate. It may appear once; a driver that kept the bit set would fail at the second such
        // switch.
        if (stats.first[i].flags == 0x17u) {
            EXPECT_EQ(-1, changed) << "one switch carries the change";
            changed = (int)i;
        } else {
            EXPECT_EQ(7u, stats.first[i].flags) << "switch " << i;
        }
    }
    // Three switches, with the indexes 0 to 2, had arrived before setSampleRate, so the change can
    // come at index 3 at the earliest. The check also fails if no switch carried it, since changed
    // is then still -1.
    EXPECT_GE(changed, 3);
    EXPECT_EQ("Pro Audio", stats.workerTask);
    EXPECT_EQ(AVRT_PRIORITY_HIGH, stats.workerAvrtPriority);
    EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, stats.workerThreadPriority);
}

TEST_F(AsioTest, HostsWithoutTimeInfoGetAlternatingBufferSwitches)
{
    AsioHostOptions options;
    options.supportsTimeInfo = false;
    AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    machine().Advance(200);
    host.Close();
    j62sim::AsioHostStats stats = host.Stats();
    EXPECT_GT(stats.switches, 30u);
    // Together with the count above this shows that the switches came through the plain callback,
    // as the host had declined time info.
    EXPECT_EQ(0u, stats.timeInfoSwitches);
    EXPECT_EQ(0u, stats.indexErrors);
    // The first switch must name half 0. With no index errors after it, the halves alternate from
    // there.
    EXPECT_EQ(0, stats.first[0].index);
    EXPECT_EQ(1, stats.lastDirectProcess) << "ProcessNow defaults to 1";
}

// A worker that takes 100 ms of machine time to join its scheduler task: start returns only once
// the worker waits for switches, so the first switch and every one after it reach the host and
// the inputs it records are one unbroken run from the device's first frame on.
TEST_F(AsioTest, StartWaitsForTheWorkerBeforeTheStreamsRun)
{
    winsim::user::SetMmcssJoinDelay(100);
    AsioHost host;
    // The result is kept and checked only after the delay is back at 0: a failed ASSERT leaves the
    // test at once and would otherwise leave the delay set.
    bool opened = host.Open();
    winsim::user::SetMmcssJoinDelay(0);
    ASSERT_TRUE(opened) << host.Error();
    machine().Advance(200);
    host.Close();
    j62sim::AsioHostStats stats = host.Stats();
    EXPECT_EQ("Pro Audio", stats.workerTask);
    EXPECT_EQ(0u, stats.indexErrors);
    for (int in = 0; in < 2; in++) {
        // Captured holds what the host recorded for this input. Had the streams run before the
        // worker waited, the frames of the lost switches would be missing at the beginning or show
        // as a gap.
        hwmodel::CounterRun run = hwmodel::FindCounterRun32(host.Captured(in));
        EXPECT_TRUE(run.Clean()) << "input " << in << ": gaps " << run.gaps << " repeats " << run.repeats
                                 << " invalid " << run.invalid << " break at " << run.firstBreak;
        // A clean run could still begin late. The two zeros pin it to the first recorded sample
        // and to the device's first frame.
        EXPECT_EQ(0u, run.start) << "input " << in;
        EXPECT_EQ(0u, run.firstStep) << "input " << in << ": the first switch carries the device's first frames";
    }
}

// Without the scheduler's library the worker runs at its thread priority alone.
TEST_F(AsioTest, SwitchesArriveWithoutAvrt)
{
    // Has to happen before the host opens, since the driver looks for the library when it starts
    // its worker. It is restored before the first ASSERT, so that a failure cannot leave it
    // missing.
    winsim::user::SetSystemDllPresent("avrt.dll", false);
    AsioHost host;
    bool opened = host.Open();
    machine().Advance(200);
    host.Close();
    winsim::user::SetSystemDllPresent("avrt.dll", true);
    ASSERT_TRUE(opened) << host.Error();
    j62sim::AsioHostStats stats = host.Stats();
    EXPECT_GT(stats.switches, 30u);
    // The empty name shows that the worker joined no task, while the priority below is the same as
    // with the library.
    EXPECT_EQ("", stats.workerTask);
    EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, stats.workerThreadPriority);
}

TEST_F(AsioTest, OutputReadyArmsOnTheFirstCallAndThenSendsTheLastHalf)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    EXPECT_TRUE(host.outputReadySupported);
    machine().Advance(200);
    host.Close();
    j62sim::AsioHostStats stats = host.Stats();
    // The host calls outputReady once for each switch, so the two counts must match at the end.
    EXPECT_EQ(stats.switches, stats.outputReadyCalls);
    // The playback is not cleared in this test, so the clean run also covers the start of the
    // stream, where the first call arms the early sending.
    EXPECT_TRUE(hwmodel::FindCounterRun(j62().PlaybackSamples(0)).Clean());
}

// A host whose own thread calls outputReady after bufferSwitch has returned (the worker has
// moved on to the other half by then) still hands over the half it filled: the outputs reach
// the device bit-exact.
TEST_F(AsioTest, OutputReadyFromTheHostsThreadNamesTheHalfItFilled)
{
    AsioHostOptions options;
    options.processOnOwnThread = true;
    AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    // Without support the host would have no reason to call outputReady, and the check of the
    // halves would prove nothing.
    ASSERT_TRUE(host.outputReadySupported);
    j62().ClearPlayback();
    machine().Advance(300);
    host.Close();
    j62sim::AsioHostStats stats = host.Stats();
    // 300 ms gives about 51 switches, so more than 40 calls show that the host's thread kept pace.
    EXPECT_GT(stats.outputReadyCalls, 40u);
    // A call that handed over the wrong half would send old samples again or skip new ones, which
    // shows as repeats or gaps in the counter. All six outputs are checked.
    for (uint32_t c = 0; c < 6; c++) {
        hwmodel::CounterRun run = hwmodel::FindCounterRun(j62().PlaybackSamples(c));
        EXPECT_TRUE(run.Clean()) << "output " << c << " gaps " << run.gaps << " repeats " << run.repeats;
    }
}

} // namespace
