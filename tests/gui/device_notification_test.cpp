// WM_DEVICECHANGE for a registered device interface class: arrival and removal reach the
// listening window on its own thread with the interface's record; other classes do not.
#include "gui_fixture.h"

#include <dbt.h>

using namespace guitest;

namespace {

// Registers a window for one device interface class and checks what reaches it when interfaces of
// that class and of another are switched on and off. The listener lives on its own simulated UI
// thread, whose window procedure stores each notification in g_notices. The test thread drives the
// kernel side and advances the simulated time before it reads that list. The listener must be
// registered before the first interface is enabled, and its thread must be joined before the test
// returns.
const GUID kWatched = {0x1c2d3e4f, 0x5a6b, 0x4c7d, {0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}};
const GUID kOther = {0x0f1e2d3c, 0x4b5a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xff}};

struct Notice {
    WPARAM event;
    GUID guid;
    std::u16string name;
    DWORD thread;
};
std::vector<Notice> g_notices;
DWORD g_uiThread;

LRESULT CALLBACK ListenerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_DEVICECHANGE also comes with a null lParam for events that carry no record, so the
    // pointer is checked before it is read.
    if (msg == WM_DEVICECHANGE && lParam) {
        auto* d = (const DEV_BROADCAST_DEVICEINTERFACE_W*)lParam;
        EXPECT_EQ((DWORD)DBT_DEVTYP_DEVICEINTERFACE, d->dbcc_devicetype);
        // The record is valid only while the message is handled, so the name is copied into a
        // string here.
        g_notices.push_back({wParam, d->dbcc_classguid, d->dbcc_name, GetCurrentThreadId()});
        return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class DeviceNotificationTest : public GuiTest {};

} // namespace

TEST_F(DeviceNotificationTest, ArrivalAndRemovalOfTheClassReachTheListener) {
    g_notices.clear();
    bool ready = false, stop = false;
    HWND listener = nullptr;
    winsim::user::Thread* ui = winsim::user::Start(app, [&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ListenerProc;
        wc.hInstance = Instance();
        wc.lpszClassName = u"Listener";
        RegisterClassW(&wc);
        listener = CreateWindowExW(0, u"Listener", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr);
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kWatched;
        HDEVNOTIFY n = RegisterDeviceNotificationW(listener, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        EXPECT_NE(nullptr, n);
        g_uiThread = GetCurrentThreadId();
        // Set after the registration, so the test thread does not enable an interface that nobody
        // listens for yet.
        ready = true;
        MSG msg;
        while (!stop && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
        EXPECT_TRUE(UnregisterDeviceNotification(n));
        // The first call ended the registration, so the same handle is refused the second time.
        EXPECT_FALSE(UnregisterDeviceNotification(n));
        DestroyWindow(listener);
    });
    ASSERT_TRUE(winsim::AdvanceUntil([&] { return ready; }, 1000));

    PDEVICE_OBJECT pdo = kerneltest::PlugTestDevice(L"TESTBUS\\DEV");
    UNICODE_STRING watched, other;
    winsim::RunOnMachineThread([&] {
        ASSERT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(pdo, &kWatched, nullptr, &watched));
        ASSERT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(pdo, &kOther, nullptr, &other));
        // The unwatched class is enabled first; if it were delivered, it would make the count 2 or
        // take the first place.
        IoSetDeviceInterfaceState(&other, TRUE);
        IoSetDeviceInterfaceState(&watched, TRUE);
    });
    winsim::Advance(2);
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(1u, g_notices.size()) << "only the registered class";
    EXPECT_EQ((WPARAM)DBT_DEVICEARRIVAL, g_notices[0].event);
    EXPECT_EQ(0, memcmp(&kWatched, &g_notices[0].guid, sizeof(GUID)));
    // The backslash of the device path becomes # in the link name, and the class GUID closes it.
    EXPECT_EQ(std::u16string(u"\\??\\TESTBUS#DEV#1#{1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5}"), g_notices[0].name);
    EXPECT_EQ(g_uiThread, g_notices[0].thread) << "delivered on the window's own thread";

    winsim::RunOnMachineThread([&] { IoSetDeviceInterfaceState(&watched, FALSE); });
    winsim::Advance(2);
    ASSERT_EQ(2u, g_notices.size());
    EXPECT_EQ((WPARAM)DBT_DEVICEREMOVECOMPLETE, g_notices[1].event);

    stop = true;
    // The loop tests stop only between messages, and GetMessageW blocks while the queue is empty.
    // The flag is therefore set first and this empty message wakes the loop.
    RunApp([&] { PostMessageW(listener, WM_NULL, 0, 0); });
    // The thread's lambda refers to locals of this test, so it has to end before they go out of
    // scope.
    EXPECT_TRUE(winsim::user::Join(ui, 1000));
    RtlFreeUnicodeString(&watched);
    RtlFreeUnicodeString(&other);
    kerneltest::UnplugTestDevice(pdo);
}
