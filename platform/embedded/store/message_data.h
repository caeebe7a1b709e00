// What the embedded message store holds: properties, attachments, recipients and embedded
// messages as plain values. Tests read a message back in this form after the module ran.
#pragma once

#include "platform/embedded/com/stream_base.h"
#include "platform/mapi_tags.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace embedded {

// The bytes of a big binary value that stay in their file until someone asks for them: a
// stream reads them piece by piece, GetProps reads them whole once and keeps them.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly `count` bytes at `offset`; false when they cannot be read.
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const = 0;
    // All the bytes, read on the first call; null when they cannot be read.
    const std::string* Load() const;
    // Where the bytes at `offset` lie in a native file, in one piece (com/stream_base.h);
    // false when they do not, or the source cannot tell.
    virtual bool NativeRunAt(std::uint64_t offset, NativeRun& run) const {
        (void)offset;
        (void)run;
        return false;
    }

  protected:
    // The bytes changed: the next Load reads them again.
    void Forget() const {
        loaded.reset();
        failed = false;
    }

  private:
    mutable std::optional<std::string> loaded;
    mutable bool failed = false;
};

// Bytes being written that are too many to hold in memory, in a temporary file that goes away
// with its last holder. Only a writer that holds it alone changes it: a value copied from it
// keeps the bytes it was copied with.
class ScratchBytes : public ByteSource {
  public:
    bool Write(std::uint64_t offset, const void* data, std::size_t count) {
        Forget();
        return WriteAt(offset, data, count);
    }
    bool Truncate(std::uint64_t size) {
        Forget();
        return ResizeTo(size);
    }

  protected:
    virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) = 0;
    virtual bool ResizeTo(std::uint64_t size) = 0;
};

// The store makes no file of its own: the platform's files give it its scratch. Without a
// maker, or when the maker fails, written bytes stay in memory.
using ScratchMaker = std::shared_ptr<ScratchBytes> (*)();
// The maker set before.
ScratchMaker SetScratchMaker(ScratchMaker maker);
std::shared_ptr<ScratchBytes> NewScratchBytes();

// A value as the file it was read from held it, kept while the value is unchanged so that a
// rewrite of the file gives it back byte for byte: an 8-bit string stays 8-bit in the bytes it
// had, whatever the text decoded from them. A value set anew has none; one changed in place
// drops it.
struct ValueAsRead {
    // The property stream entry's flags and its eight value bytes.
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> entry{};
    // The value's streams as they were: the one stream of a string, a CLSID or a multi-valued
    // property, then one per value of a multi-valued string or binary. None for a fixed-size
    // value, and none for a single binary, whose content is the value itself.
    std::vector<std::string> streams;
};

// One stored property. Integers, flags, times and currency amounts live in `number`;
// floating-point numbers and application times in `real`; 8-bit text, binary content and a
// CLSID's 16 bytes (in their little-endian file order) in `bytes`; Unicode text in `wide`. A
// multi-valued property (MV_FLAG) keeps its values in `items`, each tagged with the base type.
// A binary value read from a file may have its content in `source` instead, shared by every
// copy of the value and never changed; writing to such a value first takes its bytes into
// `bytes`, or into scratch bytes of its own when they are many. A value read from a file keeps how
// the file held it in `asRead` until it changes.
struct PropertyValue {
    ULONG tag = 0;
    std::int64_t number = 0;
    std::string bytes;
    std::u16string wide;
    std::shared_ptr<const ByteSource> source;
    double real = 0;
    std::vector<PropertyValue> items;
    std::shared_ptr<const ValueAsRead> asRead;

    std::uint64_t ByteCount() const { return source ? source->Size() : bytes.size(); }
    // The binary content, read from `source` when there is one; null when that read fails.
    const std::string* Bytes() const { return source ? source->Load() : &bytes; }
};

// The store keeps 8-bit text in UTF-8; callers hand it over and take it in the system's code
// page. On this platform that code page is UTF-8 and nothing converts; on Windows it is the
// ANSI code page.
#ifdef _WIN32
constexpr bool kSystemTextIsUtf8 = false;
#else
constexpr bool kSystemTextIsUtf8 = true;
#endif
std::string SystemTextFromUtf8(const std::string& utf8);
std::string Utf8FromSystemText(const std::string& text);

