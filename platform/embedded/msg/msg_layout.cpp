// Reading and writing the ".msg" layout through IStorage, IStream and IEnumSTATSTG only, and
// the messages over a storage: OpenIMsgSession, OpenIMsgOnIStg and CloseIMsgSession. A message
// over a storage is the store's own message object; only its top-level SaveChanges differs,
// writing the message into the storage.
#include "platform/embedded/msg/msg_layout.h"

#include "platform/com_ptr.h"
#include "platform/embedded/msg/msg_property_stream.h"
#include "platform/embedded/msg/msg_values.h"
#include "platform/embedded/store/message_object.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/mapi_functions.h"
#include "platform/shell_folders.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <set>

namespace embedded {
namespace {

static_assert(sizeof(OLECHAR) == sizeof(char16_t), "element names are UTF-16");

constexpr ULONG kTagMessageCodePage = 0x3FFD0003;
constexpr ULONG kTagInternetCodePage = 0x3FDE0003;
constexpr ULONG kTagMessageLocale = 0x3FF10003;
constexpr ULONG kTagStoreSupportMask = 0x340D0003;
constexpr LONG kStoreUnicodeOk = 0x00040000;
// Embedded messages deeper than this are taken for a loop in a damaged file.
constexpr int kDeepestMessage = 64;
// The named-property storage holds three small index streams and a few more.
constexpr std::uint64_t kLargestNameStream = 16 * 1024 * 1024;
constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

const std::u16string kRecipientPrefix = u"__recip_version1.0_#";
const std::u16string kAttachmentPrefix = u"__attach_version1.0_#";

using Name = std::u16string;

// The names of the layout are ASCII.
Name Wide(const std::string& ascii) {
    return Name(ascii.begin(), ascii.end());
}

const OLECHAR* Ole(const Name& name) {
    return reinterpret_cast<const OLECHAR*>(name.c_str());
}

// A lock for the few lists that every message shares; held for a handful of steps only.
class SpinLock {
  public:
    void lock() {
        while (flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
};

class Locked {
  public:
    explicit Locked(SpinLock& lock) : lock(lock) { lock.lock(); }
    ~Locked() { lock.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    SpinLock& lock;
};

// ---- the elements of a storage ----

struct Element {
    Name name;
    bool isStorage = false;
    std::uint64_t size = 0;
};

struct Listing {
    std::vector<Element> elements;
    // False when the storage names elements that it could not list: a copy would lose them.
    bool whole = true;
};

HRESULT List(IStorage* storage, Listing& listing) {
    ComPtr<IEnumSTATSTG> elements;
    HRESULT hr = storage->EnumElements(0, nullptr, 0, elements.Out());
    if (FAILED(hr)) {
        return hr;
    }
    listing = Listing{};
    STATSTG stats[16];
    for (;;) {
        ULONG fetched = 0;
        hr = elements->Next(16, stats, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            if (stats[i].pwcsName != nullptr) {
                listing.elements.push_back(
                    {Name(reinterpret_cast<const char16_t*>(stats[i].pwcsName)),
                     stats[i].type == STGTY_STORAGE, stats[i].cbSize.QuadPart});
                CoTaskMemFree(stats[i].pwcsName);
            }
        }
        if (hr != S_OK) {
            break;
        }
    }
    listing.whole = hr == S_FALSE;
    return S_OK;
}

HRESULT OpenChildStorage(IStorage* storage, const Name& name, IStorage** child) {
    return storage->OpenStorage(Ole(name), nullptr, kReadMode, nullptr, 0, child);
}

HRESULT OpenChildStream(IStorage* storage, const Name& name, IStream** stream) {
    return storage->OpenStream(Ole(name), nullptr, kReadMode, 0, stream);
}

std::uint64_t SizeOf(IStream* stream) {
    STATSTG stat{};
    return SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
}

// Exactly `count` bytes at `offset`.
bool ReadAt(IStream* stream, std::uint64_t offset, void* buffer, std::size_t count) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (FAILED(stream->Seek(at, STREAM_SEEK_SET, nullptr))) {
        return false;
    }
    auto* into = static_cast<char*>(buffer);
    while (count > 0) {
        const auto want =
            static_cast<ULONG>(std::min<std::size_t>(count, std::numeric_limits<ULONG>::max()));
        ULONG got = 0;
        if (FAILED(stream->Read(into, want, &got)) || got == 0) {
            return false;
        }
        into += got;
        count -= got;
    }
    return true;
}

// ---- open parts, shared by every message read ----

// The roots and streams that values read on demand keep open: only the few used last stay open,
// so that a folder of many messages does not run out of descriptors, and the streams of one
// message read one after another find its root open (reading its directory again for each
// would make a message's time grow with the square of its attachments). The storages between
// a root and its streams stay open with the root: a system storage reverts the streams of a
// storage that is let go, and opens each storage only once at a time.
struct OpenRoot {
    std::shared_ptr<const MsgOrigin> origin;
    ComPtr<IStorage> root;
    std::map<std::vector<Name>, ComPtr<IStorage>> storages;
};
struct OpenStream {
    const void* owner;
    const MsgOrigin* origin;
    ComPtr<IStream> stream;
};
constexpr std::size_t kOpenRootsKept = 4;
constexpr std::size_t kOpenStreamsKept = 16;

SpinLock& OpenPartsLock() {
    static SpinLock lock;
    return lock;
}
std::list<OpenRoot>& OpenRoots() {
    static std::list<OpenRoot> roots;
    return roots;
}
std::list<OpenStream>& OpenStreams() {
    static std::list<OpenStream> streams;
    return streams;
}

// Lets go of every open part: the streams first, then the storages they lie in.
void CloseAllParts() {
    OpenStreams().clear();
    OpenRoots().clear();
}

// Lets go of the open parts of one origin, the same way. Called with the lock held.
void ClosePartsOf(const MsgOrigin* origin) {
    OpenStreams().remove_if([&](const OpenStream& open) { return open.origin == origin; });
    OpenRoots().remove_if([&](const OpenRoot& open) { return open.origin.get() == origin; });
}

// The root of `origin`, open; null when it cannot be opened. Called with the lock held.
OpenRoot* RootOf(const std::shared_ptr<const MsgOrigin>& origin) {
    std::list<OpenRoot>& roots = OpenRoots();
    auto it = std::find_if(roots.begin(), roots.end(),
                           [&](const OpenRoot& open) { return open.origin == origin; });
    if (it != roots.end()) {
        roots.splice(roots.begin(), roots, it);
        return &roots.front();
    }
    ComPtr<IStorage> root;
    if (FAILED(origin->OpenRoot(root.Out()))) {
        return nullptr;
    }
    if (roots.size() == kOpenRootsKept) {
        ClosePartsOf(roots.back().origin.get());
    }
    roots.push_front({origin, std::move(root), {}});
    return &roots.front();
}

// The storage at `path` below the root of `origin`, with one reference. Called with the lock
// held.
HRESULT StorageAt(const std::shared_ptr<const MsgOrigin>& origin, const std::vector<Name>& path,
                  IStorage** storage) {
    OpenRoot* open = RootOf(origin);
    if (open == nullptr) {
        return MAPI_E_CORRUPT_DATA; // the file changed under the message: its old bytes are gone
    }
    IStorage* at = open->root.Get();
    std::vector<Name> below;
    for (const Name& name : path) {
        below.push_back(name);
        ComPtr<IStorage>& child = open->storages[below];
        if (!child && FAILED(OpenChildStorage(at, name, child.Out()))) {
            open->storages.erase(below);
            return MAPI_E_CORRUPT_DATA;
        }
        at = child.Get();
    }
    at->AddRef();
    *storage = at;
    return S_OK;
}

// A value stream of a message, found again by its path inside the storage when it is read.
class StreamSource final : public ByteSource {
  public:
    StreamSource(std::shared_ptr<const MsgOrigin> origin, std::vector<Name> storages, Name stream,
                 std::uint64_t size)
        : origin(std::move(origin)), storages(std::move(storages)), stream(std::move(stream)),
          size(size) {}
    ~StreamSource() override {
        Locked locked(OpenPartsLock());
        OpenStreams().remove_if([&](const OpenStream& open) { return open.owner == this; });
    }
    std::uint64_t Size() const override { return size; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const override {
        if (offset > size || count > size - offset) {
            return false;
        }
        InnerCalls inner;
        Locked locked(OpenPartsLock());
        std::list<OpenStream>& open = OpenStreams();
        auto it = std::find_if(open.begin(), open.end(),
                               [&](const OpenStream& entry) { return entry.owner == this; });
        if (it == open.end()) {
            ComPtr<IStream> reader = Reopen();
            if (!reader) {
                return false;
            }
            open.push_front({this, origin.get(), std::move(reader)});
            if (open.size() > kOpenStreamsKept) {
                open.pop_back();
            }
        } else if (it != open.begin()) {
            open.splice(open.begin(), open, it);
        }
        return count == 0 || embedded::ReadAt(open.front().stream.Get(), offset, buffer, count);
    }

  private:
    ComPtr<IStream> Reopen() const {
        ComPtr<IStorage> storage;
        ComPtr<IStream> reader;
        if (FAILED(StorageAt(origin, storages, storage.Out())) ||
            FAILED(OpenChildStream(storage.Get(), stream, reader.Out())) ||
            SizeOf(reader.Get()) != size) {
            return ComPtr<IStream>();
        }
        return reader;
    }

    std::shared_ptr<const MsgOrigin> origin;
    std::vector<Name> storages;
    Name stream;
    std::uint64_t size;
};

// ---- reading ----

using StoragePath = std::vector<Name>;

struct ReadContext {
    std::shared_ptr<const MsgOrigin> origin;
    std::uint64_t capacity = 0;
};

// One storage being read, with its elements listed once.
struct ReadStorage {
    IStorage* storage;
    StoragePath path;
    Listing listing;
};

// What the reader took of one object's storage: the elements it interpreted, and the property
// entries it could not turn into values.
struct ReadTrace {
    std::set<Name> interpreted;
    std::vector<MsgPropertyEntry> undecoded;
};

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

// A stream written whole, or failing.
HRESULT WriteAll(IStream* stream, const void* data, std::size_t size) {
    const auto* from = static_cast<const char*>(data);
    while (size > 0) {
        const auto want =
            static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        ULONG put = 0;
        HRESULT hr = stream->Write(from, want, &put);
        if (FAILED(hr)) {
            return hr;
        }
        if (put != want) {
            return STG_E_MEDIUMFULL;
        }
        from += put;
        size -= put;
    }
    return S_OK;
}

// `from`, of `size` bytes, into a new stream `name` of `to`, in pieces.
HRESULT CopyStream(IStream* from, std::uint64_t size, IStorage* to, const Name& name) {
    ComPtr<IStream> copy;
    HRESULT hr = to->CreateStream(Ole(name), kCreateMode, 0, 0, copy.Out());
    if (FAILED(hr)) {
        return hr;
    }
    std::string chunk;
    for (std::uint64_t at = 0; at < size;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kMsgValueInFileFrom, size - at));
        chunk.resize(count);
        if (!ReadAt(from, at, chunk.data(), count)) {
            return MAPI_E_CORRUPT_DATA;
        }
        hr = WriteAll(copy.Get(), chunk.data(), count);
        if (FAILED(hr)) {
            return hr;
        }
        at += count;
    }
    return S_OK;
}

HRESULT CopyElement(IStorage* from, const Element& element, IStorage* to, int depth);

// Every element of `from` into `to`, the class with them.
HRESULT CopyStorage(IStorage* from, IStorage* to, int depth) {
    if (depth > kDeepestMessage) {
        return MAPI_E_CORRUPT_DATA;
    }
    STATSTG stat{};
    Listing listing;
    if (FAILED(from->Stat(&stat, STATFLAG_NONAME)) || FAILED(List(from, listing)) ||
        !listing.whole) {
        return MAPI_E_CORRUPT_DATA;
    }
    if (stat.clsid != CLSID{}) {
        HRESULT hr = to->SetClass(stat.clsid);
        if (FAILED(hr)) {
            return hr;
        }
    }
    for (const Element& element : listing.elements) {
        HRESULT hr = CopyElement(from, element, to, depth);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT CopyElement(IStorage* from, const Element& element, IStorage* to, int depth) {
    if (element.isStorage) {
        ComPtr<IStorage> child;
        if (FAILED(OpenChildStorage(from, element.name, child.Out()))) {
            return MAPI_E_CORRUPT_DATA;
        }
        ComPtr<IStorage> copy;
        HRESULT hr = to->CreateStorage(Ole(element.name), kCreateMode, 0, 0, copy.Out());
        return FAILED(hr) ? hr : CopyStorage(child.Get(), copy.Get(), depth + 1);
    }
    ComPtr<IStream> stream;
    if (FAILED(OpenChildStream(from, element.name, stream.Out()))) {
        return MAPI_E_CORRUPT_DATA;
    }
    return CopyStream(stream.Get(), SizeOf(stream.Get()), to, element.name);
}

// A stream or a storage that the reader did not interpret, found again in its storage when the
// object is written: a custom storage, a stream no property names, an attachment whose
// storage name is damaged. It is copied byte for byte, never held in memory whole.
class CarriedElement final : public CarriedPart {
  public:
    CarriedElement(const ReadContext& context, StoragePath parent, Element element)
        : origin(context.origin), parent(std::move(parent)), element(std::move(element)) {}

    const Name& ElementName() const { return element.name; }

    HRESULT CopyInto(IStorage* node) const {
        ComPtr<IStorage> storage;
        HRESULT hr = S_OK;
        {
            Locked locked(OpenPartsLock());
            hr = StorageAt(origin, parent, storage.Out());
        }
        return FAILED(hr) ? hr : CopyElement(storage.Get(), element, node, 0);
    }

  private:
    std::shared_ptr<const MsgOrigin> origin;
    StoragePath parent;
    Element element;
};

// Everything of `storage` that the reader left alone goes with the object that was read from it.
void CarryTheRest(const ReadStorage& storage, const ReadContext& context, ReadTrace& trace,
                  PropertyBag& bag) {
    if (!trace.undecoded.empty()) {
        bag.carried.push_back(std::make_shared<CarriedEntries>(std::move(trace.undecoded)));
    }
    if (!storage.listing.whole) {
        bag.carried.push_back(std::make_shared<UnreadableElements>());
    }
    for (const Element& element : storage.listing.elements) {
        if (trace.interpreted.count(element.name) == 0) {
            bag.carried.push_back(std::make_shared<CarriedElement>(context, storage.path, element));
        }
    }
}

bool ReadWhole(IStream* stream, const ReadContext& context, std::string& out) {
    // A stream cannot hold more than its file: a larger size is a damaged directory entry.
    const std::uint64_t size = SizeOf(stream);
    if (size > context.capacity) {
        return false;
    }
    out.resize(static_cast<std::size_t>(size));
    return size == 0 || ReadAt(stream, 0, out.data(), out.size());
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
    if (message) {
        return *message;
    }
    if (internet) {
        return *internet;
    }
    return locale ? MsgCodePageOfLocale(*locale) : kMsgWesternCodePage;
}

HRESULT ReadMessage(ReadStorage& storage, MsgObjectKind kind, std::uint32_t codePage,
                    const ReadContext& context, int depth, MessageData& message);

// A CLSID or a multi-valued property from its streams. S_FALSE leaves out a value whose
// streams are missing or do not fit together (a count that the streams do not hold, a length
// beyond its value's stream); a stream larger than its file fails the message, as elsewhere.
HRESULT ReadStreamedValues(const ReadStorage& storage, std::uint32_t codePage,
                           const ReadContext& context, PropertyValue& value) {
    const ULONG type = PROP_TYPE(value.tag);
    ComPtr<IStream> stream;
    if (FAILED(
            OpenChildStream(storage.storage, Wide(MsgValueStreamName(value.tag)), stream.Out()))) {
        return S_FALSE;
    }
    std::string content;
    if (!ReadWhole(stream.Get(), context, content)) {
        return MAPI_E_CORRUPT_DATA;
    }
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
                storage.storage, Wide(MsgValueStreamName(value.tag, static_cast<std::uint32_t>(i))),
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
    trace.interpreted.insert(propertyStreamName);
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
        bytes.resize(header + (bytes.size() - header) / 16 * 16);
    }
    std::optional<MsgPropertyStream> parsed = ParseMsgPropertyStream(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kind);
    if (!parsed) {
        return MAPI_E_CORRUPT_DATA;
    }
    properties = std::move(*parsed);
    if (kind == MsgObjectKind::TopLevelMessage || kind == MsgObjectKind::EmbeddedMessage) {
        codePage = CodePageOf(properties);
    }
    for (const MsgPropertyEntry& entry : properties.entries) {
        PropertyValue value;
        value.tag = entry.tag;
        const ULONG type = PROP_TYPE(entry.tag);
        if (type != PT_CLSID && MsgFixedValueSize(type) != 0) {
            DecodeMsgFixedValue(type, entry.value.data(), value);
            bag.Put(value);
            continue;
        }
        if ((type & MV_FLAG) != 0 || type == PT_CLSID) {
            HRESULT hr = ReadStreamedValues(storage, codePage, context, value);
            if (FAILED(hr)) {
                return hr;
            }
            if (hr == S_OK) {
                trace.interpreted.insert(Wide(MsgValueStreamName(entry.tag)));
                if (IsMsgValueListType(type)) {
                    for (std::size_t i = 0; i < value.items.size(); ++i) {
                        trace.interpreted.insert(
                            Wide(MsgValueStreamName(entry.tag, static_cast<std::uint32_t>(i))));
                    }
                }
                bag.Put(value);
            } else {
                trace.undecoded.push_back(entry);
            }
            continue;
        }
        switch (type) {
        case PT_STRING8:
        case PT_UNICODE:
        case PT_BINARY: {
            Name streamName = Wide(MsgValueStreamName(entry.tag));
            ComPtr<IStream> valueStream;
            if (FAILED(OpenChildStream(storage.storage, streamName, valueStream.Out()))) {
                trace.undecoded.push_back(entry); // an entry without its stream: kept as it is
                continue;
            }
            trace.interpreted.insert(streamName);
            // Attachment content stays in the file whatever its size, so that opening many
            // messages reads none of it; other binaries only when they are big.
            const bool isContent = kind == MsgObjectKind::Attachment &&
                                   PROP_ID(entry.tag) == PROP_ID(PR_ATTACH_DATA_BIN);
            const std::uint64_t size = SizeOf(valueStream.Get());
            if (PROP_TYPE(entry.tag) == PT_BINARY && (isContent || size >= kMsgValueInFileFrom)) {
                if (size > context.capacity) {
                    return MAPI_E_CORRUPT_DATA;
                }
                value.source = std::make_shared<StreamSource>(context.origin, storage.path,
                                                              std::move(streamName), size);
                break;
            }
            std::string content;
            if (!ReadWhole(valueStream.Get(), context, content)) {
                return MAPI_E_CORRUPT_DATA;
            }
            if (PROP_TYPE(entry.tag) == PT_BINARY) {
                value.bytes = std::move(content);
            } else if (PROP_TYPE(entry.tag) == PT_UNICODE) {
                value.wide = DecodeMsgWideText(content);
            } else {
                value.bytes = DecodeMsgNarrowText(content, codePage);
            }
            break;
        }
        default:
            // Objects (an embedded message is read from its storage) and types without a
            // value here go back into the file as they were.
            trace.undecoded.push_back(entry);
            continue;
        }
        bag.Put(value);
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
    return FAILED(List(child.storage, child.listing)) ? MAPI_E_CORRUPT_DATA : S_OK;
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
        trace.interpreted.insert(embeddedName);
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
        if (NumberAfter(name, kRecipientPrefix)) {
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
            CarryTheRest(child, context, recipientTrace, recipient);
            trace.interpreted.insert(name);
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
            trace.interpreted.insert(name);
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
            trace.interpreted.insert(name);
        }
    }
    CarryTheRest(storage, context, trace, message);
    return S_OK;
}

// ---- writing ----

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
    ComPtr<IStream> stream;
    HRESULT hr = node.storage->CreateStream(Ole(wide), kCreateMode, 0, 0, stream.Out());
    if (FAILED(hr)) {
        return hr;
    }
    std::string chunk;
    for (std::uint64_t at = 0; at < source.Size();) {
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(kMsgValueInFileFrom, source.Size() - at));
        chunk.resize(count);
        if (!source.ReadAt(at, chunk.data(), count)) {
            return MAPI_E_CORRUPT_DATA;
        }
        hr = WriteAll(stream.Get(), chunk.data(), count);
        if (FAILED(hr)) {
            return hr;
        }
        at += count;
    }
    node.written.insert(wide);
    return S_OK;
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

// ---- the message over a storage ----

class HeldStorage final : public MsgOrigin {
  public:
    explicit HeldStorage(IStorage* storage) : storage(storage) { storage->AddRef(); }
    ~HeldStorage() override { storage->Release(); }
    HRESULT OpenRoot(IStorage** root) const override {
        storage->AddRef();
        *root = storage;
        return S_OK;
    }
    // A stream is read with one call at most.
    std::uint64_t Capacity() const override { return std::numeric_limits<ULONG>::max(); }

