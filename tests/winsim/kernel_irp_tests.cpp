// IRPs: completion routines, STATUS_MORE_PROCESSING_REQUIRED, pending propagation, cancel,
// synchronous device-control requests, and the verifier's IRP rules.
#include <wdm.h>

#include "kernel_test_support.h"
#include "param_names.h"

namespace {

// A stack of device objects of the test driver: devices[0] is the bottom.
struct Stack {
    // The index of a device is its level, the number SetUp stores in its extension, and Dispatch
    // relies on this to find the next lower device.
    std::vector<PDEVICE_OBJECT> devices;
    // Detaches from the top down before deleting anything, because a device that still has another
    // attached to it must not be deleted. With three devices the loop runs for i = 2 and 1 and
    // passes devices[1] and then devices[0], the lower device of each pair. With none or one it
    // detaches nothing.
    void Clear() {
        for (size_t i = devices.size(); i-- > 1;) IoDetachDevice(devices[i - 1]);
        for (PDEVICE_OBJECT d : devices) IoDeleteDevice(d);
        devices.clear();
    }
    // Needs at least one device, since back() of an empty vector is undefined.
    PDEVICE_OBJECT Top() const { return devices.back(); }
};

// Reads the level from the first pointer-sized value of the extension, so it only works on devices
// made by SetUp.
ULONG_PTR Level(PDEVICE_OBJECT d) { return ((ULONG_PTR*)d->DeviceExtension)[0]; }

// What the test's dispatch routine does with an IRP that reaches a level.
struct Behaviour {
    // Serves both as the IRP's final status and, when the bottom completes at once, as its return
    // value, so the two agree.
    NTSTATUS bottomStatus = STATUS_SUCCESS;
    bool bottomPends = false;   // the bottom marks it pending and completes it later from a DPC
    bool forgetMark = false;    // the bottom returns STATUS_PENDING without IoMarkIrpPending
    bool completionAbove = true; // levels above the bottom set a completion routine
    UCHAR invokeMask = 7;       // success, error, cancel flags of those routines
    // The default of -1 matches no level. Only levels 1 and 2 register the routine, so 0 holds
    // nothing either.
    int holdAtLevel = -1;       // the routine of this level returns STATUS_MORE_PROCESSING_REQUIRED
};

// Dispatch and the DPC are plain callbacks without a pointer to the fixture, so the tests steer
// them and read their results through these globals.
Behaviour g_behaviour;
std::vector<std::string> g_events;
std::vector<PDEVICE_OBJECT>* g_devices;
KDPC g_completeDpc;
KTIMER g_completeTimer;
PIRP g_heldIrp;
// There is room for one pending IRP: a second one sent before the DPC ran would overwrite the
// first.
PIRP g_pendingIrp;

// Completion routine of levels 1 and 2. The context is the level number itself, not an address, so
// the log can show that the device handed in belongs to the level that registered the routine.
NTSTATUS NTAPI Record(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    int level = (int)(ULONG_PTR)context;
    g_events.push_back("completion " + std::to_string(level) + (device ? " dev " + std::to_string(Level(device)) : " top") +
                       " irql " + std::to_string(KeGetCurrentIrql()) + (irp->PendingReturned ? " pending" : ""));
    // Holding comes before the pending mark: a held IRP stays with this level until someone calls
    // IoCompleteRequest on it again.
    if (level == g_behaviour.holdAtLevel) {
        g_heldIrp = irp;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Once a driver sets a completion routine, passing on the pending mark is that routine's job.
    // Without this line the level above would not see PendingReturned.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

// Completes the pending IRP at the next frame, on the clock's thread.
VOID NTAPI CompleteLater(PKDPC, PVOID, PVOID, PVOID) {
    // The status has to be in place before completion starts, because the routines above read it
    // while IoCompleteRequest is running.
    g_pendingIrp->IoStatus.Status = g_behaviour.bottomStatus;
    IoCompleteRequest(g_pendingIrp, IO_NO_INCREMENT);
}

// Handles the IRP at each level: levels above 0 pass it down, level 0 ends it at once or leaves it
// to the timer's DPC. Each call is logged first, so the event list shows the order of descent.
NTSTATUS NTAPI Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    ULONG_PTR level = Level(device);
    g_events.push_back("dispatch " + std::to_string(level));
    if (level == 0) {
        if (g_behaviour.bottomPends) {
            // The mark and g_pendingIrp are set before the timer starts, since from then on
            // CompleteLater may complete the IRP and this routine must not touch it again.
            if (!g_behaviour.forgetMark) IoMarkIrpPending(irp);
            g_pendingIrp = irp;
            LARGE_INTEGER due;
            // A negative due time is relative and counts units of 100 ns: 10000 of them make the 1
            // ms.
            due.QuadPart = -10000; // 1 ms
            KeSetTimer(&g_completeTimer, due, &g_completeDpc);
            return STATUS_PENDING;
        }
        irp->IoStatus.Status = g_behaviour.bottomStatus;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // Returns the status from g_behaviour and not from the IRP, which no longer belongs to
        // this driver after IoCompleteRequest.
        return g_behaviour.bottomStatus;
    }
    PDEVICE_OBJECT lower = (*g_devices)[level - 1];
    if (g_behaviour.completionAbove) {
        // The completion routine is stored in the next stack location, so the parameters must be
        // copied there first. The copy also clears the control flags, so it has to come before
        // IoSetCompletionRoutine.
        IoCopyCurrentIrpStackLocationToNext(irp);
        // The masked bits are used as truth values: a mask of 6 gives 0, 2 and 4, so the routine
        // is asked for on error and cancel but not on success.
        IoSetCompletionRoutine(irp, Record, (PVOID)level, g_behaviour.invokeMask & 1, g_behaviour.invokeMask & 2,
                               g_behaviour.invokeMask & 4);
    } else {
        // The lower device reuses this level's stack location, so this level has no place for a
        // routine and is not told of the completion.
        IoSkipCurrentIrpStackLocation(irp);
    }
    return IoCallDriver(lower, irp);
}

// Builds a fresh stack of three devices for each test and sends IRPs into it as an owner above the
// top device.
class IrpTest : public kerneltest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The globals outlive a test, so what the previous one set or logged is cleared here.
        g_behaviour = Behaviour{};
        g_events.clear();
        g_heldIrp = nullptr;
        KeInitializeDpc(&g_completeDpc, CompleteLater, nullptr);
        KeInitializeTimer(&g_completeTimer);
        PDRIVER_OBJECT driver = kerneltest::TestDriverObject();
        // Tests that need another bottom or top behaviour replace these entries after SetUp has
        // run.
        driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
        driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
        for (int i = 0; i < 3; ++i) {
            PDEVICE_OBJECT d;
            ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(driver, sizeof(ULONG_PTR), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &d));
            *(ULONG_PTR*)d->DeviceExtension = (ULONG_PTR)i;
            if (i) {
                // The call returns the device attached to, which must be the previous top. Each
                // attachment also raises StackSize by one, so the top device ends up with 3.
                ASSERT_EQ(stack_.devices.back(), IoAttachDeviceToDeviceStack(d, stack_.devices.back()));
            }
            // IoCreateDevice sets this flag, and the creator clears it once the device is ready.
            d->Flags &= ~DO_DEVICE_INITIALIZING;
            stack_.devices.push_back(d);
        }
        g_devices = &stack_.devices;
    }
    void TearDown() override {
        stack_.Clear();
        MachineTest::TearDown();
    }

    // Sends an internal device-control IRP from the owner (a kernel-mode component with a
    // stack location of its own) and returns what IoCallDriver answered.
    NTSTATUS SendOwned(PIRP* out) { return SendOwnedWithCancel(false, out); }
    NTSTATUS SendOwnedWithCancel(bool cancel, PIRP* out) {
        // One location more than the devices need: 3 + 1 = 4, the extra one being the owner's.
        PIRP irp = IoAllocateIrp(stack_.Top()->StackSize + 1, FALSE);
        // Sets only the flag, without IoCancelIrp, so no cancel routine is called. It is enough to
        // make the cancel choice of a completion routine count.
        irp->Cancel = cancel;
        // Makes the extra location the owner's current one, so that the next location is the one
        // the top device will receive.
        IoSetNextIrpStackLocation(irp);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        // All three outcomes are requested, so Owner also sees failed and cancelled IRPs.
        IoSetCompletionRoutine(irp, Owner, this, TRUE, TRUE, TRUE);
        *out = irp;
        return IoCallDriver(stack_.Top(), irp);
    }
    // Takes the IRP back from the I/O manager by stopping completion here. The IRP therefore stays
    // valid after the send, and the test must free it with IoFreeIrp.
    static NTSTATUS NTAPI Owner(PDEVICE_OBJECT, PIRP irp, PVOID self) {
        g_events.push_back("owner " + std::to_string(irp->IoStatus.Status == STATUS_SUCCESS));
        static_cast<IrpTest*>(self)->ownerSaw_ = irp->IoStatus.Status;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    Stack stack_;
    // STATUS_PENDING here means that Owner has not run yet.
    NTSTATUS ownerSaw_ = STATUS_PENDING;
};

