// The PnP manager with a real driver image (WSTEST): loading, enumeration of children, the
// order of queries and removals, stop and restart, surprise removal and the last handle,
// failed starts, device interfaces, and device object lifetime.
#include <wdm.h>

#include "kernel_test_support.h"

namespace {

using kerneltest::HistoryLines;
using kerneltest::InstallTestDriver;
using kerneltest::LogLines;
using kerneltest::PlugTestDevice;
using kerneltest::UnplugTestDevice;
using PnpTest = kerneltest::MachineTest;

// Hardware ID of the test device. The port name is appended to form the instance path, such as
// TESTBUS\DEV\1.
const std::wstring kDev = L"TESTBUS\\DEV";

// The PnP history lines of one request kind, reduced to "<instance path>".
std::vector<std::string> Targets(const std::string& minor) {
    std::vector<std::string> out;
    // The name must stand at the start and be followed by a space, so REMOVE_DEVICE does not match
    // QUERY_REMOVE_DEVICE lines. In "REMOVE_DEVICE TESTBUS\DEV\1 -> ..." the path starts at 13 + 1
    // = 14 and the arrow is found at 27, giving 27 - 13 - 1 = 13 characters.
    for (auto& line : winsim::pnp::History())
        if (line.rfind(minor + " ", 0) == 0) out.push_back(line.substr(minor.size() + 1, line.find(" -> ") - minor.size() - 1));
    return out;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. An unknown device fails
// the test but does not end it, so tests that expect a device to be gone call FindDevice
// themselves.
winsim::pnp::DeviceInfo Info(PDEVICE_OBJECT pdo) {
    winsim::pnp::DeviceInfo i;
    EXPECT_TRUE(winsim::pnp::FindDevice(pdo, &i));
    return i;
}

TEST_F(PnpTest, OneDriverEntryServesEveryDeviceEachStartedAfterItsAddDevice) {
    InstallTestDriver({kDev});
    PDEVICE_OBJECT a = PlugTestDevice(kDev, L"1");
    PDEVICE_OBJECT b = PlugTestDevice(kDev, L"2");
    // DRIVER_ENTRY appears once, as the second device finds the driver loaded. The fdo numbers
    // follow the order of the ADD_DEVICE calls.
    std::vector<std::string> expected = {"WSTEST DRIVER_ENTRY", "WSTEST ADD_DEVICE fdo1", "WSTEST START fdo1",
                                         "WSTEST QUERY_CAPABILITIES fdo1", "WSTEST QUERY_RELATIONS fdo1",
                                         "WSTEST ADD_DEVICE fdo2", "WSTEST START fdo2", "WSTEST QUERY_CAPABILITIES fdo2",
                                         "WSTEST QUERY_RELATIONS fdo2"};
    EXPECT_EQ(expected, LogLines("WSTEST"));
    EXPECT_EQ(winsim::pnp::DeviceState::Started, Info(a).State);
    EXPECT_EQ(L"TESTBUS\\DEV\\2", Info(b).InstancePath);
    EXPECT_EQ(L"WSTEST", Info(b).Service);
}

TEST_F(PnpTest, RequestsArriveWithStatusNotSupportedAndCapabilitiesAsWindowsFillsThem) {
    InstallTestDriver({kDev});
    PlugTestDevice(kDev);
    // Without this flag the loop would also pass if the bus had recorded no start request.
    bool sawStart = false;
    for (auto& r : kerneltest::BusRequests()) {
        // PnP requests start out with this status so that one no driver handled can be told from
        // one that succeeded.
        EXPECT_EQ(STATUS_NOT_SUPPORTED, r.arrivedWith) << "minor 0x" << std::hex << (int)r.minor;
        if (r.minor == IRP_MN_START_DEVICE) sawStart = true;
    }
    EXPECT_TRUE(sawStart);
    DEVICE_CAPABILITIES caps = kerneltest::LastCapabilitiesAsSent();
    EXPECT_EQ(1, caps.Version);
    EXPECT_EQ(64, caps.Size);
    // All bits set means that the address or UI number is unknown until a driver fills it in.
    EXPECT_EQ(0xFFFFFFFFu, caps.Address);
    EXPECT_EQ(0xFFFFFFFFu, caps.UINumber);
}

TEST_F(PnpTest, ChildrenFromBusRelationsAreEnumeratedAndGetADriverWhenOneIsInstalled) {
    // The driver is installed for the parent and for the first child's ID only, while the parent
    // reports two children.
    InstallTestDriver({kDev, L"WSTEST\\Child01"}, {{L"Children", 2}});
    PDEVICE_OBJECT parent = PlugTestDevice(kDev);
    auto children = winsim::pnp::Children(parent);
    ASSERT_EQ(2u, children.size());
    EXPECT_EQ(L"WSTEST\\Child\\0001", Info(children[0]).InstancePath);
    EXPECT_EQ(winsim::pnp::DeviceState::Started, Info(children[0]).State);
    EXPECT_EQ(L"WSTEST", Info(children[0]).Service);
    EXPECT_EQ(winsim::pnp::DeviceState::Initialized, Info(children[1]).State) << "no driver for WSTEST\\Child02";
    // Parent and first child share one service, so the driver is loaded once but gets two
    // ADD_DEVICE calls.
    EXPECT_EQ(1u, LogLines("WSTEST DRIVER_ENTRY").size());
    EXPECT_EQ(2u, LogLines("WSTEST ADD_DEVICE").size());
}

TEST_F(PnpTest, RemovalQueriesAndRemovesChildrenBeforeTheParentThenUnloadsTheDriver) {
    InstallTestDriver({kDev}, {{L"Children", 2}});
    PDEVICE_OBJECT parent = PlugTestDevice(kDev);
    // Both logs are cleared so that only requests caused by the removal are compared.
    winsim::pnp::ClearHistory();
    winsim::ClearDebugLog();
    EXPECT_EQ(STATUS_SUCCESS, winsim::pnp::RemoveDevice(parent));
    // The same order holds for both passes, and the driver's log below shows that the whole tree
    // is queried before the first device is removed.
    std::vector<std::string> order = {"WSTEST\\Child\\0001", "WSTEST\\Child\\0002", "TESTBUS\\DEV\\1"};
    EXPECT_EQ(order, Targets("QUERY_REMOVE_DEVICE"));
    EXPECT_EQ(order, Targets("REMOVE_DEVICE"));
    std::vector<std::string> driverView = {"WSTEST QUERY_REMOVE child1", "WSTEST QUERY_REMOVE child2", "WSTEST QUERY_REMOVE fdo1",
                                           "WSTEST REMOVE child1",       "WSTEST REMOVE child2",       "WSTEST REMOVE fdo1",
                                           "WSTEST UNLOAD"};
    EXPECT_EQ(driverView, LogLines("WSTEST"));
    // A device removed this way keeps its node, which allows the later StartDevice; an unplugged
    // one loses it.
    EXPECT_EQ(winsim::pnp::DeviceState::Removed, Info(parent).State);
    EXPECT_TRUE(winsim::pnp::Children(parent).empty());

    // The device comes back: the driver is loaded again and enumerates new children.
    EXPECT_EQ(STATUS_SUCCESS, winsim::pnp::StartDevice(parent));
    // The debug log was last cleared before the removal, so this one entry can only come from the
    // second load.
    EXPECT_EQ(1u, LogLines("WSTEST DRIVER_ENTRY").size()) << "loaded again after its unload";
    EXPECT_EQ(2u, winsim::pnp::Children(parent).size());
}

TEST_F(PnpTest, ARefusedQueryRemoveIsCancelledForEveryDeviceQueriedInReverseOrder) {
    // The setting makes the parent refuse; the child is queried first and has already agreed by
    // then.
    InstallTestDriver({kDev}, {{L"Children", 1}, {L"FailQueryRemove", 1}});
    PDEVICE_OBJECT parent = PlugTestDevice(kDev);
    winsim::pnp::ClearHistory();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, winsim::pnp::RemoveDevice(parent));
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<std::string>{"WSTEST\\Child\\0001", "TESTBUS\\DEV\\1"}), Targets("QUERY_REMOVE_DEVICE"));
    // The cancel also goes to the parent, the device that refused.
    EXPECT_EQ((std::vector<std::string>{"TESTBUS\\DEV\\1", "WSTEST\\Child\\0001"}), Targets("CANCEL_REMOVE_DEVICE"));
    EXPECT_TRUE(Targets("REMOVE_DEVICE").empty());
    EXPECT_EQ(winsim::pnp::DeviceState::Started, Info(parent).State);
}

