// What never leaves its message: an attachment whose removal would break the message itself,
// not take a part of it. Such an attachment is saved like any other, but stays where it is, no
// link is left for it, and the run says why.
//   - the content of a signed or encrypted message: every attachment of a message of class
//     IPM.Note.SMIME or a variant of it (IPM.Note.SMIME.MultipartSigned, ...), and any attachment
//     whose MIME tag is application/pkcs7-mime, application/x-pkcs7-mime or multipart/signed;
//     without it the message no longer reads as signed or encrypted;
//   - an exception of a recurring appointment: a hidden embedded message of class
//     IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}; without it the series loses that
//     occurrence.
// Classes and tags are compared without regard to letter case.
#pragma once

#include "engine/message_context.h"

enum class KeepReason {
    kNone,
    kSignedOrEncrypted,
    kAppointmentException,
};

// Why an attachment by value of the context's message stays: `mimeTag` is its MIME tag, or null.
KeepReason ReasonToKeep(MessageContext& context, LPCSTR mimeTag);

// Why an embedded message attachment of the context's message stays: `hidden` its hidden flag,
// `embedded` the message it holds.
KeepReason ReasonToKeepEmbedded(MessageContext& context, LPCSTR mimeTag, bool hidden,
                                IMessage* embedded);

// Says through the debug output that the attachment `name` was saved and stays in its message,
// with the reason, in the words of the string table.
void SayKept(LPCSTR name, KeepReason reason);
