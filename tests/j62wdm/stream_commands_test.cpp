// The wave miniport and its stream driven directly, as port class drives them, against a
// recording direct-call interface: the WDMIF commands of every state transition, a zero period,
// the stream's destruction while its ring is attached, revocation at DISPATCH_LEVEL and power.
#include <memory>
#include <vector>

#include "kernel/winsim_kernel.h"
#include "machine.h"

#define J62_KERNEL_MODE 1
#include "miniport_wavepci.h"
#include "subdevice_pairs.h"
#include "wave_stream.h"

#include <gtest/gtest.h>

namespace j62test {
namespace {

// One recorded command. Which fields are filled depends on the command, and the others keep 0:
// SET_CALLBACK, for example, leaves channels at 0.
struct Sent {
    ULONG command;
    ULONG direction = 0, sno = 0, pin = 0, channels = 0;
    bool buffer = false; // SET_BUFFER with a ring / SET_CALLBACK with a callback
};

// The USB audio driver as the miniport sees it: every command recorded.
struct FakeEngine {
    // Open() builds the client's format from this rate too, so the format asked for and the
    // engine's rate agree.
    ULONG rate = 48000;
    // Frames per period. Tests change it between two states of a stream to play a changed buffer
    // size, or set it to 0 for an engine that has none.
    ULONG period = 256;
    std::vector<Sent> sent;

    // Static because the interface takes a plain function pointer; the engine comes back through
    // CommandContext. Cases that return answer the caller and leave no trace, while cases that
    // break are recorded at the end. A command without a case is recorded too, with its number
    // alone, so an unexpected one still spoils the exact comparisons in the tests.
    static VOID Command(PVOID context, ULONG command, PVOID block)
    {
        FakeEngine* e = (FakeEngine*)context;
        Sent s{command};
        switch (command) {
        case WDMIF_CMD_QUERY_RATE:
            ((PWDMIF_RATE_BLOCK)block)->Rate = e->rate;
            return; // queries are not recorded
        case WDMIF_CMD_GET_PERIOD:
            ((PWDMIF_VALUE_BLOCK)block)->Value = e->period;
            return;
        // The answer is a constant 0, so the positions that grow in the tests come from the
        // stream's own count of periods.
        case WDMIF_CMD_GET_POSITION:
            ((PWDMIF_POSITION_BLOCK)block)->Position = 0;
            return;
        case WDMIF_CMD_SET_FORMAT:
            ((PWDMIF_FORMAT_BLOCK)block)->Status = STATUS_SUCCESS;
            return;
        case WDMIF_CMD_SET_CALLBACK: {
            auto* b = (PWDMIF_CALLBACK_BLOCK)block;
            // The buffer flag tells setting a callback (true) from removing it (false), as it
            // tells attaching a ring from detaching it below.
            s.direction = b->Direction, s.sno = b->Sno, s.pin = b->Pin, s.buffer = b->Callback != nullptr;
            break;
        }
        case WDMIF_CMD_SET_BUFFER: {
            auto* b = (PWDMIF_BUFFER_BLOCK)block;
            s.direction = b->Direction, s.sno = b->Sno, s.pin = b->Pin, s.channels = b->Channels;
            s.buffer = b->Buffer != nullptr;
            break;
        }
        case WDMIF_CMD_START:
        case WDMIF_CMD_STOP: {
            auto* b = (PWDMIF_CHANNEL_BLOCK)block;
            s.direction = b->Direction, s.sno = b->Sno, s.pin = b->Pin, s.channels = b->Channels;
            break;
        }
        }
        e->sent.push_back(s);
    }
    // Just the command numbers in the order sent, so a test can check a whole sequence at once
    // before it looks into single entries.
    std::vector<ULONG> Commands() const
    {
        std::vector<ULONG> c;
        for (auto& s : sent) c.push_back(s.command);
        return c;
    }
};

// Port class's side, reduced to what the miniport and stream call.
struct FakeDma : IDmaChannel {
    // The fakes are members of the fixture or of another fake, so the count starts with the
    // owner's reference and Release never deletes.
    LONG refs = 1;
    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    NTSTATUS STDMETHODCALLTYPE AllocateBuffer(ULONG, PPHYSICAL_ADDRESS) override { return STATUS_NOT_SUPPORTED; }
    void STDMETHODCALLTYPE FreeBuffer() override {}
    ULONG STDMETHODCALLTYPE TransferCount() override { return 0; }
    ULONG STDMETHODCALLTYPE MaximumBufferSize() override { return 0; }
    ULONG STDMETHODCALLTYPE AllocatedBufferSize() override { return 0; }
    ULONG STDMETHODCALLTYPE BufferSize() override { return 0; }
    void STDMETHODCALLTYPE SetBufferSize(ULONG) override {}
    PVOID STDMETHODCALLTYPE SystemAddress() override { return nullptr; }
    PHYSICAL_ADDRESS STDMETHODCALLTYPE PhysicalAddress() override { return {}; }
    PADAPTER_OBJECT STDMETHODCALLTYPE GetAdapterObject() override { return nullptr; }
    void STDMETHODCALLTYPE CopyTo(PVOID, PVOID, ULONG) override {}
    void STDMETHODCALLTYPE CopyFrom(PVOID, PVOID, ULONG) override {}
};

struct FakePort : IPortWavePci {
    LONG refs = 1;
    FakeDma dma;
    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID, PVOID* out) override
    {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER; // no port events: the events are skipped
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    NTSTATUS STDMETHODCALLTYPE Init(PDEVICE_OBJECT, PIRP, PUNKNOWN, PUNKNOWN, PRESOURCELIST) override { return 0; }
    NTSTATUS STDMETHODCALLTYPE GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG) override { return 0; }
    NTSTATUS STDMETHODCALLTYPE NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG,
                                              PULONG) override
    {
        return STATUS_NOT_SUPPORTED;
    }
    void STDMETHODCALLTYPE Notify(PSERVICEGROUP) override {}
    NTSTATUS STDMETHODCALLTYPE NewMasterDmaChannel(PDMACHANNEL* channel, PUNKNOWN, POOL_TYPE, PRESOURCELIST, BOOLEAN,
                                                   BOOLEAN, BOOLEAN, BOOLEAN, DMA_WIDTH, DMA_SPEED, ULONG,
                                                   ULONG) override
    {
        // The caller gets a reference of its own; for a stream's channel it is the one that
        // TearDown gives back through dma_.
        dma.AddRef();
        *channel = &dma;
        return STATUS_SUCCESS;
    }
};

