// Plug and Play of the function device: its state machine minor by minor, the restart after a
// stop, the refusals while the adapter driver holds the direct-call interface, bus relations,
// capabilities, and the child device's identities.
#include "driver_probe.h"
#include "param_names.h"

namespace drvtest {
namespace {

// The minor functions of the table and how a test brings the device into each state.
constexpr UCHAR kQueryLegacyBusInformation = 0x18; // the first minor above IRP_MN_SURPRISE_REMOVAL

// Starting points of the table's rows. The first five are distinct states of the device.
// StartedInterfaceHeld is not a state of its own: PnpState is still PNP_STARTED there, and only
// the count in InterfaceReferences differs, which is what turns a stop or removal query into a
// refusal.
enum class From { Started, StopPending, Stopped, RemovePending, SurpriseRemoved, StartedInterfaceHeld };

const char* FromName(From from)
{
    switch (from) {
    case From::Started: return "Started";
    case From::StopPending: return "StopPending";
    case From::Stopped: return "Stopped";
    case From::RemovePending: return "RemovePending";
    case From::SurpriseRemoved: return "SurpriseRemoved";
    case From::StartedInterfaceHeld: return "StartedInterfaceHeld";
    }
    return "?";
}

// One row: a starting point, the minor sent from it, and four results checked together. For
// example, IRP_MN_STOP_DEVICE from StopPending must end in PNP_STOPPED with STATUS_SUCCESS, be
// seen by the lower driver and leave no core object.
struct PnpCase {
    From from;
    UCHAR minor;
    ULONG nextState;
    NTSTATUS status;
    // The lower driver saw this request. It is false in the refused rows alone, where the function
    // device completes the query itself.
    bool wentDown;
    bool coreAfter; // the core object exists afterwards
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a failing row.
// The cast to int matters: a UCHAR would be streamed as a character, while 0x18 should read as
// "Started + minor 0x18".
void PrintTo(const PnpCase& c, std::ostream* os)
{
    *os << FromName(c.from) << " + minor 0x" << std::hex << (int)c.minor;
}

// A minor that does not fit the current state still succeeds and goes down, but changes nothing:
// STOP without a preceding QUERY_STOP leaves a started device started, with its core. The core is
// gone exactly in the rows that end in PNP_STOPPED, so a new row with that next state needs
// coreAfter false. A remove query is also accepted while a stop is pending, and replaces that
// state.
const PnpCase kPnpCases[] = {
    // From PNP_STARTED.
    {From::Started, IRP_MN_QUERY_STOP_DEVICE, PNP_STOP_PENDING, STATUS_SUCCESS, true, true},
    {From::Started, IRP_MN_QUERY_REMOVE_DEVICE, PNP_REMOVE_PENDING, STATUS_SUCCESS, true, true},
    {From::Started, IRP_MN_CANCEL_STOP_DEVICE, PNP_STARTED, STATUS_SUCCESS, true, true},
    {From::Started, IRP_MN_CANCEL_REMOVE_DEVICE, PNP_STARTED, STATUS_SUCCESS, true, true},
    {From::Started, IRP_MN_STOP_DEVICE, PNP_STARTED, STATUS_SUCCESS, true, true},
    {From::Started, IRP_MN_SURPRISE_REMOVAL, PNP_SURPRISE_REMOVED, STATUS_SUCCESS, true, true},
    {From::Started, IRP_MN_QUERY_PNP_DEVICE_STATE, PNP_STARTED, STATUS_NOT_SUPPORTED, true, true},
    {From::Started, kQueryLegacyBusInformation, PNP_STARTED, STATUS_NOT_SUPPORTED, true, true},
    // From PNP_STOP_PENDING.
    {From::StopPending, IRP_MN_STOP_DEVICE, PNP_STOPPED, STATUS_SUCCESS, true, false},
    {From::StopPending, IRP_MN_CANCEL_STOP_DEVICE, PNP_STARTED, STATUS_SUCCESS, true, true},
    {From::StopPending, IRP_MN_QUERY_STOP_DEVICE, PNP_STOP_PENDING, STATUS_SUCCESS, true, true},
    {From::StopPending, IRP_MN_CANCEL_REMOVE_DEVICE, PNP_STOP_PENDING, STATUS_SUCCESS, true, true},
    {From::StopPending, IRP_MN_QUERY_REMOVE_DEVICE, PNP_REMOVE_PENDING, STATUS_SUCCESS, true, true},
    // From PNP_STOPPED (after QUERY_STOP and STOP).
    {From::Stopped, IRP_MN_START_DEVICE, PNP_STARTED, STATUS_SUCCESS, true, true},
    {From::Stopped, IRP_MN_QUERY_STOP_DEVICE, PNP_STOPPED, STATUS_SUCCESS, true, false},
    {From::Stopped, IRP_MN_CANCEL_STOP_DEVICE, PNP_STOPPED, STATUS_SUCCESS, true, false},
    {From::Stopped, IRP_MN_STOP_DEVICE, PNP_STOPPED, STATUS_SUCCESS, true, false},
    // From PNP_REMOVE_PENDING.
    {From::RemovePending, IRP_MN_CANCEL_REMOVE_DEVICE, PNP_STARTED, STATUS_SUCCESS, true, true},
    {From::RemovePending, IRP_MN_CANCEL_STOP_DEVICE, PNP_REMOVE_PENDING, STATUS_SUCCESS, true, true},
    {From::RemovePending, IRP_MN_QUERY_STOP_DEVICE, PNP_REMOVE_PENDING, STATUS_SUCCESS, true, true},
    {From::RemovePending, IRP_MN_STOP_DEVICE, PNP_REMOVE_PENDING, STATUS_SUCCESS, true, true},
    // From PNP_SURPRISE_REMOVED: the core stays until the removal.
    {From::SurpriseRemoved, IRP_MN_CANCEL_REMOVE_DEVICE, PNP_SURPRISE_REMOVED, STATUS_SUCCESS, true, true},
    {From::SurpriseRemoved, IRP_MN_QUERY_STOP_DEVICE, PNP_SURPRISE_REMOVED, STATUS_SUCCESS, true, true},
    {From::SurpriseRemoved, IRP_MN_STOP_DEVICE, PNP_SURPRISE_REMOVED, STATUS_SUCCESS, true, true},
    // While the adapter driver holds the direct-call interface, stop and removal are refused.
    {From::StartedInterfaceHeld, IRP_MN_QUERY_STOP_DEVICE, PNP_STARTED, STATUS_UNSUCCESSFUL, false, true},
    {From::StartedInterfaceHeld, IRP_MN_QUERY_REMOVE_DEVICE, PNP_STARTED, STATUS_UNSUCCESSFUL, false, true},
};

// WithParamInterface is mixed in instead of deriving from TestWithParam, because DriverTest
// already brings the testing::Test base and a second one would make it ambiguous.
class FdoPnpTable : public DriverTest, public testing::WithParamInterface<PnpCase> {
protected:
    // Drives the device with the same requests the table tests, so each step relies on a row of
    // its own: the step to StopPending, for instance, is the row Started +
    // IRP_MN_QUERY_STOP_DEVICE.
    void BringTo(From from)
    {
        switch (from) {
        case From::Started:
            break;
        case From::StopPending:
            ASSERT_EQ(STATUS_SUCCESS, SendPnp(Fdo(), IRP_MN_QUERY_STOP_DEVICE).Status);
            break;
        case From::Stopped:
            // Both requests are needed, in this order: STOP sent straight from the started state
            // would leave PnpState at PNP_STARTED and the core in place.
            ASSERT_EQ(STATUS_SUCCESS, SendPnp(Fdo(), IRP_MN_QUERY_STOP_DEVICE).Status);
            ASSERT_EQ(STATUS_SUCCESS, SendPnp(Fdo(), IRP_MN_STOP_DEVICE).Status);
            break;
        case From::RemovePending:
            ASSERT_EQ(STATUS_SUCCESS, SendPnp(Fdo(), IRP_MN_QUERY_REMOVE_DEVICE).Status);
            break;
        case From::SurpriseRemoved:
            ASSERT_EQ(STATUS_SUCCESS, SendPnp(Fdo(), IRP_MN_SURPRISE_REMOVAL).Status);
            break;
        case From::StartedInterfaceHeld:
            // What the child's IRP_MN_QUERY_INTERFACE gives the adapter driver.
            InterlockedIncrement(&Ext()->InterfaceReferences);
            break;
        }
    }
    // Drops the reference BringTo took, and only in the rows that took it; otherwise the count
    // would go below zero. It comes before the base class's teardown, which then finds the device
    // free to stop or be removed. Ext() is still valid here because the held rows expect the
    // device to stay.
    void TearDown() override
    {
        if (GetParam().from == From::StartedInterfaceHeld) {
            InterlockedDecrement(&Ext()->InterfaceReferences);
        }
        DriverTest::TearDown();
    }
};

TEST_P(FdoPnpTable, MinorFunctionInStateGivesNextStateStatusAndPassDown)
{
    const PnpCase& c = GetParam();
    BringTo(c.from);
    // The spy is made after BringTo so that it sees the tested request alone. Made earlier, it
    // would already have seen QUERY_STOP in the row StopPending + QUERY_STOP, and the check of
    // wentDown would prove nothing.
    HubSpy spy(Pdo());
    IrpResult result = SendPnp(Fdo(), c.minor);
    EXPECT_EQ(c.nextState, Ext()->PnpState);
    EXPECT_EQ(c.status, result.Status);
    EXPECT_EQ(c.wentDown, spy.Saw(c.minor));
    EXPECT_EQ(c.coreAfter, Core() != nullptr);
    // The pointer alone would not show a leak. The pool count must be 0 once the core is gone, and
    // exactly 1 otherwise, so a start from PNP_STOPPED that made two cores would fail here.
    EXPECT_EQ(c.coreAfter ? 1u : 0u, winsim::pool::OutstandingBlocks(TAG_CORE));
    // The remove lock holds only its own reference again.
    EXPECT_EQ(1, Ext()->RemoveLock.Count);
}

INSTANTIATE_TEST_SUITE_P(Table, FdoPnpTable, testing::ValuesIn(kPnpCases), j62test::ReadableName());

using FdoPnp = DriverTest;

TEST_F(FdoPnp, StopThenStartMakesANewCoreAndEnablesTheInterfaceAgain)
{
    // Taken before the stop, so that the last check can compare the same pointer and tell a kept
    // child from a newly created one.
    PDEVICE_OBJECT child = machine().ChildPdo();
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(1u, EnabledControlInterfaces());

    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    EXPECT_EQ(PNP_STOPPED, Ext()->PnpState);
    EXPECT_EQ(nullptr, Core());
    EXPECT_EQ(0u, EnabledControlInterfaces());
    // Each tag is counted by itself, so a failure names the kind of allocation that outlived the
    // stop.
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(TAG_CORE));
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(TAG_AUDIO));
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(TAG_ENGINE));
    EXPECT_EQ(0, j62().Configuration()) << "the release of the hardware unconfigures the device";

    ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
    EXPECT_EQ(PNP_STARTED, Ext()->PnpState);
    EXPECT_NE(nullptr, Core());
    EXPECT_EQ(1u, EnabledControlInterfaces());
    EXPECT_EQ(1, j62().Configuration());
    EXPECT_EQ(child, machine().ChildPdo()) << "a start after a stop keeps the child";
}

