// GDI objects: the handle table with each object's process (GetGuiResources and the machine's
// counters see a leak), stock objects, brushes, pens (cosmetic and geometric), fonts, clip
// regions, SelectObject's rules (one bitmap in one memory DC), DeleteObject, GetObject.
#include "gui/gdi_internal.h"

namespace winsim::gui::detail {
namespace {

// The table is a static pointer that is never deleted, so it is built on first use and still
// exists while other statics are destroyed at exit. The map owns the objects; erasing an entry
// destroys its object.
std::map<uintptr_t, std::unique_ptr<GdiObject>>& Objects() {
    static auto* m = new std::map<uintptr_t, std::unique_ptr<GdiObject>>;
    return *m;
}
// Handles count up by 4 (0x0B000010, 0x0B000014, ...) and are not handed out again before
// ResetGdiObjects, so a stale handle finds nothing instead of somebody else's new object.
uintptr_t g_nextGdi = 0x0B000010;
// Handles made on demand, by stock index here and by system colour index below; both caches are
// checked against the table before a cached handle is returned.
std::map<int, HGDIOBJ> g_stock;
std::map<int, HBRUSH> g_sysBrushes;

// Makes a new object at each call and returns null for an unknown index; sharing one object per
// index is up to StockObject.
HGDIOBJ MakeStock(int index) {
    std::unique_ptr<GdiObject> o;
    auto brush = [](UINT style, COLORREF c) {
        auto b = std::make_unique<Brush>();
        b->type = GdiType::Brush;
        b->style = style;
        b->colour = c;
        return b;
    };
    auto pen = [](UINT style, COLORREF c) {
        auto p = std::make_unique<Pen>();
        p->type = GdiType::Pen;
        p->style = style;
        p->colour = c;
        return p;
    };
    auto font = [](const char16_t* face, LONG height, LONG weight) {
        auto f = std::make_unique<Font>();
        f->type = GdiType::Font;
        f->log.lfHeight = height;
        f->log.lfWeight = weight;
        for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) f->log.lfFaceName[i] = face[i];
        return f;
    };
    switch (index) {
    case WHITE_BRUSH: o = brush(BS_SOLID, 0xFFFFFF); break;
    case LTGRAY_BRUSH: o = brush(BS_SOLID, 0xC0C0C0); break;
    case GRAY_BRUSH: o = brush(BS_SOLID, 0x808080); break;
    case DKGRAY_BRUSH: o = brush(BS_SOLID, 0x404040); break;
    case BLACK_BRUSH: o = brush(BS_SOLID, 0); break;
    case NULL_BRUSH: o = brush(BS_NULL, 0); break;
    case DC_BRUSH: o = brush(BS_SOLID, 0xFFFFFF); break;
    case WHITE_PEN: o = pen(PS_SOLID, 0xFFFFFF); break;
    case BLACK_PEN: o = pen(PS_SOLID, 0); break;
    case NULL_PEN: o = pen(PS_NULL, 0); break;
    case DC_PEN: o = pen(PS_SOLID, 0); break;
    case SYSTEM_FONT: o = font(u"System", 16, FW_BOLD); break;
    case DEVICE_DEFAULT_FONT: o = font(u"System", 16, FW_BOLD); break;
    case SYSTEM_FIXED_FONT:
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT: o = font(u"Courier New", 16, FW_NORMAL); break;
    case ANSI_VAR_FONT: o = font(u"MS Sans Serif", 13, FW_NORMAL); break;
    case DEFAULT_GUI_FONT: o = font(u"MS Shell Dlg", -11, FW_NORMAL); break;
    case 21: { // the default bitmap of a memory DC: 1 x 1, monochrome
        auto b = std::make_unique<Bitmap>();
        b->type = GdiType::Bitmap;
        // One pixel needs one bit, but the row is 2 bytes because rows of a device-dependent
        // bitmap are padded to 16 bits. The zeroed pixel is palette entry 0, black.
        b->surface.Allocate(1, 1, 1, 2);
        b->surface.palette = {0x000000, 0xFFFFFF};
        o = std::move(b);
        break;
    }
    default: return nullptr;
    }
    // Must be set before AddGdi, which stamps the current process on anything not marked stock.
    // The flag also keeps the object out of the per-process counts and makes DeleteObject leave it
    // alone.
    o->stock = true;
    o->process = nullptr;
    return AddGdi(std::move(o));
}

// EXTLOGPEN already has room for one style entry, so n entries add n - 1 DWORDs: three entries add
// 8 bytes, none or one add nothing. Regions and DCs report 0.
int ObjectSize(GdiObject* o) {
    switch (o->type) {
    case GdiType::Bitmap: return static_cast<Bitmap*>(o)->dib ? (int)sizeof(DIBSECTION) : (int)sizeof(BITMAP);
    case GdiType::Brush: return (int)sizeof(LOGBRUSH);
    case GdiType::Pen: return static_cast<Pen*>(o)->extended ? (int)(sizeof(EXTLOGPEN) + (static_cast<Pen*>(o)->userStyle.size() ? static_cast<Pen*>(o)->userStyle.size() - 1 : 0) * sizeof(DWORD)) : (int)sizeof(LOGPEN);
    case GdiType::Font: return (int)sizeof(LOGFONTW);
    default: return 0;
    }
}

// Objects held by DCs (as selected objects) are in use.
bool InUse(HGDIOBJ h) {
    // Scans the whole table and compares h with the four selected handles of each DC. Regions are
    // not among them, so DeleteObject erases a region at once.
    for (auto& [k, o] : Objects()) {
        if (o->type != GdiType::Dc) continue;
        Dc* dc = static_cast<Dc*>(o.get());
        if (dc->state.bitmap == h || dc->state.brush == h || dc->state.pen == h || dc->state.font == h) return true;
    }
    return false;
}

// Destroys the object, so a pointer got earlier from FindGdi must not be used afterwards. An
// unknown handle does nothing.
void Erase(HGDIOBJ h) { Objects().erase((uintptr_t)h); }

} // namespace

