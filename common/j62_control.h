// The control interface of J62DRV: the device interface class, the one device-control code,
// the 128-byte request record with its groups and commands, the user events and the status
// block that the driver maps into the panel and the ASIO host.
#pragma once
#include "j62_platform.h"

#include <stddef.h>

// Device interface class of the J62 control devices; also the interface type of the
// direct-call interface handed to the child device's driver.
// {5B3C8E1A-7D42-4F96-A0B1-3E6C9D2F8A47}
inline constexpr GUID GUID_CONTROL_INTERFACE = {
    0x5b3c8e1a, 0x7d42, 0x4f96, {0xa0, 0xb1, 0x3e, 0x6c, 0x9d, 0x2f, 0x8a, 0x47}};

// The driver's only device-control code.
#define IOCTL_CONTROL_REQUEST \
    CTL_CODE(FILE_DEVICE_BUS_EXTENDER, 0xEEE, METHOD_BUFFERED, FILE_ANY_ACCESS)
static_assert(IOCTL_CONTROL_REQUEST == 0x2A3BB8, "control code");

// Request groups.
#define CTL_GROUP_DRIVER 1
#define CTL_GROUP_ASIO   2
#define CTL_GROUP_PANEL  3

// Group 1: driver commands.
#define CTL_DRV_GET_INTERFACE_VERSION 1
#define CTL_DRV_GET_VALUE             4
#define CTL_DRV_SET_VALUE             5
#define CTL_DRV_GET_CHANNEL_COUNTS    6
#define CTL_DRV_GET_REVISION          7
#define CTL_DRV_RESERVED_8            8
#define CTL_DRV_UNLOAD                9

// Group 2: commands of the ASIO driver.
#define CTL_ASIO_SET_SWITCH_EVENT     1
#define CTL_ASIO_SET_SAMPLE_RATE      2
#define CTL_ASIO_SET_CHANNEL_BUFFER   3
#define CTL_ASIO_START_STOP_PACKED    4
#define CTL_ASIO_ALLOC_SHARED_BUFFER  5
#define CTL_ASIO_RESERVED_6           6
#define CTL_ASIO_START_STOP           7
#define CTL_ASIO_RUN_ENGINE           8
#define CTL_ASIO_QUERY_BUSY           9
#define CTL_ASIO_OUTPUT_READY         10
#define CTL_ASIO_RESERVED_11          11
#define CTL_ASIO_MAP_STATUS_BLOCK     14

// Group 3: commands of the control panel.
#define CTL_PANEL_GET_SETTINGS        1
#define CTL_PANEL_SET_SETTINGS        2
#define CTL_PANEL_MAP_STATUS_BLOCK    3
#define CTL_PANEL_SET_BUFFER_SIZE     4
#define CTL_PANEL_GET_BUFFER_SIZE     5
#define CTL_PANEL_RESERVED_6          6
#define CTL_PANEL_SET_SETTINGS_EVENT  7
#define CTL_PANEL_RESERVED_8          8
#define CTL_PANEL_SAVE_SETTINGS       9
#define CTL_PANEL_GET_ACTIVE_CLIENT   10
#define CTL_PANEL_RESERVED_11         11
#define CTL_PANEL_SET_CLOSING_EVENT   16
#define CTL_PANEL_RESERVED_17         17
#define CTL_PANEL_RESERVED_18         18
#define CTL_PANEL_RESERVED_19         19
#define CTL_PANEL_RESERVED_20         20
#define CTL_PANEL_LOAD_SETTINGS       21

// Directions and client slots of the engine.
#define DIR_OUT 0 // playback
#define DIR_IN  1 // capture

#define CLIENT_MME   0 // the adapter driver's stereo pins
#define CLIENT_WDM   1 // its multichannel pin
#define CLIENT_ASIO  2 // the ASIO host
#define CLIENT_INPUT 3 // the hardware inputs as a routing source
#define CLIENT_SLOTS 4

// Slots of the driver's user event table.
#define CTL_EVENT_SETTINGS_CHANGED 0
#define CTL_EVENT_BUFFER_SWITCH    1
#define CTL_EVENT_DEVICE_CLOSING   6
#define CTL_EVENT_SLOTS            16

// Length of the settings blob carried by the settings commands.
#define CTL_SETTINGS_BYTES 812

