// Windows volume and mute, end to end: a kernel-streaming property request of the client goes
// through port class to the topology miniport's node handler, which sends the deferred mixer
// edit; 50 ms later the USB audio driver has edited the strip and the device's Feature Unit
// follows.
#include <algorithm>

#include "engine_probe.h"
#include "usb/usb_host.h"
#include "wave_client.h"
#include "wdm_fixture.h"
#include "j62_pin_names.h"

namespace j62test {
namespace {

// KS access verbs as bit flags. Basic support answers return the same bits, so 0x203 further down
// is BASICSUPPORT 0x200 with SET 2 and GET 1, and 0x201 lacks SET.
constexpr ULONG kGet = KSPROPERTY_TYPE_GET, kSet = KSPROPERTY_TYPE_SET, kBasic = KSPROPERTY_TYPE_BASICSUPPORT;
// Entity ID of the output Feature Unit. USB audio class requests carry it in the high byte of
// wIndex.
constexpr UCHAR kOutputUnit = 2;

// What port class handed back for one request. returned is the byte count it reported, which the
// size tests check separately from the status.
struct NodeResult {
    NTSTATUS status;
    ULONG returned;
};

// A node property of a topology filter: KSNODEPROPERTY_AUDIO_CHANNEL in, value out (or in, for SET).
NodeResult NodeProperty(winsim::portcls::Filter* filter, ULONG id, ULONG verb, ULONG node, LONG channel, void* value,
                        ULONG valueSize)
{
    KSNODEPROPERTY_AUDIO_CHANNEL in;
    memset(&in, 0, sizeof(in));
    in.NodeProperty.Property.Set = KSPROPSETID_Audio;
    in.NodeProperty.Property.Id = id;
    // The TOPOLOGY flag marks the request as one for a node, so that NodeId in the longer input
    // structure is what selects the target.
    in.NodeProperty.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
    in.NodeProperty.NodeId = node;
    in.Channel = channel;
    NodeResult r{};
    r.status = winsim::portcls::KsProperty(filter, &in, sizeof(in), value, valueSize, &r.returned);
    return r;
}

// Helpers that send one property request at a time. Each request opens the filter and closes it
// again, so a value that a later GET finds was kept beyond the filter handle that set it.
class TopologyTest : public WdmTest {
protected:
    // Runs a property request of the client on the filter of the pair (of the adapter given).
    NodeResult Request(const std::wstring& filter, ULONG id, ULONG verb, ULONG node, LONG channel, void* value,
                       ULONG size, PDEVICE_OBJECT adapter = nullptr)
    {
        NodeResult r{};
        AsClient([&] {
            winsim::portcls::Filter* f = winsim::portcls::OpenFilter(filter, adapter);
            // A failed ASSERT leaves only the lambda, and r then stays zeroed, which equals
            // STATUS_SUCCESS. A filter that did not open therefore shows up as the recorded
            // failure and not in the returned status.
            ASSERT_NE(nullptr, f) << winsim::Utf8FromWide(filter);
            r = NodeProperty(f, id, verb, node, channel, value, size);
            winsim::portcls::CloseFilter(f);
        });
        return r;
    }
    // Sends a four-byte SET and passes on its status alone. Nothing has reached the mixer strip
    // when it returns; callers advance the machine past the 50 ms delay first.
    NTSTATUS SetLong(const std::wstring& filter, ULONG id, ULONG node, LONG channel, LONG value)
    {
        return Request(filter, id, kSet, node, channel, &value, sizeof(value)).status;
    }
    LONG GetLong(const std::wstring& filter, ULONG id, ULONG node, LONG channel, NTSTATUS* status = nullptr)
    {
        // A marker that is no expected answer: if the request writes nothing, the caller gets
        // 0x5A5A5A5A and a comparison with 0 or 1 fails.
        LONG value = 0x5A5A5A5A;
        NodeResult r = Request(filter, id, kGet, node, channel, &value, sizeof(value));
        if (status) *status = r.status;
        return value;
    }
    // Counts the SET_CUR requests (0x01) for the volume control (selector 2 in the high byte of
    // wValue) of the output unit on one channel (low byte of wValue). ClassRequests accumulates,
    // so call ClearRequests before the stretch to be measured.
    size_t OutputVolumeRequests(uint8_t channel)
    {
        size_t n = 0;
        for (auto& r : j62().ClassRequests())
            if (r.setup.bRequest == 0x01 && (r.setup.wIndex >> 8) == kOutputUnit && (r.setup.wValue >> 8) == 2 &&
                (r.setup.wValue & 0xFF) == channel)
                n++;
        return n;
    }
};

// Ties an output mute node to the mixer strip it edits and to the device channels that must
// follow.
struct MuteCase {
    const wchar_t* filter;
    ULONG node;
    int strip;
    std::vector<uint8_t> unitChannels; // unit 2 mute channels the strip drives
};

// Follows each output mute through its three stages: the stored value changes at once, the strip
// only after the delay, and the device's channels with the strip. Unmuting is then checked the
// same way, which also leaves each pair as it was found.
TEST_F(TopologyTest, OutputMutesReachTheirStripAndFeatureUnit)
{
    // QVD_Mixer4 has its volume at node 0, so its output mute is node 1. Its strip 7 is the master
    // strip and drives channel 0, the master channel of a Feature Unit, instead of a left and
    // right pair.
    const MuteCase cases[] = {
        {L"QVD_Mixer1", 0, 4, {1, 2}},
        {L"QVD_Mixer2", 0, 5, {3, 4}},
        {L"QVD_Mixer3", 0, 6, {5, 6}},
        {L"QVD_Mixer4", 1, 7, {0}},
    };
    for (const MuteCase& c : cases) {
        std::string what = winsim::Utf8FromWide(c.filter);
        EXPECT_EQ(0, GetLong(c.filter, KSPROPERTY_AUDIO_MUTE, c.node, 0)) << what;
        // Sets 7 to show that a nonzero value counts as muted and is stored as 1, which the next
        // GET reads back.
        EXPECT_EQ(STATUS_SUCCESS, SetLong(c.filter, KSPROPERTY_AUDIO_MUTE, c.node, 0, 7)) << what;
        EXPECT_EQ(1, GetLong(c.filter, KSPROPERTY_AUDIO_MUTE, c.node, 0)) << what;
        // 40 ms is still inside the 50 ms delay, and the further 30 ms bring the total to 70, past
        // it. The pair of checks pins the edit between those two moments.
        machine().Advance(40);
        EXPECT_EQ(0, ViewEngine(machine()).strips[c.strip].mute) << what << ": not before 50 ms";
        machine().Advance(30);
        EXPECT_EQ(1, ViewEngine(machine()).strips[c.strip].mute) << what;
        for (uint8_t ch : c.unitChannels) EXPECT_TRUE(j62().Muted(kOutputUnit, ch)) << what << " channel " << (int)ch;

        EXPECT_EQ(STATUS_SUCCESS, SetLong(c.filter, KSPROPERTY_AUDIO_MUTE, c.node, 0, 0)) << what;
        machine().Advance(70);
        EXPECT_EQ(0, ViewEngine(machine()).strips[c.strip].mute) << what;
        for (uint8_t ch : c.unitChannels) EXPECT_FALSE(j62().Muted(kOutputUnit, ch)) << what << " channel " << (int)ch;
    }
}

// The multichannel pair's volume edits the master strip, per side, in 1.5 dB steps.
TEST_F(TopologyTest, VolumeOfTheMultichannelPairEditsTheMasterStrip)
{
    // The device's volumes are compared with these starting values, so the test does not depend on
    // the level the device comes up with.
    const int16_t before1 = j62().Volume(kOutputUnit, 1), before2 = j62().Volume(kOutputUnit, 2);
    EXPECT_EQ(STATUS_SUCCESS, SetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0, (LONG)0xFFFA0000)); // -6 dB
    EXPECT_EQ(STATUS_SUCCESS, SetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 1, (LONG)0xFFFD0000)); // -3 dB
    EXPECT_EQ((LONG)0xFFFA0000, GetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0));
    EXPECT_EQ((LONG)0xFFFD0000, GetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 1));
    machine().Advance(70);
    EngineView v = ViewEngine(machine());
    // Strip levels count 1.5 dB steps of attenuation: 6 / 1.5 = 4 on the left, 3 / 1.5 = 2 on the
    // right.
    EXPECT_EQ(4, v.strips[7].left);
    EXPECT_EQ(2, v.strips[7].right);
    // The device counts in 1/256 dB, so one step is 1.5 * 256 = 384 and the left channel drops by
    // 4 * 384 = 1536, which is 6 dB.
    EXPECT_EQ(before1 - 4 * 384, j62().Volume(kOutputUnit, 1));
    EXPECT_EQ(before2 - 2 * 384, j62().Volume(kOutputUnit, 2));
}

