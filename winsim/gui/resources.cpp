// Compiled resources of the loaded images. Each program's .rc is compiled by windres into the
// .res format and embedded in its image; at load the image registers those bytes here under its
// instance handle (the image's base address, as on Windows). FindResource and the loaders of
// user32 read them: names match case-insensitively, "#123" names the integer resource 123.
#include "gui/gui_internal.h"

#include <link.h>

namespace winsim::gui::detail {
namespace {

struct Entry {
    ResName type;
    ResName name;
    WORD language = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

std::mutex g_imagesMutex;
std::map<HINSTANCE, std::vector<Entry>>& Images() {
    static auto* m = new std::map<HINSTANCE, std::vector<Entry>>;
    return *m;
}

// A type or name field of a resource header: 0xFFFF and an ordinal, or a zero-terminated
// UTF-16 string; returns the bytes it took.
size_t ReadId(const uint8_t* p, size_t left, ResName* out) {
    if (left < 2) return 0;
    uint16_t first;
    memcpy(&first, p, 2);
    if (first == 0xFFFF) {
        if (left < 4) return 0;
        out->isId = true;
        memcpy(&out->id, p + 2, 2);
        return 4;
    }
    size_t n = 0;
    for (;;) {
        if (n * 2 + 2 > left) return 0;
        uint16_t c;
        memcpy(&c, p + n * 2, 2);
        ++n;
        if (!c) break;
        out->name.push_back((char16_t)c);
    }
    return n * 2;
}

std::vector<Entry> Parse(const uint8_t* data, size_t size) {
    std::vector<Entry> out;
    size_t at = 0;
    while (at + 8 <= size) {
        uint32_t dataSize, headerSize;
        memcpy(&dataSize, data + at, 4);
        memcpy(&headerSize, data + at + 4, 4);
        if (headerSize < 16 || at + headerSize + dataSize > size) break;
        Entry e;
        const uint8_t* h = data + at + 8;
        size_t left = headerSize - 8;
        size_t t = ReadId(h, left, &e.type);
        size_t n = t ? ReadId(h + t, left - t, &e.name) : 0;
        if (!t || !n) break;
        size_t fixed = (t + n + 3) & ~(size_t)3; // DataVersion follows, DWORD aligned
        if (fixed + 16 <= left) memcpy(&e.language, h + fixed + 6, 2);
        e.data = data + at + headerSize;
        e.size = dataSize;
        if (dataSize || !e.type.isId || e.type.id) out.push_back(e);
        at += headerSize + ((dataSize + 3) & ~(size_t)3);
    }
    return out;
}

bool Same(const ResName& a, const ResName& b) {
    if (a.isId != b.isId) return false;
    return a.isId ? a.id == b.id : EqualNoCase(a.name, b.name);
}

struct BaseSearch {
    uintptr_t address;
    uintptr_t base;
    bool first;
};

int FindBase(struct dl_phdr_info* info, size_t, void* data) {
    BaseSearch* s = (BaseSearch*)data;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        low = std::min(low, start & ~(uintptr_t)0xFFF);
        high = std::max(high, start + ph.p_memsz);
    }
    if (low == UINTPTR_MAX) return 0;
    if (s->first || (s->address >= low && s->address < high)) {
        s->base = low;
        return 1;
    }
    return 0;
}

} // namespace

HINSTANCE MainImage() {
    BaseSearch s{0, 0, true};
    dl_iterate_phdr(FindBase, &s);
    return (HINSTANCE)s.base;
}

bool FindResourceData(HINSTANCE instance, const ResName& type, const ResName& name, Resource* out) {
    std::lock_guard<std::mutex> lock(g_imagesMutex);
    if (!instance) instance = MainImage();
    auto it = Images().find(instance);
    if (it == Images().end()) return false;
    for (const Entry& e : it->second)
        if (Same(e.type, type) && Same(e.name, name)) {
            out->data = e.data;
            out->size = e.size;
            return true;
        }
    return false;
}

std::vector<std::pair<ResName, Resource>> ResourcesOfType(HINSTANCE instance, const ResName& type) {
    std::lock_guard<std::mutex> lock(g_imagesMutex);
    std::vector<std::pair<ResName, Resource>> out;
    auto it = Images().find(instance ? instance : MainImage());
    if (it == Images().end()) return out;
    for (const Entry& e : it->second)
        if (Same(e.type, type)) out.push_back({e.name, Resource{e.data, e.size}});
    return out;
}

} // namespace winsim::gui::detail

