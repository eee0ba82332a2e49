// CMixerPanel against the machine: a connection as the poll makes it, the initial
// synchronisation, single changes, the MASTER rule, a full resend, what the driver asks for in
// the status block, the loss, a second arrival, and the mends of the panel's faults (every
// synchronisation attempt sends everything, only what reached the device counts as sent, the
// driver's settings are refreshed before a modify-and-send, a refused buffer size is not kept,
// a connection without stored levels leaves the driver's set-up alone).
#include "panel_fixture.h"

#include "hid_commands.h"

namespace paneltest {
namespace {

using hwmodel::HidTarget;

// The tests drive CMixerPanel in a simulated panel process and compare what it did from outside:
// the reports and mixer state of the device model, the driver's settings as another process reads
// them, and the calls the host and strip views recorded. CurrentMixerState holds what the panel
// wants and SentMixerState what reached the device, so a synchronisation is judged by the
// difference between the two. Poll makes the connection, and Connect adds the initial
// synchronisation. NewStripCommands returns only what arrived since its last call, so a test that
// counts commands calls it once beforehand to discard those of the connection.
TEST_F(PanelTest, ConnectingOpensTheDriverAndSetsTheMixerToItsDefaults) {
    ASSERT_EQ(Poll(), 1) << "appeared and connected";
    EXPECT_EQ(HidConnected, 1);
    EXPECT_NE(mixer_->devices, nullptr);
    EXPECT_NE(mixer_->statusBlock, nullptr);
    EXPECT_EQ(mixer_->asRead.SampleRate, 44100u);
    EXPECT_EQ(host_.trayAdds, 1);
    EXPECT_EQ(host_.threadStarts, 1);
    ASSERT_FALSE(host_.timers.empty());
    EXPECT_EQ(host_.timers.back(), (std::pair<UINT, UINT>{IDT_METERS, 125}));
    // No stored record: the mixer defaults went to the hardware (INIT, strips 2..7, then 0 and 1).
    const hwmodel::HidMixerState mixer = j62_->HidMixer();
    EXPECT_EQ(j62_->HidStats().inits, 1u);
    // Output codes are attenuations, 31 - level / 2: a level of 46 gives 31 - 23 = 8, and the full
    // level of 63 gives 31 - 31 = 0, as OUTPUT 1-2 shows below.
    EXPECT_EQ(mixer[HidTarget::Mon12Level].left.code, 8);
    EXPECT_TRUE(mixer[HidTarget::Mon12Level].left.muted);
    EXPECT_EQ(mixer[HidTarget::Out12Level].left.code, 0);
    EXPECT_FALSE(mixer[HidTarget::Out56Level].right.muted);
    EXPECT_EQ(mixer[HidTarget::In12Gain].left.code, 0);
    EXPECT_TRUE(mixer[HidTarget::In34Gain].received);
    // Poll returns 1 only for a new connection, so 0 here means that the panel did not connect a
    // second time.
    EXPECT_EQ(Poll(), 0) << "steady state";
    EXPECT_EQ(j62_->HidStats().ackMismatches, 0u);
}

TEST_F(PanelTest, AConnectionWithoutStoredLevelsLeavesTheDriversSetUpAlone) {
    // Another program set the driver up before the panel connected.
    j62sim::StartProcess("asio host").Run([] {
        DeviceList list;
        list.EnsureOpen();
        list.Select(0);
        CTL_MIXER_SETTINGS s{};
        list.GetSettings(&s);
        // 3 and the 128 samples below differ from the factory values 5 and 256 checked at the end,
        // so a reset at connection would show.
        s.IrpNumber = 3;
        list.SetSettings(&s);
        list.SetBufferSize(128, 1);
        list.CloseDevices();
    });
    ASSERT_EQ(Poll(), 1);
    const CTL_MIXER_SETTINGS s = DriverSettings();
    EXPECT_EQ(s.IrpNumber, 3u);
    EXPECT_EQ(DriverBufferSize(), 128u);
    EXPECT_EQ(s.SampleRate, 44100u);
    EXPECT_EQ(j62_->HidStats().inits, 1u) << "the mixer itself did take its defaults";

    // The menu's factory default still resets the driver.
    InPanel([&] { mixer_->FactoryDefault(); });
    const CTL_MIXER_SETTINGS after = DriverSettings();
    EXPECT_EQ(after.IrpNumber, 5u);
    EXPECT_EQ(DriverBufferSize(), 256u);
    EXPECT_EQ(after.MetersEnabled, 0u);
}

TEST_F(PanelTest, TheStoredRecordIsTakenAtConnection) {
    PanelMixerState stored = MixerDefaults();
    // The fields are mute, source, left and right level. Unequal left and right levels reveal
    // swapped channels: 40 gives code 11 and 50 gives code 6.
    stored.strips[STRIP_OUTPUT34] = StripState{0, 0, 40, 50};
    stored.strips[STRIP_INPUT12] = StripState{1, 0, 20, 21};
    host_.stored = stored;
    Connect();
    const hwmodel::HidMixerState mixer = j62_->HidMixer();
    EXPECT_EQ(mixer[HidTarget::Out34Level].left.code, 31 - 40 / 2);
    EXPECT_EQ(mixer[HidTarget::Out34Level].right.code, 31 - 50 / 2);
    // Input gains are not inverted as the output levels are: 20 / 2 = 10.
    EXPECT_EQ(mixer[HidTarget::In12Gain].left.code, 10);
    EXPECT_TRUE(mixer[HidTarget::In12Gain].left.muted);
    // The record stored source 0; the position of the device's switches replaces it.
    EXPECT_EQ(CurrentMixerState.strips[STRIP_INPUT12].source, 3) << "decoded from the model's switches 0xDD";
    // The whole record is compared, so any field left out of the sent copy fails here.
    EXPECT_EQ(memcmp(&SentMixerState, &CurrentMixerState, sizeof(PanelMixerState)), 0);
}

TEST_F(PanelTest, EveryInitialSynchronisationSendsEverything) {
    Connect();
    NewStripCommands();
    int r = 0;
    InPanel([&] { r = mixer_->InitialSync(); }); // a retry, as IDT_INITSYNC makes while the product is unknown
    EXPECT_EQ(r, 1);
    // 5 + 3 + 2 = 10, although the synchronisation in Connect had already sent the same values and
    // nothing changed since.
    EXPECT_EQ(NewStripCommands().size(), 10u) << "strips 2..6, the three MASTER commands, strips 0 and 1";
}

TEST_F(PanelTest, SyncAllSendsOnlyWhatChanged) {
    Connect();
    NewStripCommands();
    InPanel([&] { mixer_->SyncAll(); });
    EXPECT_TRUE(NewStripCommands().empty()) << "nothing changed";

    // The views were called during the connection too; their lists are emptied so that the exact
    // comparisons below see this change alone.
    for (auto& s : strips_) s.calls.clear();
    InPanel([&] {
        CurrentMixerState.strips[STRIP_OUTPUT12].levelRight = 40;
        mixer_->SyncAll();
    });
    auto commands = NewStripCommands();
    ASSERT_EQ(commands.size(), 1u);
    // Bytes 4 and 5 carry the left and right codes. The left level is still 63, hence 0x00, and
    // the right is 31 - 20 = 11. Both go out although only one changed.
    EXPECT_EQ(commands[0], (std::array<uint8_t, 8>{0x66, 0x01, 0x01, 0x02, 0x00, 31 - 40 / 2, 0, 0}));
    EXPECT_EQ(strips_[STRIP_OUTPUT12].calls, (std::vector<std::string>{"fader 63/40", "text -16.5dB"}))
        << "only the right level changed: the text shows it";
    for (int s = 0; s < STRIP_COUNT; ++s) {
        if (s != STRIP_OUTPUT12) {
            EXPECT_TRUE(strips_[s].calls.empty()) << s;
        }
    }

    InPanel([&] {
        CurrentMixerState.strips[STRIP_MONITOR34].mute = 0;
        mixer_->SyncAll();
    });
    commands = NewStripCommands();
    ASSERT_EQ(commands.size(), 1u);
    // The mute is the top bit of each code byte, so the unmuted strip sends plain 0x08 for its
    // level of 46.
    EXPECT_EQ(commands[0], (std::array<uint8_t, 8>{0x88, 0x01, 0, 0, 0x08, 0x08, 0, 0}));
    EXPECT_EQ(strips_[STRIP_MONITOR34].calls, (std::vector<std::string>{"mute 0"})) << "fader and text alone";

    InPanel([&] {
        // Two MASTER fields change in one pass, yet each output strip gets a single command that
        // carries both effects.
        CurrentMixerState.strips[STRIP_MASTER].levelLeft = 61;
        CurrentMixerState.strips[STRIP_MASTER].mute = 1;
        mixer_->SyncAll();
    });
    commands = NewStripCommands();
    ASSERT_EQ(commands.size(), 3u) << "the three output strips, nothing for MASTER itself";
    // The level sent is strip + MASTER - 63. Left: 63 + 61 - 63 = 61, code 1, with the mute bit
    // 0x81. Right: 40 + 63 - 63 = 40, code 11, with the mute bit 0x8B.
    EXPECT_EQ(commands[0], (std::array<uint8_t, 8>{0x66, 0x01, 0x01, 0x02, 0x81, 0x80 | (31 - 40 / 2), 0, 0}));
    EXPECT_EQ(commands[1][3], 0x02);
    EXPECT_EQ(commands[2][3], 0x38);
    EXPECT_TRUE(j62_->HidMixer()[HidTarget::Out56Level].left.muted);
}

TEST_F(PanelTest, AStripWhoseCommandFailedIsSentAgain) {
    Connect();
    NewStripCommands();
    j62_->SetHidFault(hwmodel::HidFault::Stall);
    InPanel([&] {
        CurrentMixerState.strips[STRIP_OUTPUT34].levelLeft = 20;
        mixer_->SyncAll();
    });
    EXPECT_TRUE(NewStripCommands().empty());
    // The sent copy must keep the old level after a failure. Were it updated, the next SyncAll
    // would find no difference and the device would never get the level.
    EXPECT_NE(SentMixerState.strips[STRIP_OUTPUT34].levelLeft, 20) << "not marked as sent";
    j62_->SetHidFault(hwmodel::HidFault::None);
    // Nothing is changed before this call; the difference left by the failed command is what makes
    // it send.
    InPanel([&] { mixer_->SyncAll(); });
    const auto commands = NewStripCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0][4], 31 - 20 / 2);
    EXPECT_EQ(j62_->HidMixer()[HidTarget::Out34Level].left.code, 21);
}

