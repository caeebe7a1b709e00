// Writing the ".msg" layout into a storage from the store's message form: every string as
// Unicode, attachments numbered from 0, the named-property storage, and what the message
// carried from the storage it was read from put back beside what was written.
#include "platform/embedded/msg/msg_layout.h"

#include "platform/embedded/msg/msg_carried_parts.h"
#include "platform/embedded/msg/msg_elements.h"
#include "platform/embedded/msg/msg_open_parts.h"
#include "platform/embedded/msg/msg_property_stream.h"
#include "platform/embedded/msg/msg_values.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"

#include <algorithm>
#include <array>
#include <set>

namespace embedded {
namespace {

using namespace layout;

constexpr ULONG kTagStoreSupportMask = 0x340D0003;
constexpr LONG kStoreUnicodeOk = 0x00040000;

// A storage being written, with the names written into it so far: what was written wins over
// an old part of the same name.
struct WriteNode {
    IStorage* storage;
    std::set<Name> written;
};

void Put32(std::array<std::uint8_t, 8>& value, std::size_t at, std::uint32_t number) {
    for (int i = 0; i < 4; ++i) {
        value[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (8 * i));
    }
}

HRESULT PutStream(WriteNode& node, const std::string& name, const void* data, std::size_t size) {
    const Name wide = Wide(name);
    ComPtr<IStream> stream;
    HRESULT hr = node.storage->CreateStream(Ole(wide), kCreateMode, 0, 0, stream.Out());
    if (SUCCEEDED(hr)) {
        hr = WriteAll(stream.Get(), data, size);
    }
    if (SUCCEEDED(hr)) {
        node.written.insert(wide);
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
        node.written.insert(wide);
    }
    return hr;
}

HRESULT CreateChild(WriteNode& node, const std::string& name, ComPtr<IStorage>& child) {
    const Name wide = Wide(name);
    HRESULT hr = node.storage->CreateStorage(Ole(wide), kCreateMode, 0, 0, child.Out());
    if (SUCCEEDED(hr)) {
        node.written.insert(wide);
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

HRESULT WriteProperties(const PropertyBag& bag, const std::vector<PropertyValue>& extra,
                        MsgPropertyStream& properties, WriteNode& node) {
    std::vector<const PropertyValue*> values;
    for (const auto& entry : bag.Values()) {
        values.push_back(&entry.second);
    }
    for (const PropertyValue& value : extra) {
        values.push_back(&value);
    }
    for (const PropertyValue* value : values) {
        MsgPropertyEntry entry;
        entry.tag = value->tag;
        HRESULT hr = S_OK;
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
            // Unicode whatever the width in memory, so that any reader gets the text whole.
            entry.tag = CHANGE_PROP_TYPE(value->tag, PT_UNICODE);
            const std::string bytes = EncodeMsgWideText(*value, PROP_TYPE(value->tag));
            Put32(entry.value, 0, static_cast<std::uint32_t>(bytes.size() + 2));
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

PropertyValue NumberValue(ULONG tag, std::int64_t number) {
    PropertyValue value;
    value.tag = tag;
    value.number = number;
    return value;
}

HRESULT PutPropertyStream(WriteNode& node, const MsgPropertyStream& properties,
                          MsgObjectKind kind) {
    const std::vector<std::uint8_t> bytes = SerializeMsgPropertyStream(properties, kind);
    return PutStream(node, kMsgPropertyStreamName, bytes.data(), bytes.size());
}

HRESULT WriteAttachment(const AttachmentData& attachment, ULONG number, WriteNode& node) {
    MsgPropertyStream properties;
    std::vector<PropertyValue> extra{NumberValue(PR_ATTACH_NUM, number)};
    HRESULT hr = WriteProperties(attachment, extra, properties, node);
    if (FAILED(hr)) {
        return hr;
    }
    if (attachment.embedded) {
        MsgPropertyEntry entry;
        entry.tag = PR_ATTACH_DATA_OBJ;
        Put32(entry.value, 0, 0xFFFFFFFF);
        properties.entries.push_back(entry);
        ComPtr<IStorage> storage;
        hr = CreateChild(node, kMsgEmbeddedMessageStorageName, storage);
        if (FAILED(hr)) {
            return hr;
        }
        WriteNode child{storage.Get(), {}};
        hr = WriteMessage(*attachment.embedded, MsgObjectKind::EmbeddedMessage, child);
        if (FAILED(hr)) {
            return hr;
        }
    }
    hr = PutCarried(attachment, properties, node);
    return FAILED(hr) ? hr : PutPropertyStream(node, properties, MsgObjectKind::Attachment);
}

HRESULT WriteMessage(const MessageData& message, MsgObjectKind kind, WriteNode& node) {
    MsgPropertyStream properties;
    std::vector<PropertyValue> extra;
    if (kind == MsgObjectKind::TopLevelMessage && !message.Has(kTagStoreSupportMask)) {
        // Tells readers that the strings are Unicode.
        extra.push_back(NumberValue(kTagStoreSupportMask, kStoreUnicodeOk));
    }
    HRESULT hr = WriteProperties(message, extra, properties, node);
    if (FAILED(hr)) {
        return hr;
    }
    ULONG row = 0;
    for (const PropertyBag& recipient : message.recipients) {
        ComPtr<IStorage> storage;
        hr = CreateChild(node, MsgRecipientStorageName(row), storage);
        if (FAILED(hr)) {
            return hr;
        }
        WriteNode child{storage.Get(), {}};
        MsgPropertyStream recipientProperties;
        std::vector<PropertyValue> rowId{NumberValue(PR_ROWID, row)};
        hr = WriteProperties(recipient, rowId, recipientProperties, child);
        if (SUCCEEDED(hr)) {
            hr = PutCarried(recipient, recipientProperties, child);
        }
        if (SUCCEEDED(hr)) {
            hr = PutPropertyStream(child, recipientProperties, MsgObjectKind::Recipient);
        }
        if (FAILED(hr)) {
            return hr;
        }
        ++row;
    }
    // Numbered from 0 in the file, as readers expect; the numbers in memory may have gaps.
    ULONG index = 0;
    for (const auto& entry : message.attachments) {
        ComPtr<IStorage> storage;
        hr = CreateChild(node, MsgAttachmentStorageName(index), storage);
        if (FAILED(hr)) {
            return hr;
        }
        WriteNode child{storage.Get(), {}};
        hr = WriteAttachment(entry.second, index, child);
        if (FAILED(hr)) {
            return hr;
        }
        ++index;
    }
    hr = PutCarried(message, properties, node);
    if (FAILED(hr)) {
        return hr;
    }
    properties.nextRecipientId = row;
    properties.recipientCount = row;
    properties.nextAttachmentId = index;
    properties.attachmentCount = index;
    return PutPropertyStream(node, properties, kind);
}

// The message and its named-property storage into an empty `root`.
HRESULT WriteTopLevel(const MessageData& message, IStorage* root) {
    WriteNode node{root, {}};
    HRESULT hr = WriteMessage(message, MsgObjectKind::TopLevelMessage, node);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IStorage> storage;
    hr = CreateChild(node, kMsgNamedPropertyStorageName, storage);
    if (FAILED(hr)) {
        return hr;
    }
    WriteNode names{storage.Get(), {}};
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
    return hr;
}

} // namespace embedded
