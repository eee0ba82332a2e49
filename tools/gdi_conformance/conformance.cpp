// The conformance cases. Each prints "# <case> <width>x<height>" and then the pixels row by row
// (RRGGBB, from GetPixel), or for text a line of metrics; nothing depends on a display.
#include "conformance.h"

#include <cstring>

namespace {

// Exercises GDI drawing on memory bitmaps and writes the results as text, so that two
// implementations can be compared. RunConformance stores the stream and clears the count, then
// calls the case functions in a fixed order. A case usually builds a Canvas or MonoCanvas, draws
// with its own pens and brushes, and hands the DC to Print, which reads the pixels back. The font
// and compatible-bitmap cases write a line of numbers themselves and raise the shared count on
// their own. GDI objects are deselected before they are deleted throughout, because a pen, brush
// or bitmap still selected into a DC cannot be deleted properly.
FILE* g_out;
// Raised by Print, and by hand where a case writes its own line; a new case that bypasses Print
// must do the same, or the returned total is short.
int g_cases;

// A 32-bit top-down DIB section in its own memory DC.
struct Canvas {
    HDC dc;
    HBITMAP bitmap;
    // The bitmap the new DC came with, kept so the destructor can put it back. The struct owns its
    // DC and bitmap, so pass it by reference: a copy would release the same handles twice.
    HGDIOBJ old;
    int w, h;
    Canvas(int width, int height, COLORREF fill) : w(width), h(height) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bi;
        memset(&bi, 0, sizeof bi);
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = width;
        // A negative height asks for top-down rows, so row 0 comes first in memory.
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, bitmap);
        HBRUSH b = CreateSolidBrush(fill);
        RECT r = {0, 0, width, height};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    // The order matters: selecting the old bitmap back frees ours for deletion, and the DC goes
    // last.
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

// A monochrome device bitmap in its own memory DC.
struct MonoCanvas {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    int w, h;
    MonoCanvas(int width, int height) : w(width), h(height) {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(width, height, 1, 1, nullptr);
        old = SelectObject(dc, bitmap);
        // CreateBitmap was given no bits, so the contents are undefined until this sets each pixel
        // to white (1).
        PatBlt(dc, 0, 0, width, height, WHITENESS);
    }
    ~MonoCanvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

// Reads the pixels back one at a time through GetPixel, which makes the output independent of the
// bitmap's format: a monochrome one prints as 000000 and FFFFFF. Keep w and h within the bitmap,
// since GetPixel answers CLR_INVALID outside it, and that would print as FFFFFF like a white
// pixel.
void Print(const char* name, HDC dc, int w, int h) {
    fprintf(g_out, "# %s %dx%d\n", name, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            fprintf(g_out, "%s%02X%02X%02X", x ? " " : "", GetRValue(c), GetGValue(c), GetBValue(c));
        }
        fprintf(g_out, "\n");
    }
    g_cases++;
}

// A source picture with varied colours.
void Paint(Canvas& c, int seed) {
    // The channels vary at different rates and the seed shifts them, so two pictures with
    // different seeds differ. With seed 1, pixel (1,2) gets red 67+31=98, green (194+13)&0xF0=192
    // and blue 159+1=160, printed as 62C0A0.
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            SetPixel(c.dc, x, y, RGB((x * 67 + seed * 31) & 0xFF, (y * 97 + seed * 13) & 0xF0, ((x + y) * 53 + seed) & 0xFF));
}

void Rops() {
    struct {
        const char* name;
        DWORD rop;
    } rops[] = {{"SRCCOPY", SRCCOPY},       {"SRCPAINT", SRCPAINT},       {"SRCAND", SRCAND},
                {"SRCINVERT", SRCINVERT},   {"SRCERASE", SRCERASE},       {"NOTSRCCOPY", NOTSRCCOPY},
                {"NOTSRCERASE", NOTSRCERASE}, {"MERGECOPY", MERGECOPY},   {"MERGEPAINT", MERGEPAINT},
                {"PATCOPY", PATCOPY},       {"PATPAINT", PATPAINT},       {"PATINVERT", PATINVERT},
                {"DSTINVERT", DSTINVERT},   {"BLACKNESS", BLACKNESS},     {"WHITENESS", WHITENESS},
                {"PSDPxax", 0x00B8074A},    {"DSPDxax", 0x00E20746}};
    // The blits only read this picture, so one serves all the operations, while the destination is
    // painted afresh for each.
    Canvas src(4, 4, 0);
    Paint(src, 1);
    for (auto& r : rops) {
        Canvas dst(4, 4, 0);
        Paint(dst, 7);
        HBRUSH brush = CreateSolidBrush(RGB(0x3C, 0xA5, 0x0F));
        HGDIOBJ old = SelectObject(dst.dc, brush);
        // At (0,0) the source is 1F0001 and the destination D95007, so SRCINVERT gives C65006. The
        // two operations given as numbers choose bit by bit through the source: PSDPxax keeps the
        // destination where the source bit is 1 and takes the brush where it is 0; DSPDxax does
        // the reverse.
        BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, r.rop);
        char name[64];
        snprintf(name, sizeof name, "rop %s", r.name);
        Print(name, dst.dc, 4, 4);
        SelectObject(dst.dc, old);
        DeleteObject(brush);
    }
}

