// The routing table as the patch-cable editor keeps it: cables made and removed, and tables
// from elsewhere (another program, a damaged registry value) that name jacks which do not exist
// or whose counts disagree with their cables. The blob is a heap object of exactly its size, so
// a write past the table is caught by the address sanitizer or by the comparison of the bytes
// around the table.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string.h>

#include "route_table.h"

namespace {

const RouteJackCounts kCounts = RouteTable_CountsAdvance(4, 6);

enum Group : LONG { MME = 0, WDM = 1, ASIO = 2, INPUT = 3 };

class RouteTableTest : public testing::Test {
  protected:
    void SetUp() override {
        settings_ = std::make_unique<CTL_MIXER_SETTINGS>();
        memset(settings_.get(), 0, sizeof(CTL_MIXER_SETTINGS));
        // Recognisable values everywhere outside the routes.
        settings_->Strips[7].LevelRight = 0x5151;
        settings_->SampleRate = 48000;
        settings_->Reserved84 = 0x8484;
        settings_->MetersEnabled = 0x3283;
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            tables_[g] = settings_->Routes[g];
        }
    }

    CTL_ROUTE_ENTRY& At(LONG g, LONG k) { return settings_->Routes[g][k]; }

    // A record as a foreign table may hold it.
    void Raw(LONG g, LONG k, LONG connected, LONG peerGroup, LONG peerSide, LONG peerIndex) {
        At(g, k).Connected = connected;
        At(g, k).PeerGroup = peerGroup;
        At(g, k).PeerSide = peerSide;
        At(g, k).PeerIndex = peerIndex;
    }

    // Everything of the blob outside Routes is as SetUp left it.
    void ExpectOutsideRoutesUnchanged() {
        EXPECT_EQ(0x5151, settings_->Strips[7].LevelRight);
        EXPECT_EQ(48000u, settings_->SampleRate);
        EXPECT_EQ(0x8484, settings_->Reserved84);
        EXPECT_EQ(0x3283u, settings_->MetersEnabled);
        CTL_MIXER_SETTINGS expected = {};
        expected.Strips[7].LevelRight = 0x5151;
        expected.SampleRate = 48000;
        expected.Reserved84 = 0x8484;
        expected.MetersEnabled = 0x3283;
        EXPECT_EQ(0, memcmp(&expected, settings_.get(), offsetof(CTL_MIXER_SETTINGS, Routes)));
    }

    std::unique_ptr<CTL_MIXER_SETTINGS> settings_;
    RouteTables tables_;
};

TEST_F(RouteTableTest, CablesCountAtTheirDestinationAndNeverBelowZero) {
    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, ASIO, 1, 0, INPUT, 2));
    EXPECT_EQ(1, At(INPUT, 2).Connected);
    EXPECT_EQ(ASIO, At(INPUT, 2).PeerGroup);
    EXPECT_EQ(1, At(INPUT, 2).PeerSide);
    EXPECT_EQ(0, At(INPUT, 2).PeerIndex);
    EXPECT_EQ(1, At(ASIO, 0).FanIn);

    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, ASIO, 1, 0, MME, 3));
    EXPECT_EQ(2, At(ASIO, 0).FanIn);
    LONG g = -1, k = -1;
    ASSERT_TRUE(RouteTable_FindCableTo(tables_, kCounts, ASIO, 1, 0, &g, &k));
    EXPECT_EQ(MME, g) << "the first cable by table order";
    EXPECT_EQ(3, k);

    EXPECT_TRUE(RouteTable_DisconnectTo(tables_, kCounts, ASIO, 1, 0));
    EXPECT_EQ(0, At(MME, 3).Connected);
    EXPECT_TRUE(RouteTable_Disconnect(tables_, kCounts, INPUT, 2));
    EXPECT_EQ(0, At(ASIO, 0).FanIn);
    EXPECT_FALSE(RouteTable_Disconnect(tables_, kCounts, INPUT, 2)) << "no cable any more";
    EXPECT_EQ(0, At(ASIO, 0).FanIn);

    // A count that is already 0 stays 0 when a cable to it is removed.
    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, MME, 1, 1, WDM, 0));
    At(MME, 1).FanIn = 0;
    EXPECT_TRUE(RouteTable_Disconnect(tables_, kCounts, WDM, 0));
    EXPECT_EQ(0, At(MME, 1).FanIn);
    ExpectOutsideRoutesUnchanged();
}