TEST_F(IrpTest, CompletionRoutinesRunBottomUpWithTheirOwnersDevice) {
    PIRP irp;
    EXPECT_EQ(STATUS_SUCCESS, SendOwned(&irp));
    // The bottom sets no routine, so only levels 1 and 2 appear on the way up. In each entry the
    // first number comes from the context and the second from the device.
    std::vector<std::string> expected = {"dispatch 2",
                                         "dispatch 1",
                                         "dispatch 0",
                                         "completion 1 dev 1 irql 0",
                                         "completion 2 dev 2 irql 0",
                                         "owner 1"};
    EXPECT_EQ(expected, g_events);
    EXPECT_EQ(STATUS_SUCCESS, ownerSaw_);
    IoFreeIrp(irp);
    EXPECT_EQ(0u, winsim::io::LiveIrps());
}

// One outcome of the bottom driver, the flags the routines were registered with, and whether they
// should run.
struct InvokeCase {
    NTSTATUS status;
    bool cancel;
    UCHAR mask; // success, error, cancel
    bool invoked;
};

// GoogleTest finds this by argument type and uses it to print the parameter when a case fails.
void PrintTo(const InvokeCase& c, std::ostream* os)
{
    *os << "status 0x" << std::hex << (ULONG)c.status << (c.cancel ? " cancelled" : "") << " mask " << (int)c.mask;
}

