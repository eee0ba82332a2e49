/*
 * Builds the device, configuration, string and HID descriptors as byte vectors, through a small
 * Writer that appends little-endian fields and patches each descriptor's length.
 * BuildConfigurationDescriptor first works out a J62Layout from the config and then writes the
 * bytes from the same values, so packet sizes, sample sizes and Feature Unit controls agree with
 * what the layout tells its users. Total lengths are written as zero and patched once the bytes
 * they cover exist. A configured defect goes in last, over one finished length byte.
 */
#include "j62_descriptors.h"

#include <algorithm>

#include "j62_model.h"

namespace hwmodel {

namespace {

// Volume ranges of the three Feature Units, 1/256 dB, in steps of 1.5 dB.
constexpr int16_t kStep = 384;
constexpr int16_t kOutputMin = -96 * 256, kOutputMax = 0;
constexpr int16_t kInputMin = 0, kInputMax = 48 * 256;
constexpr int16_t kMonitorMin = -96 * 256, kMonitorMax = 12 * 256;

constexpr uint16_t kPcm = 0x0001, kMpeg = 0x1001, kAc3 = 0x2001;

// One descriptor can be open at a time: start holds the offset of the latest Begin, so a Begin
// before the matching End would leave the first length at zero.
class Writer {
public:
    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void U24(uint32_t v) {
        U16(v & 0xFFFF);
        U8((v >> 16) & 0xFF);
    }
    // Starts a descriptor; its bLength is filled in by End.
    uint32_t Begin(uint8_t type) {
        start = static_cast<uint32_t>(bytes.size());
        U8(0);
        U8(type);
        return start;
    }
    // The length counts its own byte and is stored in eight bits, so a descriptor has to stay
    // within 255 bytes.
    void End() { bytes[start] = static_cast<uint8_t>(bytes.size() - start); }
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }

    std::vector<uint8_t> bytes;
    uint32_t start = 0;
};

// Types other than 2 and 3 are announced as PCM.
uint16_t FormatTag(uint8_t formatType) {
    return formatType == 2 ? kMpeg : formatType == 3 ? kAc3 : kPcm;
}

void InterfaceDescriptor(Writer& w, uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t cls,
                         uint8_t subclass) {
    w.Begin(kInterfaceType);
    w.U8(number);
    w.U8(alt);
    w.U8(endpoints);
    w.U8(cls);
    w.U8(subclass);
    w.U8(0); // bInterfaceProtocol
    w.U8(0); // iInterface
    w.End();
}

void FeatureUnitDescriptor(Writer& w, const FeatureUnitInfo& fu, uint8_t source) {
    w.Begin(kCsInterfaceType);
    w.U8(0x06); // FEATURE_UNIT
    w.U8(fu.id);
    w.U8(source);
    w.U8(1); // bControlSize
    // One byte per entry, as bControlSize says; the master entry has to come first, because a host
    // reads the position as the channel number.
    for (uint8_t c : fu.controls)
        w.U8(c);
    w.U8(0); // iFeature
    w.End();
}

void InputTerminal(Writer& w, uint8_t id, uint16_t type, uint32_t channels) {
    w.Begin(kCsInterfaceType);
    w.U8(0x02); // INPUT_TERMINAL
    w.U8(id);
    w.U16(type);
    w.U8(0); // bAssocTerminal
    w.U8(channels);
    w.U16(0); // wChannelConfig: no spatial positions
    w.U8(0);  // iChannelNames
    w.U8(0);  // iTerminal
    w.End();
}

void OutputTerminal(Writer& w, uint8_t id, uint16_t type, uint8_t source) {
    w.Begin(kCsInterfaceType);
    w.U8(0x03); // OUTPUT_TERMINAL
    w.U8(id);
    w.U16(type);
    w.U8(0); // bAssocTerminal
    w.U8(source);
    w.U8(0); // iTerminal
    w.End();
}

// Alternate settings 0 and 1 of one streaming interface; gives the offsets of its format and
// endpoint descriptors.
void StreamingInterface(Writer& w, const J62Config& cfg, uint8_t number, uint8_t terminal,
                        uint8_t formatType, uint32_t channels, uint32_t subframe, uint8_t ep,
                        uint32_t maxPacket, uint32_t* formatOffset, uint32_t* endpointOffset) {
    // Setting 0 has no endpoint and so takes no bus bandwidth. Everything written after the
    // setting 1 descriptor belongs to setting 1, so the order of these calls matters.
    InterfaceDescriptor(w, number, 0, 0, 1, 2);
    InterfaceDescriptor(w, number, 1, 1, 1, 2);

    w.Begin(kCsInterfaceType); // AS_GENERAL
    w.U8(kAsGeneralSubtype);
    w.U8(terminal);
    w.U8(1); // bDelay
    w.U16(FormatTag(formatType));
    w.End();

    *formatOffset = w.Begin(kCsInterfaceType);
    w.U8(kFormatTypeSubtype);
    w.U8(formatType);
    // Type 2 describes a compressed stream by bit rate and frame size, so the channel, subframe
    // and resolution fields do not exist in that form.
    if (formatType == 2) {
        w.U16(384); // wMaxBitRate, kbit/s
        w.U16(1152); // wSamplesPerFrame
    } else {
        w.U8(channels);
        w.U8(subframe);
        w.U8(cfg.bitResolution);
    }
    // A nonzero count announces that many discrete rates of three bytes each; zero would announce
    // a continuous range instead.
    w.U8(static_cast<uint32_t>(cfg.rates.size()));
    for (uint32_t r : cfg.rates)
        w.U24(r);
    w.End();

    *endpointOffset = w.Begin(kEndpointType); // audio form: 9 bytes
    w.U8(ep);
    w.U8((ep & 0x80) ? 0x05 : 0x09); // isochronous; capture asynchronous, playback adaptive
    w.U16(maxPacket);
    w.U8(1); // bInterval: every frame
    w.U8(0); // bRefresh
    w.U8(0); // bSynchAddress: no feedback endpoint
    w.End();

    w.Begin(kCsEndpointType); // EP_GENERAL
    w.U8(0x01);
    w.U8(0x01); // sampling frequency control
    w.U8(0);    // bLockDelayUnits
    w.U16(0);   // wLockDelay
    w.End();
}

void InterruptEndpoint(Writer& w, uint8_t ep, uint32_t maxPacket, uint8_t interval) {
    w.Begin(kEndpointType);
    w.U8(ep);
    w.U8(0x03);
    w.U16(maxPacket);
    w.U8(interval); // bInterval, ms
    w.End();
}

} // namespace

