// Bitmaps: device-dependent bitmaps of the 32-bit display and monochrome ones (a compatible
// bitmap of a memory DC that still holds its default 1 x 1 bitmap is monochrome, as on
// Windows), DIB sections in the caller's layout, the DIB transfer functions, and the loaders
// of user32 (LoadBitmap, LoadImage from a resource or a .bmp file).
#include "gui/dib_decode.h"
#include "gui/gdi_internal.h"

#include <fstream>
#include <iterator>

namespace winsim::gui::detail {

// Creates bitmaps, fills them from device-independent data and copies their pixels back out.
// Loaders and the DIB transfer functions pass their input through DecodeDib, which yields top-down
// 32-bit pixels, and then write these into a Bitmap surface or hand a temporary surface to
// TransferSurface. NewDdb makes the device-dependent bitmaps, which are either monochrome or
// 32-bit, while DIB sections keep a layout of their own. Decoding runs before Mutex() is taken;
// looking up and adding GDI objects happens under it.
bool TransferSurface(const Target& t, int dx, int dy, int dw, int dh, const Surface* s, int sx, int sy, int sw,
                     int sh, DWORD rop);

namespace {

// 67,108,864 pixels, the area of 8192 x 8192, which at 32 bits takes 256 MiB.
const size_t kMaxPixels = 64u << 20;

// Monochrome rows are padded to 2 bytes, not 4 as in a DIB: 17 pixels take 4 bytes and 16 take 2.
size_t DdbStride(int width, int bits) { return bits == 1 ? (((size_t)width + 15) / 16) * 2 : (size_t)width * 4; }

// Every depth other than 1 becomes 32. Callers hold Mutex(), since the new object goes into the
// shared table.
HBITMAP NewDdb(int width, int height, int bits) {
    if (width < 0 || height < 0 || (size_t)width * (size_t)height > kMaxPixels) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty size yields a shared stock object instead of a new bitmap, so callers that write
    // pixels must look at the stock flag.
    if (width == 0 || height == 0) return (HBITMAP)StockObject(21);
    auto b = std::make_unique<Bitmap>();
    b->type = GdiType::Bitmap;
    int depth = bits == 1 ? 1 : 32;
    b->surface.Allocate(width, height, depth, DdbStride(width, depth));
    // Index 0 is black and 1 is white, which is what Nearest chooses between for monochrome
    // pixels.
    if (depth == 1) b->surface.palette = {0x000000, 0xFFFFFF};
    return (HBITMAP)AddGdi(std::move(b));
}

// A decoded picture as a bitmap: monochrome when the source had one bit per pixel (0 for the
// darker colour of its table), otherwise a 32-bit one; a DIB section keeps the source depth.
HBITMAP FromDecoded(const DecodedDib& d, bool dibSection, bool mono) {
    if (dibSection && !mono) {
        // Source depths of 4 and 16 bits are widened to 32 here, so the section's depth can differ
        // from d.bits.
        int bits = d.bits == 1 || d.bits == 8 || d.bits == 24 ? d.bits : 32;
        auto b = std::make_unique<Bitmap>();
        b->type = GdiType::Bitmap;
        b->dib = true;
        b->surface.Allocate(d.width, d.height, bits, DibRowBytes(d.width, bits));
        // Set before the pixels are written, because y below counts from the top and SetRaw has to
        // place it in a bottom-up layout.
        b->surface.bottomUp = true;
        if (bits <= 8)
            for (uint32_t p : d.palette) b->surface.palette.push_back(p & 0xFFFFFF);
        b->dibHeader = BITMAPINFOHEADER{40, d.width, d.height, 1, (WORD)bits, BI_RGB, 0, 0, 0, 0, 0};
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                uint32_t rgb = d.pixels[(size_t)y * d.width + x] & 0xFFFFFF;
                // Paletted surfaces store an index, so the colour is matched against the copied
                // table; deeper ones store the colour itself.
                b->surface.SetRaw(x, y, bits <= 8 ? b->surface.Nearest(rgb) : rgb);
            }
        return (HBITMAP)AddGdi(std::move(b));
    }
    bool oneBit = mono || d.bits == 1;
    HBITMAP h = NewDdb(d.width, d.height, oneBit ? 1 : 32);
    Bitmap* b = FindBitmap(h);
    // NewDdb may have refused the size, in which case it has already set the last error.
    if (!b) return nullptr;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            uint32_t rgb = d.pixels[(size_t)y * d.width + x] & 0xFFFFFF;
            b->surface.SetRaw(x, y, oneBit ? b->surface.Nearest(rgb) : rgb);
        }
    return h;
}

