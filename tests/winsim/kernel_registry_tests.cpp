// Registry: values as raw bytes with their type, the answers of ZwQueryValueKey for each
// information class and buffer size, and a hive that outlives the machine.
#include <ntddk.h>

#include "kernel_test_support.h"
#include "param_names.h"

namespace {

using RegistryTest = kerneltest::MachineTest;

// Values are written through the kernel's Zw calls and read back either as the variable-length
// records of ZwQueryValueKey or through winsim::registry::GetValue, which looks the key up by its
// path. OpenTestKey creates kKey when it is missing, so a test needs no earlier one to have run.
// The parameterized QueryAnswers cases cover the buffer sizes, and the last two tests check that a
// hive can be carried to another boot and that a device's driver key can also be reached by path.
const std::wstring kKey = L"\\Registry\\Machine\\Software\\WinsimTest";

HANDLE OpenTestKey(ACCESS_MASK access) {
    // The local must live until ZwCreateKey returns: name only points at its characters, and oa
    // only points at name.
    std::u16string path = winsim::WcharFromWide(kKey);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path.c_str());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    EXPECT_EQ(STATUS_SUCCESS, ZwCreateKey(&key, access, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition));
    return key;
}

// The result points into s and copies nothing, so s must outlive it; the callers pass literals.
UNICODE_STRING Name(const char16_t* s) {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, s);
    return u;
}

TEST_F(RegistryTest, ABinaryValueComesBackByteForByteWithItsType) {
    HANDLE key = OpenTestKey(KEY_ALL_ACCESS);
    UCHAR blob[812];
    // The low byte of i * 7 wraps from i = 37 on (259 becomes 3), so the blob holds many byte
    // values, zeroes in the middle included.
    for (size_t i = 0; i < sizeof(blob); ++i) blob[i] = (UCHAR)(i * 7);
    UNICODE_STRING mixer = Name(u"Mixer");
    ASSERT_EQ(STATUS_SUCCESS, ZwSetValueKey(key, &mixer, 0, REG_BINARY, blob, sizeof(blob)));

    ULONG needed = 0;
    // The data starts at offset 12, right after three ULONGs; sizeof the structure would also
    // count its one-byte Data array and padding.
    std::vector<UCHAR> partial(FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(blob));
    ASSERT_EQ(STATUS_SUCCESS, ZwQueryValueKey(key, &mixer, KeyValuePartialInformation, partial.data(), (ULONG)partial.size(), &needed));
    auto* p = (PKEY_VALUE_PARTIAL_INFORMATION)partial.data();
    EXPECT_EQ(REG_BINARY, p->Type);
    EXPECT_EQ(sizeof(blob), p->DataLength);
    EXPECT_EQ(0, memcmp(p->Data, blob, sizeof(blob)));

    std::vector<UCHAR> full(512 + sizeof(blob));
    ASSERT_EQ(STATUS_SUCCESS, ZwQueryValueKey(key, &mixer, KeyValueFullInformation, full.data(), (ULONG)full.size(), &needed));
    auto* f = (PKEY_VALUE_FULL_INFORMATION)full.data();
    EXPECT_EQ(REG_BINARY, f->Type);
    // Name lengths are in bytes without a terminator: 5 characters of 2 bytes.
    EXPECT_EQ(10u, f->NameLength);
    EXPECT_EQ(0, memcmp(f->Name, u"Mixer", 10));
    EXPECT_EQ(sizeof(blob), f->DataLength);
    EXPECT_EQ(needed, f->DataOffset + f->DataLength);
    EXPECT_EQ(0, memcmp(full.data() + f->DataOffset, blob, sizeof(blob)));

    winsim::registry::Value v;
    ASSERT_TRUE(winsim::registry::GetValue(kKey, L"MIXER", &v)) << "value names are case-insensitive";
    EXPECT_EQ(REG_BINARY, v.Type);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + sizeof(blob)), v.Data);
    ZwClose(key);
}

struct SizeCase {
    KEY_VALUE_INFORMATION_CLASS cls;
    ULONG length;
    NTSTATUS expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << "class " << (int)c.cls << " length " << c.length; }

