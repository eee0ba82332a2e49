/*
 * Simulates a USB audio device at the level of setup packets and per-frame transfers. Control
 * answers standard, audio class and HID requests, while IsoOut and IsoIn serve the playback,
 * capture and HID endpoints; injected faults can replace the normal answer. All of them work on
 * one State behind a single lock. Recorded playback can return on capture inputs through a queue
 * per input. A host has to set the configuration and then setting 1 of a streaming interface
 * before its packets count as streaming, and frame numbers are expected to rise.
 */
#include "j62_model.h"

#include "bounded_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace hwmodel {

namespace {

// bRequest values.
constexpr uint8_t kGetStatus = 0x00, kClearFeature = 0x01, kSetAddress = 0x05,
                  kGetDescriptor = 0x06, kGetConfiguration = 0x08, kSetConfiguration = 0x09,
                  kGetInterface = 0x0A, kSetInterface = 0x0B;
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84;
// These numbers overlap with the audio class codes (0x01 is SET_CUR there), so the addressed
// interface has to be known before a code is read.
constexpr uint8_t kHidGetReport = 0x01, kHidGetIdle = 0x02, kHidSetReport = 0x09, kHidSetIdle = 0x0A;
// The control selector is in the high byte of wValue; the low byte is zero.
constexpr uint16_t kSamplingFreqControl = 0x0100;
constexpr uint16_t kEndpointHalt = 0;

constexpr uint8_t kHidStatusTag = 0x90, kHidAck = 0x91, kHidFirmware = 0x9F, kFirmwareMark = 0xF1;

// Packs the three numbers into one map key: unit 5, control 2, channel 1 gives 0x050201.
uint32_t FeatureKey(uint8_t unit, uint8_t control, uint8_t channel) {
    return (uint32_t(unit) << 16) | (uint32_t(control) << 8) | channel;
}

// Device sample position at the start of bus frame f: rate/1000 frames per ms on average, the
// fraction spread over the frames (44.1 kHz: nine packets of 44 and one of 45 per 10 ms).
uint64_t Position(uint64_t frame, uint32_t rate) { return frame * rate / 1000; }

// Request type 0x21 splits into recipient 1 (interface), kind 1 (class) and direction host to
// device. Recipient 0 is the device and 2 an endpoint; kind 0 is a standard request.
int Recipient(const SetupPacket& s) { return s.bmRequestType & 0x1F; }
int Kind(const SetupPacket& s) { return (s.bmRequestType >> 5) & 3; }
bool DeviceToHost(const SetupPacket& s) { return (s.bmRequestType & 0x80) != 0; }

} // namespace

// A field left unset matches any value, so a matcher with nothing set matches every request.
bool RequestMatcher::Matches(const SetupPacket& s) const {
    return (!bmRequestType || *bmRequestType == s.bmRequestType) &&
           (!bRequest || *bRequest == s.bRequest) && (!wValue || *wValue == s.wValue) &&
           (!wIndex || *wIndex == s.wIndex);
}

// Holds everything that changes while the model runs. Its methods take no lock: the caller must
// hold the model's lock for the whole call.
struct J62Model::State {
    // The meaning of a and b depends on the kind: a packet index, a period, or a range of bus
    // frames that starts at a and ends before b.
    struct IsoFault {
        enum class Kind { Packet, EveryNth, Frames } kind;
        uint8_t ep;
        uint64_t a, b;
    };

    // Both refer to members of the owning J62Model, so they have to be filled before State is made
    // and outlive it.
    const J62Config& cfg;
    const J62Layout& layout;

    bool present = true;
    std::optional<uint64_t> disappearAt;
    uint64_t lastFrame = 0;

    uint8_t configuration = 0;
    std::array<uint8_t, kInterfaceCount> alt{};
    uint32_t rate[2]{}; // [0] endpoint 0x01, [1] endpoint 0x81
    // The bytes exactly as the host last sent them, kept beside the decoded rate because the third
    // one does not enter it.
    std::array<uint8_t, 3> rateBytes[2]{};
    std::map<uint8_t, uint32_t> endpointResets;
    // Has an entry for each control the descriptors declare, made in the constructor; a missing
    // key means that the control does not exist.
    std::map<uint32_t, FeatureControlState> features;

    BoundedRecord<ControlRecord> log;
    std::vector<RequestFault> faults;
    std::vector<IsoFault> isoFaults;
    // packetCount numbers the transfers offered to an endpoint from zero, refused ones included.
    // The Clear methods leave it alone, so packet faults count from the model's creation.
    std::map<uint8_t, uint64_t> packetCount, isoErrors;
    BoundedRecord<StreamViolation> violations;

    // Playback.
    std::vector<BoundedRecord<int16_t>> playback;
    std::vector<int16_t> packetSamples; // the packet being recorded, channel after channel
    BoundedRecord<PlaybackPacket> playbackPackets;
    RunningChecksum playbackSums[8], playbackPacketSum;
    uint64_t playbackFrames = 0;
    bool playbackRunning = false; // a packet arrived since the interface went to setting 1
    // Meaningful only while playbackRunning is set; the value of an earlier stream stays behind
    // after a stop.
    uint64_t lastOutFrame = 0;
    uint32_t lastOutFrames = 0; // frames of that packet

    // Capture.
    std::vector<InputSource> inputs;
    std::vector<std::deque<int16_t>> loops; // per input: received frames of its looped output
    BoundedRecord<CapturePacket> capturePackets;
    RunningChecksum captureSampleSum, capturePacketSum;
    bool captureRunning = false;
    // captureAnchor is the device sample position at which the capture began, and packets give
    // their first frame relative to it. lastInFrame counts only while captureRunning is set.
    uint64_t captureAnchor = 0, lastInFrame = 0, captureFrames = 0, skippedFrames = 0;
    uint64_t loopUnderruns = 0;

    // HID.
    std::deque<std::array<uint8_t, 8>> hidQueue;
    bool statusDue = false; // a status report goes out at the next poll
    uint8_t switches = 0;
    // The status last sent on the interrupt endpoint, against which the host's acknowledgement is
    // compared. A status fetched with GET_REPORT does not change it.
    std::array<uint8_t, 8> lastStatus{};
    BoundedRecord<HidRecord> hidLog;
    std::array<HidLevels, size_t(HidTarget::Count)> hidLevels{};
    HidCounters hidStats;
    HidMixerState mixer;
    HidFault hidFault = HidFault::None;
    uint64_t slowWriteSince = UINT64_MAX; // frame at which the waiting output report was first offered

