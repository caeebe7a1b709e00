// How Reattach Links takes each file back: a path is never cut, a file that cannot be read is
// offered to the user to browse for or to skip, and a link goes only when the message holds the
// whole file.
#include "links/reattach_links_action.h"

#include "base/bounded_text.h"
#include "base/digest_stream.h"
#include "base/path_parts.h"
#include "base/wide_text.h"
#include "links/link_attachment.h"
#include "links/recorded_attachment.h"
#include "module/module_instance.h"
#include "module/user_messages.h"
#include "options/saved_folders.h"
#include "platform/common_dialogs.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/ole_storage.h"
#include "platform/win32_files.h"
#include "platform/win32_text.h"
#include "platform/win32_ui.h"
#include "resources/resource_ids.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTitleCapacity = 256;

struct FileFacts {
    FILETIME created{};
    FILETIME written{};
    ULONGLONG size = 0;
};

bool IsZero(const FILETIME& time) {
    return time.dwLowDateTime == 0 && time.dwHighDateTime == 0;
}

// A handle closed when its owner goes.
class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    ~FileHandle() {
        if (Valid()) {
            CloseHandle(handle);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle; }

  private:
    HANDLE handle;
};

// Opens the file as the reattach reads it, and only a file that holds bytes of its own: the
// name itself is opened, never where a reparse point leads, and what was opened is checked on
// the handle, so that a device, a pipe, a folder or a link never becomes an attachment. Its
// times and size are taken on the way. The handle shares reading only: while it is open the
// file cannot be written, renamed or replaced, so the stream opened on the name afterwards
// reads the file checked here.
bool OpenLinkedFile(LPCSTR path, FileFacts& facts, std::unique_ptr<FileHandle>& opened) {
    auto file = std::make_unique<FileHandle>(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file->Valid()) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file->Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file->Get(), &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    facts = FileFacts();
    if (!GetFileTime(file->Get(), &facts.created, nullptr, &facts.written)) {
        facts.created = FILETIME{};
        facts.written = FILETIME{};
    }
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(file->Get(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        return false;
    }
    facts.size = (static_cast<ULONGLONG>(high) << 32) | low;
    opened = std::move(file);
    return true;
}

// Copies exactly `size` bytes, the size seen when the file was opened; false when the file
// held fewer or a write came up short. The stream moves them through in blocks of its own and
// never stages the file whole.
HRESULT CopyWhole(IStream* from, IStream* to, ULONGLONG size, bool& whole) {
    ULARGE_INTEGER limit{};
    limit.QuadPart = size;
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    const HRESULT hr = from->CopyTo(to, limit, &read, &written);
    whole = SUCCEEDED(hr) && read.QuadPart == size && written.QuadPart == size;
    return hr;
}

// The user's pick replaces `path` (room for MAX_PATH); false when they cancelled.
bool BrowseForFile(HWND owner, char* path) {
    char title[kTitleCapacity] = "";
    LoadStringA(ModuleInstance(), resource_ids::kFindDetachedFileTitle, title, kTitleCapacity);
    char picked[MAX_PATH];
    BoundedCopy(picked, MAX_PATH, path);
    OPENFILENAMEA dialog{};
    dialog.lStructSize = kOpenFileNameSizeNT4;
    dialog.hwndOwner = owner;
    dialog.lpstrFile = picked;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrTitle = title;
    dialog.Flags = OFN_LONGNAMES | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameA(&dialog)) {
        return false;
    }
    BoundedCopy(path, MAX_PATH, picked);
    return true;
}

// Yes goes on without this link, anything else stops the command.
HRESULT AskAfterUnreadable(HWND owner, LPCSTR path, DWORD error) {
    const int answer = ShowResourceMessage(owner, resource_ids::kReattachFileUnreadable,
                                           MB_YESNO | MB_ICONERROR, path, static_cast<int>(error));
    return answer == IDYES ? S_FALSE : E_FAIL;
}

// A ".msg" file's message, opened for reading. The message goes before the storage it lives on,
// and the session is closed last.
class MessageFile {
  public:
    MessageFile() = default;
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;
    ~MessageFile() { Close(); }

    HRESULT Open(const WCHAR* path) {
        HRESULT hr = StgOpenStorage(path, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                    storage.Out());
        if (FAILED(hr)) {
            return hr;
        }
        LPMALLOC allocator = MAPIGetDefaultMalloc();
        if (allocator == nullptr) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        hr = OpenIMsgSession(allocator, 0, &msgSession);
        if (FAILED(hr)) {
            msgSession = nullptr;
            return hr;
        }
        return OpenIMsgOnIStg(msgSession, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                              allocator, nullptr, storage.Get(), nullptr, 0, 0, message.Out());
    }

    void Close() {
        message.Reset();
        storage.Reset();
        if (msgSession != nullptr) {
            CloseIMsgSession(msgSession);
            msgSession = nullptr;
        }
    }

    ComPtr<IMessage> message;

  private:
    ComPtr<IStorage> storage;
    LPMSGSESS msgSession = nullptr;
};