TEST_F(RouteTableTest, ASourceHoldsOneCableAndItsOldDestinationLosesIt) {
    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, MME, 1, 0, WDM, 4));
    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, ASIO, 1, 3, WDM, 4));
    EXPECT_EQ(0, At(MME, 0).FanIn) << "the first cable of WDM source 4 went";
    EXPECT_EQ(1, At(ASIO, 3).FanIn);
    EXPECT_EQ(ASIO, At(WDM, 4).PeerGroup);
    EXPECT_EQ(3, At(WDM, 4).PeerIndex);
    // A source may be patched to a destination of its own group.
    EXPECT_TRUE(RouteTable_Connect(tables_, kCounts, MME, 1, 3, MME, 5));
    EXPECT_EQ(1, At(MME, 3).FanIn);
}

TEST_F(RouteTableTest, ConnectRefusesJacksThatDoNotExist) {
    struct Case {
        LONG group, side, index, sourceGroup, sourceIndex;
    } cases[] = {
        {WDM, 1, 0, MME, 0},   // WDM has no destinations
        {INPUT, 1, 0, MME, 0}, // nor has INPUT
        {MME, 1, 4, MME, 0},   // MME has four
        {MME, 0, 0, ASIO, 0},  // side 0 is a source
        {4, 1, 0, MME, 0},     {-1, 1, 0, MME, 0},  {MME, 1, -1, MME, 0},
        {MME, 1, 0, INPUT, 4}, // INPUT has four sources
        {MME, 1, 0, 4, 0},     {MME, 1, 0, MME, 6}, {MME, 1, 0, MME, -1},
    };
    for (const Case& c : cases) {
        const CTL_MIXER_SETTINGS before = *settings_;
        EXPECT_FALSE(
            RouteTable_Connect(tables_, kCounts, c.group, c.side, c.index, c.sourceGroup, c.sourceIndex))
            << c.group << "/" << c.side << "/" << c.index << " from " << c.sourceGroup << "/"
            << c.sourceIndex;
        EXPECT_EQ(0, memcmp(&before, settings_.get(), sizeof(before)));
    }
}

