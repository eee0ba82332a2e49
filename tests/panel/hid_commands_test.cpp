// The hardware-mixer reports as the panel builds and reads them: the level bytes over positions
// in range, at the edges and out of range (a stored record may hold anything), the mute bits,
// the MASTER rule, the fixed commands, the status decoder and the firmware reply.
#include <gtest/gtest.h>

#include <array>

#include "hid_commands.h"

namespace {

using Bytes = std::array<BYTE, 8>;

StripState Strip(int mute, int left, int right, int source = 0) { return StripState{mute, source, left, right}; }

struct GainCase {
    int position;
    BYTE expected;
};

TEST(HidLevelBytes, GainByteOverPositions) {
    const GainCase cases[] = {
        {0, 0},   {1, 0},   {2, 1},    {15, 7},  {30, 15}, {31, 15}, // in range
        {32, 15}, {33, 15}, {1000, 15},                            // above: the loudest, never more
        {-1, 0},  {-2, 0},  {-100, 0}, {INT32_MIN, 0}, {INT32_MAX, 15}, // below: clamped to 0, not 15
    };
    for (const GainCase& c : cases) EXPECT_EQ(GainByte(c.position), c.expected) << "position " << c.position;
}

struct AttenuationCase {
    int master, level;
    BYTE expected;
};

TEST(HidLevelBytes, AttenuationByteOverMasterAndStripPositions) {
    const AttenuationCase cases[] = {
        {63, 63, 0},  {63, 0, 31},  {0, 63, 31},  {0, 0, 31}, {63, 46, 8}, {61, 0, 31}, {63, 62, 0},
        {62, 63, 0},  {63, 61, 1},  {50, 50, 13}, {63, 1, 31}, {63, 3, 30},  {32, 32, 31},
        // Out of range: clamped into 0..63 first, so no position louder than its fader's top.
        {63, 64, 0},  {64, 64, 0},  {63, 100, 0}, {63, -65, 31}, {-1, 63, 31}, {INT32_MAX, INT32_MAX, 0},
        {INT32_MIN, 63, 31},
    };
    for (const AttenuationCase& c : cases)
        EXPECT_EQ(AttenuationByte(c.master, c.level), c.expected) << "master " << c.master << ", level " << c.level;
    EXPECT_EQ(Attenuation(-1), 31);
    EXPECT_EQ(Attenuation(0), 31);
    EXPECT_EQ(Attenuation(63), 0);
}

struct StripCase {
    const char* name;
    int strip;
    StripState state, master;
    Bytes expected;
};

TEST(HidStripCommands, AsTheCatalogueGivesThem) {
    const StripState unity = Strip(0, 63, 63);
    const StripCase cases[] = {
        {"In12 31/30 muted", STRIP_INPUT12, Strip(1, 31, 30), unity, {0x66, 0x01, 0x01, 0x1C, 0x8F, 0x8F, 0, 0}},
        {"In12 unmuted", STRIP_INPUT12, Strip(0, 10, 11), Strip(1, 0, 0), {0x66, 0x01, 0x01, 0x1C, 0x05, 0x05, 0, 0}},
        {"In34 31/31 muted", STRIP_INPUT34, Strip(1, 31, 31), unity, {0x66, 0x01, 0x05, 0x1C, 0x0F, 0x0F, 0, 0}},
        {"In34 -2 stays quiet", STRIP_INPUT34, Strip(0, -2, 33), unity, {0x66, 0x01, 0x05, 0x1C, 0x00, 0x0F, 0, 0}},
        {"Out12 63/63, MASTER 63/63", STRIP_OUTPUT12, unity, unity, {0x66, 0x01, 0x01, 0x02, 0, 0, 0, 0}},
        {"Out12, MASTER 0/0", STRIP_OUTPUT12, unity, Strip(0, 0, 0), {0x66, 0x01, 0x01, 0x02, 0x1F, 0x1F, 0, 0}},
        {"Out12 0, MASTER 61", STRIP_OUTPUT12, Strip(0, 0, 0), Strip(0, 61, 61), {0x66, 0x01, 0x01, 0x02, 0x1F, 0x1F, 0, 0}},
        {"Mon34 46/46, MASTER muted", STRIP_MONITOR34, Strip(0, 46, 46), Strip(1, 63, 63),
         {0x88, 0x01, 0, 0, 0x88, 0x88, 0, 0}},
        {"Mon12 muted itself", STRIP_MONITOR12, Strip(1, 46, 63), unity, {0x77, 0x01, 0, 0, 0x88, 0x80, 0, 0}},
        {"Out34 per side", STRIP_OUTPUT34, Strip(0, 63, 40), Strip(0, 40, 63), {0x66, 0x01, 0x05, 0x02, 0x0B, 0x0B, 0, 0}},
        {"Out56 64 from a stored record", STRIP_OUTPUT56, Strip(0, 64, 64), unity,
         {0x66, 0x01, 0x05, 0x38, 0x00, 0x00, 0, 0}},
    };
    for (const StripCase& c : cases) {
        Bytes out{};
        out.fill(0xEE);
        EXPECT_EQ(BuildStripCommand(c.strip, c.state, c.master, out.data()), 1) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(HidStripCommands, TheMasterStripAndUnknownStripsHaveNoCommandOfTheirOwn) {
    Bytes out{};
    for (int strip : {STRIP_MASTER, 8, -1, 100}) {
        out.fill(0xEE);
        EXPECT_EQ(BuildStripCommand(strip, Strip(1, 63, 63), Strip(1, 63, 63), out.data()), 0) << strip;
        EXPECT_EQ(out, Bytes{}) << strip;
    }
}

TEST(HidFixedCommands, InitAckAndFirmwareRequest) {
    Bytes out{};
    BuildInitCommand(out.data());
    EXPECT_EQ(out, (Bytes{0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00}));
    BuildFirmwareRequest(out.data());
    EXPECT_EQ(out, (Bytes{0x9F, 0x01, 0, 0, 0, 0, 0, 0}));
    Bytes status = {0x90, 1, 2, 3, 4, 5, 6, 0xDD};
    BuildStatusAck(status.data());
    EXPECT_EQ(status, (Bytes{0x91, 1, 2, 3, 4, 5, 6, 0xDD}));
}

struct StatusCase {
    BYTE flags;
    int decoded;
    int in12, in34; // states after decoding from 7 / 7 (7: unchanged)
};

TEST(HidStatusFlags, DecodeIntoSourceStates) {
    const StatusCase cases[] = {
        {0xE7, 1, 2, 7},  // bits 3 and 4 clear, 5 set: high impedance; inputs 3-4 unchanged
        {0x5F, 1, 3, 7},  // bit 5 clear, bit 6 set: microphone with 48 V
        {0x1F, 1, 0, 7},  // bit 5 clear, bit 6 clear: microphone
        {0xDD, 1, 3, 1},  // the model's default: microphone with 48 V, line
        {0xCF, 1, 1, 7},  // bits 4 and 5 clear: line wins
        {0xC7, 1, 2, 7},  // bits 3, 4, 5 clear: high impedance wins
        {0xFE, 1, 7, 2},  // bit 0 clear: phono
        {0xFD, 1, 7, 1},  // bit 1 clear: line
        {0xFB, 1, 7, 0},  // bit 2 clear: high impedance
        {0xF8, 1, 7, 2},  // bits 0, 1, 2 clear: phono wins
        {0xF9, 1, 7, 1},  // bits 1, 2 clear: line wins over high impedance
        {0xBF, 1, 7, 7},  // nothing selected: both keep their states
        {0xFF, 0, 7, 7},  // no status
        {0x00, 0, 7, 7},  // no usable status
    };
    for (const StatusCase& c : cases) {
        PanelMixerState state{};
        state.strips[STRIP_INPUT12].source = 7;
        state.strips[STRIP_INPUT34].source = 7;
        EXPECT_EQ(DecodeStatusFlags(c.flags, &state), c.decoded) << std::hex << (int)c.flags;
        EXPECT_EQ(state.strips[STRIP_INPUT12].source, c.in12) << std::hex << (int)c.flags;
        EXPECT_EQ(state.strips[STRIP_INPUT34].source, c.in34) << std::hex << (int)c.flags;
    }
}

TEST(HidFirmwareReply, GivesMajorMinorPatchOnlyWithBothMarks) {
    const Bytes reply = {0x00, 0x00, 0xF1, 0x07, 0x01, 0x02, 0xF1, 0x00};
    EXPECT_EQ(FirmwareVersionOf(reply.data()), 2 << 16 | 1 << 8 | 7);
    Bytes noSecondMark = reply;
    noSecondMark[6] = 0;
    EXPECT_EQ(FirmwareVersionOf(noSecondMark.data()), 0);
    Bytes noFirstMark = reply;
    noFirstMark[2] = 0x90;
    EXPECT_EQ(FirmwareVersionOf(noFirstMark.data()), 0);
    const Bytes status = {0x90, 0, 0, 0, 0, 0, 0, 0xDD};
    EXPECT_EQ(FirmwareVersionOf(status.data()), 0);
}

} // namespace