// Port class's stream: no mappings, or (with mappingBytes set) an endless supply of mappings of
// that size over one buffer of the byte 0x11, each preceded by an empty one when asked.
struct FakePortStream : IPortWavePciStream {
    LONG refs = 1;
    // With 0 every GetMapping call fails, which is enough for the tests that look at commands
    // alone.
    ULONG mappingBytes = 0;
    bool emptyFirst = false;
    uint64_t got = 0, released = 0;
    std::vector<UCHAR> data = std::vector<UCHAR>(1 << 16, 0x11);
    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Each mapping has the same address, so whatever the stream reads is 0x11. The parity of got
    // drives emptyFirst: calls 0, 2, 4 return 0 bytes and calls 1, 3, 5 return mappingBytes. Empty
    // mappings therefore count in got as well, and failed calls do not.
    NTSTATUS STDMETHODCALLTYPE GetMapping(PVOID, PPHYSICAL_ADDRESS physical, PVOID* address, PULONG bytes,
                                          PULONG flags) override
    {
        if (mappingBytes == 0) return STATUS_UNSUCCESSFUL;
        *bytes = emptyFirst && got % 2 == 0 ? 0 : mappingBytes;
        *address = data.data();
        physical->QuadPart = 0;
        if (flags) *flags = 0;
        got++;
        return STATUS_SUCCESS;
    }
    NTSTATUS STDMETHODCALLTYPE ReleaseMapping(PVOID) override
    {
        released++;
        return STATUS_SUCCESS;
    }
    NTSTATUS STDMETHODCALLTYPE TerminatePacket() override { return STATUS_SUCCESS; }
};