// The first callback plays a filter above the function device that has already answered with one
// entry; the second plays the receiver of the finished list.
TEST_F(FdoPnp, BusRelationsKeepAnUpperDriversEntriesAndAppendTheChild)
{
    PDEVICE_OBJECT child = machine().ChildPdo();
    PDEVICE_OBJECT upper = Pdo(); // any device object stands for the filter's entry
    std::vector<PDEVICE_OBJECT> objects;
    IrpResult result = SendPnp(
        Fdo(), IRP_MN_QUERY_DEVICE_RELATIONS,
        [&](PIRP irp, PIO_STACK_LOCATION stack) {
            stack->Parameters.QueryDeviceRelations.Type = BusRelations;
            // The list comes from pool because whoever extends it may have to free it:
            // DEVICE_RELATIONS has room for one object, and two entries need a larger block.
            PDEVICE_RELATIONS list = (PDEVICE_RELATIONS)ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), 'tseT');
            list->Count = 1;
            list->Objects[0] = upper;
            // Every object in a relations list carries a reference that the receiver drops, as the
            // completion callback does below for both entries.
            ObReferenceObject(upper);
            irp->IoStatus.Information = (ULONG_PTR)list;
            irp->IoStatus.Status = STATUS_SUCCESS;
        },
        [&](PIRP irp) {
            PDEVICE_RELATIONS list = (PDEVICE_RELATIONS)irp->IoStatus.Information;
            for (ULONG i = 0; list && i < list->Count; i++) {
                objects.push_back(list->Objects[i]);
                ObDereferenceObject(list->Objects[i]);
            }
            if (list) ExFreePool(list);
        });
    EXPECT_EQ(STATUS_SUCCESS, result.Status);
    ASSERT_EQ(2u, objects.size());
    EXPECT_EQ(upper, objects[0]);
    EXPECT_EQ(child, objects[1]);
}

