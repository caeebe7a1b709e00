// Reading the ".msg" layout from a storage: a message's properties, recipients, attachments,
// embedded messages and named-property streams into the store's message form. Big binary
// values stay in the storage until they are asked for; what is not interpreted is carried.
#include "platform/embedded/msg/msg_layout.h"

#include "platform/embedded/msg/msg_carried_parts.h"
#include "platform/embedded/msg/msg_elements.h"
#include "platform/embedded/msg/msg_open_parts.h"
#include "platform/embedded/msg/msg_property_stream.h"
#include "platform/embedded/msg/msg_values.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/unicode/utf16.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"

#include <algorithm>
#include <optional>
#include <span>

namespace embedded {
namespace {

using namespace layout;

// The named-property storage holds three small index streams and a few more.
constexpr std::uint64_t kLargestNameStream = 16 * 1024 * 1024;
// A header's next attachment number further past the last one in use is taken for damage.
constexpr ULONG kMostUnusedNumbers = 0x10000;

const std::u16string kRecipientPrefix = u"__recip_version1.0_#";
const std::u16string kAttachmentPrefix = u"__attach_version1.0_#";

struct ReadContext {
    std::shared_ptr<const MsgOrigin> origin;
    std::uint64_t capacity = 0;
};

// A value stream's name as its property's tag, and the value's place in a multi-valued property
// (kOwnStream for the property's own stream).
using ValueStreamKey = std::uint64_t;
constexpr std::uint64_t kOwnStream = std::uint64_t{1} << 32;

constexpr ValueStreamKey KeyOf(std::uint32_t tag, std::uint64_t item = kOwnStream) {
    return (std::uint64_t{tag} << 33) | item;
}

// The key of a name exactly as MsgValueStreamName writes it; none for any other name.
std::optional<ValueStreamKey> ValueStreamKeyOf(const Name& name) {
    static const Name prefix = Wide("__substg1.0_");
    const std::size_t own = prefix.size() + 8;
    if ((name.size() != own && name.size() != own + 9) ||
        name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    auto hex = [&](std::size_t from, std::uint32_t& value) {
        value = 0;
        for (std::size_t i = from; i < from + 8; ++i) {
            const char16_t c = name[i];
            const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                       : -1;
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    };
    std::uint32_t tag = 0;
    if (!hex(prefix.size(), tag)) {
        return std::nullopt;
    }
    if (name.size() == own) {
        return KeyOf(tag);
    }
    std::uint32_t item = 0;
    if (name[own] != u'-' || !hex(own + 1, item)) {
        return std::nullopt;
    }
    return KeyOf(tag, item);
}

// One storage being read, with its elements listed once. The value streams among them are
// found by their property's tag, so that reading a value makes no name and searches no list.
struct ReadStorage {
    IStorage* storage;
    StoragePath path;
    Listing listing;
    // The listing's value streams by key, each with its place in the listing; an element listed
    // twice under one name is there twice.
    std::vector<std::pair<ValueStreamKey, std::uint32_t>> valueStreams;

    HRESULT ListElements() {
        HRESULT hr = List(storage, listing);
        if (FAILED(hr)) {
            return hr;
        }
        valueStreams.clear();
        for (std::size_t i = 0; i < listing.elements.size(); ++i) {
            if (std::optional<ValueStreamKey> key = ValueStreamKeyOf(listing.elements[i].name)) {
                valueStreams.emplace_back(*key, static_cast<std::uint32_t>(i));
            }
        }
        std::sort(valueStreams.begin(), valueStreams.end());
        return S_OK;
    }

    // The places in the listing of the elements with the value stream's name.
    std::span<const std::pair<ValueStreamKey, std::uint32_t>> Named(ValueStreamKey key) const {
        auto first = std::lower_bound(valueStreams.begin(), valueStreams.end(),
                                      std::make_pair(key, std::uint32_t{0}));
        auto last = first;
        while (last != valueStreams.end() && last->first == key) {
            ++last;
        }
        return {first, last};
    }

    // The value stream's name, from the listing when it is there.
    Name ValueStreamName(std::uint32_t tag) const {
        const auto named = Named(KeyOf(tag));
        return named.empty() ? Wide(MsgValueStreamName(tag))
                             : listing.elements[named[0].second].name;
    }
    Name ValueStreamName(std::uint32_t tag, std::uint32_t item) const {
        const auto named = Named(KeyOf(tag, item));
        return named.empty() ? Wide(MsgValueStreamName(tag, item))
                             : listing.elements[named[0].second].name;
    }
};

// What the reader took of one object's storage: the elements it interpreted (by their place in
// the storage's listing), the property entries it could not turn into values, and the property
// stream as it was.
struct ReadTrace {
    std::vector<bool> interpreted;
    std::vector<MsgPropertyEntry> undecoded;
    std::shared_ptr<ObjectAsRead> asRead = std::make_shared<ObjectAsRead>();

    // Every element listed under `name` is interpreted.
    void Interpreted(const ReadStorage& storage, const Name& name) {
        const std::vector<Element>& elements = storage.listing.elements;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (elements[i].name == name) {
                Mark(elements.size(), i);
            }
        }
    }
    void Interpreted(const ReadStorage& storage, ValueStreamKey key) {
        for (const auto& [unused, at] : storage.Named(key)) {
            Mark(storage.listing.elements.size(), at);
        }
    }

  private:
    void Mark(std::size_t count, std::size_t at) {
        interpreted.resize(count);
        interpreted[at] = true;
    }
};

std::optional<CLSID> ClassOf(IStorage* storage) {
    STATSTG stat{};
    if (FAILED(storage->Stat(&stat, STATFLAG_NONAME))) {
        return std::nullopt;
    }
    return stat.clsid;
}

// Everything of `storage` that the reader left alone goes with the object that was read from it.
void CarryTheRest(const ReadStorage& storage, const ReadContext& context, ReadTrace& trace,
                  PropertyBag& bag) {
    trace.asRead->classId = ClassOf(storage.storage);
    bag.carried.push_back(std::move(trace.asRead));
    if (!trace.undecoded.empty()) {
        bag.carried.push_back(std::make_shared<CarriedEntries>(std::move(trace.undecoded)));
    }
    if (!storage.listing.whole) {
        bag.carried.push_back(std::make_shared<UnreadableElements>());
    }
    const std::vector<Element>& elements = storage.listing.elements;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i >= trace.interpreted.size() || !trace.interpreted[i]) {
            bag.carried.push_back(
                std::make_shared<CarriedElement>(context.origin, storage.path, elements[i]));
        }
    }
}

// `size` is the stream's size.
bool ReadWhole(IStream* stream, std::uint64_t size, const ReadContext& context, std::string& out) {
    // A stream cannot hold more than its file: a larger size is a damaged directory entry.
    if (size > context.capacity) {
        return false;
    }
    out.resize(static_cast<std::size_t>(size));
    return size == 0 || ReadAt(stream, 0, out.data(), out.size());
}

bool ReadWhole(IStream* stream, const ReadContext& context, std::string& out) {
    return ReadWhole(stream, SizeOf(stream), context, out);
}

std::uint32_t Get32(const std::array<std::uint8_t, 8>& value, std::size_t at) {
    return static_cast<std::uint32_t>(value[at]) |
           (static_cast<std::uint32_t>(value[at + 1]) << 8) |
           (static_cast<std::uint32_t>(value[at + 2]) << 16) |
           (static_cast<std::uint32_t>(value[at + 3]) << 24);
}

std::uint32_t CodePageOf(const MsgPropertyStream& properties) {
    std::optional<std::uint32_t> message, internet, locale;
    for (const MsgPropertyEntry& entry : properties.entries) {
        const std::uint32_t value = Get32(entry.value, 0);
        if (entry.tag == kTagMessageCodePage) {
            message = value;
        } else if (entry.tag == kTagInternetCodePage) {
            internet = value;
        } else if (entry.tag == kTagMessageLocale) {
            locale = value;
        }
    }
    return MsgCodePageFrom(message, internet, locale);
}

HRESULT ReadMessage(ReadStorage& storage, MsgObjectKind kind, std::uint32_t codePage,
                    const ReadContext& context, int depth, MessageData& message);

// A CLSID or a multi-valued property from its streams. S_FALSE leaves out a value whose
// streams are missing or do not fit together (a count that the streams do not hold, a length
// beyond its value's stream); a stream larger than its file fails the message, as elsewhere.
// `raw` takes the streams as they were, the property's own first.
HRESULT ReadStreamedValues(const ReadStorage& storage, std::uint32_t codePage,
                           const ReadContext& context, PropertyValue& value,
                           std::vector<std::string>& raw) {
    const ULONG type = PROP_TYPE(value.tag);
    ComPtr<IStream> stream;
    if (FAILED(
            OpenChildStream(storage.storage, storage.ValueStreamName(value.tag), stream.Out()))) {
        return S_FALSE;
    }
    std::string content;
    if (!ReadWhole(stream.Get(), context, content)) {
        return MAPI_E_CORRUPT_DATA;
    }
    raw.push_back(content);
    if (type == PT_CLSID) {
        if (content.size() < 16) {
            return S_FALSE;
        }
        DecodeMsgFixedValue(PT_CLSID, reinterpret_cast<const std::uint8_t*>(content.data()), value);
        return S_OK;
    }
    if (!IsMsgValueListType(type)) {
        std::optional<std::vector<PropertyValue>> items = DecodeMsgFixedArray(value.tag, content);
        if (!items) {
            return S_FALSE;
        }
        value.items = std::move(*items);
        return S_OK;
    }
    const std::optional<std::vector<std::uint32_t>> lengths = DecodeMsgLengths(type, content);
    // Every value has a stream of its own beside the lengths stream.
    if (!lengths || lengths->size() >= storage.listing.elements.size()) {
        return S_FALSE;
    }
    const ULONG base = type & ~MV_FLAG;
    // A string's length counts its terminator, which some writers leave out of its stream.
    const std::size_t terminator = base == PT_UNICODE ? 2 : base == PT_STRING8 ? 1 : 0;
    for (std::size_t i = 0; i < lengths->size(); ++i) {
        ComPtr<IStream> itemStream;
        if (FAILED(OpenChildStream(
                storage.storage, storage.ValueStreamName(value.tag, static_cast<std::uint32_t>(i)),
                itemStream.Out()))) {
            return S_FALSE;
        }
        std::string bytes;
        if (!ReadWhole(itemStream.Get(), context, bytes)) {
            return MAPI_E_CORRUPT_DATA;
        }
        const std::uint32_t length = (*lengths)[i];
        if (length > bytes.size() + terminator) {
            return S_FALSE;
        }
        raw.push_back(bytes);
        bytes.resize(std::min<std::size_t>(length, bytes.size()));
        PropertyValue item;
        item.tag = CHANGE_PROP_TYPE(value.tag, base);
        if (base == PT_BINARY) {
            item.bytes = std::move(bytes);
        } else if (base == PT_UNICODE) {
            item.wide = DecodeMsgWideText(bytes);
        } else {
            item.bytes = DecodeMsgNarrowText(bytes, codePage);
        }
        value.items.push_back(std::move(item));
    }
    return S_OK;
}

// The properties of one object's storage into `bag`. `codePage` decodes 8-bit strings; a
// message passes its own.
HRESULT ReadProperties(const ReadStorage& storage, MsgObjectKind kind, std::uint32_t codePage,
                       const ReadContext& context, MsgPropertyStream& properties, PropertyBag& bag,
                       ReadTrace& trace) {
    const Name propertyStreamName = Wide(kMsgPropertyStreamName);
    trace.Interpreted(storage, propertyStreamName);
    ComPtr<IStream> stream;
    std::string bytes;
    if (FAILED(OpenChildStream(storage.storage, propertyStreamName, stream.Out())) ||
        !ReadWhole(stream.Get(), context, bytes)) {
        return MAPI_E_CORRUPT_DATA;
    }
    // Some writers leave a few stray bytes after the last entry (one of MSGReader's samples has
    // four); the whole entries before them are the properties, as other readers take them.
    const std::size_t header = MsgPropertyHeaderSize(kind);
    if (bytes.size() > header) {
        const std::size_t whole = header + (bytes.size() - header) / 16 * 16;
        trace.asRead->trailing = bytes.substr(whole);
        bytes.resize(whole);
    }
    trace.asRead->header = bytes.substr(0, header);
    std::optional<MsgPropertyStream> parsed = ParseMsgPropertyStream(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kind);
    if (!parsed) {
        return MAPI_E_CORRUPT_DATA;
    }
    properties = std::move(*parsed);
    trace.asRead->stream = properties;
    if (kind == MsgObjectKind::TopLevelMessage || kind == MsgObjectKind::EmbeddedMessage) {
        codePage = CodePageOf(properties);
    }
    for (const MsgPropertyEntry& entry : properties.entries) {
        PropertyValue value;
        value.tag = entry.tag;
        auto asRead = std::make_shared<ValueAsRead>();
        asRead->flags = entry.flags;
        asRead->entry = entry.value;
        const ULONG type = PROP_TYPE(entry.tag);
        if (type != PT_CLSID && MsgFixedValueSize(type) != 0) {
            DecodeMsgFixedValue(type, entry.value.data(), value);
            value.asRead = std::move(asRead);
            bag.Put(std::move(value));
            continue;
        }
        if ((type & MV_FLAG) != 0 || type == PT_CLSID) {
            HRESULT hr = ReadStreamedValues(storage, codePage, context, value, asRead->streams);
            if (FAILED(hr)) {
                return hr;
            }
            if (hr == S_OK) {
                trace.Interpreted(storage, KeyOf(entry.tag));
                if (IsMsgValueListType(type)) {
                    for (std::size_t i = 0; i < value.items.size(); ++i) {
                        trace.Interpreted(storage, KeyOf(entry.tag, i));
                    }
                }
                value.asRead = std::move(asRead);
                bag.Put(std::move(value));
            } else {
                trace.undecoded.push_back(entry);
            }
            continue;
        }
        switch (type) {
        case PT_STRING8:
        case PT_UNICODE:
        case PT_BINARY: {
            Name streamName = storage.ValueStreamName(entry.tag);
            ComPtr<IStream> valueStream;
            if (FAILED(OpenChildStream(storage.storage, streamName, valueStream.Out()))) {
                trace.undecoded.push_back(entry); // an entry without its stream: kept as it is
                continue;
            }
            trace.Interpreted(storage, KeyOf(entry.tag));
            // Attachment content stays in the file whatever its size, so that opening many
            // messages reads none of it; other binaries only when they are big.
            const bool isContent = kind == MsgObjectKind::Attachment &&
                                   PROP_ID(entry.tag) == PROP_ID(PR_ATTACH_DATA_BIN);
            const std::uint64_t size = SizeOf(valueStream.Get());
            if (PROP_TYPE(entry.tag) == PT_BINARY && (isContent || size >= kMsgValueInFileFrom)) {
                if (size > context.capacity) {
                    return MAPI_E_CORRUPT_DATA;
                }
                value.source =
                    NewStreamSource(context.origin, storage.path, std::move(streamName), size);
                break;
            }
            std::string content;
            if (!ReadWhole(valueStream.Get(), size, context, content)) {
                return MAPI_E_CORRUPT_DATA;
            }
            if (PROP_TYPE(entry.tag) == PT_BINARY) {
                value.bytes = std::move(content);
                break;
            }
            // Text goes back as the bytes it was read from, never as what they decoded to.
            if (PROP_TYPE(entry.tag) == PT_UNICODE) {
                value.wide = DecodeMsgWideText(content);
            } else {
                value.bytes = DecodeMsgNarrowText(content, codePage);
            }
            asRead->streams.push_back(std::move(content));
            break;
        }
        default:
            // Objects (an embedded message is read from its storage) and types without a
            // value here go back into the file as they were.
            trace.undecoded.push_back(entry);
            continue;
        }
        value.asRead = std::move(asRead);
        bag.Put(std::move(value));
    }
    return S_OK;
}

std::optional<std::uint32_t> NumberAfter(const Name& name, const Name& prefix) {
    if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i];
        const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                   : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    return number;
}

