// The settings of a run that change or delete data (remove, links, overwrite, zip, unzip,
// command) and where each comes from: an option given on the command line, the stored options,
// the administrator's key, or cleared. Said before the first message, so that no destructive
// option acts unseen.
#pragma once

#include <string>

namespace cli {

struct RunSettings {
    bool remove = false;
    // In force only with remove and without zip, as the save engine leaves links.
    bool links = false;
    bool overwrite = false;
    bool zip = false;
    bool unzip = false;
    std::string command;
    std::string filter;
};

// Where a setting of the run comes from: the command line; the stored options (the user's key:
// what --no-dialog runs with, and the dialog's own boxes that are not cleared); the
// administrator's machine-wide key, in force; or cleared, as a box that removes or replaces
// data starts in a run through the dialog when neither of those two set it.
enum class SettingOrigin { Given, Stored, Administrator, Cleared };

struct SettingOrigins {
    SettingOrigin remove = SettingOrigin::Stored;
    SettingOrigin links = SettingOrigin::Stored;
    SettingOrigin overwrite = SettingOrigin::Stored;
    SettingOrigin zip = SettingOrigin::Stored;
    SettingOrigin unzip = SettingOrigin::Stored;
    SettingOrigin command = SettingOrigin::Stored;
};

// "settings: remove yes (given), links no (cleared), ..."
std::string SettingsLine(const RunSettings& settings, const SettingOrigins& origins);
// The same as a JSON object: {"remove": {"value": true, "from": "given"}, ...}
std::string SettingsJson(const RunSettings& settings, const SettingOrigins& origins);

} // namespace cli
