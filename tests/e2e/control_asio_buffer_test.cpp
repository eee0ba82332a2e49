// The driver-wide ASIO shared buffer: its size bound, the result pointer, reallocation, who may
// place halves in it and free it, and what happens when its host goes.
#include "control_fixture.h"

namespace {

using namespace controltest;

// 4194304 bytes, the largest size that is still accepted; one byte more is refused.
constexpr ULONG kMaxBytes = 4u * 1024u * 1024u;

// Two processes, each with its own handle to the driver, so the tests can tell what belongs to the
// buffer's owner from what any other process may do.
class ControlAsioBufferTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        host_ = j62sim::StartProcess("asio host");
        panel_ = j62sim::StartProcess("panel");
        // Opened inside the process that will use it, since handles and buffer ownership both go
        // by process.
        host_.Run([&] { hostDevice_ = OpenControl(); });
        panel_.Run([&] { panelDevice_ = OpenControl(); });
    }
    // 2/5 from a process; *address gets what the driver wrote into the variable.
    static BOOL Alloc(j62sim::UserProcess& p, HANDLE device, ULONG size, ULONG64* address, DWORD* error = nullptr) {
        BOOL ok = FALSE;
        p.Run([&] {
            // A marker that is no valid result: a 0 read back afterwards was written by the
            // driver, not left over from before.
            ULONG64 variable = 0x5555;
            CTL_REQUEST request = Request(CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER);
            request.SharedBufferSize = size;
            request.SharedBufferResult = (ULONG64)(ULONG_PTR)&variable;
            ok = Send(device, &request);
            // Read at once and still inside Run: the last error belongs to the calling thread, and
            // a later call there could replace it.
            if (error) *error = ok ? 0 : GetLastError();
            *address = variable;
        });
        return ok;
    }
    // Places one half of a channel's double buffer at an address in the calling process; address 0
    // detaches it. The stride counts 32-bit samples from one sample of the channel to the next.
    static BOOL SetHalf(j62sim::UserProcess& p, HANDLE device, ULONG direction, ULONG channel, ULONG half, ULONG64 address,
                        ULONG stride = 1, DWORD* error = nullptr) {
        BOOL ok = FALSE;
        p.Run([&] {
            CTL_REQUEST request = Request(CTL_GROUP_ASIO, CTL_ASIO_SET_CHANNEL_BUFFER);
            request.BufferDirection = direction;
            request.BufferChannel = channel;
            request.BufferHalf = half;
            request.HostAddress = address;
            request.BufferStride = stride;
            ok = Send(device, &request);
            if (error) *error = ok ? 0 : GetLastError();
        });
        return ok;
    }
    // The driver answers in StartFlag, the field that a start request uses as input. It reads 1 as
    // soon as a live host has a buffer, even with no channel started, and 0 once that host counts
    // as gone.
    static ULONG QueryBusy(j62sim::UserProcess& p, HANDLE device) {
        ULONG busy = 0xFF;
        p.Run([&] {
            CTL_REQUEST request = Request(CTL_GROUP_ASIO, CTL_ASIO_QUERY_BUSY);
            EXPECT_TRUE(Send(device, &request));
            busy = request.StartFlag;
        });
        return busy;
    }
    j62sim::UserProcess host_, panel_;
    HANDLE hostDevice_ = nullptr, panelDevice_ = nullptr;
};

TEST_F(ControlAsioBufferTest, AllocationMapsWholeZeroedPagesIntoTheHost) {
    ULONG64 address = 0;
    ASSERT_TRUE(Alloc(host_, hostDevice_, 10000, &address));
    ASSERT_NE(0u, address);
    EXPECT_EQ(0u, address % PAGE_SIZE);
    PUCHAR buffer = (PUCHAR)(ULONG_PTR)address;
    // 10000 bytes round up to three pages, 12288 bytes, and the whole of them is writable.
    EXPECT_TRUE(host_.CanWrite(buffer, 3 * PAGE_SIZE));
    // The mapping exists in the host's address space only; the same address means nothing in the
    // panel.
    EXPECT_FALSE(panel_.CanRead(buffer, 1));
    bool zeroed = true;
    host_.Run([&] {
        // Checks past the 10000 bytes asked for, since the rest of the last page is mapped into
        // the host as well and must not show old memory.
        for (ULONG i = 0; i < 3 * PAGE_SIZE; ++i) zeroed = zeroed && buffer[i] == 0;
    });
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(1u, QueryBusy(panel_, panelDevice_)); // a buffer exists, no channel started
}