class CompletionFlags : public IrpTest, public testing::WithParamInterface<InvokeCase> {};

TEST_P(CompletionFlags, RoutineRunsOnlyForTheOutcomesItAskedFor) {
    const InvokeCase& c = GetParam();
    g_behaviour.bottomStatus = c.status;
    g_behaviour.invokeMask = c.mask;
    PIRP irp;
    SendOwnedWithCancel(c.cancel, &irp);
    bool invoked = false;
    // The mask applies to levels 1 and 2 alike; looking at level 2 is enough.
    for (auto& e : g_events)
        if (e.rfind("completion 2", 0) == 0) invoked = true;
    EXPECT_EQ(c.invoked, invoked);
    EXPECT_EQ(c.status, ownerSaw_);
    IoFreeIrp(irp);
}

// A mask of 6 leaves out success and 5 leaves out error. STATUS_BUFFER_OVERFLOW is a warning,
// which NT_SUCCESS rejects, so it counts as an error, while STATUS_TIMEOUT counts as success.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CompletionFlags,
    testing::Values(InvokeCase{STATUS_SUCCESS, false, 1, true}, InvokeCase{STATUS_SUCCESS, false, 6, false},
                    InvokeCase{STATUS_UNSUCCESSFUL, false, 2, true}, InvokeCase{STATUS_UNSUCCESSFUL, false, 5, false},
                    InvokeCase{STATUS_CANCELLED, true, 4, true}, InvokeCase{STATUS_CANCELLED, true, 1, false},
                    InvokeCase{STATUS_BUFFER_OVERFLOW, false, 2, true}, InvokeCase{STATUS_TIMEOUT, false, 1, true}), j62test::ReadableName());

