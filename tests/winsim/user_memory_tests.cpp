// User memory seen from a driver: user mappings as second addresses of pool pages that belong
// to one process, and the probe and fault-safe copy of user pointers.
#include "user_test_support.h"

#include <winsim_usercopy.h>

#include <cstdlib>

namespace {

using namespace usertest;
using winsim::user::Process;

class UserMemoryTest : public UserModeTest {};

HANDLE OpenEcho() {
    return CreateFileW(kEchoPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Asks the driver to map its pages into the process that is current, so it must be called inside
// Run. The address comes back as a 64-bit number; a refused request gives null.
PUCHAR Map(HANDLE device) {
    ULONG64 address = 0;
    if (!Control(device, IOCTL_ECHO_MAP, nullptr, 0, &address, sizeof(address))) return nullptr;
    return (PUCHAR)(ULONG_PTR)address;
}

TEST_F(UserMemoryTest, MappingIsASecondAddressOfThePoolPages) {
    Process* app = winsim::user::CreateProcess("app");
    PUCHAR user = nullptr;
    HANDLE device = nullptr;
    winsim::user::Run(app, [&] {
        device = OpenEcho();
        user = Map(device);
        ASSERT_NE(nullptr, user);
        EXPECT_NE((PUCHAR)Echo().Pages, user);
        user[10] = 0x5A;
        // An offset in the second page shows that both pages are mapped, one directly after the
        // other.
        user[PAGE_SIZE + 1] = 0x6B;
    });
    PUCHAR kernel = (PUCHAR)Echo().Pages;
    EXPECT_EQ(0x5A, kernel[10]);
    EXPECT_EQ(0x6B, kernel[PAGE_SIZE + 1]);
    // The other direction: the kernel writes, and the process reads the byte through its own
    // address in the next Run.
    kernel[20] = 0x77;
    ASSERT_EQ(1u, winsim::user::Mappings(app).size());
    // One mapping covers both pages: 2 * 4096 = 8192 bytes.
    EXPECT_EQ(2u * PAGE_SIZE, winsim::user::Mappings(app)[0].Bytes);
    winsim::user::Run(app, [&] {
        EXPECT_EQ(0x77, user[20]);
        // Sent from the owner's process, because a user mapping has to be removed in the process
        // it belongs to.
        EXPECT_TRUE(Control(device, IOCTL_ECHO_UNMAP, nullptr, 0, nullptr, 0));
    });
    // After the unmap the user address reaches nothing; the pool pages keep their bytes.
    EXPECT_FALSE(winsim::user::CanRead(app, user, 1));
    EXPECT_TRUE(winsim::user::Mappings(app).empty());
    EXPECT_EQ(0x5A, kernel[10]);
}

TEST_F(UserMemoryTest, CleanupOfTheHandleRemovesTheMappingInTheOwnersContext) {
    Process* app = winsim::user::CreateProcess("app");
    PUCHAR user = nullptr;
    winsim::user::Run(app, [&] {
        HANDLE device = OpenEcho();
        user = Map(device);
        ASSERT_NE(nullptr, user);
        // This is the last handle, so closing it sends the driver a cleanup while the owner is
        // still the current process; the driver unmaps there.
        CloseHandle(device);
    });
    // The driver has dropped its MDL as well as the mapping.
    EXPECT_EQ(nullptr, Echo().Mdl);
    EXPECT_FALSE(winsim::user::CanRead(app, user, 1));
}

TEST_F(UserMemoryTest, DriverReleasesAMappingFromElsewhereByAttachingToTheOwner) {
    Process* app = winsim::user::CreateProcess("app");
    PUCHAR user = nullptr;
    // The handle stays open, so no cleanup comes and the mapping outlives Run.
    winsim::user::Run(app, [&] { user = Map(OpenEcho()); });
    ASSERT_NE(nullptr, user);
    // A machine thread does not run in the app's process, so the driver has to attach to the owner
    // before it unmaps.
    winsim::RunOnMachineThread([] { ReleaseMappingAttached(); });
    EXPECT_FALSE(winsim::user::CanRead(app, user, 1));
}

TEST_F(UserMemoryTest, UnmappingInAnotherProcessIsAVerifierFailure) {
    Process* owner = winsim::user::CreateProcess("owner");
    Process* other = winsim::user::CreateProcess("other");
    winsim::user::Run(owner, [&] { ASSERT_NE(nullptr, Map(OpenEcho())); });
    // The second process opens its own handle, but its request reaches the mapping made for the
    // first, so the driver unmaps in the wrong process.
    EXPECT_DEATH(winsim::user::Run(other, [&] { Control(OpenEcho(), IOCTL_ECHO_UNMAP, nullptr, 0, nullptr, 0); }),
                 "user mapping removed outside its process");
}

TEST_F(UserMemoryTest, MappingFromASystemThreadIsAVerifierFailure) {
    EXPECT_DEATH(winsim::RunOnMachineThread([] {
                     PMDL mdl = IoAllocateMdl(Echo().Pages, PAGE_SIZE, FALSE, FALSE, nullptr);
                     MmBuildMdlForNonPagedPool(mdl);
                     // UserMode asks for an address in the current process, and a machine thread
                     // has none. The machine stops here; the call does not return null.
                     MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
                 }),
                 "user mapping outside a user process");
}

TEST_F(UserMemoryTest, FreeingMappedPoolIsAVerifierFailure) {
    Process* app = winsim::user::CreateProcess("app");
    winsim::user::Run(app, [&] { ASSERT_NE(nullptr, Map(OpenEcho())); });
    // With the mapping in place, the process could go on reading and writing pages the pool has
    // handed to someone else. The tag is written backwards because its low byte is stored first;
    // in memory it reads "Echo".
    EXPECT_DEATH(ExFreePoolWithTag(Echo().Pages, 'ohcE'), "pool freed while mapped into a user process");
}

TEST_F(UserMemoryTest, MappingsThatCannotBeMadeFail) {
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        HANDLE device = OpenEcho();
        ULONG64 address = 0;
        // A block smaller than a page shares its page with other kernel data.
        EXPECT_FALSE(Control(device, IOCTL_ECHO_MAP_SMALL, nullptr, 0, &address, sizeof(address)));
        EXPECT_EQ((DWORD)ERROR_NO_SYSTEM_RESOURCES, GetLastError());
        // Fails one mapping: the first Map below gets null and the second works, so the driver
        // must recover from the failure without losing its pages.
        winsim::user::FailNextUserMappings(1);
        EXPECT_EQ(nullptr, Map(device));
        PUCHAR user = Map(device);
        EXPECT_NE(nullptr, user);
        CloseHandle(device);
    });
}

TEST_F(UserMemoryTest, TwoProcessesMapTheSamePagesAtTheirOwnAddresses) {
    Process* first = winsim::user::CreateProcess("first");
    Process* second = winsim::user::CreateProcess("second");
    PUCHAR a = nullptr, b = nullptr;
    HANDLE da = nullptr;
    winsim::user::Run(first, [&] {
        da = OpenEcho();
        a = Map(da);
        a[0] = 1;
    });
    // Echo() holds a single Mdl, so the first mapping is released before the second process asks
    // for its own. The handle da remains valid between the two runs because the process lives on.
    winsim::user::Run(first, [&] { Control(da, IOCTL_ECHO_UNMAP, nullptr, 0, nullptr, 0); });
    winsim::user::Run(second, [&] {
        b = Map(OpenEcho());
        ASSERT_NE(nullptr, b);
        // The value was written by the first process: the pages are shared, while the address
        // belongs to one process.
        EXPECT_EQ(1, b[0]);
    });
    // The second process's address is not the first's memory.
    EXPECT_FALSE(winsim::user::CanRead(first, b, 1));
    EXPECT_TRUE(winsim::user::CanRead(second, b, 1));
}

// The address travels as data inside the request, so the I/O manager does not check it and the
// driver's own probe has to. A driver status of access violation reaches the caller as
// ERROR_NOACCESS and is turned back here. Any other error becomes STATUS_UNSUCCESSFUL, which no
// case in the table expects, so it fails the test.
NTSTATUS CopyIn(HANDLE device, const void* address, ULONG64 length) {
    EchoCopy copy{};
    copy.Address = (ULONG64)(ULONG_PTR)address;
    copy.Length = length;
    if (Control(device, IOCTL_ECHO_COPY_IN, &copy, sizeof(copy), &copy, sizeof(copy))) return STATUS_SUCCESS;
    return GetLastError() == ERROR_NOACCESS ? STATUS_ACCESS_VIOLATION : STATUS_UNSUCCESSFUL;
}

// The reverse of CopyIn: the driver writes the 0x42 bytes to the given address. A test can look
// for that value to see whether a write landed.
NTSTATUS CopyOut(HANDLE device, void* address, ULONG64 length) {
    EchoCopy copy{};
    copy.Address = (ULONG64)(ULONG_PTR)address;
    copy.Length = length;
    memset(copy.Data, 0x42, sizeof(copy.Data));
    if (Control(device, IOCTL_ECHO_COPY_OUT, &copy, sizeof(copy), nullptr, 0)) return STATUS_SUCCESS;
    return GetLastError() == ERROR_NOACCESS ? STATUS_ACCESS_VIOLATION : STATUS_UNSUCCESSFUL;
}

UCHAR g_global[16];

TEST_F(UserMemoryTest, BadUserPointersAnswerAnErrorAndTheMachineGoesOn) {
    Process* app = winsim::user::CreateProcess("app");
    Process* other = winsim::user::CreateProcess("other");
    PUCHAR othersMapping = nullptr;
    // The other process keeps its mapping, so this address is valid memory that belongs to
    // somebody else.
    winsim::user::Run(other, [&] { othersMapping = Map(OpenEcho()); });
    PVOID pool = ExAllocatePoolWithTag(NonPagedPoolNx, 64, 'tseT');
    // Kernel memory outside the pool: an object's body, an IRP, an MDL, the kernel's own data
    // (the event object type lives in it).
    PVOID object = winsim::ob::CreateObject(*ExEventObjectType, sizeof(KEVENT));
    // Starts not signaled, so that a stray write over the body would show in the event's state at
    // the end.
    KeInitializeEvent((PKEVENT)object, NotificationEvent, FALSE);
    PIRP irp = IoAllocateIrp(2, FALSE);
    PMDL mdl = IoAllocateMdl(pool, 64, FALSE, FALSE, nullptr);
    winsim::user::Run(app, [&] {
        HANDLE device = OpenEcho();
        UCHAR stack[16] = {};
        PUCHAR heap = (PUCHAR)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 16);
        PUCHAR readOnly = (PUCHAR)VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
        PUCHAR unmapped = (PUCHAR)VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        // Allocating and releasing gives an address that was good a moment ago and is no longer
        // mapped.
        VirtualFree(unmapped, 0, MEM_RELEASE);
        // Each address is tried in both directions, with separate answers because a read-only page
        // can be read but not written. A zero length passes even at NULL, since nothing is
        // touched. In the wrapping case, 0x7FFFFFFFF000 plus the largest 64-bit length ends at
        // 0x7FFFFFFFEFFF, below its start, so a check of the end address alone would accept it.
        struct Case {
            const char* what;
            void* address;
            ULONG64 length;
            NTSTATUS read;
            NTSTATUS write;
        } cases[] = {
            {"stack", stack, 16, STATUS_SUCCESS, STATUS_SUCCESS},
            {"heap", heap, 16, STATUS_SUCCESS, STATUS_SUCCESS},
            {"global data", g_global, 16, STATUS_SUCCESS, STATUS_SUCCESS},
            {"zero length at NULL", nullptr, 0, STATUS_SUCCESS, STATUS_SUCCESS},
            {"NULL", nullptr, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"small integer", (void*)0x10, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"kernel address", (void*)0xFFFF800000001000ULL, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"wrapping range", (void*)0x7FFFFFFFF000ULL, ~0ULL, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"kernel pool", pool, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"kernel object body", object, sizeof(KEVENT), STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"IRP", irp, 16, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"MDL", mdl, 16, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"kernel data", (void*)*ExEventObjectType, 8, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"another process's mapping", othersMapping, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"freed memory", unmapped, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
            {"read-only page", readOnly, 4, STATUS_SUCCESS, STATUS_ACCESS_VIOLATION},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.read, CopyIn(device, c.address, c.length)) << c.what;
            EXPECT_EQ(c.write, CopyOut(device, c.address, c.length)) << c.what;
        }
        // The last byte of the 16 shows that a permitted write was carried out in full.
        EXPECT_EQ(0x42, stack[15]);
        // The refused write left the read-only page as it was allocated, filled with zeros.
        EXPECT_EQ(0, readOnly[0]);
        HeapFree(GetProcessHeap(), 0, heap);
        VirtualFree(readOnly, 0, MEM_RELEASE);
        CloseHandle(device);
    });
    // Bytes of 0x42 over the event would have made its state nonzero.
    EXPECT_EQ(0, KeReadStateEvent((PKEVENT)object)) << "the object's body was not written";
    EXPECT_EQ(IO_TYPE_IRP, irp->Type);
    // The MDL describes the pool block, so it is freed before the block.
    IoFreeMdl(mdl);
    IoFreeIrp(irp);
    ObDereferenceObject(object);
    ExFreePoolWithTag(pool, 'tseT');
}

