// The core object of a started device: the audio buffer with the status block in a page of its
// own, the values the start takes from the stored settings (corrected where out of range), the
// engine's own copies of what it publishes, and a clean unload.
#include "driver_probe.h"

namespace drvtest {
namespace {

using CoreLayout = DriverTest;

// The allocation is 0x40000 bytes and the block starts 0x3F000 into it, which leaves exactly
// 0x1000 bytes, one page, for the block.
TEST_F(CoreLayout, StatusBlockLiesInTheLastPageOfTheAudioBuffer)
{
    PAUDIO_CORE core = Core();
    ASSERT_NE(nullptr, core);
    EXPECT_EQ(core->AudioBuffer + 0x3F000, (PUCHAR)core->StatusBlock);
    EXPECT_EQ(0u, (ULONG_PTR)core->StatusBlock % PAGE_SIZE) << "nothing else shares its page";
    uint64_t audioBytes = 0, audioBlocks = 0;
    // The sums must come to one block of 0x40000 bytes. The status block is carved out of the
    // audio allocation, so a second allocation under TAG_AUDIO would raise the block count to 2
    // even if the pointers above still matched.
    for (auto& usage : winsim::pool::Outstanding("J62DRV")) {
        if (usage.Tag == TAG_AUDIO) {
            audioBytes += usage.Bytes;
            audioBlocks += usage.Blocks;
        }
    }
    EXPECT_EQ(1u, audioBlocks);
    EXPECT_EQ(0x40000u, audioBytes);
    EXPECT_EQ(1u, winsim::pool::OutstandingBlocks(TAG_CORE));
    EXPECT_EQ(1u, winsim::pool::OutstandingBlocks(TAG_ENGINE));
    EXPECT_EQ(core->AudioBuffer, Usb()->AudioBuffer);
    EXPECT_EQ(core->StatusBlock, Usb()->StatusBlock);
    EXPECT_EQ(1, core->FreshStart);
}

TEST_F(CoreLayout, SixOutputsAndFourInputsFillTheEngineAreaExactly)
{
    CUsbCommon* usb = Usb();
    PUCHAR base = Core()->AudioBuffer;
    // Bytes of one transfer or half: 12288 for six outputs, 8192 for four inputs. Ten playback
    // transfers take 122880 bytes and ten capture transfers 81920, so the halves begin at 122880 +
    // 81920 = 204800, the literal used below.
    const ULONG out = 6 * 2048, in = 4 * 2048;
    for (ULONG i = 0; i < 10; i++) {
        EXPECT_EQ(base + i * out, usb->UrbBuffers[i]) << "playback transfer " << i;
        EXPECT_EQ(base + 10 * out + i * in, usb->UrbBuffers[10 + i]) << "capture transfer " << i;
    }
    PUCHAR halves = base + 204800;
    for (ULONG h = 0; h < 2; h++) {
        // Channels are interleaved in 4-byte samples, so channel c starts 4 * c bytes into the
        // half and the stride of 6 counts samples, not bytes. For h = 1 and c = 2 the pointer is
        // halves + 12288 + 8.
        for (ULONG c = 0; c < 6; c++) {
            EXPECT_EQ(halves + h * out + 4 * c, usb->PlaybackHalves[h][c].Buffer);
            EXPECT_EQ(6u, usb->PlaybackHalves[h][c].Stride);
        }
        for (ULONG c = 0; c < 4; c++) {
            EXPECT_EQ(halves + 2 * out + h * in + 4 * c, usb->CaptureHalves[h][c].Buffer);
            EXPECT_EQ(4u, usb->CaptureHalves[h][c].Stride);
        }
        // The half tables have more entries than the device has inputs; the entry after the fourth
        // input must be null rather than point into the neighbouring half.
        EXPECT_EQ(nullptr, usb->CaptureHalves[h][4].Buffer);
    }
    // The four halves take 2 * 12288 + 2 * 8192 = 40960 bytes, which puts the carry at 245760. Its
    // own 12288 bytes end at 258048 = 0x3F000, so a larger transfer, half or carry would run into
    // the status block.
    PUCHAR carry = halves + 2 * out + 2 * in;
    EXPECT_EQ(carry, usb->PlaybackCarry[0].Buffer);
    EXPECT_EQ((PUCHAR)Core()->StatusBlock, carry + out) << "the layout ends at the status block";
}

// At 48000 Hz the device plays four outputs: the transfers and device halves are laid out again
// as interleaved frames of four samples, with no half for outputs 5 and 6; back at 44100 Hz
// the layout is the one of the start.
TEST_F(CoreLayout, TheLayoutFollowsTheOutputsOfTheRate)
{
    CUsbCommon* usb = Usb();
    PUCHAR base = Core()->AudioBuffer;
    // Checks one layout by its boundaries instead of all its pointers. With four outputs a
    // playback transfer shrinks to 8192 bytes, the first capture transfer moves to 81920, the
    // halves to 163840 and the carry to 196608. The whole area is repacked, and everything behind
    // the first playback transfer moves.
    auto expectLayout = [&](ULONG outputs) {
        SCOPED_TRACE(outputs);
        const ULONG out = outputs * 2048, in = 4 * 2048;
        EXPECT_EQ(base + out, usb->UrbBuffers[1]);
        EXPECT_EQ(base + 10 * out, usb->UrbBuffers[10]) << "the first capture transfer";
        PUCHAR halves = base + 10 * out + 10 * in;
        for (ULONG h = 0; h < 2; h++) {
            for (ULONG c = 0; c < 6; c++) {
                // Entries past the current output count must be null with stride 0. Pointers left
                // over from the six-output layout would fail here after the change to 48000 Hz.
                EXPECT_EQ(c < outputs ? halves + h * out + 4 * c : nullptr, usb->PlaybackHalves[h][c].Buffer) << c;
                EXPECT_EQ(c < outputs ? outputs : 0u, usb->PlaybackHalves[h][c].Stride) << c;
            }
            EXPECT_EQ(halves + 2 * out + h * in, usb->CaptureHalves[h][0].Buffer);
        }
        EXPECT_EQ(halves + 2 * out + 2 * in, usb->PlaybackCarry[0].Buffer);
        for (ULONG c = outputs; c < 6; c++) EXPECT_EQ(nullptr, usb->PlaybackCarry[c].Buffer) << c;
    };
    expectLayout(6);
    // The rate change runs on a machine thread. A failed ASSERT inside the lambda leaves just the
    // lambda, so the check of OutChannels after it is what stops the test before a layout of the
    // wrong width is compared.
    winsim::RunOnMachineThread([&] { ASSERT_EQ(STATUS_SUCCESS, usb->SetSamplerate(48000, 0)); });
    ASSERT_EQ(4u, usb->OutChannels);
    expectLayout(4);
    winsim::RunOnMachineThread([&] { ASSERT_EQ(STATUS_SUCCESS, usb->SetSamplerate(44100, 0)); });
    expectLayout(6);
}

TEST_F(CoreLayout, StatusBlockStartsFromTheDefaultSettings)
{
    PCTL_STATUS_BLOCK status = Core()->StatusBlock;
    EXPECT_EQ(256u, status->BufferSize);
    EXPECT_EQ(44100u, status->SampleRate);
    EXPECT_EQ(5u, status->IrpNumber);
    EXPECT_EQ(0u, status->CaptureHalf);
    EXPECT_EQ(0u, status->ResyncRequest);
    EXPECT_EQ(0u, status->AsioWatchdog);
    EXPECT_EQ(0u, status->MetersEnabled);
    CTL_STATUS_BLOCK zero;
    RtlZeroMemory(&zero, sizeof(zero));
    // One comparison covers both peak arrays, from the start of OutputPeak through the end of
    // InputPeak, which relies on the two being adjacent in the block.
    EXPECT_EQ(0, memcmp(status->OutputPeak, zero.OutputPeak, sizeof(zero.OutputPeak) + sizeof(zero.InputPeak)));
    EXPECT_EQ(0, memcmp(status->Reserved18, zero.Reserved18, sizeof(zero.Reserved18)));

    // The defaults were saved as the device's settings.
    winsim::registry::Value value;
    ASSERT_TRUE(machine().ReadDriverValue(L"Mixer", &value));
    EXPECT_EQ((ULONG)REG_DWORD, value.Type);
    // The size is asserted, not just expected, because the comparison at the end of the test reads
    // a full record from this data.
    ASSERT_EQ(sizeof(CTL_MIXER_SETTINGS), value.Data.size());
    // The defaults, literally: every strip unmuted at level 0 except the two monitors (muted,
    // level 8 both sides), 44100 Hz, 256 samples, 5 IRPs, the words at +0x74 and +0x7C at 1,
    // everything else 0.
    CTL_MIXER_SETTINGS defaults;
    // Clearing the whole record, padding included, lets the byte-wise comparison below cover
    // fields that have no name here. The record is built by hand rather than with DefaultMixer, so
    // a change in that function shows up as a difference.
    memset(&defaults, 0, sizeof(defaults));
    for (ULONG s : {(ULONG)STRIP_MONITOR12, (ULONG)STRIP_MONITOR34}) {
        defaults.Strips[s].Mute = 1;
        defaults.Strips[s].LevelLeft = 8;
        defaults.Strips[s].LevelRight = 8;
    }
    defaults.SampleRate = 44100;
    defaults.BufferSize = 256;
    defaults.IrpNumber = 5;
    *(ULONG*)((UCHAR*)&defaults + 0x74) = 1;
    *(ULONG*)((UCHAR*)&defaults + 0x7C) = 1;
    EXPECT_EQ(0, memcmp(&defaults, value.Data.data(), sizeof(defaults)));
}

// Stored settings whose rate, buffer size or IRP number are out of range start corrected, in
// the status block and in the settings saved again.
struct ClampCase {
    // The first row holds the values stored before the start, the second those the start must end
    // up with.
    ULONG rate, bufferSize, irpNumber;
    ULONG expectRate, expectBufferSize, expectIrpNumber;
};

// Makes a failing case print as rate/buffer/IRPs, such as 44100/47/5, instead of raw bytes.
void PrintTo(const ClampCase& c, std::ostream* os)
{
    *os << c.rate << "/" << c.bufferSize << "/" << c.irpNumber;
}

// The rows sit on both sides of the limits: 48 to 512 samples and 2 to 9 IRPs are kept. A value
// below the range goes to the upper limit, not to the nearest one: 47 samples become 512 and 1 IRP
// becomes 9. Rates other than 44100 and 48000 become 44100. The last row has all three wrong at
// once.
const ClampCase kClamps[] = {
    {44100, 256, 5, 44100, 256, 5},   {48000, 256, 5, 48000, 256, 5},   {0, 256, 5, 44100, 256, 5},
    {32000, 256, 5, 44100, 256, 5},   {44100, 47, 5, 44100, 512, 5},   {44100, 48, 5, 44100, 48, 5},
    {44100, 512, 5, 44100, 512, 5},   {44100, 513, 5, 44100, 512, 5},  {44100, 256, 1, 44100, 256, 9},
    {44100, 256, 2, 44100, 256, 2},   {44100, 256, 9, 44100, 256, 9},  {44100, 256, 10, 44100, 256, 9},
    {0xFFFFFFFF, 0, 0, 44100, 512, 9},
};

class StoredSettings : public DriverTest {
protected:
    // Stops the device, stores the value as "Mixer" and starts it again.
    void RestartWith(const void* data, size_t bytes)
    {
        // The value is written while the device is stopped, so that the start that follows is the
        // one to read it. These assertions return from the helper alone; a calling test goes on
        // after a failure.
        ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
        winsim::registry::SetValue(machine().J62DriverKey(), L"Mixer", REG_BINARY, data, bytes);
        ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
        ASSERT_NE(nullptr, Core());
    }
    CTL_MIXER_SETTINGS Saved()
    {
        // A function that returns a value can't use ASSERT, so a missing or short value is
        // reported and the copy is limited to the bytes present. The rest of the record then stays
        // zero.
        CTL_MIXER_SETTINGS saved;
        RtlZeroMemory(&saved, sizeof(saved));
        winsim::registry::Value value;
        EXPECT_TRUE(machine().ReadDriverValue(L"Mixer", &value));
        EXPECT_EQ(sizeof(saved), value.Data.size());
        memcpy(&saved, value.Data.data(), std::min(sizeof(saved), value.Data.size()));
        return saved;
    }
};

class ClampAtStart : public StoredSettings, public testing::WithParamInterface<ClampCase> {};

TEST_P(ClampAtStart, OutOfRangeValuesStartCorrected)
{
    const ClampCase& c = GetParam();
    CTL_MIXER_SETTINGS stored;
    // Starting from the defaults keeps the other fields valid, so a difference found later comes
    // from the three values under test.
    CUsbCommon::DefaultMixer(&stored);
    stored.SampleRate = c.rate;
    stored.BufferSize = c.bufferSize;
    stored.IrpNumber = c.irpNumber;
    RestartWith(&stored, sizeof(stored));

    PCTL_STATUS_BLOCK status = Core()->StatusBlock;
    EXPECT_EQ(c.expectRate, status->SampleRate);
    EXPECT_EQ(c.expectBufferSize, status->BufferSize);
    EXPECT_EQ(c.expectIrpNumber, status->IrpNumber);
    // The corrected values must agree in three places: the status block, the engine's own copies
    // and the record saved again. Correcting just the published block would pass the checks above
    // and fail here.
    EXPECT_EQ(c.expectRate, Usb()->CurrentSampleRate);
    EXPECT_EQ(c.expectBufferSize, Usb()->CurrentBufferSize);
    EXPECT_EQ(c.expectIrpNumber, Usb()->CurrentIrpNumber);
    // The output count follows the corrected rate, not the stored one: 32000 is corrected to 44100
    // and gives six outputs.
    EXPECT_EQ(c.expectRate == 48000 ? 4u : 6u, Usb()->OutChannels);

    CTL_MIXER_SETTINGS saved = Saved();
    EXPECT_EQ(c.expectRate, saved.SampleRate);
    EXPECT_EQ(c.expectBufferSize, saved.BufferSize);
    EXPECT_EQ(c.expectIrpNumber, saved.IrpNumber);
    EXPECT_EQ(0, memcmp(&saved, Usb()->GetMixer(), sizeof(saved)));
}

INSTANTIATE_TEST_SUITE_P(Table, ClampAtStart, testing::ValuesIn(kClamps));

TEST_F(StoredSettings, AShortValueChangesOnlyTheBytesItHas)
{
    CTL_MIXER_SETTINGS stored;
    CUsbCommon::DefaultMixer(&stored);
    stored.Strips[STRIP_OUTPUT12].LevelLeft = 7;
    stored.SampleRate = 48000;
    stored.BufferSize = 128; // beyond the 100 bytes stored
    // The first 100 bytes reach past the strip levels and the sample rate but end before
    // BufferSize. The 128 is therefore never stored, and the start fills that field with its
    // default of 256.
    RestartWith(&stored, 100);

    CTL_MIXER_SETTINGS saved = Saved();
    EXPECT_EQ(7, saved.Strips[STRIP_OUTPUT12].LevelLeft);
    EXPECT_EQ(48000u, saved.SampleRate);
    EXPECT_EQ(256u, saved.BufferSize) << "the default";
    EXPECT_EQ(48000u, Core()->StatusBlock->SampleRate);
    EXPECT_EQ(4u, Usb()->OutChannels);
}

TEST_F(StoredSettings, AValueLongerThanTheRecordLeavesTheDefaults)
{
    // One byte too many makes the start drop the whole value instead of cutting it to size. The
    // valid record in front carries 48000, so a start that used it would show that rate instead of
    // the default 44100.
    std::vector<uint8_t> stored(sizeof(CTL_MIXER_SETTINGS) + 1, 0);
    CTL_MIXER_SETTINGS record;
    CUsbCommon::DefaultMixer(&record);
    record.SampleRate = 48000;
    memcpy(stored.data(), &record, sizeof(record));
    RestartWith(stored.data(), stored.size());

    CTL_MIXER_SETTINGS saved = Saved();
    CTL_MIXER_SETTINGS defaults;
    CUsbCommon::DefaultMixer(&defaults);
    EXPECT_EQ(0, memcmp(&defaults, &saved, sizeof(saved)));
    EXPECT_EQ(44100u, Core()->StatusBlock->SampleRate);
}

TEST_F(StoredSettings, AStartAt48000LaysOutFourOutputs)
{
    CTL_MIXER_SETTINGS stored;
    CUsbCommon::DefaultMixer(&stored);
    stored.SampleRate = 48000;
    RestartWith(&stored, sizeof(stored));
    CUsbCommon* usb = Usb();
    PUCHAR base = Core()->AudioBuffer;
    EXPECT_EQ(base + 10 * 4 * 2048, usb->UrbBuffers[10]);
    EXPECT_EQ(4u, usb->PlaybackHalves[0][0].Stride);
    EXPECT_EQ(nullptr, usb->PlaybackHalves[0][4].Buffer);
    // A carry for four outputs needs 4 * 2048 = 8192 bytes, so it may start no later than that far
    // before the status block.
    EXPECT_LE(usb->PlaybackCarry[0].Buffer, (PVOID)(base + 0x3F000 - 4 * 2048));
}

// User processes can write the mapped status block: the engine keeps its own copies of the
// buffer size, IRP number and rate and only publishes them there.
TEST_F(CoreLayout, TheEngineNeverTakesItsGeometryBackFromTheStatusBlock)
{
    PCTL_STATUS_BLOCK status = Core()->StatusBlock;
    CUsbCommon* usb = Usb();
    // Each value differs from the engine's own: a buffer size beyond the limit, no IRPs, and a
    // valid rate that would switch the engine to four outputs.
    status->BufferSize = 0x10000;
    status->IrpNumber = 0;
    status->SampleRate = 48000;

    EXPECT_EQ(256u, usb->GetBufferSize());
    EXPECT_EQ(44100u, usb->QuerySampleRate(0));
    EXPECT_EQ(44100u, usb->QuerySampleRate(44100));
    // The geometry is computed again while the block still holds the foreign values; without this
    // call the old results would pass unchanged.
    EXPECT_EQ(STATUS_SUCCESS, usb->ComputeGeometry());
    EXPECT_EQ(6u, usb->OutChannels);
    EXPECT_EQ(5u, usb->OutPacketsPerUrb) << "256 samples per half at 44100 Hz";
    // 2640 bytes over 5 packets is 528 per packet, or 44 frames of six 2-byte samples.
    EXPECT_EQ(2640u, usb->OutUrbBytes);

    // The values saved with the settings are the engine's too.
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    winsim::registry::Value value;
    ASSERT_TRUE(machine().ReadDriverValue(L"Mixer", &value));
    const CTL_MIXER_SETTINGS* saved = (const CTL_MIXER_SETTINGS*)value.Data.data();
    EXPECT_EQ(256u, saved->BufferSize);
    EXPECT_EQ(5u, saved->IrpNumber);
    EXPECT_EQ(44100u, saved->SampleRate);
}

TEST(DriverUnload, UnpluggingTheDeviceUnloadsTheDriverWithNothingLeft)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    j62sim::Machine machine;
    machine.InstallPackage();
    machine.PlugJ62();
    ASSERT_EQ(winsim::pnp::DeviceState::Started, machine.J62State());
    // Shows that the count sees the driver's blocks while it runs; otherwise the zero after
    // unplugging would prove nothing.
    EXPECT_GT(DriverBlocks(), 0u);
    machine.UnplugJ62();
    EXPECT_EQ(0u, DriverBlocks());
    EXPECT_EQ(0u, EnabledControlInterfaces());
    size_t unloads = 0;
    for (auto& line : machine.DebugLog())
        if (line.find("Cntr DriverUnload") != std::string::npos) unloads++;
    EXPECT_EQ(1u, unloads);
}

} // namespace
} // namespace drvtest