void MonoConversions() {
    Canvas colour(6, 2, RGB(10, 20, 30));
    SetPixel(colour.dc, 1, 0, RGB(200, 100, 50));
    SetPixel(colour.dc, 3, 1, RGB(200, 100, 50));
    SetPixel(colour.dc, 4, 0, RGB(255, 255, 255));
    SetPixel(colour.dc, 5, 1, RGB(0, 0, 0));
    MonoCanvas mono(6, 2);
    // Colour to monochrome compares with the source DC's background colour: equal pixels become
    // white, others black. Only (1,0) and (3,1) match here, so even the pure white pixel at (4,0)
    // turns black.
    SetBkColor(colour.dc, RGB(200, 100, 50));
    BitBlt(mono.dc, 0, 0, 6, 2, colour.dc, 0, 0, SRCCOPY);
    Print("mono from colour (background 200,100,50)", mono.dc, 6, 2);
    Canvas back(6, 2, RGB(5, 5, 5));
    // Monochrome to colour uses the destination DC's colours: 0 bits take the text colour, 1 bits
    // the background. So (1,0) and (3,1) print as FAF0E6 and the rest as 010203.
    SetTextColor(back.dc, RGB(1, 2, 3));
    SetBkColor(back.dc, RGB(250, 240, 230));
    BitBlt(back.dc, 0, 0, 6, 2, mono.dc, 0, 0, SRCCOPY);
    Print("colour from mono (text 1,2,3 background 250,240,230)", back.dc, 6, 2);
    Canvas andDst(6, 2, RGB(90, 160, 220));
    // Black text and white background turn the bitmap into a plain AND mask: 1 bits keep the
    // destination (5AA0DC), 0 bits clear it to 000000.
    SetTextColor(andDst.dc, RGB(0, 0, 0));
    SetBkColor(andDst.dc, RGB(255, 255, 255));
    BitBlt(andDst.dc, 0, 0, 6, 2, mono.dc, 0, 0, SRCAND);
    Print("mono SRCAND onto colour", andDst.dc, 6, 2);
    // A brush of a colour on a monochrome bitmap, and a compatible bitmap of a fresh memory DC.
    MonoCanvas m2(4, 1);
    HBRUSH grey = CreateSolidBrush(RGB(100, 100, 100)), light = CreateSolidBrush(RGB(200, 200, 200));
    // Right and bottom edges are exclusive, so the brushes fill columns 0-1 and 2-3 without
    // overlapping.
    RECT a = {0, 0, 2, 1}, b = {2, 0, 4, 1};
    FillRect(m2.dc, &a, grey);
    FillRect(m2.dc, &b, light);
    Print("mono filled with grey and light brushes", m2.dc, 4, 1);
    DeleteObject(grey);
    DeleteObject(light);
    // A new memory DC holds a 1x1 monochrome bitmap, so a bitmap compatible with it is monochrome
    // too: 1 bit a pixel, and 5 pixels padded to a 2-byte row.
    HDC fresh = CreateCompatibleDC(nullptr);
    HBITMAP compatible = CreateCompatibleBitmap(fresh, 5, 3);
    BITMAP bm;
    GetObjectW(compatible, sizeof bm, &bm);
    fprintf(g_out, "# compatible bitmap of a fresh memory DC: %ld bits, %ld bytes a row\n", (long)bm.bmBitsPixel,
            (long)bm.bmWidthBytes);
    g_cases++;
    DeleteObject(compatible);
    DeleteDC(fresh);
}

