// Menus of user32: menu objects made by CreateMenu/CreatePopupMenu or from a menu resource
// (the classic and the extended template), their items' flags (checked, grayed, disabled),
// the lookups by command (searching submenus) or by position, the window's menu bar, and
// TrackPopupMenu, where the scripted user picks the item a test queued.
#include "gui/menu_internal.h"

namespace winsim::gui::detail {
namespace {

// Keeps the menus of all processes in one map keyed by handle and implements the user32 menu calls
// on top of it. Items refer to submenus by handle, so walking a tree means looking up each level
// again. Menus come from the create calls or from resource templates, which the two parsers turn
// into the same objects. Most calls take the lock and find their item through Locate; the internal
// helpers rely on the caller holding it. TrackPopupMenuEx shows nothing: it takes the next queued
// choice, records the popup and notifies the window.
struct MenuItem {
    UINT flags = 0; // MF_ type and state bits
    // Stays 0 for popups made by MakeItem, whose id argument carries the submenu's handle; popups
    // from an extended template keep their own id.
    UINT_PTR id = 0;
    // A handle rather than a pointer: if that menu has been destroyed, FindMenu simply returns
    // null for it.
    HMENU submenu = nullptr;
    std::u16string text;
};

struct Menu {
    bool popup = false;
    std::vector<MenuItem> items;
    // The creating process, by which DestroyMenusOf picks the menus to drop.
    user::Process* process = nullptr;
};

// Allocated once and not deleted, so the map stays usable while other static objects are destroyed
// at exit.
std::map<uintptr_t, std::unique_ptr<Menu>>& Menus() {
    static auto* m = new std::map<uintptr_t, std::unique_ptr<Menu>>;
    return *m;
}
// Only counts up until ForgetMenus resets it, so the handle of a destroyed menu is not given out
// again before then.
uintptr_t g_nextMenu = 0x20010;
std::deque<UINT> g_choices;
std::vector<winsim::gui::PopupMenuRecord> g_popups;

Menu* FindMenu(HMENU h) {
    auto it = Menus().find((uintptr_t)h);
    return it == Menus().end() ? nullptr : it->second.get();
}

// FindMenu for calls that report a bad handle through the last error; plain lookups leave it
// untouched.
Menu* CheckMenu(HMENU h) {
    Menu* m = FindMenu(h);
    if (!m) SetLastError(ERROR_INVALID_MENU_HANDLE);
    return m;
}

HMENU NewMenu(bool popup) {
    auto m = std::make_unique<Menu>();
    m->popup = popup;
    m->process = user::CurrentProcess();
    HMENU h = (HMENU)g_nextMenu;
    g_nextMenu += 4;
    Menus()[(uintptr_t)h] = std::move(m);
    return h;
}

// The item a command or position names; for a command the submenus are searched too.
MenuItem* Locate(HMENU h, UINT item, UINT flags, Menu** owner = nullptr, size_t* index = nullptr) {
    Menu* m = FindMenu(h);
    if (!m) return nullptr;
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return nullptr;
        if (owner) *owner = m;
        if (index) *index = item;
        return &m->items[item];
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        // A command never names a popup or a separator. The search goes depth first, so item 0's
        // submenu is searched before item 1 and the first match wins. The returned pointer goes
        // into the items vector and is invalid once that vector grows or shrinks.
        if (!(it.flags & MF_POPUP) && it.id == item && !(it.flags & MF_SEPARATOR)) {
            if (owner) *owner = m;
            if (index) *index = i;
            return &it;
        }
        if (it.submenu)
            if (MenuItem* found = Locate(it.submenu, item, flags, owner, index)) return found;
    }
    return nullptr;
}

void DestroyTree(HMENU h) {
    Menu* m = FindMenu(h);
    if (!m) return;
    // Collected first, because erasing the menu frees its items. Erasing before descending also
    // ends the recursion if a menu contains itself, as its handle is no longer found.
    std::vector<HMENU> subs;
    for (auto& it : m->items)
        if (it.submenu) subs.push_back(it.submenu);
    Menus().erase((uintptr_t)h);
    for (HMENU s : subs) DestroyTree(s);
}

MenuItem MakeItem(UINT flags, UINT_PTR id, const WCHAR* text) {
    MenuItem it;
    // These bits tell the call what to do and are not part of the item's state.
    it.flags = flags & ~(MF_BYPOSITION | MF_APPEND | MF_CHANGE | MF_DELETE | MF_REMOVE | MF_END);
    if (flags & MF_POPUP) it.submenu = (HMENU)id;
    else it.id = id;
    // For separators, bitmaps and owner-drawn items `text` need not point to a string, so it is
    // not read.
    if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text) it.text = text;
    return it;
}

