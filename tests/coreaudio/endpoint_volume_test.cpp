// Endpoint volumes of the J62: the multichannel pair's levels reach the hardware through its
// volume node, the other pairs keep a software volume; mutes of render paths go to the mute
// nodes; values outside the range are refused; every change is told to the registered
// callbacks on a notification thread of their process, never inside the setter's call.
#include "coreaudio_fixture.h"

namespace j62test {
namespace {

constexpr uint8_t kOutputUnit = 2;

class EndpointVolumeTest : public CoreAudioTest {
protected:
    // Runs fn with the endpoint's volume interface on a client thread.
    void WithVolume(const std::u16string& id, const std::function<void(IAudioEndpointVolume*)>& fn)
    {
        AsClient([&] {
            ASSERT_EQ(S_OK, CoInitialize(nullptr));
            {
                Com<IMMDeviceEnumerator> e;
                ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                                 IID_IMMDeviceEnumerator, (void**)&e));
                Com<IMMDevice> d;
                ASSERT_EQ(S_OK, e->GetDevice((LPCWSTR)id.c_str(), &d));
                Com<IAudioEndpointVolume> v;
                ASSERT_EQ(S_OK, d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, (void**)&v));
                fn(v.p);
            }
            CoUninitialize();
        });
    }
};

TEST_F(EndpointVolumeTest, TheMasterEndpointSetsTheHardwareVolume)
{
    std::u16string id = Endpoint(L"QVD_Mixer4", 0).Id;
    const int16_t before1 = j62().Volume(kOutputUnit, 1), before2 = j62().Volume(kOutputUnit, 2);
    WithVolume(id, [&](IAudioEndpointVolume* v) {
        float min = 0, max = 0, step = 0;
        EXPECT_EQ(S_OK, v->GetVolumeRange(&min, &max, &step));
        EXPECT_EQ(-46.5f, min);
        EXPECT_EQ(0.0f, max);
        EXPECT_EQ(1.5f, step);
        DWORD mask = 0;
        EXPECT_EQ(S_OK, v->QueryHardwareSupport(&mask));
        EXPECT_EQ((DWORD)(ENDPOINT_HARDWARE_SUPPORT_VOLUME | ENDPOINT_HARDWARE_SUPPORT_MUTE), mask);
        UINT channels = 0;
        EXPECT_EQ(S_OK, v->GetChannelCount(&channels));
        EXPECT_EQ(2u, channels);
        EXPECT_EQ(S_OK, v->SetChannelVolumeLevel(0, -6.0f, nullptr));
        EXPECT_EQ(S_OK, v->SetChannelVolumeLevel(1, -3.0f, nullptr));
        // Outside the range or the channels: refused, nothing changes.
        EXPECT_EQ(E_INVALIDARG, v->SetChannelVolumeLevel(0, -47.0f, nullptr));
        EXPECT_EQ(E_INVALIDARG, v->SetChannelVolumeLevel(1, 0.001f, nullptr));
        EXPECT_EQ(E_INVALIDARG, v->SetChannelVolumeLevel(2, -3.0f, nullptr));
        float db = 0;
        EXPECT_EQ(S_OK, v->GetChannelVolumeLevel(0, &db));
        EXPECT_EQ(-6.0f, db);
        EXPECT_EQ(S_OK, v->GetChannelVolumeLevel(1, &db));
        EXPECT_EQ(-3.0f, db);
        EXPECT_EQ(S_OK, v->GetMasterVolumeLevel(&db));
        EXPECT_EQ(-3.0f, db);
    });
    machine().Advance(70);
    EXPECT_EQ(before1 - 4 * 384, j62().Volume(kOutputUnit, 1)) << "-6 dB at the device";
    EXPECT_EQ(before2 - 2 * 384, j62().Volume(kOutputUnit, 2)) << "-3 dB at the device";
}

TEST_F(EndpointVolumeTest, RenderMutesReachTheirFeatureUnitChannels)
{
    struct Case {
        const wchar_t* subdevice;
        std::vector<uint8_t> channels;
    } cases[] = {{L"QVD_Mixer1", {1, 2}}, {L"QVD_Mixer3", {5, 6}}, {L"QVD_Mixer4", {0}}};
    for (auto& c : cases) {
        std::string what = winsim::Utf8FromWide(c.subdevice);
        WithVolume(Endpoint(c.subdevice, 0).Id, [&](IAudioEndpointVolume* v) {
            EXPECT_EQ(S_OK, v->SetMute(TRUE, nullptr));
            BOOL mute = FALSE;
            EXPECT_EQ(S_OK, v->GetMute(&mute));
            EXPECT_TRUE(mute);
        });
        machine().Advance(70);
        for (uint8_t ch : c.channels) EXPECT_TRUE(j62().Muted(kOutputUnit, ch)) << what << " " << (int)ch;
        WithVolume(Endpoint(c.subdevice, 0).Id, [&](IAudioEndpointVolume* v) { v->SetMute(FALSE, nullptr); });
        machine().Advance(70);
        for (uint8_t ch : c.channels) EXPECT_FALSE(j62().Muted(kOutputUnit, ch)) << what << " " << (int)ch;
    }
}

