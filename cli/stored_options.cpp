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

// The values of the key the module took its options from, as they are stored.
int PrintStoredOptions(std::ostream& out) {
    const std::shared_ptr<SaveOptions> inForce = LoadCommandOptions();
    if (!inForce) {
        out << "# the options in force cannot be read\n";
        return 1;
    }
    const HKEY root = inForce->registryRoot->RootKey();
    HKEY key = nullptr;
    // Only listed, never written: read access is all it takes.
    if (!inForce->optionsKeyFound ||
        RegOpenKeyExA(root, kOptionsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        out << "# no options stored: the defaults are in force\n";
        return 0;
    }
    out << "# "
        << (root == HKEY_LOCAL_MACHINE
                ? "HKEY_LOCAL_MACHINE (machine-wide, set by an administrator)"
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
    const std::shared_ptr<SaveOptions> options = LoadCommandOptions();
    OptionsInForce inForce;
    if (!options) {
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
    inForce.administrator = options->registryRoot->RootKey() == HKEY_LOCAL_MACHINE;
    return inForce;
}

std::optional<std::string> UnreadableOptions() {
    LONG error = ERROR_SUCCESS;
    if (LoadCommandOptions(&error)) {
        return std::nullopt;
    }
    using embedded::RegistryRoot;
    std::string why = embedded::RegistryFault(RegistryRoot::LocalMachine);
    if (why.empty()) {
        why = "the registry's error " + std::to_string(error);
    }
    return "the administrator's options cannot be read from " +
           embedded::RegistryFileOf(RegistryRoot::LocalMachine) + ": " + why +
           "; nothing was done, since an administrator's settings never give way to the user's";
}

void AddOptionsCommand(CLI::App& app, CommandTable& commands) {
    CLI::App* options =
        app.add_subcommand("options", "print the stored options in force, with their registry "
                                      "value names and the key they come from");
    commands.push_back({options, [] {
                            StoredTypeCheck typeCheck([](const std::string& line) {
                                std::cerr << "filvex: warning: " << line << "\n";
                            });
                            return PrintStoredOptions(std::cout);
                        }});
}

StoredTypeCheck::StoredTypeCheck(std::function<void(const std::string&)> warn) {
    std::vector<embedded::ExpectedValueType> expected;
    for (const StoredValueType& type : StoredValueTypes()) {
        expected.push_back({type.name, type.type});
    }
    embedded::ExpectValueTypes(kOptionsKeyPath, std::move(expected), std::move(warn));
}

StoredTypeCheck::~StoredTypeCheck() {
    embedded::ForgetExpectedValueTypes();
}

} // namespace cli
