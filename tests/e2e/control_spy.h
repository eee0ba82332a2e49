// Stands in front of the J62 driver's IRP_MJ_DEVICE_CONTROL: records every control request as
// it arrives, and answers chosen commands itself (as a driver of another version would), so
// that a test sees exactly what DeviceList sends and how it reads an answer.
#pragma once
#include <wdm.h>

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "j62_control.h"

namespace controltest {

class ControlSpy {
public:
    // Fills the answer fields of the request and returns the request's status.
    using Answer = std::function<NTSTATUS(PDEVICE_OBJECT device, CTL_REQUEST* request)>;

    explicit ControlSpy(PDEVICE_OBJECT fdo) : driver_(fdo->DriverObject)
    {
        original_ = driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL];
        Instance() = this;
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    }
    ~ControlSpy()
    {
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = original_;
        Instance() = nullptr;
    }
    ControlSpy(const ControlSpy&) = delete;
    ControlSpy& operator=(const ControlSpy&) = delete;

    void AnswerWith(ULONG group, ULONG command, Answer answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[{group, command}] = std::move(answer);
    }
    // The requests of one command as they arrived, in order.
    std::vector<CTL_REQUEST> Requests(ULONG group, ULONG command) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<CTL_REQUEST> out;
        for (const auto& [device, r] : requests_)
            if (r.Group == group && r.Command == command) out.push_back(r);
        return out;
    }
    // The devices the requests of one command went to, in order.
    std::vector<PDEVICE_OBJECT> Devices(ULONG group, ULONG command) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<PDEVICE_OBJECT> out;
        for (const auto& [device, r] : requests_)
            if (r.Group == group && r.Command == command) out.push_back(device);
        return out;
    }
    // A 32-bit or 64-bit field of a request, by its offset.
    static ULONG At(const CTL_REQUEST& r, size_t offset) { return *(const ULONG*)((const UCHAR*)&r + offset); }
    static ULONG64 At64(const CTL_REQUEST& r, size_t offset) { return *(const ULONG64*)((const UCHAR*)&r + offset); }

private:
    static ControlSpy*& Instance()
    {
        static ControlSpy* instance = nullptr;
        return instance;
    }
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp)
    {
        ControlSpy* self = Instance();
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        CTL_REQUEST* request = (CTL_REQUEST*)irp->AssociatedIrp.SystemBuffer;
        if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_CONTROL_REQUEST || request == nullptr ||
            stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(CTL_REQUEST) ||
            stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(CTL_REQUEST)) {
            return self->original_(device, irp);
        }
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->requests_.push_back({device, *request});
            auto it = self->answers_.find({request->Group, request->Command});
            if (it != self->answers_.end()) answer = it->second;
        }
        if (!answer) return self->original_(device, irp);
        NTSTATUS status = answer(device, request);
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = sizeof(CTL_REQUEST);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }

    PDRIVER_OBJECT driver_;
    PDRIVER_DISPATCH original_;
    mutable std::mutex mutex_;
    std::vector<std::pair<PDEVICE_OBJECT, CTL_REQUEST>> requests_;
    std::map<std::pair<ULONG, ULONG>, Answer> answers_;
};

} // namespace controltest