// Records that point at a group, side or jack the editor does not have: each acts as no cable
// (nothing to find, nothing to remove, nothing written), and checking the table clears it.
TEST_F(RouteTableTest, ARecordNamingAMissingJackIsNoCableAndNothingIsWrittenOutsideTheTable) {
    struct Case {
        const char* what;
        LONG g, k, peerGroup, peerSide, peerIndex;
    } cases[] = {
        {"peer group far past the table", MME, 0, 7, 1, 0},
        {"peer group very large", ASIO, 5, 0x7FFFFFFF, 1, 0},
        {"negative peer group", WDM, 2, -3, 1, 1},
        {"peer index past the records", ASIO, 1, MME, 1, 9},
        {"negative peer index", INPUT, 0, ASIO, 1, -1},
        {"peer index without a jack", MME, 2, ASIO, 1, 5},
        {"peer group without destinations", INPUT, 1, WDM, 1, 2},
        {"peer on the source side", MME, 4, ASIO, 0, 1},
        {"peer side out of range", WDM, 0, MME, 7, 0},
        {"source record without a jack", INPUT, 4, MME, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Raw(c.g, c.k, 1, c.peerGroup, c.peerSide, c.peerIndex);
        At(MME, 0).FanIn = 0; // a destination the cases might name
        const CTL_MIXER_SETTINGS before = *settings_;

        EXPECT_FALSE(RouteTable_HasCable(tables_, kCounts, c.g, c.k));
        EXPECT_FALSE(RouteTable_Disconnect(tables_, kCounts, c.g, c.k));
        LONG g = 0, k = 0;
        if (c.peerGroup >= 0 && c.peerGroup < ROUTE_GROUPS) {
            EXPECT_FALSE(
                RouteTable_FindCableTo(tables_, kCounts, c.peerGroup, c.peerSide, c.peerIndex, &g, &k));
            EXPECT_FALSE(RouteTable_DisconnectTo(tables_, kCounts, c.peerGroup, c.peerSide, c.peerIndex));
        }
        EXPECT_EQ(0, memcmp(&before, settings_.get(), sizeof(before)));

        EXPECT_TRUE(RouteTable_Normalise(tables_, kCounts));
        EXPECT_EQ(0, At(c.g, c.k).Connected);
        EXPECT_EQ(0, At(c.g, c.k).PeerGroup);
        EXPECT_EQ(0, At(c.g, c.k).PeerSide);
        EXPECT_EQ(0, At(c.g, c.k).PeerIndex);
        ExpectOutsideRoutesUnchanged();

        // The source can take a real cable afterwards.
        if (c.k < kCounts.Sources[c.g]) {
            EXPECT_TRUE(RouteTable_Connect(tables_, kCounts, ASIO, 1, 3, c.g, c.k));
            EXPECT_EQ(1, At(ASIO, 3).FanIn);
        }
    }
}

// A connect onto a source whose record names a missing jack replaces the record and writes no
// count anywhere but at the new destination.
TEST_F(RouteTableTest, ConnectOverABadRecordWritesOnlyTheNewCable) {
    Raw(MME, 1, 1, 7, 1, 3);
    const CTL_MIXER_SETTINGS before = *settings_;
    ASSERT_TRUE(RouteTable_Connect(tables_, kCounts, ASIO, 1, 2, MME, 1));
    EXPECT_EQ(ASIO, At(MME, 1).PeerGroup);
    EXPECT_EQ(2, At(MME, 1).PeerIndex);
    EXPECT_EQ(1, At(ASIO, 2).FanIn);
    CTL_MIXER_SETTINGS expected = before;
    expected.Routes[MME][1] = At(MME, 1);
    expected.Routes[ASIO][2].FanIn = 1;
    EXPECT_EQ(0, memcmp(&expected, settings_.get(), sizeof(expected)));
}

TEST_F(RouteTableTest, CheckingMakesEveryCountTheNumberOfItsCables) {
    RouteTable_Connect(tables_, kCounts, MME, 1, 0, INPUT, 0);
    RouteTable_Connect(tables_, kCounts, MME, 1, 0, ASIO, 2);
    RouteTable_Connect(tables_, kCounts, ASIO, 1, 3, WDM, 5);
    EXPECT_FALSE(RouteTable_Normalise(tables_, kCounts)) << "a consistent table is left alone";

    At(MME, 0).FanIn = 5;  // two cables
    At(ASIO, 3).FanIn = 0; // one cable, which the engine would not deliver
    At(ASIO, 1).FanIn = 2; // no cable: the engine would feed silence
    At(MME, 2).FanIn = -4;
    At(WDM, 3).FanIn = 1; // no destination jack there
    At(INPUT, 0).FanIn = 1;
    At(MME, 5).FanIn = 3; // record 5 of MME has no destination jack
    EXPECT_TRUE(RouteTable_Normalise(tables_, kCounts));
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
            const LONG expected = (g == MME && k == 0) ? 2 : (g == ASIO && k == 3) ? 1 : 0;
            EXPECT_EQ(expected, At(g, k).FanIn) << g << "/" << k;
        }
    }
    EXPECT_EQ(1, At(INPUT, 0).Connected) << "the cables themselves stay";
    ExpectOutsideRoutesUnchanged();
}

// What the engine routes from a table: every connected record whose peer is a group 0..3 and a
// channel 0..5 feeds that FIFO, and a destination reads its FIFO while its FanIn is not 0.
struct EngineView {
    int Feeds[ROUTE_GROUPS][ROUTE_CHANNELS] = {};
    bool Reads[ROUTE_GROUPS][ROUTE_CHANNELS] = {};
};

