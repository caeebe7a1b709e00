// The commands of `filvex`, as main runs them: each command on the command line beside what
// runs it once the line is parsed. main reads the options in force and runs the one command
// that was given with them.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace cli {

struct OptionsInForce;

struct Command {
    CLI::App* app;
    // The command's exit code, given the options in force as main read them once, before it.
    std::function<int(const OptionsInForce&)> run;
    // The options in force are read, and the command runs, under a StoredTypeCheck.
    bool checksStoredTypes = false;
};

using CommandTable = std::vector<Command>;

} // namespace cli