TEST_F(PanelTest, ResendAllSendsTenCommandsThreeMillisecondsApart) {
    Connect();
    NewStripCommands();
    InPanel([&] { mixer_->ResendAll(); });
    EXPECT_EQ(NewStripCommands().size(), 10u);
    std::vector<uint64_t> frames;
    // HidReports is the full history, so the spacing is checked for the connection's output
    // reports as well as for the ten commands of the resend.
    for (const auto& r : j62_->HidReports())
        if (r.output) frames.push_back(r.frame);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i] - frames[i - 1], 3u);
}

TEST_F(PanelTest, TheStatusBlockDrivesRateFollowingAndResynchronisation) {
    Connect();
    NewStripCommands();
    // The request is written through the panel's own mapping of the status block, in place of the
    // driver.
    InPanel([&] { mixer_->statusBlock->ResyncRequest = 1; });
    // The connection armed timers too; without this the count of one below would not hold.
    host_.timers.clear();
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(NewStripCommands().size(), 10u) << "every strip at once";
    // The poll takes the request back once served, otherwise each later poll would resend all the
    // strips.
    EXPECT_EQ(mixer_->statusBlock->ResyncRequest, 0u);
    ASSERT_EQ(host_.timers.size(), 1u);
    EXPECT_EQ(host_.timers[0], (std::pair<UINT, UINT>{IDT_RESEND, 1000}));

    // The rate another client set reaches both copies, and the 48 kHz layout hides outputs 5-6.
    j62sim::StartProcess("other").Run([] {
        DeviceList list;
        list.EnsureOpen();
        list.Select(0);
        CTL_MIXER_SETTINGS s{};
        list.GetSettings(&s);
        s.SampleRate = 48000;
        list.LoadSettings(&s);
        list.CloseDevices();
    });
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(mixer_->asRead.SampleRate, 48000u);
    EXPECT_EQ(mixer_->asSent.SampleRate, 48000u);
    // The poll only updates the copies here; the strips are shown or hidden when ShowStrips runs.
    InPanel([&] { mixer_->ShowStrips(); });
    EXPECT_EQ(strips_[STRIP_OUTPUT56].shown, 0);
    EXPECT_EQ(strips_[STRIP_OUTPUT34].shown, 1);
}

