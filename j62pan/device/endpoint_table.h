// The panel's link to the Windows audio endpoints of the device: CEndpointTable finds the
// endpoints of the adapter's subdevice pairs through Core Audio by the endpoint match rule, reads
// and sets their channel levels and mutes, and registers a CAudioEndpointVolumeCallback on each,
// which posts PNM_ENDPOINTVOLUME to the main window when Windows changes a volume or mute.
// Everything runs on the panel's UI thread except OnNotify (Windows' notification thread).
#pragma once

#include <windows.h>

#include <endpointvolume.h>
#include <mmdeviceapi.h>

// Private message of the main window: wParam = endpoint pair 0..3, lParam = flow (0 render,
// 1 capture).
#define PNM_ENDPOINTVOLUME 0x3D1

#define ENDPOINT_FLOWS 2 // 0 render (eRender), 1 capture (eCapture)
#define ENDPOINT_PAIRS 4 // the Sno of the subdevice pair

// The patterns of the match rule, built once at start (InitDevicePatternString,
// InitMixerPatternString): the child device's instance path as it appears in a device interface
// path ("qvd#j62_01") and the lower-case start of the topology subdevice names ("qvd_mixer").
extern WCHAR DeviceIdPattern[32];
extern WCHAR MixerIdPattern[32];
void InitDevicePatternString();
void InitMixerPatternString();

// The panel's main window; the callbacks post only while it is set (Part of the shell).
extern HWND MainWindow;

class CAudioEndpointVolumeCallback final : public IAudioEndpointVolumeCallback {
public:
    CAudioEndpointVolumeCallback(int pair, int flow);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override;

    LONG References;
    int Pair;
    int Flow;
};

// Whether an endpoint's connected device id names one of the device's topology filters; its
// pair number N - 1 in *pair when the id's last character is the digit N (1..4).
BOOL MatchEndpointId(const WCHAR* connectedId, UINT* pair);

class CEndpointTable {
public:
    CEndpointTable();

    BOOL Discover();
    BOOL RegisterCallbacks();
    BOOL GetVolume(UINT flow, UINT pair, float* leftDb, float* rightDb);
    BOOL GetMute(UINT flow, UINT pair, BOOL* mute);
    BOOL SetVolume(UINT flow, UINT pair, float leftDb, float rightDb);
    BOOL SetMute(UINT flow, UINT pair, BOOL mute);
    BOOL Release();
    BOOL Clear();

    IMMDevice* Devices[ENDPOINT_FLOWS][ENDPOINT_PAIRS];
    IAudioEndpointVolume* Volumes[ENDPOINT_FLOWS][ENDPOINT_PAIRS];
    CAudioEndpointVolumeCallback* Callbacks[ENDPOINT_FLOWS][ENDPOINT_PAIRS];

private:
    // A fresh endpoint volume of a filled slot, to be released by the caller; null when the
    // slot is empty or out of range, or the activation failed.
    IAudioEndpointVolume* ActivateVolume(UINT flow, UINT pair);
};