TEST_F(EndpointVolumeTest, OtherEndpointsKeepASoftwareVolume)
{
    for (auto [subdevice, flow] : {std::pair{L"QVD_Mixer1", 0}, std::pair{L"QVD_Mixer2", 1}}) {
        std::u16string id = Endpoint(subdevice, flow).Id;
        j62().ClearRequests();
        WithVolume(id, [&](IAudioEndpointVolume* v) {
            float min = 0, max = 1, step = 0;
            EXPECT_EQ(S_OK, v->GetVolumeRange(&min, &max, &step));
            EXPECT_EQ(-96.0f, min);
            EXPECT_EQ(0.0f, max);
            EXPECT_EQ(S_OK, v->SetChannelVolumeLevel(0, -20.0f, nullptr));
            EXPECT_EQ(S_OK, v->SetChannelVolumeLevel(1, -96.0f, nullptr));
            EXPECT_EQ(E_INVALIDARG, v->SetChannelVolumeLevel(0, 0.001f, nullptr)) << "above the range";
            EXPECT_EQ(E_INVALIDARG, v->SetChannelVolumeLevel(0, -96.5f, nullptr)) << "below the range";
            float db = 0;
            v->GetChannelVolumeLevel(0, &db);
            EXPECT_EQ(-20.0f, db);
            v->GetChannelVolumeLevel(1, &db);
            EXPECT_EQ(-96.0f, db);
            float scalar = -1;
            EXPECT_EQ(S_OK, v->GetChannelVolumeLevelScalar(1, &scalar));
            EXPECT_EQ(0.0f, scalar);
        });
        machine().Advance(70);
        EXPECT_TRUE(j62().ClassRequests().empty()) << "a software volume reaches no device";
    }
    // The capture mute node serves no GET or SET: the mute is the audio service's.
    std::u16string capture = Endpoint(L"QVD_Mixer1", 1).Id;
    WithVolume(capture, [&](IAudioEndpointVolume* v) {
        EXPECT_EQ(S_OK, v->SetMute(TRUE, nullptr));
        BOOL mute = FALSE;
        v->GetMute(&mute);
        EXPECT_TRUE(mute);
    });
    machine().Advance(70);
    EXPECT_TRUE(j62().ClassRequests().empty());
    float l = 0, r = 0;
    bool muted = false;
    AsUser([&] { EXPECT_TRUE(winsim::coreaudio::ReadVolume(capture, &l, &r, &muted)); });
    EXPECT_TRUE(muted) << "the sound settings show it";
}

