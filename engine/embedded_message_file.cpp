// How an embedded message becomes a ".msg" file: named by its cleaned subject (or "nosubject.msg"),
// copied into a new transacted storage without its plain-text body when an RTF body carries the
// text (whole when a link takes its place), and committed only once the message in it is saved;
// the storage is a partial file of its own that takes the name once it is whole, never replacing
// a file put there meanwhile.
#include "engine/embedded_message_file.h"

#include "base/name_cut.h"
#include "engine/partial_file.h"
#include "engine/stale_partial_files.h"
#include "engine/save_path.h"
#include "base/wide_text.h"
#include "base/bounded_text.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/ole_storage.h"
#include "platform/win32_files.h"
#include "platform/win32_text.h"

#include <cstddef>
#include <vector>

namespace {

constexpr DWORD kCreateMode = STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE; // 0x11002

// A failure once the storage is made: the new message goes before the storage it lives on, then
// the partial file, and the session (when open) is closed last.
HRESULT Abandon(HRESULT failure, ComPtr<IMessage>& file, ComPtr<IStorage>& storage, LPCSTR partial,
                LPMSGSESS session) {
    file.Reset();
    storage.Reset();
    DeleteFileA(partial);
    if (session != nullptr) {
        CloseIMsgSession(session);
    }
    return failure;
}

bool HasRtfBody(IMessage* message) {
    SizedSPropTagArray(1, rtf) = {1, {PR_RTF_COMPRESSED}};
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    // Only whether it is there: a body too big to hand over whole is there all the same.
    HRESULT hr =
        message->GetProps(reinterpret_cast<LPSPropTagArray>(&rtf), 0, &count, values.Out());
    if (FAILED(hr) || !values || count != 1) {
        return false;
    }
    return values[0].ulPropTag == PR_RTF_COMPRESSED ||
           (PROP_TYPE(values[0].ulPropTag) == PT_ERROR &&
            values[0].Value.err == MAPI_E_NOT_ENOUGH_MEMORY);
}

} // namespace

void MakeMessageFileName(LPCSTR subjectClean, LPCSTR extension, LPSTR name) {
    if (subjectClean == nullptr || subjectClean[0] == '\0') {
        BoundedCopy(name, kMessageFileNameCapacity, "nosubject");
    } else {
        BoundedCopyN(name, kMessageFileNameCapacity, subjectClean, kSubjectInName);
        if (lstrlenA(subjectClean) > static_cast<int>(kSubjectInName)) {
            TrimBrokenTrailingCharacter(name); // the cut may have gone through a character
        }
    }
    BoundedAppend(name, kMessageFileNameCapacity, extension);
}

HRESULT SaveEmbeddedMessageFile(MessageContext& child, LinkedMessageFile* linked) {
    if (!child.message || child.options == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    char name[kMessageFileNameCapacity];
    MakeMessageFileName(child.subjectClean, ".msg", name);
    SaveName saved;
    if (!BuildSavePath(child, name, saved)) {
        return E_POINTER;
    }
    RemoveStalePartialFilesOnce(*child.options, saved.path);
    char partial[MAX_PATH];
    if (!MakePartialPath(saved.path, partial)) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    std::vector<WCHAR> widePath;
    HRESULT hr = ToWideText(partial, widePath);
    if (FAILED(hr)) {
        return hr;
    }

    ComPtr<IStorage> storage;
    ComPtr<IMessage> file;
    hr = StgCreateDocfile(widePath.data(), kCreateMode, 0, storage.Out());
    if (FAILED(hr)) {
        return hr;
    }
    LPMALLOC allocator = MAPIGetDefaultMalloc();
    if (allocator == nullptr) {
        // A session without an allocator cannot be opened.
        return Abandon(MAPI_E_NOT_ENOUGH_MEMORY, file, storage, partial, nullptr);
    }
    LPMSGSESS session = nullptr;
    hr = OpenIMsgSession(allocator, 0, &session);
    if (FAILED(hr)) {
        return Abandon(hr, file, storage, partial, nullptr);
    }
    hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, allocator,
                        nullptr, storage.Get(), nullptr, 0, 0, file.Out());
    if (FAILED(hr)) {
        return Abandon(hr, file, storage, partial, session);
    }
    hr = WriteClassStg(storage.Get(), CLSID_MailMessage);
    if (FAILED(hr)) {
        return Abandon(hr, file, storage, partial, session);
    }
    // The plain-text body and the values that keep it in step with the RTF body stay behind:
    // the compressed RTF body carries the text, and a reader rebuilds the rest from it. A
    // message without an RTF body keeps its plain one, or the file would hold no text at all,
    // and with the attachments removed the text would be gone for good. A file that a link
    // stands for is what the reattach embeds again, so it keeps them all.
    SizedSPropTagArray(7, leftOut) = {7,
                                      {PR_ACCESS, PR_RTF_SYNC_BODY_COUNT, PR_RTF_SYNC_BODY_CRC,
                                       PR_RTF_SYNC_BODY_TAG, PR_RTF_SYNC_PREFIX_COUNT,
                                       PR_RTF_SYNC_TRAILING_COUNT, PR_BODY}};
    if (linked != nullptr) {
        leftOut.cValues = 0;
    } else if (!HasRtfBody(child.message.Get())) {
        leftOut.cValues = 6;
    }
    hr = child.message->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&leftOut), 0, nullptr,
                               &IID_IMessage, file.Get(), 0, nullptr);
    if (FAILED(hr)) {
        return Abandon(hr, file, storage, partial, session);
    }
    // A message that was not saved into its storage would commit as an empty file.
    hr = file->SaveChanges(KEEP_OPEN_READWRITE);
    if (SUCCEEDED(hr)) {
        hr = storage->Commit(STGC_DEFAULT);
    }
    if (FAILED(hr)) {
        return Abandon(hr, file, storage, partial, session);
    }
    // The file is let go before it takes its name.
    storage.Reset();
    file.Reset();
    if (linked != nullptr) {
        // The storage writes its sectors in an order of its own: the file's bytes are had
        // only once it is whole.
        hr = DigestOfFile(partial, linked->digest);
        if (FAILED(hr)) {
            return Abandon(hr, file, storage, partial, session);
        }
    }
    hr = PlaceSavedFile(child, name, partial, saved);
    if (FAILED(hr)) {
        return Abandon(hr, file, storage, partial, session);
    }
    if (child.options->writtenFiles) {
        child.options->writtenFiles->Add(saved.path);
    }
    if (linked != nullptr) {
        BoundedCopy(linked->path, MAX_PATH, saved.path);
    }
    CloseIMsgSession(session);
    return hr;
}
