// The driver's registry options, its settings dialog worked by a user, the error texts, the
// buffer size the panel changes under a host, and a rate change that fails.
#include "asio_fixture.h"

#include <cstring>

#include "asio_driver.h"
#include "gui/winsim_gui.h"
#include "resource.h"
#include "user/user_mode.h"

namespace {

using j62sim::AsioHost;
using j62sim::AsioHostOptions;
using j62sim::AsioOpenPhase;
using j62test::AsioTest;

// A host that runs as administrator. The options test below shows a standard user's host keeping
// the defaults even when values are present, so the tests that expect the dialog to store values
// start from this.
AsioHostOptions Admin()
{
    AsioHostOptions options;
    options.process.Administrator = true;
    return options;
}

AsioLong Count(const std::vector<AsioLong>& messages, AsioLong selector)
{
    AsioLong n = 0;
    // The comparison counts as 0 or 1, so the sum is the number of matches. An empty list gives 0.
    for (AsioLong m : messages) n += m == selector;
    return n;
}

TEST_F(AsioTest, OptionsPresentAbsentAndUnreadable)
{
    struct Case {
        const char* what;
        std::function<void()> set;
        bool administrator;
        bool outputReady;
        AsioLong extraIn, extraOut; // whole buffers beyond the geometry
        ASIOBool directProcess;
    };
    // The case with the key absent must stay first: its latencies become the base that the later
    // cases are measured against.
    const Case cases[] = {
        {"key absent", [] {}, true, true, 0, 0, 1},
        {"present, read by an administrator",
         [this] {
             SetOption(L"ProcessNow", 0);
             SetOption(L"UseOutReady", 0);
             // The expected extra is the value less the default of 1: OutLatency 3 gives two more
             // buffers, 2 * 256 = 512 frames, and InLatency 2 gives one more, 256 frames.
             SetOption(L"OutLatency", 3);
             SetOption(L"InLatency", 2);
         },
         true, false, 1, 2, 0},
        {"present, a standard user's host cannot open the key with full access",
         [this] {
             // Both values differ from the defaults, so a host that did read them would fail the
             // expectations, which are those of the absent key.
             SetOption(L"UseOutReady", 0);
             SetOption(L"OutLatency", 3);
         },
         false, true, 0, 0, 1},
        {"a value of the wrong size",
         [] {
             // Eight bytes where four are expected. Had the driver taken the 5 anyway, the output
             // latency would be four buffers longer; the case expects no change at all.
             uint64_t eight = 5;
             winsim::registry::SetValue(j62sim::kAsioOptionsKey, L"OutLatency", REG_BINARY, &eight, 8);
         },
         true, true, 0, 0, 1},
    };
    AsioLong baseIn = 0, baseOut = 0;
    for (const Case& c : cases) {
        // Values set by one case would otherwise still be there for the next, which sets only some
        // of them.
        for (const wchar_t* name : {L"ProcessNow", L"UseOutReady", L"OutLatency", L"InLatency"})
            winsim::registry::DeleteValue(j62sim::kAsioOptionsKey, name);
        c.set();
        AsioHostOptions options;
        options.process.Administrator = c.administrator;
        AsioHost host(options);
        ASSERT_TRUE(host.Open()) << host.Error();
        // Time for the host to stream, so that lastDirectProcess comes from buffer switches made
        // under this case's options.
        machine().Advance(50);
        host.Close();
        // Zero means no base taken yet. Only the first case gets here, as long as its input
        // latency is not zero.
        if (baseIn == 0) {
            baseIn = host.inputLatency;
            baseOut = host.outputLatency;
        }
        EXPECT_EQ(c.outputReady, host.outputReadySupported) << c.what;
        EXPECT_EQ(baseIn + c.extraIn * 256, host.inputLatency) << c.what;
        EXPECT_EQ(baseOut + c.extraOut * 256, host.outputLatency) << c.what;
        EXPECT_EQ(c.directProcess, host.Stats().lastDirectProcess) << c.what;
        // Counted after Close and for every case, so a key left open on the path where the value
        // is rejected or access is denied shows up too.
        EXPECT_EQ(0u, winsim::user::OpenRegistryKeys(host.Process().Get())) << c.what;
    }
}

// The dialog of the DLL's resource 101, worked by a user: OK without a change, OK with
// changes (written back and the host asked to reset), Cancel.
TEST_F(AsioTest, TheSettingsDialogStoresWhatTheUserChanged)
{
    AsioHost host(Admin());
    ASSERT_TRUE(host.Open()) << host.Error();
    // Support has to be there at the start, or the later ASE_NotPresent would not prove that the
    // dialog switched it off.
    ASSERT_TRUE(host.outputReadySupported);
    machine().Advance(20);

    std::u16string shownOut;
    bool shownProcessNow = false;
    // The script is queued before controlPanel is called, because the call does not return until
    // the dialog has been closed. The captured locals are read only after that.
    winsim::gui::QueueDialogScript([&](HWND dialog) {
        shownOut = winsim::gui::ControlText(dialog, IDC_OUTLATENCY);
        shownProcessNow = winsim::gui::IsChecked(dialog, IDC_PROCESSNOW);
        winsim::gui::PressButton(dialog, IDOK);
    });
    host.Call([&](IASIO* d) { EXPECT_EQ(ASE_OK, d->controlPanel()); });
    EXPECT_EQ(u"1", shownOut);
    EXPECT_TRUE(shownProcessNow);
    EXPECT_EQ(0, Count(host.Stats().messages, kAsioResetRequest)) << "nothing changed";
    EXPECT_FALSE(winsim::registry::KeyExists(j62sim::kAsioOptionsKey)) << "nothing written";

    winsim::gui::QueueDialogScript([](HWND dialog) {
        winsim::gui::PressButton(dialog, IDC_PROCESSNOW);  // off
        winsim::gui::PressButton(dialog, IDC_USEOUTREADY); // off
        winsim::gui::TypeText(dialog, IDC_OUTLATENCY, u"3");
        winsim::gui::PressButton(dialog, IDOK);
    });
    // The checks run in the same call as the dialog, on the same driver object with its buffers
    // still in place: the new options take effect without opening the driver again.
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_OK, d->controlPanel());
        EXPECT_EQ(ASE_NotPresent, d->outputReady()) << "UseOutReady is off now";
        AsioLong in = 0, out = 0;
        d->getLatencies(&in, &out);
        // host.outputLatency was read at opening, with OutLatency 1. The value 3 adds 3 - 1 = 2
        // buffers of 256 frames.
        EXPECT_EQ(host.outputLatency + 2 * 256, out);
    });
    // Three settings changed in one dialog, but the host is asked only once.
    EXPECT_EQ(1, Count(host.Stats().messages, kAsioResetRequest));
    winsim::registry::Value value;
    ASSERT_TRUE(winsim::registry::GetValue(j62sim::kAsioOptionsKey, L"OutLatency", &value));
    // The size is checked before the bytes are read. A DWORD is stored lowest byte first, so for
    // small values like these Data[0] holds the whole number.
    ASSERT_EQ(4u, value.Data.size());
    EXPECT_EQ(REG_DWORD, value.Type);
    EXPECT_EQ(3, value.Data[0]);
    ASSERT_TRUE(winsim::registry::GetValue(j62sim::kAsioOptionsKey, L"ProcessNow", &value));
    EXPECT_EQ(0, value.Data[0]);
    // The user did not touch InLatency, yet it is stored as well: OK writes it with its current
    // value of 1.
    ASSERT_TRUE(winsim::registry::GetValue(j62sim::kAsioOptionsKey, L"InLatency", &value));
    EXPECT_EQ(1, value.Data[0]);
    machine().Advance(20);
    EXPECT_EQ(0, host.Stats().lastDirectProcess);

    winsim::gui::QueueDialogScript([](HWND dialog) {
        winsim::gui::TypeText(dialog, IDC_INLATENCY, u"7");
        winsim::gui::PressButton(dialog, IDCANCEL);
    });
    host.Call([&](IASIO* d) { EXPECT_EQ(ASE_OK, d->controlPanel()); });
    ASSERT_TRUE(winsim::registry::GetValue(j62sim::kAsioOptionsKey, L"InLatency", &value));
    EXPECT_EQ(1, value.Data[0]) << "Cancel changes nothing";
    // The count runs over the whole life of the host, so 1 here is still the request from the
    // second dialog.
    EXPECT_EQ(1, Count(host.Stats().messages, kAsioResetRequest));
    host.Close();
    std::vector<winsim::gui::DialogRecord> dialogs = winsim::gui::Dialogs();
    ASSERT_EQ(3u, dialogs.size());
    EXPECT_EQ(IDOK, dialogs[1].Result);
    EXPECT_EQ(IDCANCEL, dialogs[2].Result);
}