// A program may end while its machine still lives, and shut it down from an exit handler: by
// then the program's thread-local and static objects made after the handler are gone.
TEST_F(UserMemoryTest, ShutdownFromAnExitHandlerIsSafe) {
    // The block runs in a child process, which must end with code 0. Exit handlers run in reverse
    // order of registration, so Shutdown, registered first, comes after the destruction of
    // whatever was constructed later. The app is not ended beforehand, so Shutdown also meets a
    // live process with an open handle.
    EXPECT_EXIT(
        {
            std::atexit([] { winsim::Shutdown(); });
            Process* app = winsim::user::CreateProcess("app");
            winsim::user::Run(app, [&] {
                HANDLE device = OpenEcho();
                ASSERT_NE(nullptr, Map(device));
                Control(device, IOCTL_ECHO_UNMAP, nullptr, 0, nullptr, 0); // leaves a retired range
                ASSERT_NE(nullptr, Map(device));                           // and a mapping the exit removes
            });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(UserMemoryTest, ProbeWithoutExceptionHandlingIsABugcheck) {
    Process* app = winsim::user::CreateProcess("app");
    // Address 0x10 makes the probe raise an exception. The copy requests turn such an exception
    // into a status for the caller; this control code has no handler around the probe, so the
    // whole machine goes down.
    EXPECT_DEATH(winsim::user::Run(app,
                                   [&] {
                                       EchoCopy copy{};
                                       copy.Address = 0x10;
                                       copy.Length = 4;
                                       Control(OpenEcho(), IOCTL_ECHO_PROBE_UNGUARDED, &copy, sizeof(copy), nullptr, 0);
                                   }),
                 "exception not handled");
}

} // namespace
