// Fixtures of the Core Audio stories: a machine with the kernel package installed (J62DRV and
// J62WDM) and the J62 plugged in, a user process for Core Audio clients, and a recording
// endpoint-volume callback. Core Audio's headers carry user-mode COM, so this fixture stays
// apart from the kernel-streaming fixtures.
#pragma once

#include <gtest/gtest.h>

#define NOMINMAX
#include <windows.h>

#include <audioclient.h>
#include <devicetopology.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coreaudio/coreaudio_machine.h"
#include "machine.h"
#include "user_process.h"

namespace j62test {

class CoreAudioTest : public testing::Test {
protected:
    void SetUp() override
    {
        machine_ = std::make_unique<j62sim::Machine>();
        machine_->InstallPackage();
        machine_->InstallAudioAdapter();
        machine_->PlugJ62();
        client_ = j62sim::StartProcess("audioclient");
        settings_ = j62sim::StartProcess("sndvol");
    }
    void TearDown() override
    {
        for (auto* p : {&client_, &settings_})
            if (*p && !p->Exited()) p->Exit();
        machine_.reset();
    }

    j62sim::Machine& machine() { return *machine_; }
    hwmodel::J62Model& j62() { return *machine_->J62(); }
    void AsClient(const std::function<void()>& fn) const { client_.Run(fn); }
    // The user in the sound settings.
    void AsUser(const std::function<void()>& fn) const { settings_.Run(fn); }
    const j62sim::UserProcess& client() const { return client_; }

    winsim::coreaudio::EndpointInfo Endpoint(const std::wstring& subdevice, int flow, size_t instance = 0)
    {
        winsim::coreaudio::EndpointInfo e;
        AsUser([&] { e = winsim::coreaudio::FindEndpoint(subdevice, flow, instance); });
        return e;
    }
    std::vector<winsim::coreaudio::EndpointInfo> Endpoints()
    {
        std::vector<winsim::coreaudio::EndpointInfo> all;
        AsUser([&] { all = winsim::coreaudio::Endpoints(); });
        return all;
    }

private:
    std::unique_ptr<j62sim::Machine> machine_;
    j62sim::UserProcess client_;
    j62sim::UserProcess settings_;
};

// Set by a test on its own thread around a setter's call: a callback that sees it set runs inside
// that call.
inline thread_local bool t_insideSetter = false;

// An endpoint-volume callback that records what it was told and on which thread.
class RecordingCallback : public IAudioEndpointVolumeCallback {
public:
    struct Call {
        std::thread::id Thread;
        bool InsideSetter;
        BOOL Muted;
        UINT Channels;
        float Left, Right;
    };
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAudioEndpointVolumeCallback)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--refs; } // owned by the test
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA d) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({std::this_thread::get_id(), t_insideSetter, d->bMuted, d->nChannels, d->afChannelVolumes[0],
                         d->nChannels > 1 ? d->afChannelVolumes[1] : 0.0f});
        return S_OK;
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    std::atomic<LONG> refs{1};

private:
    std::mutex mutex;
    std::vector<Call> calls;
};

// COM pointers released at the end of a scope.
template <class T>
struct Com {
    T* p = nullptr;
    ~Com()
    {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

inline std::u16string Text(const WCHAR* s) { return std::u16string((const char16_t*)s); }

} // namespace j62test
