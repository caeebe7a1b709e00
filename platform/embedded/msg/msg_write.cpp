// Writing the ".msg" layout into a storage from the store's message form. What was read from a
// storage and did not change goes back as it was: a value in the bytes and type it had (an
// 8-bit string stays 8-bit), the property stream's entries in their order, recipients and
// attachments under the numbers of their storages, the header's counters and the message's
// attachment flags unless the attachments they count changed, and what the reader did not
// interpret. What is new is written with every string as Unicode.
#include "platform/embedded/msg/msg_layout.h"

#include "platform/embedded/msg/msg_carried_parts.h"
#include "platform/embedded/msg/msg_elements.h"
#include "platform/embedded/msg/msg_open_parts.h"
#include "platform/embedded/msg/msg_property_stream.h"
#include "platform/embedded/msg/msg_values.h"
#include "platform/embedded/com/whole_streams.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

namespace embedded {
namespace {

using namespace layout;

constexpr ULONG kTagStoreSupportMask = 0x340D0003;
constexpr LONG kStoreUnicodeOk = 0x00040000;
constexpr ULONG kTagHasAttachments = 0x0E1B000B;
constexpr LONG kMessageHasAttachments = 0x10;

// A storage being written, with the names written into it so far when its object carries old
// elements: what was written wins over an old part of the same name.
struct WriteNode {
    IStorage* storage;
    bool keepsNames = false;
    std::set<Name> written;
    // The storage itself, when it takes a stream in one call.
    TakesWholeStreams* whole = nullptr;