TEST_F(IrpTest, MoreProcessingRequiredStopsCompletionUntilTheOwnerCompletesAgain) {
    g_behaviour.holdAtLevel = 1;
    PIRP irp;
    // The bottom's return value travels up through IoCallDriver even though completion stopped
    // halfway.
    EXPECT_EQ(STATUS_SUCCESS, SendOwned(&irp));
    ASSERT_EQ(irp, g_heldIrp);
    EXPECT_EQ(STATUS_PENDING, ownerSaw_) << "completion must stop at level 1";
    EXPECT_EQ("completion 1 dev 1 irql 0", g_events.back());
    // Level 1 owns the IRP again and completes it from its own stack location.
    irp->IoStatus.Status = STATUS_DEVICE_BUSY;
    // Completion resumes above level 1: the routine of level 2 runs, as its mask of 7 includes
    // errors, and then Owner.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ("owner 0", g_events.back());
    EXPECT_EQ(STATUS_DEVICE_BUSY, ownerSaw_);
    IoFreeIrp(irp);
}

TEST_F(IrpTest, PendingReturnedPropagatesToTheTopWhenTheLowerDriverCompletesLater) {
    g_behaviour.bottomPends = true;
    g_behaviour.completionAbove = false; // no routine: the I/O manager propagates the mark
    PIRP irp;
    EXPECT_EQ(STATUS_PENDING, SendOwned(&irp));
    EXPECT_EQ(STATUS_PENDING, ownerSaw_);
    winsim::Advance(1); // the DPC completes it on the clock's thread
    EXPECT_EQ(STATUS_SUCCESS, ownerSaw_);
    // Each level skipped its location, so all three shared one, and the bottom's mark sits
    // directly below the owner.
    EXPECT_TRUE(irp->PendingReturned);
    IoFreeIrp(irp);
}

TEST_F(IrpTest, CompletionFromADpcRunsTheRoutinesAtDispatchLevel) {
    g_behaviour.bottomPends = true;
    PIRP irp;
    EXPECT_EQ(STATUS_PENDING, SendOwned(&irp));
    winsim::Advance(1);
    // The three dispatch entries come first; the last three are those made by the DPC. Level 2
    // shows "pending" because Record marked the IRP again at level 1.
    std::vector<std::string> tail(g_events.end() - 3, g_events.end());
    std::vector<std::string> expected = {"completion 1 dev 1 irql 2 pending", "completion 2 dev 2 irql 2 pending", "owner 1"};
    EXPECT_EQ(expected, tail);
    IoFreeIrp(irp);
}

TEST_F(IrpTest, SynchronousDeviceControlCopiesTheOutputAndSignalsTheEvent) {
    kerneltest::TestDriverObject()->MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
        EXPECT_EQ(4u, sp->Parameters.DeviceIoControl.InputBufferLength);
        EXPECT_EQ(8u, sp->Parameters.DeviceIoControl.OutputBufferLength);
        ULONG in;
        // With METHOD_BUFFERED input and output share one system buffer, so the input is read
        // before the output overwrites it. Here 14 * 3 = 42.
        memcpy(&in, irp->AssociatedIrp.SystemBuffer, 4);
        ULONG64 out = (ULONG64)in * 3;
        memcpy(irp->AssociatedIrp.SystemBuffer, &out, 8);
        irp->IoStatus.Status = STATUS_SUCCESS;
        // Tells the I/O manager how many bytes to copy back to the caller's buffer.
        irp->IoStatus.Information = 8;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    ULONG in = 14;
    ULONG64 out = 0;
    // FALSE asks for IRP_MJ_DEVICE_CONTROL. Completion frees this IRP, so it must not be used or
    // freed after IoCallDriver.
    PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS),
                                             stack_.devices[0], &in, 4, &out, 8, FALSE, &event, &iosb);
    ASSERT_NE(nullptr, irp);
    EXPECT_EQ(STATUS_SUCCESS, IoCallDriver(stack_.devices[0], irp));
    EXPECT_EQ(1, KeReadStateEvent(&event));
    EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
    EXPECT_EQ(8u, iosb.Information);
    EXPECT_EQ(42u, out);
    EXPECT_EQ(0u, winsim::io::LiveIrps()) << "the I/O manager frees a synchronous request at completion";
}

