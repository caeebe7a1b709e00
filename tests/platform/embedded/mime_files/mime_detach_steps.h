// The engine's two steps on a MIME message's file, taken without the engine: an attachment saved
// into a file and replaced by a link to it, and the link replaced by an attachment made of its
// file's bytes; each ends in the store's rewrite of the file, whose reason for a refusal is
// heard as a run hears it.
#pragma once

#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/mime_files/mbox_file.h"
#include "platform/embedded/mime_files/mime_message.h"
#include "platform/embedded/mime_files/mime_rewrite.h"
#include "platform/embedded/trace/run_watch.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mime_testing {

struct Outcome {
    HRESULT result = E_FAIL;
    // Why the rewrite refused, in the words the run is told.
    std::string reason;
};

// The message file as the store finds it, for a rewrite.
inline embedded::MimeMessageFile FileAt(const std::string& nativePath) {
    embedded::MimeMessageFile file;
    file.nativePath = nativePath;
    if (const std::optional<embedded::FileIdentity> identity =
            embedded::IdentityOfFile(nativePath)) {
        *file.identity = *identity;
    }
    return file;
}

// The message `index` of an mbox file as the store finds it.
inline embedded::MimeMessageFile MboxFileAt(const std::string& nativePath, std::size_t index) {
    embedded::MimeMessageFile file = FileAt(nativePath);
    if (const auto ranges = embedded::ListMboxMessages(nativePath)) {
        file.mbox = std::make_shared<std::vector<embedded::MboxMessageRange>>(*ranges);
    }
    file.index = index;
    return file;
}

inline Outcome Rewrite(embedded::MimeMessageFile& file, embedded::MessageData& data) {
    struct Reasons final : embedded::RunWatcher {
        std::string reason;
        void CallFailed(const std::string&, const std::string&, const std::string& why) override {
            reason = why;
        }
    } reasons;
    embedded::RunWatcher* before = embedded::CurrentRunWatcher();
    embedded::SetRunWatcher(&reasons);
    Outcome outcome;
    outcome.result = embedded::RewriteMimeMessage(file, data);
    embedded::SetRunWatcher(before);
    outcome.reason = reasons.reason;
    return outcome;
}

inline const embedded::MboxMessageRange* RangeOf(const embedded::MimeMessageFile& file) {
    return file.mbox ? &(*file.mbox)[file.index] : nullptr;
}

// Binary values a link holds besides its path and name (the module's record), by tag.
using Carried = std::vector<std::pair<ULONG, std::string>>;

// Saves the attachment `number` into `savedPath` and leaves a link to it in its place, holding
// `carried`.
inline Outcome Detach(embedded::MimeMessageFile& file, ULONG number, const std::string& savedPath,
                      const Carried& carried = {}) {
    embedded::MessageData data;
    Outcome outcome;
    outcome.result = embedded::ReadMimeMessage(file.nativePath, RangeOf(file), data);
    const auto found = data.attachments.find(number);
    if (FAILED(outcome.result) || found == data.attachments.end()) {
        outcome.result = FAILED(outcome.result) ? outcome.result : MAPI_E_NOT_FOUND;
        return outcome;
    }
    const embedded::AttachmentData& attachment = found->second;
    const std::string name = attachment.Text(PR_ATTACH_LONG_FILENAME)
                                 .value_or(attachment.Text(PR_DISPLAY_NAME).value_or("part"));
    {
        std::ofstream saved(savedPath, std::ios::binary | std::ios::trunc);
        const std::string content = attachment.Content();
        saved.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    data.attachments.erase(found);
    embedded::AttachmentData link;
    link.SetLong(PR_ATTACH_METHOD, ATTACH_BY_REFERENCE);
    link.SetText(PR_DISPLAY_NAME, "LinkTo_" + name);
    link.SetText(PR_ATTACH_LONG_PATHNAME, savedPath);
    for (const auto& [tag, bytes] : carried) {
        link.SetBinary(tag, bytes);
    }
    const ULONG linkNumber = data.nextAttachmentNumber++;
    link.SetLong(PR_ATTACH_NUM, static_cast<LONG>(linkNumber));
    data.attachments.emplace(linkNumber, std::move(link));
    return Rewrite(file, data);
}

// Replaces the link to `savedPath` by an attachment made of the file's bytes; with `itsNumber`,
// under the link's number, as the store gives it to an attachment rebuilt from the link's record.
inline Outcome Reattach(embedded::MimeMessageFile& file, const std::string& savedPath,
                        bool itsNumber = false) {
    embedded::MessageData data;
    Outcome outcome;
    outcome.result = embedded::ReadMimeMessage(file.nativePath, RangeOf(file), data);
    if (FAILED(outcome.result)) {
        return outcome;
    }
    auto link = data.attachments.begin();
    while (link != data.attachments.end() &&
           link->second.Text(PR_ATTACH_LONG_PATHNAME) != savedPath) {
        ++link;
    }
    if (link == data.attachments.end()) {
        outcome.result = MAPI_E_NOT_FOUND;
        return outcome;
    }
    const ULONG linkNumber = link->first;
    data.attachments.erase(link);
    std::ifstream saved(savedPath, std::ios::binary);
    embedded::AttachmentData attachment;
    attachment.SetLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    attachment.SetBinary(PR_ATTACH_DATA_BIN, std::string(std::istreambuf_iterator<char>(saved),
                                                         std::istreambuf_iterator<char>()));
    const ULONG number = itsNumber ? linkNumber : data.nextAttachmentNumber++;
    attachment.SetLong(PR_ATTACH_NUM, static_cast<LONG>(number));
    data.attachments.emplace(number, std::move(attachment));
    return Rewrite(file, data);
}

} // namespace mime_testing