// Takes over h: when a resized copy is made the original is deleted, so the caller must go on with
// the returned handle only. A size that is not positive, or equals the current one, returns h
// itself.
HBITMAP Scaled(HBITMAP h, int cx, int cy) {
    Bitmap* src = FindBitmap(h);
    if (!src || cx <= 0 || cy <= 0 || (cx == src->surface.width && cy == src->surface.height)) return h;
    HBITMAP out = NewDdb(cx, cy, src->surface.bits == 1 ? 1 : 32);
    Bitmap* d = FindBitmap(out);
    // Looked up again after NewDdb has added an object, so no pointer from before the insertion is
    // used.
    src = FindBitmap(h);
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) {
            // Picks one source pixel without blending: going from 4 columns to 2 takes columns 0
            // and 2, and from 2 to 4 takes 0, 0, 1, 1.
            uint32_t rgb = src->surface.Rgb(x * src->surface.width / cx, y * src->surface.height / cy);
            d->surface.SetRaw(x, y, d->surface.Nearest(rgb));
        }
    DeleteObject(h);
    return out;
}

// For data where the rows directly follow the colour table; the null passed to DecodeDib makes it
// find them there.
HBITMAP LoadBitmapData(const uint8_t* data, size_t size, UINT flags) {
    DecodedDib d;
    if (!DecodeDib(data, size, nullptr, 0, &d)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    Lock lock(Mutex());
    return FromDecoded(d, (flags & LR_CREATEDIBSECTION) != 0, (flags & LR_MONOCHROME) != 0);
}

HBITMAP LoadBitmapResource(HINSTANCE instance, const ResName& name, UINT flags) {
    Resource r;
    if (!FindResourceData(instance, ResName{true, 2, {}}, name, &r)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A bitmap resource has no BITMAPFILEHEADER, so its data can go to the decoder as it is.
    return LoadBitmapData(r.data, r.size, flags);
}

HBITMAP LoadBitmapFile(const std::u16string& path, UINT flags) {
    std::ifstream in(winsim::Utf8FromWide(winsim::WideFromWchar(path.c_str())), std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BITMAPFILEHEADER fh;
    // At least a file header of 14 bytes and an info header of 40, so both can be read.
    if (bytes.size() < sizeof fh + 40) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    memcpy(&fh, bytes.data(), sizeof fh);
    if (fh.bfType != 0x4D42 || fh.bfOffBits >= bytes.size()) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    DecodedDib d;
    // The info header starts right after the file header, but the rows are located by bfOffBits,
    // as a file may leave a gap after its colour table.
    const uint8_t* info = bytes.data() + sizeof fh;
    if (!DecodeDib(info, fh.bfOffBits - sizeof fh, bytes.data() + fh.bfOffBits, bytes.size() - fh.bfOffBits, &d)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    Lock lock(Mutex());
    return FromDecoded(d, (flags & LR_CREATEDIBSECTION) != 0, (flags & LR_MONOCHROME) != 0);
}

// The size of the colour table and of the rows a BITMAPINFO describes.
bool InfoSizes(const BITMAPINFO* bmi, UINT usage, size_t* header, size_t* bitsSize) {
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize < 40 || h.biWidth <= 0 || h.biHeight == 0 || usage != DIB_RGB_COLORS) return false;
    // A biClrUsed of zero means a full table, and depths above 8 bits count no table at all.
    size_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount)) : 0;
    *header = h.biSize + colours * 4 + (h.biCompression == BI_BITFIELDS && h.biSize == 40 ? 12 : 0);
    *bitsSize = DibRowBytes(h.biWidth, h.biBitCount) * (size_t)(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    return true;
}

} // namespace
} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

