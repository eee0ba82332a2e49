// The J62 as the USB bus sees it: its descriptors, its standard, audio class and HID requests,
// its Feature Units, its isochronous endpoints, its hardware mixer's HID reports, and the faults
// a test can make it show. Everything it is told is recorded for tests to look at.
//
// How the device behaves on the bus:
// - Requests other than the standard device requests stall until SET_CONFIGURATION(1); a class
//   request of the wrong length, or to a unit, control or channel the descriptors do not list,
//   stalls and changes nothing. Volumes outside a unit's range are clamped to it.
// - The rate SET_CUR takes the low two data bytes as the rate (the driver sends 80 BB FF for
//   48000) and stalls a rate not in the format descriptors. Endpoints start at initialRate.
// - Playback (0x01, interface 1 at setting 1): frames of PlaybackChannels() samples: the
//   descriptors' count, but outChannelsAt48k (4) at 48000 Hz, as the device takes it. A packet
//   should hold rate/1000 frames, or one more when the rate is fractional (44 or 45 at 44100,
//   48 at 48000); anything else is recorded as a violation and still played.
// - Capture (0x81, interface 2 at setting 1): the packet of bus frame f holds
//   P(f + 1) - P(f) frames with P(f) = f * rate / 1000, so 44100 Hz gives nine packets of 44 and
//   one of 45 per 10 ms, exactly 44100 frames per second. Stream position n counts from the first
//   packet after the stream (re)starts (setting 1 selected, rate changed). Bus frames without an
//   IN packet lose their frames, as the converters do not wait.
// - Loopback input with delay D: the device keeps the received frames of the looped output in a
//   FIFO, set to D frames of silence when the capture stream starts, and again after every
//   capture packet while no playback stream runs. Playback that starts (or runs) with capture is
//   thus heard D frames after the capture position at which its first frame would have been
//   taken: with OUT before IN in each bus frame, captured[n] = played[n - D]. A FIFO that runs
//   dry gives silence and counts an underrun.
// - HID (interface 3): output reports arrive by SET_REPORT or on interrupt OUT 0x02, input
//   reports leave by GET_REPORT or on interrupt IN 0x82; the interrupt endpoints travel through
//   IsoOut/IsoIn (an IN with nothing to send answers Ok with length 0). The firmware answers INIT
//   with an echo of it and the firmware request with its version; a status report
//   {0x90, 0, 0, 0, 0, 0, 0, switches} follows INIT and every change of the switches, and is
//   otherwise not sent (the acknowledgement 0x91 is counted and compared with it). The interrupt
//   endpoints are polled every hidInterval ms.
//
// Thread-safe: the host controller calls it from the clock thread and from request threads, a
// test reads it from its own thread. Every accessor returns a copy.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "counter_pattern.h"
#include "hid_mixer.h"
#include "j62_descriptors.h"
#include "usb/usb_device_model.h"

#include "j62_ids.h"

namespace hwmodel {

using winsim::usb::SetupPacket;
using winsim::usb::UsbResult;

inline constexpr int kAlways = -1; // fault count: every matching request from now on

// Which requests a fault applies to; an empty field matches anything.
struct RequestMatcher {
    std::optional<uint8_t> bmRequestType;
    std::optional<uint8_t> bRequest;
    std::optional<uint16_t> wValue;
    std::optional<uint16_t> wIndex;

    bool Matches(const SetupPacket& setup) const;
};

// A request that is answered with result (Stall or Error) instead of being carried out; count is
// the number of matching requests it applies to (kAlways: all of them).
struct RequestFault {
    RequestMatcher match;
    UsbResult result = UsbResult::Stall;
    int count = kAlways;
};

// What an input of the device carries.
struct InputSource {
    enum class Kind { Counter, Sine, Silence, Loopback };
    Kind kind = Kind::Counter;
    int16_t amplitude = 0;   // Sine: peak value
    double frequency = 0;    // Sine: Hz at the capture rate
    uint32_t output = 0;     // Loopback: playback channel (0-based) looped to this input
    uint32_t delayFrames = 0; // Loopback: frames of silence ahead of the looped output

