// Events, waits and threads of user processes: kernel event objects behind user handles, the
// answers a driver gets when it references a handle, and user threads as machine threads.
#include "user_test_support.h"

namespace {

using namespace usertest;
using winsim::user::Process;

class UserSyncTest : public UserModeTest {};

// Call this inside winsim::user::Run: the handle belongs to the process that opens it, and that
// process must close it.
HANDLE OpenEcho() {
    return CreateFileW(kEchoPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sends the handle as a 64-bit number, the form the driver reads. On failure the result is the
// Win32 error from GetLastError, not the driver's NTSTATUS, so compare it only with
// STATUS_SUCCESS.
NTSTATUS ReferenceFromDriver(HANDLE device, HANDLE event) {
    ULONG64 value = (ULONG64)(ULONG_PTR)event;
    if (Control(device, IOCTL_ECHO_REF_EVENT, &value, sizeof(value), nullptr, 0)) return STATUS_SUCCESS;
    return (NTSTATUS)GetLastError();
}

TEST_F(UserSyncTest, DriverReferencesAUserEventAsWindowsAnswers) {
    Process* app = winsim::user::CreateProcess("app");
    winsim::user::Run(app, [&] {
        HANDLE device = OpenEcho();
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE syncOnly = nullptr;
        // This second handle names the same event but carries only SYNCHRONIZE. The driver asks
        // for EVENT_MODIFY_STATE, so the refusal comes from the handle's rights and not from the
        // object.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &syncOnly, SYNCHRONIZE, FALSE, 0));
        struct Case {
            const char* what;
            HANDLE handle;
            DWORD error; // 0: referenced
        } cases[] = {
            {"event", event, 0},
            {"invalid handle", (HANDLE)(ULONG_PTR)0x7770, ERROR_INVALID_HANDLE},           // STATUS_INVALID_HANDLE
            {"file handle", device, ERROR_INVALID_HANDLE},                               // STATUS_OBJECT_TYPE_MISMATCH
            {"without EVENT_MODIFY_STATE", syncOnly, ERROR_ACCESS_DENIED},               // STATUS_ACCESS_DENIED
        };
        // STATUS_INVALID_HANDLE and STATUS_OBJECT_TYPE_MISMATCH both reach the user as
        // ERROR_INVALID_HANDLE, which is why two different cases expect the same code.
        for (const Case& c : cases) {
            ULONG64 value = (ULONG64)(ULONG_PTR)c.handle;
            BOOL ok = Control(device, IOCTL_ECHO_REF_EVENT, &value, sizeof(value), nullptr, 0);
            EXPECT_EQ(c.error == 0, ok != FALSE) << c.what;
            if (!ok) {
                EXPECT_EQ(c.error, GetLastError()) << c.what;
            }
        }
        CloseHandle(syncOnly);
        CloseHandle(event);
        CloseHandle(device);
    });
}

// The driver takes its own reference on the event object, so closing user handles does not destroy
// it. The test signals it once while another handle can observe it and once with no handle left.
TEST_F(UserSyncTest, EventClosedByTheUserStaysAliveForTheDriver) {
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        HANDLE device = OpenEcho();
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_EQ(STATUS_SUCCESS, ReferenceFromDriver(device, event));
        HANDLE waiter = nullptr;
        // The duplicate is made before the original is closed, so the test keeps a way to see the
        // signal the driver sends afterwards.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &waiter, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        EXPECT_TRUE(CloseHandle(event));
        EXPECT_TRUE(Control(device, IOCTL_ECHO_SIGNAL, nullptr, 0, nullptr, 0));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiter, 0));
        CloseHandle(waiter);
        // No handle is left, the driver still holds the object and can signal it.
        EXPECT_TRUE(Control(device, IOCTL_ECHO_SIGNAL, nullptr, 0, nullptr, 0));
        CloseHandle(device);
    });
}