    State(const J62Config& c, const J62Layout& l) : cfg(c), layout(l) {
        rate[0] = rate[1] = c.initialRate;
        playback.reserve(l.outChannels); // made in place, so each keeps its reserved ring
        for (uint32_t ch = 0; ch < l.outChannels; ++ch)
            playback.emplace_back(c.recordLimitFrames);
        log.SetLimit(c.recordLimitEntries);
        violations.SetLimit(c.recordLimitEntries);
        playbackPackets.SetLimit(c.recordLimitEntries);
        capturePackets.SetLimit(c.recordLimitEntries);
        hidLog.SetLimit(c.recordLimitEntries);
        inputs = c.inputs;
        // Configured inputs beyond the channel count are dropped, and missing ones get a default
        // source, so inputs and loops can share one index.
        inputs.resize(l.inChannels);
        loops.resize(l.inChannels);
        faults = c.requestFaults;
        switches = c.hidSwitches;
        // Creating each declared control up front lets accessors tell an untouched control from
        // one the device lacks.
        for (const FeatureUnitInfo& fu : l.featureUnits)
            for (size_t ch = 0; ch < fu.controls.size(); ++ch) {
                if (fu.controls[ch] & kMuteBit)
                    features[FeatureKey(fu.id, kMuteControl, uint8_t(ch))] = {};
                if (fu.controls[ch] & kVolumeBit)
                    features[FeatureKey(fu.id, kVolumeControl, uint8_t(ch))] = {};
            }
    }

    void Violation(uint64_t frame, uint8_t ep, StreamViolationKind kind, uint32_t length) {
        violations.push_back({frame, ep, kind, length});
    }

    // The transfer entry points and StartOfFrame call this first, so a planned disappearance takes
    // effect at the first call that reaches its frame: planned for 1000, with calls at 998 and
    // 1003, it happens at 1003.
    void CheckDisappear(uint64_t frame) {
        lastFrame = std::max(lastFrame, frame);
        if (disappearAt && frame >= *disappearAt)
            present = false;
    }

    // Channels in each playback frame at the current rate. With 6 outputs and a 48 kHz setting of
    // 4, a frame has 4 channels at 48000 and 6 at 44100; a setting of 0 means no reduction.
    uint32_t PlaybackChannels() const {
        const uint32_t at48 = cfg.outChannelsAt48k ? std::min(cfg.outChannelsAt48k, layout.outChannels)
                                                   : layout.outChannels;
        return rate[0] == 48000 ? at48 : layout.outChannels;
    }

    bool Streaming(uint8_t iface) const { return configuration != 0 && alt[iface] == 1; }

    // Streaming endpoints exist only in setting 1 of their interface, while the HID endpoints are
    // there as soon as the configuration is set.
    bool EndpointActive(uint8_t ep) const {
        if (configuration == 0)
            return false;
        switch (ep) {
        case kPlaybackEndpoint: return alt[kPlaybackInterface] == 1;
        case kCaptureEndpoint: return alt[kCaptureInterface] == 1;
        case kHidInEndpoint: return true;
        case kHidOutEndpoint: return cfg.hidInterruptOut;
        default: return false;
        }
    }

    // With the flags cleared, the next packet starts a fresh stream: it is not compared with an
    // older frame number, and capture takes a new anchor.
    void StopStreams() {
        playbackRunning = false;
        captureRunning = false;
    }

