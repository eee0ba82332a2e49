// Window classes of user32: registration in the W and A forms, the lookup order of
// CreateWindowEx (the instance's own classes, then the process's global classes, then the
// predefined ones), class extra bytes and class fields, unregistration.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

// Holds the window classes of all simulated processes in one list, each tagged with its process,
// and one atom table that numbers class names and registered messages alike. The W and A entry
// points turn their arguments into ClassArgs or ResName and meet in Register, Unregister and
// ClassInfo, which take the lock. Predefined classes are entries of the same list marked system,
// added per process before a program's first registration or query. Windows point to their class,
// so an entry must outlive the windows made from it.
std::vector<std::unique_ptr<WindowClass>>& Classes() {
    static auto* v = new std::vector<std::unique_ptr<WindowClass>>;
    return *v;
}

// The atom table shared by class names and registered window messages (0xC000 upward).
std::vector<std::u16string>& Atoms() {
    // A name's position gives its atom, so single names are never taken out: that would renumber
    // the ones behind.
    static auto* v = new std::vector<std::u16string>;
    return *v;
}

// Atoms come from a table shared by all processes, so two programs with a class of the same name
// have the same atom, and the process has to be compared too. The instance plays no part.
WindowClass* ClassByAtom(ATOM atom, user::Process* process) {
    for (auto& c : Classes())
        if (c->atom == atom && (c->process == process || c->system)) return c.get();
    return nullptr;
}

// The common form of the four WNDCLASS variants. They fill it by position, so the order of the
// fields here must match the lists in RegisterClassW and its siblings; the variants without a
// small icon pass nullptr for iconSm.
struct ClassArgs {
    UINT style;
    WNDPROC proc;
    int clsExtra, wndExtra;
    HINSTANCE instance;
    HICON icon, iconSm;
    HCURSOR cursor;
    HBRUSH background;
    ResName menu;
    ResName name;
};