// Input of 8, 16 or 24 bits is accepted but converted, so the resulting bitmap is monochrome or
// 32-bit.
HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bits, const VOID* data) {
    if (planes != 1 || (bits != 1 && bits != 32 && bits != 24 && bits != 16 && bits != 8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Lock lock(Mutex());
    HBITMAP h = NewDdb(width, height, (int)bits);
    Bitmap* b = FindBitmap(h);
    // The stock bitmap returned for an empty size is shared, so caller data is never copied into
    // it.
    if (b && data && !b->stock) {
        // For these two depths the caller's rows have the same stride as DdbStride gives, so one
        // block copy is enough.
        if (bits == 1 || bits == 32) memcpy(b->surface.data, data, b->surface.stride * (size_t)height);
        else {
            // Rows of the given depth, each rounded to a WORD, into the 32-bit bitmap.
            size_t row = (((size_t)width * bits + 15) / 16) * 2;
            const uint8_t* p = (const uint8_t*)data;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* q = p + row * y + (size_t)x * bits / 8;
                    // 24-bit pixels are stored blue first. 16-bit ones are 5-5-5, scaled by 255 /
                    // 31 with truncation, so 16 becomes 131. There is no colour table for 8-bit
                    // input, so a byte is taken as a grey level: 0x80 becomes 0x808080.
                    uint32_t rgb = bits == 24 ? (uint32_t)q[0] | q[1] << 8 | q[2] << 16
                                 : bits == 16 ? (uint32_t)(((q[0] | q[1] << 8) >> 10 & 31) * 255 / 31) << 16 |
                                                    (uint32_t)(((q[0] | q[1] << 8) >> 5 & 31) * 255 / 31) << 8 |
                                                    (uint32_t)((q[0] & 31) * 255 / 31)
                                              : (uint32_t)q[0] * 0x010101;
                    b->surface.SetRaw(x, y, rgb);
                }
        }
    }
    return h;
}

HBITMAP WINAPI CreateBitmapIndirect(const BITMAP* bm) {
    if (!bm) return nullptr;
    return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits);
}