    static InputSource Counter() { return {}; }
    static InputSource Silence() { return {Kind::Silence}; }
    static InputSource Sine(int16_t amplitude, double frequency) {
        return {Kind::Sine, amplitude, frequency};
    }
    static InputSource Loopback(uint32_t output, uint32_t delayFrames) {
        return {Kind::Loopback, 0, 0, output, delayFrames};
    }
};

enum class DescriptorDefect {
    None,
    LengthPastEnd, // the descriptor at the spot has a bLength that runs past wTotalLength
    ZeroLength,    // the descriptor at the spot has bLength 0, ending the descriptors early
};

enum class DefectSpot { LastDescriptor, PlaybackFormat, CaptureFormat, CaptureEndpoint };

// The device variant and its initial state. The defaults are the J62 with product ID 0x00E1.
struct J62Config {
    uint16_t vendorId = J62_VENDOR_ID_FORMER;
    uint16_t productId = J62_PRODUCT_ID_E1;
    uint16_t bcdDevice = 0x0100;
    std::u16string manufacturer = u"QVD";
    std::u16string product = u"J62";

    uint32_t outChannels = 6;    // playback channels in the descriptors (at most 8)
    uint32_t inChannels = 4;     // capture channels (at most 8)
    uint32_t outChannelsAt48k = 4; // playback channels the device takes at 48000 Hz
    uint32_t bitResolution = 16; // 16 or 24 (bSubframeSize 2 or 3)
    std::vector<uint32_t> rates = {44100, 48000};
    uint8_t playbackFormatType = 1; // FORMAT_TYPE I, II or III
    uint8_t captureFormatType = 1;
    uint32_t playbackMaxPacket = 0; // wMaxPacketSize; 0 = DefaultMaxPacket
    uint32_t captureMaxPacket = 0;

    DescriptorDefect defect = DescriptorDefect::None;
    DefectSpot defectSpot = DefectSpot::LastDescriptor;

    bool hidInterruptOut = true; // the HID interface has an interrupt OUT endpoint
    uint8_t hidInterval = 1;     // bInterval of the HID endpoints, ms
    uint8_t hidSwitches = 0xDD;  // status byte b7: microphone on inputs 1-2, line on 3-4
    uint8_t firmwareMajor = 1, firmwareMinor = 2, firmwarePatch = 0;

    uint32_t initialRate = 44100;     // rate of both endpoints before any request
    std::vector<InputSource> inputs;  // per capture channel; missing entries are Counter
    std::vector<RequestFault> requestFaults; // active from the first request on

    // Bounded recording, so that hours of streaming keep flat memory: playback frames kept per
    // channel (at least the last 10 s at 48 kHz, at most twice that), and entries kept of each
    // log (packets, requests, violations, HID reports: at least the last 10 s of packets); older
    // ones are dropped but still counted and summed (Summary). 0 = keep everything, for a test
    // that wants the full record.
    uint64_t recordLimitFrames = 10ull * 48000;
    uint64_t recordLimitEntries = 10000;
};

// One control transfer as the device saw it.
struct ControlRecord {
    SetupPacket setup{};
    std::vector<uint8_t> data; // host-to-device: the bytes sent; device-to-host: the bytes returned
    uint32_t transferred = 0;
    uint64_t frame = 0;
    UsbResult result = UsbResult::Ok;

