#include "panel_timers.h"

#include "hid_channel.h"
#include "panel_start.h"

#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif

void PanelOnTimer(CMixerPanel* panel, UINT id) {
    CPanelHost* host = panel->host();
    switch (id) {
    case IDT_POLL:
        host->KillTimer(IDT_POLL);
        // (the menu check marks are refreshed here, then ShowStrips)
        panel->ShowStrips();
        if (panel->ConnectPoll()) host->ArmTimer(IDT_INITSYNC, 3000);
        else host->ArmTimer(IDT_POLL, 1000);
        break;
    case IDT_INITSYNC: {
        host->KillTimer(IDT_INITSYNC);
        if (!panel->InitialSync()) {
            // Not connected (the device went, or an arrival found its HID interface missing):
            // the poll connects it again when it is back.
            host->ArmTimer(IDT_POLL, 1000);
            break;
        }
        // The product is that of the open channel; with the channel closed (a write failed)
        // the poll's presence test tells whether the J62 is still there. A loss hands back to
        // the poll, else the synchronisation is tried again.
        const int kind = HidIsOpen() ? HidProductKindOf(HidGetProductId()) : PRODUCT_UNKNOWN;
        if (kind == PRODUCT_UNKNOWN) {
            panel->ConnectPoll();
            host->ArmTimer(HidConnected ? IDT_INITSYNC : IDT_POLL, HidConnected ? 3000 : 1000);
            break;
        }
        host->SetPresentation(kind);
        RequestFirmwareVersion();
        host->ArmTimer(IDT_FIRMWARE, 2000);
        break;
    }
    case IDT_FIRMWARE: {
        host->KillTimer(IDT_FIRMWARE);
        const int v = ReadFirmwareVersion();
        host->AddTrayIcon();
        FirmwareKnown = v != 0;
        DriverVersionTitle(GUID_CONTROL_INTERFACE);
        WCHAR caption[100];
        FormatFirmwareCaption(WindowTitle, v, caption);
        host->SetCaption(caption);
        panel->ShowAllStrips(SW_SHOWNORMAL);
        host->ArmTimer(IDT_POLL, 1000);
        break;
    }
    case IDT_RESEND:
        host->KillTimer(IDT_RESEND);
        panel->ResendAll();
        break;
    case IDT_METERS:
        panel->UpdateMeters();
        break;
    default:
        break;
    }
}

void PanelOnInterfaceChange(CMixerPanel* panel, bool arrival) {
    CPanelHost* host = panel->host();
    if (arrival) {
        // The next poll always sees a change: an open HID interface connects as a new device,
        // a missing one is a loss.
        HidConnected = HidOpenDevice() ? 0 : 1;
        panel->ClearMeters();
        if (panel->endpoints->Discover()) panel->endpoints->RegisterCallbacks();
        panel->ConnectPoll();
        return;
    }
    // The connection's threads end with it, whatever HidConnected says.
    host->StopEventThreads();
    host->KillTimer(IDT_RESEND);
    panel->ClearMeters();
}