// The corner-keyed transparent blit of the toolkit, step by step.
void TransparentByCorner() {
    Canvas src(8, 8, RGB(255, 0, 255));
    for (int y = 2; y < 6; ++y)
        for (int x = 1; x < 7; ++x) SetPixel(src.dc, x, y, RGB(20 + x * 20, 200 - y * 20, 90));
    Canvas dst(8, 8, 0);
    Paint(dst, 3);
    HDC maskDc = CreateCompatibleDC(dst.dc);
    HBITMAP mask = CreateBitmap(8, 8, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // The corner pixel is the key. As background colour it makes the next blit set the mask to 1
    // on key pixels and 0 on the picture.
    COLORREF oldBk = SetBkColor(src.dc, GetPixel(src.dc, 0, 0));
    BitBlt(maskDc, 0, 0, 8, 8, src.dc, 0, 0, SRCCOPY);
    // Must come before the mask is ANDed back into the source: that blit expands 1 bits to this
    // DC's background colour, which has to be white again to leave the picture's colours whole.
    SetBkColor(src.dc, oldBk);
    BitBlt(maskDc, 0, 0, 8, 8, maskDc, 0, 0, DSTINVERT);
    // With the mask inverted, key pixels become black and the picture stays, so the final OR adds
    // nothing outside the picture.
    BitBlt(src.dc, 0, 0, 8, 8, maskDc, 0, 0, SRCAND);
    BitBlt(maskDc, 0, 0, 8, 8, maskDc, 0, 0, DSTINVERT);
    // The mask, inverted back, blackens the destination under the picture only. The OR then fills
    // the hole: (1,2) ends as the source's 28A05A, while (0,0) keeps the destination's 5D2003.
    BitBlt(dst.dc, 0, 0, 8, 8, maskDc, 0, 0, SRCAND);
    BitBlt(dst.dc, 0, 0, 8, 8, src.dc, 0, 0, SRCPAINT);
    Print("transparent blit: mask", maskDc, 8, 8);
    Print("transparent blit: source afterwards", src.dc, 8, 8);
    Print("transparent blit: destination", dst.dc, 8, 8);
    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
}

void Pens() {
    struct {
        const char* name;
        int style;
        int width;
    } pens[] = {{"solid 1", PS_SOLID, 1},         {"solid 0", PS_SOLID, 0},   {"dash", PS_DASH, 1},
                {"dot", PS_DOT, 1},               {"dashdot", PS_DASHDOT, 1}, {"dashdotdot", PS_DASHDOTDOT, 1},
                {"solid 2", PS_SOLID, 2},         {"solid 3", PS_SOLID, 3},   {"solid 5", PS_SOLID, 5},
                {"insideframe 3", PS_INSIDEFRAME, 3}};
    for (auto& p : pens)
        for (int opaque = 0; opaque < 2; ++opaque) {
            // The background mode only shows in the gaps of a broken line, and the wider pens here
            // have none, so they run once, transparent.
            if (opaque && p.width > 1) continue;
            Canvas c(40, 12, RGB(255, 255, 255));
            HPEN pen = CreatePen(p.style, p.width, RGB(200, 0, 0));
            HGDIOBJ old = SelectObject(c.dc, pen);
            SetBkMode(c.dc, opaque ? OPAQUE : TRANSPARENT);
            SetBkColor(c.dc, RGB(0, 0, 200));
            MoveToEx(c.dc, 2, 3, nullptr);
            // LineTo leaves out its end point, so a one-pixel pen covers columns 2 to 37.
            LineTo(c.dc, 38, 3);
            MoveToEx(c.dc, 2, 6, nullptr);
            LineTo(c.dc, 37, 10);
            char name[64];
            snprintf(name, sizeof name, "pen %s %s", p.name, opaque ? "opaque" : "transparent");
            Print(name, c.dc, 40, 12);
            SelectObject(c.dc, old);
            DeleteObject(pen);
        }
    struct {
        const char* name;
        DWORD style;
    } geometric[] = {{"round", PS_ENDCAP_ROUND | PS_JOIN_ROUND},
                     {"square", PS_ENDCAP_SQUARE | PS_JOIN_MITER},
                     {"flat", PS_ENDCAP_FLAT | PS_JOIN_BEVEL}};
    for (auto& g : geometric) {
        Canvas c(24, 16, RGB(255, 255, 255));
        LOGBRUSH lb = {BS_SOLID, RGB(0, 120, 0), 0};
        HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | g.style, 4, &lb, 0, nullptr);
        HGDIOBJ old = SelectObject(c.dc, pen);
        // An open path with one corner and two free ends, so a single picture shows both the join
        // and the caps.
        POINT pts[] = {{4, 4}, {18, 4}, {18, 12}};
        Polyline(c.dc, pts, 3);
        char name[64];
        snprintf(name, sizeof name, "geometric pen 4 %s", g.name);
        Print(name, c.dc, 24, 16);
        SelectObject(c.dc, old);
        DeleteObject(pen);
    }
    Canvas alt(20, 4, RGB(255, 255, 255));
    LOGBRUSH lb = {BS_SOLID, RGB(0, 0, 0), 0};
    HPEN altPen = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr);
    HGDIOBJ oldAlt = SelectObject(alt.dc, altPen);
    MoveToEx(alt.dc, 1, 1, nullptr);
    LineTo(alt.dc, 19, 1);
    Print("cosmetic alternate pen", alt.dc, 20, 4);
    SelectObject(alt.dc, oldAlt);
    DeleteObject(altPen);
    Canvas xorCanvas(10, 3, RGB(0x12, 0x34, 0x56));
    // The pen is XORed with what is there: 123456 with FF0FF0 gives ED3BA6.
    SetROP2(xorCanvas.dc, R2_XORPEN);
    HPEN xorPen = CreatePen(PS_SOLID, 1, RGB(0xFF, 0x0F, 0xF0));
    HGDIOBJ oldXor = SelectObject(xorCanvas.dc, xorPen);
    MoveToEx(xorCanvas.dc, 0, 1, nullptr);
    LineTo(xorCanvas.dc, 10, 1);
    Print("xor pen", xorCanvas.dc, 10, 3);
    SelectObject(xorCanvas.dc, oldXor);
    DeleteObject(xorPen);
}

