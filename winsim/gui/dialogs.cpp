// Modal dialogs from templates (the classic and the extended form): the dialog class and
// DefDlgProc, the controls a template lists, WM_INITDIALOG, the modal loop that ends with
// EndDialog, the item helpers (GetDlgItemInt, SetDlgItemInt, CheckDlgButton, ...), and
// IsDialogMessage's keyboard (Enter, Escape, Tab). The scripted user works each dialog.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

// One control of a template, with position and size in dialog units; RunDialog converts them when
// it creates the control.
struct ItemTemplate {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::u16string cls;
    // If nonzero, it names a predefined class and is used in place of cls.
    WORD clsAtom = 0;
    std::u16string title;
    WORD titleId = 0;
    // True when the title was an ordinal; RunDialog then creates the control with an empty title.
    bool titleIsId = false;
};

// Both template forms are parsed into this one layout, so RunDialog need not know which one it was
// given.
struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    ResName menu;
    bool hasMenu = false;
    std::u16string cls;
    std::u16string title;
    std::vector<ItemTemplate> items;
};

// A cursor over the template bytes that checks its bounds. A read past the end clears ok, returns
// zero and leaves the position where it is; ok is not set again, so ParseTemplate can read many
// fields and test it once.
struct Reader {
    const uint8_t* p;
    size_t size;
    size_t at = 0;
    bool ok = true;
    template <typename T>
    T Get() {
        T v{};
        if (at + sizeof(T) > size) {
            ok = false;
            return v;
        }
        // Copied byte by byte, because template fields such as the DWORD after a string need not
        // be aligned for their type.
        memcpy(&v, p + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    std::u16string String() {
        std::u16string s;
        for (;;) {
            WORD c = Get<WORD>();
            // The test of ok ends the loop when the data runs out before a terminating null.
            if (!ok || !c) return s;
            s.push_back((char16_t)c);
        }
    }
    // sz_Or_Ord: 0 (none), 0xFFFF and an ordinal, or a string.
    void NameOrOrdinal(std::u16string* s, WORD* ord, bool* isOrd) {
        WORD first = Get<WORD>();
        if (first == 0xFFFF) {
            *ord = Get<WORD>();
            if (isOrd) *isOrd = true;
            return;
        }
        // A zero word is the whole field, so nothing more may be consumed; otherwise the word is
        // already the first character of the string.
        if (first == 0) return;
        s->push_back((char16_t)first);
        *s += String();
    }
    // Rounds up to a multiple of four, counted from the start of the template: 18 becomes 20, and
    // 20 stays.
    void Align() { at = (at + 3) & ~(size_t)3; }
};

// Reads the fields strictly in the order they are stored. Even values nobody needs must be read,
// since each read moves the cursor to the next field. The result is false if the data ended too
// soon, and *t may then be partly filled.
bool ParseTemplate(const uint8_t* data, size_t size, DialogTemplate* t) {
    Reader r{data, size};
    WORD version = r.Get<WORD>();
    WORD signature = r.Get<WORD>();
    bool ex = version == 1 && signature == 0xFFFF;
    WORD count;
    if (ex) {
        r.Get<DWORD>(); // help id
        t->exStyle = r.Get<DWORD>();
        t->style = r.Get<DWORD>();
    } else {
        // A classic template has no version and signature; those four bytes were its style, so
        // reading starts again from the beginning. Style also comes before the extended style
        // here, the reverse of the extended form.
        r.at = 0;
        t->style = r.Get<DWORD>();
        t->exStyle = r.Get<DWORD>();
    }
    count = r.Get<WORD>();
    t->x = r.Get<short>();
    t->y = r.Get<short>();
    t->cx = r.Get<short>();
    t->cy = r.Get<short>();
    std::u16string menuName;
    WORD menuId = 0;
    bool menuIsId = false;
    r.NameOrOrdinal(&menuName, &menuId, &menuIsId);
    t->hasMenu = menuIsId || !menuName.empty();
    t->menu = menuIsId ? ResName{true, menuId, {}} : ResName{false, 0, menuName};
    WORD clsId = 0;
    r.NameOrOrdinal(&t->cls, &clsId, nullptr);
    t->title = r.String();
    // The font fields are present just when this flag is set. Their values are dropped, as
    // RunDialog uses the stock GUI font, but skipping the reads would shift every item after them.
    if (t->style & DS_SETFONT) {
        r.Get<WORD>(); // point size
        if (ex) {
            r.Get<WORD>();
            r.Get<BYTE>();
            r.Get<BYTE>();
        }
        r.String();
    }
    // The count comes from the data, so the loop also stops at the first failed read instead of
    // adding empty items up to the count.
    for (WORD i = 0; i < count && r.ok; ++i) {
        // Each item starts on a four-byte boundary, while the strings before it can end on any
        // even offset.
        r.Align();
        ItemTemplate it;
        if (ex) {
            r.Get<DWORD>();
            it.exStyle = r.Get<DWORD>();
            it.style = r.Get<DWORD>();
        } else {
            it.style = r.Get<DWORD>();
            it.exStyle = r.Get<DWORD>();
        }
        it.x = r.Get<short>();
        it.y = r.Get<short>();
        it.cx = r.Get<short>();
        it.cy = r.Get<short>();
        // The control id takes four bytes in the extended form and two in the classic one.
        it.id = ex ? r.Get<DWORD>() : r.Get<WORD>();
        r.NameOrOrdinal(&it.cls, &it.clsAtom, nullptr);
        r.NameOrOrdinal(&it.title, &it.titleId, &it.titleIsId);
        WORD extra = r.Get<WORD>();
        r.at += extra;
        t->items.push_back(it);
    }
    return r.ok;
}

// Dialog units: the base units of the dialog font (8-point MS Shell Dlg: 6 x 13 pixels).
int DuX(int v) { return MulDiv(v, 6, 4); }
// MulDiv rounds to the nearest pixel: a button 14 units high gives 14 * 13 / 8 = 22.75, so 23
// pixels.
int DuY(int v) { return MulDiv(v, 13, 8); }

const char16_t* PredefinedClass(WORD atom) {
    switch (atom) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    }
    return u"Static";
}

// Scripts wait here in the order they were queued, and each dialog takes one from the front. Like
// g_dialogs, the queue is guarded by Mutex().
std::deque<winsim::gui::DialogScript> g_scripts;
std::vector<winsim::gui::DialogRecord> g_dialogs;

// Returns FALSE while no procedure is set. That is the case for the messages sent during
// CreateWindowExW, since RunDialog stores the procedure after the window exists.
INT_PTR CallDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DLGPROC proc = (DLGPROC)GetWindowLongPtrW(hwnd, DWLP_DLGPROC);
    if (!proc) return FALSE;
    return proc(hwnd, msg, wParam, lParam);
}