TEST_F(ControlAsioBufferTest, SizeHasAnUpperBound) {
    struct Case {
        ULONG size;
        bool accepted;
    } cases[] = {{1, true}, {kMaxBytes, true}, {kMaxBytes + 1, false}, {0x80000000u, false}, {0xFFFFFFFFu, false}};
    // The largest sizes would wrap if rounded up to pages in 32 bits: 0xFFFFFFFF + 0xFFF is 0xFFE,
    // which rounds to 0 pages. The bound therefore has to hold for the size as it was given.
    for (const Case& c : cases) {
        ULONG64 address = 0x5555;
        DWORD error = 0;
        EXPECT_EQ(c.accepted, Alloc(host_, hostDevice_, c.size, &address, &error) != FALSE) << c.size;
        if (!c.accepted) {
            EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, error) << c.size;
            // Zero rather than the marker set in Alloc: a refusal also clears the caller's
            // variable, so a host that ignores the error finds no stale address.
            EXPECT_EQ(0u, address) << c.size;
        }
    }
}

TEST_F(ControlAsioBufferTest, BadResultPointerCreatesNothing) {
    host_.Run([&] {
        PVOID readOnly = VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
        // Null, an address in the never mapped lowest range, one in the kernel's half, and a page
        // that can be read but not written. The size is a valid one, so the pointer alone is what
        // gets refused.
        const ULONG64 bads[] = {0ULL, 0x10ULL, 0xFFFF800000001000ULL, (ULONG64)(ULONG_PTR)readOnly};
        for (ULONG64 bad : bads) {
            CTL_REQUEST request = Request(CTL_GROUP_ASIO, CTL_ASIO_ALLOC_SHARED_BUFFER);
            request.SharedBufferSize = 8192;
            request.SharedBufferResult = bad;
            EXPECT_FALSE(Send(hostDevice_, &request)) << std::hex << bad;
            EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
        }
        VirtualFree(readOnly, 0, MEM_RELEASE);
    });
    // The refusals may leave neither a buffer in the driver nor a mapping in the process.
    EXPECT_EQ(0u, QueryBusy(host_, hostDevice_));
    EXPECT_TRUE(host_.Mappings().empty());
}

TEST_F(ControlAsioBufferTest, ReallocationReplacesTheBuffer) {
    ULONG64 first = 0, second = 0;
    ASSERT_TRUE(Alloc(host_, hostDevice_, 8192, &first));
    ASSERT_TRUE(Alloc(host_, hostDevice_, 16384, &second));
    // The host did not free the first buffer itself; the second request replaced it, so one
    // mapping is left and not two.
    EXPECT_EQ(1u, host_.Mappings().size());
    EXPECT_TRUE(host_.CanWrite((PVOID)(ULONG_PTR)second, 16384));
    // The old address reaches nothing (a removed mapping's range is never handed out again).
    EXPECT_FALSE(host_.CanRead((PVOID)(ULONG_PTR)first, 1));
}

