// `filvex rule`: its two commands, their options, and the runs of Configure and Execute.
#include "cli/durable_run.h"
#include "cli/rule_command.h"

#include "cli/dialog_options.h"
#include "cli/json_text.h"
#include "cli/module_session.h"
#include "cli/opened_store.h"
#include "cli/progress_bar.h"
#include "cli/run_totals.h"
#include "cli/stored_options.h"
#include "cli/terminal_agent.h"
#include "host/extension_entry.h"
#include "host/module_lifetime.h"
#include "host/rule_action.h"
#include "platform/embedded/client/rule_client.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/msg_files/msg_folder_store.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/system/module_loader.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/ui/client_windows.h"
#include "platform/embedded/ui/user_agent.h"
#include "platform/win32_ui.h"
#include "resources/filvex_resources.h"
#include "resources/resource_ids.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <unistd.h>

namespace cli {
namespace {

// The user at the rules editor: the terminal's, except that --no cancels the dialog.
class EditorUser final : public embedded::UserAgent {
  public:
    EditorUser(TerminalAgent& terminal, bool cancel) : terminal(terminal), cancel(cancel) {
        embedded::SetUserAgent(this);
    }
    ~EditorUser() override { embedded::SetUserAgent(nullptr); }
    EditorUser(const EditorUser&) = delete;
    EditorUser& operator=(const EditorUser&) = delete;

    bool Cancelled() const { return cancelled; }

    int AnswerMessageBox(const embedded::MessageBoxRequest& box) override {
        return terminal.AnswerMessageBox(box);
    }
    void WorkDialog(embedded::DialogView& dialog) override {
        if (cancel && dialog.DialogId() == resource_ids::kSaveAttachmentsDialog) {
            cancelled = dialog.Click(IDCANCEL);
            return;
        }
        terminal.WorkDialog(dialog);
    }
    std::optional<std::string> AnswerFileDialog(const embedded::FileDialogRequest& d) override {
        return terminal.AnswerFileDialog(d);
    }
    std::optional<std::string>
    AnswerFolderBrowser(const embedded::FolderBrowserRequest& browser) override {
        return terminal.AnswerFolderBrowser(browser);
    }
    bool InterceptLaunch(const embedded::LaunchRequest& launch) override {
        return terminal.InterceptLaunch(launch);
    }
    bool IsKeyDown(int key) override { return terminal.IsKeyDown(key); }
    void ReportRefusal(const std::string& why) override { terminal.ReportRefusal(why); }

