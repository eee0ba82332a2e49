// Lines, curves and shapes with the DC's pen and brush: cosmetic pens (one pixel, Bresenham,
// the last point left out, dash styles continuing along a polyline, gaps in the background
// colour when the background mode is opaque, PS_ALTERNATE), geometric pens (wide strokes with
// round, square or flat ends), the binary raster operation, Béziers flattened into polylines,
// Rectangle, Ellipse and Polygon.
#include "gui/gdi_internal.h"

#include <cmath>

namespace winsim::gui::detail {
namespace {

struct PenDraw {
    Target t;
    Pen* pen = nullptr;
    uint32_t colour = 0; // raw
    uint32_t bk = 0;
    bool opaqueGaps = false;
    std::vector<int> dashes; // on, off, on, off ... in pixels; empty: solid
    int dashIndex = 0, dashLeft = 0;
    bool alternate = false;
    long count = 0;

    void Plot(int x, int y, uint32_t v) {
        if (!t.Allows(x, y) || x >= t.surface->width || y >= t.surface->height) return;
        uint32_t mask = t.surface->bits == 1 ? 1u : t.surface->bits == 8 ? 0xFFu : 0xFFFFFFu;
        t.surface->SetRaw(x, y, Rop2(t.dc->state.rop2, v, t.surface->Raw(x, y)) & mask);
    }
    // One pixel of a cosmetic line, with the dash state advancing.
    void Pixel(int x, int y) {
        bool on = true;
        if (alternate) on = (count++ & 1) == 0;
        else if (!dashes.empty()) {
            on = (dashIndex & 1) == 0;
            if (--dashLeft <= 0) {
                dashIndex = (dashIndex + 1) % (int)dashes.size();
                dashLeft = dashes[(size_t)dashIndex];
            }
        }
        if (on) Plot(x, y, colour);
        else if (opaqueGaps) Plot(x, y, bk);
    }
};

bool Cosmetic(const Pen* p) {
    if (p->extended) return (p->style & PS_TYPE_MASK) == PS_COSMETIC;
    return p->width <= 1;
}

bool Prepare(HDC hdc, PenDraw* d) {
    if (!TargetOf(hdc, &d->t)) return false;
    d->pen = CurrentPen(d->t.dc);
    if (!d->pen) return false;
    COLORREF c = d->pen->colour;
    if (d->pen->stock && d->pen == FindGdi(StockObject(DC_PEN))) c = d->t.dc->state.dcPenColour;
    d->colour = ColourToTarget(d->t, c);
    d->bk = ColourToTarget(d->t, d->t.dc->state.bkColour);
    d->opaqueGaps = d->t.dc->state.bkMode == OPAQUE;
    UINT dash = d->pen->style & PS_STYLE_MASK;
    if (Cosmetic(d->pen)) {
        switch (dash) {
        case PS_DASH: d->dashes = {18, 6}; break;
        case PS_DOT: d->dashes = {3, 3}; break;
        case PS_DASHDOT: d->dashes = {9, 6, 3, 6}; break;
        case PS_DASHDOTDOT: d->dashes = {9, 3, 3, 3, 3, 3}; break;
        case PS_ALTERNATE: d->alternate = true; break;
        case PS_USERSTYLE:
            for (DWORD v : d->pen->userStyle) d->dashes.push_back((int)std::max<DWORD>(v, 1));
            break;
        }
        if (!d->dashes.empty()) d->dashLeft = d->dashes[0];
    }
    return true;
}

bool NullPen(const Pen* p) { return (p->style & PS_STYLE_MASK) == PS_NULL; }

// A cosmetic line from a to b (surface coordinates), b itself left out.
void CosmeticLine(PenDraw& d, POINT a, POINT b) {
    // Walk the major axis; the minor one steps when the error passes half a pixel, and on an
    // exact tie only when it runs toward smaller coordinates (as Windows picks its pixels).
    bool xMajor = std::abs(b.x - a.x) >= std::abs(b.y - a.y);
    LONG POINT::*major = xMajor ? &POINT::x : &POINT::y;
    LONG POINT::*minor = xMajor ? &POINT::y : &POINT::x;
    int dMajor = std::abs(b.*major - a.*major), dMinor = std::abs(b.*minor - a.*minor);
    int sMajor = a.*major < b.*major ? 1 : -1, sMinor = a.*minor < b.*minor ? 1 : -1;
    POINT p = a;
    int err = 2 * dMinor - dMajor;
    for (int i = 0; i < dMajor; ++i) {
        d.Pixel(p.x, p.y);
        if (err > 0 || (err == 0 && sMinor < 0)) {
            p.*minor += sMinor;
            err -= 2 * dMajor;
        }
        err += 2 * dMinor;
        p.*major += sMajor;
    }
}

// A wide stroke: every pixel whose centre lies within half the width of a segment of the path
// (with the pen's ends), each drawn once.
void WideStroke(PenDraw& d, const std::vector<POINT>& pts, bool closed) {
    if (pts.size() < 2) return;
    double half = d.pen->width / 2.0;
    UINT cap = d.pen->extended ? (d.pen->style & PS_ENDCAP_MASK) : PS_ENDCAP_ROUND;
    UINT join = d.pen->extended ? (d.pen->style & PS_JOIN_MASK) : PS_JOIN_ROUND;
    LONG minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
    for (const POINT& p : pts) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    int pad = (int)std::ceil(half) + 2;
    int x0 = minX - pad, y0 = minY - pad, w = maxX - minX + 2 * pad + 1, h = maxY - minY + 2 * pad + 1;
    std::vector<uint8_t> mask((size_t)w * h, 0);
    size_t n = pts.size();
    size_t segments = closed ? n : n - 1;
    for (size_t s = 0; s < segments; ++s) {
        POINT a = pts[s], b = pts[(s + 1) % n];
        bool first = !closed && s == 0, last = !closed && s == segments - 1;
        double ax = a.x, ay = a.y, bx = b.x, by = b.y;
        double len = std::hypot(bx - ax, by - ay);
        double ux = len > 0 ? (bx - ax) / len : 1, uy = len > 0 ? (by - ay) / len : 0;
        // The band across the segment is half open toward +x / +y whichever way it runs.
        double nx = -uy, ny = ux;
        if (ny < 0 || (ny == 0 && nx < 0)) {
            nx = -nx;
            ny = -ny;
        }
        // Square ends reach half the width past the ends.
        double extA = (first && cap == PS_ENDCAP_SQUARE) ? half : 0, extB = (last && cap == PS_ENDCAP_SQUARE) ? half : 0;
        bool roundA = first ? cap == PS_ENDCAP_ROUND : join == PS_JOIN_ROUND;
        bool roundB = last ? cap == PS_ENDCAP_ROUND : join == PS_JOIN_ROUND;
        if (!first && join != PS_JOIN_ROUND) extA = 0;
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                // Pixel (x, y) sits at the point (x, y); a band of the width covers [-w/2, w/2).
                double px = x0 + xx, py = y0 + yy;
                double rx = px - ax, ry = py - ay;
                double along = rx * ux + ry * uy, across = rx * nx + ry * ny;
                bool in = along >= -extA && along < len + extB && across >= -half && across < half;
                // A round end or join: the pixels of a pen dot of the width (an even dot is centred
                // on the corner above and left of its point).
                double dot = (half - 0.1) * (half - 0.1), shift = (d.pen->width % 2) ? 0.0 : 0.5;
                if (!in && roundA) in = (rx + shift) * (rx + shift) + (ry + shift) * (ry + shift) < dot;
                if (!in && roundB)
                    in = (px - bx + shift) * (px - bx + shift) + (py - by + shift) * (py - by + shift) < dot;
                if (in) mask[(size_t)yy * w + xx] = 1;
            }
    }
    // Bevel and miter joins fill the outer corner between two segments: a triangle to the two
    // offset corners, or with a miter the quadrilateral to where the offset edges meet.
    if (join != PS_JOIN_ROUND)
        for (size_t v = closed ? 0 : 1; v < (closed ? n : n - 1); ++v) {
            POINT pa = pts[(v + n - 1) % n], pv = pts[v], pb = pts[(v + 1) % n];
            double l1 = std::hypot(pv.x - pa.x, pv.y - pa.y), l2 = std::hypot(pb.x - pv.x, pb.y - pv.y);
            if (l1 <= 0 || l2 <= 0) continue;
            double u1x = (pv.x - pa.x) / l1, u1y = (pv.y - pa.y) / l1, u2x = (pb.x - pv.x) / l2, u2y = (pb.y - pv.y) / l2;
            double turn = u1x * u2y - u1y * u2x;
            if (std::fabs(turn) < 1e-9) continue;
            double side = turn > 0 ? -1 : 1; // the outer side is opposite the turn
            double o1x = pv.x + side * -u1y * half, o1y = pv.y + side * u1x * half;
            double o2x = pv.x + side * -u2y * half, o2y = pv.y + side * u2x * half;
            std::vector<std::pair<double, double>> poly{{(double)pv.x, (double)pv.y}, {o1x, o1y}};
            if (join == PS_JOIN_MITER) {
                double t = ((o2x - o1x) * u2y - (o2y - o1y) * u2x) / (u1x * u2y - u1y * u2x);
                double mx = o1x + u1x * t, my = o1y + u1y * t;
                if (std::hypot(mx - pv.x, my - pv.y) <= 10 * half) poly.push_back({mx, my});
            }
            poly.push_back({o2x, o2y});
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) {
                    double px = x0 + xx, py = y0 + yy;
                    bool inside = true, positive = false, negative = false;
                    for (size_t k = 0; k < poly.size(); ++k) {
                        auto [ex0, ey0] = poly[k];
                        auto [ex1, ey1] = poly[(k + 1) % poly.size()];
                        double c = (ex1 - ex0) * (py - ey0) - (ey1 - ey0) * (px - ex0);
                        if (c > 1e-9) positive = true;
                        if (c < -1e-9) negative = true;
                        // A bevel's cut edge itself stays outside.
                        if (poly.size() == 3 && k == 1 && std::fabs(c) <= 1e-9) positive = negative = true;
                    }
                    inside = !(positive && negative);
                    // Half open like the bands: the far edges in x and y are left out.
                    double maxX = -1e9, maxY = -1e9;
                    for (auto& [qx, qy] : poly) {
                        maxX = std::max(maxX, qx);
                        maxY = std::max(maxY, qy);
                    }
                    if (inside && px < maxX && py < maxY) mask[(size_t)yy * w + xx] = 1;
                }
        }
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx)
            if (mask[(size_t)yy * w + xx]) d.Plot(x0 + xx, y0 + yy, d.colour);
}