// The storage `name` below `parent`, listed; MAPI_E_CORRUPT_DATA when it cannot be opened.
HRESULT OpenToRead(const ReadStorage& parent, const Name& name, ComPtr<IStorage>& storage,
                   ReadStorage& child) {
    if (FAILED(OpenChildStorage(parent.storage, name, storage.Out()))) {
        return MAPI_E_CORRUPT_DATA;
    }
    child.storage = storage.Get();
    child.path = parent.path;
    child.path.push_back(name);
    return FAILED(child.ListElements()) ? MAPI_E_CORRUPT_DATA : S_OK;
}

HRESULT ReadAttachment(const ReadStorage& storage, std::uint32_t codePage,
                       const ReadContext& context, int depth, AttachmentData& attachment) {
    MsgPropertyStream properties;
    ReadTrace trace;
    HRESULT hr = ReadProperties(storage, MsgObjectKind::Attachment, codePage, context, properties,
                                attachment, trace);
    if (FAILED(hr)) {
        return hr;
    }
    attachment.Remove(PR_ATTACH_NUM); // the store numbers its attachments itself
    const Name embeddedName = Wide(kMsgEmbeddedMessageStorageName);
    const bool hasEmbedded = std::any_of(
        storage.listing.elements.begin(), storage.listing.elements.end(),
        [&](const Element& element) { return element.isStorage && element.name == embeddedName; });
    if (hasEmbedded) {
        ComPtr<IStorage> opened;
        ReadStorage embedded;
        hr = OpenToRead(storage, embeddedName, opened, embedded);
        auto message = std::make_unique<MessageData>();
        if (SUCCEEDED(hr)) {
            hr = ReadMessage(embedded, MsgObjectKind::EmbeddedMessage, codePage, context, depth + 1,
                             *message);
        }
        if (FAILED(hr)) {
            return hr;
        }
        attachment.embedded = std::move(message);
        trace.Interpreted(storage, embeddedName);
    }
    CarryTheRest(storage, context, trace, attachment);
    return S_OK;
}

