// The pass every link command shares: the action keeps its own references to the session and the
// message, walks a snapshot of the attachment table taken before any row is touched, and says a
// message it could not save.
#include "links/link_action.h"

#include "links/link_attachment.h"

#include "module/failure_reason.h"
#include "module/user_messages.h"
#include "options/saved_folders.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/win32_ui.h"
#include "resources/resource_ids.h"

namespace {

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
    // One snapshot before any row is touched: attachments a pass adds are not visited, and
    // deleting the current one does not disturb the walk.
    std::vector<AttachmentEntry> entries;
    HRESULT hr = SnapshotAttachments(message.Get(), entries);
    if (FAILED(hr)) {
        return hr;
    }
    for (const AttachmentEntry& entry : entries) {
        if (!entry.numbered) {
            continue;
        }
        hr = ProcessAttachment(entry.method, entry.number);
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
    return ResourceText(resource_ids::kNoSubject);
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

const std::vector<std::string>& LinkAction::SavedFoldersOfAction() {
    if (!savedFolders) {
        savedFolders = SavedFolders();
    }
    return *savedFolders;
}

void LinkAction::ForgetSavedFolders() {
    savedFolders.reset();
}
