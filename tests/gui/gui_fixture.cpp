/*
 * Gives each test a booted machine with one process, and a window procedure that turns messages
 * into text lines a test can compare. RecordingProc takes a window's tag from its creation text,
 * keeps it in a map by handle and appends "tag:NAME" to one shared log, which LinesOf and
 * LinesOfPrefix filter. SetUp empties log and tags, so nothing carries over from the test before.
 * RegisterRecordingClass has to run before a window of class "Rec" is created.
 */
#include "gui_fixture.h"

namespace guitest {
namespace {

// A tag is fixed at WM_NCCREATE, so a later change of the window's text does not rename its log
// lines.
std::map<HWND, std::string>& Tags() {
    static std::map<HWND, std::string> m;
    return m;
}

} // namespace

void GuiTest::SetUp() {
    kerneltest::MachineTest::SetUp();
    Log().clear();
    Tags().clear();
    app = winsim::user::CreateProcess("app");
}

void GuiTest::TearDown() {
    winsim::user::Exit(app);
    kerneltest::MachineTest::TearDown();
}

void GuiTest::RunApp(const std::function<void()>& fn, uint64_t maxFrames) { winsim::user::Run(app, fn, maxFrames); }

std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

// An empty name keeps a message out of the log, so a test can see a message once it has a case
// here.
std::string MessageName(UINT msg) {
    switch (msg) {
    case WM_NCCREATE: return "NCCREATE";
    case WM_CREATE: return "CREATE";
    case WM_DESTROY: return "DESTROY";
    case WM_NCDESTROY: return "NCDESTROY";
    case WM_PAINT: return "PAINT";
    case WM_TIMER: return "TIMER";
    case WM_USER: return "USER";
    case WM_SETTEXT: return "SETTEXT";
    case WM_DEVICECHANGE: return "DEVICECHANGE";
    case WM_SHOWWINDOW: return "SHOWWINDOW";
    case WM_ACTIVATE: return "ACTIVATE";
    case WM_SETFOCUS: return "SETFOCUS";
    case WM_KILLFOCUS: return "KILLFOCUS";
    case WM_PARENTNOTIFY: return "PARENTNOTIFY";
    case WM_COMMAND: return "COMMAND";
    case WM_CLOSE: return "CLOSE";
    case WM_MOUSEMOVE: return "MOUSEMOVE";
    case WM_LBUTTONDOWN: return "LBUTTONDOWN";
    case WM_LBUTTONUP: return "LBUTTONUP";
    case WM_LBUTTONDBLCLK: return "LBUTTONDBLCLK";
    case WM_RBUTTONDOWN: return "RBUTTONDOWN";
    case WM_NCLBUTTONDOWN: return "NCLBUTTONDOWN";
    case WM_SETCURSOR: return "SETCURSOR";
    case WM_MOUSEACTIVATE: return "MOUSEACTIVATE";
    case WM_MOUSEWHEEL: return "MOUSEWHEEL";
    case WM_KEYDOWN: return "KEYDOWN";
    case WM_KEYUP: return "KEYUP";
    case WM_CHAR: return "CHAR";
    case WM_CAPTURECHANGED: return "CAPTURECHANGED";
    }
    return "";
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        const CREATESTRUCTW* cs = (const CREATESTRUCTW*)lParam;
        std::string tag;
        // Each UTF-16 unit is cut to one char, so tags are meant to be ASCII; a null name gives an
        // empty tag.
        for (const WCHAR* p = cs->lpszName; p && *p; ++p) tag.push_back((char)*p);
        Tags()[hwnd] = tag;
    }
    std::string name = MessageName(msg);
    if (!name.empty()) Log().push_back(Tags()[hwnd] + ":" + name);
    // Both refusals make CreateWindowExW return null; they come after the logging, so the refused
    // message still appears.
    if (msg == WM_NCCREATE && Tags()[hwnd] == "refuse-nc") return FALSE;
    if (msg == WM_CREATE && Tags()[hwnd] == "refuse") return -1;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

void RegisterRecordingClass(UINT style, int wndExtra) {
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = wndExtra;
    wc.hInstance = Instance();
    wc.lpszClassName = u"Rec";
    ASSERT_NE(0, RegisterClassW(&wc));
}

// The colon must stand right before the name: "LBUTTONDOWN" finds "top:LBUTTONDOWN" but not
// "top:NCLBUTTONDOWN".
std::vector<std::string> LinesOf(const std::string& msg) {
    std::vector<std::string> out;
    for (const std::string& l : Log())
        if (l.size() > msg.size() && l.compare(l.size() - msg.size(), msg.size(), msg) == 0 &&
            l[l.size() - msg.size() - 1] == ':')
            out.push_back(l);
    return out;
}

std::vector<std::string> LinesOfPrefix(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : Log())
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

void Pump() {
    MSG msg;
    // A WM_QUIT is taken out like any other message and does not end this loop.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace guitest