// The pointer leads into featureUnits, so it holds only while the layout lives and that vector is
// unchanged. An unknown id gives nullptr.
const FeatureUnitInfo* J62Layout::FeatureUnit(uint8_t id) const {
    for (const FeatureUnitInfo& fu : featureUnits)
        if (fu.id == id)
            return &fu;
    return nullptr;
}

// Six channels of 3 bytes give 50 * 6 * 3 = 900 bytes; eight such channels would need 1200 and are
// held at 1023.
uint32_t DefaultMaxPacket(uint32_t channels, uint32_t subframeBytes) {
    return std::min<uint32_t>(50 * channels * subframeBytes, kFullSpeedIsoLimit);
}

std::vector<uint8_t> BuildDeviceDescriptor(const J62Config& cfg) {
    Writer w;
    w.Begin(kDeviceType);
    w.U16(0x0110); // bcdUSB: full speed
    w.U8(0);       // class per interface
    w.U8(0);
    w.U8(0);
    w.U8(64); // bMaxPacketSize0
    w.U16(cfg.vendorId);
    w.U16(cfg.productId);
    w.U16(cfg.bcdDevice);
    w.U8(kManufacturerString);
    w.U8(kProductString);
    w.U8(0); // iSerialNumber
    w.U8(1); // bNumConfigurations
    w.End();
    return w.bytes;
}

