// The settings dialog (dialog resource 101 of the DLL) and controlPanel, which shows it modally
// and then brings the control panel forward.
#include "asio_driver.h"

#include "asio_ids.h"
#include "resource.h"

namespace {

// The panel's private message that shows its window.
const UINT kShowPanel = 0x405;

INT_PTR CALLBACK AsioSettingsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object pointer is kept in the dialog's own user slot, so dialogs of several driver
    // objects do not mix. It is NULL until WM_INITDIALOG has stored it.
    AsioDirectSound* object = (AsioDirectSound*)GetWindowLongPtrA(dialog, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG:
        object = (AsioDirectSound*)lParam;
        SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)object);
        if (!object) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        // The registry is read again, so the controls show the stored options even if another
        // object changed them since construction.
        object->ReadOptions();
        // Only the value 1 shows as checked. A stored 2 appears unchecked, and OK then turns it
        // into 0 and counts that as a change.
        CheckDlgButton(dialog, IDC_PROCESSNOW, object->ProcessNow == 1 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, IDC_USEOUTREADY, object->UseOutReady == 1 ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemInt(dialog, IDC_OUTLATENCY, (UINT)object->OutLatency, FALSE);
        SetDlgItemInt(dialog, IDC_INLATENCY, (UINT)object->InLatency, FALSE);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            if (!object) {
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            LONG processNow = IsDlgButtonChecked(dialog, IDC_PROCESSNOW) == BST_CHECKED ? 1 : 0;
            LONG useOutReady = IsDlgButtonChecked(dialog, IDC_USEOUTREADY) == BST_CHECKED ? 1 : 0;
            // With no success flag asked for, a field that is empty or not a number is taken as 0.
            LONG outLatency = (LONG)GetDlgItemInt(dialog, IDC_OUTLATENCY, NULL, TRUE);
            LONG inLatency = (LONG)GetDlgItemInt(dialog, IDC_INLATENCY, NULL, TRUE);
            bool changed = false;
            if (processNow != object->ProcessNow) {
                object->ProcessNow = processNow;
                changed = true;
            }
            if (outLatency != object->OutLatency) {
                object->OutLatency = outLatency;
                changed = true;
            }
            if (inLatency != object->InLatency) {
                object->InLatency = inLatency;
                changed = true;
            }
            if (useOutReady != object->UseOutReady) {
                // Switching the option off has to be told to device 0 and the armed state cleared;
                // this test needs the old value, so it runs before UseOutReady is overwritten.
                if (object->UseOutReady == 1 && useOutReady == 0) {
                    object->Client.OutputReady(0, 0);
                    object->OutputReadyArmed = 0;
                }
                object->UseOutReady = useOutReady;
                changed = true;
            }
            // Pressing OK without a change neither writes the registry nor disturbs the host.
            if (changed) {
                object->WriteOptions();
                ASIOCallbacks* callbacks = object->Callbacks;
                // Callbacks is NULL from construction until the host supplies its table, and the
                // dialog can be opened before that.
                if (callbacks && callbacks->asioMessage) {
                    callbacks->asioMessage(kAsioResetRequest, 0, NULL, NULL);
                }
            }
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

ASIOError AsioDirectSound::controlPanel()
{
    // The call returns only after the dialog has ended. The object travels as the last argument
    // and reaches WM_INITDIALOG as lParam; the module is named because the template lies in the
    // DLL, not in the host's executable.
    DialogBoxParamA(GetModuleHandleA(J62ASIO_MODULE_NAME), MAKEINTRESOURCEA(IDD_ASIO_SETTINGS), SysHandle,
                    AsioSettingsDlgProc, (LPARAM)this);
    HWND panel = FindWindowA("J62 Class", NULL);
    // Without a running panel nothing more happens, and the host gets ASE_OK all the same.
    if (panel) {
        SetForegroundWindow(panel);
        PostMessageA(panel, kShowPanel, 0, 0x203);
    }
    return ASE_OK;
}