TEST_F(PnpTest, StopThenStartKeepsTheChildren) {
    InstallTestDriver({kDev}, {{L"Children", 1}});
    PDEVICE_OBJECT parent = PlugTestDevice(kDev);
    // Kept to compare the pointer after the restart: the child must be the same device object, not
    // a new one with the same path.
    PDEVICE_OBJECT child = winsim::pnp::Children(parent).at(0);
    winsim::ClearDebugLog();
    EXPECT_EQ(STATUS_SUCCESS, winsim::pnp::StopDevice(parent));
    EXPECT_EQ(winsim::pnp::DeviceState::Stopped, Info(parent).State);
    EXPECT_EQ(STATUS_SUCCESS, winsim::pnp::StartDevice(parent));
    EXPECT_EQ(winsim::pnp::DeviceState::Started, Info(parent).State);
    EXPECT_EQ((std::vector<PDEVICE_OBJECT>{child}), winsim::pnp::Children(parent)) << "the same child is found again";
    // There is no ADD_DEVICE, since the restart reuses the existing fdo, and no line for the
    // child, which stays untouched throughout.
    std::vector<std::string> expected = {"WSTEST QUERY_STOP fdo1", "WSTEST STOP fdo1", "WSTEST START fdo1",
                                         "WSTEST QUERY_CAPABILITIES fdo1", "WSTEST QUERY_RELATIONS fdo1"};
    EXPECT_EQ(expected, LogLines("WSTEST"));
}

