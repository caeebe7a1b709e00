// The storages and streams that values read on demand keep open, shared by every message read:
// only the few used last stay open, under one lock.
#pragma once

#include "platform/embedded/msg/msg_elements.h"
#include "platform/embedded/msg/msg_layout.h"

#include <cstdint>
#include <memory>

namespace embedded::layout {

// A value stream of a message, found again by its path inside the storage of `origin` when it
// is read.
std::shared_ptr<const ByteSource> NewStreamSource(std::shared_ptr<const MsgOrigin> origin,
                                                  StoragePath storages, Name stream,
                                                  std::uint64_t size);

// The storage at `path` below the root of `origin`, with one reference; MAPI_E_CORRUPT_DATA
// when the root or a storage on the way cannot be opened.
HRESULT OpenStorageAt(const std::shared_ptr<const MsgOrigin>& origin, const StoragePath& path,
                      IStorage** storage);

// Lets go of every open part: the streams first, then the storages they lie in.
void CloseOpenParts();
// Lets go of the open parts of one origin, the same way.
void CloseOpenPartsOf(const MsgOrigin* origin);

} // namespace embedded::layout
