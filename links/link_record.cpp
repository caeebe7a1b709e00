// The record's layout, little-endian throughout:
//   "FVXL"                      4 bytes, the mark of a record
//   version                     u16, 1
//   flags                       u16, bit 0: the link stands for an embedded message; bit 1,
//                               with bit 0: that message held no PR_STORE_SUPPORT_MASK
//   size                        u64, the saved file's size as written
//   sha256                      32 bytes, the digest of the saved file's bytes as written
//   count                       u32, the properties that follow
//   per property:
//     tag                       u32, with the type the attachment held the value in
//     for a named property (identifier 0x8000 and above) its name:
//       GUID                    16 bytes (Data1, Data2, Data3 little-endian, then Data4)
//       kind                    u32, MNID_ID 0 or MNID_STRING 1
//       MNID_ID: id             u32
//       MNID_STRING: units      u32 count of UTF-16 units, then the units
//     value                     u32 byte length, then the bytes:
//       fixed-size types        their natural little-endian bytes (2, 4, 8 or 16 for a CLSID)
//       PT_STRING8              the 8-bit bytes as they were read, without a terminator
//       PT_UNICODE              UTF-16LE units, without a terminator
//       PT_BINARY               the bytes
//       multi-valued            u32 count, then each item as u32 length and its bytes
// Nothing may follow the last property. Every length and count is checked against what is left
// before it is used: a record is read as input from anyone.
#include "links/link_record.h"

#include "platform/mapi_value_sizes.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr BYTE kMark[4] = {'F', 'V', 'X', 'L'};
constexpr WORD kVersion = 1;
constexpr ULONG kFirstNamedId = 0x8000;

// The byte count of one value of a fixed-size type, 0 for one of variable size, -1 for a type
// the record does not hold.
int FixedSize(ULONG type) {
    if (type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY) {
        return 0;
    }
    const ULONG size = FixedValueSize(type);
    return size != 0 ? static_cast<int>(size) : -1;
}

// Whether the record holds values of `tag`'s type; a multi-valued boolean is no MAPI type.
bool Recordable(ULONG tag) {
    const ULONG type = PROP_TYPE(tag);
    const ULONG base = type & ~MV_FLAG;
    if ((type & MV_FLAG) != 0 && base == PT_BOOLEAN) {
        return false;
    }
    return FixedSize(base) >= 0;
}

class Writer {
  public:
    explicit Writer(std::vector<BYTE>& out) : out(out) {}
    void Put(ULONGLONG value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<BYTE>(value >> (8 * i)));
        }
    }
    void Put(const void* data, std::size_t size) {
        if (size == 0) {
            return;
        }
        // Resized, then copied: GCC 12's optimiser takes a vector insert of a range for an
        // overflow.
        const std::size_t at = out.size();
        out.resize(at + size);
        std::memcpy(out.data() + at, data, size);
    }
    void PutGuid(const GUID& guid) {
        Put(guid.Data1, 4);
        Put(guid.Data2, 2);
        Put(guid.Data3, 2);
        Put(guid.Data4, 8);
    }

  private:
    std::vector<BYTE>& out;
};

class Reader {
  public:
    Reader(const BYTE* at, std::size_t left) : at(at), left(left) {}
    bool Get(ULONGLONG& value, int bytes) {
        if (left < static_cast<std::size_t>(bytes)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<ULONGLONG>(at[i]) << (8 * i);
        }
        at += bytes;
        left -= bytes;
        return true;
    }
    bool Get32(ULONG& value) {
        ULONGLONG wide = 0;
        if (!Get(wide, 4)) {
            return false;
        }
        value = static_cast<ULONG>(wide);
        return true;
    }
    bool Take(std::size_t size, const BYTE*& taken) {
        if (left < size) {
            return false;
        }
        taken = at;
        at += size;
        left -= size;
        return true;
    }
    bool GetGuid(GUID& guid) {
        ULONGLONG part = 0;
        const BYTE* tail = nullptr;
        if (!Get(part, 4)) {
            return false;
        }
        guid.Data1 = static_cast<ULONG>(part);
        if (!Get(part, 2)) {
            return false;
        }
        guid.Data2 = static_cast<WORD>(part);
        if (!Get(part, 2)) {
            return false;
        }
        guid.Data3 = static_cast<WORD>(part);
        if (!Take(8, tail)) {
            return false;
        }
        std::memcpy(guid.Data4, tail, 8);
        return true;
    }
    std::size_t Left() const { return left; }

