// A stream or a storage that the reader did not interpret, copied back from where it was read.
#include "platform/embedded/msg/msg_carried_parts.h"

#include "platform/embedded/msg/msg_open_parts.h"
#include "platform/com_ptr.h"

namespace embedded::layout {

HRESULT CarriedElement::CopyInto(IStorage* node) const {
    ComPtr<IStorage> storage;
    const HRESULT hr = OpenStorageAt(origin, parent, storage.Out());
    return FAILED(hr) ? hr : CopyElement(storage.Get(), element, node, 0);
}

} // namespace embedded::layout
