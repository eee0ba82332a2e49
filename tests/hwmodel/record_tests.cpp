// The model's bounded records at and past their limit: what is kept, what is counted as dropped,
// and that totals and checksums cover everything, whichever way the entries arrive.
#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>

#include "bounded_record.h"
#include "model_helpers.h"

namespace hwmodel::test {
namespace {

// Describes one run of the record test. A limit of 0 means unbounded, and the sizes in appends are
// fed in order with the record checked after each call, so a wrong intermediate state is caught as
// well as a wrong final one.
struct RecordCase {
    const char* name;
    uint64_t limit;
    std::vector<size_t> appends; // entries per call; 1 goes through push_back
    bool eraseFront;             // the former way: between limit and 2 * limit kept
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of a raw byte dump.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordAtItsLimit : public ::testing::TestWithParam<RecordCase> {
protected:
    // The switch is set without naming a record, so it outlives the test. Resetting it here works
    // even when a fatal ASSERT leaves the body early; otherwise later tests would inherit the
    // erasing mode.
    void TearDown() override { SetEraseFrontRecords(false); }
};

TEST_P(RecordAtItsLimit, KeepsTheNewestEntriesAndCountsTheRest) {
    const RecordCase& c = GetParam();
    // Has to come before the record is constructed, because the check after the loop expects a
    // record made in the mode set here.
    SetEraseFrontRecords(c.eraseFront);
    BoundedRecord<uint32_t> record(c.limit);
    std::vector<uint32_t> all;
    bool pastTheLimit = false; // the former way keeps more than the limit between its trims
    for (size_t n : c.appends) {
        std::vector<uint32_t> chunk(n);
        // Numbers each entry by its position in the whole sequence, so a kept value tells which
        // entry it was. After a first call of 5, the next chunk starts at 5.
        std::iota(chunk.begin(), chunk.end(), uint32_t(all.size()));
        if (n == 1)
            record.push_back(chunk[0]);
        else
            record.Append(chunk.data(), n);
        all.insert(all.end(), chunk.begin(), chunk.end());

        const std::vector<uint32_t> kept = record.Items();
        // With limit 10 and calls of 3, 4 and 5, the totals are 3, 7 and 12, so the wanted sizes
        // are 3, 7 and 10.
        const size_t want = c.limit ? std::min<size_t>(all.size(), c.limit) : all.size();
        pastTheLimit = pastTheLimit || (c.limit && kept.size() > c.limit);
        // The erasing mode is held to a range because it trims in batches; the other mode must hit
        // the wanted size exactly after each call.
        if (c.eraseFront) {
            ASSERT_GE(kept.size(), want);
            ASSERT_LE(kept.size(), c.limit ? 2 * c.limit : all.size());
        } else {
            ASSERT_EQ(kept.size(), want) << "after " << all.size() << " entries";
        }
        ASSERT_EQ(record.size(), kept.size());
        ASSERT_EQ(record.Total(), all.size());
        // Computed from the size really kept, not from the wanted one, so the same equation holds
        // in both modes.
        ASSERT_EQ(record.Dropped(), all.size() - kept.size());
        // Compares against the tail of the full sequence. With 12 entries seen and 10 kept, the
        // kept ones must be the values 2 to 11.
        ASSERT_TRUE(std::equal(kept.begin(), kept.end(), all.end() - ptrdiff_t(kept.size())))
            << "the kept entries are the newest, oldest first, after " << all.size();
        std::vector<uint32_t> visited;
        record.ForEach([&](uint32_t v) { visited.push_back(v); });
        ASSERT_EQ(visited, kept);
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(record[i], kept[i]);
        if (!kept.empty()) {
            ASSERT_EQ(record.back(), all.back());
        }
    }
    // An erasing case must exceed its limit at one check or more, and the others at none. A new
    // erasing case therefore needs call sizes that overshoot the limit, or it fails here.
    EXPECT_EQ(pastTheLimit, c.eraseFront) << "the record was made the way the switch said";
    record.clear();
    EXPECT_TRUE(record.empty());
    // Clearing also resets the running total, not just the kept entries.
    EXPECT_EQ(record.Total(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordAtItsLimit,
    ::testing::Values(RecordCase{"Unbounded", 0, {5, 1, 300, 7}, false},
                      RecordCase{"SinglesPastTheLimit", 4, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false},
                      RecordCase{"ChunksThatWrap", 10, {3, 4, 5, 6, 7, 9, 1, 10, 2}, false},
                      RecordCase{"ChunkOfExactlyTheLimit", 8, {8, 8, 3, 8}, false},
                      RecordCase{"ChunkLargerThanTheLimit", 6, {2, 17, 1, 13}, false},
                      RecordCase{"FormerWayErasingTheFront", 10, {3, 4, 5, 6, 7, 9, 1, 10, 2, 25}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Streams `packets` packets of playback (44 or 45 frames each) into a model.
void Play(J62Model& m, uint64_t packets) {
    // Running frame number across packets, so the counter pattern continues over packet borders
    // instead of restarting.
    uint64_t n = 0;
    for (uint64_t f = 0; f < packets; ++f) {
        // Nine packets of 44 and one of 45 make 441 frames per 10 ms, which is 44100 per second.
        const uint32_t frames = f % 10 == 9 ? 45 : 44;
        const std::vector<uint8_t> p =
            PlaybackPacketBytes(frames, 6, [&](uint32_t i, uint32_t c) { return CounterSample(n + i, c); });
        m.IsoOut(kPlaybackEndpoint, p.data(), uint32_t(p.size()), f);
        n += frames;
    }
}

TEST(RecordAtItsLimit, TheModelKeepsItsWindowAndSumsEverythingItSaw) {
    J62Config bounded;
    bounded.recordLimitFrames = 1000; // 22 packets' worth
    bounded.recordLimitEntries = 7;
    J62Config full;
    // Zero switches both limits off, which makes this model the reference holding the complete
    // history.
    full.recordLimitFrames = 0;
    full.recordLimitEntries = 0;
    J62Model a(full), b(bounded);
    for (J62Model* m : {&a, &b}) {
        StartStreaming(*m, 44100);
        for (int i = 0; i < 12; ++i)
            ControlIn(*m, 0x80, 0x00, 0, 0, 2); // GET_STATUS
        Play(*m, 300);
    }
    ASSERT_EQ(b.PlaybackFrames(), a.PlaybackFrames());
    for (uint32_t c = 0; c < 6; ++c) {
        const std::vector<int16_t> all = a.PlaybackSamples(c), kept = b.PlaybackSamples(c);
        // Fatal on purpose: the comparison below relies on 1000 kept samples. The 300 packets
        // carry 13230 frames, so the bounded model has dropped 12230.
        ASSERT_EQ(kept.size(), 1000u) << "channel " << c;
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.end() - 1000)) << "channel " << c;
    }
    EXPECT_EQ(b.PlaybackSamplesDropped(), a.PlaybackFrames() - 1000);
    const std::vector<PlaybackPacket> allPackets = a.PlaybackPackets(), keptPackets = b.PlaybackPackets();
    ASSERT_EQ(keptPackets.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(keptPackets[i].frame, allPackets[allPackets.size() - 7 + i].frame);
    EXPECT_EQ(b.Requests().size(), 7u);
    // Twelve GET_STATUS requests follow the setup, more than the limit of 7, so the setup requests
    // have been pushed out of the log.
    EXPECT_EQ(b.Requests().back().setup.bRequest, 0x00);
    // The total counts dropped requests too: 12 GET_STATUS plus 5 from StartStreaming. Changing
    // the number of requests that helper sends changes this figure.
    EXPECT_EQ(b.Summary().requests, 17u);

    RecordSummary sa = a.Summary(), sb = b.Summary();
    for (uint32_t c = 0; c < 6; ++c) {
        EXPECT_EQ(sb.playbackKept[c], 1000u);
        // The kept count legitimately differs between the models, so it is levelled before the
        // whole summaries are compared. Any other field that differs is a failure.
        sa.playbackKept[c] = sb.playbackKept[c] = 0;
    }
    EXPECT_TRUE(sa == sb) << "totals and checksums do not depend on what is kept";
    EXPECT_EQ(sb.playbackPackets, 300u);
}

} // namespace
} // namespace hwmodel::test
