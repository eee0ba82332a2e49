// Text of gdi32 and user32 through FreeType: a LOGFONT is realised with the metric-compatible
// fonts of Debian's fonts-liberation ("Arial" and the sans-serif dialog faces with Liberation
// Sans, "Times New Roman" with Liberation Serif, "Courier New" with Liberation Mono), sized as
// Windows sizes (a positive height is the cell height, ascent plus descent from the OS/2
// table's Windows metrics; a negative one the em height); TextOutW and ExtTextOutW with the
// text alignment and background mode, GetTextExtentPoint32W, GetTextMetricsW, and DrawTextW /
// DrawTextExW with their DT_ formatting.
#include "gui/gdi_internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>

namespace winsim::gui::detail {
namespace {

// Turns a font handle into a sized FreeType face with cached pixel metrics, then measures and
// paints text character by character on the surface behind a device context. Output calls resolve
// the target, realise the selected font, work out the layout from rounded advances and finish in
// single-pixel blends. One face serves every size made from its font file, so the pixel size has
// to be set again before glyphs are loaded. The caches fill on demand and hold raw pointers into
// each other, which fixes the order in which they may be dropped.
const char* kFontDir = "/usr/share/fonts/truetype/liberation/";

// One font at one size. The face is borrowed from g_faces, not owned, so an entry must not outlive
// that map's contents. The em may be fractional and scales the metrics, while glyphs are loaded at
// the whole size in m.ppem.
struct Realized {
    FT_Face face = nullptr;
    double em = 0; // pixels
    FontMetrics m;
    bool mono = false;
    bool underline = false, strikeOut = false;
    std::map<char16_t, int> advances;
};

FT_Library g_ft = nullptr;
std::map<std::string, FT_Face> g_faces;
std::map<std::string, std::unique_ptr<Realized>> g_realized;

// A recognised face name decides the family before the pitch is looked at; the pitch counts only
// when the name is empty. "Courier New" at weight 700 with italic set gives
// LiberationMono-BoldItalic.ttf.
std::string FileFor(const LOGFONTW& lf) {
    std::u16string face;
    // The bound matters as well as the zero: a name that fills the whole array has no terminator
    // to stop at.
    for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) face.push_back(lf.lfFaceName[i]);
    std::string family = "LiberationSans";
    if (EqualNoCase(face, u"Times New Roman") || EqualNoCase(face, u"Times") || EqualNoCase(face, u"Georgia"))
        family = "LiberationSerif";
    else if (EqualNoCase(face, u"Courier New") || EqualNoCase(face, u"Courier") || EqualNoCase(face, u"Lucida Console") ||
             EqualNoCase(face, u"Fixedsys") || EqualNoCase(face, u"Terminal") || EqualNoCase(face, u"Consolas") ||
             (face.empty() && (lf.lfPitchAndFamily & 3) == FIXED_PITCH))
        family = "LiberationMono";
    bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
    std::string style = bold && italic ? "BoldItalic" : bold ? "Bold" : italic ? "Italic" : "Regular";
    return std::string(kFontDir) + family + "-" + style + ".ttf";
}

// Opens each file once and starts FreeType on first use. A failure is not stored, so the next
// request for the same file tries again.
FT_Face FaceFor(const std::string& file) {
    auto it = g_faces.find(file);
    if (it != g_faces.end()) return it->second;
    if (!g_ft && FT_Init_FreeType(&g_ft)) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(g_ft, file.c_str(), 0, &face)) return nullptr;
    g_faces[file] = face;
    return face;
}

