// Power: system sleep and resume of the machine through the function device's state machine
// and the child, the device requests sent to the function device itself, and the engine that
// streams again after a D3 and D0 cycle. Every flow runs with the USB device completing its
// power requests inside the call and, as a hub may, later in a DPC.
#include "child_fixture.h"

#include <sstream>

namespace drvtest {
namespace {

using winsim::power::PdoCompletion;

// The power enumerations start with an unspecified value of 0, so each state sits one above the
// number in its name: PowerDeviceD3 is 4 and gives "D3", PowerSystemHibernate is 5 and gives "S4".
std::string StateText(POWER_STATE_TYPE type, ULONG state)
{
    return (type == SystemPowerState ? "S" : "D") + std::to_string((int)state - 1);
}

// What reached the USB device's PDO, in order, with the function device's recorded device
// state at that moment; and requests it is told to fail.
class PowerSpy {
public:
    struct Arrival {
        UCHAR minor;
        POWER_STATE_TYPE type;
        ULONG state;
        // Stays 0 when nothing is attached above the PDO.
        ULONG recordedDeviceState;
        std::string Text() const
        {
            return std::string(minor == IRP_MN_SET_POWER ? "SET " : minor == IRP_MN_QUERY_POWER ? "QUERY " : "OTHER ") +
                   StateText(type, state);
        }
    };

    // Replaces the power entry in the dispatch table of the PDO's driver, so requests to that
    // driver's other devices pass through Spy too and are forwarded there. Only one spy may exist
    // at a time, because Spy finds it through a single static pointer. That pointer is set before
    // the table entry, so that Spy never runs without it.
    explicit PowerSpy(PDEVICE_OBJECT pdo) : pdo_(pdo), hub_(pdo->DriverObject)
    {
        original_ = hub_->MajorFunction[IRP_MJ_POWER];
        Instance() = this;
        hub_->MajorFunction[IRP_MJ_POWER] = Spy;
    }
    ~PowerSpy()
    {
        // The table entry goes back first, so that a new request no longer enters Spy when the
        // pointer is cleared.
        hub_->MajorFunction[IRP_MJ_POWER] = original_;
        Instance() = nullptr;
    }

    // The next request "SET D0" (as Arrival::Text) is failed with status.
    void Fail(const std::string& text, NTSTATUS status)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // There is one slot: a second call replaces the first. The text has to match Arrival::Text
        // exactly, and the first match empties the slot, so a repeat of the same request goes
        // through.
        fail_ = text;
        failStatus_ = status;
    }
    std::vector<Arrival> Arrivals()
    {
        // A copy is returned, so the caller can walk it while further requests are still being
        // added.
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    // Goes through Arrivals instead of locking here, since the mutex is not recursive and a second
    // lock on the same thread would be an error.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        for (auto& a : Arrivals()) out.push_back(a.Text());
        return out;
    }
    // Forgets only the arrivals; a failure armed with Fail stays armed.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.clear();
    }

private:
    // A dispatch routine receives no context argument, so the active spy has to be reachable from
    // a static.
    static PowerSpy*& Instance()
    {
        static PowerSpy* instance = nullptr;
        return instance;
    }
    // Records the request, then either completes it here with the armed failure or hands it to the
    // hub's own routine. It runs before the lower driver acts, which is why the recorded state
    // shows what the function device had stored when it sent the request down.
    static NTSTATUS Spy(PDEVICE_OBJECT device, PIRP irp)
    {
        PowerSpy* self = Instance();
        if (self == nullptr || device != self->pdo_) return self ? self->original_(device, irp) : STATUS_UNSUCCESSFUL;
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        // Type tells which member of the State union is meant. Reading DeviceState works for
        // system requests as well, because both members are enumerations sharing the same storage.
        Arrival a{stack->MinorFunction, stack->Parameters.Power.Type, (ULONG)stack->Parameters.Power.State.DeviceState, 0};
        // The device directly above the PDO is taken to be the function device and its extension
        // is cast without a check, so no filter may sit between the two.
        if (device->AttachedDevice) a.recordedDeviceState = ((PFDO_EXTENSION)device->AttachedDevice->DeviceExtension)->DevicePowerState;
        NTSTATUS fail = STATUS_SUCCESS;
        {
            // The lock covers only the bookkeeping. Completing or forwarding the request can run
            // completion routines inside the call, and these may send the next power request to
            // this same PDO, which enters Spy again and needs the mutex.
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->arrivals_.push_back(a);
            if (!self->fail_.empty() && self->fail_ == a.Text()) {
                fail = self->failStatus_;
                self->fail_.clear();
            }
        }
        if (!NT_SUCCESS(fail)) {
            // A failed request never reaches the hub's routine, so the spy has to release the next
            // queued power request itself, and must do it before the IRP is completed.
            PoStartNextPowerIrp(irp);
            irp->IoStatus.Status = fail;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            // The dispatch routine returns the same status it stored in the IRP, as a request
            // completed inside the call requires.
            return fail;
        }
        return self->original_(device, irp);
    }

