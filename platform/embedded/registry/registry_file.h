// The file of each registry root (its format is registry_text.h): where it is, its hive as last
// read, kept while the file stays as it was, and the file written back by one atomic replace.
#pragma once

#include "platform/embedded/registry/registry_text.h"

#include <memory>
#include <optional>
#include <string>

namespace embedded {

// The file of a root: FILVEX_USER_REGISTRY / FILVEX_MACHINE_REGISTRY when set, else
// $XDG_CONFIG_HOME/filvex/user.reg (or ~/.config/filvex/user.reg) and /etc/filvex/machine.reg.
std::string RegistryFileOf(RegistryRoot root);

// A missing file is an empty root; nothing when the file exists but cannot be read: it cannot
// be opened, or, for the administrator's file (LocalMachine), its encoding or a line of it is
// not understood (ERROR_REGISTRY_CORRUPT). The user's own file is read around such lines.
std::optional<RegistryHive> LoadRegistry(RegistryRoot root, DWORD& error);
// The same, shared and not to be changed: what the value-reading calls use, without a copy.
std::shared_ptr<const RegistryHive> ReadRegistry(RegistryRoot root, DWORD& error);
// Why the root's file, which is there, cannot be read, in words ("line 4 (...) is no value
// the registry editor writes"); empty when it can be, or is not there.
std::string RegistryFault(RegistryRoot root);
// Replaces the file as a whole: a temporary file in the same folder, flushed to disk, then
// renamed over the old one, so a failure at any step leaves the old file as it was.
DWORD StoreRegistry(RegistryRoot root, const RegistryHive& hive);
// Whether StoreRegistry could replace the file: the file and its folder (or, when they do not
// exist yet, the nearest folder that does) are writable.
bool CanStoreRegistry(RegistryRoot root);

} // namespace embedded
