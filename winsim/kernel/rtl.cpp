// Run-time library: counted strings, memory comparison, the safe string functions, and the
// machine side's conversions between std::wstring and WCHAR strings.
#include <ntstrsafe.h>

#include "kernel/internal.h"

#include <cstdio>

namespace {

// Pool tag of the string buffers that the routines below allocate.
constexpr ULONG kRtlStringTag = 'GrtS';

// Counts 16-bit units up to the terminator. The wcs functions do not fit because they work on
// wchar_t, which here holds whole code points. The pointer must not be null.
size_t WcharLength(const WCHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Folds ASCII letters only; any other character, accented letters included, compares as it is.
WCHAR Upcase(WCHAR c) { return (c >= 'a' && c <= 'z') ? (WCHAR)(c - 'a' + 'A') : c; }

} // namespace

namespace winsim {

std::wstring WideFromWchar(const WCHAR* s) { return s ? WideFromWchar(s, WcharLength(s)) : std::wstring(); }

// Converts exactly `count` units, embedded nulls included, and joins surrogate pairs into one
// wchar_t. 0xD83D 0xDE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its
// partner is passed through unchanged.
std::wstring WideFromWchar(const WCHAR* s, size_t count) {
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = s[i];
        // The bound on i + 1 keeps a high surrogate at the end from reading past a counted buffer
        // that has no terminator.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back((wchar_t)c);
    }
    return out;
}

std::wstring WideFromUnicodeString(PCUNICODE_STRING s) {
    if (!s || !s->Buffer) return {};
    // Length is in bytes and need not be followed by a null; an odd last byte is dropped by the
    // division.
    return WideFromWchar(s->Buffer, s->Length / sizeof(WCHAR));
}

// Reverse of WideFromWchar: characters above 0xFFFF become a surrogate pair. 0x1F600 less 0x10000
// is 0xF600, whose upper part 0x3D and lower ten bits 0x200 give 0xD83D 0xDE00. Lone surrogates
// pass through, so they survive the round trip.
std::u16string WcharFromWide(const std::wstring& s) {
    std::u16string out;
    out.reserve(s.size());
    for (wchar_t wc : s) {
        uint32_t c = (uint32_t)wc;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back((char16_t)(0xD800 + (c >> 10)));
            out.push_back((char16_t)(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back((char16_t)c);
        }
    }
    return out;
}

// Encodes each character in one to four bytes by its size: 0x20AC falls in the three-byte range
// and gives E2 82 AC.
std::string Utf8FromWide(const std::wstring& s) {
    std::string out;
    for (wchar_t wc : s) {
        uint32_t c = (uint32_t)wc;
        if (c < 0x80) {
            out.push_back((char)c);
        } else if (c < 0x800) {
            out.push_back((char)(0xC0 | (c >> 6)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back((char)(0xE0 | (c >> 12)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else {
            out.push_back((char)(0xF0 | (c >> 18)));
            out.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The lead byte gives the number of bytes that follow, and each adds six bits: E2 82 AC starts as
// 2, becomes 0x82 and ends as 0x20AC.
std::wstring WideFromUtf8(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        // The test on s.size() stops a sequence cut off by the end of the string; the bits
        // gathered so far are then stored as the character.
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | ((unsigned char)s[i] & 0x3F);
        out.push_back((wchar_t)cp);
    }
    return out;
}

// Ends each string with a null, so {"a", "bc"} gives the five characters a, 0, b, c, 0. The null
// that closes the whole list is not counted in the result's size; only the terminator behind
// c_str() supplies it. An empty string in the list would end it early for a reader.
std::wstring MultiSzFromList(const std::vector<std::wstring>& list) {
    std::wstring out;
    for (const auto& s : list) {
        out += s;
        out.push_back(L'\0');
    }
    return out;
}

// Reads strings until it meets an empty one, so the input must end with two nulls, or be a single
// null for an empty list. A null pointer gives an empty list.
std::vector<std::wstring> ListFromMultiSz(const WCHAR* multiSz) {
    std::vector<std::wstring> out;
    if (!multiSz) return out;
    while (*multiSz) {
        size_t n = WcharLength(multiSz);
        out.push_back(WideFromWchar(multiSz, n));
        // Steps over the string and its terminator, onto the next string or the closing null.
        multiSz += n + 1;
    }
    return out;
}

// The text is always 38 characters with braces and upper-case digits, which is the length
// RtlGUIDFromString insists on.
std::wstring GuidString(const GUID& g) {
    wchar_t buf[64];
    swprintf(buf, 64, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
             g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

} // namespace winsim

namespace winsim::detail {

// Folds ASCII letters only. The registry uses the result as its map keys, so a different folding
// here would stop existing hives from finding names stored under the old one.
std::wstring Lower(const std::wstring& s) {
    std::wstring out = s;
    for (auto& c : out)
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    return out;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) { return Lower(a) == Lower(b); }

} // namespace winsim::detail

extern "C" {

// Returns how many leading bytes are equal, not an ordering as memcmp does: equal blocks give
// `length`, and blocks that differ in the first byte give 0.
SIZE_T NTAPI RtlCompareMemory(const VOID* source1, const VOID* source2, SIZE_T length) {
    const UCHAR* a = (const UCHAR*)source1;
    const UCHAR* b = (const UCHAR*)source2;
    SIZE_T i = 0;
    while (i < length && a[i] == b[i]) ++i;
    return i;
}

// Only points at the source, without copying, so the source has to outlive the string and the
// string must not be passed to RtlFreeUnicodeString. "abc" gives Length 6 and MaximumLength 8.
VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    destination->Buffer = const_cast<PWSTR>(source);
    if (source) {
        size_t bytes = WcharLength(source) * sizeof(WCHAR);
        // Both fields are 16 bits wide. Holding Length two bytes below the maximum leaves room to
        // add the terminator to MaximumLength; a longer source is silently cut.
        if (bytes > UNICODE_STRING_MAX_BYTES - sizeof(WCHAR)) bytes = UNICODE_STRING_MAX_BYTES - sizeof(WCHAR);
        destination->Length = (USHORT)bytes;
        destination->MaximumLength = (USHORT)(bytes + sizeof(WCHAR));
    } else {
        destination->Length = 0;
        destination->MaximumLength = 0;
    }
}

// Refuses the sources that RtlInitUnicodeString would cut, and leaves the destination unchanged
// when it does.
NTSTATUS NTAPI RtlInitUnicodeStringEx(PUNICODE_STRING destination, PCWSTR source) {
    if (source && WcharLength(source) * sizeof(WCHAR) > UNICODE_STRING_MAX_BYTES - sizeof(WCHAR))
        return STATUS_NAME_TOO_LONG;
    RtlInitUnicodeString(destination, source);
    return STATUS_SUCCESS;
}

VOID NTAPI RtlInitAnsiString(PANSI_STRING destination, PCSTR source) {
    destination->Buffer = const_cast<PCHAR>(source);
    if (source) {
        size_t n = strlen(source);
        // Keeps n + 1 at 0xFFFF or below, so that MaximumLength does not wrap to 0.
        if (n > 0xFFFE) n = 0xFFFE;
        destination->Length = (USHORT)n;
        destination->MaximumLength = (USHORT)(n + 1);
    } else {
        destination->Length = destination->MaximumLength = 0;
    }
}

VOID NTAPI RtlInitString(PSTRING destination, PCSTR source) { RtlInitAnsiString(destination, source); }

// For buffers allocated from pool, such as those of RtlDuplicateUnicodeString or
// RtlStringFromGUID. Clearing the fields means a second call finds a null Buffer and frees
// nothing.
VOID NTAPI RtlFreeUnicodeString(PUNICODE_STRING s) {
    if (s->Buffer) ExFreePool(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

VOID NTAPI RtlFreeAnsiString(PANSI_STRING s) {
    if (s->Buffer) ExFreePool(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

// Cuts the source to what fits and has no way to report it. The destination's Buffer and
// MaximumLength must be set up beforehand; only Length and the contents change.
VOID NTAPI RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    if (!source || !source->Buffer) {
        destination->Length = 0;
        return;
    }
    USHORT n = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    memmove(destination->Buffer, source->Buffer, n);
    destination->Length = n;
    // The terminator is a courtesy, written only if there is room. A source of 10 bytes into a
    // MaximumLength of 8 copies 8 and leaves the text without one.
    if (n + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[n / sizeof(WCHAR)] = 0;
}

// Appends all or nothing: with Length 6 and MaximumLength 8, a source of 4 bytes fails and the
// destination stays as it was. RtlUnicodeStringCat appends the part that fits instead.
NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    if (!source->Length) return STATUS_SUCCESS;
    if ((ULONG)destination->Length + source->Length > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    memmove((PUCHAR)destination->Buffer + destination->Length, source->Buffer, source->Length);
    destination->Length = (USHORT)(destination->Length + source->Length);
    // Text may fill the buffer exactly, in which case no terminator is written.
    if ((ULONG)destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

// A null source counts as empty and succeeds. The local string merely describes the source and
// owns nothing.
NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
    if (!source) return STATUS_SUCCESS;
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, source);
    return RtlAppendUnicodeStringToString(destination, &s);
}

// Compares 16-bit units, not a language's sort order. The first difference decides; if one string
// begins with the other, the shorter comes first, so "AB" against "ABC" gives -1.
LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    size_t na = a->Length / sizeof(WCHAR), nb = b->Length / sizeof(WCHAR);
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        WCHAR ca = a->Buffer[i], cb = b->Buffer[i];
        if (caseInsensitive) {
            ca = Upcase(ca);
            cb = Upcase(cb);
        }
        if (ca != cb) return (LONG)ca - (LONG)cb;
    }
    return (LONG)na - (LONG)nb;
}

BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    // Strings of unequal length cannot match, so they are rejected without looking at the
    // characters.
    return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

BOOLEAN NTAPI RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING s, BOOLEAN caseInsensitive) {
    if (prefix->Length > s->Length) return FALSE;
    // A copy of the descriptor, not of the text: shortening its Length shows just the first part
    // of s and leaves s itself alone.
    UNICODE_STRING head = *s;
    head.Length = prefix->Length;
    return RtlEqualUnicodeString(prefix, &head, caseInsensitive);
}

// Gives `out` a buffer of its own, which the caller frees with RtlFreeUnicodeString. Flags outside
// the two known bits are refused. An empty input yields a null Buffer unless the flag for
// allocating empty strings is set.
NTSTATUS NTAPI RtlDuplicateUnicodeString(ULONG flags, PCUNICODE_STRING in, PUNICODE_STRING out) {
    if (!in || !out || (flags & ~3u)) return STATUS_INVALID_PARAMETER;
    bool terminate = flags & RTL_DUPLICATE_UNICODE_STRING_NULL_TERMINATE;
    if (in->Length == 0 && !(flags & RTL_DUPLICATE_UNICODE_STRING_ALLOCATE_NULL_STRING)) {
        out->Length = out->MaximumLength = 0;
        out->Buffer = nullptr;
        return STATUS_SUCCESS;
    }
    size_t bytes = in->Length + (terminate ? sizeof(WCHAR) : 0);
    // With a terminator a Length of 65534 would need 65536 bytes, which does not fit the 16-bit
    // MaximumLength.
    if (bytes > UNICODE_STRING_MAX_BYTES) return STATUS_INVALID_PARAMETER;
    // An empty string without a terminator makes `bytes` 0; one WCHAR is then allocated anyway, so
    // Buffer is not null, while MaximumLength stays 0. The return address has to be taken in this
    // routine, as a shared helper would get an address in this file instead of the caller's.
    PWSTR buffer = (PWSTR)winsim::detail::PoolAllocate(PagedPool, bytes ? bytes : sizeof(WCHAR), kRtlStringTag,
                                                       __builtin_return_address(0), false, "RtlDuplicateUnicodeString");
    if (!buffer) return STATUS_NO_MEMORY;
    if (in->Length) memcpy(buffer, in->Buffer, in->Length);
    if (terminate) buffer[in->Length / sizeof(WCHAR)] = 0;
    out->Buffer = buffer;
    out->Length = in->Length;
    out->MaximumLength = (USHORT)bytes;
    return STATUS_SUCCESS;
}

// Digits come out lowest first and are reversed while copying: 26 in base 16 yields "A", then "1",
// stored as "1A". Base 0 means 10.
NTSTATUS NTAPI RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s) {
    if (base == 0) base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    // Holds the longest case, 32 digits in base 2.
    char tmp[40];
    int n = 0;
    // The test comes last so that 0 still produces one digit.
    do {
        tmp[n++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value);
    // The terminator is required here: two digits need 6 bytes. On failure the string is left
    // unchanged.
    if ((size_t)n * sizeof(WCHAR) + sizeof(WCHAR) > s->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i) s->Buffer[i] = (WCHAR)tmp[n - 1 - i];
    s->Buffer[n] = 0;
    s->Length = (USHORT)(n * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// Skips spaces, takes one optional sign and then reads digits up to the first character that is
// none in this base. Text without digits is no error and gives 0.
NTSTATUS NTAPI RtlUnicodeStringToInteger(PCUNICODE_STRING s, ULONG base, PULONG value) {
    size_t n = s->Length / sizeof(WCHAR), i = 0;
    while (i < n && s->Buffer[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (s->Buffer[i] == '-' || s->Buffer[i] == '+')) negative = s->Buffer[i++] == '-';
    // A prefix is recognised only when the base is 0: "0x1F" gives 1 * 16 + 15 = 31. With base 16
    // given, the same text stops at the x and gives 0.
    if (base == 0) {
        base = 10;
        // A character must follow the zero, so a plain "0" is read as decimal.
        if (i + 1 < n && s->Buffer[i] == '0') {
            WCHAR p = Upcase(s->Buffer[i + 1]);
            if (p == 'X') base = 16, i += 2;
            else if (p == 'O') base = 8, i += 2;
            else if (p == 'B') base = 2, i += 2;
        }
    } else if (base != 2 && base != 8 && base != 10 && base != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG v = 0;
    for (; i < n; ++i) {
        WCHAR c = Upcase(s->Buffer[i]);
        ULONG d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        // Letters and digits too large for the base end the number: "19" in base 8 gives 1.
        if (d >= base) break;
        // There is no overflow check; a number that is too large wraps around.
        v = v * base + d;
    }
    *value = negative ? (ULONG)(0u - v) : v;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
    size_t n = source->Length / sizeof(WCHAR);
    if (allocate) {
        if (n + 1 > 0xFFFF) return STATUS_INVALID_PARAMETER_2;
        destination->Buffer = (PCHAR)winsim::detail::PoolAllocate(PagedPool, n + 1, kRtlStringTag, __builtin_return_address(0),
                                                                  false, "RtlUnicodeStringToAnsiString");
        if (!destination->Buffer) return STATUS_NO_MEMORY;
        destination->MaximumLength = (USHORT)(n + 1);
    } else if (n > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < n; ++i) {
        WCHAR c = source->Buffer[i];
        destination->Buffer[i] = c < 0x80 ? (CHAR)c : '?';
    }
    destination->Length = (USHORT)n;
    // A caller's buffer of exactly n bytes is accepted but gets no terminator; an allocated one
    // always has room for it.
    if (n < destination->MaximumLength) destination->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

// Widens each byte to the character of the same number, with no code page involved. An allocated
// buffer is the caller's to free with RtlFreeUnicodeString.
NTSTATUS NTAPI RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate) {
    size_t bytes = (size_t)source->Length * sizeof(WCHAR);
    if (allocate) {
        // Reached from 32767 characters on: 65534 bytes plus the terminator exceed the limit,
        // while 32766 characters need exactly 65534.
        if (bytes + sizeof(WCHAR) > UNICODE_STRING_MAX_BYTES) return STATUS_INVALID_PARAMETER_2;
        destination->Buffer = (PWSTR)winsim::detail::PoolAllocate(PagedPool, bytes + sizeof(WCHAR), kRtlStringTag,
                                                                  __builtin_return_address(0), false,
                                                                  "RtlAnsiStringToUnicodeString");
        if (!destination->Buffer) return STATUS_NO_MEMORY;
        destination->MaximumLength = (USHORT)(bytes + sizeof(WCHAR));
    } else if (bytes > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // The cast to unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
    for (size_t i = 0; i < source->Length; ++i) destination->Buffer[i] = (WCHAR)(unsigned char)source->Buffer[i];
    destination->Length = (USHORT)bytes;
    if (bytes + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[source->Length] = 0;
    return STATUS_SUCCESS;
}

WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR c) { return Upcase(c); }

NTSTATUS NTAPI RtlStringFromGUID(REFGUID guid, PUNICODE_STRING s) {
    std::u16string text = winsim::WcharFromWide(winsim::GuidString(guid));
    // 38 characters and the terminator make 78 bytes, so Length ends up as 76 and MaximumLength as
    // 78.
    size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    PWSTR buffer = (PWSTR)winsim::detail::PoolAllocate(PagedPool, bytes, kRtlStringTag, __builtin_return_address(0), false,
                                                       "RtlStringFromGUID");
    if (!buffer) return STATUS_NO_MEMORY;
    memcpy(buffer, text.c_str(), bytes);
    s->Buffer = buffer;
    s->Length = (USHORT)(text.size() * sizeof(WCHAR));
    s->MaximumLength = (USHORT)bytes;
    return STATUS_SUCCESS;
}

// Takes only the braced form that RtlStringFromGUID writes, with digits in either case. The fields
// are written after all checks, so a failure leaves *guid untouched.
NTSTATUS NTAPI RtlGUIDFromString(PCUNICODE_STRING s, GUID* guid) {
    std::string a = winsim::Utf8FromWide(winsim::WideFromUnicodeString(s));
    // sscanf stores a full unsigned for %x, so it cannot write straight into the narrower GUID
    // fields.
    unsigned d1, d2, d3, b[8];
    char close = 0;
    // Eleven numbers and the last character make 12 conversions. Reading the brace with %c is what
    // shows that it is there, since sscanf does not report a mismatch in literal text after the
    // last conversion.
    if (a.size() != 38 ||
        sscanf(a.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
               &b[6], &b[7], &close) != 12 ||
        close != '}')
        return STATUS_INVALID_PARAMETER;
    guid->Data1 = d1;
    guid->Data2 = (unsigned short)d2;
    guid->Data3 = (unsigned short)d3;
    for (int i = 0; i < 8; ++i) guid->Data4[i] = (unsigned char)b[i];
    return STATUS_SUCCESS;
}

// Sign-extends to 64 bits over the two halves: -5 gives LowPart 0xFFFFFFFB and HighPart -1.
LUID NTAPI RtlConvertLongToLuid(LONG value) {
    LUID l;
    l.LowPart = (ULONG)value;
    l.HighPart = value < 0 ? -1 : 0;
    return l;
}

// ---------------------------------------------------------------------------------------------
// Safe string functions

extern "C++" {

// text into dest of cch characters, truncated and terminated where it does not fit.
template <typename Char>
static NTSTATUS CopyOut(Char* dest, size_t cch, const std::basic_string<Char>& text) {
    // Strictly less, because the terminator needs a place: "abcd" fits from cch 5 on.
    if (text.size() < cch) {
        memcpy(dest, text.data(), text.size() * sizeof(Char));
        dest[text.size()] = 0;
        return STATUS_SUCCESS;
    }
    // Keeps the first cch - 1 characters: "abcd" with cch 4 leaves "abc". The subtraction would
    // wrap for cch 0, so every caller has to rule that out first.
    memcpy(dest, text.data(), (cch - 1) * sizeof(Char));
    dest[cch - 1] = 0;
    return STATUS_BUFFER_OVERFLOW;
}

// The checks and the copy the RtlStringCchVPrintf pair share; formatText formats in its width.
template <typename Char>
static NTSTATUS VPrintfInto(Char* dest, size_t cch, const Char* format, va_list args,
                            std::basic_string<Char> (*formatText)(const Char*, va_list)) {
    // With cch 0 not even a terminator may be written. A size above the limit still has room for
    // one, so dest is left as an empty string.
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH) {
        if (cch) *dest = 0;
        return STATUS_INVALID_PARAMETER;
    }
    if (!format) {
        *dest = 0;
        return STATUS_INVALID_PARAMETER;
    }
    return CopyOut(dest, cch, formatText(format, args));
}

} // extern "C++"

NTSTATUS NTAPI RtlStringCchVPrintfW(NTSTRSAFE_PWSTR dest, size_t cch, NTSTRSAFE_PCWSTR format, va_list args) {
    return VPrintfInto<WCHAR>(dest, cch, format, args, winsim::detail::FormatWide);
}

// Turns bytes into characters, dropping an odd byte. A cb of 1 becomes 0 characters and is
// refused.
NTSTATUS NTAPI RtlStringCbVPrintfW(NTSTRSAFE_PWSTR dest, size_t cb, NTSTRSAFE_PCWSTR format, va_list args) {
    return RtlStringCchVPrintfW(dest, cb / sizeof(WCHAR), format, args);
}

NTSTATUS __cdecl RtlStringCbPrintfW(NTSTRSAFE_PWSTR dest, size_t cb, NTSTRSAFE_PCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    NTSTATUS s = RtlStringCbVPrintfW(dest, cb, format, args);
    va_end(args);
    return s;
}

NTSTATUS __cdecl RtlStringCchPrintfW(NTSTRSAFE_PWSTR dest, size_t cch, NTSTRSAFE_PCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    NTSTATUS s = RtlStringCchVPrintfW(dest, cch, format, args);
    va_end(args);
    return s;
}

NTSTATUS NTAPI RtlStringCchVPrintfA(NTSTRSAFE_PSTR dest, size_t cch, NTSTRSAFE_PCSTR format, va_list args) {
    return VPrintfInto<CHAR>(dest, cch, format, args, winsim::detail::FormatNarrow);
}

// One character is one byte here, so the size passes through unchanged.
NTSTATUS NTAPI RtlStringCbVPrintfA(NTSTRSAFE_PSTR dest, size_t cb, NTSTRSAFE_PCSTR format, va_list args) {
    return RtlStringCchVPrintfA(dest, cb, format, args);
}

NTSTATUS __cdecl RtlStringCbPrintfA(NTSTRSAFE_PSTR dest, size_t cb, NTSTRSAFE_PCSTR format, ...) {
    va_list args;
    va_start(args, format);
    NTSTATUS s = RtlStringCbVPrintfA(dest, cb, format, args);
    va_end(args);
    return s;
}

NTSTATUS __cdecl RtlStringCchPrintfA(NTSTRSAFE_PSTR dest, size_t cch, NTSTRSAFE_PCSTR format, ...) {
    va_list args;
    va_start(args, format);
    NTSTATUS s = RtlStringCchVPrintfA(dest, cch, format, args);
    va_end(args);
    return s;
}

// Length of a terminated string of at most cchMax characters (the terminator not counted).
extern "C++" {
template <typename Char>
inline NTSTATUS StringCchLength(const Char* psz, size_t cchMax, size_t* length) {
    // length is optional, and on every failure it is set to 0 if given.
    if (!psz || cchMax == 0 || cchMax > NTSTRSAFE_MAX_CCH) {
        if (length) *length = 0;
        return STATUS_INVALID_PARAMETER;
    }
    size_t n = 0;
    while (n < cchMax && psz[n]) ++n;
    // No terminator within the limit is an error, not a length: "abc" fails with cchMax 3 and
    // gives 3 with cchMax 4.
    if (n == cchMax) {
        if (length) *length = 0;
        return STATUS_INVALID_PARAMETER;
    }
    if (length) *length = n;
    return STATUS_SUCCESS;
}
} // extern "C++"

NTSTATUS NTAPI RtlStringCchLengthW(NTSTRSAFE_PCWSTR psz, size_t cchMax, size_t* length) {
    return StringCchLength(psz, cchMax, length);
}

NTSTATUS NTAPI RtlStringCbLengthW(NTSTRSAFE_PCWSTR psz, size_t cbMax, size_t* length) {
    size_t cch = 0;
    NTSTATUS s = RtlStringCchLengthW(psz, cbMax / sizeof(WCHAR), &cch);
    // Converts the count back to bytes, terminator excluded: "abc" within 8 bytes gives 6.
    if (length) *length = NT_SUCCESS(s) ? cch * sizeof(WCHAR) : 0;
    return s;
}

NTSTATUS NTAPI RtlStringCchLengthA(NTSTRSAFE_PCSTR psz, size_t cchMax, size_t* length) {
    return StringCchLength(psz, cchMax, length);
}

NTSTATUS NTAPI RtlStringCbLengthA(NTSTRSAFE_PCSTR psz, size_t cbMax, size_t* length) {
    return RtlStringCchLengthA(psz, cbMax, length);
}

// Copies at most cchToCopy characters and always terminates. The source needs no terminator if it
// holds at least cchToCopy characters, because the scan stops there.
NTSTATUS NTAPI RtlStringCchCopyNW(NTSTRSAFE_PWSTR dest, size_t cch, NTSTRSAFE_PCWSTR src, size_t cchToCopy) {
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
    size_t n = 0;
    while (n < cchToCopy && src[n]) ++n;
    return CopyOut(dest, cch, std::u16string(src, n));
}

NTSTATUS NTAPI RtlStringCchCopyW(NTSTRSAFE_PWSTR dest, size_t cch, NTSTRSAFE_PCWSTR src) {
    // The count serves only as an upper bound on the scan; dest can never hold more than that.
    return RtlStringCchCopyNW(dest, cch, src, NTSTRSAFE_MAX_CCH);
}

NTSTATUS NTAPI RtlStringCbCopyW(NTSTRSAFE_PWSTR dest, size_t cb, NTSTRSAFE_PCWSTR src) {
    return RtlStringCchCopyW(dest, cb / sizeof(WCHAR), src);
}

NTSTATUS NTAPI RtlStringCbCopyNW(NTSTRSAFE_PWSTR dest, size_t cb, NTSTRSAFE_PCWSTR src, size_t cbToCopy) {
    // Both sizes are in bytes and are converted separately; the count excludes the terminator.
    return RtlStringCchCopyNW(dest, cb / sizeof(WCHAR), src, cbToCopy / sizeof(WCHAR));
}

NTSTATUS NTAPI RtlStringCchCopyA(NTSTRSAFE_PSTR dest, size_t cch, NTSTRSAFE_PCSTR src) {
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
    // Measures the whole source, which therefore must be terminated and not null, even if only
    // part of it fits.
    return CopyOut(dest, cch, std::string(src));
}

NTSTATUS NTAPI RtlStringCbCopyA(NTSTRSAFE_PSTR dest, size_t cb, NTSTRSAFE_PCSTR src) { return RtlStringCchCopyA(dest, cb, src); }

// Appends what fits after the existing text and terminates it. With "ab" in a buffer of 5, adding
// "cdef" has room for 3 including the terminator, so the result is "abcd" with
// STATUS_BUFFER_OVERFLOW.
NTSTATUS NTAPI RtlStringCchCatW(NTSTRSAFE_PWSTR dest, size_t cch, NTSTRSAFE_PCWSTR src) {
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
    size_t have = 0;
    while (have < cch && dest[have]) ++have;
    // Without a terminator inside the buffer there is no end to append to, so dest is left alone.
    if (have == cch) return STATUS_INVALID_PARAMETER;
    // The source is copied to a temporary first, so it may overlap dest.
    return CopyOut(dest + have, cch - have, std::u16string(src));
}

NTSTATUS NTAPI RtlStringCbCatW(NTSTRSAFE_PWSTR dest, size_t cb, NTSTRSAFE_PCWSTR src) {
    return RtlStringCchCatW(dest, cb / sizeof(WCHAR), src);
}

NTSTATUS NTAPI RtlStringCchCatA(NTSTRSAFE_PSTR dest, size_t cch, NTSTRSAFE_PCSTR src) {
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
    size_t have = 0;
    while (have < cch && dest[have]) ++have;
    if (have == cch) return STATUS_INVALID_PARAMETER;
    return CopyOut(dest + have, cch - have, std::string(src));
}

NTSTATUS NTAPI RtlStringCbCatA(NTSTRSAFE_PSTR dest, size_t cb, NTSTRSAFE_PCSTR src) { return RtlStringCchCatA(dest, cb, src); }

// Cuts the text to MaximumLength and reports that with STATUS_BUFFER_OVERFLOW. The result is
// counted only: no terminator is written, so readers must go by Length.
NTSTATUS NTAPI RtlUnicodeStringPrintf(PUNICODE_STRING destination, NTSTRSAFE_PCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = winsim::detail::FormatWide(format, args);
    va_end(args);
    size_t cap = destination->MaximumLength / sizeof(WCHAR);
    size_t n = text.size() < cap ? text.size() : cap;
    memcpy(destination->Buffer, text.data(), n * sizeof(WCHAR));
    destination->Length = (USHORT)(n * sizeof(WCHAR));
    return n < text.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Differs from RtlCopyUnicodeString in that it reports a cut source and never adds a terminator.
NTSTATUS NTAPI RtlUnicodeStringCopy(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    size_t n = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    memmove(destination->Buffer, source->Buffer, n);
    destination->Length = (USHORT)n;
    return n < source->Length ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Appends as much as fits: with Length 6 and MaximumLength 10, a source of 8 bytes adds 4 and
// returns STATUS_BUFFER_OVERFLOW.
NTSTATUS NTAPI RtlUnicodeStringCat(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    // room is unsigned, so the destination must arrive with Length no larger than MaximumLength.
    size_t room = destination->MaximumLength - destination->Length;
    size_t n = source->Length < room ? source->Length : room;
    memmove((PUCHAR)destination->Buffer + destination->Length, source->Buffer, n);
    destination->Length = (USHORT)(destination->Length + n);
    return n < source->Length ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

} // extern "C"
