// Fixtures of the ASIO driver's tests: the machine with the package installed and a J62
// plugged in, a panel process for the driver settings a user changes, and a plain COM client
// process for what a host does before it streams.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "asio_host.h"
#include "asio_ids.h"
#include "asio_install.h"
#include "gui/winsim_gui.h"
#include "machine_fixture.h"

#define NOMINMAX
#include "device_list.h"

namespace j62test {

class AsioTest : public J62Test {
protected:
    // The panel's latency setting (samples per half); false when the driver refused it.
    bool SetBufferSize(ULONG samples, ULONG refuseWhileStreaming = 1)
    {
        bool ok = false;
        j62sim::UserProcess panel = j62sim::StartProcess("panel");
        panel.Run([&] {
            DeviceList list;
            if (list.EnsureOpen() == 0) return;
            list.Select(0);
            ok = list.SetBufferSize(samples, refuseWhileStreaming) != FALSE;
            list.CloseDevices();
        });
        panel.Exit();
        return ok;
    }

    // A DWORD option of the driver, as an administrator's tool writes it.
    void SetOption(const std::wstring& name, DWORD value)
    {
        winsim::registry::SetValue(j62sim::kAsioOptionsKey, name, REG_DWORD, &value, sizeof(value));
    }
};

// The device-removal listener windows that exist on the machine.
inline size_t ListenerWindows()
{
    size_t n = 0;
    for (const winsim::gui::WindowInfo& w : winsim::gui::Windows())
        if (w.ClassName == u"QVDASIODeviceListener") n++;
    return n;
}

// Host options that open only up to a phase, or with a process name of their own.
inline j62sim::AsioHostOptions Until(j62sim::AsioOpenPhase phase)
{
    j62sim::AsioHostOptions options;
    options.openUntil = phase;
    return options;
}

inline j62sim::AsioHostOptions Named(const std::string& name)
{
    j62sim::AsioHostOptions options;
    options.processName = name;
    return options;
}

// Runs fn on a thread of process with COM initialized and a driver object created by the
// driver's class identifier; the object is released afterwards.
inline void WithDriver(j62sim::UserProcess& process, const std::function<void(IASIO*)>& fn)
{
    process.Run([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        IASIO* driver = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&driver));
        ASSERT_NE(nullptr, driver);
        fn(driver);
        driver->Release();
        CoUninitialize();
    });
}

} // namespace j62test
