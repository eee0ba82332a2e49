// CRouteMatrix: the four groups, the table operations as the editor applies them, and the drag
// state machine of press, move and release. Every record is checked before it is followed (the
// table may come from the driver, the registry or anywhere), so a bad record shows and acts as
// no cable and nothing is written outside the table.
#include <new>

#include "route_matrix.h"

namespace {

const WCHAR* const kGroupLabels[ROUTE_GROUPS] = {_CRT_WIDE("MME  "), _CRT_WIDE("WDM  "), _CRT_WIDE("ASIO "),
                                                 _CRT_WIDE("INPUT")};

} // namespace

CRouteMatrix::CRouteMatrix(HWND window, LONG narrowCount, LONG wideCount, LONG originX, LONG originY,
                           HBITMAP highlighted, HBITMAP normal, CTL_ROUTE_ENTRY* tableBase)
    : Layout(&RouteLayoutAdvance) {
    Window = window;
    NarrowCount = narrowCount;
    WideCount = wideCount;
    Counts = RouteTable_CountsAdvance(narrowCount, wideCount);
    BandRect = {40, 40, 310, 450};
    Build(originX, originY, highlighted, normal, tableBase);
}

CRouteMatrix::CRouteMatrix(HWND window, LONG n, LONG originX, LONG originY, HBITMAP highlighted,
                           HBITMAP normal, CTL_ROUTE_ENTRY* tableBase)
    : Layout(&RouteLayoutClassic) {
    Window = window;
    NarrowCount = n;
    WideCount = n;
    // The tables keep the Routes layout of six records a group, whatever n is, so a larger n
    // never reaches past the table.
    Counts = RouteTable_CountsClassic(n);
    BandRect = {0, 66, 0, 0};
    Build(originX, originY, highlighted, normal, tableBase);
}

void CRouteMatrix::Build(LONG originX, LONG originY, HBITMAP highlighted, HBITMAP normal,
                         CTL_ROUTE_ENTRY* tableBase) {
    RecordsPerTable = NarrowCount > WideCount ? NarrowCount : WideCount;
    Hover = {0, 0, 0};
    DragSource = {0, 0, 0};
    AnchorX = 0;
    AnchorY = 0;
    RouteMatrix_ClearDragCable();
    CreatePens();
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        Tables[g] = tableBase + g * ROUTE_CHANNELS;
    }
    Moved = 0;
    Dragging = 0;
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        Groups[g] = new (std::nothrow) CRouteGroup();
        if (Groups[g] == nullptr) {
            continue;
        }
        if (!Groups[g]->RouteGroup_Init(Window, Counts.Sources[g], Counts.Destinations[g],
                                        originX + Layout->GroupOffset[g], originY, kGroupLabels[g],
                                        highlighted, normal, Layout)) {
            delete Groups[g];
            Groups[g] = nullptr;
        }
    }
}

CRouteMatrix::~CRouteMatrix() {
    RouteMatrix_Destroy();
}

BOOL CRouteMatrix::RouteMatrix_IsComplete() const {
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        if (Groups[g] == nullptr) {
            return FALSE;
        }
    }
    return TRUE;
}

void CRouteMatrix::RouteMatrix_Destroy() {
    DeletePens();
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        if (Groups[g] != nullptr) {
            Groups[g]->RouteGroup_Destroy();
            delete Groups[g];
            Groups[g] = nullptr;
        }
    }
}

BOOL CRouteMatrix::RouteMatrix_Validate() {
    return RouteTable_Normalise(Tables, Counts);
}

BOOL CRouteMatrix::RouteMatrix_FindCableTo(LONG group, LONG side, LONG index, LONG* sourceGroup,
                                           LONG* sourceIndex) {
    return RouteTable_FindCableTo(Tables, Counts, group, side, index, sourceGroup, sourceIndex);
}

BOOL CRouteMatrix::RouteMatrix_Connect(LONG group, LONG side, LONG index, LONG sourceGroup,
                                       LONG sourceIndex) {
    return RouteTable_Connect(Tables, Counts, group, side, index, sourceGroup, sourceIndex);
}