TEST_F(IrpTest, InternalDeviceControlCarriesArgument1ThroughTheStack) {
    // Static because a lambda that becomes a dispatch pointer cannot capture a local.
    static PVOID seen;
    kerneltest::TestDriverObject()->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        seen = IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1;
        // A driver may complete a marked IRP at once, but must then still return STATUS_PENDING.
        IoMarkIrpPending(irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    };
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    int urb = 0;
    PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_NEITHER, FILE_ANY_ACCESS), stack_.devices[0],
                                             nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
    // The request is built in the next location, the one the called driver sees as its current
    // one, so the argument goes there before the send.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
    EXPECT_EQ(IRP_MJ_INTERNAL_DEVICE_CONTROL, IoGetNextIrpStackLocation(irp)->MajorFunction);
    EXPECT_EQ(STATUS_PENDING, IoCallDriver(stack_.devices[0], irp));
    // After STATUS_PENDING the caller waits before reading iosb, and before event and iosb go out
    // of scope.
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr));
    EXPECT_EQ(&urb, seen);
    EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
}

PDEVICE_OBJECT g_cancelDevice;
KIRQL g_cancelIrql;
// Entered with the cancel spin lock held. It records the IRQL first, then releases the lock with
// the IRQL saved in the IRP, and completes only afterwards, so completion routines do not run
// under the lock.
VOID NTAPI CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
    g_cancelDevice = device;
    g_cancelIrql = KeGetCurrentIrql();
    IoReleaseCancelSpinLock(irp->CancelIrql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

TEST_F(IrpTest, CancelCallsTheCancelRoutineOnceWithTheCancelLockHeld) {
    kerneltest::TestDriverObject()->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelRoutine);
        return STATUS_PENDING;
    };
    PIRP irp;
    EXPECT_EQ(STATUS_PENDING, SendOwned(&irp));
    EXPECT_EQ(STATUS_PENDING, ownerSaw_);
    EXPECT_TRUE(IoCancelIrp(irp));
    // The top device kept the IRP without passing it on, so its device is the one handed to the
    // routine.
    EXPECT_EQ(stack_.Top(), g_cancelDevice);
    EXPECT_EQ(DISPATCH_LEVEL, g_cancelIrql);
    EXPECT_EQ(STATUS_CANCELLED, ownerSaw_);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    // The IRP can still be used here because Owner stopped its completion. The first cancel took
    // the routine out of the IRP.
    EXPECT_FALSE(IoCancelIrp(irp)) << "no cancel routine is left";
    EXPECT_TRUE(irp->Cancel);
    IoFreeIrp(irp);
}

// Verifier rules --------------------------------------------------------------------------------

using IrpVerifierDeathTest = IrpTest;

// GoogleTest runs the statement of a death test in a child process, so the dispatch entries
// replaced inside it do not affect the parent.
TEST_F(IrpVerifierDeathTest, CompletingAnIrpTwiceIsCaught) {
    EXPECT_DEATH(
        {
            kerneltest::TestDriverObject()->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT d, PIRP irp) {
                // Upper levels forward as usual, so both completions come from the bottom. Owner
                // keeps the IRP after the first, which leaves the memory valid for the second.
                if (Level(d) > 0) return Dispatch(d, irp);
                irp->IoStatus.Status = STATUS_SUCCESS;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_SUCCESS;
            };
            PIRP irp;
            SendOwned(&irp);
        },
        "IRP completed twice");
}

