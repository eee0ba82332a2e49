// Device contexts: memory DCs and the DCs of windows (GetDC, GetWindowDC, BeginPaint's), the
// surfaces of top-level windows that window DCs draw on (a child draws on its top-level
// window's surface, cut to its own client area and its ancestors'), DC attributes, SaveDC and
// RestoreDC, clipping, device capabilities.
#include "gui/gdi_internal.h"

namespace winsim::gui::detail {
namespace {

// Gives each device context the surface, origin and clip it draws through, and keeps the
// attributes that steer drawing. A window DC gets its origin and bounds in MakeWindowDc, relative
// to the top-level window's corner, while a memory DC draws on its selected bitmap. Drawing code
// calls TargetOf to turn a handle into a Target, then ToSurface to map points and Target::Allows
// to test pixels. Attribute calls change DcState, which SaveDC and RestoreDC copy whole. Internal
// helpers such as TargetOf, WindowSurface and DropDc take no lock, so their callers must hold the
// shared one.
std::map<HWND, std::unique_ptr<Surface>>& Surfaces() {
    static auto* m = new std::map<HWND, std::unique_ptr<Surface>>;
    return *m;
}
// The surface for DCs that belong to no window. TargetOf makes it at the first use and ResetGdi
// drops it.
std::unique_ptr<Surface> g_screen;

// dc->memory must be set before this call, because only a memory DC is given a bitmap here; a
// window DC finds its pixels through its window.
void InitState(Dc* dc) {
    dc->state.brush = (HBRUSH)StockObject(WHITE_BRUSH);
    dc->state.pen = (HPEN)StockObject(BLACK_PEN);
    dc->state.font = (HFONT)StockObject(SYSTEM_FONT);
    if (dc->memory) dc->state.bitmap = (HBITMAP)StockObject(21);
}

// An empty overlap becomes the all-zero rectangle, and cutting that again stays empty, so cuts can
// be chained without a test between them.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r;
    if (!IntersectRect(&r, &a, &b)) return RECT{0, 0, 0, 0};
    return r;
}

// A DC of a window's client area (or whole window), optionally cut to a client rectangle.
HDC MakeWindowDc(HWND hwnd, bool whole, const RECT* clientClip) {
    Lock lock(Mutex());
    Window* w = hwnd ? CheckWindow(hwnd) : nullptr;
    // A null handle means the whole screen; a handle that names no window gives no DC.
    if (hwnd && !w) return nullptr;
    auto dc = std::make_unique<Dc>();
    dc->type = GdiType::Dc;
    dc->window = hwnd;
    dc->whole = whole;
    if (!w) {
        dc->origin = POINT{0, 0};
        dc->bounds = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    } else {
        // Children have no surface of their own, so every position below is taken relative to the
        // upper left corner of the outermost parent.
        Window* top = w;
        while (top->parent) top = FindWindowRecord(top->parent);
        RECT topRect = ScreenRect(top);
        RECT mine = ScreenRect(w);
        POINT client = ClientOrigin(w);
        // With the top-level window at (100, 50) and its client area at (108, 80) on the screen, a
        // client DC gets origin (8, 30) and a whole-window DC gets (0, 0).
        dc->origin = whole ? POINT{mine.left - topRect.left, mine.top - topRect.top}
                           : POINT{client.x - topRect.left, client.y - topRect.top};
        RECT b = whole ? RECT{0, 0, mine.right - mine.left, mine.bottom - mine.top}
                       : RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
        // Done before the offset, while b and the clip are both still counted from the DC's own
        // (0, 0).
        if (clientClip) b = Intersect(b, *clientClip);
        OffsetRect(&b, dc->origin.x, dc->origin.y);
        // Every ancestor's client area cuts it too.
        for (Window* a = w->parent ? FindWindowRecord(w->parent) : nullptr; a;
             a = a->parent ? FindWindowRecord(a->parent) : nullptr) {
            POINT o = ClientOrigin(a);
            RECT c{o.x - topRect.left, o.y - topRect.top, o.x - topRect.left + (a->client.right - a->client.left),
                   o.y - topRect.top + (a->client.bottom - a->client.top)};
            b = Intersect(b, c);
        }
        // The last cut keeps the bounds within the top-level window's rectangle, even where a
        // child reaches past it.
        b = Intersect(b, RECT{0, 0, topRect.right - topRect.left, topRect.bottom - topRect.top});
        dc->bounds = b;
        if (w->style & WS_CLIPCHILDREN)
            for (HWND c : w->children) {
                Window* cw = FindWindowRecord(c);
                // A hidden child cuts nothing out, so the parent can paint where it would be.
                if (!cw || !(cw->style & WS_VISIBLE)) continue;
                RECT r = ScreenRect(cw);
                OffsetRect(&r, -topRect.left, -topRect.top);
                dc->excluded.push_back(r);
            }
    }
    InitState(dc.get());
    // AddGdi takes over the object; from here on the DC is reached by its handle.
    return (HDC)AddGdi(std::move(dc));
}

} // namespace