// The two parts must stay adjacent and in this order: the miniport is given a pointer to
// DataFormat and finds the wave format behind it, within FormatSize.
struct Format {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEXTENSIBLE Wave;
};

// Builds a 16-bit format whose derived fields agree with each other. For 2 channels at 48000 Hz,
// nBlockAlign is 4 and nAvgBytesPerSec is 192000.
Format Pcm(ULONG channels, ULONG rate)
{
    Format f;
    memset(&f, 0, sizeof(f));
    f.DataFormat.FormatSize = sizeof(f);
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.Wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Wave.Format.nChannels = (WORD)channels;
    f.Wave.Format.nSamplesPerSec = rate;
    f.Wave.Format.wBitsPerSample = 16;
    f.Wave.Format.nBlockAlign = (WORD)(2 * channels);
    f.Wave.Format.nAvgBytesPerSec = 2 * channels * rate;
    // The bytes that WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX: 40 - 18 = 22.
    f.Wave.Format.cbSize = 22;
    f.Wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

class StreamCommandsTest : public testing::Test {
protected:
    // The machine comes first because the miniport is created on its thread, and the interface is
    // filled in before Init hands the adapter to the miniport. Sno() is virtual and is called here
    // rather than in a constructor, so a derived fixture can choose another pair.
    void SetUp() override
    {
        machine_ = std::make_unique<j62sim::Machine>();
        adapter_.Interface.Size = sizeof(WDMIF_INTERFACE);
        adapter_.Interface.Version = WDMIF_VERSION;
        adapter_.Interface.Command = FakeEngine::Command;
        adapter_.Interface.CommandContext = &engine_;
        adapter_.Interface.Index = Sno();
        OnMachine([&] {
            PUNKNOWN unknown = nullptr;
            ASSERT_EQ(STATUS_SUCCESS, CreateMiniportWavePci(&unknown, CLSID_PortWavePci, nullptr, NonPagedPool));
            // The cast goes through PMINIPORTWAVEPCI, the interface the pointer stands for;
            // casting the PUNKNOWN straight to the class could miss a base class offset.
            miniport_ = (CMiniportWavePci*)(PMINIPORTWAVEPCI)unknown;
            PSERVICEGROUP group = nullptr;
            // The adapter argument is the plain ADAPTER_EXTENSION in a PUNKNOWN's clothes, not a
            // COM object. It leads the miniport to the recording interface.
            ASSERT_EQ(STATUS_SUCCESS, miniport_->Init((PUNKNOWN)&adapter_, nullptr, &port_, &group));
        });
    }
    // The references go back on the machine's thread while the machine still exists, the stream
    // before its miniport. The null checks cover tests that released a pointer themselves and a
    // SetUp that failed halfway.
    void TearDown() override
    {
        OnMachine([&] {
            if (stream_) stream_->Release();
            if (group_) group_->Release();
            if (dma_) dma_->Release();
            if (miniport_) miniport_->Release();
        });
        machine_.reset();
    }
    virtual ULONG Sno() const { return 1; }
    // The callers capture locals by reference and read them afterwards, so they rely on fn having
    // finished on return. An ASSERT inside fn leaves fn, not the test.
    void OnMachine(const std::function<void()>& fn) { winsim::RunOnMachineThread(fn); }

    // Opens pin 2 for capture and pin 0 for playback. The stream, service group and DMA channel
    // land in the members, so a second call overwrites the first call's pointers unless the test
    // has saved them.
    NTSTATUS Open(bool capture, ULONG channels)
    {
        Format f = Pcm(channels, engine_.rate);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        OnMachine([&] {
            status = miniport_->NewStream(&stream_, nullptr, NonPagedPool, &portStream_, capture ? 2 : 0, capture,
                                          &f.DataFormat, &dma_, &group_);
        });
        return status;
    }
    NTSTATUS State(KSSTATE s)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        OnMachine([&] { status = stream_->SetState(s); });
        return status;
    }
    // The service port class runs after a period callback, at DISPATCH_LEVEL.
    void Service(int times = 1)
    {
        OnMachine([&] {
            for (int i = 0; i < times; i++) {
                // The level is raised and lowered around each single call, as for separate
                // callbacks.
                KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
                stream_->Service();
                KeLowerIrql(old);
            }
        });
    }
    ULONGLONG Position()
    {
        ULONGLONG position = 0;
        OnMachine([&] { stream_->GetPosition(&position); });
        return position;
    }
    // Gives the tests the stream's own fields, such as Ring, RingBytes and CompletedBytes, which
    // the port class interface does not show.
    CMiniportWavePciStream* Stream() const { return (CMiniportWavePciStream*)stream_; }

    std::unique_ptr<j62sim::Machine> machine_;
    FakeEngine engine_;
    FakePort port_;
    FakePortStream portStream_;
    ADAPTER_EXTENSION adapter_{};
    // These raw pointers each own a reference that TearDown releases. A test that releases one
    // itself must clear it or replace it.
    CMiniportWavePci* miniport_ = nullptr;
    PMINIPORTWAVEPCISTREAM stream_ = nullptr;
    PSERVICEGROUP group_ = nullptr;
    PDMACHANNEL dma_ = nullptr;
};

