// The link commands of `filvex` on its command line: reattach, update-links, links and send.
#pragma once

#include "cli/command_table.h"

#include <CLI/CLI.hpp>

namespace cli {

// Adds the four link commands to `app` and to `commands`.
void AddLinkCommands(CLI::App& app, CommandTable& commands);

} // namespace cli
