// How values are turned into bytes and back: little-endian fixed-size values, wide text without its
// trailing nulls, narrow text read in the code page of the message's locale, and the lengths stream
// of multi-valued properties.
#include "platform/embedded/msg/msg_values.h"

#include "platform/embedded/unicode/utf16.h"
#include "platform/mapi_value_sizes.h"
#include "platform/win32_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

namespace embedded {
namespace {

// Assembles `count` bytes, lowest first, into the low end of the result; `count` must be at most
// 8. For example, bytes 34 12 give 0x1234.
std::uint64_t GetLittle(const std::uint8_t* data, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    }
    return value;
}

// Writes the low `count` bytes of `value`, lowest first, and drops any higher bytes: 0x12345 with
// count 2 writes 45 23.
void PutLittle(std::uint64_t value, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Without the terminating nulls of `width` bytes each that some writers store.
std::string TrimTrailingNuls(const std::string& text, std::size_t width) {
    // Any partial unit at the end is cut first. Whole `width`-byte units are then dropped from the
    // back while they are all zero. With width 2, "A\0\0\0" keeps "A\0", because the unit at 0
    // holds 'A'.
    std::size_t end = text.size() - text.size() % width;
    while (end >= width && text.find_first_not_of('\0', end - width) >= end) {
        end -= width;
    }
    return text.substr(0, end);
}

// Binary lengths entries take 8 bytes, with only the first 4 holding the length; string entries
// take 4.
std::size_t LengthEntrySize(ULONG type) {
    // A binary's entry has four reserved bytes after its length.
    return (type & ~MV_FLAG) == PT_BINARY ? 8 : 4;
}

} // namespace

std::size_t MsgFixedValueSize(ULONG type) {
    return FixedValueSize(type);
}

// Reads little-endian from `data`, which must hold the type's full width; a CLSID needs 16 bytes.
// Types not listed leave `value` untouched.
void DecodeMsgFixedValue(ULONG type, const std::uint8_t* data, PropertyValue& value) {
    switch (type) {
    case PT_I2:
        // The cast through SHORT sign-extends, so the bytes FE FF give -2, not 65534.
        value.number = static_cast<SHORT>(GetLittle(data, 2));
        break;
    case PT_BOOLEAN:
        // Any nonzero bit in the two bytes counts as true.
        value.number = GetLittle(data, 2) != 0;
        break;
    case PT_LONG:
        value.number = static_cast<LONG>(GetLittle(data, 4));
        break;
    case PT_FLOAT: {
        // The bits are copied rather than converted, so the float keeps its exact value, including
        // NaN payloads.
        const auto bits = static_cast<std::uint32_t>(GetLittle(data, 4));
        float number = 0;
        std::memcpy(&number, &bits, sizeof number);
        value.real = number;
        break;
    }
    case PT_DOUBLE:
    case PT_APPTIME: {
        const std::uint64_t bits = GetLittle(data, 8);
        std::memcpy(&value.real, &bits, sizeof value.real);
        break;
    }
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME:
        value.number = static_cast<std::int64_t>(GetLittle(data, 8));
        break;
    case PT_CLSID:
        value.bytes.assign(reinterpret_cast<const char*>(data), 16);
        break;
    default:
        break;
    }
}

// `out` must hold MsgFixedValueSize(type) bytes, and the whole slot is zeroed first. Bytes past
// the value's width therefore stay zero, and unlisted types write only zeros.
void EncodeMsgFixedValue(const PropertyValue& value, ULONG type, std::uint8_t* out) {
    const std::size_t size = MsgFixedValueSize(type);
    std::memset(out, 0, size);
    switch (type) {
    case PT_I2:
        PutLittle(static_cast<std::uint64_t>(value.number), 2, out);
        break;
    case PT_BOOLEAN:
        // Any nonzero number is written as 1.
        PutLittle(value.number != 0 ? 1 : 0, 2, out);
        break;
    case PT_LONG:
        PutLittle(static_cast<std::uint64_t>(value.number), 4, out);
        break;
    case PT_FLOAT: {
        const auto number = static_cast<float>(value.real);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        PutLittle(bits, 4, out);
        break;
    }
    case PT_DOUBLE:
    case PT_APPTIME: {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value.real, sizeof bits);
        PutLittle(bits, 8, out);
        break;
    }
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME:
        PutLittle(static_cast<std::uint64_t>(value.number), 8, out);
        break;
    case PT_CLSID:
        // A value of another size is no CLSID; it is written as zeros.
        if (value.bytes.size() == 16) {
            std::memcpy(out, value.bytes.data(), 16);
        }
        break;
    default:
        break;
    }
}

std::u16string DecodeMsgWideText(const std::string& content) {
    // An odd last byte cannot form a UTF-16 unit and is dropped before the trailing null units are
    // trimmed. For example, 41 00 00 00 7F decodes to "A".
    std::string even = content.substr(0, content.size() & ~std::size_t{1});
    even = TrimTrailingNuls(even, 2);
    std::u16string wide(even.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(even[2 * i]) |
                                        (static_cast<unsigned char>(even[2 * i + 1]) << 8));
    }
    return wide;
}