TEST_F(PanelTest, ANewSwitchPositionReachesTheSourceIndicator) {
    Connect();
    for (auto& s : strips_) s.calls.clear();
    j62_->SetHidSwitches(hwmodel::HidSwitchFlags(hwmodel::Input12Source::HighImpedance, false,
                                                 hwmodel::Input34Source::Phono));
    // The result is 0 although the poll handled a switch change, since it reports connections
    // only.
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(CurrentMixerState.strips[STRIP_INPUT12].source, 2);
    EXPECT_EQ(CurrentMixerState.strips[STRIP_INPUT34].source, 2);
    // The exact list also proves that fader, text and mute were left alone.
    EXPECT_EQ(strips_[STRIP_INPUT12].calls, (std::vector<std::string>{"source 2"}));
    EXPECT_EQ(strips_[STRIP_INPUT34].calls, (std::vector<std::string>{"source 2"}));
    EXPECT_EQ(SentMixerState.strips[STRIP_INPUT12].source, 2);
}

TEST_F(PanelTest, TheLossStoresTheStateAndReleasesTheDriver) {
    Connect();
    // The level is changed without a synchronisation, so finding 33 in the saved record shows that
    // the current state is stored and not the sent one.
    InPanel([&] { CurrentMixerState.strips[STRIP_OUTPUT12].levelLeft = 33; });
    const size_t handles = panel_.HandleCount();
    machine_->UnplugJ62();
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(HidConnected, 0);
    EXPECT_EQ(host_.losses, 1);
    EXPECT_EQ(host_.savedAtLoss.strips[STRIP_OUTPUT12].levelLeft, 33);
    EXPECT_EQ(host_.trayRemoves, 1);
    EXPECT_EQ(host_.captions, 1);
    EXPECT_EQ(mixer_->devices, nullptr);
    EXPECT_EQ(mixer_->statusBlock, nullptr);
    EXPECT_EQ(strips_[STRIP_MASTER].shown, 0) << "hidden";
    EXPECT_LT(panel_.HandleCount(), handles);
    EXPECT_EQ(mixer_->asRead.SampleRate, 44100u) << "the copies stay across a loss";

    // Replugged: connected again with the stored state.
    j62_ = &machine_->PlugJ62();
    // The new model starts its own report list; the old index would make NewOutputs skip its first
    // reports.
    seen_ = 0;
    EXPECT_EQ(Poll(), 1);
    // The level returns through the host's stored record, which SaveStateAtLoss filled.
    EXPECT_EQ(CurrentMixerState.strips[STRIP_OUTPUT12].levelLeft, 33);
}

