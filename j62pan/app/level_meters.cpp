// The level meters' arithmetic and tick. The peaks and the switch are read and written only
// through the status block accessor, so a tick while the device goes away never faults.
#include "level_meters.h"

#include <math.h>

#include "status_block_access.h"

const MeteredPair MeteredPairs[5] = {
    {1, 0, STRIP_OUTPUT12, METER_FLOOR_OUT}, {1, 2, STRIP_OUTPUT34, METER_FLOOR_OUT},
    {1, 4, STRIP_OUTPUT56, METER_FLOOR_OUT}, {0, 0, STRIP_INPUT12, METER_FLOOR_IN},
    {0, 2, STRIP_INPUT34, METER_FLOOR_IN},
};

int MeterMemory[METER_COUNT];

int MeterValue(LONG raw)
{
    if (raw < METER_MIN_PEAK) return 0;
    return (int)fabsf(-20.0f * log10f((float)raw / METER_RAW_SCALE));
}

int MeterLevel(int value, int floor)
{
    int x = value > floor ? value - floor : 0;
    return (int)(x * (METER_SCALE / (METER_SCALE - floor)));
}

int MeterFall(int previous, int level)
{
    if (level < previous && level > 1) {
        int fallen = previous - 1 - METER_FALL_STEPS;
        return fallen > 0 ? fallen : 0;
    }
    return level;
}

// A block whose access failed has gone for good (the driver removed the mapping): the caller's
// pointer is cleared at once, so that nothing reads or writes that address again.
static int Gone(CTL_STATUS_BLOCK** block, int result)
{
    *block = NULL;
    return result;
}

int MeterTick(int connected, CTL_STATUS_BLOCK** blockRef, CMeterSink* sink)
{
    ULONG enabled = 0;
    if (!connected || !blockRef || !*blockRef) return 0;
    CTL_STATUS_BLOCK* block = *blockRef;
    if (!STATUS_BLOCK_READ(block, MetersEnabled, &enabled)) return Gone(blockRef, 0);
    if (!enabled) return 0;
    int served = 0;
    for (int i = 0; i < 5; i++) {
        const MeteredPair& pair = MeteredPairs[i];
        LONG peaks[2] = {0, 0};
        SIZE_T offset = pair.output ? offsetof(CTL_STATUS_BLOCK, OutputPeak) : offsetof(CTL_STATUS_BLOCK, InputPeak);
        offset += pair.firstPeak * sizeof(LONG);
        if (!StatusBlockRead(block, offset, peaks, sizeof(peaks))) return Gone(blockRef, served);
        int shown[2];
        for (int c = 0; c < 2; c++) {
            int level = MeterLevel(MeterValue(peaks[c]), pair.floor);
            shown[c] = MeterFall(MeterMemory[2 * i + c], level);
            MeterMemory[2 * i + c] = shown[c];
        }
        if (sink) sink->SetMeterLevels(pair.strip, shown[0], shown[1]);
        if (pair.output) {
            const LONG zero[2] = {0, 0};
            if (!StatusBlockWrite(block, offset, zero, sizeof(zero))) return Gone(blockRef, served + 1);
        }
        served++;
    }
    return served;
}

void ClearMeterLevels(CMeterSink* sink)
{
    if (!sink) return;
    for (const MeteredPair& pair : MeteredPairs) sink->SetMeterLevels(pair.strip, 0, 0);
}

int SwitchMeters(int mode, CTL_STATUS_BLOCK** blockRef, CTL_MIXER_SETTINGS* asSent, DeviceList* devices)
{
    ULONG enabled = 0;
    if (!blockRef || !*blockRef) return 0;
    if (!STATUS_BLOCK_READ(*blockRef, MetersEnabled, &enabled)) return Gone(blockRef, 0);
    if (mode == 0 || mode == 1) enabled = (ULONG)mode;
    else enabled = enabled == 0 ? 1 : 0;
    if (!STATUS_BLOCK_WRITE(*blockRef, MetersEnabled, &enabled)) return Gone(blockRef, 0);
    asSent->MetersEnabled = enabled;
    if (devices) devices->SetSettings(asSent);
    return 1;
}
