// The child device as a bus driver: the interfaces it answers to IRP_MN_QUERY_INTERFACE, the
// references the adapter driver holds through them, the requests it completes itself or
// forwards to its parent's stack, and its identity beside a second J62.
#include "child_fixture.h"

#include <set>
#include "param_names.h"

namespace drvtest {
namespace {

// Sends PnP requests straight to the child device and checks the final status, the information
// field and the counts kept behind them. Two tables feed parameterized tests, one for interface
// queries and one for other minor codes, and single tests follow with target relations,
// capabilities, failed allocations and a second J62. The control interface has state that outlives
// its request: a grant raises InterfaceReferences on the parent and InterfacesHandedOut on the
// child, and while a reference remains the parent refuses to stop. The adapter driver already
// holds one when a test begins, so the counts start at 1.
enum class Iface { Control, Bus, Other, NoType };

// nullInterface sends a null block pointer, whatever the size says. filled tells whether the
// answer may write to the block: where it is false, all 128 bytes must keep their pattern.
struct QueryCase {
    const char* name;
    Iface type;
    USHORT version;
    USHORT size;
    bool nullInterface;
    NTSTATUS status;
    bool filled;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

const GUID kOtherInterface = {0x12345678, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

// Sizes are lower bounds, not exact matches: control takes 56 and 64 but refuses 55, and bus
// refuses 63. Version 0 differs from a bad size: the request is not given a new error, its
// incoming status just stays.
const QueryCase kQueryCases[] = {
    {"control v1 size 56", Iface::Control, 1, 56, false, STATUS_SUCCESS, true},
    {"control v2 size 64", Iface::Control, 2, 64, false, STATUS_SUCCESS, true},
    {"control v0 keeps the status it came with", Iface::Control, 0, 56, false, STATUS_NOT_SUPPORTED, false},
    {"control size 55", Iface::Control, 1, 55, false, STATUS_INVALID_PARAMETER, false},
    {"control without an interface block", Iface::Control, 1, 56, true, STATUS_INVALID_PARAMETER, false},
    {"bus v1 size 64", Iface::Bus, 1, 64, false, STATUS_SUCCESS, true},
    {"bus v0 keeps the status it came with", Iface::Bus, 0, 64, false, STATUS_NOT_SUPPORTED, false},
    {"bus size 63", Iface::Bus, 1, 63, false, STATUS_INVALID_PARAMETER, false},
    {"bus without an interface block", Iface::Bus, 1, 64, true, STATUS_INVALID_PARAMETER, false},
    {"another interface goes to the parent's stack, which has none", Iface::Other, 1, 64, false, STATUS_NOT_SUPPORTED,
     false},
    {"no interface type", Iface::NoType, 1, 64, false, STATUS_INVALID_PARAMETER, false},
};

// Each row runs on a freshly plugged machine, so a grant in one row cannot shift the reference
// count of the next.
class ChildQueryInterface : public ChildTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(ChildQueryInterface, AnswersAsTheRequestAsks)
{
    const QueryCase& c = GetParam();
    // The union is larger than either interface, which leaves room to see a write past the end of
    // the control interface.
    union {
        WDMIF_INTERFACE control;
        BUS_INTERFACE_STANDARD bus;
        UCHAR bytes[128];
    } block;
    memset(&block, 0xCC, sizeof(block));
    const GUID* type = c.type == Iface::Control ? &GUID_CONTROL_INTERFACE
                       : c.type == Iface::Bus   ? &GUID_BUS_INTERFACE_STANDARD
                       : c.type == Iface::Other ? &kOtherInterface
                                                : nullptr;
    LONG referencesBefore = Ext()->InterfaceReferences;
    IrpResult result = SendPnp(Child(), IRP_MN_QUERY_INTERFACE, [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.QueryInterface.InterfaceType = type;
        stack->Parameters.QueryInterface.Version = c.version;
        stack->Parameters.QueryInterface.Size = c.size;
        stack->Parameters.QueryInterface.Interface = c.nullInterface ? nullptr : (PINTERFACE)&block;
        stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    });
    EXPECT_EQ(c.status, result.Status);
    EXPECT_EQ(0u, result.Information);
    // Only the control interface counts on the parent; a bus interface is granted without a change
    // there.
    bool controlHandedOut = c.type == Iface::Control && c.filled;
    EXPECT_EQ(referencesBefore + (controlHandedOut ? 1 : 0), Ext()->InterfaceReferences);
    if (!c.filled) {
        for (UCHAR b : block.bytes) ASSERT_EQ(0xCC, b) << "nothing is written";
        return;
    }
    if (c.type == Iface::Control) {
        // The answer reports its own size and version whatever was asked: the row with version 2
        // and size 64 also gets 56 and WDMIF_VERSION.
        EXPECT_EQ(56, block.control.Size);
        EXPECT_EQ(WDMIF_VERSION, block.control.Version);
        EXPECT_EQ((PVOID)Ext(), block.control.Context);
        EXPECT_EQ(Adapter()->Interface.Command, block.control.Command);
        EXPECT_NE(nullptr, block.control.InterfaceReference);
        EXPECT_NE(nullptr, block.control.InterfaceDereference);
        // Two contexts are handed out: the reference routines take the parent's extension in
        // Context, while commands take the core.
        EXPECT_EQ((PVOID)Core(), block.control.CommandContext);
        EXPECT_EQ(1u, block.control.Index);
        EXPECT_EQ(0xCC, block.bytes[56]) << "nothing beyond the 56 bytes";
    } else {
        EXPECT_EQ(64, block.bus.Size);
        EXPECT_EQ(1, block.bus.Version);
        EXPECT_EQ((PVOID)Child(), block.bus.Context);
        EXPECT_NE(nullptr, block.bus.GetDmaAdapter);
        EXPECT_NE(nullptr, block.bus.InterfaceReference);
        EXPECT_NE(nullptr, block.bus.InterfaceDereference);
        // What the bus driver does not offer stays as the caller set it.
        PVOID untouched;
        memset(&untouched, 0xCC, sizeof(untouched));
        EXPECT_EQ(untouched, (PVOID)block.bus.TranslateBusAddress);
        EXPECT_EQ(untouched, (PVOID)block.bus.SetBusData);
        EXPECT_EQ(untouched, (PVOID)block.bus.GetBusData);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ChildQueryInterface, testing::ValuesIn(kQueryCases), j62test::ReadableName());

using ChildInterface = ChildTest;

TEST_F(ChildInterface, TheAdapterDriverGetsTheInterfaceAtStartAndHoldsOneReference)
{
    PADAPTER_TEST_EXTENSION adapter = Adapter();
    EXPECT_EQ(STATUS_SUCCESS, adapter->QueryStatus);
    EXPECT_EQ(1u, adapter->Starts);
    EXPECT_EQ(56, adapter->Interface.Size);
    EXPECT_EQ((PVOID)Core(), adapter->Interface.CommandContext);
    EXPECT_EQ(1, Ext()->InterfaceReferences);
    // The grant is booked twice: on the parent, where it blocks a stop, and on the child, whose
    // own number tells how many references its removal has to give back.
    EXPECT_EQ(1, ChildExt()->InterfacesHandedOut);
    // While it holds it, the J62 neither stops nor goes away by request.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, machine().StopDevice());
    EXPECT_EQ(PNP_STARTED, Ext()->PnpState);
}

// The adapter driver queries at each of its starts and never dereferences: the child's removal
// gives back all it handed out, and then the J62 can stop.
TEST_F(ChildInterface, TheChildsRemovalGivesBackEveryInterfaceItHandedOut)
{
    // The stop itself gives nothing back, so the restart takes the count from 1 to 2.
    EXPECT_EQ(STATUS_SUCCESS, winsim::pnp::StopDevice(Child()));
    EXPECT_EQ(STATUS_SUCCESS, winsim::pnp::StartDevice(Child()));
    EXPECT_EQ(2u, Adapter()->Starts);
    EXPECT_EQ(2, Ext()->InterfaceReferences);
    // Removal brings both books to 0: the parent's, which lets it stop again, and the child's, so
    // that no reference is left to be given back twice.
    EXPECT_EQ(STATUS_SUCCESS, winsim::pnp::RemoveDevice(Child()));
    EXPECT_EQ(0, Ext()->InterfaceReferences);
    EXPECT_EQ(0, ChildExt()->InterfacesHandedOut);
    EXPECT_EQ(STATUS_SUCCESS, machine().StopDevice());
    EXPECT_EQ(STATUS_SUCCESS, machine().StartDevice());
    EXPECT_EQ(PNP_STARTED, Ext()->PnpState);
}

// References the holder takes and drops itself are balanced by it; they never go below zero.
TEST_F(ChildInterface, TheReferenceRoutinesCountOnTheParent)
{
    WDMIF_INTERFACE& wdmif = Adapter()->Interface;
    wdmif.InterfaceReference(wdmif.Context);
    EXPECT_EQ(2, Ext()->InterfaceReferences);
    // From 2 the three calls go to 1, to 0, and then stay at 0.
    for (int i = 0; i < 3; i++) wdmif.InterfaceDereference(wdmif.Context);
    EXPECT_EQ(0, Ext()->InterfaceReferences);
}

// ---------------------------------------------------------------------------------------------
// The PnP requests of the child

struct ChildPnpCase {
    UCHAR minor;
    NTSTATUS status;
};

// The cast to int matters: a UCHAR would be streamed as a character.
void PrintTo(const ChildPnpCase& c, std::ostream* os) { *os << "minor 0x" << std::hex << (int)c.minor; }

// Sent to the child device itself, each arriving with STATUS_NOT_SUPPORTED.
const ChildPnpCase kChildPnpCases[] = {
    // Completed by the child with success.
    {IRP_MN_QUERY_STOP_DEVICE, STATUS_SUCCESS},
    {IRP_MN_CANCEL_STOP_DEVICE, STATUS_SUCCESS},
    {IRP_MN_QUERY_REMOVE_DEVICE, STATUS_SUCCESS},
    {IRP_MN_CANCEL_REMOVE_DEVICE, STATUS_SUCCESS},
    {IRP_MN_QUERY_RESOURCES, STATUS_SUCCESS},
    {IRP_MN_QUERY_RESOURCE_REQUIREMENTS, STATUS_SUCCESS},
    {IRP_MN_FILTER_RESOURCE_REQUIREMENTS, STATUS_SUCCESS},
    {0x0E, STATUS_SUCCESS},
    // Nothing to say: the status stays.
    {IRP_MN_QUERY_DEVICE_TEXT, STATUS_NOT_SUPPORTED},
    {IRP_MN_DEVICE_ENUMERATED, STATUS_NOT_SUPPORTED},
    {0x40, STATUS_NOT_SUPPORTED},
    // Forwarded to the parent's stack, which does not handle them.
    {IRP_MN_QUERY_PNP_DEVICE_STATE, STATUS_NOT_SUPPORTED},
    {IRP_MN_DEVICE_USAGE_NOTIFICATION, STATUS_NOT_SUPPORTED},
    {IRP_MN_READ_CONFIG, STATUS_UNSUCCESSFUL},
    {IRP_MN_WRITE_CONFIG, STATUS_UNSUCCESSFUL},
    {IRP_MN_EJECT, STATUS_UNSUCCESSFUL},
    {IRP_MN_SET_LOCK, STATUS_UNSUCCESSFUL},
    {IRP_MN_QUERY_BUS_INFORMATION, STATUS_UNSUCCESSFUL},
    {IRP_MN_QUERY_LEGACY_BUS_INFORMATION, STATUS_UNSUCCESSFUL},
};

class ChildPnpTable : public ChildTest, public testing::WithParamInterface<ChildPnpCase> {};

TEST_P(ChildPnpTable, AnswersOrForwardsTheRequest)
{
    // Forwarding takes an IRP of its own, so the count must return to its start for rows the child
    // completes and rows it passes on alike.
    size_t irpsBefore = winsim::io::LiveIrps();
    IrpResult result = SendPnp(Child(), GetParam().minor);
    EXPECT_EQ(GetParam().status, result.Status);
    EXPECT_EQ(0u, result.Information);
    EXPECT_EQ(irpsBefore, winsim::io::LiveIrps()) << "the forwarded request is freed";
}

INSTANTIATE_TEST_SUITE_P(Minors, ChildPnpTable, testing::ValuesIn(kChildPnpCases), j62test::ReadableName());

// The table shows this minor code ending in STATUS_NOT_SUPPORTED when it arrives that way. With a
// preset success the same path returns the success, so the incoming status has to travel down to
// the parent's stack and back.
TEST_F(ChildInterface, ForwardedRequestsKeepAStatusTheParentsStackGave)
{
    // A preset success that nobody below changes stays a success.
    IrpResult result = SendPnp(Child(), IRP_MN_QUERY_PNP_DEVICE_STATE,
                               [](PIRP irp, PIO_STACK_LOCATION) { irp->IoStatus.Status = STATUS_SUCCESS; });
    EXPECT_EQ(STATUS_SUCCESS, result.Status);
}

TEST_F(ChildInterface, TargetRelationIsTheChildReferencedAndReplacesAnEarlierList)
{
    // The list belongs to the child once it is in the request. Its count is 0, so there are no
    // object references to drop with it.
    PDEVICE_RELATIONS earlier = (PDEVICE_RELATIONS)ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), 'tseT');
    earlier->Count = 0;
    LONG_PTR referencesBefore = winsim::ob::ReferenceCount(Child());
    PDEVICE_RELATIONS answered = nullptr;
    IrpResult result = SendPnp(
        Child(), IRP_MN_QUERY_DEVICE_RELATIONS,
        [&](PIRP irp, PIO_STACK_LOCATION stack) {
            stack->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
            irp->IoStatus.Information = (ULONG_PTR)earlier;
        },
        [&](PIRP irp) { answered = (PDEVICE_RELATIONS)irp->IoStatus.Information; });
    EXPECT_EQ(STATUS_SUCCESS, result.Status);
    ASSERT_NE(nullptr, answered);
    EXPECT_EQ(1u, answered->Count);
    EXPECT_EQ(Child(), answered->Objects[0]);
    EXPECT_EQ(referencesBefore + 1, winsim::ob::ReferenceCount(Child()));
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks('tseT')) << "the earlier list is freed";
    // The receiver owns the answer: it drops the reference taken for it and then frees the list,
    // in that order, because the object pointer is read from the list.
    ObDereferenceObject(answered->Objects[0]);
    ExFreePool(answered);

