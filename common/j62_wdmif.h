// The direct-call interface that J62DRV's child device hands to the port-class adapter
// driver (IRP_MN_QUERY_INTERFACE with GUID_CONTROL_INTERFACE): the 56-byte interface record in
// the form of the system's INTERFACE header, its 24 commands with their parameter blocks and
// the period callback that the adapter driver registers.
#pragma once
#include "j62_platform.h"
#include "j62_control.h"

#include <stddef.h>

#define WDMIF_VERSION 1

// Pin ids of the blocks and callbacks.
#define WDMIF_PIN_RENDER  0
#define WDMIF_PIN_CAPTURE 2
#define WDMIF_PIN_NONPCM  4

// Direction value of WDMIF_CMD_STOP that stops the whole engine.
#define WDMIF_STOP_ALL 4

// Table sizes of the core's direct-call tables.
#define WDMIF_DIRECTIONS 2
#define WDMIF_PAIRS      16
#define WDMIF_PINS       16
#define WDMIF_ENTRIES    16
#define WDMIF_PORTS      256

// Commands.
#define WDMIF_CMD_SET_CALLBACK      0
#define WDMIF_CMD_SET_ENTRY         1
#define WDMIF_CMD_SET_BUFFER        2
#define WDMIF_CMD_START             3
#define WDMIF_CMD_STOP              4
#define WDMIF_CMD_SET_FORMAT        5
#define WDMIF_CMD_QUERY_RATE        6
#define WDMIF_CMD_GET_PORT_STATUS   7
#define WDMIF_CMD_RESET_PORTS       8
#define WDMIF_CMD_WRITE_BYTE        9
#define WDMIF_CMD_READ_BYTE         10
#define WDMIF_CMD_OPEN_PORT         11
#define WDMIF_CMD_GET_PERIOD        12
#define WDMIF_CMD_RESERVED_13       13
#define WDMIF_CMD_RESERVED_14       14
#define WDMIF_CMD_RESERVED_15       15
#define WDMIF_CMD_RESERVED_16       16
#define WDMIF_CMD_MIXER_EDIT        17
#define WDMIF_CMD_GET_POSITION      18
#define WDMIF_CMD_GET_CHANNELS      19
#define WDMIF_CMD_GET_BITS          20
#define WDMIF_CMD_RESERVED_21       21
#define WDMIF_CMD_QUERY_FRESH_START 22
#define WDMIF_CMD_SET_IRP_NUMBER    23
#define WDMIF_CMD_COUNT             24

// Mixer nodes of WDMIF_CMD_MIXER_EDIT.
#define WDMIF_NODE_OUTPUT_VOLUME 0
#define WDMIF_NODE_OUTPUT_MUTE   1
#define WDMIF_NODE_INPUT_GAIN    2
#define WDMIF_NODE_INPUT_MUTE    3

// Called at DISPATCH_LEVEL once per device half; must not block.
typedef VOID (*WDMIF_PERIOD_CALLBACK)(ULONG Direction, ULONG Pin, PVOID Context);

// The command entry: every result goes into the caller's block.
typedef VOID (*WDMIF_COMMAND_ROUTINE)(PVOID CommandContext, ULONG Command, PVOID Block);

// Reference routines, as the system's INTERFACE header has them.
typedef VOID (*WDMIF_REFERENCE_ROUTINE)(PVOID Context);

typedef struct _WDMIF_INTERFACE {
    USHORT Size;                                  // 0x00 56
    USHORT Version;                               // 0x02 WDMIF_VERSION
    PVOID Context;                                // 0x08 the parent's FDO_EXTENSION
    WDMIF_REFERENCE_ROUTINE InterfaceReference;   // 0x10
    WDMIF_REFERENCE_ROUTINE InterfaceDereference; // 0x18
    WDMIF_COMMAND_ROUTINE Command;                // 0x20
    PVOID CommandContext;                         // 0x28 the parent's AUDIO_CORE
    ULONG Index;                                  // 0x30 child number; pair index once bound
} WDMIF_INTERFACE, *PWDMIF_INTERFACE;