BOOL CRouteMatrix::RouteMatrix_Disconnect(LONG sourceGroup, LONG sourceIndex) {
    return RouteTable_Disconnect(Tables, Counts, sourceGroup, sourceIndex);
}

BOOL CRouteMatrix::RouteMatrix_DisconnectSide1(LONG group, LONG side, LONG index) {
    return RouteTable_DisconnectTo(Tables, Counts, group, side, index);
}

void CRouteMatrix::RouteMatrix_Reset() {
    RouteTable_Reset(Tables);
}

LONG CRouteMatrix::RouteMatrix_FlipRowToggle(LONG group) {
    return RouteTable_FlipRowToggle(Tables, group);
}

BOOL CRouteMatrix::RouteMatrix_HitTest(LONG x, LONG y, RouteJack* jack) const {
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        const CRouteGroup* group = Groups[g];
        if (group == nullptr || !group->RouteGroup_Contains(x, y)) {
            continue;
        }
        if (group->RouteGroup_HitTest(x, y, &jack->Side, &jack->Index)) {
            jack->Group = g;
            return TRUE;
        }
    }
    return FALSE;
}

POINT CRouteMatrix::RouteMatrix_JackCentre(const RouteJack& jack) const {
    if (jack.Group < 0 || jack.Group >= ROUTE_GROUPS || Groups[jack.Group] == nullptr) {
        return POINT{0, 0};
    }
    return Groups[jack.Group]->RouteGroup_JackCentre(jack.Side, jack.Index);
}

void CRouteMatrix::SetLit(const RouteJack& jack, int lit) {
    if (jack.Group < 0 || jack.Group >= ROUTE_GROUPS || Groups[jack.Group] == nullptr) {
        return;
    }
    int* flag = Groups[jack.Group]->RouteGroup_Lit(jack.Side, jack.Index);
    if (flag != nullptr) {
        *flag = lit;
    }
}

void CRouteMatrix::RouteMatrix_ClearDragCable() {
    for (POINT& point : DragPoints) {
        point = POINT{0, 0};
    }
}

void CRouteMatrix::RouteMatrix_OnLButtonDown(LONG x, LONG y) {
    RouteJack jack;
    if (!RouteMatrix_HitTest(x, y, &jack)) {
        return;
    }
    RouteMatrix_Validate();
    LONG sourceGroup = 0;
    LONG sourceIndex = 0;
    if (jack.Side == ROUTE_SIDE_SOURCE && RouteTable_HasCable(Tables, Counts, jack.Group, jack.Index)) {
        // The cable is lifted by its source end: its destination stays fixed.
        const CTL_ROUTE_ENTRY& record = Tables[jack.Group][jack.Index];
        DragSource = {record.PeerGroup, ROUTE_SIDE_DESTINATION, record.PeerIndex};
        Hover = DragSource;
        const POINT anchor = RouteMatrix_JackCentre(DragSource);
        AnchorX = anchor.x;
        AnchorY = anchor.y;
        RouteMatrix_Disconnect(jack.Group, jack.Index);
    } else if (jack.Side == ROUTE_SIDE_DESTINATION &&
               RouteMatrix_FindCableTo(jack.Group, ROUTE_SIDE_DESTINATION, jack.Index, &sourceGroup,
                                       &sourceIndex)) {
        // Lifted by its destination end: the first cable by table order, its source fixed.
        RouteMatrix_DisconnectSide1(jack.Group, ROUTE_SIDE_DESTINATION, jack.Index);
        DragSource = {sourceGroup, ROUTE_SIDE_SOURCE, sourceIndex};
        Hover = DragSource;
        const POINT anchor = RouteMatrix_JackCentre(DragSource);
        AnchorX = anchor.x;
        AnchorY = anchor.y;
    } else {
        DragSource = jack;
        Hover = jack;
        AnchorX = x;
        AnchorY = y;
        RouteMatrix_ClearDragCable();
    }
    SetLit(jack, 1);
    Dragging = 1;
    Moved = 0;
    RouteMatrix_OnDragMove(x, y);
    Invalidate(nullptr);
}

