// Applying a whole settings record: which Feature Unit requests each changed field sends, in
// which order; the corrections written back into the caller's record; the record taken as
// current and saved; and requests that fail, which leave their fields at what the device has.
#include "settings_fixture.h"

namespace settingstest {
namespace {

// One row of the table: the requests expected from the change alone, in the order they must be
// sent. What the before step sends is cleared and not compared.
struct ApplyCase {
    const char* name;
    Change before; // applied first (nullptr: the defaults the device started with)
    Change change; // then this change of the current record
    std::vector<Fu> expected;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

// Returns a reference, so the lambdas below edit the record in place.
CTL_STRIP_SETTINGS& S(CTL_MIXER_SETTINGS& m, int strip) { return m.Strips[strip]; }

// A strip in braces is mute, left level, right level. Odd channels take the left level and even
// ones the right, but monitor mutes sit one channel higher: pair 1/2 uses 2 and 3, pair 3/4 uses 4
// and 5. A master level is added to each strip's own level and the sum is capped at 31, so 30 + 5
// goes out as 31, and so does a sum of -1. A strip level sent by itself has another limit, 64. The
// caps affect the requests only; the record keeps 200 or -1.
const ApplyCase kApplyCases[] = {
    {"NothingChangedSendsNothing", nullptr, [](CTL_MIXER_SETTINGS&) {}, {}},
    {"OneInputLevel", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_INPUT34).LevelRight = 4; }, {InGain(4, 4)}},
    {"OneOutputLevel", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT34).LevelLeft = 3; }, {OutVol(3, 3)}},
    {"InputMuteIsNotSent", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_INPUT12).Mute = 1; }, {}},
    {"MasterMuteOnly", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_MASTER).Mute = 1; }, {OutMute(0, 1)}},
    {"MasterLevelGoesOnEveryOutputMutedOrNot",
     [](CTL_MIXER_SETTINGS& m) {
         // With the master at left 2 and right 0 the sums are 5 + 2 = 7, 5 + 0 = 5, 3 + 2 = 5, 4 +
         // 0 = 4, then 2 and 0 for the untouched pair. Outputs 3/4 are muted and still get theirs.
         S(m, STRIP_OUTPUT12) = {0, 5, 5};
         S(m, STRIP_OUTPUT34) = {1, 3, 4};
     },
     [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_MASTER).LevelLeft = 2; },
     {OutVol(1, 7), OutVol(2, 5), OutVol(3, 5), OutVol(4, 4), OutVol(5, 2), OutVol(6, 0)}},
    {"AStripLevelAfterTheMasterHasNoOffset",
     [](CTL_MIXER_SETTINGS& m) {
         // The master's left 2 is already in force here, yet the strip's new level goes out as 6
         // and not as 8.
         S(m, STRIP_OUTPUT12) = {0, 5, 5};
         S(m, STRIP_MASTER).LevelLeft = 2;
     },
     [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT12).LevelLeft = 6; },
     {OutVol(1, 6)}},
    {"MasterPlusStripIsCappedAt31", [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT12) = {0, 5, 5}; },
     [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_MASTER).LevelLeft = 30; },
     {OutVol(1, 31), OutVol(2, 5), OutVol(3, 30), OutVol(4, 0), OutVol(5, 30), OutVol(6, 0)}},
    {"ANegativeMasterSumIsCappedAt31", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_MASTER).LevelRight = -1; },
     {OutVol(1, 0), OutVol(2, 31), OutVol(3, 0), OutVol(4, 31), OutVol(5, 0), OutVol(6, 31)}},
    {"UnmutingAMonitorSendsItsLevelsTheInputGainsAndTheMutes",
     [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_INPUT12) = {0, 3, 4}; },
     [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_MONITOR12).Mute = 0; },
     {MonVol(1, 8), MonVol(2, 8), InGain(1, 3), InGain(2, 4), MonMute(2, 0), MonMute(3, 0)}},
    {"AMutedMonitorsLevelIsNotSent", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_MONITOR34).LevelLeft = 2; },
     {}},
    {"UnmutingAMonitorWithANewLevelSendsTheLevelAgain", nullptr,
     [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_MONITOR34) = {0, 4, 8}; },
     {MonVol(3, 4), MonVol(4, 8), InGain(3, 0), InGain(4, 0), MonMute(4, 0), MonMute(5, 0), MonVol(3, 4)}},
    {"MutingAnOutput", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT56).Mute = 1; },
     {OutMute(5, 1), OutMute(6, 1)}},
    {"UnmutingAnOutputSendsItsLevels", [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT56) = {1, 2, 3}; },
     [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT56).Mute = 0; },
     {OutMute(5, 0), OutMute(6, 0), OutVol(5, 2), OutVol(6, 3)}},
    {"AMutedOutputsLevelIsNotSent", [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT34).Mute = 1; },
     [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT34).LevelLeft = 9; }, {}},
    {"MuteValue2IsSentAs0", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT12).Mute = 2; },
     {OutMute(1, 0), OutMute(2, 0)}},
    {"ALevelBeyondTheUnitIsClamped", nullptr, [](CTL_MIXER_SETTINGS& m) { S(m, STRIP_OUTPUT12).LevelLeft = 200; },
     {OutVol(1, 64)}},
    {"MasterThenInputsThenMonitorsThenOutputs", nullptr,
     [](CTL_MIXER_SETTINGS& m) {
         // The fields are set in the reverse of the order in which their requests are expected, so
         // the sequence comes from the apply and not from the edits. Only the right master level
         // differs from the default, but both sides go out on all six outputs. InGain(3, 2) is the
         // changed input; InGain(1, 0) and InGain(2, 0) belong to the unmuting of monitor 1/2.
         S(m, STRIP_OUTPUT34).Mute = 1;
         S(m, STRIP_MONITOR12).Mute = 0;
         S(m, STRIP_INPUT34).LevelLeft = 2;
         S(m, STRIP_MASTER) = {1, 0, 1};
     },
     {OutMute(0, 1), OutVol(1, 0), OutVol(2, 1), OutVol(3, 0), OutVol(4, 1), OutVol(5, 0), OutVol(6, 1),
      InGain(3, 2), MonVol(1, 8), MonVol(2, 8), InGain(1, 0), InGain(2, 0), MonMute(2, 0), MonMute(3, 0),
      OutMute(3, 1), OutMute(4, 1)}},
};

