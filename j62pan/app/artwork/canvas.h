// A small RGB drawing surface for the panel's artwork, and the writers of the files the
// resource compiler takes: BMP (24-bit, or 8-bit with a palette) and ICO (32-bit images).
// Everything is deterministic, so the same build draws the same pictures.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace art {

struct Rgb {
  int r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t);
Rgb Scale(Rgb c, double f);

class Canvas {
public:
  Canvas(int width, int height, Rgb fill = {0, 0, 0});
  int width() const { return w_; }
  int height() const { return h_; }
  Rgb At(int x, int y) const;
  void Set(int x, int y, Rgb c);
  // Blends c over the pixel with coverage a (0..1).
  void Blend(int x, int y, Rgb c, double a);
  void Fill(int x, int y, int w, int h, Rgb c);
  // Vertical gradient from top colour to bottom colour.
  void GradientV(int x, int y, int w, int h, Rgb top, Rgb bottom);
  // A raised (or sunken) one-pixel bevel around a rectangle.
  void Bevel(int x, int y, int w, int h, Rgb light, Rgb dark);
  void Frame(int x, int y, int w, int h, Rgb c);
  // A filled rounded rectangle with anti-aliased corners.
  void RoundRect(int x, int y, int w, int h, double radius, Rgb c);
  // A filled disc and a ring, anti-aliased, centre in pixel coordinates.
  void Disc(double cx, double cy, double radius, Rgb c);
  void Ring(double cx, double cy, double inner, double outer, Rgb c);
  // A thick anti-aliased line segment.
  void Line(double x0, double y0, double x1, double y1, double width, Rgb c);
  // Text in the 5x7 panel font, scale 1 or more; returns the width drawn.
  int Text(int x, int y, const std::string &text, Rgb c, int scale = 1);
  static int TextWidth(const std::string &text, int scale = 1);
  // Engraved label: a dark shadow one pixel below, the text on top.
  void Label(int x, int y, const std::string &text, Rgb c, Rgb shadow);
  void LabelCentred(int cx, int y, const std::string &text, Rgb c, Rgb shadow);
  // Fine vertical brushing: a deterministic small brightness variation per column and row.
  void Brush(int x, int y, int w, int h, int amplitude, uint32_t seed);
  void Copy(const Canvas &from, int fx, int fy, int w, int h, int x, int y);
  // A copy at a quarter of the size per axis (box filter), for supersampled drawing.
  Canvas Downsample(int factor) const;

private:
  int w_, h_;
  std::vector<Rgb> px_;
};

// The panel pictures' palette: 128 greys and four colour ramps of 32 shades.
std::vector<Rgb> PanelPalette();

bool WriteBmp24(const std::string &path, const Canvas &c);
bool WriteBmp8(const std::string &path, const Canvas &c, const std::vector<Rgb> &palette);
// One .ico holding the given canvases (square, 32-bit with alpha from `alpha`).
struct IconImage {
  Canvas colour;
  std::vector<uint8_t> alpha;
};
bool WriteIco(const std::string &path, const std::vector<IconImage> &images);

// Reduces a canvas to the palette in place (nearest colour), so what the panel picture holds
// is known exactly when pictures are compared.
void Quantise(Canvas &c, const std::vector<Rgb> &palette);

} // namespace art