// The returned bytes carry the defect, while layout keeps the intended sizes and controls, so
// requests are still answered as for an intact descriptor. A null layout is allowed.
std::vector<uint8_t> BuildConfigurationDescriptor(const J62Config& cfg, J62Layout* layout) {
    J62Layout l;
    l.outChannels = cfg.outChannels;
    l.inChannels = cfg.inChannels;
    l.outSubframe = l.inSubframe = cfg.bitResolution / 8;
    l.rates = cfg.rates;
    // Zero in the config selects the computed size; another value is declared as it stands,
    // without the full-speed cap.
    l.playbackMaxPacket = cfg.playbackMaxPacket ? cfg.playbackMaxPacket
                                                : DefaultMaxPacket(l.outChannels, l.outSubframe);
    l.captureMaxPacket = cfg.captureMaxPacket ? cfg.captureMaxPacket
                                              : DefaultMaxPacket(l.inChannels, l.inSubframe);

    // Output levels: master mute; mute and volume on every output.
    FeatureUnitInfo out{kOutputFeatureUnit, {kMuteBit}, kOutputMin, kOutputMax, kStep};
    // The list already holds the master entry at index 0, so starting at 1 keeps index and channel
    // number equal.
    for (uint32_t c = 1; c <= cfg.outChannels; ++c)
        out.controls.push_back(kMuteBit | kVolumeBit);
    // Input gain: volume on every input.
    FeatureUnitInfo in{kInputFeatureUnit, {0}, kInputMin, kInputMax, kStep};
    for (uint32_t c = 1; c <= cfg.inChannels; ++c)
        in.controls.push_back(kVolumeBit);
    // Monitor bus, one channel wider than the inputs: volume on channels 1..n, mute on 2..n+1.
    FeatureUnitInfo mon{kMonitorFeatureUnit, {0}, kMonitorMin, kMonitorMax, kStep};
    // With two inputs the entries are: master none, channel 1 volume, channel 2 volume and mute,
    // channel 3 mute.
    for (uint32_t c = 1; c <= cfg.inChannels + 1; ++c)
        mon.controls.push_back((c <= cfg.inChannels ? kVolumeBit : 0) | (c >= 2 ? kMuteBit : 0));
    l.featureUnits = {out, in, mon};

    Writer w;
    w.Begin(kConfigurationType);
    w.U16(0); // wTotalLength, below
    w.U8(kInterfaceCount);
    w.U8(1);    // bConfigurationValue
    w.U8(0);    // iConfiguration
    w.U8(0x80); // bus powered
    w.U8(250);  // 500 mA
    w.End();

    InterfaceDescriptor(w, kAudioControlInterface, 0, 0, 1, 1);
    // This offset is kept because the header's total length runs from the header itself to the end
    // of the last terminal.
    const uint32_t header = w.Begin(kCsInterfaceType);
    w.U8(0x01); // HEADER
    w.U16(0x0100);
    w.U16(0); // wTotalLength of the class-specific descriptors, below
    w.U8(2);
    w.U8(kPlaybackInterface);
    w.U8(kCaptureInterface);
    w.End();
    InputTerminal(w, kPlaybackInputTerminal, 0x0101, cfg.outChannels); // USB streaming
    FeatureUnitDescriptor(w, out, kPlaybackInputTerminal);
    OutputTerminal(w, kLineOutputTerminal, 0x0603, kOutputFeatureUnit); // line connector
    InputTerminal(w, kAnalogInputTerminal, 0x0603, cfg.inChannels);
    FeatureUnitDescriptor(w, in, kAnalogInputTerminal);
    OutputTerminal(w, kCaptureOutputTerminal, 0x0101, kInputFeatureUnit);
    w.Begin(kCsInterfaceType); // MIXER_UNIT: fixed mix, no programmable controls
    w.U8(0x04);
    w.U8(kMonitorMixerUnit);
    w.U8(1); // bNrInPins
    w.U8(kInputFeatureUnit);
    w.U8(cfg.inChannels + 1);
    w.U16(0);
    w.U8(0);
    // One bit for each pair of input and output channel, rounded up to bytes: 4 inputs and 5
    // outputs make 20 bits, so 3 bytes.
    for (uint32_t i = 0; i < (cfg.inChannels * (cfg.inChannels + 1) + 7) / 8; ++i)
        w.U8(0);
    w.U8(0); // iMixer
    w.End();
    FeatureUnitDescriptor(w, mon, kMonitorMixerUnit);
    OutputTerminal(w, kMonitorOutputTerminal, 0x0302, kMonitorFeatureUnit); // headphones
    const uint32_t acLength = w.Size() - header;
    // The field sits behind the length, type and subtype bytes and the two-byte release number,
    // hence offsets 5 and 6.
    w.bytes[header + 5] = acLength & 0xFF;
    w.bytes[header + 6] = (acLength >> 8) & 0xFF;

    uint32_t playbackEndpointOffset = 0;
    StreamingInterface(w, cfg, kPlaybackInterface, kPlaybackInputTerminal, cfg.playbackFormatType,
                       cfg.outChannels, l.outSubframe, kPlaybackEndpoint, l.playbackMaxPacket,
                       &l.playbackFormatOffset, &playbackEndpointOffset);
    StreamingInterface(w, cfg, kCaptureInterface, kCaptureOutputTerminal, cfg.captureFormatType,
                       cfg.inChannels, l.inSubframe, kCaptureEndpoint, l.captureMaxPacket,
                       &l.captureFormatOffset, &l.captureEndpointOffset);

    InterfaceDescriptor(w, kHidInterface, 0, cfg.hidInterruptOut ? 2 : 1, 3, 0);
    // The HID descriptor belongs between its interface and the endpoints. It comes finished from
    // its own Writer, so w.start is not moved by the insert.
    const std::vector<uint8_t> hid = BuildHidDescriptor(
        static_cast<uint16_t>(BuildHidReportDescriptor().size()));
    w.bytes.insert(w.bytes.end(), hid.begin(), hid.end());
    InterruptEndpoint(w, kHidInEndpoint, l.hidReportLength, cfg.hidInterval);
    if (cfg.hidInterruptOut)
        InterruptEndpoint(w, kHidOutEndpoint, l.hidReportLength, cfg.hidInterval);
    // start still points at the latest Begin, which is the interrupt OUT endpoint when one is
    // configured and the interrupt IN endpoint otherwise.
    l.lastDescriptorOffset = w.start;

    const uint32_t total = w.Size();
    // Patched before the defect is applied, so the total length stays right and only the chosen
    // descriptor is malformed.
    w.bytes[2] = total & 0xFF;
    w.bytes[3] = (total >> 8) & 0xFF;

    if (cfg.defect != DescriptorDefect::None) {
        uint32_t at = l.lastDescriptorOffset;
        switch (cfg.defectSpot) {
        case DefectSpot::LastDescriptor: break;
        case DefectSpot::PlaybackFormat: at = l.playbackFormatOffset; break;
        case DefectSpot::CaptureFormat: at = l.captureFormatOffset; break;
        case DefectSpot::CaptureEndpoint: at = l.captureEndpointOffset; break;
        }
        // The other defect claims 16 bytes more than are left: with 300 bytes in total and the
        // descriptor at 293, the length becomes 23. The cap keeps the value within one byte.
        w.bytes[at] = cfg.defect == DescriptorDefect::ZeroLength
                          ? 0
                          : static_cast<uint8_t>(std::min<uint32_t>(255, total - at + 16));
    }
    if (layout)
        *layout = l;
    return w.bytes;
}

