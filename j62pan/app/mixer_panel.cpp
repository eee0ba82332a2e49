// CMixerPanel's hardware synchronisation, driver settings and connection sequences.
#include "mixer_panel.h"

#include <stdio.h>
#include <string.h>

#include "hid_channel.h"
#include "hid_commands.h"
#include "panel_settings.h"
#include "status_block_access.h"

#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#endif

// Set and cleared by ConnectPoll as the device comes and goes; InitialSync and MixerFactoryDefault
// send nothing while it is 0.
int HidConnected = 0;
int FirmwareKnown = 0;
CMixerPanel* MixerPanelInstance = NULL;

namespace {

// One shared buffer: a command must be sent before the next one is built.
BYTE g_command[8];       // where the strip commands and the firmware request are built
BYTE g_firmwareReply[8]; // what ReadFirmwareVersion reads

} // namespace

// Two positions make one step of 1.5 dB. Position 20 on an input strip gives "+15.0dB", 46 on a
// monitor strip 12 - 8 × 1.5 = "0dB", and 43 on an output strip or MASTER "-15.0dB". A kind
// outside 0..7 leaves text untouched, so the caller's buffer must already hold something valid.
void FormatLevelText(int kind, int position, WCHAR text[32]) {
    if (kind < 0 || kind > 7) return;
    const int h = position / 2;
    double value;
    if (kind <= 1) value = h * 1.5;
    else if (kind <= 3) value = 12.0 - (31 - h) * 1.5;
    else value = (31 - h) * -1.5;
    char narrow[10]; // at most 10 characters with the terminator
    // The values are multiples of 1.5 and exact in a double, so the comparison is reliable. It
    // also catches the -0.0 that position 63 gives on an output strip, and the cast to int prints
    // it without a sign.
    if (value == 0.0) snprintf(narrow, sizeof(narrow), "%ddB", (int)value);
    else if (value > 0) snprintf(narrow, sizeof(narrow), "+%.1fdB", value);
    else snprintf(narrow, sizeof(narrow), "%.1fdB", value);
    size_t i = 0;
    for (; narrow[i]; ++i) text[i] = (WCHAR)(unsigned char)narrow[i];
    text[i] = 0;
}

int RequestFirmwareVersion() {
    BuildFirmwareRequest(g_command);
    return HidSendCommand(g_command);
}

int ReadFirmwareVersion() {
    int r = HidReadReport(g_firmwareReply);
    // Only a missing report is worth one more try, and that blocks the calling thread for two
    // seconds; any other failure gives 0 at once.
    if (r == HID_READ_NONE) {
        SleepEx(2000, FALSE);
        r = HidReadReport(g_firmwareReply);
    }
    return r == HID_READ_REPORT ? FirmwareVersionOf(g_firmwareReply) : 0;
}

CMixerPanel::CMixerPanel(CPanelHost* host) : host_(host), levelsHeld_(false) {
    dragging = 0;
    memset(views, 0, sizeof(views));
    memset(initCommand, 0, sizeof(initCommand));
    memset(statusReport, 0, sizeof(statusReport));
    devices = NULL;
    statusBlock = NULL;
    mappingHandle = 0;
    memset(&asRead, 0, sizeof(asRead));
    memset(&asSent, 0, sizeof(asSent));
    // Made once for the panel's life: CloseDevice only releases what the table holds, so the next
    // connection uses the same object.
    endpoints = new CEndpointTable;
}

// ---- hardware synchronisation -------------------------------------------------------------------

bool CMixerPanel::SendStripCommands(int s) {
    const StripState& master = CurrentMixerState.strips[STRIP_MASTER];
    if (s != STRIP_MASTER) {
        // A strip without a command has nothing that could fail, so it counts as sent.
        if (!BuildStripCommand(s, CurrentMixerState.strips[s], master, g_command)) return true;
        return HidSendCommand(g_command) != 0;
    }
    // MASTER has no command of its own: its level and mute go out with the output strips.
    bool all = true;
    // A failure does not stop the loop: the remaining outputs still get the new MASTER level. The
    // false result keeps MASTER unmarked, so all three go again at the next sync.
    for (int i = STRIP_OUTPUT12; i <= STRIP_OUTPUT56; ++i) {
        BuildStripCommand(i, CurrentMixerState.strips[i], master, g_command);
        if (!HidSendCommand(g_command)) all = false;
    }
    return all;
}

