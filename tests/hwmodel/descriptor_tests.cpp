// The configuration the model answers, walked as a host driver walks it, over its variants.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "model_helpers.h"

namespace hwmodel {
namespace {

using namespace hwmodel::test;

// Reads the configuration descriptor the model returns into a plain record and compares it with
// the model's settings. WalkConfiguration steps from one bLength to the next and gives up on a
// zero or overrunning length, noting why and where, so one walk serves well-formed variants and
// deliberately broken ones. Two parameterised suites feed it, one with a model per configuration
// variant, the other with a model per injected defect. The remaining tests send control requests
// and check truncation, strings and the HID descriptors. Every test builds its own J62Model, so no
// state passes between them.
struct Endpoint {
    uint8_t iface, alt, address, attributes, length;
    uint16_t maxPacket;
    bool csFollows; // a CS endpoint descriptor with the sampling-frequency bit follows
};

// Channels, subframe and bits stay 0 for a Type II format, whose descriptor does not hold them at
// these offsets.
struct Format {
    uint8_t iface, type, channels, subframe, bits;
    std::vector<uint32_t> rates;
};

// Filled in descriptor order, which the tests rely on: endpoints[0] and formats[0] are playback,
// the next ones capture. Pair keys are {interface, alternate setting}.
struct Walk {
    uint16_t totalLength = 0;
    uint8_t numInterfaces = 0;
    std::vector<std::pair<uint8_t, uint8_t>> interfaces;
    std::map<std::pair<uint8_t, uint8_t>, uint8_t> declaredEndpoints;
    std::vector<Endpoint> endpoints;
    std::vector<Format> formats;
    // Keyed by unit ID. The bytes are one control mask per entry, index 0 for the master and 1
    // upwards for the channels.
    std::map<uint8_t, std::vector<uint8_t>> featureUnits;
    // acTotal is the size the audio control header declares, acSum the sum of the lengths met; the
    // two must agree.
    uint16_t acTotal = 0;
    size_t acSum = 0;
    bool zeroLength = false, overrun = false;
    size_t stopOffset = 0; // where the walk stopped
};

// Little-endian, so the bytes 58 02 give 0x0258 = 600. There is no bounds check: at + 1 must lie
// inside b.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Needs at least 5 bytes, because the configuration header is read before the loop checks any
// size.
Walk WalkConfiguration(const std::vector<uint8_t>& b) {
    Walk w;
    w.totalLength = U16(b, 2);
    w.numInterfaces = b[4];
    // Endpoint and class-specific descriptors do not name their interface; they belong to the
    // interface descriptor last seen. 0xFF stands for none seen yet.
    uint8_t iface = 0xFF, alt = 0;
    size_t off = 0;
    while (off + 2 <= b.size()) {
        const uint8_t len = b[off], type = b[off + 1];
        // A zero length would leave off where it is and the loop would never end.
        if (len == 0) {
            w.zeroLength = true;
            break;
        }
        // Ending exactly at b.size() is fine, only going past it is an overrun. Breaking before
        // off advances leaves stopOffset on the broken descriptor.
        if (off + len > b.size()) {
            w.overrun = true;
            break;
        }
        if (type == kInterfaceType) {
            iface = b[off + 2];
            alt = b[off + 3];
            w.interfaces.push_back({iface, alt});
            w.declaredEndpoints[{iface, alt}] = b[off + 4];
        } else if (type == kEndpointType) {
            // The class-specific descriptor comes right after its endpoint, so peek at the next
            // one: subtype 1 is the general one, and bit 0 of its attributes declares the
            // sampling-frequency control. An endpoint too near the end of the data counts as
            // having none.
            const size_t next = off + len;
            const bool cs = next + 3 < b.size() && b[next + 1] == kCsEndpointType && b[next + 2] == 1 &&
                            (b[next + 3] & 1);
            w.endpoints.push_back({iface, alt, b[off + 2], b[off + 3], len, U16(b, off + 4), cs});
        } else if (type == kCsInterfaceType && iface == kAudioControlInterface) {
            // This branch has to come before the format branch: class-specific subtype numbers are
            // reused, and subtype 2 on the audio control interface is an input terminal, not a
            // format. The header's own length is part of the sum.
            w.acSum += len;
            if (b[off + 2] == 0x01)
                w.acTotal = U16(b, off + 5);
            // The masks start at offset 6 and the last byte is a string index, which leaves
            // bLength - 7 entries: 14 bytes for six channels give 7, master included.
            if (b[off + 2] == 0x06) // FEATURE_UNIT, bControlSize 1
                w.featureUnits[b[off + 3]] = std::vector<uint8_t>(b.begin() + off + 6, b.begin() + off + len - 1);
        } else if (type == kCsInterfaceType && b[off + 2] == kFormatTypeSubtype) {
            Format f{iface, b[off + 3], 0, 0, 0, {}};
            // Type II has its rate count at offset 8; the other types have it at 7, behind
            // channels, subframe size and bit resolution.
            size_t r = off + 8;
            if (f.type != 2) {
                f.channels = b[off + 4];
                f.subframe = b[off + 5];
                f.bits = b[off + 6];
                r = off + 7;
            }
            const uint8_t count = b[r];
            // Each rate takes three bytes, low byte first: 44 AC 00 is 0x00AC44 = 44100.
            for (uint8_t i = 0; i < count; ++i)
                f.rates.push_back(b[r + 1 + 3 * i] | (b[r + 2 + 3 * i] << 8) | (b[r + 3 + 3 * i] << 16));
            w.formats.push_back(f);
        }
        off += len;
    }
    w.stopOffset = off;
    return w;
}

// The fields after config are expectations written by hand. Nothing derives them from config, so
// an edit to one needs the matching edit to the other. subframe is in bytes per sample, 3 for 24
// bits.
struct Variant {
    const char* name;
    J62Config config;
    uint32_t out, in, subframe;
    uint8_t playbackType, captureType;
};

// A lambda without captures converts to this function pointer, so a table row can change a few
// fields of a default configuration in one expression.
J62Config With(void (*edit)(J62Config&)) {
    J62Config c;
    edit(c);
    return c;
}

const Variant kVariants[] = {
    {"Default", {}, 6, 4, 2, 1, 1},
    {"MoreChannels", With([](J62Config& c) { c.outChannels = 8; c.inChannels = 6; }), 8, 6, 2, 1, 1},
    {"Bits24", With([](J62Config& c) { c.bitResolution = 24; }), 6, 4, 3, 1, 1},
    {"PlaybackTypeII", With([](J62Config& c) { c.playbackFormatType = 2; }), 6, 4, 2, 2, 1},
    {"CaptureTypeIII", With([](J62Config& c) { c.captureFormatType = 3; }), 6, 4, 2, 1, 3},
    {"OtherIds", With([](J62Config& c) { c.vendorId = J62_VENDOR_ID_CURRENT; c.productId = J62_PRODUCT_ID_20; }),
     6, 4, 2, 1, 1},
    {"NoHidOut", With([](J62Config& c) { c.hidInterruptOut = false; }), 6, 4, 2, 1, 1},
};

class DescriptorVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(DescriptorVariants, ConfigurationWalksCleanlyWithTheVariantsFormats) {
    const Variant& v = GetParam();
    J62Model m(v.config);
    const std::vector<uint8_t> cfg = m.ConfigurationDescriptor();
    const Walk w = WalkConfiguration(cfg);