// After disposeBuffers the host may free its callbacks: a change in the dialog then asks no
// reset of it.
TEST_F(AsioTest, TheDialogAfterDisposeBuffersCallsNoHost)
{
    AsioHost host(Admin());
    ASSERT_TRUE(host.Open()) << host.Error();
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_OK, d->disposeBuffers());
        // Queued after disposeBuffers and within the same call, so the change is made while the
        // driver is still open but has no buffers.
        winsim::gui::QueueDialogScript([](HWND dialog) {
            winsim::gui::TypeText(dialog, IDC_OUTLATENCY, u"2");
            winsim::gui::PressButton(dialog, IDOK);
        });
        EXPECT_EQ(ASE_OK, d->controlPanel());
    });
    EXPECT_EQ(0, Count(host.Stats().messages, kAsioResetRequest));
    winsim::registry::Value value;
    ASSERT_TRUE(winsim::registry::GetValue(j62sim::kAsioOptionsKey, L"OutLatency", &value));
    EXPECT_EQ(2, value.Data[0]);
    host.Close();
}

// controlPanel brings the control panel forward when it runs.
TEST_F(AsioTest, ControlPanelShowsThePanelAfterTheDialog)
{
    j62sim::UserProcess panel = j62sim::StartProcess("panel");
    std::atomic<bool> quit{false};
    std::atomic<int> shows{0};
    std::atomic<LPARAM> shownWith{0};
    // A window procedure is a plain function pointer, so its lambda cannot capture. It reaches the
    // counters through these statics, which must be set before the thread starts.
    static std::atomic<int>* s_shows;
    static std::atomic<LPARAM>* s_with;
    s_shows = &shows;
    s_with = &shownWith;
    j62sim::UserThread ui = panel.Start([&] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == 0x405) {
                (*s_shows)++;
                *s_with = lp;
                return 0;
            }
            return DefWindowProcA(w, m, wp, lp);
        };
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "J62 Class";
        RegisterClassA(&wc);
        HWND w = CreateWindowExA(0, "J62 Class", "J62", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        // The window belongs to this thread, so only this loop can deliver its messages, and
        // DestroyWindow has to be called here too.
        while (!quit) {
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
            Sleep(1);
        }
        DestroyWindow(w);
    });
    // Lets the panel's thread create its window before the driver is asked for it.
    machine().Advance(5);
    AsioHost host(j62test::Until(AsioOpenPhase::Initialized));
    ASSERT_TRUE(host.Open()) << host.Error();
    // Cancel is enough: the panel is expected to be shown whatever the user answered.
    winsim::gui::QueueDialogScript([](HWND dialog) { winsim::gui::PressButton(dialog, IDCANCEL); });
    host.Call([&](IASIO* d) { EXPECT_EQ(ASE_OK, d->controlPanel()); });
    machine().Advance(5);
    EXPECT_EQ(1, shows.load());
    EXPECT_EQ(0x203, shownWith.load());
    host.Close();
    // The thread uses locals of this test by reference, so it must be told to quit and be joined
    // before they go out of scope.
    quit = true;
    ui.Join();
    panel.Exit();
}