TEST_F(ControlAsioBufferTest, HalvesLieWhollyInsideTheHostsOwnBuffer) {
    // Before a buffer exists only a detach is accepted.
    EXPECT_FALSE(SetHalf(host_, hostDevice_, DIR_OUT, 0, 0, 0x10000));
    EXPECT_TRUE(SetHalf(host_, hostDevice_, DIR_OUT, 0, 0, 0));
    ULONG64 base = 0;
    ASSERT_TRUE(Alloc(host_, hostDevice_, 8192, &base));
    // That is 1024 bytes, so in 8192 bytes the last half that fits starts at base + 7168; one
    // sample later it would end at 8196. At stride 6 a half spans about 6 KB, too much for the
    // 4096 bytes left after base + 4096.
    ULONG half = 256 * 4; // BufferSize samples of 32 bits at stride 1
    struct Case {
        const char* what;
        ULONG direction, channel, halfIndex;
        ULONG64 address;
        ULONG stride;
        bool accepted;
    } cases[] = {
        {"first half", DIR_OUT, 0, 0, base, 1, true},
        {"last fitting half", DIR_IN, 5, 1, base + 8192 - half, 1, true},
        {"half running past the end", DIR_OUT, 1, 0, base + 8192 - half + 4, 1, false},
        {"stride 6 past the end", DIR_OUT, 1, 0, base + 4096, 6, false},
        {"before the buffer", DIR_OUT, 1, 0, base - 4, 1, false},
        {"after the buffer", DIR_OUT, 1, 0, base + 8192, 1, false},
        {"stride 0", DIR_OUT, 1, 0, base, 0, false},
        {"address 1 byte into a sample", DIR_OUT, 1, 0, base + 1, 1, false},
        {"address 2 bytes into a sample", DIR_IN, 2, 1, base + 2, 1, false},
        {"address 3 bytes into a sample, stride 6", DIR_OUT, 3, 0, base + 4096 + 3, 2, false},
        {"next sample", DIR_OUT, 1, 1, base + 4, 1, true},
        {"direction 2", 2, 0, 0, base, 1, false},
        {"channel 6", DIR_OUT, 6, 0, base, 1, false},
        {"half 2", DIR_OUT, 0, 2, base, 1, false},
        {"detach", DIR_OUT, 0, 0, 0, 1, true},
    };
    // The rows run in order on the same buffer, and accepted halves stay attached. The row at base
    // + 4 overlaps the first half and is still accepted: a half must be aligned to a 4-byte sample
    // and lie inside the buffer, but need not be apart from the others.
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, SetHalf(host_, hostDevice_, c.direction, c.channel, c.halfIndex, c.address, c.stride) != FALSE)
            << c.what;
    // Another process may not place halves in the host's buffer.
    DWORD error = 0;
    // The same values were accepted from the host, so the calling process is the only reason for
    // this refusal.
    EXPECT_FALSE(SetHalf(panel_, panelDevice_, DIR_OUT, 0, 0, base, 1, &error));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, error);
}

TEST_F(ControlAsioBufferTest, OnlyTheOwnerFreesTheBuffer) {
    ULONG64 base = 0;
    ASSERT_TRUE(Alloc(host_, hostDevice_, 8192, &base));
    ULONG64 ignored = 0;
    // Size 0 asks to free the buffer. From a process that does not own it the request succeeds but
    // changes nothing, as the next line checks.
    EXPECT_TRUE(Alloc(panel_, panelDevice_, 0, &ignored)); // size 0 from another process
    EXPECT_TRUE(host_.CanWrite((PVOID)(ULONG_PTR)base, 8192));
    // The panel withdraws its closing event with NULL while the host streams: the buffer stays.
    panel_.Run([&] {
        CTL_REQUEST request = Request(CTL_GROUP_PANEL, CTL_PANEL_SET_CLOSING_EVENT);
        EXPECT_TRUE(Send(panelDevice_, &request));
    });
    EXPECT_TRUE(host_.CanWrite((PVOID)(ULONG_PTR)base, 8192));
    // The owner's NULL closing event frees it.
    host_.Run([&] {
        CTL_REQUEST request = Request(CTL_GROUP_PANEL, CTL_PANEL_SET_CLOSING_EVENT);
        EXPECT_TRUE(Send(hostDevice_, &request));
    });
    EXPECT_FALSE(host_.CanRead((PVOID)(ULONG_PTR)base, 1));
    EXPECT_EQ(0u, QueryBusy(panel_, panelDevice_));
}

TEST_F(ControlAsioBufferTest, HostExitFreesTheBufferForTheNextHost) {
    ULONG64 base = 0;
    ASSERT_TRUE(Alloc(host_, hostDevice_, 8192, &base));
    ASSERT_TRUE(SetHalf(host_, hostDevice_, DIR_OUT, 0, 0, base));
    // The host goes without detaching its half or freeing its buffer. No simulated time passes
    // before the checks, so the cleanup comes from the exit itself and not from the watchdog.
    host_.Exit();
    EXPECT_TRUE(host_.Mappings().empty());
    EXPECT_EQ(0u, QueryBusy(panel_, panelDevice_));
    j62sim::UserProcess next = j62sim::StartProcess("next host");
    HANDLE device = nullptr;
    next.Run([&] { device = OpenControl(); });
    ULONG64 address = 0;
    EXPECT_TRUE(Alloc(next, device, 8192, &address));
    EXPECT_NE(0u, address);
}