// The caller picks the row size, padding included. data points into this object's own vector, so a
// copied Surface still points at the source's pixels until its data is set again, as
// CreateBrushIndirect does.
void Surface::Allocate(int w, int h, int bitCount, size_t rowBytes) {
    width = w;
    height = h;
    bits = bitCount;
    stride = rowBytes;
    owned.assign(stride * (size_t)h, 0);
    data = owned.data();
}

// Returns a palette index for 1 and 8 bits and a 24-bit colour otherwise. Coordinates are not
// checked here; callers must stay within width and height.
uint32_t Surface::Raw(int x, int y) const {
    const uint8_t* r = Row(y);
    switch (bits) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 8: return r[x];
    case 24: return (uint32_t)r[x * 3] | (uint32_t)r[x * 3 + 1] << 8 | (uint32_t)r[x * 3 + 2] << 16;
    default: {
        uint32_t v;
        memcpy(&v, r + x * 4, 4);
        return v & 0xFFFFFF;
    }
    }
}

void Surface::SetRaw(int x, int y, uint32_t v) {
    uint8_t* r = Row(y);
    switch (bits) {
    case 1:
        // Same bit order as Raw: x = 10 touches mask 0x20 of byte 1 and leaves the other seven
        // pixels as they were.
        if (v & 1) r[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        else r[x >> 3] &= (uint8_t)~(0x80 >> (x & 7));
        break;
    case 8: r[x] = (uint8_t)v; break;
    case 24:
        r[x * 3] = (uint8_t)v;
        r[x * 3 + 1] = (uint8_t)(v >> 8);
        r[x * 3 + 2] = (uint8_t)(v >> 16);
        break;
    default: {
        // The fourth byte is written as zero; Raw masks it off, so a value written here reads back
        // the same.
        uint32_t w = v & 0xFFFFFF;
        memcpy(r + x * 4, &w, 4);
    }
    }
}

uint32_t Surface::Rgb(int x, int y) const {
    uint32_t v = Raw(x, y);
    // An index past the end of the palette reads as black.
    if (bits <= 8) return v < palette.size() ? palette[v] : 0;
    return v;
}

// Turns a colour into the value SetRaw expects. For palette surfaces this is the index with the
// smallest squared distance; with black and white, 0x808080 gives 3 * 128² = 49152 against 3 *
// 127² = 48387 and so picks white. The bytes are compared by position, so rgb must use the
// palette's channel order.
uint32_t Surface::Nearest(uint32_t rgb) const {
    if (bits > 8) return rgb & 0xFFFFFF;
    uint32_t best = 0;
    // -1 means no entry has been measured yet. An empty palette leaves the result at 0.
    long bestD = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        long dr = (long)((palette[i] >> 16) & 0xFF) - (long)((rgb >> 16) & 0xFF);
        long dg = (long)((palette[i] >> 8) & 0xFF) - (long)((rgb >> 8) & 0xFF);
        long db = (long)(palette[i] & 0xFF) - (long)(rgb & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        // Strictly smaller, so among equally close or duplicate entries the lowest index wins.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = (uint32_t)i;
        }
    }
    return best;
}