void Stroke(PenDraw& d, const std::vector<POINT>& pts, bool closed) {
    if (NullPen(d.pen) || pts.size() < 2) return;
    if (Cosmetic(d.pen)) {
        for (size_t i = 0; i + 1 < pts.size(); ++i) CosmeticLine(d, pts[i], pts[i + 1]);
        if (closed) CosmeticLine(d, pts.back(), pts.front());
        return;
    }
    WideStroke(d, pts, closed);
}

std::vector<POINT> ToSurfacePoints(const Target& t, const POINT* p, size_t n) {
    std::vector<POINT> out;
    for (size_t i = 0; i < n; ++i) out.push_back(ToSurface(t, p[i].x, p[i].y));
    return out;
}

// A cubic Bézier as line segments: halved until each piece's control points lie within a
// pixel of its chord, then its end points taken, rounded.
void Flatten(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, int depth,
             std::vector<POINT>* out) {
    double dx = x3 - x0, dy = y3 - y0, len = std::hypot(dx, dy);
    auto dist = [&](double x, double y) {
        if (len < 1e-9) return std::hypot(x - x0, y - y0);
        return std::fabs((x - x0) * dy - (y - y0) * dx) / len;
    };
    if (depth >= 12 || (dist(x1, y1) <= 1.0 && dist(x2, y2) <= 1.0)) {
        out->push_back(POINT{(LONG)std::lround(x3), (LONG)std::lround(y3)});
        return;
    }
    double ax = (x0 + x1) / 2, ay = (y0 + y1) / 2, bx = (x1 + x2) / 2, by = (y1 + y2) / 2, cx = (x2 + x3) / 2,
           cy = (y2 + y3) / 2;
    double abx = (ax + bx) / 2, aby = (ay + by) / 2, bcx = (bx + cx) / 2, bcy = (by + cy) / 2;
    double mx = (abx + bcx) / 2, my = (aby + bcy) / 2;
    Flatten(x0, y0, ax, ay, abx, aby, mx, my, depth + 1, out);
    Flatten(mx, my, bcx, bcy, cx, cy, x3, y3, depth + 1, out);
}

