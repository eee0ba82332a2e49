// The J62 plugged in with a driver on its child device that binds to J62DRV as the port-class
// adapter driver does (J62ADAPTERTEST): the child's stack, the direct-call interface that the
// adapter got, and a period ring that a test attaches to the engine through that interface.
#pragma once

#include "driver_probe.h"

#include <initguid.h>
#include <wdmguid.h>

#include "adapter_test_service.h"

namespace drvtest {

// A stream's double buffer as the adapter driver hands it over: two halves of `frames` frames
// of `channels` 32-bit slots, each sample holding its 16-bit value in the upper half.
struct PeriodRing {
    PeriodRing(ULONG channels, ULONG frames) : Channels(channels), Frames(frames), Words(2ull * channels * frames) {}
    void Fill(int16_t value)
    {
        for (auto& w : Words) w = (uint32_t)(uint16_t)value << 16;
    }
    PVOID Buffer() { return Words.data(); }
    ULONG HalfOffset() const { return Channels * Frames * 4; }
    ULONG Channels;
    ULONG Frames;
    std::vector<uint32_t> Words;
};

// A period callback that counts its calls and checks that it runs at DISPATCH_LEVEL.
struct PeriodCounter {
    std::atomic<int> Calls{0};
    std::atomic<int> WrongIrql{0};
    std::atomic<ULONG> LastDirection{0xFFFFFFFF};
    std::atomic<ULONG> LastPin{0xFFFFFFFF};
    static VOID Callback(ULONG direction, ULONG pin, PVOID context)
    {
        PeriodCounter* self = (PeriodCounter*)context;
        if (KeGetCurrentIrql() != DISPATCH_LEVEL) self->WrongIrql++;
        self->LastDirection = direction;
        self->LastPin = pin;
        self->Calls++;
    }
};

class ChildTest : public j62test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        InstallAdapterTestDriver();
        machine().PlugJ62(Config());
        ASSERT_EQ(winsim::pnp::DeviceState::Started, machine().J62State());
        ASSERT_NE(nullptr, Child());
        winsim::pnp::DeviceInfo info;
        ASSERT_TRUE(winsim::pnp::FindDevice(Child(), &info));
        ASSERT_EQ(winsim::pnp::DeviceState::Started, info.State) << "the adapter test driver did not start";
        ASSERT_EQ(ADAPTER_TEST_MAGIC, Adapter()->Magic);
    }
    virtual hwmodel::J62Config Config() const { return {}; }

    hwmodel::J62Model& j62() { return *machine().J62(); }
    PDEVICE_OBJECT Pdo() { return machine().J62Pdo(); }
    PDEVICE_OBJECT Fdo() { return FdoOf(Pdo()); }
    PFDO_EXTENSION Ext() { return ExtOf(Pdo()); }
    PAUDIO_CORE Core() { return Ext()->Core; }
    CUsbCommon* Usb() { return Core() ? Core()->Usb : nullptr; }
    PDEVICE_OBJECT Child() { return machine().ChildPdo(); }
    PPDO_EXTENSION ChildExt() { return (PPDO_EXTENSION)Child()->DeviceExtension; }
    PADAPTER_TEST_EXTENSION Adapter()
    {
        return (PADAPTER_TEST_EXTENSION)winsim::pnp::TopOfStack(Child())->DeviceExtension;
    }

    // One command through the adapter's interface, on a machine thread.
    void Command(ULONG command, PVOID block)
    {
        WDMIF_INTERFACE& wdmif = Adapter()->Interface;
        winsim::RunOnMachineThread([&] { wdmif.Command(wdmif.CommandContext, command, block); });
    }
    void SetBuffer(ULONG direction, ULONG sno, ULONG channels, PVOID buffer, ULONG halfOffset, ULONG stride)
    {
        WDMIF_BUFFER_BLOCK block{direction, sno, 0, channels, buffer, halfOffset, stride};
        Command(WDMIF_CMD_SET_BUFFER, &block);
    }
    void Attach(ULONG direction, ULONG sno, PeriodRing& ring)
    {
        SetBuffer(direction, sno, ring.Channels, ring.Buffer(), ring.HalfOffset(), ring.Channels);
    }
    void Start(ULONG direction, ULONG sno, ULONG channels)
    {
        WDMIF_CHANNEL_BLOCK block{direction, sno, 0, channels};
        Command(WDMIF_CMD_START, &block);
    }
    void Stop(ULONG direction, ULONG sno, ULONG channels)
    {
        WDMIF_CHANNEL_BLOCK block{direction, sno, 0, channels};
        Command(WDMIF_CMD_STOP, &block);
    }
    void StopAll()
    {
        WDMIF_CHANNEL_BLOCK block{WDMIF_STOP_ALL, 0, 0, 0};
        Command(WDMIF_CMD_STOP, &block);
    }
    void SetCallback(ULONG direction, ULONG sno, ULONG pin, WDMIF_PERIOD_CALLBACK callback, PVOID context)
    {
        WDMIF_CALLBACK_BLOCK block{direction, sno, pin, 0, callback, context};
        Command(WDMIF_CMD_SET_CALLBACK, &block);
    }

    uint32_t InFlight(UCHAR endpoint) { return winsim::usb::GetPipeStatistics(Pdo(), endpoint).UrbsInFlight; }
    uint64_t FramesServed(UCHAR endpoint) { return winsim::usb::GetPipeStatistics(Pdo(), endpoint).FramesServed; }

    // Whether the device received `value` on a playback channel since the last ClearPlayback.
    bool DevicePlayed(uint32_t channel, int16_t value)
    {
        for (int16_t s : j62().PlaybackSamples(channel))
            if (s == value) return true;
        return false;
    }
};

} // namespace drvtest
