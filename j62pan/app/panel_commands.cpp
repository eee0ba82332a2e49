/*
 * Carries out the main window's menu and mute commands and keeps the menu's check marks in step
 * with them. OnWindowCommand takes the ids that work without a device; OnCommand takes the rest
 * and, apart from opening the Windows sound panel, does nothing until a device is connected. A
 * settings command changes the panel model or CurrentMixerState, then calls an Update function,
 * which clears its group of check marks and sets the one matching the value now in force.
 * OnCommand ends with SyncAll, so mixer changes reach the hardware.
 */
#include "panel_commands.h"

#include <shellapi.h>
#include <string.h>

#include "channel_strip.h"
#include "panel_settings.h"
#include "panel_start.h"
#include "panel_window.h"
#include "resource.h"
#include "toolkit.h"
#include "wnd_base.h"

namespace {

struct Latency {
    int id, samples;
};
// Searched both ways: OnCommand turns an id into a sample count, UpdateLatencyMenu turns the
// current count back into an id. A size without a row here leaves the whole group unchecked.
const Latency kLatencies[] = {{IDM_LATENCY_48, 48},   {IDM_LATENCY_64, 64},   {IDM_LATENCY_96, 96},
                              {IDM_LATENCY_128, 128}, {IDM_LATENCY_144, 144}, {IDM_LATENCY_192, 192},
                              {IDM_LATENCY_240, 240}, {IDM_LATENCY_256, 256}, {IDM_LATENCY_288, 288},
                              {IDM_LATENCY_512, 512}};
// Parallel to kWheelSteps. OnCommand indexes the steps with id - IDM_WHEEL_STEP1, so the four ids
// must be consecutive and in this order: IDM_WHEEL_STEP4 gives index 2 and step 4.
const int kWheelIds[4] = {IDM_WHEEL_STEP1, IDM_WHEEL_STEP2, IDM_WHEEL_STEP4, IDM_WHEEL_STEP8};
const int kWheelSteps[4] = {1, 2, 4, 8};

const WCHAR kWebAddress[] = _CRT_WIDE("https://www.qvd-audio.example/");

void Check(HWND window, int id, bool on) {
    HMENU menu = GetMenu(window);
    if (menu) CheckMenuItem(menu, (UINT)id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// The mute toggle of strip s: the new mute is the opposite of what the strip shows.
void ToggleMute(CMixerPanel* panel, int s) {
    const int mute = CurrentMixerState.strips[s].mute ? 0 : 1;
    CurrentMixerState.strips[s].mute = mute;
    int done = 0;
    // Output strips use flow 0 with the pair counted from STRIP_OUTPUT12; input strips use flow 1
    // with the strip index as the pair. For the strips in between done stays 0, so their mute goes
    // through the driver.
    if (s >= STRIP_OUTPUT12) done = panel->endpoints->SetMute(0, s - STRIP_OUTPUT12, mute);
    else if (s <= STRIP_INPUT34) done = panel->endpoints->SetMute(1, s, mute);
    if (done || !panel->devices) return;
    // SetSettings takes the whole record, so the driver's current one is fetched first and one
    // Mute field changed; an old asSent would carry outdated values for the other fields.
    panel->devices->GetSettings(&panel->asSent);
    panel->asSent.Strips[s].Mute = mute;
    panel->devices->SetSettings(&panel->asSent);
}

} // namespace

bool OnWindowCommand(HWND window, int id) {
    switch (id) {
    case IDM_CLOSE_WINDOW:
        ShowWindow(window, SW_HIDE);
        SaveSettings(window);
        return true;
    case IDM_EXIT:
        SaveSettings(window);
        ShowWindow(window, SW_HIDE);
        return true;
    case IDM_ALWAYS_ON_TOP:
        AlwaysOnTop = !AlwaysOnTop;
        // SWP_NOMOVE and SWP_NOSIZE make the four zeros ignored, so only the stacking order
        // changes.
        SetWindowPos(window, AlwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        Check(window, IDM_ALWAYS_ON_TOP, AlwaysOnTop != 0);
        return true;
    case IDM_ABOUT:
        DialogBoxParamW(PanelInstance, MAKEINTRESOURCEW(IDD_ABOUT), window, AboutDlgProc, 0);
        return true;
    case IDM_BLOCK_DIAGRAM: {
        WCHAR path[300];
        const UINT n = GetWindowModuleFileNameW(window, path, 300);
        // A length of 300 or more would mean a cut-off path, so nothing is started.
        if (n == 0 || n >= 300) return true;
        UINT folder = 0;
        // Leaves folder just past the last backslash: for "C:\Pan\a.exe" it is 7, which keeps
        // "C:\Pan\". Without a backslash it stays 0 and the bare program name is used.
        for (UINT i = 0; i < n; ++i)
            if (path[i] == '\\') folder = i + 1;
        static const WCHAR kProgram[] = _CRT_WIDE("J62Block.exe");
        WCHAR program[300 + 16];
        memcpy(program, path, folder * sizeof(WCHAR));
        // sizeof counts the terminator too, so this copy also ends the string; the 16 extra
        // characters in program leave room for the 13 copied here.
        memcpy(program + folder, kProgram, sizeof(kProgram));
        ShellExecuteW(NULL, NULL, program, NULL, NULL, SW_SHOWNORMAL);
        return true;
    }
    default:
        return false;
    }
}

LRESULT OnCommand(HWND window, int id, HWND) {
    // Handled ahead of the connection test because the sound panel is useful without the device.
    if (id == IDM_WINDOWS_AUDIO) {
        WinExec("rundll32.exe shell32.dll,Control_RunDLL mmsys.cpl", SW_SHOWNORMAL);
        return 0;
    }
    CMixerPanel* panel = MixerPanelInstance;
    if (!HidConnected || !panel) return 0;
    if (id == IDC_NROUTE_WND || id == IDC_NROUTE_WND_RESET) {
        panel->SendSettings();
    } else if (id == IDM_FACTORY_DEFAULT) {
        panel->FactoryDefault();
        UpdateWheelMenu(window);
        panel->SetMetersEnabled(0);
        UpdateMeterMenu(window);
        panel->ClearMeters();
    } else if (id == IDM_NROUTE) {
        HWND routing = RoutingWindow();
        if (routing) ShowWindow(routing, IsWindowVisible(routing) ? SW_HIDE : SW_SHOW);
    } else if (id == IDM_RATE_44100 || id == IDM_RATE_48000) {
        panel->SetSampleRate(id == IDM_RATE_44100 ? 44100 : 48000);
        UpdateSampleRateMenu(window);
    } else if (id >= IDM_BUFFERS_2 && id <= IDM_BUFFERS_9) {
        // The buffer count is the id's distance from 40016, so 40018 means 2.
        // UpdateBufferNumberMenu adds the same base back; the two must change together.
        panel->SetIrpNumber(id - 40016);
        UpdateBufferNumberMenu(window);
    } else if (id == IDM_RATE_LOCK) {
        panel->ToggleRateLock();
        UpdateMenu40034(window);
    } else if (id == IDM_LEVEL_METER) {
        panel->ClearMeters();
        panel->SetMetersEnabled(2);
        UpdateMeterMenu(window);
    } else if (id >= IDM_WHEEL_STEP1 && id <= IDM_WHEEL_STEP8) {
        const int step = kWheelSteps[id - IDM_WHEEL_STEP1];
        if (step != CurrentMixerState.wheelStep) {
            CurrentMixerState.wheelStep = step;
            UpdateWheelMenu(window);
        }
    } else if ((id & 0xFF00) == IDC_MUTE && (id & 0xFF) < STRIP_COUNT) {
        // A mute toggle's id carries its strip index in the low byte, and the test above keeps
        // that index inside the strips array.
        ToggleMute(panel, id & 0xFF);
    } else {
        for (const Latency& l : kLatencies)
            if (l.id == id) {
                if (!panel->SetBufferSize(l.samples)) {
                    WCHAR text[100], shown[100], caption[100];
                    if (LoadStringW(PanelInstance, 6, text, 100) <= 0) text[0] = 0;
                    if (LoadStringW(PanelInstance, 4, caption, 100) <= 0) caption[0] = 0;
                    memcpy(shown, text, sizeof(shown)); // "%s" of the text
                    MessageBoxW(window, shown, caption, MB_ICONERROR);
                }
                // Runs after a refusal as well: the mark is taken from GetBufferSize, so it shows
                // the size in use and not the one asked for.
                UpdateLatencyMenu(window);
            }
    }
    // Reached by every id that passes the connection test, even one no branch recognised.
    panel->SyncAll();
    return 0;
}

void UpdateWheelMenu(HWND window) {
    for (int i = 0; i < 4; ++i) Check(window, kWheelIds[i], false);
    for (int i = 0; i < 4; ++i)
        if (CurrentMixerState.wheelStep == kWheelSteps[i]) Check(window, kWheelIds[i], true);
    // Passes the step on to the wheel handling, so changing CurrentMixerState.wheelStep has no
    // effect there until this function runs.
    SetWheelStep(CurrentMixerState.wheelStep);
}

void UpdateLatencyMenu(HWND window) {
    for (const Latency& l : kLatencies) Check(window, l.id, false);
    // Without a panel the size is 0, which matches no row, so the group is left unchecked.
    const int size = MixerPanelInstance ? MixerPanelInstance->GetBufferSize() : 0;
    for (const Latency& l : kLatencies)
        if (l.samples == size) Check(window, l.id, true);
}

void UpdateSampleRateMenu(HWND window) {
    Check(window, IDM_RATE_44100, false);
    Check(window, IDM_RATE_48000, false);
    if (!MixerPanelInstance) return;
    const int rate = MixerPanelInstance->GetSampleRate();
    if (rate == 44100) Check(window, IDM_RATE_44100, true);
    if (rate == 48000) Check(window, IDM_RATE_48000, true);
    MixerPanelInstance->ShowStrips();
}

void UpdateBufferNumberMenu(HWND window) {
    for (int id = IDM_BUFFERS_2; id <= IDM_BUFFERS_9; ++id) Check(window, id, false);
    const int n = MixerPanelInstance ? MixerPanelInstance->GetIrpNumber() : 0;
    if (n >= 2 && n <= 9) Check(window, 40016 + n, true);
}

void UpdateMenu40034(HWND window) {
    Check(window, IDM_RATE_LOCK, false);
    if (MixerPanelInstance && MixerPanelInstance->GetRateLock()) Check(window, IDM_RATE_LOCK, true);
}

void UpdateMeterMenu(HWND window) {
    Check(window, IDM_LEVEL_METER, false);
    if (MixerPanelInstance && MixerPanelInstance->MetersEnabled()) Check(window, IDM_LEVEL_METER, true);
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        CCtrlLinkBtn* link = new CCtrlLinkBtn;
        if (!link->CreateWithText(PanelInstance, dialog, IDC_ABOUT_LINK, 87, 80, 164, 24, kWebAddress, 0)) {
            delete link;
            link = NULL;
        }
        // The dialog owns the link control through its user data; NULL is stored when creation
        // failed, and the delete in WM_DESTROY accepts that.
        SetWindowLongPtrW(dialog, GWLP_USERDATA, (LONG_PTR)link);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == 0) return FALSE;
        if (id == IDOK || id == IDCANCEL) {
            EndDialog(dialog, id);
            return TRUE;
        }
        if (id == IDC_ABOUT_LINK && HIWORD(wParam) == BN_CLICKED)
            ShellExecuteW(NULL, _CRT_WIDE("open"), kWebAddress, NULL, NULL, SW_SHOWDEFAULT);
        return FALSE;
    }
    case WM_DESTROY: {
        CCtrlLinkBtn* link = reinterpret_cast<CCtrlLinkBtn*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
        SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
        delete link;
        return FALSE;
    }
    default:
        return FALSE;
    }
}