// Finds, makes or resizes the surface at each call, so a changed window size takes effect at the
// next drawing. The map owns the result: a resize keeps the Surface object but replaces its
// pixels, so row pointers must not be kept across calls.
Surface* WindowSurface(HWND topLevel) {
    Window* w = FindWindowRecord(topLevel);
    if (!w) return nullptr;
    // A window with no width or height still gets one pixel, so the surface is never empty.
    int width = std::max<LONG>(w->rect.right - w->rect.left, 1), height = std::max<LONG>(w->rect.bottom - w->rect.top, 1);
    auto& s = Surfaces()[topLevel];
    if (!s) {
        s = std::make_unique<Surface>();
        s->Allocate(width, height, 32, (size_t)width * 4);
        for (size_t i = 0; i < s->owned.size(); i += 4) s->owned[i] = s->owned[i + 1] = s->owned[i + 2] = 0xFF;
    } else if (s->width != width || s->height != height) {
        // The picture is kept at the upper left and new area is white. Going from 200 x 100 to 150
        // x 120 copies 100 rows of 600 bytes and leaves rows 100 to 119 white.
        Surface fresh;
        fresh.Allocate(width, height, 32, (size_t)width * 4);
        for (size_t i = 0; i < fresh.owned.size(); i += 4) fresh.owned[i] = fresh.owned[i + 1] = fresh.owned[i + 2] = 0xFF;
        for (int y = 0; y < std::min(height, s->height); ++y)
            memcpy(fresh.Row(y), s->Row(y), (size_t)std::min(width, s->width) * 4);
        *s = std::move(fresh);
        // data is a raw pointer beside the vector that holds the pixels, so it is set again once
        // the vector has changed hands.
        s->data = s->owned.data();
    }
    return s.get();
}

// Ends the life of any pointer WindowSurface gave for this window. A handle with no surface is
// ignored.
void ForgetWindowSurface(HWND hwnd) { Surfaces().erase(hwnd); }

// Right and bottom edges lie outside: a clip of {0, 0, 10, 10} allows (9, 9) but not (10, 9).
// Excluded child rectangles are tested the same way.
bool Target::Allows(int sx, int sy) const {
    if (sx < clip.left || sx >= clip.right || sy < clip.top || sy >= clip.bottom) return false;
    if (excluded)
        for (const RECT& r : *excluded)
            if (sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom) return false;
    return true;
}

// The Target only borrows its pointers, so use it while the lock is held. After a false return it
// may be partly filled and must not be used.
bool TargetOf(HDC hdc, Target* t) {
    Dc* dc = FindDc(hdc);
    if (!dc) return false;
    t->dc = dc;
    if (dc->memory) {
        Bitmap* bm = FindBitmap(dc->state.bitmap);
        if (!bm) return false;
        t->surface = &bm->surface;
        t->origin = POINT{0, 0};
        t->clip = RECT{0, 0, bm->surface.width, bm->surface.height};
        // Only a device-dependent bitmap counts as mono; a 1-bit DIB section is matched through
        // its palette instead.
        t->mono = bm->ddbMono();
        t->excluded = nullptr;
    } else {
        if (dc->window) {
            Window* w = FindWindowRecord(dc->window);
            // The DC can outlive its window; drawing then fails here.
            if (!w) return false;
            while (w->parent) w = FindWindowRecord(w->parent);
            // Looked up at each call, not stored in the DC, so that the surface has the window's
            // present size.
            t->surface = WindowSurface(w->handle);
        } else {
            if (!g_screen) {
                g_screen = std::make_unique<Surface>();
                int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
                g_screen->Allocate(cx, cy, 32, (size_t)cx * 4);
            }
            t->surface = g_screen.get();
        }
        if (!t->surface) return false;
        t->origin = dc->origin;
        t->clip = dc->bounds;
        t->mono = false;
        t->excluded = &dc->excluded;
    }
    if (dc->state.hasClip) {
        // The DC's clip is in device coordinates and can only narrow the bounds. With origin (8,
        // 30), a clip of {0, 0, 50, 20} becomes {8, 30, 58, 50} on the surface.
        RECT c = dc->state.clip;
        OffsetRect(&c, t->origin.x, t->origin.y);
        t->clip = Intersect(t->clip, c);
    }
    return true;
}

