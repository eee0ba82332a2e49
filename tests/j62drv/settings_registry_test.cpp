// The "Mixer" value of the device's driver key: what a start takes from it (absent, short,
// exact and over-long values) and sends to the device, and the record surviving a stop and
// start of the device and a new boot of the machine with the same registry.
#include "settings_fixture.h"

namespace settingstest {
namespace {

// A record in which every field differs from the defaults, all in range.
CTL_MIXER_SETTINGS Distinctive()
{
    CTL_MIXER_SETTINGS m = Defaults();
    const CTL_STRIP_SETTINGS strips[STRIP_COUNT] = {{0, 3, 4}, {1, 5, 6}, {0, 2, 7}, {1, 9, 10},
                                                    {0, 11, 12}, {1, 13, 14}, {0, 15, 16}, {0, 1, 2}};
    memcpy(m.Strips, strips, sizeof(strips));
    m.SampleRate = 48000;
    m.BufferSize = 128;
    m.IrpNumber = 4;
    m.Reserved6C = 0x6C;
    m.Reserved70 = 0x70;
    m.Reserved74 = 0x74;
    m.RateLock = 0;
    m.Reserved7C = 0x7C;
    m.Reserved80 = 0x80;
    m.Reserved84 = 0x84;
    for (int g = 0; g < ROUTE_GROUPS; g++) {
        for (int k = 0; k < ROUTE_CHANNELS; k++) {
            // Editor-only fields, which the engine never reads.
            m.Routes[g][k].PeerSide = 10 * g + k;
            m.Routes[g][k].ResetMark = 100 + g;
        }
    }
    m.MetersEnabled = 1;
    return m;
}

class StoredMixer : public SettingsTest {
protected:
    // The device's Feature Units hold what the first apply of a start leaves there for these
    // settings: outputs at their own level when unmuted (master offset when muted), the monitor
    // levels also while muted.
    void ExpectDeviceHolds(const CTL_MIXER_SETTINGS& m)
    {
        auto mute = [](LONG v) { return v == 1 ? 1 : 0; };
        const CTL_STRIP_SETTINGS* s = m.Strips;
        EXPECT_EQ(mute(s[STRIP_MASTER].Mute), Device(2, 1, 0));
        for (int j = 0; j < 3; j++) {
            const CTL_STRIP_SETTINGS& out = s[STRIP_OUTPUT12 + j];
            int left = out.Mute == 0 ? out.LevelLeft : std::min(out.LevelLeft + s[STRIP_MASTER].LevelLeft, 31);
            int right = out.Mute == 0 ? out.LevelRight : std::min(out.LevelRight + s[STRIP_MASTER].LevelRight, 31);
            EXPECT_EQ(OutVol(0, left).value, Device(2, 2, uint8_t(2 * j + 1))) << "output strip " << j;
            EXPECT_EQ(OutVol(0, right).value, Device(2, 2, uint8_t(2 * j + 2))) << "output strip " << j;
            EXPECT_EQ(mute(out.Mute), Device(2, 1, uint8_t(2 * j + 1)));
            EXPECT_EQ(mute(out.Mute), Device(2, 1, uint8_t(2 * j + 2)));
        }
        for (int j = 0; j < 2; j++) {
            const CTL_STRIP_SETTINGS& in = s[STRIP_INPUT12 + j];
            const CTL_STRIP_SETTINGS& mon = s[STRIP_MONITOR12 + j];
            EXPECT_EQ(InGain(0, in.LevelLeft).value, Device(5, 2, uint8_t(2 * j + 1)));
            EXPECT_EQ(InGain(0, in.LevelRight).value, Device(5, 2, uint8_t(2 * j + 2)));
            EXPECT_EQ(MonVol(0, mon.LevelLeft).value, Device(8, 2, uint8_t(2 * j + 1)));
            EXPECT_EQ(MonVol(0, mon.LevelRight).value, Device(8, 2, uint8_t(2 * j + 2)));
            EXPECT_EQ(mute(mon.Mute), Device(8, 1, uint8_t(2 * j + 2)));
            EXPECT_EQ(mute(mon.Mute), Device(8, 1, uint8_t(2 * j + 3)));
        }
    }
};

struct LengthCase {
    const char* name;
    long bytes;       // stored length; -1: no value
    size_t takenBytes; // bytes of the distinctive record that count
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

const LengthCase kLengths[] = {
    {"NoValueStartsWithTheDefaults", -1, 0},
    {"AShortValueSetsTheStripsAndTheRateOnly", 100, 100},
    {"AnExactValueSetsEverything", sizeof(CTL_MIXER_SETTINGS), sizeof(CTL_MIXER_SETTINGS)},
    {"AValueOneByteTooLongIsIgnored", sizeof(CTL_MIXER_SETTINGS) + 1, 0},
    {"AValueThatFillsTheReadBufferIsIgnored", 848, 0},
    {"AValueBeyondTheReadBufferIsIgnored", 4096, 0},
    {"AnEmptyValueChangesNothing", 0, 0},
};

class StoredLength : public StoredMixer, public testing::WithParamInterface<LengthCase> {};

TEST_P(StoredLength, TheStartTakesWhatTheValueHolds)
{
    const LengthCase& c = GetParam();
    CTL_MIXER_SETTINGS distinctive = Distinctive();
    size_t bytes = c.bytes < 0 ? 0 : size_t(c.bytes);
    std::vector<uint8_t> value(bytes + 1, 0x5A);
    memcpy(value.data(), &distinctive, std::min(bytes, sizeof(distinctive)));
    RestartWith(c.bytes < 0 ? nullptr : value.data(), bytes);

    CTL_MIXER_SETTINGS expected = Defaults();
    memcpy(&expected, &distinctive, c.takenBytes);
    CTL_MIXER_SETTINGS current = Current();
    EXPECT_EQ(0, memcmp(&expected, &current, sizeof(current)));
    EXPECT_EQ(expected.SampleRate, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(expected.BufferSize, Core()->StatusBlock->BufferSize);
    EXPECT_EQ(expected.IrpNumber, Core()->StatusBlock->IrpNumber);
    EXPECT_EQ(expected.MetersEnabled, Core()->StatusBlock->MetersEnabled);
    ExpectDeviceHolds(expected);

    // What the start took is saved as the value, whole.
    CTL_MIXER_SETTINGS stored;
    ULONG type = 0;
    ASSERT_TRUE(Stored(&stored, &type));
    EXPECT_EQ((ULONG)REG_DWORD, type);
    EXPECT_EQ(0, memcmp(&expected, &stored, sizeof(stored)));
}

INSTANTIATE_TEST_SUITE_P(Table, StoredLength, testing::ValuesIn(kLengths), CaseName());

TEST_F(StoredMixer, TheRecordSurvivesAStopAndStartOfTheDeviceUnchanged)
{
    CTL_MIXER_SETTINGS record = Distinctive();
    Core()->StatusBlock->MetersEnabled = 1;
    ASSERT_EQ(STATUS_SUCCESS, Apply(&record));
    CTL_MIXER_SETTINGS applied = Current();
    ASSERT_EQ(0, memcmp(&record, &applied, sizeof(applied)));

    // The stop saves the current settings, whatever the value held meanwhile.
    DeleteStored();
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    CTL_MIXER_SETTINGS stored;
    ASSERT_TRUE(Stored(&stored));
    EXPECT_EQ(0, memcmp(&applied, &stored, sizeof(stored)));

    j62().ClearRequests();
    ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
    CTL_MIXER_SETTINGS restarted = Current();
    EXPECT_EQ(0, memcmp(&applied, &restarted, sizeof(restarted)));
    EXPECT_EQ(48000u, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(128u, Core()->StatusBlock->BufferSize);
    EXPECT_EQ(4u, Core()->StatusBlock->IrpNumber);
    EXPECT_EQ(1u, Core()->StatusBlock->MetersEnabled);
    ExpectDeviceHolds(applied);
}

TEST_F(StoredMixer, TheRecordSurvivesANewBootOfTheMachine)
{
    CTL_MIXER_SETTINGS record = Distinctive();
    Core()->StatusBlock->MetersEnabled = 1;
    ASSERT_EQ(STATUS_SUCCESS, Apply(&record));
    CTL_MIXER_SETTINGS applied = Current();

    Reboot();
    machine().PlugJ62();
    ASSERT_EQ(winsim::pnp::DeviceState::Started, machine().J62State());
    CTL_MIXER_SETTINGS booted = Current();
    EXPECT_EQ(0, memcmp(&applied, &booted, sizeof(booted)));
    ExpectDeviceHolds(applied);
}

TEST_F(StoredMixer, AStartThatTheDeviceRefusesARequestOfKeepsTheLoadedSettings)
{
    CTL_MIXER_SETTINGS distinctive = Distinctive();
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    Store(&distinctive, sizeof(distinctive));
    hwmodel::RequestMatcher gain1;
    gain1.wValue = 0x0201;
    gain1.wIndex = 0x0500;
    j62().StallRequest(gain1);
    winsim::ClearDebugLog();
    ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());

    // No old value to keep: the loaded one stands, and the refusal is in the log.
    CTL_MIXER_SETTINGS current = Current();
    EXPECT_EQ(0, memcmp(&distinctive, &current, sizeof(current)));
    EXPECT_GE(LogLinesWith("[CUsbCommon::SetInputGain ERROR ]").size(), 1u);
    EXPECT_EQ(0, Device(5, 2, 1)) << "the device kept its own value";
    j62().ClearRequestFaults();
}

} // namespace
} // namespace settingstest
