// The routing table as the patch-cable editor sees it: four groups of six CTL_ROUTE_ENTRY
// records, each record source k and destination k of its group at once. Every record read here
// is checked against the jacks that exist, so a table from another source or a damaged registry
// value never leads outside the [4][6] table and never shows a cable the engine would not route.
#pragma once
#include "j62_settings.h"

// The four group tables: table g is the six records of group g in CTL_MIXER_SETTINGS.Routes.
typedef CTL_ROUTE_ENTRY* RouteTables[ROUTE_GROUPS];

// The jacks of one editor layout: how many source (side 0) and destination (side 1) jacks each
// group shows; never more than ROUTE_CHANNELS.
struct RouteJackCounts {
    LONG Sources[ROUTE_GROUPS];
    LONG Destinations[ROUTE_GROUPS];
};

// The live window: MME, WDM and ASIO show wide-count sources, MME and ASIO narrow-count
// destinations, INPUT narrow-count sources. The older variant: n jacks on both sides of every
// group. Counts are limited to 0..ROUTE_CHANNELS, the records a group has.
RouteJackCounts RouteTable_CountsAdvance(LONG narrowCount, LONG wideCount);
RouteJackCounts RouteTable_CountsClassic(LONG n);

#define ROUTE_SIDE_SOURCE 0
#define ROUTE_SIDE_DESTINATION 1

// TRUE when (group, side, index) is a jack of the layout.
BOOL RouteTable_JackExists(const RouteJackCounts& counts, LONG group, LONG side, LONG index);

// TRUE when source k of group g holds a cable that ends at a destination jack of the layout.
BOOL RouteTable_HasCable(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG index);

// Brings the table in line with what the editor shows: a connected record whose source jack or
// destination does not exist becomes a record without a cable, and every FanIn becomes the
// number of cables that end at that destination (0 where no destination jack exists). Returns
// TRUE when it changed a field.
BOOL RouteTable_Normalise(const RouteTables tables, const RouteJackCounts& counts);

// The first cable, tables 0..3 and records 0..5 in turn, that ends at (group, side, index).
BOOL RouteTable_FindCableTo(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG side,
                            LONG index, LONG* sourceGroup, LONG* sourceIndex);

// A cable from source (sourceGroup, sourceIndex) to destination (group, 1, index); a cable the
// source already holds is removed first, so a source never holds two. FALSE, and nothing
// written, when either end is not a jack of the layout.
BOOL RouteTable_Connect(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG side,
                        LONG index, LONG sourceGroup, LONG sourceIndex);

// Removes the cable of source (group, index): the destination's FanIn drops by one (never
// below 0), the source record's Connected and peer fields become 0. FALSE when it has none.
BOOL RouteTable_Disconnect(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG index);

// Removes the first cable that ends at (group, side, index); FALSE when there is none.
BOOL RouteTable_DisconnectTo(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG side,
                             LONG index);

// Reset: every route field and row toggle 0, every ResetMark -1, in all 24 records.
void RouteTable_Reset(const RouteTables tables);

// The row toggle of group g (0 to 2): RowToggle of record [g][0] becomes 1 if it was 0, else 0.
// Returns the new value; 0 and nothing written for another group.
LONG RouteTable_FlipRowToggle(const RouteTables tables, LONG group);