TEST_F(PnpTest, ARefusedQueryStopIsCancelledAndTheDeviceStaysStarted) {
    InstallTestDriver({kDev}, {{L"FailQueryStop", 1}});
    PDEVICE_OBJECT pdo = PlugTestDevice(kDev);
    winsim::ClearDebugLog();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, winsim::pnp::StopDevice(pdo));
    // The refusing driver itself gets the CANCEL_STOP and never sees a STOP.
    EXPECT_EQ((std::vector<std::string>{"WSTEST QUERY_STOP fdo1", "WSTEST CANCEL_STOP fdo1"}), LogLines("WSTEST"));
    EXPECT_EQ(winsim::pnp::DeviceState::Started, Info(pdo).State);
}

TEST_F(PnpTest, SurpriseRemovalWaitsForTheLastHandleBeforeRemove) {
    // StartThread makes the driver run a system thread, which shows from outside whether REMOVE
    // has been handled.
    InstallTestDriver({kDev}, {{L"StartThread", 1}});
    PDEVICE_OBJECT pdo = PlugTestDevice(kDev);
    PDEVICE_OBJECT fdo = winsim::pnp::TopOfStack(pdo);
    // Counts as an open handle on the device without a real file object; HandleClosed below must
    // balance it.
    winsim::pnp::HandleOpened(fdo);
    winsim::ClearDebugLog();
    UnplugTestDevice(pdo);
    // Gives a REMOVE that came too early time to show up in the log.
    winsim::Advance(50);
    EXPECT_EQ((std::vector<std::string>{"WSTEST SURPRISE_REMOVAL fdo1"}), LogLines("WSTEST"));
    EXPECT_EQ(winsim::pnp::DeviceState::SurpriseRemoved, Info(pdo).State);
    EXPECT_EQ(1u, winsim::ps::RunningSystemThreads()) << "the driver's thread runs until REMOVE";
    winsim::pnp::HandleClosed(fdo);
    // Closing the last handle sets off the removal; the log is read only after the PnP manager has
    // become idle.
    EXPECT_TRUE(winsim::pnp::WaitIdle());
    EXPECT_EQ((std::vector<std::string>{"WSTEST SURPRISE_REMOVAL fdo1", "WSTEST REMOVE fdo1", "WSTEST UNLOAD"}), LogLines("WSTEST"));
    // Unlike after RemoveDevice, the node itself is gone once an unplugged device has been
    // removed.
    EXPECT_FALSE(winsim::pnp::FindDevice(pdo, nullptr));
    EXPECT_EQ(0u, winsim::ps::RunningSystemThreads());
}

