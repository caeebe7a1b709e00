// The module's own linked files, asked of the record of saved folders.
#include "links/own_linked_files.h"

#include "links/link_attachment.h"
#include "options/saved_folders.h"

HRESULT OwnLinkedFiles(IMessage* message, std::vector<std::string>& paths) {
    paths.clear();
    if (message == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::vector<AttachmentEntry> entries;
    HRESULT hr = SnapshotAttachments(message, entries);
    if (FAILED(hr)) {
        return hr;
    }
    const std::vector<std::string> folders = SavedFolders();
    for (const AttachmentEntry& entry : entries) {
        if (!entry.numbered || !IsLinkMethod(entry.method)) {
            continue;
        }
        // The path is read from the attachment itself, as the reattach reads it.
        OpenedLink link;
        hr = OpenLink(message, static_cast<ULONG>(entry.number), false, link);
        if (FAILED(hr)) {
            return hr;
        }
        if (hr == S_OK && IsInSavedFolder(link.path, folders)) {
            paths.emplace_back(link.path);
        }
    }
    return S_OK;
}