// A volume outside the advertised -46.5 to 0 dB is kept and sent at the nearer end of it.
TEST_F(TopologyTest, VolumeIsClampedToTheAdvertisedRange)
{
    // Values are signed 16.16 fixed-point dB. The lower limit 0xFFD18000 is -46.5 dB, or 46.5 /
    // 1.5 = 31 steps; -24 dB gives 16. The lowest LONG is included because it cannot be negated
    // without overflow, so a clamp must compare before it converts.
    struct {
        LONG set, stored;
        int level;
    } cases[] = {
        {(LONG)0xFFC40000, (LONG)0xFFD18000, 31}, // -60 dB
        {(LONG)0x80000000, (LONG)0xFFD18000, 31}, // the lowest LONG
        {0x00060000, 0, 0},                       // +6 dB
        {0x7FFFFFFF, 0, 0},
        {(LONG)0xFFE80000, (LONG)0xFFE80000, 16}, // -24 dB, inside
    };
    for (auto& c : cases) {
        EXPECT_EQ(STATUS_SUCCESS, SetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0, c.set));
        EXPECT_EQ(c.stored, GetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0)) << std::hex << c.set;
        machine().Advance(70);
        EXPECT_EQ(c.level, ViewEngine(machine()).strips[7].left) << std::hex << c.set;
    }
}