  private:
    const BYTE* at;
    std::size_t left;
};

// The bytes of one item of base type `base` at `item`, which points at the typed value (a SHORT,
// a LONG, ..., a GUID, or the LPSTR, LPWSTR or SBinary of a variable-size value).
void PutItem(ULONG base, const void* item, std::vector<BYTE>& bytes) {
    Writer out(bytes);
    switch (base) {
    case PT_I2: {
        SHORT value;
        std::memcpy(&value, item, sizeof(value));
        out.Put(static_cast<USHORT>(value), 2);
        break;
    }
    case PT_BOOLEAN: {
        USHORT value;
        std::memcpy(&value, item, sizeof(value));
        out.Put(value, 2);
        break;
    }
    case PT_LONG:
    case PT_FLOAT: {
        std::uint32_t value;
        std::memcpy(&value, item, sizeof(value));
        out.Put(value, 4);
        break;
    }
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8: {
        std::uint64_t value;
        std::memcpy(&value, item, sizeof(value));
        out.Put(value, 8);
        break;
    }
    case PT_SYSTIME: {
        FILETIME time;
        std::memcpy(&time, item, sizeof(time));
        out.Put(time.dwLowDateTime, 4);
        out.Put(time.dwHighDateTime, 4);
        break;
    }
    case PT_CLSID: {
        GUID guid;
        std::memcpy(&guid, item, sizeof(guid));
        out.PutGuid(guid);
        break;
    }
    case PT_STRING8: {
        LPCSTR text = *static_cast<const LPSTR*>(item);
        if (text != nullptr) {
            out.Put(text, std::strlen(text));
        }
        break;
    }
    case PT_UNICODE: {
        LPCWSTR text = *static_cast<const LPWSTR*>(item);
        for (; text != nullptr && *text != 0; ++text) {
            out.Put(static_cast<ULONGLONG>(*text), 2);
        }
        break;
    }
    case PT_BINARY: {
        const SBinary* binary = static_cast<const SBinary*>(item);
        if (binary->cb > 0 && binary->lpb != nullptr) {
            out.Put(binary->lpb, binary->cb);
        }
        break;
    }
    default:
        break;
    }
}

// Whether `size` bytes make one item of base type `base`.
bool ItemFits(ULONG base, std::size_t size) {
    const int fixed = FixedSize(base);
    if (fixed > 0) {
        return size == static_cast<std::size_t>(fixed);
    }
    if (base == PT_UNICODE) {
        return size % 2 == 0;
    }
    return fixed == 0;
}

// The items of a multi-valued value: each as its bytes; false when the bytes are no such list.
bool SplitItems(ULONG base, const std::vector<BYTE>& bytes,
                std::vector<std::pair<const BYTE*, std::size_t>>& items) {
    Reader in(bytes.data(), bytes.size());
    ULONG count = 0;
    if (!in.Get32(count) || count > in.Left() / 4) {
        return false;
    }
    items.clear();
    for (ULONG i = 0; i < count; ++i) {
        ULONG length = 0;
        const BYTE* item = nullptr;
        if (!in.Get32(length) || !in.Take(length, item) || !ItemFits(base, length)) {
            return false;
        }
        items.emplace_back(item, length);
    }
    return in.Left() == 0;
}

