// The panel's mixer model against the machine: the J62 with its driver and HID interface, the
// panel's CMixerPanel in a user process of its own, a host that records what the window side
// was asked to do (tray icon, timers, caption, stored state) and strip views that record what
// the strips were told to show.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "user/hid_class.h"
#include "user_process.h"

#include "hid_channel.h"
#include "mixer_panel.h"
#include "panel_settings.h"

namespace paneltest {

// The fixture plugs a simulated J62 into a machine and runs a CMixerPanel in a user process of its
// own, with recorders in place of the window side. Calls go in through InPanel; their effects come
// back through the recorders, the device model's report list and separate processes that ask the
// driver. The mixer state is global, so SetUp clears it before creating the panel and the
// recording host reads and writes it directly. SetUp leaves the panel unconnected: a test calls
// Poll or Connect first if it needs the device.
struct RecordingHost : CPanelHost {
    int trayAdds = 0, trayRemoves = 0, losses = 0, captions = 0, threadStarts = 0, threadStops = 0;
    int threadsRunning = 0; // started and not stopped
    std::vector<std::pair<UINT, UINT>> timers;
    std::optional<PanelMixerState> stored; // the "Mixer" value
    PanelMixerState savedAtLoss{};

    void AddTrayIcon() override { ++trayAdds; }
    void RemoveTrayIcon() override { ++trayRemoves; }
    void ArmTimer(UINT id, UINT ms) override { timers.push_back({id, ms}); }
    void KillTimer(UINT id) override { killed.push_back(id); }
    void SetCaption(const WCHAR* text) override { caption = text; }
    void SetPresentation(int kind) override { presentation = kind; }
    std::vector<UINT> killed;
    std::u16string caption;
    int presentation = 0;
    // The state is kept twice: savedAtLoss for the test to inspect, and stored for ReadStoredMixer
    // at the next connection.
    void SaveStateAtLoss() override {
        ++losses;
        savedAtLoss = CurrentMixerState;
        stored = CurrentMixerState;
    }
    // With no record it returns false and leaves CurrentMixerState as it was, which is how a test
    // gets a connection without stored levels.
    bool ReadStoredMixer() override {
        if (!stored) return false;
        CurrentMixerState = *stored;
        // The check works on the copy in use, so the stored record keeps its raw values.
        ValidateMixerState(&CurrentMixerState);
        return true;
    }
    void WriteStoredMixer() override { stored = CurrentMixerState; }
    void SetDisabledCaption() override { ++captions; }
    void StartEventThreads() override {
        ++threadStarts;
        ++threadsRunning;
    }
    void StopEventThreads() override {
        ++threadStops;
        // Set to zero and not counted down, because one stop ends whatever was started; a stop
        // without a start cannot make it negative.
        threadsRunning = 0;
    }
};

struct RecordingStrip : CStripView {
    bool source = false;
    std::vector<std::string> calls;
    // shown is -1 until the first Show, which separates never called from hidden (0).
    int mute = 0, shown = -1;
    std::u16string text;

