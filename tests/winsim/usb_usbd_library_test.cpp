// The USB driver library routines over a hand-made configuration descriptor.
#include "usb_test_device.h"

namespace {

using usbtest::BuildTestConfiguration;
using usbtest::TestConfiguration;

// The result points into the vector's own buffer, so a field written through it changes the bytes
// under test. It stays valid until the vector reallocates.
PUSB_CONFIGURATION_DESCRIPTOR Config(std::vector<uint8_t>& bytes) {
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
}

// Turns a parser result into a position that can be compared with the offsets in the layout. Null
// becomes -1, which no real offset equals, so "not found" goes through the same comparison as a
// match.
ptrdiff_t OffsetOf(const std::vector<uint8_t>& bytes, const void* p) {
    return p == nullptr ? -1 : static_cast<const uint8_t*>(p) - bytes.data();
}

// One search and its answer. A criterion of -1 matches anything; any other value must equal the
// descriptor's field.
struct ParseCase {
    const char* name;
    LONG number, alternate, cls, subClass, protocol;
    // Pointers to members, because the offsets exist only once BuildTestConfiguration has laid out
    // the bytes: the table names a field and the loop reads its value with layout.*.
    size_t TestConfiguration::*start; // nullptr: from the configuration descriptor itself
    size_t TestConfiguration::*expected; // nullptr: not found
};

// The first match in byte order wins. Setting 1 of any interface gives interface 1 although
// interface 2 has one too; the same search started at interface2Alt0 gives interface2Alt1. Nothing
// before the start is looked at, so interface 0 is not found from interface1Alt0.
TEST(UsbdParseConfigurationDescriptorEx, FindsTheFirstInterfaceSettingMatchingEveryGivenCriterion) {
    TestConfiguration layout = BuildTestConfiguration();
    const ParseCase cases[] = {
        {"interface 0", 0, 0, -1, -1, -1, nullptr, &TestConfiguration::interface0},
        {"interface 1 setting 0", 1, 0, -1, -1, -1, nullptr, &TestConfiguration::interface1Alt0},
        {"interface 1 setting 1", 1, 1, -1, -1, -1, nullptr, &TestConfiguration::interface1Alt1},
        {"interface 2 setting 1", 2, 1, -1, -1, -1, nullptr, &TestConfiguration::interface2Alt1},
        {"first setting 1 of any interface", -1, 1, -1, -1, -1, nullptr, &TestConfiguration::interface1Alt1},
        {"by class only", -1, -1, 3, -1, -1, nullptr, &TestConfiguration::interface3},
        {"by class and subclass", -1, -1, 1, 2, -1, nullptr, &TestConfiguration::interface1Alt0},
        {"by protocol", 3, -1, -1, -1, 0, nullptr, &TestConfiguration::interface3},
        {"search resumes after a start position", -1, 1, -1, -1, -1, &TestConfiguration::interface2Alt0,
         &TestConfiguration::interface2Alt1},
        {"start position past the match", 0, 0, -1, -1, -1, &TestConfiguration::interface1Alt0, nullptr},
        {"no such setting", 1, 2, -1, -1, -1, nullptr, nullptr},
        {"no such interface", 4, 0, -1, -1, -1, nullptr, nullptr},
        {"class does not match", 0, 0, 3, -1, -1, nullptr, nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = layout.bytes;
        PVOID start = c.start == nullptr ? static_cast<PVOID>(bytes.data()) : bytes.data() + layout.*c.start;
        PUSB_INTERFACE_DESCRIPTOR found =
            USBD_ParseConfigurationDescriptorEx(Config(bytes), start, c.number, c.alternate, c.cls, c.subClass, c.protocol);
        EXPECT_EQ(OffsetOf(bytes, found), c.expected == nullptr ? -1 : static_cast<ptrdiff_t>(layout.*c.expected));
    }
}

TEST(UsbdParseConfigurationDescriptorEx, NeverReadsPastWTotalLengthOrAZeroLengthDescriptor) {
    TestConfiguration layout = BuildTestConfiguration();
    {
        SCOPED_TRACE("wTotalLength ends before interface 3");
        std::vector<uint8_t> bytes = layout.bytes;
        // Cuts the configuration four bytes into the descriptor of interface 3. The vector still
        // holds the rest, so a walk bounded by anything but wTotalLength would find the interface
        // and fail the test.
        Config(bytes)->wTotalLength = static_cast<USHORT>(layout.interface3 + 4);
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(Config(bytes), bytes.data(), 3, 0, -1, -1, -1), nullptr);
        EXPECT_NE(USBD_ParseConfigurationDescriptorEx(Config(bytes), bytes.data(), 2, 1, -1, -1, -1), nullptr);
    }
    {
        SCOPED_TRACE("a zero bLength before interface 2 ends the walk there");
        std::vector<uint8_t> bytes = layout.bytes;
        // A walk that steps by bLength would stand still on a zero, so it has to stop here.
        // Interface 2 lies behind this point and is lost; interface 1 setting 1 lies before it and
        // is still found.
        bytes[layout.interface2Alt0 - 7] = 0; // the class-specific endpoint descriptor of interface 1
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(Config(bytes), bytes.data(), 2, 0, -1, -1, -1), nullptr);
        EXPECT_NE(USBD_ParseConfigurationDescriptorEx(Config(bytes), bytes.data(), 1, 1, -1, -1, -1), nullptr);
    }
    {
        SCOPED_TRACE("a descriptor whose bLength runs past the end");
        // Keeps everything up to the end of the 9-byte descriptor of interface 0, and wTotalLength
        // is set to agree with that.
        std::vector<uint8_t> bytes(layout.bytes.begin(), layout.bytes.begin() + layout.interface0 + 9);
        Config(bytes)->wTotalLength = static_cast<USHORT>(bytes.size());
        // The descriptor now claims 200 bytes where 9 are left. Its number and setting match the
        // search, so null shows that the length is checked before a match is accepted.
        bytes[layout.interface0] = 200;
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(Config(bytes), bytes.data(), 0, 0, -1, -1, -1), nullptr);
    }
}

