// Formatting with the Windows rules: the safe string functions and the debug log.
#include <ntstrsafe.h>

#include "kernel_test_support.h"

namespace {

using FormatTest = kerneltest::MachineTest;

// Checks the safe string functions, counted strings and the debug log against fixed results.
// Format allocates one character more than it tells the formatter about and fills the buffer with
// 0x7777, so a write past the stated size shows up in that last element. The status comes back
// through a pointer, which lets a test compare text and status separately.
std::u16string Format(size_t cch, NTSTATUS* status, const WCHAR* format, ...) {
    std::vector<WCHAR> buffer(cch + 1, 0x7777);
    va_list args;
    va_start(args, format);
    *status = RtlStringCchVPrintfW(buffer.data(), cch, format, args);
    va_end(args);
    EXPECT_EQ(0x7777, buffer[cch]) << "nothing written past the buffer";
    return std::u16string(buffer.data());
}

TEST_F(FormatTest, ChildDeviceIdentitiesFormatAsWindowsDoes) {
    NTSTATUS s;
    EXPECT_EQ(u"QVD\\J62_01", Format(65, &s, u"%ws\\%ws_%02d", u"QVD", u"J62", 1));
    EXPECT_EQ(STATUS_SUCCESS, s);
    EXPECT_EQ(u"QVD\\J62_01", Format(65, &s, u"%ws%02d", u"QVD\\J62_", 1));
    EXPECT_EQ(u"0001", Format(65, &s, u"%04d", 1));
}

TEST_F(FormatTest, TruncationIsReportedAsOverflowWithATerminatedString) {
    NTSTATUS s;
    // Five characters hold four and the terminator, so "abcdefgh" is cut to "abcd".
    EXPECT_EQ(u"abcd", Format(5, &s, u"%s%s", u"abc", u"defgh"));
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, s);
    WCHAR one[1] = {0x7777};
    // With a size of 0 there is no room even for a terminator, so the call is refused instead of
    // truncating.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, RtlStringCchPrintfW(one, 0, u"x"));
}

TEST_F(FormatTest, DebugLogTakesKernelFormats) {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, u"Mixer");
    winsim::ClearDebugLog();
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "[ %s %ws %wZ %S ]%d %u %x %08X %I64d %lu %p\n", "a", u"b", &u, u"c", -5, 7u, 255, 0xABCu,
               (LONGLONG)-1234567890123LL, (ULONG)4000000000u, (void*)0x1234);
    // One call with two line ends makes two entries, three with the line above.
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "two\nlines\n");
    auto log = winsim::DebugLog();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("[ a b Mixer c ]-5 7 ff 00000ABC -1234567890123 4000000000 0000000000001234", log[0]);
    EXPECT_EQ("two", log[1]);
    EXPECT_EQ("lines", log[2]);
}

TEST_F(FormatTest, UnicodeStringsCompareAndCopyByCountedLength) {
    UNICODE_STRING a = RTL_CONSTANT_STRING(u"QVD\\J62");
    UNICODE_STRING b = RTL_CONSTANT_STRING(u"qvd\\j62");
    EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
    WCHAR buffer[4];
    // Length 0 and a maximum of 8 bytes: four characters fit and no terminator, hence the memcmp
    // below.
    UNICODE_STRING small{0, sizeof(buffer), buffer};
    RtlCopyUnicodeString(&small, &a);
    EXPECT_EQ(sizeof(buffer), small.Length) << "a copy stops at the destination's size";
    EXPECT_EQ(0, memcmp(buffer, u"QVD\\", sizeof(buffer)));
    UNICODE_STRING dup;
    ASSERT_EQ(STATUS_SUCCESS, RtlDuplicateUnicodeString(RTL_DUPLICATE_UNICODE_STRING_NULL_TERMINATE, &a, &dup));
    // Length counts bytes, so half of it is the index of the terminator.
    EXPECT_EQ(0, dup.Buffer[dup.Length / 2]);
    RtlFreeUnicodeString(&dup);
    EXPECT_EQ(nullptr, dup.Buffer);
}

} // namespace
