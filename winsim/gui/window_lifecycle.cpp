// Windows of user32: creation with WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE and WM_CREATE
// (either refusing ends in a destroyed window and a null handle), child, popup and owned
// windows, destruction as Windows orders it (owned windows first, then WM_DESTROY to the window
// and its children parent first, WM_NCDESTROY children first), window fields and extra bytes,
// texts, FindWindow.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

// Owns the Window records, keyed by the handle's numeric value; erasing an entry frees the record
// and leaves its raw Window pointers dangling. The map is allocated once and not deleted, so it
// still exists while static objects are torn down at exit.
std::map<uintptr_t, std::unique_ptr<Window>>& Table() {
    static auto* m = new std::map<uintptr_t, std::unique_ptr<Window>>;
    return *m;
}
// Holds the handles of windows without a parent. The order of child windows is kept in their
// parent's children vector instead, so a handle belongs in one of the two places.
std::vector<HWND>& TopLevel() { // z-order, top first
    static auto* v = new std::vector<HWND>;
    return *v;
}
// Value for the next window. Creation advances it by 4, so the first two windows get 0x10020 and
// 0x10024, and the handle of a destroyed window is not given out again until ForgetAllWindows
// resets the counter.
uintptr_t g_nextHandle = 0x10020;
// The desktop has no record in Table(), so looking it up fails. Functions that accept it compare
// against this constant first and mostly treat it as "no parent".
const HWND kDesktop = (HWND)(uintptr_t)0x10010;

int MetricOf(int index) { return GetSystemMetrics(index); }

// Unlinks the handle from whichever list w->parent says it is in, so it has to run before
// w->parent is changed. A parent whose record is already gone needs no unlinking.
void RemoveFromParent(Window* w) {
    if (w->parent) {
        if (Window* p = FindWindowRecord(w->parent)) {
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), w->handle), c.end());
        }
    } else {
        auto& t = TopLevel();
        t.erase(std::remove(t.begin(), t.end(), w->handle), t.end());
    }
}

// Windows owned by a window (top-level windows whose owner it is).
std::vector<HWND> OwnedBy(HWND owner) {
    std::vector<HWND> out;
    // Windows already being destroyed are left out, so a nested teardown does not pick them up a
    // second time. Handles are returned rather than records because destroying one window can free
    // others.
    for (auto& [h, w] : Table())
        if (w->owner == owner && !w->parent && !w->destroying) out.push_back(w->handle);
    return out;
}

// Appends the window and then its descendants, parent before child: A with children B and C, where
// B has child D, gives A, B, D, C. The first entry is the window itself, which EnumChildWindows
// relies on. It takes no lock; the callers here hold Mutex().
void CollectSubtree(HWND hwnd, std::vector<HWND>* out) {
    out->push_back(hwnd);
    Window* w = FindWindowRecord(hwnd);
    if (!w) return;
    for (HWND c : w->children) CollectSubtree(c, out);
}

// Tells the window first, then its children. The child list is copied only after the window's own
// WM_DESTROY has been handled, so children removed by that handler are not visited. Mutex() is not
// held during Send, because the procedure may call back into these functions.
void SendDestroy(HWND hwnd) {
    Send(hwnd, WM_DESTROY, 0, 0, true);
    std::vector<HWND> children;
    {
        Lock lock(Mutex());
        if (Window* w = FindWindowRecord(hwnd)) children = w->children;
    }
    for (HWND c : children) SendDestroy(c);
}

// Works from the leaves upwards: each child has had WM_NCDESTROY and lost its record before its
// parent gets the message. The handle still resolves while the procedure handles WM_NCDESTROY, and
// the record is looked up again afterwards because the handler may have changed the table.
void SendNcDestroyAndFree(HWND hwnd) {
    std::vector<HWND> children;
    {
        Lock lock(Mutex());
        if (Window* w = FindWindowRecord(hwnd)) children = w->children;
    }
    for (HWND c : children) SendNcDestroyAndFree(c);
    Send(hwnd, WM_NCDESTROY, 0, 0, true);
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return;
    // The steps below read fields of w, so the erase that frees it must stay last.
    ForgetWindow(w);
    RemoveFromParent(w);
    w->cls->windows--;
    if (!w->parent) ForgetWindowSurface(hwnd);
    Table().erase((uintptr_t)hwnd);
}

// Reads a value at a byte offset into the extra bytes. With 8 extra bytes, a 4-byte read at index
// 4 fits exactly, while an 8-byte read there would need 12 and fails. The negative test comes
// first because the cast would turn a negative index into a huge one; memcpy allows unaligned
// offsets.
template <typename T>
bool ReadExtra(const std::vector<uint8_t>& extra, int index, T* out) {
    if (index < 0 || (size_t)index + sizeof(T) > extra.size()) return false;
    memcpy(out, extra.data() + index, sizeof(T));
    return true;
}

