// The module's dialogs as Windows lays them out from its resources, in the dialog's own font:
// every static text and every check box and radio button shows its whole text inside its
// rectangle. Each dialog is also captured into FILVEX_SCREENSHOTS as dialog-<id>.bmp.
#include "resources/resource_ids.h"
#include "tests/windows/client/stand_in_client.h"
#include "tests/windows/client/stand_in_user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace stand_in;

INT_PTR CALLBACK PassiveDialog(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

std::string ClassOf(HWND control) {
    char name[64] = "";
    GetClassNameA(control, name, sizeof name);
    return name;
}

std::string TextOf(HWND control) {
    char text[1024] = "";
    GetWindowTextA(control, text, sizeof text);
    return text;
}

// Where a control's text does not fit, what it needs against what it has.
struct Misfit {
    int control;
    std::string text;
    SIZE needed;
    SIZE available;
};

// The text's extent as the control draws it: its mnemonic marks take no room, a static text
// without SS_LEFTNOWORDWRAP or SS_SIMPLE wraps at its width, a button's text is one line beside
// its box.
std::vector<Misfit> MisfitsOf(HWND dialog) {
    std::vector<Misfit> misfits;
    for (HWND control = GetWindow(dialog, GW_CHILD); control != nullptr;
         control = GetWindow(control, GW_HWNDNEXT)) {
        const std::string kind = ClassOf(control);
        const LONG style = GetWindowLongA(control, GWL_STYLE);
        const std::string text = TextOf(control);
        if (text.empty()) {
            continue;
        }
        RECT client{};
        GetClientRect(control, &client);
        HDC dc = GetDC(control);
        HGDIOBJ previous =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc, &metrics);
        RECT needed{0, 0, client.right, 0};
        RECT available = client;
        bool measured = false;
        if (kind == "Static") {
            const LONG type = style & SS_TYPEMASK;
            if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) {
                DrawTextA(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK);
                measured = true;
            } else if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE) {
                DrawTextA(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_SINGLELINE);
                measured = true;
            }
        } else if (kind == "Button") {
            const LONG type = style & BS_TYPEMASK;
            if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
                DrawTextA(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_SINGLELINE);
                // The box, and the space the button leaves between it and its text.
                available.right -= GetSystemMetrics(SM_CXMENUCHECK) + metrics.tmAveCharWidth / 2;
                measured = true;
            }
        }
        SelectObject(dc, previous);
        ReleaseDC(control, dc);
        const SIZE need{needed.right - needed.left, needed.bottom - needed.top};
        const SIZE have{available.right - available.left, available.bottom - available.top};
        if (measured && (need.cx > have.cx || need.cy > have.cy)) {
            misfits.push_back({GetDlgCtrlID(control), text, need, have});
        }
    }
    return misfits;
}

TEST(DialogFitTest, EveryTextOfTheFourDialogsFitsItsControlInTheDialogsFont) {
    Client client;
    ASSERT_NE(client.Module(), nullptr) << client.RegisteredValue();
    const char* screenshots = std::getenv("FILVEX_SCREENSHOTS");
    const UINT dialogs[] = {resource_ids::kSaveAttachmentsDialog, resource_ids::kSummaryDialog,
                            resource_ids::kUpdateLinksDialog, resource_ids::kLinkInfoDialog};
    for (UINT id : dialogs) {
        SCOPED_TRACE("dialog " + std::to_string(id));
        HWND dialog = CreateDialogParamA(client.Module(), MAKEINTRESOURCEA(id), client.MainWindow(),
                                         PassiveDialog, 0);
        ASSERT_NE(dialog, nullptr);
        for (const Misfit& misfit : MisfitsOf(dialog)) {
            ADD_FAILURE() << "control " << misfit.control << " \"" << misfit.text << "\" needs "
                          << misfit.needed.cx << "x" << misfit.needed.cy << " pixels, has "
                          << misfit.available.cx << "x" << misfit.available.cy;
        }
        if (screenshots != nullptr) {
            ShowWindow(dialog, SW_SHOWNA);
            RedrawWindow(dialog, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageA(&message);
            }
            Sleep(300);
            EXPECT_TRUE(SaveScreenshot(dialog, std::string(screenshots) + "\\dialog-" +
                                                   std::to_string(id) + "-layout.bmp"));
        }
        DestroyWindow(dialog);
    }
}

} // namespace
