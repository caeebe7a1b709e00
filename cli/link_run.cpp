// A run of a link command: the module loaded into a viewer of the store, the command chosen
// from its menu, and what its boxes and the Link Info dialog said, printed.
#include "cli/durable_run.h"
#include "cli/link_run.h"

#include "cli/json_text.h"

#include "cli/link_agent.h"
#include "cli/module_commands.h"
#include "cli/module_session.h"
#include "cli/opened_store.h"
#include "cli/selection_paths.h"
#include "host/extension_entry.h"
#include "platform/embedded/client/extension_host.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/msg_files/msg_folder_store.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/win32_ui.h"
#include "resources/resource_ids.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace cli {
namespace {

std::string ResourceString(HINSTANCE instance, UINT id) {
    char text[256] = "";
    LoadStringA(instance, id, text, sizeof text);
    return text;
}

UINT MenuItemOf(LinkCommand command) {
    switch (command) {
    case LinkCommand::UpdateLinks:
        return resource_ids::kBatchUpdateMenuItem;
    case LinkCommand::DisplayLinks:
        return resource_ids::kDisplayLinksMenuItem;
    default:
        return resource_ids::kReattachMenuItem;
    }
}

// One line of a Link Info text: a link ("display name -> path") or, without a path, a line
// the dialog shows as it stands (the text for no links, the mark of a cut list).
struct LinkLine {
    std::string displayName;
    std::optional<std::string> path;
};

// The module writes out the control characters of what it shows, so every CR LF ends a line of
// its own, and ">" in a display name, so the first " -> " of a line ends the name.
std::vector<LinkLine> LinkLines(const std::string& text) {
    std::vector<LinkLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        const std::size_t arrow = line.find(" -> ");
        if (arrow != std::string::npos) {
            lines.push_back({line.substr(0, arrow), line.substr(arrow + 4)});
        } else {
            lines.push_back({line, std::nullopt});
        }
        start = end + 2;
    }
    return lines;
}

bool FileExists(const std::string& windowsPath) {
    const std::optional<std::string> native = embedded::ToNativePath(windowsPath);
    std::error_code error;
    return native && std::filesystem::exists(*native, error);
}

void PrintLinkInfo(const LinkAgent& agent, const std::vector<std::string>& messages, bool json) {
    if (!json) {
        for (std::size_t i = 0; i < agent.LinkInfo().size(); ++i) {
            const ShownLinks& shown = agent.LinkInfo()[i];
            std::cout << (i < messages.size() ? messages[i] : std::string()) << ": "
                      << shown.subject << "\n";
            for (const LinkLine& line : LinkLines(shown.text)) {
                std::cout << "  " << line.displayName;
                if (line.path) {
                    std::cout << " -> " << *line.path;
                }
                std::cout << "\n";
            }
        }
        return;
    }
    std::cout << "[";
    bool first = true;
    for (std::size_t i = 0; i < agent.LinkInfo().size(); ++i) {
        const ShownLinks& shown = agent.LinkInfo()[i];
        for (const LinkLine& line : LinkLines(shown.text)) {
            if (!line.path) {
                continue;
            }
            std::cout << (first ? "\n" : ",\n") << "  "
                      << JsonObject()
                             .Text("message", i < messages.size() ? messages[i] : std::string())
                             .Text("subject", shown.subject)
                             .Text("displayName", line.displayName)
                             .Text("path", *line.path)
                             .Bool("exists", FileExists(*line.path))
                             .Str();
            first = false;
        }
    }
    std::cout << (first ? "]\n" : "\n]\n");
}

} // namespace

int RunLinkCommand(const LinkRequest& request) {
    std::string refused;
    std::unique_ptr<OpenedStore> store =
        OpenedStore::Open(request.storeFolder, request.paths, request.recursive, refused);
    if (!store) {
        std::cerr << "filvex: " << refused << "\n";
        return 2;
    }
    if (request.searchFolder && !std::filesystem::is_directory(*request.searchFolder)) {
        std::cerr << "filvex: --search " << *request.searchFolder << " is no folder\n";
        return 2;
    }
    embedded::SetCallLogEnabled(false);
    const std::vector<embedded::EntryId>& messages = store->Messages();
    const std::vector<std::string>& names = store->Names();

    const bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    LoadedFilvex module;
    LinkAgent agent(request, interactive);
    // The module says a message it could not save in a box of its own; the text before the
    // message's name tells that box.
    const std::string unsaved = ResourceString(module.instance(), resource_ids::kMessageNotSaved);
    agent.CountFailuresStartingWith(unsaved.substr(0, unsaved.find('%')));
    AgentAtTheScreen atTheScreen(agent);
    ComPtr<IMAPISession> session(store->OpenSession());
    embedded::ExtensionHost host(session.Get(), "Inbox - Filvex");
    host.Select(messages);
    // A folder after the last message: the walk asks for it only when every message went well.
    host.SelectFolderAt(messages.size(), store->TopOfStore());
    if (!host.Load(CreateMailExtension, EECONTEXT_VIEWER)) {
        std::cerr << "filvex: the module did not install itself in the viewer\n";
        return 1;
    }
    const UINT command = ModuleMenuCommand(host, MenuItemOf(request.command));
    if (command == 0) {
        std::cerr << "filvex: the module put no such command in the menu\n";
        return 1;
    }
    host.DoCommand(command);
    host.Unload();
    const std::vector<std::string> notDurable = FinishRunDurably();
    for (const std::string& line : notDurable) {
        std::cerr << "filvex: " << line << "\n";
    }
    if (!notDurable.empty()) {
        return 1;
    }

    if (request.command == LinkCommand::UpdateLinks && !agent.UpdateConfirmed()) {
        std::cerr << "filvex: the links were left as they were\n";
        return 2;
    }
    for (const std::string& completion : agent.Completions()) {
        std::string line = completion;
        for (std::size_t at; (at = line.find("\r\n")) != std::string::npos;) {
            line.replace(at, 2, "\n");
        }
        std::cout << line << "\n";
    }
    if (request.command == LinkCommand::DisplayLinks) {
        PrintLinkInfo(agent, names, request.json);
    }
    const std::optional<ULONG> lastAsked = host.LastItemAsked();
    if (!lastAsked) {
        std::cerr << "filvex: the command did not start\n";
        return 1;
    }
    if (*lastAsked < messages.size()) {
        std::cerr << "filvex: stopped at message " << names[*lastAsked] << "\n";
        return 1;
    }
    if (agent.FailuresTold() > 0) {
        std::cerr << "filvex: " << agent.FailuresTold()
                  << " message(s) could not be saved; their links are as they were\n";
        return 1;
    }
    return 0;
}

} // namespace cli