// The request record: input and output of IOCTL_CONTROL_REQUEST in one. Parameters sit at
// fixed offsets per command; pointers and handles are 64-bit values, everything else 32-bit.
// Fields are named after the commands that use them; Param<offset> names the raw words.
typedef struct _CTL_REQUEST {
    ULONG Group;    // 0x00
    ULONG Reserved; // 0x04
    ULONG Command;  // 0x08
    union {         // 0x0C
        ULONG Param0C;
        ULONG Major;   // 1/1, 1/7 out
        ULONG MapFlag; // 2/14, 3/3 in: 1 map, other unmap
    };
    union { // 0x10
        struct {
            union {
                ULONG Param10;
                ULONG Minor; // 1/1, 1/7 out
            };
            ULONG Param14;
        };
        ULONG64 SwitchEvent;    // 2/1 in: event handle, 0 unregisters
        ULONG64 SettingsBuffer; // 3/1, 3/2, 3/9, 3/21 in: address of an 812-byte blob
    };
    union { // 0x18
        struct {
            ULONG Param18;
            ULONG Param1C; // 1/4 out
        };
        ULONG64 StatusBlockAddress; // 2/14, 3/3 out
    };
    union { // 0x20
        struct {
            union {
                ULONG Param20;
                ULONG AsioSampleRate; // 2/2 in
            };
            union {
                ULONG Param24;
                ULONG BufferDirection; // 2/3 in
            };
        };
        ULONG64 MappingHandle; // 2/14, 3/3 out
    };
    union { // 0x28
        ULONG Param28;
        ULONG BufferChannel; // 2/3 in
        ULONG BufferSize;    // 3/4 in, 3/5 out: samples per half
    };
    union { // 0x2C
        ULONG Param2C;
        ULONG BufferHalf;      // 2/3 in
        ULONG RefuseIfBusy;    // 3/4 in
        ULONG InputChannels;   // 1/6 out
    };
    union { // 0x30
        struct {
            union {
                ULONG Param30;
                ULONG OutputChannels; // 1/6 out
            };
            ULONG Param34;
        };
        ULONG64 HostAddress; // 2/3 in: address inside the ASIO shared buffer, 0 detaches
    };
    union { // 0x38
        ULONG Param38;
        ULONG BufferStride; // 2/3 in: 32-bit words between samples
    };
    union { // 0x3C
        ULONG Param3C;
        ULONG PackedMask; // 2/4 in
    };
    union { // 0x40
        ULONG Param40;
        ULONG StartFlag; // 2/4, 2/7, 2/8 in: 1 start / 0 stop; 2/4, 2/7, 2/9, 2/11 out
    };
    union { // 0x44
        ULONG Param44;
        ULONG SharedBufferSize; // 2/5 in: bytes, 0 frees
    };
    union { // 0x48
        ULONG64 SharedBufferResult; // 2/5 in: address of the caller's 64-bit variable
        ULONG64 NotifyEvent;        // 3/7, 3/16 in: event handle, 0 unregisters
    };
    union { // 0x50
        ULONG Param50;
        ULONG ActiveClient; // 3/10 out
    };
    ULONG Param54; // 0x54
    union {        // 0x58
        ULONG Param58;
        ULONG OutputMask; // 2/7 in
    };
    union { // 0x5C
        ULONG Param5C;
        ULONG InputMask; // 2/7 in
    };
    ULONG Param60; // 0x60
    ULONG Param64; // 0x64
    ULONG Param68; // 0x68
    ULONG Param6C; // 0x6C
    union {        // 0x70
        ULONG Param70;
        ULONG OutputHalf; // 2/10 in
    };
    union { // 0x74
        ULONG Param74;
        ULONG OutputMode; // 2/10 in (ignored)
    };
    ULONG Param78; // 0x78
    ULONG Param7C; // 0x7C
} CTL_REQUEST, *PCTL_REQUEST;

