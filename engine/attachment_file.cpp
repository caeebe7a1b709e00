// How an attachment's data reaches its file: written beside the final name under a hidden partial
// name of its own, made durable, then renamed into place, so that a run stopped half-way never
// leaves part of a file at the name, and two runs writing into one folder never share a file.
#include "engine/attachment_file.h"

#include "engine/partial_file.h"
#include "engine/stale_partial_files.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/ole_storage.h"
#include "platform/win32_files.h"

namespace {

// "Everything there is": the copy ends at the end of the attachment's data.
constexpr ULONGLONG kWholeStream = 0x7FFFFFFFFFFFFFFFull;

// The times are the attachment's own (UTC), given as they are stored. A file whose times
// cannot be set is still a good copy, so nothing here is reported.
void SetAttachmentTimes(LPCSTR path, const FILETIME* creationTime, const FILETIME* lastWriteTime) {
    // An attachment without times of its own leaves the file's as the system gave them.
    if (creationTime == nullptr && lastWriteTime == nullptr) {
        return;
    }
    HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    SetFileTime(file, creationTime, nullptr, lastWriteTime);
    CloseHandle(file);
}

// The data goes into a file of its own beside the final name (`partial`, MAX_PATH characters),
// whole and on the disk before it takes that name: a run killed half-way leaves no part of it at
// the name. A file left by a failure is removed here.
HRESULT WritePartialFile(IAttach* attachment, LPCSTR path, LPSTR partial,
                         FileDigest* digest = nullptr) {
    if (attachment == nullptr || path == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ComPtr<IStream> data;
    HRESULT hr =
        attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.OutUnknown());
    if (FAILED(hr)) {
        return hr;
    }
    if (!MakePartialPath(path, partial)) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    ComPtr<IStream> file;
    hr = OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_CREATE | STGM_READWRITE, partial,
                          nullptr, file.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // One copy of everything: the stream moves the data through in pieces, however big it is,
    // and a digest stream takes their fingerprint on the way.
    ComPtr<IStream> digested;
    if (digest != nullptr) {
        digested.Reset(NewDigestStream(file.Get()));
    }
    ULARGE_INTEGER all{};
    all.QuadPart = kWholeStream;
    hr = data->CopyTo(digested ? digested.Get() : file.Get(), all, nullptr, nullptr);
    if (digested) {
        *digest = FinishDigest(digested.Get());
        digested.Reset();
    }
    // On the disk before anything relies on it: the message may lose the attachment next.
    if (SUCCEEDED(hr)) {
        hr = file->Commit(STGC_DEFAULT);
    }
    file.Reset();
    if (FAILED(hr)) {
        // A part of the data would look like a good copy.
        DeleteFileA(partial);
    }
    return hr;
}

// The whole file at `partial` has taken its name `path`, or failed to (`hr`): a partial file
// that could not be placed goes, a placed one gets the attachment's times.
HRESULT FinishPlacing(HRESULT hr, LPCSTR partial, LPCSTR path, const FILETIME* creationTime,
                      const FILETIME* lastWriteTime) {
    if (FAILED(hr)) {
        DeleteFileA(partial);
        return hr;
    }
    SetAttachmentTimes(path, creationTime, lastWriteTime);
    return hr;
}

} // namespace

HRESULT WriteAttachmentFile(IAttach* attachment, LPCSTR path, const FILETIME* creationTime,
                            const FILETIME* lastWriteTime) {
    char partial[MAX_PATH];
    HRESULT hr = WritePartialFile(attachment, path, partial);
    if (FAILED(hr)) {
        return hr;
    }
    hr = MoveFileExA(partial, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? S_OK
             : HRESULT_FROM_WIN32(GetLastError());
    return FinishPlacing(hr, partial, path, creationTime, lastWriteTime);
}

HRESULT WriteAttachmentFile(IAttach* attachment, MessageContext& context, LPCSTR name,
                            SaveName& saved, const FILETIME* creationTime,
                            const FILETIME* lastWriteTime, FileDigest* digest) {
    RemoveStalePartialFilesOnce(*context.options, saved.path);
    char partial[MAX_PATH];
    HRESULT hr = WritePartialFile(attachment, saved.path, partial, digest);
    if (FAILED(hr)) {
        return hr;
    }
    hr = PlaceSavedFile(context, name, partial, saved);
    return FinishPlacing(hr, partial, saved.path, creationTime, lastWriteTime);
}