Realized* Realize(HFONT hfont) {
    Font* f = FindGdiAs<Font>(hfont, GdiType::Font);
    if (!f) return nullptr;
    const LOGFONTW& lf = f->log;
    std::string file = FileFor(lf);
    // Height 0 asks for a default, here a 16 pixel cell. It is replaced before the key is built,
    // so 0 and 16 share one entry.
    LONG height = lf.lfHeight ? lf.lfHeight : 16;
    std::string key = file + "|" + std::to_string(height) + "|" + std::to_string(lf.lfQuality) + "|" +
                      std::to_string(lf.lfUnderline) + std::to_string(lf.lfStrikeOut);
    auto it = g_realized.find(key);
    if (it != g_realized.end()) return it->second.get();
    FT_Face face = FaceFor(file);
    if (!face) return nullptr;
    TT_OS2* os2 = (TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    double upem = face->units_per_EM;
    // Without an OS/2 table the face's own ascender and descender stand in. FreeType gives the
    // descender as a negative number below the baseline, hence the sign change.
    double winAscent = os2 ? os2->usWinAscent : face->ascender, winDescent = os2 ? os2->usWinDescent : -face->descender;
    // The em size in pixels: a cell height spans the Windows ascent and descent.
    double em = height > 0 ? height * upem / (winAscent + winDescent) : -height;
    auto r = std::make_unique<Realized>();
    r->face = face;
    r->mono = lf.lfQuality == NONANTIALIASED_QUALITY;
    r->underline = lf.lfUnderline != 0;
    r->strikeOut = lf.lfStrikeOut != 0;
    FontMetrics& m = r->m;
    // With 2048 units per em, ascent 1854 and descent 434, a height of 16 gives em 16 * 2048 /
    // 2288 = 14.32, ascent 13, descent 3 and, below, ppem 13 * 2048 / 1854 = 14. A height of -12
    // gives em and ppem 12, ascent 11, descent 3, so a cell of 14.
    m.ascent = (int)std::lround(winAscent * em / upem);
    // Glyphs are hinted at a whole pixel size: the one whose ascent is the cell's.
    m.ppem = height > 0 ? (int)std::lround(m.ascent * upem / winAscent) : (int)-height;
    m.descent = (int)std::lround(winDescent * em / upem);
    // Summed from the rounded parts, not rounded by itself, so ascent plus descent equals the
    // height exactly and backgrounds meet the line edges.
    m.height = m.ascent + m.descent;
    m.internalLeading = (int)std::lround((winAscent + winDescent - upem) * em / upem);
    r->em = em;
    double lineGap = os2 ? std::max(0.0, (double)(face->height) - (winAscent + winDescent)) : 0;
    m.externalLeading = (int)std::lround(lineGap * em / upem);
    m.aveCharWidth = (int)std::lround((os2 ? os2->xAvgCharWidth : face->max_advance_width / 2) * em / upem);
    m.maxCharWidth = (int)std::lround(face->max_advance_width * em / upem);
    m.weight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    // Font units count upwards, so an underline below the baseline is negative. Negated, it is a
    // distance down that the drawing code adds to the baseline; the strikeout distance stays
    // upward and is subtracted.
    m.underlinePosition = (int)std::lround(-face->underline_position * em / upem);
    // At least one pixel, or the line would round away to nothing at small sizes.
    m.underlineThickness = std::max(1, (int)std::lround(face->underline_thickness * em / upem));
    // The fallback is written in font units because the scaling at the end turns it back into
    // pixels: it comes out as a third of the ascent.
    m.strikeoutPosition = (int)std::lround((os2 ? os2->yStrikeoutPosition : m.ascent * upem / em / 3) * em / upem);
    // Taken before the move empties r. The object stays where it is on the heap, so the pointer
    // remains good until ResetFonts clears the map.
    Realized* out = r.get();
    g_realized[key] = std::move(r);
    return out;
}

// Shared by measuring and drawing, so both see the same hinted advances. Combined with
// FT_LOAD_RENDER, the mono target also makes FreeType produce one-bit bitmaps.
FT_Int32 LoadFlags(const Realized* r) { return FT_LOAD_DEFAULT | (r->mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL); }

// Needed before each batch of glyph loads, since another Realized on the same face may have left a
// different size there. FreeType is not asked for a size below 1.
void SetSize(Realized* r) { FT_Set_Pixel_Sizes(r->face, 0, (FT_UInt)std::max(r->m.ppem, 1)); }

int Advance(Realized* r, char16_t c) {
    auto it = r->advances.find(c);
    if (it != r->advances.end()) return it->second;
    SetSize(r);
    int adv = 0;
    // Advances come in 64ths of a pixel; adding 32 rounds to the nearest: 480 (7.5 pixels) becomes
    // 512 >> 6 = 8. A character that fails to load is cached with width 0.
    if (!FT_Load_Char(r->face, c, LoadFlags(r))) adv = (int)((r->face->glyph->advance.x + 32) >> 6);
    r->advances[c] = adv;
    return adv;
}

// A plain sum without kerning, so the widths of two pieces add up to the width of the whole. Line
// breaking and the placing of the prefix underline depend on that.
int Width(Realized* r, const char16_t* s, size_t n) {
    int w = 0;
    for (size_t i = 0; i < n; ++i) w += Advance(r, s[i]);
    return w;
}

// Falls back to the stock system font when the selected one can't be realised. The result is null
// only if that fails too, so callers still have to check.
Realized* RealizedOf(Dc* dc) {
    Realized* r = Realize(dc->state.font);
    if (!r) r = Realize((HFONT)StockObject(SYSTEM_FONT));
    return r;
}

void Blend(const Target& t, int x, int y, uint32_t colour, int coverage, const RECT* clip) {
    // The surface limits are tested along with Allows because glyph boxes and background cells may
    // reach past the edges.
    if (coverage <= 0 || !t.Allows(x, y) || x >= t.surface->width || y >= t.surface->height) return;
    if (clip && (x < clip->left || x >= clip->right || y < clip->top || y >= clip->bottom)) return;
    // With 8 bits or fewer the raw value has no three byte-wide channels to mix, so a pixel is
    // either set, from half coverage up, or left alone.
    if (t.surface->bits <= 8) {
        if (coverage >= 128) t.surface->SetRaw(x, y, colour);
        return;
    }
    if (coverage >= 255) {
        t.surface->SetRaw(x, y, colour);
        return;
    }
    uint32_t d = t.surface->Raw(x, y), out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int a = (int)((colour >> shift) & 0xFF), b = (int)((d >> shift) & 0xFF);
        // Adding 127 rounds the division: 200 over 100 at coverage 128 gives (25600 + 12700 + 127)
        // / 255 = 150.
        out |= (uint32_t)((a * coverage + b * (255 - coverage) + 127) / 255) << shift;
    }
    t.surface->SetRaw(x, y, out);
}

