// The J62's USB descriptors, built from a J62Config, together with the facts the request
// handling needs from them (Feature Unit controls, endpoint sizes, channel counts), so that the
// descriptors and the device's answers agree by construction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hwmodel {

struct J62Config;

// Interfaces, endpoints, terminals and units of the configuration.
inline constexpr uint8_t kAudioControlInterface = 0;
inline constexpr uint8_t kPlaybackInterface = 1;
inline constexpr uint8_t kCaptureInterface = 2;
inline constexpr uint8_t kHidInterface = 3;
inline constexpr uint8_t kInterfaceCount = 4;

inline constexpr uint8_t kPlaybackEndpoint = 0x01; // isochronous OUT
inline constexpr uint8_t kCaptureEndpoint = 0x81;  // isochronous IN
inline constexpr uint8_t kHidInEndpoint = 0x82;    // interrupt IN
inline constexpr uint8_t kHidOutEndpoint = 0x02;   // interrupt OUT (when configured)

// Playback: IT 1 (USB streaming) -> FU 2 (output levels) -> OT 3 (line outputs).
// Capture:  IT 4 (analogue inputs) -> FU 5 (input gain) -> OT 6 (USB streaming).
// Monitor:  FU 5 -> MU 7 (monitor bus, inputs + 1 channels) -> FU 8 (monitor levels) -> OT 9.
inline constexpr uint8_t kPlaybackInputTerminal = 1;
inline constexpr uint8_t kOutputFeatureUnit = 2;
inline constexpr uint8_t kLineOutputTerminal = 3;
inline constexpr uint8_t kAnalogInputTerminal = 4;
inline constexpr uint8_t kInputFeatureUnit = 5;
inline constexpr uint8_t kCaptureOutputTerminal = 6;
inline constexpr uint8_t kMonitorMixerUnit = 7;
inline constexpr uint8_t kMonitorFeatureUnit = 8;
inline constexpr uint8_t kMonitorOutputTerminal = 9;

// Feature Unit control selectors and their bits in bmaControls.
inline constexpr uint8_t kMuteControl = 1;
inline constexpr uint8_t kVolumeControl = 2;
inline constexpr uint8_t kMuteBit = 0x01;
inline constexpr uint8_t kVolumeBit = 0x02;

// String descriptor indexes.
inline constexpr uint8_t kManufacturerString = 1;
inline constexpr uint8_t kProductString = 2;

// Descriptor types and audio class subtypes used by the configuration.
inline constexpr uint8_t kDeviceType = 0x01;
inline constexpr uint8_t kConfigurationType = 0x02;
inline constexpr uint8_t kStringType = 0x03;
inline constexpr uint8_t kInterfaceType = 0x04;
inline constexpr uint8_t kEndpointType = 0x05;
inline constexpr uint8_t kHidType = 0x21;
inline constexpr uint8_t kHidReportType = 0x22;
inline constexpr uint8_t kCsInterfaceType = 0x24;
inline constexpr uint8_t kCsEndpointType = 0x25;
inline constexpr uint8_t kAsGeneralSubtype = 0x01;
inline constexpr uint8_t kFormatTypeSubtype = 0x02;

// Largest full-speed isochronous packet.
inline constexpr uint32_t kFullSpeedIsoLimit = 1023;

struct FeatureUnitInfo {
    uint8_t id = 0;
    std::vector<uint8_t> controls; // bmaControls, index = channel (0 = master)
    int16_t volumeMin = 0, volumeMax = 0, volumeRes = 0; // 1/256 dB
};

// What the request handling and the streams take from the descriptors.
struct J62Layout {
    std::vector<FeatureUnitInfo> featureUnits;
    uint32_t outChannels = 0, inChannels = 0; // bNrChannels of the streaming formats
    uint32_t outSubframe = 0, inSubframe = 0; // bytes per sample
    uint32_t playbackMaxPacket = 0, captureMaxPacket = 0;
    std::vector<uint32_t> rates;
    uint32_t hidReportLength = 8;
    // Offsets inside the configuration of descriptors that variants alter.
    uint32_t playbackFormatOffset = 0, captureFormatOffset = 0, captureEndpointOffset = 0,
             lastDescriptorOffset = 0;

    const FeatureUnitInfo* FeatureUnit(uint8_t id) const;
};

// Largest packet an endpoint declares: 50 frames (room for the driver's 45-frame packets at
// 44.1 kHz and its 50-frame capture packet buffer at 48 kHz), capped at the full-speed limit.
uint32_t DefaultMaxPacket(uint32_t channels, uint32_t subframeBytes);

std::vector<uint8_t> BuildDeviceDescriptor(const J62Config& config);
// The whole configuration (wTotalLength bytes), with the variant's defect applied; fills layout.
std::vector<uint8_t> BuildConfigurationDescriptor(const J62Config& config, J62Layout* layout);
std::vector<uint8_t> BuildStringDescriptor(const std::u16string& text);
std::vector<uint8_t> BuildLanguageTable();
std::vector<uint8_t> BuildHidDescriptor(uint16_t reportDescriptorLength);
std::vector<uint8_t> BuildHidReportDescriptor();

} // namespace hwmodel
