// The software DMA adapter of the child's bus interface, as port class gets it through
// IoGetDmaAdapter: every operation, and several streams allocating and freeing at once without
// freeing each other's buffers or any buffer twice.
#include "child_fixture.h"

#include <memory>
#include <thread>

namespace drvtest {
namespace {

// Drives the DMA adapter that IoGetDmaAdapter returns for the child through its operations table,
// and judges each call by what the driver then holds in the pool. Common buffers and map registers
// carry a tag each, so summing the outstanding bytes per tag shows what was allocated, freed or
// kept. A channel allocation calls an execution routine that writes its arguments into a record on
// the test's stack and returns the answer stored there. Adapters made by the fixture are given
// back at teardown unless a test first takes one off the list.
constexpr ULONG kCommonTag = 'Qv11';
constexpr ULONG kChannelTag = 'Qv22';

// The pool is counted for the whole driver, not for one adapter, so an expected total includes
// what other adapters still hold under the same tag.
uint64_t BytesWithTag(ULONG tag)
{
    uint64_t bytes = 0;
    for (auto& usage : winsim::pool::Outstanding("J62DRV"))
        if (usage.Tag == tag) bytes += usage.Bytes;
    return bytes;
}

// Carries both directions: the test sets answer and bytes before the call, and Execute fills in
// the rest. The irp starts as 1 so that a null IRP handed to the routine differs from a routine
// that never ran.
struct ExecutionRecord {
    int calls = 0;
    PVOID base = nullptr;
    PDEVICE_OBJECT device = nullptr;
    PIRP irp = (PIRP)1;
    IO_ALLOCATION_ACTION answer = KeepObject;
    ULONG bytes = 0; // written into the map-register buffer
};

// bytes must not exceed 4096 times the registers asked for: 3 registers allow 12288. With the
// default of 0 nothing is written.
IO_ALLOCATION_ACTION NTAPI Execute(PDEVICE_OBJECT device, PIRP irp, PVOID base, PVOID context)
{
    ExecutionRecord* r = (ExecutionRecord*)context;
    r->calls++;
    r->base = base;
    r->device = device;
    r->irp = irp;
    memset(base, 0x5A, r->bytes); // the buffer is really that large
    return r->answer;
}

class ChildDma : public ChildTest {
protected:
    void TearDown() override
    {
        for (PDMA_ADAPTER adapter : adapters_) Put(adapter);
        adapters_.clear();
        ChildTest::TearDown();
    }
    // An adapter as a stream's DMA channel gets it.
    PDMA_ADAPTER NewAdapter()
    {
        PDMA_ADAPTER adapter = nullptr;
        winsim::RunOnMachineThread([&] {
            DEVICE_DESCRIPTION description;
            memset(&description, 0, sizeof(description));
            description.Master = TRUE;
            description.ScatterGather = TRUE;
            // The count goes in as 17 so that a value written by the call would show.
            ULONG registers = 17;
            adapter = IoGetDmaAdapter(Child(), &description, &registers);
            EXPECT_EQ(17u, registers) << "the number of map registers is left alone";
        });
        if (adapter) adapters_.push_back(adapter);
        return adapter;
    }
    void Put(PDMA_ADAPTER adapter) { adapter->DmaOperations->PutDmaAdapter(adapter); }
    // Drops an adapter from the list without giving it back, so the caller must Put it; otherwise
    // teardown would put it a second time. The adapter has to be in the list, because erasing the
    // end iterator is undefined.
    void Forget(PDMA_ADAPTER adapter) { adapters_.erase(std::find(adapters_.begin(), adapters_.end(), adapter)); }

