// A dialog centred over its owner: the owner is the dialog's parent, as the platform records a
// top-level window's owner.
#include "module/dialog_placement.h"

#include "platform/win32_windows.h"

#include <algorithm>

void CentreOverOwner(HWND dialog) {
    RECT box{};
    RECT screen{};
    if (!GetWindowRect(dialog, &box) || !GetWindowRect(GetDesktopWindow(), &screen)) {
        return;
    }
    RECT over = screen;
    if (HWND owner = GetParent(dialog); owner == nullptr || !GetWindowRect(owner, &over)) {
        over = screen;
    }
    const LONG width = box.right - box.left;
    const LONG height = box.bottom - box.top;
    LONG left = over.left + (over.right - over.left - width) / 2;
    LONG top = over.top + (over.bottom - over.top - height) / 2;
    // The caption stays reachable: the top-left corner wins where the dialog is larger than
    // the screen.
    left = std::max(screen.left, std::min(left, screen.right - width));
    top = std::max(screen.top, std::min(top, screen.bottom - height));
    SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
