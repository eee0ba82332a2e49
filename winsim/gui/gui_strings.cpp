// Text helpers of the window system (the ANSI code page is taken as Latin-1, whose characters
// map one to one onto the first 256 UTF-16 code units) and the string functions of user32:
// wsprintf, CharUpper, CharLower.
#include "gui/gui_internal.h"

#include <cstdarg>

namespace winsim::gui::detail {

// Converts text between the narrow and UTF-16 forms, parses resource names and formats wsprintf
// output, with no state of its own and so no lock. NameFromA widens its text and passes it to
// NameFromW, so one parser decides what counts as an integer resource. Upper and Lower serve both
// EqualNoCase and the exported CharUpperW and CharLowerW. The wsprintf entry points all end in
// FormatInto, instantiated once per character type. A null string converts to an empty one here.
std::u16string FromAnsi(const char* s) { return s ? FromAnsi(s, strlen(s)) : std::u16string(); }

// Stops after n characters or at the first NUL, whichever comes first, so a fixed-size field
// without a terminator can be passed. The cast through unsigned char prevents sign extension: byte
// 0xE9 becomes U+00E9, not U+FFE9.
std::u16string FromAnsi(const char* s, size_t n) {
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n && s[i]; ++i) out.push_back((char16_t)(unsigned char)s[i]);
    return out;
}

// Works per code unit, so the length stays the same and a surrogate pair becomes two question
// marks.
std::string ToAnsi(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out.push_back(c < 256 ? (char)c : '?');
    return out;
}

static char16_t Upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return c - 32;
    // The accented small letters lie 32 above their capitals. 0xF7 is the division sign and has no
    // case; 0xFF stays as it is because its capital lies outside Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
}

static char16_t Lower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c + 32;
    // Mirrors Upper; 0xD7 is the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

