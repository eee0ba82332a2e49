// The settings blob and the buffer size through the control IOCTL: what the hardware, the status
// block and the registry show afterwards, the bounds of the buffer size at both rates and while
// a client streams, and bad pointers anywhere in a request.
#include "control_fixture.h"

namespace {

using namespace controltest;

// Drives the settings record, the buffer size and the sample rate from a simulated panel process,
// then compares what the status block, the registry and the device hold. The fixture keeps one
// open device list and one mapped status block for the panel, and its helpers enter that process
// for each call. Tests with streaming add a second process that registers output halves and then
// starts a channel, because buffer size and rate changes are answered differently while a channel
// runs. Most checks depend on earlier steps in the same test: a size or rate set once stays in
// force until the next accepted change.
class ControlSettingsTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        panel_ = j62sim::StartProcess("panel");
        // Handles and the mapped address belong to the process that obtained them, so opening and
        // mapping happen inside the panel. An ASSERT in such a lambda leaves only the lambda, not
        // the function around it.
        panel_.Run([&] {
            ASSERT_EQ(1, list_.EnsureOpen());
            list_.Select(0);
            ULONG64 mapping = 0;
            ASSERT_TRUE(list_.MapStatusBlock(1, &mapping, &block_));
        });
    }
    void TearDown() override {
        // The handles are closed in the process that opened them, before the base fixture takes
        // the machine down.
        panel_.Run([&] { list_.CloseDevices(); });
        ControlTest::TearDown();
    }
    BOOL SetBufferSize(ULONG samples, ULONG refuse) {
        BOOL ok = FALSE;
        panel_.Run([&] { ok = list_.SetBufferSize(samples, refuse); });
        return ok;
    }
    // The block is read through the panel's own mapping, so this shows what a client sees and not
    // what the driver answers to a query.
    ULONG MappedBufferSize() {
        ULONG size = 0;
        panel_.Run([&] { size = block_->BufferSize; });
        return size;
    }
    void LoadRate(ULONG rate) {
        panel_.Run([&] {
            CTL_MIXER_SETTINGS settings;
            // The load command takes a whole record, so it starts from the current one and changes
            // nothing but the rate.
            ASSERT_TRUE(list_.GetSettings(&settings));
            settings.SampleRate = rate;
            ASSERT_TRUE(list_.LoadSettings(&settings));
            // The load command writes the record back, so this checks the driver's answer and not
            // just the value assigned above.
            EXPECT_EQ(rate, settings.SampleRate);
            EXPECT_EQ(rate, block_->SampleRate);
        });
    }
    j62sim::UserProcess panel_;
    DeviceList list_;
    // An address in the panel's mapping; dereference it only inside panel_.Run.
    PCTL_STATUS_BLOCK block_ = nullptr;
};

TEST_F(ControlSettingsTest, SettingsGoToTheDeviceAndTheRegistry) {
    CTL_MIXER_SETTINGS settings;
    panel_.Run([&] {
        ASSERT_TRUE(list_.GetSettings(&settings));
        EXPECT_EQ(44100u, settings.SampleRate);
        settings.Strips[STRIP_MASTER].Mute = 1;
        ASSERT_TRUE(list_.SetSettings(&settings));
    });
    CTL_MIXER_SETTINGS stored;
    ASSERT_TRUE(StoredSettings(&stored));
    EXPECT_EQ(1, stored.Strips[STRIP_MASTER].Mute);
    // The returned record and the registry copy must agree byte for byte, not only in the changed
    // strip.
    EXPECT_EQ(0, memcmp(&stored, &settings, sizeof(stored)));
}

TEST_F(ControlSettingsTest, LoadingASampleRateShowsInTheStatusBlockAndTheRegistry) {
    LoadRate(48000);
    CTL_MIXER_SETTINGS stored;
    ASSERT_TRUE(StoredSettings(&stored));
    EXPECT_EQ(48000u, stored.SampleRate);
}