TEST_F(PanelTest, ASecondArrivalWhileConnectedLetsGoOfThePreviousConnection) {
    Connect();
    const size_t handles = panel_.HandleCount();
    // A device arrival as the shell handles it: the HID interface opens, so HidConnected = 0.
    for (int i = 0; i < 3; ++i) {
        // Clearing HidConnected after a successful open makes the next poll connect anew, without
        // a loss in between. Three rounds make even one handle left per arrival visible.
        InPanel([&] { HidConnected = HidOpenDevice() ? 0 : 1; });
        EXPECT_EQ(Poll(), 1);
    }
    EXPECT_EQ(panel_.HandleCount(), handles) << "the old DeviceList, mapping and HID handles went";
    // Starts without a matching stop would add up to 4 here: one from Connect and three from the
    // arrivals.
    EXPECT_EQ(host_.threadsRunning, 1) << "one pair of event threads";
    EXPECT_EQ(panel_.Mappings().size(), 1u) << "one status block mapping";
}

TEST_F(PanelTest, ASettingsChangeKeepsWhatTheDriverChangedMeanwhile) {
    Connect();
    // The edit is made in the as-sent copy only and has not reached the driver when the other
    // program writes.
    InPanel([&] { mixer_->asSent.Routes[1][2].Connected = 1; }); // the routing window's edit
    j62sim::StartProcess("other").Run([] {
        DeviceList list;
        list.EnsureOpen();
        list.Select(0);
        CTL_MIXER_SETTINGS s{};
        list.GetSettings(&s);
        s.Strips[STRIP_OUTPUT12].LevelLeft = 7;
        s.IrpNumber = 4;
        list.SetSettings(&s);
        list.CloseDevices();
    });
    int r = 0;
    // Sending the old as-sent copy would undo the other program's level and IrpNumber, while
    // simply reading the driver anew would lose the route. The toggle has to combine both.
    InPanel([&] { r = mixer_->ToggleRateLock(); });
    EXPECT_EQ(r, 1);
    const CTL_MIXER_SETTINGS s = DriverSettings();
    EXPECT_EQ(s.RateLock, 1u);
    EXPECT_EQ(s.Strips[STRIP_OUTPUT12].LevelLeft, 7) << "the other program's change stays";
    EXPECT_EQ(s.IrpNumber, 4u);
    EXPECT_EQ(s.Routes[1][2].Connected, 1) << "the panel's own route edit went with it";
    InPanel([&] { mixer_->ToggleRateLock(); });
    EXPECT_EQ(DriverSettings().RateLock, 0u) << "twice: as it was";
}

