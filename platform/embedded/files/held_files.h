// Files that an open store or the registry keeps open without sharing, as the platform's stores
// keep their store files and the system keeps the registry's hives: while they are held, an open
// of one of them for reading by anyone else fails with a sharing violation, so that no link can
// make a message file, a store's file or a registry file the data of an attachment. A store on a
// native folder of ".msg" files holds every ".msg" file below its folder; the registry holds the
// files of its roots. Only opens that read are refused: where a file of a store folder may be
// written is the saving's own rule.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace embedded {

// Holds the ".msg" files below `nativeFolder` until the matching release.
void HoldMessageFolder(const std::string& nativeFolder);
void ReleaseMessageFolder(const std::string& nativeFolder);

// A source of held files asked at every check (the registry's files, which follow the
// environment); registered once for the process.
void AddHeldFileSource(std::function<std::vector<std::string>()> source);

// Whether the open native file `descriptor` is one of the held files: the same file as a held
// file (links and other names included), or a ".msg" file whose real place is below a held
// folder.
bool IsHeldFile(int descriptor);

} // namespace embedded
