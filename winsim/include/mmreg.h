// Wave formats: WAVEFORMATEX and WAVEFORMATEXTENSIBLE with their tags and speaker masks, laid
// out as Windows lays them out (WAVEFORMATEX is packed to 18 bytes, the extensible form is 40).
#pragma once

#include "winsim_base.h"
#include "guiddef.h"

// Describes audio sample formats as byte-exact records: a common header, and an extended form that
// adds valid bits, speaker positions and a GUID for the encoding. Readers start with the tag and
// the extra size, which tell whether the longer form is present.
#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_DOLBY_AC3_SPDIF 0x0092
#define WAVE_FORMAT_WMASPDIF 0x0164
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#define MM_MICROSOFT 1

// One bit per speaker, combined into dwChannelMask: stereo is 0x1 | 0x2 = 0x3.
#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2
#define SPEAKER_FRONT_CENTER 0x4
#define SPEAKER_LOW_FREQUENCY 0x8
#define SPEAKER_BACK_LEFT 0x10
#define SPEAKER_BACK_RIGHT 0x20
#define SPEAKER_FRONT_LEFT_OF_CENTER 0x40
#define SPEAKER_FRONT_RIGHT_OF_CENTER 0x80
#define SPEAKER_BACK_CENTER 0x100
#define SPEAKER_SIDE_LEFT 0x200
#define SPEAKER_SIDE_RIGHT 0x400

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // Bytes in one frame across the channels. Two channels of 16 bits give 4, and 48000 frames a
    // second then give an nAvgBytesPerSec of 192000.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts only the bytes after this 18-byte header, so the extensible form has 40 - 18 = 22.
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

typedef struct {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
} WAVEFORMATEXTENSIBLE, *PWAVEFORMATEXTENSIBLE;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE");
#endif