    // The first matching entry wins, in the order of adding. A positive count is used up by one
    // per hit and the entry goes at zero; a negative count lasts until the faults are cleared.
    std::optional<UsbResult> MatchFault(const SetupPacket& s) {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->count == 0 || !it->match.Matches(s))
                continue;
            // Copied first, because erasing the entry invalidates the iterator.
            const UsbResult r = it->result;
            if (it->count > 0 && --it->count == 0)
                faults.erase(it);
            return r;
        }
        return std::nullopt;
    }

    bool IsoFaultHits(uint8_t ep, uint64_t packet, uint64_t frame) const {
        for (const IsoFault& f : isoFaults) {
            if (f.ep != ep)
                continue;
            switch (f.kind) {
            case IsoFault::Kind::Packet:
                if (packet == f.a)
                    return true;
                break;
            case IsoFault::Kind::EveryNth:
                // Packets are numbered from zero, so a period of 3 hits packets 2, 5 and 8. A
                // period of 0 hits none and must not reach the modulo.
                if (f.a && (packet + 1) % f.a == 0)
                    return true;
                break;
            case IsoFault::Kind::Frames:
                // The end frame itself is no longer hit.
                if (frame >= f.a && frame < f.b)
                    return true;
                break;
            }
        }
        return false;
    }

    // ---- HID firmware ----

    std::array<uint8_t, 8> StatusReport() const { return {kHidStatusTag, 0, 0, 0, 0, 0, 0, switches}; }

    void HidLog(uint64_t frame, bool output, const std::array<uint8_t, 8>& b) {
        hidLog.push_back({frame, output, b});
    }

    // Serves both ways a command can arrive, SET_REPORT and the interrupt OUT endpoint. The caller
    // must have checked that data holds eight bytes.
    void HidOutput(const uint8_t* data, uint64_t frame) {
        std::array<uint8_t, 8> b;
        std::memcpy(b.data(), data, 8);
        HidLog(frame, true, b);
        // The report is logged before this point, so a silent device still shows what the host
        // sent.
        if (hidFault == HidFault::Silent)
            return;
        // The mixer decodes level commands by itself, and the chain below sorts the same report
        // again for the raw levels and counters. A new command pattern therefore has to be added
        // in both places.
        ApplyHidCommand(&mixer, b);
        // Keeps the bytes as received, mute bit included and without a range check; the mixer
        // holds the decoded form.
        auto level = [&](HidTarget t) {
            HidLevels& l = hidLevels[size_t(t)];
            l.received = true;
            l.left = b[4];
            l.right = b[5];
            ++l.count;
        };
        if (b == std::array<uint8_t, 8>{0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00}) {
            ++hidStats.inits;
            hidQueue.push_back(b); // the reply to INIT echoes it; its b7 of 0 is "no usable status"
            statusDue = true;      // and the status follows it
        } else if (b[0] == 0x66 && b[1] == 0x01) {
            if (b[2] == 0x01 && b[3] == 0x1C) level(HidTarget::In12Gain);
            else if (b[2] == 0x05 && b[3] == 0x1C) level(HidTarget::In34Gain);
            else if (b[2] == 0x01 && b[3] == 0x02) level(HidTarget::Out12Level);
            else if (b[2] == 0x05 && b[3] == 0x02) level(HidTarget::Out34Level);
            else if (b[2] == 0x05 && b[3] == 0x38) level(HidTarget::Out56Level);
            else ++hidStats.unknown;
        } else if (b[0] == 0x77 && b[1] == 0x01) {
            level(HidTarget::Mon12Level);
        } else if (b[0] == 0x88 && b[1] == 0x01) {
            level(HidTarget::Mon34Level);
        } else if (b[0] == kHidAck) {
            ++hidStats.acks;
            // Byte 0 is skipped because the tags differ, 0x90 on a status and 0x91 on its
            // acknowledgement. The other seven bytes must be an echo.
            if (!std::equal(b.begin() + 1, b.end(), lastStatus.begin() + 1))
                ++hidStats.ackMismatches;
        } else if (b[0] == kHidFirmware) {
            ++hidStats.firmwareRequests;
            // The version travels lowest part first, patch, minor, major, between two mark bytes.
            hidQueue.push_back({0x00, 0x00, kFirmwareMark, cfg.firmwarePatch, cfg.firmwareMinor,
                                cfg.firmwareMajor, kFirmwareMark, 0x00});
        } else {
            ++hidStats.unknown;
        }
    }

    // The next input report: replies first, then a status report when one is due (after INIT
    // and after a change of the switches; the device sends none on its own otherwise, so a
    // reply never finds an unread status ahead of it in the host's buffer).
    bool NextHidInput(std::array<uint8_t, 8>* out) {
        if (!hidQueue.empty()) {
            *out = hidQueue.front();
            hidQueue.pop_front();
            return true;
        }
        // A single flag, so several switch changes between two polls produce one report with the
        // latest positions.
        if (!statusDue)
            return false;
        *out = lastStatus = StatusReport();
        statusDue = false;
        return true;
    }

    // ---- playback ----

    void RecordPlayback(const uint8_t* data, uint32_t frames, uint32_t channels) {
        const uint32_t bps = layout.outSubframe;
        const uint32_t frameBytes = channels * bps;
        // Loops are fed here only once a capture packet has been asked for. Playback that came
        // earlier in that same bus frame is fetched by CapturePacketOut.
        const bool capturing = Streaming(kCaptureInterface) && captureRunning;
        // A whole packet per channel: the upper 16 bits of each sample, then the loops.
        packetSamples.resize(size_t(frames) * channels);
        // Eight slots suffice because the model's constructor refuses more than eight outputs.
        // With 44 frames, channel 0 starts at sample 0 of packetSamples and channel 1 at sample
        // 44.
        int16_t* out[8];
        for (uint32_t c = 0; c < channels; ++c)
            out[c] = packetSamples.data() + size_t(c) * frames;
        if (bps >= 2) {
            // The upper two bytes of each little-endian sample, frame by frame.
            const uint8_t* s = data + (bps - 2);
            // s walks through the interleaved samples in stream order. For 24-bit data it starts
            // at byte 1, which skips the low byte of each sample; the copy relies on a
            // little-endian host.
            for (uint32_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < channels; ++c, s += bps)
                    std::memcpy(&out[c][f], s, sizeof(int16_t));
        } else {
            for (uint32_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < channels; ++c)
                    out[c][f] = int16_t(data[size_t(f) * frameBytes + c] << 8);
        }
        for (uint32_t c = 0; c < channels; ++c) {
            playback[c].Append(out[c], frames);
            // The sum takes samples as they arrive, so it does not depend on how many the bounded
            // record still keeps.
            playbackSums[c].Add(out[c], size_t(frames) * sizeof(int16_t));
        }
        if (capturing)
            for (size_t i = 0; i < inputs.size(); ++i)
                if (inputs[i].kind == InputSource::Kind::Loopback) {
                    const uint32_t o = inputs[i].output;
                    // An output that this packet does not carry, as with fewer channels at 48 kHz,
                    // feeds zeros, so the loop still advances by the right number of frames.
                    const int16_t* src = o < channels ? out[o] : nullptr;
                    for (uint32_t f = 0; f < frames; ++f)
                        loops[i].push_back(src ? src[f] : 0);
                    // A loop fed faster than it is read keeps at most a second beyond its delay.
                    while (loops[i].size() > inputs[i].delayFrames + 48000)
                        loops[i].pop_front();
                }
        playbackFrames += frames;
    }

    // Rule breaches are recorded rather than refused, and one packet can add several. The result
    // stays Ok because isochronous transfers have no handshake to report them with.
    UsbResult PlaybackPacketIn(const uint8_t* data, uint32_t length, uint64_t frame) {
        const uint8_t ep = kPlaybackEndpoint;
        if (!Streaming(kPlaybackInterface)) {
            Violation(frame, ep, StreamViolationKind::NotStreaming, length);
            return UsbResult::Ok;
        }
        // The running flag keeps a frame number left over from an earlier stream from counting as
        // a second packet.
        if (playbackRunning && frame == lastOutFrame)
            Violation(frame, ep, StreamViolationKind::SecondPacketInFrame, length);
        playbackRunning = true;
        lastOutFrame = frame;
        const uint32_t channels = PlaybackChannels();
        const uint32_t frameBytes = channels * layout.outSubframe;
        if (length > layout.playbackMaxPacket)
            Violation(frame, ep, StreamViolationKind::OverMaxPacket, length);
        if (length % frameBytes)
            Violation(frame, ep, StreamViolationKind::PartialFrame, length);
        // The division drops an incomplete last frame: 100 bytes at 8 bytes per frame are taken as
        // 12 frames, and the 4 bytes left over are only reported.
        const uint32_t frames = length / frameBytes;
        // A rate that is a multiple of 1000 allows exactly one count, 48 for 48000. Otherwise two
        // are allowed: 44 or 45 for 44100.
        const uint32_t lo = rate[0] / 1000, hi = lo + (rate[0] % 1000 ? 1 : 0);
        if (frames < lo || frames > hi)
            Violation(frame, ep, StreamViolationKind::FrameCount, length);
        // Without data nothing is recorded, so a capture starting in this frame must not look for
        // samples of this packet.
        lastOutFrames = data ? frames : 0;
        if (frames && data)
            RecordPlayback(data, frames, channels);
        const PlaybackPacket packet{frame, length, frames, channels};
        playbackPackets.push_back(packet);
        // Adding field by field keeps any padding of the struct out of the sum.
        playbackPacketSum.AddValue(packet.frame);
        playbackPacketSum.AddValue(packet.length);
        playbackPacketSum.AddValue(packet.frames);
        playbackPacketSum.AddValue(packet.channels);
        return UsbResult::Ok;
    }

    // ---- capture ----

    void ResetLoops() {
        // The leading zeros are the delay itself: with delayFrames at 10, the first sample played
        // comes back as the eleventh frame. Inputs of other kinds end up with an empty queue.
        for (size_t i = 0; i < inputs.size(); ++i) {
            loops[i].clear();
            if (inputs[i].kind == InputSource::Kind::Loopback)
                loops[i].resize(inputs[i].delayFrames, 0);
        }
    }

    // An empty queue gives silence. count is false for frames that are thrown away or read while
    // nothing plays, since running dry is no underrun then.
    int16_t LoopTake(size_t input, bool count) {
        std::deque<int16_t>& q = loops[input];
        if (q.empty()) {
            if (count)
                ++loopUnderruns;
            return 0;
        }
        const int16_t v = q.front();
        q.pop_front();
        return v;
    }

    // The value follows from the frame number alone, so a sine keeps its phase across lost
    // packets. Kinds without a formula here give silence.
    int16_t Generate(size_t input, uint64_t n) const {
        const InputSource& src = inputs[input];
        switch (src.kind) {
        case InputSource::Kind::Counter: return CounterSample(n, uint32_t(input));
        case InputSource::Kind::Sine: {
            const double phase = 2.0 * std::numbers::pi * src.frequency * double(n) / double(rate[1]);
            return int16_t(std::lround(double(src.amplitude) * std::sin(phase)));
        }
        default: return 0;
        }
    }

    // Frames of bus frames in which the host asked for nothing are lost, loop contents included.
    void DropCaptureFrames(uint64_t frames) {
        // Only loops have contents to discard; the other sources are computed from the frame
        // position and move on by themselves.
        for (uint64_t f = 0; f < frames; ++f)
            for (size_t i = 0; i < inputs.size(); ++i)
                if (inputs[i].kind == InputSource::Kind::Loopback)
                    LoopTake(i, false);
    }

    void RecordCapturePacket(const CapturePacket& packet) {
        capturePackets.push_back(packet);
        capturePacketSum.AddValue(packet.frame);
        capturePacketSum.AddValue(packet.frames);
        capturePacketSum.AddValue(packet.firstFrame);
        capturePacketSum.AddValue(packet.failed);
    }

    // Produces the samples the device clock yields in one bus frame, whatever the size of the
    // host's buffer. The first packet after a start sets the anchor, later ones are checked for
    // repeated or missed frames, and failed packets still use up their samples.
    UsbResult CapturePacketOut(uint8_t* data, uint32_t maxLength, uint32_t* length, uint64_t packet,
                               uint64_t frame) {
        const uint8_t ep = kCaptureEndpoint;
        if (!Streaming(kCaptureInterface)) {
            Violation(frame, ep, StreamViolationKind::NotStreaming, 0);
            return UsbResult::Ok;
        }
        const uint32_t r = rate[1];
        if (!captureRunning) {
            captureRunning = true;
            // The first packet therefore reports first frame 0, whatever the bus frame is.
            captureAnchor = Position(frame, r);
            ResetLoops();
            // Playback that arrived earlier in this bus frame is already on its way round.
            if (playbackRunning && lastOutFrame == frame)
                for (size_t i = 0; i < inputs.size(); ++i)
                    if (inputs[i].kind == InputSource::Kind::Loopback) {
                        // RecordPlayback left these samples out of the loops because the capture
                        // was not running yet.
                        const uint32_t o = inputs[i].output;
                        if (o < playback.size() && o < PlaybackChannels()) {
                            const BoundedRecord<int16_t>& src = playback[o];
                            // The newest entries of the record are that packet. The minimum covers
                            // a record that holds fewer, for instance after ClearPlayback.
                            const size_t n = std::min<size_t>(lastOutFrames, src.size());
                            for (size_t k = src.size() - n; k < src.size(); ++k)
                                loops[i].push_back(src[k]);
                        }
                    }
        } else if (frame <= lastInFrame) {
            // A repeated or earlier frame gets an empty answer, and loops and position stay
            // untouched, so no sample is delivered twice.
            Violation(frame, ep, StreamViolationKind::SecondPacketInFrame, 0);
            return UsbResult::Ok;
        } else if (frame > lastInFrame + 1) {
            // After frame 10, a request in frame 13 at 48 kHz has missed frames 11 and 12: 624 -
            // 528 = 96 sample frames are lost.
            const uint64_t lost = Position(frame, r) - Position(lastInFrame + 1, r);
            skippedFrames += lost;
            DropCaptureFrames(lost);
        }
        lastInFrame = frame;

        // Comes from the bus frame and not from a running count, so lost frames show up as a jump
        // between packets.
        const uint64_t first = Position(frame, r) - captureAnchor;
        // The difference of two rounded positions spreads the fraction: at 44100, frame 0 gives 44
        // - 0 = 44 and frame 9 gives 441 - 396 = 45.
        const uint32_t frames = uint32_t(Position(frame + 1, r) - Position(frame, r));
        const uint32_t bps = layout.inSubframe;
        const uint32_t bytes = frames * layout.inChannels * bps;
        const bool fault = IsoFaultHits(ep, packet, frame);
        if (fault || bytes > maxLength || !data) {
            if (!fault)
                Violation(frame, ep, StreamViolationKind::CaptureBufferTooSmall, bytes);
            else
                ++isoErrors[ep];
            // The device clock goes on during a failed packet, so its samples leave the loops too,
            // and the packet is recorded as failed.
            DropCaptureFrames(frames);
            RecordCapturePacket({frame, frames, first, true});
            return UsbResult::Error;
        }
        const bool playing = Streaming(kPlaybackInterface) && playbackRunning;
        // A whole packet per input: its samples go to their slot of every frame, the upper
        // two bytes of a sample (24-bit samples get a zero low byte).
        const size_t frameBytes = size_t(layout.inChannels) * bps;
        // Only the upper two bytes of a sample are written below, so the remaining one has to be
        // zeroed first.
        if (bps > 2)
            std::memset(data, 0, bytes);
        for (size_t c = 0; c < inputs.size(); ++c) {
            // Points at the upper two bytes of this input's sample in the first frame and then
            // moves on by whole frames. With 24-bit samples, input 1 starts at 1 * 3 + 1 = 4.
            uint8_t* out = data + c * bps + (bps - 2);
            const InputSource& src = inputs[c];
            if (src.kind == InputSource::Kind::Counter) {
                // The step runs from 1 to kCounterPeriod and wraps back to 1, advanced by hand
                // instead of by a modulo per sample.
                uint32_t step = uint32_t(first % kCounterPeriod) + 1;
                for (uint32_t f = 0; f < frames; ++f, out += frameBytes) {
                    // The low three bits carry the input number: step 5 on input 2 gives 40 + 2 =
                    // 42.
                    const int16_t v = int16_t((step << 3) | (c & 7)); // CounterSample, little-endian
                    std::memcpy(out, &v, sizeof(v));
                    if (++step > kCounterPeriod)
                        step = 1;
                }
                continue;
            }
            for (uint32_t f = 0; f < frames; ++f, out += frameBytes) {
                // The loop is read even when nothing plays, but an empty queue then does not count
                // as an underrun.
                const int16_t v = src.kind == InputSource::Kind::Loopback ? LoopTake(c, playing) : Generate(c, first + f);
                out[0] = uint8_t(v & 0xFF);
                out[1] = uint8_t((uint16_t(v) >> 8) & 0xFF);
            }
        }
        // While nothing plays, the loop stays primed with its delay of silence.
        if (!playing)
            ResetLoops();
        *length = bytes;
        // Failed packets have returned by now, so the frame count and the sample sum cover
        // delivered data, while the packet sum covers failed packets as well.
        captureFrames += frames;
        captureSampleSum.Add(data, bytes);
        RecordCapturePacket({frame, frames, first, false});
        return UsbResult::Ok;
    }
};

