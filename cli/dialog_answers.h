// The Save Attachments dialog answered as a user would from the command line: each option
// given sets its control, the rest stay as the dialog opened (or are cleared, for the boxes
// that remove or replace data), then Save Now.
#pragma once

#include "cli/run_settings.h"
#include "cli/save_request.h"
#include "platform/embedded/ui/user_agent.h"
#include "resources/control_ids.h"

#include <optional>
#include <string>
#include <variant>

namespace cli {

// A box that removes or replaces data: in a run from the command line through the dialog it
// is cleared unless the request gives it.
struct UnseenBox {
    // The request's field that gives it.
    std::variant<std::optional<bool> SaveRequest::*, std::optional<std::string> SaveRequest::*>
        field;
    int id;
    // The command-line option that gives it.
    const char* option;
    // Its entry in the settings line.
    SettingOrigin SettingOrigins::*origin;

    bool GivenIn(const SaveRequest& request) const {
        return std::visit([&](auto given) { return (request.*given).has_value(); }, field);
    }
    // Asks for it cleared, when not given: unchecked, or no command to run.
    void ClearIn(SaveRequest& request) const {
        std::visit(
            [&](auto given) {
                if (!(request.*given)) {
                    (request.*given).emplace();
                }
            },
            field);
    }
};

// The boxes a run from the command line clears, in the order they are named to the user;
// zip, which only packs a saved file, is not one of them.
inline constexpr UnseenBox kUnseenBoxes[] = {
    {&SaveRequest::remove, control_ids::save_attachments::kRemoveAttachments, "--remove",
     &SettingOrigins::remove},
    {&SaveRequest::links, control_ids::save_attachments::kLeaveLinks, "--links",
     &SettingOrigins::links},
    {&SaveRequest::overwrite, control_ids::save_attachments::kOverwriteExisting, "--overwrite",
     &SettingOrigins::overwrite},
    {&SaveRequest::unzip, control_ids::save_attachments::kUnzipSaved, "--unzip",
     &SettingOrigins::unzip},
    {&SaveRequest::exec, control_ids::save_attachments::kExecute, "--exec",
     &SettingOrigins::command},
};

// How the dialog ended: confirmed, or left with Cancel because it refused what it was given
// (its own message then told why) or a control could not be set (`problem` says which).
struct DialogOutcome {
    bool confirmed = false;
    std::string problem;
    // The folder box's text when Save Now was pressed.
    std::string targetFolder;
    // The settings the dialog held when Save Now was pressed.
    RunSettings settings;
};

// With `clearUnseen`, the boxes that remove or replace data (kUnseenBoxes) that the request
// does not give are cleared: in a run from the command line nobody sees them, so none acts
// only because a run before checked it.
DialogOutcome AnswerSaveDialog(embedded::DialogView& dialog, const SaveRequest& request,
                               bool clearUnseen = false);

} // namespace cli