TEST_F(FdoPnp, OtherRelationTypesAreNotAnsweredByTheFunctionDevice)
{
    IrpResult result = SendPnp(Fdo(), IRP_MN_QUERY_DEVICE_RELATIONS, [](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.QueryDeviceRelations.Type = RemovalRelations;
    });
    EXPECT_EQ(STATUS_NOT_SUPPORTED, result.Status);
    // No list may be left in Information, since a receiver would take a nonzero value for a
    // pointer to one.
    EXPECT_EQ(0u, result.Information);
}

TEST_F(FdoPnp, CapabilitiesAllowSurpriseRemovalAndAreKept)
{
    DEVICE_CAPABILITIES caps;
    RtlZeroMemory(&caps, sizeof(caps));
    caps.Version = 1;
    caps.Size = sizeof(caps);
    // The start may have filled this copy already. Clearing it makes the comparison below prove
    // that this request stored the answer.
    RtlZeroMemory(&Ext()->Capabilities, sizeof(DEVICE_CAPABILITIES));
    IrpResult result = SendPnp(Fdo(), IRP_MN_QUERY_CAPABILITIES, [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.DeviceCapabilities.Capabilities = &caps;
    });
    EXPECT_EQ(STATUS_SUCCESS, result.Status);
    EXPECT_TRUE(caps.SurpriseRemovalOK) << "set again after the lower driver answered";
    // The kept copy is the lower driver's answer (its SurpriseRemovalOK as it left it).
    DEVICE_CAPABILITIES kept = Ext()->Capabilities;
    // SurpriseRemovalOK is the one field allowed to differ, so it is levelled first and the rest
    // can be compared as one block.
    kept.SurpriseRemovalOK = caps.SurpriseRemovalOK;
    EXPECT_EQ(0, memcmp(&caps, &kept, sizeof(caps)));
    EXPECT_EQ(PowerDeviceD0, Ext()->Capabilities.DeviceState[PowerSystemWorking]);
}