void Lines() {
    Canvas c(33, 33, RGB(255, 255, 255));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(c.dc, pen);
    // A star: every octant, with ties between two pixels.
    int ends[][2] = {{32, 16}, {32, 5}, {32, 0}, {27, 0}, {16, 0}, {5, 0}, {0, 0}, {0, 11}, {0, 16},
                     {0, 27}, {0, 32}, {11, 32}, {16, 32}, {21, 32}, {32, 32}, {32, 24}, {30, 23}, {2, 9}};
    for (auto& e : ends) {
        // LineTo moves the current position, so each ray has to start from the centre again.
        MoveToEx(c.dc, 16, 16, nullptr);
        LineTo(c.dc, e[0], e[1]);
    }
    Print("lines from the centre", c.dc, 33, 33);
    Canvas p(20, 12, RGB(255, 255, 255));
    SelectObject(p.dc, pen);
    POINT pts[] = {{1, 1}, {18, 4}, {10, 10}, {2, 6}, {1, 1}};
    Polyline(p.dc, pts, 5);
    Print("polyline", p.dc, 20, 12);
    // The same pen was selected into both DCs; it must leave this one as well before it is
    // deleted.
    SelectObject(p.dc, GetStockObject(BLACK_PEN));
    SelectObject(c.dc, old);
    DeleteObject(pen);
}

