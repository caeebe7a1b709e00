// The message-events facet of the MailExtension: it watches a send, so that a message that
// still holds links can be offered its files back before it goes out.
#include "base/shown_text.h"
#include "host/command_handlers.h"
#include "host/command_start.h"
#include "host/link_visitors.h"
#include "host/mail_extension.h"
#include "host/selection_walk.h"
#include "links/own_linked_files.h"
#include "module/user_messages.h"
#include "platform/com_ptr.h"
#include "platform/win32_ui.h"
#include "resources/resource_ids.h"

#include <string>
#include <vector>

namespace {

// The most paths the question before a send names one by one; the rest are counted.
constexpr std::size_t kShownFileCount = 8;

// One path a line, shown as Display Link Info shows it, so that a path cannot start a line of
// its own; past kShownFileCount, how many more.
std::string ShownFileNames(const std::vector<std::string>& paths) {
    std::string names;
    for (std::size_t i = 0; i < paths.size() && i < kShownFileCount; ++i) {
        names += ShownText(paths[i].c_str()) + "\n";
    }
    if (paths.size() > kShownFileCount) {
        names += "(+" + std::to_string(paths.size() - kShownFileCount) + ")\n";
    }
    return names;
}

} // namespace

HRESULT STDMETHODCALLTYPE MailExtension::OnRead(LPEXCHEXTCALLBACK) {
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE MailExtension::OnReadComplete(LPEXCHEXTCALLBACK, ULONG) {
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE MailExtension::OnWrite(LPEXCHEXTCALLBACK) {
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE MailExtension::OnWriteComplete(LPEXCHEXTCALLBACK lpeecb, ULONG ulFlags) {
    // Only the write that belongs to a send, and only when it completed normally.
    if (!submitting || ulFlags != 0 || lpeecb == nullptr) {
        return S_FALSE;
    }
    const HWND owner = CommandOwnerWindow(*this, lpeecb);
    HRESULT result = S_FALSE;
    ComPtr<IMAPISession> session;
    if (FAILED(lpeecb->GetSession(session.Out(), nullptr))) {
        return result;
    }
    // Without options the send goes on unchecked, and the user is told why.
    std::shared_ptr<SaveOptions> options = AcquireOptionsOrSay(owner);
    if (!options) {
        return result;
    }
    ComPtr<IMsgStore> store;
    ComPtr<IMAPIProp> object;
    if (FAILED(lpeecb->GetObject(store.Out(), object.Out())) || !object) {
        return result;
    }
    ComPtr<IMessage> message;
    if (FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void**>(message.Out())))) {
        return result;
    }
    // Only the module's own files are offered: a link of any other kind goes out as it is.
    std::vector<std::string> own;
    if (FAILED(OwnLinkedFiles(message.Get(), own)) || own.empty()) {
        return result;
    }
    const std::string names = ShownFileNames(own);
    const int answer = ShowResourceMessage(owner, resource_ids::kReattachOwnFilesBeforeSend,
                                           MB_YESNO | MB_ICONQUESTION | MB_TOPMOST,
                                           static_cast<int>(own.size()), names.c_str());
    if (answer == IDNO) {
        return result;
    }
    // The files go into the message that is sent and stay on disk as well.
    options->deleteReattachedFiles = 0;
    ReattachVisitor visitor(*options);
    visitor.onlyOwnFiles = true;
    const HRESULT walked = ForEachSelectedMessage(lpeecb, session.Get(), owner, visitor);
    if (FAILED(walked)) {
        result = walked;
    }
    options->deleteReattachedFiles = 1;
    return result;
}

HRESULT STDMETHODCALLTYPE MailExtension::OnCheckNames(LPEXCHEXTCALLBACK) {
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE MailExtension::OnCheckNamesComplete(LPEXCHEXTCALLBACK, ULONG) {
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE MailExtension::OnSubmit(LPEXCHEXTCALLBACK) {
    submitting = 1;
    return S_FALSE;
}

void STDMETHODCALLTYPE MailExtension::OnSubmitComplete(LPEXCHEXTCALLBACK, ULONG) {
    submitting = 0;
}
