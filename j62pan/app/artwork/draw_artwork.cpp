// Draws the panel's artwork at build time and writes it as the BMP and ICO files the panel's
// resource script names: the two panel pictures, fader knobs, mute toggles, level meters,
// input-source pictures, the routing window's pictures and the two icons.
// Usage: draw_artwork <output folder>. Exits non-zero when a file cannot be written or when the
// two panel pictures differ under any control rectangle.
#include "canvas.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using art::Canvas;
using art::Rgb;

namespace {

// Colours of the panel.
const Rgb kPanel = {43, 46, 50};
const Rgb kPlate = {51, 55, 60};
const Rgb kPlateLight = {70, 75, 81};
const Rgb kPlateDark = {24, 26, 29};
const Rgb kWell = {31, 33, 36};
const Rgb kSlot = {10, 11, 12};
const Rgb kLabel = {196, 201, 207};
const Rgb kLabelDim = {132, 138, 146};
const Rgb kShadow = {16, 17, 19};
const Rgb kAmber = {255, 168, 48};
const Rgb kKnobKey = {27, 29, 32}; // the knob pictures' corner colour (transparent key)

// The panel picture's size and the knob's.
const int kPanelW = 575, kPanelH = 283;
const int kKnobW = 16, kKnobH = 33;
const int kMuteW = 18, kMuteH = 16;
const int kSourceW = 42, kSourceH = 20;

// x and y are the top left corner of the strip's fader; the level text, mute, source and meter
// rectangles are all offsets from it, so moving a strip means changing only these two numbers.
struct Strip {
  int x, y;
  bool input;  // 0..31 fader of 153 rows, source indicator
  bool meters; // two level meters
  const char *label;
};
// DrawPanel picks the master strip as index 7, so MAIN has to stay last. Input strips start at y
// 83, 24 rows below the others, which leaves room for the source picture above the fader.
const Strip kStrips[8] = {
    {25, 83, true, true, "IN 1-2"},     {90, 83, true, true, "IN 3-4"},
    {167, 59, false, false, "MON 1-2"}, {232, 59, false, false, "MON 3-4"},
    {309, 59, false, true, "OUT 1-2"},  {374, 59, false, true, "OUT 3-4"},
    {439, 59, false, true, "OUT 5-6"},  {516, 59, false, false, "MAIN"},
};

struct Rect {
  int x, y, w, h;
};

// Both heights end on the same row, 83 + 153 = 59 + 177 = 236, so the level texts (from 237) and
// mute buttons (from 259) line up across all strips.
int FaderHeight(const Strip &s) { return s.input ? 153 : 177; }
Rect FaderRect(const Strip &s) { return {s.x, s.y, 34, FaderHeight(s)}; }
Rect LevelTextRect(const Strip &s) { return {s.x - 3, s.y + FaderHeight(s) + 1, 37, 14}; }
Rect MuteRect(const Strip &s) { return {s.x + 8, s.y + FaderHeight(s) + 23, kMuteW, kMuteH}; }
Rect SourceRect(const Strip &s) { return {s.x - 4, s.y - 24, kSourceW, kSourceH}; }
int MeterW(const Strip &s) { return s.input ? 11 : 9; }
// The fader height less 34, so with the start at s.y + 17 a meter stops 17 rows short of the fader
// at both ends: 153 - 34 = 119, 177 - 34 = 143. main repeats these sizes as plain numbers for the
// lit pictures.
int MeterH(const Strip &s) { return s.input ? 119 : 143; }
Rect LeftMeterRect(const Strip &s) { return {s.x - 10, s.y + 17, MeterW(s), MeterH(s)}; }
Rect RightMeterRect(const Strip &s) { return {s.x + 34, s.y + 17, MeterW(s), MeterH(s)}; }

// The areas in which main requires the two panel pictures to be identical. A new kind of control
// has to be added here too, or a difference beneath it goes unnoticed.
std::vector<Rect> ControlRects() {
  std::vector<Rect> rects;
  for (const Strip &s : kStrips) {
    rects.push_back(FaderRect(s));
    rects.push_back(LevelTextRect(s));
    rects.push_back(MuteRect(s));
    if (s.input) rects.push_back(SourceRect(s));
    if (s.meters) {
      rects.push_back(LeftMeterRect(s));
      rects.push_back(RightMeterRect(s));
    }
  }
  return rects;
}

// Level meter segments: rows counted from the bottom, two lit rows and one dark gap; green up
// to 60 %, amber to 85 %, red above.
Rgb SegmentColour(int fromBottom, int h, bool lit) {
  // With the two heights in use the colour changes fall on a dark gap, so no segment has two
  // colours. For h = 119, row 71 (a gap) is the last below 0.6 and row 72 starts the first amber
  // segment; row 102 starts the first red one.
  double f = static_cast<double>(fromBottom) / h;
  Rgb bright = f < 0.6 ? Rgb{88, 236, 96} : (f < 0.85 ? Rgb{255, 190, 48} : Rgb{255, 64, 48});
  return lit ? bright : art::Scale(bright, 0.16);
}

// Lit and unlit meters share one row layout, so a lit picture of the same size matches the unlit
// meter in the panel segment for segment.
void DrawMeter(Canvas &c, int x0, int y0, int w, int h, bool lit) {
  c.Fill(x0, y0, w, h, {6, 7, 8});
  for (int row = 0; row < h; ++row) {
    // Counting from the bottom puts a full segment at the lower edge. Both heights leave 2 when
    // divided by 3, so the top edge ends with a full segment as well.
    int fromBottom = h - 1 - row;
    if (fromBottom % 3 == 2) continue;
    Rgb colour = SegmentColour(fromBottom, h, lit);
    for (int x = 1; x < w - 1; ++x) c.Set(x0 + x, y0 + row, colour);
    if (lit) {
      // A brighter core makes the segments glow.
      Rgb core = art::Mix(colour, {255, 255, 255}, 0.25);
      // Picks the middle columns: three for an odd width (w = 11 gives 4 to 6, w = 9 gives 3 to
      // 5), two for an even one. Only the lower row of each segment gets the core.
      for (int x = w / 2 - 1; x <= w / 2 + (w % 2 == 0 ? 0 : 1) - 1 + 1 && x < w - 1; ++x)
        if (fromBottom % 3 == 0) c.Set(x0 + x, y0 + row, core);
    }
  }
}

void DrawFaderWell(Canvas &c, const Strip &s) {
  Rect r = FaderRect(s);
  // The rows the knob's top edge can move through while the knob stays inside the well: 153 - 33 =
  // 120 for inputs, 177 - 33 = 144 for the rest.
  int travel = r.h - kKnobH;
  c.Fill(r.x, r.y, r.w, r.h, kWell);
  c.Bevel(r.x, r.y, r.w, r.h, kPlateDark, kPlateLight);
  // One slot under each knob's centre.
  for (int slotX : {r.x + 6, r.x + 24}) {
    int top = r.y + kKnobH / 2 - 2, bottom = r.y + travel + kKnobH / 2 + 2;
    c.Fill(slotX, top, 4, bottom - top, kSlot);
    // The slot's last column is lightened to look like an edge catching light.
    for (int y = top; y < bottom; ++y) c.Set(slotX + 3, y, {58, 62, 67});
  }
  // Scale ticks between the slots, every tenth of the travel, longer at the ends and middle.
  for (int i = 0; i <= 10; ++i) {
    // kKnobH / 2 = 16 is the row of the knob's centre line, so that line meets a tick at each
    // tenth. Multiplying before dividing keeps the rounding from adding up: for travel 144 the
    // offsets run 0, 14, 28, 43 up to 144.
    int y = r.y + kKnobH / 2 + travel * i / 10;
    bool major = i % 5 == 0;
    // Long ticks cover columns 11 to 22 and short ones 13 to 20, both inside the gap between the
    // slots, which fill 6 to 9 and 24 to 27.
    c.Fill(r.x + (major ? 11 : 13), y, major ? 12 : 8, 1, major ? Rgb{150, 156, 163} : Rgb{92, 97, 104});
  }
}

// Paints from back to front, so later steps cover earlier ones. withDiagram may only change pixels
// outside ControlRects; the mark stays in rows 9 to 19 of the header, while the topmost control
// starts at row 59.
void DrawPanel(Canvas &c, bool withDiagram) {
  c.Fill(0, 0, kPanelW, kPanelH, kPanel);
  c.Brush(0, 0, kPanelW, kPanelH, 2, 0x5EED);
  // Header band.
  c.GradientV(0, 0, kPanelW, 30, {28, 30, 33}, {38, 41, 45});
  c.Fill(0, 30, kPanelW, 1, {70, 75, 81});
  c.Fill(0, 31, kPanelW, 1, {18, 19, 21});
  c.Text(14, 8, "J62", {236, 238, 240}, 2);
  c.Fill(54, 9, 1, 13, {90, 95, 101});
  c.Text(62, 12, "USB AUDIO INTERFACE", kLabelDim);
  int mixerX = kPanelW - 14 - Canvas::TextWidth("HARDWARE MIXER");
  c.Text(mixerX, 12, "HARDWARE MIXER", kLabelDim);
  if (withDiagram) {
    // A small signal-flow mark: three blocks joined by arrows.
    int x = mixerX - 52, y = 9;
    // Blocks are 9 wide and 16 apart, leaving a gap of 7. The link fills 6 of it, so one pixel
    // stays free before the next block, and two extra pixels form the arrow head.
    for (int i = 0; i < 3; ++i) {
      c.Fill(x + i * 16, y, 9, 11, {62, 67, 73});
      c.Frame(x + i * 16, y, 9, 11, kAmber);
      if (i < 2) {
        c.Fill(x + i * 16 + 9, y + 5, 6, 1, kAmber);
        c.Set(x + i * 16 + 13, y + 4, kAmber);
        c.Set(x + i * 16 + 13, y + 6, kAmber);
      }
    }
  }
  // Section plates with their titles.
  struct Section {
    int x0, x1;
    const char *title;
  };
  // x1 is exclusive. Plates are 6 pixels apart and 6 from the panel's sides (575 - 569). Nothing
  // but the coordinates ties a strip to its plate, so this table and kStrips must be changed
  // together.
  const Section sections[] = {{6, 146, "INPUT"}, {152, 284, "MONITOR"}, {290, 490, "OUTPUT"}, {496, 569, "MASTER"}};
  for (const Section &s : sections) {
    c.RoundRect(s.x0, 36, s.x1 - s.x0, 243, 4, kPlate);
    // The edge lines are inset by 3 pixels to keep clear of the rounded corners.
    c.Fill(s.x0 + 3, 36, s.x1 - s.x0 - 6, 1, kPlateLight);
    c.Fill(s.x0 + 3, 278, s.x1 - s.x0 - 6, 1, kPlateDark);
    int cx = (s.x0 + s.x1) / 2;
    int w = Canvas::TextWidth(s.title);
    c.Fill(cx - w / 2 - 7, 41, 3, 5, kAmber);
    c.Label(cx - w / 2, 40, s.title, kLabel, kShadow);
  }
  for (const Strip &s : kStrips) {
    c.LabelCentred(s.x + 17, 50, s.input ? s.label : s.label, kLabelDim, kShadow);
    DrawFaderWell(c, s);
    Rect t = LevelTextRect(s);
    // Frames lie one pixel outside their rectangles, so the control's own area keeps the plain
    // plate.
    c.Frame(t.x - 1, t.y - 1, t.w + 2, t.h + 2, kPlateDark);
    Rect m = MuteRect(s);
    c.Frame(m.x - 1, m.y - 1, m.w + 2, m.h + 2, {30, 32, 35});
    if (s.input) {
      Rect r = SourceRect(s);
      c.Frame(r.x - 1, r.y - 1, r.w + 2, r.h + 2, kPlateDark);
    }
    if (s.meters) {
      // Meters come after the fader well because an 11 pixel wide left meter also covers the
      // fader's first column (s.x - 10 to s.x).
      for (Rect r : {LeftMeterRect(s), RightMeterRect(s)}) DrawMeter(c, r.x, r.y, r.w, r.h, false);
    }
  }
  // The master strip's fader gets an amber edge, as the one that rules the outputs.
  Rect master = FaderRect(kStrips[7]);
  // The edge uses columns where a left meter would be; the master strip has none.
  c.Fill(master.x - 4, master.y + 4, 2, master.h - 8, {120, 84, 30});
}

// A fader knob: a metal cap with grip grooves and a centre line (amber when active).
Canvas DrawKnob(bool active) {
  // The body is drawn four times larger, and averaging 4 by 4 blocks then smooths its outline.
  const int f = 4;
  Canvas big(kKnobW * f, kKnobH * f, kKnobKey);
  Rgb top = active ? Rgb{222, 224, 226} : Rgb{204, 208, 212};
  Rgb bottom = active ? Rgb{138, 140, 142} : Rgb{118, 123, 128};
  // Body: a gradient clipped to a rounded rectangle.
  Canvas body(kKnobW * f, kKnobH * f);
  body.GradientV(0, 0, kKnobW * f, kKnobH * f, top, bottom);
  for (int y = 0; y < kKnobH * f; ++y)
    for (int x = 0; x < kKnobW * f; ++x) {
      double px = x + 0.5, py = y + 0.5, r = 2.2 * f;
      // Clamping the point to an inner rectangle and measuring the distance to it gives a rounded
      // rectangle. Here r = 8.8 and the inner edge is at 10.8: on a straight side, x = 1 is 9.3
      // away and stays key colour, x = 2 is 8.3 away and is painted. That leaves half a final
      // pixel of margin on each side.
      double cx = std::fmin(std::fmax(px, r + f * 0.5), kKnobW * f - r - f * 0.5);
      double cy = std::fmin(std::fmax(py, r + f * 0.5), kKnobH * f - r - f * 0.5);
      double d = std::hypot(px - cx, py - cy);
      if (d <= r) big.Set(x, y, body.At(x, y));
    }
  // Everything from here on is drawn at final size, so the thin lines stay sharp instead of being
  // averaged.
  Canvas knob = big.Downsample(f);
  // Top highlight and bottom shade.
  for (int x = 2; x < kKnobW - 2; ++x) {
    knob.Set(x, 1, art::Mix(knob.At(x, 1), {255, 255, 255}, 0.6));
    knob.Set(x, kKnobH - 2, art::Mix(knob.At(x, kKnobH - 2), {30, 30, 30}, 0.5));
  }
  // Grip grooves above and below the centre line.
  for (int y : {5, 8, 11, 21, 24, 27}) {
    for (int x = 2; x < kKnobW - 2; ++x) {
      // Each groove is a darkened row with a lightened row beneath it. The list leaves rows 15 to
      // 17 free for the centre line.
      knob.Set(x, y, art::Scale(knob.At(x, y), 0.62));
      knob.Set(x, y + 1, art::Mix(knob.At(x, y + 1), {255, 255, 255}, 0.25));
    }
  }
  // Centre line, where the value is read.
  for (int x = 1; x < kKnobW - 1; ++x) {
    if (active) {
      knob.Set(x, 15, art::Mix(knob.At(x, 15), kAmber, 0.55));
      knob.Set(x, 16, kAmber);
      knob.Set(x, 17, art::Mix(knob.At(x, 17), kAmber, 0.55));
    } else {
      // Row 16 must match the kKnobH / 2 offset used for the ticks in DrawFaderWell. This dark
      // colour differs from the key by 7 + 8 + 9 = 24, so the clean-up below leaves it alone.
      knob.Set(x, 16, {20, 21, 23});
    }
  }
  // The four corners carry the key colour exactly, so the knob can be drawn transparently.
  for (int y = 0; y < kKnobH; ++y)
    for (int x = 0; x < kKnobW; ++x) {
      Rgb p = knob.At(x, y);
      // Averaging can leave pixels almost but not quite in the key colour, which would show as
      // specks. A summed difference of up to 5 is snapped to the key: {29, 31, 33} gives 2 + 2 + 1
      // and is replaced.
      if (std::abs(p.r - kKnobKey.r) + std::abs(p.g - kKnobKey.g) + std::abs(p.b - kKnobKey.b) < 6) knob.Set(x, y, kKnobKey);
    }
  knob.Set(0, 0, kKnobKey);
  return knob;
}

// A mute toggle: a square button with a red LED bar, lit and pressed when muted.
Canvas DrawMute(bool on) {
  Canvas c(kMuteW, kMuteH, {14, 15, 16});
  c.GradientV(1, 1, kMuteW - 2, kMuteH - 2, on ? Rgb{52, 55, 59} : Rgb{92, 97, 103}, on ? Rgb{40, 42, 46} : Rgb{58, 62, 67});
  // The muted state passes the darker colour as the light edge, which turns the raised bevel into
  // a sunken one.
  c.Bevel(1, 1, kMuteW - 2, kMuteH - 2, on ? Rgb{36, 38, 41} : Rgb{122, 128, 135}, on ? Rgb{70, 74, 79} : Rgb{30, 32, 35});
  Rgb led = on ? Rgb{255, 58, 40} : Rgb{78, 24, 20};
  // The halo reaches one pixel beyond the LED on every side, so it has to be drawn first.
  if (on) c.Fill(3, 5, kMuteW - 6, 6, {110, 34, 26});
  c.Fill(4, 6, kMuteW - 8, 4, led);
  if (on) c.Fill(5, 7, kMuteW - 10, 1, {255, 170, 150});
  return c;
}

// An input-source picture: a small display with the source's name lit in amber.
Canvas DrawSource(const std::string &name, const std::string &badge) {
  Canvas c(kSourceW, kSourceH, {8, 9, 10});
  c.GradientV(1, 1, kSourceW - 2, kSourceH - 2, {26, 22, 16}, {16, 14, 11});
  c.Bevel(0, 0, kSourceW, kSourceH, {6, 6, 7}, {66, 70, 75});
  // The badge counts towards the width with its 3 pixel gap, so name and badge are centred as one.
  int w = Canvas::TextWidth(name) + (badge.empty() ? 0 : 3 + Canvas::TextWidth(badge));
  int x = (kSourceW - w) / 2, y = 6;
  // A faint glow under the lit letters.
  Canvas glow(kSourceW, kSourceH);
  // This canvas serves only as a mask: its background is black, so a red value above 0 marks a
  // letter pixel. The badge is not drawn here and gets no glow.
  glow.Text(x, y, name, kAmber);
  // Skipping the outer pixels keeps the 3 by 3 neighbourhood inside the canvas and leaves the
  // bevel untouched.
  for (int j = 1; j < kSourceH - 1; ++j)
    for (int i = 1; i < kSourceW - 1; ++i) {
      int lit = 0;
      for (int v = -1; v <= 1; ++v)
        for (int u = -1; u <= 1; ++u) lit += glow.At(i + u, j + v).r > 0;
      // lit counts 0 to 9 letter pixels around this one, so coverage runs from 0.06 to 0.54. The
      // name is drawn again afterwards, at full strength.
      if (lit) c.Blend(i, j, kAmber, 0.06 * lit);
    }
  c.Text(x, y, name, kAmber);
  if (!badge.empty()) c.Text(x + Canvas::TextWidth(name) + 3, y, badge, {255, 72, 56});
  return c;
}

// The routing window's background: group plates with captions in the cable colours, column
// heads, row numbers and a plate under every jack.
const int kJackPlate = 14;
// Also the backdrop of DrawJack, so the corners of the 10 pixel jack picture merge with the plate
// around it.
const Rgb kJackPlateColour = {50, 54, 60};

Canvas DrawRoutingBackground() {
  Canvas c(310, 219, {36, 39, 43});
  c.Brush(0, 0, 310, 219, 2, 0xCAB1E);
  struct Group {
    int x, sources, destinations;
    const char *caption;
    Rgb colour;
  };
  const Group groups[] = {{41, 4, 0, "INPUT", {220, 90, 220}},
                          {89, 6, 4, "MME", {240, 90, 80}},
                          {176, 6, 0, "WDM", {100, 220, 110}},
                          {224, 6, 4, "ASIO", {80, 220, 230}}};
  for (const Group &g : groups) {
    // A group with destinations needs a second jack column, hence 62 pixels instead of 23.
    int right = g.destinations ? g.x + 62 : g.x + 23;
    int rows = g.sources > g.destinations ? g.sources : g.destinations;
    // The plate follows the longer column. Six rows give 52 + 115 + 12 = 179, and the 8 added
    // below take the plate to row 187; the last jack plate ends at 183.
    int bottom = 52 + 23 * (rows - 1) + 12;
    c.RoundRect(g.x - 4, 20, right - g.x + 8, bottom - 20 + 8, 3, {47, 51, 56});
    c.Fill(g.x - 1, 20, right - g.x + 2, 1, {72, 77, 84});
    int cx = (g.x + right) / 2;
    c.Fill(cx - Canvas::TextWidth(g.caption) / 2, 31, Canvas::TextWidth(g.caption), 1, art::Scale(g.colour, 0.6));
    c.LabelCentred(cx, 23, g.caption, g.colour, {14, 15, 17});
    if (g.destinations) c.LabelCentred(g.x + 51, 41, "REC", {150, 156, 163}, {14, 15, 17});
    // The INPUT group is recognised by its x, so moving it in the table means changing this 41
    // too.
    if (g.x == 41) c.LabelCentred(g.x + 12, 41, "HW", {150, 156, 163}, {14, 15, 17});
    for (int k = 0; k < g.sources; ++k) c.RoundRect(g.x + 6, 54 + 23 * k, kJackPlate, kJackPlate, 2, kJackPlateColour);
    for (int k = 0; k < g.destinations; ++k)
      c.RoundRect(g.x + 45, 54 + 23 * k, kJackPlate, kJackPlate, 2, kJackPlateColour);
  }
  // Six is the largest row count in the table, and the 23 pixel pitch is that of the jack plates.
  // The '1' + k digit works up to nine rows.
  for (int k = 0; k < 6; ++k) {
    std::string n(1, static_cast<char>('1' + k));
    c.LabelCentred(24, 57 + 23 * k, n, {150, 156, 163}, {14, 15, 17});
  }
  c.Label(8, 200, "DRAG A CABLE FROM A SOURCE TO A JACK", {110, 116, 124}, {14, 15, 17});
  return c;
}

Canvas DrawJack(bool highlighted) {
  const int f = 4;
  Canvas big(10 * f, 10 * f, kJackPlateColour);
  Rgb ring = highlighted ? Rgb{255, 214, 80} : Rgb{150, 156, 164};
  // Discs are painted from the outside in, each covering the middle of the last, so the order
  // decides what remains visible. The darker rim shows outside the ring and between the ring and
  // the hole.
  big.Disc(5 * f, 5 * f, 4.6 * f, art::Scale(ring, 0.55));
  big.Ring(5 * f, 5 * f, 3.0 * f, 4.2 * f, ring);
  big.Disc(4.4 * f, 4.2 * f, 0.9 * f, art::Mix(ring, {255, 255, 255}, 0.6));
  big.Disc(5 * f, 5 * f, 2.4 * f, {6, 6, 7});
  if (highlighted) big.Ring(5 * f, 5 * f, 1.2 * f, 2.0 * f, {90, 70, 20});
  return big.Downsample(f);
}

Canvas DrawRowToggle(bool cut) {
  Canvas c(25, 14, {12, 13, 14});
  c.GradientV(1, 1, 23, 12, cut ? Rgb{50, 40, 40} : Rgb{66, 71, 77}, cut ? Rgb{36, 30, 30} : Rgb{46, 50, 55});
  c.Bevel(1, 1, 23, 12, cut ? Rgb{40, 32, 32} : Rgb{96, 102, 109}, {26, 28, 30});
  std::string text = cut ? "CUT" : "THRU";
  c.Text((25 - Canvas::TextWidth(text)) / 2, 4, text, cut ? Rgb{255, 86, 70} : Rgb{110, 240, 120});
  return c;
}

// Icons: drawn four times larger and reduced, the alpha from the rounded square's coverage.
art::IconImage MakeIcon(int size, bool routing) {
  const int f = 4, s = size * f;
  Canvas big(s, s, {0, 0, 0});
  Canvas mask(s, s, {0, 0, 0});
  // One final pixel of margin for icons of 32 and up, half a pixel for smaller ones, where a whole
  // pixel would cost too much of the picture.
  double margin = size >= 32 ? 1.0 * f : 0.5 * f;
  mask.RoundRect(static_cast<int>(margin), static_cast<int>(margin), static_cast<int>(s - 2 * margin),
                 static_cast<int>(s - 2 * margin), s * 0.18, {255, 255, 255});
  big.GradientV(0, 0, s, s, routing ? Rgb{44, 52, 64} : Rgb{58, 62, 68}, routing ? Rgb{22, 26, 32} : Rgb{28, 30, 34});
  if (!routing) {
    int faders = size >= 32 ? 3 : 2;
    const double heights[3] = {0.62, 0.35, 0.5};
    for (int i = 0; i < faders; ++i) {
      // Spaces the faders evenly: at size 32, s = 128 and three faders sit at 32, 64 and 96.
      double cx = s * (i + 1) / (faders + 1.0);
      big.Fill(static_cast<int>(cx - 0.06 * s), static_cast<int>(0.18 * s), static_cast<int>(0.12 * s),
               static_cast<int>(0.64 * s), {10, 11, 12});
      double cy = s * heights[i];
      big.Fill(static_cast<int>(cx - 0.13 * s), static_cast<int>(cy - 0.07 * s), static_cast<int>(0.26 * s),
               static_cast<int>(0.14 * s), {214, 218, 222});
      // The + 1 keeps the line from vanishing when the height is cut to a whole number: s = 64
      // gives 1 + 1 = 2 rows.
      big.Fill(static_cast<int>(cx - 0.13 * s), static_cast<int>(cy - 0.012 * s), static_cast<int>(0.26 * s),
               static_cast<int>(0.03 * s) + 1, kAmber);
    }
  } else {
    double ax = 0.27 * s, ay = 0.3 * s, bx = 0.73 * s, by = 0.7 * s;
    // A sagging cable between two jacks, as the routing window draws them.
    double px = ax, py = ay;
    for (int i = 1; i <= 48; ++i) {
      double t = i / 48.0, u = 1 - t;
      // A cubic Bezier curve. Its two control points lie straight below the jacks at 0.9 s, lower
      // than both ends, which makes the cable sag: halfway along, it passes through (0.5 s, 0.8
      // s).
      double x = u * u * u * ax + 3 * u * u * t * ax + 3 * u * t * t * bx + t * t * t * bx;
      double y = u * u * u * ay + 3 * u * u * t * (by + 0.2 * s) + 3 * u * t * t * (by + 0.2 * s) + t * t * t * by;
      big.Line(px, py, x, y, 0.11 * s, {0, 150, 160});
      big.Line(px, py, x, y, 0.05 * s, {120, 240, 250});
      px = x;
      py = y;
    }
    // The jacks come last so that they cover the cable's ends.
    for (auto [x, y] : {std::pair{ax, ay}, std::pair{bx, by}}) {
      big.Disc(x, y, 0.15 * s, {160, 166, 174});
      big.Disc(x, y, 0.085 * s, {8, 8, 9});
    }
  }
  // The colour picture is not clipped to the rounded square. Edge pixels keep the full background
  // colour and only their alpha falls, which avoids a dark fringe.
  art::IconImage icon{big.Downsample(f), {}};
  Canvas alpha = mask.Downsample(f);
  // The mask is white on black, so any channel of the reduced mask is the coverage from 0 to 255.
  // Values are stored row by row from the top, size * size of them.
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) icon.alpha.push_back(static_cast<uint8_t>(alpha.At(x, y).r));
  return icon;
}

