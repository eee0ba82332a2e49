// The root hub's PDO as the PnP and power managers see it: identities, capabilities, target
// relation, power requests, and its removal after the device left the bus.
#include "usb_test_device.h"

namespace {

using namespace usbtest;

// Sends the PnP and power managers' requests straight to the PDO through SendPnp, on the machine
// that HostFixture has set up.
class UsbHostPnp : public HostFixture {
protected:
    // Sends the query and turns the returned buffer into strings. A failed query, or one that
    // returns no buffer, gives an empty vector, so callers check *status to tell the cases apart.
    std::vector<std::wstring> QueryId(BUS_QUERY_ID_TYPE type, NTSTATUS* status) {
        ULONG_PTR info = 0;
        *status = SendPnp(
            pdo_, IRP_MJ_PNP, IRP_MN_QUERY_ID, [&](PIO_STACK_LOCATION s) { s->Parameters.QueryId.IdType = type; }, &info);
        std::vector<std::wstring> result;
        if (NT_SUCCESS(*status) && info != 0) {
            auto* ids = reinterpret_cast<const WCHAR*>(info);
            // Device and instance IDs are one string, the others multi-sz lists.
            if (type == BusQueryDeviceID || type == BusQueryInstanceID)
                result.push_back(winsim::WideFromWchar(ids));
            else
                result = winsim::ListFromMultiSz(ids);
            // The responder allocates the ID buffer from pool and the requester frees it; the
            // strings have been copied into result by now.
            ExFreePool(reinterpret_cast<PVOID>(info));
        }
        return result;
    }
};

TEST_F(UsbHostPnp, IdentitiesAreTheAttachedOnesAsPoolStringsAndMultiSzLists) {
    NTSTATUS status;
    EXPECT_EQ(QueryId(BusQueryDeviceID, &status), (std::vector<std::wstring>{L"USB\\VID_1F3A&PID_00E1&REV_0100"}));
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(QueryId(BusQueryHardwareIDs, &status),
              (std::vector<std::wstring>{L"USB\\VID_1F3A&PID_00E1&REV_0100", L"USB\\VID_1F3A&PID_00E1"}));
    EXPECT_EQ(QueryId(BusQueryCompatibleIDs, &status),
              (std::vector<std::wstring>{L"USB\\Class_01&SubClass_01&Prot_00", L"USB\\Class_01&SubClass_01",
                                         L"USB\\Class_01"}));
    EXPECT_EQ(QueryId(BusQueryInstanceID, &status), (std::vector<std::wstring>{L"0001"}));
    // SendPnp presets STATUS_NOT_SUPPORTED, so getting it back shows that the PDO completed the
    // IRP without answering this ID type.
    QueryId(BusQueryContainerID, &status);
    EXPECT_EQ(status, STATUS_NOT_SUPPORTED) << "left as the PnP manager set it";

    // The PnP manager enumerated the device with the same identities.
    winsim::pnp::DeviceInfo info;
    // The queries above went directly to the PDO; this looks at what the PnP manager stored during
    // enumeration. Its instance path is the device ID and the instance ID joined by a backslash.
    ASSERT_TRUE(winsim::pnp::FindDevice(pdo_, &info));
    EXPECT_EQ(info.InstancePath, L"USB\\VID_1F3A&PID_00E1&REV_0100\\0001");
    EXPECT_EQ(info.HardwareIds.size(), 2u);
    EXPECT_EQ(info.CompatibleIds.size(), 3u);
}

TEST_F(UsbHostPnp, CapabilitiesAreThoseOfARemovableUsbDevice) {
    DEVICE_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    caps.Size = sizeof(caps);
    caps.Version = 1;
    // Set to 1 on purpose: the 0 expected afterwards then proves that the PDO writes the field,
    // which a zeroed structure could not show.
    caps.SurpriseRemovalOK = 1;
    EXPECT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES,
                      [&](PIO_STACK_LOCATION s) { s->Parameters.DeviceCapabilities.Capabilities = &caps; }),
              STATUS_SUCCESS);
    EXPECT_EQ(caps.SurpriseRemovalOK, 0u);
    EXPECT_EQ(caps.Removable, 1u);
    EXPECT_EQ(caps.UniqueID, 1u);
    EXPECT_EQ(caps.DeviceD1, 0u);
    EXPECT_EQ(caps.DeviceD2, 1u);
    EXPECT_EQ(caps.EjectSupported, 0u);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    // The four system states from S1 to hibernation and the shutdown state must all map to D3; the
    // message names the state that does not.
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s)
        EXPECT_EQ(caps.DeviceState[s], PowerDeviceD3) << s;
    EXPECT_EQ(caps.DeviceWake, PowerDeviceUnspecified);

    DEVICE_CAPABILITIES old;
    memset(&old, 0, sizeof(old));
    old.Size = sizeof(old);
    // An unknown structure version must be refused with a real failure. STATUS_NOT_SUPPORTED would
    // merely mean that the request had gone unanswered.
    old.Version = 0;
    EXPECT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES,
                      [&](PIO_STACK_LOCATION s) { s->Parameters.DeviceCapabilities.Capabilities = &old; }),
              STATUS_UNSUCCESSFUL);
}

