// The folders that open stores of ".msg" files stand on, and which files are theirs: as the
// platform keeps a mail store's own files in use while it is open, a file of one is never
// replaced by a move (the move fails with ERROR_SHARING_VIOLATION).
#pragma once

#include <memory>
#include <string>

namespace embedded {

// Marks the native folder as the top of an open store for as long as the answer is held.
std::shared_ptr<void> HoldStoreFolder(const std::string& nativeFolder);

// Whether `nativePath` (which need not exist) is a message file of an open store: a ".msg" name,
// not hidden, in the folder of an open store or below it.
bool IsFileOfOpenStore(const std::string& nativePath);

} // namespace embedded