    EXPECT_EQ(w.totalLength, cfg.size());
    // The last descriptor must end exactly on the last byte.
    EXPECT_EQ(w.stopOffset, cfg.size());
    EXPECT_FALSE(w.zeroLength || w.overrun);
    EXPECT_EQ(w.numInterfaces, 4);
    // Four interface numbers but six descriptors, as both streaming interfaces have alternate
    // settings 0 and 1.
    const std::vector<std::pair<uint8_t, uint8_t>> ifaces = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}};
    EXPECT_EQ(w.interfaces, ifaces);
    EXPECT_EQ(w.acTotal, w.acSum);

    // Declared endpoint counts match what follows each interface.
    std::map<std::pair<uint8_t, uint8_t>, uint8_t> counted;
    for (const Endpoint& e : w.endpoints)
        ++counted[{e.iface, e.alt}];
    // Indexing counted creates a 0 for a setting without endpoints, so a declared count of 0 still
    // compares.
    for (const auto& [key, n] : w.declaredEndpoints)
        EXPECT_EQ(counted[key], n) << int(key.first) << "/" << int(key.second);

    const uint8_t hidEndpoints = v.config.hidInterruptOut ? 2 : 1;
    // An ASSERT, because indexes 0 to 2 are read below; with one HID endpoint there are exactly
    // three.
    ASSERT_EQ(w.endpoints.size(), 2u + hidEndpoints);
    const Endpoint& play = w.endpoints[0];
    const Endpoint& rec = w.endpoints[1];
    EXPECT_EQ(play.iface, 1);
    EXPECT_EQ(play.alt, 1);
    EXPECT_EQ(play.address, 0x01);
    EXPECT_EQ(rec.iface, 2);
    EXPECT_EQ(rec.address, 0x81);
    for (const Endpoint* e : {&play, &rec}) {
        EXPECT_EQ(e->length, 9) << "audio endpoints use the 9-byte form";
        EXPECT_EQ(e->attributes & 3, 1) << "isochronous";
        EXPECT_TRUE(e->csFollows);
    }
    // Room for 50 frames: 6 channels of 2 bytes give 600, the 24-bit variant 900. No variant
    // reaches the 1023-byte cap.
    EXPECT_EQ(play.maxPacket, std::min(50u * v.out * v.subframe, 1023u));
    EXPECT_EQ(rec.maxPacket, std::min(50u * v.in * v.subframe, 1023u));
    EXPECT_EQ(w.endpoints[2].address, kHidInEndpoint);
    EXPECT_EQ(w.endpoints[2].attributes, 3) << "interrupt";

