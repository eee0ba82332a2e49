// The endpoint link's arithmetic and steps.
#include "endpoint_link.h"

#include <math.h>

// Position 31 gives 23.25 dB.
float CaptureDbOfPosition(int position) { return (float)position * LEVEL_STEP_DB; }
// Position 63 is 0 dB and each position below it takes off 0.75 dB: 43 gives 20 × -0.75 = -15 dB.
float MasterDbOfPosition(int position) { return (float)(63 - position) * -LEVEL_STEP_DB; }
int PositionOfCaptureDb(float db) { return (int)roundf(db / LEVEL_STEP_DB); }
// The inverse of MasterDbOfPosition: -15 dB gives 63 - 20 = 43. The result is not limited to the
// fader's range here; AttenuationByte clamps it when the command is built.
int PositionOfRenderDb(float db) { return 63 - (int)roundf(db / -LEVEL_STEP_DB); }

namespace {
void Rediscover(CEndpointTable* table)
{
    // Callbacks are registered only on endpoints that Discover has just found.
    if (table->Discover()) table->RegisterCallbacks();
}
} // namespace

BOOL LinkFaderToEndpoint(CEndpointTable* table, int strip, int levelLeft, int levelRight)
{
    BOOL set = FALSE;
    if (strip == 0 || strip == 1)
        set = table->SetVolume(1, (UINT)strip, CaptureDbOfPosition(levelLeft), CaptureDbOfPosition(levelRight));
    else if (strip == 7)
        set = table->SetVolume(0, 3, MasterDbOfPosition(levelLeft), MasterDbOfPosition(levelRight));
    else
        return FALSE;
    if (set) return TRUE;
    // The levels are not tried again after the new search, so the result stays FALSE and the
    // caller sends them itself.
    Rediscover(table); // the endpoints may have changed
    return FALSE;
}

int StripOfEndpoint(UINT pair, UINT flow)
{
    if (flow > 1) return -1;
    // Render pair 3 gives strip 7, the MASTER strip.
    UINT s = flow == 1 ? pair : pair + 4;
    return s > 7 ? -1 : (int)s;
}

BOOL ReadEndpointIntoStrip(CEndpointTable* table, UINT pair, UINT flow, LinkedStrip* strip)
{
    float left = 0, right = 0;
    BOOL mute = FALSE;
    // Both reads must succeed before strip is touched, so a failure cannot leave it half updated.
    if (!table->GetVolume(flow, pair, &left, &right) || !table->GetMute(flow, pair, &mute)) {
        Rediscover(table);
        return FALSE;
    }
    strip->mute = mute ? 1 : 0;
    if (flow == 0) {
        strip->levelLeft = PositionOfRenderDb(left);
        strip->levelRight = PositionOfRenderDb(right);
    }
    return TRUE;
}

int ImportEndpointLevels(CEndpointTable* table, LinkedStrip strips[8])
{
    if (!table->Discover() || !table->RegisterCallbacks()) return 0;
    for (UINT p = 0; p < 4; p++) {
        float left = 0, right = 0;
        BOOL mute = FALSE;
        // Capture exists for pairs 0 and 1 only. Volume and mute are taken together or not at all,
        // and a failed pair does not stop the others, so the function returns 1 even if no pair
        // could be read.
        if (p < 2 && table->GetVolume(1, p, &left, &right) && table->GetMute(1, p, &mute)) {
            strips[p].mute = mute ? 1 : 0;
            strips[p].levelLeft = PositionOfCaptureDb(left);
            strips[p].levelRight = PositionOfCaptureDb(right);
        }
        if (table->GetVolume(0, p, &left, &right) && table->GetMute(0, p, &mute)) {
            strips[4 + p].mute = mute ? 1 : 0;
            strips[4 + p].levelLeft = PositionOfRenderDb(left);
            strips[4 + p].levelRight = PositionOfRenderDb(right);
        }
    }
    return 1;
}
