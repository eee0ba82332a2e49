// The artwork's drawing surface, its 5x7 font and the BMP and ICO writers.
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace art {

namespace {

// Draws into an in-memory RGB pixel grid and serialises the result as BMP or ICO bytes. Shapes,
// text and textures all end in Set, which clips to the canvas, and soft edges go through Blend,
// which mixes with the pixel already there, so drawing order matters. Colour channels are ints
// kept within 0 to 255 by the mixing helpers. Quantise can reduce a finished canvas to a palette,
// and the writers build a whole file in memory before WriteFile stores it.
int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The 5x7 font: one string of 35 cells per glyph, '#' lit.
const std::map<char, const char *> &Font() {
  // Built once, on first use. Cells run row by row, so row r, column c is at r * 5 + c. Lower-case
  // letters have no entry.
  static const std::map<char, const char *> font = {
      {'A', " ### #   ##   #######   ##   ##   #"},
      {'B', "#### #   ##   ##### #   ##   ##### "},
      {'C', " ### #   ##    #    #    #   # ### "},
      {'D', "#### #   ##   ##   ##   ##   ##### "},
      {'E', "######    #    #### #    #    #####"},
      {'F', "######    #    #### #    #    #    "},
      {'G', " ### #   ##    # ####   ##   # ####"},
      {'H', "#   ##   ##   #######   ##   ##   #"},
      {'I', " ###   #    #    #    #    #   ### "},
      {'J', "  ###   #    #    #    # #  #  ##  "},
      {'K', "#   ##  # # #  ##   # #  #  # #   #"},
      {'L', "#    #    #    #    #    #    #####"},
      {'M', "#   ### ### # ##   ##   ##   ##   #"},
      {'N', "#   ###  ## # ##  ###   ##   ##   #"},
      {'O', " ### #   ##   ##   ##   ##   # ### "},
      {'P', "#### #   ##   ##### #    #    #    "},
      {'Q', " ### #   ##   ##   ## # ##  #  ## #"},
      {'R', "#### #   ##   ##### # #  #  # #   #"},
      {'S', " ### #   ##     ###     ##   # ### "},
      {'T', "#####  #    #    #    #    #    #  "},
      {'U', "#   ##   ##   ##   ##   ##   # ### "},
      {'V', "#   ##   ##   ##   ##   # # #   #  "},
      {'W', "#   ##   ##   ## # ## # ## # # # # "},
      {'X', "#   ##   # # #   #   # # #   ##   #"},
      {'Y', "#   ##   # # #   #    #    #    #  "},
      {'Z', "#####    #   #   #   #   #    #####"},
      {'0', " ### #   ##  ### # ###  ##   # ### "},
      {'1', "  #   ##    #    #    #    #   ### "},
      {'2', " ### #   #    #  ##  #   #    #####"},
      {'3', " ### #   #    #  ##     ##   # ### "},
      {'4', "   #   ##  # # #  # #####   #    # "},
      {'5', "######    ####     #    ##   # ### "},
      {'6', "  ##  #   #    #### #   ##   # ### "},
      {'7', "#####    #   #   #   #    #    #   "},
      {'8', " ### #   ##   # ### #   ##   # ### "},
      {'9', " ### #   ##   # ####    #   #  ##  "},
      {'-', "                ###                "},
      {'+', "       #    #  #####  #    #       "},
      {'.', "                          ##   ##  "},
      {'/', "    #    #   #   #   #   #    #    "},
      {' ', "                                   "},
  };
  return font;
}

// Low byte first, as BMP and ICO need whatever the host's byte order: 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t> &out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts too, because buffered data may fail only when flushed.
  return std::fclose(f) == 0 && ok;
}

// Writes the 40-byte header shared by both formats. A positive height means that rows are stored
// bottom-up, which is why the writers start at the last row.
void InfoHeader(std::vector<uint8_t> &out, int w, int h, int bits, uint32_t imageSize, uint32_t colours) {
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(h));
  Put16(out, 1);
  Put16(out, bits);
  Put32(out, 0); // BI_RGB
  Put32(out, imageSize);
  // Resolution in pixels per metre, about 72 dpi, for both axes.
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, colours);
  Put32(out, 0);
}

