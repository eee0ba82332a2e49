// A small USB device for the host controller's own tests: a configuration with an audio
// control interface, two streaming interfaces (OUT endpoint 0x01, IN endpoint 0x81) and an
// interrupt endpoint, answers to descriptor requests, and a record of what reached it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/winsim_kernel.h"
#include "usb/usb_host.h"

#include <usbdlib.h>
#include <usbioctl.h>

namespace usbtest {

using winsim::usb::SetupPacket;
using winsim::usb::UsbResult;

// Bytes of the test configuration and where its parts lie.
struct TestConfiguration {
    // The size_t members are byte offsets into this vector. With the layout built below they are
    // 9, 27, 36, 79, 88 and 117.
    std::vector<uint8_t> bytes;
    size_t interface0 = 0, interface1Alt0 = 0, interface1Alt1 = 0, interface2Alt0 = 0, interface2Alt1 = 0,
           interface3 = 0;
};

// Appends the descriptors in bus order and notes where each interface setting begins. Only the
// packet sizes vary, and they do not change the offsets.
inline TestConfiguration BuildTestConfiguration(uint16_t outMaxPacket = 600, uint16_t inMaxPacket = 400) {
    TestConfiguration c;
    auto& b = c.bytes;
    auto u8 = [&](int v) { b.push_back(static_cast<uint8_t>(v)); };
    // USB descriptors store 16-bit values low byte first: 600 is 0x0258 and becomes 0x58, 0x02.
    auto u16 = [&](int v) {
        u8(v & 0xFF);
        u8(v >> 8);
    };
    auto iface = [&](int number, int alt, int endpoints, int cls, int sub) {
        u8(9); u8(USB_INTERFACE_DESCRIPTOR_TYPE); u8(number); u8(alt); u8(endpoints); u8(cls); u8(sub); u8(0); u8(0);
    };
    // Audio-class endpoint descriptors carry two more bytes (bRefresh, bSynchAddress).
    auto endpoint = [&](int address, int attributes, int maxPacket, int interval, bool audio) {
        u8(audio ? 9 : 7); u8(USB_ENDPOINT_DESCRIPTOR_TYPE); u8(address); u8(attributes); u16(maxPacket); u8(interval);
        if (audio) { u8(0); u8(0); }
    };
    // Just the three header bytes carry meaning here; the rest is zero filling up to the stated
    // length. Parsers step over descriptors by that length, so it must match the bytes written.
    auto classSpecific = [&](int type, int subtype, int length) {
        u8(length); u8(type); u8(subtype);
        for (int i = 3; i < length; ++i) u8(0);
    };
    // The total length is not known yet, so two zero bytes hold its place until the end. The 4 is
    // the number of interfaces, which the fixture's loop over them relies on.
    u8(9); u8(USB_CONFIGURATION_DESCRIPTOR_TYPE); u16(0); u8(4); u8(1); u8(0); u8(0x80); u8(50);
    c.interface0 = b.size();
    iface(0, 0, 0, 1, 1);
    classSpecific(0x24, 0x01, 9);
    // Setting 0 of a streaming interface has no endpoints and so no pipe; the isochronous endpoint
    // appears in setting 1.
    c.interface1Alt0 = b.size();
    iface(1, 0, 0, 1, 2);
    c.interface1Alt1 = b.size();
    iface(1, 1, 1, 1, 2);
    classSpecific(0x24, 0x01, 7);
    classSpecific(0x24, 0x02, 11);
    endpoint(0x01, 0x09, outMaxPacket, 1, true);
    classSpecific(0x25, 0x01, 7);
    c.interface2Alt0 = b.size();
    iface(2, 0, 0, 1, 2);
    c.interface2Alt1 = b.size();
    iface(2, 1, 1, 1, 2);
    classSpecific(0x24, 0x02, 11);
    endpoint(0x81, 0x05, inMaxPacket, 1, true);
    c.interface3 = b.size();
    iface(3, 0, 1, 3, 0);
    endpoint(0x83, 0x03, 8, 10, false);
    // Fills in the total length. The complete configuration is 133 bytes, so these become 0x85 and
    // 0x00.
    b[2] = static_cast<uint8_t>(b.size() & 0xFF);
    b[3] = static_cast<uint8_t>(b.size() >> 8);
    return c;
}

// One control request as it reached the device; data stays empty for device-to-host requests.
struct ControlSeen {
    SetupPacket setup;
    std::vector<uint8_t> data; // host-to-device data
    uint64_t frame;
};

struct PacketSeen {
    uint8_t ep;
    std::vector<uint8_t> data; // OUT payload
    // For OUT packets this holds the payload length, the same number as data.size().
    uint32_t room;             // IN: the room the host offered
    uint64_t frame;
};

// Calls from the host and from the test may overlap, so the recorded lists, the answers and the
// presence flag are guarded by m_.
class TestDevice final : public winsim::usb::UsbDeviceModel {
public:
    TestDevice() : configuration_(BuildTestConfiguration()) {
        const uint8_t device[18] = {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x10, 0x01, 0, 0, 0, 64, 0x3A, 0x1F, 0xE1, 0x00,
                                    0x00, 0x01, 1, 2, 0, 1};
        device_.assign(device, device + sizeof(device));
    }

