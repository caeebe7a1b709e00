// The named-property map in the layout of a ".msg" file's named-property storage: a stream of
// GUIDs, a stream of eight-byte entries, a stream of names, and the hash buckets that readers
// search by name.
#include "platform/embedded/store/named_properties.h"

#include <algorithm>
#include <map>
#include <array>
#include <cstdint>
#include <cstdio>

namespace embedded {

// Defined outside the unnamed namespace because the header declares it extern. An entry whose GUID
// index is 1 resolves to this set without any bytes in the GUID stream.
const GUID kPsMapi = {0x00020328, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// GUID index 2 stands for this set. AddPropertyName gives a name in this set index 2 and never
// appends it to the GUID stream.
const GUID kPsPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Keys into NameStreams. When one is absent, StreamOf reads it as empty, and AddPropertyName
// creates it through operator[].
constexpr const char* kGuidStream = "__substg1.0_00020102";
constexpr const char* kEntryStream = "__substg1.0_00030102";
constexpr const char* kStringStream = "__substg1.0_00040102";
// An entry's high 16 bits are added to this value: index 0 gives identifier 0x8000, index 5 gives
// 0x8005.
constexpr ULONG kFirstNamedId = kFirstNamedPropertyId;
// The last identifier a name may take: 0xFFFF is no property.
constexpr ULONG kLastNamedId = 0xFFFE;
// A GUID's number in an entry: the two sets every map knows, then the GUID stream's own.
constexpr std::uint32_t kPsMapiIndex = 1;
constexpr std::uint32_t kPublicStringsIndex = 2;
// Index 3 is the GUID stream's first GUID, so index 4 reads bytes 16 to 31.
constexpr std::uint32_t kFirstStreamGuidIndex = 3;
// Buckets are numbered from 0x1000 up to 0x101E, one per remainder modulo 31.
constexpr std::uint32_t kBucketCount = 0x1F;
constexpr std::size_t kGuidSize = 16;
constexpr std::size_t kEntrySize = 8;

// Little-endian, so bytes 01 02 03 04 read as 0x04030201. The caller must ensure that four bytes
// exist from `at`.
std::uint32_t Read32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Writes the low byte first, the inverse of Read32.
void Append32(std::string& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

void Append16(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

// A GUID in the file's order: its three numbers little-endian, then its eight bytes.
std::string GuidBytes(const GUID& guid) {
    std::string bytes;
    Append32(bytes, guid.Data1);
    Append16(bytes, guid.Data2);
    Append16(bytes, guid.Data3);
    bytes.append(reinterpret_cast<const char*>(guid.Data4), sizeof(guid.Data4));
    return bytes;
}

// The inverse of GuidBytes. The caller must ensure that 16 bytes exist from `at`.
GUID GuidAt(const std::string& bytes, std::size_t at) {
    GUID guid{};
    guid.Data1 = Read32(bytes, at);
    guid.Data2 = static_cast<WORD>(static_cast<std::uint8_t>(bytes[at + 4]) |
                                   (static_cast<std::uint8_t>(bytes[at + 5]) << 8));
    guid.Data3 = static_cast<WORD>(static_cast<std::uint8_t>(bytes[at + 6]) |
                                   (static_cast<std::uint8_t>(bytes[at + 7]) << 8));
    for (std::size_t i = 0; i < sizeof(guid.Data4); ++i) {
        guid.Data4[i] = static_cast<BYTE>(bytes[at + 8 + i]);
    }
    return guid;
}

// Each code unit becomes two bytes, low byte first, with no terminator. For example, u"ab" becomes
// 61 00 62 00.
std::string Utf16Bytes(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        Append16(bytes, static_cast<std::uint16_t>(unit));
    }
    return bytes;
}

// The CRC-32 by which a string name picks its bucket: reflected, started at zero and not
// inverted at the end, over the name's UTF-16 bytes.
std::uint32_t NameChecksum(const std::string& bytes) {
    std::uint32_t crc = 0;
    for (char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

// A missing stream yields a reference to a function-static empty string. The reference therefore
// stays valid after return, and callers can read sizes without checking.
const std::string& StreamOf(const NameStreams& streams, const char* name) {
    static const std::string none;
    auto it = streams.find(name);
    return it == streams.end() ? none : it->second;
}

// `id` already includes the 0x8000 offset, while `guidIndex` is the raw number from the entry.
struct Entry {
    ULONG id = 0;
    std::uint32_t guidIndex = 0;
    PropertyName name;
};

// The entries whose GUID and name can be read; an entry that points outside its streams is no
// name of ours, and stays in the file as it was.
std::vector<Entry> ReadEntries(const NameStreams& streams) {
    const std::string& guids = StreamOf(streams, kGuidStream);
    const std::string& entries = StreamOf(streams, kEntryStream);
    const std::string& strings = StreamOf(streams, kStringStream);
    std::vector<Entry> read;
    read.reserve(entries.size() / kEntrySize);
    // Only whole eight-byte entries are read; a trailing partial entry is ignored.
    for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize) {
        const std::uint32_t value = Read32(entries, at);
        const std::uint32_t indexAndKind = Read32(entries, at + 4);
        Entry entry;
        // The second dword holds the index in bits 16 to 31, the GUID index in bits 1 to 15 and
        // the kind in bit 0. For example, 0x00020007 gives identifier 0x8002, GUID index 3 and a
        // string name.
        entry.id = kFirstNamedId + (indexAndKind >> 16);
        entry.guidIndex = (indexAndKind >> 1) & 0x7FFF;
        entry.name.kind = (indexAndKind & 1) != 0 ? MNID_STRING : MNID_ID;
        if (entry.guidIndex == kPsMapiIndex) {
            entry.name.guid = kPsMapi;
        } else if (entry.guidIndex == kPublicStringsIndex) {
            entry.name.guid = kPsPublicStrings;
        } else if (entry.guidIndex >= kFirstStreamGuidIndex &&
                   (entry.guidIndex - kFirstStreamGuidIndex + 1) * kGuidSize <= guids.size()) {
            entry.name.guid = GuidAt(guids, (entry.guidIndex - kFirstStreamGuidIndex) * kGuidSize);
        } else {
            continue;
        }
        if (entry.name.kind == MNID_ID) {
            entry.name.id = static_cast<LONG>(value);
        } else {
            // For a string name, `value` is the byte offset of a four-byte length in the string
            // stream. The checks subtract from the size so that `value + 4` is never computed past
            // the end.
            if (value > strings.size() || strings.size() - value < 4) {
                continue;
            }
            const std::uint32_t length = Read32(strings, value);
            // The length counts bytes of UTF-16, so an odd one is unreadable. For example, length
            // 6 at offset 8 needs bytes 12 through 17.
            if (length % 2 != 0 || length > strings.size() - value - 4) {
                continue;
            }
            entry.name.text.resize(length / 2);
            for (std::uint32_t i = 0; i < length; i += 2) {
                const std::size_t unit = value + 4 + i;
                entry.name.text[i / 2] =
                    static_cast<char16_t>(static_cast<std::uint8_t>(strings[unit]) |
                                          (static_cast<std::uint8_t>(strings[unit + 1]) << 8));
            }
        }
        read.push_back(std::move(entry));
    }
    return read;
}

// Only the field that belongs to the kind is compared, so a leftover `id` on a string name, or
// `text` on a numeric one, does not matter.
bool SameName(const PropertyName& a, const PropertyName& b) {
    if (a.guid != b.guid || a.kind != b.kind) {
        return false;
    }
    return a.kind == MNID_ID ? a.id == b.id : a.text == b.text;
}

} // namespace

// Parses the streams anew on each call; when names repeat, the first entry in stream order wins.
std::optional<ULONG> FindNamedId(const NameStreams& streams, const PropertyName& name) {
    for (const Entry& entry : ReadEntries(streams)) {
        if (SameName(entry.name, name)) {
            return entry.id;
        }
    }
    return std::nullopt;
}

// Like FindNamedId, the first entry with this identifier wins.
std::optional<PropertyName> FindPropertyName(const NameStreams& streams, ULONG id) {
    for (Entry& entry : ReadEntries(streams)) {
        if (entry.id == id) {
            return std::move(entry.name);
        }
    }
    return std::nullopt;
}

// Keeps entry-stream order and leaves out entries that ReadEntries skipped.
std::vector<std::pair<ULONG, PropertyName>> AllPropertyNames(const NameStreams& streams) {
    std::vector<Entry> read = ReadEntries(streams);
    std::vector<std::pair<ULONG, PropertyName>> all;
    all.reserve(read.size());
    for (Entry& entry : read) {
        all.emplace_back(entry.id, std::move(entry.name));
    }
    return all;
}

// Does not check whether `name` is already present. Missing streams are created empty, and streams
// whose sizes are not whole GUIDs or entries are refused.
std::optional<ULONG> AddPropertyName(NameStreams& streams, const PropertyName& name) {
    std::string& guids = streams[kGuidStream];
    std::string& entries = streams[kEntryStream];
    std::string& strings = streams[kStringStream];
    if (guids.size() % kGuidSize != 0 || entries.size() % kEntrySize != 0) {
        return std::nullopt;
    }
    // The next index past every entry's, even one whose name cannot be read.
    std::uint32_t index = 0;
    // Scans the raw entries, so an unreadable entry's identifier is never reused. For example,
    // indexes 0 and 4 give a next index of 5, which is identifier 0x8005.
    for (std::size_t at = 0; at < entries.size(); at += kEntrySize) {
        index = std::max(index, (Read32(entries, at + 4) >> 16) + 1);
    }
    // The index may go up to 0x7FFE, making 0xFFFE the last identifier.
    if (kFirstNamedId + index > kLastNamedId) {
        return std::nullopt;
    }
    std::uint32_t guidIndex = 0;
    if (name.guid == kPsMapi) {
        guidIndex = kPsMapiIndex;
    } else if (name.guid == kPsPublicStrings) {
        guidIndex = kPublicStringsIndex;
    } else {
        const std::string bytes = GuidBytes(name.guid);
        // Steps through the GUID stream 16 bytes at a time. When no match is found, `at` ends at
        // the old size, so after the append it indexes the new GUID. For example, two stored GUIDs
        // plus a new one gives index 5.
        std::size_t at = 0;
        while (at < guids.size() && guids.compare(at, kGuidSize, bytes) != 0) {
            at += kGuidSize;
        }
        if (at == guids.size()) {
            guids += bytes;
        }
        guidIndex = kFirstStreamGuidIndex + static_cast<std::uint32_t>(at / kGuidSize);
    }
    const std::uint32_t kind = name.kind == MNID_STRING ? 1 : 0;
    const std::uint32_t indexAndKind = (index << 16) | (guidIndex << 1) | kind;
    // For a numeric name, both the entry's first dword and the bucket hash are the number itself.
    std::uint32_t value = static_cast<std::uint32_t>(name.id);
    std::uint32_t hash = value;
    if (kind == 1) {
        // Each name starts on a four-byte boundary.
        strings.resize((strings.size() + 3) / 4 * 4, '\0');
        value = static_cast<std::uint32_t>(strings.size());
        const std::string text = Utf16Bytes(name.text);
        Append32(strings, static_cast<std::uint32_t>(text.size()));
        strings += text;
        strings.resize((strings.size() + 3) / 4 * 4, '\0');
        // The hash covers only the UTF-16 bytes, without the length or any terminator.
        hash = NameChecksum(text);
    }
    Append32(entries, value);
    Append32(entries, indexAndKind);
    // The bucket is 0x1000 plus (hash XOR (guidIndex<<1 | kind)) mod 31. For numeric name 5 in
    // PS_MAPI, 5 XOR 2 is 7, which selects "__substg1.0_10070102".
    std::array<char, 32> bucket{};
    std::snprintf(
        bucket.data(), bucket.size(), "__substg1.0_%04X0102",
        static_cast<unsigned>(0x1000 + (hash ^ ((guidIndex << 1) | kind)) % kBucketCount));
    std::string& bucketStream = streams[bucket.data()];
    // Each bucket record is eight bytes: the hash, then the same index-and-kind dword as the
    // entry.
    Append32(bucketStream, hash);
    Append32(bucketStream, indexAndKind);
    return kFirstNamedId + index;
}

namespace {

// One name into MAPI memory linked to `parent`.
HRESULT CopyName(const PropertyName& name, void* parent, LPMAPINAMEID& out) {
    // Every piece is chained to `parent` with MAPIAllocateMore, so freeing `parent` frees them
    // all, including pieces left behind by a failure. On failure `out` is not written.
    void* buffer = nullptr;
    HRESULT hr = MAPIAllocateMore(sizeof(MAPINAMEID), parent, &buffer);
    if (FAILED(hr)) {
        return hr;
    }
    auto* id = static_cast<LPMAPINAMEID>(buffer);
    hr = MAPIAllocateMore(sizeof(GUID), parent, &buffer);
    if (FAILED(hr)) {
        return hr;
    }
    id->lpguid = static_cast<LPGUID>(buffer);
    *id->lpguid = name.guid;
    id->ulKind = name.kind;
    if (name.kind == MNID_ID) {
        id->Kind.lID = name.id;
    } else {
        // Leaves room for a terminating null after the text.
        hr = MAPIAllocateMore(static_cast<ULONG>((name.text.size() + 1) * sizeof(char16_t)), parent,
                              &buffer);
        if (FAILED(hr)) {
            return hr;
        }
        auto* text = static_cast<char16_t*>(buffer);
        std::copy(name.text.begin(), name.text.end(), text);
        text[name.text.size()] = u'\0';
        id->Kind.lpwstrName = reinterpret_cast<LPWSTR>(text);
    }
    out = id;
    return S_OK;
}

// When `set` is given, only that set passes. MAPI_NO_STRINGS hides string names and MAPI_NO_IDS
// hides numeric ones.
bool Shown(const PropertyName& name, const GUID* set, ULONG ulFlags) {
    if (set != nullptr && name.guid != *set) {
        return false;
    }
    return (name.kind == MNID_STRING ? ulFlags & MAPI_NO_STRINGS : ulFlags & MAPI_NO_IDS) == 0;
}

// The caller frees the result with MAPIFreeBuffer; an empty list gives cValues 0.
HRESULT NewTagArray(const std::vector<ULONG>& tags, LPSPropTagArray& out) {
    void* buffer = nullptr;
    HRESULT hr = MAPIAllocateBuffer(CbNewSPropTagArray(static_cast<ULONG>(tags.size())), &buffer);
    if (FAILED(hr)) {
        return hr;
    }
    out = static_cast<LPSPropTagArray>(buffer);
    out->cValues = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), out->aulPropTag);
    return S_OK;
}

} // namespace

HRESULT NamesFromIds(const NameStreams& streams, LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid,
                     ULONG ulFlags, ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) {
    if (lppPropTags == nullptr || lpcPropNames == nullptr || lpppPropNames == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpcPropNames = 0;
    *lpppPropNames = nullptr;
    std::vector<std::optional<PropertyName>> names;
    LPSPropTagArray allTags = nullptr;
    // In the listing mode, `names` and `tags` grow together, so output entry i names tag i.
    if (*lppPropTags == nullptr) {
        std::vector<ULONG> tags;
        for (auto& [id, name] : AllPropertyNames(streams)) {
            if (Shown(name, lpPropSetGuid, ulFlags)) {
                tags.push_back(PROP_TAG(PT_UNSPECIFIED, id));
                names.emplace_back(std::move(name));
            }
        }
        HRESULT hr = NewTagArray(tags, allTags);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        // Each asked tag gives one entry, in order, even when it is unknown.
        const SPropTagArray& asked = **lppPropTags;
        // The map is read once for the whole request.
        std::map<ULONG, PropertyName> known;
        for (auto& [id, name] : AllPropertyNames(streams)) {
            known.emplace(id, std::move(name));
        }
        for (ULONG i = 0; i < asked.cValues; ++i) {
            const ULONG id = PROP_ID(asked.aulPropTag[i]);
            std::optional<PropertyName> name;
            // For example, tag 0x0037001F is named PS_MAPI numeric 0x37 whether or not the map
            // holds it. An unknown identifier at 0x8000 or above gives a null entry.
            if (id < kFirstNamedId) {
                name = PropertyName{kPsMapi, MNID_ID, static_cast<LONG>(id), {}};
            } else if (auto found = known.find(id); found != known.end()) {
                name = found->second;
            }
            // Only the flags filter here; `lpPropSetGuid` applies just to the listing mode.
            if (name && !Shown(*name, nullptr, ulFlags)) {
                name.reset();
            }
            names.push_back(std::move(name));
        }
    }
    void* buffer = nullptr;
    // At least one pointer is allocated, so an empty answer still returns a buffer.
    HRESULT hr = MAPIAllocateBuffer(
        static_cast<ULONG>(std::max<std::size_t>(names.size(), 1) * sizeof(LPMAPINAMEID)), &buffer);
    if (FAILED(hr)) {
        MAPIFreeBuffer(allTags);
        return hr;
    }
    auto* out = static_cast<LPMAPINAMEID*>(buffer);
    bool missing = false;
    // Each slot is cleared first, so an unnamed tag leaves null. If a copy fails, everything
    // chained to `buffer` is freed and `allTags` goes with it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        out[i] = nullptr;
        if (!names[i]) {
            missing = true;
        } else if (hr = CopyName(*names[i], buffer, out[i]); FAILED(hr)) {
            MAPIFreeBuffer(buffer);
            MAPIFreeBuffer(allTags);
            return hr;
        }
    }
    // The caller's array is replaced only in the listing mode, and only after every allocation
    // succeeded.
    if (allTags != nullptr) {
        *lppPropTags = allTags;
    }
    *lpcPropNames = static_cast<ULONG>(names.size());
    *lpppPropNames = out;
    // Missing names still return the full array, with null in their places.
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT IdsFromNames(NameStreams& streams, bool canCreate, ULONG cPropNames,
                     LPMAPINAMEID* lppPropNames, ULONG ulFlags, LPSPropTagArray* lppPropTags) {
    // The tag result is required. A null name list is allowed only with a zero count and without
    // MAPI_CREATE.
    if (lppPropTags == nullptr || (lppPropNames == nullptr && cPropNames != 0) ||
        (lppPropNames == nullptr && (ulFlags & MAPI_CREATE) != 0)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppPropTags = nullptr;
    std::vector<ULONG> tags;
    // With no names given, the result lists every identifier in the map.
    if (lppPropNames == nullptr) {
        for (const auto& [id, name] : AllPropertyNames(streams)) {
            tags.push_back(PROP_TAG(PT_UNSPECIFIED, id));
        }
        return NewTagArray(tags, *lppPropTags);
    }
    // The map is read once for the whole request, and names added to it are added here too.
    std::vector<std::pair<ULONG, PropertyName>> known = AllPropertyNames(streams);
    const auto findKnown = [&known](const PropertyName& name) -> std::optional<ULONG> {
        for (const auto& [knownId, knownName] : known) {
            if (SameName(knownName, name)) {
                return knownId;
            }
        }
        return std::nullopt;
    };
    bool missing = false;
    for (ULONG i = 0; i < cPropNames; ++i) {
        const MAPINAMEID* asked = lppPropNames[i];
        std::optional<ULONG> id;
        // A null entry, a null GUID, an unknown kind, or a string kind with null text counts as
        // missing.
        if (asked != nullptr && asked->lpguid != nullptr &&
            (asked->ulKind == MNID_ID ||
             (asked->ulKind == MNID_STRING && asked->Kind.lpwstrName != nullptr))) {
            PropertyName name;
            name.guid = *asked->lpguid;
            name.kind = asked->ulKind;
            if (name.kind == MNID_ID) {
                name.id = asked->Kind.lID;
            } else {
                name.text = reinterpret_cast<const char16_t*>(asked->Kind.lpwstrName);
            }
            // PS_MAPI names the identifiers below 0x8000 by their own number.
            if (name.guid == kPsMapi && name.kind == MNID_ID) {
                const auto number = static_cast<ULONG>(name.id);
                // Zero, or a number of 0x8000 and up, stays missing and is never created, even
                // with MAPI_CREATE.
                if (number > 0 && number < kFirstNamedId) {
                    id = number;
                }
            } else {
                id = findKnown(name);
                if (!id && (ulFlags & MAPI_CREATE) != 0) {
                    // This fails the whole call with no tag array, although names created earlier
                    // in the same request stay in the streams.
                    if (!canCreate) {
                        return MAPI_E_NO_ACCESS;
                    }
                    // A full map or unreadable streams leaves the name missing rather than failing
                    // the call.
                    id = AddPropertyName(streams, name);
                    if (id) {
                        known.emplace_back(*id, name);
                    }
                }
            }
        }
        if (!id) {
            missing = true;
        }
        // A missing name keeps its position as PT_ERROR with PROP_ID_NULL, so tag i still answers
        // name i.
        tags.push_back(id ? PROP_TAG(PT_UNSPECIFIED, *id) : PROP_TAG(PT_ERROR, PROP_ID_NULL));
    }
    HRESULT hr = NewTagArray(tags, *lppPropTags);
    if (FAILED(hr)) {
        return hr;
    }
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

} // namespace embedded
