// printf with the Windows rules, for DbgPrint and the safe string functions: l is 32-bit,
// I64/ll 64-bit, I pointer-sized; %ws/%S wide strings (WCHAR), %hs narrow ones, %wZ/%Z counted
// strings; %p prints 16 hex digits.
#include "kernel/internal.h"

#include <cstdio>
#include <type_traits>

namespace winsim::detail {
namespace {

template <class Out>
void PutRepeated(Out& out, typename Out::value_type c, int n) {
    for (int i = 0; i < n; ++i) out.push_back(c);
}

// The width is a minimum: "abc" in width 5 gets two spaces, while a longer body is appended whole.
template <class Out>
void PutPadded(Out& out, const Out& body, int width, bool left) {
    int pad = width - (int)body.size();
    if (!left && pad > 0) PutRepeated(out, ' ', pad);
    out += body;
    if (left && pad > 0) PutRepeated(out, ' ', pad);
}

// Goes through the unsigned type so that a narrow character such as 0xE9 widens to 0x00E9 and is
// not sign-extended to 0xFFE9.
template <class Out, class In>
void AppendConverted(Out& out, const In* s, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back((typename Out::value_type)(std::make_unsigned_t<In>)s[i]);
}

// The bound is tested before the character is read, so a string limited by a precision needs no
// terminator within that limit.
template <class CharT>
size_t Length(const CharT* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// Formats into out; CharT is the format's character type (char or WCHAR).
template <class CharT>
void FormatCore(std::basic_string<CharT>& out, const CharT* f, va_list ap) {
    using Str = std::basic_string<CharT>;
    // Decides what plain %s and %c mean: wide arguments in a wide format, narrow ones in a narrow
    // format. %S and %C mean the opposite.
    const bool wideFormat = sizeof(CharT) == 2;
    while (*f) {
        if (*f != '%') {
            out.push_back(*f++);
            continue;
        }
        ++f;
        if (*f == '%') {
            out.push_back('%');
            ++f;
            continue;
        }
        bool left = false, plus = false, space = false, alt = false, zero = false;
        // Flags may come in any order. A leading 0 is taken here, before the width is parsed, so
        // %05d yields the zero flag and width 5.
        for (;; ++f) {
            if (*f == '-') left = true;
            else if (*f == '+') plus = true;
            else if (*f == ' ') space = true;
            else if (*f == '#') alt = true;
            else if (*f == '0') zero = true;
            else break;
        }
        int width = 0;
        if (*f == '*') {
            width = va_arg(ap, int);
            // A negative width passed through * means left alignment in the absolute width, as in
            // C.
            if (width < 0) {
                left = true;
                width = -width;
            }
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        }
        // -1 stands for no precision. A lone dot gives 0, and a negative value passed through *
        // also counts as none, because later tests only ask whether it is below zero.
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            if (*f == '*') {
                precision = va_arg(ap, int);
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
            }
        }
        // Size: 0 int, 1 short, 2 char, 3 64-bit, 4 wide (w/l on strings), 5 narrow (h on strings)
        int bits = 32;
        // Integer conversions look at bits alone; character and string conversions look at the
        // three booleans instead. One prefix can therefore set both, as h does.
        bool sizeWide = false, sizeNarrow = false, sizeLong = false;
        for (;;) {
            if (*f == 'h') {
                if (f[1] == 'h') {
                    bits = 8;
                    f += 2;
                } else {
                    bits = 16;
                    ++f;
                }
                sizeNarrow = true;
            } else if (*f == 'l') {
                if (f[1] == 'l') {
                    bits = 64;
                    f += 2;
                } else {
                    bits = 32;
                    // Has no effect on integers, but makes %ls and %lc take wide arguments.
                    sizeLong = true;
                    ++f;
                }
            } else if (*f == 'L') {
                bits = 64;
                ++f;
            } else if (*f == 'w') {
                sizeWide = true;
                ++f;
            } else if (*f == 'I') {
                if (f[1] == '6' && f[2] == '4') {
                    bits = 64;
                    f += 3;
                } else if (f[1] == '3' && f[2] == '2') {
                    bits = 32;
                    f += 3;
                } else {
                    bits = 64;
                    ++f;
                }
            } else if (*f == 'z' || *f == 'j' || *f == 't') {
                bits = 64;
                ++f;
            } else {
                break;
            }
        }
        CharT conv = *f;
        // The format ended inside a conversion: the unfinished part is dropped and what was
        // formatted so far is kept.
        if (!conv) break;
        ++f;
        Str body;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            bool isSigned = conv == 'd' || conv == 'i';
            unsigned long long v;
            bool negative = false;
            if (bits == 64) {
                long long sv = va_arg(ap, long long);
                v = (unsigned long long)sv;
                if (isSigned && sv < 0) {
                    negative = true;
                    // Negating in unsigned arithmetic gives the right magnitude even for the
                    // lowest 64-bit value, whose signed negation would overflow.
                    v = 0ULL - v;
                }
            } else {
                // Short and char arguments reach a variadic call promoted to int, so an int is
                // fetched and then cut down: 65535 prints as -1 with %hd, and -1 prints as 65535
                // with %hu.
                int sv = va_arg(ap, int);
                if (bits == 16) sv = isSigned ? (int)(short)sv : (int)(unsigned short)sv;
                if (bits == 8) sv = isSigned ? (int)(signed char)sv : (int)(unsigned char)sv;
                if (isSigned && sv < 0) {
                    negative = true;
                    v = 0ULL - (unsigned long long)(long long)sv;
                } else {
                    v = isSigned ? (unsigned long long)sv : (unsigned long long)(unsigned int)sv;
                }
            }
            unsigned base = (conv == 'x' || conv == 'X') ? 16 : (conv == 'o' ? 8 : 10);
            const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char tmp[72];
            int n = 0;
            // Zero with an explicit precision of 0 produces no digits at all, as in C.
            if (v == 0 && precision != 0) tmp[n++] = '0';
            while (v) {
                tmp[n++] = digits[v % base];
                v /= base;
            }
            Str num;
            // The digits were produced lowest first, so they are copied backwards.
            for (int i = n - 1; i >= 0; --i) num.push_back(tmp[i]);
            // Precision is a minimum digit count that leaves out the sign: -42 with %.5d becomes
            // -00042.
            if (precision >= 0 && (int)num.size() < precision) num.insert(num.begin(), precision - num.size(), '0');
            Str prefix;
            if (negative) prefix.push_back('-');
            else if (isSigned && plus) prefix.push_back('+');
            else if (isSigned && space) prefix.push_back(' ');
            if (alt && base == 16 && !num.empty() && num != Str(1, '0')) {
                prefix.push_back('0');
                prefix.push_back(conv == 'X' ? 'X' : 'x');
            }
            // Adds a zero only if the precision has not already put one in front: 8 with %#o gives
            // 010, and 0 stays 0.
            if (alt && base == 8 && (num.empty() || num[0] != '0')) prefix.push_back('0');
            // Zeros go between prefix and digits: -42 with %05d has a prefix of 1 and 2 digits, so
            // two zeros give -0042. Left alignment or an explicit precision turns this off.
            if (zero && !left && precision < 0) {
                int pad = width - (int)(prefix.size() + num.size());
                if (pad > 0) num.insert(num.begin(), pad, '0');
            }
            body = prefix + num;
            PutPadded(out, body, width, left);
            break;
        }
        case 'p': {
            unsigned long long v = (unsigned long long)(uintptr_t)va_arg(ap, void*);
            char tmp[20];
            snprintf(tmp, sizeof(tmp), "%016llX", v);
            AppendConverted(body, tmp, 16);
            PutPadded(out, body, width, left);
            break;
        }
        case 'c':
        case 'C': {
            bool wideChar = conv == 'C' ? !wideFormat : wideFormat;
            if (sizeWide || sizeLong) wideChar = true;
            // Tested last, so an h prefix wins over w or l and over the default of the format.
            if (sizeNarrow) wideChar = false;
            int c = va_arg(ap, int);
            body.push_back((CharT)(wideChar ? (unsigned)(uint16_t)c : (unsigned)(unsigned char)c));
            PutPadded(out, body, width, left);
            break;
        }
        case 's':
        case 'S': {
            bool wideString = conv == 'S' ? !wideFormat : wideFormat;
            if (sizeWide || sizeLong) wideString = true;
            if (sizeNarrow) wideString = false;
            const void* p = va_arg(ap, const void*);
            size_t max = precision >= 0 ? (size_t)precision : (size_t)-1;
            if (!p) {
                // The placeholder obeys the precision too: %.3s with a null pointer prints "(nu".
                AppendConverted(body, "(null)", precision >= 0 && precision < 6 ? precision : 6);
            } else if (wideString) {
                const WCHAR* w = (const WCHAR*)p;
                AppendConverted(body, w, Length(w, max));
            } else {
                const char* s = (const char*)p;
                AppendConverted(body, s, Length(s, max));
            }
            PutPadded(out, body, width, left);
            break;
        }
        case 'Z': {
            const void* p = va_arg(ap, const void*);
            if (!p) {
                AppendConverted(body, "(null)", 6);
            } else if (sizeWide) {
                const UNICODE_STRING* u = (const UNICODE_STRING*)p;
                // Length counts bytes, so 10 means five characters. It alone sets the end: no
                // terminator is needed, and the precision is not applied.
                if (u->Buffer) AppendConverted(body, u->Buffer, u->Length / sizeof(WCHAR));
                else AppendConverted(body, "(null)", 6);
            } else {
                const ANSI_STRING* a = (const ANSI_STRING*)p;
                if (a->Buffer) AppendConverted(body, a->Buffer, a->Length);
                else AppendConverted(body, "(null)", 6);
            }
            PutPadded(out, body, width, left);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            double d = va_arg(ap, double);
            // The conversion is rebuilt as a narrow format for snprintf. With five flags, a
            // ten-digit width and precision, the dot, the letter and the terminator it takes 29
            // characters, so it fits.
            char spec[32];
            int k = 0;
            spec[k++] = '%';
            if (left) spec[k++] = '-';
            if (plus) spec[k++] = '+';
            if (space) spec[k++] = ' ';
            if (alt) spec[k++] = '#';
            if (zero) spec[k++] = '0';
            k += snprintf(spec + k, sizeof(spec) - k, "%d", width);
            if (precision >= 0) k += snprintf(spec + k, sizeof(spec) - k, ".%d", precision);
            spec[k++] = (char)conv;
            spec[k] = 0;
            char tmp[512];
            int n = snprintf(tmp, sizeof(tmp), spec, d);
            if (n < 0) n = 0;
            // snprintf returns the length the full text would have had, so it is cut to the 511
            // characters tmp can hold before copying.
            if (n > (int)sizeof(tmp) - 1) n = sizeof(tmp) - 1;
            // Appended straight to out, because snprintf has already applied the width and
            // alignment.
            AppendConverted(out, tmp, (size_t)n);
            break;
        }
        case 'n':
            // In C, %n stores a count through a pointer argument; here it is reported and nothing
            // is stored.
            winsim::VerifierFail("unsafe format", wideFormat ? "RtlStringCbPrintfW" : "DbgPrintEx",
                                 "%%n is not supported");
        default:
            // Unknown conversion: printed as written, like the kernel's formatter does.
            out.push_back('%');
            // Flags, width and size prefixes are already consumed, so %5q comes out as %q.
            out.push_back(conv);
            break;
        }
    }
}

} // namespace

std::string FormatNarrow(const char* format, va_list args) {
    std::string out;
    va_list copy;
    // FormatCore consumes the list it is given, so it works on a copy and the caller's args stay
    // usable.
    va_copy(copy, args);
    FormatCore<char>(out, format, copy);
    va_end(copy);
    return out;
}

std::u16string FormatWide(const WCHAR* format, va_list args) {
    std::u16string out;
    va_list copy;
    va_copy(copy, args);
    // The char16_t instance makes wideFormat true, so plain %s here expects a wide string.
    FormatCore<char16_t>(out, format, copy);
    va_end(copy);
    return out;
}

} // namespace winsim::detail
