// Loading a record as current without Feature Unit requests (and never with a rate the engine
// refused), and the deferred single-strip edits of the Windows audio adapter driver.
#include "settings_fixture.h"

namespace settingstest {
namespace {

// The helpers take the record by pointer because a load may correct it: a refused rate or an IRP
// number out of range is replaced in the caller's copy.
class SettingsEdit : public SettingsTest {
protected:
    void Load(CTL_MIXER_SETTINGS* record)
    {
        winsim::RunOnMachineThread([&] { Usb()->LoadMixer(record); });
    }
    // The panel's load command: load, then apply.
    void PanelLoad(CTL_MIXER_SETTINGS* record)
    {
        winsim::RunOnMachineThread([&] { CoreLoadSettings(Core(), record); });
    }
    // The pending record is copied in the same run on the machine thread as the edit, so the tests
    // can compare it afterwards without touching the driver's own. For the mute nodes the new
    // state is passed in left.
    CTL_MIXER_SETTINGS Queue(ULONG sno, ULONG node, LONG left, LONG right)
    {
        CTL_MIXER_SETTINGS pending;
        winsim::RunOnMachineThread([&] {
            Usb()->QueueMixerChange(sno, node, left, right);
            memcpy(&pending, &Usb()->PendingMixer, sizeof(pending));
        });
        return pending;
    }
};

TEST_F(SettingsEdit, LoadingTakesTheRecordWithoutAnyFeatureUnitRequest)
{
    // A level, a mute, a rate and an IRP number, all within their ranges, so nothing is corrected
    // and the whole record can be compared byte for byte below.
    CTL_MIXER_SETTINGS record = Current();
    record.Strips[STRIP_OUTPUT12].LevelLeft = 9;
    record.Strips[STRIP_MASTER].Mute = 1;
    record.SampleRate = 48000;
    record.IrpNumber = 3;
    j62().ClearRequests();
    Load(&record);
    EXPECT_TRUE(FeatureRequests().empty());
    CTL_MIXER_SETTINGS current = Current();
    EXPECT_EQ(0, memcmp(&record, &current, sizeof(current)));
    EXPECT_EQ(48000u, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(3u, Core()->StatusBlock->IrpNumber) << "the engine takes the loaded IRP number as well";
    EXPECT_EQ(3u, Usb()->CurrentIrpNumber);
}

struct RefusedRateCase {
    const char* name;
    ULONG lockBefore; // RateLock in force before the load
    ULONG rate;       // rate of the loaded record
};

TEST_F(SettingsEdit, ARefusedOrInvalidRateIsNeverTakenIntoTheSettings)
{
    // 0 is refused like any other invalid rate and does not mean "keep the rate". 48000 is valid
    // and fails only because of the lock.
    const RefusedRateCase cases[] = {
        {"invalid rate", 0, 32000},
        {"zero", 0, 0},
        {"locked rate", 1, 48000},
    };
    for (const RefusedRateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The lock is applied before the load, so it is already in force when the rate is judged.
        CTL_MIXER_SETTINGS lock = Current();
        lock.RateLock = c.lockBefore;
        Apply(&lock);
        // Any stored value found below must then come from the load command.
        DeleteStored();

        CTL_MIXER_SETTINGS record = Current();
        record.SampleRate = c.rate;
        // A marker for the rest of the record. Each round starts from the current settings, so the
        // level rises by one per case, which is why the check below compares with the level read
        // at the start of the round.
        record.Strips[STRIP_INPUT12].LevelLeft += 1;
        winsim::ClearDebugLog();
        PanelLoad(&record);
        EXPECT_EQ(44100u, record.SampleRate) << "the caller's record gets the current rate";
        EXPECT_EQ(44100u, Usb()->GetMixer()->SampleRate);
        EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate);
        EXPECT_EQ(lock.Strips[STRIP_INPUT12].LevelLeft + 1, Usb()->GetMixer()->Strips[STRIP_INPUT12].LevelLeft)
            << "the rest of the record is taken";
        CTL_MIXER_SETTINGS stored;
        ASSERT_TRUE(Stored(&stored));
        EXPECT_EQ(44100u, stored.SampleRate);
        // The locked case is left out because its rate is valid. In the other two the load has
        // already put 44100 into the record, so the apply that follows finds nothing to refuse.
        if (c.lockBefore == 0) {
            EXPECT_EQ(1u, LogLinesWith("Samplerate is invalid").size()) << "refused once, not again by the apply";
        }
    }
}

TEST_F(SettingsEdit, ThePanelLoadSendsNothingForWhatTheLoadTookAlready)
{
    CTL_MIXER_SETTINGS record = Current();
    record.Strips[STRIP_OUTPUT34].LevelRight = 7;
    // Out of range, to show that the IRP number is still corrected to 9 although no strip request
    // is sent.
    record.IrpNumber = 12;
    j62().ClearRequests();
    PanelLoad(&record);
    EXPECT_TRUE(FeatureRequests().empty()) << "the load made the strips current before the apply compared them";
    EXPECT_EQ(9u, record.IrpNumber);
    EXPECT_EQ(9u, Core()->StatusBlock->IrpNumber);
    EXPECT_EQ(9u, Usb()->GetMixer()->IrpNumber);
}

// sno is the stereo pair, counted from 0. A change that does nothing means the edit must leave the
// copy equal to the settings.
struct EditCase {
    const char* name;
    ULONG sno, node;
    LONG left, right;
    Change change; // what the edit makes of the current settings
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const LONG kDb = 65536; // kernel-streaming volumes are in 1/65536 dB

// One level step is 1.5 dB, which is 98304 in these units, so 9 * kDb / 2 = 294912 (4.5 dB) gives
// level 3. Inputs have pairs 0 and 1; outputs have 0 to 2, and 3 stands for the master. Other
// pairs and unknown nodes change nothing.
const EditCase kEdits[] = {
    {"InputGainOfPair0", 0, WDMIF_NODE_INPUT_GAIN, 9 * kDb / 2, 9 * kDb / 2,
     [](CTL_MIXER_SETTINGS& m) { m.Strips[STRIP_INPUT12].LevelLeft = m.Strips[STRIP_INPUT12].LevelRight = 3; }},
    {"InputGainTruncatesTowardZero", 1, WDMIF_NODE_INPUT_GAIN, 98303, 2 * 98304 + 1,
     [](CTL_MIXER_SETTINGS& m) {
         // 98303 is one short of a step and gives 0; 196609 is one past two steps and gives 2.
         m.Strips[STRIP_INPUT34].LevelLeft = 0;
         m.Strips[STRIP_INPUT34].LevelRight = 2;
     }},
    {"InputGainOfPair2ChangesNothing", 2, WDMIF_NODE_INPUT_GAIN, 3 * 98304, 3 * 98304, [](CTL_MIXER_SETTINGS&) {}},
    {"OutputVolumeOfPair1", 1, WDMIF_NODE_OUTPUT_VOLUME, -3 * kDb, -6 * kDb,
     [](CTL_MIXER_SETTINGS& m) {
         // Output volumes are negative while levels count attenuation, so the sign turns: -3 dB is
         // level 2 and -6 dB is level 4.
         m.Strips[STRIP_OUTPUT34].LevelLeft = 2;
         m.Strips[STRIP_OUTPUT34].LevelRight = 4;
     }},
    {"OutputVolumeOfTheMultichannelPairIsTheMaster", 3, WDMIF_NODE_OUTPUT_VOLUME, -100000, -98303,
     [](CTL_MIXER_SETTINGS& m) {
         // -100000 is just over one step and gives 1; -98303 falls just short and gives 0.
         m.Strips[STRIP_MASTER].LevelLeft = 1;
         m.Strips[STRIP_MASTER].LevelRight = 0;
     }},
    {"OutputVolumeOfPair4ChangesNothing", 4, WDMIF_NODE_OUTPUT_VOLUME, -3 * kDb, -3 * kDb, [](CTL_MIXER_SETTINGS&) {}},
    {"OutputMuteOfPair2", 2, WDMIF_NODE_OUTPUT_MUTE, 1, 0,
     [](CTL_MIXER_SETTINGS& m) { m.Strips[STRIP_OUTPUT56].Mute = 1; }},
    {"OutputMuteOfTheMultichannelPair", 3, WDMIF_NODE_OUTPUT_MUTE, 1, 0,
     [](CTL_MIXER_SETTINGS& m) { m.Strips[STRIP_MASTER].Mute = 1; }},
    {"InputMuteOfPair1", 1, WDMIF_NODE_INPUT_MUTE, 1, 0,
     [](CTL_MIXER_SETTINGS& m) { m.Strips[STRIP_INPUT34].Mute = 1; }},
    {"AnUnknownNodeChangesNothing", 0, 4, 1, 1, [](CTL_MIXER_SETTINGS&) {}},
};

class DeferredEdit : public SettingsEdit, public testing::WithParamInterface<EditCase> {};

TEST_P(DeferredEdit, TheEditChangesOneStripOfACopyOfTheSettings)
{
    const EditCase& c = GetParam();
    CTL_MIXER_SETTINGS before = Current();
    CTL_MIXER_SETTINGS expected = before;
    c.change(expected);
    CTL_MIXER_SETTINGS pending = Queue(c.sno, c.node, c.left, c.right);
    // Comparing the whole record shows that the edit touched no other strip or field.
    EXPECT_EQ(0, memcmp(&expected, &pending, sizeof(pending)));
    CTL_MIXER_SETTINGS after = Current();
    EXPECT_EQ(0, memcmp(&before, &after, sizeof(after))) << "the settings wait for the apply";
}

INSTANTIATE_TEST_SUITE_P(Table, DeferredEdit, testing::ValuesIn(kEdits), CaseName());

TEST_F(SettingsEdit, ASecondEditBeforeTheApplyReplacesTheFirst)
{
    Queue(0, WDMIF_NODE_INPUT_GAIN, 3 * 98304, 3 * 98304);
    CTL_MIXER_SETTINGS pending = Queue(1, WDMIF_NODE_OUTPUT_MUTE, 1, 0);
    // The second edit starts again from the current settings and not from the pending copy, so the
    // gain of 3 is lost. Two edits both take effect only with an apply between them.
    EXPECT_EQ(0, pending.Strips[STRIP_INPUT12].LevelLeft);
    EXPECT_EQ(1, pending.Strips[STRIP_OUTPUT34].Mute);
}

TEST_F(SettingsEdit, AnAppliedWindowsGainChangeReachesTheInputFeatureUnit)
{
    CTL_MIXER_SETTINGS pending = Queue(0, WDMIF_NODE_INPUT_GAIN, 9 * kDb / 2, 9 * kDb / 2);
    j62().ClearRequests();
    EXPECT_EQ(STATUS_SUCCESS, Apply(&pending));
    EXPECT_EQ((std::vector<Fu>{InGain(1, 3), InGain(2, 3)}), FeatureRequests());
    // Gain is positive here, unlike the output attenuation: 3 * 384 = 1152 is the 4.5 dB that was
    // asked for.
    EXPECT_EQ(3 * 384, Device(5, 2, 1));
    EXPECT_EQ(0, Current().Strips[STRIP_INPUT12].Mute);
}

} // namespace
} // namespace settingstest