// Compares the strip with what was last sent, updates its controls and sends its command if level
// or mute differ. It does not mark the strip as sent; *sent tells the caller whether it may do so,
// and is also true when there was nothing to send. The screen shows the new values even if the
// command fails.
int CMixerPanel::SyncStrip(int s, bool* sent) {
    *sent = true;
    if (s < 0 || s >= STRIP_COUNT) return 0;
    const StripState& cur = CurrentMixerState.strips[s];
    const StripState& was = SentMixerState.strips[s];
    const bool mute = cur.mute != was.mute, left = cur.levelLeft != was.levelLeft,
               right = cur.levelRight != was.levelRight;
    CStripView* view = views[s];
    if (mute || left || right) {
        WCHAR text[32];
        if (left && view) {
            view->SetFaderPosition(cur.levelLeft, cur.levelRight);
            FormatLevelText(s, cur.levelLeft, text);
            view->SetLevelText(text);
        }
        // Runs after the left side, so when both levels changed the text ends up showing the right
        // one.
        if (right && view) {
            view->SetFaderPosition(cur.levelLeft, cur.levelRight);
            FormatLevelText(s, cur.levelRight, text);
            view->SetLevelText(text);
        }
        if (mute && view) view->SetMuteCheck(cur.mute);
        *sent = SendStripCommands(s);
    }
    // A source change only moves the indicator; the source comes from the hardware's status, so no
    // command goes out.
    if (cur.source != was.source && view && view->HasSourceIndicator()) view->SetSourceCheck(cur.source);
    return 1;
}

int CMixerPanel::SyncToHardware(int s) {
    bool sent;
    // The strip is left unmarked here: until MarkSent is called, the next sync finds the same
    // difference and sends it again.
    SyncStrip(s, &sent);
    return sent ? 1 : 0;
}

void CMixerPanel::MarkSent(int s) { SentMixerState.strips[s] = CurrentMixerState.strips[s]; }

void CMixerPanel::SyncStripsAndMark(int first, int last) {
    // SyncStrip fills the entries from first to last, and only those are read below.
    bool sent[STRIP_COUNT];
    for (int s = first; s <= last; ++s) SyncStrip(s, &sent[s]);
    // Only what reached the device counts as sent; a strip whose command failed goes again.
    for (int s = first; s <= last; ++s)
        if (sent[s]) MarkSent(s);
    // The wheel step has no command that could fail, so it is taken over in any case.
    SentMixerState.wheelStep = CurrentMixerState.wheelStep;
}

void CMixerPanel::SyncAll() { SyncStripsAndMark(0, STRIP_COUNT - 1); }

void CMixerPanel::ResendAll() {
    MarkAllUnsent(false);
    bool sent[STRIP_COUNT];
    for (int s = 0; s < STRIP_COUNT; ++s) {
        SyncStrip(s, &sent[s]);
        // Spaces the strips' commands 3 ms apart, since here all strips may go out in one burst.
        SleepEx(3, FALSE);
    }
    for (int s = 0; s < STRIP_COUNT; ++s)
        if (sent[s]) MarkSent(s);
    SentMixerState.wheelStep = CurrentMixerState.wheelStep;
}

// ---- driver settings ----------------------------------------------------------------------------

void CMixerPanel::RefreshFromDriver() {
    if (!devices) return;
    CTL_MIXER_SETTINGS fresh;
    memset(&fresh, 0, sizeof(fresh));
    if (!devices->GetSettings(&fresh)) return;
    // The routes are the panel's own edit (the routing window works on this copy).
    memcpy(fresh.Routes, asSent.Routes, sizeof(fresh.Routes));
    asSent = fresh;
}

int CMixerPanel::SendSettings() {
    if (!devices) return 0;
    RefreshFromDriver();
    devices->SetSettings(&asSent);
    return 1;
}