    ASSERT_EQ(w.formats.size(), 2u);
    const Format& pf = w.formats[0];
    const Format& cf = w.formats[1];
    EXPECT_EQ(pf.type, v.playbackType);
    EXPECT_EQ(cf.type, v.captureType);
    const std::vector<uint32_t> rates = {44100, 48000};
    EXPECT_EQ(pf.rates, rates);
    EXPECT_EQ(cf.rates, rates);
    // Type II leaves these fields 0. Capture is compared without this condition because no variant
    // gives it Type II, and a new one that did would fail there.
    if (pf.type != 2) {
        EXPECT_EQ(pf.channels, v.out);
        EXPECT_EQ(pf.subframe, v.subframe);
        EXPECT_EQ(pf.bits, v.subframe * 8);
    }
    EXPECT_EQ(cf.channels, v.in);
    EXPECT_EQ(cf.subframe, v.subframe);

    // Feature Units: output levels with a master mute, input gain, monitor bus one wider.
    ASSERT_EQ(w.featureUnits.size(), 3u);
    EXPECT_EQ(w.featureUnits.at(2).size(), v.out + 1);
    EXPECT_EQ(w.featureUnits.at(2)[0], kMuteBit);
    EXPECT_EQ(w.featureUnits.at(2)[1], kMuteBit | kVolumeBit);
    EXPECT_EQ(w.featureUnits.at(5).size(), v.in + 1);
    EXPECT_EQ(w.featureUnits.at(5)[1], kVolumeBit);
    // With four inputs this unit has 6 entries: the master, four channels with volume, and index
    // 5, which has mute only.
    EXPECT_EQ(w.featureUnits.at(8).size(), v.in + 2);
    EXPECT_EQ(w.featureUnits.at(8)[1], kVolumeBit);
    EXPECT_EQ(w.featureUnits.at(8)[v.in + 1], kMuteBit);

