// The patch-cable editor's model: CRouteMatrix with its four CRouteGroup columns of jacks, the
// drag state machine of the mouse, and the drawing of jacks and cables. The routing table it
// edits belongs to the caller (the mixer panel's settings copy); the matrix keeps pointers to it.
#pragma once
#include <windows.h>

#include "route_table.h"

// Where one window variant puts its groups and jacks.
struct RouteLayout {
    LONG GroupOffset[ROUTE_GROUPS]; // left x of group g, from the matrix origin x
    LONG JackTop;                   // first jack's top, from the matrix origin y
    LONG JackWidth;
    LONG JackHeight;
    LONG Pitch;           // distance from one jack's top to the next one's
    LONG GapEvery;        // after every GapEvery jacks ...
    LONG GapExtra;        // ... the next one is this much lower
    LONG DestinationLeft; // destination column's left, from the group's left
    LONG PictureX;        // jack picture's top left, from the jack rectangle's
    LONG PictureY;
    LONG PointBias; // added to the rectangle's centre for the jack point
    BOOL KeepLabel; // the group keeps a copy of its label
};

// The live window's layout and the older variant's.
extern const RouteLayout RouteLayoutAdvance;
extern const RouteLayout RouteLayoutClassic;

struct RouteJack {
    LONG Group;
    LONG Side;
    LONG Index;
};

class CRouteGroup {
  public:
    HWND Window;
    HBITMAP Highlighted;
    HBITMAP Normal;
    HDC Target; // drawing target, set before each drawing pass
    LONG SourceCount;
    LONG DestinationCount;
    LONG Larger;
    RECT* SourceRects;
    RECT* DestinationRects;
    RECT Bounds;
    int* SourceLit;
    int* DestinationLit;
    const RouteLayout* Layout;
    WCHAR Label[6]; // kept by the older variant only

    CRouteGroup();
    ~CRouteGroup();

    BOOL RouteGroup_Init(HWND window, LONG sourceCount, LONG destinationCount, LONG x, LONG y,
                         const WCHAR* label, HBITMAP highlighted, HBITMAP normal, const RouteLayout* layout);
    void RouteGroup_Destroy();
    // The jack of this group under (x, y): sources first, index ascending, then destinations.
    BOOL RouteGroup_HitTest(LONG x, LONG y, LONG* side, LONG* index) const;
    POINT RouteGroup_JackCentre(LONG side, LONG index) const;
    void RouteGroup_ClearHighlights();
    // The highlight flag of a jack; NULL for a jack the group does not have.
    int* RouteGroup_Lit(LONG side, LONG index);
    BOOL RouteGroup_Contains(LONG x, LONG y) const;
    void RouteGroup_DrawJacks();
    void RouteGroup_DrawJack(LONG side, LONG index);
};

#define ROUTE_PEN_FAMILIES 5
#define ROUTE_PEN_SHADES 4
#define ROUTE_PEN_DRAG 4 // the family of the cable being dragged

class CRouteMatrix {
  public:
    CRouteGroup* Groups[ROUTE_GROUPS];
    RouteJack Hover;      // the jack last tracked under the pointer during a drag
    RouteJack DragSource; // the fixed end of the cable being dragged
    LONG NarrowCount;
    LONG WideCount;
    LONG RecordsPerTable;
    HWND Window;
    POINT DragPoints[4];
    LONG AnchorX;
    LONG AnchorY;
    HPEN Pens[ROUTE_PEN_FAMILIES][ROUTE_PEN_SHADES];
    LOGBRUSH Brushes[ROUTE_PEN_FAMILIES][ROUTE_PEN_SHADES];
    RouteTables Tables;
    int Moved;
    int Dragging;
    const RouteLayout* Layout;
    RouteJackCounts Counts;
    RECT BandRect; // what the rubber band invalidates; empty: the client area below BandRect.top

    // The live window: groups MME, WDM and ASIO with wide-count sources, MME and ASIO with
    // narrow-count destinations, INPUT with narrow-count sources. tableBase is Routes[0].
    CRouteMatrix(HWND window, LONG narrowCount, LONG wideCount, LONG originX, LONG originY,
                 HBITMAP highlighted, HBITMAP normal, CTL_ROUTE_ENTRY* tableBase);
    // The older variant: n jacks on both sides of every group.
    CRouteMatrix(HWND window, LONG n, LONG originX, LONG originY, HBITMAP highlighted, HBITMAP normal,
                 CTL_ROUTE_ENTRY* tableBase);
    ~CRouteMatrix();

    // FALSE when a group could not be built; the window then runs without a model.
    BOOL RouteMatrix_IsComplete() const;
    void RouteMatrix_Destroy();

    // The table checked against the jacks (RouteTable_Normalise); TRUE when it was repaired.
    BOOL RouteMatrix_Validate();
    BOOL RouteMatrix_FindCableTo(LONG group, LONG side, LONG index, LONG* sourceGroup, LONG* sourceIndex);
    BOOL RouteMatrix_Connect(LONG group, LONG side, LONG index, LONG sourceGroup, LONG sourceIndex);
    BOOL RouteMatrix_Disconnect(LONG sourceGroup, LONG sourceIndex);
    BOOL RouteMatrix_DisconnectSide1(LONG group, LONG side, LONG index);
    void RouteMatrix_Reset();
    LONG RouteMatrix_FlipRowToggle(LONG group);

    // The hit rule over all groups.
    BOOL RouteMatrix_HitTest(LONG x, LONG y, RouteJack* jack) const;
    POINT RouteMatrix_JackCentre(const RouteJack& jack) const;

    void RouteMatrix_OnLButtonDown(LONG x, LONG y);
    void RouteMatrix_OnDragMove(LONG x, LONG y);
    void RouteMatrix_OnLButtonUp(LONG x, LONG y);
    void RouteMatrix_TrackHover(LONG x, LONG y);
    void RouteMatrix_ClearDragCable();

    // Paints the window; the row toggles (count of them) are set from the table. Returns TRUE
    // when the table had to be repaired before it could be drawn.
    BOOL RouteMatrix_Paint(HDC dc, const RECT* client, HBITMAP background, const HWND* toggles,
                           int toggleCount);
    void RouteMatrix_DrawJacks(HDC dc);
    void RouteMatrix_DrawCables(HDC dc);
    void RouteMatrix_DrawDragCable(HDC dc);

  private:
    void Build(LONG originX, LONG originY, HBITMAP highlighted, HBITMAP normal, CTL_ROUTE_ENTRY* tableBase);
    void CreatePens();
    void DeletePens();
    void SetLit(const RouteJack& jack, int lit);
    void Invalidate(const RECT* rect);
};