    bool IsClass() const { return ((setup.bmRequestType >> 5) & 3) == 1; }
    bool IsStandard() const { return ((setup.bmRequestType >> 5) & 3) == 0; }
    bool IsIn() const { return (setup.bmRequestType & 0x80) != 0; }
};

enum class StreamViolationKind {
    PartialFrame,        // OUT packet length is no whole number of frames
    OverMaxPacket,       // packet longer than wMaxPacketSize
    FrameCount,          // OUT packet frame count not plausible for the rate
    NotStreaming,        // packet on an endpoint whose interface is not at alternate setting 1
    SecondPacketInFrame, // two packets on one endpoint in one bus frame
    CaptureBufferTooSmall, // IN packet did not fit the host's buffer (data overrun)
    HidReportLength,     // interrupt OUT report not 8 bytes
};

struct StreamViolation {
    uint64_t frame = 0;
    uint8_t endpoint = 0;
    StreamViolationKind kind{};
    uint32_t length = 0;
};

struct PlaybackPacket {
    uint64_t frame = 0;
    uint32_t length = 0;   // bytes
    uint32_t frames = 0;   // whole frames in it
    uint32_t channels = 0; // channels per frame at that moment
};

struct CapturePacket {
    uint64_t frame = 0;
    uint32_t frames = 0;
    uint64_t firstFrame = 0; // stream position n of its first frame
    bool failed = false;     // answered with an injected error (its frames are lost)
};

struct FeatureControlState {
    int16_t value = 0;     // volume in 1/256 dB, or the mute byte
    uint32_t setCount = 0; // SET_CUR requests carried out
};

struct HidLevels {
    bool received = false;
    uint8_t left = 0, right = 0; // b4, b5 as sent (level code with the mute bit 0x80)
    uint32_t count = 0;
};

struct HidRecord {
    uint64_t frame = 0;
    bool output = false; // true: report from the host; false: report the device sent
    std::array<uint8_t, 8> bytes{};
};

struct HidCounters {
    uint32_t inits = 0, acks = 0, firmwareRequests = 0, unknown = 0;
    uint32_t ackMismatches = 0; // acks whose b1..b7 differ from the status report sent
};

// Counters and running checksums of everything recorded since the record was cleared, kept ones
// and dropped ones alike (two runs of one scenario give the same summary).
struct RecordSummary {
    uint64_t playbackSamples[8]{}; // checksum of each playback channel's samples
    uint64_t playbackKept[8]{};    // samples of each channel still kept
    uint64_t playbackPackets = 0, playbackPacketSum = 0;
    uint64_t capturePackets = 0, capturePacketSum = 0, captureSampleSum = 0;
    uint64_t requests = 0, violations = 0;
    bool operator==(const RecordSummary&) const = default;
};

class J62Model final : public winsim::usb::UsbDeviceModel {
public:
    explicit J62Model(const J62Config& config = {});
    ~J62Model();
    J62Model(const J62Model&) = delete;
    J62Model& operator=(const J62Model&) = delete;

    // The bus interface.
    bool Present() const override;
    UsbResult Control(const SetupPacket& setup, uint8_t* data, uint32_t* transferred,
                      uint64_t frame) override;
    UsbResult IsoOut(uint8_t ep, const uint8_t* data, uint32_t length, uint64_t frame) override;
    UsbResult IsoIn(uint8_t ep, uint8_t* data, uint32_t maxLength, uint32_t* length,
                    uint64_t frame) override;
    void StartOfFrame(uint64_t frame) override;

    // Descriptors as the device answers them.
    const J62Config& Config() const { return config_; }
    const J62Layout& Layout() const { return layout_; }
    std::vector<uint8_t> DeviceDescriptor() const { return deviceDescriptor_; }
    std::vector<uint8_t> ConfigurationDescriptor() const { return configDescriptor_; }
    std::vector<uint8_t> HidReportDescriptor() const { return hidReportDescriptor_; }