class ApplySequence : public SettingsTest, public testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplySequence, EachChangedFieldSendsItsRequests)
{
    const ApplyCase& c = GetParam();
    // The starting state goes through a real apply, so the settings and the device agree before
    // the change is measured.
    if (c.before) {
        CTL_MIXER_SETTINGS first = Current();
        c.before(first);
        ASSERT_EQ(STATUS_SUCCESS, Apply(&first));
    }
    CTL_MIXER_SETTINGS record = Current();
    c.change(record);
    // Apply can write corrections into the record it is given, so a copy is kept to show that it
    // made none here.
    CTL_MIXER_SETTINGS sent = record;
    // With the stored value gone, finding one afterwards proves that this apply saved it.
    DeleteStored();
    j62().ClearRequests();

    EXPECT_EQ(STATUS_SUCCESS, Apply(&record));
    EXPECT_EQ(c.expected, FeatureRequests());

    // Taken whole as current and saved, the caller's record unchanged.
    EXPECT_EQ(0, memcmp(&sent, &record, sizeof(record)));
    CTL_MIXER_SETTINGS current = Current();
    EXPECT_EQ(0, memcmp(&record, &current, sizeof(record)));
    CTL_MIXER_SETTINGS stored;
    ULONG type = 0;
    ASSERT_TRUE(Stored(&stored, &type)) << "saved again even when nothing changed";
    // The registry type is REG_DWORD although the data is the whole record.
    EXPECT_EQ((ULONG)REG_DWORD, type);
    EXPECT_EQ(0, memcmp(&current, &stored, sizeof(stored)));
}