int CMixerPanel::SetSampleRate(int rate) {
    if (!devices) return 0;
    RefreshFromDriver();
    asSent.SampleRate = (ULONG)rate;
    devices->LoadSettings(&asSent);
    // Brings asRead up to date as well, so that ConnectPoll does not take the panel's own rate
    // change for one made elsewhere.
    asRead = asSent;
    return 1;
}

int CMixerPanel::SetIrpNumber(int n) {
    if (!devices) {
        // Without a device the number is only noted in asSent, and 0 says that nothing was sent.
        asSent.IrpNumber = (ULONG)n;
        return 0;
    }
    RefreshFromDriver();
    asSent.IrpNumber = (ULONG)n;
    devices->SetSettings(&asSent);
    return 1;
}

int CMixerPanel::SetBufferSize(int samples) {
    if (!devices) return 0;
    if (!devices->SetBufferSize((ULONG)samples, 1)) return 0; // refused: nothing changes here
    // Both copies take the size only after the driver accepted it.
    asSent.BufferSize = asRead.BufferSize = (ULONG)samples;
    return 1;
}

int CMixerPanel::ToggleRateLock() {
    if (!devices) return 0;
    RefreshFromDriver();
    // Toggles the value just read from the driver, not the one the panel last knew.
    asSent.RateLock = asSent.RateLock == 0 ? 1 : 0;
    devices->SetSettings(&asSent);
    asRead = asSent;
    return 1;
}

// ---- the mapped status block ------------------------------------------------------------------

bool CMixerPanel::StatusReadBytes(size_t offset, void* out, size_t size) {
    // The bounds test keeps an access inside the mapped block. After a failed access the pointer
    // is NULL, so later calls return false here without touching the old address.
    if (!statusBlock || offset + size > sizeof(CTL_STATUS_BLOCK)) return false;
    if (StatusBlockRead(statusBlock, offset, out, size)) return true;
    statusBlock = NULL; // the driver removed the mapping
    return false;
}

bool CMixerPanel::StatusWriteBytes(size_t offset, const void* data, size_t size) {
    if (!statusBlock || offset + size > sizeof(CTL_STATUS_BLOCK)) return false;
    if (StatusBlockWrite(statusBlock, offset, data, size)) return true;
    statusBlock = NULL;
    return false;
}

namespace {
// Turns a pointer to member into a byte offset by measuring it in a zeroed dummy block, because
// the accessor works with offsets and offsetof needs the member's name.
size_t OffsetOf(ULONG CTL_STATUS_BLOCK::*field) {
    static const CTL_STATUS_BLOCK probe = {};
    return (size_t)(reinterpret_cast<const BYTE*>(&(probe.*field)) - reinterpret_cast<const BYTE*>(&probe));
}
} // namespace

bool CMixerPanel::StatusRead(ULONG CTL_STATUS_BLOCK::*field, ULONG* value) {
    return StatusReadBytes(OffsetOf(field), value, sizeof(ULONG));
}

bool CMixerPanel::StatusWrite(ULONG CTL_STATUS_BLOCK::*field, ULONG value) {
    return StatusWriteBytes(OffsetOf(field), &value, sizeof(ULONG));
}

int CMixerPanel::GetSampleRate() {
    ULONG rate;
    // The block holds the driver's live value; when it cannot be read, the last known rate in
    // asRead is returned.
    if (StatusRead(&CTL_STATUS_BLOCK::SampleRate, &rate) && rate != asRead.SampleRate)
        asRead.SampleRate = asSent.SampleRate = rate;
    return (int)asRead.SampleRate;
}

int CMixerPanel::GetIrpNumber() {
    ULONG n;
    if (StatusRead(&CTL_STATUS_BLOCK::IrpNumber, &n) && n != asRead.IrpNumber) asRead.IrpNumber = asSent.IrpNumber = n;
    return (int)asRead.IrpNumber;
}

int CMixerPanel::GetBufferSize() {
    if (!devices) return 0;
    // Asks the driver directly rather than the status block, and both copies follow the answer.
    const ULONG size = devices->GetBufferSize();
    asRead.BufferSize = asSent.BufferSize = size;
    return (int)size;
}