// Error texts: the driver name directly followed by the message, cut to what fits: 127
// characters in the object, 123 and the zero in the host's 124-byte buffer.
TEST_F(AsioTest, ErrorTextsFitTheHostsBuffer)
{
    j62sim::UserProcess process = j62sim::StartProcess("host");
    process.Run([&] {
        HRESULT result = S_OK;
        CUnknown* unknown = AsioDirectSound::CreateInstance(nullptr, &result);
        ASSERT_NE(nullptr, unknown);
        // The object starts with no references. This one is given back by NonDelegatingRelease at
        // the end, and the one from the query by driver->Release; the object's text is read before
        // either.
        unknown->NonDelegatingAddRef();
        IASIO* driver = nullptr;
        ASSERT_EQ(S_OK, unknown->NonDelegatingQueryInterface(CLSID_J62Asio, (void**)&driver));
        AsioDirectSound* object = static_cast<AsioDirectSound*>(driver);
        std::string message(200, 'x');
        object->SetErrorMessage("%s", message.c_str());
        EXPECT_EQ(127u, strlen(object->ErrorText));
        // The name has 19 characters, so the first 22 are the name and three x. The object then
        // keeps 127 - 19 = 108 of the 200, and the host's buffer gets 123 - 19 = 104.
        EXPECT_EQ(0, strncmp(object->ErrorText, "QVD J62 ASIO DRIVERxxx", 22));
        // Exactly the host's 124 bytes, so that a longer copy is caught.
        char* text = new char[ASIO_ERROR_MESSAGE_BYTES];
        driver->getErrorMessage(text);
        EXPECT_EQ(123u, strlen(text));
        delete[] text;
        driver->Release();
        unknown->NonDelegatingRelease();
    });
    process.Exit();

    // init without a device.
    machine().UnplugJ62();
    AsioHost host(j62test::Until(AsioOpenPhase::Initialized));
    EXPECT_FALSE(host.Open());
    EXPECT_EQ("init failed: QVD J62 ASIO DRIVERASIO Open Fails", host.Error());
    host.Close();
}

