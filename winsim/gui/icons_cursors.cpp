// Icons and cursors: the predefined ones (IDI_*, IDC_*), those of an image's icon and cursor
// groups (the entry nearest the asked size), the cursor currently set, DestroyIcon.
#include "gui/dib_decode.h"
#include "gui/gui_internal.h"

#include <tuple>

namespace winsim::gui::detail {
namespace {

// Keeps icons and cursors in one table by handle, along with the cursor now set and its show
// count. LoadIconOrCursor serves predefined ids through System, returns a recorded shared load if
// its object still exists, or else has LoadFromGroup choose the closest entry and DecodeImage turn
// it into ARGB pixels. The window system's lock guards the table, the shared loads and the cursor
// state; FindIcon and CreateIconObject do not take it, so their callers must hold it.
std::map<uintptr_t, std::unique_ptr<IconObject>>& Icons() {
    static auto* m = new std::map<uintptr_t, std::unique_ptr<IconObject>>;
    return *m;
}
// ResetIcons leaves this counter alone, so a handle kept from before a reset does not match a
// newer object.
uintptr_t g_nextIcon = 0x40010;
HCURSOR g_cursor = nullptr;
int g_cursorShown = 0;
// Shared loads: one object per image, group and kind.
std::map<std::tuple<HINSTANCE, bool, bool, WORD, std::u16string>, HICON>& SharedLoads() {
    static auto* m = new std::map<std::tuple<HINSTANCE, bool, bool, WORD, std::u16string>, HICON>;
    return *m;
}

// Predefined icons and cursors: one shared object per id.
HICON System(WORD id, bool cursor) {
    // Images loaded from a group keep systemId 0, so a nonzero id finds only predefined objects.
    for (auto& [h, i] : Icons())
        if (i->systemId == id && i->cursor == cursor) return (HICON)h;
    IconObject o;
    o.systemId = id;
    o.cursor = cursor;
    // Makes DestroyIcon leave the object in place, since every later request for this id gets the
    // same handle.
    o.shared = true;
    return CreateIconObject(o);
}

bool DecodeImage(const uint8_t* data, size_t size, bool cursor, IconObject* o) {
    // Cursor data begins with the hotspot as two 16-bit words; after skipping them, both kinds
    // start at the bitmap header.
    if (cursor) {
        if (size < 4) return false;
        WORD hx, hy;
        memcpy(&hx, data, 2);
        memcpy(&hy, data + 2, 2);
        o->hotspot = POINT{hx, hy};
        data += 4;
        size -= 4;
    }
    // The header copied next is 40 bytes long, so shorter data must be refused first.
    if (size < 40) return false;
    BITMAPINFOHEADER h;
    memcpy(&h, data, sizeof h);
    // A 32 by 32 image stores a biHeight of 64, which gives 32 here.
    int height = (h.biHeight < 0 ? -h.biHeight : h.biHeight) / 2; // colour rows, then the mask's
    DecodedDib colour;
    if (!DecodeDib(data, size, nullptr, 0, &colour, height)) return false;
    o->width = colour.width;
    o->height = height;
    o->pixels = colour.pixels;
    // The AND mask follows the colour rows: 1 leaves the screen, 0 draws the colour.
    size_t palette = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount)) * 4 : 0;
    // For a 32 by 32 image with 4 bits per pixel: 40 header bytes, 64 palette bytes and 32 rows of
    // 16 bytes put the mask at 616.
    size_t maskAt = h.biSize + palette + DibRowBytes(colour.width, h.biBitCount) * (size_t)height;
    size_t maskRow = DibRowBytes(colour.width, 1);
    // When the data ends before the mask does, the mask is ignored and pixels without alpha become
    // opaque.
    bool haveMask = maskAt + maskRow * (size_t)height <= size;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < colour.width; ++x) {
            uint32_t& p = o->pixels[(size_t)y * colour.width + x];
            // An image with its own alpha channel keeps it, and the mask is not applied.
            if (colour.hasAlpha) continue;
            // Mask rows are read bottom row first, and the leftmost pixel is the highest bit: x =
            // 10 is in byte 1, shifted right by 5.
            bool transparent = haveMask && ((data[maskAt + maskRow * (size_t)(height - 1 - y) + x / 8] >> (7 - x % 8)) & 1);
            p = transparent ? 0 : (p | 0xFF000000u);
        }
    return true;
}