bool ValueFits(ULONG tag, const std::vector<BYTE>& bytes) {
    if (!Recordable(tag)) {
        return false;
    }
    const ULONG type = PROP_TYPE(tag);
    if ((type & MV_FLAG) == 0) {
        return ItemFits(type, bytes.size());
    }
    std::vector<std::pair<const BYTE*, std::size_t>> items;
    return SplitItems(type & ~MV_FLAG, bytes, items);
}

ULONGLONG Little(const BYTE* bytes, int count) {
    ULONGLONG value = 0;
    for (int i = 0; i < count; ++i) {
        value |= static_cast<ULONGLONG>(bytes[i]) << (8 * i);
    }
    return value;
}

} // namespace

std::vector<BYTE> EncodeLinkRecord(const LinkRecord& record) {
    std::vector<BYTE> bytes;
    Writer out(bytes);
    out.Put(kMark, sizeof(kMark));
    out.Put(kVersion, 2);
    out.Put(record.flags, 2);
    out.Put(record.size, 8);
    out.Put(record.sha256.data(), record.sha256.size());
    out.Put(record.properties.size(), 4);
    for (const RecordedProperty& property : record.properties) {
        out.Put(property.tag, 4);
        if (PROP_ID(property.tag) >= kFirstNamedId) {
            const RecordedName name = property.name.value_or(RecordedName());
            out.PutGuid(name.guid);
            out.Put(name.kind, 4);
            if (name.kind == MNID_STRING) {
                out.Put(name.text.size(), 4);
                for (WCHAR unit : name.text) {
                    out.Put(static_cast<ULONGLONG>(unit), 2);
                }
            } else {
                out.Put(static_cast<ULONG>(name.id), 4);
            }
        }
        out.Put(property.value.size(), 4);
        out.Put(property.value.data(), property.value.size());
    }
    return bytes;
}

bool DecodeLinkRecord(const BYTE* bytes, std::size_t size, LinkRecord& record) {
    record = LinkRecord();
    if (bytes == nullptr || size > kLinkRecordLimit) {
        return false;
    }
    Reader in(bytes, size);
    const BYTE* mark = nullptr;
    ULONGLONG version = 0;
    ULONGLONG flags = 0;
    const BYTE* digest = nullptr;
    ULONG count = 0;
    LinkRecord read;
    if (!in.Take(sizeof(kMark), mark) || std::memcmp(mark, kMark, sizeof(kMark)) != 0 ||
        !in.Get(version, 2) || version != kVersion || !in.Get(flags, 2) || !in.Get(read.size, 8) ||
        !in.Take(read.sha256.size(), digest) || !in.Get32(count)) {
        return false;
    }
    read.flags = static_cast<WORD>(flags);
    std::memcpy(read.sha256.data(), digest, read.sha256.size());
    // The smallest property is a tag and a length.
    if (count > in.Left() / 8) {
        return false;
    }
    read.properties.reserve(count);
    for (ULONG i = 0; i < count; ++i) {
        RecordedProperty property;
        if (!in.Get32(property.tag)) {
            return false;
        }
        if (PROP_ID(property.tag) >= kFirstNamedId) {
            RecordedName name;
            if (!in.GetGuid(name.guid) || !in.Get32(name.kind)) {
                return false;
            }
            if (name.kind == MNID_STRING) {
                ULONG units = 0;
                const BYTE* text = nullptr;
                if (!in.Get32(units) || units > in.Left() / 2 || !in.Take(units * 2u, text)) {
                    return false;
                }
                for (ULONG u = 0; u < units; ++u) {
                    name.text.push_back(static_cast<WCHAR>(Little(text + 2 * u, 2)));
                }
            } else if (name.kind == MNID_ID) {
                ULONG id = 0;
                if (!in.Get32(id)) {
                    return false;
                }
                name.id = static_cast<LONG>(id);
            } else {
                return false;
            }
            property.name = std::move(name);
        }
        ULONG length = 0;
        const BYTE* value = nullptr;
        if (!in.Get32(length) || !in.Take(length, value)) {
            return false;
        }
        property.value.assign(value, value + length);
        if (!ValueFits(property.tag, property.value)) {
            return false;
        }
        read.properties.push_back(std::move(property));
    }
    if (in.Left() != 0) {
        return false;
    }
    record = std::move(read);
    return true;
}