// Classic template: items of WORD flags, WORD id (not for popups), text; MF_END ends a level.
size_t ParseClassic(const uint8_t* p, size_t left, HMENU into) {
    // Returns the number of bytes used, so that the level above can go on behind a nested popup.
    // Each read is checked against `left`, and an item cut off in its header or text is dropped.
    size_t at = 0;
    for (;;) {
        if (at + 2 > left) return at;
        WORD flags;
        memcpy(&flags, p + at, 2);
        at += 2;
        WORD id = 0;
        if (!(flags & MF_POPUP)) {
            if (at + 2 > left) return at;
            memcpy(&id, p + at, 2);
            at += 2;
        }
        std::u16string text;
        for (;;) {
            if (at + 2 > left) return at;
            WORD c;
            memcpy(&c, p + at, 2);
            at += 2;
            if (!c) break;
            text.push_back((char16_t)c);
        }
        MenuItem it;
        it.flags = flags & ~(MF_END | MF_POPUP);
        // An item with neither text nor id is how the classic template writes a separator.
        if (text.empty() && !(flags & MF_POPUP) && id == 0) it.flags |= MF_SEPARATOR;
        it.text = text;
        it.id = id;
        if (flags & MF_POPUP) {
            it.flags |= MF_POPUP;
            it.submenu = NewMenu(true);
            // The nested level gets only the bytes that remain, and its count moves this level on.
            at += ParseClassic(p + at, left - at, it.submenu);
        }
        FindMenu(into)->items.push_back(it);
        // Tests the raw flags, as the stored ones have MF_END removed. For a popup that is last in
        // its level, its own items have been read by now.
        if (flags & MF_END) return at;
    }
}

// Extended template: DWORD type, state, id; WORD option; text; DWORD aligned; popups add a
// help id and their items.
size_t ParseExtended(const uint8_t* base, size_t at, size_t size, HMENU into) {
    // Works with offsets from the start of the template and returns the new offset, not a count,
    // because the alignment is reckoned from that start.
    for (;;) {
        // Rounds up to a multiple of 4: 22 becomes 24 and 24 stays.
        at = (at + 3) & ~(size_t)3;
        // The fixed part is 4 + 4 + 4 + 2 = 14 bytes.
        if (at + 14 > size) return at;
        DWORD type, state, id;
        WORD option;
        memcpy(&type, base + at, 4);
        memcpy(&state, base + at + 4, 4);
        memcpy(&id, base + at + 8, 4);
        memcpy(&option, base + at + 12, 2);
        at += 14;
        std::u16string text;
        for (;;) {
            if (at + 2 > size) return at;
            WORD c;
            memcpy(&c, base + at, 2);
            at += 2;
            if (!c) break;
            text.push_back((char16_t)c);
        }
        MenuItem it;
        // State bits such as checked and grayed have the same values as the MF_ flags, so type and
        // state fit into one word.
        it.flags = (type & (MF_SEPARATOR | MFT_RADIOCHECK | MF_MENUBREAK | MF_MENUBARBREAK | MF_RIGHTJUSTIFY)) | state;
        it.text = text;
        it.id = id;
        if (option & 0x01) {
            // If the text ends at 30, the help id lies at 32 and the nested items start at 36.
            at = (at + 3) & ~(size_t)3;
            at += 4; // help id
            it.flags |= MF_POPUP;
            it.submenu = NewMenu(true);
            at = ParseExtended(base, at, size, it.submenu);
        }
        FindMenu(into)->items.push_back(it);
        // Checked after any nested level has been read, so a last item that is a popup still gets
        // its items.
        if (option & 0x80) return at;
    }
}

} // namespace

HMENU LoadMenuFromTemplate(const void* data, size_t size) {
    const uint8_t* p = (const uint8_t*)data;
    if (size < 4) return nullptr;
    WORD version, offset;
    memcpy(&version, p, 2);
    memcpy(&offset, p + 2, 2);
    // Held for the whole parse, since both parsers create and look up menus.
    Lock lock(Mutex());
    HMENU menu = NewMenu(false);
    // The extended parser gets the whole template for its alignment; the classic one starts
    // directly at the first item. In both cases `offset` counts from behind the four header bytes.
    if (version == 1) ParseExtended(p, 4 + offset, size, menu);
    else ParseClassic(p + 4 + offset, size - 4 - offset, menu);
    return menu;
}