// The panel changes the buffer size under an initialized host: the sizes offered follow, the
// buffers are made at the new size and stream; a change under buffers asks the host to reset.
TEST_F(AsioTest, TheDriversBufferSizeIsReadWhereTheHostAsks)
{
    AsioHost host(j62test::Until(AsioOpenPhase::Initialized));
    ASSERT_TRUE(host.Open()) << host.Error();
    EXPECT_EQ(256, host.bufferSize);
    ASSERT_TRUE(SetBufferSize(128));
    host.Call([&](IASIO* d) {
        // Granularity starts at -1 so that the expected 0 can only have been written by the
        // driver. With one size on offer, minimum, maximum and preferred are all equal.
        AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = -1;
        EXPECT_EQ(ASE_OK, d->getBufferSize(&minSize, &maxSize, &preferred, &granularity));
        EXPECT_EQ(128, minSize);
        EXPECT_EQ(128, maxSize);
        EXPECT_EQ(128, preferred);
        EXPECT_EQ(0, granularity);
    });
    ASSERT_EQ(ASE_OK, host.CreateBuffers());
    EXPECT_EQ(128, host.bufferSize);
    // The size changed before any buffers existed, so CreateBuffers simply took the new one and
    // there was nothing to reset.
    EXPECT_EQ(0, host.resetRequests());
    ASSERT_TRUE(SetBufferSize(512)) << "not streaming yet";
    ASSERT_EQ(ASE_OK, host.Start());
    EXPECT_EQ(1, host.resetRequests()) << "the host's buffers are of the old size";
    // The old buffers have to be stopped and disposed of before CreateBuffers can make new ones of
    // 512.
    host.Call([&](IASIO* d) {
        d->stop();
        d->disposeBuffers();
    });
    ASSERT_EQ(ASE_OK, host.CreateBuffers());
    EXPECT_EQ(512, host.bufferSize);
    ASSERT_EQ(ASE_OK, host.Start());
    // Drops what was played with the 128-sample buffers, so the counter run found below belongs to
    // the new size.
    j62().ClearPlayback();
    machine().Advance(300);
    host.Close();
    EXPECT_EQ(1, host.resetRequests());
    // At 44100 Hz a buffer of 512 lasts about 11.6 ms, so 300 ms hold about 25 switches; 20 leaves
    // room for starting up.
    EXPECT_GT(host.Stats().switches, 20u);
    hwmodel::CounterRun run = hwmodel::FindCounterRun(j62().PlaybackSamples(0));
    EXPECT_TRUE(run.found) << "the host streams at the new size";
    EXPECT_EQ(0u, run.gaps);
}

// A rate change the devices do not take (here: the device is gone and the host has not
// noticed) fails every time, and the object stays at the rate it had.
TEST_F(AsioTest, AFailedRateChangeKeepsTheRate)
{
    AsioHostOptions options = j62test::Until(AsioOpenPhase::Initialized);
    // The host does not pump, so it does not learn of the unplugged device and the driver object
    // stays as it was opened.
    options.misbehaviour = j62sim::AsioMisbehaviour::NeverPump;
    AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    EXPECT_EQ(44100.0, host.sampleRate);
    machine().UnplugJ62();
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_NoClock, d->setSampleRate(48000.0));
        char text[ASIO_ERROR_MESSAGE_BYTES];
        d->getErrorMessage(text);
        EXPECT_STREQ("QVD J62 ASIO DRIVERSample Rate Can't change to 48000Khz\nPlease setup by audio panel", text);
        // Asked twice on purpose: had the first failure left 48000 in the object, the second call
        // could pass as no change and return success.
        EXPECT_EQ(ASE_NoClock, d->setSampleRate(48000.0)) << "still not changed";
    });
    host.Close();
}

} // namespace