  private:
    TerminalAgent& terminal;
    bool cancel;
    bool cancelled = false;
};

std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

// What a failed Execute means, in words, with its code.
std::string Reason(HRESULT result) {
    struct Known {
        HRESULT result;
        const char* words;
    };
    static const Known known[] = {
        {E_POINTER, "no file could be made below the target folder (a rule makes no target "
                    "folder: is it there?)"},
        {E_ABORT, "the save was cancelled"},
        {kRuleNamesNoFolder, "the rule names no target folder (its option string has no p: "
                             "field, or an empty one): nothing was saved"},
        {MAPI_E_NOT_FOUND, "the message is not in the store"},
        {MAPI_E_INVALID_ENTRYID, "the message is not in the store"},
        {MAPI_E_NO_ACCESS, "the message could not be opened"},
    };
    for (const Known& entry : known) {
        if (entry.result == result) {
            return std::string(entry.words) + " (" + Hex(result) + ")";
        }
    }
    return "the save failed (" + Hex(result) + ")";
}

int Configure(const RuleRequest& request) {
    embedded::SetCallLogEnabled(false);
    const std::string storeFolder = std::filesystem::absolute(request.save.storeFolder).string();
    embedded::MsgFolderStore store(storeFolder);
    LoadedFilvex module;
    const bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    TerminalAgent terminal(request.save, interactive);
    EditorUser user(terminal, request.save.boxes == BoxAnswer::No);
    ComPtr<IMAPISession> session(store.OpenSession());
    // The rules editor's window, which owns the dialog.
    HWND editor = embedded::CreateClientWindow(kSelectCustomActionTitle, RECT{200, 150, 800, 600});
    embedded::RuleClient client(session.Get(), editor);
    if (!client.Load(CreateRuleAction)) {
        std::cerr << "filvex: the module gave no rule action\n";
        return 1;
    }
    std::string text = request.optionText.value_or("");
    std::string name;
    const HRESULT hr = client.Configure(text, name);
    client.Unload();
    if (hr == S_OK) {
        std::cout << text << "\n" << name << "\n";
        return 0;
    }
    if (hr == S_FALSE) {
        if (user.Cancelled()) {
            return 1;
        }
        if (!terminal.Outcome().problem.empty()) {
            std::cerr << "filvex: " << terminal.Outcome().problem << "\n";
        }
        return 2;
    }
    std::cerr << "filvex: the rule's action could not be configured (" << Hex(hr) << ")\n";
    return 1;
}

int Run(const RuleRequest& request, const OptionsInForce& inForce) {
    embedded::SetCallLogEnabled(false);
    std::string refused;
    std::unique_ptr<OpenedStore> store = OpenedStore::Open(
        request.save.storeFolder, request.save.paths, request.save.recursive, refused);
    if (!store) {
        std::cerr << "filvex: " << refused << "\n";
        return 2;
    }
    const std::string text = request.optionText.value_or("");
    // What the rule saves by, as the module reads it: the run totals explain a skip by its
    // filter and name its folder.
    SaveOptions ruleOptions;
    ReadRuleOptions(ruleOptions, text.c_str());
    const bool removing = text.empty() ? inForce.settings.remove : ruleOptions.removeAttachments;
    const bool linking = text.empty() ? inForce.settings.links : ruleOptions.leaveLinks;
    const bool zipping = text.empty() ? inForce.settings.zip : ruleOptions.zipSaved;
    if (const std::string why = store->RemovalRefusal(removing, linking, zipping); !why.empty()) {
        std::cerr << "filvex: " << why << "\n";
        return 2;
    }
    const std::vector<embedded::EntryId>& messages = store->Messages();
    const std::vector<std::string>& names = store->Names();
    LoadedFilvex module;
    const bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    ProgressBar bar(std::cerr, isatty(STDERR_FILENO), TerminalColumns(STDERR_FILENO));
    // The files and skips are told from the run itself, whatever folder the rule saves to.
    RunTotals totals([&bar](const std::string& line) { bar.Say("filvex: " + line); },
                     store->MessageFiles());
    totals.CountKeptBy(KeptSentenceStart(module.instance()));
    TerminalAgent terminal(request.save, interactive);
    terminal.ClearBeforeSpeaking(&bar);
    EditorUser user(terminal, false);
    ComPtr<IMAPISession> session(store->OpenSession());
    // Rules run on arriving mail with no window of their own.
    embedded::RuleClient client(session.Get(), nullptr);
    if (!client.Load(CreateRuleAction)) {
        std::cerr << "filvex: the module gave no rule action\n";
        return 1;
    }

    totals.SetNameFilter(ruleOptions.nameFilter);
    const auto clockStart = std::chrono::steady_clock::now();
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& path = names[i];
        totals.MessageBegins(path);
        bar.Show(i, messages.size(), totals.Files(), totals.Bytes());
        // Each arriving message is a rule run of its own: one that fails stops no other.
        const HRESULT hr = client.Execute(text, messages[i]);
        if (FAILED(hr)) {
            totals.RunStopped();
            bar.Say("filvex: message " + path + ": " + Reason(hr) +
                    (totals.LastFailure().empty() ? "" : " (" + totals.LastFailure() + ")"));
            failed.push_back(path);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
    client.Unload();
    const std::vector<std::string> notDurable = FinishRunDurably();
    totals.RunEnds();
    bar.Clear();
    for (const std::string& line : notDurable) {
        std::cerr << "filvex: " << line << "\n";
    }

    // Without a string the rule saved by the user's stored options, whose folder is the
    // module's to read: the run totals name none.
    std::optional<std::string> folder;
    if (!text.empty() && RuleNamesFolder(ruleOptions)) {
        const std::string ruleFolder = ruleOptions.targetFolder;
        folder = embedded::ToNativePath(ruleFolder).value_or(ruleFolder);
    }
    const std::size_t done = messages.size() - failed.size();
    if (request.save.json) {
        std::vector<std::string> failedList;
        for (const std::string& path : failed) {
            failedList.push_back(JsonText(path));
        }
        std::cout << RunTotalsJson(done, messages.size(), totals, seconds)
                         .Json("folder", JsonText(folder))
                         .Json("failed", JsonList(failedList))
                         .Str()
                  << "\n";
    } else {
        std::cout << RunTotalsLine(done, messages.size(), totals, seconds) << "\n";
    }
    return failed.empty() && notDurable.empty() ? 0 : 1;
}

} // namespace

void AddRuleCommands(CLI::App& app, CommandTable& commands) {
    auto shared = std::make_shared<RuleRequest>();
    RuleRequest& request = *shared;
    CLI::App* rule = app.add_subcommand(
        "rule", "the custom action of the mail client's rules, through the module's entry "
                "point 1");
    rule->require_subcommand(1);
    SaveRequest& save = request.save;

    CLI::App* configure = rule->add_subcommand(
        "configure", "Configure, as the rules editor calls it: the Save Attachments dialog on "
                     "the rule's options (--options) or, without them, the stored options, "
                     "answered from the options below; prints the rule's new option string "
                     "and the action's name. Nothing is written to the registry.");
    configure->add_option("--options", request.optionText, "the rule's option string");
    configure->add_option("--store", save.storeFolder,
                          "the folder of .msg files that is the message store (default: the "
                          "current folder)");
    AddDialogOptions(*configure, save);
    configure->add_flag_callback(
        "--yes", [&save] { save.boxes = BoxAnswer::Yes; }, "answer Yes (or OK) to every box");
    configure->add_flag_callback(
        "--no", [&save] { save.boxes = BoxAnswer::No; }, "Cancel the dialog");

    CLI::App* run = rule->add_subcommand(
        "run", "Execute, as a rule calls it for each arriving message: the messages of PATH "
               "saved by the rule's option string (--options) or, without one, by the stored "
               "options, with no dialog and no question");
    run->add_option("PATH", save.paths,
                    "a .msg file or a folder of them; or MIME mail: a .eml file, a Maildir, an "
                    "mbox file, or a folder of them")
        ->required();
    run->add_option("--options", request.optionText, "the rule's option string");
    run->add_option("--store", save.storeFolder,
                    "the folder of .msg files (or of MIME mail) that is the message store "
                    "(default: the current folder); every PATH lies inside it");
    run->add_flag("--recursive,-r", save.recursive, "take the messages of subfolders too");
    run->add_flag_callback(
        "--yes", [&save] { save.boxes = BoxAnswer::Yes; }, "answer Yes (or OK) to every box");
    run->add_flag_callback(
        "--no", [&save] { save.boxes = BoxAnswer::No; }, "answer No (or Cancel) to every box");
    run->add_flag("--json", save.json, "print the run totals as JSON on standard output");

    commands.push_back({configure, [shared](const OptionsInForce&) { return Configure(*shared); }});
    commands.push_back(
        {run, [shared](const OptionsInForce& inForce) { return Run(*shared, inForce); }});
}

} // namespace cli
