/*
 * Brings up a simulated machine with a started J62 for each test and supplies the helpers that
 * send it requests. User-side helpers build a zeroed record and pass it through DeviceIoControl on
 * a handle from OpenControl, so they belong on a user thread. The kernel-side ones build an IRP on
 * a machine thread and wait for it to finish before returning its status.
 */
#include "control_fixture.h"

#include "control_interface.h"

namespace controltest {

void ControlTest::SetUp() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    machine_ = std::make_unique<j62sim::Machine>();
    // The package goes in before the J62 is plugged, so that a driver is there when the device
    // arrives. Time is then advanced before the state is checked.
    machine_->InstallPackage();
    machine_->PlugJ62();
    machine_->Advance(20);
    ASSERT_EQ(winsim::pnp::DeviceState::Started, machine_->J62State());
}

void ControlTest::TearDown() { machine_.reset(); }

bool ControlTest::StoredSettings(CTL_MIXER_SETTINGS* settings) {
    winsim::registry::Value value;
    // The size must match exactly, which keeps the copy in bounds; on failure the caller's record
    // is untouched.
    if (!machine_->ReadDriverValue(L"Mixer", &value) || value.Data.size() != sizeof(*settings)) return false;
    memcpy(settings, value.Data.data(), sizeof(*settings));
    return true;
}

std::u16string FirstControlPath() { return j62sim::FirstControlInterfacePath(); }

HANDLE OpenControl() { return j62sim::OpenControlInterface(); }

CTL_REQUEST Request(ULONG group, ULONG command) {
    CTL_REQUEST request;
    memset(&request, 0, sizeof(request));
    request.Group = group;
    request.Command = command;
    return request;
}

BOOL Send(HANDLE device, CTL_REQUEST* request, DWORD inLength, DWORD outLength, DWORD* returned) {
    DWORD bytes = 0;
    // One record serves as input and output, so an answer overwrites the request; keep a copy to
    // send it again. The local byte count is needed because a call without OVERLAPPED requires a
    // valid pointer there.
    BOOL ok = DeviceIoControl(device, kCtlCode, request, inLength, request, outLength, &bytes, nullptr);
    if (returned) *returned = bytes;
    return ok;
}

BOOL AllocSharedHalves(HANDLE device, ULONG direction, ULONG64* result) {
    ULONG64 base = 0;
    CTL_REQUEST alloc = Request(CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER);
    alloc.SharedBufferSize = 8192;
    // The driver returns the buffer's address through this pointer to a local, so the request must
    // be sent from the process that owns it.
    alloc.SharedBufferResult = (ULONG64)(ULONG_PTR)&base;
    if (!Send(device, &alloc)) return FALSE;
    for (ULONG half = 0; half < 2; ++half) {
        CTL_REQUEST set = Request(CTL_GROUP_ASIO, CTL_ASIO_SET_CHANNEL_BUFFER);
        set.BufferDirection = direction;
        set.BufferHalf = half;
        // Half 0 starts at the base and half 1 at base + 4096, which together fill the 8192 bytes.
        set.HostAddress = base + half * 4096;
        set.BufferStride = 1;
        if (!Send(device, &set)) return FALSE;
    }
    if (result != nullptr) *result = base;
    return TRUE;
}

NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor) {
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    winsim::RunOnMachineThread([&] {
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK status{};
        // The I/O manager frees this IRP on completion, so it must not be touched after
        // IoCallDriver. The event and status block live on this stack, hence the wait when the
        // call is pending.
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &done, &status);
        IoGetNextIrpStackLocation(irp)->MinorFunction = minor;
        if (IoCallDriver(top, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        result = status.Status;
        ObDereferenceObject(top);
    });
    return result;
}

NTSTATUS SendKernelControl(PDEVICE_OBJECT device, CTL_REQUEST* request) {
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    winsim::RunOnMachineThread([&] {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK status{};
        // FALSE makes this an ordinary device-control request rather than an internal one. It goes
        // to the given device object, not to the top of its stack.
        PIRP irp = IoBuildDeviceIoControlRequest(kCtlCode, device, request, sizeof(*request), request, sizeof(*request), FALSE,
                                                 &done, &status);
        if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        result = status.Status;
    });
    return result;
}

std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> out;
    for (auto& line : winsim::DebugLog())
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

} // namespace controltest