    PDEVICE_OBJECT pdo_;
    PDRIVER_OBJECT hub_;
    PDRIVER_DISPATCH original_;
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::string fail_;
    NTSTATUS failStatus_ = STATUS_SUCCESS;
};

// Stops the completion from going further, so the IRP still belongs to SendPower, which reads its
// status and frees it after the event is set.
NTSTATUS NTAPI PowerDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A power request sent to a device as the power manager sends it, waited for.
IrpResult SendPower(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE_TYPE type, ULONG state,
                    NTSTATUS preset = STATUS_NOT_SUPPORTED)
{
    // Filled in by reference from the lambda, so it is valid only because the body has finished
    // when the call below returns.
    IrpResult result;
    winsim::RunOnMachineThread([&] {
        PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
        // The starting status shows who answered: a driver that does not handle the request leaves
        // it alone. Callers choose a preset that differs from the answer they expect when they
        // want proof that the driver wrote it.
        irp->IoStatus.Status = preset;
        // A nonzero marker, so that a driver that resets Information to 0 can be told from one
        // that leaves it.
        irp->IoStatus.Information = 0x77;
        // The sender has no stack location of its own; the next one is what the top driver will
        // see as its current location.
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        stack->MajorFunction = IRP_MJ_POWER;
        stack->MinorFunction = minor;
        stack->Parameters.Power.Type = type;
        stack->Parameters.Power.State.DeviceState = (DEVICE_POWER_STATE)state;
        // Lives on this stack frame, so the function may not leave before the completion routine
        // has signalled it.
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        // Called on success, error and cancel alike; otherwise a failed request would leave the
        // wait below hanging.
        IoSetCompletionRoutine(irp, PowerDone, &done, TRUE, TRUE, TRUE);
        PoCallDriver(device, irp);
        // Waits whatever PoCallDriver returned. If the request completed inside the call, the
        // notification event is already set and the wait ends at once.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        // Has to be read before the IRP is freed.
        result = {irp->IoStatus.Status, irp->IoStatus.Information};
        IoFreeIrp(irp);
    });
    return result;
}

const char* CompletionName(PdoCompletion c) { return c == PdoCompletion::Synchronous ? "sync" : "deferred"; }

class PowerTest : public ChildTest {
protected:
    // The completion mode is global to the simulation, so it is put back before the base teardown
    // and does not carry over into the next test.
    void TearDown() override
    {
        winsim::power::SetPdoPowerCompletion(PdoCompletion::Synchronous);
        ChildTest::TearDown();
    }
    std::string UsbPath() { return Path(Pdo()); }
    std::string ChildPath() { return Path(Child()); }
    static std::string Path(PDEVICE_OBJECT pdo)
    {
        winsim::pnp::DeviceInfo info;
        winsim::pnp::FindDevice(pdo, &info);
        return winsim::Utf8FromWide(info.InstancePath);
    }
    // The power lines of the PnP manager's history, with the instance paths named.
    std::vector<std::string> PowerHistory()
    {
        std::vector<std::string> out;
        for (std::string line : winsim::pnp::History()) {
            // A search from the back limited to position 0 is a prefix test, so other kinds of
            // history lines are dropped.
            if (line.rfind("SET_POWER", 0) != 0 && line.rfind("QUERY_POWER", 0) != 0) continue;
            // Instance paths are replaced by short names so that the expected lists can be written
            // literally: "SET_POWER D3 <path of the child> -> 0x00000000" becomes "SET_POWER D3
            // child -> 0x00000000".
            for (auto [path, name] : {std::pair{UsbPath(), "usb"}, std::pair{ChildPath(), "child"}}) {
                size_t at = line.find(path);
                if (at != std::string::npos) line.replace(at, path.size(), name);
            }
            out.push_back(line);
        }
        return out;
    }
    // Gives 0, the unspecified state, when no device state was reported, so a comparison with D0
    // (1) or D3 (4) fails in that case.
    ULONG LastState(PDEVICE_OBJECT device)
    {
        POWER_STATE state;
        return winsim::pnp::LastPowerState(device, DevicePowerState, &state) ? (ULONG)state.DeviceState : 0;
    }
    // A stereo client playing `value` on outputs 1-2.
    void StartPlaying(PeriodRing& ring, int16_t value)
    {
        // The ring is filled before it is attached and started, so that the first periods already
        // carry the value.
        ring.Fill(value);
        Attach(DIR_OUT, 0, ring);
        Start(DIR_OUT, 0, 2);
        machine().Advance(30);
    }
    bool Streaming(int16_t value)
    {
        // Earlier playback is dropped first; otherwise samples played before a sleep could satisfy
        // the check after it. Transfers must then be in flight on both endpoints and the device
        // must have played the value.
        j62().ClearPlayback();
        machine().Advance(40);
        return InFlight(0x01) > 0 && InFlight(0x81) > 0 && DevicePlayed(0, value);
    }
};

