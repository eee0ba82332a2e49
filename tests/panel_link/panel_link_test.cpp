// The panel and Windows moving each other, through the mixer panel on the machine with the whole
// package (J62DRV, J62WDM) and the bench's Core Audio: the strips take the endpoints' values at
// connection, faders set their endpoints or fall back to the hardware, Windows changes move the
// strips, and the meters run from the driver's peaks.
#include "panel_fixture.h"

#include "coreaudio/coreaudio_machine.h"
#include "endpoint_link.h"
#include "level_meters.h"
#include "status_block_access.h"

namespace paneltest {
namespace {

struct MeteredStrip : RecordingStrip {
    LONG position = 0;
    std::vector<std::pair<int, int>> meters;
    LONG GetFaderPosition() override { return position; }
    void SetMeterLevels(int l, int r) override { meters.push_back({l, r}); }
};

class PanelLinkTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // The adapter driver too, so that Windows builds the J62's endpoints.
        machine_->UnplugJ62();
        machine_->InstallAudioAdapter();
        j62_ = &machine_->PlugJ62();
        sndvol_ = j62sim::StartProcess("sndvol");
        InPanel([&] {
            InitDevicePatternString();
            InitMixerPatternString();
            for (int s = 0; s < STRIP_COUNT; ++s) mixer_->SetStripView(s, &views_[s]);
            for (int s = 0; s < 2; ++s) views_[s].source = true;
        });
        memset(MeterMemory, 0, sizeof(MeterMemory));
    }
    void TearDown() override
    {
        sndvol_.Exit();
        PanelTest::TearDown();
    }
    std::u16string Id(const wchar_t* subdevice, int flow)
    {
        std::u16string id;
        sndvol_.Run([&] { id = winsim::coreaudio::FindEndpoint(subdevice, flow).Id; });
        return id;
    }
    void User(const std::function<void()>& fn) { sndvol_.Run(fn); }
    void Read(const std::u16string& id, float* l, float* r, bool* m)
    {
        sndvol_.Run([&] { ASSERT_TRUE(winsim::coreaudio::ReadVolume(id, l, r, m)); });
    }

    MeteredStrip views_[STRIP_COUNT];
    j62sim::UserProcess sndvol_;
};

TEST_F(PanelLinkTest, AtConnectionTheStripsTakeTheEndpointsValues)
{
    std::u16string master = Id(L"QVD_Mixer4", 0), out12 = Id(L"QVD_Mixer1", 0), in34 = Id(L"QVD_Mixer2", 1);
    User([&] {
        EXPECT_TRUE(winsim::coreaudio::SetVolumeAsUser(master, -24.0f, -12.0f));
        EXPECT_TRUE(winsim::coreaudio::SetMuteAsUser(out12, true));
        EXPECT_TRUE(winsim::coreaudio::SetVolumeAsUser(in34, -7.5f, -15.0f));
    });
    Connect();
    InPanel([&] {
        EXPECT_EQ(31, CurrentMixerState.strips[STRIP_MASTER].levelLeft);
        EXPECT_EQ(47, CurrentMixerState.strips[STRIP_MASTER].levelRight);
        EXPECT_EQ(1, CurrentMixerState.strips[STRIP_OUTPUT12].mute);
        EXPECT_EQ(-10, CurrentMixerState.strips[STRIP_INPUT34].levelLeft);
        EXPECT_EQ(-20, CurrentMixerState.strips[STRIP_INPUT34].levelRight);
        EXPECT_EQ(63, CurrentMixerState.strips[STRIP_OUTPUT34].levelLeft) << "0 dB at the top";
    });
}

TEST_F(PanelLinkTest, FadersSetTheirEndpointsOrTheHardware)
{
    Connect();
    NewStripCommands();
    std::u16string master = Id(L"QVD_Mixer4", 0);
    InPanel([&] { mixer_->OnFaderMoved(STRIP_MASTER, MAKELONG(55, 47)); });
    float l = 0, r = 0;
    bool m = false;
    Read(master, &l, &r, &m);
    EXPECT_EQ(-6.0f, l) << "(63 - 55) x -0.75";
    EXPECT_EQ(-12.0f, r);
    EXPECT_TRUE(NewStripCommands().empty()) << "the MASTER strip waits for the next SyncAll";
    InPanel([&] {
        EXPECT_EQ(55, CurrentMixerState.strips[STRIP_MASTER].levelLeft);
        EXPECT_NE(55, SentMixerState.strips[STRIP_MASTER].levelLeft);
    });
    // An output strip has no endpoint of the panel's: its command goes out at once.
    InPanel([&] { mixer_->OnFaderMoved(STRIP_OUTPUT12, MAKELONG(40, 40)); });
    EXPECT_FALSE(NewStripCommands().empty());
    // The input endpoint refuses the nudged 0.0 dB (its software range ends at 0 dB): the strip
    // falls back to the hardware at once.
    InPanel([&] { mixer_->OnFaderMoved(STRIP_INPUT12, MAKELONG(10, 12)); });
    EXPECT_FALSE(NewStripCommands().empty()) << "a failed SetVolume falls back to the hardware";
    InPanel([&] { EXPECT_EQ(10, SentMixerState.strips[STRIP_INPUT12].levelLeft); });
}