std::vector<POINT> BezierPoints(const std::vector<POINT>& p) {
    std::vector<POINT> out{p[0]};
    for (size_t i = 0; i + 3 < p.size(); i += 3)
        Flatten(p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y, p[i + 3].x, p[i + 3].y, 0, &out);
    // Repeated points add nothing.
    std::vector<POINT> unique;
    for (const POINT& q : out)
        if (unique.empty() || unique.back().x != q.x || unique.back().y != q.y) unique.push_back(q);
    return unique;
}

// Fills a polygon (surface coordinates) with the DC's brush, alternate rule, pixel centres.
void FillPolygon(const Target& t, const std::vector<POINT>& pts) {
    Brush* brush = CurrentBrush(t.dc);
    if (!brush || brush->style == BS_NULL || pts.size() < 3) return;
    LONG minY = pts[0].y, maxY = pts[0].y;
    for (const POINT& p : pts) {
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    for (LONG y = minY; y < maxY; ++y) {
        double cy = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < pts.size(); ++i) {
            POINT a = pts[i], b = pts[(i + 1) % pts.size()];
            if ((a.y <= cy && b.y > cy) || (b.y <= cy && a.y > cy))
                xs.push_back(a.x + (cy - a.y) * (double)(b.x - a.x) / (double)(b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            LONG from = (LONG)std::ceil(xs[i] - 0.5), to = (LONG)std::ceil(xs[i + 1] - 0.5);
            if (to > from) PatternFill(t, brush, RECT{from, y, to, y + 1}, PATCOPY);
        }
    }
}

BOOL DrawPolyline(HDC hdc, const std::vector<POINT>& logical, bool closed, bool fill) {
    Lock lock(Mutex());
    PenDraw d;
    if (!Prepare(hdc, &d)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<POINT> pts = ToSurfacePoints(d.t, logical.data(), logical.size());
    if (fill) FillPolygon(d.t, pts);
    Stroke(d, pts, closed);
    return TRUE;
}

} // namespace
} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (old) *old = dc->state.position;
    dc->state.position = POINT{x, y};
    return TRUE;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
    POINT from;
    {
        Lock lock(Mutex());
        Dc* dc = FindDc(hdc);
        if (!dc) return FALSE;
        from = dc->state.position;
        dc->state.position = POINT{x, y};
    }
    return DrawPolyline(hdc, {from, POINT{x, y}}, false, false);
}

