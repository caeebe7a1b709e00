// The record of options in force for a command, and the module's current record.
#include "options/command_options.h"

#include <utility>

namespace {

// Shared, so that a record replaced in the middle of a run lives on for that run.
std::shared_ptr<SaveOptions>& Current() {
    static std::shared_ptr<SaveOptions> current;
    return current;
}

std::shared_ptr<SaveOptions> LoadedOptions(std::unique_ptr<RegistryRootProvider> root) {
    auto options = std::make_shared<SaveOptions>();
    InitOptions(*options, std::move(root));
    LoadOptions(*options);
    return options;
}

} // namespace

bool IsAdministratorsRecord(const SaveOptions& options) {
    return options.registryRoot->RootKey() == HKEY_LOCAL_MACHINE;
}

std::shared_ptr<SaveOptions> LoadCommandOptions(LONG* error) {
    auto machine = LoadedOptions(std::make_unique<MachineRoot>());
    if (error != nullptr) {
        *error = machine->optionsKeyError;
    }
    if (machine->optionsKeyError != ERROR_SUCCESS) {
        return nullptr;
    }
    // The administrator's key, once it can be opened, replaces the user's options entirely:
    // the user's are not even read.
    if (machine->optionsKeyFound) {
        return machine;
    }
    return LoadedOptions(std::make_unique<PerUserRoot>());
}

std::shared_ptr<SaveOptions> AcquireCommandOptions(LONG* error) {
    auto chosen = LoadCommandOptions(error);
    Current() = chosen;
    return chosen;
}

std::shared_ptr<SaveOptions> CurrentCommandOptions() {
    return Current();
}

void ReleaseCommandOptions() {
    Current().reset();
}
