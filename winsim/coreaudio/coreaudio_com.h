// The COM side of winsim's Core Audio, shared by its sources: the object base with the bench's
// reference checks, the task-memory strings, and the factories of the endpoint objects.
#pragma once

#include "coreaudio/endpoint_store.h"
#include "user/win32_internal.h"

#include <audioclient.h>
#include <devicetopology.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <atomic>

namespace winsim::coreaudio::detail {

// Reference counting of every Core Audio object. An object whose count reaches 0 is torn down
// but its memory is kept until the machine shuts down, so that a Release or AddRef on it is
// caught as the verifier does (a real client would crash or corrupt the service).
class ComObject {
public:
    explicit ComObject(const char* kind);
    virtual ~ComObject() = default;
    ULONG AddRefObject();
    ULONG ReleaseObject();
    const char* Kind() const { return kind_; }

protected:
    virtual void Teardown() {}

private:
    const char* kind_;
    std::atomic<LONG> refs_{1};
    std::atomic<bool> dead_{false};
};

#define WINSIM_COREAUDIO_UNKNOWN                                             \
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }    \
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

// A string in task memory (CoTaskMemAlloc); null without memory.
LPWSTR TaskString(const std::u16string& text);

HRESULT NewDevice(const EndpointPtr& ep, IMMDevice** device);
HRESULT NewEndpointVolume(const EndpointPtr& ep, REFIID iid, void** out);
HRESULT NewDeviceTopology(const EndpointPtr& ep, REFIID iid, void** out);
HRESULT NewDeviceEnumerator(REFIID iid, void** out);

// The registrations and queued notifications of an endpoint change; the data read from the
// endpoint now, delivered on a notification thread of each registered client's process.
void NotifyVolumeChange(const EndpointPtr& ep, LPCGUID context);

// The endpoint's state as a user sets it in the sound settings (levels in dB; null: unchanged).
HRESULT SetLevel(const EndpointPtr& ep, UINT channel, float db, LPCGUID context, bool notify = true);
HRESULT SetMuteState(const EndpointPtr& ep, bool mute, LPCGUID context);

// Forgets every object and registration (at the machine's shutdown).
void ShutdownComObjects();
size_t LiveObjects(const char* kind);

} // namespace winsim::coreaudio::detail
