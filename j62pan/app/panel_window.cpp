// The panel's start, main window procedure and its handlers.
#include "panel_window.h"

#include <dbt.h>
#include <string.h>

#include "hid_channel.h"
#include "j62_control.h"
#include "panel_commands.h"
#include "panel_events.h"
#include "panel_settings.h"
#include "panel_start.h"
#include "panel_timers.h"
#include "resource.h"
#include "toolkit.h"
#include "wnd_base.h"

HBITMAP MainBackground = NULL;
// Filled once in WM_CREATE and kept, because adding the icon, adding it again after a taskbar
// restart and deleting it all use the same record.
NOTIFYICONDATAW TrayIconData;
UINT TaskbarCreatedMessage = 0;
// Set from the command line before the window exists; OnCreate uses it once and clears it.
int DefaultAtStart = 0;
int AlwaysOnTop = 0;
HDEVNOTIFY DeviceNotification = NULL;

namespace {

WCHAR g_tipText[100];
WCHAR g_className[100];
HWND g_closingWindow = NULL; // for the driver's closing event

// Needs g_tipText, which PanelWinMain loads before it creates the window. The cleared record
// supplies the terminator after at most 99 copied characters.
void FillTrayIconData(HWND window) {
    memset(&TrayIconData, 0, sizeof(TrayIconData));
    TrayIconData.cbSize = sizeof(NOTIFYICONDATAW);
    TrayIconData.hWnd = window;
    TrayIconData.uID = TRAY_ICON_ID;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = PNM_TRAYICON;
    TrayIconData.hIcon = LoadIconW(PanelInstance, MAKEINTRESOURCEW(IDI_PANEL));
    for (int i = 0; i < 99 && g_tipText[i]; ++i) TrayIconData.szTip[i] = g_tipText[i];
}

// Runs inside CreateWindowExW. It asks for device notifications, sizes the window to its picture,
// builds the mixer panel, sets the starting levels and finally starts the poll timer that drives
// everything later.
void OnCreate(HWND window) {
    g_closingWindow = window;
    DEV_BROADCAST_DEVICEINTERFACE_W filter;
    memset(&filter, 0, sizeof(filter));
    // Three DWORDs (12 bytes), the GUID (16) and a one-character name padded to 4 bytes make 32.
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_CONTROL_INTERFACE;
    // Registered before the device is first opened, so an arrival in between is still reported.
    DeviceNotification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

    MainBackground = LoadCachedBitmap(PanelInstance, _CRT_WIDE("IDB_BACK2"));
    SetPanelBackground(MainBackground);
    BITMAP bm;
    memset(&bm, 0, sizeof(bm));
    GetObjectW(MainBackground, sizeof(bm), &bm);
    // The client size follows the picture, with 12 pixels added each way; the frame, caption and
    // menu are added in MoveWindow below.
    const int w = bm.bmWidth + 12, h = bm.bmHeight + 12;
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    LONG storedX = 0, storedY = 0;
    const LONG none = 0;
    // Each coordinate is looked up separately, so a missing "WinX" centres the window horizontally
    // and still keeps a stored "WinY".
    const bool haveX = RegReadBinary(_CRT_WIDE("WinX"), &none, &storedX, sizeof(storedX)) != 0;
    const bool haveY = RegReadBinary(_CRT_WIDE("WinY"), &none, &storedY, sizeof(storedY)) != 0;
    const int x = ChooseWindowCoordinate(haveX, storedX, cx, w);
    const int y = ChooseWindowCoordinate(haveY, storedY, cy, h);
    MoveWindow(window, x, y, w + 2 * GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXDLGFRAME),
               h + 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYDLGFRAME) +
                   GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU),
               FALSE);

    HidConnected = HidOpenDevice();
    // Replaces the default picture set above when the open device is of a known kind.
    if (HidConnected) MainWindowHost()->SetPresentation(HidProductKindOf(HidGetProductId()));
    SetWheelStep(1);
    if (!MixerPanelInstance) MixerPanelInstance = CreateMixerPanel(PanelInstance, window);
    // The starting levels (Windows endpoints, else the stored record), then the initial
    // synchronisation or the factory defaults ("/default": they become the stored record).
    MixerPanelInstance->StartupSynchronise(DefaultAtStart);
    DefaultAtStart = 0;
    HidConnected = 0; // the first poll connects a present device fully
    // PanelOnTimer kills this timer at each tick and arms the next step itself, so the steps never
    // overlap.
    SetTimer(window, IDT_POLL, 1000, NULL);
}