// ---------------------------------------------------------------------------------------------

J62Model::J62Model(const J62Config& config) : config_(config) {
    // Eight is a hard limit: State and RecordPlayback use arrays of eight per channel.
    if (config_.outChannels < 1 || config_.outChannels > 8 || config_.inChannels < 1 ||
        config_.inChannels > 8)
        throw std::invalid_argument("J62Model: 1 to 8 channels per direction");
    // Both resolutions give whole bytes, 2 or 3 per sample, as the layout's division by eight
    // needs.
    if (config_.bitResolution != 16 && config_.bitResolution != 24)
        throw std::invalid_argument("J62Model: bitResolution 16 or 24");
    if (config_.rates.empty() || config_.rates.size() > 8)
        throw std::invalid_argument("J62Model: 1 to 8 sample rates");
    // The order matters: the configuration builder fills layout_, which State reads at once and
    // keeps a reference to.
    deviceDescriptor_ = BuildDeviceDescriptor(config_);
    configDescriptor_ = BuildConfigurationDescriptor(config_, &layout_);
    hidReportDescriptor_ = BuildHidReportDescriptor();
    hidDescriptor_ = BuildHidDescriptor(uint16_t(hidReportDescriptor_.size()));
    state_ = std::make_unique<State>(config_, layout_);
}