    std::vector<PDMA_ADAPTER> adapters_;
};

TEST_F(ChildDma, TheAdapterDriverGetsASoftwareAdapterThroughTheBusInterface)
{
    PDMA_ADAPTER adapter = Adapter()->Dma;
    ASSERT_NE(nullptr, adapter);
    EXPECT_EQ(0u, Adapter()->MapRegisters);
    EXPECT_EQ(1, adapter->Version);
    EXPECT_EQ(16, adapter->Size);
    PDMA_OPERATIONS ops = adapter->DmaOperations;
    EXPECT_EQ(0x118u, ops->Size);
    EXPECT_NE(nullptr, ops->PutDmaAdapter);
    EXPECT_NE(nullptr, ops->BuildMdlFromScatterGatherList);
    // With 8-byte pointers, 0x118 is 280 bytes: the padded size field takes 8 and the other 272
    // hold 34 pointers. Fifteen run from PutDmaAdapter to BuildMdlFromScatterGatherList, which
    // leaves the 19 read here as an array.
    PVOID* later = (PVOID*)&ops->GetDmaAdapterInfo;
    for (int i = 0; i < 19; i++) EXPECT_EQ(nullptr, later[i]) << "later member " << i;
    // Each request gets an adapter of its own.
    EXPECT_NE(adapter, NewAdapter());
}

TEST_F(ChildDma, CommonBuffersArePoolMemoryWithLogicalAddressZero)
{
    PDMA_ADAPTER adapter = NewAdapter();
    PDMA_OPERATIONS ops = adapter->DmaOperations;
    PHYSICAL_ADDRESS logical;
    // A nonzero start value shows that even the refused zero-length request writes the logical
    // address.
    logical.QuadPart = 0x1234;
    EXPECT_EQ(nullptr, ops->AllocateCommonBuffer(adapter, 0, &logical, TRUE));
    EXPECT_EQ(0, logical.QuadPart);

    logical.QuadPart = 0x1234;
    PVOID buffer = ops->AllocateCommonBuffer(adapter, 4096, &logical, TRUE);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(0, logical.QuadPart);
    EXPECT_EQ(4096u, BytesWithTag(kCommonTag));
    memset(buffer, 0, 4096);

    ops->FreeCommonBuffer(adapter, 4096, logical, buffer, TRUE);
    EXPECT_EQ(0u, BytesWithTag(kCommonTag));
    // Freed once only: again, or memory the adapter never gave, is left alone.
    ops->FreeCommonBuffer(adapter, 4096, logical, buffer, TRUE);
    UCHAR foreign[16];
    ops->FreeCommonBuffer(adapter, sizeof(foreign), logical, foreign, TRUE);
    ops->FreeCommonBuffer(adapter, 0, logical, nullptr, TRUE);
}

TEST_F(ChildDma, AnAdapterChannelRunsTheExecutionRoutineAtOnceWithItsMapRegisters)
{
    PDMA_ADAPTER adapter = NewAdapter();
    PDMA_OPERATIONS ops = adapter->DmaOperations;
    ExecutionRecord r;
    r.bytes = 3 * 4096;
    // The routine runs inside this call, so the record can live on the stack and be read right
    // afterwards. Three registers of 4096 bytes give 12288, and Execute writes them to the last
    // byte.
    EXPECT_EQ(STATUS_SUCCESS, ops->AllocateAdapterChannel(adapter, Child(), 3, Execute, &r));
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(Child(), r.device);
    EXPECT_EQ(Child()->CurrentIrp, r.irp);
    EXPECT_EQ(12288u, BytesWithTag(kChannelTag));

    ExecutionRecord second;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, ops->AllocateAdapterChannel(adapter, Child(), 1, Execute, &second))
        << "the adapter's channel is taken";
    EXPECT_EQ(0, second.calls);

    ops->FreeAdapterChannel(adapter);
    EXPECT_EQ(0u, BytesWithTag(kChannelTag));
    ops->FreeAdapterChannel(adapter);
    ops->FreeMapRegisters(adapter, r.base, 3); // already gone with the channel

