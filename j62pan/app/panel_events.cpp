/*
 * Listens for two driver events, settings and closing, each with its own thread and EventThread
 * record. Start creates the events and the thread, then registers the event with the driver; Stop
 * withdraws the registration before ending the thread and closing the handles. When the closing
 * event fires, its thread only posts PNM_DEVICECLOSING to the main window. OnDeviceClosing saves
 * the settings and gives up the mapped status block.
 */
#include "panel_events.h"

#include "j62_control.h"
#include "mixer_panel.h"
#include "panel_window.h"

HANDLE SettingsThread = NULL;
HANDLE ClosingThread = NULL;

namespace {

struct EventThread {
    ULONG command;
    bool closing;
    HANDLE event;
    HANDLE stop;
    HANDLE thread;
};

EventThread g_settings = {CTL_PANEL_SET_SETTINGS_EVENT, false, NULL, NULL, NULL};
EventThread g_closing = {CTL_PANEL_SET_CLOSING_EVENT, true, NULL, NULL, NULL};

DWORD WINAPI EventThreadProc(LPVOID parameter) {
    EventThread* t = static_cast<EventThread*>(parameter);
    // Stop comes first because the lowest signalled index is reported, so it wins when both events
    // are set.
    HANDLE waits[2] = {t->stop, t->event};
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (r != WAIT_OBJECT_0 + 1) return 0; // the stop event (or a failed wait)
        // The closing work runs on the UI thread, which never waits for this thread's post.
        if (t->closing && MainWindow) PostMessageW(MainWindow, PNM_DEVICECLOSING, 0, 0);
    }
}

void CloseAll(EventThread* t) {
    // The thread is joined before its events are closed, as it still waits on them. Each handle is
    // tested, so a half-built record can be passed too.
    if (t->thread) {
        SetEvent(t->stop);
        WaitForSingleObject(t->thread, INFINITE);
        CloseHandle(t->thread);
    }
    if (t->event) CloseHandle(t->event);
    if (t->stop) CloseHandle(t->stop);
    t->thread = t->event = t->stop = NULL;
}

BOOL Withdraw(EventThread* t) {
    CMixerPanel* panel = MixerPanelInstance;
    return panel && panel->devices && panel->devices->SetNotifyEvent(NULL, t->command) ? TRUE : FALSE;
}

HANDLE Start(EventThread* t) {
    CMixerPanel* panel = MixerPanelInstance;
    if (!HidConnected || !panel || !panel->devices) return NULL;
    // A pair still running from an earlier connection ends first.
    if (t->thread) {
        Withdraw(t);
        CloseAll(t);
    }
    // The driver's event resets itself after releasing one wait; the stop event is manual-reset
    // and stays set.
    t->event = CreateEventW(NULL, FALSE, FALSE, NULL);
    t->stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!t->event || !t->stop) {
        CloseAll(t);
        return NULL;
    }
    t->thread = CreateThread(NULL, 4096, EventThreadProc, t, 0, NULL);
    if (!t->thread) {
        CloseAll(t);
        return NULL;
    }
    // Registered last, so the thread already exists when the driver gets the event.
    if (!panel->devices->SetNotifyEvent(t->event, t->command)) {
        CloseAll(t);
        return NULL;
    }
    return t->thread;
}

BOOL Stop(EventThread* t) {
    if (!t->thread) return FALSE;
    const BOOL accepted = Withdraw(t);
    CloseAll(t);
    return accepted;
}

} // namespace

HANDLE StartSettingsEventThread() { return Start(&g_settings); }
HANDLE StartClosingEventThread() { return Start(&g_closing); }

BOOL StopSettingsEventThread(HANDLE thread) {
    // A handle that is not the current thread's stops nothing and returns FALSE, but the public
    // variable is still refreshed.
    const BOOL r = thread == g_settings.thread ? Stop(&g_settings) : FALSE;
    SettingsThread = g_settings.thread;
    return r;
}

BOOL StopClosingEventThread(HANDLE thread) {
    const BOOL r = thread == g_closing.thread ? Stop(&g_closing) : FALSE;
    ClosingThread = g_closing.thread;
    return r;
}

void OnDeviceClosing(HWND window) {
    SaveSettings(window);
    CMixerPanel* panel = MixerPanelInstance;
    // Clearing the pointer below makes a repeated closing message skip the release.
    if (panel && panel->devices && panel->statusBlock) {
        panel->devices->MapStatusBlock(0, &panel->mappingHandle, &panel->statusBlock);
        panel->statusBlock = NULL;
        panel->mappingHandle = 0;
    }
}