TEST_F(ControlAsioBufferTest, ALiveHostKeepsItsBufferUntilItsWatchdogRunsOut) {
    ULONG64 base = 0;
    ASSERT_TRUE(Alloc(host_, hostDevice_, 8192, &base));
    ASSERT_TRUE(SetHalf(host_, hostDevice_, DIR_IN, 0, 0, base));
    ASSERT_TRUE(SetHalf(host_, hostDevice_, DIR_IN, 0, 1, base + 4096));
    host_.Run([&] {
        // Bit 0 of the mask is input channel 0, the one whose two halves were placed above.
        CTL_REQUEST start = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        start.InputMask = 1;
        start.StartFlag = 1;
        ASSERT_TRUE(Send(hostDevice_, &start));
    });
    machine().Advance(12); // two capture halves: the watchdog is at 2
    j62sim::UserProcess other = j62sim::StartProcess("other host");
    HANDLE device = nullptr;
    other.Run([&] { device = OpenControl(); });
    ULONG64 address = 0x5555;
    DWORD error = 0;
    EXPECT_FALSE(Alloc(other, device, 8192, &address, &error));
    // A different error from the one for a bad size or pointer: the request is valid, but the
    // buffer belongs to a host that still counts as alive.
    EXPECT_EQ((DWORD)ERROR_GEN_FAILURE, error); // STATUS_UNSUCCESSFUL
    EXPECT_EQ(0u, address);
    EXPECT_EQ(1u, QueryBusy(other, device)); // channel 0 started and alive
    // The host stops answering buffer switches: ten halves later it counts as gone.
    machine().Advance(100);
    // Two halves took about 12 ms, so ten need about 60 ms and the 100 ms are well past the limit.
    // The host process still exists here; only its silence makes it count as gone.
    EXPECT_EQ(0u, QueryBusy(other, device));
    ASSERT_TRUE(Alloc(other, device, 8192, &address));
    EXPECT_NE(0u, address);
    EXPECT_FALSE(host_.CanRead((PVOID)(ULONG_PTR)base, 1));
    // The old host's halves were detached with its buffer: the engine goes on without them.
    machine().Advance(50);
    EXPECT_TRUE(other.CanWrite((PVOID)(ULONG_PTR)address, 8192));
}

TEST_F(ControlAsioBufferTest, FreeingTheBufferDetachesTheHalvesFirst) {
    ULONG64 base = 0;
    ASSERT_TRUE(Alloc(host_, hostDevice_, 64 * 1024, &base));
    for (ULONG channel = 0; channel < 4; ++channel)
        for (ULONG half = 0; half < 2; ++half) {
            // Each half gets a page of its own: outputs fill the first 32 KB, inputs the second.
            // Channel 3, half 1 lies at (3 * 2 + 1) * 4096 = 28672 for output and at 61440 for
            // input, the last page of the 64 KB.
            ASSERT_TRUE(SetHalf(host_, hostDevice_, DIR_OUT, channel, half, base + (channel * 2 + half) * 4096));
            ASSERT_TRUE(SetHalf(host_, hostDevice_, DIR_IN, channel, half, base + 32768 + (channel * 2 + half) * 4096));
        }
    host_.Run([&] {
        CTL_REQUEST request = Request(CTL_GROUP_ASIO, CTL_ASIO_START_STOP);
        request.OutputMask = 0xF;
        request.InputMask = 0xF;
        request.StartFlag = 1;
        EXPECT_TRUE(Send(hostDevice_, &request));
    });
    machine().Advance(30);
    ULONG64 ignored = 0;
    // The owner frees the buffer while all eight channels still run, with no stop request first.
    EXPECT_TRUE(Alloc(host_, hostDevice_, 0, &ignored));
    // The freed pages are gone: an engine that still pointed into them would fault here.
    machine().Advance(30);
    host_.Run([&] {
        CTL_REQUEST request = Request(CTL_GROUP_PANEL, CTL_PANEL_GET_ACTIVE_CLIENT);
        EXPECT_TRUE(Send(hostDevice_, &request));
        // ActiveClient is compared with the client number plus one. After the free the ASIO host
        // may no longer be reported as the active client.
        EXPECT_NE((ULONG)CLIENT_ASIO + 1, request.ActiveClient);
    });
}

} // namespace
