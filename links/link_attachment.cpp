// How a link is made, counted, opened and repointed. A link without a path is opened as no link
// at all.
//
// The link format, old and new. Every link is an attachment whose first three values, written in
// this order by one SetProps, are all that the mail client shows and opens and all that a reader
// of the three-value format needs:
//   PR_ATTACH_METHOD         ATTACH_BY_REFERENCE (2)
//   PR_DISPLAY_NAME          "LinkTo_" and the attachment's name (8-bit)
//   PR_ATTACH_LONG_PATHNAME  the saved file's full path (8-bit)
// A link this module makes now carries a fourth value, written by a second SetProps so that the
// three stay one call: PR_LINK_RECORD (PROP_TAG(PT_BINARY, 0x61F0), a fixed tag among the
// client's own non-transmittable properties, so that no name is added to the message's map). It
// holds the record of link_record.cpp: the saved file's size and SHA-256 as written, and every
// property of the removed attachment but its data, each with its tag and type, named ones with
// their GUID and name. The reattach rebuilds the attachment from it; a link without it (made
// before it, or by other software), or with one that is not whole and sound, is reattached from
// its path alone. A link that stands for an embedded message is made the same way: its path
// names the ".msg" file the message was written to, whole, and its record has flag bit 0 set
// (bit 1 too when the message held no PR_STORE_SUPPORT_MASK), the attachment's properties, and
// the size and SHA-256 of that file; the reattach embeds the file's message again (method 5),
// with the links inside it reattached. An example, for an attachment "a.txt" of three bytes
// "abc" holding only PR_ATTACH_METHOD 1 and PR_ATTACH_LONG_FILENAME "a.txt":
//   46 56 58 4C  01 00  00 00  03 00 00 00 00 00 00 00     "FVXL", version 1, flags 0, size 3
//   BA 78 16 BF ... F2 00 15 AD                            SHA-256 of "abc" (32 bytes)
//   02 00 00 00                                            two properties
//   03 00 05 37  04 00 00 00  01 00 00 00                  PR_ATTACH_METHOD, 4 bytes: 1
//   1E 00 07 37  05 00 00 00  61 2E 74 78 74               PR_ATTACH_LONG_FILENAME, "a.txt"
#include "links/link_attachment.h"

#include "base/bounded_text.h"
#include "links/link_record.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/row_set.h"

HRESULT CreateLinkAttachment(IMessage* message, LPCSTR name, LPCSTR path,
                             const std::vector<BYTE>* record) {
    if (message == nullptr || name == nullptr || path == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ComPtr<IAttach> attachment;
    ULONG number = 0; // the link is found again through the attachment table, not by number
    HRESULT hr =
        message->CreateAttach(&IID_IAttachment, MAPI_DEFERRED_ERRORS, &number, attachment.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // A name too long for the buffer is cut: the display name is only shown, never parsed.
    char displayName[kDisplayNameCapacity];
    BoundedFormat(displayName, kDisplayNameCapacity, "LinkTo_%s", name);

    // The link is these three values and nothing else: what the host shows and opens, and what
    // the link commands read back.
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_ATTACH_METHOD;
    values[0].Value.l = ATTACH_BY_REFERENCE;
    values[1].ulPropTag = PR_DISPLAY_NAME;
    values[1].Value.lpszA = displayName;
    values[2].ulPropTag = PR_ATTACH_LONG_PATHNAME;
    values[2].Value.lpszA = const_cast<LPSTR>(path);
    hr = attachment->SetProps(3, values, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    if (record != nullptr) {
        SPropValue carried{};
        carried.ulPropTag = PR_LINK_RECORD;
        carried.Value.bin.cb = static_cast<ULONG>(record->size());
        carried.Value.bin.lpb = const_cast<LPBYTE>(record->data());
        hr = attachment->SetProps(1, &carried, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return attachment->SaveChanges(0);
}

bool IsLinkMethod(LONG method) {
    return method == ATTACH_BY_REFERENCE || method == ATTACH_BY_REF_RESOLVE;
}

HRESULT SnapshotAttachments(IMessage* message, std::vector<AttachmentEntry>& entries) {
    entries.clear();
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
        if (row.cValues < 2 || row.lpProps[1].ulPropTag != PR_ATTACH_METHOD) {
            continue;
        }
        AttachmentEntry entry;
        entry.numbered = row.lpProps[0].ulPropTag == PR_ATTACH_NUM;
        entry.number = entry.numbered ? row.lpProps[0].Value.l : 0;
        entry.method = row.lpProps[1].Value.l;
        entries.push_back(entry);
    }
    return S_OK;
}

HRESULT CountLinkAttachments(IMessage* message, ULONG* count) {
    if (message == nullptr || count == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::vector<AttachmentEntry> entries;
    const HRESULT hr = SnapshotAttachments(message, entries);
    if (FAILED(hr)) {
        return hr;
    }
    ULONG links = 0;
    for (const AttachmentEntry& entry : entries) {
        if (IsLinkMethod(entry.method)) {
            ++links;
        }
    }
    *count = links;
    return S_OK;
}

HRESULT OpenLink(IMessage* message, ULONG number, bool withDisplayName, OpenedLink& link) {
    link = OpenedLink();
    if (message == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    HRESULT hr = message->OpenAttach(number, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS,
                                     link.attachment.Out());
    if (FAILED(hr)) {
        return hr;
    }
    SizedSPropTagArray(2, tags) = {withDisplayName ? 2u : 1u,
                                   {PR_ATTACH_LONG_PATHNAME, PR_DISPLAY_NAME}};
    ULONG count = 0;
    hr = link.attachment->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count,
                                   link.values.Out());
    if (FAILED(hr)) {
        return hr;
    }
    if (!link.values || count < 1 || link.values[0].ulPropTag != PR_ATTACH_LONG_PATHNAME) {
        return S_FALSE;
    }
    link.path = link.values[0].Value.lpszA;
    if (withDisplayName && count >= 2 && link.values[1].ulPropTag == PR_DISPLAY_NAME) {
        link.displayName = link.values[1].Value.lpszA;
    }
    return S_OK;
}

HRESULT UpdateLinkPath(IAttach* attachment, LPCSTR newPath) {
    if (attachment == nullptr || newPath == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    SPropValue value{};
    value.ulPropTag = PR_ATTACH_LONG_PATHNAME;
    value.Value.lpszA = const_cast<LPSTR>(newPath);
    HRESULT hr = attachment->SetProps(1, &value, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    return attachment->SaveChanges(0);
}