// Mapping only shifts and never scales. With window origin 10, viewport origin 5 and surface
// origin 8, a logical x of 20 lands at 20 - 10 + 5 + 8 = 23.
POINT ToSurface(const Target& t, int x, int y) {
    const DcState& s = t.dc->state;
    return POINT{x - s.windowOrigin.x + s.viewportOrigin.x + t.origin.x, y - s.windowOrigin.y + s.viewportOrigin.y + t.origin.y};
}

// Gives a direct colour above 8 bits per pixel and otherwise the index of the nearest palette
// entry. The top byte of the COLORREF is dropped first.
uint32_t ColourToTarget(const Target& t, COLORREF c) {
    uint32_t rgb = RgbOf(c & 0xFFFFFF);
    if (t.surface->bits > 8) return rgb;
    return t.surface->Nearest(rgb);
}

// The DC goes; what it held is deleted now if DeleteObject was asked for it meanwhile.
void DropDc(HDC hdc, Dc* dc) {
    // Copied out before the state is reset, since the objects may be released only once this DC no
    // longer names them.
    HGDIOBJ held[] = {dc->state.bitmap, dc->state.brush, dc->state.pen, dc->state.font};
    // Frees the bitmap for other DCs; RestoreDC refuses one that is still marked as selected
    // elsewhere.
    if (Bitmap* bm = FindBitmap(dc->state.bitmap)) bm->selectedInto = nullptr;
    dc->state = DcState{};
    dc->saved.clear();
    // Marks the DC itself for deletion, which the last ReleaseSelected below acts on. Callers must
    // not use dc after this function.
    dc->deletePending = true;
    for (HGDIOBJ h : held) ReleaseSelected(h);
    ReleaseSelected(hdc);
}

// The update rectangle is in client coordinates and becomes part of the DC's fixed bounds, so
// SelectClipRgn with null cannot widen drawing past it.
HDC PaintDC(HWND hwnd, const RECT& update) { return MakeWindowDc(hwnd, false, &update); }

void ResetGdi() {
    Lock lock(Mutex());
    Surfaces().clear();
    g_screen.reset();
    ResetGdiObjects();
    ResetFonts();
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

HDC WINAPI GetDC(HWND hwnd) { return MakeWindowDc(hwnd, false, nullptr); }
HDC WINAPI GetWindowDC(HWND hwnd) { return MakeWindowDc(hwnd, true, nullptr); }

// The window argument is ignored. Memory DCs are turned away with 0 and have to go through
// DeleteDC, which takes either kind.
int WINAPI ReleaseDC(HWND, HDC hdc) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc || dc->memory) return 0;
    DropDc(hdc, dc);
    return 1;
}

HWND WINAPI WindowFromDC(HDC hdc) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    return dc ? dc->window : nullptr;
}

// The given DC is only checked, never copied from; null is accepted. The new DC starts with
// default attributes and a stock bitmap.
HDC WINAPI CreateCompatibleDC(HDC hdc) {
    Lock lock(Mutex());
    if (hdc && !FindDc(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = std::make_unique<Dc>();
    dc->type = GdiType::Dc;
    dc->memory = true;
    InitState(dc.get());
    return (HDC)AddGdi(std::move(dc));
}

HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR, LPCWSTR, const void*) {
    if (driver && std::u16string(driver) != u"DISPLAY") return nullptr;
    return MakeWindowDc(nullptr, false, nullptr);
}

BOOL WINAPI DeleteDC(HDC hdc) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DropDc(hdc, dc);
    return TRUE;
}

// The result is the new depth, counted from 1, and can be passed to RestoreDC as its level. Only
// handles are copied, not the objects behind them.
int WINAPI SaveDC(HDC hdc) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return 0;
    dc->saved.push_back(dc->state);
    return (int)dc->saved.size();
}