// Defined here because deleting State through its smart pointer needs the complete type.
J62Model::~J62Model() = default;

bool J62Model::Present() const {
    std::lock_guard g(lock_);
    return state_->present;
}

// Lets a planned disappearance happen on an idle bus too, when no transfer carries the frame
// number.
void J62Model::StartOfFrame(uint64_t frame) {
    std::lock_guard g(lock_);
    state_->CheckDisappear(frame);
}

// Runs a request and logs it whatever the outcome, requests to an absent device included.
// transferred may be null.
UsbResult J62Model::Control(const SetupPacket& setup, uint8_t* data, uint32_t* transferred,
                            uint64_t frame) {
    std::lock_guard g(lock_);
    State& s = *state_;
    s.CheckDisappear(frame);
    uint32_t moved = 0;
    UsbResult r;
    ControlRecord rec;
    rec.setup = setup;
    rec.frame = frame;
    // Copied before handling, so a refused request still shows what the host sent.
    if (!DeviceToHost(setup) && data && setup.wLength)
        rec.data.assign(data, data + setup.wLength);
    // Absence comes before injected faults, so a request to a missing device uses up no fault. A
    // matching fault replaces the handling entirely, and the request then has no effect on the
    // state.
    if (!s.present)
        r = UsbResult::NoDevice;
    else if (auto fault = s.MatchFault(setup))
        r = *fault;
    else
        r = HandleControl(setup, data, &moved, frame);
    if (r != UsbResult::Ok)
        moved = 0;
    // A reply is logged after handling, since its bytes exist only now. A successful request from
    // the host counts as moved in full.
    if (DeviceToHost(setup) && data && moved)
        rec.data.assign(data, data + moved);
    else if (!DeviceToHost(setup) && r == UsbResult::Ok)
        moved = setup.wLength;
    rec.transferred = moved;
    rec.result = r;
    s.log.push_back(std::move(rec));
    if (transferred)
        *transferred = moved;
    return r;
}

