// The stored options in force, asked of the module, and `filvex options`, which lists them.
#include "cli/stored_options.h"

#include "options/command_options.h"
#include "options/options_persistence.h"
#include "options/registry_names.h"
#include "platform/embedded/registry/expected_types.h"
#include "platform/embedded/registry/registry_file.h"
#include "platform/win32_registry.h"

#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace cli {
namespace {

constexpr DWORD kMostNameLength = 256;
constexpr DWORD kMostDataLength = 4096;

std::string ValueText(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    if (type == REG_DWORD && size == 4) {
        DWORD value = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
                      static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
        return std::to_string(value);
    }
    if (type == REG_SZ) {
        std::string text(reinterpret_cast<const char*>(data.data()), size);
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        return "\"" + text + "\"";
    }
    return "(" + std::to_string(size) + " bytes of type " + std::to_string(type) + ")";
}

// Where the check's warnings go now.
std::function<void(const std::string&)>& TypeWarningListener() {
    static std::function<void(const std::string&)> listener;
    return listener;
}

// The values of the key the module took its options from, as they are stored.
int PrintStoredOptions(std::ostream& out, const OptionsInForce& inForce) {
    const HKEY root = inForce.administrator ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY key = nullptr;
    // Only listed, never written: read access is all it takes.
    if (!inForce.stored ||
        RegOpenKeyExA(root, kOptionsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        out << "# no options stored: the defaults are in force\n";
        return 0;
    }
    out << "# "
        << (inForce.administrator ? "HKEY_LOCAL_MACHINE (machine-wide, set by an administrator)"
                                  : "HKEY_CURRENT_USER (per user)")
        << "\\" << kOptionsKeyPath << "\n";
    for (DWORD index = 0;; ++index) {
        char name[kMostNameLength];
        DWORD nameSize = sizeof(name);
        DWORD type = 0;
        std::vector<BYTE> data(kMostDataLength);
        DWORD dataSize = kMostDataLength;
        LONG status =
            RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            out << "# value " << index << " cannot be read (error " << status << ")\n";
            continue;
        }
        out << name << "=" << ValueText(type, data, dataSize) << "\n";
    }
    RegCloseKey(key);
    return 0;
}

} // namespace

OptionsInForce ReadOptionsInForce() {
    LONG error = ERROR_SUCCESS;
    const std::shared_ptr<SaveOptions> options = LoadCommandOptions(&error);
    OptionsInForce inForce;
    if (!options) {
        using embedded::RegistryRoot;
        std::string why = embedded::RegistryFault(RegistryRoot::LocalMachine);
        if (why.empty()) {
            why = "the registry's error " + std::to_string(error);
        }
        inForce.unreadable =
            "the administrator's options cannot be read from " +
            embedded::RegistryFileOf(RegistryRoot::LocalMachine) + ": " + why +
            "; nothing was done, since an administrator's settings never give way to the user's";
        return inForce;
    }
    RunSettings& settings = inForce.settings;
    settings.remove = options->removeAttachments != 0;
    settings.zip = options->zipSaved != 0;
    // As the save engine leaves links: only with remove, and never with zip.
    settings.links = settings.remove && options->leaveLinks != 0 && !settings.zip;
    settings.overwrite = options->overwriteExisting != 0;
    settings.unzip = options->unzipSaved != 0;
    settings.command = options->commandLine;
    settings.filter = options->nameFilter;
    inForce.targetFolder = options->targetFolder;
    inForce.administrator = IsAdministratorsRecord(*options);
    inForce.stored = options->optionsKeyFound;
    return inForce;
}

void AddOptionsCommand(CLI::App& app, CommandTable& commands) {
    CLI::App* options =
        app.add_subcommand("options", "print the stored options in force, with their registry "
                                      "value names and the key they come from");
    // Listed as the module reads them: a value of the wrong type is warned of.
    commands.push_back(
        {options,
         [](const OptionsInForce& inForce) { return PrintStoredOptions(std::cout, inForce); },
         true});
}

StoredTypeCheck::StoredTypeCheck(std::function<void(const std::string&)> warn) {
    std::vector<embedded::ExpectedValueType> expected;
    for (const StoredValueType& type : StoredValueTypes()) {
        expected.push_back({type.name, type.type});
    }
    TypeWarningListener() = std::move(warn);
    embedded::ExpectValueTypes(kOptionsKeyPath, std::move(expected), [](const std::string& line) {
        if (TypeWarningListener()) {
            TypeWarningListener()(line);
        }
    });
}

StoredTypeCheck::~StoredTypeCheck() {
    embedded::ForgetExpectedValueTypes();
    TypeWarningListener() = nullptr;
}

StoredTypeWarnings::StoredTypeWarnings(std::function<void(const std::string&)> warn)
    : previous(std::exchange(TypeWarningListener(), std::move(warn))) {}

StoredTypeWarnings::~StoredTypeWarnings() {
    TypeWarningListener() = std::move(previous);
}

} // namespace cli