// Weighted squared distance in which green counts most and blue least. On a tie the earlier entry
// wins, and an empty palette gives 0.
int Nearest(const std::vector<Rgb> &palette, Rgb c) {
  int best = 0;
  long bestDistance = -1;
  for (size_t i = 0; i < palette.size(); ++i) {
    long dr = c.r - palette[i].r, dg = c.g - palette[i].g, db = c.b - palette[i].b;
    long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

} // namespace

// Returns a at t = 0 and b at t = 1; values beyond that range extrapolate and are then clamped.
// Channels 24 and 255 at t = 0.5 give 139.5, rounded to 140.
Rgb Mix(Rgb a, Rgb b, double t) {
  return {Clamp255(static_cast<int>(std::lround(a.r + (b.r - a.r) * t))),
          Clamp255(static_cast<int>(std::lround(a.g + (b.g - a.g) * t))),
          Clamp255(static_cast<int>(std::lround(a.b + (b.b - a.b) * t)))};
}

// Factors above 1 brighten until a channel saturates: 200 * 1.5 = 300 is held at 255.
Rgb Scale(Rgb c, double f) {
  return {Clamp255(static_cast<int>(std::lround(c.r * f))), Clamp255(static_cast<int>(std::lround(c.g * f))),
          Clamp255(static_cast<int>(std::lround(c.b * f)))};
}

Canvas::Canvas(int width, int height, Rgb fill) : w_(width), h_(height), px_(width * height, fill) {}

Rgb Canvas::At(int x, int y) const {
  // Reading outside the canvas gives black instead of failing, so Copy may take a source area that
  // runs over the edge.
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return {0, 0, 0};
  return px_[y * w_ + x];
}

void Canvas::Set(int x, int y, Rgb c) {
  // The drawing methods rely on this clipping and do no bounds checks of their own.
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  px_[y * w_ + x] = c;
}

// Callers may pass a raw edge distance as coverage: zero or less leaves the pixel untouched, and
// anything above 1 is opaque.
void Canvas::Blend(int x, int y, Rgb c, double a) {
  if (a <= 0) return;
  if (a > 1) a = 1;
  Set(x, y, Mix(At(x, y), c, a));
}

void Canvas::Fill(int x, int y, int w, int h, Rgb c) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) Set(i, j, c);
}

void Canvas::GradientV(int x, int y, int w, int h, Rgb top, Rgb bottom) {
  for (int j = 0; j < h; ++j) {
    // Dividing by h - 1 makes the last row exactly the bottom colour; a single row takes the top
    // colour and avoids dividing by zero.
    Rgb c = Mix(top, bottom, h > 1 ? static_cast<double>(j) / (h - 1) : 0.0);
    for (int i = 0; i < w; ++i) Set(x + i, y + j, c);
  }
}

void Canvas::Bevel(int x, int y, int w, int h, Rgb light, Rgb dark) {
  for (int i = x; i < x + w; ++i) {
    Set(i, y, light);
    Set(i, y + h - 1, dark);
  }
  // Running after the horizontal edges, this loop decides the corners: both left ones end light
  // and both right ones dark.
  for (int j = y; j < y + h; ++j) {
    Set(x, j, light);
    Set(x + w - 1, j, dark);
  }
}

void Canvas::Frame(int x, int y, int w, int h, Rgb c) { Bevel(x, y, w, h, c, c); }

