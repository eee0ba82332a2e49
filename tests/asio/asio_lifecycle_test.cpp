// What the driver object owns is never orphaned or shared: repeated start and createBuffers,
// a second object in the host, a release on another thread, a host that releases a started
// driver, and the listener's window class across an unload of the DLL.
#include "asio_fixture.h"

#include "demo_streaming.h"
#include "gui/winsim_gui.h"
#include "usb_common.h"
#include "user/user_mode.h"

namespace {

using j62sim::AsioHost;
using j62sim::AsioHostOptions;
using j62sim::AsioOpenPhase;
using j62test::AsioTest;

using j62test::ListenerWindows;

// A second start or createBuffers without stop or disposeBuffers makes no second worker,
// event, window or shared buffer.
TEST_F(AsioTest, RepeatedStartAndCreateBuffersLeakNothing)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    machine().Advance(50);
    size_t handles = host.Process().HandleCount();
    size_t mappings = host.Process().Mappings().size();
    host.Call([&](IASIO* d) { EXPECT_EQ(ASE_InvalidMode, d->start()); });
    EXPECT_EQ(handles, host.Process().HandleCount()) << "no second worker or switch event";
    ASSERT_EQ(ASE_OK, host.CreateBuffers()) << "buffers made again while running";
    EXPECT_EQ(mappings, host.Process().Mappings().size()) << "the old shared buffer went";
    EXPECT_EQ(1u, ListenerWindows());
    ASSERT_EQ(ASE_OK, host.Start());
    EXPECT_EQ(handles, host.Process().HandleCount());
    j62().ClearPlayback();
    machine().Advance(200);
    host.Close();
    EXPECT_TRUE(hwmodel::FindCounterRun(j62().PlaybackSamples(0)).found) << "the new buffers stream";
    EXPECT_EQ(0u, ListenerWindows());
    EXPECT_EQ(0u, host.Process().HandleCount());
    EXPECT_TRUE(host.Process().Mappings().empty());
}

// Refused createBuffers calls leave no listener behind.
TEST_F(AsioTest, RefusedCreateBuffersLeavesNoListener)
{
    AsioHost host(j62test::Until(AsioOpenPhase::Created));
    ASSERT_TRUE(host.Open()) << host.Error();
    ASIOCallbacks callbacks{};
    ASIOBufferInfo info{ASIOTrue, 0, {}};
    host.Call([&](IASIO* d) {
        EXPECT_EQ(ASE_NotPresent, d->createBuffers(&info, 1, 256, &callbacks)) << "before init";
        EXPECT_EQ(0u, ListenerWindows());
        ASSERT_EQ(ASIOTrue, d->init(nullptr));
        EXPECT_EQ(ASE_InvalidMode, d->createBuffers(&info, 1, 100, &callbacks));
        EXPECT_EQ(0u, ListenerWindows());
        ASIOBufferInfo bad{ASIOFalse, 9, {}};
        EXPECT_EQ(ASE_InvalidParameter, d->createBuffers(&bad, 1, 256, &callbacks));
        EXPECT_EQ(0u, ListenerWindows());
    });
    host.Close();
}

// Hosts create a second driver object to probe drivers. The second object's failed init and
// its release leave the first one streaming with its own device list, worker and listener.
TEST_F(AsioTest, ASecondObjectNeverTouchesTheFirst)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    machine().Advance(50);
    IASIO* probe = nullptr;
    host.Process().Run([&] {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&probe));
    });
    uint64_t before = host.Stats().switches;
    machine().Advance(100);
    EXPECT_GT(host.Stats().switches, before + 10) << "the worker still serves the first object";
    host.Process().Run([&] {
        EXPECT_EQ(ASIOFalse, probe->init(nullptr)) << "the device's shared buffer is held";
        char text[ASIO_ERROR_MESSAGE_BYTES];
        probe->getErrorMessage(text);
        EXPECT_STREQ("QVD J62 ASIO DRIVERASIO Open Fails", text);
        probe->Release();
        CoUninitialize();
    });
    before = host.Stats().switches;
    j62().ClearPlayback();
    machine().Advance(200);
    EXPECT_GT(host.Stats().switches, before + 30);
    host.Call([&](IASIO* d) {
        AsioLong ins = 0, outs = 0;
        EXPECT_EQ(ASE_OK, d->getChannels(&ins, &outs)) << "the first object's device list is intact";
        EXPECT_EQ(6, outs);
    });
    EXPECT_EQ(1u, ListenerWindows());
    host.Close();
    hwmodel::CounterRun run = hwmodel::FindCounterRun(j62().PlaybackSamples(0));
    EXPECT_TRUE(run.found);
    EXPECT_EQ(0u, run.gaps);
    EXPECT_EQ(0u, host.Process().HandleCount());
}