// The data path of one stream, period by period: 2 channels, 16 bits, 256 frames per period
// (1024 client bytes, a ring of 2 x 2048 bytes).
TEST_F(StreamCommandsTest, PositionIsThePeriodsTheDeviceHasReleased)
{
    ASSERT_EQ(STATUS_SUCCESS, Open(false, 2));
    // 600 does not divide the 1024-byte period, so a period has to be pieced together across
    // mappings: the first takes 600 bytes of one and 424 of the next.
    portStream_.mappingBytes = 600;
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN)); // one period copied ahead of the device
    EXPECT_EQ(0u, Position());
    // Each service copies one more period while the position stays one behind the copying: after
    // the first, 2048 bytes are copied and 1024 are reported.
    for (ULONGLONG released = 1; released <= 4; released++) {
        Service();
        EXPECT_EQ(released * 1024, Position()) << "the period copied ahead is not played yet";
    }
}

TEST_F(StreamCommandsTest, CaptureSkipsItsFirstTwoCallbacksOnly)
{
    ASSERT_EQ(STATUS_SUCCESS, Open(true, 2));
    // One mapping holds four periods of 1024 bytes, so the first period copied needs a single
    // mapping and got reads exactly 1.
    portStream_.mappingBytes = 4096;
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN));
    Service(2);
    EXPECT_EQ(0u, portStream_.got) << "the first two halves are not the client's yet";
    Service();
    EXPECT_EQ(1u, portStream_.got);
    EXPECT_EQ(1024u, Stream()->CompletedBytes);
}

TEST_F(StreamCommandsTest, EmptyMappingsAreReleasedToo)
{
    ASSERT_EQ(STATUS_SUCCESS, Open(false, 2));
    // Four periods of 1024 bytes need eight mappings of 512, each after an empty one. As 512
    // divides the period, no mapping is left half used when the two counts are compared.
    portStream_.mappingBytes = 512;
    portStream_.emptyFirst = true;
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN));
    Service(3);
    EXPECT_EQ(portStream_.got, portStream_.released) << "every mapping, empty ones as well, goes back";
    // One period copied at RUN and three by the services.
    EXPECT_EQ(4u * 1024, Stream()->CompletedBytes);
}

