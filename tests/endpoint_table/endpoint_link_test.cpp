// The endpoint link: fader positions and endpoint dB, a fader moved in the panel setting the
// endpoint (or falling back to the hardware), Windows' values read into the strips, the import
// at start and connection.
#include "coreaudio_fixture.h"

#include "endpoint_link.h"

namespace j62test {
namespace {

// Checks the conversion between fader positions and endpoint dB as plain tables first, then the
// link on a simulated machine. The machine tests change or read levels as the Windows user through
// AsUser, and run the panel's calls through AsClient against a CEndpointTable. A table goes
// through Discover before its endpoints are used and Release at the end, both inside AsClient. One
// test sends fader moves out to Windows, the other brings Windows' levels and mutes back into
// LinkedStrip records.
TEST(EndpointLink, PositionsAndDecibels)
{
    struct ToDb {
        int position;
        float capture, master;
    } toDb[] = {{0, 0.0f, -47.25f}, {1, 0.75f, -46.5f}, {31, 23.25f, -24.0f}, {63, 47.25f, 0.0f}};
    for (auto& c : toDb) {
        EXPECT_EQ(c.capture, CaptureDbOfPosition(c.position)) << c.position;
        EXPECT_EQ(c.master, MasterDbOfPosition(c.position)) << c.position;
    }
    struct ToPosition {
        float db;
        // One step is 0.75 dB, and halves round away from zero before the render offset of 63 is
        // added. So -0.375 dB is -0.5 steps, which gives -1 for capture and 62 for render; adding
        // 63 first would round 62.5 to 63.
        int capture, render;
    } toPosition[] = {
        {0.0f, 0, 63},    {-0.001f, 0, 63},  {0.375f, 1, 64},  {-0.375f, -1, 62}, {22.5f, 30, 93},
        {-46.5f, -62, 1}, {-47.25f, -63, 0}, {-96.0f, -128, -65}, {-24.0f, -32, 31},
    };
    for (auto& c : toPosition) {
        EXPECT_EQ(c.capture, PositionOfCaptureDb(c.db)) << c.db;
        EXPECT_EQ(c.render, PositionOfRenderDb(c.db)) << c.db;
    }
    struct Strip {
        UINT pair, flow;
        // Flow 1 maps pairs 0 to 3 onto strips 0 to 3, and flow 0 maps them onto strips 4 to 7. A
        // pair above 3 or a flow above 1 gives -1.
        int strip;
    } strips[] = {{0, 1, 0}, {1, 1, 1}, {3, 1, 3}, {0, 0, 4}, {3, 0, 7}, {4, 0, -1}, {0, 2, -1}, {8, 1, -1}};
    for (auto& c : strips) EXPECT_EQ(c.strip, StripOfEndpoint(c.pair, c.flow)) << c.pair << "/" << c.flow;
}

class EndpointLinkTest : public CoreAudioTest {
protected:
    void SetUp() override
    {
        CoreAudioTest::SetUp();
        InitDevicePatternString();
        InitMixerPatternString();
    }
    void Read(const std::u16string& id, float* l, float* r, bool* m)
    {
        // The ASSERT leaves only the lambda, so after a failed read the caller still goes on to
        // its own expectations.
        AsUser([&] { ASSERT_TRUE(winsim::coreaudio::ReadVolume(id, l, r, m)); });
    }
};

TEST_F(EndpointLinkTest, AFaderSetsItsEndpoint)
{
    std::u16string master = Endpoint(L"QVD_Mixer4", 0).Id, input = Endpoint(L"QVD_Mixer1", 1).Id;
    CEndpointTable table;
    // Each flag starts as the opposite of the expected result, so a call that never ran fails the
    // test.
    BOOL masterSet = FALSE, inputSet = TRUE, outputSet = TRUE;
    AsClient([&] {
        ASSERT_TRUE(table.Discover());
        // Strip 7 is render pair 3. Position 63 gives 0.0 dB, which is sent as -0.001 dB, and
        // position 31 gives 31 * 0.75 - 47.25 = -24.0 dB.
        masterSet = LinkFaderToEndpoint(&table, 7, 63, 31);
        // The input endpoint's software range ends at 0 dB: any position above 0 clamps to 0.0 dB,
        // which becomes +0.001 dB and is refused, so the strip falls back to the hardware.
        inputSet = LinkFaderToEndpoint(&table, 0, 10, 20);
        outputSet = LinkFaderToEndpoint(&table, 4, 10, 20);
    });
    EXPECT_TRUE(masterSet);
    EXPECT_FALSE(inputSet) << "SyncAll for the input strip";
    EXPECT_FALSE(outputSet) << "output strips always SyncAll";
    float l = 1, r = 1;
    bool m = true;
    Read(master, &l, &r, &m);
    // -0.001 is no multiple of 1/65536 dB, so one such step of tolerance is allowed; -24.0 is
    // exact.
    EXPECT_NEAR(-0.001f, l, 1.0f / 65536);
    EXPECT_EQ(-24.0f, r);
    Read(input, &l, &r, &m);
    EXPECT_EQ(0.0f, l);
    EXPECT_EQ(0.0f, r);
    // A capture level below the top goes through: a negative position.
    AsClient([&] {
        // Here -4 * 0.75 = -3.0 dB and -8 * 0.75 = -6.0 dB.
        EXPECT_TRUE(LinkFaderToEndpoint(&table, 1, -4, -8));
        // Released before the unplug, so the later call on strip 7 cannot use an interface kept
        // from the first Discover.
        table.Release();
    });
    Read(Endpoint(L"QVD_Mixer2", 1).Id, &l, &r, &m);
    EXPECT_EQ(-3.0f, l);
    EXPECT_EQ(-6.0f, r);
    // MASTER without endpoints: the fallback rediscovers and reports failure.
    machine().UnplugJ62();
    AsClient([&] {
        EXPECT_FALSE(LinkFaderToEndpoint(&table, 7, 40, 40));
        table.Release();
    });
}

TEST_F(EndpointLinkTest, WindowsValuesMoveTheStrips)
{
    std::u16string out1 = Endpoint(L"QVD_Mixer1", 0).Id, in2 = Endpoint(L"QVD_Mixer2", 1).Id;
    AsUser([&] {
        EXPECT_TRUE(winsim::coreaudio::SetVolumeAsUser(out1, -96.0f, -24.0f));
        EXPECT_TRUE(winsim::coreaudio::SetMuteAsUser(out1, true));
        EXPECT_TRUE(winsim::coreaudio::SetVolumeAsUser(in2, -30.0f, -30.0f));
        EXPECT_TRUE(winsim::coreaudio::SetMuteAsUser(in2, true));
    });
    CEndpointTable table;
    AsClient([&] {
        ASSERT_TRUE(table.Discover());
        LinkedStrip render = {0, 5, 5};
        EXPECT_TRUE(ReadEndpointIntoStrip(&table, 0, 0, &render));
        EXPECT_EQ(1, render.mute);
        EXPECT_EQ(-65, render.levelLeft) << "-96 dB imports below the fader range";
        EXPECT_EQ(31, render.levelRight);
        // The levels 7 and 9 differ from what -30 dB would give (-40), so an overwritten level
        // would show.
        LinkedStrip capture = {0, 7, 9};
        EXPECT_TRUE(ReadEndpointIntoStrip(&table, 1, 1, &capture));
        EXPECT_EQ(1, capture.mute) << "a capture change alters the mute";
        EXPECT_EQ(7, capture.levelLeft) << "and nothing else";
        EXPECT_EQ(9, capture.levelRight);
        // An empty slot: the read fails, the strip stays.
        LinkedStrip none = {0, 3, 4};
        EXPECT_FALSE(ReadEndpointIntoStrip(&table, 2, 1, &none));
        EXPECT_EQ(3, none.levelLeft);

        LinkedStrip strips[8] = {};
        // No endpoint here yields 9, so a strip still holding 9 was not written by the import.
        for (auto& s : strips) s = {9, 9, 9};
        EXPECT_EQ(1, ImportEndpointLevels(&table, strips));
        EXPECT_EQ(0, strips[0].mute);
        EXPECT_EQ(0, strips[0].levelLeft);
        EXPECT_EQ(1, strips[1].mute);
        // Unlike ReadEndpointIntoStrip above, the import takes the levels of a capture endpoint as
        // well as its mute.
        EXPECT_EQ(-40, strips[1].levelLeft) << "round(-30 / 0.75)";
        EXPECT_EQ(9, strips[2].levelLeft) << "monitor strips have no endpoint";
        EXPECT_EQ(9, strips[3].levelLeft);
        EXPECT_EQ(1, strips[4].mute);
        EXPECT_EQ(-65, strips[4].levelLeft);
        EXPECT_EQ(31, strips[4].levelRight);
        EXPECT_EQ(0, strips[5].mute);
        EXPECT_EQ(63, strips[5].levelLeft) << "0 dB is the top";
        EXPECT_EQ(63, strips[7].levelRight);
        table.Release();
    });
    machine().UnplugJ62();
    AsClient([&] {
        LinkedStrip strips[8] = {};
        EXPECT_EQ(0, ImportEndpointLevels(&table, strips)) << "no endpoint found";
        table.Release();
    });
}

} // namespace
} // namespace j62test