// ---------------------------------------------------------------------------------------------
// System sleep and resume

struct SystemCase {
    const char* name;
    SYSTEM_POWER_STATE sleep;
    DEVICE_POWER_STATE capability; // the DeviceState entry for it (Unspecified: as the USB device said)
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes.
void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

// The rows with D1 and D2 in the capabilities expect the same D3 request as the others: the test
// shows that the capability entry does not choose the device state.
const SystemCase kSystemCases[] = {
    {"S3", PowerSystemSleeping3, PowerDeviceUnspecified},
    {"S3 with D2 in the capabilities", PowerSystemSleeping3, PowerDeviceD2},
    {"S1 with D1 in the capabilities", PowerSystemSleeping1, PowerDeviceD1},
    {"S4", PowerSystemHibernate, PowerDeviceUnspecified},
};

class PowerSystemFlow : public PowerTest,
                        public testing::WithParamInterface<std::tuple<SystemCase, PdoCompletion>> {};

TEST_P(PowerSystemFlow, SleepAndResumeGoInOrderAndTheEngineStreamsAgain)
{
    auto [c, completion] = GetParam();
    winsim::power::SetPdoPowerCompletion(completion);
    // Changes the function device's stored copy of the capabilities, indexed by system state,
    // before the sleep begins.
    if (c.capability != PowerDeviceUnspecified) Ext()->Capabilities.DeviceState[c.sleep] = c.capability;
    PeriodRing ring(2, 256);
    StartPlaying(ring, 0x0321);
    // Confirms the starting point; without it a failure to stream after the resume could not be
    // blamed on the power cycle.
    ASSERT_TRUE(Streaming(0x0321));
    // Installed, and the history cleared, only once streaming runs, so the lists below hold
    // nothing but the sleep.
    PowerSpy spy(Pdo());
    winsim::pnp::ClearHistory();
    std::string s = StateText(SystemPowerState, c.sleep);

    // Sleep: children first; each function driver asks for its device request (D3 for every
    // sleeping state) before its system request goes down.
    EXPECT_EQ(STATUS_SUCCESS, machine().Sleep(c.sleep));
    EXPECT_EQ((std::vector<std::string>{"QUERY D3", "QUERY " + s, "SET D3", "SET " + s}), spy.Texts());
    EXPECT_EQ((std::vector<std::string>{
                  "QUERY_POWER D3 child -> 0x00000000", "QUERY_POWER " + s + " child -> 0x00000000",
                  "QUERY_POWER D3 usb -> 0x00000000", "QUERY_POWER " + s + " usb -> 0x00000000",
                  "SET_POWER D3 child -> 0x00000000", "SET_POWER " + s + " child -> 0x00000000",
                  "SET_POWER D3 usb -> 0x00000000", "SET_POWER " + s + " usb -> 0x00000000"}),
              PowerHistory());
    EXPECT_EQ((ULONG)c.sleep, Ext()->SystemPowerState);
    EXPECT_EQ((ULONG)PowerDeviceD3, Ext()->DevicePowerState);
    EXPECT_EQ((ULONG)PowerDeviceD3, LastState(Pdo()));
    EXPECT_EQ((ULONG)PowerDeviceD3, LastState(Child()));
    // A single stop for the whole sleep, although both a query and a set for D3 passed through the
    // child.
    EXPECT_EQ(1, Adapter()->StopAllSent);
    machine().Advance(10);
    EXPECT_EQ(0u, InFlight(0x01)) << "the adapter stopped the engine at D3";
    // Bits 0 and 1 are the two channels given to Start. They stay set while the engine is stopped,
    // and the resume depends on them to know what to run again.
    EXPECT_EQ(0x3u, Usb()->ChannelMasks[CLIENT_MME][DIR_OUT]);

    // Resume: parents first; the system request goes down before D0 is asked for and completes
    // after it.
    spy.Clear();
    winsim::pnp::ClearHistory();
    EXPECT_EQ(STATUS_SUCCESS, machine().Resume());
    EXPECT_EQ((std::vector<std::string>{"SET S0", "SET D0"}), spy.Texts());
    // History lines carry the final status and follow the order of completion, so D0 stands before
    // S0 here although the spy saw S0 arrive first.
    EXPECT_EQ((std::vector<std::string>{"SET_POWER D0 usb -> 0x00000000", "SET_POWER S0 usb -> 0x00000000",
                                        "SET_POWER D0 child -> 0x00000000", "SET_POWER S0 child -> 0x00000000"}),
              PowerHistory());
    EXPECT_EQ((ULONG)PowerSystemWorking, Ext()->SystemPowerState);
    EXPECT_EQ((ULONG)PowerDeviceD0, Ext()->DevicePowerState);
    EXPECT_EQ((ULONG)PowerDeviceD0, LastState(Pdo()));
    EXPECT_EQ((ULONG)PowerDeviceD0, LastState(Child()));
    EXPECT_EQ(1, Adapter()->StopAllSent) << "nothing is sent on the return to D0";
    EXPECT_TRUE(Streaming(0x0321)) << "the channel still started streams again";

    // The ring is a local of this test, so the channels are stopped and the buffer detached before
    // it goes out of scope.
    Stop(DIR_OUT, 0, 2);
    SetBuffer(DIR_OUT, 0, 2, nullptr, 0, 0);
}

// Four system cases with two completion modes give eight tests.
INSTANTIATE_TEST_SUITE_P(States, PowerSystemFlow,
                         testing::Combine(testing::ValuesIn(kSystemCases),
                                          testing::Values(PdoCompletion::Synchronous, PdoCompletion::Deferred)),
                         [](const testing::TestParamInfo<std::tuple<SystemCase, PdoCompletion>>& info) {
                             // Test names may hold only letters, digits and underscores, so "S3
                             // with D2 in the capabilities" becomes
                             // "S3_with_D2_in_the_capabilities_sync". Case names must stay
                             // distinct after this replacement.
                             std::string name = std::get<0>(info.param).name;
                             for (char& ch : name)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return name + "_" + CompletionName(std::get<1>(info.param));
                         });

class PowerSystemFailures : public PowerTest, public testing::WithParamInterface<PdoCompletion> {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the chosen completion mode applies only from the test
        // body on.
        PowerTest::SetUp();
        winsim::power::SetPdoPowerCompletion(GetParam());
    }
};