INSTANTIATE_TEST_SUITE_P(Table, ApplySequence, testing::ValuesIn(kApplyCases), CaseName());

// The first apply of a start counts every strip as changed.
TEST_F(SettingsTest, TheStartSendsEveryStripOfTheLoadedSettings)
{
    RestartWith(nullptr, 0); // no stored value: the defaults
    // Each strip's mute counts as changed too, so the muted monitors send their levels here, while
    // in the table a new level alone on a muted monitor sends nothing. The outputs are unmuted and
    // therefore send their levels twice, once for the mute and once for the level; the muted
    // monitors send them once.
    const std::vector<Fu> expected = {
        // master mute and levels
        OutMute(0, 0), OutVol(1, 0), OutVol(2, 0), OutVol(3, 0), OutVol(4, 0), OutVol(5, 0), OutVol(6, 0),
        // input gains
        InGain(1, 0), InGain(2, 0), InGain(3, 0), InGain(4, 0),
        // monitors, muted at 8: levels, the input pair's gains, the mutes
        MonVol(1, 8), MonVol(2, 8), InGain(1, 0), InGain(2, 0), MonMute(2, 1), MonMute(3, 1),
        MonVol(3, 8), MonVol(4, 8), InGain(3, 0), InGain(4, 0), MonMute(4, 1), MonMute(5, 1),
        // outputs: mutes, levels for the unmute, levels for the change
        OutMute(1, 0), OutMute(2, 0), OutVol(1, 0), OutVol(2, 0), OutVol(1, 0), OutVol(2, 0),
        OutMute(3, 0), OutMute(4, 0), OutVol(3, 0), OutVol(4, 0), OutVol(3, 0), OutVol(4, 0),
        OutMute(5, 0), OutMute(6, 0), OutVol(5, 0), OutVol(6, 0), OutVol(5, 0), OutVol(6, 0)};
    EXPECT_EQ(expected, FeatureRequests());
    CTL_MIXER_SETTINGS defaults = Defaults();
    CTL_MIXER_SETTINGS current = Current();
    EXPECT_EQ(0, memcmp(&defaults, &current, sizeof(current)));
}

struct IrpCase {
    ULONG given, applied;
};

TEST_F(SettingsTest, AnIrpNumberOutOfRangeIsStoredAndSentBackAs9)
{
    // The values 2, 5 and 9 are kept. Everything outside 2 to 9 becomes 9, also from below: 1 does
    // not go to 2, the nearest allowed number.
    const IrpCase cases[] = {{10, 9}, {1, 9}, {0, 9}, {0xFFFFFFFF, 9}, {2, 2}, {9, 9}, {5, 5}};
    for (const IrpCase& c : cases) {
        SCOPED_TRACE(c.given);
        CTL_MIXER_SETTINGS record = Current();
        record.IrpNumber = c.given;
        j62().ClearRequests();
        Apply(&record);
        EXPECT_EQ(c.applied, record.IrpNumber) << "written back into the caller's record";
        EXPECT_EQ(c.applied, Usb()->GetMixer()->IrpNumber);
        EXPECT_EQ(c.applied, Core()->StatusBlock->IrpNumber);
        CTL_MIXER_SETTINGS stored;
        ASSERT_TRUE(Stored(&stored));
        EXPECT_EQ(c.applied, stored.IrpNumber);
        // The IRP number is no strip field, so changing it must not send anything to a Feature
        // Unit.
        EXPECT_TRUE(FeatureRequests().empty());
    }
}

TEST_F(SettingsTest, ARefusedRateIsReplacedByTheCurrentOne)
{
    CTL_MIXER_SETTINGS record = Current();
    record.SampleRate = 32000;
    Apply(&record);
    // The correction lands in the caller's record, so the same record can be used for the next
    // steps with a valid rate.
    EXPECT_EQ(44100u, record.SampleRate);
    EXPECT_EQ(44100u, Usb()->GetMixer()->SampleRate);

    // The lock gets an apply of its own. A record with both RateLock 1 and 48000 would be judged
    // by the old lock of 0.
    record.RateLock = 1;
    Apply(&record);
    record.SampleRate = 48000;
    Apply(&record);
    EXPECT_EQ(44100u, record.SampleRate) << "the rate lock refuses it";
    EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate);

    record.RateLock = 0;
    Apply(&record); // the lock that counts is the one in force before the record
    record.SampleRate = 48000;
    Apply(&record);
    EXPECT_EQ(48000u, record.SampleRate);
    EXPECT_EQ(48000u, Usb()->GetMixer()->SampleRate);
    EXPECT_EQ(48000u, Core()->StatusBlock->SampleRate);
}

