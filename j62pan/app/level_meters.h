// The panel's level meters: eight times a second the peaks the driver leaves in the mapped
// status block become the heights of the ten meters of the input and output strips, on a
// logarithmic scale with a floor per direction and a limited fall; and the switch of the
// driver's peak measurement. The meters themselves are reached through CMeterSink (the strips'
// Tyx_PeakMonoClass meters in the panel).
#pragma once

#include <windows.h>

#include "device_list.h"
#include "j62_control.h"
#include "j62_settings.h"

#define METER_MIN_PEAK 65537  // the smallest peak that shows
#define METER_RAW_SCALE 375.0f
#define METER_SCALE 135.0     // the full-scale meter level in pixels
#define METER_FALL_STEPS 3
#define METER_FLOOR_OUT 30
#define METER_FLOOR_IN 70
#define METER_COUNT 10

class CMeterSink {
public:
    // CTLM_SETLEVEL with the level to the strip's left and to its right meter.
    virtual void SetMeterLevels(int strip, int left, int right) = 0;

protected:
    ~CMeterSink() = default;
};

struct MeteredPair {
    int output;    // 1: OutputPeak, reset after use; 0: InputPeak, left for the driver
    int firstPeak; // index of the left channel's peak
    int strip;
    int floor;
};
extern const MeteredPair MeteredPairs[5]; // in the order the meters are served

// The meter formula: v of a raw peak (0 below METER_MIN_PEAK; full scale gives 135), the level
// above the floor stretched to 0..135, and the fall against the remembered level.
int MeterValue(LONG raw);
int MeterLevel(int value, int floor);
int MeterFall(int previous, int level);

// The level each meter was last given (0 at start, never reset), left then right per pair.
extern int MeterMemory[METER_COUNT];

// One tick of IDT_METERS: nothing when not connected, without a block or with the meters
// switched off (or when the block can no longer be read); otherwise every pair's two levels to
// the sink and the output peaks set to 0. Returns the number of pairs served. block is the
// caller's own pointer: a failed access clears it (the block counts as gone from then on).
int MeterTick(int connected, CTL_STATUS_BLOCK** block, CMeterSink* sink);
// Level 0 to both meters of every metered strip; the memory stays.
void ClearMeterLevels(CMeterSink* sink);
// The meter switch: 0 off, 1 on, 2 or more toggles; the block's MetersEnabled, then the as-sent
// copy's, sent with SetSettings. Nothing without a block (or devices); returns 1 when done. A
// failed access clears the caller's pointer, as for MeterTick.
int SwitchMeters(int mode, CTL_STATUS_BLOCK** block, CTL_MIXER_SETTINGS* asSent, DeviceList* devices);
