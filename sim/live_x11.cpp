// Xlib: the live view's window and its input.
#include "live_x11.h"

#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace j62sim {
namespace {

// Windows virtual keys (the values of winuser.h's VK_ names) for X key symbols; 0 for keys
// the panel has no use for.
unsigned VirtualKey(KeySym k) {
    // Both letter cases give the same code, since Windows virtual keys know only capitals: XK_c
    // and XK_C each become 'C', 0x43.
    if (k >= XK_a && k <= XK_z) return (unsigned)('A' + (k - XK_a));
    if (k >= XK_A && k <= XK_Z) return (unsigned)('A' + (k - XK_A));
    if (k >= XK_0 && k <= XK_9) return (unsigned)('0' + (k - XK_0));
    // The twelve function keys are consecutive on both sides, so an offset is enough: XK_F5 gives
    // 0x70 + 4 = 0x74.
    if (k >= XK_F1 && k <= XK_F12) return (unsigned)(0x70 + (k - XK_F1));
    switch (k) {
    case XK_BackSpace: return 0x08;
    case XK_Tab: case XK_ISO_Left_Tab: return 0x09;
    case XK_Return: case XK_KP_Enter: return 0x0D;
    // Left and right modifiers fold into the one code that doesn't tell the sides apart.
    case XK_Shift_L: case XK_Shift_R: return 0x10;
    case XK_Control_L: case XK_Control_R: return 0x11;
    case XK_Alt_L: case XK_Alt_R: return 0x12;
    case XK_Escape: return 0x1B;
    case XK_space: return 0x20;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_End: return 0x23;
    case XK_Home: return 0x24;
    case XK_Left: return 0x25;
    case XK_Up: return 0x26;
    case XK_Right: return 0x27;
    case XK_Down: return 0x28;
    case XK_Delete: return 0x2E;
    }
    return 0;
}

} // namespace

// Holds the Xlib handles here so that the header needs no X11 include. A null display means the
// window isn't open, and the methods test it before they talk to the server.
struct LiveWindow::State {
    Display* display = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    Window window = 0;
    GC gc = nullptr;
    Atom deleteAtom = 0;
    int width = 0, height = 0;
    // The last picture shown, width * height pixels. Show points its XImage at this buffer, and
    // Input redraws from it after an exposure.
    std::vector<uint32_t> frame;
};

// Opens a connection only to close it again; a later Open makes its own.
bool DisplayOpens() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    XCloseDisplay(d);
    return true;
}

LiveWindow::LiveWindow() : s_(new State) {}

// The graphics context and the window go first, because freeing them still needs the connection.
// If Open never got a display there is nothing to release.
LiveWindow::~LiveWindow() {
    if (!s_->display) return;
    XFreeGC(s_->display, s_->gc);
    XDestroyWindow(s_->display, s_->window);
    XCloseDisplay(s_->display);
}

