// The endpoints Windows builds for the J62 from its topology filters: one render endpoint per
// pair, a capture endpoint for the pairs with a capture path, each joined to its filter's
// device interface path; their volume paths; their presence with the device.
#include "coreaudio_fixture.h"

namespace j62test {
namespace {

// The middle of a device interface path, between the device's instance part and the lower-case
// subdevice name. The test below appends that name to it to build the expected end of each path.
constexpr char16_t kInterface[] = u"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\";

TEST_F(CoreAudioTest, TheJ62HasFourRenderAndTwoCaptureEndpoints)
{
    // One row per expected endpoint: flow 0 is render and 1 is capture, levels are in dB. Only
    // QVD_Mixer4 has a hardware volume, and its range is the coarse one: -46.5 to 0 in steps of
    // 1.5, so 31 steps. The others share -96 to 0 in steps of 1/32 dB.
    struct Case {
        const wchar_t* subdevice;
        int flow;
        bool hardwareVolume, hardwareMute;
        float min, max, step;
        const char16_t* name;
    } cases[] = {
        {L"QVD_Mixer1", 0, false, true, -96, 0, 0.03125f, u"Line (QVD_Mixer1)"},
        {L"QVD_Mixer1", 1, false, false, -96, 0, 0.03125f, u"Line (QVD_Mixer1)"},
        {L"QVD_Mixer2", 0, false, true, -96, 0, 0.03125f, u"Line (QVD_Mixer2)"},
        {L"QVD_Mixer2", 1, false, false, -96, 0, 0.03125f, u"Line (QVD_Mixer2)"},
        {L"QVD_Mixer3", 0, false, true, -96, 0, 0.03125f, u"Line (QVD_Mixer3)"},
        {L"QVD_Mixer4", 0, true, true, -46.5f, 0, 1.5f, u"Speakers (QVD_Mixer4)"},
    };
    // The total is checked first because the loop only looks up the endpoints it expects and would
    // not notice a seventh.
    std::vector<winsim::coreaudio::EndpointInfo> all = Endpoints();
    ASSERT_EQ(6u, all.size());
    for (auto& c : cases) {
        std::string what = winsim::Utf8FromWide(c.subdevice) + (c.flow ? " capture" : " render");
        winsim::coreaudio::EndpointInfo e = Endpoint(c.subdevice, c.flow);
        // Fatal, because an empty id means nothing was found, and the check of Id[5] below needs a
        // real id.
        ASSERT_FALSE(e.Id.empty()) << what;
        EXPECT_TRUE(e.Active) << what;
        EXPECT_EQ(c.hardwareVolume, e.HardwareVolume) << what;
        EXPECT_EQ(c.hardwareMute, e.HardwareMute) << what;
        EXPECT_EQ(c.min, e.MinDb) << what;
        EXPECT_EQ(c.max, e.MaxDb) << what;
        EXPECT_EQ(c.step, e.StepDb) << what;
        EXPECT_EQ(std::u16string(c.name), e.FriendlyName) << what;
        // The path carries the subdevice name in lower case, so QVD_Mixer1 has to be looked for as
        // qvd_mixer1.
        std::u16string mixer;
        for (wchar_t ch : std::wstring(c.subdevice)) mixer.push_back((char16_t)towlower(ch));
        // The child's instance path as the PnP manager made it unique under its parent.
        EXPECT_EQ(0u, e.ConnectedDeviceId.find(u"{2}.\\\\?\\qvd#j62_01#")) << what;
        std::u16string tail = std::u16string(kInterface) + mixer;
        // An "ends with" check: the last occurrence of the tail must start exactly its own length
        // before the end of the path.
        EXPECT_EQ(e.ConnectedDeviceId.size() - tail.size(), e.ConnectedDeviceId.rfind(tail)) << what;
        // In an id that begins {0.0.1.00000000} the characters 0 to 4 are "{0.0.", so character 5
        // is the flow digit: 0 for render, 1 for capture.
        EXPECT_EQ(c.flow ? u'1' : u'0', e.Id[5]) << "the id names the flow";
    }
    EXPECT_TRUE(Endpoint(L"QVD_Mixer3", 1).Id.empty()) << "no capture path on pair 3";
    EXPECT_TRUE(Endpoint(L"QVD_Mixer4", 1).Id.empty()) << "no capture path on pair 4";
}

TEST_F(CoreAudioTest, EnumerationThroughTheMMDeviceApi)
{
    AsClient([&] {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        Com<IMMDeviceEnumerator> e;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                         (void**)&e));
        // Flow and state mask against the expected result. An empty mask and 0x10, a bit above the
        // four defined states, are both refused, as is a flow outside the enumeration. A valid
        // mask that matches nothing succeeds with an empty list.
        struct Case {
            EDataFlow flow;
            DWORD mask;
            HRESULT hr;
            UINT count;
        } cases[] = {
            {eAll, DEVICE_STATE_ACTIVE, S_OK, 6},         {eRender, DEVICE_STATE_ACTIVE, S_OK, 4},
            {eCapture, DEVICE_STATE_ACTIVE, S_OK, 2},     {eAll, DEVICE_STATE_NOTPRESENT, S_OK, 0},
            {eAll, 0, E_INVALIDARG, 0},                   {eAll, 0x10, E_INVALIDARG, 0},
            {EDataFlow_enum_count, DEVICE_STATE_ACTIVE, E_INVALIDARG, 0},
        };
        for (auto& c : cases) {
            // Declared inside the loop so that each list is released before the next call. Com's
            // operator& hands out the bare address and does not release what it already holds.
            Com<IMMDeviceCollection> list;
            EXPECT_EQ(c.hr, e->EnumAudioEndpoints(c.flow, c.mask, &list)) << c.flow << " " << c.mask;
            if (!list) continue;
            // Starts at a count no row expects, so a GetCount that wrote nothing could not pass
            // for an empty list.
            UINT n = 99;
            EXPECT_EQ(S_OK, list->GetCount(&n));
            EXPECT_EQ(c.count, n) << c.flow << " " << c.mask;
        }
        Com<IMMDeviceCollection> list;
        ASSERT_EQ(S_OK, e->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &list));
        UINT n = 0;
        list->GetCount(&n);
        // A non-null marker shows that the failing call clears its output. It is a plain pointer
        // because Com would call Release on the marker if it were left in place.
        IMMDevice* none = (IMMDevice*)1;
        EXPECT_EQ(E_INVALIDARG, list->Item(n, &none));
        EXPECT_EQ(nullptr, none);
        for (UINT i = 0; i < n; i++) {
            Com<IMMDevice> d;
            ASSERT_EQ(S_OK, list->Item(i, &d));
            LPWSTR id = nullptr;
            ASSERT_EQ(S_OK, d->GetId(&id));
            DWORD state = 0;
            EXPECT_EQ(S_OK, d->GetState(&state));
            EXPECT_EQ((DWORD)DEVICE_STATE_ACTIVE, state);
            // The same device by its id.
            Com<IMMDevice> again;
            EXPECT_EQ(S_OK, e->GetDevice(id, &again));
            LPWSTR id2 = nullptr;
            again->GetId(&id2);
            // The ids are compared as text, since the two calls may return different objects for
            // one endpoint.
            EXPECT_EQ(Text(id), Text(id2));
            CoTaskMemFree(id2);
            Com<IMMEndpoint> endpoint;
            ASSERT_EQ(S_OK, d->QueryInterface(IID_IMMEndpoint, (void**)&endpoint));
            EDataFlow flow = eAll;
            EXPECT_EQ(S_OK, endpoint->GetDataFlow(&flow));
            EXPECT_EQ(Text(id)[5] == u'0' ? eRender : eCapture, flow);
            Com<IPropertyStore> store;
            // The refused open must leave the pointer null, because the same holder takes the
            // store from the read-only open next.
            EXPECT_EQ(E_ACCESSDENIED, d->OpenPropertyStore(STGM_READWRITE, &store));
            ASSERT_EQ(S_OK, d->OpenPropertyStore(STGM_READ, &store));
            PROPVARIANT name;
            ASSERT_EQ(S_OK, store->GetValue(PKEY_Device_FriendlyName, &name));
            EXPECT_EQ(VT_LPWSTR, name.vt);
            EXPECT_TRUE(Text(name.pwszVal).find(u"(QVD_Mixer") != std::u16string::npos);
            // Frees the name's string, which would otherwise still count as outstanding task
            // memory at the end of the test.
            PropVariantClear(&name);
            Com<IDeviceTopology> topology;
            ASSERT_EQ(S_OK, d->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, (void**)&topology));
            Com<IConnector> connector;
            // An endpoint's own topology has a single connector, so index 0 works and index 1 is
            // out of range.
            ASSERT_EQ(S_OK, topology->GetConnector(0, &connector));
            IConnector* second = (IConnector*)1;
            EXPECT_EQ(E_INVALIDARG, topology->GetConnector(1, &second));
            LPWSTR connected = nullptr;
            ASSERT_EQ(S_OK, connector->GetDeviceIdConnectedTo(&connected));
            EXPECT_EQ(0u, Text(connected).find(u"{2}.\\\\?\\qvd#j62_01#"));
            CoTaskMemFree(connected);
            Com<IUnknown> other;
            EXPECT_EQ(E_NOINTERFACE, d->Activate(IID_IPropertyStore, CLSCTX_ALL, nullptr, (void**)&other));
            CoTaskMemFree(id);
        }
        Com<IMMDevice> missing;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), e->GetDevice((LPCWSTR)u"{0.0.0.00000000}.{nothing}", &missing));
        CoUninitialize();
    });
    // Counted after the client's lambda has returned, when its Com holders have released their
    // objects.
    EXPECT_EQ(0u, winsim::coreaudio::LiveObjects()) << "every object released";
    EXPECT_EQ(0u, winsim::coreaudio::OutstandingTaskMemory()) << "every string freed";
}