BOOL WINAPI RestoreDC(HDC hdc, int level) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc || dc->saved.empty()) return FALSE;
    int n = (int)dc->saved.size();
    // Positive levels count from the oldest save, negative ones back from the newest. With three
    // saved, 1 gives index 0 and -1 gives index 2, while 0 gives -1 and is refused.
    int index = level < 0 ? n + level : level - 1;
    if (index < 0 || index >= n) return FALSE;
    // Taken by value because the resize below destroys the saved entry.
    DcState s = dc->saved[(size_t)index];
    if (dc->memory && s.bitmap != dc->state.bitmap) {
        Bitmap* want = FindBitmap(s.bitmap);
        // Tested before anything changes, so a refused restore leaves the DC and its saved states
        // as they were.
        if (want && want->selectedInto && want->selectedInto != hdc) return FALSE;
        if (Bitmap* cur = FindBitmap(dc->state.bitmap)) cur->selectedInto = nullptr;
        // Stock bitmaps are never marked, which lets several memory DCs hold the same one.
        if (want && !want->stock) want->selectedInto = hdc;
    }
    HGDIOBJ old[] = {dc->state.bitmap, dc->state.brush, dc->state.pen, dc->state.font};
    dc->state = s;
    // Drops the restored level and those saved after it; restoring level 2 of 3 leaves one.
    dc->saved.resize((size_t)index);
    for (HGDIOBJ h : old) ReleaseSelected(h);
    return TRUE;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return 0;
    switch (index) {
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL: {
        // A memory DC reports the depth of its selected bitmap; other DCs report the 32 bits of
        // window and screen surfaces.
        if (dc->memory)
            if (Bitmap* bm = FindBitmap(dc->state.bitmap)) return bm->surface.bits;
        return 32;
    }
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case RASTERCAPS: return 0x7E99;
    }
    return 0;
}

// Makes a setter that returns the old value and a getter, both giving 0 for an unknown DC. The new
// value is stored unchecked, so attributes with a limited range have written-out setters below.
#define DC_FIELD(Get, Set, Type, field)              \
    Type WINAPI Set(HDC hdc, Type v) {               \
        Lock lock(Mutex());                          \
        Dc* dc = FindDc(hdc);                        \
        if (!dc) return (Type)0;                     \
        Type old = dc->state.field;                  \
        dc->state.field = v;                         \
        return old;                                  \
    }                                                \
    Type WINAPI Get(HDC hdc) {                       \
        Lock lock(Mutex());                          \
        Dc* dc = FindDc(hdc);                        \
        return dc ? dc->state.field : (Type)0;       \
    }

DC_FIELD(GetTextAlign, SetTextAlign, UINT, textAlign)

// A colour of the DC: the old one back, the new one stored (CLR_INVALID only reads).
static COLORREF SwapColour(HDC hdc, COLORREF DcState::*field, COLORREF c) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->state.*field;
    // Masking off the top byte means a stored colour can never equal CLR_INVALID, so that value
    // stays free to mean a read or a failure.
    if (c != CLR_INVALID) dc->state.*field = c & 0xFFFFFF;
    return old;
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF c) { return SwapColour(hdc, &DcState::bkColour, c); }

COLORREF WINAPI GetBkColor(HDC hdc) { return SwapColour(hdc, &DcState::bkColour, CLR_INVALID); }

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF c) { return SwapColour(hdc, &DcState::textColour, c); }

COLORREF WINAPI GetTextColor(HDC hdc) { return SwapColour(hdc, &DcState::textColour, CLR_INVALID); }

int WINAPI SetBkMode(HDC hdc, int mode) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    // Neither valid mode is 0, so a 0 result can only mean failure.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = dc->state.bkMode;
    dc->state.bkMode = mode;
    return old;
}

int WINAPI GetBkMode(HDC hdc) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    return dc ? dc->state.bkMode : 0;
}

int WINAPI SetROP2(HDC hdc, int rop2) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    // The range is 1 to 16, which Rop2 relies on when it subtracts 1 to get a four-bit truth
    // table.
    if (!dc || rop2 < R2_BLACK || rop2 > R2_WHITE) return 0;
    int old = dc->state.rop2;
    dc->state.rop2 = rop2;
    return old;
}

