// The bench itself: the same streaming scenario on two fresh machines gives bit-identical device
// samples, packets with their frame numbers, requests and captures; and bounded recording keeps
// the last seconds of it while its counters and checksums still cover everything.
#include "streaming_fixture.h"

namespace {

using streamtest::StreamingTest;

// Everything one run of the scenario left in the records.
struct Record {
    std::vector<std::vector<int16_t>> played; // per playback channel, as kept
    // Samples dropped from the front of the record. The tests apply this one number to each
    // channel, so a channel's whole length is this plus the size of its kept vector.
    uint64_t playedDropped = 0;
    std::vector<hwmodel::PlaybackPacket> playbackPackets;
    std::vector<hwmodel::CapturePacket> capturePackets;
    std::vector<hwmodel::ControlRecord> requests;
    std::vector<std::vector<int32_t>> captured; // per client capture channel, as kept
    // One checksum per client channel over all that it captured, so these can be compared even
    // when the sample vectors differ in length.
    std::vector<uint64_t> capturedSums;
    uint64_t capturedFrames = 0, capturedDropped = 0;
    hwmodel::RecordSummary summary;
};

// Fills one interleaved block with the counter pattern. The value depends only on the absolute
// frame (first + f) and the channel, so the signal runs on across block borders whatever the block
// size. With 6 channels, frame 2 of channel 3 goes to out[2 * 6 + 3], index 15.
void CounterBlock(uint64_t first, uint32_t frames, uint32_t channels, int16_t* out)
{
    for (uint32_t f = 0; f < frames; f++) {
        for (uint32_t c = 0; c < channels; c++) {
            out[(size_t)f * channels + c] = streamtest::Counter(first + f, c);
        }
    }
}

class BenchDeterminism : public StreamingTest {
protected:
    // Plays the counter on every output and records 4 inputs (the third a loop-back of output 1)
    // for `ms` frames, with the model's and the client's records complete or bounded to `keep`
    // frames (and one entry per 40 of them: a second of packets).
    Record Stream(uint64_t ms, uint64_t keep)
    {
        hwmodel::J62Config config;
        config.inputs = {hwmodel::InputSource::Counter(), hwmodel::InputSource::Sine(12000, 1000.0),
                         hwmodel::InputSource::Loopback(1, 17), hwmodel::InputSource::Counter()};
        config.recordLimitFrames = keep;
        // A keep of 44100 gives 1102 entries, a little over a second at one packet per
        // millisecond. A keep of 0 gives 0 entries too, so a complete run is unbounded in both.
        config.recordLimitEntries = keep / 40;
        EXPECT_TRUE(Plug(config));
        Configure(44100, 256, 5);
        // The four client inputs match the four sources configured above. The output count is read
        // from the engine only after Configure has set it up.
        j62sim::EngineClient& client = AddClient(CLIENT_WDM, engine()->OutChannels, 4);
        client.SetBlockSource(CounterBlock);
        // Set before Start, so the bound holds from the first captured frame.
        client.KeepCaptured(keep);
        client.Start();
        machine().Advance(ms);
        client.Stop();
        // Both runs go on for the same 20 ms after Stop before anything is read, so their records
        // end at the same point of simulated time.
        machine().Advance(20);

        // The results are copied out of the model and the client, because Reboot destroys both
        // while the caller still compares this record.
        Record r;
        for (uint32_t c = 0; c < j62().Layout().outChannels; c++) {
            r.played.push_back(j62().PlaybackSamples(c));
        }
        r.playedDropped = j62().PlaybackSamplesDropped();
        r.playbackPackets = j62().PlaybackPackets();
        r.capturePackets = j62().CapturePackets();
        r.requests = j62().Requests();
        for (uint32_t c = 0; c < 4; c++) {
            r.captured.push_back(client.Captured(c));
            r.capturedSums.push_back(client.CapturedChecksum(c));
        }
        r.capturedFrames = client.CapturedFrames();
        r.capturedDropped = client.CapturedDropped();
        r.summary = j62().Summary();
        return r;
    }

    // A second machine, booted after the first is gone.
    void Reboot()
    {
        // Runs the fixture's own teardown and setup in the middle of a test. The framework tears
        // down once more at the end, which then ends the second machine. References into the first
        // machine or its clients are dead after this call.
        TearDown();
        SetUp();
    }
};

void ExpectSameRequests(const std::vector<hwmodel::ControlRecord>& a, const std::vector<hwmodel::ControlRecord>& b)
{
    // Stops here on unequal lengths, since the loop indexes both vectors by the size of a. An
    // ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(0, memcmp(&a[i].setup, &b[i].setup, sizeof(a[i].setup))) << "request " << i;
        EXPECT_EQ(a[i].data, b[i].data) << "request " << i;
        EXPECT_EQ(a[i].frame, b[i].frame) << "request " << i;
        EXPECT_EQ(a[i].result, b[i].result) << "request " << i;
        EXPECT_EQ(a[i].transferred, b[i].transferred) << "request " << i;
    }
}