    ExecutionRecord none;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, ops->AllocateAdapterChannel(adapter, Child(), 0, Execute, &none));
    EXPECT_EQ(0, none.calls);
    // Here the register buffer itself cannot be allocated, and the routine must not run without
    // one.
    winsim::pool::FailAllocationsWithTag(kChannelTag, 1);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, ops->AllocateAdapterChannel(adapter, Child(), 2, Execute, &none));
    winsim::pool::ClearFailures();
    EXPECT_EQ(0, none.calls);
}

// What the execution routine answers decides how long channel and registers stay.
TEST_F(ChildDma, TheExecutionRoutinesAnswerDecidesWhatStays)
{
    PDMA_ADAPTER adapter = NewAdapter();
    PDMA_OPERATIONS ops = adapter->DmaOperations;

    ExecutionRecord deallocate;
    deallocate.answer = DeallocateObject;
    EXPECT_EQ(STATUS_SUCCESS, ops->AllocateAdapterChannel(adapter, Child(), 2, Execute, &deallocate));
    EXPECT_EQ(0u, BytesWithTag(kChannelTag)) << "channel and registers go back at once";

    ExecutionRecord keepRegisters;
    keepRegisters.answer = DeallocateObjectKeepRegisters;
    EXPECT_EQ(STATUS_SUCCESS, ops->AllocateAdapterChannel(adapter, Child(), 2, Execute, &keepRegisters));
    EXPECT_EQ(8192u, BytesWithTag(kChannelTag));
    ExecutionRecord next;
    next.answer = KeepObject;
    EXPECT_EQ(STATUS_SUCCESS, ops->AllocateAdapterChannel(adapter, Child(), 1, Execute, &next))
        << "the channel is free again";
    // This channel adds 4096 bytes to the 8192 kept, so 8192 after the free means only its own
    // register went back.
    ops->FreeAdapterChannel(adapter);
    EXPECT_EQ(8192u, BytesWithTag(kChannelTag)) << "the kept registers are not the channel's";
    ops->FreeMapRegisters(adapter, keepRegisters.base, 2);
    EXPECT_EQ(0u, BytesWithTag(kChannelTag));
}

TEST_F(ChildDma, TheRemainingOperationsAnswerAsASoftwareAdapterDoes)
{
    PDMA_ADAPTER adapter = NewAdapter();
    PDMA_OPERATIONS ops = adapter->DmaOperations;
    ULONG length = 100;
    PHYSICAL_ADDRESS address = ops->MapTransfer(adapter, nullptr, nullptr, nullptr, &length, TRUE);
    EXPECT_EQ(0, address.QuadPart);
    EXPECT_EQ(100u, length);
    EXPECT_TRUE(ops->FlushAdapterBuffers(adapter, nullptr, nullptr, nullptr, 0, TRUE));
    EXPECT_EQ(0u, ops->GetDmaAlignment(adapter));
    EXPECT_EQ(0u, ops->ReadDmaCounter(adapter));
    // No scatter/gather lists: said so, rather than a success with nothing behind it.
    EXPECT_EQ(STATUS_NOT_SUPPORTED, ops->GetScatterGatherList(adapter, Child(), nullptr, nullptr, 0, nullptr, nullptr, TRUE));
    ULONG size = 0, registers = 0;
    EXPECT_EQ(STATUS_NOT_SUPPORTED, ops->CalculateScatterGatherList(adapter, nullptr, nullptr, 0, &size, &registers));
    EXPECT_EQ(STATUS_NOT_SUPPORTED,
              ops->BuildScatterGatherList(adapter, Child(), nullptr, nullptr, 0, nullptr, nullptr, TRUE, nullptr, 0));
    PMDL mdl = nullptr;
    EXPECT_EQ(STATUS_NOT_SUPPORTED, ops->BuildMdlFromScatterGatherList(adapter, nullptr, nullptr, &mdl));
    ops->PutScatterGatherList(adapter, nullptr, TRUE);
}