// The result follows what is selected into a memory DC: a DIB section gives another section, a
// monochrome bitmap a monochrome one, anything else 32 bits. A DC that is not a memory DC gives 32
// bits.
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (dc->memory) {
        Bitmap* cur = FindBitmap(dc->state.bitmap);
        if (cur && cur->dib) {
            // A DIB section's DC gives a DIB section of the same layout.
            BITMAPINFO bi{};
            bi.bmiHeader = cur->dibHeader;
            bi.bmiHeader.biWidth = width;
            // The sign of biHeight carries the row order, so the new section is laid out the same
            // way as the selected one.
            bi.bmiHeader.biHeight = cur->surface.bottomUp ? height : -height;
            if (cur->surface.bits <= 8) {
                // BITMAPINFO has room for one colour only, so the header and the full table are
                // built in a buffer of their own.
                std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + cur->surface.palette.size() * 4);
                bi.bmiHeader.biClrUsed = (DWORD)cur->surface.palette.size();
                memcpy(info.data(), &bi.bmiHeader, sizeof bi.bmiHeader);
                for (size_t i = 0; i < cur->surface.palette.size(); ++i) {
                    uint32_t p = cur->surface.palette[i];
                    RGBQUAD q{(BYTE)p, (BYTE)(p >> 8), (BYTE)(p >> 16), 0};
                    memcpy(info.data() + sizeof bi.bmiHeader + i * 4, &q, 4);
                }
                // CreateDIBSection takes the lock itself. From here on only the copy in info is
                // used, because cur may be deleted once the lock is released.
                lock.unlock();
                return CreateDIBSection(hdc, (const BITMAPINFO*)info.data(), DIB_RGB_COLORS, nullptr, nullptr, 0);
            }
            lock.unlock();
            return CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
        }
        return NewDdb(width, height, cur && cur->surface.bits == 1 ? 1 : 32);
    }
    return NewDdb(width, height, 32);
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* bmi, UINT usage, VOID** bits, HANDLE section, DWORD) {
    // Cleared first, so each failure below leaves the caller with a null pointer rather than a
    // stale one.
    if (bits) *bits = nullptr;
    // Memory backed by a file mapping is refused; the surface allocates its own.
    if (!bmi || section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    size_t header, bitsSize;
    // Sections exist at 1, 8, 24 and 32 bits only, and BI_BITFIELDS is accepted just for 32.
    // InfoSizes has already refused a zero height and a width that is not positive.
    if (!InfoSizes(bmi, usage, &header, &bitsSize) || h.biPlanes != 1 ||
        (h.biBitCount != 1 && h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32) ||
        (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && h.biBitCount == 32)) ||
        (size_t)h.biWidth * (size_t)height > kMaxPixels) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_unique<Bitmap>();
    b->type = GdiType::Bitmap;
    b->dib = true;
    b->dibHeader = h;
    // Only the BITMAPINFOHEADER part is kept, even if the caller passed a longer header, so the
    // stored size has to say 40.
    b->dibHeader.biSize = 40;
    b->surface.Allocate(h.biWidth, height, h.biBitCount, DibRowBytes(h.biWidth, h.biBitCount));
    b->surface.bottomUp = h.biHeight > 0;
    if (h.biBitCount <= 8) {
        size_t colours = h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount);
        for (size_t i = 0; i < colours && i < 256; ++i) {
            const RGBQUAD& q = bmi->bmiColors[i];
            b->surface.palette.push_back((uint32_t)q.rgbRed << 16 | (uint32_t)q.rgbGreen << 8 | q.rgbBlue);
        }
    }
    // The caller draws straight into this memory. Moving b into the table passes on ownership but
    // does not move the Bitmap, so the pointer stays good.
    if (bits) *bits = b->surface.data;
    Lock lock(Mutex());
    return (HBITMAP)AddGdi(std::move(b));
}

// Only the size and the 1-bit case are taken from header; the pixel layout comes from bmi. A
// failed fill is not reported, and the bitmap is returned all the same.
HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const VOID* data,
                              const BITMAPINFO* bmi, UINT usage) {
    if (!header) return nullptr;
    int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    HBITMAP h;
    {
        Lock lock(Mutex());
        h = NewDdb(header->biWidth, height, header->biBitCount == 1 ? 1 : 32);
    }
    if (h && (init & CBM_INIT) && data && bmi) SetDIBits(hdc, h, 0, (UINT)height, data, bmi, usage);
    return h;
}

int WINAPI SetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, const VOID* data, const BITMAPINFO* bmi, UINT usage) {
    size_t header, bitsSize;
    if (!bmi || !data || !InfoSizes(bmi, usage, &header, &bitsSize)) return 0;
    DecodedDib d;
    if (!DecodeDib((const uint8_t*)bmi, header, (const uint8_t*)data, bitsSize, &d)) return 0;
    // Taken only after decoding, which works on the caller's memory alone.
    Lock lock(Mutex());
    Bitmap* b = FindBitmap(hbm);
    if (!b) return 0;
    // Scan lines count from the bottom of a bottom-up DIB.
    bool topDown = bmi->bmiHeader.biHeight < 0;
    UINT done = 0;
    for (UINT i = start; i < start + lines && (int)i < d.height; ++i) {
        int y = topDown ? (int)i : d.height - 1 - (int)i;
        // Rows below the bottom of the target are skipped and left out of the returned count.
        if (y >= b->surface.height) continue;
        for (int x = 0; x < d.width && x < b->surface.width; ++x)
            b->surface.SetRaw(x, y, b->surface.Nearest(d.pixels[(size_t)y * d.width + x] & 0xFFFFFF));
        done++;
    }
    return (int)done;
}