// Takes no lock itself: call it with Mutex() held, and use the returned pointer only while the
// lock is kept, since the table still owns the object.
GdiObject* FindGdi(HGDIOBJ h) {
    auto it = Objects().find((uintptr_t)h);
    return it == Objects().end() ? nullptr : it->second.get();
}

// Takes ownership and gives out the handle. The type and the stock flag must already be set; a
// process set by the caller is overwritten unless the object is stock.
HGDIOBJ AddGdi(std::unique_ptr<GdiObject> object) {
    HGDIOBJ h = (HGDIOBJ)g_nextGdi;
    g_nextGdi += 4;
    if (!object->stock) object->process = user::CurrentProcess();
    Objects()[(uintptr_t)h] = std::move(object);
    return h;
}

Dc* FindDc(HDC hdc) { return FindGdiAs<Dc>(hdc, GdiType::Dc); }
Bitmap* FindBitmap(HBITMAP h) { return FindGdiAs<Bitmap>(h, GdiType::Bitmap); }

HGDIOBJ StockObject(int index) {
    auto it = g_stock.find(index);
    // A cached handle counts only while the table still knows it; otherwise the object is made
    // again. Unknown indexes are not cached and give null.
    if (it != g_stock.end() && FindGdi(it->second)) return it->second;
    HGDIOBJ h = MakeStock(index);
    if (h) g_stock[index] = h;
    return h;
}

Brush* CurrentBrush(Dc* dc) { return FindGdiAs<Brush>(dc->state.brush, GdiType::Brush); }
Pen* CurrentPen(Dc* dc) { return FindGdiAs<Pen>(dc->state.pen, GdiType::Pen); }
HFONT CurrentFont(Dc* dc) { return dc->state.font; }

// An object that DeleteObject could not delete at once goes when nothing holds it any more.
void ReleaseSelected(HGDIOBJ h) {
    // Call this after the DC's state has been changed; while the old handle is still in it, InUse
    // finds it and the object stays. A null or unknown handle is ignored.
    GdiObject* o = FindGdi(h);
    if (o && o->deletePending && !InUse(h)) Erase(h);
}

// The table, both caches and the counter must be reset together. Numbering restarts, so a cached
// handle left behind could match a new object of another type.
void ResetGdiObjects() {
    Objects().clear();
    g_stock.clear();
    g_sysBrushes.clear();
    g_nextGdi = 0x0B000010;
}

// Objects whose deletion is still pending remain in the table and are counted. The caller holds
// the lock.
size_t GdiObjectCountOf(user::Process* process) {
    size_t n = 0;
    for (auto& [h, o] : Objects())
        if (!o->stock && o->process == process) n++;
    return n;
}

} // namespace winsim::gui::detail

namespace winsim::gui {

// Several processes may share a name; their counts are added up. An unknown name gives 0.
size_t GdiObjectCount(const std::string& process) {
    detail::Lock lock(detail::Mutex());
    size_t n = 0;
    for (auto* p : user::Processes())
        if (user::ProcessName(p) == process) n += detail::GdiObjectCountOf(p);
    return n;
}

} // namespace winsim::gui

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

