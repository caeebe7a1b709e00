// A message's record starts holding its own references to the session and the message, with the
// unknown domain and the placeholder sender name until the facts are read.
#include "engine/message_context.h"

#include "base/bounded_text.h"

MessageContext::MessageContext(IMAPISession* session, IMessage* message, HWND ownerWindow,
                               const SaveOptions* options)
    : ownerWindow(ownerWindow), options(options) {
    if (message != nullptr) {
        message->AddRef();
        this->message.Reset(message);
    }
    if (session != nullptr) {
        session->AddRef();
        this->session.Reset(session);
    }
    BoundedCopy(senderDomain, sizeof(senderDomain), kUnknownDomain);
    BoundedCopy(senderName, sizeof(senderName), kNoSenderName);
}

MessageContext::~MessageContext() {
    session.Reset();
    message.Reset();
}
