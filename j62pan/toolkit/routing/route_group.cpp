// CRouteGroup: one client slot's column of jacks: the jack rectangles and points, the hit test
// and the highlight flags. Drawing of the jacks is in route_paint.cpp.
#include <new>
#include <string.h>

#include "route_matrix.h"

// The live window: 23 x 12 jacks at a pitch of 23, destinations 39 to the right, the picture at
// (8, 4) of the rectangle, the jack point one pixel below and right of the centre.
const RouteLayout RouteLayoutAdvance = {
    {48, 135, 183, 0}, 0, 23, 12, 23, 0, 0, 39, 8, 4, 1, FALSE,
};

// The older variant: 17 x 17 jacks from 15 below the origin, 6 more after every 8th jack, the
// picture at (3, 2), the jack point at the centre; it keeps its group labels.
const RouteLayout RouteLayoutClassic = {
    {87, 174, 261, 39}, 15, 17, 17, 23, 8, 6, 39, 3, 2, 0, TRUE,
};

CRouteGroup::CRouteGroup()
    : Window(nullptr), Highlighted(nullptr), Normal(nullptr), Target(nullptr), SourceCount(0),
      DestinationCount(0), Larger(0), SourceRects(nullptr), DestinationRects(nullptr), Bounds{},
      SourceLit(nullptr), DestinationLit(nullptr), Layout(nullptr), Label{} {}

CRouteGroup::~CRouteGroup() {
    RouteGroup_Destroy();
}

BOOL CRouteGroup::RouteGroup_Init(HWND window, LONG sourceCount, LONG destinationCount, LONG x, LONG y,
                                  const WCHAR* label, HBITMAP highlighted, HBITMAP normal,
                                  const RouteLayout* layout) {
    Window = window;
    Highlighted = highlighted;
    Normal = normal;
    Layout = layout;
    SourceCount = sourceCount < 0 ? 0 : (sourceCount > ROUTE_CHANNELS ? ROUTE_CHANNELS : sourceCount);
    DestinationCount =
        destinationCount < 0 ? 0 : (destinationCount > ROUTE_CHANNELS ? ROUTE_CHANNELS : destinationCount);
    Larger = SourceCount > DestinationCount ? SourceCount : DestinationCount;
    if (layout->KeepLabel && label != nullptr) {
        size_t i = 0;
        for (; i + 1 < sizeof(Label) / sizeof(Label[0]) && label[i] != 0; ++i) {
            Label[i] = label[i];
        }
        Label[i] = 0;
    }

    // Each array holds at least one element, so a side without jacks still has an allocation.
    SourceRects = new (std::nothrow) RECT[SourceCount + 1];
    DestinationRects = new (std::nothrow) RECT[DestinationCount + 1];
    SourceLit = new (std::nothrow) int[SourceCount + 1];
    DestinationLit = new (std::nothrow) int[DestinationCount + 1];
    if (SourceRects == nullptr || DestinationRects == nullptr || SourceLit == nullptr ||
        DestinationLit == nullptr) {
        RouteGroup_Destroy();
        return FALSE;
    }
    memset(SourceLit, 0, sizeof(int) * (SourceCount + 1));
    memset(DestinationLit, 0, sizeof(int) * (DestinationCount + 1));

    Bounds = {x, y, x, y};
    for (LONG k = 0; k < Larger; ++k) {
        LONG top = y + layout->JackTop + layout->Pitch * k;
        if (layout->GapEvery > 0) {
            top += layout->GapExtra * (k / layout->GapEvery);
        }
        const LONG bottom = top + layout->JackHeight;
        if (k < SourceCount) {
            SourceRects[k] = {x, top, x + layout->JackWidth, bottom};
        }
        if (k < DestinationCount) {
            const LONG left = x + layout->DestinationLeft;
            DestinationRects[k] = {left, top, left + layout->JackWidth, bottom};
        }
    }
    for (LONG k = 0; k < SourceCount; ++k) {
        Bounds.right = SourceRects[k].right > Bounds.right ? SourceRects[k].right : Bounds.right;
        Bounds.bottom = SourceRects[k].bottom > Bounds.bottom ? SourceRects[k].bottom : Bounds.bottom;
    }
    for (LONG k = 0; k < DestinationCount; ++k) {
        Bounds.right = DestinationRects[k].right > Bounds.right ? DestinationRects[k].right : Bounds.right;
        Bounds.bottom =
            DestinationRects[k].bottom > Bounds.bottom ? DestinationRects[k].bottom : Bounds.bottom;
    }
    return TRUE;
}

void CRouteGroup::RouteGroup_Destroy() {
    delete[] SourceRects;
    delete[] DestinationRects;
    delete[] SourceLit;
    delete[] DestinationLit;
    SourceRects = nullptr;
    DestinationRects = nullptr;
    SourceLit = nullptr;
    DestinationLit = nullptr;
}

namespace {

// PtInRect's rule: left and top edges inside, right and bottom edges outside.
BOOL Inside(const RECT& rect, LONG x, LONG y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

} // namespace

BOOL CRouteGroup::RouteGroup_Contains(LONG x, LONG y) const {
    return Inside(Bounds, x, y);
}

BOOL CRouteGroup::RouteGroup_HitTest(LONG x, LONG y, LONG* side, LONG* index) const {
    if (SourceRects == nullptr) {
        return FALSE;
    }
    for (LONG k = 0; k < SourceCount; ++k) {
        if (Inside(SourceRects[k], x, y)) {
            *side = ROUTE_SIDE_SOURCE;
            *index = k;
            return TRUE;
        }
    }
    for (LONG k = 0; k < DestinationCount; ++k) {
        if (Inside(DestinationRects[k], x, y)) {
            *side = ROUTE_SIDE_DESTINATION;
            *index = k;
            return TRUE;
        }
    }
    return FALSE;
}

POINT CRouteGroup::RouteGroup_JackCentre(LONG side, LONG index) const {
    const RECT* rect = nullptr;
    if (side == ROUTE_SIDE_SOURCE && index >= 0 && index < SourceCount) {
        rect = &SourceRects[index];
    } else if (side == ROUTE_SIDE_DESTINATION && index >= 0 && index < DestinationCount) {
        rect = &DestinationRects[index];
    }
    if (rect == nullptr) {
        return POINT{Bounds.left, Bounds.top};
    }
    return POINT{(rect->left + rect->right) / 2 + Layout->PointBias,
                 (rect->top + rect->bottom) / 2 + Layout->PointBias};
}

int* CRouteGroup::RouteGroup_Lit(LONG side, LONG index) {
    if (side == ROUTE_SIDE_SOURCE && index >= 0 && index < SourceCount && SourceLit != nullptr) {
        return &SourceLit[index];
    }
    if (side == ROUTE_SIDE_DESTINATION && index >= 0 && index < DestinationCount &&
        DestinationLit != nullptr) {
        return &DestinationLit[index];
    }
    return nullptr;
}

void CRouteGroup::RouteGroup_ClearHighlights() {
    if (SourceLit == nullptr || DestinationLit == nullptr) {
        return;
    }
    for (LONG k = 0; k < SourceCount; ++k) {
        SourceLit[k] = 0;
    }
    for (LONG k = 0; k < DestinationCount; ++k) {
        DestinationLit[k] = 0;
    }
}
