// Drawing of the patch-cable editor: the cable pens, the jacks, the sagging Bezier cables drawn
// as shaded tubes, the cable being dragged, and the double-buffered paint of the window.
#include "route_matrix.h"
#include "window_support.h"

namespace {

// Family f, shade j: channel value 80 j, width 10 - 3 j.
COLORREF PenColour(int family, int shade) {
    // Shades 0 to 3 give 0, 80, 160 and 240, so the product fits a BYTE, and shade 0 is black in
    // every family: the dark rim of the tube.
    const BYTE v = static_cast<BYTE>(80 * shade);
    switch (family) {
    case 0:
        return RGB(v, 0, 0); // MME sources
    case 1:
        return RGB(0, v, 0); // WDM
    case 2:
        return RGB(0, v, v); // ASIO
    case 3:
        return RGB(v, 0, v); // INPUT
    default:
        return RGB(v, v, 0); // the cable being dragged
    }
}

// Four points of a cable between a and b: from the upper end, both control points 20 pixels
// below the lower end, so the cable sags.
void CablePoints(POINT a, POINT b, POINT* points) {
    // Window y grows downwards, so the end with the smaller y is the upper one. For a = (10, 50)
    // and b = (200, 120) the control points are (10, 140) and (200, 140). Ends at equal height
    // take the other branch and still sag.
    if (a.y < b.y) {
        points[0] = a;
        points[1] = POINT{a.x, b.y + 20};
        points[2] = POINT{b.x, b.y + 20};
        points[3] = b;
    } else {
        points[0] = b;
        points[1] = POINT{b.x, a.y + 20};
        points[2] = POINT{a.x, a.y + 20};
        points[3] = a;
    }
}

} // namespace

void CRouteMatrix::CreatePens() {
    for (int f = 0; f < ROUTE_PEN_FAMILIES; ++f) {
        for (int j = 0; j < ROUTE_PEN_SHADES; ++j) {
            LOGBRUSH& brush = Brushes[f][j];
            brush.lbStyle = BS_SOLID;
            brush.lbColor = PenColour(f, j);
            brush.lbHatch = 0;
            // The widths come out as 10, 7, 4 and 1. The pen is geometric because the round caps
            // and bevel joins apply only to geometric pens. A failed creation leaves NULL in the
            // slot, which DeletePens skips.
            Pens[f][j] = ExtCreatePen(PS_GEOMETRIC | PS_JOIN_BEVEL | PS_SOLID | PS_ENDCAP_ROUND, 10 - 3 * j,
                                      &brush, 0, nullptr);
        }
    }
}

void CRouteMatrix::DeletePens() {
    for (int f = 0; f < ROUTE_PEN_FAMILIES; ++f) {
        for (int j = 0; j < ROUTE_PEN_SHADES; ++j) {
            if (Pens[f][j] != nullptr) {
                DeleteObject(Pens[f][j]);
                // Clearing the slot makes a second call harmless.
                Pens[f][j] = nullptr;
            }
        }
    }
}

// Draws into Target, which RouteMatrix_DrawJacks sets beforehand. A side or index the group does
// not have leaves rect NULL and nothing is drawn.
void CRouteGroup::RouteGroup_DrawJack(LONG side, LONG index) {
    const RECT* rect = nullptr;
    int lit = 0;
    if (side == ROUTE_SIDE_SOURCE && index >= 0 && index < SourceCount) {
        rect = &SourceRects[index];
        lit = SourceLit[index];
    } else if (side == ROUTE_SIDE_DESTINATION && index >= 0 && index < DestinationCount) {
        rect = &DestinationRects[index];
        lit = DestinationLit[index];
    }
    if (rect != nullptr) {
        BlitPicture(Target, rect->left + Layout->PictureX, rect->top + Layout->PictureY, 10, 10,
                    lit ? Highlighted : Normal);
    }
}

