// Pool: the pattern new blocks get, the per-tag ledger, leak checks at unload and shutdown,
// double and foreign frees, IRQL rules, and failure injection.
#include <wdm.h>

#include "kernel_test_support.h"

namespace {

using PoolTest = kerneltest::MachineTest;
using PoolDeathTest = kerneltest::MachineTest;

// Each test calls the kernel's pool functions and then reads the result back from winsim::pool,
// or, in the death tests, expects the process to end with a given message. Both suites share one
// fixture, so each test starts on a freshly booted machine. Tests that finish normally free what
// they allocated, because blocks left over are reported as a leak when the machine shuts down. A
// death test runs its block in a child process, so its leaks and raised IRQL do not reach the
// tests after it.
constexpr ULONG kTag = 'tsTP';

TEST_F(PoolTest, NewBlocksAreFilledWithAPatternNotZeroes) {
    auto* p = (UCHAR*)ExAllocatePoolWithTag(NonPagedPoolNx, 64, kTag);
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(winsim::pool::kPoolFillPattern, p[i]) << "byte " << i;
    ExFreePoolWithTag(p, kTag);
    auto* z = (UCHAR*)ExAllocatePool2(POOL_FLAG_NON_PAGED, 64, kTag);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, z[i]) << "ExAllocatePool2 zero-fills, byte " << i;
    ExFreePoolWithTag(z, kTag);
}

TEST_F(PoolTest, LedgerCountsBlocksAndBytesPerTag) {
    PVOID a = ExAllocatePoolWithTag(PagedPool, 100, kTag);
    PVOID b = ExAllocatePoolWithTag(NonPagedPoolNx, 28, kTag);
    // An untagged block is booked under kUntaggedTag, so it does not raise the count of two for
    // kTag.
    PVOID c = ExAllocatePool(NonPagedPoolNx, 8);
    EXPECT_EQ(2u, winsim::pool::OutstandingBlocks(kTag));
    EXPECT_EQ(1u, winsim::pool::OutstandingBlocks(winsim::pool::kUntaggedTag));
    bool found = false;
    for (auto& u : winsim::pool::Outstanding())
        if (u.Tag == kTag) {
            found = true;
            EXPECT_EQ(2u, u.Blocks);
            // 100 + 28: the sizes asked for, not rounded up, and added over both pool types.
            EXPECT_EQ(128u, u.Bytes);
            EXPECT_EQ("tsTP", winsim::pool::TagName(u.Tag)) << "the tag as written in the code";
        }
    // Without this flag the loop would pass unnoticed if the ledger had no entry for the tag.
    EXPECT_TRUE(found);
    ExFreePoolWithTag(a, kTag);
    // b carries a tag but is freed without naming one; the count of zero below shows that it was
    // still taken off its own tag.
    ExFreePool(b);
    ExFreePool(c);
    EXPECT_EQ(0u, winsim::pool::OutstandingBlocks(kTag));
}

TEST_F(PoolTest, LargeNonPagedBlocksArePageAligned) {
    PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 0x40000, kTag);
    EXPECT_EQ(0u, (ULONG_PTR)p & (PAGE_SIZE - 1));
    ExFreePoolWithTag(p, kTag);
}

TEST_F(PoolTest, TheNthAllocationFailsAndTheOthersSucceed) {
    // Counting starts at 1 with the next allocation, so 3 hits p[2]; the failure happens once, and
    // p[3] succeeds again.
    winsim::pool::FailNthAllocation(3);
    PVOID p[5];
    for (auto& x : p) x = ExAllocatePoolWithTag(NonPagedPoolNx, 16, kTag);
    EXPECT_NE(nullptr, p[0]);
    EXPECT_NE(nullptr, p[1]);
    EXPECT_EQ(nullptr, p[2]);
    EXPECT_NE(nullptr, p[3]);
    EXPECT_NE(nullptr, p[4]);
    for (auto& x : p)
        if (x) ExFreePoolWithTag(x, kTag);
}

