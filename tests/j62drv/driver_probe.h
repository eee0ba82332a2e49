// Probes for the driver tests: the function device's state read from its extension, IRPs sent
// straight to a device from a machine thread, and a spy on the USB hub's PDO that records what
// the function device passes down (and can hold a request there).
#pragma once

// The driver's headers are kernel-mode headers.
#ifndef J62_KERNEL_MODE
#define J62_KERNEL_MODE 1
#endif

// The standard library first: the Windows annotation macros clash with it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "usb/usb_host.h"

#include "audio_core.h"
#include "usb_common.h"

namespace drvtest {

// The J62's function device and what hangs on it (the dlopen'ed driver's objects, read in
// place: the layouts are those of the headers the driver was built with).
inline PDEVICE_OBJECT FdoOf(PDEVICE_OBJECT pdo) { return winsim::pnp::TopOfStack(pdo); }
inline PFDO_EXTENSION ExtOf(PDEVICE_OBJECT pdo) { return (PFDO_EXTENSION)FdoOf(pdo)->DeviceExtension; }

struct IrpResult {
    NTSTATUS Status = 0;
    ULONG_PTR Information = 0;
};

using IrpSetup = std::function<void(PIRP irp, PIO_STACK_LOCATION stack)>;

inline NTSTATUS SignalIrpDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one IRP to the device and waits for it, on the current machine thread. The IRP arrives
// with IoStatus.Status STATUS_NOT_SUPPORTED (as the PnP manager sends it); setup may change it
// and fills the stack location; inspect sees the IRP after completion, before it is freed.
inline IrpResult CallDevice(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, const IrpSetup& setup = {},
                            const std::function<void(PIRP)>& inspect = {})
{
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    if (setup) setup(irp, stack);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalIrpDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(device, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    IrpResult result{irp->IoStatus.Status, irp->IoStatus.Information};
    if (inspect) inspect(irp);
    IoFreeIrp(irp);
    return result;
}

// The same from the test thread: runs on a new machine thread.
inline IrpResult SendIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, const IrpSetup& setup = {},
                         const std::function<void(PIRP)>& inspect = {})
{
    IrpResult result;
    winsim::RunOnMachineThread([&] { result = CallDevice(device, major, minor, setup, inspect); });
    return result;
}

inline IrpResult SendPnp(PDEVICE_OBJECT device, UCHAR minor, const IrpSetup& setup = {},
                         const std::function<void(PIRP)>& inspect = {})
{
    return SendIrp(device, IRP_MJ_PNP, minor, setup, inspect);
}

// A system thread running fn, so that a test can have a request in flight while it goes on.
class SystemThread {
public:
    explicit SystemThread(std::function<void()> fn) : fn_(std::move(fn))
    {
        winsim::RunOnMachineThread([this] {
            HANDLE handle = nullptr;
            NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Main, this);
            EXPECT_EQ(STATUS_SUCCESS, status);
            if (NT_SUCCESS(status)) ZwClose(handle);
        });
    }
    ~SystemThread() { EXPECT_TRUE(winsim::AdvanceUntil([this] { return done_.load(); }, 100000)); }
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;

    bool Done() const { return done_.load(); }

private:
    static VOID Main(PVOID context)
    {
        SystemThread* self = (SystemThread*)context;
        self->fn_();
        self->done_ = true;
    }
    std::function<void()> fn_;
    std::atomic<bool> done_{false};
};

// An event object registered in a slot of the core, as a user event would be; the test keeps a
// reference of its own.
class RegisteredEvent {
public:
    RegisteredEvent(PAUDIO_CORE core, ULONG slot)
    {
        event_ = (PKEVENT)winsim::ob::CreateObject(*ExEventObjectType, sizeof(KEVENT));
        KeInitializeEvent(event_, NotificationEvent, FALSE);
        ObReferenceObject(event_); // the core's
        core->Events[slot] = event_;
    }
    ~RegisteredEvent() { ObDereferenceObject(event_); }
    bool Signalled() { return KeReadStateEvent(event_) != 0; }
    void Clear() { KeClearEvent(event_); }

private:
    PKEVENT event_;
};

