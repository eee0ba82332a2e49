// Decoding of device-independent bitmaps (a BITMAPINFOHEADER, its colour table and its rows)
// into 32-bit pixels, top row first: 1, 4, 8, 16, 24 and 32 bits per pixel, BI_RGB and
// BI_BITFIELDS, bottom-up and top-down. Bitmap and icon resources, bitmap files and the DIB
// functions of gdi32 share it.
#include "gui/dib_decode.h"

#include <cstring>

namespace winsim::gui::detail {
namespace {

// Turns a bitmap header, colour table and rows into one array of 0xAARRGGBB pixels. DecodeDib
// checks the header, settles the channel masks or the palette, finds where the rows start, then
// converts pixel by pixel through Mask or a palette lookup. DibRowBytes gives the row stride used
// both for the bounds check and for addressing. No state is kept between calls, and the output is
// written only after the last check has passed.
uint32_t Mask(uint32_t v, uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t m = mask >> shift;
    uint32_t x = (v & mask) >> shift;
    int bits = 0;
    while ((m >> bits) & 1) ++bits;
    // A channel wider than 8 bits loses its low bits: a 10-bit value is shifted right by 2.
    if (bits >= 8) return x >> (bits - 8);
    // Narrower channels are scaled to 0..255 with rounding: a 5-bit 16 gives (16 * 255 + 15) / 31
    // = 132, and 31 gives 255.
    return (x * 255 + (m / 2)) / m;
}

} // namespace

// Rows are padded to 4 bytes: 3 pixels of 24 bits need 9 bytes but occupy 12.
size_t DibRowBytes(int width, int bits) { return (((size_t)width * (size_t)bits + 31) / 32) * 4; }

bool DecodeDib(const uint8_t* data, size_t size, const uint8_t* bits, size_t bitsSize, DecodedDib* out,
               int heightOverride) {
    if (size < 40) return false;
    BITMAPINFOHEADER h;
    memcpy(&h, data, sizeof h);
    if (h.biSize < 40 || h.biSize > size || h.biWidth <= 0 || h.biWidth > 16384 || h.biHeight == 0 ||
        h.biHeight > 16384 || h.biHeight < -16384)
        return false;
    int bitCount = h.biBitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return false;
    bool topDown = h.biHeight < 0;
    int height = heightOverride ? heightOverride : (topDown ? -h.biHeight : h.biHeight);
    int width = h.biWidth;
    size_t at = h.biSize;
    // Red, green, blue. At 16 bits BI_RGB means 5-5-5, so these stand unless BI_BITFIELDS replaces
    // them.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bitCount == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    if (h.biCompression == BI_BITFIELDS) {
        // After a 40-byte header the masks are a separate block that pushes the following data on
        // by 12 bytes. In a longer header they are read at offset 40, so the start of the colour
        // table does not move.
        if (h.biSize == 40) {
            if (at + 12 > size) return false;
            memcpy(masks, data + at, 12);
            at += 12;
        } else {
            memcpy(masks, data + 40, 12);
        }
    }
    std::vector<uint32_t> palette;
    if (bitCount <= 8) {
        // A count of zero means a full table, for example 16 entries at 4 bits.
        size_t colours = h.biClrUsed ? h.biClrUsed : (1u << bitCount);
        if (colours > 256) return false;
        if (at + colours * 4 > size) return false;
        for (size_t i = 0; i < colours; ++i) {
            RGBQUAD q;
            memcpy(&q, data + at + i * 4, 4);
            palette.push_back(0xFF000000u | (uint32_t)q.rgbRed << 16 | (uint32_t)q.rgbGreen << 8 | q.rgbBlue);
        }
        at += colours * 4;
    }
    if (!bits) {
        bits = data + at;
        bitsSize = size - at;
    }
    size_t row = DibRowBytes(width, bitCount);
    // The loop below reads height rows of this stride, so they must all fit before anything is
    // allocated.
    if (row * (size_t)height > bitsSize) return false;
    out->width = width;
    out->height = height;
    out->bits = bitCount;
    out->palette = palette;
    out->pixels.assign((size_t)width * height, 0);
    out->hasAlpha = false;
    for (int y = 0; y < height; ++y) {
        // A bottom-up source stores its last row first: with height 3, output row 0 comes from
        // stored row 2.
        const uint8_t* src = bits + row * (size_t)(topDown ? y : height - 1 - y);
        uint32_t* dst = out->pixels.data() + (size_t)y * width;
        for (int x = 0; x < width; ++x) {
            uint32_t p = 0;
            switch (bitCount) {
            case 1: {
                unsigned i = (src[x / 8] >> (7 - x % 8)) & 1;
                // The leftmost pixel is the highest bit. An index past a short colour table gives
                // opaque black.
                p = i < palette.size() ? palette[i] : 0xFF000000u;
                break;
            }
            case 4: {
                unsigned i = (src[x / 2] >> (x % 2 ? 0 : 4)) & 15;
                p = i < palette.size() ? palette[i] : 0xFF000000u;
                break;
            }
            case 8: {
                unsigned i = src[x];
                p = i < palette.size() ? palette[i] : 0xFF000000u;
                break;
            }
            case 16: {
                uint32_t v = (uint32_t)src[x * 2] | (uint32_t)src[x * 2 + 1] << 8;
                p = 0xFF000000u | Mask(v, masks[0]) << 16 | Mask(v, masks[1]) << 8 | Mask(v, masks[2]);
                break;
            }
            case 24: p = 0xFF000000u | (uint32_t)src[x * 3 + 2] << 16 | (uint32_t)src[x * 3 + 1] << 8 | src[x * 3]; break;
            case 32: {
                uint32_t v;
                memcpy(&v, src + x * 4, 4);
                uint32_t a = v >> 24;
                // Alpha is copied even when zero, so hasAlpha is what tells a caller whether the
                // alpha bytes carry anything.
                if (a) out->hasAlpha = true;
                p = a << 24 | Mask(v, masks[0]) << 16 | Mask(v, masks[1]) << 8 | Mask(v, masks[2]);
                break;
            }
            }
            dst[x] = p;
        }
    }
    return true;
}

} // namespace winsim::gui::detail
