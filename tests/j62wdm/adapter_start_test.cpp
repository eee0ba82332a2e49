// The adapter's start: plugging the J62 loads J62WDM for its child device, which binds to the
// direct-call interface and registers the four pairs with their physical connections; injected
// failures leave what the start had registered; restarts and unplugging leave nothing behind.
#include <algorithm>

#include "wdm_fixture.h"

#include "j62_wdmif.h"

namespace j62test {
namespace {

using winsim::portcls::PhysicalConnection;

// Whole vectors are compared with this list, so the order counts as well as the names: pair by
// pair, the wave filter before its topology filter, which is the order in which one start
// registers them.
const std::vector<std::wstring> kAllNames = {L"QVD_Wave1", L"QVD_Mixer1", L"QVD_Wave2", L"QVD_Mixer2",
                                             L"QVD_Wave3", L"QVD_Mixer3", L"QVD_Wave4", L"QVD_Mixer4"};

// The port class history mixes registration lines such as "QVD_Wave1 -> 0x00000000" with the
// "StartDevice -> status" line of the start itself. Lines with that prefix at position 0 are
// dropped, so an empty result means that no registration was even tried: a failed one still leaves
// its line.
std::vector<std::string> Registrations()
{
    std::vector<std::string> out;
    for (auto& line : winsim::portcls::History())
        if (line.rfind("StartDevice", 0) != 0) out.push_back(line);
    return out;
}

// Port class keeps the first PORT_CLASS_DEVICE_EXTENSION_SIZE bytes of the device extension for
// itself, and the adapter's own data begins right after them. The cast holds as long as the
// interface block stays first in that data.
WDMIF_INTERFACE* InterfaceBlock(PDEVICE_OBJECT adapter)
{
    return (WDMIF_INTERFACE*)((UCHAR*)adapter->DeviceExtension + PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

using AdapterStartTest = WdmTest;

TEST_F(AdapterStartTest, PluggingTheJ62RegistersEightSubdevicesWithTheirConnections)
{
    ASSERT_NE(nullptr, machine().ChildPdo());
    winsim::pnp::DeviceInfo child;
    ASSERT_TRUE(winsim::pnp::FindDevice(machine().ChildPdo(), &child));
    EXPECT_EQ(winsim::pnp::DeviceState::Started, child.State);
    EXPECT_EQ(L"J62WDM", child.Service);

    EXPECT_EQ(kAllNames, SubdeviceNames());
    auto subdevices = winsim::portcls::Subdevices();
    for (size_t i = 0; i < subdevices.size(); i++)
        EXPECT_EQ(i % 2 == 0 ? CLSID_PortWavePci : CLSID_PortTopology, subdevices[i].PortClass) << i;

    // The pair counter ends at 4.
    EXPECT_EQ(4u, InterfaceBlock(subdevices[0].Device)->Index);

    struct Expected {
        const wchar_t* from;
        ULONG fromPin;
        const wchar_t* to;
        ULONG toPin;
    };
    // Two rows a pair: wave to mixer, then mixer to wave. Pin 3 exists in pairs 1 and 2, whose
    // filters have four pins; the filters of pairs 3 and 4 have two, and their second row is still
    // expected, with 0xFFFFFFFF for both pins.
    const Expected table[] = {
        {L"QVD_Wave1", 1, L"QVD_Mixer1", 0}, {L"QVD_Mixer1", 3, L"QVD_Wave1", 3},
        {L"QVD_Wave2", 1, L"QVD_Mixer2", 0}, {L"QVD_Mixer2", 3, L"QVD_Wave2", 3},
        {L"QVD_Wave3", 1, L"QVD_Mixer3", 0}, {L"QVD_Mixer3", 0xFFFFFFFF, L"QVD_Wave3", 0xFFFFFFFF},
        {L"QVD_Wave4", 1, L"QVD_Mixer4", 0}, {L"QVD_Mixer4", 0xFFFFFFFF, L"QVD_Wave4", 0xFFFFFFFF},
    };
    auto connections = winsim::portcls::PhysicalConnections();
    ASSERT_EQ(SIZEOF_ARRAY(table), connections.size());
    for (size_t i = 0; i < connections.size(); i++) {
        EXPECT_EQ(table[i].from, connections[i].From) << i;
        EXPECT_EQ(table[i].fromPin, connections[i].FromPin) << i;
        EXPECT_EQ(table[i].to, connections[i].To) << i;
        EXPECT_EQ(table[i].toPin, connections[i].ToPin) << i;
    }
}

// Each pair's miniports saw their pair number: the wave filters of Sno 0 and 1 have four pins,
// those of Sno 2 and 3 two; the topology filters have the pins of their pair.
TEST_F(AdapterStartTest, EachPairsMiniportsSeeTheirPairNumber)
{
    const ULONG wavePins[] = {4, 4, 2, 2};
    const ULONG topologyPins[] = {4, 4, 2, 2};
    AsClient([&] {
        for (int i = 0; i < 4; i++) {
            for (bool wave : {true, false}) {
                std::wstring name = (wave ? L"QVD_Wave" : L"QVD_Mixer") + std::to_wstring(i + 1);
                winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(name);
                ASSERT_NE(nullptr, filter);
                KSPROPERTY prop = {};
                prop.Set = KSPROPSETID_Pin;
                prop.Id = KSPROPERTY_PIN_CTYPES;
                prop.Flags = KSPROPERTY_TYPE_GET;
                // The count starts at 0, so a query that writes nothing also shows up as a wrong
                // pin count.
                ULONG count = 0, returned = 0;
                EXPECT_EQ(STATUS_SUCCESS, winsim::portcls::KsProperty(filter, &prop, sizeof(prop), &count, 4, &returned));
                EXPECT_EQ(wave ? wavePins[i] : topologyPins[i], count) << winsim::Utf8FromWide(name);
                winsim::portcls::CloseFilter(filter);
            }
        }
    });
}


class AdapterStartFailureTest : public WdmTest {
protected:
    // A fault has to be in place before the adapter starts, so the J62 stays unplugged here and
    // each test plugs it after SetFaults.
    bool PlugAtStart() const override { return false; }
};

TEST_F(AdapterStartFailureTest, PortWithoutEventsFailsTheStartWithNothingRegistered)
{
    winsim::portcls::Faults faults;
    faults.NoPortEvents = true;
    winsim::portcls::SetFaults(faults);
    machine().PlugJ62();
    EXPECT_TRUE(Registrations().empty());
    EXPECT_EQ(std::vector<std::string>{"StartDevice -> 0xC0000001"}, winsim::portcls::History());
    winsim::pnp::DeviceInfo child;
    ASSERT_TRUE(winsim::pnp::FindDevice(machine().ChildPdo(), &child));
    EXPECT_NE(winsim::pnp::DeviceState::Started, child.State);
}

TEST_F(AdapterStartFailureTest, FailingRegistrationOfWave2KeepsPairOneAndFailsTheStart)
{
    winsim::portcls::Faults faults;
    faults.FailRegister = L"QVD_Wave2";
    winsim::portcls::SetFaults(faults);
    machine().PlugJ62();
    // 0xC000009A is STATUS_INSUFFICIENT_RESOURCES. The list ends at the failed name: the start
    // gives up there, tries neither QVD_Mixer2 nor the later pairs, and returns that status as its
    // own.
    EXPECT_EQ((std::vector<std::string>{"QVD_Wave1 -> 0x00000000", "QVD_Mixer1 -> 0x00000000",
                                        "QVD_Wave2 -> 0xC000009A"}),
              Registrations());
    auto history = winsim::portcls::History();
    EXPECT_NE(history.end(), std::find(history.begin(), history.end(), "StartDevice -> 0xC000009A"));
}

TEST_F(AdapterStartFailureTest, MissingDmaChannelFailsThePairAtItsWaveFilter)
{
    winsim::portcls::Faults faults;
    faults.FailMasterDmaChannel = true;
    winsim::portcls::SetFaults(faults);
    machine().PlugJ62();
    // The list is empty rather than holding a failed QVD_Wave1 line: without the channel the pair
    // fails before its wave filter gets as far as registration.
    EXPECT_TRUE(Registrations().empty());
    auto history = winsim::portcls::History();
    EXPECT_NE(history.end(), std::find(history.begin(), history.end(), "StartDevice -> 0xC000009A"));
}

// Ten stop and start cycles of the WDM device: each start registers the same eight names (the
// name buffer is written from its beginning each time), and the pool of both drivers is clean.
TEST_F(AdapterStartTest, TenStopStartCyclesRegisterTheSameNamesAndLeakNothing)
{
    PDEVICE_OBJECT child = machine().ChildPdo();
    for (int cycle = 0; cycle < 10; cycle++) {
        ASSERT_EQ(STATUS_SUCCESS, winsim::pnp::StopDevice(child)) << cycle;
        EXPECT_TRUE(SubdeviceNames().empty()) << cycle;
        ASSERT_EQ(STATUS_SUCCESS, winsim::pnp::StartDevice(child)) << cycle;
        EXPECT_EQ(kAllNames, SubdeviceNames()) << cycle;
    }
    auto starts = winsim::portcls::History();
    // 11 is the start made by plugging plus the ten of the loop; a single failed start would lower
    // the count.
    EXPECT_EQ(11, std::count(starts.begin(), starts.end(), "StartDevice -> 0x00000000"));
    // A started adapter may rightly hold pool, so the blocks are counted after unplugging, when
    // each one left over is a leak.
    machine().UnplugJ62();
    EXPECT_TRUE(SubdeviceNames().empty());
    EXPECT_EQ(0u, winsim::pool::Outstanding("J62WDM").size());
    EXPECT_EQ(0u, winsim::pool::Outstanding("J62DRV").size());
}

} // namespace
} // namespace j62test
