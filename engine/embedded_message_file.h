// An embedded message written as a ".msg" file below the target folder.
#pragma once

#include "base/digest_stream.h"
#include "engine/message_context.h"

#include <cstddef>

// The file that a link left in place of the embedded message points at.
struct LinkedMessageFile {
    char path[MAX_PATH] = {};
    // The file as it was written.
    FileDigest digest;
};

// The subject keeps at most 194 characters, so that the name with a four-letter extension
// stays within 199.
constexpr std::size_t kSubjectInName = 194;
constexpr std::size_t kMessageFileNameCapacity = kSubjectInName + 5 + 1;

// The file name of a saved message from its cleaned subject and `extension` (".msg", ".eml"):
// "nosubject" without one. `name` holds kMessageFileNameCapacity characters.
void MakeMessageFileName(LPCSTR subjectClean, LPCSTR extension, LPSTR name);

// `child` is the embedded message's context with its facts gathered; 0 when the file was
// written and committed. With `linked` (the message is removed and a link takes its place),
// the file holds the whole message, so that a reattach gives back what was removed, and
// `linked` takes its path and fingerprint.
HRESULT SaveEmbeddedMessageFile(MessageContext& child, LinkedMessageFile* linked = nullptr);