// The two properties treat a bad channel differently: mute rejects it with
// STATUS_INVALID_PARAMETER, while a volume SET reports success and is dropped. The rest covers
// value sizes and the verbs the nodes support.
TEST_F(TopologyTest, ChannelRulesOfMuteAndVolume)
{
    NTSTATUS status = STATUS_SUCCESS;
    GetLong(L"QVD_Mixer1", KSPROPERTY_AUDIO_MUTE, 0, 1, &status);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, status) << "mute on channel 1";
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SetLong(L"QVD_Mixer1", KSPROPERTY_AUDIO_MUTE, 0, 1, 1));

    // Volume channels other than 0 and 1, above and below: nothing is stored or sent, and no
    // other node's value changes (-8 would land on QVD_Mixer3's output mute, -1 next to it).
    for (LONG channel : {2, -1, -8}) {
        // Cleared on each pass, so that the empty check at the end of the loop speaks for this
        // channel alone.
        j62().ClearRequests();
        EXPECT_EQ(STATUS_SUCCESS, SetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, channel, (LONG)0xFFF00000));
        EXPECT_EQ(0, GetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0)) << channel;
        EXPECT_EQ(0, GetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 1)) << channel;
        // Only the value just written is ruled out. The status of this GET is not checked, and
        // GetLong's marker would also pass.
        EXPECT_NE((LONG)0xFFF00000, GetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, channel)) << channel;
        EXPECT_EQ(0, GetLong(L"QVD_Mixer3", KSPROPERTY_AUDIO_MUTE, 0, 0)) << channel;
        machine().Advance(70);
        EXPECT_TRUE(j62().ClassRequests().empty()) << "a volume on channel " << channel << " changes nothing";
    }

    // A volume value of another size than 4 bytes.
    LONG two[2] = {0, 0};
    EXPECT_EQ(STATUS_UNSUCCESSFUL,
              Request(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, kSet, 0, 0, two, sizeof(two)).status);
    // The input mutes list BASICSUPPORT only: port class refuses GET and SET.
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, SetLong(L"QVD_Mixer1", KSPROPERTY_AUDIO_MUTE, 1, 0, 1));
    GetLong(L"QVD_Mixer2", KSPROPERTY_AUDIO_MUTE, 1, 0, &status);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, status);
    ULONG flags = 0;
    NodeResult r = Request(L"QVD_Mixer2", KSPROPERTY_AUDIO_MUTE, kBasic, 1, 0, &flags, sizeof(flags));
    EXPECT_EQ(STATUS_SUCCESS, r.status);
    // Basic support still lists GET and SET here, although both were just refused with
    // STATUS_INVALID_DEVICE_REQUEST.
    EXPECT_EQ(0x203u, flags);
    // CPU resources on every mute and volume node.
    EXPECT_EQ(KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU, GetLong(L"QVD_Mixer3", KSPROPERTY_AUDIO_CPU_RESOURCES, 0, 0, &status));
    EXPECT_EQ(STATUS_SUCCESS, status);
    r = Request(L"QVD_Mixer4", KSPROPERTY_AUDIO_CPU_RESOURCES, kBasic, 0, 0, &flags, sizeof(flags));
    EXPECT_EQ(STATUS_SUCCESS, r.status);
    // GET and BASICSUPPORT without SET: the CPU resources property is read-only.
    EXPECT_EQ(0x201u, flags);
    // SRC nodes carry no properties.
    EXPECT_EQ(STATUS_NOT_FOUND, SetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_MUTE, 2, 0, 1));
}

