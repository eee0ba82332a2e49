// Block transfers and pixels: BitBlt, StretchBlt, PatBlt, MaskBlt's plain form, TransparentBlt,
// GetPixel/SetPixel, FillRect, FrameRect, InvertRect. Every ternary raster operation is
// computed from its truth table; a monochrome source on a colour destination takes the
// destination's text colour for 0 and its background colour for 1, and a colour source on a
// monochrome destination gives 1 where it has the source's background colour, as on Windows.
#include "gui/gdi_internal.h"

namespace winsim::gui::detail {
namespace {

bool UsesSource(DWORD rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }
bool UsesPattern(DWORD rop) { return (((rop >> 4) ^ rop) & 0x0F0000) != 0; }

uint32_t RawMask(const Surface* s) { return s->bits == 1 ? 1u : s->bits == 8 ? 0xFFu : 0xFFFFFFu; }

// The 8 x 8 hatch patterns: bit set = the hatch line.
bool HatchBit(ULONG_PTR hatch, int x, int y) {
    x &= 7;
    y &= 7;
    switch (hatch) {
    case HS_HORIZONTAL: return y == 3;
    case HS_VERTICAL: return x == 4;
    case HS_FDIAGONAL: return x == y;
    case HS_BDIAGONAL: return x == 7 - y;
    case HS_CROSS: return x == 4 || y == 3;
    case HS_DIAGCROSS: return x == y || x == 7 - y;
    }
    return false;
}

struct Source {
    const Surface* surface = nullptr;
    bool mono = false;       // a device-dependent monochrome bitmap
    COLORREF bkColour = 0;   // the source DC's background colour
};

// A source pixel in the destination's raw form.
uint32_t Convert(const Source& s, uint32_t srcRaw, const Target& t) {
    const Surface* d = t.surface;
    if (s.mono) {
        if (t.mono) return srcRaw & 1;
        return ColourToTarget(t, srcRaw ? t.dc->state.bkColour : t.dc->state.textColour);
    }
    uint32_t rgb = s.surface->bits <= 8 ? (srcRaw < s.surface->palette.size() ? s.surface->palette[srcRaw] : 0) : srcRaw;
    if (t.mono) return rgb == RgbOf(s.bkColour) ? 1u : 0u;
    if (d->bits > 8) return rgb;
    return d->Nearest(rgb);
}

// The source pixel a destination pixel takes: when enlarging (or copying) the one under its
// centre; when shrinking the last one of its span, rounded, with rows counted from the bottom
// as GDI counts them.
int SourceIndex(int d, int dn, int sn, bool rows) {
    if (sn <= dn) return (int)(((2 * (long long)d + 1) * sn) / (2 * (long long)dn));
    if (rows) d = dn - 1 - d;
    int s = (int)((2 * ((long long)d + 1) * sn + dn) / (2 * (long long)dn)) - 1;
    return rows ? sn - 1 - s : s;
}

// Destination rectangle (surface coordinates, possibly mirrored through negative sizes) from a
// source rectangle of the same or another size.
bool Transfer(const Target& t, int dx, int dy, int dw, int dh, const Source* src, int sx, int sy, int sw, int sh,
              DWORD rop, const Brush* brush) {
    if (dw == 0 || dh == 0) return TRUE;
    rop &= 0x00FF0000; // the truth table is the high byte
    bool needSource = UsesSource(rop);
    bool needPattern = UsesPattern(rop);
    if (needSource && (!src || !src->surface)) return false;
    if (needPattern && brush && brush->style == BS_NULL) {
        // A null pattern: PATCOPY-like operations leave the destination.
        if (!needSource) return true;
    }
    // Mirroring: a negative size on one side only flips the picture.
    bool flipX = (dw < 0) != (sw < 0), flipY = (dh < 0) != (sh < 0);
    if (dw < 0) {
        dx += dw + 1;
        dw = -dw;
    }
    if (dh < 0) {
        dy += dh + 1;
        dh = -dh;
    }
    if (sw < 0) {
        sx += sw + 1;
        sw = -sw;
    }
    if (sh < 0) {
        sy += sh + 1;
        sh = -sh;
    }
    // A source that is the destination itself is read before anything is written.
    Surface copy;
    const Surface* s = src ? src->surface : nullptr;
    if (s && s == t.surface) {
        copy = *s;
        copy.owned.assign(s->data, s->data + s->stride * (size_t)s->height);
        copy.data = copy.owned.data();
        s = &copy;
    }
    uint32_t mask = RawMask(t.surface);
    uint32_t truth = rop >> 16;
    for (int j = 0; j < dh; ++j) {
        int ty = dy + j;
        if (ty < t.clip.top || ty >= t.clip.bottom) continue;
        int jj = flipY ? dh - 1 - j : j;
        int syy = sy + SourceIndex(jj, dh, sh, true);
        for (int i = 0; i < dw; ++i) {
            int tx = dx + i;
            if (!t.Allows(tx, ty)) continue;
            uint32_t S = 0;
            if (needSource) {
                int ii = flipX ? dw - 1 - i : i;
                int sxx = sx + SourceIndex(ii, dw, sw, false);
                if (sxx < 0 || syy < 0 || sxx >= s->width || syy >= s->height) continue; // outside the source
                Source view = *src;
                view.surface = s;
                S = Convert(view, s->Raw(sxx, syy), t);
            }
            uint32_t P = needPattern ? BrushPixel(brush, t, tx, ty) : 0;
            uint32_t D = t.surface->Raw(tx, ty);
            t.surface->SetRaw(tx, ty, Rop3(truth << 16, P, S, D) & mask);
        }
    }
    return true;
}

bool SourceOf(HDC hdc, Source* s) {
    Target st;
    if (!TargetOf(hdc, &st)) return false;
    s->surface = st.surface;
    s->mono = st.mono;
    s->bkColour = st.dc->state.bkColour;
    return true;
}

BOOL Blt(HDC dst, int x, int y, int w, int h, HDC srcDc, int sx, int sy, int sw, int sh, DWORD rop) {
    Lock lock(Mutex());
    Target t;
    if (!TargetOf(dst, &t)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Source src;
    Source* sp = nullptr;
    if (UsesSource(rop)) {
        if (!srcDc || !SourceOf(srcDc, &src)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Source coordinates are the source DC's logical ones.
        Target st;
        TargetOf(srcDc, &st);
        POINT so = ToSurface(st, sx, sy);
        sx = so.x;
        sy = so.y;
        sp = &src;
    }
    POINT o = ToSurface(t, x, y);
    return Transfer(t, o.x, o.y, w, h, sp, sx, sy, sw, sh, rop, CurrentBrush(t.dc));
}

} // namespace

uint32_t Rop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t table = (rop >> 16) & 0xFF, r = 0;
    for (int i = 0; i < 8; ++i) {
        if (!((table >> i) & 1)) continue;
        uint32_t term = ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        r |= term;
    }
    return r;
}

uint32_t Rop2(int rop2, uint32_t pen, uint32_t d) {
    // R2_ codes are 1 + the truth table of (pen, dest): bit (P << 1 | D) gives the result.
    uint32_t table = (uint32_t)(rop2 - 1) & 15, r = 0;
    for (int i = 0; i < 4; ++i) {
        if (!((table >> i) & 1)) continue;
        r |= ((i & 2) ? pen : ~pen) & ((i & 1) ? d : ~d);
    }
    return r;
}

uint32_t BrushPixel(const Brush* brush, const Target& t, int x, int y) {
    if (!brush) return ColourToTarget(t, 0xFFFFFF);
    const DcState& st = t.dc->state;
    COLORREF colour = brush->colour;
    if (brush->stock && brush == FindGdi(StockObject(DC_BRUSH))) colour = st.dcBrushColour;
    if (brush->sysColour >= 0) colour = GetSysColor(brush->sysColour);
    int px = x - t.origin.x - st.brushOrigin.x, py = y - t.origin.y - st.brushOrigin.y;
    switch (brush->style) {
    case BS_HATCHED: return ColourToTarget(t, HatchBit(brush->hatch, px, py) ? colour : st.bkColour);
    case BS_PATTERN: {
        const Surface* p = brush->pattern.get();
        if (!p || !p->width || !p->height) return 0;
        int ix = ((px % p->width) + p->width) % p->width, iy = ((py % p->height) + p->height) % p->height;
        uint32_t raw = p->Raw(ix, iy);
        if (brush->patternMono) {
            if (t.mono) return raw & 1;
            return ColourToTarget(t, raw ? st.bkColour : st.textColour);
        }
        uint32_t rgb = p->bits <= 8 ? (raw < p->palette.size() ? p->palette[raw] : 0) : raw;
        return t.surface->bits > 8 ? rgb : t.surface->Nearest(rgb);
    }
    default: return ColourToTarget(t, colour);
    }
}

void PatternFill(const Target& t, const Brush* brush, RECT r, DWORD rop) {
    if (brush && brush->style == BS_NULL) return;
    Transfer(t, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, 0, 0, 0, 0, rop, brush);
}

// The brush a user32 call names: a handle or a system colour index + 1.
const Brush* BrushArgument(HBRUSH h) {
    if ((UINT_PTR)h > 0 && (UINT_PTR)h <= COLOR_MENUBAR + 1) h = GetSysColorBrush((int)(UINT_PTR)h - 1);
    return FindGdiAs<Brush>(h, GdiType::Brush);
}

// Draws a surface-sized picture from a decoded source (the DIB functions use it).
bool TransferSurface(const Target& t, int dx, int dy, int dw, int dh, const Surface* s, int sx, int sy, int sw,
                     int sh, DWORD rop) {
    Source src;
    src.surface = s;
    src.mono = false;
    src.bkColour = t.dc->state.bkColour;
    return Transfer(t, dx, dy, dw, dh, &src, sx, sy, sw, sh, rop, CurrentBrush(t.dc));
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

BOOL WINAPI BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    return Blt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL WINAPI StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
    return Blt(dst, x, y, w, h, src, sx, sy, sw, sh, rop);
}

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    if (UsesSource(rop)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Blt(hdc, x, y, w, h, nullptr, 0, 0, 0, 0, rop);
}

BOOL WINAPI MaskBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int, int, DWORD rop) {
    if (mask) {
        SetLastError(ERROR_NOT_SUPPORTED); // the package never blits through a mask bitmap
        return FALSE;
    }
    return Blt(dst, x, y, w, h, src, sx, sy, w, h, rop & 0x00FFFFFF);
}

BOOL WINAPI TransparentBlt(HDC dst, int x, int y, int w, int h, HDC srcDc, int sx, int sy, int sw, int sh, UINT key) {
    Lock lock(Mutex());
    Target t, st;
    if (!TargetOf(dst, &t) || !TargetOf(srcDc, &st) || w < 0 || h < 0 || sw < 0 || sh < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    POINT o = ToSurface(t, x, y), so = ToSurface(st, sx, sy);
    uint32_t keyRgb = RgbOf(key & 0xFFFFFF);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            int tx = o.x + i, ty = o.y + j;
            int sxx = so.x + (int)(((long long)i * sw) / w), syy = so.y + (int)(((long long)j * sh) / h);
            if (!t.Allows(tx, ty) || sxx < 0 || syy < 0 || sxx >= st.surface->width || syy >= st.surface->height)
                continue;
            uint32_t rgb = st.surface->Rgb(sxx, syy);
            if (st.mono) rgb = rgb ? RgbOf(st.dc->state.bkColour) : RgbOf(st.dc->state.textColour);
            if (rgb == keyRgb) continue;
            t.surface->SetRaw(tx, ty, t.surface->bits > 8 ? rgb : t.surface->Nearest(rgb));
        }
    return TRUE;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
    Lock lock(Mutex());
    Target t;
    if (!TargetOf(hdc, &t)) return CLR_INVALID;
    POINT p = ToSurface(t, x, y);
    if (!t.Allows(p.x, p.y) || p.x >= t.surface->width || p.y >= t.surface->height) return CLR_INVALID;
    return ColourOf(t.surface->Rgb(p.x, p.y));
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF c) {
    Lock lock(Mutex());
    Target t;
    if (!TargetOf(hdc, &t)) return CLR_INVALID;
    POINT p = ToSurface(t, x, y);
    if (!t.Allows(p.x, p.y) || p.x >= t.surface->width || p.y >= t.surface->height) return (COLORREF)-1;
    t.surface->SetRaw(p.x, p.y, ColourToTarget(t, c));
    return ColourOf(t.surface->Rgb(p.x, p.y));
}

BOOL WINAPI SetPixelV(HDC hdc, int x, int y, COLORREF c) { return SetPixel(hdc, x, y, c) != (COLORREF)-1; }

int WINAPI FillRect(HDC hdc, const RECT* r, HBRUSH hbr) {
    Lock lock(Mutex());
    Target t;
    const Brush* brush = BrushArgument(hbr);
    if (!r || !brush || !TargetOf(hdc, &t)) return 0;
    POINT a = ToSurface(t, r->left, r->top), b = ToSurface(t, r->right, r->bottom);
    PatternFill(t, brush, RECT{a.x, a.y, b.x, b.y}, PATCOPY);
    return 1;
}

int WINAPI FrameRect(HDC hdc, const RECT* r, HBRUSH hbr) {
    Lock lock(Mutex());
    Target t;
    const Brush* brush = BrushArgument(hbr);
    if (!r || !brush || !TargetOf(hdc, &t)) return 0;
    if (r->right <= r->left || r->bottom <= r->top) return 1;
    POINT a = ToSurface(t, r->left, r->top), b = ToSurface(t, r->right, r->bottom);
    PatternFill(t, brush, RECT{a.x, a.y, b.x, a.y + 1}, PATCOPY);
    PatternFill(t, brush, RECT{a.x, b.y - 1, b.x, b.y}, PATCOPY);
    PatternFill(t, brush, RECT{a.x, a.y, a.x + 1, b.y}, PATCOPY);
    PatternFill(t, brush, RECT{b.x - 1, a.y, b.x, b.y}, PATCOPY);
    return 1;
}

BOOL WINAPI InvertRect(HDC hdc, const RECT* r) {
    if (!r) return FALSE;
    return PatBlt(hdc, r->left, r->top, r->right - r->left, r->bottom - r->top, DSTINVERT);
}

BOOL WINAPI DrawFocusRect(HDC hdc, const RECT* r) {
    if (!r) return FALSE;
    // A dotted frame drawn with XOR: every other pixel of the border.
    Lock lock(Mutex());
    Target t;
    if (!TargetOf(hdc, &t)) return FALSE;
    POINT a = ToSurface(t, r->left, r->top), b = ToSurface(t, r->right, r->bottom);
    uint32_t mask = t.surface->bits == 1 ? 1u : 0xFFFFFFu;
    auto flip = [&](int x, int y) {
        if (t.Allows(x, y)) t.surface->SetRaw(x, y, (~t.surface->Raw(x, y)) & mask);
    };
    for (int x = a.x; x < b.x; x += 2) {
        flip(x, a.y);
        flip(x, b.y - 1);
    }
    for (int y = a.y + 2; y < b.y - 1; y += 2) {
        flip(a.x, y);
        flip(b.x - 1, y);
    }
    return TRUE;
}

} // extern "C"
