// Data-range intersection of the wave pins as Windows asks it (KSPROPERTY_PIN_DATAINTERSECTION):
// client ranges against the device's current rate, on both WDM versions, and port class's own
// answer for the bridge pins.
#include "wave_client.h"
#include "wdm_fixture.h"
#include "param_names.h"

namespace j62test {
namespace {

// What a client range varies in these tests. KSDATARANGE_AUDIO has no minimum channel count, and
// the minimum rate is the same in each request, so neither appears here.
struct Range {
    ULONG maxChannels, minBits, maxBits, maxRate;
};

// Status, format and byte count of one request. The last two are zeroed before the call, so after
// a refusal they hold only what the request itself wrote.
struct Result {
    NTSTATUS status;
    PcmFormat format;
    ULONG returned;
};

// Sends one intersection request with a single range and returns the outcome unjudged, so callers
// can expect failures too. outSize is the size claimed for the output buffer: 0 also passes a null
// pointer, which makes it a size query, and a value above sizeof(PcmFormat) would exceed the room
// in Result.
Result Intersect(winsim::portcls::Filter* filter, ULONG pin, const Range& r, ULONG outSize = sizeof(PcmFormat),
                 const GUID& subFormat = KSDATAFORMAT_SUBTYPE_PCM,
                 const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
{
    // The property takes its input as one contiguous block: the pin request, the list header, then
    // the ranges the header counts. The order of the members is therefore part of the request.
    struct {
        KSP_PIN Pin;
        KSMULTIPLE_ITEM List;
        KSDATARANGE_AUDIO Range;
    } request;
    memset(&request, 0, sizeof(request));
    request.Pin.Property.Set = KSPROPSETID_Pin;
    request.Pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    request.Pin.Property.Flags = KSPROPERTY_TYPE_GET;
    request.Pin.PinId = pin;
    // The list size includes its own 8-byte header; with the range's size alone the end of the
    // range would lie outside the list.
    request.List.Size = sizeof(request.List) + sizeof(request.Range);
    request.List.Count = 1;
    request.Range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    request.Range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    request.Range.DataRange.SubFormat = subFormat;
    request.Range.DataRange.Specifier = specifier;
    request.Range.MaximumChannels = r.maxChannels;
    request.Range.MinimumBitsPerSample = r.minBits;
    request.Range.MaximumBitsPerSample = r.maxBits;
    // Fixed below both device rates, so the lower bound is not what refuses a range. In the row
    // with a maximum rate of 0 it lies above the maximum, and an answer is still expected.
    request.Range.MinimumSampleFrequency = 8000;
    request.Range.MaximumSampleFrequency = r.maxRate;
    Result result;
    memset(&result.format, 0, sizeof(result.format));
    result.returned = 0;
    result.status = winsim::portcls::KsProperty(filter, &request, sizeof(request), outSize ? &result.format : nullptr,
                                                outSize, &result.returned);
    return result;
}

// One row: the range sent to a pin under one WDM version and the answer expected. The rate is left
// out because it comes from the test parameter.
struct Case {
    ULONG pin;
    Range range;
    bool vista;
    NTSTATUS status;
    ULONG channels, mask; // for STATUS_SUCCESS
};

// The device is brought to the rate of the case by a stream opened at it (its SetFormat switches
// the device while nothing streams).
class IntersectionTest : public WdmTest, public testing::WithParamInterface<uint32_t> {
protected:
    // The stream is opened on QVD_Wave2 and the rate read back through QVD_Wave1, which shows that
    // the filters share one device rate. The stream is closed first, so the tests query an idle
    // device that has kept the rate.
    void SetUp() override
    {
        WdmTest::SetUp();
        AsClient([&] {
            j62sim::WaveClient wave;
            ASSERT_EQ(STATUS_SUCCESS, wave.Open(L"QVD_Wave2", false, {2, GetParam(), 16}));
            wave.Close();
            winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(L"QVD_Wave1");
            ASSERT_EQ(GetParam(), j62sim::DeviceRate(filter));
            winsim::portcls::CloseFilter(filter);
        });
    }
};

// The maximum channel count acts as the count wanted, not as a limit: on the newer version 5
// matches nothing instead of falling back to 4. The bit range must be exactly 16 to 16, so 8 to 16
// fails although it contains 16. The maximum rate does not bound the answer either: with the
// device at 48000 a range ending at 44100 still gets 48000, while 96000 is refused.
TEST_P(IntersectionTest, ClientRangesGiveTheDevicesRateAndTheirChannels)
{
    const Case cases[] = {
        {0, {6, 16, 16, 48000}, true, STATUS_SUCCESS, 6, 0x3F},
        {0, {6, 16, 16, 44100}, true, STATUS_SUCCESS, 6, 0x3F}, // 44100 asked, the device's rate answered
        {0, {6, 16, 16, 0}, true, STATUS_SUCCESS, 6, 0x3F},
        {0, {2, 16, 16, 48000}, true, STATUS_SUCCESS, 2, 0x3},
        {0, {4, 16, 16, 48000}, true, STATUS_SUCCESS, 4, 0x33},
        {0, {5, 16, 16, 48000}, true, STATUS_NO_MATCH, 0, 0},
        {0, {5, 16, 16, 48000}, false, STATUS_SUCCESS, 2, 0x3}, // before 6.0: the configured 2 channels
        {0, {6, 16, 16, 48000}, false, STATUS_SUCCESS, 2, 0x3},
        {0, {6, 8, 16, 48000}, true, STATUS_NO_MATCH, 0, 0},
        {0, {6, 16, 24, 48000}, true, STATUS_NO_MATCH, 0, 0},
        {0, {8, 16, 16, 48000}, true, STATUS_NO_MATCH, 0, 0},
        {0, {1, 16, 16, 48000}, true, STATUS_NO_MATCH, 0, 0},
        {0, {6, 16, 16, 96000}, true, STATUS_NO_MATCH, 0, 0},
        {2, {6, 16, 16, 48000}, true, STATUS_SUCCESS, 2, 0x3}, // capture: always 2
        {2, {6, 16, 16, 48000}, false, STATUS_SUCCESS, 2, 0x3},
    };
    const uint32_t rate = GetParam();
    for (const Case& c : cases) {
        // Set for each row before the filter is opened, because the row before may have left the
        // other version in place.
        winsim::SetWdmVersion(c.vista ? 10 : 5, c.vista ? 0 : 0x20);
        AsClient([&] {
            winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(L"QVD_Wave1");
            Result r = Intersect(filter, c.pin, c.range);
            std::string what = "pin " + std::to_string(c.pin) + " max " + std::to_string(c.range.maxChannels) + " ch " +
                               std::to_string(c.range.minBits) + "-" + std::to_string(c.range.maxBits) + " bits " +
                               std::to_string(c.range.maxRate) + " Hz" + (c.vista ? "" : " (WDM 1.20)");
            EXPECT_EQ(c.status, r.status) << what;
            // The format is compared only when success was both expected and returned; otherwise
            // the status check above already reports the row, and a zeroed format would add a
            // failure for each field.
            if (c.status == STATUS_SUCCESS && r.status == STATUS_SUCCESS) {
                // 104 bytes are the 64 of KSDATAFORMAT plus the 40 of WAVEFORMATEXTENSIBLE.
                EXPECT_EQ(104u, r.returned) << what;
                EXPECT_EQ(104u, r.format.DataFormat.FormatSize) << what;
                EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, r.format.Wave.Format.wFormatTag) << what;
                EXPECT_EQ(c.channels, r.format.Wave.Format.nChannels) << what;
                // The mask has one bit for each channel: 0x3 is front left and right, 0x33 adds
                // the back pair, and 0x3F is the six channels of 5.1.
                EXPECT_EQ(c.mask, r.format.Wave.dwChannelMask) << what;
                EXPECT_EQ(rate, r.format.Wave.Format.nSamplesPerSec) << what;
                EXPECT_EQ(16, r.format.Wave.Format.wBitsPerSample) << what;
                // Two bytes per sample: 6 channels give a block of 12 bytes, and at 48000 Hz
                // 576000 bytes per second.
                EXPECT_EQ(2 * c.channels, r.format.Wave.Format.nBlockAlign) << what;
                EXPECT_EQ(2 * c.channels * rate, r.format.Wave.Format.nAvgBytesPerSec) << what;
                // The extension's size is the 40 bytes of WAVEFORMATEXTENSIBLE less the 18 of
                // WAVEFORMATEX.
                EXPECT_EQ(22, r.format.Wave.Format.cbSize) << what;
                EXPECT_EQ(KSDATAFORMAT_SUBTYPE_PCM, r.format.Wave.SubFormat) << what;
            }
            winsim::portcls::CloseFilter(filter);
        });
    }
}

TEST_P(IntersectionTest, SizeQueriesAndBridgePins)
{
    AsClient([&] {
        winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(L"QVD_Wave1");
        // A size query fails with a warning status but still reports the bytes needed, which is
        // how a caller learns what to allocate.
        Result r = Intersect(filter, 0, {2, 16, 16, 48000}, 0);
        EXPECT_EQ(STATUS_BUFFER_OVERFLOW, r.status);
        EXPECT_EQ(104u, r.returned);
        // Four bytes short of the format: a buffer that is present but too small gets an error
        // status, unlike the size query.
        r = Intersect(filter, 0, {2, 16, 16, 48000}, 100);
        EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, r.status);

        // A bridge pin (analog) has no PCM range: the PCM client range matches nothing.
        r = Intersect(filter, 1, {2, 16, 16, 48000});
        EXPECT_EQ(STATUS_NO_MATCH, r.status);
        winsim::portcls::CloseFilter(filter);
    });
}

// A user-mode caller's analog range as large as an audio range, with audio fields that would
// pass the PCM checks: the bridge pins' own 64-byte range is never read as an audio range, and
// port class answers with the pin's analog format.
TEST_P(IntersectionTest, AnAnalogRangeOfAudioRangeSizeOnABridgePinGetsTheAnalogFormat)
{
    AsClient([&] {
        winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(L"QVD_Wave1");
        for (ULONG pin : {1u, 3u}) {
            // FormatSize 80, the size of an audio range.
            Result r = Intersect(filter, pin, {2, 16, 16, 48000}, sizeof(PcmFormat), KSDATAFORMAT_SUBTYPE_ANALOG,
                                 KSDATAFORMAT_SPECIFIER_NONE);
            EXPECT_EQ(STATUS_SUCCESS, r.status) << "pin " << pin;
            // Only the 64-byte KSDATAFORMAT comes back, with no wave format behind it. A larger
            // count would mean that the pin had answered as if for PCM.
            ASSERT_EQ(sizeof(KSDATAFORMAT), r.returned) << "pin " << pin;
            EXPECT_EQ(KSDATAFORMAT_SUBTYPE_ANALOG, r.format.DataFormat.SubFormat) << "pin " << pin;
            EXPECT_EQ(KSDATAFORMAT_SPECIFIER_NONE, r.format.DataFormat.Specifier) << "pin " << pin;
        }
        winsim::portcls::CloseFilter(filter);
    });
}

// Both rates are needed to show that the answer follows the device: at either one alone, a fixed
// rate in the answer would pass.
INSTANTIATE_TEST_SUITE_P(Rates, IntersectionTest, testing::Values(44100u, 48000u), j62test::ReadableName());

} // namespace
} // namespace j62test