std::vector<uint8_t> BuildStringDescriptor(const std::u16string& text) {
    Writer w;
    w.Begin(kStringType);
    // 126 UTF-16 units take 252 bytes and the header 2, which makes 254, the largest even length
    // that one byte can hold. Longer text is cut.
    for (char16_t ch : text.substr(0, 126))
        w.U16(ch);
    w.End();
    return w.bytes;
}

// One language, 0x0409 (US English), low byte first.
std::vector<uint8_t> BuildLanguageTable() { return {4, kStringType, 0x09, 0x04}; }

std::vector<uint8_t> BuildHidDescriptor(uint16_t reportDescriptorLength) {
    Writer w;
    w.Begin(kHidType);
    w.U16(0x0111); // bcdHID
    w.U8(0);       // bCountryCode
    w.U8(1);       // bNumDescriptors
    w.U8(kHidReportType);
    w.U16(reportDescriptorLength);
    w.End();
    return w.bytes;
}

// The report count here has to agree with J62Layout::hidReportLength, which is set separately and
// is not derived from these bytes.
std::vector<uint8_t> BuildHidReportDescriptor() {
    // One vendor collection, no report IDs: an 8-byte input and an 8-byte output report.
    return {
        0x06, 0x00, 0xFF, // Usage Page (vendor 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x08,       //   Report Count (8)
        0x09, 0x02,       //   Usage (2)
        0x81, 0x02,       //   Input (Data, Variable, Absolute)
        0x09, 0x03,       //   Usage (3)
        0x91, 0x02,       //   Output (Data, Variable, Absolute)
        0xC0,             // End Collection
    };
}

} // namespace hwmodel