// Draws a run of text with its left end at x and its baseline at y (surface coordinates).
void DrawRun(const Target& t, Realized* r, int x, int y, const char16_t* s, size_t n, const INT* dx, const RECT* clip) {
    uint32_t colour = ColourToTarget(t, t.dc->state.textColour);
    SetSize(r);
    int pen = x;
    for (size_t i = 0; i < n; ++i) {
        FT_Int32 flags = LoadFlags(r) | FT_LOAD_RENDER;
        if (!FT_Load_Char(r->face, s[i], flags)) {
            FT_GlyphSlot g = r->face->glyph;
            const FT_Bitmap& bm = g->bitmap;
            for (unsigned row = 0; row < bm.rows; ++row)
                for (unsigned col = 0; col < bm.width; ++col) {
                    int cov;
                    if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                        cov = (bm.buffer[row * bm.pitch + col / 8] >> (7 - col % 8)) & 1 ? 255 : 0;
                    else cov = bm.buffer[row * bm.pitch + col];
                    // bitmap_left and bitmap_top are offsets from the pen and the baseline, the
                    // second counted upwards, hence the subtraction.
                    Blend(t, pen + g->bitmap_left + (int)col, y - g->bitmap_top + (int)row, colour, cov, clip);
                }
        }
        // Must follow the blending: Advance may load a glyph into the same slot and overwrite the
        // bitmap just drawn. The pen also moves past characters that failed to load.
        pen += dx ? dx[i] : Advance(r, s[i]);
    }
    // Runs from the start to the final pen position, so it spans gaps that custom spacing leaves
    // between glyphs.
    auto line = [&](int top, int thickness) {
        for (int yy = top; yy < top + thickness; ++yy)
            for (int xx = x; xx < pen; ++xx) Blend(t, xx, yy, colour, 255, clip);
    };
    if (r->underline) line(y + r->m.underlinePosition, r->m.underlineThickness);
    if (r->strikeOut) line(y - r->m.strikeoutPosition, r->m.underlineThickness);
}

// Goes through Blend at full coverage, so surface limits and clip apply as for glyphs. Right and
// bottom edges are exclusive.
void FillBackground(const Target& t, RECT r, const RECT* clip) {
    uint32_t bk = ColourToTarget(t, t.dc->state.bkColour);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) Blend(t, x, y, bk, 255, clip);
}