void Canvas::RoundRect(int x, int y, int w, int h, double radius, Rgb c) {
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      double px = i + 0.5, py = j + 0.5;
      // Clamping to the rectangle shrunk by the radius gives the nearest point of the inner core,
      // so only corners are curved. The radius must not exceed half of either side, or the clamp
      // bounds would cross. On a straight edge the pixel centre is radius - 0.5 away, which gives
      // full coverage.
      double cx = std::clamp(px, x + radius, x + w - radius);
      double cy = std::clamp(py, y + radius, y + h - radius);
      double d = std::hypot(px - cx, py - cy);
      Blend(i, j, c, radius + 0.5 - d);
    }
  }
}

// With an inner radius of -1 the inner term is at least 1.5, so it never limits coverage and the
// centre is filled.
void Canvas::Disc(double cx, double cy, double radius, Rgb c) { Ring(cx, cy, -1.0, radius, c); }

void Canvas::Ring(double cx, double cy, double inner, double outer, Rgb c) {
  for (int j = static_cast<int>(cy - outer - 1); j <= static_cast<int>(cy + outer + 1); ++j) {
    for (int i = static_cast<int>(cx - outer - 1); i <= static_cast<int>(cx + outer + 1); ++i) {
      double d = std::hypot(i + 0.5 - cx, j + 0.5 - cy);
      // Coverage is the smaller distance to the two rims, with a one-pixel soft edge. For radii 8
      // and 10, a pixel at distance 9 gets 1.5, cut to 1, and one at distance 10 gets 0.5.
      double a = std::min(outer + 0.5 - d, d - inner + 0.5);
      Blend(i, j, c, std::min(a, 1.0));
    }
  }
}

void Canvas::Line(double x0, double y0, double x1, double y1, double width, Rgb c) {
  double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  int minx = static_cast<int>(std::min(x0, x1) - width - 1), maxx = static_cast<int>(std::max(x0, x1) + width + 1);
  int miny = static_cast<int>(std::min(y0, y1) - width - 1), maxy = static_cast<int>(std::max(y0, y1) + width + 1);
  for (int j = miny; j <= maxy; ++j) {
    for (int i = minx; i <= maxx; ++i) {
      double px = i + 0.5 - x0, py = j + 0.5 - y0;
      // Projects the pixel centre onto the segment. Clamping t to its ends gives round caps, and a
      // zero-length line becomes a dot instead of a division by zero.
      double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
      double d = std::hypot(px - t * dx, py - t * dy);
      Blend(i, j, c, width / 2 + 0.5 - d);
    }
  }
}

// Each character takes five columns and a gap, and the last gap is left out: two characters at
// scale 2 take 2 * 6 * 2 - 2 = 22 pixels.
int Canvas::TextWidth(const std::string &text, int scale) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

int Canvas::Text(int x, int y, const std::string &text, Rgb c, int scale) {
  int pen = x;
  for (char ch : text) {
    auto glyph = Font().find(ch);
    if (glyph != Font().end()) {
      const char *cells = glyph->second;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (cells[row * 5 + col] == '#') Fill(pen + col * scale, y + row * scale, scale, scale, c);
    }
    // Also advances for a character without a glyph, which leaves a blank cell and keeps the drawn
    // text in step with TextWidth.
    pen += 6 * scale;
  }
  return TextWidth(text, scale);
}

void Canvas::Label(int x, int y, const std::string &text, Rgb c, Rgb shadow) {
  // The shadow is drawn one pixel lower and first, so that the text covers it where they overlap.
  Text(x, y + 1, text, shadow);
  Text(x, y, text, c);
}

void Canvas::LabelCentred(int cx, int y, const std::string &text, Rgb c, Rgb shadow) {
  Label(cx - TextWidth(text) / 2, y, text, c, shadow);
}