// The answer comes in three lengths: 4 bytes of access flags, 40 for the description, 88 with the
// member list. The largest one that fits the buffer is given, so 39 bytes still yield 4 and 87
// yield 40.
TEST_F(TopologyTest, VolumeBasicSupportBySize)
{
    struct {
        ULONG size;
        NTSTATUS status;
        ULONG returned;
    } cases[] = {
        {0, STATUS_BUFFER_TOO_SMALL, 0}, {1, STATUS_BUFFER_TOO_SMALL, 0}, {3, STATUS_BUFFER_TOO_SMALL, 0},
        {4, STATUS_SUCCESS, 4},          {39, STATUS_SUCCESS, 4},         {40, STATUS_SUCCESS, 40},
        {87, STATUS_SUCCESS, 40},        {88, STATUS_SUCCESS, 88},        {100, STATUS_SUCCESS, 88},
    };
    for (auto& c : cases) {
        // Filled with 0xEE so that a byte the handler wrote past its answer can be told from an
        // untouched one.
        std::vector<UCHAR> buffer(128, 0xEE);
        NodeResult r = Request(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, kBasic, 0, 0,
                               c.size ? buffer.data() : nullptr, c.size);
        EXPECT_EQ(c.status, r.status) << c.size;
        EXPECT_EQ(c.returned, r.returned) << c.size;
        if (c.returned == 4) {
            EXPECT_EQ(0x203u, *(ULONG*)buffer.data()) << c.size;
        }
        if (c.returned >= 40) {
            auto* d = (KSPROPERTY_DESCRIPTION*)buffer.data();
            EXPECT_EQ(0x203u, d->AccessFlags);
            // DescriptionSize is 88 even when only 40 bytes were returned, which tells the client
            // how large a buffer the full answer needs.
            EXPECT_EQ(88u, d->DescriptionSize);
            EXPECT_EQ(KSPROPTYPESETID_General, d->PropTypeSet.Set);
            EXPECT_EQ((ULONG)VT_I4, d->PropTypeSet.Id);
            EXPECT_EQ(1u, d->MembersListCount);
        }
        if (c.returned == 88) {
            // The members header follows the 40-byte description and takes 16 bytes, so the ranges
            // start at 56: channel 0 at 56, channel 1 at 72, end at 88.
            auto* m = (KSPROPERTY_MEMBERSHEADER*)(buffer.data() + 40);
            EXPECT_EQ((ULONG)KSPROPERTY_MEMBER_STEPPEDRANGES, m->MembersFlags);
            EXPECT_EQ(16u, m->MembersSize);
            EXPECT_EQ(2u, m->MembersCount);
            EXPECT_EQ((ULONG)KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL, m->Flags);
            for (int ch = 0; ch < 2; ch++) {
                auto* s = (KSPROPERTY_STEPPING_LONG*)(buffer.data() + 56 + 16 * ch);
                // 0x18000 is 1.5 in 16.16 fixed point, the step that the strip levels count in.
                EXPECT_EQ(0x18000u, s->SteppingDelta);
                EXPECT_EQ((LONG)0xFFD18000, s->Bounds.SignedMinimum);
                EXPECT_EQ(0, s->Bounds.SignedMaximum);
            }
        }
        // Looks at the first byte after the answer. With returned 0 that is the first byte of the
        // buffer, so the refused sizes 1 and 3 must leave it alone. Sizes equal to the answer have
        // no byte to check.
        if (c.size > c.returned && c.size <= buffer.size()) {
            EXPECT_EQ(0xEE, buffer[c.returned]) << c.size << ": nothing written beyond the answer";
        }
    }
}