BOOL WINAPI Polyline(HDC hdc, const POINT* pts, int count) {
    if (!pts || count < 2) return FALSE;
    return DrawPolyline(hdc, std::vector<POINT>(pts, pts + count), false, false);
}

BOOL WINAPI PolylineTo(HDC hdc, const POINT* pts, DWORD count) {
    if (!pts || !count) return FALSE;
    std::vector<POINT> all;
    {
        Lock lock(Mutex());
        Dc* dc = FindDc(hdc);
        if (!dc) return FALSE;
        all.push_back(dc->state.position);
        dc->state.position = pts[count - 1];
    }
    all.insert(all.end(), pts, pts + count);
    return DrawPolyline(hdc, all, false, false);
}

BOOL WINAPI PolyBezier(HDC hdc, const POINT* pts, DWORD count) {
    if (!pts || count < 4 || (count - 1) % 3) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DrawPolyline(hdc, BezierPoints(std::vector<POINT>(pts, pts + count)), false, false);
}

BOOL WINAPI PolyBezierTo(HDC hdc, const POINT* pts, DWORD count) {
    if (!pts || count < 3 || count % 3) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<POINT> all;
    {
        Lock lock(Mutex());
        Dc* dc = FindDc(hdc);
        if (!dc) return FALSE;
        all.push_back(dc->state.position);
        dc->state.position = pts[count - 1];
    }
    all.insert(all.end(), pts, pts + count);
    return DrawPolyline(hdc, BezierPoints(all), false, false);
}