// Shared by the four GetWindowLong forms. An index of zero or more is an offset into the
// class-defined extra bytes, a negative one names a field of the record; width is 4 or 8 bytes.
// Failure returns 0 with the last error set, and a stored 0 returns the same value.
LONG_PTR GetLong(HWND hwnd, int index, size_t width) {
    user::UserCall call("GetWindowLong");
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w) return 0;
    if (index >= 0) {
        if (width == 8) {
            LONG_PTR v;
            if (ReadExtra(w->extra, index, &v)) return v;
        } else {
            LONG v;
            if (ReadExtra(w->extra, index, &v)) return v;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    switch (index) {
    case GWLP_WNDPROC: return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE: return (LONG_PTR)w->instance;
    // A child reports its parent, a top-level window its owner.
    case GWLP_HWNDPARENT: return (LONG_PTR)(w->parent ? w->parent : w->owner);
    // The cast to LONG sign-extends on a 64-bit build: a style with WS_POPUP (0x80000000) comes
    // back as a negative LONG_PTR.
    case GWL_STYLE: return (LONG)w->style;
    case GWL_EXSTYLE: return (LONG)w->exStyle;
    // The 4-byte form sees the low 32 bits only, sign-extended.
    case GWLP_USERDATA: return width == 8 ? w->userData : (LONG)w->userData;
    case GWLP_ID: return (LONG_PTR)w->id;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Stores a value and returns the one it replaced. The index is read as in GetLong, but here the
// window must belong to the calling process.
LONG_PTR SetLong(HWND hwnd, int index, LONG_PTR value, size_t width) {
    user::UserCall call("SetWindowLong");
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w) return 0;
    if (w->process != call.process()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Cleared so that a caller can tell a previous value of 0 from a failure, as both return 0.
    SetLastError(ERROR_SUCCESS);
    LONG_PTR old = 0;
    if (index >= 0) {
        // The index is not negative here, so the cast keeps its value. The whole write must fit
        // before any byte is touched.
        if ((size_t)index + width > w->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        if (width == 8) {
            memcpy(&old, w->extra.data() + index, 8);
            memcpy(w->extra.data() + index, &value, 8);
        } else {
            // Goes through a LONG so that exactly 4 bytes change and the neighbouring extra bytes
            // stay as they are.
            LONG o, v = (LONG)value;
            memcpy(&o, w->extra.data() + index, 4);
            memcpy(w->extra.data() + index, &v, 4);
            old = o;
        }
        return old;
    }
    switch (index) {
    case GWLP_WNDPROC:
        old = (LONG_PTR)w->proc;
        w->proc = (WNDPROC)value;
        return old;
    case GWLP_HINSTANCE: old = (LONG_PTR)w->instance; w->instance = (HINSTANCE)value; return old;
    // The frame thickness depends on the style, so the client rectangle is recomputed at once. The
    // cached rectangle would otherwise describe the old border and caption.
    case GWL_STYLE: old = (LONG)w->style; w->style = (DWORD)value; ComputeClientRect(w); return old;
    case GWL_EXSTYLE: old = (LONG)w->exStyle; w->exStyle = (DWORD)value; return old;
    case GWLP_USERDATA:
        old = w->userData;
        // The 4-byte form stores its value sign-extended to the full field, so setting -1 reads
        // back as -1 through the 8-byte form too.
        w->userData = width == 8 ? value : (LONG_PTR)(LONG)value;
        return old;
    case GWLP_ID: old = (LONG_PTR)w->id; w->id = (UINT_PTR)value; return old;
    case GWLP_HWNDPARENT:
        // Only a top-level window's owner can be replaced here. For a child the case falls out to
        // ERROR_INVALID_INDEX; SetParent is the function that moves children.
        if (!w->parent) {
            old = (LONG_PTR)w->owner;
            w->owner = (HWND)value;
            return old;
        }
        break;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Copies as much text as fits and always ends it with a null when there is room for one. The count
// returned leaves out the terminator: five characters into a buffer of 4 copies three and returns
// 3.
int CopyText(const std::u16string& text, WCHAR* buffer, int max) {
    if (!buffer || max <= 0) return 0;
    int n = std::min<int>((int)text.size(), max - 1);
    memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n;
}

// A null criterion matches every window. A class given by id is compared with the atom, one given
// by name without regard to case; the title must match exactly, case included.
bool MatchesFind(Window* w, const ResName* cls, const std::u16string* title) {
    if (cls) {
        bool same = cls->isId ? w->cls->atom == cls->id : EqualNoCase(w->cls->name, cls->name);
        if (!same) return false;
    }
    if (title && w->text != *title) return false;
    return true;
}

// Searches one level only, top-level windows or the direct children of parent, from the top of the
// z-order. It compares the stored text and sends no message.
HWND Find(HWND parent, HWND after, const ResName* cls, const std::u16string* title) {
    Lock lock(Mutex());
    std::vector<HWND> list;
    if (!parent || parent == kDesktop) list = TopLevel();
    else if (Window* p = CheckWindow(parent)) list = p->children;
    else return nullptr;
    // With a starting window given, everything up to and including it is skipped: for A, B, C and
    // after = A the search begins at B. If after is not in the list, nothing is examined and the
    // result is null.
    bool started = after == nullptr;
    for (HWND h : list) {
        if (!started) {
            started = h == after;
            continue;
        }
        Window* w = FindWindowRecord(h);
        if (w && !w->destroying && MatchesFind(w, cls, title)) return h;
    }
    return nullptr;
}

} // namespace

// Returns a borrowed pointer that is good until the record is erased. It neither locks nor sets
// the last error, so code that sends a message must look the window up again afterwards.
Window* FindWindowRecord(HWND hwnd) {
    auto it = Table().find((uintptr_t)hwnd);
    return it == Table().end() ? nullptr : it->second.get();
}

// The variant for calls that must report a bad handle through the last error.
Window* CheckWindow(HWND hwnd) {
    Window* w = FindWindowRecord(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Lists records in ascending handle order, which is the map's order and not the z-order. Children
// are included.
std::vector<Window*> AllWindows() {
    std::vector<Window*> out;
    for (auto& [h, w] : Table()) out.push_back(w.get());
    return out;
}

// Returns a copy, so later changes to the z-order do not disturb a caller that is walking it.
std::vector<HWND> TopLevelWindows() { return TopLevel(); }

HWND DesktopHandle() { return kDesktop; }

// A window counts as visible only if it and every ancestor have WS_VISIBLE. The walk ends with
// true at the top-level window, or with false if a parent's record is missing.
bool IsVisibleRecord(const Window* w) {
    while (w) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (!w->parent) return true;
        w = FindWindowRecord(w->parent);
    }
    return false;
}

// Calls ScreenRect, which calls this for the parent, so the two climb the parent chain together
// until they reach a top-level window.
POINT ClientOrigin(const Window* w) {
    RECT r = ScreenRect(w);
    return POINT{r.left + w->client.left, r.top + w->client.top};
}

// A child's rect is relative to its parent's client area. With a top-level parent at (100, 100)
// whose client area starts at (4, 23), a child at (10, 10) lands at (114, 133) on the screen.
RECT ScreenRect(const Window* w) {
    RECT r = w->rect;
    if (w->parent) {
        if (Window* p = FindWindowRecord(w->parent)) {
            POINT o = ClientOrigin(p);
            OffsetRect(&r, o.x, o.y);
        }
    }
    return r;
}

// The non-client frame of a window: border, caption and menu bar, as AdjustWindowRectEx adds.
void FrameOf(DWORD style, DWORD exStyle, bool menu, RECT* frame) {
    // One border kind applies, tested in the order thick frame, dialog frame, thin border. The
    // client edge is then added on top of it.
    int x = 0, y = 0;
    if (style & WS_THICKFRAME) {
        x = MetricOf(SM_CXFRAME);
        y = MetricOf(SM_CYFRAME);
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        x = MetricOf(SM_CXDLGFRAME);
        y = MetricOf(SM_CYDLGFRAME);
    } else if (style & WS_BORDER) {
        x = MetricOf(SM_CXBORDER);
        y = MetricOf(SM_CYBORDER);
    }
    if (exStyle & WS_EX_CLIENTEDGE) {
        x += MetricOf(SM_CXEDGE);
        y += MetricOf(SM_CYEDGE);
    }
    frame->left = x;
    frame->right = x;
    frame->top = y;
    frame->bottom = y;
    // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so both must be present. A plain
    // non-zero test would give a caption to a window that has just a border.
    if ((style & WS_CAPTION) == WS_CAPTION) frame->top += MetricOf(SM_CYCAPTION);
    if (menu) frame->top += MetricOf(SM_CYMENU);
}

// Stores the client area relative to the window's own top left corner. Clamping keeps it from
// turning inside out: with a width of 5 and a frame of 8 on each side, left becomes 5 and right
// becomes max(5, -3) = 5, an empty area.
void ComputeClientRect(Window* w) {
    RECT frame;
    // A window with WS_CHILD has no menu bar, whatever its menu field holds.
    FrameOf(w->style, w->exStyle, !(w->style & WS_CHILD) && w->menu != nullptr, &frame);
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    w->client.left = std::min<LONG>(frame.left, width);
    w->client.top = std::min<LONG>(frame.top, height);
    w->client.right = std::max<LONG>(w->client.left, width - frame.right);
    w->client.bottom = std::max<LONG>(w->client.top, height - frame.bottom);
}

// Registers the window first and sends the creation messages afterwards, so the procedure can
// already use its handle. Each message may destroy the window, so the code keeps the handle and
// looks the record up again. className and windowName are wide in both forms; originalName and
// originalClass are the caller's own pointers.
HWND CreateWindowCommon(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param,
                        bool unicode, const void* originalName, const void* originalClass) {
    user::UserCall call(unicode ? "CreateWindowExW" : "CreateWindowExA");
    // The creating thread's queue becomes part of the window; DestroyWindow later compares it with
    // its own caller's queue.
    ThreadQueue* queue = CurrentQueue();
    HWND handle;
    HWND owner = nullptr;
    bool child = (style & WS_CHILD) != 0;
    {
        Lock lock(Mutex());
        RegisterSystemClasses(call.process());
        WindowClass* cls = FindClass(className, instance, call.process());
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent == kDesktop) parent = nullptr;
        if (parent && !CheckWindow(parent)) return nullptr;
        if (child && !parent) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        if (!child && parent) {
            // A top-level window's "parent" is its owner, always a top-level window.
            owner = parent;
            // Climbs from the given window to its top-level ancestor: naming a button inside a
            // dialog as parent makes the dialog the owner.
            for (Window* o = FindWindowRecord(owner); o && o->parent; o = FindWindowRecord(o->parent)) owner = o->parent;
            parent = nullptr;
        }
        auto w = std::make_unique<Window>();
        handle = (HWND)g_nextHandle;
        g_nextHandle += 4;
        w->handle = handle;
        w->cls = cls;
        w->style = style;
        // These additions go into the record alone; the local style stays as the caller passed it,
        // and the tests below use that one.
        if (!child) w->style |= WS_CLIPSIBLINGS;
        if (!child && !(style & WS_POPUP)) w->style |= WS_CAPTION; // overlapped windows always have a caption
        w->exStyle = exStyle;
        w->parent = parent;
        w->owner = owner;
        w->instance = instance;
        w->proc = cls->proc;
        w->unicode = cls->unicode;
        w->extra.assign((size_t)cls->wndExtra, 0);
        w->queue = queue;
        w->process = call.process();
        // For a child the menu argument carries its control id, which GetDlgItem and
        // WM_PARENTNOTIFY use. For other windows it is a real menu, with the class's menu as the
        // fallback.
        if (child) w->id = (UINT_PTR)menu;
        else {
            w->menu = menu;
            if (!menu && (cls->menuId || !cls->menuName.empty())) {
                // The lock is released while the menu is loaded. The new record is not in Table()
                // yet, so no other code can find it half built.
                lock.unlock();
                HMENU m = cls->menuId ? LoadMenuW(instance, MAKEINTRESOURCEW(cls->menuId))
                                      : LoadMenuW(instance, (LPCWSTR)cls->menuName.c_str());
                lock.lock();
                w->menu = m;
            }
        }
        // Default position and size of overlapped windows.
        if (!child && !(style & WS_POPUP)) {
            // A default x replaces y as well, and a default width replaces height. On a 1920 by
            // 1080 screen the default size is 1440 by 810.
            if (x == CW_USEDEFAULT) {
                x = 26;
                y = 26;
            }
            if (width == CW_USEDEFAULT) {
                width = MetricOf(SM_CXSCREEN) * 3 / 4;
                height = MetricOf(SM_CYSCREEN) * 3 / 4;
            }
        } else {
            if (x == CW_USEDEFAULT) x = y = 0;
            if (width == CW_USEDEFAULT) width = height = 0;
        }
        // A negative width or height becomes an empty window rather than an inverted rectangle.
        w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        ComputeClientRect(w.get());
        // Counts the class's live windows. Each path that erases a single record lowers it again.
        cls->windows++;
        if (parent) {
            // The parent was checked above, and the lock has stayed held since then, as only
            // windows without WS_CHILD load a menu. The record is therefore still there.
            Window* p = FindWindowRecord(parent);
            p->children.push_back(handle); // a new child goes to the bottom of its siblings
        } else {
            // A new top-level window goes in at the top of the z-order.
            TopLevel().insert(TopLevel().begin(), handle);
        }
        // Ownership passes to the table, so w is empty from here on and the code below works with
        // handle.
        Table()[(uintptr_t)handle] = std::move(w);
    }

    CREATESTRUCTW cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = child ? parent : owner;
    cs.cy = height;
    cs.cx = width;
    cs.y = y;
    cs.x = x;
    // The procedure sees the style the caller asked for, without the bits added to the record
    // above.
    cs.style = (LONG)style;
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    // The A form hands the procedure the caller's own strings.
    CREATESTRUCTA csa;
    // Both structures have the same layout and differ only in the character type of two pointers,
    // so copying the bytes and replacing those two is enough.
    memcpy(&csa, &cs, sizeof cs);
    csa.lpszName = (LPCSTR)originalName;
    csa.lpszClass = (LPCSTR)originalClass;
    LPARAM lp = unicode ? (LPARAM)&cs : (LPARAM)&csa;

    // Sent before WM_NCCREATE, so for these windows it is the first message that creation
    // delivers.
    if (!child || (style & WS_THICKFRAME)) {
        MINMAXINFO mmi{};
        mmi.ptMaxSize = POINT{MetricOf(SM_CXSCREEN), MetricOf(SM_CYSCREEN)};
        mmi.ptMaxTrackSize = mmi.ptMaxSize;
        mmi.ptMinTrackSize = POINT{MetricOf(SM_CXMINTRACK), MetricOf(SM_CYMINTRACK)};
        Send(handle, WM_GETMINMAXINFO, 0, (LPARAM)&mmi, true);
    }
    // A result of zero refuses the window. It has not been through WM_CREATE, so it gets
    // WM_NCDESTROY without a WM_DESTROY and its record is freed.
    if (!Send(handle, WM_NCCREATE, 0, lp, unicode)) {
        SendNcDestroyAndFree(handle);
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    {
        NCCALCSIZE_PARAMS nc{};
        Lock lock(Mutex());
        Window* w = FindWindowRecord(handle);
        // The WM_NCCREATE handler may have destroyed the window.
        if (!w) return nullptr;
        nc.rgrc[0] = w->rect;
        lock.unlock();
        Send(handle, WM_NCCALCSIZE, FALSE, (LPARAM)&nc.rgrc[0], true);
    }
    // Here -1 means refusal, while 0 lets creation go on. The window is far enough along to get
    // the full destruction sequence.
    if (Send(handle, WM_CREATE, 0, lp, unicode) == -1) {
        DestroyWindow(handle);
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    if (!IsWindow(handle)) return nullptr; // destroyed during its creation
    RECT client;
    GetClientRect(handle, &client);
    Send(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom), true);
    {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(handle);
        if (!w) return nullptr;
        // The client corner in the coordinates of rect: screen coordinates for a top-level window,
        // the parent's client area for a child.
        POINT o{w->client.left + w->rect.left, w->client.top + w->rect.top};
        lock.unlock();
        Send(handle, WM_MOVE, 0, MAKELPARAM(o.x, o.y), true);
    }
    // The parent hears of a new child after the child has handled its own creation messages. The
    // low word names the event, the high word the child's id.
    if (child && !(exStyle & WS_EX_NOPARENTNOTIFY))
        Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, (WORD)(UINT_PTR)menu), (LPARAM)handle, true);
    if (style & WS_VISIBLE) {
        {
            // The visible bit is taken off again so that ShowWindow starts from a hidden window
            // and makes the change to visible itself.
            Lock lock(Mutex());
            if (Window* w = FindWindowRecord(handle)) w->style &= ~WS_VISIBLE;
        }
        ShowWindow(handle, SW_SHOW);
    }
    // Showing the window runs more message handlers, so it may be gone by now.
    return IsWindow(handle) ? handle : nullptr;
}

// The handle must belong to a top-level window, because it is put into the list without a check.
// No lock is taken here.
void MoveTopLevelToTop(HWND hwnd) {
    auto& t = TopLevel();
    t.erase(std::remove(t.begin(), t.end(), hwnd), t.end());
    t.insert(t.begin(), hwnd);
}

// Drops the records of a process without sending any message, so no window procedure runs. Records
// go in handle order, which means a parent can be erased before its child; RemoveFromParent copes
// with that.
void DestroyAllWindowsOfProcess(user::Process* process) {
    Lock lock(Mutex());
    for (auto it = Table().begin(); it != Table().end();) {
        if (it->second->process == process) {
            ForgetWindow(it->second.get());
            it->second->cls->windows--;
            RemoveFromParent(it->second.get());
            // erase returns the next valid iterator, which is why the loop header does not advance
            // it.
            it = Table().erase(it);
        } else ++it;
    }
}

// Starting the counter again means that old handle values will be issued anew, so none should be
// kept across this call.
void ForgetAllWindows() {
    Lock lock(Mutex());
    Table().clear();
    TopLevel().clear();
    g_nextHandle = 0x10020;
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowCommon(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                              param, true, windowName, className);
}

// Converts the strings for the class lookup and passes the caller's originals along for the
// CREATESTRUCTA. The converted strings are locals that outlive the whole creation, since the call
// returns only when it is over.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    std::u16string cls = IS_INTRESOURCE(className) ? u"" : FromAnsi(className);
    std::u16string name = windowName ? FromAnsi(windowName) : u"";
    // A class given as an atom is a small integer in pointer form, so it is passed through and not
    // read as text.
    const WCHAR* c = IS_INTRESOURCE(className) ? (const WCHAR*)className : cls.c_str();
    return CreateWindowCommon(exStyle, c, windowName ? name.c_str() : nullptr, style, x, y, width, height, parent, menu,
                              instance, param, false, windowName, className);
}

// Destroys the owned windows, marks the subtree, tells the parent, hides the window, then sends
// the two rounds of destroy messages. The lock is held for the short lookups between these steps
// and released around the calls that run window procedures.
BOOL WINAPI DestroyWindow(HWND hwnd) {
    user::UserCall call("DestroyWindow");
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        if (w->queue != CurrentQueue()) {
            SetLastError(ERROR_ACCESS_DENIED); // only the thread that created a window destroys it
            return FALSE;
        }
        // A handler that calls DestroyWindow on a window already being torn down gets success and
        // starts no second teardown.
        if (w->destroying) return TRUE;
    }
    // Owned windows go first.
    std::vector<HWND> owned;
    {
        Lock lock(Mutex());
        owned = OwnedBy(hwnd);
    }
    // The lock is released by now, as each call runs window procedures.
    for (HWND o : owned) DestroyWindow(o);
    HWND parent = nullptr;
    bool notify = false;
    UINT_PTR id = 0;
    {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        // Handlers of the owned windows may have destroyed this one already, which counts as
        // success.
        if (!w) return TRUE;
        parent = w->parent;
        notify = parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
        id = w->id;
        std::vector<HWND> subtree;
        CollectSubtree(hwnd, &subtree);
        // Marks the descendants too, so a nested DestroyWindow on one of them returns at once and
        // the Find functions skip them.
        for (HWND h : subtree)
            if (Window* s = FindWindowRecord(h)) s->destroying = true;
    }
    // Sent once, for the window being destroyed; its descendants go with it and cause no notice of
    // their own.
    if (notify) Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, (WORD)id), (LPARAM)hwnd, true);
    // Hidden first, then told.
    {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(hwnd);
        if (w && (w->style & WS_VISIBLE)) {
            lock.unlock();
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // Two full passes: every window left in the subtree gets WM_DESTROY before the first one gets
    // WM_NCDESTROY and is freed.
    SendDestroy(hwnd);
    SendNcDestroyAndFree(hwnd);
    return TRUE;
}

// Stays true during destruction until the record is erased, and leaves the last error alone for a
// bad handle.
BOOL WINAPI IsWindow(HWND hwnd) {
    Lock lock(Mutex());
    return FindWindowRecord(hwnd) != nullptr;
}

// Follows parent links at any depth. A window is not its own child, and ownership does not count.
BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    while (w && w->parent) {
        if (w->parent == parent) return TRUE;
        w = FindWindowRecord(w->parent);
    }
    return FALSE;
}

// The style decides which link is returned. An overlapped window without WS_POPUP gives null even
// when it has an owner.
HWND WINAPI GetParent(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w) return nullptr;
    if (w->style & WS_CHILD) return w->parent;
    if (w->style & WS_POPUP) return w->owner;
    return nullptr;
}