// Finds the first child, in child order, that is a Button with the default push style. BS_TYPEMASK
// matters because the button types are numbers, not separate bits. Null means the dialog has no
// such button.
HWND DefaultButton(HWND dialog) {
    Lock lock(Mutex());
    Window* w = FindWindowRecord(dialog);
    if (!w) return nullptr;
    for (HWND c : w->children) {
        Window* cw = FindWindowRecord(c);
        if (cw && EqualNoCase(cw->cls->name, u"Button") && (cw->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return c;
    }
    return nullptr;
}

// Collects the visible, enabled tab stops in child order and steps through them with wrap-around.
// Null means there are none.
HWND NextTabStop(HWND dialog, HWND from, bool back) {
    std::vector<HWND> stops;
    {
        Lock lock(Mutex());
        Window* w = FindWindowRecord(dialog);
        if (!w) return nullptr;
        for (HWND c : w->children) {
            Window* cw = FindWindowRecord(c);
            if (cw && (cw->style & WS_TABSTOP) && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED))
                stops.push_back(c);
        }
    }
    if (stops.empty()) return nullptr;
    auto it = std::find(stops.begin(), stops.end(), from);
    // A starting window that is no tab stop, or null, leads to the first stop, or to the last one
    // going back.
    if (it == stops.end()) return back ? stops.back() : stops.front();
    size_t i = (size_t)(it - stops.begin());
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: from
    // stop 0 of 3 going back, (0 + 3 - 1) % 3 = 2.
    return back ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

} // namespace

// The dialog class's window procedure: the dialog procedure first, then the defaults.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    INT_PTR handled = CallDialogProc(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        // For these messages the dialog procedure's return value is itself the answer, such as a
        // brush, and not a mere "handled" flag.
        if (handled || msg == WM_INITDIALOG) return handled;
        break;
    default:
        // For other messages the return value just says whether it was handled; the real result is
        // what the procedure stored in DWLP_MSGRESULT.
        if (handled) return GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
    }
    switch (msg) {
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        // A disabled Cancel button blocks closing as well. If there is no such button, the command
        // is still posted, with a null control handle.
        if (cancel && !IsWindowEnabled(cancel)) return 0;
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect((HDC)wParam, &r, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_CTLCOLORDLG: return (LRESULT)GetSysColorBrush(COLOR_BTNFACE);
    case DM_GETDEFID: {
        HWND b = DefaultButton(hwnd);
        return b ? MAKELRESULT(GetDlgCtrlID(b), DC_HASDEFID) : 0;
    }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Builds the dialog from its template, runs it to the end and returns the value given to
// EndDialog, or -1 if it could not be built or vanished without one. The order is: window,
// procedure, controls, WM_INITDIALOG, owner disabled, shown, script, modal loop, then the owner
// enabled again and the window destroyed.
INT_PTR RunDialog(HINSTANCE instance, const uint8_t* data, size_t size, HWND parent, DLGPROC proc, LPARAM param,
                  bool unicode, const std::u16string& templateName) {
    DialogTemplate t;
    if (!ParseTemplate(data, size, &t)) {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    // The owner of a modal dialog is the top-level window of the given parent.
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    // WS_VISIBLE is held back so that the dialog stays hidden until its controls exist and
    // WM_INITDIALOG has run; ShowWindow displays it later.
    DWORD style = t.style & ~(WS_VISIBLE | WS_CHILD);
    if (!(style & WS_CHILD)) style |= WS_POPUP;
    int x = DuX(t.x), y = DuY(t.y);
    // The template gives the size of the client area; AdjustWindowRectEx grows it by the frame,
    // caption and menu, so the window is created from the differences of the edges.
    RECT rect{0, 0, DuX(t.cx), DuY(t.cy)};
    AdjustWindowRectEx(&rect, style | ((t.style & DS_MODALFRAME) ? WS_DLGFRAME : 0), t.hasMenu, t.exStyle);
    if (t.style & DS_CENTER) {
        x = (GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left)) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - (rect.bottom - rect.top)) / 2;
    } else if (owner) {
        // Without DS_CENTER the template position is relative to the owner's client area, and a
        // popup needs screen coordinates.
        POINT o{0, 0};
        ClientToScreen(owner, &o);
        x += o.x;
        y += o.y;
    }
    if (t.style & DS_MODALFRAME) style |= WS_DLGFRAME;
    HMENU menu = t.hasMenu ? (t.menu.isId ? LoadMenuW(instance, MAKEINTRESOURCEW(t.menu.id))
                                          : LoadMenuW(instance, (LPCWSTR)t.menu.name.c_str()))
                           : nullptr;
    const WCHAR* cls = t.cls.empty() ? u"#32770" : t.cls.c_str();
    HWND dialog = CreateWindowExW(t.exStyle | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0), cls,
                                  t.title.c_str(), style, x, y, rect.right - rect.left, rect.bottom - rect.top, owner,
                                  menu, instance, nullptr);
    if (!dialog) return -1;
    // Must come before the controls and WM_INITDIALOG, or the dialog procedure would miss them.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, (LONG_PTR)proc);
    HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    SendMessageW(dialog, WM_SETFONT, (WPARAM)font, FALSE);
    HWND firstTab = nullptr;
    for (const ItemTemplate& it : t.items) {
        std::u16string itemClass = it.clsAtom ? std::u16string(PredefinedClass(it.clsAtom)) : it.cls;
        std::u16string title = it.titleIsId ? u"" : it.title;
        HWND c = CreateWindowExW(it.exStyle | WS_EX_NOPARENTNOTIFY, itemClass.c_str(), title.c_str(),
                                 it.style | WS_CHILD, DuX(it.x), DuY(it.y), DuX(it.cx), DuY(it.cy), dialog,
                                 (HMENU)(UINT_PTR)(WORD)it.id, instance, nullptr);
        // A control that cannot be created is left out, and the rest of the dialog is still built.
        if (!c) continue;
        SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);
        if (!firstTab && (it.style & WS_TABSTOP)) firstTab = c;
    }
    // The dialog procedure's WM_INITDIALOG; TRUE asks for the focus on the first tab stop.
    if (SendMessageW(dialog, WM_INITDIALOG, (WPARAM)firstTab, param) && firstTab) SetFocus(firstTab);
    // The dialog procedure may have destroyed the window during WM_INITDIALOG. Leaving here is
    // simple because the owner has not been disabled yet.
    if (!IsWindow(dialog)) return -1;
    // Remembers whether this call disabled the owner. An owner that was already disabled, say by
    // another modal dialog, is not enabled at the end.
    bool ownerEnabled = owner && IsWindowEnabled(owner);
    if (ownerEnabled) EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOWNORMAL);
    // Runs on this thread before the loop. A script that presses a button can thus set dialogEnded
    // through EndDialog right away; posted messages wait for the loop.
    RunDialogScript(dialog, templateName);
    ModalLoop(
        [dialog] {
            Lock lock(Mutex());
            Window* w = FindWindowRecord(dialog);
            return !w || w->dialogEnded;
        },
        dialog);
    // Stays -1 if the window was destroyed without EndDialog, which also ends the loop above.
    INT_PTR result = -1;
    {
        Lock lock(Mutex());
        if (Window* w = FindWindowRecord(dialog)) result = w->dialogResult;
    }
    // The owner is enabled before the dialog is destroyed; a disabled owner could not take the
    // activation, and another window might come to the front.
    if (ownerEnabled) EnableWindow(owner, TRUE);
    std::u16string caption;
    {
        Lock lock(Mutex());
        // The caption is read now because the window record is needed for it, and DestroyWindow
        // follows.
        if (Window* w = FindWindowRecord(dialog)) caption = w->text;
        g_dialogs.push_back(winsim::gui::DialogRecord{templateName, caption, result});
    }
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
    (void)unicode;
    return result;
}