// A failed device request fails the sleeping system request with its status, without sending
// it down, and records no system state.
TEST_P(PowerSystemFailures, AFailedD3FailsTheSleepWithoutGoingDown)
{
    PowerSpy spy(Pdo());
    spy.Fail("SET D3", STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, machine().Sleep());
    // "SET S3" is missing: the system request was ended in the function device once its D3 request
    // had failed.
    EXPECT_EQ((std::vector<std::string>{"QUERY D3", "QUERY S3", "SET D3"}), spy.Texts());
    EXPECT_EQ((ULONG)PowerSystemWorking, Ext()->SystemPowerState);
    EXPECT_EQ((ULONG)PowerDeviceD3, Ext()->DevicePowerState) << "a lower-power state is recorded before it goes down";
    // The device is recorded in D3 while the system state is still working, and a resume must
    // bring it back from that mixed state too.
    EXPECT_EQ(STATUS_SUCCESS, machine().Resume());
    EXPECT_EQ((ULONG)PowerDeviceD0, Ext()->DevicePowerState);
}

// During a resume the system request completes with the device request's status; the device
// state stays as it was.
TEST_P(PowerSystemFailures, AFailedD0FailsTheResume)
{
    EXPECT_EQ(STATUS_SUCCESS, machine().Sleep());
    // Installed after the sleep, so only the resume's requests are recorded.
    PowerSpy spy(Pdo());
    spy.Fail("SET D0", STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, machine().Resume());
    EXPECT_EQ((std::vector<std::string>{"SET S0", "SET D0"}), spy.Texts());
    EXPECT_EQ((ULONG)PowerSystemWorking, Ext()->SystemPowerState) << "recorded when it came back up";
    EXPECT_EQ((ULONG)PowerDeviceD3, Ext()->DevicePowerState);
    // The armed failure was used up by the first D0, so this one reaches the hub and shows that
    // the device can still be brought back.
    EXPECT_EQ(STATUS_SUCCESS, SendPower(Fdo(), IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD0).Status);
    EXPECT_EQ((ULONG)PowerDeviceD0, Ext()->DevicePowerState);
}

