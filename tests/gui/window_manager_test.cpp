// The window manager core as a program meets it: classes, creation and its refusal, the
// destruction order, owner threads, extra bytes.
#include "gui_fixture.h"

using namespace guitest;

namespace {

// Exercises window classes, creation, destruction, per-window storage and the conversion between
// ANSI and wide text. Windows of the recording class write the messages they get to Log() under
// their title, so the tests read the order of events from there and clear the log before the step
// they measure. Failures are checked through the return value first and GetLastError straight
// after, before another call can replace the code.
class WindowManagerTest : public GuiTest {};

// The title doubles as the tag in the log and, for "refuse" and "refuse-nc", picks the refusal.
// The id goes through the menu argument, which is a control ID for a WS_CHILD window but a menu
// handle for others, so windows without WS_CHILD leave it at 0.
HWND Make(const char16_t* tag, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, UINT_PTR id = 0) {
    return CreateWindowExW(0, u"Rec", tag, style, 10, 20, 200, 100, parent, (HMENU)id, Instance(), nullptr);
}

// For a class registered with RegisterClassA the text in lParam is a char string, which is why the
// cast holds and why the message must go on to DefWindowProcA and not to the wide variant.
LRESULT CALLBACK AnsiProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SETTEXT) Log().push_back(std::string("A:") + (const char*)lParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

TEST_F(WindowManagerTest, ClassesAreFoundByInstanceUnlessGlobalAndRefuseDuplicates) {
    RunApp([] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = Instance();
        wc.lpszClassName = u"Local";
        ASSERT_NE(0, RegisterClassW(&wc));
        EXPECT_EQ(0, RegisterClassW(&wc));
        EXPECT_EQ((DWORD)ERROR_CLASS_ALREADY_EXISTS, GetLastError());
        HINSTANCE other = (HINSTANCE)0x7000000;
        // The name differs in case as well, but the creation with "LOCAL" below succeeds, so the
        // instance is what makes this one fail.
        EXPECT_EQ(nullptr, CreateWindowExW(0, u"local", u"", 0, 0, 0, 1, 1, nullptr, nullptr, other, nullptr))
            << "a local class belongs to its instance";
        EXPECT_EQ((DWORD)ERROR_CANNOT_FIND_WND_CLASS, GetLastError());
        HWND w = CreateWindowExW(0, u"LOCAL", u"", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr);
        EXPECT_NE(nullptr, w) << "class names match without regard to case";

        wc.style = CS_GLOBALCLASS;
        wc.lpszClassName = u"Global";
        // With 16 extra bytes an 8-byte value may start at offset 8 at the latest: 8 + 8 = 16
        // fits, 9 + 8 = 17 does not.
        wc.cbClsExtra = 16;
        ASSERT_NE(0, RegisterClassW(&wc));
        HWND g = CreateWindowExW(0, u"Global", u"", 0, 0, 0, 1, 1, nullptr, nullptr, other, nullptr);
        ASSERT_NE(nullptr, g) << "a global class serves every instance of the process";
        EXPECT_EQ(16u, GetClassLongPtrW(g, GCL_CBCLSEXTRA));
        SetClassLongPtrW(g, 8, 0x1234);
        EXPECT_EQ(0x1234u, GetClassLongPtrW(g, 8));
        EXPECT_EQ(0u, GetClassLongPtrW(g, 9)) << "an index past the extra bytes";
        EXPECT_EQ((DWORD)ERROR_INVALID_INDEX, GetLastError());

        EXPECT_FALSE(UnregisterClassW(u"Global", nullptr)) << "a class with windows stays";
        EXPECT_EQ((DWORD)ERROR_CLASS_HAS_WINDOWS, GetLastError());
        DestroyWindow(g);
        EXPECT_TRUE(UnregisterClassW(u"Global", nullptr));
        DestroyWindow(w);
        EXPECT_TRUE(UnregisterClassW(u"Local", Instance()));
        EXPECT_FALSE(UnregisterClassW(u"Local", Instance()));
    });
}

TEST_F(WindowManagerTest, WindowExtraBytesAndUserDataBelongToEachWindow) {
    RunApp([] {
        RegisterRecordingClass(0, 12);
        HWND a = Make(u"a"), b = Make(u"b");
        EXPECT_EQ(0, GetWindowLongPtrW(a, GWLP_USERDATA));
        // The value needs more than 32 bits, so a cut to 32 would show when it is read back.
        SetWindowLongPtrW(a, GWLP_USERDATA, (LONG_PTR)0x123456789ABCLL);
        // A 4-byte value at offset 8 ends exactly at the 12 bytes reserved by the class.
        SetWindowLongW(a, 8, 77);
        EXPECT_EQ((LONG_PTR)0x123456789ABCLL, GetWindowLongPtrW(a, GWLP_USERDATA));
        EXPECT_EQ(0, GetWindowLongPtrW(b, GWLP_USERDATA));
        EXPECT_EQ(77, GetWindowLongW(a, 8));
        EXPECT_EQ(0, GetWindowLongW(b, 8));
        // Zero is also a valid stored value, so the error code is what tells a failure; it is
        // cleared first to rule out an older one.
        SetLastError(0);
        EXPECT_EQ(0, GetWindowLongPtrW(a, 8)) << "8 bytes from offset 8 of 12";
        EXPECT_EQ((DWORD)ERROR_INVALID_INDEX, GetLastError());
        HWND child = Make(u"c", WS_CHILD, a, 42);
        EXPECT_EQ(42, GetDlgCtrlID(child));
        EXPECT_EQ(child, GetDlgItem(a, 42));
        EXPECT_EQ(a, GetParent(child));
        HWND popup = Make(u"p", WS_POPUP, child);
        EXPECT_EQ(a, GetParent(popup)) << "a popup's owner is the top-level window of the parent given";
        EXPECT_EQ(a, GetWindow(popup, GW_OWNER));
        HWND overlapped = Make(u"o", WS_OVERLAPPED, a);
        EXPECT_EQ(nullptr, GetParent(overlapped)) << "GetParent gives no owner of an overlapped window";
        EXPECT_EQ(nullptr, Make(u"x", WS_CHILD, nullptr));
        // Destroying a takes its child and the windows it owns along.
        DestroyWindow(a);
    });
}

