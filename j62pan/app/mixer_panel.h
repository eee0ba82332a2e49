// CMixerPanel: the panel's model of the device's mixer and its link to the device (the HID
// commands to the hardware mixer, the driver's settings copies, the mapped status block), with
// the connection sequences that connect, synchronise and release the device.
//
// The window side is reached through two small interfaces, so that this model does not depend
// on the window system: a CStripView per strip (its fader, level text, mute toggle and source
// indicator; the channel strip of the main window implements it) and CPanelHost (the main
// window's tray icon, timers, caption, stored position and the driver-event threads).
#pragma once

#include <windows.h>

#include "device_list.h"
#include "mixer_state.h"

// Timers of the main window.
#define IDT_POLL 0x8000
#define IDT_INITSYNC 0x9000
#define IDT_FIRMWARE 0xA000
#define IDT_RESEND 0xB000
#define IDT_METERS 0xC000

class CStripView {
public:
    virtual void SetFaderPosition(int left, int right) = 0; // SBM_SETPOS MAKELONG(left, right)
    virtual void SetLevelText(const WCHAR* text) = 0;       // WM_SETTEXT of the level text
    virtual void SetMuteCheck(int mute) = 0;                // BM_SETCHECK of the mute toggle
    virtual void SetSourceCheck(int source) = 0;            // BM_SETCHECK of the source indicator
    virtual bool HasSourceIndicator() const = 0;
    virtual int GetMuteCheck() = 0;
    virtual void Show(int cmdShow) = 0;
    // SBM_GETPOS of the fader: MAKELONG(left, right).
    virtual LONG GetFaderPosition() { return 0; }
    // CTLM_SETLEVEL to the strip's left and right meter (strips with meters).
    virtual void SetMeterLevels(int left, int right) {}

protected:
    ~CStripView() = default;
};

class CPanelHost {
public:
    virtual void AddTrayIcon() = 0;    // Shell_NotifyIconW(NIM_ADD)
    virtual void RemoveTrayIcon() = 0; // Shell_NotifyIconW(NIM_DELETE)
    virtual void ArmTimer(UINT id, UINT milliseconds) = 0;
    virtual void KillTimer(UINT id) = 0;
    virtual void SetCaption(const WCHAR* caption) = 0; // SetWindowTextW of the main window
    // The background and the block-diagram menu item for a product kind (HidProductKind).
    virtual void SetPresentation(int productKind) = 0;
    // The device was lost: the window's position and CurrentMixerState are stored.
    virtual void SaveStateAtLoss() = 0;
    // CurrentMixerState from the stored "Mixer" value; false (and the defaults) when none.
    virtual bool ReadStoredMixer() = 0;
    // CurrentMixerState written as the stored "Mixer" value.
    virtual void WriteStoredMixer() = 0;
    virtual void SetDisabledCaption() = 0; // "%s Disable" with the driver title
    virtual void StartEventThreads() = 0;
    virtual void StopEventThreads() = 0;

protected:
    ~CPanelHost() = default;
};

// The device's Windows endpoints (their volumes and mutes follow some strips).
#include "endpoint_table.h"

extern int HidConnected;
extern int FirmwareKnown;

// The level text of a fader position (at most 10 characters with the terminator).
void FormatLevelText(int kind, int position, WCHAR text[32]);

int RequestFirmwareVersion();
int ReadFirmwareVersion();

class CMixerPanel {
public:
    explicit CMixerPanel(CPanelHost* host);

    void SetStripView(int strip, CStripView* view) {
        if (strip >= 0 && strip < STRIP_COUNT) views[strip] = view;
    }

    // Hardware synchronisation.
    int SyncToHardware(int strip);
    void SyncAll();
    void ResendAll();

    // Connection sequences.
    int ConnectPoll();
    int InitialSync();
    // The menu command: hardware, driver (rate, buffer size, IRP number, meters), endpoints and
    // CurrentMixerState to their defaults. The connection-time form touches the mixer only.
    void FactoryDefault();
    void MixerFactoryDefault();

    // The main window's start (its WM_CREATE): the starting levels from the Windows endpoints
    // or the stored record, then the initial synchronisation, or factory defaults when neither
    // was found or the program was started with "/default" (whose defaults then become the
    // stored record, so that the next connection keeps them).
    void StartupSynchronise(int defaultAtStart);
    // The level meters and the Windows endpoint link.
    int ImportWindowsLevels(); // 0 when no endpoint was found
    void UpdateMeters();       // IDT_METERS
    void ClearMeters();
    void SetMetersEnabled(int mode);
    // WM_VSCROLL from strip s's fader at the position SBM_GETPOS gave.
    void OnFaderMoved(int strip, LONG position);
    // PNM_ENDPOINTVOLUME(pair, flow).
    void OnEndpointVolume(UINT pair, UINT flow);
    // 1 while a status block is mapped and it reports the meters on.
    int MetersEnabled();

    void CloseDevice();
    void ShowStrips();
    void ShowAllStrips(int cmdShow);

    // Driver settings.
    int SendSettings();
    int SetSampleRate(int rate);
    int SetIrpNumber(int n);
    int SetBufferSize(int samples);
    int ToggleRateLock();
    int GetSampleRate();
    int GetIrpNumber();
    int GetBufferSize();
    int GetRateLock();

    // Every read and write of the mapped status block: a field of it, or false when no block is
    // mapped or the driver already took it away (the access fails instead of faulting, and the
    // block counts as gone from then on).
    bool StatusRead(ULONG CTL_STATUS_BLOCK::*field, ULONG* value);
    bool StatusWrite(ULONG CTL_STATUS_BLOCK::*field, ULONG value);
    // Bytes of the block from an offset (the meters' peaks).
    bool StatusReadBytes(size_t offset, void* out, size_t size);
    bool StatusWriteBytes(size_t offset, const void* data, size_t size);

    int IsDragging() const { return dragging; }
    void SetDragging(int flag) { dragging = flag; }

    // Fields, in the order of the panel's design.
    int dragging;
    CStripView* views[STRIP_COUNT];
    BYTE initCommand[8];
    BYTE statusReport[8];
    DeviceList* devices;
    PCTL_STATUS_BLOCK statusBlock;
    ULONG64 mappingHandle;
    CTL_MIXER_SETTINGS asRead;
    CTL_MIXER_SETTINGS asSent;
    CEndpointTable* endpoints;

private:
    // One status read and acknowledgement; the flags byte, 0xFF when none was read.
    BYTE ReadStatus();
    // The driver's current settings into the as-sent copy with the panel's own edits kept
    // (the routes and the fields it is about to change), before a modify-and-send.
    void RefreshFromDriver();
    // Sends a strip's HID command(s); false when one did not reach the device.
    bool SendStripCommands(int strip);
    // Copies strip s of CurrentMixerState into SentMixerState.
    static void MarkSent(int strip);
    int SyncStrip(int strip, bool* sent);
    // The strip's controls as CChannelStrip::UpdatePosition sets them (screen only).
    void UpdatePosition(int strip, int left, int right, int mute);
    void SyncStripsAndMark(int first, int last);

public:
    CPanelHost* host() const { return host_; }

private:
    CPanelHost* host_;
    // Set once CurrentMixerState holds the running panel's levels (the start's or a
    // connection's): a later connection keeps them instead of reloading the stored record.
    bool levelsHeld_;
};

extern CMixerPanel* MixerPanelInstance;