std::uint32_t MsgCodePageOfLocale(std::uint32_t localeId) {
    // The low 10 bits of a locale ID give the language and the next 6 give the sublanguage. For
    // example, 0x0C1A has language 0x1A and sublanguage 3, so it maps to 1251, while 0x081A has
    // sublanguage 2 and maps to 1250.
    const std::uint32_t language = localeId & 0x3FF;
    const std::uint32_t sublanguage = (localeId >> 10) & 0x3F;
    switch (language) {
    case 0x02: // Bulgarian
    case 0x19: // Russian
    case 0x22: // Ukrainian
    case 0x23: // Belarusian
    case 0x2F: // Macedonian
    case 0x3F: // Kazakh
        return 1251;
    case 0x1A: // Croatian, Serbian, Bosnian: Cyrillic sublanguages use 1251
        return (sublanguage == 0x03 || sublanguage == 0x07) ? 1251 : 1250;
    case 0x05: // Czech
    case 0x0E: // Hungarian
    case 0x15: // Polish
    case 0x18: // Romanian
    case 0x1B: // Slovak
    case 0x1C: // Albanian
    case 0x24: // Slovenian
        return 1250;
    case 0x08:
        return 1253;
    case 0x1F: // Turkish
    case 0x2C: // Azeri
        return 1254;
    case 0x0D:
        return 1255;
    case 0x01: // Arabic
    case 0x20: // Urdu
    case 0x29: // Persian
        return 1256;
    case 0x25: // Estonian
    case 0x26: // Latvian
    case 0x27: // Lithuanian
        return 1257;
    case 0x2A:
        return 1258;
    case 0x1E:
        return 874;
    case 0x11:
        return 932;
    case 0x12:
        return 949;
    case 0x04: // Chinese: simplified for China and Singapore, traditional elsewhere
        // For example, 0x0804 has sublanguage 2 and gives 936, while 0x0404 has sublanguage 1 and
        // gives 950.
        return (sublanguage == 0x02 || sublanguage == 0x04) ? 936 : 950;
    default:
        return kMsgWesternCodePage;
    }
}