TEST_F(CoreAudioTest, CoCreateInstanceNeedsAnApartment)
{
    AsClient([&] {
        IMMDeviceEnumerator* e = (IMMDeviceEnumerator*)1;
        EXPECT_EQ(CO_E_NOTINITIALIZED,
                  CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, (void**)&e));
        EXPECT_EQ(nullptr, e);
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // CoInitialize asks for the same apartment type again, so it succeeds with S_FALSE and
        // still needs its own CoUninitialize. The refused change of mode below needs none, which
        // is why two calls follow and not three.
        EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        // An interface id serves as a class id that no class is registered under.
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
                  CoCreateInstance(IID_IMMDevice, nullptr, CLSCTX_ALL, IID_IUnknown, (void**)&e));
        CoUninitialize();
        CoUninitialize();
    });
}

// Unplugging takes the endpoints away (NOTPRESENT, interfaces invalidated); plugging the J62
// in again brings the same endpoints back.
TEST_F(CoreAudioTest, EndpointsFollowTheDevice)
{
    std::u16string master = Endpoint(L"QVD_Mixer4", 0).Id;
    ASSERT_FALSE(master.empty());
    // Kept across the unplug and the replug, so it is a plain pointer that outlives each lambda
    // and is released by hand in the last one.
    IAudioEndpointVolume* held = nullptr;
    AsClient([&] {
        CoInitialize(nullptr);
        Com<IMMDeviceEnumerator> e;
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, (void**)&e);
        Com<IMMDevice> d;
        ASSERT_EQ(S_OK, e->GetDevice((LPCWSTR)master.c_str(), &d));
        ASSERT_EQ(S_OK, d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, (void**)&held));
        CoUninitialize();
    });
    machine().UnplugJ62();
    // Unplugged endpoints stay in the list and only turn inactive.
    for (auto& ep : Endpoints()) EXPECT_FALSE(ep.Active);
    AsClient([&] {
        CoInitialize(nullptr);
        Com<IMMDeviceEnumerator> e;
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, (void**)&e);
        Com<IMMDeviceCollection> list;
        ASSERT_EQ(S_OK, e->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &list));
        UINT n = 99;
        list->GetCount(&n);
        EXPECT_EQ(0u, n);
        Com<IMMDeviceCollection> gone;
        e->EnumAudioEndpoints(eAll, DEVICE_STATE_NOTPRESENT, &gone);
        gone->GetCount(&n);
        EXPECT_EQ(6u, n);
        float db = 1;
        EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, held->GetChannelVolumeLevel(0, &db));
        EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, held->SetChannelVolumeLevel(0, -3.0f, nullptr));
        Com<IMMDevice> d;
        // The id still resolves while the device is away; only activating an interface on the
        // endpoint fails.
        ASSERT_EQ(S_OK, e->GetDevice((LPCWSTR)master.c_str(), &d));
        DWORD state = 0;
        d->GetState(&state);
        EXPECT_EQ((DWORD)DEVICE_STATE_NOTPRESENT, state);
        Com<IAudioEndpointVolume> v;
        EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, (void**)&v));
        CoUninitialize();
    });
    machine().PlugJ62();
    EXPECT_EQ(master, Endpoint(L"QVD_Mixer4", 0).Id);
    EXPECT_TRUE(Endpoint(L"QVD_Mixer4", 0).Active);
    EXPECT_EQ(6u, Endpoints().size()) << "no new endpoints for the same device";
    AsClient([&] {
        // The interface activated before the unplug works again without a new activation.
        float db = 1;
        EXPECT_EQ(S_OK, held->GetChannelVolumeLevel(0, &db)) << "the endpoint is back";
        held->Release();
    });
}

} // namespace
} // namespace j62test
