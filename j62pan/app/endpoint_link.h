// The link between the panel's strips and the device's Windows endpoints: a fader moved in the
// panel sets the endpoint volume (0.75 dB per fader position), a volume or mute changed in
// Windows is read back into the strip, and at start and at connection the strips take the
// endpoints' values. The strips' state is given as plain values, so that this logic serves the
// mixer model whatever form its record takes.
#pragma once

#include <windows.h>

#include "endpoint_table.h"

#define LEVEL_STEP_DB 0.75f

// Fader positions and endpoint dB (single precision, round half away from zero).
float CaptureDbOfPosition(int position);  // position × 0.75
float MasterDbOfPosition(int position);   // (63 − position) × −0.75
int PositionOfCaptureDb(float db);        // round(dB ÷ 0.75)
int PositionOfRenderDb(float db);         // 63 − round(dB ÷ −0.75)

struct LinkedStrip {
    int mute;
    int levelLeft;
    int levelRight;
};

// A fader of strip s moved to (left, right): strips 0 and 1 set their capture endpoint, strip 7
// the render endpoint of pair 3. TRUE when the endpoint took the levels (the hardware follows at
// the next SyncAll); FALSE when the caller must SyncAll now, after a failed endpoint call has
// had the table rediscover the endpoints.
BOOL LinkFaderToEndpoint(CEndpointTable* table, int strip, int levelLeft, int levelRight);

// PNM_ENDPOINTVOLUME(pair, flow): the strip it concerns (pair for capture, pair + 4 for render);
// -1 for a message to ignore.
int StripOfEndpoint(UINT pair, UINT flow);

// Reads an endpoint into its strip: capture takes the mute only, render the mute and both levels.
// FALSE when a read failed; the table has then rediscovered the endpoints and strip is unchanged.
BOOL ReadEndpointIntoStrip(CEndpointTable* table, UINT pair, UINT flow, LinkedStrip* strip);

// The start's and connection's import: Discover and RegisterCallbacks (0 when either fails),
// then each pair's capture endpoint (pairs 0, 1) into strip p with levels round(dB ÷ 0.75), and
// its render endpoint into strip 4 + p; a pair that cannot be read leaves its strip. 1 when done.
int ImportEndpointLevels(CEndpointTable* table, LinkedStrip strips[8]);
