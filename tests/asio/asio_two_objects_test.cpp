// Two driver objects in one host process, as hosts that probe drivers make them: one object
// goes through its whole life (init, createBuffers, start, stop, disposeBuffers, release) and
// a probe (init, createBuffers, release) is interleaved with it in every order. Neither object
// ever reaches into the other's state: each one's status block stays readable while it is
// initialized, the first to create buffers keeps them and the other is refused cleanly, and the
// streaming object's switches go on whatever the probe does.
#include "asio_fixture.h"

#include <string>
#include <vector>

namespace {

using j62sim::AsioHost;
using j62sim::AsioHostOptions;
using j62sim::AsioOpenPhase;
using j62test::AsioTest;

void NoSwitch(AsioLong, ASIOBool) {}
AsioLong NoMessage(AsioLong, AsioLong, void*, double*) { return 0; }

// Every order of `a` steps of one object and `b` of the other ('X' and 'Y').
void Interleavings(int a, int b, std::string prefix, std::vector<std::string>* out)
{
    if (a == 0 && b == 0) {
        out->push_back(prefix);
        return;
    }
    if (a > 0) Interleavings(a - 1, b, prefix + 'X', out);
    if (b > 0) Interleavings(a, b - 1, prefix + 'Y', out);
}

// What the driver must answer, from who holds what.
struct ObjectModel {
    bool initialized = false;
    bool buffers = false;
    bool started = false;
    bool released = false;
};

TEST_F(AsioTest, TwoObjectsInEveryOrderKeepTheirOwnState)
{
    const char* const xSteps[] = {"init", "createBuffers", "start", "stop", "disposeBuffers", "release"};
    const char* const ySteps[] = {"init", "createBuffers", "release"};
    std::vector<std::string> orders;
    Interleavings(6, 3, "", &orders);
    ASSERT_EQ(84u, orders.size());

    for (const std::string& order : orders) {
        AsioHostOptions options = j62test::Until(AsioOpenPhase::Created);
        options.inputList = {0, 1};
        options.outputList = {0, 1};
        AsioHost host(options);
        ASSERT_TRUE(host.Open()) << host.Error();
        IASIO* y = nullptr;
        ASIOCallbacks yCallbacks{NoSwitch, nullptr, NoMessage, nullptr};
        ASIOBufferInfo yInfos[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
        host.Call([&](IASIO*) {
            CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&y);
        });
        ASSERT_NE(nullptr, y);
        ObjectModel mx, my;
        int xi = 0, yi = 0;
        std::string done;
        for (char who : order) {
            bool isX = who == 'X';
            std::string step = isX ? xSteps[xi++] : ySteps[yi++];
            ObjectModel& m = isX ? mx : my;
            ObjectModel& other = isX ? my : mx;
            done += std::string(1, who) + "." + step + " ";
            const std::string at = "after " + done;
            if (step == "init") {
                ASIOBool answer = ASIOFalse;
                host.Call([&](IASIO* x) { answer = (isX ? x : y)->init(nullptr); });
                // The device is busy while the other object holds the shared buffer.
                EXPECT_EQ(other.buffers ? ASIOFalse : ASIOTrue, answer) << at;
                m.initialized = answer == ASIOTrue;
            } else if (step == "createBuffers") {
                ASIOError answer = ASE_OK;
                if (isX) {
                    answer = host.CreateBuffers();
                } else {
                    host.Call([&](IASIO*) { answer = y->createBuffers(yInfos, 2, 256, &yCallbacks); });
                }
                ASIOError expected = !m.initialized ? ASE_NotPresent : other.buffers ? ASE_NoMemory : ASE_OK;
                EXPECT_EQ(expected, answer) << at;
                m.buffers = answer == ASE_OK;
            } else if (step == "start") {
                EXPECT_EQ(m.buffers ? ASE_OK : ASE_NotPresent, host.Start()) << at;
                m.started = m.buffers;
            } else if (step == "stop") {
                ASIOError answer = ASE_OK;
                host.Call([&](IASIO* x) { answer = x->stop(); });
                EXPECT_EQ(m.started ? ASE_OK : m.buffers ? ASE_InvalidMode : ASE_NotPresent, answer) << at;
                m.started = false;
            } else if (step == "disposeBuffers") {
                ASIOError answer = ASE_OK;
                host.Call([&](IASIO* x) { answer = x->disposeBuffers(); });
                EXPECT_EQ(m.buffers ? ASE_OK : m.initialized ? ASE_InvalidMode : ASE_NotPresent, answer) << at;
                m.buffers = false;
            } else if (step == "release") {
                if (isX) {
                    host.ReleaseFromAnotherThread();
                } else {
                    host.Call([&](IASIO*) { y->Release(); });
                }
                m = ObjectModel{};
                m.released = true;
            }
            // Each initialized object still reads its own status block.
            for (int o = 0; o < 2; o++) {
                ObjectModel& om = o == 0 ? mx : my;
                if (!om.initialized) continue;
                ASIOSampleRate rate = 0;
                AsioLong in = 0, out = 0;
                host.Call([&](IASIO* x) {
                    IASIO* d = o == 0 ? x : y;
                    EXPECT_EQ(ASE_OK, d->getSampleRate(&rate));
                    EXPECT_EQ(ASE_OK, d->getLatencies(&in, &out));
                });
                EXPECT_EQ(44100.0, rate) << (o == 0 ? "X " : "Y ") << at;
                EXPECT_EQ(1659, in + out) << (o == 0 ? "X " : "Y ") << at;
            }
            uint64_t switches = host.Stats().switches;
            machine().Advance(20);
            if (mx.started) {
                EXPECT_GT(host.Stats().switches, switches + 2) << "X streams " << at;
            }
        }
        host.Close();
        EXPECT_EQ(0u, host.Process().HandleCount()) << order;
        EXPECT_TRUE(host.Process().Mappings().empty()) << order;
        if (HasFailure()) {
            ADD_FAILURE() << "order " << done;
            return;
        }
    }
}

} // namespace