// A refused query calls the sleep off: nothing is set, and the devices queried hear S0.
TEST_P(PowerSystemFailures, ARefusedQueryCallsTheSleepOff)
{
    PowerSpy spy(Pdo());
    spy.Fail("QUERY D3", STATUS_DEVICE_BUSY);
    EXPECT_EQ(STATUS_DEVICE_BUSY, machine().Sleep());
    // The order differs from a resume out of sleep, where SET S0 arrives before SET D0. Here the
    // recorded system state never left working.
    EXPECT_EQ((std::vector<std::string>{"QUERY D3", "SET D0", "SET S0"}), spy.Texts())
        << "the refused query never goes down; S0 asks for D0 first";
    EXPECT_EQ((ULONG)PowerSystemWorking, Ext()->SystemPowerState);
    EXPECT_EQ((ULONG)PowerDeviceD0, Ext()->DevicePowerState);
    EXPECT_EQ(PowerSystemWorking, winsim::power::CurrentSystemState());
    // A query alone must not disturb the engine; it is stopped only when D3 is really set.
    EXPECT_EQ(0, Adapter()->StopAllSent);
}

INSTANTIATE_TEST_SUITE_P(Completion, PowerSystemFailures,
                         testing::Values(PdoCompletion::Synchronous, PdoCompletion::Deferred),
                         [](const testing::TestParamInfo<PdoCompletion>& info) { return CompletionName(info.param); });

// ---------------------------------------------------------------------------------------------
// Device requests to the function device