TEST(UsbdParseDescriptors, WalksDescriptorsOfOneTypeFromAStartPosition) {
    TestConfiguration layout = BuildTestConfiguration();
    std::vector<uint8_t> bytes = layout.bytes;
    std::vector<int> endpoints;
    PVOID start = bytes.data();
    // The search includes the descriptor at the start position, so start must move past each hit
    // by its bLength; otherwise the same endpoint would come back forever. Null ends the loop.
    while (PUSB_COMMON_DESCRIPTOR d =
               USBD_ParseDescriptors(bytes.data(), static_cast<ULONG>(bytes.size()), start, USB_ENDPOINT_DESCRIPTOR_TYPE)) {
        endpoints.push_back(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(d)->bEndpointAddress);
        start = reinterpret_cast<PUCHAR>(d) + d->bLength;
    }
    // Bit 7 of an endpoint address gives the direction: 0x01 is OUT endpoint 1, 0x81 is IN
    // endpoint 1 and 0x83 is IN endpoint 3.
    EXPECT_EQ(endpoints, (std::vector<int>{0x01, 0x81, 0x83}));
    // With the start one byte past the end, the bytes left come to -1, which as an unsigned number
    // would look like a huge buffer. The answer must be null.
    EXPECT_EQ(USBD_ParseDescriptors(bytes.data(), static_cast<ULONG>(bytes.size()), bytes.data() + bytes.size() + 1,
                                    USB_ENDPOINT_DESCRIPTOR_TYPE),
              nullptr);
}

