// The driver as an in-process COM server: creation by its class identifier through the
// registration the installer wrote, QueryInterface, the class factory and its exports, and the
// unloading of the DLL once nothing holds it.
#include "asio_fixture.h"

#include "user/user_mode.h"

namespace {

using j62test::AsioTest;

// Serves in three roles: a class nobody registered, an interface the driver does not answer, and a
// class its DLL refuses to make a factory for. It must stay different from CLSID_J62Asio and out
// of the registry, or the refusals below turn into successes.
const GUID kOtherDriver = {0x12345678, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// The comparison is exact and case-sensitive. A name in another case would simply not be found,
// and an EXPECT_FALSE on it would then pass without proving an unload, so callers pass
// "j62asio.dll" in lower case.
bool Loaded(j62sim::UserProcess& p, const std::string& name)
{
    for (const std::string& m : winsim::user::LoadedModules(p.Get()))
        if (m == name) return true;
    return false;
}

// The order is the test: the first creation runs before CoInitialize and fails for that reason
// alone, the second has COM but an unregistered class, and the third changes only the class.
TEST_F(AsioTest, CreationNeedsComAndTheRegisteredClass)
{
    j62sim::UserProcess host = j62sim::StartProcess("host");
    host.Run([&] {
        IASIO* driver = nullptr;
        EXPECT_EQ(CO_E_NOTINITIALIZED,
                  CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&driver));
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
                  CoCreateInstance(kOtherDriver, nullptr, CLSCTX_INPROC_SERVER, kOtherDriver, (void**)&driver));
        EXPECT_EQ(nullptr, driver);
        // The class identifier is passed twice, as the class and as the interface, because ASIO
        // drivers have no interface identifier of their own.
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&driver));
        ASSERT_NE(nullptr, driver);
        // A result of 0 shows that creation handed out exactly one reference. The release must
        // come before CoUninitialize, which may unload the DLL the object's code lives in.
        EXPECT_EQ(0u, driver->Release());
        CoUninitialize();
    });
    host.Exit();
}

// A host lists drivers under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO and creates one by the class
// identifier its entry names.
TEST_F(AsioTest, HostsFindTheDriverThroughItsAsioEntry)
{
    j62sim::UserProcess host = j62sim::StartProcess("host");
    host.Run([&] {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\QVD J62 ASIO", 0, KEY_READ, &key));
        char text[64] = {};
        // One byte less than the zeroed array, so the last byte stays 0 and the text is terminated
        // even if the stored value has no terminator. The same holds for the description.
        DWORD size = sizeof(text) - 1;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "CLSID", nullptr, nullptr, (LPBYTE)text, &size));
        char description[64] = {};
        // The size goes in as capacity and comes back as the byte count read, so it has to be set
        // again before the second query.
        size = sizeof(description) - 1;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Description", nullptr, nullptr, (LPBYTE)description, &size));
        EXPECT_STREQ("QVD J62 ASIO DRIVER", description);
        RegCloseKey(key);
        WCHAR wide[64] = {};
        // Copying character by character is enough because a class identifier's text is plain
        // ASCII. The text has at most 63 characters and the wide array is zeroed, so the result is
        // terminated.
        for (int i = 0; text[i]; i++) wide[i] = (WCHAR)text[i];
        CLSID clsid{};
        ASSERT_EQ(S_OK, CLSIDFromString(wide, &clsid));
        EXPECT_TRUE(IsEqualGUID(CLSID_J62Asio, clsid));
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        IASIO* driver = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, (void**)&driver));
        EXPECT_EQ(2, driver->getDriverVersion());
        driver->Release();
        CoUninitialize();
    });
    host.Exit();
}

TEST_F(AsioTest, QueryInterfaceAnswersTheDriverClassAndIUnknownOnly)
{
    j62sim::UserProcess host = j62sim::StartProcess("host");
    j62test::WithDriver(host, [&](IASIO* driver) {
        struct Case {
            const char* what;
            const IID* iid;
            HRESULT expected;
        };
        const Case cases[] = {
            {"the driver's class identifier", &CLSID_J62Asio, S_OK},
            {"IID_IUnknown", &IID_IUnknown, S_OK},
            {"IID_IClassFactory", &IID_IClassFactory, E_NOINTERFACE},
            {"another driver's class identifier", &kOtherDriver, E_NOINTERFACE},
        };
        for (const Case& c : cases) {
            // A non-null start value, so that the null check on a refused query proves the driver
            // cleared the pointer itself.
            void* p = (void*)0x1;
            EXPECT_EQ(c.expected, driver->QueryInterface(*c.iid, &p)) << c.what;
            if (c.expected == S_OK) {
                ASSERT_NE(nullptr, p) << c.what;
                // WithDriver holds the first reference and the query adds a second, so this
                // release must leave 1.
                EXPECT_EQ(1u, static_cast<IUnknown*>(p)->Release()) << c.what << ": the query added one reference";
            } else {
                EXPECT_EQ(nullptr, p) << c.what;
            }
        }
        EXPECT_EQ(E_POINTER, driver->QueryInterface(IID_IUnknown, nullptr));
        // The IUnknown and the IASIO side are one object.
        IUnknown* unknown = nullptr;
        ASSERT_EQ(S_OK, driver->QueryInterface(IID_IUnknown, (void**)&unknown));
        IASIO* again = nullptr;
        ASSERT_EQ(S_OK, unknown->QueryInterface(CLSID_J62Asio, (void**)&again));
        EXPECT_EQ(driver, again);
        again->Release();
        unknown->Release();
    });
    host.Exit();
}