    const std::vector<uint8_t> dev = m.DeviceDescriptor();
    ASSERT_EQ(dev.size(), 18u);
    // The device descriptor holds the vendor ID at offset 8, the product ID at 10, and the two
    // string indexes at 14 and 15.
    EXPECT_EQ(U16(dev, 8), v.config.vendorId);
    EXPECT_EQ(U16(dev, 10), v.config.productId);
    EXPECT_EQ(dev[14], kManufacturerString);
    EXPECT_EQ(dev[15], kProductString);
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Variants, DescriptorVariants, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounds come to 540 bytes for playback and 400 for capture.
TEST(DescriptorDefaults, IsoPacketSizesHoldTheDriversLargestPackets) {
    J62Model m;
    // Playback at 44.1 kHz: 45 frames of 6 channels; capture buffers: 50 frames of 4 at 48 kHz.
    EXPECT_GE(m.Layout().playbackMaxPacket, 45u * 6 * 2);
    EXPECT_GE(m.Layout().captureMaxPacket, 50u * 4 * 2);
    EXPECT_LE(m.Layout().playbackMaxPacket, kFullSpeedIsoLimit);
}

// formatsBeforeStop shows how far the walk got. A defect at the playback format leaves 0, at the
// capture format 1, and at the capture endpoint 2, since that endpoint comes after its format.
struct DefectCase {
    const char* name;
    DescriptorDefect defect;
    DefectSpot spot;
    bool overrun, zeroLength;
    size_t formatsBeforeStop;
};

class DescriptorDefects : public ::testing::TestWithParam<DefectCase> {};

TEST_P(DescriptorDefects, WalkStopsAtTheBrokenDescriptor) {
    const DefectCase& d = GetParam();
    J62Config cfg;
    cfg.defect = d.defect;
    cfg.defectSpot = d.spot;
    J62Model m(cfg);
    const std::vector<uint8_t> bytes = m.ConfigurationDescriptor();
    const Walk w = WalkConfiguration(bytes);
    EXPECT_EQ(w.totalLength, bytes.size()) << "wTotalLength itself stays right";
    EXPECT_EQ(w.overrun, d.overrun);
    EXPECT_EQ(w.zeroLength, d.zeroLength);
    EXPECT_EQ(w.formats.size(), d.formatsBeforeStop);
    if (d.overrun) {
        // The walk only stops on a bad length after checking that two header bytes exist, so
        // bytes[stopOffset] is in range.
        EXPECT_GT(w.stopOffset + bytes[w.stopOffset], bytes.size());
    }
    // Strictly less, since a walk that missed the defect would end at bytes.size().
    EXPECT_LT(w.stopOffset, bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Defects, DescriptorDefects,
    ::testing::Values(
        DefectCase{"LengthPastEndAtCaptureFormat", DescriptorDefect::LengthPastEnd, DefectSpot::CaptureFormat, true, false, 1},
        DefectCase{"LengthPastEndAtLast", DescriptorDefect::LengthPastEnd, DefectSpot::LastDescriptor, true, false, 2},
        DefectCase{"ZeroLengthAtCaptureFormat", DescriptorDefect::ZeroLength, DefectSpot::CaptureFormat, false, true, 1},
        DefectCase{"ZeroLengthAtPlaybackFormat", DescriptorDefect::ZeroLength, DefectSpot::PlaybackFormat, false, true, 0},
        DefectCase{"ZeroLengthAtCaptureEndpoint", DescriptorDefect::ZeroLength, DefectSpot::CaptureEndpoint, false, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// wValue holds the descriptor type in its high byte and the index in its low byte, so 0x0201 asks
// for a second configuration.
TEST(DescriptorRequests, GetDescriptorAnswersAndTruncatesToWLength) {
    J62Model m;
    const std::vector<uint8_t> full = m.ConfigurationDescriptor();

    // Nine bytes are the configuration header alone, yet its total still covers everything, which
    // tells a host how much to ask for next.
    InResult head = ControlIn(m, 0x80, 0x06, 0x0200, 0, 9);
    ASSERT_EQ(head.result, UsbResult::Ok);
    ASSERT_EQ(head.data.size(), 9u);
    EXPECT_EQ(U16(head.data, 2), full.size());

    InResult all = ControlIn(m, 0x80, 0x06, 0x0200, 0, 1024);
    EXPECT_EQ(all.data, full) << "a longer wLength gets wTotalLength bytes";

    InResult dev = ControlIn(m, 0x80, 0x06, 0x0100, 0, 64);
    EXPECT_EQ(dev.data, m.DeviceDescriptor());

    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0201, 0, 9).result, UsbResult::Stall) << "one configuration only";
    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0600, 0, 10).result, UsbResult::Stall) << "full speed: no qualifier";
}

TEST(DescriptorRequests, StringsAnswerLanguageTableManufacturerAndProduct) {
    J62Model m;
    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0300, 0, 255).data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));

    // Skips the two header bytes and keeps the low byte of each UTF-16 unit, which is enough for
    // ASCII names.
    auto text = [&](uint8_t index) {
        InResult r = ControlIn(m, 0x80, 0x06, uint16_t(0x0300 | index), 0x0409, 255);
        EXPECT_EQ(r.result, UsbResult::Ok);
        // bLength must equal the bytes received; the empty case is split off so that data[0] is
        // not read from an empty answer.
        EXPECT_EQ(r.data.size(), r.data.empty() ? 0u : r.data[0]);
        std::string s;
        for (size_t i = 2; i + 1 < r.data.size(); i += 2)
            s += char(r.data[i]);
        return s;
    };
    EXPECT_EQ(text(kManufacturerString), "QVD");
    EXPECT_EQ(text(kProductString), "J62");

    // The driver's two-step read: 4 bytes first, then bLength.
    InResult first = ControlIn(m, 0x80, 0x06, 0x0302, 0x0409, 4);
    ASSERT_EQ(first.data.size(), 4u);
    // The answer is cut to 4 bytes but bLength still gives the whole string: 2 header bytes plus
    // three 2-byte characters, 8.
    EXPECT_EQ(first.data[0], 2 + 2 * 3);

    EXPECT_EQ(ControlIn(m, 0x80, 0x06, 0x0303, 0x0409, 255).result, UsbResult::Stall);
}

// These requests go to an interface (0x81), so wIndex picks who answers: the same report
// descriptor request stalls on the playback interface.
TEST(DescriptorRequests, HidInterfaceAnswersItsReportDescriptor) {
    J62Model m;
    SetConfiguration(m);
    InResult hid = ControlIn(m, 0x81, 0x06, 0x2100, kHidInterface, 9);
    ASSERT_EQ(hid.data.size(), 9u);
    EXPECT_EQ(U16(hid.data, 7), m.HidReportDescriptor().size());
    InResult report = ControlIn(m, 0x81, 0x06, 0x2200, kHidInterface, 255);
    EXPECT_EQ(report.data, m.HidReportDescriptor());
    EXPECT_EQ(ControlIn(m, 0x81, 0x06, 0x2200, kPlaybackInterface, 255).result, UsbResult::Stall);
}

} // namespace
} // namespace hwmodel