// A new attachment of the message with its method set, and the property that will hold its
// content opened for writing: PR_ATTACH_DATA_BIN as a stream, or PR_ATTACH_DATA_OBJ as a message.
HRESULT NewAttachment(IMessage* message, LONG method, ULONG contentTag, LPCIID contentInterface,
                      ComPtr<IAttach>& attachment, LPUNKNOWN* content) {
    ULONG number = 0;
    HRESULT hr =
        message->CreateAttach(&IID_IAttachment, MAPI_DEFERRED_ERRORS, &number, attachment.Out());
    if (FAILED(hr)) {
        return hr;
    }
    SPropValue value{};
    value.ulPropTag = PR_ATTACH_METHOD;
    value.Value.l = method;
    hr = attachment->SetProps(1, &value, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    return attachment->OpenProperty(contentTag, contentInterface, 0,
                                    MAPI_CREATE | MAPI_MODIFY | MAPI_DEFERRED_ERRORS, content);
}

} // namespace

HRESULT ReattachLinksAction::ProcessAttachment(LONG method, LONG number) {
    if (!IsLinkMethod(method)) {
        return S_OK;
    }
    const HRESULT hr = Reattach(static_cast<ULONG>(number));
    if (hr == S_OK) {
        RemoveLinkAttachment(number);
    }
    return hr;
}

HRESULT ReattachLinksAction::Reattach(ULONG number) {
    OpenedLink link;
    HRESULT hr = OpenLink(message.Get(), number, false, link);
    if (hr != S_OK) {
        return hr;
    }
    // A link this module made carries the attachment it stands for; one without a sound record
    // is reattached from its path alone.
    LinkRecord record;
    const bool recorded = ReadLinkRecord(link.attachment.Get(), record);
    const bool embedded = recorded && (record.flags & kLinkRecordEmbeddedMessage) != 0;
    const bool own = IsInSavedFolder(link.path, SavedFoldersOfAction());
    if (onlyOwnFiles && !own) {
        return S_FALSE;
    }
    // A path too long for the buffer is never cut: a cut path names another file, which would
    // then be reattached and deleted. It is offered as a file that cannot be opened.
    char path[MAX_PATH] = "";
    bool pathUsable = std::strlen(link.path) < MAX_PATH;
    if (pathUsable) {
        BoundedCopy(path, MAX_PATH, link.path);
    }
    FileFacts facts;
    std::unique_ptr<FileHandle> checked;
    bool pickedByUser = false;
    while (!pathUsable || !OpenLinkedFile(path, facts, checked)) {
        const int answer =
            ShowResourceMessage(ownerWindow, resource_ids::kReattachFileMissing,
                                MB_YESNOCANCEL | MB_ICONERROR, pathUsable ? path : link.path);
        if (answer == IDNO) {
            return S_FALSE;
        }
        if (answer != IDYES) {
            return MAPI_E_USER_CANCEL;
        }
        // A cancelled browse tries the same path again, and so brings the question back.
        if (BrowseForFile(ownerWindow, path)) {
            pathUsable = true;
            pickedByUser = true;
        }
    }

    if (embedded) {
        return ReattachEmbedded(path, record, checked->Get(), pickedByUser || own);
    }

    ComPtr<IAttach> attachment;
    ComPtr<IStream> data;
    hr = NewAttachment(message.Get(), ATTACH_BY_VALUE, PR_ATTACH_DATA_BIN, &IID_IStream, attachment,
                       data.OutUnknown());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IStream> file;
    hr = OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, path, nullptr, file.Out());
    if (FAILED(hr)) {
        // The new attachment goes unsaved with its object, and the link stays.
        return AskAfterUnreadable(ownerWindow, path, GetLastError());
    }
    // The file's fingerprint is taken in the copy itself, to be set against the record's.
    ComPtr<IStream> digested;
    if (recorded) {
        digested.Reset(NewDigestStream(data.Get()));
    }
    bool copied = false;
    hr = CopyWhole(file.Get(), digested ? digested.Get() : data.Get(), facts.size, copied);
    if (FAILED(hr)) {
        return hr;
    }
    FileDigest digest;
    if (digested) {
        digest = FinishDigest(digested.Get());
        digested.Reset();
    }
    // The link may only go when the message holds the whole file: a file that changed size
    // since it was opened, or a copy that came up short, keeps its link and its file.
    STATSTG now{};
    const bool whole =
        copied && SUCCEEDED(file->Stat(&now, STATFLAG_NONAME)) && now.cbSize.QuadPart == facts.size;
    file.Reset();
    data.Reset();
    checked.reset();
    if (!whole) {
        return AskAfterUnreadable(ownerWindow, path, ERROR_READ_FAULT);
    }

    if (recorded) {
        hr = RestoreRecorded(attachment.Get(), record, path, digest);
        if (FAILED(hr)) {
            return hr;
        }
        return Reattached(path, pickedByUser || own);
    }

    SPropValue values[3] = {};
    ULONG count = 0;
    values[count].ulPropTag = PR_ATTACH_LONG_FILENAME;
    values[count++].Value.lpszA = const_cast<LPSTR>(FileNamePart(path));
    if (!IsZero(facts.created)) {
        values[count].ulPropTag = PR_CREATION_TIME;
        values[count++].Value.ft = facts.created;
    }
    if (!IsZero(facts.written)) {
        values[count].ulPropTag = PR_LAST_MODIFICATION_TIME;
        values[count++].Value.ft = facts.written;
    }
    hr = attachment->SetProps(count, values, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    hr = attachment->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) {
        return hr;
    }
    // A file the link alone names may be anyone's: it comes back into the message and stays.
    // Unless the user picked it, `path` is the link's own.
    return Reattached(path, pickedByUser || own);
}