// Resets the handle counter too, so the next menus get the same handles as the first ones did.
void ForgetMenus() {
    Lock lock(Mutex());
    Menus().clear();
    g_choices.clear();
    g_popups.clear();
    g_nextMenu = 0x20010;
}

void DestroyMenusOf(user::Process* process) {
    Lock lock(Mutex());
    // erase returns the following entry, which keeps the walk valid while entries are removed.
    for (auto it = Menus().begin(); it != Menus().end();)
        if (it->second->process == process) it = Menus().erase(it);
        else ++it;
}

} // namespace winsim::gui::detail

namespace winsim::gui {

// One entry is used up by each TrackPopupMenuEx call, oldest first. Queuing 0 stands for closing
// the menu without a choice.
void QueuePopupMenuChoice(UINT command) {
    detail::Lock lock(detail::Mutex());
    detail::g_choices.push_back(command);
}

std::vector<PopupMenuRecord> PopupMenus() {
    detail::Lock lock(detail::Mutex());
    return detail::g_popups;
}

// Returns copies, so callers can work without the lock and later changes to the menu do not reach
// them. An unknown handle gives an empty list.
std::vector<MenuItemInfo> MenuItems(HMENU menu) {
    detail::Lock lock(detail::Mutex());
    std::vector<MenuItemInfo> out;
    if (detail::Menu* m = detail::FindMenu(menu))
        for (auto& it : m->items) out.push_back(MenuItemInfo{it.flags, (UINT)it.id, it.submenu, it.text});
    return out;
}

} // namespace winsim::gui

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

HMENU WINAPI LoadMenuW(HINSTANCE instance, LPCWSTR name) {
    if (!name) return nullptr;
    Resource r;
    if (!FindResourceData(instance, ResName{true, 4, {}}, NameFromW(name), &r)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return LoadMenuFromTemplate(r.data, r.size);
}

HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name) {
    if (!name) return nullptr;
    ResName n = NameFromA(name);
    // A numeric name has no string, so it is passed on as a resource id.
    if (n.isId) return LoadMenuW(instance, MAKEINTRESOURCEW(n.id));
    return LoadMenuW(instance, (LPCWSTR)n.name.c_str());
}

HMENU WINAPI CreateMenu(VOID) {
    Lock lock(Mutex());
    return NewMenu(false);
}

HMENU WINAPI CreatePopupMenu(VOID) {
    Lock lock(Mutex());
    return NewMenu(true);
}

BOOL WINAPI DestroyMenu(HMENU menu) {
    Lock lock(Mutex());
    if (!CheckMenu(menu)) return FALSE;
    DestroyTree(menu);
    // Windows that use the destroyed menu as their bar lose it, so they keep no dead handle.
    for (Window* w : AllWindows())
        if (w->menu == menu) w->menu = nullptr;
    return TRUE;
}

BOOL WINAPI IsMenu(HMENU menu) {
    Lock lock(Mutex());
    return FindMenu(menu) != nullptr;
}

BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
    Lock lock(Mutex());
    Menu* m = CheckMenu(menu);
    if (!m) return FALSE;
    m->items.push_back(MakeItem(flags, id, text));
    return TRUE;
}

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    // Converted only where the flags say it is a string; in the other cases the pointer may be any
    // value.
    std::u16string w = text && !(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) ? FromAnsi(text) : u"";
    return AppendMenuW(menu, flags, id, w.c_str());
}

BOOL WINAPI InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
    Lock lock(Mutex());
    Menu* m = CheckMenu(menu);
    if (!m) return FALSE;
    if (flags & MF_BYPOSITION) {
        // A position past the end appends: 0xFFFFFFFF on a menu of 3 items becomes 3.
        size_t at = std::min<size_t>(position, m->items.size());
        m->items.insert(m->items.begin() + at, MakeItem(flags, id, text));
        return TRUE;
    }
    Menu* owner = nullptr;
    size_t index = 0;
    // By command the new item goes in front of the match, in whichever submenu holds it. An
    // unknown command appends to the menu that was passed.
    if (!Locate(menu, position, flags, &owner, &index)) {
        m->items.push_back(MakeItem(flags, id, text));
        return TRUE;
    }
    owner->items.insert(owner->items.begin() + index, MakeItem(flags, id, text));
    return TRUE;
}

BOOL WINAPI ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
    Lock lock(Mutex());
    // The whole item is replaced, so state is not carried over: a checked item ends up unchecked
    // unless `flags` has MF_CHECKED.
    MenuItem* it = Locate(menu, position, flags);
    if (!it) return FALSE;
    *it = MakeItem(flags, id, text);
    return TRUE;
}

