// Resources compiled from the tests' .rc and read from the test image, modal dialogs worked by
// the scripted user, message boxes.
#include "gui_fixture.h"

#include "resources/gui_tests_resources.h"

using namespace guitest;

namespace {

// Reads strings, menus, icons and dialog templates from the test image, then runs modal dialogs
// and message boxes without a person at the screen. Scripts and answers are queued before RunApp,
// because DialogBoxParamW and MessageBoxW do not return until the box is closed. SettingsProc
// fills a SettingsResult through the pointer passed as the dialog's parameter, and the tests
// compare that, the return values and the recorded lists of dialogs and boxes afterwards.
class ResourcesTest : public GuiTest {};

// Carries the dialog's readings out to the test, which owns it and must keep it alive while the
// dialog runs. The two Ok flags are needed because GetDlgItemInt returns 0 both for a real zero
// and for text it cannot parse.
struct SettingsResult {
    BOOL enabled = FALSE, manual = FALSE;
    UINT number = 0;
    BOOL numberOk = FALSE;
    int signedValue = 0;
    BOOL signedOk = FALSE;
    LPARAM initParam = 0;
};

// Presets the controls on WM_INITDIALOG and copies them into the result on OK. TRUE tells the
// dialog manager that a message was handled; FALSE leaves it to the default handling.
INT_PTR CALLBACK SettingsProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The parameter arrives with WM_INITDIALOG alone, so the pointer is kept for the WM_COMMAND
    // messages that follow. Being static, it serves one dialog at a time: a second one open at
    // once would redirect the first one's results.
    static SettingsResult* result;
    switch (msg) {
    case WM_INITDIALOG:
        result = (SettingsResult*)lParam;
        result->initParam = lParam;
        CheckDlgButton(dialog, IDC_MANUAL, BST_CHECKED);
        SetDlgItemInt(dialog, IDC_NUMBER, 48000, FALSE);
        // The cast carries the bits of -12 through the UINT parameter; the final TRUE makes the
        // control show them as "-12" and not as 4294967284.
        SetDlgItemInt(dialog, IDC_SIGNED, (UINT)-12, TRUE);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            result->enabled = IsDlgButtonChecked(dialog, IDC_ENABLED);
            result->manual = IsDlgButtonChecked(dialog, IDC_MANUAL);
            result->number = GetDlgItemInt(dialog, IDC_NUMBER, &result->numberOk, FALSE);
            result->signedValue = (int)GetDlgItemInt(dialog, IDC_SIGNED, &result->signedOk, TRUE);
            // The value given here becomes the return value of DialogBoxParamW: 1 for OK, 2 for
            // Cancel.
            EndDialog(dialog, 1);
            return TRUE;
        }
        // Cancel leaves the readings alone, so those of an earlier run with OK survive a later
        // cancelled one that uses the same result.
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 2);
            return TRUE;
        }
        if (LOWORD(wParam) == IDC_MANUAL && HIWORD(wParam) == BN_CLICKED) {
            // A plain check box does not check itself: the dialog does.
            CheckDlgButton(dialog, IDC_MANUAL, IsDlgButtonChecked(dialog, IDC_MANUAL) ? BST_UNCHECKED : BST_CHECKED);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

} // namespace

TEST_F(ResourcesTest, StringsComeFromTheImagesStringTable) {
    RunApp([] {
        WCHAR buffer[64];
        EXPECT_EQ(12, LoadStringW(Instance(), 1, buffer, 64));
        EXPECT_EQ(std::u16string(u"First string"), buffer);
        // String tables are stored in blocks of 16: ID 17 is entry 1 of block 17 / 16 + 1 = 2,
        // while IDs 1 to 3 lie in block 1.
        EXPECT_EQ(9, LoadStringW(Instance(), 17, buffer, 64)) << "a string of the second block";
        EXPECT_EQ(std::u16string(u"Block two"), buffer);
        // A buffer of 10 holds 9 characters and the terminator, and the return value counts the 9
        // that were copied.
        EXPECT_EQ(9, LoadStringW(Instance(), IDS_LONG, buffer, 10)) << "cut to the buffer with its terminator";
        EXPECT_EQ(std::u16string(u"A string "), buffer);
        EXPECT_EQ(0, LoadStringW(Instance(), 3, buffer, 64)) << "a missing string of a present block";
        EXPECT_EQ(0, buffer[0]);
        EXPECT_EQ(0, LoadStringW(Instance(), 999, buffer, 64));
        const WCHAR* direct = nullptr;
        // With size 0 the buffer argument is taken as the address of a pointer. The string in the
        // image has no terminator of its own, so the returned length, 6, must bound any use of it.
        EXPECT_EQ(6, LoadStringW(Instance(), 2, (LPWSTR)&direct, 0)) << "a zero size hands out the string in place";
        EXPECT_EQ(std::u16string(u"Second"), std::u16string(direct, 6));
    });
}

