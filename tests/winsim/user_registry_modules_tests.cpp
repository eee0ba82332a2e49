// The registry API with a process's access rights, system DLLs with LoadLibrary and
// GetProcAddress (and an absent avrt.dll), winmm's timer on the machine clock and its period
// requests, and MMCSS tasks, as user processes see them.
#include "user_test_support.h"

#include <avrt.h>
#include <mmsystem.h>
#include <objbase.h>

namespace {

using namespace usertest;
using winsim::user::Process;

class UserRegistryModulesTest : public UserModeTest {};

// The loop runs the same lambda in two processes, and the outcomes that differ are picked by
// c.administrator. The standard user goes first, so its create of Software\Test\New is refused
// while that key does not exist yet. The administrator's run then creates the key, which the
// checks after the loop read.
TEST_F(UserRegistryModulesTest, AStandardUserMayOnlyReadTheMachineHive)
{
    winsim::registry::CreateKey(L"\\Registry\\Machine\\Software\\Test");
    DWORD seven = 7;
    winsim::registry::SetValue(L"\\Registry\\Machine\\Software\\Test", L"Seven", REG_DWORD, &seven, 4);
    struct Case {
        const char* who;
        bool administrator;
    };
    for (const Case& c : {Case{"standard user", false}, Case{"administrator", true}}) {
        winsim::user::ProcessOptions options;
        options.Administrator = c.administrator;
        Process* p = winsim::user::CreateProcess(c.who, options);
        winsim::user::Run(p, [&] {
            HKEY key = nullptr;
            // Asking for more rights than the user has fails the whole open; it is not cut down to
            // reading. That is why the key is opened a second time with KEY_READ.
            LONG all = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_ALL_ACCESS, &key);
            EXPECT_EQ(c.administrator ? ERROR_SUCCESS : ERROR_ACCESS_DENIED, all) << c.who;
            if (all == ERROR_SUCCESS) RegCloseKey(key);
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_READ, &key));
            DWORD value = 0, size = sizeof(value), type = 0;
            EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Seven", nullptr, &type, (LPBYTE)&value, &size));
            EXPECT_EQ(7u, value);
            EXPECT_EQ((DWORD)REG_DWORD, type);
            // The rights belong to the handle, not to the user: the administrator is refused here
            // too, because this key was opened with KEY_READ only.
            EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(key, "Seven", 0, REG_DWORD, (const BYTE*)&value, 4))
                << "a key opened for reading";
            BYTE small[2];
            size = sizeof(small);
            // size goes in as 2, the room in the buffer, and comes back as 4, the bytes a
            // REG_DWORD needs.
            EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Seven", nullptr, nullptr, small, &size));
            EXPECT_EQ(4u, size);
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Eight", nullptr, nullptr, small, &size));
            RegCloseKey(key);
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Absent", 0, KEY_READ, &key));
            LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\New", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
            EXPECT_EQ(c.administrator ? ERROR_SUCCESS : ERROR_ACCESS_DENIED, created) << c.who;
            if (created == ERROR_SUCCESS) {
                // The 4 bytes are three letters and the terminating zero. Stored as UTF-16 they
                // become 4 * 2 = 8 bytes, the size checked at the end of the test.
                EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Name", 0, REG_SZ, (const BYTE*)"abc", 4));
                RegCloseKey(key);
            }
            // The user's own hive is writable for everyone.
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                     nullptr, &key, nullptr));
            EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"V", 0, REG_DWORD, (const BYTE*)&value, 4));
            RegCloseKey(key);
            // The handle was closed one line earlier and nothing has been opened since, so its
            // value cannot have been given to another key.
            EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
        });
        // Each successful open or create above has its own RegCloseKey, so a count above 0 means a
        // handle leaked. It is read before Exit, so cleanup at the end of the process cannot hide
        // a leak.
        EXPECT_EQ(0u, winsim::user::OpenRegistryKeys(p));
        winsim::user::Exit(p);
    }
    winsim::registry::Value v;
    // Both processes have exited by now, so this also shows that the key outlives the process that
    // created it.
    ASSERT_TRUE(winsim::registry::GetValue(L"\\Registry\\Machine\\Software\\Test\\New", L"Name", &v));
    EXPECT_EQ(8u, v.Data.size()) << "an A string is stored in UTF-16";
}