BOOL TextOutCore(HDC hdc, int x, int y, UINT options, const RECT* rect, const char16_t* s, size_t n, const INT* dx) {
    // Held for the whole call: the font caches and the single glyph slot of each face are shared
    // state.
    Lock lock(Mutex());
    Target t;
    if (!TargetOf(hdc, &t)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Realized* r = RealizedOf(t.dc);
    if (!r) return FALSE;
    DcState& st = t.dc->state;
    int width = 0;
    for (size_t i = 0; i < n; ++i) width += dx ? dx[i] : Advance(r, s[i]);
    // In this mode the caller's x and y are ignored and the stored position is used.
    if (st.textAlign & TA_UPDATECP) {
        x = st.position.x;
        y = st.position.y;
    }
    // The alignments are values of a field, not separate flags: TA_CENTER contains the bit of
    // TA_RIGHT. So the field is masked and compared whole, as is the vertical one below.
    UINT h = st.textAlign & (TA_LEFT | TA_RIGHT | TA_CENTER);
    // For x = 100 and width 31, right alignment starts at 69 and centring at 85.
    int left = h == TA_RIGHT ? x - width : h == TA_CENTER ? x - width / 2 : x;
    UINT v = st.textAlign & (TA_TOP | TA_BOTTOM | TA_BASELINE);
    // For y = 20, ascent 13 and descent 3, top alignment puts the baseline at 33 and bottom
    // alignment at 17.
    int baseline = v == TA_BASELINE ? y : v == TA_BOTTOM ? y - r->m.descent : y + r->m.ascent;
    if (st.textAlign & TA_UPDATECP) {
        // Moves on in the direction of writing, ready for the next call; centred text leaves the
        // position where it was.
        if (h == TA_LEFT) st.position.x += width;
        else if (h == TA_RIGHT) st.position.x -= width;
    }
    POINT o = ToSurface(t, left, baseline);
    RECT clipRect{}, *clip = nullptr;
    if (rect) {
        POINT a = ToSurface(t, rect->left, rect->top), b = ToSurface(t, rect->right, rect->bottom);
        clipRect = RECT{a.x, a.y, b.x, b.y};
        // Filled before any glyph and whatever the text length, so an empty string can still paint
        // a rectangle.
        if (options & ETO_OPAQUE) FillBackground(t, clipRect, nullptr);
        if (options & ETO_CLIPPED) clip = &clipRect;
    }
    if (st.bkMode == OPAQUE) FillBackground(t, RECT{o.x, o.y - r->m.ascent, o.x + width, o.y + r->m.descent}, clip);
    DrawRun(t, r, o.x, o.y, s, n, dx, clip);
    return TRUE;
}

struct TextLine {
    std::u16string text;
    int prefixAt = -1; // the character a '&' underlines
};

// Splits and wraps the text of DrawText into lines.
std::vector<TextLine> Layout(Realized* r, const std::u16string& input, UINT format, int width, int tabWidth) {
    std::vector<TextLine> lines;
    std::vector<std::u16string> paragraphs;
    if (format & DT_SINGLELINE) paragraphs.push_back(input);
    else {
        std::u16string cur;
        // A CR LF pair counts as one break. The last piece is added even when empty, so "a\n"
        // makes two lines.
        for (size_t i = 0; i < input.size(); ++i) {
            if (input[i] == u'\r' || input[i] == u'\n') {
                paragraphs.push_back(cur);
                cur.clear();
                if (input[i] == u'\r' && i + 1 < input.size() && input[i + 1] == u'\n') ++i;
            } else cur.push_back(input[i]);
        }
        paragraphs.push_back(cur);
    }
    for (std::u16string p : paragraphs) {
        TextLine line;
        std::u16string clean;
        // '&' marks the next character (shown underlined); "&&" is one '&'.
        for (size_t i = 0; i < p.size(); ++i) {
            if (!(format & DT_NOPREFIX) && p[i] == u'&') {
                if (i + 1 < p.size() && p[i + 1] == u'&') {
                    clean.push_back(u'&');
                    // "A&&B &C" becomes "A&B C" with prefixAt 4, an index into the cleaned text.
                    // With several markers the last wins, and a lone '&' at the end is dropped.
                    ++i;
                } else if (i + 1 < p.size()) line.prefixAt = (int)clean.size();
                continue;
            }
            if (p[i] == u'\t' && (format & DT_EXPANDTABS)) {
                // Tabs become spaces up to the next stop: with stops every 48 pixels, spaces of 4
                // and 30 pixels used, five spaces reach 50. At least one is added.
                int w = Width(r, clean.data(), clean.size());
                int spaces = 1;
                int space = std::max(Advance(r, u' '), 1);
                while (w + spaces * space < ((w / tabWidth) + 1) * tabWidth) ++spaces;
                clean.append((size_t)spaces, u' ');
                continue;
            }
            clean.push_back(p[i]);
        }
        if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
            line.text = clean;
            lines.push_back(line);
            continue;
        }
        // Word wrap: break at the last space that keeps the line within the width.
        size_t start = 0;
        int prefix = line.prefixAt;
        while (start <= clean.size()) {
            size_t end = start, lastBreak = std::u16string::npos;
            // With equal-width letters and room for six, "one two three" stops inside "two"; the
            // space at 3 was the last one seen, so the line is "one" and the next starts at 4.
            while (end < clean.size() && Width(r, clean.data() + start, end - start + 1) <= width) {
                if (clean[end] == u' ') lastBreak = end;
                ++end;
            }
            if (end < clean.size()) {
                // A break at the very start doesn't count, or a leading space would produce an
                // empty line.
                if (lastBreak != std::u16string::npos && lastBreak > start) end = lastBreak;
                else if (end == start) ++end; // a word wider than the line stays whole up to one character
                else if (clean[end] != u' ') {
                    while (end < clean.size() && clean[end] != u' ') ++end; // an over-long word is not broken
                }
            }
            TextLine l;
            l.text = clean.substr(start, end - start);
            while (!l.text.empty() && l.text.back() == u' ') l.text.pop_back();
            // Rebased to the new line: a prefix at 9 in a line that starts at 8 becomes 1. The
            // other lines keep -1.
            if (prefix >= (int)start && prefix < (int)end) l.prefixAt = prefix - (int)start;
            lines.push_back(l);
            start = end;
            while (start < clean.size() && clean[start] == u' ') ++start;
            if (start >= clean.size()) break;
        }
    }
    return lines;
}