static_assert(sizeof(CTL_REQUEST) == 128, "CTL_REQUEST size");
static_assert(offsetof(CTL_REQUEST, Group) == 0x00);
static_assert(offsetof(CTL_REQUEST, Reserved) == 0x04);
static_assert(offsetof(CTL_REQUEST, Command) == 0x08);
static_assert(offsetof(CTL_REQUEST, Major) == 0x0C);
static_assert(offsetof(CTL_REQUEST, MapFlag) == 0x0C);
static_assert(offsetof(CTL_REQUEST, Minor) == 0x10);
static_assert(offsetof(CTL_REQUEST, Param14) == 0x14);
static_assert(offsetof(CTL_REQUEST, SwitchEvent) == 0x10);
static_assert(offsetof(CTL_REQUEST, SettingsBuffer) == 0x10);
static_assert(offsetof(CTL_REQUEST, Param18) == 0x18);
static_assert(offsetof(CTL_REQUEST, Param1C) == 0x1C);
static_assert(offsetof(CTL_REQUEST, StatusBlockAddress) == 0x18);
static_assert(offsetof(CTL_REQUEST, AsioSampleRate) == 0x20);
static_assert(offsetof(CTL_REQUEST, BufferDirection) == 0x24);
static_assert(offsetof(CTL_REQUEST, MappingHandle) == 0x20);
static_assert(offsetof(CTL_REQUEST, BufferChannel) == 0x28);
static_assert(offsetof(CTL_REQUEST, BufferSize) == 0x28);
static_assert(offsetof(CTL_REQUEST, BufferHalf) == 0x2C);
static_assert(offsetof(CTL_REQUEST, RefuseIfBusy) == 0x2C);
static_assert(offsetof(CTL_REQUEST, InputChannels) == 0x2C);
static_assert(offsetof(CTL_REQUEST, OutputChannels) == 0x30);
static_assert(offsetof(CTL_REQUEST, HostAddress) == 0x30);
static_assert(offsetof(CTL_REQUEST, BufferStride) == 0x38);
static_assert(offsetof(CTL_REQUEST, PackedMask) == 0x3C);
static_assert(offsetof(CTL_REQUEST, StartFlag) == 0x40);
static_assert(offsetof(CTL_REQUEST, SharedBufferSize) == 0x44);
static_assert(offsetof(CTL_REQUEST, SharedBufferResult) == 0x48);
static_assert(offsetof(CTL_REQUEST, NotifyEvent) == 0x48);
static_assert(offsetof(CTL_REQUEST, ActiveClient) == 0x50);
static_assert(offsetof(CTL_REQUEST, OutputMask) == 0x58);
static_assert(offsetof(CTL_REQUEST, InputMask) == 0x5C);
static_assert(offsetof(CTL_REQUEST, OutputHalf) == 0x70);
static_assert(offsetof(CTL_REQUEST, OutputMode) == 0x74);
static_assert(offsetof(CTL_REQUEST, Param7C) == 0x7C);

// The status block: 112 bytes of driver memory mapped read/write into the panel and the
// ASIO host. Every field is an aligned little-endian 32-bit value; no lock guards it.
typedef struct _CTL_STATUS_BLOCK {
    ULONG BufferSize;     // 0x00 samples per half
    ULONG CaptureHalf;    // 0x04 capture half completed last
    ULONG SampleRate;     // 0x08 Hz
    ULONG ResyncRequest;  // 0x0C non-zero: the panel sends every strip again
    ULONG AsioWatchdog;   // 0x10 capture halves since the ASIO host's last buffer switch
    ULONG IrpNumber;      // 0x14 playback transfers in flight
    ULONG Reserved18[4];  // 0x18
    ULONG SampleBits;     // 0x28
    ULONG Reserved2C[3];  // 0x2C
    LONG OutputPeak[6];   // 0x38
    LONG InputPeak[6];    // 0x50
    ULONG MetersEnabled;  // 0x68
    ULONG Reserved6C;     // 0x6C
} CTL_STATUS_BLOCK, *PCTL_STATUS_BLOCK;

static_assert(sizeof(CTL_STATUS_BLOCK) == 112, "CTL_STATUS_BLOCK size");
static_assert(offsetof(CTL_STATUS_BLOCK, BufferSize) == 0x00);
static_assert(offsetof(CTL_STATUS_BLOCK, CaptureHalf) == 0x04);
static_assert(offsetof(CTL_STATUS_BLOCK, SampleRate) == 0x08);
static_assert(offsetof(CTL_STATUS_BLOCK, ResyncRequest) == 0x0C);
static_assert(offsetof(CTL_STATUS_BLOCK, AsioWatchdog) == 0x10);
static_assert(offsetof(CTL_STATUS_BLOCK, IrpNumber) == 0x14);
static_assert(offsetof(CTL_STATUS_BLOCK, Reserved18) == 0x18);
static_assert(offsetof(CTL_STATUS_BLOCK, SampleBits) == 0x28);
static_assert(offsetof(CTL_STATUS_BLOCK, Reserved2C) == 0x2C);
static_assert(offsetof(CTL_STATUS_BLOCK, OutputPeak) == 0x38);
static_assert(offsetof(CTL_STATUS_BLOCK, InputPeak) == 0x50);
static_assert(offsetof(CTL_STATUS_BLOCK, MetersEnabled) == 0x68);
static_assert(offsetof(CTL_STATUS_BLOCK, Reserved6C) == 0x6C);