TEST_F(FdoPnp, CapabilitiesOfAnOldLayoutAreRefusedWithoutGoingDown)
{
    DEVICE_CAPABILITIES caps;
    RtlZeroMemory(&caps, sizeof(caps));
    // Size is correct, so the version alone causes the refusal.
    caps.Version = 0;
    caps.Size = sizeof(caps);
    HubSpy spy(Pdo());
    IrpResult result = SendPnp(Fdo(), IRP_MN_QUERY_CAPABILITIES, [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.DeviceCapabilities.Capabilities = &caps;
    });
    EXPECT_EQ(STATUS_UNSUCCESSFUL, result.Status);
    EXPECT_FALSE(spy.Saw(IRP_MN_QUERY_CAPABILITIES));
}

// The table checks the lock count only after the request has finished, which would also pass if
// the lock had never been taken. Here the spy records the count while the request is at the lower
// driver.
TEST_F(FdoPnp, AMinorAboveTheTableGoesDownWithTheRemoveLockHeld)
{
    HubSpy spy(Pdo());
    SendPnp(Fdo(), kQueryLegacyBusInformation);
    ASSERT_TRUE(spy.Saw(kQueryLegacyBusInformation));
    EXPECT_EQ(2, spy.RemoveLockCountBelow()) << "the lock's own reference and the request's";
    EXPECT_EQ(1, Ext()->RemoveLock.Count);
}

