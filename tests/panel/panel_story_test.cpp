// The panel's life as its timers drive it, in machine time: start with the J62 plugged, the
// appearance, the initial synchronisation, the firmware caption, the steady polls, an unplug
// and a replug, a start without the device, and the driver's resynchronise request answered
// at once and again a second later.
#include "panel_fixture.h"

#include <map>

#include "panel_start.h"
#include "panel_timers.h"

namespace paneltest {
namespace {

class PanelStory : public PanelTest {
protected:
    // Brings the timers the handlers armed or killed into the schedule.
    void Collect() {
        for (UINT id : host_.killed) due_.erase(id);
        host_.killed.clear();
        for (auto [id, ms] : host_.timers)
            if (id != IDT_METERS) due_[id] = winsim::CurrentFrame() + ms;
        host_.timers.clear();
    }
    // Runs the main window's timers for ms of machine time.
    void Run(uint64_t ms) {
        const uint64_t end = winsim::CurrentFrame() + ms;
        for (;;) {
            Collect();
            UINT next = 0;
            uint64_t at = UINT64_MAX;
            for (auto [id, when] : due_)
                if (when < at) {
                    at = when;
                    next = id;
                }
            if (!next || at > end) break;
            if (at > winsim::CurrentFrame()) machine_->Advance(at - winsim::CurrentFrame());
            due_.erase(next);
            fired_.push_back(next);
            InPanel([&] { PanelOnTimer(mixer_, next); });
        }
        if (end > winsim::CurrentFrame()) machine_->Advance(end - winsim::CurrentFrame());
    }
    void Start() {
        InPanel([] { TitleFromDriver = false; });
        host_.timers.push_back({IDT_POLL, 1000}); // OnCreate arms the poll
    }
    std::string Caption() const { return std::string(host_.caption.begin(), host_.caption.end()); }
    int Fired(UINT id) const { return (int)std::count(fired_.begin(), fired_.end(), id); }

    std::map<UINT, uint64_t> due_;
    std::vector<UINT> fired_;
};

TEST_F(PanelStory, StartConnectSynchroniseShowUnplugAndReplug) {
    Start();
    Run(8000);
    EXPECT_EQ(HidConnected, 1);
    EXPECT_EQ(Fired(IDT_INITSYNC), 1);
    EXPECT_EQ(Fired(IDT_FIRMWARE), 1);
    EXPECT_EQ(Caption(), "J62 v4.1 (F/W V 1.2.0 )");
    EXPECT_EQ(FirmwareKnown, 1);
    EXPECT_EQ(host_.presentation, PRODUCT_WITH_DIAGRAM);
    EXPECT_EQ(strips_[STRIP_OUTPUT56].shown, 1) << "the strips are shown";
    EXPECT_TRUE(due_.count(IDT_POLL)) << "back to the poll";
    EXPECT_EQ(j62_->HidStats().ackMismatches, 0u);
    const hwmodel::HidMixerState mixer = j62_->HidMixer();
    EXPECT_EQ(mixer[hwmodel::HidTarget::Mon12Level].left.code, 8);
    EXPECT_TRUE(mixer[hwmodel::HidTarget::Mon12Level].left.muted);
    EXPECT_EQ(CurrentMixerState.strips[STRIP_INPUT12].source, 3) << "microphone with 48 V from the switches";

    // The user changes a level; the next SyncAll sends it; then the device goes.
    InPanel([&] {
        CurrentMixerState.strips[STRIP_OUTPUT34].levelLeft = 50;
        mixer_->SyncAll();
    });
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out34Level].left.code, 31 - 50 / 2);
    machine_->UnplugJ62();
    Run(2000);
    EXPECT_EQ(HidConnected, 0);
    EXPECT_EQ(host_.losses, 1);
    ASSERT_TRUE(host_.stored);
    EXPECT_EQ(host_.stored->strips[STRIP_OUTPUT34].levelLeft, 50) << "stored at the loss";
    EXPECT_EQ(strips_[STRIP_OUTPUT56].shown, 0) << "hidden";

    // Replugged: the stored levels go to the new device.
    j62_ = &machine_->PlugJ62();
    Run(8000);
    EXPECT_EQ(HidConnected, 1);
    EXPECT_EQ(Fired(IDT_FIRMWARE), 2);
    EXPECT_EQ(j62_->HidMixer()[hwmodel::HidTarget::Out34Level].left.code, 31 - 50 / 2);
    EXPECT_EQ(strips_[STRIP_OUTPUT56].shown, 1);
}

TEST_F(PanelStory, StartedWithoutTheDeviceItConnectsWhenPluggedIn) {
    machine_->UnplugJ62();
    Start();
    Run(5000);
    EXPECT_EQ(HidConnected, 0);
    EXPECT_EQ(Fired(IDT_POLL), 5) << "polling every second";
    EXPECT_EQ(Fired(IDT_INITSYNC), 0);
    j62_ = &machine_->PlugJ62();
    Run(8000);
    EXPECT_EQ(HidConnected, 1);
    EXPECT_EQ(Fired(IDT_FIRMWARE), 1);
    EXPECT_EQ(j62_->HidStats().inits, 2u) << "the connection's defaults and the initial synchronisation";
}

TEST_F(PanelStory, AResynchroniseRequestSendsEverythingNowAndASecondLater) {
    Start();
    Run(8000);
    ASSERT_EQ(HidConnected, 1);
    NewStripCommands();
    InPanel([&] { mixer_->statusBlock->ResyncRequest = 1; });
    Run(1000);
    EXPECT_EQ(NewStripCommands().size(), 10u) << "at once";
    Run(1100);
    EXPECT_EQ(Fired(IDT_RESEND), 1);
    EXPECT_EQ(NewStripCommands().size(), 10u) << "and again through IDT_RESEND";
}

TEST_F(PanelStory, AnArrivalNotificationConnectsWithoutTheTimers) {
    Start();
    Run(8000);
    ASSERT_EQ(HidConnected, 1);
    const size_t handles = panel_.HandleCount();
    InPanel([&] { PanelOnInterfaceChange(mixer_, true); }); // a second arrival while connected
    EXPECT_EQ(HidConnected, 1);
    EXPECT_EQ(panel_.HandleCount(), handles) << "the previous connection was let go";
    InPanel([&] { PanelOnInterfaceChange(mixer_, false); });
    Collect();
    EXPECT_EQ(host_.threadsRunning, 0) << "the event threads stop at a removal";
    EXPECT_EQ(HidConnected, 1) << "the next poll performs the loss";
}

} // namespace
} // namespace paneltest