EngineView EngineRoutes(const CTL_MIXER_SETTINGS& s) {
    EngineView view;
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
            const CTL_ROUTE_ENTRY& r = s.Routes[g][k];
            if (r.Connected != 0 && r.PeerGroup >= 0 && r.PeerGroup < 4 && r.PeerIndex >= 0 &&
                r.PeerIndex < 6) {
                ++view.Feeds[r.PeerGroup][r.PeerIndex];
            }
            view.Reads[g][k] = r.FanIn != 0;
        }
    }
    return view;
}

// After the check, on any table, the cables the editor shows are exactly the routes the engine
// makes, and a destination reads its FIFO exactly when cables end there.
TEST_F(RouteTableTest, AfterTheCheckWhatIsShownIsWhatTheEngineRoutes) {
    std::mt19937 random(62);
    const LONG values[] = {0, 1, 2, 3, 4, 5, 6, -1, 7, 0x7FFFFFFF};
    for (int round = 0; round < 500; ++round) {
        SetUp();
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
                auto pick = [&] { return values[random() % 10]; };
                Raw(g, k, random() % 3 == 0 ? 0 : pick(), pick() % 5, random() % 4 == 0 ? pick() : 1, pick());
                At(g, k).FanIn = pick();
            }
        }
        RouteTable_Normalise(tables_, kCounts);
        const EngineView engine = EngineRoutes(*settings_);
        int shown[ROUTE_GROUPS][ROUTE_CHANNELS] = {};
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
                if (RouteTable_HasCable(tables_, kCounts, g, k)) {
                    ++shown[At(g, k).PeerGroup][At(g, k).PeerIndex];
                } else {
                    EXPECT_EQ(0, At(g, k).Connected);
                }
            }
        }
        for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
            for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
                ASSERT_EQ(shown[g][k], engine.Feeds[g][k]) << "round " << round << " " << g << "/" << k;
                ASSERT_EQ(shown[g][k] != 0, engine.Reads[g][k]) << "round " << round << " " << g << "/" << k;
                ASSERT_EQ(shown[g][k], At(g, k).FanIn);
            }
        }
        ExpectOutsideRoutesUnchanged();
    }
}

TEST_F(RouteTableTest, ResetClearsEveryRouteAndToggleAndMarksEveryRecord) {
    RouteTable_Connect(tables_, kCounts, MME, 1, 0, INPUT, 0);
    RouteTable_FlipRowToggle(tables_, WDM);
    Raw(ASIO, 4, 1, 9, 9, 9);
    RouteTable_Reset(tables_);
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
            const CTL_ROUTE_ENTRY& r = At(g, k);
            EXPECT_EQ(0, r.Connected | r.FanIn | r.PeerGroup | r.PeerSide | r.PeerIndex | r.RowToggle);
            EXPECT_EQ(-1, r.ResetMark);
        }
    }
    ExpectOutsideRoutesUnchanged();
}

TEST_F(RouteTableTest, ARowToggleFlipsBetweenOneAndZeroInTheGroupsFirstRecord) {
    EXPECT_EQ(1, RouteTable_FlipRowToggle(tables_, MME));
    EXPECT_EQ(1, At(MME, 0).RowToggle);
    EXPECT_EQ(0, RouteTable_FlipRowToggle(tables_, MME));
    At(ASIO, 0).RowToggle = 5; // anything but 0 becomes 0
    EXPECT_EQ(0, RouteTable_FlipRowToggle(tables_, ASIO));
    EXPECT_EQ(0, RouteTable_FlipRowToggle(tables_, INPUT)) << "INPUT has no row toggle";
    EXPECT_EQ(0, At(INPUT, 0).RowToggle);
}

TEST(RouteJackCountsTest, TheLayoutsHaveTheirJacks) {
    const RouteJackCounts advance = RouteTable_CountsAdvance(4, 6);
    const LONG sources[] = {6, 6, 6, 4}, destinations[] = {4, 0, 4, 0};
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        EXPECT_EQ(sources[g], advance.Sources[g]);
        EXPECT_EQ(destinations[g], advance.Destinations[g]);
    }
    // The older variant's n is limited to the six records a group has.
    const RouteJackCounts classic = RouteTable_CountsClassic(16);
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        EXPECT_EQ(6, classic.Sources[g]);
        EXPECT_EQ(6, classic.Destinations[g]);
    }
}

} // namespace