    result = SendPnp(Child(), IRP_MN_QUERY_DEVICE_RELATIONS, [](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.QueryDeviceRelations.Type = BusRelations;
    });
    EXPECT_EQ(STATUS_NOT_SUPPORTED, result.Status) << "the child has no children";
    EXPECT_EQ(0u, result.Information);
}

// The capabilities come from the USB device through the function device's handler, with
// surprise removal allowed and without the USB device's unique-ID claim.
TEST_F(ChildInterface, CapabilitiesAreTheUsbDevicesWithoutItsUniqueId)
{
    DEVICE_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    // Whoever asks must set Size and Version. The rest starts at zero, so a bit found set was set
    // by the answer.
    caps.Size = sizeof(caps);
    caps.Version = 1;
    IrpResult result = SendPnp(Child(), IRP_MN_QUERY_CAPABILITIES, [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.DeviceCapabilities.Capabilities = &caps;
    });
    EXPECT_EQ(STATUS_SUCCESS, result.Status);
    EXPECT_EQ(1u, caps.SurpriseRemovalOK);
    EXPECT_EQ(0u, caps.UniqueID);
    EXPECT_EQ(1u, caps.Removable) << "as the USB device answers";
    EXPECT_EQ(PowerDeviceD3, caps.DeviceState[PowerSystemSleeping3]);
    // The parent's Address is spoiled first, so it can match caps afterwards only if the second
    // query writes it again.
    Ext()->Capabilities.Address = 0xFFFF;
    EXPECT_EQ(STATUS_SUCCESS, SendPnp(Child(), IRP_MN_QUERY_CAPABILITIES, [&](PIRP, PIO_STACK_LOCATION stack) {
                                  stack->Parameters.DeviceCapabilities.Capabilities = &caps;
                              }).Status);
    EXPECT_EQ(caps.Address, Ext()->Capabilities.Address) << "the parent's copy is refreshed by the same answer";

    winsim::pnp::DeviceInfo info;
    ASSERT_TRUE(winsim::pnp::FindDevice(Child(), &info));
    EXPECT_EQ(0u, info.Capabilities.UniqueID) << "what the PnP manager was told at enumeration";
}

// Without memory for an identity, a relation list or the forwarded request, the child says so
// and hands out nothing.
TEST_F(ChildInterface, AllocationFailuresAnswerInsufficientResources)
{
    // Each armed failure covers one allocation, so it is set again before the next request. Zero
    // information beside the error means the caller has no string or list to free.
    winsim::pool::FailAllocationsWithTag(TAG_PNP, 1);
    IrpResult id = SendPnp(Child(), IRP_MN_QUERY_ID,
                           [](PIRP, PIO_STACK_LOCATION stack) { stack->Parameters.QueryId.IdType = BusQueryDeviceID; });
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, id.Status);
    EXPECT_EQ(0u, id.Information);

