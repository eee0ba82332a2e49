// Operations on the routing table for the patch-cable editor: the connect, disconnect and
// Reset steps, the cable search, and the check that keeps the table what the editor shows.
#include "route_table.h"

namespace {

BOOL GroupInRange(LONG group) {
    return group >= 0 && group < ROUTE_GROUPS;
}

BOOL SourceExists(const RouteJackCounts& counts, LONG group, LONG index) {
    return RouteTable_JackExists(counts, group, ROUTE_SIDE_SOURCE, index);
}

BOOL DestinationExists(const RouteJackCounts& counts, LONG group, LONG index) {
    return RouteTable_JackExists(counts, group, ROUTE_SIDE_DESTINATION, index);
}

// FanIn, RowToggle and ResetMark stay as they are: the same record also stands for the destination
// with this index, whose incoming cables are not affected.
void ClearCable(CTL_ROUTE_ENTRY& record) {
    record.Connected = 0;
    record.PeerIndex = 0;
    record.PeerSide = 0;
    record.PeerGroup = 0;
}

// With six channels, a count of 8 becomes 6 and -1 becomes 0.
LONG ClampCount(LONG count) {
    return count < 0 ? 0 : (count > ROUTE_CHANNELS ? ROUTE_CHANNELS : count);
}

} // namespace

RouteJackCounts RouteTable_CountsAdvance(LONG narrowCount, LONG wideCount) {
    const LONG narrow = ClampCount(narrowCount);
    const LONG wide = ClampCount(wideCount);
    // For narrow 2 and wide 6 this gives sources {6, 6, 6, 2} and destinations {2, 0, 2, 0};
    // groups 1 and 3 can never be the target of a cable.
    return RouteJackCounts{{wide, wide, wide, narrow}, {narrow, 0, narrow, 0}};
}

RouteJackCounts RouteTable_CountsClassic(LONG n) {
    const LONG count = ClampCount(n);
    return RouteJackCounts{{count, count, count, count}, {count, count, count, count}};
}

BOOL RouteTable_JackExists(const RouteJackCounts& counts, LONG group, LONG side, LONG index) {
    // The group is tested before it indexes the count arrays.
    if (!GroupInRange(group) || index < 0) {
        return FALSE;
    }
    if (side == ROUTE_SIDE_SOURCE) {
        // The second test bounds the index by the table itself, whatever the counts say.
        return index < counts.Sources[group] && index < ROUTE_CHANNELS;
    }
    if (side == ROUTE_SIDE_DESTINATION) {
        return index < counts.Destinations[group] && index < ROUTE_CHANNELS;
    }
    return FALSE;
}

BOOL RouteTable_HasCable(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG index) {
    // This must come first, as it is what keeps the table access below in range.
    if (!SourceExists(counts, group, index)) {
        return FALSE;
    }
    const CTL_ROUTE_ENTRY& record = tables[group][index];
    return record.Connected != 0 && record.PeerSide == ROUTE_SIDE_DESTINATION &&
           DestinationExists(counts, record.PeerGroup, record.PeerIndex);
}

// Works in two passes, because a destination's FanIn can only be judged once every source has been
// looked at. If sources [0][1] and [2][3] both end at destination [0][0] and its stored FanIn is
// 1, the count becomes 2 and the result is TRUE.
BOOL RouteTable_Normalise(const RouteTables tables, const RouteJackCounts& counts) {
    BOOL changed = FALSE;
    LONG fanIn[ROUTE_GROUPS][ROUTE_CHANNELS] = {};
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
            CTL_ROUTE_ENTRY& record = tables[g][k];
            // Peer fields left in an unconnected record are neither cleared nor reported as a
            // change.
            if (record.Connected == 0) {
                continue;
            }
            if (RouteTable_HasCable(tables, counts, g, k)) {
                // RouteTable_HasCable has just confirmed the peer group and index, so they are
                // valid indices into fanIn.
                ++fanIn[record.PeerGroup][record.PeerIndex];
            } else {
                ClearCable(record);
                changed = TRUE;
            }
        }
    }
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
            if (tables[g][k].FanIn != fanIn[g][k]) {
                tables[g][k].FanIn = fanIn[g][k];
                changed = TRUE;
            }
        }
    }
    return changed;
}

