// The status block's user mappings between the panel and the ASIO host: each process and handle
// owns its mapping; it goes at its owner's request, at the clean-up of its handle, at the end of
// the process or when the device releases its hardware.
#include "control_fixture.h"

namespace {

using namespace controltest;

class ControlMappingTest : public ControlTest {
protected:
    struct Client {
        j62sim::UserProcess process;
        HANDLE device = nullptr;
    };
    Client Open(const std::string& name) {
        Client c{j62sim::StartProcess(name), nullptr};
        c.process.Run([&] { c.device = OpenControl(); });
        EXPECT_NE(INVALID_HANDLE_VALUE, c.device);
        return c;
    }
    // Maps (1) or unmaps (0) through the panel's or the ASIO host's command; the fields after the call.
    static BOOL Map(const Client& c, ULONG flag, bool asio, PCTL_STATUS_BLOCK* address, ULONG64* handle,
                    DWORD* error = nullptr) {
        BOOL ok = FALSE;
        c.process.Run([&] {
            CTL_REQUEST request = Request(asio ? CTL_GROUP_ASIO : CTL_GROUP_PANEL,
                                          asio ? CTL_ASIO_MAP_STATUS_BLOCK : CTL_PANEL_MAP_STATUS_BLOCK);
            request.MapFlag = flag;
            request.StatusBlockAddress = (ULONG64)(ULONG_PTR)*address;
            request.MappingHandle = *handle;
            ok = Send(c.device, &request);
            if (error) *error = ok ? 0 : GetLastError();
            *address = (PCTL_STATUS_BLOCK)(ULONG_PTR)request.StatusBlockAddress;
            *handle = request.MappingHandle;
        });
        return ok;
    }
};

TEST_F(ControlMappingTest, PanelSeesTheLiveStatusBlock) {
    Client panel = Open("panel");
    PCTL_STATUS_BLOCK block = nullptr;
    ULONG64 handle = 0;
    ASSERT_TRUE(Map(panel, 1, false, &block, &handle));
    ASSERT_NE(nullptr, block);
    EXPECT_NE(0u, handle);
    EXPECT_EQ(0u, (ULONG_PTR)block % PAGE_SIZE);
    ULONG rate = 0, size = 0;
    panel.process.Run([&] {
        rate = block->SampleRate;
        size = block->BufferSize;
    });
    EXPECT_EQ(44100u, rate);
    EXPECT_EQ(256u, size);

    // A change through another process shows in the panel's mapping at once.
    Client other = Open("other");
    other.process.Run([&] {
        CTL_REQUEST request = Request(CTL_GROUP_PANEL, CTL_PANEL_SET_BUFFER_SIZE);
        request.BufferSize = 128;
        EXPECT_TRUE(Send(other.device, &request));
    });
    panel.process.Run([&] { size = block->BufferSize; });
    EXPECT_EQ(128u, size);
    ASSERT_EQ(1u, panel.process.Mappings().size());
    EXPECT_EQ(PAGE_SIZE, panel.process.Mappings()[0].Bytes);
}

TEST_F(ControlMappingTest, MappingTwiceLeavesOneMappingAndTheFirstIsGone) {
    Client panel = Open("panel");
    PCTL_STATUS_BLOCK first = nullptr, second = nullptr;
    ULONG64 h1 = 0, h2 = 0;
    ASSERT_TRUE(Map(panel, 1, false, &first, &h1));
    ASSERT_TRUE(Map(panel, 1, false, &second, &h2));
    EXPECT_EQ(1u, panel.process.Mappings().size());
    EXPECT_TRUE(panel.process.CanRead(second, sizeof(CTL_STATUS_BLOCK)));
    // A removed mapping keeps its range reserved: the second one lies elsewhere.
    EXPECT_NE(first, second);
    EXPECT_FALSE(panel.process.CanRead(first, 1));
}

TEST_F(ControlMappingTest, UnmapFromAnotherProcessLeavesTheMappingAndAnswersSuccess) {
    Client panel = Open("panel");
    Client intruder = Open("intruder");
    PCTL_STATUS_BLOCK block = nullptr;
    ULONG64 handle = 0;
    ASSERT_TRUE(Map(panel, 1, false, &block, &handle));
    PCTL_STATUS_BLOCK none = nullptr;
    ULONG64 noHandle = 0;
    EXPECT_TRUE(Map(intruder, 0, false, &none, &noHandle));
    EXPECT_TRUE(Map(intruder, 0, true, &none, &noHandle));
    EXPECT_TRUE(panel.process.CanRead(block, sizeof(CTL_STATUS_BLOCK)));
    // The owner's unmap removes it.
    EXPECT_TRUE(Map(panel, 0, false, &block, &handle));
    EXPECT_FALSE(panel.process.CanRead(block, 1));
}

TEST_F(ControlMappingTest, PanelAndHostHaveASlotEachOnTheSameBlock) {
    Client panel = Open("panel");
    Client host = Open("asio host");
    PCTL_STATUS_BLOCK p = nullptr, a = nullptr;
    ULONG64 hp = 0, ha = 0;
    ASSERT_TRUE(Map(panel, 1, false, &p, &hp));
    ASSERT_TRUE(Map(host, 1, true, &a, &ha));
    EXPECT_NE(hp, ha);
    panel.process.Run([&] { p->ResyncRequest = 5; });
    ULONG seen = 0;
    host.process.Run([&] { seen = a->ResyncRequest; });
    EXPECT_EQ(5u, seen);
    // The host's mapping is not the panel's memory.
    EXPECT_FALSE(panel.process.CanRead(a, 1));
}

TEST_F(ControlMappingTest, ClosingTheHandleOrEndingTheProcessRemovesItsMappings) {
    Client panel = Open("panel");
    Client host = Open("asio host");
    PCTL_STATUS_BLOCK p = nullptr, a = nullptr;
    ULONG64 hp = 0, ha = 0;
    ASSERT_TRUE(Map(panel, 1, false, &p, &hp));
    ASSERT_TRUE(Map(host, 1, true, &a, &ha));
    panel.process.Run([&] { EXPECT_TRUE(CloseHandle(panel.device)); });
    EXPECT_TRUE(panel.process.Mappings().empty());
    host.process.Exit(); // no verifier report: the driver's clean-up removed the mapping
    EXPECT_TRUE(host.process.Mappings().empty());
    // Both slots are free again.
    Client next = Open("next");
    PCTL_STATUS_BLOCK n = nullptr;
    ULONG64 hn = 0;
    EXPECT_TRUE(Map(next, 1, false, &n, &hn));
    EXPECT_TRUE(Map(next, 1, true, &n, &hn));
    EXPECT_EQ(2u, next.process.Mappings().size());
}

TEST_F(ControlMappingTest, ReleaseOfTheHardwareRemovesLiveMappingsInTheirOwners) {
    Client panel = Open("panel");
    Client host = Open("asio host");
    PCTL_STATUS_BLOCK p = nullptr, a = nullptr;
    ULONG64 hp = 0, ha = 0;
    ASSERT_TRUE(Map(panel, 1, false, &p, &hp));
    ASSERT_TRUE(Map(host, 1, true, &a, &ha));
    ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
    EXPECT_TRUE(panel.process.Mappings().empty());
    EXPECT_TRUE(host.process.Mappings().empty());
    EXPECT_FALSE(panel.process.CanRead(p, 1));
    // The stale unmap the panel sends afterwards changes nothing.
    DWORD error = 0;
    EXPECT_FALSE(Map(panel, 0, false, &p, &hp, &error));
    EXPECT_EQ((DWORD)ERROR_INVALID_FUNCTION, error);
    panel.process.Exit();
    host.process.Exit();
}

TEST_F(ControlMappingTest, AfterSurpriseRemovalTheClientsStillUnmapThenTheDeviceGoes) {
    Client panel = Open("panel");
    PCTL_STATUS_BLOCK p = nullptr;
    ULONG64 hp = 0;
    ASSERT_TRUE(Map(panel, 1, false, &p, &hp));
    PDEVICE_OBJECT pdo = machine().J62Pdo();
    machine().UnplugJ62();
    EXPECT_EQ(1u, panel.process.Mappings().size());
    EXPECT_FALSE(Map(panel, 1, false, &p, &hp)); // a new mapping is refused
    EXPECT_TRUE(Map(panel, 0, false, &p, &hp));
    EXPECT_TRUE(panel.process.Mappings().empty());
    panel.process.Run([&] { CloseHandle(panel.device); });
    EXPECT_TRUE(machine().WaitIdle());
    winsim::pnp::DeviceInfo info;
    EXPECT_FALSE(winsim::pnp::FindDevice(pdo, &info) && info.State != winsim::pnp::DeviceState::Removed);
}

TEST_F(ControlMappingTest, FailedMappingAnswersAnErrorAndLeavesTheFieldsAsSent) {
    Client panel = Open("panel");
    winsim::user::FailNextUserMappings(2);
    panel.process.Run([&] {
        DeviceList list;
        ASSERT_EQ(1, list.EnsureOpen());
        list.Select(0);
        PCTL_STATUS_BLOCK address = (PCTL_STATUS_BLOCK)(ULONG_PTR)0x1111000;
        ULONG64 mapping = 0x2222;
        EXPECT_FALSE(list.MapStatusBlock(1, &mapping, &address));
        EXPECT_EQ((DWORD)ERROR_NO_SYSTEM_RESOURCES, GetLastError());
        EXPECT_EQ((PCTL_STATUS_BLOCK)(ULONG_PTR)0x1111000, address);
        EXPECT_EQ(0x2222u, mapping);
        // The ASIO form writes the fields back whatever the answer: they come back as sent.
        EXPECT_FALSE(list.MapAsioStatusBlock(1, &mapping, &address));
        EXPECT_EQ((PCTL_STATUS_BLOCK)(ULONG_PTR)0x1111000, address);
        EXPECT_EQ(0x2222u, mapping);
        // The next one succeeds.
        EXPECT_TRUE(list.MapStatusBlock(1, &mapping, &address));
        EXPECT_EQ(44100u, address->SampleRate);
        list.CloseDevices();
    });
    EXPECT_TRUE(panel.process.Mappings().empty());
}

} // namespace