TEST_F(PoolTest, AllocationsOfATagFailWhileOthersSucceed) {
    // The 'Qvd8' allocation between the two failures does not use up the count of 2.
    winsim::pool::FailAllocationsWithTag('Qvd9', 2);
    EXPECT_EQ(nullptr, ExAllocatePoolWithTag(NonPagedPoolNx, 16, 'Qvd9'));
    PVOID other = ExAllocatePoolWithTag(NonPagedPoolNx, 16, 'Qvd8');
    EXPECT_NE(nullptr, other);
    EXPECT_EQ(nullptr, ExAllocatePoolWithTag(NonPagedPoolNx, 16, 'Qvd9'));
    PVOID third = ExAllocatePoolWithTag(NonPagedPoolNx, 16, 'Qvd9');
    EXPECT_NE(nullptr, third) << "only the first two fail";
    ExFreePoolWithTag(other, 'Qvd8');
    ExFreePoolWithTag(third, 'Qvd9');
}

TEST_F(PoolTest, AnUnloadedDriverThatFreedEverythingPassesTheLeakCheck) {
    kerneltest::InstallTestDriver({L"TESTBUS\\DEV"});
    PDEVICE_OBJECT pdo = kerneltest::PlugTestDevice(L"TESTBUS\\DEV");
    // WSTEST's only device goes away here, which unloads the driver and so runs its leak check.
    kerneltest::UnplugTestDevice(pdo);
    EXPECT_EQ(1u, kerneltest::LogLines("WSTEST UNLOAD").size());
    EXPECT_TRUE(winsim::pool::Outstanding("WSTEST").empty());
}

TEST_F(PoolDeathTest, ADriverLeakingPoolIsReportedWithItsTagAtUnload) {
    EXPECT_DEATH(
        {
            kerneltest::InstallTestDriver({L"TESTBUS\\DEV"}, {{L"LeakTag", 'Leak'}});
            kerneltest::UnplugTestDevice(kerneltest::PlugTestDevice(L"TESTBUS\\DEV"));
        },
        "pool leaked at driver unload.*WSTEST unloads.*tag 'Leak': 1 block");
}

TEST_F(PoolDeathTest, ALeakAtShutdownIsReported) {
    EXPECT_DEATH(
        {
            ExAllocatePoolWithTag(NonPagedPoolNx, 10, kTag);
            winsim::Shutdown();
        },
        "pool leaked at shutdown.*tag 'tsTP'");
}

// Both frees name the right tag, so the message can only come from the second free and not from a
// tag mismatch.
TEST_F(PoolDeathTest, FreeingABlockTwiceIsCaught) {
    EXPECT_DEATH(
        {
            PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 10, kTag);
            ExFreePoolWithTag(p, kTag);
            ExFreePoolWithTag(p, kTag);
        },
        "pool double free");
}

TEST_F(PoolDeathTest, FreeingWithTheWrongTagIsCaught) {
    EXPECT_DEATH(
        {
            PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 10, 'Qvd9');
            ExFreePoolWithTag(p, 'Qvd8');
        },
        "BAD_POOL_CALLER.*tag 'Qvd9', freed with tag 'Qvd8'");
}

TEST_F(PoolDeathTest, FreeingMemoryThatIsNotPoolIsCaught) {
    static char notPool[16];
    EXPECT_DEATH(ExFreePool(notPool), "BAD_POOL_CALLER.*not the start of a pool block");
}

TEST_F(PoolDeathTest, PagedPoolAtDispatchLevelIsCaught) {
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            ExAllocatePoolWithTag(PagedPool, 10, kTag);
        },
        "paged pool at DISPATCH_LEVEL");
}

// Due time -10000000 is one second from now in units of 100 ns; no frame passes before the free,
// so the timer is still queued inside the block.
TEST_F(PoolDeathTest, FreeingPoolThatHoldsASetTimerIsCaught) {
    EXPECT_DEATH(
        {
            auto* t = (PKTIMER)ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KTIMER), kTag);
            KeInitializeTimer(t);
            LARGE_INTEGER due;
            due.QuadPart = -10000000;
            KeSetTimer(t, due, nullptr);
            ExFreePoolWithTag(t, kTag);
        },
        "pool freed with an active timer");
}

} // namespace