HGDIOBJ WINAPI GetStockObject(int index) {
    Lock lock(Mutex());
    return StockObject(index);
}

HBRUSH WINAPI GetSysColorBrush(int index) {
    // The index is checked before the cache, so a bad one creates nothing.
    if (index < 0 || index > COLOR_MENUBAR) return nullptr;
    Lock lock(Mutex());
    auto it = g_sysBrushes.find(index);
    if (it != g_sysBrushes.end() && FindGdi(it->second)) return it->second;
    auto b = std::make_unique<Brush>();
    b->type = GdiType::Brush;
    b->colour = GetSysColor(index);
    b->sysColour = index;
    // Marked stock because the brush is shared by all callers: DeleteObject reports success but
    // keeps it, and no process is charged for it.
    b->stock = true;
    HBRUSH h = (HBRUSH)AddGdi(std::move(b));
    g_sysBrushes[index] = h;
    return h;
}

// The other Create...Brush functions here end up in this one, so its style check and colour mask
// apply to them too. For a pattern, lbHatch carries the bitmap handle.
HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) return nullptr;
    auto b = std::make_unique<Brush>();
    b->type = GdiType::Brush;
    b->style = lb->lbStyle;
    b->colour = lb->lbColor & 0xFFFFFF;
    b->hatch = lb->lbHatch;
    // Taken before the bitmap lookup and held to the end, so the bitmap cannot be deleted while
    // its pixels are being copied.
    Lock lock(Mutex());
    if (lb->lbStyle == BS_PATTERN) {
        Bitmap* bm = FindBitmap((HBITMAP)lb->lbHatch);
        if (!bm) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Copying the Surface brings over size, format and palette, but its data pointer still
        // refers to the bitmap. The next two lines copy the pixels and redirect it, so the brush
        // keeps working after the bitmap is changed or deleted. Reading through data works
        // wherever the bitmap keeps its pixels.
        b->pattern = std::make_unique<Surface>(bm->surface);
        b->pattern->owned.assign(bm->surface.data, bm->surface.data + bm->surface.stride * bm->surface.height);
        b->pattern->data = b->pattern->owned.data();
        b->patternMono = bm->ddbMono();
    } else if (lb->lbStyle != BS_SOLID && lb->lbStyle != BS_NULL && lb->lbStyle != BS_HATCHED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return (HBRUSH)AddGdi(std::move(b));
}

HBRUSH WINAPI CreateSolidBrush(COLORREF colour) {
    LOGBRUSH lb{BS_SOLID, colour, 0};
    return CreateBrushIndirect(&lb);
}

HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF colour) {
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
    LOGBRUSH lb{BS_HATCHED, colour, (ULONG_PTR)hatch};
    return CreateBrushIndirect(&lb);
}

HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap) {
    LOGBRUSH lb{BS_PATTERN, 0, (ULONG_PTR)bitmap};
    return CreateBrushIndirect(&lb);
}

HPEN WINAPI CreatePen(int style, int width, COLORREF colour) {
    // PS_USERSTYLE and PS_ALTERNATE lie above PS_INSIDEFRAME and are refused here; they need
    // ExtCreatePen.
    if (style < PS_SOLID || style > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_unique<Pen>();
    p->type = GdiType::Pen;
    p->style = (UINT)style;
    // The sign is dropped: -3 becomes 3, and then PS_DASH turns solid. Width 0 is kept and drawn
    // as one pixel, since Cosmetic accepts widths up to 1.
    p->width = std::abs(width);
    // A wide pen draws only solid lines (and the inside-frame form).
    if (p->width > 1 && style != PS_NULL && style != PS_INSIDEFRAME) p->style = PS_SOLID;
    p->colour = colour & 0xFFFFFF;
    Lock lock(Mutex());
    return (HPEN)AddGdi(std::move(p));
}

HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
    if (!lp) return nullptr;
    // The width is taken from x alone; y is ignored.
    return CreatePen((int)lp->lopnStyle, lp->lopnWidth.x, lp->lopnColor);
}

