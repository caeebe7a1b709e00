// The pass every link command shares: the action keeps its own references to the session and the
// message, walks a snapshot of the attachment table taken before any row is touched, and says a
// message it could not save.
#include "links/link_action.h"

#include "module/failure_reason.h"
#include "module/module_instance.h"
#include "module/user_messages.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/row_set.h"
#include "platform/win32_ui.h"
#include "resources/resource_ids.h"

namespace {

constexpr int kPlaceholderCapacity = 256;

template <class Interface> ComPtr<Interface> Referenced(Interface* object) {
    if (object != nullptr) {
        object->AddRef();
    }
    return ComPtr<Interface>(object);
}

} // namespace

LinkAction::LinkAction(IMAPISession* session, IMessage* message, HWND ownerWindow,
                       SaveOptions& options)
    : message(Referenced(message)), session(Referenced(session)), ownerWindow(ownerWindow),
      options(options) {}

HRESULT LinkAction::Run() {
    if (!message) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ComPtr<IMAPITable> table;
    HRESULT hr = message->GetAttachmentTable(MAPI_DEFERRED_ERRORS, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // One snapshot before any row is touched: attachments a pass adds are not visited, and
    // deleting the current one does not disturb the walk.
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
            row.lpProps[1].ulPropTag != PR_ATTACH_METHOD) {
            continue;
        }
        hr = ProcessAttachment(row.lpProps[1].Value.l, row.lpProps[0].Value.l);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return Finish();
}

HRESULT LinkAction::Finish() {
    if (modified) {
        const HRESULT saved = message->SaveChanges(0);
        if (FAILED(saved)) {
            ReportUnsaved(saved);
        }
    }
    return S_OK;
}

std::string LinkAction::Subject() const {
    MapiBuffer<SPropValue> value;
    if (SUCCEEDED(HrGetOneProp(message.Get(), PR_SUBJECT, value.Out())) && value &&
        value->ulPropTag == PR_SUBJECT && value->Value.lpszA != nullptr &&
        value->Value.lpszA[0] != '\0') {
        return value->Value.lpszA;
    }
    char placeholder[kPlaceholderCapacity] = "";
    LoadStringA(ModuleInstance(), resource_ids::kNoSubject, placeholder, kPlaceholderCapacity);
    return placeholder;
}

void LinkAction::ReportUnsaved(HRESULT failure) {
    processedCount = 0;
    ShowResourceError(ownerWindow, resource_ids::kMessageNotSaved, Subject().c_str(),
                      FailureReason(failure).c_str());
}

void LinkAction::RemoveLinkAttachment(LONG number) {
    message->DeleteAttach(static_cast<ULONG>(number), 0, nullptr, 0);
    modified = true;
}
