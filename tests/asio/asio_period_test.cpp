// A host as a digital audio workstation behaves: it takes machine time on every half (up to
// most of its period), may answer outputReady from a processing thread of its own, and runs at
// whatever rate, buffer size and IRP number the panel set. Whatever it does within its period,
// its outputs reach the device bit-exact and the loopback returns them exactly the reported
// input plus output latency later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "asio_host.h"
#include "counter_pattern.h"
#include "machine_fixture.h"


namespace {

// How the host answers its halves.
struct HostTiming {
    const char* name;
    bool outputReady;    // calls outputReady (else the driver has only the halves themselves)
    bool ownThread;      // outputs written and outputReady called by the host's own thread
    uint64_t processingNs;
    double share;        // of the buffer period
};

struct StreamResult {
    bool configured = false;
    std::string error;
    AsioLong reported = 0;      // input + output latency
    size_t measured = 0;        // frames until the first output frame came back
    bool loopbackClean = false;
    bool devicePlayedClean = false;
    bool outputReadyUsed = false;
    std::string detail;
};

class AsioPeriodTest : public j62test::J62Test {
protected:
    hwmodel::J62Config Config() const override
    {
        hwmodel::J62Config config;
        config.inputs = {hwmodel::InputSource::Loopback(0, 0), hwmodel::InputSource::Loopback(1, 0)};
        return config;
    }

    // The panel's settings: rate, IRP number, buffer size. False when the driver refused one.
    bool Configure(ULONG rate, ULONG bufferSize, ULONG irpNumber)
    {
        ULONG taken = irpNumber;
        return j62sim::SetDriverSettings(rate, bufferSize, &taken) && taken == irpNumber;
    }

    // One host streams outputs 1-2 (looped back to inputs 1-2) and the device's first two outputs
    // are checked.
    StreamResult Stream(ULONG rate, ULONG bufferSize, ULONG irpNumber, const HostTiming& timing, uint64_t ms = 400)
    {
        StreamResult r;
        r.configured = Configure(rate, bufferSize, irpNumber);
        if (!r.configured) return r;
        j62sim::AsioHostOptions options;
        options.inputs = 2;
        options.outputs = 2;
        options.useOutputReady = timing.outputReady;
        options.processingNs = timing.processingNs;
        options.processingShare = timing.share;
        options.processOnOwnThread = timing.ownThread;
        options.recordFrames = 48000;
        j62sim::AsioHost host(options);
        if (!host.Open()) {
            r.error = host.Error();
            return r;
        }
        j62().ClearPlayback();
        machine().Advance(ms);
        host.Close();
        r.reported = host.inputLatency + host.outputLatency;
        r.outputReadyUsed = host.outputReadySupported;
        r.loopbackClean = true;
        for (int in = 0; in < 2; in++) {
            // The last halves the host records come while its stop silences the outputs.
            std::vector<int32_t> captured = host.Captured(in);
            captured.resize(captured.size() - std::min<size_t>(captured.size(), 4 * (size_t)bufferSize));
            hwmodel::CounterRun run = hwmodel::FindCounterRun32(captured);
            if (!run.Clean() || run.channel != (uint32_t)in || run.firstStep != 0) {
                r.loopbackClean = false;
                r.detail += " input " + std::to_string(in) + ": gaps " + std::to_string(run.gaps) + " repeats " +
                            std::to_string(run.repeats) + " invalid " + std::to_string(run.invalid) + " first step " +
                            std::to_string(run.firstStep) + " break at " + std::to_string(run.firstBreak);
            }
            if (in == 0) r.measured = run.start;
        }
        r.devicePlayedClean = true;
        for (uint32_t c = 0; c < 2; c++) {
            hwmodel::CounterRun run = hwmodel::FindCounterRun(j62().PlaybackSamples(c));
            if (!run.Clean() || run.channel != c) {
                r.devicePlayedClean = false;
                r.detail += " output " + std::to_string(c) + ": gaps " + std::to_string(run.gaps) + " repeats " +
                            std::to_string(run.repeats) + " invalid " + std::to_string(run.invalid);
            }
        }
        return r;
    }

