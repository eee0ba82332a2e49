// Isochronous endpoints: capture packet geometry and generators, playback recording and its
// checks, loopback, injected packet errors, and the counter-pattern checker.
#include <gtest/gtest.h>

#include <cmath>

#include "model_helpers.h"
#include "param_names.h"

namespace hwmodel {
namespace {

using namespace hwmodel::test;

// Frames due in one bus frame, as the difference of two rounded-down running totals, so rounding
// errors do not build up. At 44100, frames 0 to 8 give 44 each and frame 9 gives 441 - 396 = 45.
uint32_t DeviceFrames(uint64_t frame, uint32_t rate) {
    return uint32_t((frame + 1) * rate / 1000 - frame * rate / 1000);
}

// Captures bus frames [from, to) and returns input c's samples.
std::vector<int16_t> CaptureChannel(J62Model& m, uint64_t from, uint64_t to, uint32_t c,
                                    uint32_t channels = 4) {
    // Packets are interleaved, so input c starts at index c and repeats every `channels` samples.
    // An empty packet adds nothing, which means a loss shows up as a jump in the counter and not
    // as silence.
    std::vector<int16_t> out;
    for (uint64_t f = from; f < to; ++f) {
        const std::vector<int16_t> s = CaptureSamples(m, f);
        for (size_t i = c; i < s.size(); i += channels)
            out.push_back(s[i]);
    }
    return out;
}

class CaptureRate : public ::testing::TestWithParam<uint32_t> {};

// Captures 1000 consecutive bus frames and checks the rate per packet, per 10 ms and per second,
// then against the model's own counters.
TEST_P(CaptureRate, OneSecondHoldsExactlyTheRateInPacketsOfThePlausibleSize) {
    const uint32_t rate = GetParam();
    J62Model m;
    StartStreaming(m, rate);
    uint64_t frames = 0;
    // Starts at bus frame 5000, so the zero skipped frames expected at the end also show that the
    // time before the first packet is not counted as lost.
    for (uint64_t f = 5000; f < 6000; f += 10) {
        uint32_t window = 0;
        for (uint64_t k = f; k < f + 10; ++k) {
            const size_t n = CaptureSamples(m, k).size() / 4;
            // At 48000 this alone would let 49 through, but the window check below requires 480 in
            // ten packets, which leaves 48 for each.
            EXPECT_TRUE(n == rate / 1000 || n == rate / 1000 + 1) << n;
            window += uint32_t(n);
        }
        EXPECT_EQ(window, rate / 100) << "every 10 ms carries rate/100 frames";
        frames += window;
    }
    EXPECT_EQ(frames, rate);
    EXPECT_EQ(m.CaptureFrames(), rate);
    EXPECT_EQ(m.SkippedCaptureFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureRate, ::testing::Values(44100u, 48000u), j62test::ReadableName());

TEST(Capture, CounterPatternRunsFromZeroOnEveryInputWithoutGaps) {
    J62Model m;
    StartStreaming(m, 44100);
    std::vector<int16_t> all;
    for (uint64_t f = 100; f < 400; ++f) {
        const std::vector<int16_t> s = CaptureSamples(m, f);
        all.insert(all.end(), s.begin(), s.end());
    }
    for (uint32_t c = 0; c < 4; ++c) {
        const CounterRun run = FindCounterRun(all, 4, c);
        EXPECT_TRUE(run.Clean()) << c;
        EXPECT_EQ(run.start, 0u);
        EXPECT_EQ(run.channel, c);
        EXPECT_EQ(run.firstStep, 0u);
        // 300 packets at 44.1 frames on average make 13230. Multiplying before dividing keeps the
        // integer arithmetic exact.
        EXPECT_EQ(run.length, 300u * 441 / 10);
    }
    // Index 4 * 5 + 2 is frame 5 of input 2 in the interleaved data.
    EXPECT_EQ(all[4 * 5 + 2], CounterSample(5, 2));
}

// First reads at setting 0, which must give no samples and leave a violation, then streams, stops
// and streams again to see where the counter resumes.
TEST(Capture, NothingFlowsAtZeroBandwidthAndTheStreamRestartsAtOne) {
    J62Model m;
    SetConfiguration(m);
    EXPECT_TRUE(CaptureSamples(m, 10).empty());
    ASSERT_FALSE(m.Violations().empty());
    EXPECT_EQ(m.Violations()[0].kind, StreamViolationKind::NotStreaming);

    SetInterface(m, kCaptureInterface, 1);
    // Moves the counter on from zero; without this the restart below would prove nothing.
    CaptureChannel(m, 11, 20, 0);
    SetInterface(m, kCaptureInterface, 0);
    SetInterface(m, kCaptureInterface, 1);
    const CounterRun run = FindCounterRun(CaptureChannel(m, 30, 40, 0));
    EXPECT_TRUE(run.Clean());
    EXPECT_EQ(run.firstStep, 0u) << "a new stream starts the count again";
}

// The generator follows bus time rather than delivered packets. Skipping frames 10 and 11 at 48
// frames each loses 96, and the counter jumps at index 480, right after the ten packets received.
TEST(Capture, BusFramesWithoutPacketLoseTheirFrames) {
    J62Model m;
    StartStreaming(m, 48000);
    std::vector<int16_t> s = CaptureChannel(m, 0, 10, 1);
    const std::vector<int16_t> later = CaptureChannel(m, 12, 20, 1); // frames 10 and 11 skipped
    s.insert(s.end(), later.begin(), later.end());
    const CounterRun run = FindCounterRun(s);
    EXPECT_EQ(run.gaps, 1u);
    EXPECT_EQ(run.firstBreak, 480u);
    EXPECT_EQ(m.SkippedCaptureFrames(), 96u);
}

TEST(Capture, PacketLargerThanTheHostBufferIsAnErrorAndRecorded) {
    J62Model m;
    StartStreaming(m, 48000);
    UsbResult r;
    // The host buffer of 100 is too small for a packet of 48 frames, which takes 48 * 4 * 2 = 384
    // bytes.
    EXPECT_TRUE(CaptureSamples(m, 0, &r, 100).empty());
    EXPECT_EQ(r, UsbResult::Error);
    ASSERT_EQ(m.Violations().size(), 1u);
    EXPECT_EQ(m.Violations()[0].kind, StreamViolationKind::CaptureBufferTooSmall);
}

TEST(Capture, SineHasItsAmplitudeAndPeriod) {
    J62Config cfg;
    // Input 0 gets the sine and input 1 silence, so one model covers both generators.
    cfg.inputs = {InputSource::Sine(10000, 1000.0), InputSource::Silence()};
    J62Model m(cfg);
    StartStreaming(m, 48000);
    const std::vector<int16_t> sine = CaptureChannel(m, 0, 2, 0);
    ASSERT_EQ(sine.size(), 96u);
    EXPECT_EQ(sine[0], 0);
    // 1000 Hz at 48000 has a period of 48 samples: the peak falls at 12, the trough at 36 and the
    // next peak at 48 + 12 = 60.
    EXPECT_EQ(sine[12], 10000); // quarter period of 48 samples
    EXPECT_EQ(sine[36], -10000);
    EXPECT_EQ(sine[60], 10000);
    // Goes on with bus frames 2 and 3, because frames 0 and 1 have already been captured from this
    // model.
    for (int16_t v : CaptureChannel(m, 2, 4, 1))
        EXPECT_EQ(v, 0);
}

struct IsoFaultCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*inject)(J62Model&);
    std::vector<uint64_t> failedFrames; // among bus frames 0..19
};

class CapturePacketErrors : public ::testing::TestWithParam<IsoFaultCase> {};

// Injects the fault once streaming has started, then polls 20 bus frames and collects both the
// failed frame numbers and the samples that got through.
TEST_P(CapturePacketErrors, FailedPacketsAnswerErrorAndTheirFramesAreLost) {
    const IsoFaultCase& c = GetParam();
    J62Model m;
    StartStreaming(m, 48000);
    c.inject(m);
    std::vector<uint64_t> failed;
    std::vector<int16_t> ch0;
    for (uint64_t f = 0; f < 20; ++f) {
        UsbResult r;
        const std::vector<int16_t> s = CaptureSamples(m, f, &r);
        if (r == UsbResult::Error) {
            failed.push_back(f);
            EXPECT_TRUE(s.empty());
        }
        for (size_t i = 0; i < s.size(); i += 4)
            ch0.push_back(s[i]);
    }
    EXPECT_EQ(failed, c.failedFrames);
    EXPECT_EQ(m.IsoErrorsInjected(kCaptureEndpoint), c.failedFrames.size());
    // At 48000 each surviving packet brings 48 frames, so one failure leaves 19 * 48 = 912
    // samples.
    EXPECT_EQ(ch0.size(), (20 - c.failedFrames.size()) * 48);
    // A lower bound, since gaps and failures need not match in number: three failures in a row
    // make one gap, and a failure in the last frame, 19, has no later sample to reveal it.
    EXPECT_GE(FindCounterRun(ch0).gaps, 1u);
}

// Counting starts with the first packet, so every fifth means bus frames 4, 9, 14 and 19. The
// frame window excludes its end: 7 to 10 fails 7, 8 and 9.
INSTANTIATE_TEST_SUITE_P(
    Faults, CapturePacketErrors,
    ::testing::Values(
        IsoFaultCase{"OnePacket", [](J62Model& m) { m.FailIsoPacket(kCaptureEndpoint, 3); }, {3}},
        IsoFaultCase{"EveryFifth", [](J62Model& m) { m.FailIsoEveryNth(kCaptureEndpoint, 5); }, {4, 9, 14, 19}},
        IsoFaultCase{"FrameWindow", [](J62Model& m) { m.FailIsoFrames(kCaptureEndpoint, 7, 10); }, {7, 8, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

// Plays a counter pattern with its own mark per channel, so swapped channels, lost frames and
// reordered frames would each show in the recording.
TEST(Playback, RecordsEveryChannelInOrderWithItsPacketLengths) {
    J62Model m;
    StartStreaming(m, 44100);
    uint64_t n = 0;
    for (uint64_t f = 0; f < 20; ++f) {
        const uint32_t frames = DeviceFrames(f, 44100);
        const std::vector<uint8_t> p =
            PlaybackPacketBytes(frames, 6, [&](uint32_t i, uint32_t c) { return CounterSample(n + i, c); });
        EXPECT_EQ(m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), f), UsbResult::Ok);
        n += frames;
    }
    EXPECT_TRUE(m.Violations().empty());
    // 20 bus frames at 44.1 frames on average.
    EXPECT_EQ(m.PlaybackFrames(), 882u);
    for (uint32_t c = 0; c < 6; ++c) {
        const std::vector<int16_t> s = m.PlaybackSamples(c);
        ASSERT_EQ(s.size(), 882u);
        const CounterRun run = FindCounterRun(s);
        EXPECT_TRUE(run.Clean());
        // The channel is decoded from the samples themselves, which proves the de-interleaving and
        // not just the count.
        EXPECT_EQ(run.channel, c);
    }
    const std::vector<PlaybackPacket> packets = m.PlaybackPackets();
    ASSERT_EQ(packets.size(), 20u);
    EXPECT_EQ(packets[9].frames, 45u);
    // A frame of six 16-bit channels is 12 bytes, so 45 frames are 540 bytes.
    EXPECT_EQ(packets[9].length, 45u * 12);
    EXPECT_EQ(packets[0].length, 44u * 12);
    EXPECT_EQ(packets[3].frame, 3u);
}

// The packet has 48 * 4 * 2 = 384 bytes. Split into six channels it would look like 32 frames, so
// the 48 expected on channel 3 depend on the model using the rate's channel count.
TEST(Playback, At48kFramesHoldFourChannels) {
    J62Model m;
    StartStreaming(m, 48000);
    const std::vector<uint8_t> p = PlaybackPacketBytes(48, 4, [](uint32_t i, uint32_t c) { return CounterSample(i, c); });
    m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), 1);
    EXPECT_TRUE(m.Violations().empty());
    EXPECT_EQ(m.PlaybackSamples(3).size(), 48u);
    EXPECT_TRUE(m.PlaybackSamples(4).empty());
    EXPECT_EQ(m.PlaybackPackets()[0].channels, 4u);
}

struct ViolationCase {
    const char* name;
    uint32_t rate;
    uint32_t length;
    // Expected in the order the model reports them; the comparison is not sorted.
    std::vector<StreamViolationKind> kinds;
};

class PlaybackViolations : public ::testing::TestWithParam<ViolationCase> {};

TEST_P(PlaybackViolations, ImplausiblePacketIsRecordedNotRefused) {
    const ViolationCase& c = GetParam();
    J62Model m;
    StartStreaming(m, c.rate);
    // Just the length matters here, so the content is an arbitrary fill.
    std::vector<uint8_t> p(c.length, 0x11);
    // A bad packet is still answered with Ok; the violation list is where the problem becomes
    // visible.
    EXPECT_EQ(m.IsoOut(kPlaybackEndpoint, p.data(), c.length, 7), UsbResult::Ok);
    std::vector<StreamViolationKind> kinds;
    for (const StreamViolation& v : m.Violations()) {
        kinds.push_back(v.kind);
        EXPECT_EQ(v.frame, 7u);
        EXPECT_EQ(v.length, c.length);
        EXPECT_EQ(v.endpoint, kPlaybackEndpoint);
    }
    EXPECT_EQ(kinds, c.kinds);
}

using K = StreamViolationKind;
// 48 * 12 bytes at 48000 are 72 four-channel frames, hence the wrong count. 44 * 12 + 5 bytes hold
// a plausible 44 whole frames, so just the remainder is reported. 576 bytes stay within the
// maximum packet size and 612 do not, and the latter is reported for both size and count.
INSTANTIATE_TEST_SUITE_P(
    Packets, PlaybackViolations,
    ::testing::Values(ViolationCase{"Frames44", 44100, 44 * 12, {}},
                      ViolationCase{"Frames45", 44100, 45 * 12, {}},
                      ViolationCase{"Frames48At48k", 48000, 48 * 8, {}},
                      ViolationCase{"Frames43", 44100, 43 * 12, {K::FrameCount}},
                      ViolationCase{"Frames46", 44100, 46 * 12, {K::FrameCount}},
                      ViolationCase{"Frames48At44k", 44100, 48 * 12, {K::FrameCount}},
                      ViolationCase{"Frames47At48k", 48000, 47 * 8, {K::FrameCount}},
                      ViolationCase{"SixChannelsAt48k", 48000, 48 * 12, {K::FrameCount}},
                      ViolationCase{"Empty", 44100, 0, {K::FrameCount}},
                      ViolationCase{"PartialFrame", 44100, 44 * 12 + 5, {K::PartialFrame}},
                      ViolationCase{"OverMaxPacket", 44100, 51 * 12, {K::OverMaxPacket, K::FrameCount}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Playback, PacketsOutsideStreamingOrTwicePerFrameAreViolations) {
    J62Model m;
    SetConfiguration(m);
    std::vector<uint8_t> p(44 * 12);
    m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), 1);
    SetInterface(m, kPlaybackInterface, 1);
    m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), 2);
    m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), 2);
    const std::vector<StreamViolation> v = m.Violations();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].kind, K::NotStreaming);
    EXPECT_EQ(v[1].kind, K::SecondPacketInFrame);
    // Two packets of 44 frames from bus frame 2; the packet sent at setting 0 is not recorded.
    EXPECT_EQ(m.PlaybackFrames(), 88u) << "the doubled packet is still recorded";
}