HICON LoadFromGroup(HINSTANCE instance, const ResName& name, bool cursor, int cx, int cy) {
    Resource group;
    if (!FindResourceData(instance, ResName{true, (WORD)(cursor ? 12 : 14), {}}, name, &group) || group.size < 6) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    WORD count;
    memcpy(&count, group.data + 4, 2);
    // A size of zero or less asks for the system's default size.
    if (cx <= 0) cx = GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
    if (cy <= 0) cy = GetSystemMetrics(cursor ? SM_CYCURSOR : SM_CYICON);
    int best = -1, bestScore = 1 << 30, bestBits = 0;
    WORD bestId = 0;
    for (WORD i = 0; i < count; ++i) {
        const uint8_t* e = group.data + 6 + (size_t)i * 14;
        // Stops at an entry that would end beyond the data, whatever the stored count says.
        if (6 + (size_t)(i + 1) * 14 > group.size) break;
        int w, h, bits;
        WORD id;
        if (cursor) {
            WORD ww, hh, bb;
            memcpy(&ww, e, 2);
            memcpy(&hh, e + 2, 2);
            memcpy(&bb, e + 6, 2);
            w = ww;
            // A cursor entry's height covers image and mask together, so 64 stands for a 32-row
            // cursor.
            h = hh / 2;
            bits = bb;
        } else {
            // The size is one byte, in which 0 stands for 256.
            w = e[0] ? e[0] : 256;
            h = e[1] ? e[1] : 256;
            WORD bb;
            memcpy(&bb, e + 6, 2);
            bits = bb;
        }
        memcpy(&id, e + 12, 2);
        // Asked for 32 by 32, entries of 16 by 16 and 48 by 48 both score 32; the deeper colour
        // then wins, and after that the earlier entry.
        int score = std::abs(w - cx) + std::abs(h - cy);
        if (score < bestScore || (score == bestScore && bits > bestBits)) {
            best = i;
            bestScore = score;
            bestBits = bits;
            bestId = id;
        }
    }
    if (best < 0) return nullptr;
    Resource image;
    if (!FindResourceData(instance, ResName{true, (WORD)(cursor ? 1 : 3), {}}, ResName{true, bestId, {}}, &image))
        return nullptr;
    IconObject o;
    o.cursor = cursor;
    if (!DecodeImage(image.data, image.size, cursor, &o)) return nullptr;
    Lock lock(Mutex());
    return CreateIconObject(o);
}

} // namespace

// The pointer stays good only while the lock is held or the entry remains in the table; an unknown
// handle gives nullptr.
IconObject* FindIcon(HICON icon) {
    auto it = Icons().find((uintptr_t)icon);
    return it == Icons().end() ? nullptr : it->second.get();
}

// Stores a copy of the object under a fresh handle.
HICON CreateIconObject(const IconObject& icon) {
    HICON h = (HICON)g_nextIcon;
    g_nextIcon += 4;
    Icons()[(uintptr_t)h] = std::make_unique<IconObject>(icon);
    return h;
}