// Unlike the volume node, a mute node answers a zero-length request as a size query:
// STATUS_BUFFER_OVERFLOW with the 40 bytes needed.
TEST_F(TopologyTest, MuteBasicSupportBySize)
{
    struct {
        ULONG size;
        NTSTATUS status;
        ULONG returned;
    } cases[] = {
        {0, STATUS_BUFFER_OVERFLOW, 40}, {2, STATUS_BUFFER_TOO_SMALL, 0}, {4, STATUS_SUCCESS, 4},
        {39, STATUS_SUCCESS, 4},         {40, STATUS_SUCCESS, 40},
    };
    for (auto& c : cases) {
        std::vector<UCHAR> buffer(64, 0);
        NodeResult r =
            Request(L"QVD_Mixer1", KSPROPERTY_AUDIO_MUTE, kBasic, 0, 0, c.size ? buffer.data() : nullptr, c.size);
        EXPECT_EQ(c.status, r.status) << c.size;
        EXPECT_EQ(c.returned, r.returned) << c.size;
        if (c.status == STATUS_SUCCESS && c.returned == 40) {
            auto* d = (KSPROPERTY_DESCRIPTION*)buffer.data();
            EXPECT_EQ(0x203u, d->AccessFlags);
            // A mute has no member list, so the description alone is the full answer and the size
            // stays at 40.
            EXPECT_EQ(40u, d->DescriptionSize);
            EXPECT_EQ((ULONG)VT_BOOL, d->PropTypeSet.Id);
            EXPECT_EQ(0u, d->MembersListCount);
        }
    }
}

// Five volume changes 10 ms apart reach the device once, with the last value.
TEST_F(TopologyTest, ABurstOfEditsIsAppliedOnce)
{
    j62().ClearRequests();
    // From -1.5 to -7.5 dB, one step apart, so each intermediate value would leave a different
    // strip level from the final 5.
    const LONG levels[] = {(LONG)0xFFFE8000, (LONG)0xFFFD0000, (LONG)0xFFFB8000, (LONG)0xFFFA0000, (LONG)0xFFF88000};
    for (LONG level : levels) {
        EXPECT_EQ(STATUS_SUCCESS, SetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0, level));
        // The fifth edit comes after 4 * 8 = 32 ms of advanced time, within 50 ms of the first, so
        // none of the earlier ones is due before it is stored.
        machine().Advance(8);
    }
    machine().Advance(100);
    EXPECT_EQ(1u, OutputVolumeRequests(1));
    EXPECT_EQ(5, ViewEngine(machine()).strips[7].left); // -7.5 dB
}

// The values survive a stop and start of the WDM device; nothing is sent at the start.
TEST_F(TopologyTest, ValuesSurviveARestartAndNothingIsSentAtStart)
{
    EXPECT_EQ(STATUS_SUCCESS, SetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 1, (LONG)0xFFF40000));
    EXPECT_EQ(STATUS_SUCCESS, SetLong(L"QVD_Mixer2", KSPROPERTY_AUDIO_MUTE, 0, 0, 1));
    // Lets both deferred edits reach the device before the log is cleared; otherwise they would be
    // counted as requests sent by the restart.
    machine().Advance(100);
    j62().ClearRequests();
    PDEVICE_OBJECT child = machine().ChildPdo();
    ASSERT_EQ(STATUS_SUCCESS, winsim::pnp::StopDevice(child));
    ASSERT_EQ(STATUS_SUCCESS, winsim::pnp::StartDevice(child));
    machine().Advance(100);
    EXPECT_TRUE(j62().ClassRequests().empty());
    EXPECT_EQ((LONG)0xFFF40000, GetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 1));
    // The side that was never set must still read 0, so the restart has not mixed up the two
    // channels.
    EXPECT_EQ(0, GetLong(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0));
    EXPECT_EQ(1, GetLong(L"QVD_Mixer2", KSPROPERTY_AUDIO_MUTE, 0, 0));
    // A second wait past the delay, now after the GETs: reading the restored values must not send
    // an edit either.
    machine().Advance(100);
    EXPECT_TRUE(j62().ClassRequests().empty());
}