TEST_F(SettingsTest, TheMeterSwitchOfTheStatusBlockWins)
{
    // The switch is set in the status block only, so the settings and the record both disagree
    // with it. Unlike a corrected rate or IRP number, the value that wins is not written back to
    // the caller.
    Core()->StatusBlock->MetersEnabled = 1;
    CTL_MIXER_SETTINGS record = Current();
    record.MetersEnabled = 0;
    Apply(&record);
    EXPECT_EQ(0u, record.MetersEnabled) << "the caller's record keeps its own";
    EXPECT_EQ(1u, Usb()->GetMixer()->MetersEnabled);
    CTL_MIXER_SETTINGS stored;
    ASSERT_TRUE(Stored(&stored));
    EXPECT_EQ(1u, stored.MetersEnabled);
}

// Requests the device refuses: the field keeps the value the device still has, in the settings,
// in the caller's record and in the registry; the next apply tries again.
TEST_F(SettingsTest, AFailedLevelKeepsItsOldValueAndIsSentAgainNextTime)
{
    hwmodel::RequestMatcher out1;
    out1.wValue = 0x0201; // volume, channel 1
    out1.wIndex = 0x0200; // Feature Unit 2
    // Without a count the stall lasts until ClearRequestFaults below; the tests that pass 1 refuse
    // a single request.
    j62().StallRequest(out1);
    winsim::ClearDebugLog();

    CTL_MIXER_SETTINGS record = Current();
    record.Strips[STRIP_OUTPUT12].LevelLeft = 6;
    record.Strips[STRIP_OUTPUT12].LevelRight = 4;
    // The error is reported at the end of the work, not instead of it: the right level is still
    // sent, taken and saved.
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, Apply(&record));
    EXPECT_EQ(0, record.Strips[STRIP_OUTPUT12].LevelLeft) << "the caller sees what was applied";
    EXPECT_EQ(4, record.Strips[STRIP_OUTPUT12].LevelRight);
    CTL_MIXER_SETTINGS current = Current();
    EXPECT_EQ(0, current.Strips[STRIP_OUTPUT12].LevelLeft);
    EXPECT_EQ(4, current.Strips[STRIP_OUTPUT12].LevelRight);
    CTL_MIXER_SETTINGS stored;
    ASSERT_TRUE(Stored(&stored));
    EXPECT_TRUE(SameStrips(current, stored));
    EXPECT_EQ(0, Device(2, 2, 1));
    // Device takes the unit, the control (1 mute, 2 volume) and the channel. USB audio volumes
    // count 1/256 dB, so one level step of 384 is 1.5 dB, and an output level is an attenuation:
    // level 4 reads back as -1536.
    EXPECT_EQ(-4 * 384, Device(2, 2, 2));
    EXPECT_EQ(1u, LogLinesWith("[CUsbCommon::SetOutputVolume ERROR ]").size());
    EXPECT_EQ(1u, LogLinesWith("[CUsbCommon::SetMixer ERROR ]").size());

    j62().ClearRequestFaults();
    j62().ClearRequests();
    // The failed apply put 0 back into the record, so the wanted level has to be set again. The
    // right level 4 is current by now, which leaves channel 1 as the only request.
    record.Strips[STRIP_OUTPUT12].LevelLeft = 6;
    EXPECT_EQ(STATUS_SUCCESS, Apply(&record));
    EXPECT_EQ(std::vector<Fu>{OutVol(1, 6)}, FeatureRequests());
    EXPECT_EQ(6, Current().Strips[STRIP_OUTPUT12].LevelLeft);
    EXPECT_EQ(-6 * 384, Device(2, 2, 1));
}