bool LiveWindow::Open(int width, int height, const char* title) {
    State& s = *s_;
    s.display = XOpenDisplay(nullptr);
    if (!s.display) return false;
    const int screen = DefaultScreen(s.display);
    s.visual = DefaultVisual(s.display, screen);
    s.depth = DefaultDepth(s.display, screen);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(s.display, screen);
    // Input receives only the event types selected here, so a new case there may need its mask bit
    // added.
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask | StructureNotifyMask;
    s.window = XCreateWindow(s.display, RootWindow(s.display, screen), 0, 0, width, height, 0, s.depth, InputOutput,
                             s.visual, CWBackPixel | CWEventMask, &a);
    SetTitle(title);
    XSizeHints hints{};
    // Equal minimum and maximum sizes ask the window manager not to let the user resize, which
    // keeps the picture 1:1 with mouse positions.
    hints.flags = PPosition | PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(s.display, s.window, &hints);
    // With this protocol registered, the window manager's close button sends a ClientMessage that
    // Input turns into Close. Without it the manager may simply cut the connection.
    s.deleteAtom = XInternAtom(s.display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(s.display, s.window, &s.deleteAtom, 1);
    s.gc = XCreateGC(s.display, s.window, 0, nullptr);
    XMapWindow(s.display, s.window);
    XSync(s.display, False);
    s.width = width;
    s.height = height;
    return true;
}

void LiveWindow::SetTitle(const char* title) {
    State& s = *s_;
    if (!s.display)
        return;
    XStoreName(s.display, s.window, title); // Latin-1 for older window managers
    const Atom name = XInternAtom(s.display, "_NET_WM_NAME", False),
               utf8 = XInternAtom(s.display, "UTF8_STRING", False);
    // Format 8 means the length counts bytes, so strlen is right even where a UTF-8 character
    // takes several.
    XChangeProperty(s.display, s.window, name, utf8, 8, PropModeReplace, (const unsigned char*)title,
                    (int)strlen(title));
    XFlush(s.display);
}

// Before a successful Open the depth is 0, so the first test fails and the null visual is never
// dereferenced.
bool LiveWindow::TrueColor24() const {
    return s_->depth == 24 && s_->visual->red_mask == 0xFF0000 && s_->visual->green_mask == 0xFF00 &&
           s_->visual->blue_mask == 0xFF;
}

void LiveWindow::Show(const std::vector<uint32_t>& pixels, int width, int height) {
    State& s = *s_;
    // A picture with fewer pixels than width * height is dropped whole, as the copy below would
    // read past its end.
    if (!s.display || width <= 0 || height <= 0 || pixels.size() < (size_t)width * height) return;
    if (width != s.width || height != s.height) {
        s.width = width;
        s.height = height;
        XResizeWindow(s.display, s.window, width, height);
    }
    s.frame.assign(pixels.begin(), pixels.begin() + (size_t)width * height);
    // XCreateImage keeps the pointer and copies nothing. Rows are packed at four bytes a pixel, so
    // a width of 800 gives 3200 bytes per line.
    XImage* image = XCreateImage(s.display, s.visual, s.depth, ZPixmap, 0, reinterpret_cast<char*>(s.frame.data()),
                                 width, height, 32, width * 4);
    if (!image) return;
    XPutImage(s.display, s.window, s.gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr; // the frame stays this window's
    // XDestroyImage frees the data pointer too, which is why it must be null by now: the memory
    // belongs to the vector.
    XDestroyImage(image);
    XFlush(s.display);
}

std::vector<LiveInput> LiveWindow::Input() {
    State& s = *s_;
    std::vector<LiveInput> out;
    if (!s.display) return out;
    bool exposed = false;
    // XPending doesn't block, so the loop drains what has arrived and returns, leaving the
    // caller's clock running.
    while (XPending(s.display)) {
        XEvent e;
        XNextEvent(s.display, &e);
        LiveInput in;
        switch (e.type) {
        case Expose:
            // Several exposures in one batch only set the flag, and a single redraw follows the
            // loop.
            exposed = true;
            continue;
        case MotionNotify:
            in.kind = LiveInput::Move;
            in.x = e.xmotion.x;
            in.y = e.xmotion.y;
            break;
        case ButtonPress:
        case ButtonRelease:
            in.x = e.xbutton.x;
            in.y = e.xbutton.y;
            if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                // X reports a wheel notch as a press and a release of button 4 or 5. Only the
                // press counts, or each notch would scroll twice.
                if (e.type == ButtonRelease) continue;
                in.kind = LiveInput::Wheel;
                in.wheel = e.xbutton.button == Button4 ? 1 : -1;
            } else {
                in.kind = e.type == ButtonPress ? LiveInput::ButtonDown : LiveInput::ButtonUp;
                in.button = e.xbutton.button == Button3 ? 1 : e.xbutton.button == Button2 ? 2 : 0;
            }
            break;
        case KeyPress:
        case KeyRelease:
            // Index 0 takes the symbol without modifiers: on a US layout Shift+1 still yields '1',
            // which VirtualKey knows, and Shift travels as its own key.
            in.vk = VirtualKey(XLookupKeysym(&e.xkey, 0));
            if (!in.vk) continue;
            in.kind = e.type == KeyPress ? LiveInput::KeyDown : LiveInput::KeyUp;
            break;
        case ClientMessage:
            if ((Atom)e.xclient.data.l[0] != s.deleteAtom) continue;
            in.kind = LiveInput::Close;
            break;
        default:
            continue;
        }
        out.push_back(in);
    }
    // Without backing store an uncovered window is blank: draw the last picture again.
    if (exposed && !s.frame.empty()) {
        // A copy is needed because Show assigns to the frame, and a vector can't be assigned from
        // a range of its own elements.
        std::vector<uint32_t> again = s.frame;
        Show(again, s.width, s.height);
    }
    return out;
}

} // namespace j62sim