// Takes the next script under the lock but runs it after the lock is released, since a script
// sends messages and may open another dialog, which takes its own script from the queue. With no
// script queued, the dialog is cancelled so that it does not wait for input.
void RunDialogScript(HWND dialog, const std::u16string&) {
    winsim::gui::DialogScript script;
    {
        Lock lock(Mutex());
        if (!g_scripts.empty()) {
            script = std::move(g_scripts.front());
            g_scripts.pop_front();
        }
    }
    if (script) script(dialog);
    else winsim::gui::PressButton(dialog, IDCANCEL);
}

// Drops the scripts still waiting as well as the records; ClearDialogs below leaves the scripts in
// place.
void ResetDialogs() {
    Lock lock(Mutex());
    g_scripts.clear();
    g_dialogs.clear();
}

} // namespace winsim::gui::detail

namespace winsim::gui {

// Scripts are matched to dialogs purely by order, so queue them in the order the dialogs will
// open, nested ones included.
void QueueDialogScript(DialogScript script) {
    detail::Lock lock(detail::Mutex());
    detail::g_scripts.push_back(std::move(script));
}

// Returns a copy, so the caller can walk through it while further dialogs are being recorded.
std::vector<DialogRecord> Dialogs() {
    detail::Lock lock(detail::Mutex());
    return detail::g_dialogs;
}

void ClearDialogs() {
    detail::Lock lock(detail::Mutex());
    detail::g_dialogs.clear();
}

// Sends the click and returns after it has been handled. An id without a button is ignored, apart
// from IDOK and IDCANCEL.
void PressButton(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (button) SendMessageW(button, BM_CLICK, 0, 0);
    else if (id == IDCANCEL || id == IDOK) // a dialog without that button still hears Enter or Escape
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

// Replaces the whole text at once; no key messages are sent, so code that waits for WM_CHAR does
// not see any.
void TypeText(HWND dialog, int id, const std::u16string& text) {
    HWND edit = GetDlgItem(dialog, id);
    if (!edit) return;
    SetFocus(edit);
    SetWindowTextW(edit, text.c_str());
}

// Returns at most 1023 characters, as the buffer also holds the null. A missing control gives an
// empty string.
std::u16string ControlText(HWND dialog, int id) {
    WCHAR buffer[1024];
    int n = GetDlgItemTextW(dialog, id, buffer, 1024);
    return std::u16string(buffer, (size_t)n);
}

// A three-state box in the indeterminate state counts as not checked.
bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

} // namespace winsim::gui

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    user::UserCall call("DialogBoxParamW");
    ResName n = NameFromW(name);
    Resource r;
    if (!name || !FindResourceData(instance, ResName{true, 5, {}}, n, &r)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    // The label under which the dialog is recorded: the resource name, or "#" and the number, such
    // as "#101" for id 101.
    std::u16string label = n.isId ? u"#" + FromAnsi(std::to_string(n.id).c_str()) : n.name;
    return RunDialog(instance, r.data, r.size, parent, proc, param, true, label);
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    ResName n = NameFromA(name);
    if (!name) return -1;
    if (n.isId) return DialogBoxParamW(instance, MAKEINTRESOURCEW(n.id), parent, proc, param);
    return DialogBoxParamW(instance, (LPCWSTR)n.name.c_str(), parent, proc, param);
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                       LPARAM param) {
    user::UserCall call("DialogBoxIndirectParamW");
    if (!tmpl) return -1;
    return RunDialog(instance, (const uint8_t*)tmpl, 65536, parent, proc, param, true, u"(indirect)");
}

HWND WINAPI CreateDialogParamW(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM) {
    SetLastError(ERROR_NOT_SUPPORTED); // the package shows only modal dialogs
    return nullptr;
}

// Does not destroy the window; it stores the result and wakes the queue so that the loop in
// RunDialog checks dialogEnded again. RunDialog then cleans up. A second call before that replaces
// the result.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
    Lock lock(Mutex());
    Window* w = CheckWindow(dialog);
    if (!w) return FALSE;
    w->dialogEnded = true;
    w->dialogResult = result;
    Wake(w->queue);
    return TRUE;
}