// Narrows a request down by kind, recipient and code, and whatever fits nothing is stalled. The
// caller holds the lock, has set moved to zero and provides wLength bytes of room in data.
UsbResult J62Model::HandleControl(const SetupPacket& su, uint8_t* data, uint32_t* moved,
                                  uint64_t frame) {
    State& s = *state_;
    const bool in = DeviceToHost(su);
    if (su.wLength && !data)
        return UsbResult::Stall;
    auto reply = [&](const uint8_t* bytes, size_t n) {
        // A host may ask for less than there is, as when it reads the first 9 bytes of the
        // configuration to learn the total length. The answer is cut and never padded.
        const uint32_t len = uint32_t(std::min<size_t>(n, su.wLength));
        std::memcpy(data, bytes, len);
        *moved = len;
        return UsbResult::Ok;
    };
    auto replyVec = [&](const std::vector<uint8_t>& v) { return reply(v.data(), v.size()); };
    // For descriptors these are the type and the index; for Feature Units, the control selector
    // and the channel.
    const uint8_t hi = su.wValue >> 8, lo = su.wValue & 0xFF;
    const uint8_t iface = su.wIndex & 0xFF;

    if (Kind(su) == 0) { // standard
        switch (Recipient(su)) {
        case 0: // device
            if (in && su.bRequest == kGetDescriptor) {
                if (hi == kDeviceType && lo == 0)
                    return replyVec(deviceDescriptor_);
                if (hi == kConfigurationType && lo == 0)
                    return replyVec(configDescriptor_);
                if (hi == kStringType) {
                    if (lo == 0)
                        return replyVec(BuildLanguageTable());
                    if (lo == kManufacturerString)
                        return replyVec(BuildStringDescriptor(config_.manufacturer));
                    if (lo == kProductString)
                        return replyVec(BuildStringDescriptor(config_.product));
                }
                return UsbResult::Stall;
            }
            if (in && su.bRequest == kGetStatus) {
                const uint8_t st[2] = {0, 0};
                return reply(st, 2);
            }
            if (in && su.bRequest == kGetConfiguration)
                return reply(&s.configuration, 1);
            // Also when the same value is set again, the interfaces return to setting 0 and both
            // streams end. Sample rates and Feature Unit values are kept.
            if (!in && su.bRequest == kSetConfiguration && su.wLength == 0 && su.wValue <= 1) {
                s.configuration = uint8_t(su.wValue);
                s.alt.fill(0);
                s.StopStreams();
                s.statusDue = false;
                return UsbResult::Ok;
            }
            // Accepted without being stored, since requests here carry no device address.
            if (!in && su.bRequest == kSetAddress && su.wLength == 0)
                return UsbResult::Ok;
            return UsbResult::Stall;
        case 1: // interface
            if (s.configuration == 0 || iface >= kInterfaceCount || (su.wIndex >> 8))
                return UsbResult::Stall;
            if (in && su.bRequest == kGetStatus) {
                const uint8_t st[2] = {0, 0};
                return reply(st, 2);
            }
            if (in && su.bRequest == kGetInterface)
                return reply(&s.alt[iface], 1);
            if (!in && su.bRequest == kSetInterface && su.wLength == 0) {
                const bool streaming = iface == kPlaybackInterface || iface == kCaptureInterface;
                // Setting 1 exists only on the two streaming interfaces; the others accept nothing
                // but 0.
                if (su.wValue > (streaming ? 1 : 0))
                    return UsbResult::Stall;
                s.alt[iface] = uint8_t(su.wValue);
                // Selecting a setting restarts the stream even when the value does not change.
                if (iface == kPlaybackInterface)
                    s.playbackRunning = false;
                if (iface == kCaptureInterface)
                    s.captureRunning = false;
                return UsbResult::Ok;
            }
            if (in && su.bRequest == kGetDescriptor && iface == kHidInterface && lo == 0) {
                if (hi == kHidType)
                    return replyVec(hidDescriptor_);
                if (hi == kHidReportType)
                    return replyVec(hidReportDescriptor_);
            }
            return UsbResult::Stall;
        case 2: { // endpoint
            const uint8_t ep = su.wIndex & 0xFF;
            // The endpoint has to exist in the current setting: clearing a halt on the playback
            // endpoint stalls while its interface is in setting 0.
            if ((su.wIndex >> 8) || !s.EndpointActive(ep))
                return UsbResult::Stall;
            if (in && su.bRequest == kGetStatus) {
                const uint8_t st[2] = {0, 0};
                return reply(st, 2);
            }
            if (!in && su.bRequest == kClearFeature && su.wValue == kEndpointHalt && su.wLength == 0) {
                ++s.endpointResets[ep];
                return UsbResult::Ok;
            }
            return UsbResult::Stall; // SET_FEATURE(ENDPOINT_HALT) included: nothing halts here

        }
        default: return UsbResult::Stall;
        }
    }

    if (Kind(su) != 1 || s.configuration == 0)
        return UsbResult::Stall;
    // Audio class: SET_ codes travel host to device, GET_ codes (bit 7) device to host.
    const bool audioDirectionOk = in == ((su.bRequest & 0x80) != 0);

    if (Recipient(su) == 2) { // sampling frequency of a streaming endpoint
        const uint8_t ep = su.wIndex & 0xFF;
        // Unlike the standard endpoint requests above, the rate can be set in any alternate
        // setting, so also before streaming starts.
        if (!audioDirectionOk || (ep != kPlaybackEndpoint && ep != kCaptureEndpoint) || (su.wIndex >> 8) ||
            su.wValue != kSamplingFreqControl || su.wLength != 3)
            return UsbResult::Stall;
        const int k = ep == kCaptureEndpoint ? 1 : 0;
        if (su.bRequest == kSetCur) {
            // The device takes the low two bytes as the rate: the third one is not looked at.
            const uint32_t requested = data[0] | (uint32_t(data[1]) << 8);
            // Only 16 bits are compared, so a listed rate above 65535 cannot be selected: 96000
            // arrives as 30464.
            if (std::find(layout_.rates.begin(), layout_.rates.end(), requested) == layout_.rates.end())
                return UsbResult::Stall;
            s.rate[k] = requested;
            s.rateBytes[k] = {data[0], data[1], data[2]};
            if (k == 1)
                s.captureRunning = false; // the stream starts over at the new rate
            return UsbResult::Ok;
        }
        if (su.bRequest == kGetCur) {
            // Answered from the decoded rate, not from the bytes the host sent: 44100 reads back
            // as 44 AC 00.
            const uint8_t b[3] = {uint8_t(s.rate[k]), uint8_t(s.rate[k] >> 8), uint8_t(s.rate[k] >> 16)};
            return reply(b, 3);
        }
        return UsbResult::Stall;
    }

    if (Recipient(su) != 1)
        return UsbResult::Stall;

    // Handled before the audio controls because the request codes overlap; the interface number
    // alone tells them apart.
    if (iface == kHidInterface && (su.wIndex >> 8) == 0) {
        if (in && su.bRequest == kHidGetReport && su.wValue == 0x0100 && su.wLength == layout_.hidReportLength) {
            std::array<uint8_t, 8> b;
            // Unlike the interrupt endpoint, this request has an answer each time: a queued reply
            // first, otherwise the current status. That fallback leaves a due status report due.
            if (!s.hidQueue.empty()) {
                b = s.hidQueue.front();
                s.hidQueue.pop_front();
            } else {
                b = s.StatusReport();
            }
            s.HidLog(frame, false, b);
            return reply(b.data(), b.size());
        }
        // 0x0200 names the output report with ID 0, as 0x0100 above names the input report.
        if (!in && su.bRequest == kHidSetReport && su.wValue == 0x0200 && su.wLength == layout_.hidReportLength) {
            s.HidOutput(data, frame);
            return UsbResult::Ok;
        }
        if (!in && su.bRequest == kHidSetIdle && su.wLength == 0)
            return UsbResult::Ok;
        if (in && su.bRequest == kHidGetIdle && su.wLength == 1) {
            const uint8_t idle = 0;
            return reply(&idle, 1);
        }
        return UsbResult::Stall;
    }

    // Feature Unit controls of the audio control interface.
    if (iface != kAudioControlInterface || !audioDirectionOk)
        return UsbResult::Stall;
    // The high byte of wIndex is the unit, the low byte the interface.
    const FeatureUnitInfo* fu = layout_.FeatureUnit(uint8_t(su.wIndex >> 8));
    const uint8_t control = hi, channel = lo;
    if (!fu || channel >= fu->controls.size())
        return UsbResult::Stall;
    // An unknown selector yields bit 0, which fails the test below and so stalls.
    const uint8_t bit = control == kMuteControl ? kMuteBit : control == kVolumeControl ? kVolumeBit : 0;
    const uint16_t size = control == kMuteControl ? 1 : 2;
    if (!(fu->controls[channel] & bit) || su.wLength != size)
        return UsbResult::Stall;
    // The bit test above ensures that the entry was made in State's constructor, so this lookup
    // adds none.
    FeatureControlState& st = s.features[FeatureKey(fu->id, control, channel)];
    if (su.bRequest == kSetCur) {
        if (control == kMuteControl) {
            st.value = data[0];
        } else {
            const int16_t v = int16_t(data[0] | (data[1] << 8));
            // A level out of range is stored at the nearest limit instead of being refused: 256 (1
            // dB) sent to an output level becomes 0.
            st.value = std::clamp(v, fu->volumeMin, fu->volumeMax);
        }
        ++st.setCount;
        return UsbResult::Ok;
    }
    int16_t v;
    switch (su.bRequest) {
    case kGetCur: v = st.value; break;
    case kGetMin: v = fu->volumeMin; break;
    case kGetMax: v = fu->volumeMax; break;
    case kGetRes: v = fu->volumeRes; break;
    default: return UsbResult::Stall;
    }
    // A mute has a current value only, no range or step.
    if (control == kMuteControl && su.bRequest != kGetCur)
        return UsbResult::Stall;
    const uint8_t b[2] = {uint8_t(v & 0xFF), uint8_t((uint16_t(v) >> 8) & 0xFF)};
    // size cuts the answer to one byte for a mute and leaves two for a volume.
    return reply(b, size);
}

// Takes packets for the playback endpoint and also reports for the interrupt OUT endpoint. The HID
// faults are checked first, then the injected packet faults, then the data goes to its handler.
UsbResult J62Model::IsoOut(uint8_t ep, const uint8_t* data, uint32_t length, uint64_t frame) {
    std::lock_guard g(lock_);
    State& s = *state_;
    s.CheckDisappear(frame);
    if (!s.present)
        return UsbResult::NoDevice;
    // Counted before anything can refuse it, so each NAKed try of a HID report takes a packet
    // number of its own.
    const uint64_t packet = s.packetCount[ep]++;
    if (ep != kPlaybackEndpoint && ep != kHidOutEndpoint)
        return UsbResult::Stall;
    if (ep == kHidOutEndpoint && s.configuration && !config_.hidInterruptOut)
        return UsbResult::Stall;
    if (ep == kHidOutEndpoint && s.hidFault == HidFault::Stall)
        return UsbResult::Stall;
    if (ep == kHidOutEndpoint && s.hidFault == HidFault::WritesNeverComplete)
        return UsbResult::Nak;
    if (ep == kHidOutEndpoint && s.hidFault == HidFault::WritesSlow) {
        if (s.slowWriteSince == UINT64_MAX)
            s.slowWriteSince = frame;
        // The first offer starts the wait: a report offered in frame 100 is NAKed up to frame 3099
        // and taken in frame 3100. The mark is then cleared, so the next report waits its full
        // time again.
        if (frame - s.slowWriteSince < kHidSlowWriteMs)
            return UsbResult::Nak;
        s.slowWriteSince = UINT64_MAX;
    }
    if (s.IsoFaultHits(ep, packet, frame)) {
        ++s.isoErrors[ep];
        return UsbResult::Error;
    }
    if (ep == kPlaybackEndpoint)
        return s.PlaybackPacketIn(data, length, frame);
    // Without a configuration the report is dropped and noted, not refused.
    if (!s.configuration) {
        s.Violation(frame, ep, StreamViolationKind::NotStreaming, length);
        return UsbResult::Ok;
    }
    if (length != layout_.hidReportLength || !data) {
        s.Violation(frame, ep, StreamViolationKind::HidReportLength, length);
        return UsbResult::Ok;
    }
    s.HidOutput(data, frame);
    return UsbResult::Ok;
}

