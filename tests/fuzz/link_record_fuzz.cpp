// libFuzzer target for a link record: a message with one attachment by reference whose display
// name (the input's first line) and path (the rest) come from the input, told as Display Link
// Info tells it. Built by scripts/fuzz, not by the normal build.
#include "links/display_links_action.h"
#include "options/save_options.h"
#include "platform/com_ptr.h"
#include "platform/embedded/store/message_store.h"
#include "platform/mapi_types.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\n');
    const std::string displayName = input.substr(0, end);
    const std::string path = end == std::string::npos ? std::string() : input.substr(end + 1);
    embedded::MessageStore store;
    const auto id =
        store.AddMessage(embedded::MessageDraft().Subject("links").Link(displayName, path));
    ComPtr<IMAPISession> session(store.OpenSession());
    ComPtr<IMessage> message(store.OpenMessage(id));
    SaveOptions options;
    InitOptions(options);
    DisplayLinksAction action(session.Get(), message.Get(), nullptr, options);
    (void)action.ProcessAttachment(ATTACH_BY_REFERENCE, 0);
    return 0;
}