// The same seed gives the same texture on each run, so output is reproducible. The amplitude must
// not be negative.
void Canvas::Brush(int x, int y, int w, int h, int amplitude, uint32_t seed) {
  uint32_t state = seed;
  std::vector<int> column(w);
  for (int i = 0; i < w; ++i) {
    state = state * 1664525u + 1013904223u;
    // One offset per column, used for all rows, makes vertical streaks. An amplitude of 2 takes
    // the remainder by 5, giving -2 to 2. The high bits are used because the low bits of such a
    // generator repeat quickly.
    column[i] = static_cast<int>((state >> 24) % (2 * amplitude + 1)) - amplitude;
  }
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      state = state * 1664525u + 1013904223u;
      // Two bits are both zero one time in four, so about a quarter of the pixels get one extra
      // step of brightness as grain.
      int v = column[i] + (((state >> 28) & 3) == 0 ? 1 : 0);
      Rgb p = At(x + i, y + j);
      Set(x + i, y + j, {Clamp255(p.r + v), Clamp255(p.g + v), Clamp255(p.b + v)});
    }
  }
}

// Pixels are copied one by one from the top left. If a canvas is copied onto an overlapping part
// of itself, later reads can see pixels already written.
void Canvas::Copy(const Canvas &from, int fx, int fy, int w, int h, int x, int y) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) Set(x + i, y + j, from.At(fx + i, fy + j));
}

Canvas Canvas::Downsample(int factor) const {
  // Pixels that do not fill a whole block are dropped: a width of 10 with factor 4 gives 2 columns
  // and ignores the last two.
  Canvas out(w_ / factor, h_ / factor);
  for (int j = 0; j < out.h_; ++j) {
    for (int i = 0; i < out.w_; ++i) {
      int r = 0, g = 0, b = 0;
      for (int v = 0; v < factor; ++v)
        for (int u = 0; u < factor; ++u) {
          Rgb p = At(i * factor + u, j * factor + v);
          r += p.r;
          g += p.g;
          b += p.b;
        }
      int n = factor * factor;
      // Plain block average, rounded down.
      out.Set(i, j, {r / n, g / n, b / n});
    }
  }
  return out;
}

// Builds 128 greys and four ramps of 32, 256 entries in all, so an index fits the single byte that
// WriteBmp8 stores.
std::vector<Rgb> PanelPalette() {
  std::vector<Rgb> palette;
  for (int i = 0; i < 128; ++i) {
    int v = i * 255 / 127;
    palette.push_back({v, v, v});
  }
  const Rgb ramps[4][2] = {{{24, 14, 4}, {255, 176, 64}},  // amber
                           {{6, 24, 10}, {120, 255, 120}}, // green
                           {{28, 6, 6}, {255, 80, 64}},    // red
                           {{20, 26, 34}, {190, 215, 240}}}; // steel blue
  for (const auto &ramp : ramps)
    for (int i = 0; i < 32; ++i) palette.push_back(Mix(ramp[0], ramp[1], i / 31.0));
  return palette;
}

void Quantise(Canvas &c, const std::vector<Rgb> &palette) {
  // Remembers the palette index of each colour already met, so the palette is searched once per
  // distinct colour and not once per pixel. The packed key is unique only while channels stay
  // within 0 to 255.
  std::map<int, int> memo;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      Rgb p = c.At(x, y);
      int key = (p.r << 16) | (p.g << 8) | p.b;
      auto found = memo.find(key);
      int index = found != memo.end() ? found->second : (memo[key] = Nearest(palette, p));
      c.Set(x, y, palette[index]);
    }
}

bool WriteBmp24(const std::string &path, const Canvas &c) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and is stored as 16.
  int stride = (c.width() * 3 + 3) & ~3;
  uint32_t imageSize = static_cast<uint32_t>(stride * c.height());
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, 14 + 40 + imageSize);
  Put32(out, 0);
  Put32(out, 14 + 40);
  InfoHeader(out, c.width(), c.height(), 24, imageSize, 0);
  for (int y = c.height() - 1; y >= 0; --y) {
    for (int x = 0; x < c.width(); ++x) {
      Rgb p = c.At(x, y);
      // The format stores blue first.
      out.push_back(static_cast<uint8_t>(p.b));
      out.push_back(static_cast<uint8_t>(p.g));
      out.push_back(static_cast<uint8_t>(p.r));
    }
    for (int pad = c.width() * 3; pad < stride; ++pad) out.push_back(0);
  }
  return WriteFile(path, out);
}