HPEN WINAPI ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* lb, DWORD count, const DWORD* user) {
    if (!lb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    UINT type = style & PS_TYPE_MASK;
    // The style word is split so that type and dash can be checked against each other. PS_COSMETIC
    // | PS_DASH passes with width 1 and a solid brush; PS_GEOMETRIC | PS_ALTERNATE fails, as does
    // a nonzero count without PS_USERSTYLE.
    UINT dash = style & PS_STYLE_MASK;
    // Cosmetic pens are one pixel wide and solid-coloured; PS_ALTERNATE and PS_USERSTYLE need
    // the right type; a user style needs its entries.
    if ((type == PS_COSMETIC && (width != 1 || lb->lbStyle != BS_SOLID)) ||
        (dash == PS_ALTERNATE && type != PS_COSMETIC) || (dash == PS_USERSTYLE && (!count || !user || count > 16)) ||
        (dash != PS_USERSTYLE && count) || dash > PS_ALTERNATE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_unique<Pen>();
    p->type = GdiType::Pen;
    // The whole word is kept, since WideStroke later reads the end cap and join bits from it.
    p->style = style;
    p->width = (int)width;
    p->colour = lb->lbColor & 0xFFFFFF;
    // From here on the type bits, not the width, decide whether the pen is cosmetic, and GetObject
    // and GetObjectType report it as an EXTLOGPEN.
    p->extended = true;
    p->brushStyle = lb->lbStyle;
    p->hatch = lb->lbHatch;
    if (dash == PS_USERSTYLE) p->userStyle.assign(user, user + count);
    Lock lock(Mutex());
    return (HPEN)AddGdi(std::move(p));
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_unique<Font>();
    f->type = GdiType::Font;
    f->log = *lf;
    // The caller's name may fill the whole array, so the last character is forced to be a
    // terminator.
    f->log.lfFaceName[LF_FACESIZE - 1] = 0;
    Lock lock(Mutex());
    return (HFONT)AddGdi(std::move(f));
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
    if (!lf) return nullptr;
    LOGFONTW w;
    // The fields before the face name are laid out alike in both structures, so one copy covers
    // them.
    memcpy(&w, lf, offsetof(LOGFONTA, lfFaceName));
    // Going through unsigned char avoids sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (int i = 0; i < LF_FACESIZE; ++i) w.lfFaceName[i] = (WCHAR)(unsigned char)lf->lfFaceName[i];
    return CreateFontIndirectW(&w);
}

HFONT WINAPI CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = (BYTE)italic;
    lf.lfUnderline = (BYTE)underline;
    lf.lfStrikeOut = (BYTE)strikeOut;
    lf.lfCharSet = (BYTE)charSet;
    lf.lfOutPrecision = (BYTE)outPrecision;
    lf.lfClipPrecision = (BYTE)clipPrecision;
    lf.lfQuality = (BYTE)quality;
    lf.lfPitchAndFamily = (BYTE)pitchAndFamily;
    // Stops one short of the array, so the zero from the initialiser still ends a name that was
    // cut. A null face leaves the name empty.
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
    std::u16string w = FromAnsi(face ? face : "");
    return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                       outPrecision, clipPrecision, quality, pitchAndFamily, w.c_str());
}

