// Compound files opened for reading behind IStorage, as StgOpenStorage opens them: storages and
// streams are read from the file on demand, nothing of it is held in memory whole.
#pragma once

#include "platform/ole_storage.h"

#include <string>

namespace embedded {

// The root storage of the compound file at `nativePath`, read-only, with one reference for the
// caller. STG_E_FILENOTFOUND for a missing file, STG_E_INVALIDHEADER for one that is no compound
// file or is damaged beyond reading its directory. The storage and what is opened from it are
// not platform operations of their own: the rooms of this platform read files with it.
HRESULT OpenCompoundStorage(const std::string& nativePath, IStorage** storage);

// The sector size of the file that a storage of OpenCompoundStorage or StgOpenStorage reads, 512
// or 4096, so that a file written again from it keeps it; 512 for any other storage.
unsigned CompoundSectorSize(IStorage* storage);

} // namespace embedded
