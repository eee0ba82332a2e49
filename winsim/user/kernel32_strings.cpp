// The string functions of kernel32 (lstrlen, lstrcmp, lstrcpy, ...) and MulDiv. lstrcmp
// compares by code unit here, which orders the ASCII texts the package uses as Windows does.
#include "user/win32_internal.h"

#include <cmath>

namespace {

// Only A to Z change ('A', 65, becomes 'a', 97), so accented letters stay case-sensitive even in
// lstrcmpiW.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? (char16_t)(c + 32) : c; }

template <typename Ch>
int Compare(const Ch* a, const Ch* b, bool fold) {
    // A null argument reads as an empty string, so it equals "" and sorts before any other text.
    if (!a) a = (const Ch*)u"";
    if (!b) b = (const Ch*)u"";
    for (;; ++a, ++b) {
        // Going through the unsigned type keeps a byte such as 0xE9 at 0x00E9; a signed char would
        // widen to 0xFFE9.
        char16_t x = (char16_t)(std::make_unsigned_t<Ch>)*a, y = (char16_t)(std::make_unsigned_t<Ch>)*b;
        if (fold) {
            x = Fold(x);
            y = Fold(y);
        }
        if (x != y) return x < y ? -1 : 1;
        // The units are equal here, so a zero means both strings ended together.
        if (!x) return 0;
    }
}

} // namespace

extern "C" {

int WINAPI lstrlenW(LPCWSTR s) {
    if (!s) return 0;
    int n = 0;
    while (s[n]) ++n;
    return n;
}

int WINAPI lstrlenA(LPCSTR s) { return s ? (int)strlen(s) : 0; }
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) { return Compare(a, b, false); }
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) { return Compare(a, b, true); }
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) { return Compare(a ? a : "", b ? b : "", false); }

LPWSTR WINAPI lstrcpyW(LPWSTR d, LPCWSTR s) {
    if (!d || !s) return nullptr;
    int i = 0;
    for (; s[i]; ++i) d[i] = s[i];
    d[i] = 0;
    return d;
}

// The limit counts the terminator: with max 4, "abcdef" is copied as "abc".
LPWSTR WINAPI lstrcpynW(LPWSTR d, LPCWSTR s, int max) {
    if (!d || !s || max <= 0) return d;
    int i = 0;
    for (; i < max - 1 && s[i]; ++i) d[i] = s[i];
    d[i] = 0;
    return d;
}

LPWSTR WINAPI lstrcatW(LPWSTR d, LPCWSTR s) {
    if (!d || !s) return nullptr;
    lstrcpyW(d + lstrlenW(d), s);
    return d;
}

int WINAPI MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // The product of two 32-bit values needs 64 bits before the division brings it back into
    // range.
    long long p = (long long)number * numerator;
    long long half = std::llabs((long long)denominator) / 2;
    long long r = (p >= 0) == (denominator > 0) ? (p + (p >= 0 ? half : -half)) / denominator
                                                : (p - (p >= 0 ? half : -half)) / denominator;
    // An overflowing result shares -1 with a zero denominator, and -1 can also be a true quotient.
    if (r > INT32_MAX || r < INT32_MIN) return -1;
    return (int)r;
}

} // extern "C"