FILETIME FileTimeFromTicks(std::int64_t ticks);
std::int64_t TicksFromFileTime(const FILETIME& time);
// A UTC calendar time as a FILETIME.
FILETIME UtcFileTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// A part of the file an object was read from that the reader did not interpret (a stream, a
// storage, a property entry it cannot decode). It goes back into the file unchanged when the
// object is written into one again, so that a rewrite loses nothing it did not understand.
class CarriedPart {
  public:
    virtual ~CarriedPart() = default;
};

// A value that copies of its holder share until one of them changes it: that one takes a copy
// of its own first. Opening an object copies what it holds, and most objects are opened only to
// be read. A pointer or reference taken through a non-const access is good only until the holder
// is next copied.
template <class T> class SharedUntilChanged {
  public:
    SharedUntilChanged() = default;
    SharedUntilChanged(std::unique_ptr<T> value) : shared(std::move(value)) {}
    SharedUntilChanged& operator=(std::unique_ptr<T> value) {
        shared = std::move(value);
        return *this;
    }

    explicit operator bool() const { return shared != nullptr; }
    bool operator==(std::nullptr_t) const { return shared == nullptr; }
    const T& operator*() const { return *shared; }
    const T* operator->() const { return shared.get(); }
    T& operator*() { return *Own(); }
    T* operator->() { return Own(); }

  private:
    T* Own() {
        if (shared && shared.use_count() > 1) {
            shared = std::make_shared<T>(std::as_const(*shared));
        }
        return shared.get();
    }

    std::shared_ptr<T> shared;
};

// Properties keyed by property identifier: one value per identifier, whatever its type.
class PropertyBag {
  public:
    // What the object's file held beyond its values, in the order it was found.
    std::vector<std::shared_ptr<const CarriedPart>> carried;

    void SetText(ULONG tag, const std::string& utf8); // PT_STRING8 or PT_UNICODE tag
    void SetLong(ULONG tag, LONG value);
    void SetBoolean(ULONG tag, bool value);
    void SetTime(ULONG tag, const FILETIME& value);
    void SetBinary(ULONG tag, const std::string& bytes);
    void Put(const PropertyValue& value);
    void Put(PropertyValue&& value);
    void Remove(ULONG tag);

    // The value of the tag's identifier, whatever type it was stored with.
    const PropertyValue* Find(ULONG tag) const;
    PropertyValue* Find(ULONG tag);
    bool Has(ULONG tag) const { return Find(tag) != nullptr; }
    // Text of a string property of either width, as UTF-8.
    std::optional<std::string> Text(ULONG tag) const;
    std::optional<LONG> Long(ULONG tag) const;
    std::optional<FILETIME> Time(ULONG tag) const;
    std::optional<std::string> Binary(ULONG tag) const;

    const std::map<ULONG, PropertyValue>& Values() const;

  private:
    using ValueMap = std::map<ULONG, PropertyValue>;
    // Null while the bag holds nothing.
    std::shared_ptr<ValueMap> values;

    ValueMap& Own();
};

struct MessageData;

struct AttachmentData : PropertyBag {
    // The message inside an ATTACH_EMBEDDED_MSG attachment (PR_ATTACH_DATA_OBJ).
    SharedUntilChanged<MessageData> embedded;
    // The number a new attachment asked for while another attachment still held it: it takes
    // it at the message's save if that attachment has gone by then.
    std::optional<ULONG> wantedNumber;

    AttachmentData();
    AttachmentData(const AttachmentData& other);
    AttachmentData& operator=(const AttachmentData& other);
    AttachmentData(AttachmentData&&) noexcept;
    AttachmentData& operator=(AttachmentData&&) noexcept;
    ~AttachmentData();

    LONG Method() const { return Long(PR_ATTACH_METHOD).value_or(0); }
    // PR_ATTACH_DATA_BIN, empty when there is none.
    std::string Content() const { return Binary(PR_ATTACH_DATA_BIN).value_or(std::string()); }
};

struct MessageData : PropertyBag {
    // By attachment number, which stays with its attachment for the message's life.
    std::map<ULONG, AttachmentData> attachments;
    ULONG nextAttachmentNumber = 0;
    std::vector<PropertyBag> recipients;
    // The streams of a ".msg" file's named-property storage, by name, kept as they were read
    // so that a rewrite of the file gives the named properties back unchanged.
    std::map<std::string, std::string> namedPropertyStreams;
};

} // namespace embedded