int CMixerPanel::MetersEnabled() {
    ULONG on = 0;
    // Without a readable block the meters count as off.
    return StatusRead(&CTL_STATUS_BLOCK::MetersEnabled, &on) && on ? 1 : 0;
}

int CMixerPanel::GetRateLock() { return asSent.RateLock != 0 ? 1 : 0; }

void CMixerPanel::CloseDevice() {
    if (devices) {
        // The mapping is given up while the device is still open; closing and deleting come after
        // it. With no device open the whole part is skipped, so a second call does no harm.
        devices->MapStatusBlock(0, &mappingHandle, &statusBlock);
        devices->OnClosing();
        devices->CloseDevices();
        endpoints->Release();
        delete devices;
    }
    devices = NULL;
    mappingHandle = 0;
    statusBlock = NULL;
}

void CMixerPanel::ShowStrips() {
    ULONG rate;
    // If the rate cannot be read, the strips stay shown or hidden as they are.
    if (!StatusRead(&CTL_STATUS_BLOCK::SampleRate, &rate)) return;
    for (int s = 0; s < STRIP_COUNT; ++s)
        if (views[s]) views[s]->Show(s == STRIP_OUTPUT56 && rate == 48000 ? SW_HIDE : SW_SHOWNORMAL);
}

void CMixerPanel::ShowAllStrips(int cmdShow) {
    for (int s = 0; s < STRIP_COUNT; ++s)
        if (views[s]) views[s]->Show(cmdShow);
}

// ---- connection sequences -----------------------------------------------------------------------

BYTE CMixerPanel::ReadStatus() {
    // When no report was read, no acknowledgement is sent either, and the result is the same 0xFF
    // a report may carry itself.
    if (HidReadReport(statusReport) != HID_READ_REPORT) return HID_STATUS_NONE;
    const BYTE flags = statusReport[7];
    // The acknowledgement is the report itself with b0 replaced, so it is built in the same
    // buffer.
    BuildStatusAck(statusReport);
    SleepEx(2, FALSE);
    HidSendCommand(statusReport);
    return flags;
}

