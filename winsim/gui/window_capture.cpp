// What the screen shows of a window, for tests and the gallery: its pixels (from its top-level
// window's surface) and a PNG of it written with libpng.
#include "gui/gdi_internal.h"
#include "gui/menu_internal.h"

#include <png.h>

#include <cstdio>

namespace winsim::gui {
namespace {

// The window's rectangle (client area or whole window) on its top-level window's surface.
bool Area(HWND hwnd, bool clientOnly, detail::Surface** surface, RECT* area) {
    using namespace detail;
    // Takes no lock; WindowPixels holds it around the call and keeps it while it reads the
    // surface.
    Window* w = FindWindowRecord(hwnd);
    if (!w) return false;
    Window* top = w;
    while (top->parent) top = FindWindowRecord(top->parent);
    *surface = WindowSurface(top->handle);
    RECT topRect = ScreenRect(top);
    RECT r = ScreenRect(w);
    if (clientOnly) {
        POINT o = ClientOrigin(w);
        r = RECT{o.x, o.y, o.x + (w->client.right - w->client.left), o.y + (w->client.bottom - w->client.top)};
    }
    // Both rectangles are in screen coordinates, and the surface starts at the top-level window's
    // corner. With that corner at (100, 50), a child at (130, 90) lands at (30, 40).
    OffsetRect(&r, -topRect.left, -topRect.top);
    RECT bounds{0, 0, (*surface)->width, (*surface)->height};
    // Cuts off what lies outside the surface, so the pixel loops need no bounds check. If nothing
    // is left the rectangle is empty and the capture is 0 x 0.
    IntersectRect(area, &r, &bounds);
    return true;
}

} // namespace

// Gives the pixels row by row from the top, width times height of them. An unknown window gives an
// empty vector and 0 for both sizes.
std::vector<uint32_t> WindowPixels(HWND hwnd, int* width, int* height, bool clientOnly) {
    detail::Lock lock(detail::Mutex());
    detail::Surface* s = nullptr;
    RECT a;
    std::vector<uint32_t> out;
    *width = *height = 0;
    if (!Area(hwnd, clientOnly, &s, &a)) return out;
    *width = a.right - a.left;
    *height = a.bottom - a.top;
    for (int y = a.top; y < a.bottom; ++y)
        for (int x = a.left; x < a.right; ++x) out.push_back(s->Rgb(x, y));
    // Open drop-down menus lie over the window, as on the screen.
    RECT top = detail::ScreenRect(detail::FindWindowRecord(hwnd));
    // Climbs to the outermost window, so top ends as the rectangle of the window that owns the
    // surface.
    for (detail::Window* t = detail::FindWindowRecord(hwnd); t;
         t = t->parent ? detail::FindWindowRecord(t->parent) : nullptr)
        top = detail::ScreenRect(t);
    RECT screen = a;
    // Undoes the shift made in Area, since the menus are placed by screen coordinates.
    OffsetRect(&screen, top.left, top.top);
    detail::OverlayOpenMenus(screen, &out);
    return out;
}

// Takes client coordinates and captures the whole client area for one pixel, open menus included.
// A point outside the captured part, or an unknown window, gives CLR_INVALID.
COLORREF PixelAt(HWND hwnd, int x, int y) {
    int w, h;
    std::vector<uint32_t> p = WindowPixels(hwnd, &w, &h, true);
    if (x < 0 || y < 0 || x >= w || y >= h) return CLR_INVALID;
    return detail::ColourOf(p[(size_t)y * w + x]);
}

bool SavePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path) {
    // Checked before the file is opened, so an empty or too short picture neither creates nor
    // truncates it.
    if (width <= 0 || height <= 0 || pixels.size() < (size_t)width * height) return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // When a libpng call further down fails, it jumps back to this setjmp, which then returns
    // nonzero and leads into the clean-up. The partly written file stays on disk.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row((size_t)width * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[(size_t)y * width + x];
            // PNG wants red, green, blue in byte order, while the pixel has red in bits 16 to 23.
            // The top byte is dropped.
            row[(size_t)x * 3] = (uint8_t)(p >> 16);
            row[(size_t)x * 3 + 1] = (uint8_t)(p >> 8);
            row[(size_t)x * 3 + 2] = (uint8_t)p;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}

// An unknown window yields a 0 x 0 picture, which SavePng refuses, so the result is false and no
// file is made.
bool SaveWindowPng(HWND hwnd, const std::string& path, bool clientOnly) {
    int w, h;
    std::vector<uint32_t> p = WindowPixels(hwnd, &w, &h, clientOnly);
    return SavePng(p, w, h, path);
}

// Reads through Rgb, so the result is colours in the same form as from WindowPixels, whatever the
// bitmap's own depth. An unknown handle gives an empty vector and sizes of 0.
std::vector<uint32_t> BitmapPixels(HBITMAP bitmap, int* width, int* height) {
    detail::Lock lock(detail::Mutex());
    std::vector<uint32_t> out;
    *width = *height = 0;
    detail::Bitmap* b = detail::FindBitmap(bitmap);
    if (!b) return out;
    *width = b->surface.width;
    *height = b->surface.height;
    for (int y = 0; y < b->surface.height; ++y)
        for (int x = 0; x < b->surface.width; ++x) out.push_back(b->surface.Rgb(x, y));
    return out;
}

} // namespace winsim::gui