TEST_F(PnpTest, AFailedStartIsFollowedByRemoveAndTheDriverUnloads) {
    // The setting's value is the status the driver's start fails with, and it shows up again as
    // the device's Problem.
    InstallTestDriver({kDev}, {{L"FailStart", (ULONG)STATUS_INSUFFICIENT_RESOURCES}});
    PDEVICE_OBJECT pdo = PlugTestDevice(kDev);
    EXPECT_EQ(winsim::pnp::DeviceState::StartFailed, Info(pdo).State);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Info(pdo).Problem);
    auto log = LogLines("WSTEST");
    // Ends the test before log.size() - 2 could wrap around on a short log. Only the last two
    // lines are compared.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("WSTEST REMOVE fdo1", log[log.size() - 2]);
    EXPECT_EQ("WSTEST UNLOAD", log.back());
}

TEST_F(PnpTest, AFailedRestartRemovesTheChildrenFirstAndLeavesNoNodeOnADeletedDevice) {
    // FailRestart lets the first start succeed, so a child exists by the time the second start
    // fails.
    InstallTestDriver({kDev}, {{L"Children", 1}, {L"FailRestart", (ULONG)STATUS_INSUFFICIENT_RESOURCES}});
    PDEVICE_OBJECT parent = PlugTestDevice(kDev);
    ASSERT_EQ(1u, winsim::pnp::Children(parent).size());
    PDEVICE_OBJECT child = winsim::pnp::Children(parent)[0];
    ASSERT_EQ(STATUS_SUCCESS, winsim::pnp::StopDevice(parent));
    winsim::pnp::ClearHistory();
    // The failed start removes the whole tree and still returns the driver's own status to the
    // caller.
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, winsim::pnp::StartDevice(parent));
    EXPECT_EQ((std::vector<std::string>{"WSTEST\\Child\\0001", "TESTBUS\\DEV\\1"}), Targets("REMOVE_DEVICE"));
    // The parent keeps its node, because the hardware is still plugged in; only the unplug below
    // takes it away.
    EXPECT_EQ(winsim::pnp::DeviceState::StartFailed, Info(parent).State);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Info(parent).Problem);
    EXPECT_TRUE(winsim::pnp::Children(parent).empty());
    EXPECT_FALSE(winsim::pnp::FindDevice(child, nullptr)) << "the child's node went with its device";
    // Unplug and shutdown send nothing to the deleted child (the verifier would stop the test).
    UnplugTestDevice(parent);
    EXPECT_FALSE(winsim::pnp::FindDevice(parent, nullptr));
}

