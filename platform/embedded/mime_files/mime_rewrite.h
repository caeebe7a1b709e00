// The rewrite of a MIME message's file after its attachments changed: the original bytes copied,
// and only the parts that changed written anew (a splice), so that nothing else of the message
// moves by a byte. A part taken out with a link left for it gives way to a stub (mime_stub.h); a
// stub whose file came back gives way to the part as it was, byte for byte.
#pragma once

#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/mime_files/mbox_file.h"
#include "platform/embedded/store/message_data.h"

#include <memory>
#include <string>
#include <vector>

namespace embedded {

// A message file of the store of MIME mail as the rewrite finds it: its path, which a rewrite
// of a Maildir message changes, and the identity of the file that was read.
struct MimeMessageFile {
    std::string nativePath;
    std::shared_ptr<FileIdentity> identity = std::make_shared<FileIdentity>();
    // For a message of an mbox file: where the file's messages lie, shared by all of them (a
    // rewrite of one moves those after it), and which one it is.
    std::shared_ptr<std::vector<MboxMessageRange>> mbox;
    std::size_t index = 0;
};

// Writes `data` into the message's file, where it differs from what the file holds, and takes
// `data` back as the new file holds it. What can change: an attachment removed with a link made
// for its saved file (the link's file holds the attachment's content), a stub removed with an
// attachment made of its file's content, a link's path. Anything else is MAPI_E_NO_SUPPORT and
// the file stays as it was; MAPI_E_OBJECT_CHANGED when another program changed the file since it
// was read. A ".eml" file is replaced through the durable replacement; a Maildir message is
// written into "tmp", renamed into "cur" under a new unique name with its flags, and its old
// name goes last. An mbox file is rewritten whole under its dotlock and an fcntl lock, with only
// the message's changed parts new; a message with a Content-Length header is not rewritten.
HRESULT RewriteMimeMessage(MimeMessageFile& file, MessageData& data);

} // namespace embedded
