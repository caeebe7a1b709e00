// UTF-16, the platform's wide text, and its conversion to and from UTF-8: the one place where
// surrogate pairs are made and taken apart. Standard C++ only, so that every room may use it,
// the rooms built for Windows too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace embedded {

// What a conversion does with text that is not well formed.
enum class Malformed {
    // Carried through: a half of a surrogate pair on its own is written to UTF-8 as if it were
    // a character, and UTF-8 is read by its lead bytes alone (a byte that starts no sequence,
    // or a sequence cut short by the end, is U+FFFD). Wide text goes to UTF-8 and back
    // unchanged, a lone half included: the message store keeps its text so.
    Carry,
    // U+FFFD in its place, as the platform's own conversions give it; UTF-8 is read by the rules
    // of utf8.h.
    Replace,
};

// Whether `codePoint` is a half of a surrogate pair, which is no character of its own.
bool IsSurrogate(char32_t codePoint);

// Appends the UTF-16 units of `codePoint`: one, or a surrogate pair from U+10000 on.
void AppendUtf16(std::u16string& out, char32_t codePoint);

// The code point that starts at `units[at]`, and `at` moved past it: a pair joined, a half of a
// pair on its own given as it is (IsSurrogate tells).
char32_t NextUtf16(std::u16string_view units, std::size_t& at);

// `replaced`, when given, tells whether anything was replaced by U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text, Malformed malformed = Malformed::Carry,
                          bool* replaced = nullptr);
std::u16string Utf16FromUtf8(std::string_view text, Malformed malformed = Malformed::Carry,
                             bool* replaced = nullptr);

} // namespace embedded