// Has three modes. With null out and biBitCount 0 it fills in the header; with null out and a
// supported depth it returns lines without copying; otherwise it copies rows and returns how many.
int WINAPI GetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, LPVOID out, LPBITMAPINFO bmi, UINT usage) {
    Lock lock(Mutex());
    Bitmap* b = FindBitmap(hbm);
    if (!b || !bmi || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (!out && h.biBitCount == 0) {
        h.biWidth = b->surface.width;
        h.biHeight = b->surface.height;
        h.biPlanes = 1;
        h.biBitCount = (WORD)b->surface.bits;
        h.biCompression = BI_RGB;
        h.biSizeImage = (DWORD)(DibRowBytes(b->surface.width, b->surface.bits) * (size_t)b->surface.height);
        return 1;
    }
    int bits = h.biBitCount;
    // Rows can be delivered at 1, 24 or 32 bits only, whatever depth the bitmap has.
    if (bits != 1 && bits != 24 && bits != 32) return 0;
    // The caller's structure needs room for two colours here. A pixel becomes white when its three
    // channels add up to 384 or more, an average of 128.
    if (bits == 1) {
        bmi->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
        bmi->bmiColors[1] = RGBQUAD{255, 255, 255, 0};
    }
    if (!out) return (int)lines;
    bool topDown = h.biHeight < 0;
    // Rows are counted by the bitmap's height, not by biHeight. The width is the smaller of the
    // two, so neither side is overrun.
    int height = b->surface.height, width = std::min<int>(h.biWidth, b->surface.width);
    size_t row = DibRowBytes(h.biWidth, bits);
    UINT done = 0;
    for (UINT i = start; i < start + lines && (int)i < height; ++i) {
        int y = topDown ? (int)i : height - 1 - (int)i;
        uint8_t* dst = (uint8_t*)out + row * (i - start);
        // Clears the padding and any columns beyond the bitmap. The 1-bit case also depends on it,
        // as it only ever sets bits.
        memset(dst, 0, row);
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = b->surface.Rgb(x, y);
            if (bits == 32) memcpy(dst + x * 4, &rgb, 4);
            else if (bits == 24) {
                dst[x * 3] = (uint8_t)rgb;
                dst[x * 3 + 1] = (uint8_t)(rgb >> 8);
                dst[x * 3 + 2] = (uint8_t)(rgb >> 16);
            } else if (((rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)) >= 384)
                dst[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
        done++;
    }
    return (int)done;
}

// Decodes the image into a temporary 32-bit surface and lets TransferSurface scale and combine it.
// The surface is top-down, so a bottom-up source rectangle is flipped: with height 100, sy 10 and
// sh 20, its top is row 70. The result is the number of source lines, or 0 when the input or the
// DC is refused.
int WINAPI StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const VOID* data,
                         const BITMAPINFO* bmi, UINT usage, DWORD rop) {
    size_t header, bitsSize;
    if (!bmi || !data || !InfoSizes(bmi, usage, &header, &bitsSize)) return 0;
    DecodedDib d;
    if (!DecodeDib((const uint8_t*)bmi, header, (const uint8_t*)data, bitsSize, &d)) return 0;
    Surface s;
    s.Allocate(d.width, d.height, 32, (size_t)d.width * 4);
    for (int yy = 0; yy < d.height; ++yy)
        for (int xx = 0; xx < d.width; ++xx) s.SetRaw(xx, yy, d.pixels[(size_t)yy * d.width + xx] & 0xFFFFFF);
    Lock lock(Mutex());
    Target t;
    if (!TargetOf(hdc, &t)) return 0;
    // The source rectangle counts its y from the bottom of a bottom-up DIB.
    int top = bmi->bmiHeader.biHeight > 0 ? d.height - sy - sh : sy;
    // The destination is given in the DC's coordinates, while TransferSurface works in those of
    // the surface.
    POINT o = ToSurface(t, x, y);
    TransferSurface(t, o.x, o.y, w, h, &s, sx, top, sw, sh, rop);
    return std::abs(sh);
}

int WINAPI SetDIBitsToDevice(HDC hdc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT start, UINT lines,
                             const VOID* data, const BITMAPINFO* bmi, UINT usage) {
    (void)start;
    (void)lines;
    // The same width and height on both sides mean that nothing is scaled.
    return StretchDIBits(hdc, x, y, (int)w, (int)h, sx, sy, (int)w, (int)h, data, bmi, usage, SRCCOPY) ? (int)h : 0;
}

// Copies the surface memory as it is stored, with its row padding and row order, and stops at the
// smaller of size and the whole surface.
LONG WINAPI GetBitmapBits(HBITMAP hbm, LONG size, LPVOID out) {
    Lock lock(Mutex());
    Bitmap* b = FindBitmap(hbm);
    if (!b || !out || size <= 0) return 0;
    size_t n = std::min<size_t>((size_t)size, b->surface.stride * (size_t)b->surface.height);
    memcpy(out, b->surface.data, n);
    return (LONG)n;
}

LONG WINAPI SetBitmapBits(HBITMAP hbm, DWORD size, const VOID* data) {
    Lock lock(Mutex());
    Bitmap* b = FindBitmap(hbm);
    // Stock bitmaps are shared, so writing to one is refused.
    if (!b || !data || b->stock) return 0;
    // A short buffer changes just the first bytes, and the rest of the bitmap keeps its content.
    size_t n = std::min<size_t>(size, b->surface.stride * (size_t)b->surface.height);
    memcpy(b->surface.data, data, n);
    return (LONG)n;
}

HBITMAP WINAPI LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
    if (!name) return nullptr;
    // Flags of 0 ask for a device-dependent bitmap: monochrome for a 1-bit source, otherwise
    // 32-bit.
    return LoadBitmapResource(instance, NameFromW(name), 0);
}