// The error is tied to bus frame 1, so the packet in frame 0 passes and its 48 frames are all that
// is recorded.
TEST(Playback, FailedPacketIsLost) {
    J62Model m;
    StartStreaming(m, 48000);
    m.FailIsoPacket(kPlaybackEndpoint, 1);
    std::vector<uint8_t> p(48 * 8);
    EXPECT_EQ(m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), 0), UsbResult::Ok);
    EXPECT_EQ(m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), 1), UsbResult::Error);
    EXPECT_EQ(m.PlaybackFrames(), 48u);
}

// Loopback: an input carries a playback channel, D frames of silence ahead of it.
struct LoopCase {
    const char* name;
    bool outFirst;    // in each bus frame the OUT packet comes before the IN packet
    uint32_t offset;  // capture position of the first played frame
};

class Loopback : public ::testing::TestWithParam<LoopCase> {};

// Plays and captures in the same bus frames, then compares input 0 with the recording of playback
// channel 1, shifted by the expected offset. Both directions carry the same number of frames per
// bus frame, so the shift stays constant.
TEST_P(Loopback, InputCarriesTheOutputDelayedByTheConfiguredFrames) {
    const LoopCase& c = GetParam();
    constexpr uint32_t kDelay = 100;
    J62Config cfg;
    // Configures input 0 alone; input 1 is collected separately to show that its counter runs on
    // undisturbed.
    cfg.inputs = {InputSource::Loopback(1, kDelay)};
    J62Model m(cfg);
    StartStreaming(m, 44100);
    uint64_t n = 0;
    std::vector<int16_t> looped, counter;
    for (uint64_t f = 0; f < 50; ++f) {
        const uint32_t frames = DeviceFrames(f, 44100);
        const std::vector<uint8_t> p =
            PlaybackPacketBytes(frames, 6, [&](uint32_t i, uint32_t ch) { return CounterSample(n + i, ch); });
        n += frames;
        if (c.outFirst)
            m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), f);
        const std::vector<int16_t> s = CaptureSamples(m, f);
        for (size_t i = 0; i < s.size(); i += 4) {
            looped.push_back(s[i]);
            counter.push_back(s[i + 1]);
        }
        if (!c.outFirst)
            m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), f);
    }
    const std::vector<int16_t> played = m.PlaybackSamples(1);
    // Makes sure some looped samples remain after the silence; otherwise the second comparison
    // would pass without comparing anything.
    ASSERT_GT(looped.size(), c.offset);
    for (size_t i = 0; i < c.offset; ++i)
        ASSERT_EQ(looped[i], 0) << i;
    for (size_t i = c.offset; i < looped.size(); ++i)
        ASSERT_EQ(looped[i], played[i - c.offset]) << i;
    EXPECT_TRUE(FindCounterRun(counter).Clean()) << "the other inputs keep their generators";
    EXPECT_EQ(m.LoopbackUnderruns(), 0u);
}

