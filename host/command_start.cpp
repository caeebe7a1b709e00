// A command starts only when the host gives it a session, the options in force are at hand and,
// where it counts the selection, the count can be read; otherwise it does nothing.
#include "host/command_start.h"

#include "host/command_handlers.h"
#include "host/selection_walk.h"
#include "module/user_messages.h"
#include "options/command_options.h"
#include "platform/cursors.h"
#include "platform/win32_ui.h"
#include "resources/resource_ids.h"

std::optional<CommandStart> StartCommand(const MailExtension& extension, LPEXCHEXTCALLBACK callback,
                                         bool countSelection) {
    CommandStart start;
    start.owner = CommandOwnerWindow(extension, callback);
    if (FAILED(callback->GetSession(start.session.Out(), nullptr))) {
        return std::nullopt;
    }
    start.options = AcquireOptionsOrSay(start.owner);
    if (!start.options) {
        return std::nullopt;
    }
    ULONG selected = 0;
    if (countSelection && FAILED(callback->GetSelectionCount(&selected))) {
        return std::nullopt;
    }
    return start;
}

std::shared_ptr<SaveOptions> AcquireOptionsOrSay(HWND owner) {
    LONG unreadable = ERROR_SUCCESS;
    std::shared_ptr<SaveOptions> options = AcquireCommandOptions(&unreadable);
    if (!options && unreadable != ERROR_SUCCESS) {
        // The administrator's settings never fall away unseen: the user is told why.
        ShowResourceError(owner, resource_ids::kAdministratorOptionsUnreadable,
                          static_cast<int>(unreadable));
    }
    return options;
}

HRESULT WalkSelectionUnderWaitCursor(LPEXCHEXTCALLBACK callback, const CommandStart& start,
                                     MessageVisitor& visitor) {
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const HRESULT walked =
        ForEachSelectedMessage(callback, start.session.Get(), start.owner, visitor);
    SetCursor(previous);
    return walked;
}
