// The endpoint volume of Core Audio: channel levels in dB and as scalars, mute, the volume range
// and steps, and the change notification. Interfaces in the Windows slot order, without virtual
// destructors.
#pragma once
#include "unknwn.h"

// Declares the contract between a client and an endpoint's volume control. The client implements
// the callback interface and registers it; the setters take an event context, which comes back in
// the notification data so that a client can tell its own changes from those of others. Levels
// exist on two scales, decibels and a 0.0 to 1.0 scalar, with separate methods for each.
typedef struct AUDIO_VOLUME_NOTIFICATION_DATA {
    GUID guidEventContext; // the context the setter passed (GUID_NULL when none)
    BOOL bMuted;
    float fMasterVolume; // scalar 0.0 .. 1.0
    UINT nChannels;
    // Declared with one element but used as a variable-length tail, so sizeof covers one channel
    // only: two channels need one more float, 4 bytes.
    float afChannelVolumes[1]; // scalars, nChannels of them
} AUDIO_VOLUME_NOTIFICATION_DATA, *PAUDIO_VOLUME_NOTIFICATION_DATA;

// Bits of the mask QueryHardwareSupport fills in; volume and mute together give 3.
#define ENDPOINT_HARDWARE_SUPPORT_VOLUME 0x00000001
#define ENDPOINT_HARDWARE_SUPPORT_MUTE 0x00000002
#define ENDPOINT_HARDWARE_SUPPORT_METER 0x00000004

// {657804FA-D6AD-4496-8A60-352752AF4F89}
DEFINE_GUID(IID_IAudioEndpointVolumeCallback, 0x657804FA, 0xD6AD, 0x4496, 0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89);
// {5CDF2C82-841E-4546-9722-0CF74078229A}
DEFINE_GUID(IID_IAudioEndpointVolume, 0x5CDF2C82, 0x841E, 0x4546, 0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A);

// Implemented by the client and called by the endpoint volume object.
struct IAudioEndpointVolumeCallback : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) = 0;
};

// Callers reach methods by vtable position, so adding, removing or reordering one shifts the slots
// after it.
struct IAudioEndpointVolume : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    // Takes the same callback pointer that was registered.
    virtual HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* pnChannelCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float fLevelDB, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float fLevel, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* pfLevelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* pfLevel) = 0;
    // Channels count from 0, up to one less than GetChannelCount reports.
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT nChannel, float fLevelDB, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT nChannel, float fLevel,
                                                                  LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT nChannel, float* pfLevelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT nChannel, float* pfLevel) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) = 0;
    // Bounds and step in decibels, the scale of the Level methods without Scalar.
    virtual HRESULT STDMETHODCALLTYPE GetVolumeRange(float* pflVolumeMindB, float* pflVolumeMaxdB,
                                                     float* pflVolumeIncrementdB) = 0;
};