HRESULT ReattachLinksAction::ReattachEmbedded(LPCSTR path, const LinkRecord& record, HANDLE checked,
                                              bool mayDelete) {
    // A file that is no message, or a nesting deeper than any real mail (a file whose message
    // links to itself), is refused like any file that cannot be read, and its link stays.
    if (depth >= kDeepestReattachedMessage) {
        return AskAfterUnreadable(ownerWindow, path, ERROR_INVALID_DATA);
    }
    FileDigest digest;
    if (!DigestOfOpenFile(checked, digest)) {
        return AskAfterUnreadable(ownerWindow, path, ERROR_READ_FAULT);
    }
    std::vector<WCHAR> widePath;
    HRESULT hr = ToWideText(path, widePath);
    if (FAILED(hr)) {
        return hr;
    }
    MessageFile file;
    hr = file.Open(widePath.data());
    if (FAILED(hr)) {
        return AskAfterUnreadable(ownerWindow, path, ERROR_INVALID_DATA);
    }

    ComPtr<IAttach> attachment;
    ComPtr<IMessage> inner;
    hr = NewAttachment(message.Get(), ATTACH_EMBEDDED_MSG, PR_ATTACH_DATA_OBJ, &IID_IMessage,
                       attachment, inner.OutUnknown());
    if (FAILED(hr)) {
        return hr;
    }
    // The file's message holds a value the embedded message may not have held.
    SizedSPropTagArray(1, leftOut) = {0, {PR_STORE_SUPPORT_MASK}};
    if ((record.flags & kLinkRecordNoStoreSupportMask) != 0) {
        leftOut.cValues = 1;
    }
    hr = file.message->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&leftOut), 0, nullptr,
                              &IID_IMessage, inner.Get(), 0, nullptr);
    if (FAILED(hr)) {
        // The new attachment goes unsaved with its object, and the link stays.
        return AskAfterUnreadable(ownerWindow, path, ERROR_INVALID_DATA);
    }
    file.Close();

    // The links inside were left when the embedded message's own attachments were removed:
    // they come back too, and their files go only with this message's save.
    ReattachLinksAction inside(session.Get(), inner.Get(), ownerWindow, options);
    inside.onlyOwnFiles = onlyOwnFiles;
    inside.depth = depth + 1;
    hr = inside.Run();
    if (FAILED(hr)) {
        return hr;
    }
    hr = inner->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) {
        return hr;
    }
    hr = RestoreRecorded(attachment.Get(), record, path, digest);
    if (FAILED(hr)) {
        return hr;
    }
    processedCount += inside.processedCount;
    for (std::string& queued : inside.filesToDelete) {
        filesToDelete.push_back(std::move(queued));
    }
    return Reattached(path, mayDelete);
}

HRESULT ReattachLinksAction::RestoreRecorded(IAttach* attachment, const LinkRecord& record,
                                             LPCSTR path, const FileDigest& digest) {
    // The attachment's own names and times come back, not the saved file's: its name may carry
    // a counter or name parts, and its times are the saving's.
    const bool asRecorded = digest.size == record.size && digest.sha256 == record.sha256;
    HRESULT hr = RestoreRecordedProperties(attachment, record, asRecorded);
    if (FAILED(hr)) {
        return hr;
    }
    hr = attachment->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) {
        return hr;
    }
    // The user may have edited the file: what is there now is what comes back, and they are told.
    if (!asRecorded) {
        ShowResourceMessage(ownerWindow, resource_ids::kReattachedFileChanged,
                            MB_OK | MB_ICONINFORMATION, path);
    }
    return S_OK;
}

HRESULT ReattachLinksAction::Reattached(LPCSTR path, bool mayDelete) {
    ++processedCount;
    if (mayDelete) {
        filesToDelete.emplace_back(path);
    }
    return S_OK;
}

HRESULT ReattachLinksAction::Finish() {
    if (depth > 0) {
        // The embedded message is saved by the reattach that embeds it, and its files wait for
        // the outermost message.
        return S_OK;
    }
    bool deleteFiles = false;
    HRESULT result = S_OK;
    if (modified) {
        const HRESULT saved = message->SaveChanges(KEEP_OPEN_READWRITE);
        // Unsaved, the message holds no copy of the files: they stay where they are.
        if (SUCCEEDED(saved)) {
            deleteFiles = options.deleteReattachedFiles != 0;
            result = saved;
        } else {
            ReportUnsaved(saved);
        }
    }
    while (!filesToDelete.empty()) {
        if (deleteFiles) {
            DeleteFileA(filesToDelete.back().c_str());
        }
        filesToDelete.pop_back();
    }
    return result;
}