// Tries both ways down, removal and stop, and then compares the driver's own state with the PnP
// manager's: a refusal must leave the two in agreement.
TEST_F(FdoPnp, RemovalRefusedWhileTheInterfaceIsHeldLeavesTheDeviceStarted)
{
    InterlockedIncrement(&Ext()->InterfaceReferences);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, winsim::pnp::RemoveDevice(Pdo()));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, machine().StopDevice());
    EXPECT_EQ(PNP_STARTED, Ext()->PnpState);
    EXPECT_EQ(winsim::pnp::DeviceState::Started, machine().J62State());
    EXPECT_NE(nullptr, Core());
    InterlockedDecrement(&Ext()->InterfaceReferences);
}

// The child's removal gives back every interface it handed out (the adapter driver queries at
// each of its starts and never dereferences), and no reference it did not hand out.
TEST_F(FdoPnp, TheChildsRemovalGivesBackTheInterfacesItHandedOut)
{
    PDEVICE_OBJECT child = machine().ChildPdo();
    ASSERT_NE(nullptr, child);
    for (int i = 0; i < 2; i++) {
        WDMIF_INTERFACE wdmif;
        EXPECT_EQ(STATUS_SUCCESS, SendPnp(child, IRP_MN_QUERY_INTERFACE, [&](PIRP, PIO_STACK_LOCATION stack) {
                                      stack->Parameters.QueryInterface.InterfaceType = &GUID_CONTROL_INTERFACE;
                                      stack->Parameters.QueryInterface.Size = sizeof(wdmif);
                                      stack->Parameters.QueryInterface.Version = WDMIF_VERSION;
                                      stack->Parameters.QueryInterface.Interface = (PINTERFACE)&wdmif;
                                  }).Status);
    }
    // This extra reference separates giving back what was handed out from simply resetting the
    // count. Two queries and this one make 3; the first removal takes off 2 and leaves 1, and the
    // second finds nothing of its own and must leave the 1 alone.
    InterlockedIncrement(&Ext()->InterfaceReferences); // a holder's own reference
    EXPECT_EQ(3, Ext()->InterfaceReferences);
    EXPECT_EQ(STATUS_SUCCESS, SendPnp(child, IRP_MN_REMOVE_DEVICE).Status);
    EXPECT_EQ(1, Ext()->InterfaceReferences);
    EXPECT_EQ(STATUS_SUCCESS, SendPnp(child, IRP_MN_REMOVE_DEVICE).Status);
    EXPECT_EQ(1, Ext()->InterfaceReferences) << "nothing more to give back";
    InterlockedDecrement(&Ext()->InterfaceReferences);
    EXPECT_EQ(child, machine().ChildPdo()) << "the child object stays";
}

