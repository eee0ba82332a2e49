// The main window's side of the mixer panel (CPanelHost) and the strips' construction.
#include "channel_strip.h"
#include "panel_events.h"
#include "panel_settings.h"
#include "panel_start.h"
#include "panel_window.h"
#include "hid_channel.h"
#include "resource.h"
#include "toolkit.h"
#include "nroute_window.h"


// Stores the window's top-left corner with the current mixer record. If the rectangle can't be
// read, 0/0 is stored. A minimised window reports coordinates far below zero, which
// ChooseWindowCoordinate rejects at the next start, so the panel is centred then.
void SaveSettings(HWND window) {
    RECT r;
    if (!GetWindowRect(window, &r)) r.left = r.top = 0;
    SaveSettingsAt(r.left, r.top);
}

namespace {

class CMainWindowHost : public CPanelHost {
public:
    void AddTrayIcon() override { Shell_NotifyIconW(NIM_ADD, &TrayIconData); }
    void RemoveTrayIcon() override { Shell_NotifyIconW(NIM_DELETE, &TrayIconData); }
    // Without a callback the timer arrives as WM_TIMER in MainWndProc, which passes it to
    // PanelOnTimer. Arming an id that is still running restarts its period instead of adding a
    // second timer.
    void ArmTimer(UINT id, UINT milliseconds) override { SetTimer(MainWindow, id, milliseconds, NULL); }
    // The leading :: picks the Windows function; the plain name would find this one-argument
    // member.
    void KillTimer(UINT id) override { ::KillTimer(MainWindow, id); }
    void SetCaption(const WCHAR* caption) override { SetWindowTextW(MainWindow, caption); }
    void SetPresentation(int kind) override {
        HMENU menu = GetMenu(MainWindow);
        if (kind == PRODUCT_WITH_DIAGRAM) {
            MainBackground = LoadCachedBitmap(PanelInstance, _CRT_WIDE("IDB_BACK1"));
            SetPanelBackground(MainBackground);
            if (menu) EnableMenuItem(menu, IDM_BLOCK_DIAGRAM, MF_BYCOMMAND | MF_ENABLED);
        } else if (kind == PRODUCT_WITHOUT_DIAGRAM) {
            MainBackground = LoadCachedBitmap(PanelInstance, _CRT_WIDE("IDB_BACK2"));
            SetPanelBackground(MainBackground);
            if (menu) {
                EnableMenuItem(menu, IDM_BLOCK_DIAGRAM, MF_BYCOMMAND | MF_GRAYED);
                RemoveMenu(menu, IDM_BLOCK_DIAGRAM, MF_BYCOMMAND);
            }
        }
    }
    void SaveStateAtLoss() override { SaveSettings(MainWindow); }
    bool ReadStoredMixer() override {
        // The record serves as its own default, so a missing or wrongly sized value leaves the
        // current levels as they are. Reading into CurrentMixerState is also what makes
        // RegReadBinary validate the result.
        return RegReadBinary(_CRT_WIDE("Mixer"), &CurrentMixerState, &CurrentMixerState, sizeof(CurrentMixerState)) != 0;
    }
    void WriteStoredMixer() override { RegWriteBinary(_CRT_WIDE("Mixer"), &CurrentMixerState, sizeof(CurrentMixerState)); }
    void SetDisabledCaption() override {
        WCHAR caption[100];
        // Looks the driver up again first, so the caption is built on the current title, for
        // example "J62 v4.0 Disable".
        FormatDisabledCaption(RefreshWindowTitle(), caption);
        SetWindowTextW(MainWindow, caption);
    }
    void StartEventThreads() override {
        SettingsThread = StartSettingsEventThread();
        ClosingThread = StartClosingEventThread();
    }
    void StopEventThreads() override {
        StopSettingsEventThread(SettingsThread);
        StopClosingEventThread(ClosingThread);
    }
};

CMainWindowHost g_host;
HWND g_routingWindow = NULL;

} // namespace

CPanelHost* MainWindowHost() { return &g_host; }

CMixerPanel* CreateMixerPanel(HINSTANCE instance, HWND window) {
    CMixerPanel* panel = new CMixerPanel(&g_host);
    for (int s = 0; s < STRIP_COUNT; ++s)
        panel->SetStripView(s, new CChannelStrip(instance, window, StripPlaces[s].x, StripPlaces[s].y, s));
    // The strips stay hidden here; the IDT_FIRMWARE step later shows them with SW_SHOWNORMAL.
    panel->ShowAllStrips(SW_HIDE);
    // The routing editor edits the routes of the as-sent copy in place; it is created once,
    // hidden, owned by the main window (and destroyed with it).
    g_routingWindow = CreateNrouteAdvance(instance, window, IDC_NROUTE_WND, 5, 38, 4, 6, _CRT_WIDE("NR_F"),
                                          _CRT_WIDE("NR_JAK_N"), _CRT_WIDE("NR_JAK_F"), panel->asSent.Routes);
    return panel;
}

// The routing window goes with its owner while the handle here stays set, hence the IsWindow test.
HWND RoutingWindow() { return g_routingWindow && IsWindow(g_routingWindow) ? g_routingWindow : NULL; }

void DestroyMixerPanel(CMixerPanel* panel) {
    if (!panel) return;
    // CreateMixerPanel built these as CChannelStrip, and the cast lets delete run on that type.
    // The panel goes last because the strips and the endpoint table are reached through it.
    for (int s = 0; s < STRIP_COUNT; ++s) delete static_cast<CChannelStrip*>(panel->views[s]);
    // Endpoints registered without a connection (the levels imported at the start) are
    // withdrawn too: a registration holds its volume object until then.
    panel->endpoints->Release();
    delete panel->endpoints;
    delete panel;
}
