// What an object read from a storage carries beyond its values, so that writing it into a
// storage again loses nothing the reader did not interpret: property entries, streams and
// storages, or the mark of children that could not be listed.
#pragma once

#include "platform/embedded/msg/msg_elements.h"
#include "platform/embedded/msg/msg_layout.h"
#include "platform/embedded/msg/msg_property_stream.h"

#include <memory>
#include <vector>

namespace embedded::layout {

// Property entries the reader could not decode (an unknown type, a value whose stream is
// missing or does not fit): written back as they were.
class CarriedEntries final : public CarriedPart {
  public:
    explicit CarriedEntries(std::vector<MsgPropertyEntry> entries) : entries(std::move(entries)) {}
    std::vector<MsgPropertyEntry> entries;
};

// A storage with children that cannot be listed: the object cannot go into a storage again
// without losing them, so writing it fails.
class UnreadableElements final : public CarriedPart {};

// A stream or a storage that the reader did not interpret, found again in its storage when the
// object is written: a custom storage, a stream no property names, an attachment whose
// storage name is damaged. It is copied byte for byte, never held in memory whole.
class CarriedElement final : public CarriedPart {
  public:
    CarriedElement(std::shared_ptr<const MsgOrigin> origin, StoragePath parent, Element element)
        : origin(std::move(origin)), parent(std::move(parent)), element(std::move(element)) {}

    const Name& ElementName() const { return element.name; }

    // The element, copied byte for byte into `node` from the storage it was read from.
    HRESULT CopyInto(IStorage* node) const;

  private:
    std::shared_ptr<const MsgOrigin> origin;
    StoragePath parent;
    Element element;
};

} // namespace embedded::layout
