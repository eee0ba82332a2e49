// The panel's endpoint table on the machine: which slots discovery fills over the J62's
// endpoints, a second J62 and near-miss endpoints of other devices; levels with the range and
// 0.0 dB rules; the two mends; the callbacks' messages to the main window.
#include "coreaudio_fixture.h"

#include "endpoint_table.h"
#include "usb/usb_host.h"

namespace j62test {
namespace {

constexpr char16_t kPath[] = u"{2}.\\\\?\\";
constexpr char16_t kClass[] = u"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\";

class EndpointTableTest : public CoreAudioTest {
protected:
    void SetUp() override
    {
        CoreAudioTest::SetUp();
        InitDevicePatternString();
        InitMixerPatternString();
        MainWindow = nullptr;
    }
    void TearDown() override
    {
        MainWindow = nullptr;
        CoreAudioTest::TearDown();
    }
    // The ids the table's slots hold (empty: none).
    std::vector<std::u16string> SlotIds(CEndpointTable& table)
    {
        std::vector<std::u16string> ids;
        for (int f = 0; f < 2; f++)
            for (int p = 0; p < 4; p++) {
                std::u16string id;
                if (table.Devices[f][p]) {
                    LPWSTR text = nullptr;
                    table.Devices[f][p]->GetId(&text);
                    id = Text(text);
                    CoTaskMemFree(text);
                }
                ids.push_back(id);
            }
        return ids;
    }
    std::u16string Id(const wchar_t* subdevice, int flow, size_t instance = 0)
    {
        return Endpoint(subdevice, flow, instance).Id;
    }
};

TEST_F(EndpointTableTest, MatchRuleTable)
{
    struct Case {
        std::u16string id;
        BOOL match;
        UINT pair;
    } cases[] = {
        {std::u16string(kPath) + u"qvd#j62_01#2&1&0&0001" + kClass + u"qvd_mixer3", TRUE, 2},
        {std::u16string(kPath) + u"qvd#j62_01#0001" + kClass + u"qvd_mixer1", TRUE, 0},
        {std::u16string(kPath) + u"qvd#j62_01#0001" + kClass + u"qvd_mixer4", TRUE, 3},
        {std::u16string(kPath) + u"qvd#j62_01#0001" + kClass + u"qvd_mixer0", FALSE, 0},
        {std::u16string(kPath) + u"qvd#j62_01#0001" + kClass + u"qvd_mixer5", FALSE, 0},
        {std::u16string(kPath) + u"qvd#j62_01#0001" + kClass + u"qvd_mixera", FALSE, 0},
        {std::u16string(kPath) + u"QVD#J62_01#0001" + kClass + u"QVD_MIXER1", FALSE, 0},
        {std::u16string(kPath) + u"qvd#j62_02#0001" + kClass + u"qvd_mixer1", FALSE, 0},
        {std::u16string(kPath) + u"hdaudio#func_01#0001" + kClass + u"qvd_mixer1", FALSE, 0},
        {std::u16string(kPath) + u"qvd#j62_01#0001" + kClass + u"qvd_wave1", FALSE, 0},
        {u"", FALSE, 0},
    };
    for (auto& c : cases) {
        UINT pair = 99;
        EXPECT_EQ(c.match, MatchEndpointId((const WCHAR*)c.id.c_str(), &pair)) << std::string(c.id.begin(), c.id.end());
        if (c.match) {
            EXPECT_EQ(c.pair, pair);
        }
    }
}

// Discovery over the J62's six endpoints, endpoints of other devices around them whose ids nearly
// match (another instance number, a sixth mixer, upper case, one without a device topology), and
// a second J62, whose endpoints come later and win their slots.
TEST_F(EndpointTableTest, DiscoverFillsTheSlotsOfTheMatchingEndpoints)
{
    std::u16string noTopology;
    AsUser([&] {
        using winsim::coreaudio::AddForeignEndpoint;
        noTopology = AddForeignEndpoint(0, u"Speakers (USB)", u"", false);
        AddForeignEndpoint(0, u"Line (other)", std::u16string(kPath) + u"qvd#j62_02#0001" + kClass + u"qvd_mixer2");
        AddForeignEndpoint(1, u"Line (sixth)", std::u16string(kPath) + u"qvd#j62_01#0001" + kClass + u"qvd_mixer6");
        AddForeignEndpoint(0, u"Line (upper)", std::u16string(kPath) + u"QVD#J62_01#0001" + kClass + u"QVD_MIXER1");
    });
    CEndpointTable table;
    std::vector<std::u16string> slots;
    AsClient([&] {
        EXPECT_TRUE(table.Discover());
        slots = SlotIds(table);
    });
    std::vector<std::u16string> expected = {Id(L"QVD_Mixer1", 0), Id(L"QVD_Mixer2", 0), Id(L"QVD_Mixer3", 0),
                                            Id(L"QVD_Mixer4", 0), Id(L"QVD_Mixer1", 1), Id(L"QVD_Mixer2", 1),
                                            u"", u""};
    EXPECT_EQ(expected, slots) << "the J62's six endpoints, nothing of the others";

    // A second J62 on another port of the root hub.
    hwmodel::J62Model second;
    winsim::pnp::DeviceInfo first;
    ASSERT_TRUE(winsim::pnp::FindDevice(machine().J62Pdo(), &first));
    winsim::usb::UsbDeviceIds ids;
    ids.HardwareIds = first.HardwareIds;
    ids.CompatibleIds = first.CompatibleIds;
    ids.DeviceId = first.HardwareIds.back();
    ids.DeviceDescription = L"J62";
    PDEVICE_OBJECT pdo = winsim::usb::AttachDevice(&second, ids);
    ASSERT_TRUE(machine().WaitIdle());
    ASSERT_EQ(12u, Endpoints().size() - 4);
    AsClient([&] {
        EXPECT_TRUE(table.Discover());
        slots = SlotIds(table);
    });
    expected = {Id(L"QVD_Mixer1", 0, 1), Id(L"QVD_Mixer2", 0, 1), Id(L"QVD_Mixer3", 0, 1), Id(L"QVD_Mixer4", 0, 1),
                Id(L"QVD_Mixer1", 1, 1), Id(L"QVD_Mixer2", 1, 1), u"", u""};
    EXPECT_EQ(expected, slots) << "the later endpoint of a flow and number wins";
    EXPECT_NE(Id(L"QVD_Mixer1", 0, 1), Id(L"QVD_Mixer1", 0));

    // The second J62 leaves: its endpoints are not active, the slots keep what they hold.
    winsim::usb::DetachDevice(pdo);
    ASSERT_TRUE(machine().WaitIdle());
    AsClient([&] {
        EXPECT_TRUE(table.Discover());
        slots = SlotIds(table);
    });
    expected = {Id(L"QVD_Mixer1", 0), Id(L"QVD_Mixer2", 0), Id(L"QVD_Mixer3", 0),
                Id(L"QVD_Mixer4", 0), Id(L"QVD_Mixer1", 1), Id(L"QVD_Mixer2", 1),
                u"", u""};
    EXPECT_EQ(expected, slots);
    AsClient([&] { EXPECT_TRUE(table.Release()); });
    EXPECT_EQ(0u, winsim::coreaudio::LiveObjects());
    EXPECT_EQ(0u, winsim::coreaudio::OutstandingTaskMemory()) << "every connected id freed";
}

TEST_F(EndpointTableTest, DiscoverWithoutTheJ62KeepsNothingAndSaysSo)
{
    machine().UnplugJ62();
    CEndpointTable table;
    AsClient([&] {
        EXPECT_FALSE(table.Discover()) << "no endpoint at all";
        winsim::coreaudio::AddForeignEndpoint(0, u"Speakers (USB)", u"", false);
        EXPECT_FALSE(table.Discover()) << "no matching endpoint";
        for (int f = 0; f < 2; f++)
            for (int p = 0; p < 4; p++) EXPECT_EQ(nullptr, table.Devices[f][p]);
        float l = 7, r = 8;
        EXPECT_FALSE(table.GetVolume(0, 0, &l, &r)) << "empty slot";
        EXPECT_EQ(7.0f, l);
        EXPECT_EQ(8.0f, r);
    });
}

TEST_F(EndpointTableTest, LevelsWithTheRangeAndTheZeroRule)
{
    CEndpointTable table;
    AsClient([&] {
        ASSERT_TRUE(table.Discover());
        // The MASTER endpoint's hardware range -46.5 to 0 dB.
        EXPECT_TRUE(table.SetVolume(0, 3, 0.0f, -80.0f));
        float l = 1, r = 1;
        EXPECT_TRUE(table.GetVolume(0, 3, &l, &r));
        EXPECT_NEAR(-0.001f, l, 1.0f / 65536) << "0.0 dB becomes -0.001 dB on a render endpoint";
        EXPECT_EQ(-46.5f, r) << "clamped to the range";
        // A capture endpoint of the software range -96 to 0 dB: 0.0 dB becomes +0.001 dB, which the
        // range refuses; the right channel takes -80 dB, yet the call fails (one channel failed).
        EXPECT_FALSE(table.SetVolume(1, 0, 0.0f, -80.0f));
        EXPECT_TRUE(table.GetVolume(1, 0, &l, &r));
        EXPECT_EQ(0.0f, l) << "refused";
        EXPECT_EQ(-80.0f, r);
        EXPECT_TRUE(table.SetVolume(1, 0, -12.0f, -200.0f));
        table.GetVolume(1, 0, &l, &r);
        EXPECT_EQ(-12.0f, l);
        EXPECT_EQ(-96.0f, r);
        // Mutes.
        EXPECT_TRUE(table.SetMute(0, 1, TRUE));
        BOOL mute = FALSE;
        EXPECT_TRUE(table.GetMute(0, 1, &mute));
        EXPECT_TRUE(mute);
        // A pair above 3, a flow above 1, an empty slot: 0 at once, outputs untouched.
        l = 5, r = 6;
        EXPECT_FALSE(table.GetVolume(0, 4, &l, &r));
        EXPECT_FALSE(table.GetVolume(2, 0, &l, &r));
        EXPECT_FALSE(table.GetVolume(1, 2, &l, &r));
        EXPECT_EQ(5.0f, l);
        EXPECT_EQ(6.0f, r);
        mute = 9;
        EXPECT_FALSE(table.GetMute(1, 3, &mute));
        EXPECT_EQ(9, mute);
        EXPECT_FALSE(table.SetVolume(0, 4, 0, 0));
        EXPECT_FALSE(table.SetMute(1, 2, TRUE));
        table.Release();
    });
}

// Mend: SetVolume reported success when only the second channel took its value.
TEST_F(EndpointTableTest, SetVolumeFailsWhenOneChannelFails)
{
    std::u16string master = Id(L"QVD_Mixer4", 0);
    CEndpointTable table;
    AsClient([&] { ASSERT_TRUE(table.Discover()); });
    for (int channel : {0, 1}) {
        AsUser([&] { winsim::coreaudio::FailChannelSet(master, channel); });
        AsClient([&] { EXPECT_FALSE(table.SetVolume(0, 3, -6.0f, -6.0f)) << "channel " << channel << " failed"; });
    }
    AsUser([&] { winsim::coreaudio::FailChannelSet(master, -1); });
    AsClient([&] {
        EXPECT_TRUE(table.SetVolume(0, 3, -6.0f, -6.0f));
        table.Release();
    });
}

// Mend: a failed activation in RegisterCallbacks left the released volume interface in Volumes,
// and Release released it again.
TEST_F(EndpointTableTest, AFailedReactivationKeepsNoReleasedInterface)
{
    std::u16string capture = Id(L"QVD_Mixer2", 1);
    CEndpointTable table;
    AsClient([&] {
        ASSERT_TRUE(table.Discover());
        ASSERT_TRUE(table.RegisterCallbacks());
    });
    EXPECT_EQ(6u, winsim::coreaudio::LiveObjects("IAudioEndpointVolume"));
    AsUser([&] { winsim::coreaudio::FailVolumeActivations(capture, 1); });
    AsClient([&] {
        EXPECT_FALSE(table.RegisterCallbacks());
        EXPECT_EQ(nullptr, table.Volumes[1][1]) << "no pointer to the released interface";
        EXPECT_EQ(nullptr, table.Devices[1][1]) << "the endpoint's slot is cleared";
        EXPECT_NE(nullptr, table.Volumes[0][1]) << "the endpoints before it are registered";
        EXPECT_TRUE(table.Release()); // a second release of the interface stops the machine
    });
    EXPECT_EQ(0u, winsim::coreaudio::LiveObjects());
}

// The callbacks post PNM_ENDPOINTVOLUME (pair, flow) to the main window when Windows changes a
// volume or mute; nothing without a main window, nothing after Release.
TEST_F(EndpointTableTest, WindowsChangesPostToTheMainWindow)
{
    std::u16string render1 = Id(L"QVD_Mixer2", 0), capture0 = Id(L"QVD_Mixer1", 1);
    CEndpointTable table;
    std::vector<std::pair<WPARAM, LPARAM>> posted;
    AsClient([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = (LPCWSTR)u"J62 Class";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, (LPCWSTR)u"J62", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr);
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(table.Discover());
        ASSERT_TRUE(table.RegisterCallbacks());
        auto collect = [&] {
            Sleep(10);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                if (msg.message == PNM_ENDPOINTVOLUME) posted.push_back({msg.wParam, msg.lParam});
        };
        // Without a main window: nothing.
        winsim::coreaudio::SetVolumeAsUser(render1, -10.0f, -10.0f);
        collect();
        EXPECT_TRUE(posted.empty());
        MainWindow = window;
        winsim::coreaudio::SetVolumeAsUser(render1, -12.0f, -12.0f);
        collect();
        winsim::coreaudio::SetMuteAsUser(capture0, true);
        collect();
        std::vector<std::pair<WPARAM, LPARAM>> expected = {{1, 0}, {0, 1}};
        EXPECT_EQ(expected, posted);
        posted.clear();
        table.Release();
        winsim::coreaudio::SetVolumeAsUser(render1, -14.0f, -14.0f);
        collect();
        EXPECT_TRUE(posted.empty()) << "released: nothing more";
        MainWindow = nullptr;
        DestroyWindow(window);
    });
}

TEST_F(EndpointTableTest, TheCallbackObject)
{
    auto* cb = new CAudioEndpointVolumeCallback(2, 1);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(S_OK, cb->QueryInterface(IID_IUnknown, (void**)&unknown));
    EXPECT_EQ((IUnknown*)cb, unknown);
    IAudioEndpointVolumeCallback* self = nullptr;
    EXPECT_EQ(S_OK, cb->QueryInterface(IID_IAudioEndpointVolumeCallback, (void**)&self));
    void* other = (void*)1;
    EXPECT_EQ(E_NOINTERFACE, cb->QueryInterface(IID_IAudioEndpointVolume, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(3, cb->References);
    EXPECT_EQ(E_INVALIDARG, cb->OnNotify(nullptr));
    EXPECT_EQ(2u, cb->Release());
    EXPECT_EQ(1u, cb->Release());
    EXPECT_EQ(0u, cb->Release());
}

} // namespace
} // namespace j62test
