// The hardware mixer's HID reports as the panel builds and reads them: the strip commands from
// the StripState positions, INIT, the status acknowledgement, the firmware request, the decoder
// of the status flags into input-source states and the firmware reply test. Plain functions on
// 8-byte buffers (b0..b7, the data bytes after report ID 0).
#pragma once

#include <windows.h>

#include "mixer_state.h"

#define HID_STATUS_ACK 0x91
#define HID_FIRMWARE_MARK 0xF1
#define HID_STATUS_NONE 0xFF     // no status (also: no report could be read)
#define HID_STATUS_UNUSABLE 0x00 // no usable status: nothing is decoded

// HIDCMD_INIT: 00 01 01 02 03 04 05 00.
void BuildInitCommand(BYTE out[8]);
// HIDCMD_GET_FIRMWARE: 9F 01 00 00 00 00 00 00.
void BuildFirmwareRequest(BYTE out[8]);
// HIDCMD_STATUS_ACK in place: b0 of the status report just read becomes 0x91, b1..b7 stay.
void BuildStatusAck(BYTE report[8]);

// Attenuation(m): 31 when m < 0, else 31 - m / 2.
int Attenuation(int m);
// The gain byte of an input position and the attenuation byte of a monitor or output position
// with the MASTER position of the same side; positions are clamped into their fader ranges
// first (0..31, 0..63), so that a stored value outside them never raises a level beyond what
// its position means.
BYTE GainByte(int level);
BYTE AttenuationByte(int masterLevel, int level);

// The command of strip 0..6 (HIDCMD_IN12_GAIN .. HIDCMD_OUT56_LEVEL) from the strip's state and
// the MASTER strip's; 1 when built, 0 for a strip without a command of its own (MASTER, or an
// index out of range).
int BuildStripCommand(int strip, const StripState& state, const StripState& master, BYTE out[8]);

// Decodes HID_STATUS_FLAGS (b7 of a status report) into the source states of STRIP_INPUT12 and
// STRIP_INPUT34 of the record: bit 3 over 4 over 5 (5 with 6 set: 48 V), bit 0 over 1 over 2; a
// strip none of whose bits is clear keeps its state. 0 for the special values 0xFF and 0
// (nothing decoded), else 1.
int DecodeStatusFlags(BYTE flags, PanelMixerState* state);

// A firmware reply (b2 = b6 = 0xF1) gives b5 << 16 | b4 << 8 | b3 (major, minor, patch); any
// other report 0.
int FirmwareVersionOf(const BYTE reply[8]);
