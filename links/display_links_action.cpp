// How Display Link Info tells a message's links: each as its display name (or a placeholder) and
// its path as they are, placeholders too for a message without subject or links; a list too long
// for the dialog ends in the cut mark; Stop in the dialog ends the command.
#include "links/display_links_action.h"

#include "base/shown_text.h"
#include "links/link_attachment.h"
#include "links/link_info_dialog.h"
#include "module/module_instance.h"
#include "platform/win32_ui.h"
#include "platform/win32_windows.h"
#include "resources/resource_ids.h"

#include <cstring>

namespace {

constexpr int kNoLinksCapacity = 2048;
constexpr int kPlaceholderCapacity = 256;

std::string ResourceText(UINT id, int capacity) {
    std::string text(static_cast<std::size_t>(capacity), '\0');
    const int length = LoadStringA(ModuleInstance(), id, text.data(), capacity);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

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
    const std::string noName = ResourceText(resource_ids::kNoName, kPlaceholderCapacity);
    const std::string line =
        (link.displayName != nullptr ? ShownText(link.displayName, kShownDisplayNameLimit, '>')
                                     : noName) +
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