struct DeviceCase {
    const char* name;
    // Written straight into the extension before the request; no power request is sent to get
    // there.
    ULONG from;
    UCHAR minor;
    ULONG state;
    // A failure status also arms the spy, so the request is refused at the PDO.
    NTSTATUS lowerFailure; // STATUS_SUCCESS: the USB device agrees
    NTSTATUS status;
    ULONG recordedBelow; // the recorded device state while the request is below
    ULONG recordedAfter;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

// The rows follow one rule: a lower-power state is recorded before the request goes down and stays
// even if it fails, D0 is recorded only after the lower driver succeeded, and a query records
// nothing. For D3 to D0 with success, the state is therefore D3 below and D0 afterwards; with a
// failure it is D3 both times.
const DeviceCase kDeviceCases[] = {
    {"SET D3 records D3 before it goes down", PowerDeviceD0, IRP_MN_SET_POWER, PowerDeviceD3, STATUS_SUCCESS,
     STATUS_SUCCESS, PowerDeviceD3, PowerDeviceD3},
    {"SET D2 records D2 before it goes down", PowerDeviceD0, IRP_MN_SET_POWER, PowerDeviceD2, STATUS_SUCCESS,
     STATUS_SUCCESS, PowerDeviceD2, PowerDeviceD2},
    {"SET D3 failed below stays recorded", PowerDeviceD0, IRP_MN_SET_POWER, PowerDeviceD3, STATUS_IO_DEVICE_ERROR,
     STATUS_IO_DEVICE_ERROR, PowerDeviceD3, PowerDeviceD3},
    {"SET D0 records D0 once the lower driver succeeded", PowerDeviceD3, IRP_MN_SET_POWER, PowerDeviceD0, STATUS_SUCCESS,
     STATUS_SUCCESS, PowerDeviceD3, PowerDeviceD0},
    {"SET D0 failed below leaves D3", PowerDeviceD3, IRP_MN_SET_POWER, PowerDeviceD0, STATUS_IO_DEVICE_ERROR,
     STATUS_IO_DEVICE_ERROR, PowerDeviceD3, PowerDeviceD3},
    {"SET D0 in D0", PowerDeviceD0, IRP_MN_SET_POWER, PowerDeviceD0, STATUS_SUCCESS, STATUS_SUCCESS, PowerDeviceD0,
     PowerDeviceD0},
    {"QUERY D3 changes nothing", PowerDeviceD0, IRP_MN_QUERY_POWER, PowerDeviceD3, STATUS_SUCCESS, STATUS_SUCCESS,
     PowerDeviceD0, PowerDeviceD0},
    {"QUERY D0 changes nothing", PowerDeviceD3, IRP_MN_QUERY_POWER, PowerDeviceD0, STATUS_SUCCESS, STATUS_SUCCESS,
     PowerDeviceD3, PowerDeviceD3},
    {"QUERY D3 refused below", PowerDeviceD0, IRP_MN_QUERY_POWER, PowerDeviceD3, STATUS_DEVICE_BUSY, STATUS_DEVICE_BUSY,
     PowerDeviceD0, PowerDeviceD0},
};

class PowerDeviceRequests : public PowerTest,
                            public testing::WithParamInterface<std::tuple<DeviceCase, PdoCompletion>> {};

TEST_P(PowerDeviceRequests, AreRecordedAndCompletedAsTheLowerDriverSays)
{
    auto [c, completion] = GetParam();
    winsim::power::SetPdoPowerCompletion(completion);
    // Only the driver's record changes here; the USB device is not told, which is enough because
    // the test looks at the record.
    Ext()->DevicePowerState = c.from;
    PowerSpy spy(Pdo());
    // Built in the same form as Arrival::Text, since it serves both to arm the failure and to
    // check the arrival.
    std::string text = std::string(c.minor == IRP_MN_SET_POWER ? "SET " : "QUERY ") + StateText(DevicePowerState, c.state);
    if (!NT_SUCCESS(c.lowerFailure)) spy.Fail(text, c.lowerFailure);
    // Counts are taken just before the request and compared for equality afterwards, because IRPs
    // and blocks from the running device may already exist.
    size_t irps = winsim::io::LiveIrps();
    uint64_t contexts = winsim::pool::OutstandingBlocks(TAG_PNP);

    IrpResult result = SendPower(Fdo(), c.minor, DevicePowerState, c.state);
    EXPECT_EQ(c.status, result.Status);
    auto arrivals = spy.Arrivals();
    // Has to stop the test on a mismatch, since the first element is read next.
    ASSERT_EQ(1u, arrivals.size());
    EXPECT_EQ(text, arrivals[0].Text());
    EXPECT_EQ(c.recordedBelow, arrivals[0].recordedDeviceState);
    EXPECT_EQ(c.recordedAfter, Ext()->DevicePowerState);
    EXPECT_EQ((ULONG)PowerSystemWorking, Ext()->SystemPowerState);
    EXPECT_EQ(irps, winsim::io::LiveIrps());
    EXPECT_EQ(contexts, winsim::pool::OutstandingBlocks(TAG_PNP)) << "the request's context is freed";
    // The count rests at 1, not 0, when no request is outstanding.
    EXPECT_EQ(1, Ext()->RemoveLock.Count) << "every remove-lock reference is given back";
    // Rows that end in D2 or D3 would otherwise leave that state behind for the teardown.
    Ext()->DevicePowerState = PowerDeviceD0;
}

// Nine request cases with two completion modes give eighteen tests.
INSTANTIATE_TEST_SUITE_P(Requests, PowerDeviceRequests,
                         testing::Combine(testing::ValuesIn(kDeviceCases),
                                          testing::Values(PdoCompletion::Synchronous, PdoCompletion::Deferred)),
                         [](const testing::TestParamInfo<std::tuple<DeviceCase, PdoCompletion>>& info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char& ch : name)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return name + "_" + CompletionName(std::get<1>(info.param));
                         });

using PowerRequests = PowerTest;

TEST_F(PowerRequests, WithoutAContextTheRequestFails)
{
    PowerSpy spy(Pdo());
    // Makes one allocation with the driver's PnP tag fail, which is the context of the request
    // sent next.
    winsim::pool::FailAllocationsWithTag(TAG_PNP, 1);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, SendPower(Fdo(), IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD3).Status);
    // Removes the injected failure, so that it cannot reach later allocations.
    winsim::pool::ClearFailures();
    EXPECT_TRUE(spy.Arrivals().empty());
    // The context is allocated before the state is recorded, so a request that fails here leaves
    // no trace of D3.
    EXPECT_EQ((ULONG)PowerDeviceD0, Ext()->DevicePowerState);
}