// Returns the class atom, or 0 with the last error set. A class may be named by text or by a
// number, but not by an empty string.
ATOM Register(const ClassArgs& a, bool unicode) {
    user::UserCall call("RegisterClass");
    if (!a.proc || a.clsExtra < 0 || a.wndExtra < 0 || a.clsExtra > 40000 || a.wndExtra > 40000 ||
        (!a.name.isId && a.name.name.empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock lock(Mutex());
    user::Process* process = call.process();
    RegisterSystemClasses(process);
    std::u16string name = a.name.isId ? u"" : a.name.name;
    for (auto& c : Classes()) {
        // Predefined classes don't count as duplicates, so a program can register its own class
        // under such a name; FindClass then finds the program's class first.
        if (c->process != process || c->system) continue;
        bool same = a.name.isId ? c->atom == a.name.id : EqualNoCase(c->name, name);
        // A global class is one per process; a local class one per instance.
        if (same && (c->global || (a.style & CS_GLOBALCLASS) || c->instance == a.instance)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto cls = std::make_unique<WindowClass>();
    cls->name = name;
    // A class named by number uses that number as its atom and takes no place in the atom table.
    cls->atom = a.name.isId ? a.name.id : AddAtom(name);
    cls->style = a.style;
    cls->proc = a.proc;
    cls->unicode = unicode;
    cls->wndExtra = a.wndExtra;
    cls->instance = a.instance;
    cls->icon = a.icon;
    cls->iconSm = a.iconSm;
    cls->cursor = a.cursor;
    cls->background = a.background;
    if (a.menu.isId) cls->menuId = a.menu.id;
    else cls->menuName = a.menu.name;
    // The extra bytes start as zero, and the size of this vector is what later serves as
    // cbClsExtra.
    cls->extra.assign((size_t)a.clsExtra, 0);
    cls->global = (a.style & CS_GLOBALCLASS) != 0;
    cls->process = process;
    // Read before the move below, which leaves cls empty.
    ATOM atom = cls->atom;
    Classes().push_back(std::move(cls));
    return atom;
}

BOOL Unregister(const ResName& name, HINSTANCE instance) {
    user::UserCall call("UnregisterClass");
    Lock lock(Mutex());
    auto& v = Classes();
    for (auto it = v.begin(); it != v.end(); ++it) {
        WindowClass* c = it->get();
        if (c->process != call.process() || c->system) continue;
        bool same = name.isId ? c->atom == name.id : EqualNoCase(c->name, name.name);
        // A local class is removed only for the instance that registered it, a global one for any
        // instance of the process.
        if (!same || (!c->global && c->instance != instance)) continue;
        // Erasing destroys the WindowClass, and its windows still point to it, so it has to stay
        // until the last one is gone.
        if (c->windows > 0) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
        v.erase(it);
        return TRUE;
    }
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
}

// Serves WNDCLASSW and WNDCLASSEXW with one body. The result is the class atom, which as a BOOL
// counts as true, or FALSE with the last error set.
template <typename Info>
BOOL ClassInfo(HINSTANCE instance, const ResName& name, Info* info, bool ex) {
    user::UserCall call("GetClassInfo");
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lock(Mutex());
    // Makes sure the predefined classes exist, so that a program can ask about one before it has
    // registered anything.
    RegisterSystemClasses(call.process());
    WindowClass* c = nullptr;
    // A lookup by atom ignores the instance; a lookup by name goes through the search order of
    // FindClass.
    if (name.isId) c = ClassByAtom(name.id, call.process());
    else c = FindClass(name.name.c_str(), instance, call.process());
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    info->style = c->style;
    info->lpfnWndProc = c->proc;
    info->cbClsExtra = (int)c->extra.size();
    info->cbWndExtra = c->wndExtra;
    info->hInstance = c->instance;
    info->hIcon = c->icon;
    info->hCursor = c->cursor;
    info->hbrBackground = c->background;
    info->lpszMenuName = nullptr;
    info->lpszClassName = nullptr;
    // Compiled in only for a structure that has hIconSm, here WNDCLASSEXW; for WNDCLASSW the line
    // vanishes instead of failing to build.
    if constexpr (requires { info->hIconSm; }) info->hIconSm = c->iconSm;
    return c->atom;
}

Window* WindowOfCaller(HWND hwnd) { return CheckWindow(hwnd); }

} // namespace

// Returns the existing atom if the name is known in any spelling of upper and lower case, else
// appends it. The first name gets 0xC000, the third distinct one 0xC002. Takes no lock itself, so
// Register and RegisterMessageName hold it around the call.
ATOM AddAtom(const std::u16string& name) {
    auto& atoms = Atoms();
    for (size_t i = 0; i < atoms.size(); ++i)
        if (EqualNoCase(atoms[i], name)) return (ATOM)(0xC000 + i);
    atoms.push_back(name);
    return (ATOM)(0xC000 + atoms.size() - 1);
}

// Three separate passes, because the order of the list is the order of registration and says
// nothing about precedence: a local class must win over a global one registered earlier. The
// instance counts in the first pass alone.
WindowClass* FindClass(const WCHAR* name, HINSTANCE instance, user::Process* process) {
    ResName n = NameFromW(name);
    auto matches = [&](WindowClass* c) { return n.isId ? c->atom == n.id : EqualNoCase(c->name, n.name); };
    for (auto& c : Classes())
        if (c->process == process && !c->system && !c->global && c->instance == instance && matches(c.get()))
            return c.get();
    for (auto& c : Classes())
        if (c->process == process && !c->system && c->global && matches(c.get())) return c.get();
    for (auto& c : Classes())
        if (c->process == process && c->system && matches(c.get())) return c.get();
    return nullptr;
}

// Adds a predefined class without looking for an existing one, so it must run once per process and
// name; HasSystemClasses tells whether a process has any yet.
WindowClass* AddSystemClass(user::Process* process, const char16_t* name, WNDPROC proc, int wndExtra, UINT style,
                            HBRUSH background) {
    auto cls = std::make_unique<WindowClass>();
    cls->name = name;
    // A name such as "#32770" carries its own atom, 32770; other names get theirs from the table.
    cls->atom = name[0] == u'#' ? (ATOM)std::stoi(ToAnsi(name + 1)) : AddAtom(name);
    cls->style = style | CS_GLOBALCLASS;
    cls->proc = proc;
    cls->unicode = true;
    cls->wndExtra = wndExtra;
    cls->system = true;
    cls->global = true;
    cls->process = process;
    cls->background = background;
    cls->cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // Taken before the unique_ptr moves into the list. The object itself stays where it is when
    // the vector grows, so the pointer remains good until the class is erased.
    WindowClass* out = cls.get();
    Classes().push_back(std::move(cls));
    return out;
}

bool HasSystemClasses(user::Process* process) {
    for (auto& c : Classes())
        if (c->process == process && c->system) return true;
    return false;
}

// Clears the atoms as well, so numbering starts again at 0xC000 and atoms or message numbers from
// before no longer mean the same names. Windows must be gone by then, as they point to the
// classes.
void ForgetClasses() { Classes().clear(); Atoms().clear(); }

// Leaves the atoms alone, since other processes may use the same names for classes or messages.
void ForgetClassesOf(user::Process* process) {
    auto& v = Classes();
    for (auto it = v.begin(); it != v.end();)
        if ((*it)->process == process) it = v.erase(it);
        else ++it;
}

// The same name gives the same number in every process, which is what lets programs agree on a
// message. An empty name gives 0, which is no valid result.
UINT RegisterMessageName(const std::u16string& name) {
    if (name.empty()) return 0;
    Lock lock(Mutex());
    return AddAtom(name);
}

// A class registered by number has no text, so its name is made from the atom: 500 gives "#500".
std::u16string ClassNameOf(const WindowClass* c) {
    if (!c->name.empty()) return c->name;
    return u"#" + FromAnsi(std::to_string(c->atom).c_str());
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) return 0;
    return Register({wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon, nullptr,
                     wc->hCursor, wc->hbrBackground, NameFromW(wc->lpszMenuName), NameFromW(wc->lpszClassName)},
                    true);
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) return 0;
    return Register({wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon, nullptr,
                     wc->hCursor, wc->hbrBackground, NameFromA(wc->lpszMenuName), NameFromA(wc->lpszClassName)},
                    false);
}

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
    // The size must match exactly, so a caller that forgot to set cbSize is turned away before
    // other fields are read.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register({wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon, wc->hIconSm,
                     wc->hCursor, wc->hbrBackground, NameFromW(wc->lpszMenuName), NameFromW(wc->lpszClassName)},
                    true);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register({wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon, wc->hIconSm,
                     wc->hCursor, wc->hbrBackground, NameFromA(wc->lpszMenuName), NameFromA(wc->lpszClassName)},
                    false);
}

BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE instance) { return Unregister(NameFromW(name), instance); }
BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance) { return Unregister(NameFromA(name), instance); }

BOOL WINAPI GetClassInfoW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSW info) {
    return ClassInfo(instance, NameFromW(name), info, false) != 0;
}

// Queries into a wide structure and copies the fields over. The two name fields are set here,
// because the wide one can't supply ANSI text.
BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR name, LPWNDCLASSA info) {
    WNDCLASSW w{};
    if (!ClassInfo(instance, NameFromA(name), &w, false)) return FALSE;
    info->style = w.style;
    info->lpfnWndProc = w.lpfnWndProc;
    info->cbClsExtra = w.cbClsExtra;
    info->cbWndExtra = w.cbWndExtra;
    info->hInstance = w.hInstance;
    info->hIcon = w.hIcon;
    info->hCursor = w.hCursor;
    info->hbrBackground = w.hbrBackground;
    info->lpszMenuName = nullptr;
    // The caller's own pointer, not a copy, so it lasts as long as the string passed in.
    info->lpszClassName = name;
    return TRUE;
}

// Passes the atom on as the result, unlike GetClassInfoW, which reduces it to 0 or 1.
BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSEXW info) {
    BOOL atom = ClassInfo(instance, NameFromW(name), info, true);
    if (atom) info->lpszClassName = name;
    return atom;
}