// The destructor may run on another thread than the one that made the listener: the window is
// destroyed by its own thread, and the DLL stays loaded until it is gone.
TEST_F(AsioTest, AListenerIsDestroyedByItsOwnThread)
{
    AsioHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    machine().Advance(20);
    ASSERT_EQ(1u, ListenerWindows());
    host.ReleaseFromAnotherThread();
    machine().Advance(5);
    EXPECT_EQ(0u, ListenerWindows()) << "the host thread destroyed it at its next look at its messages";
    host.Process().Run([&] { CoFreeUnusedLibraries(); });
    host.Close();
    EXPECT_EQ(0u, host.Process().HandleCount());
    EXPECT_TRUE(host.Process().Mappings().empty());
}

// The listener's class belongs to the DLL and goes with it: after an unload and a new load the
// listener works again (a class left behind would name the unloaded window procedure).
TEST_F(AsioTest, TheListenerClassGoesWithTheDll)
{
    j62sim::UserProcess process = j62sim::StartProcess("host");
    HINSTANCE dllInstance = nullptr;
    process.Run([&] {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        IASIO* driver = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&driver));
        ASSERT_EQ(ASIOTrue, driver->init(nullptr));
        ASIOCallbacks callbacks{};
        ASIOBufferInfo info{ASIOFalse, 0, {}};
        ASSERT_EQ(ASE_OK, driver->createBuffers(&info, 1, 256, &callbacks));
        dllInstance = GetModuleHandleA("j62asio.dll");
        WNDCLASSA wc;
        EXPECT_TRUE(GetClassInfoA(dllInstance, "QVDASIODeviceListener", &wc)) << "registered with the DLL's module";
        EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "QVDASIODeviceListener", &wc));
        driver->Release();
        CoFreeUnusedLibraries();
        EXPECT_EQ(nullptr, GetModuleHandleA("j62asio.dll")) << "unloaded";
        EXPECT_FALSE(GetClassInfoA(dllInstance, "QVDASIODeviceListener", &wc)) << "the class went with the DLL";
        CoUninitialize();
    });
    // Loaded again, the driver detects a removal.
    AsioHostOptions options;
    options.processName = "host again";
    AsioHost host(options);
    ASSERT_TRUE(host.Open()) << host.Error();
    machine().Advance(50);
    machine().UnplugJ62();
    machine().Advance(20);
    host.Call([&](IASIO* d) {
        AsioLong a, b;
        EXPECT_EQ(ASE_NotPresent, d->getChannels(&a, &b));
    });
    host.Close();
    process.Exit();
}

// A host that releases its started driver without stop or disposeBuffers (the destructor walks
// back), and one whose process ends with the driver started and never released (the worker
// ends with the process, the handles close and the USB audio driver frees what the host had):
// either way the engine stops the host's channels, nothing of the host is left, and the next
// host gets the device.
TEST_F(AsioTest, AHostThatEndsWithoutStoppingLeavesTheDriverClean)
{
    for (j62sim::AsioMisbehaviour way :
         {j62sim::AsioMisbehaviour::ReleaseWithoutStop, j62sim::AsioMisbehaviour::ExitWithoutStop}) {
        const char* what = way == j62sim::AsioMisbehaviour::ReleaseWithoutStop ? "released" : "exited";
        AsioHostOptions options;
        options.misbehaviour = way;
        AsioHost host(options);
        ASSERT_TRUE(host.Open()) << host.Error();
        machine().Advance(100);
        CUsbCommon* engine = j62sim::J62Engine(machine());
        ASSERT_NE(nullptr, engine);
        EXPECT_TRUE(engine->IsChannelActive(CLIENT_ASIO, DIR_OUT, 0));
        host.Close();
        EXPECT_TRUE(host.Process().Exited()) << what;
        machine().Advance(20);
        for (ULONG c = 0; c < 6; c++) EXPECT_FALSE(engine->IsChannelActive(CLIENT_ASIO, DIR_OUT, c)) << what << c;
        for (ULONG c = 0; c < 4; c++) EXPECT_FALSE(engine->IsChannelActive(CLIENT_ASIO, DIR_IN, c)) << what << c;
        EXPECT_EQ(0u, host.Process().HandleCount()) << what;
        EXPECT_TRUE(host.Process().Mappings().empty()) << what;
        EXPECT_TRUE(winsim::user::LoadedModules(host.Process().Get()).empty()) << what << ": the DLL was detached";
        EXPECT_EQ(0u, winsim::user::MmcssTasks()) << what;
        EXPECT_EQ(0u, ListenerWindows()) << what;

        AsioHost next(j62test::Named(std::string("after a host that ") + what));
        ASSERT_TRUE(next.Open()) << next.Error();
        j62().ClearPlayback();
        machine().Advance(200);
        next.Close();
        EXPECT_TRUE(hwmodel::FindCounterRun(j62().PlaybackSamples(0)).found) << what;
    }
}

} // namespace