void CRouteMatrix::RouteMatrix_TrackHover(LONG x, LONG y) {
    if (!Dragging) {
        return;
    }
    Moved = 1;
    for (LONG g = 0; g < ROUTE_GROUPS; ++g) {
        const CRouteGroup* group = Groups[g];
        if (group == nullptr || !group->RouteGroup_Contains(x, y)) {
            continue;
        }
        LONG side = 0;
        LONG index = 0;
        if (!group->RouteGroup_HitTest(x, y, &side, &index)) {
            continue;
        }
        // The group is not compared: a jack with the hover's side and index keeps the hover.
        if (side == Hover.Side && index == Hover.Index) {
            return;
        }
        if (!(Hover.Side == DragSource.Side && Hover.Index == DragSource.Index)) {
            SetLit(Hover, 0);
        }
        Hover = {g, side, index};
        if (side != DragSource.Side) {
            SetLit(Hover, 1);
        }
    }
}

void CRouteMatrix::RouteMatrix_OnDragMove(LONG x, LONG y) {
    if (!Dragging) {
        return;
    }
    RouteMatrix_TrackHover(x, y);
    if (AnchorY < y) {
        DragPoints[0] = {AnchorX, AnchorY};
        DragPoints[1] = {AnchorX, y + 20};
        DragPoints[2] = {x, y + 20};
        DragPoints[3] = {x, y};
    } else {
        DragPoints[0] = {x, y};
        DragPoints[1] = {x, AnchorY + 20};
        DragPoints[2] = {AnchorX, AnchorY + 20};
        DragPoints[3] = {AnchorX, AnchorY};
    }
    if (BandRect.right > BandRect.left) {
        Invalidate(&BandRect);
    } else {
        RECT band = {0, BandRect.top, 0, 0};
        if (Window != nullptr && GetClientRect(Window, &band)) {
            band.top = BandRect.top;
            Invalidate(&band);
        }
    }
}

void CRouteMatrix::RouteMatrix_OnLButtonUp(LONG x, LONG y) {
    // The owner sends the table after every release: whatever was written into it since the
    // press (no paint need have run) is checked first, on a jack or not.
    RouteMatrix_Validate();
    RouteJack jack;
    if (RouteMatrix_HitTest(x, y, &jack)) {
        if (!Moved) {
            // No drag: the press hit no jack. A release on a jack takes its cable away.
            if (jack.Side == ROUTE_SIDE_DESTINATION) {
                RouteMatrix_DisconnectSide1(jack.Group, ROUTE_SIDE_DESTINATION, jack.Index);
            } else if (RouteTable_HasCable(Tables, Counts, jack.Group, jack.Index)) {
                RouteMatrix_Disconnect(jack.Group, jack.Index);
            }
        } else {
            if (jack.Side != DragSource.Side) {
                if (jack.Side == ROUTE_SIDE_SOURCE) {
                    // A drop on a source: its old cable goes, the new one ends at the fixed end.
                    RouteMatrix_Disconnect(jack.Group, jack.Index);
                    RouteMatrix_Connect(DragSource.Group, ROUTE_SIDE_DESTINATION, DragSource.Index,
                                        jack.Group, jack.Index);
                } else {
                    RouteMatrix_Connect(jack.Group, ROUTE_SIDE_DESTINATION, jack.Index, DragSource.Group,
                                        DragSource.Index);
                }
            }
            SetLit(DragSource, 0);
        }
        SetLit(jack, 0);
    }
    Invalidate(nullptr);
    Moved = 0;
    Dragging = 0;
    RouteMatrix_ClearDragCable();
    for (CRouteGroup* group : Groups) {
        if (group != nullptr) {
            group->RouteGroup_ClearHighlights();
        }
    }
}

void CRouteMatrix::Invalidate(const RECT* rect) {
    if (Window != nullptr) {
        InvalidateRect(Window, rect, TRUE);
    }
}