// Serves the capture endpoint and the interrupt IN endpoint. length may be null.
UsbResult J62Model::IsoIn(uint8_t ep, uint8_t* data, uint32_t maxLength, uint32_t* length,
                          uint64_t frame) {
    std::lock_guard g(lock_);
    State& s = *state_;
    s.CheckDisappear(frame);
    // Cleared first, so that an early return reports an empty transfer.
    if (length)
        *length = 0;
    if (!s.present)
        return UsbResult::NoDevice;
    const uint64_t packet = s.packetCount[ep]++;
    uint32_t produced = 0;
    UsbResult r;
    if (ep == kCaptureEndpoint) {
        // Packet faults of this endpoint are checked inside the call, because a failed capture
        // packet must still advance the loops.
        r = s.CapturePacketOut(data, maxLength, &produced, packet, frame);
    } else if (ep == kHidInEndpoint) {
        if (!s.configuration) {
            s.Violation(frame, ep, StreamViolationKind::NotStreaming, 0);
            r = UsbResult::Ok;
        } else if (s.IsoFaultHits(ep, packet, frame)) {
            ++s.isoErrors[ep];
            r = UsbResult::Error;
        } else if (s.hidFault == HidFault::Stall) {
            r = UsbResult::Stall;
        } else if (s.hidFault == HidFault::Silent) {
            r = UsbResult::Ok; // NAK
        } else if (maxLength < layout_.hidReportLength || !data) {
            s.Violation(frame, ep, StreamViolationKind::CaptureBufferTooSmall, layout_.hidReportLength);
            r = UsbResult::Error;
        } else {
            std::array<uint8_t, 8> b;
            // With nothing to send the result is Ok and the length 0, which stands for a NAK here.
            if (s.NextHidInput(&b)) {
                std::memcpy(data, b.data(), b.size());
                produced = uint32_t(b.size());
                s.HidLog(frame, false, b);
            }
            r = UsbResult::Ok;
        }
    } else {
        r = UsbResult::Stall;
    }
    if (length)
        *length = r == UsbResult::Ok ? produced : 0;
    return r;
}

// ---- accessors ------------------------------------------------------------------------------

uint8_t J62Model::Configuration() const {
    std::lock_guard g(lock_);
    return state_->configuration;
}

uint8_t J62Model::AlternateSetting(uint8_t interfaceNumber) const {
    std::lock_guard g(lock_);
    return interfaceNumber < kInterfaceCount ? state_->alt[interfaceNumber] : 0;
}

uint32_t J62Model::SampleRate(uint8_t ep) const {
    std::lock_guard g(lock_);
    // Any endpoint other than the capture one reads the playback rate.
    return state_->rate[ep == kCaptureEndpoint ? 1 : 0];
}

std::array<uint8_t, 3> J62Model::RateBytes(uint8_t ep) const {
    std::lock_guard g(lock_);
    return state_->rateBytes[ep == kCaptureEndpoint ? 1 : 0];
}

uint32_t J62Model::PlaybackChannels() const {
    std::lock_guard g(lock_);
    return state_->PlaybackChannels();
}

uint32_t J62Model::EndpointResets(uint8_t ep) const {
    std::lock_guard g(lock_);
    auto it = state_->endpointResets.find(ep);
    return it == state_->endpointResets.end() ? 0 : it->second;
}

// nullopt means that the descriptors declare no such control; a declared one that was never set
// returns its initial state.
std::optional<FeatureControlState> J62Model::FeatureControl(uint8_t unit, uint8_t control,
                                                            uint8_t channel) const {
    std::lock_guard g(lock_);
    auto it = state_->features.find(FeatureKey(unit, control, channel));
    if (it == state_->features.end())
        return std::nullopt;
    return it->second;
}

// FeatureControl takes the lock and returns a copy, so none is taken here. An undeclared control
// reads as 0, the same as one set to 0 dB.
int16_t J62Model::Volume(uint8_t unit, uint8_t channel) const {
    auto st = FeatureControl(unit, kVolumeControl, channel);
    return st ? st->value : 0;
}

bool J62Model::Muted(uint8_t unit, uint8_t channel) const {
    auto st = FeatureControl(unit, kMuteControl, channel);
    // Any nonzero byte counts as muted, because the mute is stored as the host sent it.
    return st && st->value != 0;
}

// Returns a copy made under the lock, so the result stays valid while requests go on. It holds
// what the bounded log still keeps.
std::vector<ControlRecord> J62Model::Requests() const {
    std::lock_guard g(lock_);
    return state_->log.Items();
}

std::vector<ControlRecord> J62Model::ClassRequests() const {
    std::lock_guard g(lock_);
    std::vector<ControlRecord> out;
    state_->log.ForEach([&](const ControlRecord& r) {
        if (r.IsClass())
            out.push_back(r);
    });
    return out;
}

std::vector<ControlRecord> J62Model::RequestsMatching(const RequestMatcher& match) const {
    std::lock_guard g(lock_);
    std::vector<ControlRecord> out;
    state_->log.ForEach([&](const ControlRecord& r) {
        if (match.Matches(r.setup))
            out.push_back(r);
    });
    return out;
}

void J62Model::ClearRequests() {
    std::lock_guard g(lock_);
    state_->log.clear();
}

void J62Model::AddRequestFault(const RequestFault& fault) {
    std::lock_guard g(lock_);
    // A count of 0 would never hit and is not stored; a negative one hits until the faults are
    // cleared.
    if (fault.count != 0)
        state_->faults.push_back(fault);
}

// The lock is taken in AddRequestFault.
void J62Model::StallRequest(const RequestMatcher& match, int count) {
    AddRequestFault({match, UsbResult::Stall, count});
}

void J62Model::FailRequest(const RequestMatcher& match, int count) {
    AddRequestFault({match, UsbResult::Error, count});
}

void J62Model::ClearRequestFaults() {
    std::lock_guard g(lock_);
    state_->faults.clear();
}

void J62Model::Disappear() {
    std::lock_guard g(lock_);
    state_->present = false;
}

// Only notes the frame; the device goes away at the first later call that carries this frame or a
// higher one.
void J62Model::DisappearAtFrame(uint64_t frame) {
    std::lock_guard g(lock_);
    state_->disappearAt = frame;
}