    // These accessors return references without locking, which works because the descriptors do
    // not change after construction.
    const std::vector<uint8_t>& DeviceDescriptor() const { return device_; }
    const std::vector<uint8_t>& Configuration() const { return configuration_.bytes; }
    const TestConfiguration& Layout() const { return configuration_; }

    bool Present() const override {
        std::lock_guard<std::mutex> g(m_);
        return present_;
    }
    void SetPresent(bool present) {
        std::lock_guard<std::mutex> g(m_);
        present_ = present;
    }

    // Answer for control requests: called first; a result other than Ok ends the request.
    void SetControlAnswer(std::function<UsbResult(const SetupPacket&)> answer) {
        std::lock_guard<std::mutex> g(m_);
        controlAnswer_ = std::move(answer);
    }
    // IN packets: fills data (room bytes offered) and returns the length and result.
    void SetIsoInAnswer(std::function<UsbResult(uint8_t*, uint32_t room, uint32_t* length, uint64_t frame)> answer) {
        std::lock_guard<std::mutex> g(m_);
        isoInAnswer_ = std::move(answer);
    }
    void SetIsoOutAnswer(std::function<UsbResult(uint64_t frame)> answer) {
        std::lock_guard<std::mutex> g(m_);
        isoOutAnswer_ = std::move(answer);
    }

