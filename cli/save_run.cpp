// A run of `filvex save`: the module loaded into a viewer of the store, its Save Attachments
// command chosen from the menu, the settings line before the first message, the run totals
// after the last.
#include "cli/durable_run.h"
#include "cli/save_run.h"

#include "cli/dialog_answers.h"
#include "cli/json_text.h"
#include "cli/module_session.h"
#include "cli/module_commands.h"
#include "cli/opened_store.h"
#include "cli/progress_bar.h"
#include "cli/run_settings.h"
#include "cli/run_totals.h"
#include "cli/stored_options.h"
#include "cli/terminal_agent.h"
#include "host/extension_entry.h"
#include "host/module_lifetime.h"
#include "resources/resource_ids.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/client/extension_host.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/system/module_loader.h"
#include "platform/embedded/ui/user_agent.h"
#include "resources/filvex_resources.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <unistd.h>

namespace cli {
namespace {

// Where each setting of the run comes from. Through the dialog, a box that removes or replaces
// data and is not given was cleared, unless the administrator's key is in force; zip, which
// only packs a saved file, keeps the stored value. Without the dialog all are the stored ones.
SettingOrigins OriginsOf(const SaveRequest& request, bool throughDialog, bool administrator) {
    const SettingOrigin stored =
        administrator ? SettingOrigin::Administrator : SettingOrigin::Stored;
    const SettingOrigin unseen = throughDialog && !administrator ? SettingOrigin::Cleared : stored;
    SettingOrigins origins;
    for (const UnseenBox& box : kUnseenBoxes) {
        origins.*box.origin = box.GivenIn(request) ? SettingOrigin::Given : unseen;
    }
    origins.zip = request.zip.has_value() ? SettingOrigin::Given : stored;
    return origins;
}

} // namespace

int RunSave(const SaveRequest& request, const OptionsInForce& inForce) {
    embedded::SetCallLogEnabled(false);
    std::string refused;
    std::unique_ptr<OpenedStore> store =
        OpenedStore::Open(request.storeFolder, request.paths, request.recursive, refused);
    if (!store) {
        std::cerr << "filvex: " << refused << "\n";
        return 2;
    }
    const bool given = request.noDialog || inForce.administrator;
    const bool removing = request.remove.value_or(false) || request.links.value_or(false) ||
                          (given && inForce.settings.remove);
    const bool linking = request.links.value_or(given && inForce.settings.links);
    const bool zipping = request.zip.value_or(given && inForce.settings.zip);
    if (const std::string why = store->RemovalRefusal(removing, linking, zipping); !why.empty()) {
        std::cerr << "filvex: " << why << "\n";
        return 2;
    }
    const std::vector<embedded::EntryId>& messages = store->Messages();
    const std::vector<std::string>& names = store->Names();
    std::set<std::string> messageFiles = store->MessageFiles();

    const bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    ProgressBar bar(std::cerr, isatty(STDERR_FILENO), TerminalColumns(STDERR_FILENO));
    RunTotals totals([&bar](const std::string& line) { bar.Say("filvex: " + line); }, messageFiles);
    // A stored option of the wrong type met during the run is said above the bar.
    StoredTypeWarnings typeWarnings(
        [&bar](const std::string& line) { bar.Say("filvex: warning: " + line); });
    const RunSettings& stored = inForce.settings;
    std::optional<RunSettings> settings;
    SettingOrigins origins;

    LoadedFilvex module;
    totals.CountKeptBy(KeptSentenceStart(module.instance()));
    TerminalAgent agent(request, interactive);
    agent.ClearBeforeSpeaking(&bar);
    // Nobody sees the dialog's boxes: those that remove or replace data act only when given,
    // or when the administrator set them.
    agent.ClearUnseenBoxes(!inForce.administrator);
    AgentAtTheScreen atTheScreen(agent);
    ComPtr<IMAPISession> session(store->OpenSession());
    embedded::ExtensionHost host(session.Get(), "Inbox - Filvex");
    host.Select(messages);
    // A folder after the last message: the walk asks for it only when every message went well.
    host.SelectFolderAt(messages.size(), store->TopOfStore());
    host.WatchItems([&](ULONG index, ULONG) {
        if (!settings) {
            // The dialog, when there was one, has ended: its settings are the run's.
            settings = agent.DialogShown() ? agent.Outcome().settings : stored;
            origins = OriginsOf(request, agent.DialogShown(), inForce.administrator);
            totals.SetNameFilter(settings->filter);
            bar.Say("filvex: " + SettingsLine(*settings, origins));
        }
        if (index < messages.size()) {
            totals.MessageBegins(names[index]);
        }
        bar.Show(std::min<std::size_t>(index, messages.size()), messages.size(), totals.Files(),
                 totals.Bytes());
    });
    if (!host.Load(CreateMailExtension, EECONTEXT_VIEWER)) {
        std::cerr << "filvex: the module did not install itself in the viewer\n";
        return 1;
    }
    const UINT saveCommand = ModuleMenuCommand(host, resource_ids::kSaveMenuItem);
    if (saveCommand == 0) {
        std::cerr << "filvex: the module put no Save Attachments command in the menu\n";
        return 1;
    }
    const auto clockStart = std::chrono::steady_clock::now();
    host.DoCommand(saveCommand);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
    host.Unload();
    // On the disk before the run says what it saved.
    const std::vector<std::string> notDurable = FinishRunDurably();

    if (agent.DialogShown() && !agent.Outcome().confirmed) {
        bar.Clear();
        if (!agent.Outcome().problem.empty()) {
            std::cerr << "filvex: " << agent.Outcome().problem << "\n";
        }
        return 2;
    }
    const std::optional<ULONG> lastAsked = host.LastItemAsked();
    std::size_t done = messages.size();
    int status = 0;
    std::string reason;
    if (!lastAsked || *lastAsked < messages.size()) {
        totals.RunStopped();
        reason = totals.LastFailure().empty() ? "the module gave no reason beyond its messages"
                                              : totals.LastFailure();
        status = 1;
    }
    if (!notDurable.empty() && status == 0) {
        reason = notDurable.front();
        status = 1;
    }
    totals.RunEnds();
    bar.Clear();
    for (const std::string& line : notDurable) {
        std::cerr << "filvex: " << line << "\n";
    }
    if (!lastAsked) {
        std::cerr << "filvex: the save did not start: " << reason << "\n";
        done = 0;
    } else if (*lastAsked < messages.size()) {
        std::cerr << "filvex: stopped at message " << names[*lastAsked] << ": " << reason << "\n";
        done = *lastAsked;
    }

    // Where the run saved: the folder of the dialog, else the one in force.
    std::string folder = agent.TargetFolder().empty() ? inForce.targetFolder : agent.TargetFolder();
    if (auto nativeFolder = embedded::ToNativePath(folder)) {
        folder = *nativeFolder;
    }
    if (request.json) {
        std::cout << RunTotalsJson(done, messages.size(), totals, seconds)
                         .Text("folder", folder)
                         .Json("settings",
                               settings ? SettingsJson(*settings, origins) : std::string("null"))
                         .Json("stopped", status == 1 && lastAsked ? JsonText(names[*lastAsked])
                                                                   : std::string("null"))
                         .Json("reason", status == 1 ? JsonText(reason) : std::string("null"))
                         .Str()
                  << "\n";
    } else {
        std::cout << RunTotalsLine(done, messages.size(), totals, seconds) << "\n";
    }
    return status;
}

} // namespace cli