BOOL WINAPI RemoveMenu(HMENU menu, UINT position, UINT flags) {
    Lock lock(Mutex());
    Menu* owner = nullptr;
    size_t index = 0;
    if (!Locate(menu, position, flags, &owner, &index)) return FALSE;
    // Unlike DeleteMenu this leaves a submenu alive, so its handle can be used again.
    owner->items.erase(owner->items.begin() + index);
    return TRUE;
}

BOOL WINAPI DeleteMenu(HMENU menu, UINT position, UINT flags) {
    Lock lock(Mutex());
    Menu* owner = nullptr;
    size_t index = 0;
    MenuItem* it = Locate(menu, position, flags, &owner, &index);
    if (!it) return FALSE;
    // Saved before the erase, after which `it` no longer points to this item.
    HMENU sub = it->submenu;
    owner->items.erase(owner->items.begin() + index);
    if (sub) DestroyTree(sub);
    return TRUE;
}

HMENU WINAPI GetMenu(HWND hwnd) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    // Child windows have no menu bar; in Win32 their menu slot carries the control id instead.
    return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL WINAPI SetMenu(HWND hwnd, HMENU menu) {
    Lock lock(Mutex());
    Window* w = CheckWindow(hwnd);
    if (!w || (w->style & WS_CHILD)) return FALSE;
    // Null is accepted and removes the bar.
    if (menu && !CheckMenu(menu)) return FALSE;
    w->menu = menu;
    // A menu bar takes its height from the client area, so that is computed again before the frame
    // is repainted.
    ComputeClientRect(w);
    RedrawFrame(hwnd);
    return TRUE;
}

HMENU WINAPI GetSubMenu(HMENU menu, int pos) {
    Lock lock(Mutex());
    Menu* m = FindMenu(menu);
    if (!m || pos < 0 || (size_t)pos >= m->items.size()) return nullptr;
    return m->items[pos].submenu;
}

HMENU WINAPI GetSystemMenu(HWND, BOOL) { return nullptr; }

DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check) {
    Lock lock(Mutex());
    // `check` carries both the lookup mode and the new state. Only the check bit changes, and the
    // old one is returned, or -1 for an unknown item.
    MenuItem* it = Locate(menu, item, check);
    if (!it) return (DWORD)-1;
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

BOOL WINAPI CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    Lock lock(Mutex());
    bool found = false;
    // With first 10, last 12 and check 11, item 11 gets the mark and 10 and 12 lose theirs. Ids
    // that do not exist are passed over, and the result tells whether `check` was found.
    for (UINT i = first; i <= last; ++i) {
        MenuItem* it = Locate(menu, i, flags);
        if (!it) continue;
        if (i == check) {
            it->flags |= MF_CHECKED | MFT_RADIOCHECK;
            found = true;
        } else it->flags &= ~MF_CHECKED;
    }
    return found;
}

BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    Lock lock(Mutex());
    MenuItem* it = Locate(menu, item, enable);
    // Differs from 0, which means that the item existed and was enabled.
    if (!it) return -1;
    BOOL old = it->flags & (MF_GRAYED | MF_DISABLED);
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags) {
    Lock lock(Mutex());
    MenuItem* it = Locate(menu, item, flags);
    if (!it) return (UINT)-1;
    UINT state = it->flags & ~MF_POPUP;
    if (it->submenu)
        if (Menu* s = FindMenu(it->submenu)) state = (state & 0xFF) | MF_POPUP | ((UINT)s->items.size() << 8);
    return state;
}

int WINAPI GetMenuItemCount(HMENU menu) {
    Lock lock(Mutex());
    Menu* m = CheckMenu(menu);
    return m ? (int)m->items.size() : -1;
}

UINT WINAPI GetMenuItemID(HMENU menu, int pos) {
    Lock lock(Mutex());
    Menu* m = FindMenu(menu);
    // A popup has no command id to report, so it gives the same -1 as a bad position.
    if (!m || pos < 0 || (size_t)pos >= m->items.size() || m->items[pos].submenu) return (UINT)-1;
    return (UINT)m->items[pos].id;
}

int WINAPI GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int max, UINT flags) {
    Lock lock(Mutex());
    MenuItem* it = Locate(menu, item, flags);
    if (!it) return 0;
    // Without a buffer the call reports the text length, not counting the terminator.
    if (!buffer || max <= 0) return (int)it->text.size();
    // Leaves room for the terminator: "Open" with max 3 copies "Op" and returns 2.
    int n = std::min<int>((int)it->text.size(), max - 1);
    memcpy(buffer, it->text.data(), (size_t)n * 2);
    buffer[n] = 0;
    return n;
}