// An index of 0 or more is a byte offset into the class extra bytes; the negative ones name fields
// of the class. Since 0 can be a genuine value, the result alone doesn't show a failure.
ULONG_PTR WINAPI GetClassLongPtrW(HWND hwnd, int index) {
    user::UserCall call("GetClassLongPtr");
    Lock lock(Mutex());
    Window* w = WindowOfCaller(hwnd);
    if (!w) return 0;
    WindowClass* c = w->cls;
    if (index >= 0) {
        // The whole value must fit: with 16 extra bytes and 8-byte values, 8 is the highest offset
        // allowed and 9 fails. The offset need not be aligned, which is why memcpy reads it.
        if ((size_t)index + sizeof(ULONG_PTR) > c->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        ULONG_PTR v;
        memcpy(&v, c->extra.data() + index, sizeof v);
        return v;
    }
    switch (index) {
    case GCLP_HBRBACKGROUND: return (ULONG_PTR)c->background;
    case GCLP_HCURSOR: return (ULONG_PTR)c->cursor;
    case GCLP_HICON: return (ULONG_PTR)c->icon;
    case GCLP_HICONSM: return (ULONG_PTR)c->iconSm;
    case GCLP_HMODULE: return (ULONG_PTR)c->instance;
    case GCL_CBWNDEXTRA: return (ULONG_PTR)c->wndExtra;
    case GCL_CBCLSEXTRA: return (ULONG_PTR)c->extra.size();
    case GCLP_WNDPROC: return (ULONG_PTR)c->proc;
    case GCL_STYLE: return c->style;
    case GCW_ATOM: return c->atom;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

ULONG_PTR WINAPI GetClassLongPtrA(HWND hwnd, int index) { return GetClassLongPtrW(hwnd, index); }
DWORD WINAPI GetClassLongW(HWND hwnd, int index) { return (DWORD)GetClassLongPtrW(hwnd, index); }
WORD WINAPI GetClassWord(HWND hwnd, int index) { return (WORD)GetClassLongPtrW(hwnd, index); }

// Changes the class, not the window, so the new value holds for all windows of that class. Returns
// the previous value, which may itself be 0.
ULONG_PTR WINAPI SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    user::UserCall call("SetClassLongPtr");
    Lock lock(Mutex());
    Window* w = WindowOfCaller(hwnd);
    if (!w) return 0;
    WindowClass* c = w->cls;
    ULONG_PTR old = 0;
    if (index >= 0) {
        if ((size_t)index + sizeof(ULONG_PTR) > c->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        memcpy(&old, c->extra.data() + index, sizeof old);
        memcpy(c->extra.data() + index, &value, sizeof value);
        return old;
    }
    // The fields that can be replaced; other negative indexes, including some that
    // GetClassLongPtrW can read, end in ERROR_INVALID_INDEX.
    switch (index) {
    case GCLP_HBRBACKGROUND: old = (ULONG_PTR)c->background; c->background = (HBRUSH)value; return old;
    case GCLP_HCURSOR: old = (ULONG_PTR)c->cursor; c->cursor = (HCURSOR)value; return old;
    case GCLP_HICON: old = (ULONG_PTR)c->icon; c->icon = (HICON)value; return old;
    case GCLP_HICONSM: old = (ULONG_PTR)c->iconSm; c->iconSm = (HICON)value; return old;
    case GCL_STYLE: old = c->style; c->style = (UINT)value; return old;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

int WINAPI GetClassNameW(HWND hwnd, LPWSTR buffer, int max) {
    user::UserCall call("GetClassNameW");
    Lock lock(Mutex());
    Window* w = WindowOfCaller(hwnd);
    if (!w || !buffer || max <= 0) return 0;
    std::u16string name = ClassNameOf(w->cls);
    // max counts the terminator: "Button" with max 5 is cut to "Butt" and returns 4.
    int n = std::min<int>((int)name.size(), max - 1);
    memcpy(buffer, name.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n;
}

// Fetches the wide name first and cuts the converted text to the caller's buffer. For an unknown
// window the count is 0, so the caller gets an empty string.
int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int max) {
    WCHAR wide[256];
    int n = GetClassNameW(hwnd, wide, 256);
    if (!buffer || max <= 0) return 0;
    std::string a = ToAnsi(std::u16string(wide, n));
    n = std::min<int>((int)a.size(), max - 1);
    memcpy(buffer, a.data(), n);
    buffer[n] = 0;
    return n;
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
    if (!name) return 0;
    return RegisterMessageName(std::u16string(name));
}

UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
    if (!name) return 0;
    return RegisterMessageName(FromAnsi(name));
}

} // extern "C"