// Always returns true, so a caller can report and set its flag in one statement and go on to the
// remaining files.
bool Failed(const char *what) {
  std::fprintf(stderr, "draw_artwork: %s\n", what);
  return true;
}

} // namespace

// Returns 2 for wrong usage, 1 for differing panel pictures or a failed write, and 0 otherwise.
// The comparison comes before the first write, so a mismatch stops the run with no file written.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_artwork <output folder>\n");
    return 2;
  }
  const std::string out = std::string(argv[1]) + "/";
  const std::vector<Rgb> palette = art::PanelPalette();
  bool failed = false;

  Canvas back1(kPanelW, kPanelH), back2(kPanelW, kPanelH);
  DrawPanel(back1, true);
  DrawPanel(back2, false);
  // Both pictures are reduced before the comparison, so it judges the colours that go into the
  // files, and WriteBmp8 gets the same palette.
  art::Quantise(back1, palette);
  art::Quantise(back2, palette);
  for (const Rect &r : ControlRects())
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) {
        Rgb a = back1.At(x, y), b = back2.At(x, y);
        if (a.r != b.r || a.g != b.g || a.b != b.b) {
          std::fprintf(stderr, "draw_artwork: the panel pictures differ at (%d, %d)\n", x, y);
          return 1;
        }
      }
  if (!art::WriteBmp8(out + "IDB_BACK1.bmp", back1, palette)) failed = Failed("IDB_BACK1");
  if (!art::WriteBmp8(out + "IDB_BACK2.bmp", back2, palette)) failed = Failed("IDB_BACK2");

  struct Picture {
    const char *name;
    Canvas canvas;
  };
  // These sizes must equal MeterW and MeterH for input and other strips, or the lit segments no
  // longer match the unlit ones in the panel.
  Canvas peakIn(11, 119), peakOut(9, 143);
  DrawMeter(peakIn, 0, 0, 11, 119, true);
  DrawMeter(peakOut, 0, 0, 9, 143, true);
  // The name serves as both file name and error text. The suffixes do not follow one pattern:
  // NR_JAK_N is the highlighted jack, while NR_BTN_N is the THRU toggle and NR_BTN_F the CUT one.
  const Picture pictures[] = {
      {"IDB_FADER_OFF", DrawKnob(false)},
      {"IDB_FADER_ON", DrawKnob(true)},
      {"IDB_MUTE_ON", DrawMute(true)},
      {"IDB_MUTE_OFF", DrawMute(false)},
      {"IDB_PEAK_IN", peakIn},
      {"IDB_PEAK_OUT", peakOut},
      {"IDB_MIC_STATUS", DrawSource("MIC", "")},
      {"IDB_LINE_STATUS", DrawSource("LINE", "")},
      {"IDB_HIZ_STATUS", DrawSource("HI-Z", "")},
      {"IDB_PHONO_STATUS", DrawSource("PHONO", "")},
      {"IDB_MIC_48_STATUS", DrawSource("MIC", "48V")},
      {"NR_F", DrawRoutingBackground()},
      {"NR_JAK_N", DrawJack(true)},
      {"NR_JAK_F", DrawJack(false)},
      {"NR_BTN_F", DrawRowToggle(true)},
      {"NR_BTN_N", DrawRowToggle(false)},
  };
  for (const Picture &p : pictures)
    if (!art::WriteBmp24(out + p.name + ".bmp", p.canvas)) failed = Failed(p.name);

  if (!art::WriteIco(out + "icon113.ico", {MakeIcon(32, false), MakeIcon(16, false)})) failed = Failed("icon 113");
  if (!art::WriteIco(out + "icon129.ico", {MakeIcon(32, true), MakeIcon(16, true)})) failed = Failed("icon 129");
  return failed ? 1 : 0;
}
