// Device I/O of user processes: CreateFile, DeviceIoControl through the I/O manager, CloseHandle
// with its clean-up, the Win32 errors of driver statuses, and the end of a process.
#include "user_test_support.h"

namespace {

using namespace usertest;
using winsim::user::Process;

// Must be called inside winsim::user::Run, since Win32 calls need a current user process. The
// handle belongs to that process.
HANDLE OpenEcho() {
    return CreateFileW(kEchoPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Renders the driver's log as strings such as "create 8", with the id of the process each request
// arrived in, so that a test can compare order and context in one step. Any major function other
// than create, cleanup and close is shown as "control".
std::vector<std::string> Irps() {
    std::vector<std::string> out;
    for (const EchoRecord& r : Echo().Records) {
        const char* name = r.Major == IRP_MJ_CREATE    ? "create"
                           : r.Major == IRP_MJ_CLEANUP ? "cleanup"
                           : r.Major == IRP_MJ_CLOSE   ? "close"
                                                       : "control";
        out.push_back(std::string(name) + " " + std::to_string(r.ProcessId));
    }
    return out;
}

class UserIoTest : public UserModeTest {};

TEST_F(UserIoTest, RequestRunsInTheCallersThreadAndProcessInUserMode) {
    Process* app = winsim::user::CreateProcess("app");
    // A failed ASSERT inside the lambda returns from the lambda alone; the checks after Run still
    // execute.
    winsim::user::Run(app, [&] {
        HANDLE device = OpenEcho();
        ASSERT_NE(INVALID_HANDLE_VALUE, device);
        EchoContext context{};
        ASSERT_TRUE(Control(device, IOCTL_ECHO_CONTEXT, nullptr, 0, &context, sizeof(context)));
        // The driver fills the context while it handles the request, so equal ids mean that it ran
        // on the calling thread and not on a worker.
        EXPECT_EQ(GetCurrentProcessId(), context.ProcessId);
        EXPECT_EQ(GetCurrentThreadId(), (DWORD)context.ThreadId);
        EXPECT_EQ((ULONG)UserMode, context.RequestorMode);
        EXPECT_EQ((ULONG)UserMode, context.PreviousMode);
        // CreateProcess was given no options, so the process lacks the load-driver privilege; the
        // next test turns it on.
        EXPECT_EQ(0u, context.Privileged);
        EXPECT_TRUE(CloseHandle(device));
    });
    // The first record is the create, so the open too arrived in the app's process.
    EXPECT_EQ(winsim::user::ProcessId(app), Echo().Records.front().ProcessId);
}

TEST_F(UserIoTest, LoadDriverPrivilegeIsTheProcesssOwn) {
    Process* admin = winsim::user::CreateProcess("admin", {.LoadDriverPrivilege = true});
    winsim::user::Run(admin, [&] {
        HANDLE device = OpenEcho();
        EchoContext context{};
        ASSERT_TRUE(Control(device, IOCTL_ECHO_CONTEXT, nullptr, 0, &context, sizeof(context)));
        EXPECT_EQ(1u, context.Privileged);
        CloseHandle(device);
    });
}

TEST_F(UserIoTest, BufferedOutputComesBackOnlyOnSuccess) {
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        HANDLE device = OpenEcho();
        UCHAR in[4] = {1, 2, 3, 4};
        UCHAR out[8] = {};
        // Starts at a value that no call here returns, so a count left unwritten would show.
        DWORD returned = 99;
        ASSERT_TRUE(Control(device, IOCTL_ECHO_BUFFERED, in, sizeof(in), out, sizeof(out), &returned));
        EXPECT_EQ(4u, returned);
        // The driver answers each input byte plus one: 1 becomes 2 and 4 becomes 5. Four bytes are
        // returned, so out[4] keeps its zero although the buffer has room for eight.
        EXPECT_EQ(2, out[0]);
        EXPECT_EQ(5, out[3]);
        EXPECT_EQ(0, out[4]);

        // An error status: the driver scribbled over its system buffer, the caller's stays.
        NTSTATUS fail = STATUS_INVALID_PARAMETER;
        UCHAR keep[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_FALSE(Control(device, IOCTL_ECHO_FAIL, &fail, sizeof(fail), keep, sizeof(keep), &returned));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
        // The failed call also resets the count, which still held 4 from the call before.
        EXPECT_EQ(0u, returned);
        EXPECT_EQ(7, keep[0]);
        CloseHandle(device);
    });
}

// A status the driver is told to complete with, and the error the caller must then see.
struct StatusCase {
    NTSTATUS status;
    DWORD error;
};

// The mapping is not one to one: STATUS_DELETE_PENDING and STATUS_ACCESS_DENIED both become
// ERROR_ACCESS_DENIED, so a caller cannot recover the status from the error.
TEST_F(UserIoTest, DriverStatusesBecomeTheWin32ErrorsWindowsGives) {
    const StatusCase cases[] = {
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
        {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
        {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
        {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
        {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
        {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
        {STATUS_OBJECT_TYPE_MISMATCH, ERROR_INVALID_HANDLE},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
        {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
        {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {STATUS_DEVICE_BUSY, ERROR_BUSY},
        {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    };
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        HANDLE device = OpenEcho();
        for (const StatusCase& c : cases) {
            NTSTATUS status = c.status;
            UCHAR out[8];
            // Clears the error of the previous case. Two neighbours in the table both expect
            // ERROR_INVALID_HANDLE, and the second could otherwise pass on a leftover value.
            SetLastError(0);
            EXPECT_FALSE(Control(device, IOCTL_ECHO_FAIL, &status, sizeof(status), out, sizeof(out)));
            EXPECT_EQ(c.error, GetLastError()) << std::hex << "status 0x" << (ULONG)c.status;
        }
        // A warning still returns the data, but the call fails with ERROR_MORE_DATA.
        NTSTATUS warning = STATUS_BUFFER_OVERFLOW;
        UCHAR out[8] = {};
        EXPECT_FALSE(Control(device, IOCTL_ECHO_FAIL, &warning, sizeof(warning), out, sizeof(out)));
        EXPECT_EQ((DWORD)ERROR_MORE_DATA, GetLastError());
        // The driver's fill byte reached the last position of the caller's buffer, so the output
        // was copied back although the call returned FALSE.
        EXPECT_EQ(0xEE, out[7]);
        CloseHandle(device);
    });
}

TEST_F(UserIoTest, BadUserBuffersFailBeforeTheDriverSeesTheRequest) {
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        HANDLE device = OpenEcho();
        UCHAR out[8];
        // Taken after the open, so the create is already counted and any growth would come from
        // the two control requests.
        size_t before = Echo().Records.size();
        // A bad input pointer with a good output buffer; the second call swaps the roles and
        // passes an output address in the kernel half of the address space.
        EXPECT_FALSE(Control(device, IOCTL_ECHO_BUFFERED, (void*)0x10, 8, out, sizeof(out)));
        EXPECT_EQ((DWORD)ERROR_NOACCESS, GetLastError());
        UCHAR in[8] = {};
        EXPECT_FALSE(Control(device, IOCTL_ECHO_BUFFERED, in, sizeof(in), (void*)0xFFFF800000001000ULL, 8));
        EXPECT_EQ((DWORD)ERROR_NOACCESS, GetLastError());
        EXPECT_EQ(before, Echo().Records.size());
        CloseHandle(device);
    });
}

TEST_F(UserIoTest, ControlCodeAccessIsCheckedAgainstTheHandle) {
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        // Desired access 0 still opens the device, but the handle carries neither read nor write
        // access.
        HANDLE noAccess = CreateFileW(kEchoPath, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, noAccess);
        UCHAR in[1] = {1}, out[1];
        // The access a request needs is part of its control code. This code asks for read access,
        // which the handle lacks; IOCTL_ECHO_BUFFERED below passes on the same handle.
        EXPECT_FALSE(Control(noAccess, IOCTL_ECHO_READ_ACCESS, in, 1, out, 1));
        EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
        EXPECT_TRUE(Control(noAccess, IOCTL_ECHO_BUFFERED, in, 1, out, 1));
        CloseHandle(noAccess);
    });
}

TEST_F(UserIoTest, OpeningFailsAsWindowsAnswers) {
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(u"\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
        // The driver now refuses the create itself. The request does reach it and is logged,
        // unlike the open of the unknown name above, so the log ends up with exactly one create.
        Echo().CreateStatus = STATUS_ACCESS_DENIED;
        EXPECT_EQ(INVALID_HANDLE_VALUE, OpenEcho());
        EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
        // The process holds no open handle at this point, so the number stands for nothing in its
        // table. Closing it and sending a request to it give the same error.
        EXPECT_FALSE(CloseHandle((HANDLE)(ULONG_PTR)0x1234));
        EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
        UCHAR b[1];
        EXPECT_FALSE(Control((HANDLE)(ULONG_PTR)0x1234, IOCTL_ECHO_BUFFERED, b, 1, b, 1));
        EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    });
    // A failed create gets no IRP_MJ_CLOSE.
    EXPECT_EQ(std::vector<std::string>{"create " + std::to_string(Echo().Records[0].ProcessId)}, Irps());
}

TEST_F(UserIoTest, CleanupComesAtTheLastHandleInTheClosingProcessThenClose) {
    Process* app = winsim::user::CreateProcess("app");
    std::string pid = std::to_string(winsim::user::ProcessId(app));
    winsim::user::Run(app, [&] {
        HANDLE device = OpenEcho();
        HANDLE copy = nullptr;
        // Both handles refer to one open file, so the driver sees no second create.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), device, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
        EXPECT_TRUE(CloseHandle(device));
        // Closing the first handle sends the driver nothing, because the copy keeps the file open.
        EXPECT_EQ(std::vector<std::string>{"create " + pid}, Irps());
        UCHAR b[1] = {0};
        EXPECT_TRUE(Control(copy, IOCTL_ECHO_BUFFERED, b, 1, b, 1));
        EXPECT_TRUE(CloseHandle(copy));
        // The handle left the table with the first close, so a second close finds nothing and must
        // not send another cleanup.
        EXPECT_FALSE(CloseHandle(copy));
    });
    EXPECT_EQ((std::vector<std::string>{"create " + pid, "control " + pid, "cleanup " + pid, "close " + pid}), Irps());
    EXPECT_EQ(0u, winsim::user::HandleCount(app));
}

TEST_F(UserIoTest, ProcessExitClosesItsHandlesInItsOwnContext) {
    Process* app = winsim::user::CreateProcess("app");
    winsim::user::Run(app, [&] {
        // The handle is dropped on purpose, as is the event below, to leave something for the
        // process exit to close.
        ASSERT_NE(INVALID_HANDLE_VALUE, OpenEcho());
        ASSERT_NE(nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr));
    });
    // Returning from Run does not end the process: the device and the event are still open.
    EXPECT_EQ(2u, winsim::user::HandleCount(app));
    winsim::user::Exit(app);
    EXPECT_TRUE(winsim::user::Exited(app));
    EXPECT_EQ(0u, winsim::user::HandleCount(app));
    std::string pid = std::to_string(winsim::user::ProcessId(app));
    // Exit is called from outside Run, yet cleanup and close carry the app's id, so the handles
    // are closed as if the process did it itself.
    EXPECT_EQ((std::vector<std::string>{"create " + pid, "cleanup " + pid, "close " + pid}), Irps());
}

TEST_F(UserIoTest, Win32CallsNeedAUserProcess) {
    // EXPECT_DEATH runs the statement in a child process and matches its error output, so the
    // machine of this test survives.
    EXPECT_DEATH(CreateEventW(nullptr, TRUE, FALSE, nullptr), "Win32 call outside a user process");
}

TEST_F(UserIoTest, DriverThatForgetsAUserMappingAtCleanupFailsAtProcessExit) {
    Process* app = winsim::user::CreateProcess("app");
    // Makes the driver keep its mapping when the last handle closes, so that the exit finds one
    // left over.
    Echo().UnmapAtCleanup = false;
    winsim::user::Run(app, [&] {
        HANDLE device = OpenEcho();
        ULONG64 address = 0;
        ASSERT_TRUE(Control(device, IOCTL_ECHO_MAP, nullptr, 0, &address, sizeof(address)));
    });
    EXPECT_DEATH(winsim::user::Exit(app), "user mapping leaked at process exit");
    // The exit happened in the child process; here the app is still alive with its handle and
    // mapping. With the flag restored, a later cleanup unmaps them again.
    Echo().UnmapAtCleanup = true;
}

} // namespace

namespace {

TEST_F(UserIoTest, UnloadingADriverThatIsNotLoadedAnswersAsWindows) {
    // Gives Idle a service key without loading a driver, while J62_01 gets no key at all. Both
    // unloads must give the same answer.
    winsim::registry::CreateKey(L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Idle");
    // Both start as success, so a call that did not run could not pass for the expected failure.
    NTSTATUS missing = STATUS_SUCCESS, idle = STATUS_SUCCESS;
    // ZwUnloadDriver is a kernel call, so it is made from a machine thread and not from a user
    // process.
    winsim::RunOnMachineThread([&] {
        UNICODE_STRING a = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\J62_01");
        UNICODE_STRING b = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Idle");
        missing = ZwUnloadDriver(&a);
        idle = ZwUnloadDriver(&b);
    });
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, missing);
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, idle);
}

} // namespace
