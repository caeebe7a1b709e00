// Copying a message of the store into any IMessage, through that message's public interface.
#pragma once

#include "platform/embedded/store/message_data.h"
#include "platform/embedded/store/named_properties.h"
#include "platform/mapi_interfaces.h"

#include <vector>

namespace embedded {

// An attachment of this store: it takes a value still in its file as the same shared source,
// which SetProps cannot hand over, so that big content goes from file to file at the target's
// save without being held whole.
class TakesValuesInFile {
  public:
    virtual void PutValueInFile(const PropertyValue& value) = 0;

  protected:
    ~TakesValuesInFile() = default;
};

// Copies a message's properties, recipients and attachments into `target` through its public
// interface alone, so that any IMessage (a message on a compound file too) can receive it.
// Embedded messages go whole; the exclusions apply to the top message only. Named properties
// go by their names in `names`, the source's map, taking the target's identifiers for them.
HRESULT CopyMessage(const MessageData& source, IMessage* target, const std::vector<ULONG>& excluded,
                    const NameStreams* names);

} // namespace embedded