LRESULT WINAPI DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DialogWindowProc(dialog, msg, wParam, lParam);
}

LRESULT WINAPI DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DialogWindowProc(dialog, msg, wParam, lParam);
}

UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int max) {
    // Makes the buffer an empty string even when the control does not exist.
    if (buffer && max > 0) buffer[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    return c ? (UINT)GetWindowTextW(c, buffer, max) : 0;
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int max) {
    if (buffer && max > 0) buffer[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    return c ? (UINT)GetWindowTextA(c, buffer, max) : 0;
}

BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextA(c, text) : FALSE;
}

// Accepts spaces, a minus sign if isSigned, digits and spaces again: " -42 " gives -42. Zero is
// both a valid number and the failure result, so a caller must look at *translated to tell them
// apart.
UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated) *translated = FALSE;
    WCHAR buffer[64];
    HWND c = GetDlgItem(dialog, id);
    if (!c) return 0;
    GetWindowTextW(c, buffer, 64);
    const WCHAR* p = buffer;
    while (*p == u' ') ++p;
    bool negative = false;
    if (isSigned && *p == u'-') {
        negative = true;
        ++p;
    }
    if (*p < u'0' || *p > u'9') return 0;
    unsigned long long v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + (unsigned)(*p - u'0');
        // Checking after each digit keeps v small enough that the next multiplication by 10 cannot
        // overflow 64 bits, however many digits follow.
        if (v > 0xFFFFFFFFull) return 0;
    }
    while (*p == u' ') ++p;
    if (*p) return 0; // trailing characters: not a number
    if (isSigned) {
        // The negative range reaches one further: "-2147483648" is accepted, while "2147483648"
        // fails as signed.
        if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return 0;
        if (translated) *translated = TRUE;
        return negative ? (UINT)(-(long long)v) : (UINT)v;
    }
    if (translated) *translated = TRUE;
    return (UINT)v;
}

BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits print differently: 0xFFFFFFFF becomes "-1" if signed and "4294967295" if not.
    std::string s = isSigned ? std::to_string((int)value) : std::to_string(value);
    std::u16string w = FromAnsi(s.c_str());
    return SetDlgItemTextW(dialog, id, w.c_str());
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? (UINT)SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
}

// Sets one button and clears the others in the id range: with 10, 12 and 11, the buttons 10 and 12
// are cleared and 11 is checked. Ids without a control are passed over, and a check outside the
// range clears them all.
BOOL WINAPI CheckRadioButton(HWND dialog, int first, int last, int check) {
    for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageA(c, msg, wParam, lParam) : 0;
}

// Uses the fixed base units, so the dialog handle plays no part: a right edge of 50 becomes 75 and
// a bottom of 14 becomes 23.
BOOL WINAPI MapDialogRect(HWND, LPRECT r) {
    if (!r) return FALSE;
    r->left = DuX(r->left);
    r->right = DuX(r->right);
    r->top = DuY(r->top);
    r->bottom = DuY(r->bottom);
    return TRUE;
}

// Horizontal unit in the low word, vertical in the high word. The values must agree with those in
// DuX and DuY.
LONG WINAPI GetDialogBaseUnits(VOID) { return MAKELONG(6, 13); }

HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    return NextTabStop(dialog, control, previous != FALSE);
}

// TRUE means the message has been dealt with, dispatching included, so the caller must not
// dispatch it again. FALSE hands back messages for windows outside the dialog.
BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG msg) {
    if (!msg || !dialog) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        // Asks the focused control which keys it wants for itself, so that a control can keep
        // Enter or Tab. The dialog window itself is not asked and counts as wanting none.
        LRESULT code = msg->hwnd != dialog ? SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg) : 0;
        if (!(code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE))) {
            switch (msg->wParam) {
            case VK_RETURN: {
                HWND b = DefaultButton(dialog);
                // Without a default button, Enter is reported as IDOK with a null control handle.
                int id = b ? GetDlgCtrlID(b) : IDOK;
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)b);
                return TRUE;
            }
            case VK_ESCAPE:
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDCANCEL));
                return TRUE;
            case VK_TAB:
                // A control that wants tabs gets the key through the normal dispatch below.
                // Otherwise Tab is used up here, even if there is no stop to move to.
                if (!(code & DLGC_WANTTAB)) {
                    HWND next = NextTabStop(dialog, GetFocus(), (GetKeyState(VK_SHIFT) & 0x8000) != 0);
                    if (next) SetFocus(next);
                    return TRUE;
                }
                break;
            }
        }
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg) { return IsDialogMessageW(dialog, msg); }

} // extern "C"
