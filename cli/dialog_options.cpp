// The options that answer the Save Attachments dialog, registered once for every command that
// shows it.
#include "cli/dialog_options.h"

namespace cli {
namespace {

// The dialog's options, in the order the help lists them.
const char* const kDialogOptions[] = {
    "--folder",    "--append", "--overwrite", "--no-overwrite", "--subfolder", "--filter",
    "--no-filter", "--remove", "--no-remove", "--links",        "--no-links",  "--exec",
    "--no-exec",   "--zip",    "--no-zip",    "--unzip",        "--no-unzip",
};

// A check box of the dialog: --NAME checks it, --no-NAME clears it, neither leaves it.
void AddBox(CLI::App& command, const std::string& name, const std::string& help,
            std::optional<bool>& value) {
    command.add_flag_callback(
        "--" + name, [&value] { value = true; }, help);
    command.add_flag_callback(
        "--no-" + name, [&value] { value = false; }, "clear: " + help);
}

} // namespace

void AddDialogOptions(CLI::App& command, SaveRequest& request) {
    command.add_option("--folder", request.folder, "Save To Folder: the target folder");
    command
        .add_option("--append", request.append,
                    "name parts put before each file's name: name, email, date, time, "
                    "subject (a comma list; those not listed are left out)")
        ->delimiter(',')
        ->check(CLI::IsMember({"name", "email", "date", "time", "subject"}));
    AddBox(command, "overwrite", "Overwrite Existing Files", request.overwrite);
    command
        .add_option("--subfolder", request.subfolder,
                    "Subfolder Naming: none, sender (\"From\" name), domain (sender domain), "
                    "date (\"Received\" date), folder (Outlook folder name), subject")
        ->check(CLI::IsMember({"none", "sender", "domain", "date", "folder", "subject"}));
    command.add_option("--filter", request.filter,
                       "detach only if the attachment name contains this text (empty: no "
                       "filter)");
    command.add_flag_callback(
        "--no-filter", [&request] { request.filter = std::string(); }, "no name filter");
    AddBox(command, "remove", "Remove attachment(s) from the message(s) (for advanced users)",
           request.remove);
    AddBox(command, "links", "Leave a link to the detached files in the message (with --remove)",
           request.links);
    command.add_option("--exec", request.exec,
                       "Execute: run this program on each saved file, which it gets as its "
                       "only argument (a program, not a command line; empty: none)");
    command.add_flag_callback(
        "--no-exec", [&request] { request.exec = std::string(); }, "run no program");
    AddBox(command, "zip", "Zip File: pack each saved file into an archive of its own",
           request.zip);
    AddBox(command, "unzip", "Unzip File: unpack each saved .zip archive into its folder",
           request.unzip);
}

std::string GivenDialogOptions(const CLI::App& command) {
    std::string given;
    for (const char* option : kDialogOptions) {
        if (command.count(option) > 0) {
            given += (given.empty() ? "" : ", ") + std::string(option);
        }
    }
    return given;
}

} // namespace cli