BOOL WINAPI GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
    Lock lock(Mutex());
    MenuItem* it = Locate(menu, item, byPosition ? MF_BYPOSITION : 0);
    // Only the fields named in fMask are filled in; the others stay as the caller left them.
    if (!it || !info) return FALSE;
    if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it->flags & (MF_SEPARATOR | MFT_RADIOCHECK | MF_BITMAP);
    if (info->fMask & MIIM_STATE) info->fState = it->flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_DEFAULT);
    if (info->fMask & MIIM_ID) info->wID = (UINT)it->id;
    if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->submenu;
    if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
        if (info->dwTypeData && info->cch > 0) {
            UINT n = std::min<UINT>((UINT)it->text.size(), info->cch - 1);
            memcpy(info->dwTypeData, it->text.data(), n * 2);
            info->dwTypeData[n] = 0;
        }
        // On input cch is the buffer size, on output the full text length even if the copy was cut
        // short. A caller can ask with a null buffer first and then allocate one character more.
        info->cch = (UINT)it->text.size();
    }
    return TRUE;
}

BOOL WINAPI SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
    Lock lock(Mutex());
    MenuItem* it = Locate(menu, item, byPosition ? MF_BYPOSITION : 0);
    if (!it || !info) return FALSE;
    // The state bits are replaced as a group, while type bits such as the separator flag stay.
    if (info->fMask & MIIM_STATE)
        it->flags = (it->flags & ~(MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_DEFAULT)) | info->fState;
    if (info->fMask & MIIM_ID) it->id = info->wID;
    if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && info->dwTypeData) it->text = info->dwTypeData;
    if (info->fMask & MIIM_SUBMENU) {
        it->submenu = info->hSubMenu;
        // Keeps the flag in step with the handle, because Locate uses MF_POPUP to tell popups from
        // commands.
        if (it->submenu) it->flags |= MF_POPUP;
        else it->flags &= ~MF_POPUP;
    }
    return TRUE;
}

// An item of the window's menu bar on the screen.
BOOL WINAPI GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect) {
    // Works only for the window's own bar; the handle of one of its drop-downs fails.
    if (!rect || !hwnd || menu != GetMenu(hwnd))
        return FALSE;
    std::vector<RECT> items = MenuBarItemRects(hwnd, nullptr);
    if (item >= items.size())
        return FALSE;
    *rect = items[item];
    return TRUE;
}

BOOL WINAPI DrawMenuBar(HWND hwnd) {
    if (!IsWindow(hwnd))
        return FALSE;
    RedrawFrame(hwnd);
    return TRUE;
}

BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, LPTPMPARAMS) {
    user::UserCall call("TrackPopupMenuEx");
    UINT choice = 0;
    {
        Lock lock(Mutex());
        if (!CheckMenu(menu) || !CheckWindow(hwnd)) return FALSE;
        if (!g_choices.empty()) {
            // Used up even if it turns out not to fit the menu, so one queued choice belongs to
            // exactly one popup.
            choice = g_choices.front();
            g_choices.pop_front();
        }
        // Only an enabled command item of the menu can be chosen; anything else closes it.
        MenuItem* it = choice ? Locate(menu, choice, MF_BYCOMMAND) : nullptr;
        if (!it || (it->flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) choice = 0;
        // Stores the choice as it stands after the check, with 0 for a menu closed without a
        // command.
        g_popups.push_back(winsim::gui::PopupMenuRecord{menu, POINT{x, y}, hwnd, choice});
    }
    // Sent after the block above has released its lock, since the window's handlers run program
    // code.
    if (!(flags & TPM_NONOTIFY)) {
        Send(hwnd, WM_ENTERMENULOOP, TRUE, 0, true);
        Send(hwnd, WM_INITMENUPOPUP, (WPARAM)menu, 0, true);
    }
    if (!(flags & TPM_NONOTIFY)) Send(hwnd, WM_EXITMENULOOP, TRUE, 0, true);
    // The caller gets the command id as the result, 0 for none, and no WM_COMMAND is posted.
    if (flags & TPM_RETURNCMD) return (BOOL)choice;
    // Posted, so the window handles it after this call has returned. The result below is TRUE even
    // when nothing was chosen.
    if (choice) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(choice, 0), 0);
    return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, hwnd, nullptr);
}

} // extern "C"
