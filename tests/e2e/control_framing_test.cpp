// The control IOCTL's framing (code, lengths), its command tables with the reserved answers, and
// the PnP gate: what a user process gets in each state of the function device.
#include "control_fixture.h"

namespace {

using namespace controltest;

class ControlFramingTest : public ControlTest {};

// One row is one DeviceIoControl call. The lengths in and out are only what the call claims, so a
// row can lie on either side of the 128-byte minimum without a buffer of its own.
struct FramingCase {
    const char* what;
    ULONG code;
    DWORD in, out;
    DWORD error; // 0: success
    // The byte count the call must report: 128 on success even with a 4096-byte output buffer, and
    // 0 on failure.
    DWORD returned;
};

// Both lengths have a lower bound, not an exact size: 127 bytes on either side fail with
// ERROR_INVALID_PARAMETER, while 4096 bytes pass. A wrong code fails with a different error even
// though its lengths are good.
TEST_F(ControlFramingTest, CodeAndLengthsAreCheckedBeforeTheRequest) {
    const FramingCase cases[] = {
        {"the control request", kCtlCode, 128, 128, 0, 128},
        {"another code", CTL_CODE(FILE_DEVICE_BUS_EXTENDER, 0xEEF, METHOD_BUFFERED, FILE_ANY_ACCESS), 128, 128,
         ERROR_INVALID_FUNCTION, 0},
        {"input of 127 bytes", kCtlCode, 127, 128, ERROR_INVALID_PARAMETER, 0},
        {"output of 127 bytes", kCtlCode, 128, 127, ERROR_INVALID_PARAMETER, 0},
        {"output of 4096 bytes", kCtlCode, 128, 4096, 0, 128},
        {"input of 4096 bytes", kCtlCode, 4096, 128, 0, 128},
    };
    j62sim::StartProcess("panel").Run([&] {
        HANDLE device = OpenControl();
        ASSERT_NE(INVALID_HANDLE_VALUE, device);
        // Sized for the largest row, so that no claimed length runs past the memory behind it.
        std::vector<BYTE> in(4096), out(4096);
        for (const FramingCase& c : cases) {
            CTL_REQUEST request = Request(CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION);
            // The expected version is 1.0, so 0xFF in both fields shows that the values read back
            // were written by the driver and are not the request echoed.
            request.Major = request.Minor = 0xFF;
            memcpy(in.data(), &request, sizeof(request));
            // 77 is neither of the expected counts, 128 or 0, so a call that left the count
            // untouched would fail the check, also in the error rows.
            DWORD returned = 77;
            BOOL ok = DeviceIoControl(device, c.code, in.data(), c.in, out.data(), c.out, &returned, nullptr);
            EXPECT_EQ(c.error == 0, ok != FALSE) << c.what;
            if (!ok) {
                EXPECT_EQ(c.error, GetLastError()) << c.what;
            } else {
                CTL_REQUEST answer;
                memcpy(&answer, out.data(), sizeof(answer));
                EXPECT_EQ(1u, answer.Major) << c.what;
                EXPECT_EQ(0u, answer.Minor) << c.what;
            }
            EXPECT_EQ(c.returned, returned) << c.what;
        }
        CloseHandle(device);
    });
}

// One request and at most one checked field of its answer. A command that answers two fields takes
// two rows, as the interface version does with 0x0C and 0x10.
struct CommandCase {
    ULONG group, command;
    DWORD error;   // 0: success
    // Byte offset from the start of CTL_REQUEST. Since 0 means that nothing is compared, a row
    // with offset 0 checks only success or the error code.
    ULONG offset;  // a 32-bit answer field (0: none)
    ULONG answer;
};

// The rows run in order through one handle, so a command that changes driver state can affect the
// rows after it. The unload row stands in the middle, and the device must still answer everything
// below it.
TEST_F(ControlFramingTest, EveryGroupAndCommandAnswersAsItsTableSays) {
    const CommandCase cases[] = {
        {CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION, 0, 0x0C, 1},
        {CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION, 0, 0x10, 0},
        {CTL_GROUP_DRIVER, 2, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_DRIVER, 3, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_DRIVER, CTL_DRV_GET_VALUE, 0, 0x1C, 0},
        {CTL_GROUP_DRIVER, CTL_DRV_SET_VALUE, 0, 0, 0},
        {CTL_GROUP_DRIVER, CTL_DRV_GET_CHANNEL_COUNTS, 0, 0x2C, 4},
        {CTL_GROUP_DRIVER, CTL_DRV_GET_CHANNEL_COUNTS, 0, 0x30, 6},
        {CTL_GROUP_DRIVER, CTL_DRV_GET_REVISION, 0, 0x0C, 2},
        {CTL_GROUP_DRIVER, CTL_DRV_GET_REVISION, 0, 0x10, 7},
        {CTL_GROUP_DRIVER, CTL_DRV_RESERVED_8, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_DRIVER, CTL_DRV_UNLOAD, 0, 0, 0},
        {CTL_GROUP_DRIVER, 0, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_DRIVER, 10, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_ASIO, CTL_ASIO_RESERVED_6, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_ASIO, 12, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_ASIO, 13, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_ASIO, 0, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_ASIO, 15, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_ASIO, CTL_ASIO_RESERVED_11, 0, 0x40, 0},
        {CTL_GROUP_ASIO, CTL_ASIO_QUERY_BUSY, 0, 0x40, 0},
        {CTL_GROUP_ASIO, CTL_ASIO_START_STOP_PACKED, 0, 0x40, 0}, // mask 0: nothing started
        {CTL_GROUP_PANEL, CTL_PANEL_RESERVED_6, 0, 0, 0},
        {CTL_GROUP_PANEL, CTL_PANEL_RESERVED_8, 0, 0, 0},
        {CTL_GROUP_PANEL, CTL_PANEL_GET_ACTIVE_CLIENT, 0, 0x50, 0},
        {CTL_GROUP_PANEL, 11, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_PANEL, 12, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_PANEL, 13, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_PANEL, 14, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_PANEL, 15, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_PANEL, CTL_PANEL_RESERVED_17, 0, 0, 0},
        {CTL_GROUP_PANEL, CTL_PANEL_RESERVED_18, 0, 0x18, 999},
        {CTL_GROUP_PANEL, CTL_PANEL_RESERVED_19, 0, 0, 0},
        {CTL_GROUP_PANEL, CTL_PANEL_RESERVED_20, 0, 0, 0},
        {CTL_GROUP_PANEL, 0, ERROR_INVALID_PARAMETER, 0, 0},
        {CTL_GROUP_PANEL, 22, ERROR_INVALID_PARAMETER, 0, 0},
        {0, 1, ERROR_INVALID_PARAMETER, 0, 0},
        {4, 1, ERROR_INVALID_PARAMETER, 0, 0},
        {0xFFFFFFFF, 1, ERROR_INVALID_PARAMETER, 0, 0},
    };
    j62sim::StartProcess("panel").Run([&] {
        HANDLE device = OpenControl();
        for (const CommandCase& c : cases) {
            CTL_REQUEST request = Request(c.group, c.command);
            request.Major = request.Minor = 0xFF;
            // Answers of 0 are common in the table, so the answer fields start with a marker. In
            // the row that expects 0 at 0x40, a command that wrote nothing would leave 0xABCD
            // there and fail.
            request.Param18 = request.Param1C = request.Param40 = request.Param50 = 0xABCD;
            request.InputChannels = request.OutputChannels = 0xABCD;
            BOOL ok = Send(device, &request);
            std::string what = std::to_string(c.group) + "/" + std::to_string(c.command);
            EXPECT_EQ(c.error == 0, ok != FALSE) << what;
            if (!ok) {
                EXPECT_EQ(c.error, GetLastError()) << what;
            }
            // The answer field is compared only after success; a refused request is judged by its
            // error code alone.
            if (ok && c.offset) {
                ULONG value;
                memcpy(&value, (PUCHAR)&request + c.offset, sizeof(value));
                EXPECT_EQ(c.answer, value) << what << " at +0x" << std::hex << c.offset;
            }
        }
        CloseHandle(device);
    });
}

// Every byte gets a known value, the two version fields are checked and put back, and the whole
// structure is then compared with the copy taken before the call.
TEST_F(ControlFramingTest, BytesACommandDoesNotWriteComeBackAsSent) {
    j62sim::StartProcess("panel").Run([&] {
        HANDLE device = OpenControl();
        CTL_REQUEST request = Request(CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION);
        PUCHAR raw = (PUCHAR)&request;
        // The fill starts at 0x0C, where the answer fields begin, so the group and command set by
        // Request survive. Each byte depends on its position (offset 0x0C holds 0x8C), which makes
        // moved bytes show up as well as cleared ones.
        for (size_t i = 0x0C; i < sizeof(request); ++i) raw[i] = (UCHAR)(0x80 + i);
        // A nonzero Reserved must neither fail the request nor be cleared in the answer.
        request.Reserved = 0x12345678;
        // Send puts the answer into the same structure, so the copy has to be taken first.
        CTL_REQUEST sent = request;
        ASSERT_TRUE(Send(device, &request));
        EXPECT_EQ(1u, request.Major);
        EXPECT_EQ(0u, request.Minor);
        // Major and Minor are the only bytes allowed to differ. Restoring them after their own
        // check lets one memcmp cover everything else.
        request.Major = sent.Major;
        request.Minor = sent.Minor;
        EXPECT_EQ(0, memcmp(&sent, &request, sizeof(request)));
        CloseHandle(device);
    });
}

TEST_F(ControlFramingTest, UnloadAsksOnlyWithThePrivilegeAndAnswersSuccessAnyway) {
    // The list of unload requests is cumulative, so the test counts from here. The user without
    // the privilege must go first: the expected size is before + 0, then before + 1, which would
    // not hold in the reverse order.
    size_t before = winsim::io::UnloadDriverRequests().size();
    for (bool privileged : {false, true}) {
        j62sim::UserProcess p = j62sim::StartProcess(privileged ? "admin" : "user", {.LoadDriverPrivilege = privileged});
        p.Run([&] {
            HANDLE device = OpenControl();
            CTL_REQUEST request = Request(CTL_GROUP_DRIVER, CTL_DRV_UNLOAD);
            EXPECT_TRUE(Send(device, &request));
            CloseHandle(device);
        });
        p.Exit();
        std::vector<std::wstring> asked = winsim::io::UnloadDriverRequests();
        // This has to be an ASSERT, because back() below needs a list that is not empty.
        ASSERT_EQ(before + (privileged ? 1 : 0), asked.size()) << (privileged ? "admin" : "user");
        if (privileged) {
            EXPECT_EQ(L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\J62_01", asked.back());
        }
    }
    // The service "J62_01" is not installed: nothing was unloaded and the J62 still runs.
    EXPECT_EQ(winsim::pnp::DeviceState::Started, machine().J62State());
}

// The request goes straight to the child's device object from kernel mode, so the check sees the
// NTSTATUS itself and not a Win32 error.
TEST_F(ControlFramingTest, TheChildDeviceAnswersNoControlRequest) {
    PDEVICE_OBJECT child = machine().ChildPdo();
    ASSERT_NE(nullptr, child);
    CTL_REQUEST request = Request(CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, SendKernelControl(child, &request));
}

// The gate: which requests pass in each PnP state the function device can be in while a user
// process holds a handle. (PNP_REMOVED cannot be reached with a handle open: the removal of a
// surprise-removed device waits for the last handle.)
enum class State { Started, StopPending, Stopped, RemovePending, SurpriseRemoved };

// Several commands have two forms under the same group and command, one that sets something up and
// one that undoes it. Only a field set by fill tells them apart, and cleanupForm marks the undoing
// one.
struct GateRow {
    const char* what;
    ULONG group, command;
    bool cleanupForm;
    void (*fill)(CTL_REQUEST*);
};

void NoFill(CTL_REQUEST*) {}
void MapFlag(CTL_REQUEST* r) { r->MapFlag = 1; }
void SomeAddress(CTL_REQUEST* r) { r->HostAddress = 0x10000; }
// It lives at namespace scope because SomeSize stores its address in the request, which is sent
// after SomeSize has returned.
ULONG64 g_sharedBuffer;
void SomeSize(CTL_REQUEST* r) {
    r->SharedBufferSize = 4096;
    r->SharedBufferResult = (ULONG64)(ULONG_PTR)&g_sharedBuffer;
}

// The order matters. The attach comes before the allocation, so it finds no shared buffer and is
// refused by the command itself. The clean-up forms come before their counterparts, so they must
// succeed with nothing to undo.
const GateRow kGateRows[] = {
    {"1/1 interface version", CTL_GROUP_DRIVER, CTL_DRV_GET_INTERFACE_VERSION, false, NoFill},
    {"3/5 buffer size", CTL_GROUP_PANEL, CTL_PANEL_GET_BUFFER_SIZE, false, NoFill},
    {"2/3 detach a half", CTL_GROUP_ASIO, CTL_ASIO_SET_CHANNEL_BUFFER, true, NoFill},
    {"2/3 attach a half", CTL_GROUP_ASIO, CTL_ASIO_SET_CHANNEL_BUFFER, false, SomeAddress},
    {"2/5 free the shared buffer", CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER, true, NoFill},
    {"2/5 allocate a shared buffer", CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER, false, SomeSize},
    {"2/14 unmap", CTL_GROUP_ASIO, CTL_ASIO_MAP_STATUS_BLOCK, true, NoFill},
    {"2/14 map", CTL_GROUP_ASIO, CTL_ASIO_MAP_STATUS_BLOCK, false, MapFlag},
    {"3/3 unmap", CTL_GROUP_PANEL, CTL_PANEL_MAP_STATUS_BLOCK, true, NoFill},
    {"3/3 map", CTL_GROUP_PANEL, CTL_PANEL_MAP_STATUS_BLOCK, false, MapFlag},
};

class ControlGateTest : public ControlTest, public testing::WithParamInterface<State> {};

// The handle is opened while the device is started, and only then is the device moved to the state
// under test. Each row is sent through that older handle.
TEST_P(ControlGateTest, AdmitsWhatTheStateAllows) {
    State state = GetParam();
    j62sim::UserProcess host = j62sim::StartProcess("asio host");
    HANDLE device = nullptr;
    host.Run([&] { device = OpenControl(); });
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    PDEVICE_OBJECT pdo = machine().J62Pdo();
    switch (state) {
    case State::Started: break;
    // Only the query is sent, with no stop after it, so the device stays pending until the cancel
    // at the end of the test.
    case State::StopPending: ASSERT_EQ(STATUS_SUCCESS, SendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE)); break;
    case State::Stopped: ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice()); break;
    case State::RemovePending: ASSERT_EQ(STATUS_SUCCESS, SendPnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE)); break;
    case State::SurpriseRemoved:
        machine().UnplugJ62();
        // The host's handle is the one still open, and it keeps the device in the surprise-removed
        // state while the rows are sent.
        ASSERT_EQ(1u, winsim::pnp::OpenHandleCount(pdo));
        break;
    }
    // Cleared after the state change, so that the lines counted below come only from the requests
    // sent here.
    winsim::ClearDebugLog();
    size_t admitted = 0;
    host.Run([&] {
        for (const GateRow& row : kGateRows) {
            CTL_REQUEST request = Request(row.group, row.command);
            row.fill(&request);
            // Started admits all ten rows, SurpriseRemoved the four clean-up forms, and the other
            // three states none.
            bool passes = state == State::Started || (state == State::SurpriseRemoved && row.cleanupForm);
            BOOL ok = Send(device, &request);
            if (passes) {
                admitted++;
                // Past the gate the command runs; the attach without a shared buffer is refused by
                // the command itself, the allocation and the map succeed.
                bool refusedByCommand = row.command == CTL_ASIO_SET_CHANNEL_BUFFER && request.HostAddress != 0;
                EXPECT_EQ(!refusedByCommand, ok != FALSE) << row.what;
                if (!ok) {
                    // The error code tells who refused: ERROR_INVALID_PARAMETER comes from the
                    // command, ERROR_INVALID_FUNCTION from the gate.
                    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError()) << row.what;
                }
            } else {
                EXPECT_FALSE(ok) << row.what;
                EXPECT_EQ((DWORD)ERROR_INVALID_FUNCTION, GetLastError()) << row.what;
            }
        }
        // Leave nothing mapped or allocated behind.
        CTL_REQUEST request = Request(CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER);
        // The result is not checked, because the gate refuses this free in the stop-pending,
        // stopped and remove-pending states.
        Send(device, &request);
    });
    // The log line stands for a request let through after surprise removal. Four admitted rows and
    // the free above make five; the six refused rows must add none.
    if (state == State::SurpriseRemoved) {
        // The table's clean-up forms and the final free.
        EXPECT_EQ(admitted + 1, LogLines("DispatchControl SURPRISEREMOVED  CODE  2767800").size());
    } else {
        EXPECT_TRUE(LogLines("SURPRISEREMOVED").empty());
    }
    host.Exit();
    // Each state is left by the counterpart of the step that entered it. Started needs nothing,
    // and a surprise removal has no cancel.
    switch (state) {
    case State::StopPending: EXPECT_EQ(STATUS_SUCCESS, SendPnp(pdo, IRP_MN_CANCEL_STOP_DEVICE)); break;
    case State::Stopped: EXPECT_EQ(STATUS_SUCCESS, machine().StartDevice()); break;
    case State::RemovePending: EXPECT_EQ(STATUS_SUCCESS, SendPnp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE)); break;
    default: break;
    }
}

INSTANTIATE_TEST_SUITE_P(States, ControlGateTest,
                         testing::Values(State::Started, State::StopPending, State::Stopped, State::RemovePending,
                                         State::SurpriseRemoved),
                         [](const testing::TestParamInfo<State>& info) {
                             switch (info.param) {
                             case State::Started: return "Started";
                             case State::StopPending: return "StopPending";
                             case State::Stopped: return "Stopped";
                             case State::RemovePending: return "RemovePending";
                             case State::SurpriseRemoved: return "SurpriseRemoved";
                             }
                             // Reached only by a State without a case above. GoogleTest rejects
                             // "?" in a test name, so a state added to the values but not to this
                             // switch stops the run.
                             return "?";
                         });

// The device is opened only after the restart, so this covers finding and opening it again as well
// as the version answer.
TEST_F(ControlFramingTest, AfterARestartTheDeviceAnswersAgain) {
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
    j62sim::StartProcess("panel").Run([&] {
        DeviceList list;
        ASSERT_EQ(1, list.EnsureOpen());
        list.Select(0);
        EXPECT_EQ(1, list.CheckInterfaceVersion(1, 0));
        list.CloseDevices();
    });
}

} // namespace