int WINAPI GetROP2(HDC hdc) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    return dc ? dc->state.rop2 : 0;
}

int WINAPI SetStretchBltMode(HDC hdc, int mode) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = dc->state.stretchMode;
    dc->state.stretchMode = mode;
    return old;
}

int WINAPI GetStretchBltMode(HDC hdc) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    return dc ? dc->state.stretchMode : 0;
}

// BrushPixel reads this colour whenever the stock DC_BRUSH paints, so a change shows at the next
// fill without selecting the brush again.
COLORREF WINAPI SetDCBrushColor(HDC hdc, COLORREF c) { return SwapColour(hdc, &DcState::dcBrushColour, c); }

COLORREF WINAPI SetDCPenColor(HDC hdc, COLORREF c) { return SwapColour(hdc, &DcState::dcPenColour, c); }

static BOOL SetPoint(HDC hdc, POINT DcState::*field, int x, int y, LPPOINT old, bool offset) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return FALSE;
    POINT& p = dc->state.*field;
    // The old point is handed out before the change, also when offsetting.
    if (old) *old = p;
    if (offset) {
        p.x += x;
        p.y += y;
    } else p = POINT{x, y};
    return TRUE;
}

// BrushPixel subtracts this origin, so an x of 3 moves hatches and patterns three pixels to the
// right.
BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) { return SetPoint(hdc, &DcState::brushOrigin, x, y, old, false); }
BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) { return SetPoint(hdc, &DcState::viewportOrigin, x, y, old, false); }
BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) { return SetPoint(hdc, &DcState::viewportOrigin, x, y, old, true); }
BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) { return SetPoint(hdc, &DcState::windowOrigin, x, y, old, false); }

BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT p) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc || !p) return FALSE;
    *p = dc->state.viewportOrigin;
    return TRUE;
}

BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT p) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc || !p) return FALSE;
    *p = dc->state.position;
    return TRUE;
}

// Clipping: one rectangle per DC, in device coordinates.
static int ClipResult(Dc* dc) { return dc->state.hasClip && IsRectEmpty(&dc->state.clip) ? NULLREGION : SIMPLEREGION; }

int WINAPI IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return ERROR;
    // Logical to device coordinates, without the surface origin, which TargetOf adds later. With
    // window origin 10, edges 20 and 50 are stored as 10 and 40, and later origin changes do not
    // move them.
    POINT a{l - dc->state.windowOrigin.x + dc->state.viewportOrigin.x, t - dc->state.windowOrigin.y + dc->state.viewportOrigin.y};
    RECT want{a.x, a.y, a.x + (r - l), a.y + (b - t)};
    if (dc->state.hasClip) dc->state.clip = Intersect(dc->state.clip, want);
    else dc->state.clip = want;
    dc->state.hasClip = true;
    return ClipResult(dc);
}

int WINAPI ExcludeClipRect(HDC hdc, int, int, int, int) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    return dc ? COMPLEXREGION : ERROR;
}

int WINAPI SelectClipRgn(HDC hdc, HRGN rgn) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return ERROR;
    if (!rgn) {
        dc->state.hasClip = false;
        return SIMPLEREGION;
    }
    Region* r = FindGdiAs<Region>(rgn, GdiType::Region);
    if (!r) return ERROR;
    // Replaces the old clip instead of narrowing it. The rectangle is taken as device coordinates
    // and copied, so the DC does not depend on the region afterwards.
    dc->state.clip = r->rect;
    dc->state.hasClip = true;
    return ClipResult(dc);
}

int WINAPI GetClipBox(HDC hdc, LPRECT out) {
    Lock lock(Mutex());
    Target t;
    if (!out || !TargetOf(hdc, &t)) return ERROR;
    RECT r = t.clip;
    const DcState& s = t.dc->state;
    // The reverse of ToSurface: with surface origin 8, viewport origin 5 and window origin 10, a
    // surface x of 8 comes back as logical 5. Excluded children do not affect the box.
    OffsetRect(&r, -t.origin.x - s.viewportOrigin.x + s.windowOrigin.x, -t.origin.y - s.viewportOrigin.y + s.windowOrigin.y);
    *out = r;
    return IsRectEmpty(&r) ? NULLREGION : SIMPLEREGION;
}

// Drawing writes straight to the surface, so there is no batch to flush.
BOOL WINAPI GdiFlush(VOID) { return TRUE; }

} // extern "C"
