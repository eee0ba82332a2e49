// WDMIF_CMD_MIXER_EDIT: the edit the adapter driver makes from a Windows volume or mute is
// applied by a short-lived system thread 50 ms (machine time) after the first edit of a burst,
// with the value of the last one; the thread never outlives the core.
#include "child_fixture.h"
#include "param_names.h"

namespace drvtest {
namespace {

constexpr LONG kStep = 98304; // 1.5 dB in 1/65536 dB
constexpr uint8_t kOutputUnit = 2;
constexpr uint8_t kVolumeControl = 2;

// SET_CUR volume requests to one channel of the output Feature Unit.
hwmodel::RequestMatcher OutputVolume(uint8_t channel)
{
    hwmodel::RequestMatcher m;
    m.bmRequestType = 0x21;
    m.bRequest = 0x01;
    m.wValue = (uint16_t)(kVolumeControl << 8 | channel);
    m.wIndex = (uint16_t)(kOutputUnit << 8);
    return m;
}

class WdmifMixer : public ChildTest {
protected:
    void Edit(ULONG sno, ULONG node, LONG left, LONG right)
    {
        WDMIF_MIXER_BLOCK block{sno, node, left, right};
        Command(WDMIF_CMD_MIXER_EDIT, &block);
    }
    // Runs frames until the applying thread has taken the pending edit; the frames it took.
    uint64_t FramesUntilTaken(uint64_t limit = 200)
    {
        uint64_t start = winsim::CurrentFrame();
        EXPECT_TRUE(winsim::AdvanceUntil([&] { return Usb()->MixerThreadActive == 0; }, limit));
        return winsim::CurrentFrame() - start;
    }
    // Runs until every applying thread has ended.
    void UntilApplied() { EXPECT_TRUE(winsim::AdvanceUntil([] { return winsim::ps::RunningSystemThreads() == 0; }, 500)); }