// The ring lives from RUN to STOP, restarts at half 0 with the engine, and is made anew when
// the period grows.
TEST_F(StreamCommandsTest, TheRingFollowsThePeriodAndGoesAtStop)
{
    ASSERT_EQ(STATUS_SUCCESS, Open(false, 2));
    portStream_.mappingBytes = 1024;
    uint64_t before = 0;
    // The baseline is taken after Open and before RUN, so that it holds the stream's own blocks
    // but not the ring.
    OnMachine([&] { before = winsim::pool::OutstandingBlocks(winsim::pool::kUntaggedTag); });
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN)); // half 0 filled, the next turn is half 1's
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_PAUSE));
    ASSERT_NE(nullptr, Stream()->Ring);
    // RUN again: the period copied ahead lands in half 0, where the engine starts.
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN));
    // A ring slot has 32 bits with the 16-bit sample in its upper half: client bytes 11 11 become
    // 0x11110000. This is also why 1024 client bytes fill 2048 ring bytes.
    EXPECT_EQ(0x11110000u, *(PULONG)Stream()->Ring);
    // Half 1 begins at 256 frames x 2 channels x 4 bytes = 2048. Had the second RUN kept the old
    // turn, its period would have landed here.
    EXPECT_EQ(0u, *(PULONG)(Stream()->Ring + 2048)) << "half 1 waits for the next period";
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_PAUSE));
    // A longer period (another buffer size): a ring of the new size, and the copy stays in it.
    engine_.period = 512;
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN));
    // 2 halves x 2 channels x 512 frames x 4 bytes = 8192, twice the ring of the 256-frame period.
    EXPECT_EQ(2u * 2 * 512 * 4, Stream()->RingBytes);
    Service(3);
    // CompletedBytes runs on through PAUSE, so the 1024 bytes copied by each of the first two RUNs
    // are taken off. What remains is one period at RUN and three by the services, each of 512 x 4
    // = 2048 client bytes.
    EXPECT_EQ(4u * 2048, Stream()->CompletedBytes - 2u * 1024) << "whole periods of the new size";
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_PAUSE));
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_STOP));
    EXPECT_EQ(nullptr, Stream()->Ring);
    uint64_t after = 0;
    OnMachine([&] { after = winsim::pool::OutstandingBlocks(winsim::pool::kUntaggedTag); });
    EXPECT_EQ(before, after) << "STOP frees the ring";
}

TEST_F(StreamCommandsTest, EveryTransitionSendsItsCommands)
{
    ASSERT_EQ(STATUS_SUCCESS, Open(false, 2));
    // The record grows until it is cleared, so each step clears it first and then sees its own
    // commands alone.
    engine_.sent.clear();
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_ACQUIRE));
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_PAUSE));
    EXPECT_TRUE(engine_.sent.empty()) << "nothing runs before RUN";

    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN));
    // START has to come last: the engine may call back and use the ring as soon as it runs.
    ASSERT_EQ((std::vector<ULONG>{WDMIF_CMD_SET_CALLBACK, WDMIF_CMD_SET_BUFFER, WDMIF_CMD_START}), engine_.Commands());
    EXPECT_TRUE(engine_.sent[0].buffer);
    EXPECT_EQ(1u, engine_.sent[0].sno);
    EXPECT_TRUE(engine_.sent[1].buffer);
    EXPECT_EQ(2u, engine_.sent[1].channels);
    EXPECT_EQ(0u, engine_.sent[2].direction);
    EXPECT_EQ(2u, engine_.sent[2].channels);

    engine_.sent.clear();
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_PAUSE));
    ASSERT_EQ((std::vector<ULONG>{WDMIF_CMD_SET_CALLBACK, WDMIF_CMD_STOP}), engine_.Commands());
    EXPECT_FALSE(engine_.sent[0].buffer);

    engine_.sent.clear();
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_ACQUIRE));
    EXPECT_TRUE(engine_.sent.empty()) << "already stopped";
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_STOP));
    // STOP removes the callback again although PAUSE already did, and then detaches the ring,
    // which PAUSE had left attached.
    ASSERT_EQ((std::vector<ULONG>{WDMIF_CMD_SET_CALLBACK, WDMIF_CMD_SET_BUFFER}), engine_.Commands());
    EXPECT_FALSE(engine_.sent[1].buffer) << "detached";
    EXPECT_EQ(2u, engine_.sent[1].channels);
}