HWND WINAPI SetParent(HWND child, HWND parent) {
    user::UserCall call("SetParent");
    Lock lock(Mutex());
    Window* w = CheckWindow(child);
    if (!w) return nullptr;
    if (parent == kDesktop) parent = nullptr;
    if (parent && !CheckWindow(parent)) return nullptr;
    // A window that was top-level reports the desktop as its old parent, so null is left to mean
    // failure.
    HWND old = w->parent ? w->parent : kDesktop;
    // Must come before the parent field changes, since that field tells which list to unlink from.
    // The window then goes to the top of its new siblings.
    RemoveFromParent(w);
    w->parent = parent;
    if (parent) FindWindowRecord(parent)->children.insert(FindWindowRecord(parent)->children.begin(), child);
    else TopLevel().insert(TopLevel().begin(), child);
    return old;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w) return nullptr;
    switch (flags) {
    case GA_PARENT: return w->parent ? w->parent : kDesktop;
    case GA_ROOT:
        while (w->parent) w = FindWindowRecord(w->parent);
        return w->handle;
    // Climbs to the top-level window first and then along the owners, stopping at an owner whose
    // record no longer exists.
    case GA_ROOTOWNER:
        while (w->parent) w = FindWindowRecord(w->parent);
        while (w->owner && FindWindowRecord(w->owner)) w = FindWindowRecord(w->owner);
        return w->handle;
    }
    return nullptr;
}

HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w) return nullptr;
    if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER) return w->parent ? nullptr : w->owner;
    const std::vector<HWND>* siblings = &TopLevel();
    // The neighbours of a child are in its parent's list, those of a top-level window in the
    // z-order list. "Next" means further down, "previous" further up.
    if (w->parent) siblings = &FindWindowRecord(w->parent)->children;
    auto it = std::find(siblings->begin(), siblings->end(), hwnd);
    switch (cmd) {
    case GW_HWNDFIRST: return siblings->front();
    case GW_HWNDLAST: return siblings->back();
    case GW_HWNDNEXT: return it + 1 < siblings->end() ? *(it + 1) : nullptr;
    case GW_HWNDPREV: return it > siblings->begin() ? *(it - 1) : nullptr;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// Null and the desktop both mean the topmost top-level window.
HWND WINAPI GetTopWindow(HWND hwnd) {
    Lock lock(Mutex());
    if (!hwnd || hwnd == kDesktop) return TopLevel().empty() ? nullptr : TopLevel().front();
    Window* w = CheckWindow(hwnd);
    return w && !w->children.empty() ? w->children.front() : nullptr;
}

HWND WINAPI GetDesktopWindow(VOID) { return kDesktop; }

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lParam) {
    std::vector<HWND> all;
    {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(parent);
        if (!w) return FALSE;
        std::vector<HWND> subtree;
        CollectSubtree(parent, &subtree);
        // Drops the first entry, which is the parent itself.
        all.assign(subtree.begin() + 1, subtree.end());
    }
    // Walks a snapshot with the lock released, so the callback may create or destroy windows.
    // Handles destroyed meanwhile are skipped, new windows are not visited, and a callback
    // returning FALSE ends the walk.
    for (HWND h : all)
        if (IsWindow(h) && !fn(h, lParam)) return FALSE;
    return TRUE;
}

