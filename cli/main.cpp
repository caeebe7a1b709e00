// filvex, the command-line client: saves the attachments of ".msg" messages as the mail
// client's Save Attachments command does, with the same dialog (answered from the options),
// boxes and stored options. Here the commands are put on the command line and the one given
// is run.
#include "cli/command_table.h"
#include "cli/durable_run.h"
#include "cli/link_commands.h"
#include "cli/rule_command.h"
#include "cli/save_command.h"
#include "cli/stored_options.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr char kAbout[] =
    "Filvex saves every attachment of the messages you select into a target folder, with "
    "optional subfolders and name parts, and can remove the attachments and leave links to the "
    "saved files in their place.";

int Run(int argc, char** argv) {
    CLI::App app{kAbout, "filvex"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("filvex ") + FILVEX_VERSION);
    app.footer("Run `filvex save --help` for the options of a save, exit codes included.");

    cli::CommandTable commands;
    cli::AddSaveCommand(app, commands);
    cli::AddLinkCommands(app, commands);
    cli::AddOptionsCommand(app, commands);
    cli::AddRuleCommands(app, commands);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Bad usage is exit code 2; asking for help is no error.
        int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }
    for (const cli::Command& command : commands) {
        if (command.app->parsed()) {
            std::optional<cli::StoredTypeCheck> typeCheck;
            if (command.checksStoredTypes) {
                typeCheck.emplace([](const std::string& line) {
                    std::cerr << "filvex: warning: " << line << "\n";
                });
            }
            // Every command runs with the options in force, or not at all. They are read once,
            // before the command can change them.
            const cli::OptionsInForce inForce = cli::ReadOptionsInForce();
            if (inForce.unreadable) {
                std::cerr << "filvex: " << *inForce.unreadable << "\n";
                return 1;
            }
            // What a command leaves unsaid is still made durable before the process ends.
            cli::KeepDurabilityAtBarriers();
            int status = command.run(inForce);
            for (const std::string& line : cli::FinishRunDurably()) {
                std::cerr << "filvex: " << line << "\n";
                status = status == 0 ? 1 : status;
            }
            return status;
        }
    }
    std::cerr << "filvex: no command was given\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // The last resort: whatever escapes is said, and the run fails.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "filvex: unexpected error: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "filvex: unexpected error\n";
    }
    return 1;
}
