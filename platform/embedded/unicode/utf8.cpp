// UTF-8 sequences, read and written as the system code page has them.
#include "platform/embedded/unicode/utf8.h"

#include "platform/embedded/unicode/utf16.h"

namespace embedded {
namespace {

// Checks only the top two bits: 0xA9 & 0xC0 is 0x80, a continuation byte, while 0xC3 & 0xC0 is
// 0xC0, which is not one.
bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::size_t Utf8SequenceLength(const unsigned char* text) {
    // The terminator is no continuation byte: no sequence reads past it.
    return Utf8SequenceLength(text, 4);
}

// A lone continuation byte (0x80 to 0xBF), the leads 0xC0 and 0xC1, and every lead from 0xF5 up
// fall outside the three ranges, so each comes back as 1.
std::size_t Utf8SequenceLength(const unsigned char* text, std::size_t available) {
    const unsigned char lead = text[0];
    std::size_t length = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 1;
    }
    // Keeps the lead's payload bits, since 0x7F >> 3 is 0x0F. For E2 82 AC the value goes 0x2,
    // then 0x82, then 0x20AC, which is at least 0x800, so the length is 3.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= available || !IsContinuation(text[i])) {
            return 1;
        }
        value = (value << 6) | (text[i] & 0x3F);
    }
    // Over-long forms, surrogates and values above the Unicode range are not characters.
    if (value < lowest || value > 0x10FFFF || IsSurrogate(value)) {
        // E0 80 80 decodes to 0, below 0x800, and ED A0 80 decodes to 0xD800, a surrogate; each
        // reads as one malformed byte.
        return 1;
    }
    return length;
}

// Trusts `length` and checks no continuation bits, which lets CarriedSequence decode whatever
// follows a lead. At length 1 only a byte under 0x80 is valid; any other byte comes back as its
// own value.
char32_t DecodeUtf8(const unsigned char* text, std::size_t length, bool& valid) {
    if (length == 1) {
        valid = text[0] < 0x80;
        return text[0];
    }
    valid = true;
    char32_t value = text[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (text[i] & 0x3F);
    }
    return value;
}

// Empty text is well formed; the walk stops at the first single-byte step that is not ASCII.
bool IsWellFormedUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(bytes + at, text.size() - at);
        bool valid = false;
        DecodeUtf8(bytes + at, length, valid);
        if (!valid) {
            return false;
        }
        at += length;
    }
    return true;
}

// Chooses the form by value alone, so 0xD800 becomes ED A0 80, which Utf8SequenceLength rejects
// but the Carry rule reads back.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace embedded