static_assert(sizeof(WDMIF_INTERFACE) == 56, "WDMIF_INTERFACE size");
static_assert(offsetof(WDMIF_INTERFACE, Size) == 0x00);
static_assert(offsetof(WDMIF_INTERFACE, Version) == 0x02);
static_assert(offsetof(WDMIF_INTERFACE, Context) == 0x08);
static_assert(offsetof(WDMIF_INTERFACE, InterfaceReference) == 0x10);
static_assert(offsetof(WDMIF_INTERFACE, InterfaceDereference) == 0x18);
static_assert(offsetof(WDMIF_INTERFACE, Command) == 0x20);
static_assert(offsetof(WDMIF_INTERFACE, CommandContext) == 0x28);
static_assert(offsetof(WDMIF_INTERFACE, Index) == 0x30);
#if defined(J62_KERNEL_MODE)
static_assert(offsetof(WDMIF_INTERFACE, Context) == offsetof(INTERFACE, Context));
static_assert(offsetof(WDMIF_INTERFACE, InterfaceReference) == offsetof(INTERFACE, InterfaceReference));
static_assert(offsetof(WDMIF_INTERFACE, InterfaceDereference) == offsetof(INTERFACE, InterfaceDereference));
static_assert(sizeof(INTERFACE) == 32, "INTERFACE header");
#endif

// Element of the core's callback table [direction][pair][pin].
typedef struct _WDMIF_CALLBACK_ENTRY {
    LONG Active; // 1: called once per half
    WDMIF_PERIOD_CALLBACK Callback;
    PVOID Context;
} WDMIF_CALLBACK_ENTRY, *PWDMIF_CALLBACK_ENTRY;

static_assert(sizeof(WDMIF_CALLBACK_ENTRY) == 24, "WDMIF_CALLBACK_ENTRY size");
static_assert(offsetof(WDMIF_CALLBACK_ENTRY, Callback) == 0x08);
static_assert(offsetof(WDMIF_CALLBACK_ENTRY, Context) == 0x10);

// Parameter blocks.
typedef struct _WDMIF_CALLBACK_BLOCK { // WDMIF_CMD_SET_CALLBACK
    ULONG Direction;
    ULONG Sno;
    ULONG Pin;
    ULONG Reserved;
    WDMIF_PERIOD_CALLBACK Callback;
    PVOID Context;
} WDMIF_CALLBACK_BLOCK, *PWDMIF_CALLBACK_BLOCK;
static_assert(sizeof(WDMIF_CALLBACK_BLOCK) == 32);
static_assert(offsetof(WDMIF_CALLBACK_BLOCK, Direction) == 0x00);
static_assert(offsetof(WDMIF_CALLBACK_BLOCK, Sno) == 0x04);
static_assert(offsetof(WDMIF_CALLBACK_BLOCK, Pin) == 0x08);
static_assert(offsetof(WDMIF_CALLBACK_BLOCK, Reserved) == 0x0C);
static_assert(offsetof(WDMIF_CALLBACK_BLOCK, Callback) == 0x10);
static_assert(offsetof(WDMIF_CALLBACK_BLOCK, Context) == 0x18);

typedef struct _WDMIF_ENTRY_BLOCK { // WDMIF_CMD_SET_ENTRY
    ULONG Index;
    ULONG Reserved;
    ULONG64 Value1;
    ULONG64 Value2;
} WDMIF_ENTRY_BLOCK, *PWDMIF_ENTRY_BLOCK;
static_assert(sizeof(WDMIF_ENTRY_BLOCK) == 24);
static_assert(offsetof(WDMIF_ENTRY_BLOCK, Index) == 0x00);
static_assert(offsetof(WDMIF_ENTRY_BLOCK, Reserved) == 0x04);
static_assert(offsetof(WDMIF_ENTRY_BLOCK, Value1) == 0x08);
static_assert(offsetof(WDMIF_ENTRY_BLOCK, Value2) == 0x10);

typedef struct _WDMIF_BUFFER_BLOCK { // WDMIF_CMD_SET_BUFFER
    ULONG Direction;
    ULONG Sno;
    ULONG Pin;        // not used
    ULONG Channels;
    PVOID Buffer;     // kernel address of the period ring; NULL detaches
    ULONG HalfOffset; // bytes from half 0 to half 1
    ULONG Stride;     // 32-bit words from one frame to the next
} WDMIF_BUFFER_BLOCK, *PWDMIF_BUFFER_BLOCK;
static_assert(sizeof(WDMIF_BUFFER_BLOCK) == 32);
static_assert(offsetof(WDMIF_BUFFER_BLOCK, Direction) == 0x00);
static_assert(offsetof(WDMIF_BUFFER_BLOCK, Sno) == 0x04);
static_assert(offsetof(WDMIF_BUFFER_BLOCK, Pin) == 0x08);
static_assert(offsetof(WDMIF_BUFFER_BLOCK, Channels) == 0x0C);
static_assert(offsetof(WDMIF_BUFFER_BLOCK, Buffer) == 0x10);
static_assert(offsetof(WDMIF_BUFFER_BLOCK, HalfOffset) == 0x18);
static_assert(offsetof(WDMIF_BUFFER_BLOCK, Stride) == 0x1C);