BOOL WINAPI EnumWindows(WNDENUMPROC fn, LPARAM lParam) {
    std::vector<HWND> all;
    {
        Lock lock(Mutex());
        all = TopLevel();
    }
    // The same snapshot walk as in EnumChildWindows, over the top-level windows in z-order.
    for (HWND h : all)
        if (IsWindow(h) && !fn(h, lParam)) return FALSE;
    return TRUE;
}

// The last argument is the width in bytes: 4 for the Long forms, 8 for the LongPtr forms.
LONG WINAPI GetWindowLongW(HWND hwnd, int index) { return (LONG)GetLong(hwnd, index, 4); }
LONG WINAPI GetWindowLongA(HWND hwnd, int index) { return (LONG)GetLong(hwnd, index, 4); }
LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) { return GetLong(hwnd, index, 8); }
LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) { return GetLong(hwnd, index, 8); }
LONG WINAPI SetWindowLongW(HWND hwnd, int index, LONG v) { return (LONG)SetLong(hwnd, index, v, 4); }
LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG v) { return (LONG)SetLong(hwnd, index, v, 4); }
LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR v) { return SetLong(hwnd, index, v, 8); }
LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR v) { return SetLong(hwnd, index, v, 8); }

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w) return 0;
    if (processId) *processId = user::ProcessId(w->process);
    return w->queue->tid;
}

BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
    user::UserCall call("SetWindowTextW");
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The change is left to the window procedure through WM_SETTEXT, and its answer is the result.
    // Null text is sent as an empty string.
    return (BOOL)Send(hwnd, WM_SETTEXT, 0, (LPARAM)(text ? text : u""), true);
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    user::UserCall call("SetWindowTextA");
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return (BOOL)Send(hwnd, WM_SETTEXT, 0, (LPARAM)(text ? text : ""), false);
}

int WINAPI GetWindowTextW(HWND hwnd, LPWSTR buffer, int max) {
    user::UserCall call("GetWindowTextW");
    if (!buffer || max <= 0) return 0;
    // If the window is invalid or its procedure writes nothing, the caller still finds an empty
    // string.
    buffer[0] = 0;
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return 0;
        // Another process's window: its text as stored, without a message.
        if (w->process != call.process()) return CopyText(w->text, buffer, max);
    }
    return (int)Send(hwnd, WM_GETTEXT, (WPARAM)max, (LPARAM)buffer, true);
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int max) {
    user::UserCall call("GetWindowTextA");
    if (!buffer || max <= 0) return 0;
    buffer[0] = 0;
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return (int)Send(hwnd, WM_GETTEXT, (WPARAM)max, (LPARAM)buffer, false);
}

