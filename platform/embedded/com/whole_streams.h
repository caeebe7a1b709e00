// A storage of the embedded platform that takes a new stream with all its bytes in one call:
// the ".msg" writer puts hundreds of small value streams into a storage in memory, and each
// would otherwise be a stream object made, written once and let go. A storage of another
// platform does not have it; its callers go through CreateStream and Write.
#pragma once

#include "platform/com_base.h"

#include <cstddef>
#include <string_view>

namespace embedded {

class TakesWholeStreams {
  public:
    // CreateStream of `name` (ASCII, replacing an element of that name) and one Write of
    // `size` bytes from `data`, as those two calls would do them, fault points included; a
    // stream of no bytes is created with no Write.
    virtual HRESULT PutWholeStream(std::string_view name, const void* data, std::size_t size) = 0;

  protected:
    ~TakesWholeStreams() = default;
};

} // namespace embedded
