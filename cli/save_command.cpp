// `filvex save` on the command line: its options, its help, and the usage it refuses.
#include "cli/save_command.h"

#include "cli/dialog_options.h"
#include "cli/save_request.h"
#include "cli/save_run.h"
#include "cli/stored_options.h"

#include <iostream>
#include <memory>

namespace cli {
namespace {

constexpr char kSaveFooter[] = R"(Stored options:
  Every run through the dialog stores its options (Save Now), so that the mail client's dialog
  opens on them. Nobody sees the dialog's boxes in a run from the command line: those that
  remove or replace data (--remove, --links, --overwrite, --unzip, --exec) start cleared unless
  given, or set by the administrator's machine-wide key; the other options not given keep
  their stored values. --no-dialog runs with the stored options as they are (as with Ctrl
  held). Each run says the settings that change or delete data, and where each comes from
  (given, stored, administrator, cleared), before the first message. `filvex options` lists
  the stored options in force.

Saved files:
  The sender and the subject are written into each saved file's summary properties (the
  document properties a file manager shows), unless the administrator turned that off (SSP).

--exec:
  takes a program (a name on PATH, or a path), not a command line: it is started with the
  saved file's path as its only argument, never through a shell.

Exit codes:
  0  done: every message was saved (steps that failed are said and counted)
  1  stopped at a failing message, the save could not start, or an unexpected error
  2  bad usage, or options the dialog refused)";

// Without the dialog nothing takes the dialog's options: a run that gives them is refused
// rather than left to ignore them.
int RunSaveCommand(const CLI::App& save, const SaveRequest& request,
                   const OptionsInForce& inForce) {
    if (request.noDialog) {
        if (const std::string given = GivenDialogOptions(save); !given.empty()) {
            std::cerr << "filvex: --no-dialog takes the stored options; without the dialog "
                         "nothing takes "
                      << given << "\n";
            return 2;
        }
    }
    return RunSave(request, inForce);
}

} // namespace

void AddSaveCommand(CLI::App& app, CommandTable& commands) {
    auto request = std::make_shared<SaveRequest>();
    CLI::App* save = app.add_subcommand(
        "save", "Save Attachments: the messages of PATH (a .msg file, or a folder of them; or MIME "
                "mail: a .eml file, a Maildir, an mbox file, or a folder of them) "
                "through the Save Attachments dialog, answered from the options below; "
                "the boxes that remove or replace data start cleared unless given, and the "
                "other options not given keep their stored values.");
    save->add_option("PATH", request->paths,
                     "a .msg file or a folder of .msg files; or a .eml file, a Maildir, an mbox "
                     "file or a folder of them (attachments leave MIME mail only with links: "
                     "--remove --links)")
        ->required();
    save->add_option("--store", request->storeFolder,
                     "the folder of .msg files (or of MIME mail) that is the message store "
                     "(default: the current folder); every PATH lies inside it");
    save->add_flag("--recursive,-r", request->recursive,
                   "take the messages of subfolders too (for a Maildir, its Maildir++ "
                   "subfolders)");
    AddDialogOptions(*save, *request);
    save->add_flag("--no-dialog", request->noDialog,
                   "save with the stored options, without the dialog (as with Ctrl held); "
                   "nothing is written to the registry, and no dialog option can be given");
    save->add_flag("--open-folder", request->openFolder,
                   "open the target folder first (as with Shift held)");
    CLI::Option* yes = save->add_flag_callback(
        "--yes", [request] { request->boxes = BoxAnswer::Yes; },
        "answer Yes (or OK) to every question");
    CLI::Option* no = save->add_flag_callback(
        "--no", [request] { request->boxes = BoxAnswer::No; },
        "answer No (or Cancel) to every question");
    yes->excludes(no);
    save->add_flag("--json", request->json,
                   "print the run totals, with the settings of the run, as JSON on standard "
                   "output");
    save->footer(kSaveFooter);
    // The stored options a run without the dialog takes are read as the module reads them.
    commands.push_back({save,
                        [save, request](const OptionsInForce& inForce) {
                            return RunSaveCommand(*save, *request, inForce);
                        },
                        true});
}

} // namespace cli