    void SetFaderPosition(int l, int r) override { calls.push_back("fader " + std::to_string(l) + "/" + std::to_string(r)); }
    void SetLevelText(const WCHAR* t) override {
        text = t;
        // Each UTF-16 unit is narrowed to a char, which is exact only for ASCII texts such as
        // "-16.5dB".
        calls.push_back("text " + std::string(text.begin(), text.end()));
    }
    void SetMuteCheck(int m) override {
        // Kept so that GetMuteCheck gives back what the panel last set, as a real check box would.
        mute = m;
        calls.push_back("mute " + std::to_string(m));
    }
    void SetSourceCheck(int s) override { calls.push_back("source " + std::to_string(s)); }
    bool HasSourceIndicator() const override { return source; }
    int GetMuteCheck() override { return mute; }
    void Show(int cmd) override { shown = cmd; }
    // Not recorded, so meter updates cannot disturb the exact comparisons of calls.
    void SetMeterLevels(int, int) override {}
};

class PanelTest : public testing::Test {
protected:
    void SetUp() override {
        j62sim::MachineOptions options;
        options.HidClass = true;
        machine_ = std::make_unique<j62sim::Machine>(options);
        machine_->InstallPackage();
        j62_ = &machine_->PlugJ62();
        panel_ = j62sim::StartProcess("J62Pan");
        InPanel([&] {
            // HidConnected must be 0, or the first poll would not see the device as newly
            // appeared.
            HidConnected = 0;
            FirmwareKnown = 0;
            memset(&CurrentMixerState, 0, sizeof(CurrentMixerState));
            memset(&SentMixerState, 0, sizeof(SentMixerState));
            mixer_ = new CMixerPanel(&host_);
            for (int s = 0; s < STRIP_COUNT; ++s) {
                // Only strips 0 and 1, the inputs, have a source indicator.
                strips_[s].source = s < 2;
                mixer_->SetStripView(s, &strips_[s]);
            }
        });
    }
    // The order matters: the device is closed while the mixer still exists, endpoints is released
    // and deleted while mixer_ still leads to it, and the process ends before the machine it runs
    // on.
    void TearDown() override {
        InPanel([&] {
            mixer_->CloseDevice();
            mixer_->endpoints->Release();
            delete mixer_->endpoints;
            delete mixer_;
            HidShutdown();
            HidConnected = 0;
        });
        panel_.Exit();
        machine_.reset();
    }

    void InPanel(const std::function<void()>& fn) { panel_.Run(fn); }
    // One IDT_POLL tick: a second of machine time, then the poll.
    int Poll() {
        machine_->Advance(1000);
        int r = 0;
        InPanel([&] { r = mixer_->ConnectPoll(); });
        return r;
    }
    // Connected and initially synchronised, as the shell does it after an appearance.
    void Connect() {
        // ASSERT_EQ returns from the function it stands in, so Connect has to stay void.
        ASSERT_EQ(Poll(), 1);
        machine_->Advance(3000);
        int r = 0;
        InPanel([&] { r = mixer_->InitialSync(); });
        ASSERT_EQ(r, 1);
    }
    // Output reports the device received since the last call.
    std::vector<std::array<uint8_t, 8>> NewOutputs() {
        std::vector<std::array<uint8_t, 8>> out;
        const auto all = j62_->HidReports();
        for (size_t i = seen_; i < all.size(); ++i)
            if (all[i].output) out.push_back(all[i].bytes);
        // Input reports are counted as seen too, though they are not returned.
        seen_ = all.size();
        return out;
    }
    // Strip commands only (no status acknowledgements, INIT or firmware requests).
    std::vector<std::array<uint8_t, 8>> NewStripCommands() {
        std::vector<std::array<uint8_t, 8>> out;
        // This consumes the other new output reports as well: a NewOutputs call afterwards no
        // longer finds them.
        for (const auto& r : NewOutputs())
            if (hwmodel::HidCommandTarget(r)) out.push_back(r);
        return out;
    }
    CTL_MIXER_SETTINGS DriverSettings() {
        CTL_MIXER_SETTINGS s{};
        // A process with its own DeviceList gets the driver's settings themselves, not the panel's
        // copies. If the read fails, the zeroed structure is returned.
        j62sim::StartProcess("reader").Run([&] {
            DeviceList list;
            list.EnsureOpen();
            list.Select(0);
            list.GetSettings(&s);
            list.CloseDevices();
        });
        return s;
    }

    ULONG DriverBufferSize() {
        ULONG size = 0;
        j62sim::StartProcess("reader").Run([&] {
            DeviceList list;
            list.EnsureOpen();
            list.Select(0);
            size = list.GetBufferSize();
            list.CloseDevices();
        });
        return size;
    }

    std::unique_ptr<j62sim::Machine> machine_;
    // Points to a model the machine owns; a test that replugs the device must assign the new one.
    hwmodel::J62Model* j62_ = nullptr;
    j62sim::UserProcess panel_;
    RecordingHost host_;
    RecordingStrip strips_[STRIP_COUNT];
    CMixerPanel* mixer_ = nullptr;
    size_t seen_ = 0;
};

} // namespace paneltest