TEST_F(WindowManagerTest, CreationSendsNcCreateThenCreateAndEitherRefusalDestroysTheWindow) {
    RunApp([] {
        RegisterRecordingClass();
        HWND w = Make(u"w");
        ASSERT_NE(nullptr, w);
        std::vector<std::string> expected = {"w:NCCREATE", "w:CREATE"};
        std::vector<std::string> got;
        // Creation sends other messages too, so the log is reduced to the two whose order matters.
        for (auto& l : Log())
            if (l == "w:NCCREATE" || l == "w:CREATE") got.push_back(l);
        EXPECT_EQ(expected, got);
        WCHAR text[16];
        EXPECT_EQ(1, GetWindowTextW(w, text, 16));
        EXPECT_EQ(std::u16string(u"w"), text) << "DefWindowProc's WM_NCCREATE keeps the window text";

        Log().clear();
        // Refusing in WM_CREATE comes after WM_NCCREATE succeeded, so the window gets the full
        // WM_DESTROY and WM_NCDESTROY. A refusal in WM_NCCREATE, tested next, leads to
        // WM_NCDESTROY alone.
        EXPECT_EQ(nullptr, Make(u"refuse"));
        EXPECT_EQ((std::vector<std::string>{"refuse:NCCREATE", "refuse:CREATE", "refuse:DESTROY", "refuse:NCDESTROY"}),
                  Log());
        Log().clear();
        EXPECT_EQ(nullptr, Make(u"refuse-nc"));
        EXPECT_EQ((std::vector<std::string>{"refuse-nc:NCCREATE", "refuse-nc:NCDESTROY"}), Log());
        EXPECT_EQ(1u, winsim::gui::WindowCount("app")) << "nothing is left of the refused windows";
        DestroyWindow(w);
    });
}

TEST_F(WindowManagerTest, DestroyGoesToOwnedWindowsFirstThenParentBeforeChildren) {
    RunApp([] {
        RegisterRecordingClass();
        HWND top = Make(u"top");
        HWND child = Make(u"child", WS_CHILD | WS_VISIBLE, top, 1);
        Make(u"grandchild", WS_CHILD, child, 2);
        Make(u"owned", WS_POPUP, top);
        Log().clear();
        // An owned window is destroyed completely first. WM_DESTROY then runs from parent to
        // child, so a parent can still reach its children in its handler, and WM_NCDESTROY runs
        // back from the innermost child to the top.
        ASSERT_TRUE(DestroyWindow(top));
        std::vector<std::string> order;
        for (auto& l : Log())
            if (l.find(":DESTROY") != std::string::npos || l.find(":NCDESTROY") != std::string::npos) order.push_back(l);
        EXPECT_EQ((std::vector<std::string>{"owned:DESTROY", "owned:NCDESTROY", "top:DESTROY", "child:DESTROY",
                                            "grandchild:DESTROY", "grandchild:NCDESTROY", "child:NCDESTROY",
                                            "top:NCDESTROY"}),
                  order);
        EXPECT_FALSE(IsWindow(top));
        EXPECT_FALSE(IsWindow(child));
        EXPECT_EQ(0u, winsim::gui::WindowCount("app"));
    });
}

TEST_F(WindowManagerTest, OnlyTheCreatingThreadDestroysAWindow) {
    // Kept outside both lambdas: the window outlives the first RunApp, and the second one tries to
    // destroy it from another thread.
    HWND w = nullptr;
    RunApp([&] {
        RegisterRecordingClass();
        w = Make(u"w");
    });
    RunApp([&] {
        EXPECT_TRUE(IsWindow(w));
        EXPECT_FALSE(DestroyWindow(w));
        EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
        EXPECT_TRUE(IsWindow(w));
    });
}

TEST_F(WindowManagerTest, AnsiProceduresGetAnsiTextFromWideCallers) {
    RunApp([] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = AnsiProc;
        wc.hInstance = Instance();
        wc.lpszClassName = "AnsiClass";
        ASSERT_NE(0, RegisterClassA(&wc));
        HWND w = CreateWindowExA(0, "AnsiClass", "made", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, Instance(), nullptr);
        ASSERT_NE(nullptr, w);
        SetWindowTextW(w, u"wide caller");
        // A single entry: the title "made" given at creation did not come as WM_SETTEXT.
        EXPECT_EQ((std::vector<std::string>{"A:wide caller"}), Log());
        WCHAR wide[32];
        EXPECT_EQ(11, GetWindowTextW(w, wide, 32));
        EXPECT_EQ(std::u16string(u"wide caller"), wide);
        char narrow[6];
        // Six bytes hold five characters and the terminator, so the space after "wide" is the last
        // one kept.
        EXPECT_EQ(5, GetWindowTextA(w, narrow, 6)) << "cut to the buffer";
        EXPECT_STREQ("wide ", narrow);
        EXPECT_EQ(w, FindWindowW(u"ansiclass", u"wide caller"));
        // A null title matches any window of the class; the next search fails because "made" was
        // replaced by "wide caller".
        EXPECT_EQ(w, FindWindowA("AnsiClass", nullptr));
        EXPECT_EQ(nullptr, FindWindowA("AnsiClass", "made"));
        DestroyWindow(w);
    });
}