struct SizeCase {
    ULONG samples;
    bool accepted;
};

TEST_F(ControlSettingsTest, BufferSizeBoundsFollowTheRate) {
    // The smallest size is one packet of the rate: 45 frames at 44100 Hz, 48 at 48000 Hz.
    const SizeCase at44[] = {{44, false}, {45, true}, {512, true}, {513, false}, {0, false}, {0xFFFFFFFF, false}};
    for (const SizeCase& c : at44) {
        EXPECT_EQ(c.accepted, SetBufferSize(c.samples, 1) != FALSE) << c.samples << " at 44100 Hz";
        // A refused size leaves nothing new to compare, so the block is read only after an
        // accepted one.
        if (c.accepted) {
            EXPECT_EQ(c.samples, MappedBufferSize());
        }
    }
    LoadRate(48000);
    // 47 lies within the bounds for 44100 Hz but is below the 48-frame packet, so this row shows
    // that the lower bound moved with the rate.
    const SizeCase at48[] = {{47, false}, {48, true}, {512, true}, {513, false}};
    for (const SizeCase& c : at48) EXPECT_EQ(c.accepted, SetBufferSize(c.samples, 1) != FALSE) << c.samples << " at 48000 Hz";
    ULONG reported = 0;
    panel_.Run([&] { reported = list_.GetBufferSize(); });
    // The last case, 513, was refused, so the 512 accepted before it still stands.
    EXPECT_EQ(512u, reported);
    // The command saves the settings without touching their own buffer size.
    CTL_MIXER_SETTINGS stored;
    ASSERT_TRUE(StoredSettings(&stored));
    EXPECT_EQ(256u, stored.BufferSize);
}

