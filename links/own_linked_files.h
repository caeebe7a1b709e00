// Which linked files are the module's own: a link is text that anyone can write, so the path in
// it proves nothing. A file is the module's own when it lies below a folder the module saved
// into (the record of saved_folders.h); only such a file is deleted after a reattach without the
// user having picked it, and only such a file is taken into a message at the check before a send.
#pragma once

#include "platform/mapi_interfaces.h"

#include <string>
#include <vector>

// The paths of the message's links whose files are the module's own, in table order.
HRESULT OwnLinkedFiles(IMessage* message, std::vector<std::string>& paths);