namespace winsim::gui {

HINSTANCE InstanceOf(const void* inImage) {
    detail::BaseSearch s{(uintptr_t)inImage, 0, false};
    dl_iterate_phdr(detail::FindBase, &s);
    return (HINSTANCE)s.base;
}

} // namespace winsim::gui

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

void WinsimRegisterImageResources(const void* inImage, const void* data, size_t size) {
    HINSTANCE instance = winsim::gui::InstanceOf(inImage);
    std::vector<Entry> entries = Parse((const uint8_t*)data, size);
    std::lock_guard<std::mutex> lock(g_imagesMutex);
    Images()[instance] = std::move(entries);
}

// GetModuleHandle: winsim/user/libraries.cpp, which knows the loaded DLLs.

// A resource handle is the address of its entry's data; LoadResource and LockResource hand
// the bytes out as they lie in the image.
struct ResourceInfo {
    const uint8_t* data;
    DWORD size;
};

static std::map<const void*, DWORD>& Sizes() {
    static auto* m = new std::map<const void*, DWORD>;
    return *m;
}

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    Resource r;
    if (!name || !type || !FindResourceData(module, NameFromW(type), NameFromW(name), &r)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_imagesMutex);
    Sizes()[r.data] = (DWORD)r.size;
    return (HRSRC)r.data;
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    Resource r;
    if (!name || !type || !FindResourceData(module, NameFromA(type), NameFromA(name), &r)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_imagesMutex);
    Sizes()[r.data] = (DWORD)r.size;
    return (HRSRC)r.data;
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource) { return (HGLOBAL)resource; }
LPVOID WINAPI LockResource(HGLOBAL data) { return data; }
BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

DWORD WINAPI SizeofResource(HMODULE, HRSRC resource) {
    std::lock_guard<std::mutex> lock(g_imagesMutex);
    auto it = Sizes().find(resource);
    return it == Sizes().end() ? 0 : it->second;
}

int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int max) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ResName type{true, 6, {}};
    ResName block{true, (WORD)((id >> 4) + 1), {}};
    Resource r;
    if (!FindResourceData(instance, type, block, &r)) {
        if (max > 0) buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // A block holds 16 strings, each a length and that many UTF-16 code units.
    size_t at = 0;
    for (UINT i = 0; i < (id & 15); ++i) {
        if (at + 2 > r.size) return 0;
        uint16_t len;
        memcpy(&len, r.data + at, 2);
        at += 2 + (size_t)len * 2;
    }
    if (at + 2 > r.size) return 0;
    uint16_t len;
    memcpy(&len, r.data + at, 2);
    const WCHAR* text = (const WCHAR*)(r.data + at + 2);
    if (max == 0) {
        // The string itself, read-only, as it lies in the image.
        *(const WCHAR**)buffer = text;
        return len;
    }
    if (len == 0) {
        buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    int n = std::min<int>(len, max - 1);
    memcpy(buffer, text, (size_t)n * 2);
    buffer[n] = 0;
    return n;
}

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int max) {
    if (!buffer || max <= 0) return 0;
    std::vector<WCHAR> wide((size_t)max + 1);
    int n = LoadStringW(instance, id, wide.data(), max);
    std::string a = ToAnsi(std::u16string(wide.data(), (size_t)n));
    memcpy(buffer, a.c_str(), a.size() + 1);
    return n;
}

} // extern "C"