namespace {

// The text of `bytes` in `codePage`, through the platform's conversion; nothing when the platform
// does not know the code page. 0 to 3 stand for the system's own code pages, which say nothing
// of the message's.
std::optional<std::u16string> WidenCodePage(const std::string& bytes, std::uint32_t codePage) {
    // Inputs too large for the int length of MultiByteToWideChar are refused rather than
    // truncated.
    if (codePage <= 3 || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    if (bytes.empty()) {
        return std::u16string();
    }
    const int length = static_cast<int>(bytes.size());
    // The first call, with no output buffer, returns the number of UTF-16 units needed. A count of
    // zero means the conversion failed.
    const int count = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (count <= 0) {
        return std::nullopt;
    }
    std::u16string wide(static_cast<std::size_t>(count), u'\0');
    // The second call must fill exactly the counted units; any other result is treated as failure.
    if (MultiByteToWideChar(codePage, 0, bytes.data(), length,
                            reinterpret_cast<LPWSTR>(wide.data()), count) != count) {
        return std::nullopt;
    }
    return wide;
}

} // namespace

// Returns UTF-8, with trailing null bytes removed first.
std::string DecodeMsgNarrowText(const std::string& content, std::uint32_t codePage) {
    const std::string trimmed = TrimTrailingNuls(content, 1);
    // ASCII bytes alone read the same in the Western code page, which also stands in for the
    // system's own code pages (0 to 3), and in UTF-8: most texts need no conversion.
    const bool westernOrUtf8 =
        codePage <= 3 || codePage == kMsgWesternCodePage || codePage == CP_UTF8;
    if (westernOrUtf8 && std::all_of(trimmed.begin(), trimmed.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return trimmed;
    }
    // If the message's code page cannot be converted, the Western code page is tried next. If that
    // fails as well, the trimmed bytes are returned unchanged.
    std::optional<std::u16string> text = WidenCodePage(trimmed, codePage);
    if (!text) {
        text = WidenCodePage(trimmed, kMsgWesternCodePage);
    }
    return text ? Utf8FromUtf16(*text) : trimmed;
}

// A message's own code page wins over an internet code page, which wins over one derived from the
// locale. With none of them, the Western code page is used. Values are passed through as given, so
// 0 to 3 can come back.
std::uint32_t MsgCodePageFrom(std::optional<std::uint32_t> message,
                              std::optional<std::uint32_t> internet,
                              std::optional<std::uint32_t> locale) {
    if (message) {
        return *message;
    }
    if (internet) {
        return *internet;
    }
    return locale ? MsgCodePageOfLocale(*locale) : kMsgWesternCodePage;
}

// Gives nothing when some character has no single-byte form in `codePage`, or when the bytes would
// not decode back to the same UTF-8.
std::optional<std::string> EncodeMsgNarrowText(const std::string& utf8, std::uint32_t codePage) {
    std::string bytes;
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        bytes = utf8;
    } else {
        // The code page turned around: each byte read alone gives the one character it stands
        // for. A lead byte of a wider code page gives none, so its characters find no byte.
        std::map<char16_t, char> byteOf;
        // Byte 0 is skipped, so a null can never be produced. When two bytes widen to the same
        // character, emplace keeps the lower one.
        for (int b = 1; b < 0x100; ++b) {
            const std::optional<std::u16string> one =
                WidenCodePage(std::string(1, static_cast<char>(b)), codePage);
            if (one && one->size() == 1 && (*one)[0] != u'\uFFFD') {
                byteOf.emplace((*one)[0], static_cast<char>(b));
            }
        }
        // Each UTF-16 unit is looked up alone, so a character outside the BMP, which takes two
        // units, can only match if each surrogate maps on its own.
        for (char16_t unit : Utf16FromUtf8(utf8)) {
            const auto found = byteOf.find(unit);
            if (found == byteOf.end()) {
                return std::nullopt;
            }
            bytes += found->second;
        }
    }
    // The round trip through DecodeMsgNarrowText also rejects pure-ASCII input ending in nulls,
    // since decoding would trim them away.
    if (bytes.find('\0') != std::string::npos || DecodeMsgNarrowText(bytes, codePage) != utf8) {
        return std::nullopt;
    }
    return bytes;
}

// No terminator is added. For types other than PT_UNICODE, the text is taken from `text.bytes` as
// UTF-8 and converted to UTF-16 first.
std::string EncodeMsgWideText(const PropertyValue& text, ULONG type) {
    std::u16string converted;
    if (type != PT_UNICODE) {
        converted = Utf16FromUtf8(text.bytes);
    }
    const std::u16string& wide = type == PT_UNICODE ? text.wide : converted;
    std::string bytes(wide.size() * 2, '\0');
    char* out = bytes.data();
    for (char16_t unit : wide) {
        *out++ = static_cast<char>(unit & 0xFF);
        *out++ = static_cast<char>(unit >> 8);
    }
    return bytes;
}

// PT_MV_BOOLEAN is not in this list, so DecodeMsgFixedArray refuses it.
bool IsMsgFixedArrayType(ULONG type) {
    switch (type) {
    case PT_MV_I2:
    case PT_MV_LONG:
    case PT_MV_FLOAT:
    case PT_MV_DOUBLE:
    case PT_MV_CURRENCY:
    case PT_MV_APPTIME:
    case PT_MV_SYSTIME:
    case PT_MV_I8:
    case PT_MV_CLSID:
        return true;
    default:
        return false;
    }
}

// The stream must be a whole number of items. With PT_MV_LONG, 12 bytes give 3 items, 10 bytes
// give nothing, and an empty stream gives an empty list.
std::optional<std::vector<PropertyValue>> DecodeMsgFixedArray(ULONG tag,
                                                              const std::string& content) {
    const ULONG type = PROP_TYPE(tag) & ~MV_FLAG;
    const std::size_t size = MsgFixedValueSize(type);
    // The type check comes first, so the modulo only runs for listed types.
    if (!IsMsgFixedArrayType(PROP_TYPE(tag)) || content.size() % size != 0) {
        return std::nullopt;
    }
    std::vector<PropertyValue> items(content.size() / size);
    const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each item takes the single-valued type under the same property ID.
        items[i].tag = CHANGE_PROP_TYPE(tag, type);
        DecodeMsgFixedValue(type, data + i * size, items[i]);
    }
    return items;
}

// Items are written back to back, each zero-padded to its slot, with no count or header.
std::string EncodeMsgFixedArray(const PropertyValue& value) {
    const ULONG type = PROP_TYPE(value.tag) & ~MV_FLAG;
    const std::size_t size = MsgFixedValueSize(type);
    std::string content(value.items.size() * size, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(content.data());
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        EncodeMsgFixedValue(value.items[i], type, out + i * size);
    }
    return content;
}

bool IsMsgValueListType(ULONG type) {
    return type == PT_MV_STRING8 || type == PT_MV_UNICODE || type == PT_MV_BINARY;
}

// Only the first four bytes of each entry are read. A 16-byte stream therefore gives 2 binary
// lengths, or 4 string lengths.
std::optional<std::vector<std::uint32_t>> DecodeMsgLengths(ULONG type, const std::string& lengths) {
    const std::size_t entry = LengthEntrySize(type);
    if (lengths.size() % entry != 0) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> list(lengths.size() / entry);
    const auto* data = reinterpret_cast<const std::uint8_t*>(lengths.data());
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i] = static_cast<std::uint32_t>(GetLittle(data + i * entry, 4));
    }
    return list;
}

// The reserved bytes after each binary length stay zero, because the buffer starts zeroed.
std::string EncodeMsgLengths(ULONG type, const std::vector<std::uint32_t>& lengths) {
    const std::size_t entry = LengthEntrySize(type);
    std::string content(lengths.size() * entry, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(content.data());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        PutLittle(lengths[i], 4, out + i * entry);
    }
    return content;
}

} // namespace embedded
