// SetupAPI over the PnP manager's device interfaces: the present interfaces of a class, their
// paths, and the size checks Windows x64 makes.
#include "kernel_test_support.h"
#include "user/user_mode.h"

#include <setupapi.h>

namespace {

// The kernel side registers interfaces under this GUID and the user side enumerates by it, so both
// must use the same one.
const GUID kClass = {0x1b2c3d4e, 0x5f60, 0x4718, {0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0}};

// Keeps the link names of the interfaces a test adds and frees them at the end, so that tests can
// go on using the strings AddInterface returns.
class UserSetupApiTest : public kerneltest::MachineTest {
protected:
    // Registers an interface of kClass on a new test PDO; enables it when asked.
    UNICODE_STRING AddInterface(const std::wstring& instance, bool enable) {
        PDEVICE_OBJECT pdo = kerneltest::PlugTestDevice(L"TEST\\SETUPAPI", instance);
        UNICODE_STRING link{};
        winsim::RunOnMachineThread([&] {
            EXPECT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(pdo, &kClass, nullptr, &link));
            // A registered interface starts out disabled. Without this step it has a link name but
            // is not listed as present.
            if (enable) {
                EXPECT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&link, TRUE));
            }
        });
        // The stored copy and the returned one share one Buffer, which the fixture owns. Callers
        // may read it until TearDown but must not free it.
        links_.push_back(link);
        return link;
    }
    void TearDown() override {
        // IoRegisterDeviceInterface allocated each Buffer, so each is released once, before the
        // base class's TearDown.
        winsim::RunOnMachineThread([&] {
            for (UNICODE_STRING& link : links_) RtlFreeUnicodeString(&link);
        });
        MachineTest::TearDown();
    }
    std::vector<UNICODE_STRING> links_;
};

// Walks the device information set by index and fetches each path in two calls, first for the size
// and then for the data. It uses the user-mode API, so it has to be called inside
// winsim::user::Run.
std::vector<std::u16string> PresentPaths() {
    std::vector<std::u16string> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(INVALID_HANDLE_VALUE, set);
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        // The set gives no count, so the loop ends on the first failure. The error check tells a
        // normal end of the list from any other failure.
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, i, &data)) {
            EXPECT_EQ((DWORD)ERROR_NO_MORE_ITEMS, GetLastError());
            break;
        }
        DWORD required = 0;
        // With no buffer the call must fail, but it sets required to the bytes needed for the
        // whole record, path included.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
        std::vector<BYTE> block(required);
        auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_W)block.data();
        // cbSize is the size of the fixed structure, not of the block; the block's size is passed
        // separately as required.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
        paths.push_back(detail->DevicePath);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

// Of three interfaces the second stays disabled, so two paths are expected. The first and third
// must keep the order in which they were added.
TEST_F(UserSetupApiTest, ListsThePresentInterfacesOfTheClassInOrderWithTheirPaths) {
    UNICODE_STRING first = AddInterface(L"1", true);
    AddInterface(L"2", false);
    UNICODE_STRING third = AddInterface(L"3", true);
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        std::vector<std::u16string> paths = PresentPaths();
        ASSERT_EQ(2u, paths.size());
        // "\??\X" in the kernel is "\\?\X" for CreateFile.
        EXPECT_EQ(u"\\\\?\\" + std::u16string(first.Buffer + 4, first.Length / 2 - 4), paths[0]);
        EXPECT_EQ(u"\\\\?\\" + std::u16string(third.Buffer + 4, third.Length / 2 - 4), paths[1]);
    });
}

TEST_F(UserSetupApiTest, ChecksTheSizesOfItsRecords) {
    AddInterface(L"1", true);
    winsim::user::Run(winsim::user::CreateProcess("app"), [&] {
        HDEVINFO set = SetupDiGetClassDevsW(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data{};
        // The structure takes 4 + 16 + 4 + 8 = 32 bytes on x64. 28 is its size with a 4-byte
        // Reserved field, as in a 32-bit build, and must be refused.
        data.cbSize = sizeof(data) - 4;
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &data));
        EXPECT_EQ((DWORD)ERROR_INVALID_USER_BUFFER, GetLastError());
        data.cbSize = 32;
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &data));
        BYTE block[512];
        auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_W)block;
        // 4 bytes of cbSize and one 2-byte character make 6, which x64 pads to 8.
        detail->cbSize = 6; // the size of the fixed part is 8 on x64
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof(block), nullptr, nullptr));
        EXPECT_EQ((DWORD)ERROR_INVALID_USER_BUFFER, GetLastError());
        detail->cbSize = 8;
        DWORD required = 0;
        // The size of the structure is right this time, but 10 bytes hold only cbSize and three
        // characters. The call still fills in required, which the next call passes as the buffer
        // size.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, 10, &required, nullptr));
        EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
        auto* detailA = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)block;
        // The ANSI structure is 4 + 1 = 5 bytes, padded to the same 8. The block is reused, so
        // cbSize is set again for this type.
        detailA->cbSize = 8;
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detailA, sizeof(block), nullptr, nullptr));
        EXPECT_EQ('\\', detailA->DevicePath[0]);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
        // Without a class GUID the flags must include DIGCF_ALLCLASSES, so no set is returned.
        EXPECT_EQ(INVALID_HANDLE_VALUE, SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE));
    });
}

// Neither open succeeds, so the error code tells the cases apart. ERROR_INVALID_FUNCTION shows
// that the path led to the driver, ERROR_FILE_NOT_FOUND that the name no longer resolves.
TEST_F(UserSetupApiTest, AnEnabledInterfaceOpensItsDeviceAndADisabledOneDoesNot) {
    UNICODE_STRING link = AddInterface(L"1", true);
    std::u16string path = u"\\\\?\\" + std::u16string(link.Buffer + 4, link.Length / 2 - 4);
    winsim::user::Process* app = winsim::user::CreateProcess("app");
    winsim::user::Run(app, [&] {
        // The test bus driver has no create routine: the request reaches it and is refused.
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ((DWORD)ERROR_INVALID_FUNCTION, GetLastError());
    });
    // The path was built beforehand, so the second open uses exactly the same string and only the
    // state of the interface has changed.
    winsim::RunOnMachineThread([&] { IoSetDeviceInterfaceState(&link, FALSE); });
    winsim::user::Run(app, [&] {
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    });
}

} // namespace