int DrawTextCore(HDC hdc, const char16_t* input, int count, RECT* rect, UINT format, DRAWTEXTPARAMS* params,
                 std::u16string* modified) {
    if (!rect || !input) return 0;
    std::u16string text = count < 0 ? std::u16string(input) : std::u16string(input, (size_t)count);
    Lock lock(Mutex());
    Target t;
    if (!TargetOf(hdc, &t)) return 0;
    Realized* r = RealizedOf(t.dc);
    if (!r) return 0;
    int leftMargin = params ? params->iLeftMargin : 0, rightMargin = params ? params->iRightMargin : 0;
    // The tab length counts average characters: the default 8 at an average width of 6 gives stops
    // every 48 pixels.
    int tab = (params && params->iTabLength ? params->iTabLength : 8) * std::max(r->m.aveCharWidth, 1);
    RECT box{rect->left + leftMargin, rect->top, rect->right - rightMargin, rect->bottom};
    // A rectangle narrower than its margins counts as width 0, not as a negative one.
    int boxWidth = std::max<LONG>(box.right - box.left, 0);
    std::vector<TextLine> lines = Layout(r, text, format, boxWidth, tab);
    int lineHeight = r->m.height + ((format & DT_EXTERNALLEADING) ? r->m.externalLeading : 0);
    if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) && !(format & DT_CALCRECT))
        for (TextLine& l : lines) {
            if (Width(r, l.text.data(), l.text.size()) <= boxWidth) continue;
            // Drops characters until the dots fit: in 50 pixels, with letters of 6 and dots of 12
            // together, six letters stay. In a very narrow box just the dots are left.
            while (!l.text.empty() && Width(r, l.text.data(), l.text.size()) + Width(r, u"...", 3) > boxWidth)
                l.text.pop_back();
            l.text += u"...";
            if (modified && (format & DT_MODIFYSTRING)) *modified = l.text;
        }
    int total = lineHeight * (int)lines.size();
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const TextLine& l : lines) widest = std::max(widest, Width(r, l.text.data(), l.text.size()));
        rect->right = rect->left + leftMargin + widest + rightMargin;
        rect->bottom = rect->top + total;
        if (params) params->uiLengthDrawn = (UINT)text.size();
        return total;
    }
    int y = box.top;
    if (format & DT_SINGLELINE) {
        // A line height of 16 in a box from 0 to 30 starts at 7. Text taller than the box starts
        // above it.
        if (format & DT_VCENTER) y = box.top + ((box.bottom - box.top) - lineHeight) / 2;
        else if (format & DT_BOTTOM) y = box.bottom - lineHeight;
    }
    POINT ca = ToSurface(t, box.left, box.top), cb = ToSurface(t, box.right, box.bottom);
    RECT clip{ca.x, ca.y, cb.x, cb.y};
    const RECT* clipPtr = (format & DT_NOCLIP) ? nullptr : &clip;
    uint32_t colour = ColourToTarget(t, t.dc->state.textColour);
    for (const TextLine& l : lines) {
        int w = Width(r, l.text.data(), l.text.size());
        // A line wider than the box gets a negative offset when centred and overhangs both sides
        // equally, unless the clip cuts it.
        int x = (format & DT_CENTER) ? box.left + (boxWidth - w) / 2 : (format & DT_RIGHT) ? box.right - w : box.left;
        POINT o = ToSurface(t, x, y + r->m.ascent);
        // DT_PREFIXONLY leaves just the underline to draw, while DT_HIDEPREFIX suppresses that and
        // keeps the text.
        if (!(format & DT_PREFIXONLY)) {
            if (t.dc->state.bkMode == OPAQUE)
                FillBackground(t, RECT{o.x, o.y - r->m.ascent, o.x + w, o.y + r->m.descent}, clipPtr);
            DrawRun(t, r, o.x, o.y, l.text.data(), l.text.size(), nullptr, clipPtr);
        }
        if (l.prefixAt >= 0 && !(format & DT_HIDEPREFIX)) {
            int ux = o.x + Width(r, l.text.data(), (size_t)l.prefixAt);
            int uw = Advance(r, l.text[(size_t)l.prefixAt]);
            for (int xx = ux; xx < ux + uw; ++xx) Blend(t, xx, o.y + r->m.underlinePosition, colour, 255, clipPtr);
        }
        y += lineHeight;
    }
    if (params) params->uiLengthDrawn = (UINT)text.size();
    // y has already moved past the line, so this is the distance from the rectangle's top to the
    // text's bottom: 23 in a 30 pixel box with a centred line of 16.
    if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM))) return y - rect->top;
    return total;
}

} // namespace