void CRouteGroup::RouteGroup_DrawJacks() {
    for (LONG k = 0; k < SourceCount; ++k) {
        RouteGroup_DrawJack(ROUTE_SIDE_SOURCE, k);
    }
    for (LONG k = 0; k < DestinationCount; ++k) {
        RouteGroup_DrawJack(ROUTE_SIDE_DESTINATION, k);
    }
}

void CRouteMatrix::RouteMatrix_DrawJacks(HDC dc) {
    for (CRouteGroup* group : Groups) {
        // A group that could not be built is NULL here.
        if (group != nullptr) {
            group->Target = dc;
            group->RouteGroup_DrawJacks();
        }
    }
}

// Walks the sources only, because a cable is stored in its source's record. Several cables may end
// at one destination, and each is drawn on its own, later ones over earlier ones.
void CRouteMatrix::RouteMatrix_DrawCables(HDC dc) {
    for (LONG t = 0; t < ROUTE_GROUPS; ++t) {
        for (LONG e = 0; e < Counts.Sources[t]; ++e) {
            // This also checks the peer fields, so the second JackCentre call below is given only
            // a jack of the layout.
            if (!RouteTable_HasCable(Tables, Counts, t, e)) {
                continue;
            }
            const CTL_ROUTE_ENTRY& record = Tables[t][e];
            const POINT source = RouteMatrix_JackCentre({t, ROUTE_SIDE_SOURCE, e});
            const POINT destination =
                RouteMatrix_JackCentre({record.PeerGroup, record.PeerSide, record.PeerIndex});
            POINT points[4];
            CablePoints(source, destination, points);
            // The order matters: the widest, darkest stroke goes first and each narrower, brighter
            // one lands on top of it. Reversed, the black stroke of width 10 would cover the
            // others.
            for (int j = 0; j < ROUTE_PEN_SHADES; ++j) {
                HGDIOBJ old = SelectObject(dc, Pens[t][j]);
                PolyBezier(dc, points, 4);
                // The pen is deselected after each stroke, since GDI cannot delete a pen that is
                // still selected into a context.
                SelectObject(dc, old);
            }
        }
    }
}

void CRouteMatrix::RouteMatrix_DrawDragCable(HDC dc) {
    for (int j = 0; j < ROUTE_PEN_SHADES; ++j) {
        HGDIOBJ old = SelectObject(dc, Pens[ROUTE_PEN_DRAG][j]);
        PolyBezier(dc, DragPoints, 4);
        SelectObject(dc, old);
    }
}

BOOL CRouteMatrix::RouteMatrix_Paint(HDC dc, const RECT* client, HBITMAP background, const HWND* toggles,
                                     int toggleCount) {
    // The table is read afresh at every paint; what cannot be drawn cannot be routed either.
    const BOOL repaired = RouteMatrix_Validate();
    {
        // The client rectangle starts at (0, 0), so right and bottom serve as width and height.
        // The enclosing block frees the frame's bitmap before the toggles are updated.
        MemoryFrame frame(dc, client->right, client->bottom);
        if (frame.Dc() != nullptr) {
            // Back to front: the background fills the frame, the cables cross over the jacks, and
            // the dragged cable lies on top of all.
            BlitPicture(frame.Dc(), 0, 0, client->right, client->bottom, background);
            RouteMatrix_DrawJacks(frame.Dc());
            RouteMatrix_DrawCables(frame.Dc());
            if (Moved || Dragging) {
                RouteMatrix_DrawDragCable(frame.Dc());
            }
            frame.CopyTo(dc);
        }
    }
    // The toggle state of a group is kept in its record 0, and only groups 0 to 2 have one. This
    // runs even when no frame could be made.
    for (int g = 0; g < toggleCount && g < 3; ++g) {
        if (toggles[g] != nullptr) {
            SendMessageW(toggles[g], BM_SETCHECK, Tables[g][0].RowToggle == 1 ? 1 : 0, 0);
        }
    }
    return repaired;
}