    void ExpectWhole(const StreamResult& r, const std::string& what)
    {
        ASSERT_TRUE(r.configured) << what;
        ASSERT_TRUE(r.error.empty()) << what << ": " << r.error;
        EXPECT_TRUE(r.devicePlayedClean) << what << r.detail;
        EXPECT_TRUE(r.loopbackClean) << what << r.detail;
        EXPECT_EQ((size_t)r.reported, r.measured) << what << ": measured round trip against getLatencies";
    }
};

const HostTiming kTimings[] = {
    {"no time", true, false, 0, 0},
    {"1 ms", true, false, 1000000, 0},
    {"half a period", true, false, 0, 0.5},
    {"90% of a period", true, false, 0, 0.9},
    {"90% of a period, outputReady from its own thread", true, true, 0, 0.9},
    {"no time, without outputReady", false, false, 0, 0},
    {"1 ms, without outputReady", false, false, 1000000, 0},
    {"half a period, without outputReady", false, false, 0, 0.5},
    {"90% of a period, without outputReady", false, false, 0, 0.9},
};

// 44100 Hz, 256 samples, 5 IRPs: a host that answers anywhere within 90% of its period loses
// nothing, delays nothing, and measures the round trip getLatencies reports.
TEST_F(AsioPeriodTest, AHostThatTakesMostOfItsPeriodLosesNothing)
{
    for (const HostTiming& t : kTimings) {
        StreamResult r = Stream(44100, 256, 5, t, 600);
        ExpectWhole(r, t.name);
        EXPECT_EQ(t.outputReady, r.outputReadyUsed) << t.name;
        printf("  44100/256/5, host %s: round trip %zu (reported %d)\n", t.name, r.measured, (int)r.reported);
    }
}

// Every rate, every size the driver accepts (the panel's latency menu and sizes that are no
// whole number of packets) and every IRP number from 2 to 9, with and without outputReady, for
// a host that takes 90% of its period.
struct SizeCase {
    ULONG rate;
    ULONG size;
    ULONG irps;
    bool outputReady;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, " << c.size << " samples, " << c.irps << " IRPs, "
        << (c.outputReady ? "outputReady" : "no outputReady");
}

class AsioSizeTableTest : public AsioPeriodTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(AsioSizeTableTest, StreamsWholeAtTheReportedRoundTrip)
{
    const SizeCase& c = GetParam();
    HostTiming t = c.outputReady ? HostTiming{"outputReady from its own thread, 90% of a period", true, true, 0, 0.9}
                                 : HostTiming{"without outputReady, 90% of a period", false, false, 0, 0.9};
    StreamResult r = Stream(c.rate, c.size, c.irps, t, 300);
    ExpectWhole(r, std::to_string(c.rate) + "/" + std::to_string(c.size) + "/" + std::to_string(c.irps) + ", " + t.name);
}

std::vector<SizeCase> SizeCases()
{
    std::vector<SizeCase> cases;
    const ULONG sizes[] = {45, 47, 48, 64, 89, 96, 100, 128, 144, 192, 240, 256, 288, 512};
    for (ULONG rate : {44100u, 48000u}) {
        for (ULONG size : sizes) {
            // At 48000 Hz the smallest size is one packet, 48.
            if (rate == 48000 && size < 48) continue;
            for (ULONG irps = 2; irps <= 9; irps++) {
                for (bool ready : {true, false}) cases.push_back(SizeCase{rate, size, irps, ready});
            }
        }
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<SizeCase>& info)
{
    const SizeCase& c = info.param;
    return "Rate" + std::to_string(c.rate) + "Size" + std::to_string(c.size) + "Irps" + std::to_string(c.irps) +
           (c.outputReady ? "OutputReady" : "NoOutputReady");
}

INSTANTIATE_TEST_SUITE_P(RatesAndSizes, AsioSizeTableTest, testing::ValuesIn(SizeCases()), CaseName);

} // namespace
