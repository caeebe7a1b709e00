// A MIME message (RFC 5322 with its MIME parts) read into the store's message form: the facts of
// the message, and each part that a mail client shows as an attachment. The mapping is in this
// room's README.
#pragma once

#include "platform/embedded/mime_files/mbox_file.h"
#include "platform/embedded/store/message_data.h"

#include <string>

namespace embedded {

// The part's Content-ID (without its angle brackets); MAPI's tag, which the core does not use.
constexpr ULONG PR_ATTACH_CONTENT_ID = 0x3712001E;

// The message classes a mail client gives a signed or an encrypted message, here also to one that
// holds a signed or encrypted part outside its embedded messages (S/MIME or OpenPGP alike), so
// that nothing of it is taken out: detaching a part breaks the signature, and an encrypted
// part is all there is.
constexpr char kSignedClass[] = "IPM.Note.SMIME.MultipartSigned";
constexpr char kEncryptedClass[] = "IPM.Note.SMIME";

// Reads the MIME message of the file at `nativePath`, or of the bytes `range` of it for a message
// of an mbox file (whose escaped "From " lines are given back un-escaped). The headers and the
// structure are read at once; each attachment's content stays in the file and is decoded from it
// when it is read. MAPI_E_NOT_FOUND for a missing file, MAPI_E_NO_ACCESS for one that cannot be
// read, MAPI_E_CORRUPT_DATA for one that holds no message.
HRESULT ReadMimeMessage(const std::string& nativePath, const MboxMessageRange* range,
                        MessageData& message);

} // namespace embedded
