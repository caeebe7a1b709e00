// The stored options in force, as the module decides them: the administrator's machine-wide
// key when it can be read, else the user's. The command-line client asks the module
// (LoadCommandOptions) and never decides that rule again. Holds `filvex options` too.
#pragma once

#include "cli/command_table.h"
#include "cli/run_settings.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>

namespace cli {

// What a run without the dialog takes: the options in force, defaults where none is stored.
struct OptionsInForce {
    RunSettings settings;
    // A Windows path, ending in a backslash: the stored target folder, else the default one.
    std::string targetFolder;
    // The administrator's machine-wide key is in force: its values are the administrator's.
    bool administrator = false;
    // The key in force is there; without it the defaults are in force.
    bool stored = false;
    // Why the module has no options in force, in a sentence that names the administrator's
    // file which is there but cannot be read; nothing when it has them. No command runs then,
    // and the rest holds the defaults.
    std::optional<std::string> unreadable;
};

// The options in force now, asked of the module (one load of its records).
OptionsInForce ReadOptionsInForce();

// Adds "options" to `app` and to `commands`: it prints the key in force, then one
// "NAME=value" line per value it holds; 0.
void AddOptionsCommand(CLI::App& app, CommandTable& commands);

// While it lives, a stored option of the wrong type (a number where a text is meant) reads as
// missing, as if it were not stored, and `warn` is told so once per value.
class StoredTypeCheck {
  public:
    explicit StoredTypeCheck(std::function<void(const std::string&)> warn);
    ~StoredTypeCheck();
    StoredTypeCheck(const StoredTypeCheck&) = delete;
    StoredTypeCheck& operator=(const StoredTypeCheck&) = delete;
};

// While it lives, the warnings of the StoredTypeCheck that lives go to `warn` instead: a run
// that draws on the terminal says them its own way. The values already warned of stay warned.
class StoredTypeWarnings {
  public:
    explicit StoredTypeWarnings(std::function<void(const std::string&)> warn);
    ~StoredTypeWarnings();
    StoredTypeWarnings(const StoredTypeWarnings&) = delete;
    StoredTypeWarnings& operator=(const StoredTypeWarnings&) = delete;

  private:
    std::function<void(const std::string&)> previous;
};

} // namespace cli