// A change by the user in the sound settings reaches a client's callback on another thread,
// with the new values; a withdrawn callback hears nothing more.
TEST_F(EndpointVolumeTest, ChangesAreNotifiedOnANotificationThread)
{
    std::u16string id = Endpoint(L"QVD_Mixer2", 0).Id;
    RecordingCallback callback;
    IAudioEndpointVolume* v = nullptr;
    AsClient([&] {
        CoInitialize(nullptr);
        Com<IMMDeviceEnumerator> e;
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, (void**)&e);
        Com<IMMDevice> d;
        ASSERT_EQ(S_OK, e->GetDevice((LPCWSTR)id.c_str(), &d));
        ASSERT_EQ(S_OK, d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, (void**)&v));
        EXPECT_EQ(E_POINTER, v->RegisterControlChangeNotify(nullptr));
        ASSERT_EQ(S_OK, v->RegisterControlChangeNotify(&callback));
        CoUninitialize();
    });
    EXPECT_EQ(2, callback.refs.load()) << "the registration holds a reference";
    std::thread::id setter;
    AsUser([&] {
        setter = std::this_thread::get_id();
        t_insideSetter = true;
        EXPECT_TRUE(winsim::coreaudio::SetVolumeAsUser(id, -48.0f, 0.0f));
        t_insideSetter = false;
    });
    machine().Advance(5);
    std::vector<RecordingCallback::Call> calls = callback.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_FALSE(calls[0].InsideSetter) << "never inside the setter's call";
    EXPECT_EQ(2u, calls[0].Channels);
    EXPECT_FLOAT_EQ(0.5f, calls[0].Left);
    EXPECT_FLOAT_EQ(1.0f, calls[0].Right);
    EXPECT_FALSE(calls[0].Muted);
    AsUser([&] { EXPECT_TRUE(winsim::coreaudio::SetMuteAsUser(id, true)); });
    machine().Advance(5);
    calls = callback.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_TRUE(calls[1].Muted);
    // A refused value is no change.
    AsUser([&] { EXPECT_FALSE(winsim::coreaudio::SetVolumeAsUser(id, -100.0f, 0.0f)); });
    machine().Advance(5);
    EXPECT_EQ(2u, callback.Calls().size());

    AsClient([&] {
        EXPECT_EQ(S_OK, v->UnregisterControlChangeNotify(&callback));
        EXPECT_EQ(E_INVALIDARG, v->UnregisterControlChangeNotify(&callback)) << "not registered any more";
    });
    EXPECT_EQ(1, callback.refs.load());
    AsUser([&] { winsim::coreaudio::SetVolumeAsUser(id, -10.0f, -10.0f); });
    machine().Advance(5);
    EXPECT_EQ(2u, callback.Calls().size());

    // A registration keeps its volume object: releasing the client's reference ends neither,
    // the callback is still told; withdrawing it lets the object go.
    AsClient([&] { v->RegisterControlChangeNotify(&callback); });
    EXPECT_EQ(2, callback.refs.load());
    const size_t volumes = winsim::coreaudio::LiveObjects("IAudioEndpointVolume");
    AsClient([&] { v->Release(); });
    EXPECT_EQ(2, callback.refs.load());
    EXPECT_EQ(volumes, winsim::coreaudio::LiveObjects("IAudioEndpointVolume")) << "held by the registration";
    AsUser([&] { winsim::coreaudio::SetVolumeAsUser(id, -11.0f, -11.0f); });
    machine().Advance(5);
    EXPECT_EQ(3u, callback.Calls().size());
    AsClient([&] { EXPECT_EQ(S_OK, v->UnregisterControlChangeNotify(&callback)); });
    EXPECT_EQ(1, callback.refs.load());
    EXPECT_EQ(volumes - 1, winsim::coreaudio::LiveObjects("IAudioEndpointVolume"));
}

// A client that ends without withdrawing its registration is caught when its process ends.
TEST_F(EndpointVolumeTest, ARegistrationNeverWithdrawnIsCaught)
{
    // The machine's threads run: the dying child starts afresh rather than forking among them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::u16string id = Endpoint(L"QVD_Mixer2", 0).Id;
    EXPECT_DEATH(
        {
            RecordingCallback callback;
            WithVolume(id, [&](IAudioEndpointVolume* v) { v->RegisterControlChangeNotify(&callback); });
            client().Exit();
        },
        "never withdrew");
}

TEST_F(EndpointVolumeTest, AReleaseTooManyIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::u16string id = Endpoint(L"QVD_Mixer1", 0).Id;
    EXPECT_DEATH(WithVolume(id,
                            [&](IAudioEndpointVolume* v) {
                                v->AddRef();
                                v->Release();
                                v->Release();
                                v->Release(); // the scope's Release is one more
                            }),
                 "released more often than referenced");
}

} // namespace
} // namespace j62test

namespace j62test {
namespace {

// Two clients at once, one enumerating (which brings the endpoint list up to date) while the
// other reads a volume: the endpoint never looks absent to the reader meanwhile.
TEST_F(EndpointVolumeTest, AnEnumerationElsewhereNeverMakesAPresentEndpointLookAbsent)
{
    const std::u16string id = Endpoint(L"QVD_Mixer1", 0).Id;
    std::atomic<int> invalidated{0};
    WithVolume(id, [&](IAudioEndpointVolume* v) {
        HANDLE enumerating = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                CoInitialize(nullptr);
                for (int i = 0; i < 300; i++) winsim::coreaudio::Endpoints();
                CoUninitialize();
                return 0;
            },
            nullptr, 0, nullptr);
        ASSERT_TRUE(enumerating);
        for (int i = 0; i < 3000; i++) {
            BOOL mute = FALSE;
            if (v->GetMute(&mute) == AUDCLNT_E_DEVICE_INVALIDATED) ++invalidated;
            if (WaitForSingleObject(enumerating, 0) == WAIT_OBJECT_0) break;
        }
        WaitForSingleObject(enumerating, INFINITE);
        CloseHandle(enumerating);
    });
    EXPECT_EQ(0, invalidated.load());
}

} // namespace
} // namespace j62test