TEST_F(ResourcesTest, MenusIconsAndDialogTemplatesAreFoundByNameOrNumber) {
    RunApp([] {
        HMENU menu = LoadMenuW(Instance(), MAKEINTRESOURCEW(IDR_TESTMENU));
        ASSERT_NE(nullptr, menu);
        EXPECT_EQ(2, GetMenuItemCount(menu));
        HMENU file = GetSubMenu(menu, 0);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(4, GetMenuItemCount(file));
        EXPECT_EQ((UINT)IDM_OPEN, GetMenuItemID(file, 0));
        EXPECT_EQ((UINT)MF_CHECKED, GetMenuState(menu, IDM_SAVE, MF_BYCOMMAND) & MF_CHECKED)
            << "a command is found in a submenu";
        EXPECT_EQ((UINT)MF_GRAYED, GetMenuState(menu, IDM_EXIT, MF_BYCOMMAND) & MF_GRAYED);
        EXPECT_EQ((UINT)MF_SEPARATOR, GetMenuState(file, 2, MF_BYPOSITION) & MF_SEPARATOR);
        // CheckMenuItem returns the state before the change, so MF_CHECKED is expected from the
        // very call that removes the check.
        EXPECT_EQ((DWORD)MF_CHECKED, CheckMenuItem(menu, IDM_SAVE, MF_UNCHECKED));
        EXPECT_EQ(0u, GetMenuState(menu, IDM_SAVE, MF_BYCOMMAND) & MF_CHECKED);
        // The command is removed through the top-level menu although it sits in the submenu, whose
        // count drops from 4 to 3.
        EXPECT_TRUE(RemoveMenu(menu, IDM_OPEN, MF_BYCOMMAND));
        EXPECT_EQ(3, GetMenuItemCount(file));
        EXPECT_EQ((UINT)-1, GetMenuState(menu, IDM_OPEN, MF_BYCOMMAND));
        // A menu that is not attached to a window is not freed with one, so it has to be destroyed
        // explicitly.
        DestroyMenu(menu);
        EXPECT_FALSE(IsMenu(menu));

        HICON byName = LoadIconW(Instance(), u"appicon");
        ASSERT_NE(nullptr, byName) << "resource names match without regard to case";
        EXPECT_EQ(byName, LoadIconW(Instance(), u"APPICON")) << "a shared icon is loaded once";
        EXPECT_NE(nullptr, LoadIconW(Instance(), MAKEINTRESOURCEW(7)));
        // "#7" is the text form of the integer name 7, not a resource called "#7".
        EXPECT_NE(nullptr, LoadIconW(Instance(), u"#7"));
        EXPECT_EQ(nullptr, LoadIconW(Instance(), u"NoSuchIcon"));
        ICONINFO info;
        ASSERT_TRUE(GetIconInfo(byName, &info));
        // An icon's hotspot is its centre, so 16 shows that the 32-pixel image was picked: 32 / 2
        // = 16.
        EXPECT_EQ(16u, info.xHotspot) << "the 32 x 32 entry of the group";
        EXPECT_NE(nullptr, LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
        EXPECT_NE(nullptr, FindResourceW(Instance(), u"plaindialog", MAKEINTRESOURCEW(5)));
        EXPECT_NE(nullptr, FindResourceW(Instance(), MAKEINTRESOURCEW(IDD_SETTINGS), MAKEINTRESOURCEW(5)));
    });
}

TEST_F(ResourcesTest, TheScriptedUserWorksAModalDialog) {
    SettingsResult result;
    INT_PTR answer = 0;
    // Queued before the dialog exists; the script runs while DialogBoxParamW is still waiting
    // inside RunApp.
    winsim::gui::QueueDialogScript([](HWND dialog) {
        EXPECT_TRUE(winsim::gui::IsChecked(dialog, IDC_MANUAL)) << "WM_INITDIALOG ran before the user acts";
        EXPECT_EQ(std::u16string(u"48000"), winsim::gui::ControlText(dialog, IDC_NUMBER));
        winsim::gui::PressButton(dialog, IDC_ENABLED); // an automatic check box checks itself
        winsim::gui::PressButton(dialog, IDC_MANUAL);  // the dialog unchecks this one
        winsim::gui::TypeText(dialog, IDC_NUMBER, u"96000");
        winsim::gui::TypeText(dialog, IDC_SIGNED, u"-7x");
        winsim::gui::PressButton(dialog, IDOK);
    });
    RunApp([&] {
        RegisterRecordingClass();
        HWND owner = CreateWindowExW(0, u"Rec", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                     nullptr, Instance(), nullptr);
        answer = DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_SETTINGS), owner, SettingsProc, (LPARAM)&result);
        EXPECT_TRUE(IsWindowEnabled(owner)) << "the owner is enabled again";
        // The one window left is the owner.
        EXPECT_EQ(1u, winsim::gui::WindowCount("app")) << "the dialog and its controls are gone";
        // No script: the user presses Cancel.
        EXPECT_EQ(2, DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_SETTINGS), owner, SettingsProc, (LPARAM)&result));
        // No dialog is created when the template is missing, so the null parameter never reaches
        // SettingsProc, which would write through it, and the record below counts two dialogs and
        // not three.
        EXPECT_EQ(-1, DialogBoxParamW(Instance(), u"Missing", owner, SettingsProc, 0));
        DestroyWindow(owner);
    });
    EXPECT_EQ(1, answer);
    // These values come from the first dialog, read after the second was cancelled.
    EXPECT_EQ(TRUE, result.enabled);
    EXPECT_EQ(FALSE, result.manual);
    EXPECT_EQ(96000u, result.number);
    EXPECT_TRUE(result.numberOk);
    EXPECT_FALSE(result.signedOk) << "trailing characters are no number";
    auto dialogs = winsim::gui::Dialogs();
    ASSERT_EQ(2u, dialogs.size());
    EXPECT_EQ(std::u16string(u"#119"), dialogs[0].Template);
    EXPECT_EQ(std::u16string(u"Settings"), dialogs[0].Caption);
    EXPECT_EQ(2, dialogs[1].Result);
}

