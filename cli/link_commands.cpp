// The link commands' options and help, and the run of each.
#include "cli/link_commands.h"

#include "cli/link_request.h"
#include "cli/link_run.h"
#include "cli/send_run.h"
#include "cli/stored_options.h"

#include <memory>

namespace cli {
namespace {

// What every link command takes: the messages, the store and how boxes are answered.
void AddCommon(CLI::App& command, LinkRequest& request, bool manyPaths = true) {
    if (manyPaths) {
        command
            .add_option("PATH", request.paths,
                        "a .msg file or a folder of .msg files; or a .eml file, a Maildir, an "
                        "mbox file or a folder of them")
            ->required();
        command.add_flag("--recursive,-r", request.recursive,
                         "take the messages of subfolders too");
    }
    command.add_option("--store", request.storeFolder,
                       "the folder of .msg files (or of MIME mail) that is the message store "
                       "(default: the current folder); every PATH lies inside it");
    command.add_flag_callback(
        "--yes", [&request] { request.boxes = BoxAnswer::Yes; },
        "answer Yes (or OK) to every question");
    command.add_flag_callback(
        "--no", [&request] { request.boxes = BoxAnswer::No; },
        "answer No (or Cancel) to every question");
}

} // namespace

void AddLinkCommands(CLI::App& app, CommandTable& commands) {
    // One request for the four: only the command given fills it.
    auto shared = std::make_shared<LinkRequest>();
    LinkRequest& request = *shared;
    // The command given, run as `command`.
    auto runAs = [shared](LinkCommand command) {
        return [shared, command](const OptionsInForce&) {
            shared->command = command;
            return command == LinkCommand::Send ? RunSend(*shared) : RunLinkCommand(*shared);
        };
    };
    CLI::App* reattach = app.add_subcommand(
        "reattach", "Reattach Links: put the linked files of the messages of PATH back into "
                    "them; each file is deleted once its message holds it");
    AddCommon(*reattach, request);
    reattach->add_option("--search", request.searchFolder,
                         "when a linked file is missing and the question offers to "
                         "browse for it, take the file of that name below this folder");

    CLI::App* updateLinks = app.add_subcommand(
        "update-links", "Batch-Update Links: replace the first occurrence of --old with --new in "
                        "the path of every link of the messages of PATH that contains it "
                        "(case ignored); confirm with --yes");
    AddCommon(*updateLinks, request);
    updateLinks
        ->add_option("--old", request.oldText,
                     "Old Path: a folder of this computer, or a text with a drive letter as "
                     "the links hold it (C:\\oldfolder\\)")
        ->required();
    updateLinks->add_option("--new", request.newText, "New Path: in the same forms as --old")
        ->required();

    CLI::App* links = app.add_subcommand(
        "links", "Display Link Info: the links of each message of PATH, as the Link Info "
                 "dialog lists them");
    AddCommon(*links, request);
    links->add_flag("--json", request.json,
                    "print a JSON list: message, subject, display name, path, and whether "
                    "the file exists");

    CLI::App* send = app.add_subcommand(
        "send", "send a message as the compose window does, so that the module's check for "
                "links runs before it goes; prints whether it would go out with links");
    send->add_option("PATH", request.paths,
                     "the .msg file, or the .eml file or the one message of MIME mail, to send")
        ->required()
        ->expected(1);
    AddCommon(*send, request, false);
    commands.push_back({reattach, runAs(LinkCommand::Reattach)});
    commands.push_back({updateLinks, runAs(LinkCommand::UpdateLinks)});
    commands.push_back({links, runAs(LinkCommand::DisplayLinks)});
    commands.push_back({send, runAs(LinkCommand::Send)});
}

} // namespace cli