// Stands between the function device and the hub's PDO of the J62: records the PnP minor
// functions that reach the PDO, and can hold IRP_MJ_SYSTEM_CONTROL requests there until they
// are released (a request in flight below the driver).
class HubSpy {
public:
    explicit HubSpy(PDEVICE_OBJECT pdo) : pdo_(pdo), hub_(pdo->DriverObject)
    {
        KeInitializeEvent(&release_, NotificationEvent, TRUE);
        originalPnp_ = hub_->MajorFunction[IRP_MJ_PNP];
        originalSystemControl_ = hub_->MajorFunction[IRP_MJ_SYSTEM_CONTROL];
        Instance() = this;
        hub_->MajorFunction[IRP_MJ_PNP] = SpyPnp;
        hub_->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = SpySystemControl;
    }
    ~HubSpy()
    {
        hub_->MajorFunction[IRP_MJ_PNP] = originalPnp_;
        hub_->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = originalSystemControl_;
        Instance() = nullptr;
    }
    HubSpy(const HubSpy&) = delete;
    HubSpy& operator=(const HubSpy&) = delete;

    std::vector<UCHAR> PnpMinors() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return minors_;
    }
    bool Saw(UCHAR minor) const
    {
        for (UCHAR m : PnpMinors())
            if (m == minor) return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        minors_.clear();
    }
    // Remove-lock count of the function device while the last PnP request was below it.
    LONG RemoveLockCountBelow() const { return removeLockCount_.load(); }

    // From now on IRP_MJ_SYSTEM_CONTROL waits in the hub until ReleaseHeld (on a machine thread).
    void HoldSystemControl() { KeClearEvent(&release_); }
    void ReleaseHeld() { KeSetEvent(&release_, IO_NO_INCREMENT, FALSE); }
    bool Holding() const { return held_.load() > 0; }

private:
    static HubSpy*& Instance()
    {
        static HubSpy* instance = nullptr;
        return instance;
    }
    static NTSTATUS SpyPnp(PDEVICE_OBJECT device, PIRP irp)
    {
        HubSpy* self = Instance();
        if (device == self->pdo_) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->minors_.push_back(IoGetCurrentIrpStackLocation(irp)->MinorFunction);
            if (device->AttachedDevice) {
                PFDO_EXTENSION ext = (PFDO_EXTENSION)device->AttachedDevice->DeviceExtension;
                self->removeLockCount_ = ext->RemoveLock.Count;
            }
        }
        return self->originalPnp_(device, irp);
    }
    static NTSTATUS SpySystemControl(PDEVICE_OBJECT device, PIRP irp)
    {
        HubSpy* self = Instance();
        if (device == self->pdo_) {
            self->held_++;
            KeWaitForSingleObject(&self->release_, Executive, KernelMode, FALSE, nullptr);
            self->held_--;
        }
        return self->originalSystemControl_(device, irp);
    }

    PDEVICE_OBJECT pdo_;
    PDRIVER_OBJECT hub_;
    PDRIVER_DISPATCH originalPnp_;
    PDRIVER_DISPATCH originalSystemControl_;
    KEVENT release_;
    std::atomic<int> held_{0};
    std::atomic<LONG> removeLockCount_{0};
    mutable std::mutex mutex_;
    std::vector<UCHAR> minors_;
};

// A machine with the J62 plugged in and its driver started, and the driver's objects at hand.
class DriverTest : public j62test::J62Test {
protected:
    PDEVICE_OBJECT Pdo() { return machine().J62Pdo(); }
    PDEVICE_OBJECT Fdo() { return FdoOf(Pdo()); }
    PFDO_EXTENSION Ext() { return ExtOf(Pdo()); }
    PAUDIO_CORE Core() { return Ext()->Core; }
    CUsbCommon* Usb() { return Core() ? Core()->Usb : nullptr; }
};

// Pool blocks of the driver's image still allocated, by tag.
inline uint64_t DriverBlocks()
{
    uint64_t blocks = 0;
    for (auto& usage : winsim::pool::Outstanding("J62DRV")) blocks += usage.Blocks;
    return blocks;
}

inline size_t EnabledControlInterfaces()
{
    return winsim::pnp::Interfaces(GUID_CONTROL_INTERFACE, true).size();
}

} // namespace drvtest