TEST_F(UserSyncTest, AutoResetAndManualResetEventsWakeAsOnWindows) {
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        HANDLE autoReset = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The event starts signaled and is auto-reset: this wait uses up the signal, so the next
        // one times out.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoReset, 0));
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(autoReset, 0));
        EXPECT_TRUE(SetEvent(manual));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
        EXPECT_TRUE(ResetEvent(manual));
        HANDLE both[2] = {autoReset, manual};
        // Neither event is signaled here: the waits above used up the automatic one, and
        // ResetEvent cleared the manual one.
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 0));
        SetEvent(manual);
        // The result gives the index of the event that ended the wait; manual is at index 1.
        // Waiting for both still times out, since autoReset is not signaled.
        EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 0));
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForMultipleObjects(2, both, TRUE, 0));
        EXPECT_EQ(WAIT_FAILED, WaitForSingleObject((HANDLE)(ULONG_PTR)0x5550, 0));
        EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
        HANDLE named = CreateEventW(nullptr, TRUE, FALSE, u"Shared");
        // Creating an event under an existing name succeeds and returns a second handle to the
        // same event. Only the last error tells, so it has to be read before any other call can
        // change it.
        HANDLE again = CreateEventW(nullptr, TRUE, FALSE, u"Shared");
        EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
        SetEvent(named);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(again, 0));
        for (HANDLE h : {autoReset, manual, named, again}) CloseHandle(h);
    });
}

// The test counts one frame per millisecond: a 25 ms wait must take at least 25 frames and may
// take up to 2 more. The results are carried out of the lambda and checked after Run.
TEST_F(UserSyncTest, WaitsAndSleepsFollowTheMachineClock) {
    Process* app = winsim::user::CreateProcess("app");
    uint64_t woke = 0;
    DWORD result = 0;
    winsim::user::Run(app, [&] {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        uint64_t start = winsim::CurrentFrame();
        result = WaitForSingleObject(event, 25);
        woke = winsim::CurrentFrame() - start;
        CloseHandle(event);
    });
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, result);
    EXPECT_GE(woke, 25u);
    EXPECT_LE(woke, 27u);
}

// The event fixes the order: 1 is pushed before SetEvent and 2 only after the worker's wait ends.
// This also keeps the two threads from using the vector at the same time, so it needs no lock.
TEST_F(UserSyncTest, ThreadsOfAProcessWaitForEachOther) {
    Process* app = winsim::user::CreateProcess("app");
    std::vector<int> order;
    winsim::user::Run(app, [&] {
        HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        struct Context {
            HANDLE go;
            std::vector<int>* order;
        } context{go, &order};
        HANDLE worker = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* c = static_cast<Context*>(p);
                WaitForSingleObject(c->go, INFINITE);
                c->order->push_back(2);
                return 42;
            },
            &context, 0, nullptr);
        ASSERT_NE(nullptr, worker);
        // Gives the worker time to reach its wait. The order does not depend on it, since the
        // auto-reset event stays signaled until a wait takes it.
        Sleep(5);
        order.push_back(1);
        SetEvent(go);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, INFINITE));
        DWORD code = 0;
        // Asked only after the wait on the thread; while a thread runs, the call yields
        // STILL_ACTIVE instead of its return value.
        EXPECT_TRUE(GetExitCodeThread(worker, &code));
        EXPECT_EQ(42u, code);
        CloseHandle(worker);
        CloseHandle(go);
    });
    EXPECT_EQ((std::vector<int>{1, 2}), order);
}

TEST_F(UserSyncTest, AWaitingUserThreadLetsTheClockAdvance) {
    Process* app = winsim::user::CreateProcess("app");
    // Written by the user thread and read by the test's own thread, hence atomic.
    std::atomic<bool> done{false};
    // Start leaves the test thread free to move the clock itself. After 20 ms the 40 ms sleep must
    // still be going on; after 20 + 25 = 45 ms it must be over, and only then is the thread
    // joined.
    winsim::user::Thread* t = winsim::user::Start(app, [&] {
        Sleep(40);
        done = true;
    });
    winsim::Advance(20);
    EXPECT_FALSE(done.load());
    winsim::Advance(25);
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(winsim::user::Join(t));
}

} // namespace
