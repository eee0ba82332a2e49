/*
 * Turns mixer positions into 8-byte reports and reads status and firmware reports back, without
 * doing any device access itself. For a strip, BuildStripCommand picks the head bytes and puts
 * left in b4 and right in b5, each with the mute in bit 7; inputs get their value from GainByte,
 * the others from AttenuationByte, which adds in the MASTER position. DecodeStatusFlags goes the
 * other way and writes into the mixer record it is given.
 */
#include "hid_commands.h"

#include <string.h>

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

void BuildInitCommand(BYTE out[8]) {
    static const BYTE init[8] = {0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00};
    memcpy(out, init, 8);
}

void BuildFirmwareRequest(BYTE out[8]) {
    memset(out, 0, 8);
    out[0] = 0x9F;
    out[1] = 0x01;
}

void BuildStatusAck(BYTE report[8]) { report[0] = HID_STATUS_ACK; }

// Without the test a negative m would give more than 31: -10 would become 36.
int Attenuation(int m) { return m < 0 ? 31 : 31 - m / 2; }

BYTE GainByte(int level) {
    // Two positions share one gain step: 30 and 31 both give 15.
    const unsigned g = (unsigned)(Clamp(level, 0, STRIP_INPUT_MAX_LEVEL) / 2) & 0xFF;
    return (BYTE)(g <= 15 ? g : 15);
}

BYTE AttenuationByte(int masterLevel, int level) {
    // MASTER at 63 adds nothing. MASTER 43 with level 53 gives m = 33 and attenuation 31 - 16 =
    // 15; MASTER 20 with level 30 gives m = -13, the full 31.
    const int m = Clamp(masterLevel, 0, STRIP_LEVEL_MAX_LEVEL) + Clamp(level, 0, STRIP_LEVEL_MAX_LEVEL) - 63;
    const unsigned a = (unsigned)Attenuation(m) & 0xFF;
    return (BYTE)(a <= 31 ? a : 31);
}

int BuildStripCommand(int strip, const StripState& s, const StripState& master, BYTE out[8]) {
    memset(out, 0, 8);
    out[1] = 0x01;
    switch (strip) {
    case STRIP_INPUT12:
    case STRIP_INPUT34: {
        out[0] = 0x66;
        out[2] = strip == STRIP_INPUT12 ? 0x01 : 0x05;
        out[3] = 0x1C;
        // Inputs 3-4 carry no mute bit, whatever the strip's mute.
        const BYTE mute = strip == STRIP_INPUT12 && s.mute ? 0x80 : 0x00;
        out[4] = (BYTE)(GainByte(s.levelLeft) | mute);
        out[5] = (BYTE)(GainByte(s.levelRight) | mute);
        return 1;
    }
    case STRIP_MONITOR12:
    case STRIP_MONITOR34:
    case STRIP_OUTPUT12:
    case STRIP_OUTPUT34:
    case STRIP_OUTPUT56: {
        static const BYTE head[5][4] = {{0x77, 0x01, 0x00, 0x00},
                                        {0x88, 0x01, 0x00, 0x00},
                                        {0x66, 0x01, 0x01, 0x02},
                                        {0x66, 0x01, 0x05, 0x02},
                                        {0x66, 0x01, 0x05, 0x38}};
        // The rows follow the strip constants from STRIP_MONITOR12 on, so a change in their order
        // must be made here too.
        memcpy(out, head[strip - STRIP_MONITOR12], 4);
        const BYTE mute = s.mute || master.mute ? 0x80 : 0x00;
        out[4] = (BYTE)(AttenuationByte(master.levelLeft, s.levelLeft) | mute);
        out[5] = (BYTE)(AttenuationByte(master.levelRight, s.levelRight) | mute);
        return 1;
    }
    default:
        // Clears b1 again, so a strip without a command leaves an all-zero buffer.
        memset(out, 0, 8);
        return 0;
    }
}

int DecodeStatusFlags(BYTE f, PanelMixerState* state) {
    if (f == HID_STATUS_NONE || f == HID_STATUS_UNUSABLE) return 0;
    StripState& in12 = state->strips[STRIP_INPUT12];
    // A clear bit means the source is present, and a later test overrides an earlier one. With
    // 0x5F bit 5 is clear and bit 6 set, so inputs 1-2 get source 3 and inputs 3-4 keep theirs;
    // with 0x27 bits 4 and 3 are both clear and source 2 wins.
    if (!(f & 0x20)) in12.source = (f & 0x40) ? 3 : 0;
    if (!(f & 0x10)) in12.source = 1;
    if (!(f & 0x08)) in12.source = 2;
    StripState& in34 = state->strips[STRIP_INPUT34];
    if (!(f & 0x04)) in34.source = 0;
    if (!(f & 0x02)) in34.source = 1;
    if (!(f & 0x01)) in34.source = 2;
    return 1;
}

int FirmwareVersionOf(const BYTE r[8]) {
    if (r[2] != HID_FIRMWARE_MARK || r[6] != HID_FIRMWARE_MARK) return 0;
    // Bytes b5 = 1, b4 = 2, b3 = 3 give 0x010203, so versions compare as plain numbers.
    return r[5] << 16 | r[4] << 8 | r[3];
}