TEST_F(BenchDeterminism, TwoFreshMachinesGiveBitIdenticalSamplesPacketsRequestsAndCaptures)
{
    Record first = Stream(700, 0);
    Reboot();
    Record second = Stream(700, 0);

    // 700 ms at 44100 Hz are 30870 frames, so 20000 leaves room for the start of the stream.
    // Without this check two runs that streamed nothing would compare equal.
    ASSERT_GT(first.played[0].size(), 20000u) << "the scenario streamed";
    ASSERT_GT(first.capturedFrames, 20000u);
    EXPECT_EQ(first.played, second.played);
    ASSERT_EQ(first.playbackPackets.size(), second.playbackPackets.size());
    for (size_t i = 0; i < first.playbackPackets.size(); i++) {
        const auto &a = first.playbackPackets[i], &b = second.playbackPackets[i];
        EXPECT_TRUE(a.frame == b.frame && a.length == b.length && a.frames == b.frames && a.channels == b.channels)
            << "playback packet " << i << " at frame " << a.frame << " / " << b.frame;
    }
    ASSERT_EQ(first.capturePackets.size(), second.capturePackets.size());
    for (size_t i = 0; i < first.capturePackets.size(); i++) {
        const auto &a = first.capturePackets[i], &b = second.capturePackets[i];
        EXPECT_TRUE(a.frame == b.frame && a.frames == b.frames && a.firstFrame == b.firstFrame && a.failed == b.failed)
            << "capture packet " << i << " at frame " << a.frame << " / " << b.frame;
    }
    ExpectSameRequests(first.requests, second.requests);
    EXPECT_EQ(first.captured, second.captured);
    EXPECT_EQ(first.capturedSums, second.capturedSums);
    EXPECT_TRUE(first.summary == second.summary);
}

TEST_F(BenchDeterminism, BoundedRecordsKeepTheLastSecondsAndSumEverything)
{
    // Windows of one second and five seconds of streaming, so that every record drops.
    const uint64_t keep = 44100, ms = 5000;
    // The complete run is the reference: 5 seconds are about 220500 frames, five times the window.
    Record full = Stream(ms, 0);
    Reboot();
    Record bounded = Stream(ms, keep);

    EXPECT_EQ(0u, full.playedDropped);
    ASSERT_GT(bounded.playedDropped, 0u);
    for (size_t c = 0; c < full.played.size(); c++) {
        const std::vector<int16_t>& all = full.played[c];
        const std::vector<int16_t>& kept = bounded.played[c];
        ASSERT_GE(kept.size(), keep) << "at least the window is kept";
        ASSERT_LE(kept.size(), 2 * keep) << "at most twice the window";
        // Dropped and kept samples have to add up to the complete run. This also guards the next
        // line, where all.end() minus the kept size must not reach before the beginning.
        ASSERT_EQ(all.size(), bounded.playedDropped + kept.size());
        // The kept samples have to be the tail of the complete run, not just any stretch of the
        // right length.
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.end() - (ptrdiff_t)kept.size())) << "channel " << c;
    }
    ASSERT_GT(bounded.capturedDropped, 0u);
    EXPECT_EQ(full.capturedFrames, bounded.capturedFrames);
    for (size_t c = 0; c < full.captured.size(); c++) {
        const std::vector<int32_t>& all = full.captured[c];
        const std::vector<int32_t>& kept = bounded.captured[c];
        ASSERT_EQ(all.size(), bounded.capturedDropped + kept.size());
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.end() - (ptrdiff_t)kept.size())) << "channel " << c;
    }
    EXPECT_EQ(full.capturedSums, bounded.capturedSums) << "the checksums cover the dropped samples";
    EXPECT_LT(bounded.playbackPackets.size(), full.playbackPackets.size());
    // Lines up the ends of both lists, so the kept packets are compared with the last ones of the
    // complete run.
    EXPECT_TRUE(std::equal(bounded.playbackPackets.begin(), bounded.playbackPackets.end(),
                           full.playbackPackets.end() - (ptrdiff_t)bounded.playbackPackets.size(),
                           [](const hwmodel::PlaybackPacket& a, const hwmodel::PlaybackPacket& b) {
                               return a.frame == b.frame && a.length == b.length;
                           }));
    // Works on copies and clears playbackKept, the one part expected to differ between the two
    // limits. Any other field of the summary that changed with the limit fails the comparison.
    hwmodel::RecordSummary a = full.summary, b = bounded.summary;
    for (auto& kept : a.playbackKept) kept = 0;
    for (auto& kept : b.playbackKept) kept = 0;
    EXPECT_TRUE(a == b) << "counters and checksums do not depend on what is kept";
    // Only the complete run still has each packet in its list, so only there can the counter be
    // checked against the list's size.
    EXPECT_EQ(full.summary.playbackPackets, full.playbackPackets.size());
}

} // namespace
