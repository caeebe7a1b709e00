// The commands of `filvex`, as main runs them: each command on the command line beside what
// runs it once the line is parsed. main runs the one command that was given.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace cli {

struct Command {
    CLI::App* app;
    // The command's exit code.
    std::function<int()> run;
};

using CommandTable = std::vector<Command>;

} // namespace cli