  private:
    IStorage* storage;
};

// What OpenIMsgOnIStg's caller asked of the message beside its storage.
struct StorageMessageTerms {
    bool commitOnSave = true;
    MSGCALLRELEASE* callRelease = nullptr;
    ULONG callerData = 0;
};

class StorageMessageHome final : public MessageHome {
  public:
    // `origin` is set when the message was read from the storage.
    StorageMessageHome(IStorage* storage, std::shared_ptr<const MsgOrigin> origin,
                       StorageMessageTerms terms)
        : storage(storage), origin(std::move(origin)), terms(terms) {
        storage->AddRef();
    }
    // The home goes with the message's last reference: the caller hears of it only once the
    // message holds nothing of the storage any more, so that its own reference may be the last.
    ~StorageMessageHome() override {
        if (origin) {
            Locked locked(OpenPartsLock());
            ClosePartsOf(origin.get());
        }
        origin.reset();
        storage->Release();
        if (terms.callRelease != nullptr) {
            terms.callRelease(terms.callerData, message);
        }
    }
    // The message this home belongs to, as the caller's callback is given it.
    void BelongsTo(IMessage* owner) { message = owner; }

    HRESULT Save(MessageData& data) override {
        HRESULT hr = WriteMsgStorage(data, storage);
        if (SUCCEEDED(hr) && origin) {
            // The values still read from the storage are gone with its old elements: take the
            // message as the storage holds it now, its attachments numbered as they are there.
            origin = HeldStorageOrigin(storage);
            MessageData saved;
            hr = ReadMsgStorage(storage, origin, saved);
            if (SUCCEEDED(hr)) {
                data = std::move(saved);
            }
        }
        // A transacted storage keeps what the message wrote only once it is committed; a
        // caller that commits the storage itself says so when it opens the message.
        if (SUCCEEDED(hr) && terms.commitOnSave) {
            hr = storage->Commit(STGC_DEFAULT);
        }
        return hr;
    }