void OnPaint(HWND window) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint must both run: they validate the window's update region, without
    // which Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(window, &ps);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, MainBackground);
    BITMAP bm;
    memset(&bm, 0, sizeof(bm));
    GetObjectW(MainBackground, sizeof(bm), &bm);
    BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
    if (MixerPanelInstance) MixerPanelInstance->ClearMeters();
    // The picture has to be deselected before the memory DC is deleted, since MainBackground is
    // used again at the next paint.
    SelectObject(memory, old);
    DeleteDC(memory);
    EndPaint(window, &ps);
}

// Shuts down in order while connected: the settings are saved while the window still has its
// position, and both event threads withdraw their events from the driver before CloseDevice.
// Without a connection only the device notification is withdrawn here, and PanelWinMain ends the
// threads after its message loop.
void OnDestroy(HWND) {
    if (HidConnected && MixerPanelInstance) {
        MixerPanelInstance->ClearMeters();
        SaveSettings(MainWindow);
        HidShutdown();
        StopSettingsEventThread(SettingsThread);
        StopClosingEventThread(ClosingThread);
        MixerPanelInstance->CloseDevice();
    }
    if (DeviceNotification) UnregisterDeviceNotification(DeviceNotification);
    DeviceNotification = NULL;
}

void OnDeviceChange(WPARAM event, LPARAM lParam) {
    const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // Some device events carry no data, and others describe volumes or ports. The type must be
    // checked before the cast below, as only an interface record has a class GUID.
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
    const DEV_BROADCAST_DEVICEINTERFACE_W* itf = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    if (memcmp(&itf->dbcc_classguid, &GUID_CONTROL_INTERFACE, sizeof(GUID)) != 0) return;
    if (!MixerPanelInstance) return;
    if (event == DBT_DEVICEARRIVAL) PanelOnInterfaceChange(MixerPanelInstance, true);
    else if (event == DBT_DEVICEREMOVECOMPLETE) PanelOnInterfaceChange(MixerPanelInstance, false);
    else return;
    // Reached after an arrival or a removal of the control interface, once the panel has dealt
    // with it.
    UpdateMeterMenu(MainWindow);
}