HBITMAP WINAPI LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    if (!name) return nullptr;
    return LoadBitmapResource(instance, NameFromA(name), 0);
}

HANDLE WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!name) return nullptr;
    if (type == IMAGE_BITMAP) {
        HBITMAP h = (flags & LR_LOADFROMFILE) ? LoadBitmapFile(name, flags)
                                              : LoadBitmapResource(instance, NameFromW(name), flags);
        // Only device-dependent bitmaps are resized; a DIB section keeps the size of its source
        // whatever cx and cy say.
        if (h && !(flags & LR_CREATEDIBSECTION) && (cx || cy)) {
            Lock lock(Mutex());
            Bitmap* b = FindBitmap(h);
            // A zero in one direction keeps the bitmap's own size there. Scaled may delete the
            // handle passed in, so h is replaced by its result.
            h = Scaled(h, cx ? cx : b->surface.width, cy ? cy : b->surface.height);
        }
        return h;
    }
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        if (flags & LR_LOADFROMFILE) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        // Zero sizes leave the choice of size to LoadIconOrCursor.
        if (flags & LR_DEFAULTSIZE) cx = cy = 0;
        return LoadIconOrCursor(instance, NameFromW(name), type == IMAGE_CURSOR, cx, cy, flags);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!name) return nullptr;
    ResName n = NameFromA(name);
    // An integer name is not a string that could be converted, so it is passed on as an ID. With
    // LR_LOADFROMFILE the name is a path, even if it looks like an ID.
    if (n.isId && !(flags & LR_LOADFROMFILE)) return LoadImageW(instance, MAKEINTRESOURCEW(n.id), type, cx, cy, flags);
    // Held in a local so that the pointer from c_str() stays valid throughout the call.
    std::u16string w = FromAnsi(name);
    return LoadImageW(instance, w.c_str(), type, cx, cy, flags);
}

} // extern "C"