// One poll step: notices arrival and loss, and while connected carries over what the hardware or
// another program changed. It returns 1 only from the poll that completes a new connection; a
// loss, a failed connection and an ordinary poll all give 0.
int CMixerPanel::ConnectPoll() {
    const BYTE f = ReadStatus();
    // A missing status alone does not mean the device is gone: it counts as present if it can
    // still be opened.
    const int present = f != HID_STATUS_NONE ? 1 : (HidOpenDevice() ? 1 : 0);
    if (present != HidConnected) {
        if (present) {
            // What a previous connection still holds (an arrival the poll did not see go) is
            // let go before the device is opened again.
            host_->StopEventThreads();
            CloseDevice();
            HidConnected = 1;
            devices = new DeviceList;
            if (!devices->EnsureOpen()) {
                delete devices;
                devices = NULL;
                // Back to 0, so the next poll sees an arrival again and retries the connection.
                HidConnected = 0;
                return 0;
            }
            // The driver's connection is the J62 whose HID interface the channel has open; with
            // several J62s and no way to tell which is which, nothing is connected.
            int interfaces = 0;
            const int position = HidDeviceInterfaceIndex(&GUID_CONTROL_INTERFACE, &interfaces);
            if (position >= 0 && interfaces == devices->Count) {
                // The two lists are taken to run in opposite order: with three devices, position 0
                // in the HID list selects index 2.
                devices->Select(devices->Count - 1 - position);
            } else if (devices->Count == 1) {
                devices->Select(0);
            } else {
                devices->CloseDevices();
                delete devices;
                devices = NULL;
                HidConnected = 0;
                return 0;
            }
            devices->OnOpened(devices->Count);
            devices->MapStatusBlock(1, &mappingHandle, &statusBlock);
            devices->GetSettings(&asSent);
            // The starting point for later polls, which compare the status block with asRead to
            // find outside changes.
            asRead = asSent;
            host_->AddTrayIcon();
            host_->ArmTimer(IDT_METERS, 125);
            // The HID channel stays with this J62 for the whole connection.
            HidBindToOpenDevice();
            // Filling with 0xFF gives values no real strip has, so each strip differs and the next
            // sync sends it.
            memset(&SentMixerState, 0xFF, sizeof(SentMixerState));
            // The levels the running panel holds (what the user set since the start, whether or
            // not it could be stored) are kept; only a panel without levels of its own yet
            // takes the stored record. The Windows levels replace either where they exist.
            const bool held = levelsHeld_;
            if (!held) {
                SetMixerDefaults();
                host_->ReadStoredMixer();
            }
            // If the Windows levels could not be imported, the record is read again over fresh
            // defaults, and this time its result decides whether the factory values are needed.
            if (!ImportWindowsLevels() && !held) {
                SetMixerDefaults();
                // Neither Windows levels nor a stored record: the mixer takes its defaults; the
                // driver's rate, buffer size and transfers stay as another program set them.
                if (!host_->ReadStoredMixer()) MixerFactoryDefault();
            }
            levelsHeld_ = true;
            host_->StartEventThreads();
            return 1;
        }
        // The flag falls first, then the state is saved. The threads are stopped before
        // CloseDevice deletes the device list and releases the endpoints, the same order as at an
        // arrival.
        HidConnected = 0;
        HidUnbind(); // the next connection may be another J62
        host_->SaveStateAtLoss();
        // A loss the removal notice did not report ends this connection's threads too.
        host_->StopEventThreads();
        CloseDevice();
        host_->SetDisabledCaption();
        host_->RemoveTrayIcon();
        ShowAllStrips(SW_HIDE);
        FirmwareKnown = 0;
        return 0;
    }
    // A device that is present but gave no status (0xFF) goes on: DecodeStatusFlags then changes
    // nothing, while the status block is still checked.
    if (!present || f == HID_STATUS_UNUSABLE) return 0;
    DecodeStatusFlags(f, &CurrentMixerState);
    ULONG value;
    // A rate differing from asRead was set outside the panel. Both copies take it, so the next
    // poll finds no difference and a later send does not put the old rate back.
    if (StatusRead(&CTL_STATUS_BLOCK::SampleRate, &value) && value != asRead.SampleRate) {
        asRead.SampleRate = asSent.SampleRate = value;
        SyncAll();
    }
    if (StatusRead(&CTL_STATUS_BLOCK::IrpNumber, &value) && value != asRead.IrpNumber) {
        asRead.IrpNumber = asSent.IrpNumber = value;
        SyncAll();
    }
    if (StatusRead(&CTL_STATUS_BLOCK::ResyncRequest, &value) && value) {
        ResendAll();
        // Cleared only after the strips have gone out again; otherwise the next poll would repeat
        // the whole resend.
        StatusWrite(&CTL_STATUS_BLOCK::ResyncRequest, 0);
        host_->ArmTimer(IDT_RESEND, 1000);
    }
    // DecodeStatusFlags wrote only to the current state, so a new source shows up here as a
    // difference, and SyncAll moves the indicator and marks it.
    if (CurrentMixerState.strips[STRIP_INPUT12].source != SentMixerState.strips[STRIP_INPUT12].source ||
        CurrentMixerState.strips[STRIP_INPUT34].source != SentMixerState.strips[STRIP_INPUT34].source)
        SyncAll();
    return 0;
}