TEST_F(AsioTest, TheClassFactoryAndTheDllExports)
{
    j62sim::UserProcess host = j62sim::StartProcess("host");
    host.Run([&] {
        // The DLL is loaded by path and its exports are called directly. COM is not initialized in
        // this process, so neither the registration nor COM's own library handling takes part.
        HMODULE dll = LoadLibraryA(j62sim::ImagePath("J62Asio").c_str());
        ASSERT_NE(nullptr, dll);
        auto getClassObject = (LPFNGETCLASSOBJECT)(void*)GetProcAddress(dll, "DllGetClassObject");
        auto canUnload = (LPFNCANUNLOADNOW)(void*)GetProcAddress(dll, "DllCanUnloadNow");
        ASSERT_NE(nullptr, getClassObject);
        ASSERT_NE(nullptr, canUnload);
        // The baseline: a freshly loaded DLL with no object and no lock may unload. The later
        // S_FALSE answers are measured against it.
        EXPECT_EQ(S_OK, canUnload());

        void* p = (void*)0x1;
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(kOtherDriver, IID_IClassFactory, &p));
        // The class is known here but the factory does not answer the driver's own interface; that
        // one belongs to the objects it creates.
        EXPECT_EQ(E_NOINTERFACE, getClassObject(CLSID_J62Asio, CLSID_J62Asio, &p));
        IClassFactory* factory = nullptr;
        ASSERT_EQ(S_OK, getClassObject(CLSID_J62Asio, IID_IUnknown, (void**)&factory));
        factory->Release();
        ASSERT_EQ(S_OK, getClassObject(CLSID_J62Asio, IID_IClassFactory, (void**)&factory));

        // Aggregation: only IUnknown may be asked for together with an outer object.
        struct Outer : IUnknown {
            // The outer object lives on the stack, so its Release only counts and deletes nothing.
            // The count starts at 1 for the test itself.
            LONG refs = 1;
            HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
            ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
            ULONG STDMETHODCALLTYPE Release() override { return --refs; }
        } outer;
        void* inner = (void*)0x1;
        EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, CLSID_J62Asio, &inner));
        EXPECT_EQ(nullptr, inner);
        // An aggregated creation returns the inner IUnknown, the one pointer that controls the
        // inner object's life; the IASIO pointer has to be fetched through it.
        ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, &inner));
        IUnknown* innerUnknown = static_cast<IUnknown*>(inner);
        IASIO* aggregated = nullptr;
        ASSERT_EQ(S_OK, innerUnknown->QueryInterface(CLSID_J62Asio, (void**)&aggregated));
        // The IASIO side counts on the controlling object.
        LONG before = outer.refs;
        // The count was taken after the query, so the difference of one comes from this AddRef
        // alone.
        aggregated->AddRef();
        EXPECT_EQ(before + 1, outer.refs);
        aggregated->Release();
        EXPECT_EQ(S_FALSE, canUnload()) << "an object lives";
        innerUnknown->Release(); // the reference of the query
        EXPECT_EQ(0u, innerUnknown->Release());
        // The factory is still held here, so holding it does not keep the DLL busy; the driver
        // object did.
        EXPECT_EQ(S_OK, canUnload());

        // No driver object is left at this point, so the S_FALSE that follows can come only from
        // the lock.
        EXPECT_EQ(S_OK, factory->LockServer(TRUE));
        EXPECT_EQ(S_FALSE, canUnload()) << "the server is locked";
        EXPECT_EQ(S_OK, factory->LockServer(FALSE));
        // The factory's code is in the DLL, so it has to be released before FreeLibrary.
        factory->Release();
        EXPECT_EQ(S_OK, canUnload());
        FreeLibrary(dll);
    });
    host.Exit();
}

TEST_F(AsioTest, CoFreeUnusedLibrariesUnloadsTheDriverOnceReleased)
{
    j62sim::UserProcess host = j62sim::StartProcess("host");
    host.Run([&] {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        IASIO* driver = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&driver));
        EXPECT_TRUE(Loaded(host, "j62asio.dll"));
        // The DLL holds the timer at 1 ms, and the object its own period.
        EXPECT_EQ(2, winsim::user::OutstandingTimerPeriods(host.Get()));
        CoFreeUnusedLibraries();
        EXPECT_TRUE(Loaded(host, "j62asio.dll")) << "the object still lives";
        driver->Release();
        CoFreeUnusedLibraries();
        EXPECT_FALSE(Loaded(host, "j62asio.dll"));
        // Going from 2 to 0 shows that both timer requests were taken back, the object's on its
        // release and the DLL's by the time it unloaded.
        EXPECT_EQ(0, winsim::user::OutstandingTimerPeriods(host.Get()));
        CoUninitialize();
    });
    // Checked before Exit, because the end of the process would close leftover handles and hide a
    // leak.
    EXPECT_EQ(0u, host.HandleCount());
    host.Exit();
}

// A driver object released without init opens no device and leaves no handle or key.
TEST_F(AsioTest, ReleasingAnObjectThatNeverOpenedTouchesNoDevice)
{
    j62sim::UserProcess host = j62sim::StartProcess("host");
    j62test::WithDriver(host, [&](IASIO* driver) {
        // ASIO gives the driver name a buffer of 32 bytes; the 19 characters expected here fit
        // with their terminator.
        char name[32] = {};
        driver->getDriverName(name);
        EXPECT_STREQ("QVD J62 ASIO DRIVER", name);
        EXPECT_EQ(0u, host.HandleCount());
    });
    // The counts are taken after the release but before Exit, so they show what the object itself
    // gave back.
    EXPECT_EQ(0u, host.HandleCount());
    EXPECT_EQ(0u, winsim::user::OpenRegistryKeys(host.Get()));
    EXPECT_TRUE(host.Mappings().empty());
    host.Exit();
}

} // namespace