bool ValueBytes(const SPropValue& value, std::vector<BYTE>& bytes) {
    bytes.clear();
    const ULONG tag = value.ulPropTag;
    if (!Recordable(tag)) {
        return false;
    }
    const ULONG type = PROP_TYPE(tag);
    const ULONG base = type & ~MV_FLAG;
    const auto& v = value.Value;
    if ((type & MV_FLAG) == 0) {
        PutItem(base, base == PT_CLSID ? static_cast<const void*>(v.lpguid) : &v, bytes);
        return base != PT_CLSID || v.lpguid != nullptr;
    }
    // Every multi-valued array starts with its count, whatever its type.
    const ULONG count = v.MVi.cValues;
    const void* first = nullptr;
    std::size_t step = 0;
    switch (base) {
    case PT_I2:
        first = v.MVi.lpi, step = sizeof(SHORT);
        break;
    case PT_LONG:
        first = v.MVl.lpl, step = sizeof(LONG);
        break;
    case PT_FLOAT:
        first = v.MVflt.lpflt, step = sizeof(float);
        break;
    case PT_DOUBLE:
        first = v.MVdbl.lpdbl, step = sizeof(double);
        break;
    case PT_CURRENCY:
        first = v.MVcur.lpcur, step = sizeof(CURRENCY);
        break;
    case PT_APPTIME:
        first = v.MVat.lpat, step = sizeof(double);
        break;
    case PT_SYSTIME:
        first = v.MVft.lpft, step = sizeof(FILETIME);
        break;
    case PT_I8:
        first = v.MVli.lpli, step = sizeof(LARGE_INTEGER);
        break;
    case PT_CLSID:
        first = v.MVguid.lpguid, step = sizeof(GUID);
        break;
    case PT_STRING8:
        first = v.MVszA.lppszA, step = sizeof(LPSTR);
        break;
    case PT_UNICODE:
        first = v.MVszW.lppszW, step = sizeof(LPWSTR);
        break;
    case PT_BINARY:
        first = v.MVbin.lpbin, step = sizeof(SBinary);
        break;
    default:
        return false;
    }
    if (count > 0 && first == nullptr) {
        return false;
    }
    Writer out(bytes);
    out.Put(count, 4);
    std::vector<BYTE> item;
    for (ULONG i = 0; i < count; ++i) {
        item.clear();
        PutItem(base, static_cast<const BYTE*>(first) + i * step, item);
        out.Put(item.size(), 4);
        out.Put(item.data(), item.size());
    }
    return true;
}

void* RecordedValues::Hold(std::size_t size) {
    storage.emplace_back(size / sizeof(ULONGLONG) + 1, 0);
    return storage.back().data();
}