    void Wrote(const Name& name) {
        if (keepsNames) {
            written.insert(name);
        }
    }
};

// The storage itself when it takes a stream in one call. Only the embedded platform's own
// storages do; on Windows every storage is the system's, an object without the C++ type
// information a cast would read.
TakesWholeStreams* WholeStreamsOf(IStorage* storage) {
#ifdef _WIN32
    (void)storage;
    return nullptr;
#else
    return dynamic_cast<TakesWholeStreams*>(storage);
#endif
}

// The node of `storage` for writing `bag`, which may carry old elements to put back beside it.
WriteNode NodeFor(IStorage* storage, const PropertyBag& bag) {
    const bool carriesElements =
        std::any_of(bag.carried.begin(), bag.carried.end(), [](const auto& part) {
            return dynamic_cast<const CarriedElement*>(part.get()) != nullptr;
        });
    return WriteNode{storage, carriesElements, {}, WholeStreamsOf(storage)};
}

// How the object was read from a storage; null for an object that was not.
const ObjectAsRead* AsReadOf(const PropertyBag& bag) {
    for (const std::shared_ptr<const CarriedPart>& part : bag.carried) {
        if (const auto* asRead = dynamic_cast<const ObjectAsRead*>(part.get())) {
            return asRead;
        }
    }
    return nullptr;
}

const MsgPropertyEntry* ReadEntryOf(const ObjectAsRead* asRead, ULONG tag) {
    if (asRead == nullptr) {
        return nullptr;
    }
    for (const MsgPropertyEntry& entry : asRead->stream.entries) {
        if (PROP_ID(entry.tag) == PROP_ID(tag)) {
            return &entry;
        }
    }
    return nullptr;
}

// A storage written again keeps the class it had.
HRESULT KeepClass(IStorage* storage, const std::optional<CLSID>& classId) {
    return classId ? storage->SetClass(*classId) : S_OK;
}

void Put32(std::array<std::uint8_t, 8>& value, std::size_t at, std::uint32_t number) {
    for (int i = 0; i < 4; ++i) {
        value[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (8 * i));
    }
}

HRESULT PutStream(WriteNode& node, const std::string& name, const void* data, std::size_t size) {
    if (node.whole != nullptr) {
        const HRESULT hr = node.whole->PutWholeStream(name, data, size);
        if (SUCCEEDED(hr) && node.keepsNames) {
            node.Wrote(Wide(name));
        }
        return hr;
    }
    const Name wide = Wide(name);
    ComPtr<IStream> stream;
    HRESULT hr = node.storage->CreateStream(Ole(wide), kCreateMode, 0, 0, stream.Out());
    if (SUCCEEDED(hr)) {
        hr = WriteAll(stream.Get(), data, size);
    }
    if (SUCCEEDED(hr)) {
        node.Wrote(wide);
    }
    return hr;
}

// A value still in its storage goes over in pieces.
HRESULT PutStreamFrom(WriteNode& node, const std::string& name, const ByteSource& source) {
    const Name wide = Wide(name);
    const HRESULT hr =
        CreateStreamInPieces(node.storage, wide, source.Size(),
                             [&source](std::uint64_t at, void* buffer, std::size_t count) {
                                 return source.ReadAt(at, buffer, count);
                             });
    if (SUCCEEDED(hr)) {
        node.Wrote(wide);
    }
    return hr;
}

HRESULT CreateChild(WriteNode& node, const std::string& name, ComPtr<IStorage>& child) {
    const Name wide = Wide(name);
    HRESULT hr = node.storage->CreateStorage(Ole(wide), kCreateMode, 0, 0, child.Out());
    if (SUCCEEDED(hr)) {
        node.Wrote(wide);
    }
    return hr;
}

// A CLSID or a multi-valued property into its streams, the entry holding the size of the first.
// Strings go as Unicode, as single strings do. S_FALSE for a type that has no place in the file.
HRESULT WriteStreamedValues(const PropertyValue& value, MsgPropertyEntry& entry, WriteNode& node) {
    const ULONG type = PROP_TYPE(value.tag);
    std::string content;
    if (type == PT_CLSID) {
        content.resize(16);
        EncodeMsgFixedValue(value, PT_CLSID, reinterpret_cast<std::uint8_t*>(content.data()));
    } else if (IsMsgValueListType(type)) {
        const ULONG base = type == PT_MV_BINARY ? PT_BINARY : PT_UNICODE;
        entry.tag = CHANGE_PROP_TYPE(value.tag, MV_FLAG | base);
        std::vector<std::uint32_t> lengths;
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            const PropertyValue& item = value.items[i];
            // A string's stream holds its terminator, and its length counts it.
            const std::string bytes =
                base == PT_BINARY ? item.bytes
                                  : EncodeMsgWideText(item, type & ~MV_FLAG) + std::string(2, '\0');
            lengths.push_back(static_cast<std::uint32_t>(bytes.size()));
            HRESULT hr =
                PutStream(node, MsgValueStreamName(entry.tag, static_cast<std::uint32_t>(i)),
                          bytes.data(), bytes.size());
            if (FAILED(hr)) {
                return hr;
            }
        }
        content = EncodeMsgLengths(PROP_TYPE(entry.tag), lengths);
    } else if (IsMsgFixedArrayType(type)) {
        content = EncodeMsgFixedArray(value);
    } else {
        return S_FALSE;
    }
    Put32(entry.value, 0, static_cast<std::uint32_t>(content.size()));
    return PutStream(node, MsgValueStreamName(entry.tag), content.data(), content.size());
}

// Whether `asRead` holds the streams that a value of `value`'s type and count has.
bool WholeAsRead(const PropertyValue& value, const ValueAsRead& asRead) {
    const ULONG type = PROP_TYPE(value.tag);
    if (type != PT_CLSID && MsgFixedValueSize(type) != 0) {
        return asRead.streams.empty();
    }
    if (type == PT_BINARY) {
        return asRead.streams.empty();
    }
    if (IsMsgValueListType(type)) {
        return asRead.streams.size() == value.items.size() + 1;
    }
    return asRead.streams.size() == 1;
}

// An unchanged value as it was read: its entry and its streams, byte for byte.
HRESULT WriteAsRead(const PropertyValue& value, MsgPropertyEntry& entry, WriteNode& node) {
    const ValueAsRead& asRead = *value.asRead;
    entry.flags = asRead.flags;
    entry.value = asRead.entry;
    if (PROP_TYPE(value.tag) == PT_BINARY) {
        return value.source ? PutStreamFrom(node, MsgValueStreamName(value.tag), *value.source)
                            : PutStream(node, MsgValueStreamName(value.tag), value.bytes.data(),
                                        value.bytes.size());
    }
    for (std::size_t i = 0; i < asRead.streams.size(); ++i) {
        const std::string& bytes = asRead.streams[i];
        const std::string name = i == 0 ? MsgValueStreamName(value.tag)
                                        : MsgValueStreamName(value.tag, static_cast<ULONG>(i - 1));
        HRESULT hr = PutStream(node, name, bytes.data(), bytes.size());
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// The bag's values and `extra`, which wins over a value of the bag with its identifier.
// `codePage` is the one the object's 8-bit text is read in: its message's.
HRESULT WriteProperties(const PropertyBag& bag, const std::vector<PropertyValue>& extra,
                        std::uint32_t codePage, MsgPropertyStream& properties, WriteNode& node) {
    const ObjectAsRead* objectAsRead = AsReadOf(bag);
    std::vector<const PropertyValue*> values;
    for (const auto& entry : bag.Values()) {
        const bool replaced =
            std::any_of(extra.begin(), extra.end(), [&](const PropertyValue& value) {
                return PROP_ID(value.tag) == PROP_ID(entry.second.tag);
            });
        if (!replaced) {
            values.push_back(&entry.second);
        }
    }
    for (const PropertyValue& value : extra) {
        values.push_back(&value);
    }
    for (const PropertyValue* value : values) {
        MsgPropertyEntry entry;
        entry.tag = value->tag;
        HRESULT hr = S_OK;
        if (value->asRead && WholeAsRead(*value, *value->asRead)) {
            hr = WriteAsRead(*value, entry, node);
            if (FAILED(hr)) {
                return hr;
            }
            properties.entries.push_back(entry);
            continue;
        }
        // A changed value keeps the flags its entry had.
        if (const MsgPropertyEntry* read = ReadEntryOf(objectAsRead, value->tag)) {
            entry.flags = read->flags;
        }
        const ULONG type = PROP_TYPE(value->tag);
        if (type != PT_CLSID && MsgFixedValueSize(type) != 0) {
            EncodeMsgFixedValue(*value, type, entry.value.data());
            properties.entries.push_back(entry);
            continue;
        }
        if ((type & MV_FLAG) != 0 || type == PT_CLSID) {
            hr = WriteStreamedValues(*value, entry, node);
            if (FAILED(hr)) {
                return hr;
            }
            if (hr == S_OK) {
                properties.entries.push_back(entry);
            }
            continue;
        }
        switch (type) {
        case PT_STRING8:
        case PT_UNICODE: {
            // 8-bit text stays 8-bit where the message's code page holds it whole, so that an
            // attachment rebuilt from its recorded values has their types; other text goes in
            // Unicode, so that any reader gets it whole.
            const std::optional<std::string> narrow =
                type == PT_STRING8 ? EncodeMsgNarrowText(value->bytes, codePage) : std::nullopt;
            entry.tag = narrow ? value->tag : CHANGE_PROP_TYPE(value->tag, PT_UNICODE);
            const std::string bytes = narrow ? *narrow : EncodeMsgWideText(*value, type);
            Put32(entry.value, 0, static_cast<std::uint32_t>(bytes.size() + (narrow ? 1 : 2)));
            hr = PutStream(node, MsgValueStreamName(entry.tag), bytes.data(), bytes.size());
            break;
        }
        case PT_BINARY:
            Put32(entry.value, 0, static_cast<std::uint32_t>(value->ByteCount()));
            hr = value->source ? PutStreamFrom(node, MsgValueStreamName(entry.tag), *value->source)
                               : PutStream(node, MsgValueStreamName(entry.tag), value->bytes.data(),
                                           value->bytes.size());
            break;
        default:
            continue;
        }
        if (FAILED(hr)) {
            return hr;
        }
        properties.entries.push_back(entry);
    }
    return S_OK;
}

HRESULT WriteMessage(const MessageData& message, MsgObjectKind kind, WriteNode& node);

// What the object's storage held beyond its values goes back beside what was written; what was
// written wins over an old part of the same name or property.
HRESULT PutCarried(const PropertyBag& bag, MsgPropertyStream& properties, WriteNode& node) {
    for (const std::shared_ptr<const CarriedPart>& part : bag.carried) {
        if (const auto* entries = dynamic_cast<const CarriedEntries*>(part.get())) {
            for (const MsgPropertyEntry& entry : entries->entries) {
                const bool written =
                    std::any_of(properties.entries.begin(), properties.entries.end(),
                                [&](const MsgPropertyEntry& e) {
                                    return PROP_ID(e.tag) == PROP_ID(entry.tag);
                                });
                if (!written) {
                    properties.entries.push_back(entry);
                }
            }
        } else if (const auto* element = dynamic_cast<const CarriedElement*>(part.get())) {
            if (node.written.count(element->ElementName()) > 0) {
                continue;
            }
            HRESULT hr = element->CopyInto(node.storage);
            if (FAILED(hr)) {
                return hr;
            }
            node.written.insert(element->ElementName());
        } else if (dynamic_cast<const UnreadableElements*>(part.get()) != nullptr) {
            return MAPI_E_CORRUPT_DATA;
        }
    }
    return S_OK;
}

// A number the writer gives (an attachment's or a recipient's): its entry as it was read when
// the number is the one read.
PropertyValue NumberValue(ULONG tag, std::int64_t number, const ObjectAsRead* asRead = nullptr) {
    PropertyValue value;
    value.tag = tag;
    value.number = number;
    const MsgPropertyEntry* read = ReadEntryOf(asRead, tag);
    if (read != nullptr && read->tag == tag) {
        PropertyValue decoded;
        DecodeMsgFixedValue(PROP_TYPE(tag), read->value.data(), decoded);
        if (decoded.number == number) {
            value.asRead = std::make_shared<ValueAsRead>(ValueAsRead{read->flags, read->value, {}});
        }
    }
    return value;
}

// The entries in the order the object's stream had them; new ones after them.
void KeepReadOrder(const ObjectAsRead& asRead, std::vector<MsgPropertyEntry>& entries) {
    std::map<ULONG, std::size_t> place;
    for (std::size_t i = 0; i < asRead.stream.entries.size(); ++i) {
        place.emplace(PROP_ID(asRead.stream.entries[i].tag), i);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const MsgPropertyEntry& a, const MsgPropertyEntry& b) {
                         auto at = [&](const MsgPropertyEntry& e) {
                             auto found = place.find(PROP_ID(e.tag));
                             return found == place.end() ? place.size() : found->second;
                         };
                         return at(a) < at(b);
                     });
}

// An object read from a storage gets its header's bytes back, with the counters given, and the
// stray bytes after its last entry.
HRESULT PutPropertyStream(WriteNode& node, MsgPropertyStream& properties, MsgObjectKind kind,
                          const ObjectAsRead* asRead) {
    if (asRead != nullptr) {
        KeepReadOrder(*asRead, properties.entries);
    }
    std::vector<std::uint8_t> bytes = SerializeMsgPropertyStream(properties, kind);
    if (asRead != nullptr) {
        const std::size_t header = MsgPropertyHeaderSize(kind);
        if (asRead->header.size() == header) {
            // The counters lie at 8 to 24; the rest of the header is kept as it was.
            for (std::size_t i = 0; i < header; ++i) {
                if (i < 8 || i >= 24 || header < 24) {
                    bytes[i] = static_cast<std::uint8_t>(asRead->header[i]);
                }
            }
        }
        bytes.insert(bytes.end(), asRead->trailing.begin(), asRead->trailing.end());
    }
    return PutStream(node, kMsgPropertyStreamName, bytes.data(), bytes.size());
}

// A counter pair of the header (the next number and the count) for the storages written under
// `numbers`: as read while they are the storages read, else what they need.
void Count(const std::set<ULONG>& numbers, const std::set<std::uint32_t>* read,
           std::uint32_t readNext, std::uint32_t readCount, std::uint32_t& next,
           std::uint32_t& count) {
    if (read != nullptr && *read == std::set<std::uint32_t>(numbers.begin(), numbers.end())) {
        next = readNext;
        count = readCount;
        return;
    }
    const std::uint32_t needed = numbers.empty() ? 0 : *numbers.rbegin() + 1;
    next = read != nullptr ? std::max(readNext, needed) : needed;
    count = static_cast<std::uint32_t>(numbers.size());
}

HRESULT WriteAttachment(const AttachmentData& attachment, ULONG number, std::uint32_t codePage,
                        WriteNode& node) {
    MsgPropertyStream properties;
    const ObjectAsRead* asRead = AsReadOf(attachment);
    std::vector<PropertyValue> extra{NumberValue(PR_ATTACH_NUM, number, asRead)};
    HRESULT hr = WriteProperties(attachment, extra, codePage, properties, node);
    if (FAILED(hr)) {
        return hr;
    }
    if (attachment.embedded) {
        MsgPropertyEntry entry;
        entry.tag = PR_ATTACH_DATA_OBJ;
        Put32(entry.value, 0, 0xFFFFFFFF);
        const MsgPropertyEntry* read = ReadEntryOf(asRead, PR_ATTACH_DATA_OBJ);
        properties.entries.push_back(read != nullptr && read->tag == entry.tag ? *read : entry);
        ComPtr<IStorage> storage;
        hr = CreateChild(node, kMsgEmbeddedMessageStorageName, storage);
        if (FAILED(hr)) {
            return hr;
        }
        WriteNode child = NodeFor(storage.Get(), *attachment.embedded);
        hr = WriteMessage(*attachment.embedded, MsgObjectKind::EmbeddedMessage, child);
        if (FAILED(hr)) {
            return hr;
        }
    }
    hr = PutCarried(attachment, properties, node);
    if (SUCCEEDED(hr) && asRead != nullptr) {
        hr = KeepClass(node.storage, asRead->classId);
    }
    return FAILED(hr) ? hr : PutPropertyStream(node, properties, MsgObjectKind::Attachment, asRead);
}

// The message's attachment flags follow its attachments when it gained its first or lost its
// last since it was read; otherwise they stay as the file had them.
void FollowAttachments(const MessageData& message, const ObjectAsRead* asRead,
                       std::vector<PropertyValue>& extra) {
    const bool has = !message.attachments.empty();
    if (asRead == nullptr || asRead->attachmentNumbers.empty() == !has) {
        return;
    }
    if (const PropertyValue* flag = message.Find(kTagHasAttachments);
        flag != nullptr && PROP_TYPE(flag->tag) == PT_BOOLEAN) {
        extra.push_back(NumberValue(kTagHasAttachments, has ? 1 : 0));
    }
    if (const PropertyValue* flags = message.Find(PR_MESSAGE_FLAGS);
        flags != nullptr && PROP_TYPE(flags->tag) == PT_LONG) {
        const std::int64_t kept = flags->number & ~std::int64_t{kMessageHasAttachments};
        extra.push_back(NumberValue(PR_MESSAGE_FLAGS, has ? kept | kMessageHasAttachments : kept));
    }
}

// The numbers of the recipients' storages: each read one keeps its own, a new one takes the
// lowest free number.
std::vector<ULONG> RecipientNumbers(const MessageData& message) {
    std::vector<std::optional<ULONG>> kept;
    std::set<ULONG> taken;
    for (const PropertyBag& recipient : message.recipients) {
        const ObjectAsRead* asRead = AsReadOf(recipient);
        std::optional<ULONG> number;
        if (asRead != nullptr && asRead->storageNumber &&
            taken.insert(*asRead->storageNumber).second) {
            number = *asRead->storageNumber;
        }
        kept.push_back(number);
    }
    std::vector<ULONG> numbers;
    ULONG free = 0;
    for (const std::optional<ULONG>& number : kept) {
        if (number) {
            numbers.push_back(*number);
            continue;
        }
        while (taken.count(free) > 0) {
            ++free;
        }
        taken.insert(free);
        numbers.push_back(free);
    }
    return numbers;
}

HRESULT WriteMessage(const MessageData& message, MsgObjectKind kind, WriteNode& node) {
    MsgPropertyStream properties;
    const ObjectAsRead* asRead = AsReadOf(message);
    std::vector<PropertyValue> extra;
    if (kind == MsgObjectKind::TopLevelMessage && asRead == nullptr &&
        !message.Has(kTagStoreSupportMask)) {
        // Tells readers that the strings are Unicode.
        extra.push_back(NumberValue(kTagStoreSupportMask, kStoreUnicodeOk));
    }
    FollowAttachments(message, asRead, extra);
    const auto codePageValue = [&](ULONG tag) -> std::optional<std::uint32_t> {
        const std::optional<LONG> value = message.Long(tag);
        return value ? std::optional(static_cast<std::uint32_t>(*value)) : std::nullopt;
    };
    const std::uint32_t codePage =
        MsgCodePageFrom(codePageValue(kTagMessageCodePage), codePageValue(kTagInternetCodePage),
                        codePageValue(kTagMessageLocale));
    HRESULT hr = WriteProperties(message, extra, codePage, properties, node);
    if (FAILED(hr)) {
        return hr;
    }
    const std::vector<ULONG> rows = RecipientNumbers(message);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PropertyBag& recipient = message.recipients[i];
        ComPtr<IStorage> storage;
        hr = CreateChild(node, MsgRecipientStorageName(rows[i]), storage);
        if (FAILED(hr)) {
            return hr;
        }
        WriteNode child = NodeFor(storage.Get(), recipient);
        MsgPropertyStream recipientProperties;
        const ObjectAsRead* recipientAsRead = AsReadOf(recipient);
        std::vector<PropertyValue> rowId{NumberValue(PR_ROWID, rows[i], recipientAsRead)};
        hr = WriteProperties(recipient, rowId, codePage, recipientProperties, child);
        if (SUCCEEDED(hr)) {
            hr = PutCarried(recipient, recipientProperties, child);
        }
        if (SUCCEEDED(hr) && recipientAsRead != nullptr) {
            hr = KeepClass(child.storage, recipientAsRead->classId);
        }
        if (SUCCEEDED(hr)) {
            hr = PutPropertyStream(child, recipientProperties, MsgObjectKind::Recipient,
                                   recipientAsRead);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Each attachment under its own number, which stays with it for the message's life: one
    // that is removed or added changes no other attachment's storage.
    std::set<ULONG> attachmentNumbers;
    for (const auto& [number, attachment] : message.attachments) {
        ComPtr<IStorage> storage;
        hr = CreateChild(node, MsgAttachmentStorageName(number), storage);
        if (FAILED(hr)) {
            return hr;
        }
        WriteNode child = NodeFor(storage.Get(), attachment);
        hr = WriteAttachment(attachment, number, codePage, child);
        if (FAILED(hr)) {
            return hr;
        }
        attachmentNumbers.insert(number);
    }
    hr = PutCarried(message, properties, node);
    if (SUCCEEDED(hr) && asRead != nullptr) {
        hr = KeepClass(node.storage, asRead->classId);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const MsgPropertyStream none;
    const MsgPropertyStream& read = asRead != nullptr ? asRead->stream : none;
    Count(std::set<ULONG>(rows.begin(), rows.end()),
          asRead != nullptr ? &asRead->recipientNumbers : nullptr, read.nextRecipientId,
          read.recipientCount, properties.nextRecipientId, properties.recipientCount);
    Count(attachmentNumbers, asRead != nullptr ? &asRead->attachmentNumbers : nullptr,
          read.nextAttachmentId, read.attachmentCount, properties.nextAttachmentId,
          properties.attachmentCount);
    return PutPropertyStream(node, properties, kind, asRead);
}

// The message and its named-property storage into an empty `root`.
HRESULT WriteTopLevel(const MessageData& message, IStorage* root) {
    WriteNode node = NodeFor(root, message);
    HRESULT hr = WriteMessage(message, MsgObjectKind::TopLevelMessage, node);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IStorage> storage;
    hr = CreateChild(node, kMsgNamedPropertyStorageName, storage);
    if (FAILED(hr)) {
        return hr;
    }
    WriteNode names{storage.Get(), false, {}, WholeStreamsOf(storage.Get())};
    if (const ObjectAsRead* asRead = AsReadOf(message)) {
        hr = KeepClass(storage.Get(), asRead->namesClassId);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (message.namedPropertyStreams.empty()) {
        // The three index streams that every reader looks for, empty: no named properties.
        for (const char* name :
             {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"}) {
            hr = PutStream(names, name, nullptr, 0);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    for (const auto& [name, bytes] : message.namedPropertyStreams) {
        hr = PutStream(names, name, bytes.data(), bytes.size());
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

} // namespace

HRESULT WriteMsgStorage(const MessageData& message, IStorage* root) {
    InnerCalls inner;
    Listing old;
    HRESULT hr = List(root, old);
    if (FAILED(hr)) {
        return hr;
    }
    if (old.elements.empty() && old.whole) {
        return WriteTopLevel(message, root);
    }
    // The message may still read values from the elements it replaces: it is written aside
    // whole first, and put in their place only then.
    ComPtr<IStorage> aside;
    hr = StgCreateDocfile(nullptr, kCreateMode | STGM_DELETEONRELEASE, 0, aside.Out());
    if (SUCCEEDED(hr)) {
        hr = WriteTopLevel(message, aside.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Nothing of the old elements may stay open while they go.
    CloseOpenParts();
    for (const Element& element : old.elements) {
        hr = root->DestroyElement(Ole(element.name));
        if (FAILED(hr)) {
            return hr;
        }
    }
    Listing written;
    hr = List(aside.Get(), written);
    for (std::size_t i = 0; SUCCEEDED(hr) && i < written.elements.size(); ++i) {
        hr = CopyElement(aside.Get(), written.elements[i], root, 0);
    }
    if (const ObjectAsRead* asRead = AsReadOf(message); SUCCEEDED(hr) && asRead != nullptr) {
        hr = KeepClass(root, asRead->classId);
    }
    return hr;
}

} // namespace embedded
