// Surrogate pairs, and the conversions between UTF-16 and UTF-8 with either rule for text that
// is not well formed.
#include "platform/embedded/unicode/utf16.h"

#include "platform/embedded/unicode/utf8.h"

#include <algorithm>

namespace embedded {
namespace {

constexpr char32_t kFirstHighHalf = 0xD800;
constexpr char32_t kFirstLowHalf = 0xDC00;
constexpr char32_t kPastLowHalves = 0xE000;
constexpr char32_t kFirstPaired = 0x10000;
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighHalf(char32_t unit) {
    return unit >= kFirstHighHalf && unit < kFirstLowHalf;
}

bool IsLowHalf(char32_t unit) {
    return unit >= kFirstLowHalf && unit < kPastLowHalves;
}

// A sequence read by its lead byte alone: the trail bytes it calls for are taken whatever they
// are, so that any value written by AppendUtf8 (a lone half of a pair too) reads back.
// Nothing but `length` 1 for a byte that starts no sequence or a sequence cut short.
char32_t CarriedSequence(std::string_view text, std::size_t at, std::size_t& length, bool& valid) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int trail = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (trail < 0 || at + static_cast<std::size_t>(trail) >= text.size()) {
        length = 1;
        valid = false;
        return kReplacement;
    }
    length = static_cast<std::size_t>(trail) + 1;
    return DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + at, length, valid);
}

} // namespace

bool IsSurrogate(char32_t codePoint) {
    return codePoint >= kFirstHighHalf && codePoint < kPastLowHalves;
}

void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint >= kFirstPaired) {
        codePoint -= kFirstPaired;
        out.push_back(static_cast<char16_t>(kFirstHighHalf + (codePoint >> 10)));
        out.push_back(static_cast<char16_t>(kFirstLowHalf + (codePoint & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(codePoint));
    }
}

char32_t NextUtf16(std::u16string_view units, std::size_t& at) {
    char32_t unit = units[at++];
    if (IsHighHalf(unit) && at < units.size() && IsLowHalf(units[at])) {
        unit = kFirstPaired + ((unit - kFirstHighHalf) << 10) + (units[at] - kFirstLowHalf);
        ++at;
    }
    return unit;
}

std::string Utf8FromUtf16(std::u16string_view text, Malformed malformed, bool* replaced) {
    // Nearly all names and texts are ASCII from the start, often to the end: that part is
    // narrowed in one pass, one byte for each unit under either rule.
    std::size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80) {
        ++ascii;
    }
    std::string out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii));
    if (ascii == text.size()) {
        if (replaced != nullptr) {
            *replaced = false;
        }
        return out;
    }
    out.reserve(text.size());
    bool any = false;
    for (std::size_t at = ascii; at < text.size();) {
        if (text[at] < 0x80) { // one byte under either rule
            out.push_back(static_cast<char>(text[at++]));
            continue;
        }
        char32_t codePoint = NextUtf16(text, at);
        if (malformed == Malformed::Replace && IsSurrogate(codePoint)) {
            codePoint = kReplacement;
            any = true;
        }
        AppendUtf8(out, codePoint);
    }
    if (replaced != nullptr) {
        *replaced = any;
    }
    return out;
}

std::u16string Utf16FromUtf8(std::string_view text, Malformed malformed, bool* replaced) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Nearly all names and texts are ASCII from the start, often to the end: that part is
    // widened in one pass, one unit for each byte under either rule.
    std::size_t ascii = 0;
    while (ascii < text.size() && bytes[ascii] < 0x80) {
        ++ascii;
    }
    std::u16string out(ascii, u'\0');
    std::copy(bytes, bytes + ascii, out.begin());
    if (ascii == text.size()) {
        if (replaced != nullptr) {
            *replaced = false;
        }
        return out;
    }
    out.reserve(text.size());
    bool any = false;
    for (std::size_t at = ascii; at < text.size();) {
        if (bytes[at] < 0x80) { // one unit under either rule
            out.push_back(static_cast<char16_t>(bytes[at++]));
            continue;
        }
        std::size_t length = 1;
        bool valid = false;
        char32_t codePoint = 0;
        if (malformed == Malformed::Carry) {
            codePoint = CarriedSequence(text, at, length, valid);
        } else {
            length = Utf8SequenceLength(bytes + at, text.size() - at);
            codePoint = DecodeUtf8(bytes + at, length, valid);
        }
        if (!valid) {
            codePoint = kReplacement;
            any = true;
        }
        AppendUtf16(out, codePoint);
        at += length;
    }
    if (replaced != nullptr) {
        *replaced = any;
    }
    return out;
}

} // namespace embedded