HRESULT ReadMessage(ReadStorage& storage, MsgObjectKind kind, std::uint32_t codePage,
                    const ReadContext& context, int depth, MessageData& message) {
    if (depth > kDeepestMessage) {
        return MAPI_E_CORRUPT_DATA;
    }
    MsgPropertyStream properties;
    ReadTrace trace;
    HRESULT hr = ReadProperties(storage, kind, codePage, context, properties, message, trace);
    if (FAILED(hr)) {
        return hr;
    }
    codePage = CodePageOf(properties);
    std::vector<const Element*> storages;
    for (const Element& element : storage.listing.elements) {
        if (element.isStorage) {
            storages.push_back(&element);
        }
    }
    std::sort(storages.begin(), storages.end(),
              [](const Element* a, const Element* b) { return a->name < b->name; });
    const Name namesStorage = Wide(kMsgNamedPropertyStorageName);
    for (const Element* element : storages) {
        const Name& name = element->name;
        if (std::optional<std::uint32_t> row = NumberAfter(name, kRecipientPrefix)) {
            ComPtr<IStorage> opened;
            ReadStorage child;
            hr = OpenToRead(storage, name, opened, child);
            if (FAILED(hr)) {
                return hr;
            }
            PropertyBag recipient;
            MsgPropertyStream ignored;
            ReadTrace recipientTrace;
            hr = ReadProperties(child, MsgObjectKind::Recipient, codePage, context, ignored,
                                recipient, recipientTrace);
            if (FAILED(hr)) {
                return hr;
            }
            recipientTrace.asRead->storageNumber = *row;
            trace.asRead->recipientNumbers.insert(*row);
            CarryTheRest(child, context, recipientTrace, recipient);
            trace.Interpreted(storage, name);
            recipient.Remove(PR_ROWID); // the recipient table numbers its rows itself
            message.recipients.push_back(std::move(recipient));
        } else if (std::optional<std::uint32_t> number = NumberAfter(name, kAttachmentPrefix)) {
            ComPtr<IStorage> opened;
            ReadStorage child;
            hr = OpenToRead(storage, name, opened, child);
            if (FAILED(hr) || message.attachments.count(*number) > 0) {
                return MAPI_E_CORRUPT_DATA;
            }
            AttachmentData attachment;
            hr = ReadAttachment(child, codePage, context, depth, attachment);
            if (FAILED(hr)) {
                return hr;
            }
            message.attachments[*number] = std::move(attachment);
            trace.asRead->attachmentNumbers.insert(*number);
            trace.Interpreted(storage, name);
            message.nextAttachmentNumber =
                std::max<ULONG>(message.nextAttachmentNumber, *number + 1);
        } else if (name == namesStorage && kind == MsgObjectKind::TopLevelMessage) {
            ComPtr<IStorage> opened;
            ReadStorage names;
            hr = OpenToRead(storage, name, opened, names);
            if (FAILED(hr)) {
                return hr;
            }
            for (const Element& stream : names.listing.elements) {
                ComPtr<IStream> reader;
                std::string bytes;
                if (stream.isStorage || stream.size > kLargestNameStream ||
                    FAILED(OpenChildStream(names.storage, stream.name, reader.Out())) ||
                    !ReadWhole(reader.Get(), context, bytes)) {
                    return MAPI_E_CORRUPT_DATA;
                }
                message.namedPropertyStreams[Utf8FromUtf16(stream.name)] = std::move(bytes);
            }
            trace.asRead->namesClassId = ClassOf(names.storage);
            trace.Interpreted(storage, name);
        }
    }
    // A new attachment takes the number the header names for it, past every number in use.
    if (properties.nextAttachmentId > message.nextAttachmentNumber &&
        properties.nextAttachmentId <= message.nextAttachmentNumber + kMostUnusedNumbers) {
        message.nextAttachmentNumber = properties.nextAttachmentId;
    }
    CarryTheRest(storage, context, trace, message);
    return S_OK;
}

} // namespace

HRESULT ReadMsgStorage(IStorage* root, const std::shared_ptr<const MsgOrigin>& origin,
                       MessageData& message) {
    InnerCalls inner;
    ReadContext context{origin, origin->Capacity()};
    ReadStorage storage{root, {}, {}, {}};
    if (FAILED(storage.ListElements())) {
        return MAPI_E_CORRUPT_DATA;
    }
    MessageData read;
    HRESULT hr =
        ReadMessage(storage, MsgObjectKind::TopLevelMessage, kMsgWesternCodePage, context, 0, read);
    if (SUCCEEDED(hr)) {
        message = std::move(read);
    }
    return hr;
}

} // namespace embedded
