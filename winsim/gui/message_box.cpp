// MessageBoxW/A and MessageBeep. The scripted user answers each message box with the answer a
// test queued or else the box's first button, at once or after the reading time queued with the
// answer; while a box waits for its answer it is a window of its own, owned by (and disabling)
// its owner, and its modal loop dispatches the thread's messages, so the owner's timers and
// posted messages run inside it as they do on Windows. Every box answered is recorded.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

struct QueuedAnswer {
    int button;
    DWORD readingMs; // machine time the user takes before answering
};
std::deque<QueuedAnswer> g_answers;
std::vector<winsim::gui::MessageBoxRecord> g_boxes;

int FirstButton(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    }
    return IDOK;
}

// The buttons a box of the type offers; an answer that is none of them is the user closing the
// box, which counts as Cancel where there is one.
bool Offers(UINT type, int answer) {
    switch (type & MB_TYPEMASK) {
    case MB_OK: return answer == IDOK;
    case MB_OKCANCEL: return answer == IDOK || answer == IDCANCEL;
    case MB_ABORTRETRYIGNORE: return answer == IDABORT || answer == IDRETRY || answer == IDIGNORE;
    case MB_YESNOCANCEL: return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    case MB_YESNO: return answer == IDYES || answer == IDNO;
    case MB_RETRYCANCEL: return answer == IDRETRY || answer == IDCANCEL;
    case MB_CANCELTRYCONTINUE: return answer == IDCANCEL || answer == IDTRYAGAIN || answer == IDCONTINUE;
    }
    return false;
}

constexpr UINT_PTR kAnswerTimer = 1;

// The box's window: the user's answer comes with its timer.
LRESULT CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kAnswerTimer) {
        KillTimer(box, kAnswerTimer);
        SetWindowLongPtrW(box, GWLP_USERDATA, 1);
        return 0;
    }
    return DefWindowProcW(box, message, wParam, lParam);
}

// The box on screen for ms of machine time, its modal loop running the thread's messages.
void ShowUntilAnswered(HWND owner, const std::u16string& text, const std::u16string& caption, DWORD ms) {
    static const WCHAR kClass[] = u"WinsimMessageBox";
    WNDCLASSW wc{};
    wc.lpfnWndProc = BoxProc;
    wc.lpszClassName = kClass;
    RegisterClassW(&wc); // once per process; a second registration fails harmlessly
    HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                               100, 100, 300, 120, owner, nullptr, nullptr, nullptr);
    if (!box) return;
    CreateWindowExW(0, u"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE, 10, 10, 280, 40, box, nullptr, nullptr,
                    nullptr);
    const bool ownerEnabled = owner && IsWindowEnabled(owner);
    if (ownerEnabled) EnableWindow(owner, FALSE);
    ShowWindow(box, SW_SHOWNORMAL);
    SetTimer(box, kAnswerTimer, ms, nullptr);
    ModalLoop([box] { return !IsWindow(box) || GetWindowLongPtrW(box, GWLP_USERDATA) != 0; }, nullptr);
    if (ownerEnabled) EnableWindow(owner, TRUE);
    if (IsWindow(box)) DestroyWindow(box);
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
}

} // namespace

int AnswerMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
    int answer = FirstButton(type);
    DWORD reading = 0;
    {
        Lock lock(Mutex());
        if (!g_answers.empty()) {
            answer = g_answers.front().button;
            reading = g_answers.front().readingMs;
            g_answers.pop_front();
            if (!Offers(type, answer)) answer = FirstButton(type);
        }
    }
    if (reading) ShowUntilAnswered(owner, text, caption, reading);
    Lock lock(Mutex());
    user::Process* process = user::CurrentProcess();
    g_boxes.push_back(winsim::gui::MessageBoxRecord{owner, text, caption, type, answer,
                                                    process ? user::ProcessName(process) : std::string()});
    return answer;
}

void ResetScriptedUser() {
    Lock lock(Mutex());
    g_answers.clear();
    g_boxes.clear();
    ResetDialogs();
}

} // namespace winsim::gui::detail

namespace winsim::gui {

void QueueMessageBoxAnswer(int answer, DWORD readingMs) {
    detail::Lock lock(detail::Mutex());
    detail::g_answers.push_back({answer, readingMs});
}

std::vector<MessageBoxRecord> MessageBoxes() {
    detail::Lock lock(detail::Mutex());
    return detail::g_boxes;
}

void ClearMessageBoxes() {
    detail::Lock lock(detail::Mutex());
    detail::g_boxes.clear();
}

} // namespace winsim::gui

using namespace winsim::gui::detail;

extern "C" {

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    winsim::user::UserCall call("MessageBoxW");
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A box with no caption is titled "Error", as Windows titles it.
    return AnswerMessageBox(owner, text ? text : u"", caption ? caption : u"Error", type);
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    winsim::user::UserCall call("MessageBoxA");
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return AnswerMessageBox(owner, FromAnsi(text ? text : ""), caption ? FromAnsi(caption) : u"Error", type);
}

BOOL WINAPI MessageBeep(UINT) { return TRUE; }

} // extern "C"