// When capture comes first, the 44 frames of bus frame 0 leave before anything has been played, so
// the first played frame appears at 100 + 44 = 144.
INSTANTIATE_TEST_SUITE_P(Order, Loopback,
                         ::testing::Values(LoopCase{"OutBeforeIn", true, 100},
                                           LoopCase{"InBeforeOut", false, 100 + 44}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loopback, StaysSilentWhileNothingPlays) {
    J62Config cfg;
    cfg.inputs = {InputSource::Loopback(0, 10)};
    J62Model m(cfg);
    StartStreaming(m, 48000);
    for (int16_t v : CaptureChannel(m, 0, 20, 0))
        EXPECT_EQ(v, 0);
    // Silence because nothing was played is not an underrun.
    EXPECT_EQ(m.LoopbackUnderruns(), 0u);
}

struct CheckerCase {
    const char* name;
    std::vector<int16_t> samples;
    // Positions are indices into samples, and firstBreak is npos when the run has no break.
    size_t start, gaps, repeats, invalid, wrongChannel, firstBreak;
};

std::vector<int16_t> Counter(uint32_t c, std::initializer_list<uint64_t> ns) {
    std::vector<int16_t> v;
    for (uint64_t n : ns)
        v.push_back(CounterSample(n, c));
    return v;
}

// The fold over the comma operator appends the parts from left to right, so the result keeps the
// argument order.
template <typename... V>
std::vector<int16_t> Join(V... parts) {
    std::vector<int16_t> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

constexpr size_t npos = CounterRun::npos;

class CounterChecker : public ::testing::TestWithParam<CheckerCase> {};

// Stops if no run was found, since the remaining fields describe a run.
TEST_P(CounterChecker, TellsWhereTheRunStartsAndHowItBreaks) {
    const CheckerCase& c = GetParam();
    const CounterRun run = FindCounterRun(c.samples);
    ASSERT_TRUE(run.found);
    EXPECT_EQ(run.start, c.start);
    EXPECT_EQ(run.gaps, c.gaps);
    EXPECT_EQ(run.repeats, c.repeats);
    EXPECT_EQ(run.invalid, c.invalid);
    EXPECT_EQ(run.wrongChannel, c.wrongChannel);
    EXPECT_EQ(run.firstBreak, c.firstBreak);
}

// Stepping back counts as a repeat, not a gap: in Repeat, the second 1 at index 3 is the break. In
// Dropout and OtherChannel the bad sample takes the place of step 2, so going on with 3, or ending
// there, adds no gap. LeadingSilence shows that a run may begin at a step other than 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CounterChecker,
    ::testing::Values(
        CheckerCase{"Clean", Counter(3, {0, 1, 2, 3}), 0, 0, 0, 0, 0, npos},
        CheckerCase{"LeadingSilence", Join(std::vector<int16_t>{0, 0}, Counter(1, {7, 8})), 2, 0, 0, 0, 0, npos},
        CheckerCase{"WrapsAtThePeriod", Counter(0, {4093, 4094, 4095, 4096}), 0, 0, 0, 0, 0, npos},
        CheckerCase{"Gap", Counter(0, {0, 1, 5, 6}), 0, 1, 0, 0, 0, 2},
        CheckerCase{"Repeat", Counter(2, {0, 1, 2, 1, 2, 3}), 0, 0, 1, 0, 0, 3},
        CheckerCase{"SameFrameTwice", Counter(2, {0, 1, 1, 2}), 0, 0, 1, 0, 0, 2},
        CheckerCase{"Dropout", Join(Counter(0, {0, 1}), std::vector<int16_t>{0}, Counter(0, {3})), 0, 0, 0, 1, 0, 2},
        CheckerCase{"OtherChannel", Join(Counter(0, {0, 1}), Counter(1, {2})), 0, 0, 0, 0, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CounterChecker, ReadsClientContainersAndInterleavedData) {
    std::vector<int32_t> words;
    for (uint64_t n = 0; n < 10; ++n)
        for (uint32_t c = 0; c < 2; ++c)
            words.push_back(int32_t(uint32_t(uint16_t(CounterSample(n + 20, c))) << 16));
    // Two interleaved channels, of which channel 1 is checked; its run begins at step 20, as
    // generated above.
    const CounterRun run = FindCounterRun32(words, 2, 1);
    EXPECT_TRUE(run.Clean());
    EXPECT_EQ(run.channel, 1u);
    EXPECT_EQ(run.firstStep, 20u);
    EXPECT_EQ(run.length, 10u);
    // All-zero data holds no counter at all, so it must be reported as not found rather than as a
    // run.
    EXPECT_FALSE(FindCounterRun(std::vector<int16_t>(8, 0)).found);
}

} // namespace
} // namespace hwmodel
