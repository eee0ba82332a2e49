// The device-removal listener: a hidden window on the host thread that called createBuffers,
// registered for the arrivals and removals of control-device interfaces. When one goes away
// it takes its driver object down to not initialized; the host learns it from ASE_NotPresent.
// The window class belongs to the DLL's own module and is withdrawn when the DLL goes; the
// DLL stays loaded while a listener window exists; a window is destroyed only by its own
// thread (another thread asks it to destroy itself).
#include "asio_driver.h"

#include <dbt.h>
#include <string.h>

#include <atomic>

#include "asio_ids.h"

namespace {

const char kListenerClass[] = "QVDASIODeviceListener";
// Sent to a listener by another thread: destroy yourself.
const UINT kDestroyListener = WM_APP + 0x51;

// The DLL's listener windows and the objects they serve (an object gone: NULL).
struct ListenerEntry {
    HWND Window;
    AsioDirectSound* Object;
};
ListenerEntry g_listeners[16];
LONG g_listenerCount = 0;
// A short lock around the table (the toolchains' threading models differ; this works on both).
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
struct TableLock {
    TableLock()
    {
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableLock() { g_lock.clear(std::memory_order_release); }
};
bool g_classRegistered = false;

AsioDirectSound* ObjectOf(HWND window)
{
    AsioDirectSound* object = NULL;
    TableLock lock;
    for (ListenerEntry& e : g_listeners) {
        if (e.Window == window) {
            object = e.Object;
        }
    }
    return object;
}

void SetEntry(HWND window, AsioDirectSound* object, bool add)
{
    TableLock lock;
    for (ListenerEntry& e : g_listeners) {
        if (add && e.Window == NULL) {
            e.Window = window;
            e.Object = object;
            g_listenerCount++;
            break;
        }
        if (!add && e.Window == window) {
            e.Object = object;
            break;
        }
    }
}

void RemoveEntry(HWND window)
{
    TableLock lock;
    for (ListenerEntry& e : g_listeners) {
        if (e.Window == window) {
            e.Window = NULL;
            e.Object = NULL;
            g_listenerCount--;
        }
    }
}

LRESULT CALLBACK DeviceListenerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE) {
        PDEV_BROADCAST_HDR header = (PDEV_BROADCAST_HDR)lParam;
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
            return 0;
        }
        PDEV_BROADCAST_DEVICEINTERFACE_A broadcast = (PDEV_BROADCAST_DEVICEINTERFACE_A)lParam;
        if (!IsEqualGUID(broadcast->dbcc_classguid, GUID_CONTROL_INTERFACE)) {
            return 0;
        }
        if (wParam == DBT_DEVICEREMOVECOMPLETE) {
            AsioDirectSound* object = ObjectOf(window);
            if (object) {
                object->OnDeviceRemoved();
            }
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == kDestroyListener) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        RemoveEntry(window);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

LONG AsioListenerWindows()
{
    return g_listenerCount;
}

void AsioListenerUnregisterClass()
{
    if (g_classRegistered) {
        UnregisterClassA(kListenerClass, AsioModule());
        g_classRegistered = false;
    }
}

void AsioDirectSound::CreateListener()
{
    if (ListenerWindow) {
        return;
    }
    WNDCLASSA wc;
    memset(&wc, 0, sizeof(wc));
    wc.style = 0;
    wc.lpfnWndProc = DeviceListenerWndProc;
    wc.hInstance = AsioModule();
    wc.lpszClassName = kListenerClass;
    if (RegisterClassA(&wc)) {
        g_classRegistered = true;
    } else if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return;
    }
    HWND window = CreateWindowExA(0, kListenerClass, "", 0, 0, 0, 0, 0, NULL, NULL, AsioModule(), NULL);
    if (!window) {
        return;
    }
    SetEntry(window, this, true);
    ListenerWindow = window;
    ListenerThreadId = GetCurrentThreadId();
    DEV_BROADCAST_DEVICEINTERFACE_A filter;
    memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = GUID_CONTROL_INTERFACE;
    ListenerNotification = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void AsioDirectSound::DestroyListener()
{
    if (ListenerNotification) {
        UnregisterDeviceNotification(ListenerNotification);
        ListenerNotification = NULL;
    }
    if (ListenerWindow) {
        HWND window = ListenerWindow;
        ListenerWindow = NULL;
        // The window no longer serves this object, whichever thread destroys it.
        SetEntry(window, NULL, false);
        if (GetCurrentThreadId() == ListenerThreadId) {
            DestroyWindow(window);
        } else {
            PostMessageA(window, kDestroyListener, 0, 0);
        }
        ListenerThreadId = 0;
    }
}

void AsioDirectSound::OnDeviceRemoved()
{
    if (BuffersCreated) {
        disposeBuffers();
    }
    if (Client.StatusBlockView) {
        Client.MapAsioStatusBlock(0);
        Client.StatusBlockView = NULL;
    }
    if (Initialized) {
        Client.ReleaseDevices();
    }
    Initialized = 0;
}
