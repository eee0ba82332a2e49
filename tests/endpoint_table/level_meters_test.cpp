// The level meters: the formula as a table from peaks to levels, the fall, the floors, the meter
// switch, and ticks of a panel process against the driver's mapped status block, also while the
// J62 is unplugged.
#include "coreaudio_fixture.h"

#include <cstring>
#include <map>

#include "device_list.h"
#include "level_meters.h"
#include "status_block_access.h"

namespace j62test {
namespace {

TEST(LevelMeters, PeaksToLevels)
{
    struct Case {
        LONG raw;
        int value, output, input;
    } cases[] = {
        {0, 0, 0, 0},
        {65536, 0, 0, 0},
        {65537, 44, 18, 0},
        {100 * 65536, 84, 69, 29},
        {1000 * 65536, 104, 95, 70},
        {32767 * 65536, 135, 135, 135},
        {-5, 0, 0, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.value, MeterValue(c.raw)) << c.raw;
        EXPECT_EQ(c.output, MeterLevel(MeterValue(c.raw), METER_FLOOR_OUT)) << c.raw;
        EXPECT_EQ(c.input, MeterLevel(MeterValue(c.raw), METER_FLOOR_IN)) << c.raw;
    }
    // The floors: nothing at or below them, the full scale above.
    EXPECT_EQ(0, MeterLevel(30, METER_FLOOR_OUT));
    EXPECT_EQ(1, MeterLevel(31, METER_FLOOR_OUT));
    EXPECT_EQ(0, MeterLevel(70, METER_FLOOR_IN));
    EXPECT_EQ(2, MeterLevel(71, METER_FLOOR_IN));
}

TEST(LevelMeters, AMeterFallsByFourPerTick)
{
    std::vector<int> shown;
    int prev = 100;
    for (int i = 0; i < 15; i++) {
        prev = MeterFall(prev, 50);
        shown.push_back(prev);
    }
    std::vector<int> expected = {96, 92, 88, 84, 80, 76, 72, 68, 64, 60, 56, 52, 48, 50, 50};
    EXPECT_EQ(expected, shown) << "one tick below the new level, then the level";
    EXPECT_EQ(1, MeterFall(100, 1)) << "drops at once to 1";
    EXPECT_EQ(0, MeterFall(100, 0)) << "and to 0";
    EXPECT_EQ(120, MeterFall(10, 120)) << "rises at once";
    EXPECT_EQ(0, MeterFall(3, 2)) << "never below 0";
}

class Meters : public CMeterSink {
public:
    void SetMeterLevels(int strip, int left, int right) override { levels[strip] = {left, right}; sends++; }
    std::map<int, std::pair<int, int>> levels;
    int sends = 0;
};

class LevelMetersTest : public CoreAudioTest {
protected:
    void SetUp() override
    {
        CoreAudioTest::SetUp();
        memset(MeterMemory, 0, sizeof(MeterMemory));
    }
};

TEST_F(LevelMetersTest, TicksAgainstTheMappedStatusBlock)
{
    j62sim::UserProcess panel = j62sim::StartProcess("panel");
    DeviceList list;
    ULONG64 mapping = 0;
    PCTL_STATUS_BLOCK block = nullptr;
    CTL_MIXER_SETTINGS asSent{};
    Meters meters;
    panel.Run([&] {
        ASSERT_NE(0, list.EnsureOpen());
        list.Select(0);
        list.OnOpened(list.Count);
        ASSERT_TRUE(list.MapStatusBlock(1, &mapping, &block));
        ASSERT_TRUE(list.GetSettings(&asSent));
        // Meters off: nothing.
        ASSERT_EQ(1, SwitchMeters(0, &block, &asSent, &list));
        EXPECT_EQ(0, MeterTick(1, &block, &meters));
        EXPECT_EQ(0, meters.sends);
        ASSERT_EQ(1, SwitchMeters(1, &block, &asSent, &list));
        EXPECT_EQ(0, MeterTick(0, &block, &meters)) << "not connected";
        PCTL_STATUS_BLOCK none = nullptr;
        EXPECT_EQ(0, MeterTick(1, &none, &meters)) << "no block";
        // Peaks as the driver leaves them (stored directly; nothing streams).
        LONG out[6] = {100 * 65536, 1000 * 65536, 65537, 0, 32767 * 65536, 65536};
        LONG in[6] = {100 * 65536, 1000 * 65536, 65537, 32767 * 65536, 0, 0};
        ASSERT_TRUE(STATUS_BLOCK_WRITE(block, OutputPeak, &out));
        ASSERT_TRUE(STATUS_BLOCK_WRITE(block, InputPeak, &in));
        EXPECT_EQ(5, MeterTick(1, &block, &meters));
        EXPECT_EQ(5, meters.sends);
        EXPECT_EQ(std::make_pair(69, 95), meters.levels[STRIP_OUTPUT12]);
        EXPECT_EQ(std::make_pair(18, 0), meters.levels[STRIP_OUTPUT34]);
        EXPECT_EQ(std::make_pair(135, 0), meters.levels[STRIP_OUTPUT56]);
        EXPECT_EQ(std::make_pair(29, 70), meters.levels[STRIP_INPUT12]);
        EXPECT_EQ(std::make_pair(0, 135), meters.levels[STRIP_INPUT34]);
        LONG afterOut[6], afterIn[6];
        STATUS_BLOCK_READ(block, OutputPeak, &afterOut);
        STATUS_BLOCK_READ(block, InputPeak, &afterIn);
        for (LONG p : afterOut) EXPECT_EQ(0, p) << "output peaks set to 0 after use";
        EXPECT_EQ(0, memcmp(in, afterIn, sizeof(in))) << "input peaks left for the driver";
        // ClearMeters: level 0 to the ten meters, the memory stays: high peaks again show the
        // remembered level minus 4 where the new level is lower.
        ClearMeterLevels(&meters);
        EXPECT_EQ(std::make_pair(0, 0), meters.levels[STRIP_INPUT12]);
        LONG lower[6] = {10 * 65536, 10 * 65536, 0, 0, 0, 0};
        ASSERT_TRUE(STATUS_BLOCK_WRITE(block, OutputPeak, &lower));
        MeterTick(1, &block, &meters);
        EXPECT_EQ(std::make_pair(65, 91), meters.levels[STRIP_OUTPUT12]) << "fall by 4 towards 43";
        EXPECT_EQ(std::make_pair(0, 0), meters.levels[STRIP_OUTPUT34]) << "a level of 0 shows at once";
        EXPECT_EQ(std::make_pair(29, 70), meters.levels[STRIP_INPUT12]) << "input peaks stay";
        ASSERT_TRUE(STATUS_BLOCK_WRITE(block, OutputPeak, &lower));
        MeterTick(1, &block, &meters);
        EXPECT_EQ(std::make_pair(61, 87), meters.levels[STRIP_OUTPUT12]);
        // Nothing new from the driver: the output meters drop at once.
        MeterTick(1, &block, &meters);
        EXPECT_EQ(std::make_pair(0, 0), meters.levels[STRIP_OUTPUT12]);

        // The switch: toggled twice it is as it was; the driver keeps the as-sent copy's value.
        ULONG enabled = 9;
        ASSERT_EQ(1, SwitchMeters(2, &block, &asSent, &list));
        STATUS_BLOCK_READ(block, MetersEnabled, &enabled);
        EXPECT_EQ(0u, enabled);
        CTL_MIXER_SETTINGS driver{};
        list.GetSettings(&driver);
        EXPECT_EQ(0u, driver.MetersEnabled);
        ASSERT_EQ(1, SwitchMeters(2, &block, &asSent, &list));
        STATUS_BLOCK_READ(block, MetersEnabled, &enabled);
        EXPECT_EQ(1u, enabled);
        list.GetSettings(&driver);
        EXPECT_EQ(1u, driver.MetersEnabled);
        EXPECT_EQ(0, SwitchMeters(1, &none, &asSent, &list)) << "no block, nothing";
    });
    // The J62 is unplugged while the meter timer runs; once the panel's handles close, the driver
    // removes the mapping, and the ticks find no block to read instead of faulting.
    machine().UnplugJ62();
    panel.Run([&] {
        EXPECT_EQ(5, MeterTick(1, &block, &meters)) << "the mapping stays while the handle is open";
        list.CloseDevices();
        // The block that failed once counts as gone: the pointer is cleared at the first failed
        // read, for the tick and the switch alike.
        PCTL_STATUS_BLOCK stale = block;
        EXPECT_EQ(0, MeterTick(1, &block, &meters));
        EXPECT_EQ(nullptr, block) << "the tick clears the pointer it saw fail";
        block = stale;
        EXPECT_EQ(0, SwitchMeters(2, &block, &asSent, &list));
        EXPECT_EQ(nullptr, block) << "the switch clears it too";
    });
    EXPECT_TRUE(panel.Mappings().empty());
    panel.Exit();
}

} // namespace
} // namespace j62test
