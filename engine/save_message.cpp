// The steps of one message's save run. An attachment is removed or linked only once its file is
// whole, and a message that cannot be saved afterwards keeps its attachments: the run stops rather
// than count files as detached that are still in the message.
#include "engine/save_message.h"

#include "base/digest_stream.h"

#include "archive/unzip_saved_archive.h"
#include "archive/zip_paths.h"
#include "archive/zip_saved_file.h"
#include "engine/attachment_file.h"
#include "engine/embedded_message_file.h"
#include "engine/embedded_mime_file.h"
#include "engine/kept_attachments.h"
#include "engine/message_facts.h"
#include "base/name_characters.h"
#include "base/path_parts.h"
#include "engine/save_file_dialog.h"
#include "engine/save_path.h"
#include "engine/saved_file_summary.h"
#include "base/bounded_text.h"
#include "links/link_attachment.h"
#include "links/link_record.h"
#include "links/recorded_attachment.h"
#include "options/command_options.h"
#include "options/saved_folders.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/row_set.h"
#include "platform/shell_execute.h"
#include "platform/win32_files.h"
#include "platform/win32_text.h"

#include <cstring>

namespace {

enum AttachmentColumn : ULONG {
    kMethod,
    kLongFileName,
    kFileName,
    kCreationTime,
    kLastWriteTime,
    kDisplayName,
    kMimeTag,
    kHidden,
    kAttachmentColumnCount,
};

// What SaveAttachment read of one attachment; the texts live in the property buffer.
struct AttachmentFacts {
    LONG method = 0;
    LPSTR name = nullptr;
    const FILETIME* creationTime = nullptr;
    const FILETIME* lastWriteTime = nullptr;
    LPCSTR displayName = nullptr;
    LPCSTR mimeTag = nullptr;
    bool hidden = false;
};

LPSTR CleanedText(SPropValue& value, ULONG tag) {
    if (value.ulPropTag != tag) {
        return nullptr;
    }
    LPSTR name = CleanName(value.Value.lpszA);
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

// The long file name, else the short one. A name that cleans to nothing is no name: saving
// it would write a file named only by its folder or its counter.
AttachmentFacts ReadAttachmentFacts(SPropValue* values) {
    AttachmentFacts facts;
    if (values[kMethod].ulPropTag == PR_ATTACH_METHOD) {
        facts.method = values[kMethod].Value.l;
    }
    facts.name = CleanedText(values[kLongFileName], PR_ATTACH_LONG_FILENAME);
    if (facts.name == nullptr) {
        facts.name = CleanedText(values[kFileName], PR_ATTACH_FILENAME);
    }
    if (values[kCreationTime].ulPropTag == PR_CREATION_TIME) {
        facts.creationTime = &values[kCreationTime].Value.ft;
    }
    if (values[kLastWriteTime].ulPropTag == PR_LAST_MODIFICATION_TIME) {
        facts.lastWriteTime = &values[kLastWriteTime].Value.ft;
    }
    if (values[kDisplayName].ulPropTag == PR_DISPLAY_NAME) {
        facts.displayName = values[kDisplayName].Value.lpszA;
    }
    if (values[kMimeTag].ulPropTag == PR_ATTACH_MIME_TAG) {
        facts.mimeTag = values[kMimeTag].Value.lpszA;
    }
    facts.hidden =
        values[kHidden].ulPropTag == PR_ATTACHMENT_HIDDEN && values[kHidden].Value.b != 0;
    return facts;
}

bool Matches(const SaveOptions& options, LPCSTR text) {
    return options.nameFilter[0] == '\0' || SzFindSz(text, options.nameFilter) != nullptr;
}

void RunUserCommand(const SaveOptions& options, LPCSTR savedPath, bool zipped) {
    char target[MAX_PATH];
    if (zipped) {
        MakeZipPath(savedPath, target, sizeof(target));
    } else {
        BoundedCopy(target, sizeof(target), savedPath);
    }
    char argument[MAX_PATH + 2];
    if (std::strchr(target, ' ') != nullptr) {
        BoundedFormat(argument, sizeof(argument), "\"%s\"", target);
    } else {
        BoundedCopy(argument, sizeof(argument), target);
    }
    ShellExecuteA(nullptr, "open", options.commandLine, argument, nullptr, SW_SHOWNORMAL);
}

// From now on the link's file is the module's own, to delete after a reattach. A file in the
// folder recorded last changes nothing in the record, so it is not written again.
void RecordOwnFile(MessageContext& context, LPCSTR path) {
    char folder[MAX_PATH];
    FolderOfPath(path, folder);
    if (context.notes->recordedFolder == folder) {
        return;
    }
    RecordFolderOfSavedFile(context.options->targetFolder, path);
    context.notes->recordedFolder = folder;
}

// `keep`: the attachment stays in its message, so no link takes its place.
HRESULT SaveByValue(MessageContext& context, IAttach* attachment, const AttachmentFacts& facts,
                    bool keep) {
    const SaveOptions& options = *context.options;
    if (!Matches(options, facts.name)) {
        return S_FALSE;
    }
    SaveName saved;
    if (!BuildSavePath(context, facts.name, saved)) {
        return E_POINTER;
    }
    if (options.specifyNames) {
        if (!AskSaveFileName(context.ownerWindow, saved.path, sizeof(saved.path))) {
            return E_ABORT;
        }
        saved.userChosen = true;
        // The name the user gave may be another than the one offered.
        saved.existed = GetFileAttributesA(saved.path) != INVALID_FILE_ATTRIBUTES;
    }
    const bool linking = options.removeAttachments && options.leaveLinks;
    FileDigest digest;
    HRESULT hr = WriteAttachmentFile(attachment, context, facts.name, saved, facts.creationTime,
                                     facts.lastWriteTime, linking ? &digest : nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    LPCSTR path = saved.path;
    FilesOfRun* written = options.writtenFiles.get();
    if (written != nullptr) {
        written->Add(path);
    }
    if (options.setSummaryProperties) {
        LPCSTR senderName =
            context.senderName[0] != '\0' && lstrcmpiA(context.senderName, kNoSenderName) != 0
                ? context.senderName
                : nullptr;
        LPCSTR senderAddress =
            context.senderEmail[0] != '\0' && lstrcmpiA(context.senderAddressType, "SMTP") == 0
                ? context.senderEmail
                : nullptr;
        const HRESULT summarized = SetSavedFileSummary(path, facts.name, context.subjectFull,
                                                       senderName, senderAddress, nullptr);
        // A compound file takes its summary into its own bytes: the link's fingerprint is of
        // the file as it stays, so that a reattach does not take it for one changed since.
        if (linking && summarized == S_OK && IsCompoundFile(path) &&
            FAILED(DigestOfFile(path, digest))) {
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        }
    }
    bool zipped = false;
    if (options.zipSaved && !IsZipPath(path)) {
        if (ZipSavedFile(path)) {
            char zipPath[MAX_PATH];
            MakeZipPath(path, zipPath, sizeof(zipPath));
            if (written != nullptr) {
                written->Add(zipPath);
            }
            FolderNames* names = options.folderNames.get();
            if (names != nullptr) {
                names->Added(zipPath);
            }
            if (DeleteFileA(path) && names != nullptr) {
                names->Removed(path);
            }
            zipped = true;
        }
    } else if (options.removeAttachments && options.leaveLinks && !keep) {
        RecordOwnFile(context, path);
        // The link carries the attachment it stands for, so that the reattach gives it back as
        // it was, and the file as it was written, so that the reattach can tell a changed one.
        LinkRecord record;
        record.size = digest.size;
        record.sha256 = digest.sha256;
        hr = RecordAttachmentProperties(attachment, record);
        if (FAILED(hr)) {
            return hr;
        }
        const std::vector<BYTE> recordBytes = EncodeLinkRecord(record);
        hr = CreateLinkAttachment(context.message.Get(), facts.name, path, &recordBytes);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (options.unzipSaved && IsZipPath(path)) {
        char folder[MAX_PATH];
        FolderOfPath(path, folder);
        UnzipSavedArchive(path, folder, options.overwriteExisting != 0, written,
                          options.fieldSeparator);
    }
    if (options.commandLine[0] != '\0') {
        RunUserCommand(options, path, zipped);
    }
    ++context.savedCount;
    return hr;
}

// A rule's options do not carry the embedded-message switch: the stored options decide. A
// command's run holds them already (its record is the module's current one, taken at its
// start); any other run reads them once. When none are in force (the administrator's key is
// there but cannot be read), the attachment fails rather than go unsaved without a word.
HRESULT ReadStoredOptions(MessageContext& context) {
    std::shared_ptr<const SaveOptions>& stored = context.notes->storedOptions;
    if (stored) {
        return S_OK;
    }
    std::shared_ptr<SaveOptions> current = CurrentCommandOptions();
    if (current && current.get() == context.options) {
        stored = std::move(current);
        return S_OK;
    }
    LONG unreadable = ERROR_SUCCESS;
    stored = LoadCommandOptions(&unreadable);
    if (!stored) {
        return unreadable != ERROR_SUCCESS ? HRESULT_FROM_WIN32(static_cast<DWORD>(unreadable))
                                           : E_FAIL;
    }
    return S_OK;
}

bool HoldsStoreSupportMask(IMessage* message) {
    SizedSPropTagArray(1, tags) = {1, {PR_STORE_SUPPORT_MASK}};
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    const HRESULT hr =
        message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, values.Out());
    return SUCCEEDED(hr) && values && count == 1 && values[0].ulPropTag == PR_STORE_SUPPORT_MASK;
}

// The link that takes an embedded message's place points at its ".msg" file and is marked as
// standing for an embedded message, so that the reattach embeds the file's message again.
HRESULT LinkEmbedded(MessageContext& context, IAttach* attachment, IMessage* embedded,
                     const AttachmentFacts& facts, const LinkedMessageFile& linked) {
    RecordOwnFile(context, linked.path);
    LinkRecord record;
    record.flags = kLinkRecordEmbeddedMessage;
    if (!HoldsStoreSupportMask(embedded)) {
        record.flags |= kLinkRecordNoStoreSupportMask;
    }
    record.size = linked.digest.size;
    record.sha256 = linked.digest.sha256;
    HRESULT hr = RecordAttachmentProperties(attachment, record);
    if (FAILED(hr)) {
        return hr;
    }
    LPCSTR name = facts.displayName != nullptr && facts.displayName[0] != '\0'
                      ? facts.displayName
                      : FileNamePart(linked.path);
    const std::vector<BYTE> recordBytes = EncodeLinkRecord(record);
    return CreateLinkAttachment(context.message.Get(), name, linked.path, &recordBytes);
}

HRESULT SaveEmbedded(MessageContext& context, IAttach* attachment, const AttachmentFacts& facts) {
    // Deeper than any real mail: a message nested without end is left as it is.
    if (context.depth >= kDeepestEmbeddedMessage) {
        return S_FALSE;
    }
    ComPtr<IMessage> embedded;
    // An embedded message that cannot be read fails its attachment like any failure inside it.
    HRESULT opened =
        attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0,
                                 MAPI_MODIFY | MAPI_DEFERRED_ERRORS, embedded.OutUnknown());
    if (FAILED(opened)) {
        return opened;
    }
    MessageContext child(context.session.Get(), embedded.Get(), context.ownerWindow,
                         context.options);
    child.depth = context.depth + 1;
    child.notes = context.notes;
    // A failure inside the embedded message fails the attachment that holds it: the embedded
    // message stays in its parent whole, and the parent's pass stops with the failure.
    HRESULT hr = SaveMessageAttachments(child);
    context.savedCount += child.savedCount;
    if (FAILED(hr)) {
        return hr;
    }
    if (child.savedCount > 0 && context.options->removeAttachments) {
        hr = attachment->SaveChanges(0);
        if (FAILED(hr)) {
            return hr;
        }
        context.modified = true;
    }
    hr = ReadStoredOptions(context);
    if (FAILED(hr)) {
        return hr;
    }
    if (!context.notes->storedOptions->saveEmbeddedMessages) {
        return S_FALSE;
    }
    if (facts.displayName != nullptr && !Matches(*context.options, facts.displayName)) {
        return S_FALSE;
    }
    GatherMessageFacts(child);
    const bool removing = context.options->removeAttachments != 0;
    const KeepReason reason =
        removing ? ReasonToKeepEmbedded(context, facts.mimeTag, facts.hidden, embedded.Get())
                 : KeepReason::kNone;
    const bool linking = removing && context.options->leaveLinks && reason == KeepReason::kNone;
    // An embedded message of MIME mail goes to the disk as the bytes it came as. A removed one
    // leaves a ".msg" file, which its link points at and a reattach embeds again.
    if (!removing && IsMimeMessageTag(facts.mimeTag)) {
        hr = SaveEmbeddedMimeFile(child, attachment, facts.name);
        if (hr != MAPI_E_NOT_FOUND) {
            return hr;
        }
    }
    LinkedMessageFile linked;
    hr = SaveEmbeddedMessageFile(child, linking ? &linked : nullptr);
    if (hr != S_OK || !removing) {
        return hr;
    }
    if (linking) {
        return LinkEmbedded(context, attachment, embedded.Get(), facts, linked);
    }
    if (reason == KeepReason::kNone) {
        return hr;
    }
    SayKept(facts.displayName != nullptr ? facts.displayName : facts.name, reason);
    return kSavedAndKept;
}

} // namespace

HRESULT SaveAttachment(MessageContext& context, ULONG attachNum) {
    ComPtr<IAttach> attachment;
    HRESULT hr = context.message->OpenAttach(
        attachNum, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, attachment.Out());
    if (FAILED(hr)) {
        return hr;
    }
    SizedSPropTagArray(kAttachmentColumnCount, columns) = {
        kAttachmentColumnCount,
        {PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_CREATION_TIME,
         PR_LAST_MODIFICATION_TIME, PR_DISPLAY_NAME, PR_ATTACH_MIME_TAG, PR_ATTACHMENT_HIDDEN}};
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    hr = attachment->GetProps(reinterpret_cast<LPSPropTagArray>(&columns), 0, &count, values.Out());
    if (FAILED(hr)) {
        return hr;
    }
    if (!values || count != kAttachmentColumnCount) {
        return MAPI_E_CALL_FAILED;
    }
    AttachmentFacts facts = ReadAttachmentFacts(values.Get());
    if (facts.method == static_cast<LONG>(ATTACH_EMBEDDED_MSG)) {
        return SaveEmbedded(context, attachment.Get(), facts);
    }
    if (facts.method == static_cast<LONG>(ATTACH_BY_VALUE) && facts.name != nullptr) {
        const KeepReason reason = context.options->removeAttachments
                                      ? ReasonToKeep(context, facts.mimeTag)
                                      : KeepReason::kNone;
        hr = SaveByValue(context, attachment.Get(), facts, reason != KeepReason::kNone);
        if (hr != S_OK || reason == KeepReason::kNone) {
            return hr;
        }
        SayKept(facts.name, reason);
        return kSavedAndKept;
    }
    return S_FALSE;
}

HRESULT SaveMessageAttachments(MessageContext& context) {
    ComPtr<IMAPITable> table;
    HRESULT hr = context.message->GetAttachmentTable(MAPI_DEFERRED_ERRORS, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    RowSet rows;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr,
                        0, rows.Out());
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT last = S_OK;
    for (ULONG i = 0; i < rows.Count(); ++i) {
        GatherMessageFacts(context);
        const SRow& row = rows[i];
        if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM) {
            continue;
        }
        ULONG attachNum = row.lpProps[0].Value.ul;
        last = SaveAttachment(context, attachNum);
        if (FAILED(last)) {
            // The message is released unsaved: its removals and links of this pass go.
            return last;
        }
        if (last == S_OK && context.options->removeAttachments) {
            // An attachment that stays although its file was counted as detached is a failure.
            hr = context.message->DeleteAttach(attachNum, 0, nullptr, 0);
            if (FAILED(hr)) {
                return hr;
            }
            context.modified = true;
        }
    }
    if (context.modified) {
        // A message that cannot be saved keeps its attachments: the run stops and says so,
        // rather than count files as detached that are still in the message.
        return context.message->SaveChanges(0);
    }
    // A kept attachment was saved: to the callers, whose results are the host's, a plain success.
    return last == kSavedAndKept ? S_OK : last;
}

HRESULT SaveMessage(std::uint32_t* runningCount, IMAPISession* session, IMessage* message,
                    HWND ownerWindow, const SaveOptions* options) {
    MessageContext context(session, message, ownerWindow, options);
    HRESULT hr = SaveMessageAttachments(context);
    if (runningCount != nullptr) {
        *runningCount += context.savedCount;
    }
    return hr;
}
