// The user-mode tests' machine: a booted machine with a small driver built into it whose named
// device "\Device\UserEcho" (opened as "\\.\UserEcho") answers device-control requests that
// exercise what a driver does with a user request: buffers, statuses, user handles, user
// mappings, probing and copying user memory, privileges.
#pragma once

#include <gtest/gtest.h>

#include <wdm.h>
#include <windows.h>

#include <string>
#include <vector>

#include "kernel/winsim_kernel.h"
#include "user/user_mode.h"

namespace usertest {

#define ECHO_CODE(n, method) CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900 + (n), method, FILE_ANY_ACCESS)
#define IOCTL_ECHO_BUFFERED ECHO_CODE(0, METHOD_BUFFERED)       // output = input + 1 per byte, Information = input length
#define IOCTL_ECHO_FAIL ECHO_CODE(1, METHOD_BUFFERED)           // in: NTSTATUS; completes with it, writes 0xEE over the output
#define IOCTL_ECHO_CONTEXT ECHO_CODE(2, METHOD_BUFFERED)        // out: EchoContext
#define IOCTL_ECHO_MAP ECHO_CODE(3, METHOD_BUFFERED)            // out: ULONG64 user address of the shared pages
#define IOCTL_ECHO_UNMAP ECHO_CODE(4, METHOD_BUFFERED)          // unmaps the mapping (whoever owns it)
#define IOCTL_ECHO_REF_EVENT ECHO_CODE(5, METHOD_BUFFERED)      // in: ULONG64 handle; answers the reference status
#define IOCTL_ECHO_SIGNAL ECHO_CODE(6, METHOD_BUFFERED)         // signals the referenced event
#define IOCTL_ECHO_COPY_IN ECHO_CODE(7, METHOD_BUFFERED)        // in: EchoCopy; WinsimCopyFromUser status
#define IOCTL_ECHO_COPY_OUT ECHO_CODE(8, METHOD_BUFFERED)       // in: EchoCopy; WinsimCopyToUser status
#define IOCTL_ECHO_PROBE_UNGUARDED ECHO_CODE(9, METHOD_BUFFERED) // in: EchoCopy; ProbeForRead without a handler
#define IOCTL_ECHO_MAP_SMALL ECHO_CODE(10, METHOD_BUFFERED)     // maps a block smaller than a page
#define IOCTL_ECHO_READ_ACCESS CTL_CODE(FILE_DEVICE_UNKNOWN, 0x90B, METHOD_BUFFERED, FILE_READ_ACCESS)

struct EchoContext {
    ULONG ProcessId;      // PsGetCurrentProcessId in the dispatch routine
    ULONG RequestorMode;  // Irp->RequestorMode
    ULONG PreviousMode;   // ExGetPreviousMode
    ULONG Privileged;     // SeSinglePrivilegeCheck(SeLoadDriverPrivilege, RequestorMode)
    ULONG64 ThreadId;     // PsGetCurrentThreadId
    ULONG64 FileObject;
};

struct EchoCopy {
    ULONG64 Address;
    ULONG64 Length;
    UCHAR Data[64];
};

// One line per IRP the driver saw: "create 1000", "cleanup 1000", "close", "control 1000".
struct EchoRecord {
    UCHAR Major;
    ULONG ProcessId;
    PFILE_OBJECT FileObject;
};

struct EchoState {
    NTSTATUS CreateStatus = STATUS_SUCCESS; // what IRP_MJ_CREATE answers
    bool UnmapAtCleanup = true;             // IRP_MJ_CLEANUP removes the mapping made through the handle
    std::vector<EchoRecord> Records;
    PVOID Pages = nullptr;        // two pages of nonpaged pool the driver maps
    PVOID SmallBlock = nullptr;   // 64 bytes of nonpaged pool
    PMDL Mdl = nullptr;           // the current mapping, if any
    PVOID UserAddress = nullptr;
    PEPROCESS Owner = nullptr;    // referenced
    PFILE_OBJECT OwnerFile = nullptr;
    PKEVENT Event = nullptr;      // referenced by IOCTL_ECHO_REF_EVENT
};

EchoState& Echo();
// Unmaps the driver's mapping from a thread outside the owner (attached to the owner).
void ReleaseMappingAttached();

class UserModeTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

constexpr const WCHAR* kEchoPath = u"\\\\.\\UserEcho";

// Sends a METHOD_BUFFERED request from the calling (user) thread.
BOOL Control(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
             DWORD* returned = nullptr);

} // namespace usertest