int WINAPI GetWindowTextLengthW(HWND hwnd) {
    if (!IsWindow(hwnd)) return 0;
    return (int)Send(hwnd, WM_GETTEXTLENGTH, 0, 0, true);
}

int WINAPI GetWindowTextLengthA(HWND hwnd) {
    if (!IsWindow(hwnd)) return 0;
    return (int)Send(hwnd, WM_GETTEXTLENGTH, 0, 0, false);
}

// A null class or title matches anything, whereas an empty title matches only windows whose text
// is empty; the pointers passed to Find keep the two apart.
HWND WINAPI FindWindowW(LPCWSTR cls, LPCWSTR title) {
    user::UserCall call("FindWindowW");
    ResName c = NameFromW(cls);
    std::u16string t = title ? std::u16string(title) : u"";
    return Find(nullptr, nullptr, cls ? &c : nullptr, title ? &t : nullptr);
}

HWND WINAPI FindWindowA(LPCSTR cls, LPCSTR title) {
    user::UserCall call("FindWindowA");
    ResName c = NameFromA(cls);
    std::u16string t = title ? FromAnsi(title) : u"";
    return Find(nullptr, nullptr, cls ? &c : nullptr, title ? &t : nullptr);
}

HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR cls, LPCWSTR title) {
    user::UserCall call("FindWindowExW");
    ResName c = NameFromW(cls);
    std::u16string t = title ? std::u16string(title) : u"";
    return Find(parent, after, cls ? &c : nullptr, title ? &t : nullptr);
}