class QueryAnswers : public RegistryTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(QueryAnswers, BufferSizeDecidesBetweenTooSmallOverflowAndSuccess) {
    HANDLE key = OpenTestKey(KEY_ALL_ACCESS);
    ULONG value = 0x12345678;
    UNICODE_STRING name = Name(u"Rate");
    ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof(value));
    // The extra byte is a guard behind the length passed to the call, and keeps the vector from
    // being empty when that length is 0.
    std::vector<UCHAR> buffer(GetParam().length + 1, 0xEE);
    ULONG needed = 0;
    EXPECT_EQ(GetParam().expected, ZwQueryValueKey(key, &name, GetParam().cls, buffer.data(), GetParam().length, &needed));
    // Partial: 12 bytes of fixed fields plus the DWORD, 16. Full: 20 bytes plus the name "Rate" (8
    // bytes) is 28, already a multiple of 4, plus the DWORD, 32.
    ULONG full = GetParam().cls == KeyValuePartialInformation ? 12 + 4 : (ULONG)ALIGN_UP_BY(20 + 8, 4) + 4;
    EXPECT_EQ(full, needed) << "ResultLength always tells the whole size";
    if (GetParam().expected == STATUS_BUFFER_OVERFLOW) {
        // Type is the second ULONG in both record layouts, so one index serves both classes.
        EXPECT_EQ(REG_DWORD, ((PULONG)buffer.data())[1]) << "the fixed part is filled";
    }
    EXPECT_EQ(0xEE, buffer[GetParam().length]) << "nothing is written past the buffer";
    ZwClose(key);
}

// The lengths sit on both sides of each limit: below the fixed part (11, 19) too small, from there
// to one byte short of the whole (12 to 15, 20 to 31) overflow, then success at 16 and 32.
INSTANTIATE_TEST_SUITE_P(Sizes, QueryAnswers,
                         testing::Values(SizeCase{KeyValuePartialInformation, 0, STATUS_BUFFER_TOO_SMALL},
                                         SizeCase{KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL},
                                         SizeCase{KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW},
                                         SizeCase{KeyValuePartialInformation, 15, STATUS_BUFFER_OVERFLOW},
                                         SizeCase{KeyValuePartialInformation, 16, STATUS_SUCCESS},
                                         SizeCase{KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL},
                                         SizeCase{KeyValueFullInformation, 20, STATUS_BUFFER_OVERFLOW},
                                         SizeCase{KeyValueFullInformation, 31, STATUS_BUFFER_OVERFLOW},
                                         SizeCase{KeyValueFullInformation, 32, STATUS_SUCCESS}), j62test::ReadableName());

TEST_F(RegistryTest, MissingValuesAndMissingRightsAreReported) {
    HANDLE key = OpenTestKey(KEY_READ);
    UNICODE_STRING name = Name(u"Absent");
    ULONG needed = 0;
    UCHAR buffer[64];
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &needed));
    ULONG v = 1;
    EXPECT_EQ(STATUS_ACCESS_DENIED, ZwSetValueKey(key, &name, 0, REG_DWORD, &v, sizeof(v))) << "the key was opened for reading";
    ZwClose(key);
}

TEST_F(RegistryTest, TheHiveSurvivesAReboot) {
    HANDLE key = OpenTestKey(KEY_ALL_ACCESS);
    UNICODE_STRING name = Name(u"Kept");
    ULONG v = 77;
    ZwSetValueKey(key, &name, 0, REG_DWORD, &v, sizeof(v));
    ZwClose(key);
    // The hive has to be fetched while the first machine runs, then handed to the next Boot, so
    // that the second machine starts with the values of the first.
    auto hive = winsim::registry::CurrentHive();
    winsim::Shutdown();
    winsim::BootOptions options;
    options.Hive = hive;
    winsim::Boot(options);
    winsim::registry::Value value;
    ASSERT_TRUE(winsim::registry::GetValue(kKey, L"Kept", &value));
    EXPECT_EQ(REG_DWORD, value.Type);
    EXPECT_EQ(77u, *(const ULONG*)value.Data.data());
}

TEST_F(RegistryTest, TheDriverKeyOfADeviceOpensWhereTheMachineSideFindsIt) {
    kerneltest::InstallTestDriver({L"TESTBUS\\DEV"});
    PDEVICE_OBJECT pdo = kerneltest::PlugTestDevice(L"TESTBUS\\DEV");
    HANDLE key;
    ASSERT_EQ(STATUS_SUCCESS, IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key));
    UNICODE_STRING name = Name(u"Mixer");
    UCHAR data[3] = {1, 2, 3};
    ZwSetValueKey(key, &name, 0, REG_BINARY, data, sizeof(data));
    ZwClose(key);
    // The value was written through the device's handle and is read below by path, so both must
    // lead to the same key.
    std::wstring path = winsim::pnp::DriverKeyPath(pdo);
    EXPECT_NE(std::wstring::npos, path.find(L"\\Control\\Class\\{4D36E97D-E325-11CE-BFC1-08002BE10318}\\0000"));
    winsim::registry::Value v;
    ASSERT_TRUE(winsim::registry::GetValue(path, L"Mixer", &v));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), v.Data);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, IoOpenDeviceRegistryKey(winsim::pnp::TopOfStack(pdo), PLUGPLAY_REGKEY_DRIVER,
                                                                     KEY_READ, &key))
        << "only the PDO has device keys";
}

} // namespace