size_t WLen(const WCHAR* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

ResName NameFromW(const WCHAR* name) {
    ResName r;
    // Holds for every value below 65536, null included, so null becomes id 0 and is not
    // dereferenced by the test that follows.
    if (IS_INTRESOURCE(name)) {
        r.isId = true;
        r.id = (WORD)(ULONG_PTR)name;
    } else if (name[0] == u'#') {
        // "#123" names the integer resource 123.
        r.isId = true;
        // Stops at the first character that is not a digit: "#12x" gives 12 and "#" alone gives 0.
        for (const WCHAR* p = name + 1; *p >= u'0' && *p <= u'9'; ++p) r.id = (WORD)(r.id * 10 + (*p - u'0'));
    } else {
        r.name = name;
    }
    return r;
}

ResName NameFromA(const char* name) {
    // Must come before FromAnsi, which would read the integer as a string address.
    if (IS_INTRESOURCE(name)) return NameFromW((const WCHAR*)name);
    std::u16string w = FromAnsi(name);
    return NameFromW(w.c_str());
}

// wsprintf: %[-][0][width](c|C|d|i|u|x|X|s|S|ls|hs|lu|ld|lx), no floating point, at most 1024
// characters, as user32 writes it.
template <typename Ch>
int FormatInto(Ch* out, const Ch* format, va_list args, bool wide) {
    const int kMax = 1024;
    int n = 0;
    auto put = [&](char16_t c) {
        // Characters past the 1023rd are dropped, which keeps a place for the terminator; the loop
        // still runs on to the end of the format.
        if (n < kMax - 1) out[n++] = (Ch)c;
    };
    for (const Ch* f = format; *f; ++f) {
        if (*f != '%') {
            put(*f);
            continue;
        }
        ++f;
        if (*f == '%') {
            put('%');
            continue;
        }
        bool left = false, zero = false;
        if (*f == '-') {
            left = true;
            ++f;
        }
        if (*f == '0') {
            zero = true;
            ++f;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        // Only the string conversions look at isLong; integers are read as int, or as long long
        // after I64.
        bool isLong = false, isShort = false, is64 = false;
        if (*f == 'l') {
            isLong = true;
            ++f;
        } else if (*f == 'h') {
            isShort = true;
            ++f;
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            is64 = true;
            f += 3;
        }
        std::u16string field;
        switch (*f) {
        case 'c':
        case 'C': field.push_back((char16_t)va_arg(args, int)); break;
        case 'd':
        case 'i': {
            long long v = is64 ? va_arg(args, long long) : (long long)va_arg(args, int);
            // Keeps the low 16 bits with their sign: 65535 under %hd prints -1.
            if (isShort) v = (short)v;
            std::string s = std::to_string(v);
            if (precision >= 0 && (int)s.size() < precision) s.insert(s[0] == '-' ? 1 : 0, precision - s.size(), '0');
            field = FromAnsi(s.c_str());
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v = is64 ? va_arg(args, unsigned long long) : (unsigned long long)va_arg(args, unsigned);
            if (isShort) v = (unsigned short)v;
            char buf[32];
            snprintf(buf, sizeof buf, *f == 'u' ? "%llu" : *f == 'x' ? "%llx" : "%llX", v);
            field = FromAnsi(buf);
            break;
        }
        case 's':
        case 'S': {
            // %s is the format's own width, %S the other one; l and h force wide and narrow.
            bool argWide = isLong ? true : isShort ? false : (*f == 's') == wide;
            const void* p = va_arg(args, const void*);
            if (!p) field = u"(null)";
            else if (argWide) field = (const char16_t*)p;
            else field = FromAnsi((const char*)p);
            // The argument is read to its terminator before the cut, so a precision does not make
            // an unterminated string acceptable.
            if (precision >= 0 && (int)field.size() > precision) field.resize(precision);
            break;
        }
        default:
            (void)isLong;
            field.push_back((char16_t)*f);
            // The format ended inside a specification. Stepping back lets the loop's own increment
            // land on the terminator instead of running past it.
            if (!*f) --f;
            break;
        }
        // Negative when the field is wider than asked, and then nothing is padded or cut. "%05d"
        // of 42 gives 00042, while "%-5d" pads with blanks on the right even if a zero was given.
        int pad = width - (int)field.size();
        if (!left)
            for (int i = 0; i < pad; ++i) put(zero ? '0' : ' ');
        for (char16_t c : field) put(c);
        if (left)
            for (int i = 0; i < pad; ++i) put(' ');
    }
    // n is at most 1023 here. The caller's buffer size is not known, so it must have room for the
    // whole result and this terminator.
    out[n] = 0;
    return n;
}

} // namespace winsim::gui::detail

using namespace winsim::gui::detail;

extern "C" {

int WINAPI wvsprintfW(LPWSTR out, LPCWSTR format, va_list args) {
    if (!out || !format) return 0;
    return FormatInto<WCHAR>(out, format, args, true);
}

int WINAPIV wsprintfW(LPWSTR out, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    int n = wvsprintfW(out, format, args);
    va_end(args);
    return n;
}

// Calls FormatInto directly with wide false, so it needs its own null checks; wsprintfW gets them
// from wvsprintfW.
int WINAPIV wsprintfA(LPSTR out, LPCSTR format, ...) {
    if (!out || !format) return 0;
    va_list args;
    va_start(args, format);
    int n = FormatInto<char>(out, format, args, false);
    va_end(args);
    return n;
}

// A value below 65536 is a single character instead of a pointer, and its converted form is
// returned the same way. Otherwise the string is changed in place.
LPWSTR WINAPI CharUpperW(LPWSTR s) {
    if (IS_INTRESOURCE(s)) return (LPWSTR)(ULONG_PTR)Upper((char16_t)(ULONG_PTR)s);
    for (WCHAR* p = s; *p; ++p) *p = Upper(*p);
    return s;
}

LPWSTR WINAPI CharLowerW(LPWSTR s) {
    if (IS_INTRESOURCE(s)) return (LPWSTR)(ULONG_PTR)Lower((char16_t)(ULONG_PTR)s);
    for (WCHAR* p = s; *p; ++p) *p = Lower(*p);
    return s;
}

} // extern "C"