void Beziers() {
    Canvas c(40, 30, RGB(255, 255, 255));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 160));
    HGDIOBJ old = SelectObject(c.dc, pen);
    POINT a[] = {{2, 28}, {10, 0}, {30, 0}, {38, 28}};
    PolyBezier(c.dc, a, 4);
    // Seven points make two curves: the fourth ends the first and starts the second. Its
    // neighbours (20,2) and (20,28) lie in line with it, so the join is smooth.
    POINT b[] = {{2, 15}, {12, 28}, {20, 2}, {20, 15}, {20, 28}, {30, 2}, {38, 15}};
    PolyBezier(c.dc, b, 7);
    Print("beziers", c.dc, 40, 30);
    SelectObject(c.dc, old);
    DeleteObject(pen);
}

void BrushesAndRectangles() {
    Canvas c(36, 14, RGB(255, 255, 255));
    int x = 0;
    for (int hatch = HS_HORIZONTAL; hatch <= HS_DIAGCROSS; ++hatch, x += 6) {
        HBRUSH b = CreateHatchBrush(hatch, RGB(0, 0, 0));
        // Fills the gaps between the hatch lines, as the DC is in its default opaque mode.
        SetBkColor(c.dc, RGB(255, 255, 0));
        RECT r = {x, 0, x + 6, 14};
        FillRect(c.dc, &r, b);
        DeleteObject(b);
    }
    Print("hatch brushes", c.dc, 36, 14);
    Canvas pat(12, 6, RGB(255, 255, 255));
    HBITMAP pattern = CreateBitmap(8, 8, 1, 1, nullptr);
    HDC pdc = CreateCompatibleDC(nullptr);
    HGDIOBJ pold = SelectObject(pdc, pattern);
    // White all over, then two black 4x4 quarters, gives a checkerboard.
    PatBlt(pdc, 0, 0, 8, 8, WHITENESS);
    PatBlt(pdc, 0, 0, 4, 4, BLACKNESS);
    PatBlt(pdc, 4, 4, 4, 4, BLACKNESS);
    SelectObject(pdc, pold);
    DeleteDC(pdc);
    HBRUSH pb = CreatePatternBrush(pattern);
    // Black pattern bits take the text colour and white ones the background, so row 0 runs four
    // red, four green and then four red as the 8-pixel pattern repeats.
    SetTextColor(pat.dc, RGB(200, 0, 0));
    SetBkColor(pat.dc, RGB(0, 200, 0));
    RECT pr = {0, 0, 12, 6};
    FillRect(pat.dc, &pr, pb);
    Print("monochrome pattern brush", pat.dc, 12, 6);
    DeleteObject(pb);
    DeleteObject(pattern);

    Canvas r(30, 20, RGB(255, 255, 255));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 200));
    HGDIOBJ oldPen = SelectObject(r.dc, pen), oldBrush = SelectObject(r.dc, brush);
    Rectangle(r.dc, 1, 1, 9, 7);
    SelectObject(r.dc, GetStockObject(NULL_PEN));
    // With no outline the figure comes out one pixel narrower and lower than the same rectangle
    // drawn with a pen.
    Rectangle(r.dc, 11, 1, 19, 7);
    HPEN wide = CreatePen(PS_SOLID, 3, RGB(0, 150, 0));
    SelectObject(r.dc, wide);
    // A solid wide pen is centred on the edge and spills outside the rectangle; the inside-frame
    // pen below keeps its full width within.
    Rectangle(r.dc, 2, 10, 12, 19);
    HPEN inside = CreatePen(PS_INSIDEFRAME, 3, RGB(0, 150, 0));
    SelectObject(r.dc, inside);
    Rectangle(r.dc, 16, 10, 28, 19);
    RECT fr = {21, 1, 29, 8};
    FrameRect(r.dc, &fr, (HBRUSH)GetStockObject(BLACK_BRUSH));
    Print("rectangles", r.dc, 30, 20);
    SelectObject(r.dc, oldPen);
    SelectObject(r.dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(wide);
    DeleteObject(inside);
    DeleteObject(brush);
}