TEST_F(StreamCommandsTest, AZeroPeriodFailsTheRunAndStartsNothing)
{
    ASSERT_EQ(STATUS_SUCCESS, Open(true, 2));
    engine_.period = 0;
    engine_.sent.clear();
    EXPECT_EQ(STATUS_DEVICE_NOT_READY, State(KSSTATE_RUN));
    EXPECT_TRUE(engine_.sent.empty());
    LONGLONG position = 4096;
    OnMachine([&] { EXPECT_EQ(STATUS_SUCCESS, stream_->NormalizePhysicalPosition(&position)); });
    // Bytes become units of 100 ns, at 4 bytes a frame: 2500000 x 4096 / 48000 = 213333, or 1024
    // frames in about 21.3 ms. The conversion needs no period, so it works after the failed RUN.
    EXPECT_EQ(10000000LL / 4 * 4096 / 48000, position);
}

// A stream released while its ring is attached (paused) detaches it, with the channel count
// it attached, before the ring is freed.
TEST_F(StreamCommandsTest, DestroyingAnAttachedStreamDetachesItsRing)
{
    // The client asks for 6 channels but pair 1 attaches 2, so a detach that used the client's
    // count would give itself away.
    ASSERT_EQ(STATUS_SUCCESS, Open(false, 6));
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_PAUSE));
    engine_.sent.clear();
    OnMachine([&] { stream_->Release(); });
    // The test has given up the stream's reference, so TearDown must not release it a second time.
    stream_ = nullptr;
    ASSERT_EQ((std::vector<ULONG>{WDMIF_CMD_SET_CALLBACK, WDMIF_CMD_SET_BUFFER}), engine_.Commands());
    EXPECT_FALSE(engine_.sent[1].buffer);
    EXPECT_EQ(2u, engine_.sent[1].channels) << "a stereo pair attached two channels";
    EXPECT_FALSE(miniport_->StreamOpen[0][0]);
}

// RevokeMappings may come at DISPATCH_LEVEL: it sends nothing (the engine's commands wait).
TEST_F(StreamCommandsTest, RevocationAtDispatchLevelSendsNoCommand)
{
    ASSERT_EQ(STATUS_SUCCESS, Open(false, 2));
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_RUN));
    engine_.sent.clear();
    ULONG revoked = 0;
    OnMachine([&] {
        KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
        EXPECT_EQ(STATUS_SUCCESS, stream_->RevokeMappings(nullptr, nullptr, &revoked));
        KeLowerIrql(old);
    });
    EXPECT_EQ(1u, revoked);
    EXPECT_TRUE(engine_.sent.empty());
    // Back below DISPATCH_LEVEL commands may be sent again, and the stream still accepts a state
    // change after the revocation.
    ASSERT_EQ(STATUS_SUCCESS, State(KSSTATE_STOP));
}

TEST_F(StreamCommandsTest, D3StopsTheWholeEngineOnce)
{
    POWER_STATE state;
    state.DeviceState = PowerDeviceD3;
    // No stream is open here, so the stop comes from the miniport itself.
    OnMachine([&] { miniport_->PowerChangeNotify(state); });
    ASSERT_EQ(1u, engine_.sent.size());
    EXPECT_EQ((ULONG)WDMIF_CMD_STOP, engine_.sent[0].command);
    EXPECT_EQ((ULONG)WDMIF_STOP_ALL, engine_.sent[0].direction);
    OnMachine([&] { miniport_->PowerChangeNotify(state); });
    state.DeviceState = PowerDeviceD0;
    OnMachine([&] { miniport_->PowerChangeNotify(state); });
    EXPECT_EQ(1u, engine_.sent.size()) << "a second D3 and the return to D0 send nothing";
}

TEST_F(StreamCommandsTest, ASecondStreamOfAPinIsRefusedUntilTheFirstGoes)
{
    ASSERT_EQ(STATUS_SUCCESS, Open(false, 2));
    // The next Open writes to the same members, so the first stream's three references are saved
    // for their release below.
    PMINIPORTWAVEPCISTREAM first = stream_;
    PSERVICEGROUP firstGroup = group_;
    PDMACHANNEL firstDma = dma_;
    stream_ = nullptr;
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Open(false, 2));
    OnMachine([&] {
        first->Release();
        firstGroup->Release();
        firstDma->Release();
    });
    EXPECT_EQ(STATUS_SUCCESS, Open(false, 2));
}

} // namespace
} // namespace j62test