void J62Model::Reappear() {
    std::lock_guard g(lock_);
    state_->present = true;
    // Without this, the next call past the planned frame would take the device away again.
    // Configuration, settings and rates stay as they were before.
    state_->disappearAt.reset();
}

// The index counts from zero since the model was made, so packets already transferred have to be
// included in it.
void J62Model::FailIsoPacket(uint8_t ep, uint64_t packetIndex) {
    std::lock_guard g(lock_);
    state_->isoFaults.push_back({State::IsoFault::Kind::Packet, ep, packetIndex, 0});
}

void J62Model::FailIsoEveryNth(uint8_t ep, uint64_t n) {
    std::lock_guard g(lock_);
    state_->isoFaults.push_back({State::IsoFault::Kind::EveryNth, ep, n, 0});
}

// toFrame is excluded: 10 to 12 fails frames 10 and 11.
void J62Model::FailIsoFrames(uint8_t ep, uint64_t fromFrame, uint64_t toFrame) {
    std::lock_guard g(lock_);
    state_->isoFaults.push_back({State::IsoFault::Kind::Frames, ep, fromFrame, toFrame});
}

void J62Model::ClearIsoFaults() {
    std::lock_guard g(lock_);
    state_->isoFaults.clear();
}

uint64_t J62Model::IsoErrorsInjected(uint8_t ep) const {
    std::lock_guard g(lock_);
    auto it = state_->isoErrors.find(ep);
    return it == state_->isoErrors.end() ? 0 : it->second;
}

// Gives the upper 16 bits of the samples still kept, and an empty vector for a channel that does
// not exist.
std::vector<int16_t> J62Model::PlaybackSamples(uint32_t channel) const {
    std::lock_guard g(lock_);
    return channel < state_->playback.size() ? state_->playback[channel].Items() : std::vector<int16_t>{};
}

std::vector<PlaybackPacket> J62Model::PlaybackPackets() const {
    std::lock_guard g(lock_);
    return state_->playbackPackets.Items();
}

uint64_t J62Model::PlaybackFrames() const {
    std::lock_guard g(lock_);
    return state_->playbackFrames;
}

// Records, count and sums are cleared together, so that they go on describing the same packets. A
// running stream is not interrupted.
void J62Model::ClearPlayback() {
    std::lock_guard g(lock_);
    for (auto& ch : state_->playback)
        ch.clear();
    state_->playbackPackets.clear();
    state_->playbackFrames = 0;
    for (auto& sum : state_->playbackSums)
        sum = {};
    state_->playbackPacketSum = {};
}

std::vector<StreamViolation> J62Model::Violations() const {
    std::lock_guard g(lock_);
    return state_->violations.Items();
}

void J62Model::ClearViolations() {
    std::lock_guard g(lock_);
    state_->violations.clear();
}

// An input number out of range is ignored. The queue is emptied and primed with the new delay, so
// nothing of the old source can come through.
void J62Model::SetInputSource(uint32_t input, const InputSource& source) {
    std::lock_guard g(lock_);
    if (input >= state_->inputs.size())
        return;
    state_->inputs[input] = source;
    state_->loops[input].clear();
    if (source.kind == InputSource::Kind::Loopback)
        state_->loops[input].resize(source.delayFrames, 0);
}

std::vector<CapturePacket> J62Model::CapturePackets() const {
    std::lock_guard g(lock_);
    return state_->capturePackets.Items();
}

uint64_t J62Model::CaptureFrames() const {
    std::lock_guard g(lock_);
    return state_->captureFrames;
}

uint64_t J62Model::SkippedCaptureFrames() const {
    std::lock_guard g(lock_);
    return state_->skippedFrames;
}

uint64_t J62Model::LoopbackUnderruns() const {
    std::lock_guard g(lock_);
    return state_->loopUnderruns;
}

// A running capture keeps its anchor, so the first packet recorded afterwards does not start at
// frame 0 again.
void J62Model::ClearCapture() {
    std::lock_guard g(lock_);
    state_->capturePackets.clear();
    state_->captureSampleSum = {};
    state_->capturePacketSum = {};
    state_->captureFrames = 0;
    state_->skippedFrames = 0;
    state_->loopUnderruns = 0;
}

void J62Model::SetHidSwitches(uint8_t flags) {
    std::lock_guard g(lock_);
    state_->switches = flags;
    state_->statusDue = true; // the changed status goes out at the next poll
}

// Queued reports go out in order and ahead of a status that is due.
void J62Model::QueueHidInputReport(const std::array<uint8_t, 8>& bytes) {
    std::lock_guard g(lock_);
    state_->hidQueue.push_back(bytes);
}

std::vector<HidRecord> J62Model::HidReports() const {
    std::lock_guard g(lock_);
    return state_->hidLog.Items();
}

HidLevels J62Model::HidLevel(HidTarget target) const {
    std::lock_guard g(lock_);
    // Count is no target but the size of the array, so it and anything above give empty levels.
    return target < HidTarget::Count ? state_->hidLevels[size_t(target)] : HidLevels{};
}

HidCounters J62Model::HidStats() const {
    std::lock_guard g(lock_);
    return state_->hidStats;
}

// Composed from the present switches, so it can differ from the status the host last received.
std::array<uint8_t, 8> J62Model::HidStatusReport() const {
    std::lock_guard g(lock_);
    return state_->StatusReport();
}

HidMixerState J62Model::HidMixer() const {
    std::lock_guard g(lock_);
    return state_->mixer;
}

void J62Model::SetHidFault(HidFault fault) {
    std::lock_guard g(lock_);
    state_->hidFault = fault;
    // Drops a wait in progress, so that a slow write begins its full delay again under the new
    // setting.
    state_->slowWriteSince = UINT64_MAX;
}

void J62Model::ClearHidReports() {
    std::lock_guard g(lock_);
    state_->hidLog.clear();
}

// Everything is read under one lock, so the figures belong to the same moment.
RecordSummary J62Model::Summary() const {
    std::lock_guard g(lock_);
    const State& s = *state_;
    RecordSummary r;
    for (size_t c = 0; c < s.playback.size(); ++c) {
        r.playbackSamples[c] = s.playbackSums[c].value;
        // The number of samples still held, which can be smaller than what the sum beside it
        // covers.
        r.playbackKept[c] = s.playback[c].size();
    }
    r.playbackPackets = s.playbackPackets.Total();
    r.playbackPacketSum = s.playbackPacketSum.value;
    r.capturePackets = s.capturePackets.Total();
    r.capturePacketSum = s.capturePacketSum.value;
    r.captureSampleSum = s.captureSampleSum.value;
    r.requests = s.log.Total();
    r.violations = s.violations.Total();
    return r;
}

uint64_t J62Model::PlaybackSamplesDropped() const {
    std::lock_guard g(lock_);
    // Channel 0 is part of every recorded packet, even when 48 kHz carries fewer channels, so no
    // other channel can have dropped more.
    return state_->playback.empty() ? 0 : state_->playback[0].Dropped();
}

} // namespace hwmodel
