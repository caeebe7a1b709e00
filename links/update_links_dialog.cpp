// The Update Links dialog's behaviour: OK only while both paths are given and each fits a link
// path, and the dialog closes only on the user's Yes to the rename it asks about.
#include "links/update_links_dialog.h"

#include "base/bounded_text.h"
#include "module/dialog_placement.h"
#include "module/module_instance.h"
#include "module/user_messages.h"
#include "platform/win32_dialogs.h"
#include "platform/win32_ui.h"
#include "platform/win32_windows.h"
#include "resources/control_ids.h"
#include "resources/resource_ids.h"

#include <cstring>

namespace ul = control_ids::update_links;

INT_PTR UpdateLinksDialog::Show(HWND ownerWindow) {
    return Run(ModuleInstance(), resource_ids::kUpdateLinksDialog, ownerWindow);
}

INT_PTR UpdateLinksDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        CentreOverOwner(Window());
        // The old path, first in the tab order, takes the focus.
        return TRUE;
    }
    if (message != WM_COMMAND) {
        return FALSE;
    }
    const int control = LOWORD(wParam);
    const WORD notification = HIWORD(wParam);
    if ((control == ul::kOldPath || control == ul::kNewPath) && notification == EN_CHANGE) {
        char oldText[MAX_PATH] = "";
        char newText[MAX_PATH] = "";
        GetDlgItemTextA(Window(), ul::kOldPath, oldText, MAX_PATH);
        GetDlgItemTextA(Window(), ul::kNewPath, newText, MAX_PATH);
        EnableWindow(GetDlgItem(Window(), IDOK), oldText[0] != '\0' && newText[0] != '\0');
        return TRUE;
    }
    if (control == IDOK) {
        OnOk();
        return TRUE;
    }
    if (control == IDCANCEL) {
        EndDialog(Window(), IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

void UpdateLinksDialog::OnOk() {
    // One character more than a path holds tells a text that would have been cut.
    char oldText[MAX_PATH + 1] = "";
    char newText[MAX_PATH + 1] = "";
    GetDlgItemTextA(Window(), ul::kOldPath, oldText, MAX_PATH + 1);
    GetDlgItemTextA(Window(), ul::kNewPath, newText, MAX_PATH + 1);
    // The button is disabled while a field is empty; this catches fields emptied otherwise.
    if (oldText[0] == '\0' || newText[0] == '\0') {
        ShowResourceMessage(Window(), resource_ids::kLinkPathsEmpty, MB_ICONERROR);
        return;
    }
    // A cut text would make the links name a path nobody gave: refused before anything changes.
    if (std::strlen(oldText) >= MAX_PATH || std::strlen(newText) >= MAX_PATH) {
        ShowResourceMessage(Window(), resource_ids::kLinkPathTooLong, MB_ICONERROR, MAX_PATH - 1);
        return;
    }
    BoundedCopy(oldPath, MAX_PATH, oldText);
    BoundedCopy(newPath, MAX_PATH, newText);
    // Only a Yes rewrites: a confirmation that could not be shown confirms nothing.
    if (ShowResourceMessage(Window(), resource_ids::kConfirmLinkRename, MB_YESNO | MB_ICONQUESTION,
                            oldPath, newPath) != IDYES) {
        return;
    }
    EndDialog(Window(), IDOK);
}