// Giving an adapter back frees what is still allocated through it, and nothing else.
TEST_F(ChildDma, PuttingAnAdapterBackFreesWhatItStillHeld)
{
    PDMA_ADAPTER first = NewAdapter(), second = NewAdapter();
    PHYSICAL_ADDRESS logical;
    PVOID kept = second->DmaOperations->AllocateCommonBuffer(second, 256, &logical, TRUE);
    ASSERT_NE(nullptr, kept);
    ASSERT_NE(nullptr, first->DmaOperations->AllocateCommonBuffer(first, 512, &logical, TRUE));
    ExecutionRecord r;
    ASSERT_EQ(STATUS_SUCCESS, first->DmaOperations->AllocateAdapterChannel(first, Child(), 1, Execute, &r));
    // Forget comes first so that teardown does not put this adapter again. The put has 512 bytes
    // of common buffer and 4096 of registers to free, while the 256 bytes of second stay until
    // teardown.
    Forget(first);
    Put(first);
    EXPECT_EQ(256u, BytesWithTag(kCommonTag));
    EXPECT_EQ(0u, BytesWithTag(kChannelTag));
    memset(kept, 1, 256); // the other adapter's buffer is still its own
}

// Four streams, each with its adapter, on threads of their own: channels kept and freed,
// registers kept past the channel, common buffers, in an interleaving order. Each stream writes
// into its buffers until it frees them, so a buffer freed by someone else would be caught.
TEST_F(ChildDma, SeveralStreamsAtOnceFreeOnlyTheirOwnBuffersOnce)
{
    constexpr int kStreams = 4;
    constexpr int kRounds = 50;
    PDMA_ADAPTER adapters[kStreams];
    // Adapters are made before the threads start, because NewAdapter appends to a vector that has
    // no lock.
    for (auto& a : adapters) a = NewAdapter();
    std::atomic<int> failures{0};
    auto stream = [&](int s) {
        PDMA_ADAPTER adapter = adapters[s];
        PDMA_OPERATIONS ops = adapter->DmaOperations;
        for (int round = 0; round < kRounds; round++) {
            PHYSICAL_ADDRESS logical;
            // Sizes differ per stream: stream 0 uses 1024 common bytes and one register, stream 3
            // uses 4096 and four registers, 16384 bytes.
            ULONG bytes = 1024 * (s + 1);
            PUCHAR common = (PUCHAR)ops->AllocateCommonBuffer(adapter, bytes, &logical, TRUE);
            ExecutionRecord channel;
            channel.bytes = 4096 * (s + 1);
            // Even rounds, from round 0 on, keep only the registers and odd rounds keep the whole
            // channel, so each stream alternates between the two ways of freeing below.
            channel.answer = (round % 2) ? KeepObject : DeallocateObjectKeepRegisters;
            if (common == nullptr ||
                ops->AllocateAdapterChannel(adapter, Child(), s + 1, Execute, &channel) != STATUS_SUCCESS) {
                failures++;
                continue;
            }
            memset(common, s, bytes);
            std::this_thread::yield();
            memset(channel.base, s, channel.bytes);
            if (channel.answer == KeepObject) {
                ops->FreeAdapterChannel(adapter);
            } else {
                ops->FreeMapRegisters(adapter, channel.base, s + 1);
            }
            memset(common, ~s, bytes);
            ops->FreeCommonBuffer(adapter, bytes, logical, common, TRUE);
        }
    };
    {
        // The inner scope ends the threads before the totals are read and before the locals they
        // reference go away. s is captured by value because the loop changes it.
        std::vector<std::unique_ptr<SystemThread>> threads;
        for (int s = 0; s < kStreams; s++) threads.push_back(std::make_unique<SystemThread>([&, s] { stream(s); }));
    } // each waits for its thread
    EXPECT_EQ(0, failures.load());
    // The adapters are still open here, as teardown puts them, so the zeros come from the streams'
    // own frees and not from a put.
    EXPECT_EQ(0u, BytesWithTag(kCommonTag));
    EXPECT_EQ(0u, BytesWithTag(kChannelTag));
}

} // namespace
} // namespace drvtest
