// `filvex save`: the module's Save Attachments command on the messages given, through its
// dialog answered from the options; its options and its help.
#pragma once

#include "cli/command_table.h"

#include <CLI/CLI.hpp>

namespace cli {

// Adds "save" to `app` and to `commands`. Its run: 0 when every message was saved, 1 when the
// save stopped or could not start, 2 for bad usage or options the dialog refused.
void AddSaveCommand(CLI::App& app, CommandTable& commands);

} // namespace cli