TEST_F(PanelLinkTest, WindowsChangesMoveTheStrips)
{
    Connect();
    NewStripCommands();
    std::u16string out34 = Id(L"QVD_Mixer2", 0), in12 = Id(L"QVD_Mixer1", 1);
    User([&] {
        winsim::coreaudio::SetVolumeAsUser(out34, -12.0f, -6.0f);
        winsim::coreaudio::SetVolumeAsUser(in12, -30.0f, -30.0f);
        winsim::coreaudio::SetMuteAsUser(in12, true);
    });
    InPanel([&] {
        views_[STRIP_OUTPUT34].calls.clear();
        mixer_->OnEndpointVolume(1, 0);
        EXPECT_EQ(47, CurrentMixerState.strips[STRIP_OUTPUT34].levelLeft);
        EXPECT_EQ(55, CurrentMixerState.strips[STRIP_OUTPUT34].levelRight);
        ASSERT_FALSE(views_[STRIP_OUTPUT34].calls.empty());
        EXPECT_EQ("fader 47/55", views_[STRIP_OUTPUT34].calls[0]);
        const int before = CurrentMixerState.strips[STRIP_INPUT12].levelLeft;
        mixer_->OnEndpointVolume(0, 1);
        EXPECT_EQ(1, CurrentMixerState.strips[STRIP_INPUT12].mute) << "a capture change takes the mute";
        EXPECT_EQ(before, CurrentMixerState.strips[STRIP_INPUT12].levelLeft) << "and only the mute";
        // While the left button is held: nothing, except a redraw of MASTER as it stands.
        mixer_->SetDragging(1);
        views_[STRIP_OUTPUT34].calls.clear();
        CurrentMixerState.strips[STRIP_OUTPUT34].levelLeft = 3;
        mixer_->OnEndpointVolume(1, 0);
        EXPECT_EQ(3, CurrentMixerState.strips[STRIP_OUTPUT34].levelLeft);
        EXPECT_TRUE(views_[STRIP_OUTPUT34].calls.empty());
        views_[STRIP_MASTER].position = MAKELONG(20, 21);
        views_[STRIP_MASTER].calls.clear();
        mixer_->OnEndpointVolume(3, 0);
        ASSERT_FALSE(views_[STRIP_MASTER].calls.empty());
        EXPECT_EQ("fader 20/21", views_[STRIP_MASTER].calls[0]);
        mixer_->SetDragging(0);
        // Messages to ignore.
        mixer_->OnEndpointVolume(0, 2);
        mixer_->OnEndpointVolume(4, 0);
    });
    EXPECT_TRUE(NewStripCommands().empty()) << "no SyncAll from a Windows change";
}

TEST_F(PanelLinkTest, MetersRunFromTheDriversPeaks)
{
    Connect();
    InPanel([&] {
        mixer_->SetMetersEnabled(1);
        LONG out[6] = {100 * 65536, 1000 * 65536, 0, 0, 0, 0};
        ASSERT_TRUE(STATUS_BLOCK_WRITE(mixer_->statusBlock, OutputPeak, &out));
        mixer_->UpdateMeters();
        ASSERT_FALSE(views_[STRIP_OUTPUT12].meters.empty());
        EXPECT_EQ(std::make_pair(69, 95), views_[STRIP_OUTPUT12].meters.back());
        mixer_->ClearMeters();
        EXPECT_EQ(std::make_pair(0, 0), views_[STRIP_OUTPUT12].meters.back());
        EXPECT_EQ(std::make_pair(0, 0), views_[STRIP_INPUT34].meters.back());
        EXPECT_TRUE(views_[STRIP_MASTER].meters.empty()) << "MASTER has no meters";
        mixer_->SetMetersEnabled(0);
        views_[STRIP_OUTPUT12].meters.clear();
        mixer_->UpdateMeters();
        EXPECT_TRUE(views_[STRIP_OUTPUT12].meters.empty()) << "switched off";
        mixer_->SetMetersEnabled(1);
    });
    // The device is lost: the panel closes it, and the meter timer's ticks do nothing.
    machine_->UnplugJ62();
    InPanel([&] {
        mixer_->CloseDevice();
        views_[STRIP_OUTPUT12].meters.clear();
        mixer_->UpdateMeters();
        EXPECT_TRUE(views_[STRIP_OUTPUT12].meters.empty());
    });
}

} // namespace
} // namespace paneltest
