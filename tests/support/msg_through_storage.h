// A message written into a new ".msg" file the way the engine writes an embedded message:
// a new storage, a message on it, its class, CopyTo, SaveChanges and Commit.
#pragma once

#include "platform/mapi_interfaces.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// `excluded` are the tags CopyTo leaves out; `beforeSave` runs just before SaveChanges, which
// commits the storage. The result of the first failing step, the save included, else the
// commit's.
HRESULT CopyIntoNewMsg(IMessage* source, const std::u16string& path,
                       const std::vector<ULONG>& excluded = {},
                       const std::function<void()>& beforeSave = {});

} // namespace testing_support
