// The module's own linked files, asked of the record of saved folders.
#include "links/own_linked_files.h"

#include "links/link_attachment.h"
#include "options/saved_folders.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/row_set.h"

bool IsOwnLinkedFile(LPCSTR path) {
    return IsInSavedFolder(path);
}

HRESULT OwnLinkedFiles(IMessage* message, std::vector<std::string>& paths) {
    paths.clear();
    if (message == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ComPtr<IMAPITable> table;
    HRESULT hr = message->GetAttachmentTable(MAPI_DEFERRED_ERRORS, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
    RowSet rows;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr,
                        0, rows.Out());
    if (FAILED(hr)) {
        return hr;
    }
    for (ULONG i = 0; i < rows.Count(); ++i) {
        const SRow& row = rows[i];
        if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM ||
            row.lpProps[1].ulPropTag != PR_ATTACH_METHOD || !IsLinkMethod(row.lpProps[1].Value.l)) {
            continue;
        }
        // The path is read from the attachment itself, as the reattach reads it.
        OpenedLink link;
        hr = OpenLink(message, static_cast<ULONG>(row.lpProps[0].Value.l), false, link);
        if (FAILED(hr)) {
            return hr;
        }
        if (hr == S_OK && IsOwnLinkedFile(link.path)) {
            paths.emplace_back(link.path);
        }
    }
    return S_OK;
}
