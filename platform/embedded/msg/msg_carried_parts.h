// What an object read from a storage carries beyond its values, so that writing it into a
// storage again loses nothing the reader did not interpret and changes nothing that did not
// change: property entries, streams and storages, the property stream as it was, or the mark of
// children that could not be listed.
#pragma once

#include "platform/embedded/msg/msg_elements.h"
#include "platform/embedded/msg/msg_layout.h"
#include "platform/embedded/msg/msg_property_stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace embedded::layout {

// Property entries the reader could not decode (an unknown type, a value whose stream is
// missing or does not fit): written back as they were.
class CarriedEntries final : public CarriedPart {
  public:
    explicit CarriedEntries(std::vector<MsgPropertyEntry> entries) : entries(std::move(entries)) {}
    std::vector<MsgPropertyEntry> entries;
};

// An object's property stream as it was read, and the storages it had: a rewrite keeps the
// header's bytes, the entries in their order and the stray bytes after the last one, and
// changes a counter of the header only when the storages it counts changed.
class ObjectAsRead final : public CarriedPart {
  public:
    std::string header;
    MsgPropertyStream stream; // the header's counters and the entries, in their order
    std::string trailing;
    // The number in the name of a recipient's storage.
    std::optional<std::uint32_t> storageNumber;
    // A message's recipients and attachments, by the numbers in their storages' names.
    std::set<std::uint32_t> recipientNumbers;
    std::set<std::uint32_t> attachmentNumbers;
    // The class of the object's storage, and of a message's named-property storage.
    std::optional<CLSID> classId;
    std::optional<CLSID> namesClassId;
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