// A buffer size below the new rate's packet is lifted to it by the rate change, in the status
// block and the settings, and the panel hears of it.
TEST_F(ControlSettingsTest, ARateChangeLiftsASmallerBufferSizeToTheNewRatesPacket) {
    const struct {
        ULONG before;
        ULONG after;
    } cases[] = {{45, 48}, {47, 48}, {48, 48}, {64, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // The previous turn ended at 48000 Hz, where 45 and 47 would be refused, so each turn
        // first goes back to 44100 Hz.
        LoadRate(44100);
        ASSERT_TRUE(SetBufferSize(c.before, 1));
        HANDLE event = nullptr;
        ULONG wait = WAIT_FAILED;
        CTL_MIXER_SETTINGS settings;
        panel_.Run([&] {
            event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            // The event is registered only after the rate and size were prepared, so those steps
            // cannot signal it.
            ASSERT_TRUE(list_.SetNotifyEvent(event, CTL_PANEL_SET_SETTINGS_EVENT));
            ASSERT_TRUE(list_.GetSettings(&settings));
            settings.SampleRate = 48000;
            // The buffer size command does not update the size kept in the settings, so the record
            // must be given the starting size by hand.
            settings.BufferSize = c.before;
            ASSERT_TRUE(list_.LoadSettings(&settings));
            // A zero timeout only polls: the event must already be set when the load command
            // returns.
            wait = WaitForSingleObject(event, 0);
            // The registration is withdrawn before the handle is closed, so the driver is not left
            // with an event the panel has given up.
            ASSERT_TRUE(list_.SetNotifyEvent(nullptr, CTL_PANEL_SET_SETTINGS_EVENT));
            CloseHandle(event);
        });
        // 45 and 47 are lifted to 48 and must signal the event; 48 and 64 stay as they are, so the
        // wait must time out.
        EXPECT_EQ(c.before != c.after ? WAIT_OBJECT_0 : (ULONG)WAIT_TIMEOUT, wait);
        EXPECT_EQ(c.after, MappedBufferSize());
        EXPECT_EQ(c.after, settings.BufferSize) << "the record copied back";
        ULONG reported = 0;
        panel_.Run([&] { reported = list_.GetBufferSize(); });
        EXPECT_EQ(c.after, reported);
        CTL_MIXER_SETTINGS stored;
        ASSERT_TRUE(StoredSettings(&stored));
        EXPECT_EQ(c.after, stored.BufferSize);
        EXPECT_EQ(48000u, stored.SampleRate);
    }
}

// A Feature Unit request the device refuses fails the set and save commands, and the record
// still comes back with what now stands: the refused level at the device's value, the others
// applied. A rate the device refuses while streaming fails the load command the same way.
TEST_F(ControlSettingsTest, ARefusedDeviceRequestFailsTheSettingsCommandAndReturnsWhatStands) {
    hwmodel::RequestMatcher volume1; // output Feature Unit 2, volume, channel 1
    volume1.bmRequestType = 0x21;
    volume1.bRequest = 0x01;
    // The high byte selects the volume control and the low byte channel 1, so a request for the
    // right side, channel 2, does not match and goes through.
    volume1.wValue = 0x0201;
    volume1.wIndex = 0x0200;
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "set");
        j62().StallRequest(volume1);
        CTL_MIXER_SETTINGS settings;
        // Starts as TRUE so that a lambda left early by an ASSERT is not taken for the expected
        // refusal.
        BOOL ok = TRUE;
        DWORD error = 0;
        panel_.Run([&] {
            ASSERT_TRUE(list_.GetSettings(&settings));
            // The set pass leaves the right level at 5, so the save pass asks for 6; otherwise a
            // leftover value would look like a newly applied one.
            settings.Strips[STRIP_OUTPUT12].LevelLeft = save ? 6 : 5;
            settings.Strips[STRIP_OUTPUT12].LevelRight = save ? 6 : 5;
            ok = save ? list_.SetAndSaveSettings(&settings) : list_.SetSettings(&settings);
            // Read at once and in the same process, before another call can replace the last
            // error.
            error = GetLastError();
        });
        EXPECT_FALSE(ok);
        EXPECT_NE(0u, error);
        EXPECT_EQ(0, settings.Strips[STRIP_OUTPUT12].LevelLeft) << "the refused level is the device's";
        EXPECT_EQ(save ? 6 : 5, settings.Strips[STRIP_OUTPUT12].LevelRight) << "the other side was applied";
        CTL_MIXER_SETTINGS stored;
        ASSERT_TRUE(StoredSettings(&stored));
        // Checked in both passes: the plain set command also stores the levels that stand, not the
        // ones asked for.
        EXPECT_EQ(0, stored.Strips[STRIP_OUTPUT12].LevelLeft);
        EXPECT_EQ(save ? 6 : 5, stored.Strips[STRIP_OUTPUT12].LevelRight);
        j62().ClearRequestFaults();
    }

    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    HANDLE device = nullptr;
    host.Run([&] {
        device = OpenControl();
        // The halves must be registered before the start command, which checks them against the
        // buffer size.
        ASSERT_TRUE(AllocSharedHalves(device, DIR_OUT));
        CTL_REQUEST start = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        start.OutputMask = 1;
        start.StartFlag = 1;
        ASSERT_TRUE(Send(device, &start));
    });
    machine().Advance(10);
    hwmodel::RequestMatcher rate; // sampling frequency of the capture endpoint
    rate.bmRequestType = 0x22;
    rate.wValue = 0x0100;
    rate.wIndex = 0x81;
    j62().StallRequest(rate, 1);
    CTL_MIXER_SETTINGS settings;
    BOOL ok = TRUE;
    panel_.Run([&] {
        ASSERT_TRUE(list_.GetSettings(&settings));
        settings.SampleRate = 48000;
        ok = list_.LoadSettings(&settings);
        // The block must still show the old rate right after the failed load, just as the returned
        // record does below.
        EXPECT_EQ(44100u, block_->SampleRate);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(44100u, settings.SampleRate);
    // The host exits here with its channel still started; no stop command is sent.
    host.Exit();
}

TEST_F(ControlSettingsTest, BufferSizeIsRefusedWhileAClientStreams) {
    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    HANDLE device = nullptr;
    host.Run([&] {
        device = OpenControl();
        ASSERT_TRUE(AllocSharedHalves(device, DIR_OUT));
        CTL_REQUEST start = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        start.OutputMask = 1;
        start.StartFlag = 1;
        ASSERT_TRUE(Send(device, &start));
    });
    machine().Advance(10);
    EXPECT_FALSE(SetBufferSize(128, 1));
    EXPECT_FALSE(SetBufferSize(128, 0)); // the engine refuses while a channel is started
    ULONG active = 0;
    panel_.Run([&] { active = list_.GetActiveClient(); });
    // The active client is reported as its number plus one, which leaves 0 to mean that no client
    // is active.
    EXPECT_EQ((ULONG)CLIENT_ASIO + 1, active);
    host.Run([&] {
        CTL_REQUEST stop = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        stop.OutputMask = 1;
        stop.StartFlag = 0;
        EXPECT_TRUE(Send(device, &stop));
    });
    // The same size is accepted once the channel has stopped, so the refusals above came from
    // streaming and not from the value.
    EXPECT_TRUE(SetBufferSize(128, 1));
    host.Exit();
}

TEST_F(ControlSettingsTest, StartingAsioChannelsRechecksTheirHalvesAgainstTheBufferSize) {
    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    ASSERT_TRUE(SetBufferSize(64, 1));
    HANDLE device = nullptr;
    host.Run([&] {
        device = OpenControl();
        ULONG64 base = 0;
        CTL_REQUEST alloc = Request(CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER);
        alloc.SharedBufferSize = 4096;
        // The driver writes the mapped address through this pointer, so the variable must live in
        // the host process that sends the request.
        alloc.SharedBufferResult = (ULONG64)(ULONG_PTR)&base;
        ASSERT_TRUE(Send(device, &alloc));
        // 64 samples fit in the last 256 bytes of the buffer.
        CTL_REQUEST set = Request(CTL_GROUP_ASIO, CTL_ASIO_SET_CHANNEL_BUFFER);
        set.BufferDirection = DIR_OUT;
        // The half starts at offset 3840. At 64 samples of 4 bytes it ends exactly at 4096; at 512
        // samples it would need 2048 bytes and end at 5888, past the buffer.
        set.HostAddress = base + 4096 - 256;
        set.BufferStride = 1;
        ASSERT_TRUE(Send(device, &set));
    });
    // The panel grows the halves: the registered one no longer fits and is not started.
    ASSERT_TRUE(SetBufferSize(512, 1));
    host.Run([&] {
        CTL_REQUEST start = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        start.OutputMask = 1;
        start.StartFlag = 1;
        EXPECT_FALSE(Send(device, &start));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    });
    // Starts at a value other than 0, so the check below passes only if the query really answered.
    ULONG active = 0xFF;
    panel_.Run([&] { active = list_.GetActiveClient(); });
    EXPECT_EQ(0u, active);
    host.Exit();
}

TEST_F(ControlSettingsTest, ABadPointerAnywhereAnswersAnErrorAndAppliesNothing) {
    CTL_MIXER_SETTINGS before;
    ASSERT_TRUE(StoredSettings(&before));
    // Empties the device's request log, so that the check at the end covers only what the bad
    // requests caused.
    j62().ClearRequests();
    j62sim::UserProcess other = j62sim::StartProcess("other");
    PCTL_STATUS_BLOCK othersBlock = nullptr;
    other.Run([&] {
        DeviceList list;
        list.EnsureOpen();
        list.Select(0);
        ULONG64 mapping = 0;
        // The address is valid in the other process; the panel later passes it as if it were its
        // own.
        list.MapAsioStatusBlock(1, &mapping, &othersBlock);
    });
    panel_.Run([&] {
        PUCHAR page = (PUCHAR)VirtualAlloc(nullptr, 2 * PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(page + PAGE_SIZE, PAGE_SIZE, PAGE_NOACCESS, &old));
        // Only the first 100 bytes are accessible; the remaining 712 fall in the protected page,
        // so checking just the start of the range would not be enough.
        PUCHAR straddling = page + PAGE_SIZE - 100; // an 812-byte blob runs into the inaccessible page
        PUCHAR readOnly = (PUCHAR)VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
        PUCHAR gone = (PUCHAR)VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        // Released after the other blocks were allocated, so none of them can have been given this
        // address.
        VirtualFree(gone, 0, MEM_RELEASE);
        struct Pointer {
            const char* what;
            ULONG64 value;
            bool readable;
        } pointers[] = {
            {"NULL", 0, false},
            {"small integer", 0x10, false},
            {"kernel address", 0xFFFF800000001000ULL, false},
            {"freed memory", (ULONG64)(ULONG_PTR)gone, false},
            {"running off the end", (ULONG64)(ULONG_PTR)straddling, false},
            {"another process's mapping", (ULONG64)(ULONG_PTR)othersBlock, false},
            {"read-only memory", (ULONG64)(ULONG_PTR)readOnly, true},
        };
        const ULONG settingsCommands[] = {CTL_PANEL_GET_SETTINGS, CTL_PANEL_SET_SETTINGS, CTL_PANEL_SAVE_SETTINGS,
                                          CTL_PANEL_LOAD_SETTINGS};
        for (const Pointer& p : pointers) {
            for (ULONG command : settingsCommands) {
                // The request is built by hand so that the pointer field can hold any value.
                // Read-only memory must fail for the set, save and load commands too, because they
                // write the record back.
                CTL_REQUEST request = Request(CTL_GROUP_PANEL, command);
                request.SettingsBuffer = p.value;
                EXPECT_FALSE(Send(list_.Handles[list_.Current], &request)) << p.what << ", 3/" << command;
                EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError()) << p.what << ", 3/" << command;
            }
            CTL_REQUEST alloc = Request(CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER);
            // The result variable has 8 bytes, so 100 bytes before the page end it would still
            // fit. It is placed 4 bytes before the end instead, half of it in the inaccessible
            // page.
            alloc.SharedBufferSize = 4096;
            // The 64-bit result variable: the straddling case puts it across the page end.
            alloc.SharedBufferResult =
                p.value == (ULONG64)(ULONG_PTR)straddling ? (ULONG64)(ULONG_PTR)(page + PAGE_SIZE - 4) : p.value;
            EXPECT_FALSE(Send(list_.Handles[list_.Current], &alloc)) << p.what << ", 2/5";
            EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError()) << p.what << ", 2/5";
        }
        // Fresh pages are zero, so a zero here shows that no answer was written to the start of
        // the read-only page.
        EXPECT_EQ(0, readOnly[0]);
        // The machine keeps running and answers the next good request.
        CTL_MIXER_SETTINGS settings;
        EXPECT_TRUE(list_.GetSettings(&settings));
        EXPECT_EQ(0, memcmp(&settings, &before, sizeof(settings)));
        VirtualFree(page, 0, MEM_RELEASE);
        VirtualFree(readOnly, 0, MEM_RELEASE);
    });
    CTL_MIXER_SETTINGS after;
    ASSERT_TRUE(StoredSettings(&after));
    EXPECT_EQ(0, memcmp(&after, &before, sizeof(after)));
    // No class request reached the device, so the bad settings commands were refused before
    // touching the hardware.
    EXPECT_TRUE(j62().ClassRequests().empty());
    ULONG busy = 1;
    panel_.Run([&] { busy = list_.QueryBusy(); });
    // The failed requests must not leave the driver marked as busy.
    EXPECT_EQ(0u, busy);
}

} // namespace
