// An embedded message of MIME mail (a message/rfc822 part) written as the bytes it came as: a
// ".eml" file below the target folder.
#pragma once

#include "engine/message_context.h"

// Whether an embedded message's attachment is a message/rfc822 part, by its MIME tag (null: no).
bool IsMimeMessageTag(LPCSTR mimeTag);

// Writes the bytes that the embedded message's attachment carries beside the message
// (PR_ATTACH_DATA_BIN) into a ".eml" file, named by `fileName` (the part's own name) when there
// is one, else by the embedded message's cleaned subject cut to 194 characters and ".eml" (or
// "nosubject.eml"), and placed by BuildSavePath with the embedded message's facts (`child`,
// gathered). MAPI_E_NOT_FOUND, with nothing written, when the attachment carries no bytes.
HRESULT SaveEmbeddedMimeFile(MessageContext& child, IAttach* attachment, LPCSTR fileName);
