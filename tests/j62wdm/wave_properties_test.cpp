// The wave filter's own properties and events: the component id, the DAC's channel
// configuration (SET only), and the pin-capability change events a new stream raises.
#include "wave_client.h"
#include "wdm_fixture.h"

namespace j62test {
namespace {

using WavePropertiesTest = WdmTest;

NTSTATUS FilterProperty(winsim::portcls::Filter* f, const GUID& set, ULONG id, ULONG verb, void* value, ULONG size,
                        ULONG* returned)
{
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    p.Flags = verb;
    return winsim::portcls::KsProperty(f, &p, sizeof(p), value, size, returned);
}

NTSTATUS ChannelConfig(winsim::portcls::Filter* f, ULONG verb, LONG mask)
{
    KSP_NODE p{};
    p.Property.Set = KSPROPSETID_Audio;
    p.Property.Id = KSPROPERTY_AUDIO_CHANNEL_CONFIG;
    p.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
    p.NodeId = 0;
    ULONG returned = 0;
    return winsim::portcls::KsProperty(f, &p, sizeof(p), &mask, sizeof(mask), &returned);
}

TEST_F(WavePropertiesTest, ComponentIdOfTheWaveFilter)
{
    AsClient([&] {
        winsim::portcls::Filter* f = winsim::portcls::OpenFilter(L"QVD_Wave3");
        KSCOMPONENTID id{};
        ULONG returned = 0;
        EXPECT_EQ(STATUS_SUCCESS, FilterProperty(f, KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                                 KSPROPERTY_TYPE_GET, &id, sizeof(id), &returned));
        EXPECT_EQ(72u, returned);
        const GUID manufacturer = {0xD5A47FA8, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
        EXPECT_EQ(manufacturer, id.Manufacturer);
        EXPECT_EQ(GUID{}, id.Component);
        EXPECT_EQ(1u, id.Version);
        EXPECT_EQ(2u, id.Revision);
        // A size query still says 72 and fails; a short buffer fails.
        EXPECT_EQ(STATUS_INVALID_PARAMETER, FilterProperty(f, KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                                           KSPROPERTY_TYPE_GET, nullptr, 0, &returned));
        EXPECT_EQ(72u, returned);
        EXPECT_EQ(STATUS_INVALID_PARAMETER, FilterProperty(f, KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                                           KSPROPERTY_TYPE_GET, &id, 40, &returned));
        ULONG flags = 0;
        EXPECT_EQ(STATUS_SUCCESS, FilterProperty(f, KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                                 KSPROPERTY_TYPE_BASICSUPPORT, &flags, sizeof(flags), &returned));
        EXPECT_EQ(0x201u, flags);
        // No SET on the component id.
        EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, FilterProperty(f, KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                                                KSPROPERTY_TYPE_SET, &id, sizeof(id), &returned));
        winsim::portcls::CloseFilter(f);
    });
}

TEST_F(WavePropertiesTest, ChannelConfigurationIsSetOnlyAndKnowsItsMasks)
{
    AsClient([&] {
        winsim::portcls::Filter* f = winsim::portcls::OpenFilter(L"QVD_Wave1");
        EXPECT_EQ(STATUS_SUCCESS, ChannelConfig(f, KSPROPERTY_TYPE_SET, 0x3F));
        EXPECT_EQ(STATUS_INVALID_PARAMETER, ChannelConfig(f, KSPROPERTY_TYPE_SET, 0x7));
        EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, ChannelConfig(f, KSPROPERTY_TYPE_GET, 0));
        winsim::portcls::CloseFilter(f);
    });
}

// A new stream raises the format-change events of pins 0 to 3 and nodes 0 to 3; the first, third
// and fifth stereo channel configurations raise them too.
TEST_F(WavePropertiesTest, NewStreamsAndStereoConfigurationsRaisePinCapsEvents)
{
    AsClient([&] {
        winsim::portcls::Filter* f = winsim::portcls::OpenFilter(L"QVD_Wave2");
        size_t before = winsim::portcls::PinCapsEvents(f).size();
        PcmFormat format = MakePcmFormat(2, j62sim::DeviceRate(f));
        NTSTATUS status;
        winsim::portcls::Pin* pin = winsim::portcls::CreatePin(f, 0, &format.DataFormat, &status);
        ASSERT_NE(nullptr, pin);
        auto events = winsim::portcls::PinCapsEvents(f);
        // SetFormat inside the stream's Init raises them once, NewStream once more.
        ASSERT_EQ(before + 16, events.size());
        for (ULONG i = 0; i < 4; i++) {
            const auto& pinEvent = events[before + 8 + 2 * i];
            const auto& nodeEvent = events[before + 8 + 2 * i + 1];
            EXPECT_TRUE(pinEvent.PinEvent && !pinEvent.NodeEvent && pinEvent.PinId == i);
            EXPECT_TRUE(!nodeEvent.PinEvent && nodeEvent.NodeEvent && nodeEvent.NodeId == i);
            EXPECT_EQ((ULONG)KSEVENT_PINCAPS_FORMATCHANGE, pinEvent.EventId);
        }
        winsim::portcls::ClosePin(pin);

        size_t start = winsim::portcls::PinCapsEvents(f).size();
        std::vector<size_t> raised;
        for (int i = 0; i < 4; i++) {
            size_t n = winsim::portcls::PinCapsEvents(f).size();
            EXPECT_EQ(STATUS_SUCCESS, ChannelConfig(f, KSPROPERTY_TYPE_SET, 0x3));
            raised.push_back(winsim::portcls::PinCapsEvents(f).size() - n);
        }
        EXPECT_EQ(start + 16, winsim::portcls::PinCapsEvents(f).size());
        // Driver-wide counter: whether the first request here is even depends on earlier ones,
        // but every other request raises them.
        EXPECT_EQ(raised[0], raised[2]);
        EXPECT_EQ(raised[1], raised[3]);
        EXPECT_EQ(8u, raised[0] + raised[1]);
        winsim::portcls::CloseFilter(f);
    });
}

} // namespace
} // namespace j62test