TEST_F(PanelTest, ARefusedBufferSizeIsNotKept) {
    Connect();
    int r = -1;
    InPanel([&] { r = mixer_->SetBufferSize(1024); });
    EXPECT_EQ(r, 0);
    // Both copies stay at the size in force, so a later send of the settings does not carry the
    // refused 1024.
    EXPECT_EQ(mixer_->asSent.BufferSize, 256u);
    EXPECT_EQ(mixer_->asRead.BufferSize, 256u);
    InPanel([&] { r = mixer_->SetBufferSize(128); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(mixer_->asSent.BufferSize, 128u);
    InPanel([&] { r = mixer_->GetBufferSize(); });
    EXPECT_EQ(r, 128);
    // GetBufferSize above is the panel's answer; this one comes from a process with its own driver
    // connection.
    EXPECT_EQ(DriverBufferSize(), 128u);
}

TEST_F(PanelTest, SettingsOperationsWithoutDevices) {
    int r = -1;
    // There is no Connect in this test, so the mixer has no device list. r starts at -1 to tell a
    // returned 0 from a call that never ran.
    InPanel([&] { r = mixer_->SetIrpNumber(7); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(mixer_->asSent.IrpNumber, 7u) << "stored in the as-sent copy all the same";
    InPanel([&] {
        EXPECT_EQ(mixer_->SetSampleRate(48000), 0);
        EXPECT_EQ(mixer_->SetBufferSize(128), 0);
        EXPECT_EQ(mixer_->ToggleRateLock(), 0);
        EXPECT_EQ(mixer_->SendSettings(), 0);
        EXPECT_EQ(mixer_->GetBufferSize(), 0);
        mixer_->ShowStrips(); // no status block: nothing shown
    });
    // -1 is the view's initial value: Show was not called at all, neither to show nor to hide.
    EXPECT_EQ(strips_[0].shown, -1);
}

TEST_F(PanelTest, TheFirmwareVersionIsReadAfterItsRequest) {
    Connect();
    int v = 0;
    InPanel([&] { RequestFirmwareVersion(); });
    // The request and the read are separate steps, and the device needs machine time to answer
    // between them.
    machine_->Advance(2000);
    InPanel([&] { v = ReadFirmwareVersion(); });
    // The status report after the last acknowledgement may come first: then none is read.
    if (v == 0) InPanel([&] { v = ReadFirmwareVersion(); });
    // Version 1.2.0 is packed one byte per part: 0x010200.
    EXPECT_EQ(v, 1 << 16 | 2 << 8 | 0);
}

} // namespace
} // namespace paneltest