// Hands out a copy, so the caller keeps no pointer into the cache. On failure the output is left
// untouched.
bool RealizeFont(HFONT font, FontMetrics* metrics) {
    Realized* r = Realize(font);
    if (!r) return false;
    *metrics = r->m;
    return true;
}

void ResetFonts() {
    // Realised fonts go first because they point at the faces released next. The FreeType library
    // itself stays open for later use.
    g_realized.clear();
    for (auto& [file, face] : g_faces) FT_Done_Face(face);
    g_faces.clear();
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR s, int n) {
    // A null string with length 0 succeeds without the handle being looked at; a negative length
    // fails.
    if (!s || n < 0) return n == 0;
    return TextOutCore(hdc, x, y, 0, nullptr, s, (size_t)n, nullptr);
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR s, int n) {
    if (!s || n < 0) return n == 0;
    std::u16string w = FromAnsi(s, (size_t)n);
    return TextOutCore(hdc, x, y, 0, nullptr, w.data(), w.size(), nullptr);
}

BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR s, UINT n, const INT* dx) {
    static const char16_t none = 0;
    // A null string becomes an empty one, whatever n says, so a call made just to fill or clip a
    // rectangle works.
    return TextOutCore(hdc, x, y, options, rect, s ? s : &none, s ? n : 0, dx);
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int n, LPSIZE size) {
    // A null string is accepted when n is 0; the result is then width 0 with the full cell height.
    if (!size || n < 0 || (n && !s)) return FALSE;
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return FALSE;
    Realized* r = RealizedOf(dc);
    if (!r) return FALSE;
    size->cx = Width(r, s, (size_t)n);
    size->cy = r->m.height;
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR s, int n, LPSIZE size) {
    if (n < 0 || (n && !s)) return FALSE;
    std::u16string w = FromAnsi(s ? s : "", (size_t)n);
    return GetTextExtentPoint32W(hdc, w.data(), (int)w.size(), size);
}

BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
    if (!tm) return FALSE;
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    if (!dc) return FALSE;
    Realized* r = RealizedOf(dc);
    if (!r) return FALSE;
    // May be null even though a font was realised, because RealizedOf can fall back to the system
    // font; the fields read from it therefore have defaults.
    Font* f = FindGdiAs<Font>(dc->state.font, GdiType::Font);
    memset(tm, 0, sizeof *tm);
    tm->tmHeight = r->m.height;
    tm->tmAscent = r->m.ascent;
    tm->tmDescent = r->m.descent;
    tm->tmInternalLeading = r->m.internalLeading;
    tm->tmExternalLeading = r->m.externalLeading;
    tm->tmAveCharWidth = r->m.aveCharWidth;
    tm->tmMaxCharWidth = r->m.maxCharWidth;
    tm->tmWeight = r->m.weight;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = f ? f->log.lfItalic : 0;
    tm->tmUnderlined = f ? f->log.lfUnderline : 0;
    tm->tmStruckOut = f ? f->log.lfStrikeOut : 0;
    tm->tmPitchAndFamily = (BYTE)(FF_SWISS | 0x06); // variable pitch, vector, TrueType
    tm->tmCharSet = f ? f->log.lfCharSet : ANSI_CHARSET;
    return TRUE;
}

int WINAPI GetTextFaceW(HDC hdc, int n, LPWSTR out) {
    Lock lock(Mutex());
    Dc* dc = FindDc(hdc);
    Font* f = dc ? FindGdiAs<Font>(dc->state.font, GdiType::Font) : nullptr;
    if (!f) return 0;
    std::u16string face;
    for (int i = 0; i < LF_FACESIZE && f->log.lfFaceName[i]; ++i) face.push_back(f->log.lfFaceName[i]);
    // Without a buffer the result counts the terminator; with one it doesn't. "Arial" gives 6 for
    // the query, 5 with ample room, and 4 with n = 5, where "Aria" is stored.
    if (!out) return (int)face.size() + 1;
    int k = std::min<int>((int)face.size(), n - 1);
    memcpy(out, face.data(), (size_t)std::max(k, 0) * 2);
    if (n > 0) out[std::max(k, 0)] = 0;
    return k;
}

int WINAPI DrawTextW(HDC hdc, LPCWSTR s, int n, LPRECT rect, UINT format) {
    return DrawTextCore(hdc, s, n, rect, format, nullptr, nullptr);
}

int WINAPI DrawTextA(HDC hdc, LPCSTR s, int n, LPRECT rect, UINT format) {
    if (!s) return 0;
    // A negative length is resolved here, and the converted length is passed on, as it may differ
    // from the byte count.
    std::u16string w = n < 0 ? FromAnsi(s) : FromAnsi(s, (size_t)n);
    return DrawTextCore(hdc, w.c_str(), (int)w.size(), rect, format, nullptr, nullptr);
}

int WINAPI DrawTextExW(HDC hdc, LPWSTR s, int n, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params) {
    if (params && params->cbSize != sizeof(DRAWTEXTPARAMS)) return 0;
    std::u16string modified;
    int r = DrawTextCore(hdc, s, n, rect, format, params, &modified);
    // Non-empty only if a line was shortened, since a shortened line ends in dots; otherwise the
    // caller's text stays as it was.
    if ((format & DT_MODIFYSTRING) && s && !modified.empty()) {
        // The caller's buffer holds the text and room for the ellipsis it asked for.
        size_t room = (n < 0 ? WLen(s) : (size_t)n) + 4;
        // Expanded tabs can make the result longer than the input, so the copy is capped at three
        // characters more than the original, plus the terminator.
        size_t k = std::min(modified.size(), room - 1);
        memcpy(s, modified.data(), k * 2);
        s[k] = 0;
    }
    return r;
}

} // extern "C"
