// Files that an open store or the registry keeps open without sharing, as the platform's stores
// keep their store files and the system keeps the registry's hives: while they are held, an open
// of one of them for reading by anyone else fails with a sharing violation, so that no link can
// make a message file, a store's file or a registry file the data of an attachment. A store on a
// native folder of ".msg" files holds every ".msg" file below its folder; the registry holds the
// files of its roots. An open that reads one is refused, and a move never replaces a message
// file of a held folder (it fails with ERROR_SHARING_VIOLATION).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace embedded {

// Holds the ".msg" files below `nativeFolder` for as long as the answer is kept.
std::shared_ptr<void> HoldMessageFolder(const std::string& nativeFolder);

// A source of held files asked at every check (the registry's files, which follow the
// environment); registered once for the process.
void AddHeldFileSource(std::function<std::vector<std::string>()> source);

// Whether `nativePath` (which need not exist) is a message file of a held folder: a visible
// ".msg" name in the folder or below it, by any spelling of the folder.
bool IsFileOfOpenStore(const std::string& nativePath);

// Whether the open native file `descriptor` is one of the held files: the same file as a held
// file (links and other names included), or a ".msg" file whose real place is below a held
// folder.
bool IsHeldFile(int descriptor);

} // namespace embedded