    // Device state.
    uint8_t Configuration() const;
    uint8_t AlternateSetting(uint8_t interfaceNumber) const;
    uint32_t SampleRate(uint8_t ep) const;          // current rate of endpoint 0x01 or 0x81
    std::array<uint8_t, 3> RateBytes(uint8_t ep) const; // data of the last rate SET_CUR
    uint32_t PlaybackChannels() const;              // channels per playback frame at the current rate
    uint32_t EndpointResets(uint8_t ep) const;      // CLEAR_FEATURE(ENDPOINT_HALT) count
    // Feature Unit state; nullopt when the unit has no such control on that channel.
    std::optional<FeatureControlState> FeatureControl(uint8_t unit, uint8_t control, uint8_t channel) const;
    int16_t Volume(uint8_t unit, uint8_t channel) const;
    bool Muted(uint8_t unit, uint8_t channel) const;

    // Request log.
    std::vector<ControlRecord> Requests() const;
    std::vector<ControlRecord> ClassRequests() const;
    std::vector<ControlRecord> RequestsMatching(const RequestMatcher& match) const;
    void ClearRequests();

    // Faults.
    void AddRequestFault(const RequestFault& fault);
    void StallRequest(const RequestMatcher& match, int count = kAlways);
    void FailRequest(const RequestMatcher& match, int count = kAlways); // transmission error
    void ClearRequestFaults();
    void Disappear();                       // off the bus: every call answers NoDevice
    void DisappearAtFrame(uint64_t frame);  // the same, from the start of that frame
    void Reappear();
    // Isochronous packets answered with UsbResult::Error. Packets are counted per endpoint from 0,
    // over every call on it. A failed OUT packet is lost; a failed IN packet's frames are lost.
    void FailIsoPacket(uint8_t ep, uint64_t packetIndex);
    void FailIsoEveryNth(uint8_t ep, uint64_t n);
    void FailIsoFrames(uint8_t ep, uint64_t fromFrame, uint64_t toFrame); // bus frames [from, to)
    void ClearIsoFaults();
    uint64_t IsoErrorsInjected(uint8_t ep) const;

    // Playback (endpoint 0x01): every received sample, per channel, as 16-bit values (the upper
    // 16 bits of 24-bit samples); the packets; the violations of the stream format.
    // PlaybackSamples holds the kept samples (see recordLimitFrames): the first one is sample
    // PlaybackSamplesDropped() of the channel.
    std::vector<int16_t> PlaybackSamples(uint32_t channel) const;
    uint64_t PlaybackSamplesDropped() const;
    RecordSummary Summary() const;
    std::vector<PlaybackPacket> PlaybackPackets() const;
    uint64_t PlaybackFrames() const;
    void ClearPlayback();
    std::vector<StreamViolation> Violations() const;
    void ClearViolations();

    // Capture (endpoint 0x81).
    void SetInputSource(uint32_t input, const InputSource& source);
    std::vector<CapturePacket> CapturePackets() const;
    uint64_t CaptureFrames() const; // frames delivered since the capture stream started
    uint64_t SkippedCaptureFrames() const; // frames of bus frames without an IN packet
    uint64_t LoopbackUnderruns() const;
    void ClearCapture();

    // Hardware mixer over HID (interface 3).
    void SetHidSwitches(uint8_t flags);
    void QueueHidInputReport(const std::array<uint8_t, 8>& bytes);
    std::vector<HidRecord> HidReports() const;
    HidLevels HidLevel(HidTarget target) const;
    HidCounters HidStats() const;
    HidMixerState HidMixer() const; // the mixer as the decoded commands left it
    // Makes the HID interface stall, fall silent or hold its output reports back (HidFault::None
    // ends it); Disappear() makes the whole device stop answering.
    void SetHidFault(HidFault fault);
    std::array<uint8_t, 8> HidStatusReport() const; // the status report the device sends now
    void ClearHidReports();

private:
    struct State;
    UsbResult HandleControl(const SetupPacket& setup, uint8_t* data, uint32_t* transferred,
                            uint64_t frame);

    J62Config config_;
    J62Layout layout_;
    std::vector<uint8_t> deviceDescriptor_, configDescriptor_, hidReportDescriptor_,
        hidDescriptor_;
    mutable std::mutex lock_;
    std::unique_ptr<State> state_;
};

} // namespace hwmodel
