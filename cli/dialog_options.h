// The options that answer the Save Attachments dialog (--folder, --append, --subfolder,
// --filter, the check boxes and --exec, each check box with its --no- form), as every command
// that shows the dialog takes them: `save` and `rule configure`.
#pragma once

#include "cli/save_request.h"

#include <CLI/CLI.hpp>

#include <string>

namespace cli {

// Adds the dialog's options to `command`; they fill `request`.
void AddDialogOptions(CLI::App& command, SaveRequest& request);

// The dialog options given on the command line of `command`, as "--folder, --remove"; empty
// when none was.
std::string GivenDialogOptions(const CLI::App& command);

} // namespace cli
