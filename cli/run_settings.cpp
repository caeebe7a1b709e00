// The settings line and its JSON: the run's destructive settings and where each comes from.
#include "cli/run_settings.h"

#include "cli/json_text.h"

#include <vector>

namespace cli {
namespace {

// One setting in both of its outputs, so the line and the JSON are built from the same list and
// keep the same order.
struct Entry {
    const char* name;
    std::string text; // as the line shows it
    std::string json; // as JSON shows it
    SettingOrigin origin;
};

const char* OriginName(SettingOrigin origin) {
    switch (origin) {
    case SettingOrigin::Given:
        return "given";
    case SettingOrigin::Stored:
        return "stored";
    case SettingOrigin::Administrator:
        return "administrator";
    case SettingOrigin::Cleared:
        return "cleared";
    }
    // Reached only for a value outside the four enumerators, which is then named as stored.
    return "stored";
}

// Six entries in a fixed order: remove, links, overwrite, zip, unzip, command; the filter is not
// shown. An empty command reads "none" on the line but goes through JsonText in JSON, and a
// command a b reads "a b" in quotes.
std::vector<Entry> EntriesOf(const RunSettings& settings, const SettingOrigins& origins) {
    auto flag = [](const char* name, bool value, SettingOrigin origin) {
        // The line reads yes/no, while JSON gets the bare literals true/false rather than strings.
        return Entry{name, value ? "yes" : "no", value ? "true" : "false", origin};
    };
    return {
        flag("remove", settings.remove, origins.remove),
        flag("links", settings.links, origins.links),
        flag("overwrite", settings.overwrite, origins.overwrite),
        flag("zip", settings.zip, origins.zip),
        flag("unzip", settings.unzip, origins.unzip),
        Entry{"command", settings.command.empty() ? "none" : "\"" + settings.command + "\"",
              JsonText(settings.command), origins.command},
    };
}

} // namespace

std::string SettingsLine(const RunSettings& settings, const SettingOrigins& origins) {
    std::string line = "settings:";
    bool first = true;
    for (const Entry& entry : EntriesOf(settings, origins)) {
        // The first entry follows a single space and each later one a comma, giving "settings:
        // remove yes (given), links no (cleared)".
        line += std::string(first ? " " : ", ") + entry.name + " " + entry.text + " (" +
                OriginName(entry.origin) + ")";
        first = false;
    }
    return line;
}

std::string SettingsJson(const RunSettings& settings, const SettingOrigins& origins) {
    JsonObject json;
    for (const Entry& entry : EntriesOf(settings, origins)) {
        // Each setting becomes a nested object under its own name: its value goes in as JSON text
        // and its origin as a string.
        json.Json(
            entry.name,
            JsonObject().Json("value", entry.json).Text("from", OriginName(entry.origin)).Str());
    }
    return json.Str();
}

} // namespace cli