// Port class intersects the topology filter's bridge pins itself.
TEST_F(TopologyTest, BridgePinsAreIntersectedByPortClass)
{
    AsClient([&] {
        winsim::portcls::Filter* filter = winsim::portcls::OpenFilter(L"QVD_Mixer1");
        // Input layout of a data intersection: the pin property, then a KSMULTIPLE_ITEM, then the
        // client's ranges directly behind it.
        struct {
            KSP_PIN Pin;
            KSMULTIPLE_ITEM List;
            KSDATARANGE Range;
        } request;
        memset(&request, 0, sizeof(request));
        request.Pin.Property.Set = KSPROPSETID_Pin;
        request.Pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
        request.Pin.Property.Flags = KSPROPERTY_TYPE_GET;
        request.Pin.PinId = 0;
        // Size covers the KSMULTIPLE_ITEM header itself as well as the one range that follows it.
        request.List.Size = sizeof(request.List) + sizeof(request.Range);
        request.List.Count = 1;
        request.Range.FormatSize = sizeof(KSDATARANGE);
        request.Range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        request.Range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
        request.Range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        KSDATAFORMAT result{};
        ULONG returned = 0;
        EXPECT_EQ(STATUS_SUCCESS, winsim::portcls::KsProperty(filter, &request, sizeof(request), &result, sizeof(result), &returned));
        EXPECT_EQ(sizeof(KSDATAFORMAT), returned);
        EXPECT_EQ(KSDATAFORMAT_SUBTYPE_ANALOG, result.SubFormat);
        // The connector pins with their categories and names.
        KSP_PIN pin{};
        pin.Property.Set = KSPROPSETID_Pin;
        pin.Property.Id = KSPROPERTY_PIN_CATEGORY;
        pin.Property.Flags = KSPROPERTY_TYPE_GET;
        pin.PinId = 1;
        GUID guid{};
        EXPECT_EQ(STATUS_SUCCESS, winsim::portcls::KsProperty(filter, &pin, sizeof(pin), &guid, sizeof(guid), &returned));
        EXPECT_EQ(KSNODETYPE_LINE_CONNECTOR, guid);
        // The rest of the request is reused, as the pin name is also returned as a GUID. The check
        // against PINNAME_PAIR1 shows that the category left in guid was overwritten.
        pin.Property.Id = KSPROPERTY_PIN_NAME;
        EXPECT_EQ(STATUS_SUCCESS, winsim::portcls::KsProperty(filter, &pin, sizeof(pin), &guid, sizeof(guid), &returned));
        EXPECT_EQ(PINNAME_PAIR1, guid);
        winsim::portcls::CloseFilter(filter);
    });
}

} // namespace
} // namespace j62test

namespace j62test {
namespace {

// Two J62s on the machine: each device keeps its own Windows volumes.
TEST_F(TopologyTest, TwoDevicesKeepTheirOwnValues)
{
    // The model is a local of the test, so the device must be detached and the machine idle before
    // the function returns.
    hwmodel::J62Model second;
    winsim::usb::UsbDeviceIds ids;
    // The same identities as the first J62 (another port of the root hub).
    winsim::pnp::DeviceInfo first;
    // Copies the first J62's IDs, so that plug and play matches the second one to the same driver.
    ASSERT_TRUE(winsim::pnp::FindDevice(machine().J62Pdo(), &first));
    ids.HardwareIds = first.HardwareIds;
    ids.CompatibleIds = first.CompatibleIds;
    ids.DeviceId = first.HardwareIds.back();
    ids.DeviceDescription = L"J62";
    PDEVICE_OBJECT pdo = winsim::usb::AttachDevice(&second, ids);
    // The new device's drivers have to finish starting before its subdevices can be listed.
    ASSERT_TRUE(machine().WaitIdle());

    // Both devices register a QVD_Mixer4, so the name alone does not say which is meant. The
    // adapter's device object, passed on to OpenFilter, does.
    std::vector<PDEVICE_OBJECT> adapters;
    for (auto& s : winsim::portcls::Subdevices())
        if (s.Name == L"QVD_Mixer4") adapters.push_back(s.Device);
    ASSERT_EQ(2u, adapters.size());

    LONG level = (LONG)0xFFF40000;
    EXPECT_EQ(STATUS_SUCCESS,
              Request(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, kSet, 0, 0, &level, sizeof(level), adapters[0]).status);
    // Starts nonzero, so that the 0 expected below has to come from the driver.
    LONG other = 0x5A5A;
    EXPECT_EQ(STATUS_SUCCESS,
              Request(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, kGet, 0, 0, &other, sizeof(other), adapters[1]).status);
    EXPECT_EQ(0, other) << "the second J62's volume is its own";
    // Reads the first device again after the second was queried; starting at 0 makes sure that
    // level is really read back.
    LONG back = 0;
    Request(L"QVD_Mixer4", KSPROPERTY_AUDIO_VOLUMELEVEL, kGet, 0, 0, &back, sizeof(back), adapters[0]);
    EXPECT_EQ(level, back);

    winsim::usb::DetachDevice(pdo);
    ASSERT_TRUE(machine().WaitIdle());
}

} // namespace
} // namespace j62test