TEST_F(PnpTest, AFailedHardwareIdQueryLeavesTheDeviceWithoutADriverAndWithTheFailureAsItsProblem) {
    InstallTestDriver({kDev});
    // The third argument is the status with which the bus answers the hardware ID query. Without
    // an ID no driver can be matched.
    PDEVICE_OBJECT pdo = PlugTestDevice(kDev, L"1", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(winsim::pnp::DeviceState::Initialized, Info(pdo).State);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Info(pdo).Problem);
    EXPECT_TRUE(Info(pdo).Service.empty());
    EXPECT_TRUE(LogLines("WSTEST").empty()) << "no driver was loaded for it";
    // A device whose hardware ID query succeeds is unaffected.
    PDEVICE_OBJECT good = PlugTestDevice(kDev, L"2");
    // Also shows that the first device's failure did not stop the service from loading for a later
    // one.
    EXPECT_EQ(winsim::pnp::DeviceState::Started, Info(good).State);
    EXPECT_EQ(STATUS_SUCCESS, Info(good).Problem);
}

TEST_F(PnpTest, DeviceInterfaceStateAnswersAsWindowsDoes) {
    PDEVICE_OBJECT pdo = PlugTestDevice(kDev); // no driver: the test plays the function driver
    const GUID guid = {0x5b3c8e1a, 0x7d42, 0x4f96, {0xa0, 0xb1, 0x3e, 0x6c, 0x9d, 0x2f, 0x8a, 0x47}};
    UNICODE_STRING link;
    ASSERT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(pdo, &guid, nullptr, &link));
    EXPECT_EQ(L"\\??\\TESTBUS#DEV#1#{5b3c8e1a-7d42-4f96-a0b1-3e6c9d2f8a47}", winsim::WideFromUnicodeString(&link));
    // Registering does not enable. With true the list holds enabled interfaces only, with false it
    // includes disabled ones.
    EXPECT_TRUE(winsim::pnp::Interfaces(guid, true).empty());
    EXPECT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&link, TRUE));
    // Enabling twice reports that the link already exists and changes nothing, as the single entry
    // below shows.
    EXPECT_EQ(STATUS_OBJECT_NAME_EXISTS, IoSetDeviceInterfaceState(&link, TRUE));
    ASSERT_EQ(1u, winsim::pnp::Interfaces(guid, true).size());
    EXPECT_EQ(pdo, winsim::pnp::Interfaces(guid, true)[0].Pdo);
    const std::wstring win32Path = L"\\\\?\\TESTBUS#DEV#1#{5b3c8e1a-7d42-4f96-a0b1-3e6c9d2f8a47}";
    PDEVICE_OBJECT opened = winsim::pnp::ReferenceDeviceByName(win32Path);
    EXPECT_EQ(pdo, opened) << "an enabled interface leads to its PDO";
    // The lookup returns a referenced device. Without this release the object would outlive its
    // deletion.
    if (opened) ObDereferenceObject(opened);
    EXPECT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&link, FALSE));
    EXPECT_EQ(nullptr, winsim::pnp::ReferenceDeviceByName(win32Path)) << "a disabled one leads nowhere";
    // Disabling an interface that is already disabled is an error, unlike enabling one twice.
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, IoSetDeviceInterfaceState(&link, FALSE));
    UNICODE_STRING unknown = RTL_CONSTANT_STRING(u"\\??\\NOWHERE#{5b3c8e1a-7d42-4f96-a0b1-3e6c9d2f8a47}");
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, IoSetDeviceInterfaceState(&unknown, TRUE));
    UNICODE_STRING again;
    ASSERT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(pdo, &guid, nullptr, &again));
    EXPECT_TRUE(RtlEqualUnicodeString(&link, &again, FALSE)) << "registering again gives the same link";
    // Two registrations of the same device and GUID share one entry.
    EXPECT_EQ(1u, winsim::pnp::Interfaces(guid, false).size());
    // Each registration returned a string buffer of its own, so both are freed although the text
    // is equal.
    RtlFreeUnicodeString(&link);
    RtlFreeUnicodeString(&again);
}

