// The J62's hardware mixer as its HID firmware keeps it: every command report the panel sends is
// decoded into the mixer's own state (input gains, monitor and output attenuations, mutes), the
// input-source switches are composed into the status byte, and the faults the HID interface can
// show are named here.
//
// Command reports (b0..b7, after report ID 0): 66 01 01 1C gain inputs 1-2, 66 01 05 1C gain
// inputs 3-4, 77 01 monitor 1-2, 88 01 monitor 3-4, 66 01 01 02 / 66 01 05 02 / 66 01 05 38
// outputs 1-2 / 3-4 / 5-6; b4 and b5 carry the left and right code, bit 7 the mute. A gain code
// runs 0..15 (1.5 dB steps), an attenuation code 0..31; a code beyond that is counted as out of
// range and the channel keeps its previous code.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace hwmodel {

// Hardware-mixer HID commands the firmware understands (b0, b2, b3 of the report).
enum class HidTarget { In12Gain, In34Gain, Mon12Level, Mon34Level, Out12Level, Out34Level, Out56Level, Count };

// What the HID interface does on the bus.
enum class HidFault {
    None,
    Stall,  // both interrupt endpoints answer STALL
    Silent, // the device answers no input report and takes output reports without acting on them
    WritesNeverComplete, // every output report is NAKed for ever: a write never completes
    WritesSlow,          // each output report is NAKed for kHidSlowWriteMs before it is taken
};

// How long a WritesSlow device keeps an output report waiting, in ms (bus frames).
constexpr uint64_t kHidSlowWriteMs = 3000;

// Positions of the hardware's source switches, and the 48 V switch of inputs 1-2.
enum class Input12Source { Microphone, Line, HighImpedance };
enum class Input34Source { HighImpedance, Line, Phono };

// The status flags byte (b7 of the status report) for these switch positions: bits 0..5 active
// low (bit 0 phono, 1 line, 2 high impedance of inputs 3-4; bit 3 high impedance, 4 line,
// 5 microphone of inputs 1-2), bit 6 set while 48 V is on, bit 7 set.
uint8_t HidSwitchFlags(Input12Source in12, bool phantom48V, Input34Source in34);

struct HidMixerChannel {
    uint8_t code = 0; // gain 0..15 or attenuation 0..31 (0 = loudest output)
    bool muted = false;
};

struct HidMixerStrip {
    bool received = false; // a command for it arrived
    HidMixerChannel left, right;
    uint32_t commands = 0;
    uint32_t outOfRange = 0; // channel codes beyond the target's range (ignored)
};

struct HidMixerState {
    std::array<HidMixerStrip, size_t(HidTarget::Count)> strips{};
    const HidMixerStrip& operator[](HidTarget t) const { return strips[size_t(t)]; }
};

// The target a command report addresses; nullopt for any other report.
std::optional<HidTarget> HidCommandTarget(const std::array<uint8_t, 8>& report);

// Largest code of a target: 15 for the gains, 31 for the attenuations.
uint8_t HidTargetMaxCode(HidTarget target);

// Applies a command report to the mixer; false when it is no strip command.
bool ApplyHidCommand(HidMixerState* mixer, const std::array<uint8_t, 8>& report);

} // namespace hwmodel