// The id has meaning for children only, so a top-level window gives 0.
int WINAPI GetDlgCtrlID(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    return w && w->parent ? (int)w->id : 0;
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
    Lock lock(Mutex());
    Window* w = CheckWindow(dialog);
    if (!w) return nullptr;
    // Looks at direct children only. If two share an id, the one higher in the z-order is
    // returned.
    for (HWND c : w->children) {
        Window* cw = FindWindowRecord(c);
        if (cw && (int)cw->id == id) return c;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    return w && IsVisibleRecord(w);
}

// Looks at the window's own style and ignores a disabled parent.
BOOL WINAPI IsWindowEnabled(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    return w && !(w->style & WS_DISABLED);
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled;
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
    }
    // Sends WM_ENABLE only when the state really changes: enabling a disabled window compares true
    // with false and sends, enabling an enabled one compares false with false and does not. The
    // style is already updated when the handler runs.
    if (wasDisabled != !enable) Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0, true);
    return wasDisabled;
}

BOOL WINAPI IsIconic(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    return w && (w->style & WS_MINIMIZE);
}

BOOL WINAPI IsZoomed(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(hwnd);
    return w && (w->style & WS_MAXIMIZE);
}

// Grows a client rectangle to the window rectangle around it, the reverse of ComputeClientRect.
// With a frame of 8 and a caption of 23, (0, 0, 200, 100) becomes (-8, -31, 208, 108).
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) return FALSE;
    RECT frame;
    FrameOf(style, exStyle, menu != FALSE, &frame);
    rect->left -= frame.left;
    rect->top -= frame.top;
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

} // extern "C"

namespace winsim::gui {

std::vector<WindowInfo> Windows() {
    using namespace detail;
    Lock lock(Mutex());
    std::vector<WindowInfo> out;
    // Adds a window and then its descendants, so parents come before their children. It is a
    // std::function because the lambda has to call itself by name.
    std::function<void(HWND)> add = [&](HWND h) {
        Window* w = FindWindowRecord(h);
        if (!w) return;
        WindowInfo i;
        i.Handle = h;
        i.ClassName = ClassNameOf(w->cls);
        i.Text = w->text;
        i.Style = w->style;
        i.Parent = w->parent;
        i.Owner = w->owner;
        i.Rect = ScreenRect(w);
        i.Thread = w->queue->tid;
        i.Process = user::ProcessName(w->process);
        out.push_back(i);
        for (HWND c : w->children) add(c);
    };
    for (HWND h : TopLevel()) add(h);
    return out;
}

// Counts child windows as well as top-level ones, matching on the process name.
size_t WindowCount(const std::string& process) {
    using namespace detail;
    Lock lock(Mutex());
    size_t n = 0;
    for (Window* w : AllWindows())
        if (user::ProcessName(w->process) == process) n++;
    return n;
}

} // namespace winsim::gui
