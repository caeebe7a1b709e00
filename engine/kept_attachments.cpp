// The classes and tags that mark what never leaves its message, and the sentence that says it
// stayed. A class or tag that cannot be read marks nothing: the attachment is handled as any.
#include "engine/kept_attachments.h"

#include "module/module_instance.h"
#include "module/user_messages.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/win32_debug.h"
#include "platform/win32_text.h"
#include "resources/resource_ids.h"

#include <cstring>
#include <string>

namespace {

constexpr char kSignedOrEncryptedClass[] = "IPM.Note.SMIME";
constexpr char kAppointmentExceptionClass[] =
    "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";
constexpr const char* kSignedOrEncryptedTags[] = {
    "application/pkcs7-mime",
    "application/x-pkcs7-mime",
    "multipart/signed",
};

// The text of a sentence said to the debug output: an attachment name and a reason fit.
constexpr DWORD kKeptTextCapacity = 1024;

bool StartsWithIgnoringCase(LPCSTR text, LPCSTR prefix) {
    const std::size_t length = std::strlen(prefix);
    if (text == nullptr || std::strlen(text) < length) {
        return false;
    }
    return lstrcmpiA(std::string(text, length).c_str(), prefix) == 0;
}

// The class of `message`; empty when it has none or it cannot be read.
std::string MessageClassOf(IMessage* message) {
    MapiBuffer<SPropValue> value;
    if (message == nullptr || FAILED(HrGetOneProp(message, PR_MESSAGE_CLASS, value.Out())) ||
        !value || value->ulPropTag != PR_MESSAGE_CLASS || value->Value.lpszA == nullptr) {
        return {};
    }
    return value->Value.lpszA;
}

// A MIME tag may carry parameters ("application/pkcs7-mime; smime-type=enveloped-data"): the
// type before them decides.
bool IsSignedOrEncryptedTag(LPCSTR mimeTag) {
    if (mimeTag == nullptr) {
        return false;
    }
    std::string type(mimeTag);
    type = type.substr(0, type.find(';'));
    const std::size_t first = type.find_first_not_of(" \t");
    const std::size_t last = type.find_last_not_of(" \t");
    type = first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
    for (LPCSTR tag : kSignedOrEncryptedTags) {
        if (lstrcmpiA(type.c_str(), tag) == 0) {
            return true;
        }
    }
    return false;
}

bool IsSignedOrEncryptedMessage(MessageContext& context) {
    if (!context.signedOrEncrypted) {
        context.signedOrEncrypted = StartsWithIgnoringCase(
            MessageClassOf(context.message.Get()).c_str(), kSignedOrEncryptedClass);
    }
    return *context.signedOrEncrypted;
}

} // namespace

KeepReason ReasonToKeep(MessageContext& context, LPCSTR mimeTag) {
    if (IsSignedOrEncryptedTag(mimeTag) || IsSignedOrEncryptedMessage(context)) {
        return KeepReason::kSignedOrEncrypted;
    }
    return KeepReason::kNone;
}

KeepReason ReasonToKeepEmbedded(MessageContext& context, LPCSTR mimeTag, bool hidden,
                                IMessage* embedded) {
    const KeepReason reason = ReasonToKeep(context, mimeTag);
    if (reason != KeepReason::kNone) {
        return reason;
    }
    if (hidden && lstrcmpiA(MessageClassOf(embedded).c_str(), kAppointmentExceptionClass) == 0) {
        return KeepReason::kAppointmentException;
    }
    return KeepReason::kNone;
}

void SayKept(LPCSTR name, KeepReason reason) {
    if (reason == KeepReason::kNone) {
        return;
    }
    char why[kKeptTextCapacity];
    const UINT reasonId = reason == KeepReason::kSignedOrEncrypted
                              ? resource_ids::kKeptSignedOrEncrypted
                              : resource_ids::kKeptAppointmentException;
    if (FormatResourceString(ModuleInstance(), reasonId, why, sizeof(why)) == 0) {
        return;
    }
    char text[kKeptTextCapacity];
    if (FormatResourceString(ModuleInstance(), resource_ids::kAttachmentKept, text, sizeof(text),
                             name != nullptr ? name : "", why) == 0) {
        return;
    }
    OutputDebugStringA(text);
}