TEST_F(UsbHostPnp, TargetRelationIsThePdoReferencedAndOtherRelationsAreNotAnswered) {
    ULONG_PTR info = 0;
    EXPECT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS,
                      [](PIO_STACK_LOCATION s) { s->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation; }, &info),
              STATUS_SUCCESS);
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(info);
    ASSERT_NE(relations, nullptr);
    EXPECT_EQ(relations->Count, 1u);
    EXPECT_EQ(relations->Objects[0], pdo_);
    // The answer carries a reference on the PDO for the requester to drop; keeping it would hold
    // the device object alive past its removal in TearDown. The relations array is a separate pool
    // block and is freed on its own.
    ObDereferenceObject(relations->Objects[0]);
    ExFreePool(relations);

    info = 0;
    EXPECT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS,
                      [](PIO_STACK_LOCATION s) { s->Parameters.QueryDeviceRelations.Type = BusRelations; }, &info),
              STATUS_NOT_SUPPORTED);
    // SendPnp also presets Information to 0, so this shows that no relations block was handed out
    // for the unanswered type.
    EXPECT_EQ(info, 0u);
}

TEST_F(UsbHostPnp, PowerRequestsSucceedAndTheDeviceStateIsRecorded) {
    // A set request must be completed and also leave a trace, which LastPowerState reads back. The
    // query that follows is checked for its status alone, and the wait-wake request must come back
    // unanswered.
    EXPECT_EQ(SendPnp(pdo_, IRP_MJ_POWER, IRP_MN_SET_POWER,
                      [](PIO_STACK_LOCATION s) {
                          s->Parameters.Power.Type = DevicePowerState;
                          s->Parameters.Power.State.DeviceState = PowerDeviceD3;
                      }),
              STATUS_SUCCESS);
    POWER_STATE state;
    ASSERT_TRUE(winsim::pnp::LastPowerState(pdo_, DevicePowerState, &state));
    EXPECT_EQ(state.DeviceState, PowerDeviceD3);
    EXPECT_EQ(SendPnp(pdo_, IRP_MJ_POWER, IRP_MN_QUERY_POWER,
                      [](PIO_STACK_LOCATION s) {
                          s->Parameters.Power.Type = SystemPowerState;
                          s->Parameters.Power.State.SystemState = PowerSystemSleeping3;
                      }),
              STATUS_SUCCESS);
    EXPECT_EQ(SendPnp(pdo_, IRP_MJ_POWER, IRP_MN_WAIT_WAKE, nullptr), STATUS_NOT_SUPPORTED);
}

TEST_F(UsbHostPnp, PortStatusTellsWhetherTheDeviceIsConnected) {
    // Starts with a value other than the expected one, so a handler that succeeds without writing
    // the status would be caught.
    ULONG portStatus = 0xFFFF;
    EXPECT_EQ(SendPnp(pdo_, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0,
                      [&](PIO_STACK_LOCATION s) {
                          s->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_GET_PORT_STATUS;
                          s->Parameters.Others.Argument1 = &portStatus;
                      }),
              STATUS_SUCCESS);
    EXPECT_EQ(portStatus, static_cast<ULONG>(USBD_PORT_ENABLED | USBD_PORT_CONNECTED));
}

TEST_F(UsbHostPnp, UnpluggedDeviceIsSurpriseRemovedAndItsPdoDeletedAtRemoval) {
    // Counted while the device is still attached, so that the final check can require exactly one
    // device object fewer.
    size_t devices = winsim::io::LiveDeviceObjects();
    winsim::usb::DetachDevice(pdo_);
    ASSERT_TRUE(winsim::pnp::WaitIdle());
    winsim::pnp::DeviceInfo info;
    // After removal pdo_ serves as a lookup key and is not dereferenced here. The PnP manager may
    // have forgotten the device or may still list it as removed; either is accepted.
    bool known = winsim::pnp::FindDevice(pdo_, &info);
    EXPECT_TRUE(!known || info.State == winsim::pnp::DeviceState::Removed);
    EXPECT_EQ(winsim::io::LiveDeviceObjects(), devices - 1);
}

} // namespace