// Brings a connected device to the panel's state: INIT first, then monitors, outputs and MASTER,
// and the inputs only once the status has told their sources. The result says that a device was
// connected, not that each command arrived; strips that failed stay unmarked for the next sync.
int CMixerPanel::InitialSync() {
    dragging = 0;
    if (!HidConnected) return 0;
    // Every attempt starts from nothing sent, so a retry after a failed one sends everything.
    memset(&SentMixerState, 0xFF, sizeof(SentMixerState));
    BuildInitCommand(initCommand);
    HidSendCommand(initCommand);
    HidReadReport(statusReport); // the reply to INIT, ignored
    bool sent[STRIP_COUNT];
    for (int s = STRIP_MONITOR12; s <= STRIP_MASTER; ++s) SyncStrip(s, &sent[s]);
    const BYTE f = ReadStatus();
    // Leaves before anything is marked, so the next sync sends all strips again. The sent entries
    // of the two inputs are not filled yet at this point and must not be read.
    if (f == HID_STATUS_UNUSABLE) return 1;
    DecodeStatusFlags(f, &CurrentMixerState);
    SyncStrip(STRIP_INPUT12, &sent[STRIP_INPUT12]);
    SyncStrip(STRIP_INPUT34, &sent[STRIP_INPUT34]);
    for (int s = 0; s < STRIP_COUNT; ++s)
        if (sent[s]) MarkSent(s);
    SentMixerState.wheelStep = CurrentMixerState.wheelStep;
    return 1;
}

void CMixerPanel::MixerFactoryDefault() {
    memset(&SentMixerState, 0xFF, sizeof(SentMixerState));
    SetMixerDefaults();
    if (endpoints) {
        for (int p = 0; p < 4; ++p) {
            // Only pairs 0 and 1 have a capture endpoint; the render side is set for all four.
            if (p < 2) {
                endpoints->SetVolume(1, p, 0.0f, 0.0f);
                endpoints->SetMute(1, p, 0);
            }
            endpoints->SetVolume(0, p, 63.0f, 63.0f);
            endpoints->SetMute(0, p, 0);
        }
    }
    dragging = 0;
    // Without a device the defaults still stand in the current state and have been passed to the
    // Windows endpoints; only the hardware part is left out.
    if (!HidConnected) return;
    BuildInitCommand(initCommand);
    HidSendCommand(initCommand);
    HidReadReport(statusReport);
    bool sent[STRIP_COUNT];
    // Same order as in InitialSync: the inputs wait for the status, and an unusable one leaves all
    // strips unmarked.
    for (int s = STRIP_MONITOR12; s <= STRIP_MASTER; ++s) SyncStrip(s, &sent[s]);
    const BYTE f = ReadStatus();
    if (f == HID_STATUS_UNUSABLE) return;
    DecodeStatusFlags(f, &CurrentMixerState);
    SyncStrip(STRIP_INPUT12, &sent[STRIP_INPUT12]);
    SyncStrip(STRIP_INPUT34, &sent[STRIP_INPUT34]);
    for (int s = 0; s < STRIP_COUNT; ++s)
        if (sent[s]) MarkSent(s);
    SentMixerState.wheelStep = CurrentMixerState.wheelStep;
}

void CMixerPanel::StartupSynchronise(int defaultAtStart) {
    // From here on the panel has levels of its own, so a later connection in ConnectPoll keeps
    // them instead of reading the stored record.
    levelsHeld_ = true;
    memset(&SentMixerState, 0xFF, sizeof(SentMixerState));
    SetMixerDefaults();
    // The stored record is read only when the Windows levels could not be imported.
    bool synchronise = ImportWindowsLevels() ? true : host_->ReadStoredMixer();
    // The request for defaults wins over whatever was just imported or read; FactoryDefault then
    // replaces those levels.
    if (defaultAtStart) synchronise = false;
    if (synchronise) {
        InitialSync();
        return;
    }
    FactoryDefault();
    if (defaultAtStart) host_->WriteStoredMixer();
}

void CMixerPanel::FactoryDefault() {
    MixerFactoryDefault();
    if (devices) {
        // Read first, so that driver settings without a default here keep their present values.
        RefreshFromDriver();
        asSent.SampleRate = 44100;
        devices->LoadSettings(&asSent);
        asRead = asSent;
        // The size is noted only if the driver accepts it; a refusal leaves both copies at the old
        // size.
        if (devices->SetBufferSize(256, 1)) asSent.BufferSize = asRead.BufferSize = 256;
    }
    // Noted even without a device, while the sending needs one.
    asSent.IrpNumber = 5;
    if (devices) devices->SetSettings(&asSent);
    if (statusBlock) SetMetersEnabled(0); // through the status block accessor
}
