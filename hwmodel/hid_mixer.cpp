/*
 * Decodes eight-byte HID command reports into mixer state and composes the switch status byte.
 * ApplyHidCommand asks HidCommandTarget which strip a report addresses, takes that strip's limit
 * from HidTargetMaxCode and then updates both of its channels. Nothing is kept here between calls:
 * the state lives in the HidMixerState passed in.
 */
#include "hid_mixer.h"

namespace hwmodel {

// Starts from all ones and clears one bit per switch group: microphone, 48 V on and line on inputs
// 3-4 give 0xDD, and the same without 48 V gives 0x9D.
uint8_t HidSwitchFlags(Input12Source in12, bool phantom48V, Input34Source in34) {
    uint8_t flags = 0xFF;
    switch (in34) {
    case Input34Source::Phono: flags &= ~0x01; break;
    case Input34Source::Line: flags &= ~0x02; break;
    case Input34Source::HighImpedance: flags &= ~0x04; break;
    }
    switch (in12) {
    case Input12Source::HighImpedance: flags &= ~0x08; break;
    case Input12Source::Line: flags &= ~0x10; break;
    case Input12Source::Microphone: flags &= ~0x20; break;
    }
    if (!phantom48V)
        flags &= ~0x40;
    return flags;
}

std::optional<HidTarget> HidCommandTarget(const std::array<uint8_t, 8>& b) {
    if (b[1] != 0x01)
        return std::nullopt;
    if (b[0] == 0x77)
        return HidTarget::Mon12Level;
    if (b[0] == 0x88)
        return HidTarget::Mon34Level;
    if (b[0] != 0x66)
        return std::nullopt;
    if (b[2] == 0x01 && b[3] == 0x1C) return HidTarget::In12Gain;
    if (b[2] == 0x05 && b[3] == 0x1C) return HidTarget::In34Gain;
    if (b[2] == 0x01 && b[3] == 0x02) return HidTarget::Out12Level;
    if (b[2] == 0x05 && b[3] == 0x02) return HidTarget::Out34Level;
    if (b[2] == 0x05 && b[3] == 0x38) return HidTarget::Out56Level;
    return std::nullopt;
}

uint8_t HidTargetMaxCode(HidTarget target) {
    return target == HidTarget::In12Gain || target == HidTarget::In34Gain ? 15 : 31;
}

bool ApplyHidCommand(HidMixerState* mixer, const std::array<uint8_t, 8>& report) {
    const std::optional<HidTarget> target = HidCommandTarget(report);
    if (!target)
        return false;
    HidMixerStrip& strip = mixer->strips[size_t(*target)];
    const uint8_t max = HidTargetMaxCode(*target);
    auto apply = [&](HidMixerChannel& channel, uint8_t byte) {
        // The mute is taken even when the code is refused: for a gain, byte 0x90 mutes the
        // channel, counts code 16 as out of range and keeps the old code.
        channel.muted = (byte & 0x80) != 0;
        const uint8_t code = byte & 0x7F;
        if (code > max)
            ++strip.outOfRange;
        else
            channel.code = code;
    };
    apply(strip.left, report[4]);
    apply(strip.right, report[5]);
    strip.received = true;
    ++strip.commands;
    return true;
}

} // namespace hwmodel