typedef struct _WDMIF_CHANNEL_BLOCK { // WDMIF_CMD_START, WDMIF_CMD_STOP
    ULONG Direction; // or WDMIF_STOP_ALL
    ULONG Sno;
    ULONG Pin; // not used
    ULONG Channels;
} WDMIF_CHANNEL_BLOCK, *PWDMIF_CHANNEL_BLOCK;
static_assert(sizeof(WDMIF_CHANNEL_BLOCK) == 16);
static_assert(offsetof(WDMIF_CHANNEL_BLOCK, Direction) == 0x00);
static_assert(offsetof(WDMIF_CHANNEL_BLOCK, Sno) == 0x04);
static_assert(offsetof(WDMIF_CHANNEL_BLOCK, Pin) == 0x08);
static_assert(offsetof(WDMIF_CHANNEL_BLOCK, Channels) == 0x0C);

typedef struct _WDMIF_FORMAT_BLOCK { // WDMIF_CMD_SET_FORMAT
    ULONG Sno;      // not used
    ULONG SampleRate;
    ULONG Channels; // not used
    ULONG BitsPerSample;
    ULONG Encoded;  // format tag: 1 non-PCM, else 0
    ULONG Direction;
    LONG Status;    // out: NTSTATUS
} WDMIF_FORMAT_BLOCK, *PWDMIF_FORMAT_BLOCK;
static_assert(sizeof(WDMIF_FORMAT_BLOCK) == 28);
static_assert(offsetof(WDMIF_FORMAT_BLOCK, Sno) == 0x00);
static_assert(offsetof(WDMIF_FORMAT_BLOCK, SampleRate) == 0x04);
static_assert(offsetof(WDMIF_FORMAT_BLOCK, Channels) == 0x08);
static_assert(offsetof(WDMIF_FORMAT_BLOCK, BitsPerSample) == 0x0C);
static_assert(offsetof(WDMIF_FORMAT_BLOCK, Encoded) == 0x10);
static_assert(offsetof(WDMIF_FORMAT_BLOCK, Direction) == 0x14);
static_assert(offsetof(WDMIF_FORMAT_BLOCK, Status) == 0x18);

typedef struct _WDMIF_RATE_BLOCK { // WDMIF_CMD_QUERY_RATE
    ULONG Requested; // Hz; 0 = the current rate
    ULONG Rate;      // out
} WDMIF_RATE_BLOCK, *PWDMIF_RATE_BLOCK;
static_assert(sizeof(WDMIF_RATE_BLOCK) == 8);
static_assert(offsetof(WDMIF_RATE_BLOCK, Requested) == 0x00);
static_assert(offsetof(WDMIF_RATE_BLOCK, Rate) == 0x04);

typedef struct _WDMIF_MIXER_BLOCK { // WDMIF_CMD_MIXER_EDIT
    ULONG Sno;
    ULONG Node;
    LONG Left;  // volumes in 1/65536 dB, mutes 0 or 1
    LONG Right;
} WDMIF_MIXER_BLOCK, *PWDMIF_MIXER_BLOCK;
static_assert(sizeof(WDMIF_MIXER_BLOCK) == 16);
static_assert(offsetof(WDMIF_MIXER_BLOCK, Sno) == 0x00);
static_assert(offsetof(WDMIF_MIXER_BLOCK, Node) == 0x04);
static_assert(offsetof(WDMIF_MIXER_BLOCK, Left) == 0x08);
static_assert(offsetof(WDMIF_MIXER_BLOCK, Right) == 0x0C);

typedef struct _WDMIF_POSITION_BLOCK { // WDMIF_CMD_GET_POSITION
    ULONG Direction;
    ULONG Pin;
    ULONG Position; // out
} WDMIF_POSITION_BLOCK, *PWDMIF_POSITION_BLOCK;
static_assert(sizeof(WDMIF_POSITION_BLOCK) == 12);
static_assert(offsetof(WDMIF_POSITION_BLOCK, Direction) == 0x00);
static_assert(offsetof(WDMIF_POSITION_BLOCK, Pin) == 0x04);
static_assert(offsetof(WDMIF_POSITION_BLOCK, Position) == 0x08);

typedef struct _WDMIF_VALUE_BLOCK { // commands 7, 9 to 12, 19, 20, 22, 23
    ULONG Value;
    ULONG Value2;
} WDMIF_VALUE_BLOCK, *PWDMIF_VALUE_BLOCK;
static_assert(sizeof(WDMIF_VALUE_BLOCK) == 8);
static_assert(offsetof(WDMIF_VALUE_BLOCK, Value) == 0x00);
static_assert(offsetof(WDMIF_VALUE_BLOCK, Value2) == 0x04);
