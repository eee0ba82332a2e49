// Internal state of winsim's gdi32: surfaces (the pixels of bitmaps and window areas), GDI
// objects with their owning process, device contexts. Shares the window system's lock.
#pragma once

#include "gui/gui_internal.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace winsim::gui::detail {

// Pixels of a bitmap, a DIB section or a top-level window's area. 32-bit surfaces hold
// 0x00RRGGBB; 1-bit surfaces hold bits, 1 = the colour table's second entry (white for a
// device-dependent bitmap). DIB sections keep the caller's layout (bottom-up unless the height
// was negative) and bit depth (1, 8, 24 or 32).
struct Surface {
    int width = 0, height = 0;
    int bits = 32;
    size_t stride = 0; // bytes per row
    bool bottomUp = false;
    uint8_t* data = nullptr;
    std::vector<uint8_t> owned;
    std::vector<uint32_t> palette; // 0x00RRGGBB per index, for 1- and 8-bit surfaces

    void Allocate(int w, int h, int bitCount, size_t rowBytes);
    uint8_t* Row(int y) const { return data + stride * (size_t)(bottomUp ? height - 1 - y : y); }
    // For 1- and 8-bit surfaces: the index; for others: 0x00RRGGBB.
    uint32_t Raw(int x, int y) const;
    void SetRaw(int x, int y, uint32_t v);
    uint32_t Rgb(int x, int y) const;       // the colour (through the palette)
    uint32_t Nearest(uint32_t rgb) const;   // the raw value closest to a colour
};

enum class GdiType { Bitmap, Brush, Pen, Font, Region, Dc };

struct GdiObject {
    GdiType type;
    user::Process* process = nullptr;
    bool stock = false;
    bool deletePending = false; // DeleteObject while selected: deleted when deselected
    virtual ~GdiObject() = default;
};

struct Bitmap : GdiObject {
    Surface surface;
    bool dib = false;
    bool ddbMono() const { return !dib && surface.bits == 1; }
    HDC selectedInto = nullptr;
    BITMAPINFOHEADER dibHeader{};
};

struct Brush : GdiObject {
    UINT style = BS_SOLID;
    COLORREF colour = 0;
    ULONG_PTR hatch = 0;
    std::unique_ptr<Surface> pattern; // BS_PATTERN (a copy of the bitmap's pixels)
    bool patternMono = false;
    int sysColour = -1;               // a system colour brush
};

struct Pen : GdiObject {
    UINT style = PS_SOLID; // the whole style (type, end cap, join, dash style)
    int width = 0;
    COLORREF colour = 0;
    bool extended = false; // made by ExtCreatePen
    UINT brushStyle = BS_SOLID;
    ULONG_PTR hatch = 0;
    std::vector<DWORD> userStyle;
};

struct Font : GdiObject {
    LOGFONTW log{};
};

struct Region : GdiObject {
    RECT rect{};
};

struct DcState {
    HBITMAP bitmap = nullptr;
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    COLORREF bkColour = 0xFFFFFF, textColour = 0, dcBrushColour = 0xFFFFFF, dcPenColour = 0;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    UINT textAlign = TA_LEFT | TA_TOP | TA_NOUPDATECP;
    POINT position{};
    POINT brushOrigin{};
    POINT viewportOrigin{};
    POINT windowOrigin{};
    bool hasClip = false;
    RECT clip{}; // in device coordinates, when hasClip
};

struct Dc : GdiObject {
    bool memory = false;
    HWND window = nullptr; // window DCs
    bool whole = false;    // GetWindowDC: the whole window, not only its client area
    POINT origin{};        // device origin on the surface (window DCs)
    RECT bounds{};         // what the DC may reach on its surface (window DCs), in surface coordinates
    std::vector<RECT> excluded; // children cut out of a WS_CLIPCHILDREN window, surface coordinates
    DcState state;
    std::vector<DcState> saved;
};

// Handles (lock held)
GdiObject* FindGdi(HGDIOBJ h);
template <typename T>
T* FindGdiAs(HGDIOBJ h, GdiType type) {
    GdiObject* o = FindGdi(h);
    return o && o->type == type ? static_cast<T*>(o) : nullptr;
}
HGDIOBJ AddGdi(std::unique_ptr<GdiObject> object);
Dc* FindDc(HDC hdc);
Bitmap* FindBitmap(HBITMAP h);

// The surface a DC draws on (the selected bitmap of a memory DC, the window's top-level
// surface of a window DC) and where it may draw on it.
struct Target {
    Surface* surface = nullptr;
    Dc* dc = nullptr;
    POINT origin{}; // device (0, 0) on the surface
    RECT clip{};    // surface coordinates
    const std::vector<RECT>* excluded = nullptr;
    bool mono = false; // a device-dependent monochrome bitmap
    bool Allows(int sx, int sy) const;
};
bool TargetOf(HDC hdc, Target* out);
// Logical to surface coordinates.
POINT ToSurface(const Target& t, int x, int y);

// The surface of a top-level window (made or resized to its window rectangle).
Surface* WindowSurface(HWND topLevel);
void ForgetWindowSurface(HWND hwnd);

// Colours: COLORREF is 0x00BBGGRR, surfaces hold 0x00RRGGBB.
inline uint32_t RgbOf(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline COLORREF ColourOf(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }
HGDIOBJ StockObject(int index);
void ReleaseSelected(HGDIOBJ h);

// Raster operations
uint32_t Rop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d);
uint32_t Rop2(int rop2, uint32_t pen, uint32_t d);
// The pattern value of a brush at surface position (x, y) for the target, raw.
uint32_t BrushPixel(const Brush* brush, const Target& t, int x, int y);
Brush* CurrentBrush(Dc* dc);
Pen* CurrentPen(Dc* dc);
uint32_t ColourToTarget(const Target& t, COLORREF c); // a pen, brush or text colour on the target
// Fills a rectangle (surface coordinates) with the DC's brush or the given one, with a ROP3.
void PatternFill(const Target& t, const Brush* brush, RECT r, DWORD rop);

// Fonts
struct FontMetrics {
    int ascent = 0, descent = 0, height = 0, internalLeading = 0, externalLeading = 0;
    int aveCharWidth = 0, maxCharWidth = 0, weight = 400, ppem = 0;
    int underlinePosition = 0, underlineThickness = 1, strikeoutPosition = 0;
};
bool RealizeFont(HFONT font, FontMetrics* metrics);
HFONT CurrentFont(Dc* dc);

void DropDc(HDC hdc, Dc* dc);
void ResetGdiObjects();
void ResetFonts();
size_t GdiObjectCountOf(user::Process* process);

} // namespace winsim::gui::detail