HANDLE LoadIconOrCursor(HINSTANCE instance, const ResName& name, bool cursor, int cx, int cy, UINT flags) {
    // Without an image, an integer name means a predefined object; the size and flags play no
    // part.
    if (!instance && name.isId) {
        Lock lock(Mutex());
        return System(name.id, cursor);
    }
    // Upper-casing the ASCII letters lets "app" and "APP" share one object.
    std::u16string key = name.name;
    for (auto& c : key)
        if (c >= u'a' && c <= u'z') c -= 32;
    // The asked size is not part of the key, so a later shared load with another size gets the
    // object loaded first.
    auto sharedKey = std::make_tuple(instance, cursor, name.isId, name.id, key);
    if (flags & LR_SHARED) {
        Lock lock(Mutex());
        auto it = SharedLoads().find(sharedKey);
        // The handle is looked up again so that a record whose object is gone leads to a new load.
        if (it != SharedLoads().end() && FindIcon(it->second)) return it->second;
    }
    HICON h = LoadFromGroup(instance, name, cursor, cx, cy);
    // Without LR_SHARED nothing is recorded: each call makes a separate object, which DestroyIcon
    // removes.
    if (h && (flags & LR_SHARED)) {
        Lock lock(Mutex());
        FindIcon(h)->shared = true;
        SharedLoads()[sharedKey] = h;
    }
    return h;
}

void ResetIcons() {
    Lock lock(Mutex());
    Icons().clear();
    SharedLoads().clear();
    g_cursor = nullptr;
    g_cursorShown = 0;
}

} // namespace winsim::gui::detail

namespace winsim::gui {

HCURSOR CurrentCursor() {
    detail::Lock lock(detail::Mutex());
    return detail::g_cursor;
}

// Gives 0 for an unknown handle as well as for a cursor loaded from an image.
WORD PredefinedCursorId(HCURSOR cursor) {
    detail::Lock lock(detail::Mutex());
    detail::IconObject* o = detail::FindIcon(cursor);
    return o ? o->systemId : 0;
}

} // namespace winsim::gui

using namespace winsim::gui::detail;

extern "C" {

// Icons loaded by LoadIcon and LoadCursor are shared (LR_SHARED), as Windows loads them.
HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name) {
    // NameFromW would turn null into id 0, so it is refused here.
    if (!name) return nullptr;
    return (HICON)LoadIconOrCursor(instance, NameFromW(name), false, 0, 0, LR_SHARED);
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!name) return nullptr;
    return (HICON)LoadIconOrCursor(instance, NameFromA(name), false, 0, 0, LR_SHARED);
}

HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (!name) return nullptr;
    return (HCURSOR)LoadIconOrCursor(instance, NameFromW(name), true, 0, 0, LR_SHARED);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (!name) return nullptr;
    return (HCURSOR)LoadIconOrCursor(instance, NameFromA(name), true, 0, 0, LR_SHARED);
}

BOOL WINAPI DestroyIcon(HICON icon) {
    Lock lock(Mutex());
    IconObject* o = FindIcon(icon);
    if (!o) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    // Destroying a shared object reports success but keeps it, because other holders may have the
    // same handle.
    if (!o->shared) Icons().erase((uintptr_t)icon);
    return TRUE;
}

BOOL WINAPI DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

// The handle is stored without a lookup; null is accepted. The previous one is returned so that a
// caller can restore it.
HCURSOR WINAPI SetCursor(HCURSOR cursor) {
    Lock lock(Mutex());
    HCURSOR old = g_cursor;
    g_cursor = cursor;
    return old;
}

HCURSOR WINAPI GetCursor(VOID) {
    Lock lock(Mutex());
    return g_cursor;
}

// The count starts at 0 and the new value is returned, so two hides need two shows to get back to
// 0.
int WINAPI ShowCursor(BOOL show) {
    Lock lock(Mutex());
    g_cursorShown += show ? 1 : -1;
    return g_cursorShown;
}

BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info) {
    Lock lock(Mutex());
    IconObject* o = FindIcon(icon);
    if (!o || !info) return FALSE;
    info->fIcon = !o->cursor;
    // An icon's hotspot is its centre: 16 for a width of 32.
    info->xHotspot = o->cursor ? (DWORD)o->hotspot.x : (DWORD)o->width / 2;
    info->yHotspot = o->cursor ? (DWORD)o->hotspot.y : (DWORD)o->height / 2;
    info->hbmMask = nullptr;
    info->hbmColor = nullptr;
    return TRUE;
}

} // extern "C"