// Several cables may share a destination; the lowest group, then the lowest index, wins. The
// outputs are written only on success. A side other than the destination side finds nothing, since
// RouteTable_HasCable accepts no such peer.
BOOL RouteTable_FindCableTo(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG side,
                            LONG index, LONG* sourceGroup, LONG* sourceIndex) {
    for (LONG t = 0; t < ROUTE_GROUPS; ++t) {
        for (LONG e = 0; e < ROUTE_CHANNELS; ++e) {
            const CTL_ROUTE_ENTRY& record = tables[t][e];
            if (RouteTable_HasCable(tables, counts, t, e) && record.PeerGroup == group &&
                record.PeerSide == side && record.PeerIndex == index) {
                *sourceGroup = t;
                *sourceIndex = e;
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL RouteTable_Connect(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG side,
                        LONG index, LONG sourceGroup, LONG sourceIndex) {
    // Both ends are checked before the first write, so a refused connection also keeps the
    // source's old cable.
    if (side != ROUTE_SIDE_DESTINATION || !DestinationExists(counts, group, index) ||
        !SourceExists(counts, sourceGroup, sourceIndex)) {
        return FALSE;
    }
    if (tables[sourceGroup][sourceIndex].Connected != 0) {
        // A source holds one cable: the old one goes (its destination's count with it), and
        // a record that named no existing jack is simply overwritten.
        if (!RouteTable_Disconnect(tables, counts, sourceGroup, sourceIndex)) {
            ClearCable(tables[sourceGroup][sourceIndex]);
        }
    }
    CTL_ROUTE_ENTRY& source = tables[sourceGroup][sourceIndex];
    source.Connected = 1;
    source.PeerGroup = group;
    source.PeerSide = ROUTE_SIDE_DESTINATION;
    source.PeerIndex = index;
    // The count belongs to the destination's record. When a source is linked to the destination of
    // the same group and index, that is the very record written above, but the fields do not
    // overlap.
    tables[group][index].FanIn += 1;
    return TRUE;
}

BOOL RouteTable_Disconnect(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG index) {
    if (!RouteTable_HasCable(tables, counts, group, index)) {
        return FALSE;
    }
    CTL_ROUTE_ENTRY& source = tables[group][index];
    // The peer fields locate the destination, so ClearCable has to wait until its count has been
    // lowered.
    CTL_ROUTE_ENTRY& destination = tables[source.PeerGroup][source.PeerIndex];
    destination.FanIn -= 1;
    // A stored count that was already too low, such as 0 with a cable present, stays at 0.
    if (destination.FanIn < 0) {
        destination.FanIn = 0;
    }
    ClearCable(source);
    return TRUE;
}

BOOL RouteTable_DisconnectTo(const RouteTables tables, const RouteJackCounts& counts, LONG group, LONG side,
                             LONG index) {
    LONG sourceGroup = 0;
    LONG sourceIndex = 0;
    if (!RouteTable_FindCableTo(tables, counts, group, side, index, &sourceGroup, &sourceIndex)) {
        return FALSE;
    }
    // One cable goes per call: a destination with three cables needs three calls to be free.
    return RouteTable_Disconnect(tables, counts, sourceGroup, sourceIndex);
}

// Takes no jack counts, so records without a visible jack are reset as well.
void RouteTable_Reset(const RouteTables tables) {
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        for (LONG k = 0; k < ROUTE_CHANNELS; ++k) {
            CTL_ROUTE_ENTRY& record = tables[g][k];
            record.Connected = 0;
            record.FanIn = 0;
            record.PeerGroup = 0;
            record.PeerSide = 0;
            record.PeerIndex = 0;
            record.RowToggle = 0;
            record.ResetMark = -1;
        }
    }
}

LONG RouteTable_FlipRowToggle(const RouteTables tables, LONG group) {
    if (group < 0 || group > 2) {
        return 0;
    }
    CTL_ROUTE_ENTRY& first = tables[group][0];
    // Any value other than 0 flips to 0, so a stored 5 becomes 0 and not 1.
    first.RowToggle = first.RowToggle == 0 ? 1 : 0;
    return first.RowToggle;
}