TEST_F(FdoPnp, TheChildIsEnumeratedWithItsIdentities)
{
    PDEVICE_OBJECT child = machine().ChildPdo();
    ASSERT_NE(nullptr, child);
    winsim::pnp::DeviceInfo info;
    ASSERT_TRUE(winsim::pnp::FindDevice(child, &info));
    // Unique only below its parent: the PnP manager puts the parent's prefix before "0001".
    EXPECT_EQ(0u, info.InstancePath.rfind(L"QVD\\J62_01\\", 0));
    EXPECT_EQ(L"&0001", info.InstancePath.substr(info.InstancePath.size() - 5));
    EXPECT_EQ(std::vector<std::wstring>{L"QVD\\J62_01"}, info.HardwareIds);
    EXPECT_TRUE(info.CompatibleIds.empty());
    PPDO_EXTENSION childExt = (PPDO_EXTENSION)child->DeviceExtension;
    EXPECT_EQ(1u, childExt->DeviceKind & DEVICE_KIND_CHILD);
    EXPECT_EQ(1u, childExt->ChildNumber);
    EXPECT_EQ(child, childExt->Self);
    EXPECT_EQ(Fdo(), childExt->ParentFdo);
}

TEST_F(FdoPnp, TheChildsHardwareIdIsAOneEntryMultiString)
{
    std::vector<WCHAR> id;
    IrpResult result = SendPnp(
        machine().ChildPdo(), IRP_MN_QUERY_ID,
        [](PIRP, PIO_STACK_LOCATION stack) { stack->Parameters.QueryId.IdType = BusQueryHardwareIDs; },
        [&](PIRP irp) {
            PWCHAR s = (PWCHAR)irp->IoStatus.Information;
            if (!s) return;
            // Twelve characters are the ten of the identity and two terminators, one ending the
            // string and one ending the list. Stopping at the first null would miss the second. If
            // no buffer came back, id stays empty and the comparison fails.
            for (int i = 0; i < 12; i++) id.push_back(s[i]);
            ExFreePool(s);
        });
    ASSERT_EQ(STATUS_SUCCESS, result.Status);
    std::u16string expected(u"QVD\\J62_01");
    expected.push_back(u'\0');
    expected.push_back(u'\0');
    EXPECT_EQ(expected, std::u16string(id.begin(), id.end()));

    result = SendPnp(machine().ChildPdo(), IRP_MN_QUERY_ID, [](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.QueryId.IdType = BusQueryCompatibleIDs;
    });
    EXPECT_EQ(STATUS_NOT_SUPPORTED, result.Status);
    EXPECT_EQ(0u, result.Information);
}

TEST_F(FdoPnp, CreateAndCloseSucceedOnBothDevices)
{
    for (PDEVICE_OBJECT device : {Fdo(), machine().ChildPdo()}) {
        EXPECT_EQ(STATUS_SUCCESS, SendIrp(device, IRP_MJ_CREATE, 0).Status);
        EXPECT_EQ(STATUS_SUCCESS, SendIrp(device, IRP_MJ_CLOSE, 0).Status);
    }
    // The child's extension has its own layout, so a field is read back to show that create and
    // close did not write over it.
    EXPECT_EQ(1u, ((PPDO_EXTENSION)machine().ChildPdo()->DeviceExtension)->ChildNumber);
}

TEST_F(FdoPnp, TheChildAnswersNoControlRequest)
{
    CTL_REQUEST request;
    RtlZeroMemory(&request, sizeof(request));
    request.Group = CTL_GROUP_DRIVER;
    request.Command = CTL_DRV_GET_INTERFACE_VERSION;
    IrpResult result = SendIrp(machine().ChildPdo(), IRP_MJ_DEVICE_CONTROL, 0, [&](PIRP irp, PIO_STACK_LOCATION stack) {
        stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_CONTROL_REQUEST;
        stack->Parameters.DeviceIoControl.InputBufferLength = sizeof(request);
        stack->Parameters.DeviceIoControl.OutputBufferLength = sizeof(request);
        // The same buffer serves as input and output, so an answer written by the child would show
        // up in request.Major, which was zeroed above.
        irp->AssociatedIrp.SystemBuffer = &request;
    });
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, result.Status);
    EXPECT_EQ(0u, result.Information);
    EXPECT_EQ(0u, request.Major) << "nothing was answered";
}

} // namespace
} // namespace drvtest
