// Decoding of device-independent bitmaps into 32-bit pixels (0xAARRGGBB, top row first).
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace winsim::gui::detail {

struct DecodedDib {
    int width = 0, height = 0;
    int bits = 0;                  // bits per pixel of the source
    std::vector<uint32_t> palette; // the colour table (0xFFRRGGBB) of a source with one
    std::vector<uint32_t> pixels;
    bool hasAlpha = false;         // a 32-bit source with a nonzero alpha byte somewhere
};

size_t DibRowBytes(int width, int bits);
// data: the header and colour table; bits: the rows (null: they follow the colour table).
// heightOverride: the number of rows to read (icons store the mask's rows in biHeight too).
bool DecodeDib(const uint8_t* data, size_t size, const uint8_t* bits, size_t bitsSize, DecodedDib* out,
               int heightOverride = 0);

} // namespace winsim::gui::detail