TEST_F(PnpTest, AnInterfaceRegisteredAgainByANewDeviceOfTheSameInstanceLeadsToTheNewDevice) {
    const GUID guid = {0x5b3c8e1a, 0x7d42, 0x4f96, {0xa0, 0xb1, 0x3e, 0x6c, 0x9d, 0x2f, 0x8a, 0x47}};
    const std::wstring win32Path = L"\\\\?\\TESTBUS#DEV#1#{5b3c8e1a-7d42-4f96-a0b1-3e6c9d2f8a47}";
    PDEVICE_OBJECT pdos[2];
    // Iterates by reference, so the new device lands in the array and the first pass can be
    // recognised by its address.
    for (PDEVICE_OBJECT& pdo : pdos) {
        pdo = PlugTestDevice(kDev, L"1"); // the same port: the same instance path each time
        UNICODE_STRING link;
        ASSERT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(pdo, &guid, nullptr, &link));
        ASSERT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&link, TRUE));
        PDEVICE_OBJECT opened = winsim::pnp::ReferenceDeviceByName(win32Path);
        EXPECT_EQ(pdo, opened) << "the link leads to the device of this plug";
        if (opened) ObDereferenceObject(opened);
        ASSERT_EQ(1u, winsim::pnp::Interfaces(guid, true).size());
        EXPECT_EQ(pdo, winsim::pnp::Interfaces(guid, true)[0].Pdo);
        // Disabled before the unplug, so the second pass starts from a registered but disabled
        // interface.
        IoSetDeviceInterfaceState(&link, FALSE);
        RtlFreeUnicodeString(&link);
        // Only the first device is unplugged here, so the second pass plugs a new device under the
        // same instance path.
        if (&pdo == &pdos[0]) UnplugTestDevice(pdo);
    }
    // Two devices came and went under one path, yet the second registration took over the existing
    // entry instead of adding another.
    EXPECT_EQ(1u, winsim::pnp::Interfaces(guid, false).size());
}

TEST_F(PnpTest, RegisteringAnInterfaceOnADeviceThatIsNotAPdoFails) {
    PDEVICE_OBJECT d;
    // A device made directly with IoCreateDevice was not reported by a bus, so it has no instance
    // path to build a link from.
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(kerneltest::TestDriverObject(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &d));
    UNICODE_STRING link{};
    const GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, IoRegisterDeviceInterface(d, &guid, nullptr, &link));
    IoDeleteDevice(d);
}

TEST_F(PnpTest, ADeletedDeviceObjectLivesUntilItsLastReference) {
    PDEVICE_OBJECT d;
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(kerneltest::TestDriverObject(), 40, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &d));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(0, ((UCHAR*)d->DeviceExtension)[i]) << "the extension is zero-filled";
    // IoCreateDevice sets the flag and leaves clearing it to the driver.
    EXPECT_TRUE(d->Flags & DO_DEVICE_INITIALIZING);
    // A device attached to nothing needs one stack location, its own.
    EXPECT_EQ(1, d->StackSize);
    // Taken while d exists, so the count includes it.
    size_t before = winsim::io::LiveDeviceObjects();
    ObReferenceObject(d);
    IoDeleteDevice(d);
    // The extra reference keeps the object alive, so the count has not changed. The release below
    // drops it by one.
    EXPECT_EQ(before, winsim::io::LiveDeviceObjects());
    ObDereferenceObject(d);
    EXPECT_EQ(before - 1, winsim::io::LiveDeviceObjects());
}

TEST_F(PnpTest, WdmVersionAnswersFollowTheMachine) {
    EXPECT_TRUE(IoIsWdmVersionAvailable(6, 0));
    winsim::SetWdmVersion(5, 0x20);
    // The major number decides: 5 is less than 6 although the minor 0x20 is greater than 0.
    EXPECT_FALSE(IoIsWdmVersionAvailable(6, 0));
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x10));
}

} // namespace
