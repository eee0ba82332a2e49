// The device settings blob: eight mixer strips, rate, buffer geometry, rate lock, the
// NexaROUTE routing table and the meter switch. The same 812 bytes are the registry value
// "Mixer", the buffer of the settings commands and the driver's in-memory copies.
#pragma once
#include "j62_platform.h"

#include <stddef.h>

// Strip indexes: the panel's strip order, the order of CTL_MIXER_SETTINGS.Strips.
#define STRIP_INPUT12   0
#define STRIP_INPUT34   1
#define STRIP_MONITOR12 2
#define STRIP_MONITOR34 3
#define STRIP_OUTPUT12  4
#define STRIP_OUTPUT34  5
#define STRIP_OUTPUT56  6
#define STRIP_MASTER    7
#define STRIP_COUNT     8

// Routing table geometry: [client slot][channel].
#define ROUTE_GROUPS   4
#define ROUTE_CHANNELS 6

typedef struct _CTL_STRIP_SETTINGS {
    LONG Mute;       // +0x0 1 muted, 0 not
    LONG LevelLeft;  // +0x4 steps of 1.5 dB of the strip's Feature Unit
    LONG LevelRight; // +0x8
} CTL_STRIP_SETTINGS, *PCTL_STRIP_SETTINGS;

// Entry [g][k]: source k of client slot g (at most one cable) and destination k of slot g.
typedef struct _CTL_ROUTE_ENTRY {
    LONG Connected; // +0x00 source patched to (PeerGroup, PeerIndex)
    LONG FanIn;     // +0x04 cables ending here: the capture channel reads its routing FIFO
    LONG PeerGroup; // +0x08
    LONG PeerSide;  // +0x0C editor only
    LONG PeerIndex; // +0x10
    LONG RowToggle; // +0x14 meaningful in entry 0 of a group
    LONG ResetMark; // +0x18 editor only
} CTL_ROUTE_ENTRY, *PCTL_ROUTE_ENTRY;

typedef struct _CTL_MIXER_SETTINGS {
    CTL_STRIP_SETTINGS Strips[STRIP_COUNT];                // 0x000
    ULONG SampleRate;                                      // 0x060 Hz
    ULONG BufferSize;                                      // 0x064 samples per half
    ULONG IrpNumber;                                       // 0x068 playback transfers in flight
    LONG Reserved6C;                                       // 0x06C default 0
    LONG Reserved70;                                       // 0x070 default 0
    LONG Reserved74;                                       // 0x074 default 1
    ULONG RateLock;                                        // 0x078 non-zero: rate may not change
    LONG Reserved7C;                                       // 0x07C default 1
    LONG Reserved80;                                       // 0x080 default 0
    LONG Reserved84;                                       // 0x084 default 0
    CTL_ROUTE_ENTRY Routes[ROUTE_GROUPS][ROUTE_CHANNELS];  // 0x088
    ULONG MetersEnabled;                                   // 0x328
} CTL_MIXER_SETTINGS, *PCTL_MIXER_SETTINGS;

static_assert(sizeof(CTL_STRIP_SETTINGS) == 12, "CTL_STRIP_SETTINGS size");
static_assert(offsetof(CTL_STRIP_SETTINGS, Mute) == 0x0);
static_assert(offsetof(CTL_STRIP_SETTINGS, LevelLeft) == 0x4);
static_assert(offsetof(CTL_STRIP_SETTINGS, LevelRight) == 0x8);

static_assert(sizeof(CTL_ROUTE_ENTRY) == 28, "CTL_ROUTE_ENTRY size");
static_assert(offsetof(CTL_ROUTE_ENTRY, Connected) == 0x00);
static_assert(offsetof(CTL_ROUTE_ENTRY, FanIn) == 0x04);
static_assert(offsetof(CTL_ROUTE_ENTRY, PeerGroup) == 0x08);
static_assert(offsetof(CTL_ROUTE_ENTRY, PeerSide) == 0x0C);
static_assert(offsetof(CTL_ROUTE_ENTRY, PeerIndex) == 0x10);
static_assert(offsetof(CTL_ROUTE_ENTRY, RowToggle) == 0x14);
static_assert(offsetof(CTL_ROUTE_ENTRY, ResetMark) == 0x18);

static_assert(sizeof(CTL_MIXER_SETTINGS) == 812, "CTL_MIXER_SETTINGS size");
static_assert(offsetof(CTL_MIXER_SETTINGS, Strips) == 0x000);
static_assert(offsetof(CTL_MIXER_SETTINGS, SampleRate) == 0x060);
static_assert(offsetof(CTL_MIXER_SETTINGS, BufferSize) == 0x064);
static_assert(offsetof(CTL_MIXER_SETTINGS, IrpNumber) == 0x068);
static_assert(offsetof(CTL_MIXER_SETTINGS, Reserved6C) == 0x06C);
static_assert(offsetof(CTL_MIXER_SETTINGS, Reserved70) == 0x070);
static_assert(offsetof(CTL_MIXER_SETTINGS, Reserved74) == 0x074);
static_assert(offsetof(CTL_MIXER_SETTINGS, RateLock) == 0x078);
static_assert(offsetof(CTL_MIXER_SETTINGS, Reserved7C) == 0x07C);
static_assert(offsetof(CTL_MIXER_SETTINGS, Reserved80) == 0x080);
static_assert(offsetof(CTL_MIXER_SETTINGS, Reserved84) == 0x084);
static_assert(offsetof(CTL_MIXER_SETTINGS, Routes) == 0x088);
static_assert(offsetof(CTL_MIXER_SETTINGS, Routes[1][0]) == 0x088 + 168);
static_assert(offsetof(CTL_MIXER_SETTINGS, Routes[0][1]) == 0x088 + 28);
static_assert(offsetof(CTL_MIXER_SETTINGS, MetersEnabled) == 0x328);