TEST_F(SettingsTest, AMutePairHalfRefusedStaysAsItWasAndIsSentWholeAgain)
{
    hwmodel::RequestMatcher mute3;
    mute3.wValue = 0x0103; // mute, channel 3
    mute3.wIndex = 0x0800; // Feature Unit 8
    // Channel 3 is the second half of the pair, so channel 2 may already be unmuted in the device
    // when the refusal comes.
    j62().FailRequest(mute3, 1);

    CTL_MIXER_SETTINGS record = Current();
    record.Strips[STRIP_MONITOR12].Mute = 0;
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, Apply(&record));
    // One mute field stands for both channels, so it changes only when both requests succeed.
    EXPECT_EQ(1, record.Strips[STRIP_MONITOR12].Mute);
    EXPECT_EQ(1, Current().Strips[STRIP_MONITOR12].Mute);
    EXPECT_EQ(8, Current().Strips[STRIP_MONITOR12].LevelLeft) << "the levels went through";

    j62().ClearRequests();
    record.Strips[STRIP_MONITOR12].Mute = 0;
    EXPECT_EQ(STATUS_SUCCESS, Apply(&record));
    // Because the field still says muted, the retry is a full unmute: levels, input gains and both
    // mutes, including those that went through the first time.
    EXPECT_EQ((std::vector<Fu>{MonVol(1, 8), MonVol(2, 8), InGain(1, 0), InGain(2, 0), MonMute(2, 0), MonMute(3, 0)}),
              FeatureRequests());
    EXPECT_EQ(0, Current().Strips[STRIP_MONITOR12].Mute);
    EXPECT_EQ(0, Device(8, 1, 2));
    EXPECT_EQ(0, Device(8, 1, 3));
}

TEST_F(SettingsTest, AFailedMasterLevelKeepsOnlyThatSideOld)
{
    hwmodel::RequestMatcher out4;
    // Volume of channel 4, the right side of output pair 3/4.
    out4.wValue = 0x0204;
    out4.wIndex = 0x0200;
    j62().StallRequest(out4, 1);

    CTL_MIXER_SETTINGS record = Current();
    record.Strips[STRIP_MASTER].LevelLeft = 3;
    record.Strips[STRIP_MASTER].LevelRight = 2;
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, Apply(&record));
    // The left level covers channels 1, 3 and 5, which all succeed, so 3 is taken. The right level
    // covers 2, 4 and 6, and the one refusal on 4 is enough to keep it at 0.
    EXPECT_EQ(3, Current().Strips[STRIP_MASTER].LevelLeft);
    EXPECT_EQ(0, Current().Strips[STRIP_MASTER].LevelRight);
    EXPECT_EQ(0, record.Strips[STRIP_MASTER].LevelRight);
}

TEST_F(SettingsTest, AnUnplugInTheMiddleLeavesNothingAppliedThatDidNotReachTheDevice)
{
    CTL_MIXER_SETTINGS before = Current();
    j62().Disappear();
    CTL_MIXER_SETTINGS record = before;
    // An input level, an output mute and a master level, so that three kinds of strip field meet
    // the missing device in one apply.
    record.Strips[STRIP_INPUT12].LevelLeft = 5;
    record.Strips[STRIP_OUTPUT56].Mute = 1;
    record.Strips[STRIP_MASTER].LevelLeft = 1;
    record.BufferSize = 128; // not a strip: taken as it is
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, Apply(&record));
    CTL_MIXER_SETTINGS current = Current();
    // Only the strips are compared, since the buffer size is meant to differ from the earlier
    // record.
    EXPECT_TRUE(SameStrips(before, current));
    EXPECT_TRUE(SameStrips(before, record));
    EXPECT_EQ(128u, current.BufferSize);
    // The device comes back before the fixture is taken down.
    j62().Reappear();
}

} // namespace
} // namespace settingstest