namespace {

// One item of base type `base` from its record bytes into `slot`, which has the room of the typed
// value; variable-size values get their content from `hold`.
template <class HoldFn>
void GetItem(ULONG base, const BYTE* bytes, std::size_t size, void* slot, HoldFn hold) {
    switch (base) {
    case PT_I2:
    case PT_BOOLEAN: {
        const USHORT value = static_cast<USHORT>(Little(bytes, 2));
        std::memcpy(slot, &value, sizeof(value));
        break;
    }
    case PT_LONG:
    case PT_FLOAT: {
        const std::uint32_t value = static_cast<std::uint32_t>(Little(bytes, 4));
        std::memcpy(slot, &value, sizeof(value));
        break;
    }
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8: {
        const std::uint64_t value = Little(bytes, 8);
        std::memcpy(slot, &value, sizeof(value));
        break;
    }
    case PT_SYSTIME: {
        FILETIME time;
        time.dwLowDateTime = static_cast<DWORD>(Little(bytes, 4));
        time.dwHighDateTime = static_cast<DWORD>(Little(bytes + 4, 4));
        std::memcpy(slot, &time, sizeof(time));
        break;
    }
    case PT_CLSID: {
        GUID guid;
        Reader in(bytes, size);
        in.GetGuid(guid);
        std::memcpy(slot, &guid, sizeof(guid));
        break;
    }
    case PT_STRING8: {
        auto* text = static_cast<char*>(hold(size + 1));
        if (size > 0) {
            std::memcpy(text, bytes, size);
        }
        text[size] = '\0';
        std::memcpy(slot, &text, sizeof(text));
        break;
    }
    case PT_UNICODE: {
        auto* text = static_cast<WCHAR*>(hold((size / 2 + 1) * sizeof(WCHAR)));
        for (std::size_t u = 0; u < size / 2; ++u) {
            text[u] = static_cast<WCHAR>(Little(bytes + 2 * u, 2));
        }
        text[size / 2] = 0;
        std::memcpy(slot, &text, sizeof(text));
        break;
    }
    case PT_BINARY: {
        SBinary binary{};
        binary.cb = static_cast<ULONG>(size);
        binary.lpb = static_cast<LPBYTE>(hold(size));
        if (size > 0) {
            std::memcpy(binary.lpb, bytes, size);
        }
        std::memcpy(slot, &binary, sizeof(binary));
        break;
    }
    default:
        break;
    }
}

std::size_t SlotSize(ULONG base) {
    switch (base) {
    case PT_I2:
        return sizeof(SHORT);
    case PT_BOOLEAN:
        return sizeof(USHORT);
    case PT_LONG:
        return sizeof(LONG);
    case PT_FLOAT:
        return sizeof(float);
    case PT_DOUBLE:
    case PT_APPTIME:
        return sizeof(double);
    case PT_CURRENCY:
        return sizeof(CURRENCY);
    case PT_I8:
        return sizeof(LARGE_INTEGER);
    case PT_SYSTIME:
        return sizeof(FILETIME);
    case PT_CLSID:
        return sizeof(GUID);
    case PT_STRING8:
        return sizeof(LPSTR);
    case PT_UNICODE:
        return sizeof(LPWSTR);
    case PT_BINARY:
        return sizeof(SBinary);
    default:
        return 0;
    }
}

} // namespace

bool RecordedValues::Add(ULONG tag, const std::vector<BYTE>& bytes) {
    if (!ValueFits(tag, bytes)) {
        return false;
    }
    const ULONG type = PROP_TYPE(tag);
    const ULONG base = type & ~MV_FLAG;
    auto hold = [this](std::size_t size) { return Hold(size); };
    SPropValue value{};
    value.ulPropTag = tag;
    if ((type & MV_FLAG) == 0) {
        if (base == PT_CLSID) {
            void* guid = Hold(sizeof(GUID));
            GetItem(base, bytes.data(), bytes.size(), guid, hold);
            value.Value.lpguid = static_cast<LPGUID>(guid);
        } else {
            GetItem(base, bytes.data(), bytes.size(), &value.Value, hold);
        }
        values.push_back(value);
        return true;
    }
    std::vector<std::pair<const BYTE*, std::size_t>> items;
    SplitItems(base, bytes, items);
    const std::size_t slot = SlotSize(base);
    BYTE* array = static_cast<BYTE*>(Hold(items.size() * slot));
    for (std::size_t i = 0; i < items.size(); ++i) {
        GetItem(base, items[i].first, items[i].second, array + i * slot, hold);
    }
    // Every multi-valued array is a count and a pointer to its first item.
    value.Value.MVi.cValues = static_cast<ULONG>(items.size());
    void* first = array;
    std::memcpy(&value.Value.MVi.lpi, &first, sizeof(first));
    values.push_back(value);
    return true;
}
