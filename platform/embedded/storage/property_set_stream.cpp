// How a property set stream is parsed and written: counts bounded so that a damaged stream cannot
// make us allocate for it, and the padding of known values cut so that a rewrite stays exact.
#include "platform/embedded/storage/property_set_stream.h"

#include <algorithm>

namespace embedded {
namespace {

constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kSectionEntrySize = 20;
// Far beyond any real section; keeps a damaged count from making us allocate for it.
constexpr std::uint32_t kMaxProperties = 100000;

// Reads a little-endian 16-bit value at `at` without bounds checks, so callers first make sure
// that `at + 1` lies inside `data`.
std::uint16_t Get16(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

// Reads a little-endian 32-bit value at `at` without bounds checks; `at + 3` must lie inside
// `data`, which every caller checks beforehand.
std::uint32_t Get32(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
           (static_cast<std::uint32_t>(data[at + 2]) << 16) |
           (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Overwrites four bytes that are already in `out`, which is how the serializer fills in offsets
// and sizes after it has written their placeholders.
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Appends zero bytes up to the next multiple of four, so a size of 13 grows to 16 and a size of 16
// stays as it is.
void PadTo4(std::vector<std::uint8_t>& out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

// Copies `id.size()` bytes from `at`; the caller must have checked that they lie inside `data`.
ClassId GetClassId(std::span<const std::uint8_t> data, std::size_t at) {
    ClassId id{};
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), id.size(), id.begin());
    return id;
}

std::optional<PropertySection> ParseSection(std::span<const std::uint8_t> data,
                                            const ClassId& formatId, std::size_t start) {
    // The size and count words need eight bytes. Testing `start > data.size()` first keeps the
    // subtraction from wrapping.
    if (start > data.size() || data.size() - start < 8) {
        return std::nullopt;
    }
    const std::uint32_t size = Get32(data, start);
    const std::uint32_t count = Get32(data, start + 4);
    // The id/offset table must fit inside the section. For example, a size of 40 allows at most
    // (40 - 8) / 8 = 4 entries. kMaxProperties caps the count before anything is allocated.
    if (size < 8 || size > data.size() - start || count > kMaxProperties ||
        count > (size - 8) / 8) {
        return std::nullopt;
    }
    const auto section = data.subspan(start, size);
    // Offset comes first in each pair so that sorting orders the values by where they lie in the
    // section.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries; // offset, id
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = Get32(section, 8 + 8 * i);
        const std::uint32_t offset = Get32(section, 12 + 8 * i);
        // A value must start after the table and before the section end. Two ids may share an
        // offset, and then the one sorted first gets an empty value.
        if (offset < 8 + 8 * count || offset >= size) {
            return std::nullopt;
        }
        entries.emplace_back(offset, id);
    }
    std::sort(entries.begin(), entries.end());
    PropertySection parsed;
    parsed.formatId = formatId;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t offset = entries[i].first;
        // A value runs to the next value's offset or to the section end, so it still carries its
        // padding at this point.
        const std::uint32_t end = i + 1 < entries.size() ? entries[i + 1].first : size;
        StoredProperty property;
        property.bytes.assign(section.begin() + offset, section.begin() + end);
        // Cut the padding of the values whose length we know, so that a rewrite stays exact.
        if (const auto type = property.Type(); type && entries[i].second != 0) {
            std::size_t length = property.bytes.size();
            if ((*type == kVtLpwstr || *type == kVtLpstr) && property.bytes.size() >= 8) {
                // Taking the count as 64-bit keeps `units * 2` from overflowing. For example, a
                // wide count of 3 keeps 8 + 6 = 14 bytes, and a count larger than the bytes
                // present rejects the whole stream.
                const std::uint64_t units = Get32(property.bytes, 4);
                const std::uint64_t bytes = *type == kVtLpwstr ? units * 2 : units;
                if (bytes > property.bytes.size() - 8) {
                    return std::nullopt;
                }
                length = static_cast<std::size_t>(8 + bytes);
            } else if (*type == kVtI4 && property.bytes.size() >= 8) {
                // The length is a 4-byte type word plus a 4-byte integer. A filetime is that word
                // plus 8 bytes, giving 12.
                length = 8;
            } else if (*type == kVtFiletime && property.bytes.size() >= 12) {
                length = 12;
            }
            // `length` never exceeds the current size, so this only cuts trailing bytes.
            property.bytes.resize(length);
        }
        // Values are visited in offset order, so when an id appears twice, the value at the higher
        // offset replaces the earlier one.
        parsed.properties[entries[i].second] = std::move(property);
    }
    return parsed;
}

} // namespace

std::optional<std::uint16_t> StoredProperty::Type() const {
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    // The type is the low half of the 4-byte type word, read little-endian.
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::optional<PropertySetStream> ParsePropertySetStream(std::span<const std::uint8_t> data) {
    // The stream must start with the byte-order word 0xFFFE and hold the whole header.
    if (data.size() < kHeaderSize || Get16(data, 0) != 0xFFFE) {
        return std::nullopt;
    }
    PropertySetStream stream;
    stream.version = Get16(data, 2);
    stream.systemIdentifier = Get32(data, 4);
    stream.classId = GetClassId(data, 8);
    const std::uint32_t sections = Get32(data, 24);
    // Because `sections` is checked to be at most 2 before the multiplication, `sections *
    // kSectionEntrySize` cannot overflow.
    if (sections < 1 || sections > 2 || data.size() - kHeaderSize < sections * kSectionEntrySize) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < sections; ++i) {
        const std::size_t entry = kHeaderSize + i * kSectionEntrySize;
        // Each section entry holds a format id followed by the section's offset from the stream
        // start, at entry + 16.
        auto section = ParseSection(data, GetClassId(data, entry), Get32(data, entry + 16));
        if (!section) {
            return std::nullopt;
        }
        stream.sections.push_back(std::move(*section));
    }
    return stream;
}

std::vector<std::uint8_t> SerializePropertySetStream(const PropertySetStream& stream) {
    std::vector<std::uint8_t> out;
    Put16(out, 0xFFFE);
    Put16(out, stream.version);
    Put32(out, stream.systemIdentifier);
    out.insert(out.end(), stream.classId.begin(), stream.classId.end());
    Put32(out, static_cast<std::uint32_t>(stream.sections.size()));
    // Positions of the zero placeholders that receive each section's absolute offset once the
    // section's start is known.
    std::vector<std::size_t> offsetSlots;
    for (const PropertySection& section : stream.sections) {
        out.insert(out.end(), section.formatId.begin(), section.formatId.end());
        offsetSlots.push_back(out.size());
        Put32(out, 0);
    }
    for (std::size_t s = 0; s < stream.sections.size(); ++s) {
        const PropertySection& section = stream.sections[s];
        const std::size_t start = out.size();
        Set32(out, offsetSlots[s], static_cast<std::uint32_t>(start));
        Put32(out, 0); // size, set below
        Put32(out, static_cast<std::uint32_t>(section.properties.size()));
        std::vector<std::size_t> valueSlots;
        // The first pass writes the id table with zero offsets. The second pass writes the values
        // in the same iteration order and patches each offset.
        for (const auto& [id, property] : section.properties) {
            Put32(out, id);
            valueSlots.push_back(out.size());
            Put32(out, 0);
        }
        std::size_t slot = 0;
        for (const auto& [id, property] : section.properties) {
            // Value offsets are relative to the section start, as ParseSection reads them.
            Set32(out, valueSlots[slot++], static_cast<std::uint32_t>(out.size() - start));
            out.insert(out.end(), property.bytes.begin(), property.bytes.end());
            // Padding each value to four bytes is what ParseSection's trimming removes again on
            // the next read.
            PadTo4(out);
        }
        // The section size covers its header, its table and every padded value.
        Set32(out, start, static_cast<std::uint32_t>(out.size() - start));
    }
    return out;
}

// The count includes the terminator. For example, "ab" is stored with count 3 and 8 + 6 = 14
// bytes, and serializing pads it to 16.
StoredProperty MakeWideTextProperty(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    Put16(bytes, kVtLpwstr);
    Put16(bytes, 0);
    Put32(bytes, static_cast<std::uint32_t>(text.size() + 1));
    for (char16_t unit : text) {
        Put16(bytes, static_cast<std::uint16_t>(unit));
    }
    Put16(bytes, 0);
    return StoredProperty{std::move(bytes)};
}

// Gives the text of a wide or 8-bit string value. It returns nothing for other types or when the
// count exceeds the bytes present.
std::optional<std::u16string> WideTextOf(const StoredProperty& property) {
    const auto type = property.Type();
    if (!type || property.bytes.size() < 8) {
        return std::nullopt;
    }
    const std::uint32_t units = Get32(property.bytes, 4);
    std::u16string text;
    if (*type == kVtLpwstr) {
        // Dividing the remaining bytes, instead of multiplying the count, avoids overflow.
        if (units > (property.bytes.size() - 8) / 2) {
            return std::nullopt;
        }
        for (std::uint32_t i = 0; i < units; ++i) {
            text.push_back(static_cast<char16_t>(Get16(property.bytes, 8 + 2 * i)));
        }
    } else if (*type == kVtLpstr) {
        if (units > property.bytes.size() - 8) {
            return std::nullopt;
        }
        // Only the ASCII range is taken as it stands; the code page of the set governs the rest.
        for (std::uint32_t i = 0; i < units; ++i) {
            // Each byte is widened to the unit of the same value, so bytes 0x80 to 0xFF become
            // U+0080 to U+00FF.
            text.push_back(static_cast<char16_t>(property.bytes[8 + i]));
        }
    } else {
        return std::nullopt;
    }
    // Every trailing NUL is dropped, not just the terminator, so text that itself ends in NUL
    // units does not come back whole.
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    return text;
}

} // namespace embedded
