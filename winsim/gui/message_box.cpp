// MessageBoxW/A and MessageBeep. The scripted user answers each message box at once, with the
// answer a test queued or else the box's first button; every box shown is recorded.
#include "gui/gui_internal.h"

namespace winsim::gui::detail {
namespace {

std::deque<int> g_answers;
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

} // namespace

int AnswerMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
    Lock lock(Mutex());
    int answer = FirstButton(type);
    if (!g_answers.empty()) {
        answer = g_answers.front();
        g_answers.pop_front();
        if (!Offers(type, answer)) answer = FirstButton(type);
    }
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

void QueueMessageBoxAnswer(int answer) {
    detail::Lock lock(detail::Mutex());
    detail::g_answers.push_back(answer);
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