TEST_F(PowerRequests, WaitWakeGoesDownFromTheFunctionDeviceAndIsRefusedByTheChild)
{
    PowerSpy spy(Pdo());
    // The status that comes back equals the preset, so only the spy's count shows that the request
    // really went down.
    EXPECT_EQ(STATUS_NOT_SUPPORTED, SendPower(Fdo(), IRP_MN_WAIT_WAKE, SystemPowerState, PowerSystemWorking).Status);
    EXPECT_EQ(1u, spy.Arrivals().size()) << "passed down to the USB device";
    // Preset to success, so STATUS_NOT_SUPPORTED can only have been written by the child; the
    // Information of 0 likewise replaces the marker from SendPower.
    IrpResult child = SendPower(Child(), IRP_MN_WAIT_WAKE, SystemPowerState, PowerSystemWorking, STATUS_SUCCESS);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, child.Status);
    EXPECT_EQ(0u, child.Information);
    // The unusual preset comes back unchanged, which shows that the child completes minor codes it
    // does not handle without touching their status.
    EXPECT_EQ(STATUS_DEVICE_BUSY, SendPower(Child(), IRP_MN_POWER_SEQUENCE, DevicePowerState, 0, STATUS_DEVICE_BUSY).Status)
        << "completed with its own status";
    // The default preset is STATUS_NOT_SUPPORTED, so success here and in the next line is the
    // child's own answer.
    EXPECT_EQ(STATUS_SUCCESS, SendPower(Child(), IRP_MN_QUERY_POWER, DevicePowerState, PowerDeviceD3).Status);
    EXPECT_EQ(STATUS_SUCCESS, SendPower(Child(), IRP_MN_SET_POWER, SystemPowerState, PowerSystemSleeping3).Status);
}

TEST_F(PowerRequests, TheChildsDeviceStateIsSetForTheSystem)
{
    // D3 comes first, so that the later return to D0 is a real change and not the state the child
    // already had.
    EXPECT_EQ(STATUS_SUCCESS, SendPower(Child(), IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD3).Status);
    EXPECT_EQ((ULONG)PowerDeviceD3, LastState(Child()));
    EXPECT_EQ(STATUS_SUCCESS, SendPower(Child(), IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD0).Status);
    EXPECT_EQ((ULONG)PowerDeviceD0, LastState(Child()));
}

// The child's own D3 and D0 cycle, without a system sleep (the adapter driver idles its
// device): back at D0 the channels that stayed started stream again.
TEST_F(PowerRequests, AChildD3AndD0CycleResumesTheStartedChannels)
{
    PeriodRing ring(2, 256);
    StartPlaying(ring, 0x0456);
    ASSERT_TRUE(Streaming(0x0456));
    // The request enters at the top of the child's stack, so that the adapter driver sees it and
    // stops the engine; sent to the child itself, it would pass the adapter by.
    PDEVICE_OBJECT top = winsim::pnp::TopOfStack(Child());
    EXPECT_EQ(STATUS_SUCCESS, SendPower(top, IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD3).Status);
    EXPECT_EQ(1, Adapter()->StopAllSent);
    machine().Advance(10);
    // Proves that the stream really stopped, so the streaming after D0 is a restart and not a run
    // that was never interrupted.
    EXPECT_EQ(0u, InFlight(0x01));
    EXPECT_EQ(STATUS_SUCCESS, SendPower(top, IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD0).Status);
    EXPECT_TRUE(Streaming(0x0456));
    // A D0 without an earlier stop changes nothing.
    EXPECT_EQ(STATUS_SUCCESS, SendPower(top, IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD0).Status);
    EXPECT_TRUE(Streaming(0x0456));
    // The channels are stopped and the local ring detached before the last check, which expects
    // the engine to have run dry by itself this time, without a power request.
    Stop(DIR_OUT, 0, 2);
    SetBuffer(DIR_OUT, 0, 2, nullptr, 0, 0);
    machine().Advance(10);
    EXPECT_EQ(0u, InFlight(0x01));
}

} // namespace
} // namespace drvtest