  private:
    IStorage* storage;
    std::shared_ptr<const MsgOrigin> origin;
    StorageMessageTerms terms;
    IMessage* message = nullptr;
};

} // namespace

HRESULT ReadMsgStorage(IStorage* root, const std::shared_ptr<const MsgOrigin>& origin,
                       MessageData& message) {
    InnerCalls inner;
    ReadContext context{origin, origin->Capacity()};
    ReadStorage storage{root, {}, {}};
    if (FAILED(List(root, storage.listing))) {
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

std::shared_ptr<const MsgOrigin> HeldStorageOrigin(IStorage* storage) {
    return std::make_shared<HeldStorage>(storage);
}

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
    {
        // Nothing of the old elements may stay open while they go.
        Locked locked(OpenPartsLock());
        CloseAllParts();
    }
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

// The session only groups messages for the caller; each message keeps what it needs itself.
struct _MSGSESS {
    LPMALLOC allocator;
};

SCODE STDAPICALLTYPE OpenIMsgSession(LPMALLOC lpMalloc, ULONG ulFlags, LPMSGSESS* lppMsgSess) {
    HRESULT hr = embedded::EnterOperation("OpenIMsgSession", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    if (lppMsgSess == nullptr || lpMalloc == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMsgSess = new _MSGSESS{lpMalloc};
    return S_OK;
}

void STDAPICALLTYPE CloseIMsgSession(LPMSGSESS lpMsgSess) {
    embedded::EnterOperation("CloseIMsgSession");
    delete lpMsgSess;
}

SCODE STDAPICALLTYPE OpenIMsgOnIStg(LPMSGSESS lpMsgSess, LPALLOCATEBUFFER lpAllocateBuffer,
                                    LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer,
                                    LPMALLOC lpMalloc, LPVOID, LPSTORAGE lpStg,
                                    MSGCALLRELEASE* lpfMsgCallRelease, ULONG ulCallerData,
                                    ULONG ulFlags, LPMESSAGE* lppMsg) {
    HRESULT hr = embedded::EnterOperation("OpenIMsgOnIStg", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    if (lppMsg == nullptr || lpMsgSess == nullptr || lpStg == nullptr ||
        lpAllocateBuffer == nullptr || lpAllocateMore == nullptr || lpFreeBuffer == nullptr ||
        lpMalloc == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMsg = nullptr;
    // A storage that already holds a message opens with it; an empty one gives a new message.
    embedded::MessageData data;
    std::shared_ptr<const embedded::MsgOrigin> origin;
    embedded::InnerCalls inner;
    ComPtr<IEnumSTATSTG> elements;
    hr = lpStg->EnumElements(0, nullptr, 0, elements.Out());
    if (FAILED(hr)) {
        return hr;
    }
    STATSTG first{};
    ULONG fetched = 0;
    hr = elements->Next(1, &first, &fetched);
    if (fetched > 0) {
        CoTaskMemFree(first.pwcsName);
    }
    if (fetched > 0 || FAILED(hr)) {
        origin = embedded::HeldStorageOrigin(lpStg);
        hr = embedded::ReadMsgStorage(lpStg, origin, data);
        if (FAILED(hr)) {
            return hr;
        }
    }
    const embedded::StorageMessageTerms terms{(ulFlags & IMSG_NO_ISTG_COMMIT) == 0,
                                              lpfMsgCallRelease, ulCallerData};
    auto home = std::make_unique<embedded::StorageMessageHome>(lpStg, std::move(origin), terms);
    embedded::StorageMessageHome* homeOfMessage = home.get();
    *lppMsg = embedded::NewMessageObject(std::move(data), std::move(home), true);
    homeOfMessage->BelongsTo(*lppMsg);
    return S_OK;
}