    winsim::pool::FailAllocationsWithTag(TAG_PNP, 1);
    IrpResult relations = SendPnp(Child(), IRP_MN_QUERY_DEVICE_RELATIONS, [](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
    });
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, relations.Status);
    EXPECT_EQ(0u, relations.Information);
    winsim::pool::ClearFailures();

    // The request to the child is made; the one it would forward is not.
    IrpResult forwarded = SendPnp(Child(), IRP_MN_EJECT, [](PIRP, PIO_STACK_LOCATION) { winsim::io::FailNextIrpAllocations(1); });
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, forwarded.Status);
}

// Two J62s: each child is unique only below its parent, so their instance paths differ.
TEST_F(ChildInterface, TwoJ62sGiveTwoChildrenOfTheirOwn)
{
    // The model lives on this stack while the simulated bus uses it, so it must be detached, and
    // the machine idle again, before the test returns.
    hwmodel::J62Model second;
    winsim::usb::UsbDeviceIds ids;
    ids.DeviceId = L"USB\\VID_1F3A&PID_00E1";
    ids.HardwareIds = {J62_USB_HARDWARE_ID};
    ids.DeviceDescription = L"J62";
    PDEVICE_OBJECT secondPdo = winsim::usb::AttachDevice(&second, ids);
    // The second child appears only once the enumeration work has run, so the children are read
    // after this wait.
    ASSERT_TRUE(machine().WaitIdle());
    auto children = winsim::pnp::Children(secondPdo);
    ASSERT_EQ(1u, children.size());
    winsim::pnp::DeviceInfo first, other;
    ASSERT_TRUE(winsim::pnp::FindDevice(Child(), &first));
    ASSERT_TRUE(winsim::pnp::FindDevice(children[0], &other));
    EXPECT_NE(first.InstancePath, other.InstancePath);
    // rfind with position 0 gives 0 only when the path begins with the prefix. Both paths share
    // it, so what tells them apart comes after it.
    EXPECT_EQ(0u, first.InstancePath.rfind(L"QVD\\J62_01\\", 0));
    EXPECT_EQ(0u, other.InstancePath.rfind(L"QVD\\J62_01\\", 0));
    EXPECT_EQ(winsim::pnp::DeviceState::Started, other.State) << "the second child gets its driver too";
    // A set drops duplicates: two equal key paths would leave a size of 1.
    std::set<std::wstring> keys = {winsim::pnp::DriverKeyPath(Child()), winsim::pnp::DriverKeyPath(children[0])};
    EXPECT_EQ(2u, keys.size()) << "each child has its own driver key";
    winsim::usb::DetachDevice(secondPdo);
    ASSERT_TRUE(machine().WaitIdle());
}

} // namespace
} // namespace drvtest
