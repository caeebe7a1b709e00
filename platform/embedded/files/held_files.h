// Files that an open store or the registry keeps open without sharing, as the platform's stores
// keep their store files and the system keeps the registry's hives: while they are held, an open
// of one of them for reading by anyone else fails with a sharing violation, so that no link can
// make a message file, a store's file or a registry file the data of an attachment. A store on a
// native folder of ".msg" files holds every message file below its folder; the registry holds the
// files of its roots. An open that reads one is refused, and a move never replaces a message
// file of a held folder (it fails with ERROR_SHARING_VIOLATION).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace embedded {

// Whether a file of this name is a message of a store on a native folder: a visible name (a
// hidden one is no message, as a save's temporary files are none) ending in ".msg" in any case.
bool IsStoreMessageName(std::string_view name);

// Holds the message files below `nativeFolder` for as long as the answer is kept.
std::shared_ptr<void> HoldMessageFolder(const std::string& nativeFolder);

// The files a source holds, asked at every check (the registry's files follow the environment).
using HeldFileSource = std::vector<std::string> (*)();
// The one source of held files of the process besides the held folders: the registry's.
void SetHeldFileSource(HeldFileSource source);

// Whether `nativePath` (which need not exist) is a message file of a held folder, by any
// spelling of its folder. The name itself is taken as it is: a link there is a file of its own.
bool IsFileOfOpenStore(const std::string& nativePath);

// Whether the open native file `descriptor`, whose status is `opened`, is one of the held files:
// the same file as a file of the source (links and other names included), or a message file
// whose real place is below a held folder.
bool IsHeldFile(int descriptor, const struct stat& opened);

} // namespace embedded