TEST(UsbdGetInterfaceLength, CoversTheSettingWithItsEndpointAndClassDescriptors) {
    TestConfiguration layout = BuildTestConfiguration();
    std::vector<uint8_t> bytes = layout.bytes;
    auto at = [&](size_t offset) { return reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(bytes.data() + offset); };
    PUCHAR end = bytes.data() + bytes.size();
    // The length runs up to the next interface descriptor, so it takes in the endpoint and
    // class-specific descriptors between the two.
    EXPECT_EQ(USBD_GetInterfaceLength(at(layout.interface1Alt1), end), layout.interface2Alt0 - layout.interface1Alt1);
    // Setting 0 has no endpoints: the next interface descriptor follows at once, leaving the 9
    // bytes of the descriptor itself.
    EXPECT_EQ(USBD_GetInterfaceLength(at(layout.interface1Alt0), end), 9u);
    // No interface follows the last one, so the end pointer bounds it.
    EXPECT_EQ(USBD_GetInterfaceLength(at(layout.interface3), end), bytes.size() - layout.interface3);
}

// The request is allocated from the simulated pool, so these tests need a booted machine. The
// parsing tests above work on plain bytes and do without one.
class UsbdCreateConfigurationRequest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Boot(); }
    void TearDown() override { winsim::Shutdown(); }
};

TEST_F(UsbdCreateConfigurationRequest, BuildsOneRecordPerListedInterfaceWithRoomForItsPipes) {
    TestConfiguration layout = BuildTestConfiguration();
    std::vector<uint8_t> bytes = layout.bytes;
    PUSB_CONFIGURATION_DESCRIPTOR cd = Config(bytes);
    const LONG settings[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}};
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    for (const auto& s : settings)
        list.push_back({USBD_ParseConfigurationDescriptorEx(cd, cd, s[0], s[1], -1, -1, -1), nullptr});
    // An entry with a null descriptor ends the list; the call is given no count.
    list.push_back({nullptr, nullptr});

    PURB urb = USBD_CreateConfigurationRequestEx(cd, list.data());
    ASSERT_NE(urb, nullptr);
    // 40-byte request, 24 bytes per interface record and 24 per pipe: 4 interfaces, 3 pipes.
    EXPECT_EQ(urb->UrbHeader.Length, 40 + 4 * 24 + 3 * 24);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, cd);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);

    // Pipes per listed interface, in list order. Their sum is the 3 used in the length above.
    const ULONG pipes[] = {0, 1, 1, 1};
    auto* record = &urb->UrbSelectConfiguration.Interface;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The call also writes the address of each record back into its list entry.
        EXPECT_EQ(list[i].Interface, record);
        EXPECT_EQ(record->Length, 24 + 24 * pipes[i]);
        EXPECT_EQ(record->InterfaceNumber, settings[i][0]);
        EXPECT_EQ(record->AlternateSetting, settings[i][1]);
        EXPECT_EQ(record->NumberOfPipes, pipes[i]);
        EXPECT_EQ(record->InterfaceHandle, nullptr);
        for (ULONG p = 0; p < pipes[i]; ++p) {
            EXPECT_EQ((&record->Pipes[0])[p].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
            EXPECT_EQ((&record->Pipes[0])[p].PipeHandle, nullptr);
            EXPECT_EQ((&record->Pipes[0])[p].PipeFlags, 0u);
        }
        // Records differ in size, so the next one is found through Length, not by array indexing.
        // With lengths 24, 48, 48 and 48 they start at offsets 40, 64, 112 and 160, and the walk
        // ends at 208, the length of the whole request.
        record = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(record) + record->Length);
    }
    EXPECT_EQ(reinterpret_cast<PUCHAR>(record), reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length);
    // The caller owns the request and returns it to the pool.
    ExFreePool(urb);
}

TEST_F(UsbdCreateConfigurationRequest, AnswersNullWhenThePoolIsExhausted) {
    std::vector<uint8_t> bytes = BuildTestConfiguration().bytes;
    PUSB_CONFIGURATION_DESCRIPTOR cd = Config(bytes);
    USBD_INTERFACE_LIST_ENTRY list[] = {{USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 0, -1, -1, -1), nullptr},
                                        {nullptr, nullptr}};
    // Armed after the list is built, so that the allocation that fails is the one for the request.
    winsim::pool::FailNthAllocation(1);
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(cd, list), nullptr);
    EXPECT_EQ(list[0].Interface, nullptr);
    winsim::pool::ClearFailures();
}

} // namespace
