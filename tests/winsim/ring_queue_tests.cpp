// The machine's queue (DPCs, transfers): the same order as a deque through growth, wrap-round,
// entries put at the front and taken out of the middle, the ring and the former deque alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "kernel/ring_queue.h"

namespace {

struct QueueCase {
    const char* name;
    bool deque;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class MachineQueue : public ::testing::TestWithParam<QueueCase> {
protected:
    void TearDown() override { winsim::SetDequeQueues(false); }
};

TEST_P(MachineQueue, KeepsTheOrderOfADequeThroughGrowthWrapAndRemoval) {
    winsim::SetDequeQueues(GetParam().deque);
    winsim::RingQueue<int> q;
    std::deque<int> want;
    int next = 0;
    auto same = [&](const char* after) {
        ASSERT_EQ(q.size(), want.size()) << after;
        ASSERT_EQ(std::vector<int>(q.begin(), q.end()), std::vector<int>(want.begin(), want.end())) << after;
        if (!want.empty()) {
            ASSERT_EQ(q.front(), want.front()) << after;
        }
    };
    // Rounds that leave a few more entries each time, so the ring fills, grows past 16 and 32
    // and its head goes round the end; every third entry goes to the front.
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 7 + round; ++i, ++next) {
            if (next % 3 == 0) {
                q.push_front(next);
                want.push_front(next);
            } else {
                q.push_back(next);
                want.push_back(next);
            }
        }
        same("the pushes");
        for (int i = 0; i < 5; ++i) {
            q.pop_front();
            want.pop_front();
        }
        same("the pops");
        // A cancellation: one entry from the middle.
        const int victim = want[want.size() / 2];
        q.erase(std::find(q.begin(), q.end(), victim));
        want.erase(std::find(want.begin(), want.end(), victim));
        same("the removal");
    }
    while (!want.empty()) {
        q.pop_front();
        want.pop_front();
    }
    EXPECT_TRUE(q.empty());
    q.push_back(1);
    q.clear();
    EXPECT_TRUE(q.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MachineQueue, ::testing::Values(QueueCase{"Ring", false}, QueueCase{"FormerDeque", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
