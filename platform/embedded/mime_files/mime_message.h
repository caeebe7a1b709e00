// A MIME message (RFC 5322 with its MIME parts) read into the store's message form: the facts of
// the message, and each part that a mail client shows as an attachment. The mapping is in this
// room's README.
#pragma once

#include "platform/embedded/mime_files/mbox_file.h"
#include "platform/embedded/mime_files/mime_stub.h"
#include "platform/embedded/store/message_data.h"

#include <cstdint>
#include <map>
#include <optional>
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

// Where the part of an attachment of the message (not of its embedded messages) lies in the
// message's file, for a rewrite that puts another part in its place and keeps every other byte.
struct MimePartPlace {
    // [begin, end): the part's header block from its first header, its content from
    // `contentBegin`, up to the line end before the next boundary line.
    std::int64_t begin = -1;
    std::int64_t contentBegin = -1;
    std::int64_t end = -1;
    // Whether the part can give way to another: a part of a multipart, its bytes found where
    // the parser saw them.
    bool replaceable = false;
    // The part is the whole body of its message: [begin, end) is the whole message, its header
    // block the message's.
    bool wholeMessage = false;
    // The line end of the part's headers: "\r\n" or "\n".
    std::string lineEnd;
    // A stub of ours: what putting the part back needs.
    std::optional<DetachedPart> detached;
    // For an embedded message: how many attachments it had.
    std::size_t embeddedAttachments = 0;
};
// By attachment number.
using MimePartPlaces = std::map<ULONG, MimePartPlace>;

// Reads the MIME message of the file at `nativePath`, or of the bytes `range` of it for a message
// of an mbox file (whose escaped "From " lines are given back un-escaped). The headers and the
// structure are read at once; each attachment's content stays in the file and is decoded from it
// when it is read. MAPI_E_NOT_FOUND for a missing file, MAPI_E_NO_ACCESS for one that cannot be
// read, MAPI_E_CORRUPT_DATA for one that holds no message.
// With `places`, also where each attachment's part lies. A stub part (mime_stub.h) is a link:
// PR_ATTACH_METHOD ATTACH_BY_REFERENCE, PR_DISPLAY_NAME "LinkTo_" and the name, and
// PR_ATTACH_LONG_PATHNAME the saved file's path.
HRESULT ReadMimeMessage(const std::string& nativePath, const MboxMessageRange* range,
                        MessageData& message, MimePartPlaces* places = nullptr);

} // namespace embedded
