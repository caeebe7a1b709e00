// How Display Link Info tells a message's links: each as its display name (or a placeholder) and
// its path as they are, placeholders too for a message without subject or links; a list too long
// for the dialog ends in the cut mark; Stop in the dialog ends the command.
#include "links/display_links_action.h"

#include "base/shown_text.h"
#include "links/link_attachment.h"
#include "links/link_info_dialog.h"
#include "module/user_messages.h"
#include "platform/win32_ui.h"
#include "platform/win32_windows.h"
#include "resources/resource_ids.h"

#include <cstring>

namespace {

constexpr int kNoLinksCapacity = 2048;

} // namespace

HRESULT DisplayLinksAction::ProcessAttachment(LONG method, LONG number) {
    if (!IsLinkMethod(method)) {
        return S_OK;
    }
    OpenedLink link;
    const HRESULT hr = OpenLink(message.Get(), static_cast<ULONG>(number), true, link);
    if (hr != S_OK) {
        return hr;
    }
    ++processedCount;
    if (cut) {
        return hr;
    }
    const std::string line =
        (link.displayName != nullptr ? ShownText(link.displayName, kShownDisplayNameLimit, '>')
                                     : ResourceText(resource_ids::kNoName)) +
        " -> " + ShownText(link.path) + "\r\n";
    const std::size_t room = kLinkTextCapacity - 1 - std::strlen(kCutMark);
    if (linkText.empty() || linkText.size() + line.size() <= room) {
        linkText += line;
    } else {
        linkText += kCutMark;
        cut = true;
    }
    return hr;
}

HRESULT DisplayLinksAction::Finish() {
    const std::string subject = ShownText(Subject().c_str());
    const std::string text =
        !linkText.empty() ? linkText : ResourceText(resource_ids::kNoLinks, kNoLinksCapacity);
    LinkInfoDialog dialog(subject, text);
    return dialog.Show(GetActiveWindow()) == IDCANCEL ? MAPI_E_CANCEL : S_OK;
}