void Stretches() {
    Canvas src(3, 3, 0);
    Paint(src, 5);
    Canvas big(7, 5, RGB(255, 255, 255));
    StretchBlt(big.dc, 0, 0, 7, 5, src.dc, 0, 0, 3, 3, SRCCOPY);
    Print("stretch 3x3 to 7x5", big.dc, 7, 5);
    Canvas src8(8, 8, 0);
    Paint(src8, 9);
    Canvas small(3, 3, RGB(255, 255, 255));
    // Drops surplus rows and columns; the default mode would AND them into the ones that stay.
    SetStretchBltMode(small.dc, COLORONCOLOR);
    StretchBlt(small.dc, 0, 0, 3, 3, src8.dc, 0, 0, 8, 8, SRCCOPY);
    Print("shrink 8x8 to 3x3", small.dc, 3, 3);
    Canvas mirror(4, 3, RGB(255, 255, 255));
    // A negative width draws leftwards from column 3, so source column 0 lands in column 3 and
    // source column 3 in column 0.
    StretchBlt(mirror.dc, 3, 0, -4, 3, src8.dc, 0, 0, 4, 3, SRCCOPY);
    Print("mirrored 4x3", mirror.dc, 4, 3);
}

void Text() {
    struct {
        const char* name;
        int height;
        int weight;
        int underline;
        const WCHAR* face;
    } fonts[] = {{"toolkit", 14, FW_NORMAL, 0, CONFORMANCE_TEXT("Arial")},
                 {"text button", 12, FW_BOLD, 0, CONFORMANCE_TEXT("Arial")},
                 {"digits", 20, FW_BOLD, 0, CONFORMANCE_TEXT("Arial")},
                 {"em 12 bold", -12, FW_BOLD, 0, CONFORMANCE_TEXT("Arial")},
                 {"link", 16, FW_BOLD, 1, CONFORMANCE_TEXT("System")}};
    const WCHAR* samples[] = {CONFORMANCE_TEXT("Mute"), CONFORMANCE_TEXT("05"), CONFORMANCE_TEXT("J62 v4.0"),
                              CONFORMANCE_TEXT("-12.5 dB"), CONFORMANCE_TEXT("www.example.com")};
    Canvas c(100, 30, RGB(255, 255, 255));
    for (auto& f : fonts) {
        LOGFONTW lf;
        memset(&lf, 0, sizeof lf);
        // A positive height is that of the whole cell; a negative one is the character height
        // without internal leading.
        lf.lfHeight = f.height;
        lf.lfWeight = f.weight;
        lf.lfUnderline = (BYTE)f.underline;
        // Stops one short of the array, so the zero left by memset ends the name.
        for (int i = 0; f.face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = f.face[i];
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(c.dc, font);
        TEXTMETRICW tm;
        GetTextMetricsW(c.dc, &tm);
        fprintf(g_out, "# text %s: height %ld ascent %ld descent %ld internal %ld", f.name, (long)tm.tmHeight,
                (long)tm.tmAscent, (long)tm.tmDescent, (long)tm.tmInternalLeading);
        for (const WCHAR* s : samples) {
            // Counted by hand because the literals are wide or UTF-16 depending on the build, and
            // one library length function would not suit both.
            int n = 0;
            while (s[n]) ++n;
            SIZE size;
            GetTextExtentPoint32W(c.dc, s, n, &size);
            RECT calc = {0, 0, 0, 0};
            // DT_CALCRECT measures without drawing. The rectangle starts at 0, so its right edge
            // is the width, printed beside the extent for comparison.
            DrawTextW(c.dc, s, n, &calc, DT_SINGLELINE | DT_CALCRECT);
            fprintf(g_out, " | %ldx%ld %ld", (long)size.cx, (long)size.cy, (long)calc.right);
        }
        fprintf(g_out, "\n");
        g_cases++;
        SelectObject(c.dc, old);
        DeleteObject(font);
    }
}

} // namespace

int RunConformance(FILE* out) {
    g_out = out;
    g_cases = 0;
    Rops();
    MonoConversions();
    TransparentByCorner();
    Pens();
    Lines();
    Beziers();
    BrushesAndRectangles();
    Stretches();
    Text();
    fflush(out);
    return g_cases;
}
