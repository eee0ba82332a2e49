// What the mixer panel counts as sent, and what a status byte of 0 (no usable status) leaves
// alone, against the J62's HID mixer on the machine: a strip whose command the device did not
// take goes again at the next synchronisation, whichever sequence failed to send it.
#include "panel_fixture.h"

#include <functional>

namespace paneltest {
namespace {

using hwmodel::HidTarget;

struct FailedSequence {
    const char* name;
    std::function<void(CMixerPanel*)> run;
};
void PrintTo(const FailedSequence& f, std::ostream* os) { *os << f.name; }

class StripsNotTaken : public PanelTest, public testing::WithParamInterface<FailedSequence> {};

// Every command of the sequence fails (the HID interface stalls): nothing counts as sent, so the
// next SyncAll once the device answers again sends all seven strips (ten commands).
TEST_P(StripsNotTaken, AreSentAgainByTheNextSynchronisation) {
    Connect();
    j62_->SetHidFault(hwmodel::HidFault::Stall);
    InPanel([&] { GetParam().run(mixer_); });
    j62_->SetHidFault(hwmodel::HidFault::None);
    machine_->Advance(10);
    NewStripCommands();
    InPanel([&] { mixer_->SyncAll(); });
    EXPECT_EQ(NewStripCommands().size(), 10u);
    EXPECT_TRUE(j62_->HidMixer()[HidTarget::In12Gain].received);
    EXPECT_TRUE(j62_->HidMixer()[HidTarget::Out56Level].received);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StripsNotTaken,
    testing::Values(FailedSequence{"InitialSync", [](CMixerPanel* p) { p->InitialSync(); }},
                    FailedSequence{"ResendAll", [](CMixerPanel* p) { p->ResendAll(); }},
                    FailedSequence{"ConnectionFactoryDefault", [](CMixerPanel* p) { p->MixerFactoryDefault(); }}),
    [](const testing::TestParamInfo<FailedSequence>& info) { return std::string(info.param.name); });

// A status byte of 0 makes the initial synchronisation stop before the input strips, which stay
// unsent (a later SyncAll catches up); the poll then skips its steady-state steps, a pending
// resynchronise request included.
TEST_F(PanelTest, AStatusByteOfZeroIsNoUsableStatus) {
    ASSERT_EQ(Poll(), 1);
    j62_->SetHidSwitches(0x00);
    machine_->Advance(3000);
    NewStripCommands();
    int r = 0;
    InPanel([&] { r = mixer_->InitialSync(); });
    EXPECT_EQ(r, 1);
    std::vector<HidTarget> sent;
    for (const auto& c : NewStripCommands()) sent.push_back(*hwmodel::HidCommandTarget(c));
    EXPECT_EQ(sent, (std::vector<HidTarget>{HidTarget::Mon12Level, HidTarget::Mon34Level, HidTarget::Out12Level,
                                            HidTarget::Out34Level, HidTarget::Out56Level, HidTarget::Out12Level,
                                            HidTarget::Out34Level, HidTarget::Out56Level}))
        << "strips 2 to 7, not the inputs";
    EXPECT_EQ(SentMixerState.strips[STRIP_INPUT12].levelLeft, -1) << "nor marked as sent";
    EXPECT_EQ(SentMixerState.strips[STRIP_MONITOR12].levelLeft, -1) << "nothing is marked";

    InPanel([&] { mixer_->StatusWrite(&CTL_STATUS_BLOCK::ResyncRequest, 1); });
    j62_->SetHidSwitches(0x00); // a status report again, still 0
    NewStripCommands();
    EXPECT_EQ(Poll(), 0);
    EXPECT_TRUE(NewStripCommands().empty()) << "no resynchronisation on a status byte of 0";
    ULONG request = 0;
    InPanel([&] { mixer_->StatusRead(&CTL_STATUS_BLOCK::ResyncRequest, &request); });
    EXPECT_EQ(request, 1u) << "the request waits for a usable status";
}

} // namespace
} // namespace paneltest