bool WriteBmp8(const std::string &path, const Canvas &c, const std::vector<Rgb> &palette) {
  int stride = (c.width() + 3) & ~3;
  uint32_t imageSize = static_cast<uint32_t>(stride * c.height());
  uint32_t paletteBytes = static_cast<uint32_t>(4 * palette.size());
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, 14 + 40 + paletteBytes + imageSize);
  Put32(out, 0);
  // Pixel data starts after the two headers and the palette, so this offset must grow with the
  // palette size.
  Put32(out, 14 + 40 + paletteBytes);
  InfoHeader(out, c.width(), c.height(), 8, imageSize, static_cast<uint32_t>(palette.size()));
  for (Rgb p : palette) {
    out.push_back(static_cast<uint8_t>(p.b));
    out.push_back(static_cast<uint8_t>(p.g));
    out.push_back(static_cast<uint8_t>(p.r));
    out.push_back(0);
  }
  for (int y = c.height() - 1; y >= 0; --y) {
    // A colour that is already in the palette has distance zero, so a quantised canvas is written
    // without further loss. The index is cut to one byte, so the palette may hold at most 256
    // entries.
    for (int x = 0; x < c.width(); ++x) out.push_back(static_cast<uint8_t>(Nearest(palette, c.At(x, y))));
    for (int pad = c.width(); pad < stride; ++pad) out.push_back(0);
  }
  return WriteFile(path, out);
}

bool WriteIco(const std::string &path, const std::vector<IconImage> &images) {
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(images.size()));
  // Image bodies are built before the directory, which has to state their sizes and offsets.
  std::vector<std::vector<uint8_t>> bodies;
  for (const IconImage &image : images) {
    const Canvas &c = image.colour;
    int w = c.width(), h = c.height();
    // The mask has one bit per pixel, with rows padded to 32 bits: a width of 48 needs 6 bytes and
    // takes 8.
    int maskStride = ((w + 31) / 32) * 4;
    std::vector<uint8_t> body;
    // The height is doubled because an icon image counts the colour rows and the mask rows
    // together.
    InfoHeader(body, w, 2 * h, 32, static_cast<uint32_t>(w * h * 4 + maskStride * h), 0);
    for (int y = h - 1; y >= 0; --y)
      for (int x = 0; x < w; ++x) {
        Rgb p = c.At(x, y);
        body.push_back(static_cast<uint8_t>(p.b));
        body.push_back(static_cast<uint8_t>(p.g));
        body.push_back(static_cast<uint8_t>(p.r));
        // alpha must hold w * h values, row by row from the top like the canvas.
        body.push_back(image.alpha[y * w + x]);
      }
    for (int y = h - 1; y >= 0; --y) {
      std::vector<uint8_t> row(maskStride, 0);
      // A set bit marks a fully transparent pixel, leftmost pixel in the highest bit: x = 10 sets
      // 0x20 in byte 1.
      for (int x = 0; x < w; ++x)
        if (image.alpha[y * w + x] == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      body.insert(body.end(), row.begin(), row.end());
    }
    bodies.push_back(body);
  }
  // The first body follows the 6-byte header and one 16-byte entry per image; with two images it
  // starts at 38.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    int w = images[i].colour.width(), h = images[i].colour.height();
    // The size field is one byte, in which 0 stands for 256.
    out.push_back(static_cast<uint8_t>(w >= 256 ? 0 : w));
    out.push_back(static_cast<uint8_t>(h >= 256 ? 0 : h));
    out.push_back(0);
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, static_cast<uint32_t>(bodies[i].size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(bodies[i].size());
  }
  for (const auto &body : bodies) out.insert(out.end(), body.begin(), body.end());
  return WriteFile(path, out);
}

} // namespace art