    CTL_STRIP_SETTINGS Strip(ULONG strip) { return Usb()->Settings.Strips[strip]; }
    CTL_MIXER_SETTINGS Stored()
    {
        winsim::registry::Value value;
        CTL_MIXER_SETTINGS stored;
        memset(&stored, 0, sizeof(stored));
        EXPECT_TRUE(machine().ReadDriverValue(L"Mixer", &value));
        memcpy(&stored, value.Data.data(), std::min(sizeof(stored), value.Data.size()));
        return stored;
    }
};

TEST_F(WdmifMixer, AnEditReachesTheSettings50MsLaterAndIsSaved)
{
    CTL_STRIP_SETTINGS before = Strip(STRIP_OUTPUT34);
    j62().ClearRequests();
    uint64_t edited = winsim::CurrentFrame();
    Edit(1, WDMIF_NODE_OUTPUT_VOLUME, -3 * kStep, -6 * kStep);
    EXPECT_EQ(1, Usb()->MixerThreadActive);
    EXPECT_EQ(1u, winsim::ps::RunningSystemThreads());

    machine().Advance(49 - (winsim::CurrentFrame() - edited));
    EXPECT_EQ(1, Usb()->MixerThreadActive) << "still waiting";
    EXPECT_EQ(before.LevelLeft, Strip(STRIP_OUTPUT34).LevelLeft);
    EXPECT_EQ(1u, FramesUntilTaken());
    EXPECT_EQ(50u, winsim::CurrentFrame() - edited);
    UntilApplied();

    EXPECT_EQ(3, Strip(STRIP_OUTPUT34).LevelLeft);
    EXPECT_EQ(6, Strip(STRIP_OUTPUT34).LevelRight);
    EXPECT_EQ(before.Mute, Strip(STRIP_OUTPUT34).Mute);
    EXPECT_EQ(3, Stored().Strips[STRIP_OUTPUT34].LevelLeft) << "the settings are saved";
    // The device got the two channels of outputs 3-4 (Feature Unit 2, channels 3 and 4), once
    // each, after the delay; nothing went to the device before.
    for (uint8_t channel : {3, 4}) {
        auto requests = j62().RequestsMatching(OutputVolume(channel));
        ASSERT_EQ(1u, requests.size()) << "channel " << (int)channel;
        EXPECT_GE(requests[0].frame, edited + 50);
    }
    for (const hwmodel::ControlRecord& r : j62().ClassRequests()) EXPECT_GE(r.frame, edited + 50);
    EXPECT_EQ(-3 * 384, j62().Volume(kOutputUnit, 3)) << "-4.5 dB in 1/256 dB";
    EXPECT_EQ(-6 * 384, j62().Volume(kOutputUnit, 4));
}

// Two volume edits 10 ms apart on different pairs: one thread, one apply, 50 ms after the first
// edit, with the second edit only (each edit starts from the current settings).
TEST_F(WdmifMixer, ABurstIsAppliedOnceWithItsLastEdit)
{
    RegisteredEvent settingsChanged(Core(), CTL_EVENT_SETTINGS_CHANGED);
    j62().ClearRequests();
    uint64_t edited = winsim::CurrentFrame();
    Edit(0, WDMIF_NODE_OUTPUT_VOLUME, -2 * kStep, -2 * kStep);
    EXPECT_TRUE(settingsChanged.Signalled()) << "the edit that starts the thread signals";
    settingsChanged.Clear();
    machine().Advance(10);
    Edit(1, WDMIF_NODE_OUTPUT_VOLUME, -4 * kStep, -4 * kStep);
    EXPECT_FALSE(settingsChanged.Signalled()) << "an edit while the thread waits only replaces the pending copy";
    EXPECT_EQ(1u, winsim::ps::RunningSystemThreads());
    FramesUntilTaken();
    EXPECT_EQ(50u, winsim::CurrentFrame() - edited);
    UntilApplied();
    EXPECT_FALSE(settingsChanged.Signalled()) << "the apply signals nothing more";
    EXPECT_EQ(0, Strip(STRIP_OUTPUT12).LevelLeft) << "the first edit of the burst is replaced";
    EXPECT_EQ(4, Strip(STRIP_OUTPUT34).LevelLeft);
    EXPECT_TRUE(j62().RequestsMatching(OutputVolume(1)).empty()) << "outputs 1-2 never reach the device";
    EXPECT_EQ(1u, j62().RequestsMatching(OutputVolume(3)).size()) << "applied once";

    // The next edit starts a new thread.
    settingsChanged.Clear();
    Edit(2, WDMIF_NODE_OUTPUT_MUTE, 1, 1);
    EXPECT_TRUE(settingsChanged.Signalled());
    UntilApplied();
    EXPECT_EQ(1, Strip(STRIP_OUTPUT56).Mute);
    EXPECT_EQ(4, Strip(STRIP_OUTPUT34).LevelLeft);
}

struct NodeCase {
    const char* name;
    ULONG sno;
    ULONG node;
    LONG left, right;
    ULONG strip; // STRIP_COUNT: no strip changes
    CTL_STRIP_SETTINGS expected;
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

// Defaults: every strip at level 0 unmuted except the monitors (muted, level 8).
const NodeCase kNodeCases[] = {
    {"output volume, pair 0", 0, WDMIF_NODE_OUTPUT_VOLUME, -3 * kStep, -1 * kStep, STRIP_OUTPUT12, {0, 3, 1}},
    {"output volume truncates toward zero", 1, WDMIF_NODE_OUTPUT_VOLUME, -3 * kStep / 2, -kStep / 2, STRIP_OUTPUT34, {0, 1, 0}},
    {"output volume of pair 3 is the master", 3, WDMIF_NODE_OUTPUT_VOLUME, -5 * kStep, -5 * kStep, STRIP_MASTER, {0, 5, 5}},
    {"output mute", 2, WDMIF_NODE_OUTPUT_MUTE, 1, 1, STRIP_OUTPUT56, {1, 0, 0}},
    {"input gain leaves the mute", 0, WDMIF_NODE_INPUT_GAIN, -2 * kStep, 4 * kStep, STRIP_INPUT12, {0, -2, 4}},
    {"input mute, pair 1", 1, WDMIF_NODE_INPUT_MUTE, 1, 0, STRIP_INPUT34, {1, 0, 0}},
    {"input gain of pair 2 changes nothing", 2, WDMIF_NODE_INPUT_GAIN, kStep, kStep, STRIP_COUNT, {}},
    {"an unknown node changes nothing", 0, 4, kStep, kStep, STRIP_COUNT, {}},
    {"an unknown pair changes nothing", 9, WDMIF_NODE_OUTPUT_MUTE, 1, 1, STRIP_COUNT, {}},
};

class WdmifMixerNodes : public WdmifMixer, public testing::WithParamInterface<NodeCase> {};

TEST_P(WdmifMixerNodes, EditTheirStrip)
{
    const NodeCase& c = GetParam();
    CTL_MIXER_SETTINGS before = Usb()->Settings;
    Edit(c.sno, c.node, c.left, c.right);
    EXPECT_EQ(1u, winsim::ps::RunningSystemThreads()) << "the thread runs whatever the node";
    UntilApplied();
    for (ULONG s = 0; s < STRIP_COUNT; s++) {
        CTL_STRIP_SETTINGS expected = s == c.strip ? c.expected : before.Strips[s];
        EXPECT_EQ(expected.Mute, Strip(s).Mute) << "strip " << s;
        EXPECT_EQ(expected.LevelLeft, Strip(s).LevelLeft) << "strip " << s;
        EXPECT_EQ(expected.LevelRight, Strip(s).LevelRight) << "strip " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, WdmifMixerNodes, testing::ValuesIn(kNodeCases), j62test::ReadableName());

// The J62 goes away while an edit waits: its removal waits for the thread (which finds the
// device gone) before the core and the engine object go; no thread of the driver is left when
// the driver unloads (the verifier would stop the test).
TEST_F(WdmifMixer, RemovalDuringTheDelayWaitsForTheThread)
{
    uint64_t edited = winsim::CurrentFrame();
    Edit(0, WDMIF_NODE_OUTPUT_VOLUME, -7 * kStep, -7 * kStep);
    machine().Advance(10);
    ASSERT_EQ(1u, winsim::ps::RunningSystemThreads());
    machine().UnplugJ62();
    EXPECT_EQ(0u, winsim::ps::RunningSystemThreads());
    EXPECT_GE(winsim::CurrentFrame(), edited + 50) << "the removal waited for the delay";
    EXPECT_EQ(winsim::pnp::DeviceState::Removed, machine().J62State());
    EXPECT_FALSE(LogLinesWith("Cntr DriverUnload").empty());
}

// A system thread that holds the engine mutex, as a settings operation in progress does: it
// runs `during` once it holds it and `before` right before it lets go, when released.
struct EngineHolder {
    CUsbCommon* usb = nullptr;
    KEVENT release;
    volatile LONG held = 0;
    std::function<void()> during, before;
};

VOID HoldEngine(PVOID context)
{
    EngineHolder* h = (EngineHolder*)context;
    h->usb->EngineLock();
    if (h->during) {
        h->during();
    }
    InterlockedExchange(&h->held, 1);
    KeWaitForSingleObject(&h->release, Executive, KernelMode, FALSE, NULL);
    if (h->before) {
        h->before();
    }
    h->usb->EngineUnlock();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// One mixer edit on a system thread of its own; `done` once the command has returned.
struct AsyncEdit {
    WDMIF_INTERFACE* wdmif = nullptr;
    WDMIF_MIXER_BLOCK block{};
    volatile LONG done = 0;
};

VOID RunEdit(PVOID context)
{
    AsyncEdit* e = (AsyncEdit*)context;
    e->wdmif->Command(e->wdmif->CommandContext, WDMIF_CMD_MIXER_EDIT, &e->block);
    InterlockedExchange(&e->done, 1);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

class WdmifMixerBusy : public WdmifMixer {
protected:
    void StartThread(PKSTART_ROUTINE routine, PVOID context)
    {
        winsim::RunOnMachineThread([&] {
            HANDLE thread = NULL;
            ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&thread, GENERIC_ALL, NULL, NULL, NULL, routine, context));
            ZwClose(thread);
        });
    }
    void Hold(EngineHolder* h)
    {
        h->usb = Usb();
        KeInitializeEvent(&h->release, NotificationEvent, FALSE);
        StartThread(HoldEngine, h);
        ASSERT_TRUE(winsim::AdvanceUntil([&] { return h->held != 0; }, 10));
    }
    void Release(EngineHolder* h)
    {
        winsim::RunOnMachineThread([&] { KeSetEvent(&h->release, IO_NO_INCREMENT, FALSE); });
    }
};

// A panel apply holds the engine while an edit waits: the edit is built on the settings the
// apply leaves, never on a copy taken in the middle of it.
TEST_F(WdmifMixerBusy, TheEditStartsFromTheSettingsAsAWholeApplyLeftThem)
{
    EngineHolder h;
    h.during = [&] { Usb()->Settings.Strips[STRIP_OUTPUT12].LevelLeft = 20; };
    h.before = [&] { Usb()->Settings.Strips[STRIP_OUTPUT12].LevelRight = 20; };
    Hold(&h);
    Edit(1, WDMIF_NODE_OUTPUT_VOLUME, -3 * kStep, -3 * kStep);
    machine().Advance(80);
    EXPECT_EQ(0, Strip(STRIP_OUTPUT34).LevelLeft) << "the apply waits for the engine";
    Release(&h);
    UntilApplied();
    EXPECT_EQ(3, Strip(STRIP_OUTPUT34).LevelLeft);
    EXPECT_EQ(20, Strip(STRIP_OUTPUT12).LevelLeft);
    EXPECT_EQ(20, Strip(STRIP_OUTPUT12).LevelRight) << "the half-made change of the apply was not copied";
}

// Four applying threads wait for a busy engine: a fifth edit returns at once and starts no
// thread; the first thread to finish applies it too, and none outlives the core.
TEST_F(WdmifMixerBusy, AnEditNeverWaitsForAThreadSlot)
{
    EngineHolder h;
    Hold(&h);
    RegisteredEvent settingsChanged(Core(), CTL_EVENT_SETTINGS_CHANGED);
    for (ULONG i = 0; i < 4; i++) {
        Edit(i % 3, WDMIF_NODE_OUTPUT_VOLUME, -(LONG)(i + 1) * kStep, -(LONG)(i + 1) * kStep);
        FramesUntilTaken();
    }
    ASSERT_EQ(5u, winsim::ps::RunningSystemThreads()) << "four applying threads and the holder";
    settingsChanged.Clear();
    AsyncEdit edit;
    edit.wdmif = &Adapter()->Interface;
    edit.block = {2, WDMIF_NODE_OUTPUT_MUTE, 1, 1};
    StartThread(RunEdit, &edit);
    EXPECT_TRUE(winsim::AdvanceUntil([&] { return edit.done != 0; }, 5)) << "the edit waited for a slot";
    EXPECT_FALSE(settingsChanged.Signalled()) << "no thread was started for it";
    EXPECT_LE(winsim::ps::RunningSystemThreads(), 6u);
    Release(&h);
    UntilApplied();
    EXPECT_TRUE(edit.done != 0);
    EXPECT_TRUE(settingsChanged.Signalled()) << "the thread that took the edit over";
    EXPECT_EQ(1, Strip(STRIP_OUTPUT56).Mute) << "the waiting edit was applied";
    EXPECT_EQ(0, Core()->MixerThreadsRunning);
}

} // namespace
} // namespace drvtest