BOOL WINAPI Polygon(HDC hdc, const POINT* pts, int count) {
    if (!pts || count < 2) return FALSE;
    return DrawPolyline(hdc, std::vector<POINT>(pts, pts + count), true, true);
}

BOOL WINAPI Rectangle(HDC hdc, int l, int t, int r, int b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    Lock lock(Mutex());
    PenDraw d;
    if (!Prepare(hdc, &d)) return FALSE;
    POINT a = ToSurface(d.t, l, t), z = ToSurface(d.t, r, b);
    Brush* brush = CurrentBrush(d.t.dc);
    if (NullPen(d.pen)) {
        // Without a pen the filled rectangle is one pixel smaller on the right and bottom.
        if (brush) PatternFill(d.t, brush, RECT{a.x, a.y, z.x - 1, z.y - 1}, PATCOPY);
        return TRUE;
    }
    if (Cosmetic(d.pen) || d.pen->width <= 1) {
        if (brush && z.x - a.x > 2 && z.y - a.y > 2) PatternFill(d.t, brush, RECT{a.x + 1, a.y + 1, z.x - 1, z.y - 1}, PATCOPY);
        std::vector<POINT> frame{a, POINT{z.x - 1, a.y}, POINT{z.x - 1, z.y - 1}, POINT{a.x, z.y - 1}};
        Stroke(d, frame, true);
        return TRUE;
    }
    int w = d.pen->width;
    bool inside = (d.pen->style & PS_STYLE_MASK) == PS_INSIDEFRAME;
    int inset = inside ? w / 2 : 0;
    if (brush) PatternFill(d.t, brush, RECT{a.x + w / 2 + inset, a.y + w / 2 + inset, z.x - w / 2 - inset, z.y - w / 2 - inset}, PATCOPY);
    std::vector<POINT> frame{POINT{a.x + inset, a.y + inset}, POINT{z.x - 1 - inset, a.y + inset},
                             POINT{z.x - 1 - inset, z.y - 1 - inset}, POINT{a.x + inset, z.y - 1 - inset}};
    WideStroke(d, frame, true);
    return TRUE;
}

BOOL WINAPI Ellipse(HDC hdc, int l, int t, int r, int b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    Lock lock(Mutex());
    PenDraw d;
    if (!Prepare(hdc, &d)) return FALSE;
    POINT a = ToSurface(d.t, l, t), z = ToSurface(d.t, r, b);
    double cx = (a.x + z.x - 1) / 2.0, cy = (a.y + z.y - 1) / 2.0, rx = (z.x - a.x) / 2.0, ry = (z.y - a.y) / 2.0;
    if (rx <= 0 || ry <= 0) return TRUE;
    auto inside = [&](int x, int y, double shrink) {
        double ex = (x - cx) / (rx - shrink), ey = (y - cy) / (ry - shrink);
        return rx - shrink > 0 && ry - shrink > 0 && ex * ex + ey * ey <= 1.0;
    };
    Brush* brush = CurrentBrush(d.t.dc);
    double penWidth = NullPen(d.pen) ? 0 : std::max(d.pen->width, 1);
    for (int y = a.y; y < z.y; ++y)
        for (int x = a.x; x < z.x; ++x) {
            if (!inside(x, y, 0.0)) continue;
            if (penWidth > 0 && !inside(x, y, penWidth)) d.Plot(x, y, d.colour);
            else if (brush && brush->style != BS_NULL) PatternFill(d.t, brush, RECT{x, y, x + 1, y + 1}, PATCOPY);
        }
    return TRUE;
}

} // extern "C"