void ShowPanel(HWND window) {
    ShowWindow(window, SW_SHOWNORMAL);
    SetFocus(window);
    SetActiveWindow(window);
    SetForegroundWindow(window);
}

} // namespace

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The number is registered at run time, so it can't be a case label. The test for nonzero
    // keeps message 0 from matching before registration. Explorer broadcasts this message when it
    // creates a new taskbar, which has lost the icon.
    if (TaskbarCreatedMessage && message == TaskbarCreatedMessage) {
        Shell_NotifyIconW(NIM_ADD, &TrayIconData);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_CREATE:
        // Must come before OnCreate, so the icon record is complete before anything there can add
        // the icon.
        FillTrayIconData(window);
        TaskbarCreatedMessage = RegisterWindowMessageW(_CRT_WIDE("TaskbarCreated"));
        OnCreate(window);
        return 0;
    case WM_DESTROY:
        // Only queues the quit; the cleanup below still runs before the message loop sees it.
        PostQuitMessage(0);
        OnDestroy(window);
        Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
        return 0;
    case WM_PAINT:
        OnPaint(window);
        return 0;
    case WM_ENDSESSION:
        SaveSettings(window);
        return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam itself, so 0xF063 must also count as SC_CLOSE
        // (0xF060). Closing saves and hides the window; the program keeps running behind its tray
        // icon.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            SaveSettings(window);
            ShowWindow(window, SW_HIDE);
            return 0;
        }
        break;
    case WM_COMMAND:
        // OnWindowCommand is asked first, and a zero answer hands the command to OnCommand.
        if (!OnWindowCommand(window, LOWORD(wParam))) OnCommand(window, LOWORD(wParam), (HWND)lParam);
        return 0;
    case WM_TIMER:
        // The menu marks are refreshed on the poll tick alone, before the panel handles it; the
        // other timers go straight to PanelOnTimer.
        if (wParam == IDT_POLL) {
            UpdateWheelMenu(window);
            UpdateLatencyMenu(window);
            UpdateSampleRateMenu(window);
            UpdateBufferNumberMenu(window);
            UpdateMenu40034(window);
            UpdateMeterMenu(window);
        }
        if (MixerPanelInstance) PanelOnTimer(MixerPanelInstance, (UINT)wParam);
        return 0;
    case WM_HSCROLL:
        return 0;
    case WM_VSCROLL:
        OnVScroll(window, (HWND)lParam);
        return 0;
    case WM_MOUSEMOVE:
        // Takes the focus only if the panel is already in front, so a passing pointer doesn't pull
        // it from another program.
        if (GetForegroundWindow() == window) SetFocus(window);
        return 0;
    case WM_LBUTTONDOWN:
        if (MixerPanelInstance) MixerPanelInstance->SetDragging(1);
        return 0;
    case WM_LBUTTONUP:
        if (MixerPanelInstance) MixerPanelInstance->SetDragging(0);
        return 0;
    case WM_DEVICECHANGE:
        OnDeviceChange(wParam, lParam);
        return 0;
    case PNM_ENDPOINTVOLUME:
        OnEndpointVolume(window, (int)wParam, (int)lParam);
        return 0;
    case PNM_TRAYICON:
        // The tray icon puts the mouse message in lParam; either button brings the panel up.
        if (LOWORD(lParam) == WM_LBUTTONDOWN || LOWORD(lParam) == WM_RBUTTONDOWN) {
            ShowWindow(window, SW_SHOWNORMAL);
            SetForegroundWindow(window);
        }
        return 0;
    case PNM_SHOWPANEL:
        ShowPanel(window);
        return 0;
    case PNM_DEVICECLOSING:
        OnDeviceClosing(window);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Runs the program from start to end. The title, tip and class name are loaded before the window
// is created, because WM_CREATE is handled during that call and uses them.
int PanelWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    PanelInstance = instance;
    DriverVersionTitle(GUID_CONTROL_INTERFACE);
    if (LoadStringW(instance, 1, g_tipText, 100) <= 0) g_tipText[0] = 0;
    if (LoadStringW(instance, 2, g_className, 100) <= 0) {
        static const WCHAR kClass[] = _CRT_WIDE("J62 Class");
        // sizeof counts the terminator, so the copied name is complete.
        memcpy(g_className, kClass, sizeof(kClass));
    }
    DefaultAtStart = IsDefaultAtStart(GetCommandLineW());

    // Looks for a running panel by class name, which finds hidden windows too. If there is one, it
    // is asked to show itself and this process ends before registering or opening anything.
    HWND other = FindWindowW(g_className, NULL);
    if (other) {
        SetForegroundWindow(other);
        PostMessageW(other, PNM_SHOWPANEL, 0, 0x203);
        return 0;
    }
    // The control classes have to exist before CreateWindowExW, since OnCreate builds the strips
    // within that call.
    RegisterTyxClasses(instance);
    RegisterWndBaseClass(instance);

    WNDCLASSEXW wc;
    memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PANEL));
    wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PANEL));
    wc.hCursor = LoadCursorW(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEW(IDR_MAINMENU);
    wc.lpszClassName = g_className;
    RegisterClassExW(&wc);

    HWND window = CreateWindowExW(0, g_className, WindowTitle, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, NULL, NULL, instance, NULL);
    if (!window) return 0;
    MainWindow = window;
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);

    MSG msg;
    // Ends on WM_QUIT (0) and also on an error (-1), which a plain nonzero test would loop on.
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    UnregisterTyxClasses();
    // Covers the exit without a connection, where OnDestroy leaves the threads alone.
    StopSettingsEventThread(SettingsThread);
    StopClosingEventThread(ClosingThread);
    UnregisterWndBaseClass(instance);
    // The process's heap goes with it on Windows; here the image is unloaded, so the panel that
    // lives until the end is freed by hand.
    DestroyMixerPanel(MixerPanelInstance);
    MixerPanelInstance = NULL;
    return (int)msg.wParam;
}
