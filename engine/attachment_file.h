// The data of an attachment by value written into a file, with the attachment's times.
#pragma once

#include "engine/message_context.h"
#include "engine/save_path.h"
#include "base/digest_stream.h"
#include "platform/mapi_interfaces.h"

// Copies the attachment's data into the file at `path` (replacing it) in one stream copy,
// then gives the file the times that are not null. The result is the copy's.
HRESULT WriteAttachmentFile(IAttach* attachment, LPCSTR path, const FILETIME* creationTime,
                            const FILETIME* lastWriteTime);

// The same for a file of a save run: the whole file takes the name chosen in `saved`, or the
// next free counter when that name was taken meanwhile (PlaceSavedFile); `saved` then holds the
// name it took. `name` is the attachment's name the path was built from. With `digest`, the size
// and SHA-256 of the bytes written are taken in the same copy.
HRESULT WriteAttachmentFile(IAttach* attachment, MessageContext& context, LPCSTR name,
                            SaveName& saved, const FILETIME* creationTime,
                            const FILETIME* lastWriteTime, FileDigest* digest = nullptr);
