// The loaded modules by instance: each load gets an address of its own, spaced like libraries' and
// never reused, so that a stale instance finds no resources.
#include "platform/embedded/system/module_loader.h"

#include <map>

namespace embedded {
namespace {

struct Modules {
    std::map<ULONG_PTR, const ModuleResources*> loaded;
    // Instances look like the load addresses of libraries: distinct and never reused.
    ULONG_PTR nextAddress = 0x10000000;
};

Modules& LoadedModules() {
    static Modules modules;
    return modules;
}

} // namespace

HINSTANCE LoadModule(const ModuleResources& resources) {
    Modules& modules = LoadedModules();
    ULONG_PTR address = modules.nextAddress;
    modules.nextAddress += 0x00100000;
    modules.loaded[address] = &resources;
    return reinterpret_cast<HINSTANCE>(address);
}

void UnloadModule(HINSTANCE instance) {
    LoadedModules().loaded.erase(reinterpret_cast<ULONG_PTR>(instance));
}

const ModuleResources* ResourcesOf(HINSTANCE instance) {
    auto& loaded = LoadedModules().loaded;
    auto found = loaded.find(reinterpret_cast<ULONG_PTR>(instance));
    return found == loaded.end() ? nullptr : found->second;
}

} // namespace embedded