TEST_F(ResourcesTest, EditNumberFieldsTakeDigitsOnlyAndSignedNumbersParse) {
    winsim::gui::QueueDialogScript([](HWND dialog) {
        HWND number = GetDlgItem(dialog, IDC_NUMBER);
        // Clears the 48000 that WM_INITDIALOG put there, so that the typed characters stand alone.
        SetWindowTextW(number, u"");
        // Sent as WM_CHAR so that the control's digit filter sees each character: of "4a4-1" the
        // letter and the minus sign are dropped and "441" stays.
        for (WCHAR c : std::u16string(u"4a4-1")) SendMessageW(number, WM_CHAR, c, 0);
        EXPECT_EQ(std::u16string(u"441"), winsim::gui::ControlText(dialog, IDC_NUMBER));
        BOOL ok = FALSE;
        EXPECT_EQ((UINT)-12, GetDlgItemInt(dialog, IDC_SIGNED, &ok, TRUE));
        EXPECT_TRUE(ok);
        EXPECT_EQ(0u, GetDlgItemInt(dialog, IDC_SIGNED, &ok, FALSE)) << "a minus sign is no unsigned number";
        EXPECT_FALSE(ok);
        // This is 2 to the power of 32, one more than the largest UINT, 4294967295.
        SetDlgItemTextW(dialog, IDC_SIGNED, u"4294967296");
        EXPECT_EQ(0u, GetDlgItemInt(dialog, IDC_SIGNED, &ok, FALSE)) << "too large";
        EXPECT_FALSE(ok);
        winsim::gui::PressButton(dialog, IDCANCEL);
    });
    // Needed even though the dialog is cancelled: WM_INITDIALOG already writes through the
    // pointer.
    SettingsResult result;
    RunApp([&] { EXPECT_EQ(2, DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsProc,
                                              (LPARAM)&result)); });
}

TEST_F(ResourcesTest, MessageBoxesAreAnsweredAndRecorded) {
    // Answers are used in the order they are queued, so this one belongs to the first box.
    winsim::gui::QueueMessageBoxAnswer(IDNO);
    winsim::gui::QueueMessageBoxAnswer(IDRETRY); // not offered by an OK box: the user presses OK
    RunApp([] {
        EXPECT_EQ(IDNO, MessageBoxW(nullptr, u"Save?", u"Question", MB_YESNO));
        EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"IDB_MISSING", u"NotFound", MB_OK));
        // The null caption makes the box use the default title, which is recorded below as
        // "Error".
        EXPECT_EQ(IDYES, MessageBoxA(nullptr, "Again?", nullptr, MB_YESNOCANCEL)) << "the first button by default";
    });
    auto boxes = winsim::gui::MessageBoxes();
    ASSERT_EQ(3u, boxes.size());
    EXPECT_EQ(std::u16string(u"Save?"), boxes[0].Text);
    EXPECT_EQ(std::u16string(u"NotFound"), boxes[1].Caption);
    EXPECT_EQ((UINT)MB_OK, boxes[1].Type);
    EXPECT_EQ(std::u16string(u"Error"), boxes[2].Caption);
    EXPECT_EQ("app", boxes[2].Process);
}