// The IRP never went through IoCallDriver, so no driver has a current location to complete it
// from; the verifier reports this with the same message.
TEST_F(IrpVerifierDeathTest, CompletingAnIrpThatWasNeverSentIsCaught) {
    EXPECT_DEATH(
        {
            PIRP irp = IoAllocateIrp(2, FALSE);
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        },
        "IRP completed twice");
}

TEST_F(IrpVerifierDeathTest, StatusPendingWithoutIoMarkIrpPendingIsCaught) {
    g_behaviour.bottomPends = true;
    g_behaviour.forgetMark = true;
    EXPECT_DEATH(
        {
            PIRP irp;
            SendOwned(&irp);
            winsim::Advance(1);
        },
        "STATUS_PENDING without IoMarkIrpPending");
}

TEST_F(IrpVerifierDeathTest, ReturningSuccessForAnIrpStillPendingBelowIsCaught) {
    // Level 2 says STATUS_SUCCESS although level 0 has not completed the IRP yet.
    g_behaviour.bottomPends = true;
    EXPECT_DEATH(
        {
            kerneltest::TestDriverObject()->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT d, PIRP irp) {
                // Level 2 receives STATUS_PENDING from below but answers STATUS_SUCCESS. When the
                // DPC completes the IRP, Record marks level 2's location pending, which
                // contradicts that answer.
                NTSTATUS s = Dispatch(d, irp);
                return Level(d) == 2 ? STATUS_SUCCESS : s;
            };
            PIRP irp;
            SendOwned(&irp);
            winsim::Advance(1);
        },
        "IoMarkIrpPending without STATUS_PENDING");
}

// The clock is not advanced, so the timer has not fired and the bottom still holds the IRP when it
// is freed.
TEST_F(IrpVerifierDeathTest, FreeingAnIrpThatALowerDriverHoldsIsCaught) {
    g_behaviour.bottomPends = true;
    EXPECT_DEATH(
        {
            PIRP irp;
            SendOwned(&irp);
            IoFreeIrp(irp);
        },
        "IRP freed while in use");
}

TEST_F(IrpVerifierDeathTest, CompletingWithACancelRoutineSetIsCaught) {
    EXPECT_DEATH(
        {
            kerneltest::TestDriverObject()->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
                // A driver has to take its cancel routine out before it completes the IRP; this
                // one leaves it in.
                IoSetCancelRoutine(irp, CancelRoutine);
                irp->IoStatus.Status = STATUS_SUCCESS;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_SUCCESS;
            };
            PIRP irp;
            SendOwned(&irp);
        },
        "IRP completed with a cancel routine");
}

TEST_F(IrpVerifierDeathTest, CompletingWithStatusPendingIsCaught) {
    // bottomPends stays false, so the bottom completes at once with a final status that is not
    // final.
    g_behaviour.bottomStatus = STATUS_PENDING;
    EXPECT_DEATH(
        {
            PIRP irp;
            SendOwned(&irp);
        },
        "IRP completed with STATUS_PENDING");
}

// The single location is used up by the call to the top device, which leaves none for level 1.
TEST_F(IrpVerifierDeathTest, RunningOutOfStackLocationsIsCaught) {
    EXPECT_DEATH(
        {
            PIRP irp = IoAllocateIrp(1, FALSE); // the stack needs three
            IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
            IoCallDriver(stack_.Top(), irp);
        },
        "NO_MORE_IRP_STACK_LOCATIONS");
}

// devices[2] is still attached on top of devices[1].
TEST_F(IrpVerifierDeathTest, DeletingADeviceStillAttachedIsCaught) {
    EXPECT_DEATH(IoDeleteDevice(stack_.devices[1]), "IoDeleteDevice while attached");
}

// Three locations serve the three devices, but there is none for an owner and no routine that
// stops completion, unlike the four that SendOwned allocates.
TEST_F(IrpVerifierDeathTest, AnIrpWithoutOwnerCompletedPastItsTopIsCaught) {
    EXPECT_DEATH(
        {
            PIRP irp = IoAllocateIrp(stack_.Top()->StackSize, FALSE);
            IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
            IoCallDriver(stack_.Top(), irp);
        },
        "IRP completed with no owner");
}

} // namespace