    // Records the request first and answers second, so a request that the installed answer refuses
    // still appears in Controls().
    UsbResult Control(const SetupPacket& setup, uint8_t* data, uint32_t* transferred, uint64_t frame) override {
        std::lock_guard<std::mutex> g(m_);
        ++calls_;
        ControlSeen seen{setup, {}, frame};
        // Bit 7 of bmRequestType gives the direction: set means device to host, and data is then a
        // buffer to fill, not to read.
        bool in = (setup.bmRequestType & 0x80) != 0;
        if (!in)
            seen.data.assign(data, data + setup.wLength);
        controls_.push_back(seen);
        *transferred = 0;
        if (controlAnswer_) {
            // Runs with m_ held, and std::mutex is not recursive: the installed function must not
            // call back into this device's locking methods. The same holds for the isochronous
            // answers.
            UsbResult r = controlAnswer_(setup);
            if (r != UsbResult::Ok)
                return r;
        }
        if (!in) {
            *transferred = setup.wLength;
            return UsbResult::Ok;
        }
        // Requests other than the two descriptors get a recognisable pattern, 0xC0, 0xC1 and so
        // on, as long as the host asked for.
        std::vector<uint8_t> answer;
        if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && (setup.wValue >> 8) == USB_DEVICE_DESCRIPTOR_TYPE)
            answer = device_;
        else if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && (setup.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE)
            answer = configuration_.bytes;
        else
            for (uint32_t i = 0; i < setup.wLength; ++i)
                answer.push_back(static_cast<uint8_t>(0xC0 + i));
        // The answer is cut to what the host asked for: of the 133 configuration bytes, a request
        // for 9 gets 9 and a request for 1024 gets 133.
        uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(answer.size()), setup.wLength);
        memcpy(data, answer.data(), n);
        *transferred = n;
        return UsbResult::Ok;
    }

    UsbResult IsoOut(uint8_t ep, const uint8_t* data, uint32_t length, uint64_t frame) override {
        std::lock_guard<std::mutex> g(m_);
        ++calls_;
        // The payload is copied, since the record outlives the host's buffer.
        packets_.push_back({ep, std::vector<uint8_t>(data, data + length), length, frame});
        return isoOutAnswer_ ? isoOutAnswer_(frame) : UsbResult::Ok;
    }

    UsbResult IsoIn(uint8_t ep, uint8_t* data, uint32_t maxLength, uint32_t* length, uint64_t frame) override {
        std::lock_guard<std::mutex> g(m_);
        ++calls_;
        packets_.push_back({ep, {}, maxLength, frame});
        *length = 0;
        // The length was set to 0 just before, so an installed answer that leaves it alone
        // delivers an empty packet.
        if (isoInAnswer_)
            return isoInAnswer_(data, maxLength, length, frame);
        // The pattern depends on the frame number, so a test can tell which frame filled a packet.
        // Values wrap at 256: frame 300 starts with 44.
        for (uint32_t i = 0; i < maxLength; ++i)
            data[i] = static_cast<uint8_t>(frame + i);
        *length = maxLength;
        return UsbResult::Ok;
    }

    void StartOfFrame(uint64_t frame) override {
        std::lock_guard<std::mutex> g(m_);
        lastFrame_ = frame;
    }

    // Returns a copy made under the lock, so the caller can go through it while the bus keeps
    // adding records; Packets() does the same.
    std::vector<ControlSeen> Controls() const {
        std::lock_guard<std::mutex> g(m_);
        return controls_;
    }
    std::vector<PacketSeen> Packets() const {
        std::lock_guard<std::mutex> g(m_);
        return packets_;
    }
    uint64_t Calls() const {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    // Leaves the call counter alone: Calls() keeps counting from the device's construction.
    void ClearRecords() {
        std::lock_guard<std::mutex> g(m_);
        controls_.clear();
        packets_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<uint8_t> device_;
    TestConfiguration configuration_;
    bool present_ = true;
    std::function<UsbResult(const SetupPacket&)> controlAnswer_;
    std::function<UsbResult(uint8_t*, uint32_t, uint32_t*, uint64_t)> isoInAnswer_;
    std::function<UsbResult(uint64_t)> isoOutAnswer_;
    std::vector<ControlSeen> controls_;
    std::vector<PacketSeen> packets_;
    uint64_t calls_ = 0;
    uint64_t lastFrame_ = 0;
};

// How an IRP sent to the PDO came back.
struct Completion {
    bool done = false;
    // Still STATUS_PENDING as long as the completion routine has not run.
    NTSTATUS status = STATUS_PENDING;
    uint64_t frame = 0;
    KIRQL irql = PASSIVE_LEVEL;
    bool nested = false; // inside the IoCallDriver that sent it
    uint64_t order = 0;  // position among all completions of the test
};

// Sends URBs to a PDO the way a function driver does, with its own IRPs.
class UrbSender {
public:
    explicit UrbSender(PDEVICE_OBJECT pdo) : pdo_(pdo) {}
    // The IRPs are kept until here, even after completion, so the sender may be destroyed only
    // when none of them is still pending.
    ~UrbSender() {
        for (auto& s : sent_)
            IoFreeIrp(s->irp);
    }

    // Sends the URB; returns IoCallDriver's status. The completion lands in *completion.
    NTSTATUS Send(PURB urb, Completion* completion, PIRP* irpOut = nullptr) {
        // Allocated separately because its address is the completion context and must survive
        // growth of sent_.
        auto s = std::make_unique<Sent>();
        s->owner = this;
        s->completion = completion;
        s->irp = IoAllocateIrp(pdo_->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(s->irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = urb;
        IoSetCompletionRoutine(s->irp, &UrbSender::OnComplete, s.get(), TRUE, TRUE, TRUE);
        if (irpOut != nullptr)
            *irpOut = s->irp;
        // The record moves into sent_ before the call, because the request may complete inside
        // IoCallDriver; the raw pointer is needed since s is empty after the move.
        Sent* raw = s.get();
        sent_.push_back(std::move(s));
        // Lets the completion routine see whether it runs inside this call. The flag is per
        // thread, so a completion on another thread at the same moment reads false.
        inCall_ = true;
        NTSTATUS status = IoCallDriver(pdo_, raw->irp);
        inCall_ = false;
        return status;
    }

    // The test's completion records are gone: later completions are no longer written to them.
    void Abandon() { abandoned_ = true; }

private:
    struct Sent {
        UrbSender* owner;
        Completion* completion;
        PIRP irp;
    };

    static NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
        auto* s = static_cast<Sent*>(context);
        // Checked before the Completion is touched, because after Abandon that pointer may refer
        // to a record that no longer exists.
        if (s->owner->abandoned_)
            return STATUS_MORE_PROCESSING_REQUIRED;
        Completion* c = s->completion;
        c->done = true;
        c->status = irp->IoStatus.Status;
        c->frame = winsim::CurrentFrame();
        c->irql = KeGetCurrentIrql();
        c->nested = inCall_;
        // Counts from 1, so an order of 0 marks a request that has not completed. The count is
        // shared by everything sent through one sender.
        c->order = ++s->owner->completions_;
        // Keeps the IRP from being processed further; the sender owns it and frees it in its
        // destructor.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PDEVICE_OBJECT pdo_;
    std::atomic<bool> abandoned_{false};
    std::vector<std::unique_ptr<Sent>> sent_;
    uint64_t completions_ = 0;
    // Static because a class member can be thread_local only that way; senders used on the same
    // thread therefore share it.
    static inline thread_local bool inCall_ = false;
};

// Sends a PnP or power IRP to the PDO and waits for its completion (the host answers them at once).
inline NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& fill,
                        ULONG_PTR* information = nullptr) {
    PIRP irp = IoAllocateIrp(pdo->StackSize, FALSE);
    // PnP and power IRPs start out with this status by convention, so a request that the PDO does
    // not handle returns it unchanged and tests can recognise it.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    if (fill)
        fill(next);
    struct Done {
        NTSTATUS status = STATUS_PENDING;
        // The record is on this stack frame, and the IRP is freed as soon as IoCallDriver returns.
        // Both depend on the request completing inside that call.
        ULONG_PTR information = 0;
    } done;
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP i, PVOID ctx) -> NTSTATUS {
            auto* d = static_cast<Done*>(ctx);
            d->status = i->IoStatus.Status;
            d->information = i->IoStatus.Information;
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &done, TRUE, TRUE, TRUE);
    IoCallDriver(pdo, irp);
    IoFreeIrp(irp);
    // Copied whatever the status is, so on failure the caller gets the value the IRP came back
    // with, normally the preset 0.
    if (information != nullptr)
        *information = done.information;
    return done.status;
}

// A machine with the test device on the root hub and its PDO started (the test plays the
// function driver).
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Boot();
        winsim::usb::UsbDeviceIds ids;
        ids.HardwareIds = {L"USB\\VID_1F3A&PID_00E1&REV_0100", L"USB\\VID_1F3A&PID_00E1"};
        ids.CompatibleIds = {L"USB\\Class_01&SubClass_01&Prot_00", L"USB\\Class_01&SubClass_01", L"USB\\Class_01"};
        ids.InstanceId = L"0001";
        ids.DeviceDescription = L"Test audio device";
        // The host receives a pointer to the fixture's own device_, which therefore has to stay
        // alive until TearDown has detached it.
        pdo_ = winsim::usb::AttachDevice(&device_, ids);
        ASSERT_NE(pdo_, nullptr);
        ASSERT_TRUE(winsim::pnp::WaitIdle());
        ASSERT_EQ(SendPnp(pdo_, IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr), STATUS_SUCCESS);
        sender_ = std::make_unique<UrbSender>(pdo_);
    }

    void TearDown() override {
        // This switch belongs to the host and not to the fixture, so a test that turned it on must
        // not pass it to the next one.
        winsim::usb::SetSyncFailureCompletion(false);
        sender_->Abandon();
        // Unplugged before the machine goes: whatever is still pending completes as gone, the
        // PnP manager removes the device and the hub deletes its PDO.
        winsim::usb::DetachDevice(pdo_);
        winsim::Advance(2);
        EXPECT_TRUE(winsim::pnp::WaitIdle());
        // Frees the IRPs, which is possible only after the detach above has completed the pending
        // ones.
        sender_.reset();
        for (PURB urb : owned_)
            ExFreePool(urb);
        owned_.clear();
        winsim::Shutdown();
        winsim::usb::ResetHost();
    }

    // Selects the configuration; returns the URB (freed by the fixture) for its records.
    PURB SelectConfiguration() {
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configCopy_.data());
        std::vector<USBD_INTERFACE_LIST_ENTRY> list;
        for (LONG i = 0; i < cd->bNumInterfaces; ++i)
            list.push_back({USBD_ParseConfigurationDescriptorEx(cd, cd, i, 0, -1, -1, -1), nullptr});
        list.push_back({nullptr, nullptr});
        PURB urb = USBD_CreateConfigurationRequestEx(cd, list.data());
        owned_.push_back(urb);
        Completion c;
        // STATUS_PENDING is required here: the host must queue the request and complete it during
        // the simulated millisecond that follows, not inside the call.
        EXPECT_EQ(sender_->Send(urb, &c), STATUS_PENDING);
        winsim::Advance(1);
        EXPECT_TRUE(c.done);
        EXPECT_EQ(c.status, STATUS_SUCCESS);
        // SelectInterface puts this handle into its requests, so a test has to select the
        // configuration first.
        configurationHandle_ = urb->UrbSelectConfiguration.ConfigurationHandle;
        return urb;
    }

    // Selects an alternate setting of a streaming interface; returns its (first) pipe.
    USBD_PIPE_INFORMATION SelectInterface(UCHAR number, UCHAR alternate, NTSTATUS expected = STATUS_SUCCESS) {
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configCopy_.data());
        PUSB_INTERFACE_DESCRIPTOR id = USBD_ParseConfigurationDescriptorEx(cd, cd, number, alternate, -1, -1, -1);
        // A setting that does not exist gives a null descriptor. The request is then sent with no
        // endpoints, so a test can pass the failure it expects from the host.
        ULONG endpoints = id != nullptr ? id->bNumEndpoints : 0;
        ULONG size = static_cast<ULONG>(GET_SELECT_INTERFACE_REQUEST_SIZE(endpoints));
        // Never smaller than a whole URB, although a request with few pipes needs less. The
        // vector's zero filling clears the fields that the builder leaves alone.
        std::vector<uint8_t>& storage = buffers_.emplace_back(std::max<ULONG>(size, sizeof(URB)));
        auto* urb = reinterpret_cast<PURB>(storage.data());
        UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(size), configurationHandle_, number, alternate);
        // The maximum transfer size is an input of the request, unlike the handle and the other
        // pipe details, which the host fills in.
        for (ULONG e = 0; e < endpoints; ++e)
            (&urb->UrbSelectInterface.Interface.Pipes[0])[e].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        Completion c;
        EXPECT_EQ(sender_->Send(urb, &c), STATUS_PENDING);
        winsim::Advance(1);
        EXPECT_TRUE(c.done);
        EXPECT_EQ(c.status, expected);
        USBD_PIPE_INFORMATION pipe{};
        // Without endpoints there is no pipe record to read, and the caller gets a zeroed
        // structure.
        if (endpoints != 0)
            pipe = urb->UrbSelectInterface.Interface.Pipes[0];
        return pipe;
    }

    // An isochronous URB of `packets` packets of `packetBytes` (the last `lastExtra` bytes longer).
    PURB IsoUrb(USBD_PIPE_HANDLE pipe, ULONG packets, ULONG packetBytes, bool in, ULONG lastExtra = 0,
                ULONG flags = USBD_START_ISO_TRANSFER_ASAP) {
        // The URB ends in a variable number of packet descriptors, so its size depends on the
        // packet count.
        ULONG size = static_cast<ULONG>(GET_ISO_URB_SIZE(packets));
        std::vector<uint8_t>& storage = buffers_.emplace_back(size);
        std::vector<uint8_t>& data = buffers_.emplace_back(packets * packetBytes + lastExtra, 0);
        // Gives every byte a predictable value; multiplying by an odd number runs through all 256
        // values before it repeats, so shifted data is noticeable.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        auto* urb = reinterpret_cast<PURB>(storage.data());
        auto& iso = urb->UrbIsochronousTransfer;
        iso.Hdr.Length = static_cast<USHORT>(size);
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = pipe;
        iso.TransferFlags = flags | (in ? USBD_TRANSFER_DIRECTION_IN : 0);
        iso.TransferBufferLength = static_cast<ULONG>(data.size());
        iso.TransferBuffer = data.data();
        iso.NumberOfPackets = packets;
        // OUT packets leave Length at 0, as their sizes follow from the offsets and the buffer's
        // end. Three packets of 100 with lastExtra 4 start at 0, 100 and 200 in a 304-byte buffer,
        // so the last has 104.
        for (ULONG i = 0; i < packets; ++i) {
            (&iso.IsoPacket[0])[i].Offset = i * packetBytes;
            (&iso.IsoPacket[0])[i].Length = in ? packetBytes : 0;
        }
        return urb;
    }

    static PUSBD_ISO_PACKET_DESCRIPTOR Packets(PURB urb) { return &urb->UrbIsochronousTransfer.IsoPacket[0]; }

    // A 136-byte class/vendor request URB.
    PURB ClassUrb(USHORT function, bool in, UCHAR request, USHORT value, USHORT index, std::vector<uint8_t> data) {
        std::vector<uint8_t>& storage = buffers_.emplace_back(sizeof(URB), 0);
        // Taking a second buffer does not invalidate the first reference, because appending to a
        // deque leaves its elements in place. An empty data vector becomes a null buffer of length
        // 0.
        std::vector<uint8_t>& buffer = buffers_.emplace_back(std::move(data));
        auto* urb = reinterpret_cast<PURB>(storage.data());
        UsbBuildVendorRequest(urb, function, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              in ? USBD_TRANSFER_DIRECTION_IN : 0, 0, request, value, index,
                              buffer.empty() ? nullptr : buffer.data(), nullptr, static_cast<ULONG>(buffer.size()),
                              nullptr);
        return urb;
    }

    PURB DescriptorUrb(USHORT function, UCHAR type, UCHAR index, USHORT language, ULONG length) {
        std::vector<uint8_t>& storage = buffers_.emplace_back(sizeof(URB), 0);
        // Prefilled with 0xEE, so a test can see which bytes the transfer left unwritten.
        std::vector<uint8_t>& buffer = buffers_.emplace_back(length, 0xEE);
        auto* urb = reinterpret_cast<PURB>(storage.data());
        UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type, index, language,
                                     buffer.data(), nullptr, length, nullptr);
        // The builder always writes the function for a device descriptor. Replacing it afterwards
        // lets the same layout serve other descriptor functions, so this must follow the call.
        urb->UrbHeader.Function = function;
        return urb;
    }

    // Serves the functions that need nothing but a pipe handle, with the function code choosing
    // among them.
    PURB PipeUrb(USHORT function, USBD_PIPE_HANDLE pipe) {
        std::vector<uint8_t>& storage = buffers_.emplace_back(sizeof(URB), 0);
        auto* urb = reinterpret_cast<PURB>(storage.data());
        urb->UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
        urb->UrbHeader.Function = function;
        urb->UrbPipeRequest.PipeHandle = pipe;
        return urb;
    }

    TestDevice device_;
    PDEVICE_OBJECT pdo_ = nullptr;
    std::unique_ptr<UrbSender> sender_;
    // Initialised from device_, which must stay declared above it because members are constructed
    // in declaration order.
    std::vector<uint8_t> configCopy_ = device_.Configuration();
    USBD_CONFIGURATION_HANDLE configurationHandle_ = nullptr;
    // Holds URBs and their data until the fixture is destroyed, after the host has finished with
    // them. It is a deque so that the URBs' pointers and the local references survive later
    // additions.
    std::deque<std::vector<uint8_t>> buffers_;
    std::vector<PURB> owned_; // from USBD_CreateConfigurationRequestEx, freed before shutdown
};

} // namespace usbtest