// One process runs three lambdas in turn, and avrt.dll is taken away and put back between them.
// Modules belong to the process and not to one Run, so each lambda has to free what it loaded for
// the final check to find none.
TEST_F(UserRegistryModulesTest, SystemDllsAndAnAbsentAvrt)
{
    Process* p = winsim::user::CreateProcess("host");
    winsim::user::Run(p, [&] {
        HMODULE winmm = LoadLibraryA("winmm.dll");
        ASSERT_NE(nullptr, winmm);
        // The looked-up export has to be the very function this test is linked with, so calls
        // through the import and through the pointer reach the same code.
        EXPECT_EQ((void*)&timeGetTime, (void*)GetProcAddress(winmm, "timeGetTime"));
        EXPECT_EQ(nullptr, (void*)GetProcAddress(winmm, "AvSetMmThreadPriority")) << "not winmm's";
        EXPECT_EQ((DWORD)ERROR_PROC_NOT_FOUND, GetLastError());
        // The lookup ignores case and takes no reference. The single FreeLibrary that follows
        // therefore undoes the single LoadLibraryA, and the next lookup finds nothing.
        EXPECT_EQ(winmm, GetModuleHandleA("WINMM.DLL"));
        EXPECT_TRUE(FreeLibrary(winmm));
        EXPECT_EQ(nullptr, GetModuleHandleA("winmm.dll"));
        EXPECT_EQ(nullptr, LoadLibraryA("nosuch.dll"));
        // A missing DLL and a missing export leave different errors: ERROR_MOD_NOT_FOUND here,
        // ERROR_PROC_NOT_FOUND for the GetProcAddress above.
        EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
    });
    winsim::user::SetSystemDllPresent("avrt.dll", false);
    winsim::user::Run(p, [&] {
        EXPECT_EQ(nullptr, LoadLibraryA("avrt.dll"));
        EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
    });
    winsim::user::SetSystemDllPresent("avrt.dll", true);
    winsim::user::Run(p, [&] {
        HMODULE avrt = LoadLibraryA("avrt.dll");
        ASSERT_NE(nullptr, avrt);
        DWORD index = 0;
        // index is 0 on the first call, which asks for a new task index; the call writes the index
        // it chose back into it.
        HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &index);
        ASSERT_NE(nullptr, task);
        EXPECT_TRUE(AvSetMmThreadPriority(task, AVRT_PRIORITY_HIGH));
        std::string name;
        int priority = 0;
        // This reports on the calling thread, so it must run inside the lambda, and before the
        // task is reverted.
        EXPECT_TRUE(winsim::user::CurrentThreadMmcss(&name, &priority));
        EXPECT_EQ("Pro Audio", name);
        EXPECT_EQ(AVRT_PRIORITY_HIGH, priority);
        EXPECT_EQ(nullptr, AvSetMmThreadCharacteristicsA("No Such Task", &index));
        EXPECT_TRUE(AvRevertMmThreadCharacteristics(task));
        // After the revert the thread belongs to no task. The failed request for an unknown task
        // name above left nothing to undo.
        EXPECT_FALSE(winsim::user::CurrentThreadMmcss(nullptr, nullptr));
        FreeLibrary(avrt);
    });
    // winmm.dll was freed in the first run and avrt.dll in the last, and the loads that failed
    // added nothing.
    EXPECT_TRUE(winsim::user::LoadedModules(p).empty());
    winsim::user::Exit(p);
}

// Only requests that succeed are counted: two begins of 1 ms and one end leave 1 outstanding,
// while the refused begin of 0 and the refused end of 2 change nothing. Exit has to drop the
// remaining one.
TEST_F(UserRegistryModulesTest, TimerPeriodsAreCountedAndEndedWithTheProcess)
{
    Process* p = winsim::user::CreateProcess("host");
    winsim::user::Run(p, [&] {
        TIMECAPS caps{};
        ASSERT_EQ((MMRESULT)TIMERR_NOERROR, timeGetDevCaps(&caps, sizeof(caps)));
        EXPECT_EQ(1u, caps.wPeriodMin);
        // 0 lies below wPeriodMin, which was just seen to be 1, so the period is out of range.
        EXPECT_EQ((MMRESULT)TIMERR_NOCANDO, timeBeginPeriod(0));
        EXPECT_EQ((MMRESULT)TIMERR_NOERROR, timeBeginPeriod(1));
        EXPECT_EQ((MMRESULT)TIMERR_NOERROR, timeBeginPeriod(1));
        EXPECT_EQ((MMRESULT)TIMERR_NOCANDO, timeEndPeriod(2)) << "never begun";
        EXPECT_EQ((MMRESULT)TIMERR_NOERROR, timeEndPeriod(1));
        DWORD t0 = timeGetTime();
        Sleep(25);
        // Exact equality is possible only because both the sleep and timeGetTime follow the
        // simulated clock; on a real clock the sleep could run over 25 ms.
        EXPECT_EQ(t0 + 25, timeGetTime()) << "the machine clock";
    });
    EXPECT_EQ(1, winsim::user::OutstandingTimerPeriods(p));
    winsim::user::Exit(p);
    EXPECT_EQ(0, winsim::user::OutstandingTimerPeriods(p));
}

TEST_F(UserRegistryModulesTest, ComNeedsAnApartmentPerThread)
{
    Process* p = winsim::user::CreateProcess("host");
    winsim::user::Run(p, [&] {
        const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        void* object = nullptr;
        // The missing apartment is reported before the class is looked up: the same call after
        // CoInitializeEx gives REGDB_E_CLASSNOTREG instead.
        EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // CoInitialize asks for a single-threaded apartment, the kind the thread already has.
        // S_FALSE is still a success and needs its own CoUninitialize.
        EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
        WCHAR text[40];
        // The text is 38 characters, 36 for the GUID with its hyphens and 2 for the braces. The
        // result also counts the terminating zero, hence 39, which fits the 40 characters given.
        EXPECT_EQ(39, StringFromGUID2(IID_IClassFactory, text, 40));
        GUID back{};
        EXPECT_EQ(S_OK, CLSIDFromString(text, &back));
        EXPECT_TRUE(IsEqualGUID(IID_IClassFactory, back));
        // Two calls balance S_OK and S_FALSE. The attempt that returned RPC_E_CHANGED_MODE took no
        // reference and must not be balanced.
        CoUninitialize();
        CoUninitialize();
    });
    winsim::user::Exit(p);
}

} // namespace