HRGN WINAPI CreateRectRgn(int l, int t, int r, int b) {
    auto g = std::make_unique<Region>();
    g->type = GdiType::Region;
    // Corners may come in any order: (30, 40, 10, 20) is stored as left 10, top 20, right 30,
    // bottom 40.
    g->rect = RECT{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
    Lock lock(Mutex());
    return (HRGN)AddGdi(std::move(g));
}

HRGN WINAPI CreateRectRgnIndirect(const RECT* r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr; }

// The object's type picks the slot in the DC. The caller gets the previous handle back and
// normally selects it again when done; a region returns a status code instead.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    Lock lock(Mutex());
    Dc* dc = FindDc((HDC)hdc);
    GdiObject* o = FindGdi(h);
    if (!dc || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ old = nullptr;
    switch (o->type) {
    case GdiType::Bitmap: {
        Bitmap* bm = static_cast<Bitmap*>(o);
        if (!dc->memory) return nullptr; // only memory DCs take bitmaps
        if (bm->selectedInto && bm->selectedInto != hdc) return nullptr; // one bitmap, one DC
        old = dc->state.bitmap;
        // The old bitmap is released before the new one is marked. When the same bitmap is
        // selected again, the other order would leave it marked as free.
        if (Bitmap* prev = FindBitmap(dc->state.bitmap)) prev->selectedInto = nullptr;
        dc->state.bitmap = (HBITMAP)h;
        // The stock bitmap is shared by many memory DCs, so it gets no owner; with one, the check
        // above would refuse it to the next DC.
        if (!bm->stock) bm->selectedInto = hdc;
        // The clip was set for the previous bitmap and does not carry over.
        dc->state.hasClip = false;
        break;
    }
    case GdiType::Brush: old = dc->state.brush; dc->state.brush = (HBRUSH)h; break;
    case GdiType::Pen: old = dc->state.pen; dc->state.pen = (HPEN)h; break;
    case GdiType::Font: old = dc->state.font; dc->state.font = (HFONT)h; break;
    case GdiType::Region: {
        // The lock is let go before calling another API function. Its result is a region code cast
        // to a handle, and no old object needs releasing.
        lock.unlock();
        return (HGDIOBJ)(INT_PTR)SelectClipRgn(hdc, (HRGN)h);
    }
    default: return nullptr;
    }
    // Runs once the new handle is in place. If the old object was waiting for deletion it is
    // erased here, and the handle returned then names nothing.
    ReleaseSelected(old);
    return old;
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return nullptr;
    switch (type) {
    case OBJ_BITMAP: return dc->state.bitmap;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_PEN:
    case OBJ_EXTPEN: return dc->state.pen;
    case OBJ_FONT: return dc->state.font;
    }
    return nullptr;
}

// Has three outcomes for ordinary objects: a selected bitmap is refused, another object in use is
// marked and erased later by ReleaseSelected, and the rest go at once. DCs are rejected.
BOOL WINAPI DeleteObject(HGDIOBJ h) {
    Lock lock(Mutex());
    GdiObject* o = FindGdi(h);
    if (!o || o->type == GdiType::Dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (o->stock) return TRUE;
    if (o->type == GdiType::Bitmap && static_cast<Bitmap*>(o)->selectedInto) return FALSE; // still selected
    if (InUse(h)) {
        // The caller sees success, yet the DC can go on drawing with the object until something
        // else is selected.
        o->deletePending = true;
        return TRUE;
    }
    Erase(h);
    return TRUE;
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
    Lock lock(Mutex());
    GdiObject* o = FindGdi(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (o->type) {
    case GdiType::Bitmap: return OBJ_BITMAP;
    case GdiType::Brush: return OBJ_BRUSH;
    case GdiType::Pen: return static_cast<Pen*>(o)->extended ? OBJ_EXTPEN : OBJ_PEN;
    case GdiType::Font: return OBJ_FONT;
    case GdiType::Region: return OBJ_REGION;
    case GdiType::Dc: return static_cast<Dc*>(o)->memory ? OBJ_MEMDC : OBJ_DC;
    }
    return 0;
}

int WINAPI GetObjectW(HANDLE h, int size, LPVOID out) {
    Lock lock(Mutex());
    GdiObject* o = FindGdi(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A null buffer only asks for the size needed, which for extended pens depends on the number
    // of style entries.
    int full = ObjectSize(o);
    if (!out) return full;
    switch (o->type) {
    case GdiType::Bitmap: {
        Bitmap* b = static_cast<Bitmap*>(o);
        DIBSECTION ds{};
        ds.dsBm.bmType = 0;
        ds.dsBm.bmWidth = b->surface.width;
        ds.dsBm.bmHeight = b->surface.height;
        // Other bitmaps report rows padded to 16 bits whatever their real stride: 10 pixels at 24
        // bits are 240 bits, so 15 words or 30 bytes.
        ds.dsBm.bmWidthBytes = b->dib ? (LONG)b->surface.stride
                                      : (LONG)((((size_t)b->surface.width * b->surface.bits + 15) / 16) * 2);
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = (WORD)b->surface.bits;
        ds.dsBm.bmBits = b->dib ? b->surface.data : nullptr;
        if (b->dib) {
            ds.dsBmih = b->dibHeader;
            // The sign tells the row order: positive for bottom-up, negative for top-down.
            ds.dsBmih.biHeight = b->surface.bottomUp ? b->surface.height : -b->surface.height;
        }
        if (size < (int)sizeof(BITMAP)) return 0;
        // BITMAP is the first member of DIBSECTION, so one copy from the start serves both. A DIB
        // section asked for with a smaller buffer gives just the BITMAP part.
        int n = b->dib && size >= (int)sizeof(DIBSECTION) ? (int)sizeof(DIBSECTION) : (int)sizeof(BITMAP);
        memcpy(out, &ds, (size_t)n);
        return n;
    }
    case GdiType::Brush: {
        Brush* b = static_cast<Brush*>(o);
        LOGBRUSH lb{b->style, b->colour, b->hatch};
        // Brushes may be read in part: a short buffer gets the leading bytes, and a negative size
        // copies nothing. Pens below need room for the full structure.
        int n = std::min(size, (int)sizeof lb);
        memcpy(out, &lb, (size_t)std::max(n, 0));
        return n;
    }
    case GdiType::Pen: {
        Pen* p = static_cast<Pen*>(o);
        if (!p->extended) {
            LOGPEN lp{p->style, POINT{p->width, 0}, p->colour};
            if (size < (int)sizeof lp) return 0;
            memcpy(out, &lp, sizeof lp);
            return (int)sizeof lp;
        }
        // full includes the entries beyond the one declared in EXTLOGPEN, so the loop below stays
        // within the buffer.
        if (size < full) return 0;
        EXTLOGPEN* e = (EXTLOGPEN*)out;
        e->elpPenStyle = p->style;
        e->elpWidth = (DWORD)p->width;
        e->elpBrushStyle = p->brushStyle;
        e->elpColor = p->colour;
        e->elpHatch = p->hatch;
        e->elpNumEntries = (DWORD)p->userStyle.size();
        for (size_t i = 0; i < p->userStyle.size(); ++i) e->elpStyleEntry[i] = p->userStyle[i];
        return full;
    }
    case GdiType::Font: {
        Font* f = static_cast<Font*>(o);
        int n = std::min(size, (int)sizeof(LOGFONTW));
        memcpy(out, &f->log, (size_t)std::max(n, 0));
        return n;
    }
    default: return 0;
    }
}

int WINAPI GetObjectA(HANDLE h, int size, LPVOID out) {
    {
        // Held for this block only. Fonts are the one type whose A and W structures differ; the
        // rest go to GetObjectW, which locks for itself.
        Lock lock(Mutex());
        GdiObject* o = FindGdi(h);
        if (o && o->type == GdiType::Font) {
            Font* f = static_cast<Font*>(o);
            if (!out) return (int)sizeof(LOGFONTA);
            LOGFONTA a;
            memcpy(&a, &f->log, offsetof(LOGFONTA, lfFaceName));
            // The reverse of CreateFontIndirectA: 0x00E9 goes back to byte 0xE9.
            for (int i = 0; i < LF_FACESIZE; ++i) a.lfFaceName[i] = (CHAR)f->log.lfFaceName[i];
            int n = std::min(size, (int)sizeof a);
            memcpy(out, &a, (size_t)std::max(n, 0));
            return n;
        }
    }
    return GetObjectW(h, size, out);
}

DWORD WINAPI GetGuiResources(HANDLE, DWORD flags) {
    Lock lock(Mutex());
    user::Process* p = user::CurrentProcess();
    // Flag 0 counts GDI objects; other values count the windows of the current process. The
    // process handle is not consulted.
    if (flags == 0) return (DWORD)GdiObjectCountOf(p); // GR_GDIOBJECTS
    size_t n = 0;
    for (Window* w : AllWindows())
        if (w->process == p) n++;
    return (DWORD)n;
}

} // extern "C"
